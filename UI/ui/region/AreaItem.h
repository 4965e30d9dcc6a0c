#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

class SelCallback;
class SelectWidget;
class Selector;

// One request of the region selection: waits, opens the selection overlay,
// checks the confirmed rectangle and then marks it with the frame. Owns its
// overlay and frame; destroying it removes both at once.
class AreaItem : public QObject {
    Q_OBJECT
public:
    AreaItem(SelCallback* callback, const QRect& start, int framePeriodMs, QObject* parent = nullptr);
    ~AreaItem() override;

    // Marks rect with the frame (and tells the caller about it).
    void ShowFrame(QRect rect, int period);
    // A window the frame never covers while it shows; null for none.
    void KeepClearOf(QWidget* window);
    // The area the frame marks: its window shrunk by the frame's margin on
    // every side; a null rectangle without a frame.
    QRect FrameRect() const;

    Selector* GetSelector() const { return selector_; }
    SelectWidget* GetFrame() const { return frame_; }

Q_SIGNALS:
    void finish(QRect rect);

public Q_SLOTS:
    // Opens the overlay (150 ms after the request, once the asking window is gone).
    void slot_delay_shot();
    void finishshot(QRect rect);
    void quitshot();
    void slot_rect(QRect rect);

private:
    void Report(const QRect& rect);

    SelCallback* callback_;
    Selector* selector_ = nullptr;
    SelectWidget* frame_ = nullptr;
    QRect start_;
    int framePeriodMs_;
    QPointer<QWidget> clearOf_;
};
