#pragma once

#include <QObject>
#include <QWindow>

#include <memory>

// Whether any of a top-level window can be seen. The toolkit tells when a window is
// minimised (it is no longer exposed), but on X11 without a compositing manager a
// window that other windows cover completely stays "exposed": only the display server
// knows it is hidden. A view that draws many pictures a second (the host's preview of
// its own screen) asks here, so that a covered window draws nothing. Where the answer
// cannot be had (another kind of display, a compositing manager that keeps every window
// drawn) a window counts as never covered.
class WindowVisibility : public QObject {
    Q_OBJECT

public:
    // Starts watching window's native window; GUI thread. The window must outlive the
    // watcher or be watched again when its native window is made anew.
    static std::unique_ptr<WindowVisibility> Watch(QWindow* window);
    ~WindowVisibility() override;

    bool Covered() const { return covered_; }

signals:
    void coveredChanged(bool covered);

private:
    explicit WindowVisibility(WId window);
    friend class WindowVisibilityFilter;
    void SetCovered(bool covered);

    WId window_;
    bool covered_ = false;
};
