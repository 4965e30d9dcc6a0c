#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class AreaItem;
class SelCallback;

// Entry to the region selection: asks the user for a rectangle of the desktop
// (a full-screen overlay with a resizable selection), or only marks an area
// with a frame. Each request replaces the previous one at once: its overlay
// and frame disappear.
class SelectorLib {
public:
    SelectorLib();
    virtual ~SelectorLib();
    SelectorLib(const SelectorLib&) = delete;
    SelectorLib& operator=(const SelectorLib&) = delete;

    // callback may be null and must outlive this request. rect is the starting
    // selection (global coordinates; a null rectangle starts from the primary
    // screen). frameOnly shows the frame around rect at once instead of asking.
    virtual void Select(SelCallback* callback, QRect rect, bool frameOnly);
    // The area the current frame marks; a null rectangle when no frame is shown.
    virtual QRect GetRect();

    // A window the frames of this and later requests never cover while it shows
    // (the chooser a frame marks the shared area for); null for none.
    void KeepClearOf(QWidget* window);

    // The current request (null before the first); for callers that follow it.
    AreaItem* CurrentItem() const { return item_; }

    // Period with which a frame raises itself above other windows again.
    static constexpr int kFrameRaisePeriodMs = 10000;

private:
    AreaItem* item_ = nullptr;
    QPointer<QWidget> clearOf_;
};
