/*
 * Owns at most one AreaItem at a time: Select deletes the previous request before building the
 * next and hands it the stored window to keep clear of, so KeepClearOf reaches both the current
 * item and every later one.
 */
#include "SelectorLib.h"

#include <QTimer>

#include "AreaItem.h"

namespace {

// Time for the asking window to disappear before the screen is frozen.
constexpr int kOpenDelayMs = 150;

}  // namespace

SelectorLib::SelectorLib() = default;

SelectorLib::~SelectorLib()
{
    delete item_;
}

void SelectorLib::Select(SelCallback* callback, QRect rect, bool frameOnly)
{
    delete item_;
    item_ = new AreaItem(callback, rect, kFrameRaisePeriodMs);
    item_->KeepClearOf(clearOf_);
    if (frameOnly)
        item_->ShowFrame(rect, kFrameRaisePeriodMs);
    else
        QTimer::singleShot(kOpenDelayMs, item_, &AreaItem::slot_delay_shot);
}

void SelectorLib::KeepClearOf(QWidget* window)
{
    clearOf_ = window;
    if (item_)
        item_->KeepClearOf(window);
}

QRect SelectorLib::GetRect()
{
    return item_ ? item_->FrameRect() : QRect();
}
