/*
 * Runs one request of the region selection. slot_delay_shot opens a Selector overlay from start_,
 * whose sg_ok reaches finishshot and whose sg_cancel reaches quitshot. A large enough evened
 * rectangle goes to ShowFrame, which reports it through finish and the callback and shows a
 * SelectWidget frame whose mouse releases report the area again through slot_rect. A too small one
 * gets a modal message naming the minimum, and then an empty rectangle is reported. The overlay
 * and frame are replaced on each new call and deleted with the object.
 */
#include "AreaItem.h"

#include <QDebug>
#include <QPointer>
#include <QRectF>

#include "MessageBoxDialog.h"
#include "SelCallback.h"
#include "SelectWidget.h"
#include "Selector.h"
#include "SelectorGeometry.h"

AreaItem::AreaItem(SelCallback* callback, const QRect& start, int framePeriodMs, QObject* parent)
    : QObject(parent), callback_(callback), start_(start), framePeriodMs_(framePeriodMs)
{
}

AreaItem::~AreaItem()
{
    delete selector_;
    delete frame_;
}

void AreaItem::slot_delay_shot()
{
    // The old overlay is cut off from this object first, so nothing it still signals reaches
    // finishshot or quitshot.
    if (selector_) {
        selector_->disconnect(this);
        delete selector_;
    }
    selector_ = new Selector;
    connect(selector_, &Selector::sg_ok, this, &AreaItem::finishshot);
    connect(selector_, &Selector::sg_cancel, this, &AreaItem::quitshot);
    selector_->StartSelection(QRectF(start_));
    selector_->ShowOverlay();
}

void AreaItem::finishshot(QRect rect)
{
    const QRect even = SelectorGeometry::EvenRect(rect);
    qDebug() << "selected area, even size:" << even.width() << "x" << even.height();
    if (SelectorGeometry::IsLargeEnough(even)) {
        ShowFrame(even, framePeriodMs_);
        return;
    }
    qDebug() << "selected area too small:" << rect << even.width() << "x" << even.height();
    // The program's own message box, modal and without a parent like the
    // overlay it answers.
    QPointer<AreaItem> self(this);
    MessageBoxDialog box(nullptr);
    box.setWindowTitle(tr("提示"));
    box.SetMessage(tr("录制区域宽或高不能小于 %1 个像素\n当前选区为: [%2x%3]\n请重新选择录制区域!")
                       .arg(SelectorGeometry::kMinimumSide)
                       .arg(even.width())
                       .arg(even.height()));
    box.SetButtons(1, tr("确定"), QString());
    box.exec();
    // The request may have been replaced or dropped while the box was open.
    if (!self)
        return;
    emit finish(QRect());
    Report(QRect());
}

void AreaItem::quitshot()
{
    emit finish(QRect());
    Report(QRect());
}

void AreaItem::slot_rect(QRect rect)
{
    Report(rect);
}

void AreaItem::ShowFrame(QRect rect, int period)
{
    // The area is reported before the new frame exists, so FrameRect read within that callback
    // still gives the old frame's area or a null rectangle.
    emit finish(rect);
    Report(rect);
    if (frame_) {
        frame_->disconnect(this);
        delete frame_;
        frame_ = nullptr;
    }
    qDebug() << "select rect : " << rect;
    frame_ = new SelectWidget;
    connect(frame_, &SelectWidget::sg_rect, this, &AreaItem::slot_rect);
    frame_->KeepClearOf(clearOf_);
    frame_->SetFrameRect(QRectF(rect), period);
    frame_->show();
}

void AreaItem::KeepClearOf(QWidget* window)
{
    clearOf_ = window;
    if (frame_)
        frame_->KeepClearOf(window);
}

QRect AreaItem::FrameRect() const
{
    return frame_ ? frame_->FrameRect() : QRect();
}

void AreaItem::Report(const QRect& rect)
{
    if (callback_)
        callback_->OnAreaSelected(rect);
}
