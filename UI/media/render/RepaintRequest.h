// Asks the GUI thread to repaint a video view once a new picture is there. Any thread
// may post; posts coalesce until the GUI thread has taken the last one, so a producer
// costs at most one queued event at a time and a view with nothing new is never
// repainted. A hidden or minimised view ignores the request and paints what is current
// when shown; so does a view whose window other windows cover completely, until it can
// be seen again.
#pragma once

#include <QPointer>
#include <QWindow>

#include <atomic>
#include <memory>

class QWidget;
class WindowVisibility;

class RepaintRequest {
public:
    // The view must outlive the request's pending event; a member of the view does.
    explicit RepaintRequest(QWidget* view);
    ~RepaintRequest();
    RepaintRequest(const RepaintRequest&) = delete;
    RepaintRequest& operator=(const RepaintRequest&) = delete;

    void Post();

private:
    // GUI thread.
    void Repaint();

    QWidget* view_;
    std::atomic<bool> posted_{false};
    QPointer<QWindow> watchedWindow_;
    std::unique_ptr<WindowVisibility> visibility_;
    bool waitingToBeSeen_ = false;
};
