/*
 * Runs the page shown during a share: the video picture with its overlay, a member list, the
 * share-title strip and the host's tools. Member data arrives through SetUserList, possibly from
 * another thread, under membersLock_, and UpdateUserListUI rebuilds the whole QStandardItemModel
 * from a copy on the GUI thread; custom roles carry each row's id, device, network, cut-off flag
 * and check state for UserListDelegate to paint. The choice of members for sending files or a
 * question lives in selection_, keyed by member id, is toggled by clicks and becomes a MeetingUser
 * list on OK. Calls to MainWindowHost are guarded against a null host_ and are mostly deferred
 * with zero-delay single shots. Frames and the loading, interruption and switching states go to
 * both the inline overlay and the full-screen view.
 */
#include "ViewWidget.h"

#include <QAbstractItemDelegate>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <map>

#include "FullScreenViewWidget.h"
#include "I420Frame.h"
#include "IconButton.h"
#include "MainWindowHost.h"
#include "MainWindowResources.h"
#include "MessageBoxDialog.h"
#include "MessageBoxResult.h"
#include "OpenGLWidget.h"
#include "PainterWidget.h"
#include "PeerText.h"
#include "QssManager.h"
#include "RecordingStatus.h"
#include "TextLines.h"
#include "ViewMaskWidget.h"
#include "WebJoinPanel.h"
#include "WhiteboardLaunch.h"
#include "ui_ViewWidget.h"

namespace {

// Rounds each side after scaling; callers pass g_dpiScale, so 14x16 at 1.5 gives 21x24.
QSize ScaledSize(int width, int height, double factor)
{
    return QSize(qRound(width * factor), qRound(height * factor));
}

// Truncates instead of rounding, unlike ScaledSize: 9 at a scale of 1.5 gives 13.
int Scaled(int length) { return static_cast<int>(length * g_dpiScale); }

const QColor kLocalRowColor(QStringLiteral("#22B591"));
const QColor kMemberRowColor(QStringLiteral("#666666"));
// A member cut off: its name greyed, and the tag the program marks things to mind with.
const QColor kCutOffNameColor(QStringLiteral("#B3B3B3"));
const QColor kCutOffTagColor(QStringLiteral("#F08C00"));
// Members from one network: an outlined blue tag.
const QColor kSameNetworkTagColor(QStringLiteral("#3A7DC9"));

// One function for the tag's measuring and its drawing, so both use the same string.
QString CutOffText() { return QObject::tr("网络中断"); }

// The mark of members that joined from one network, when there are several of them.
QString SameNetworkText(int count) { return QObject::tr("同址×%1").arg(count); }

// Paints one member row: a device icon, the name, the mark of a member cut off and, in
// selection mode, a check box at the right. Local to this page (the send dialog has its own).
class UserListDelegate : public QAbstractItemDelegate {
public:
    // Parented to the view, which therefore deletes it; the five row images load once here instead
    // of on every paint.
    UserListDelegate(QStandardItemModel* model, QListView* view)
        : QAbstractItemDelegate(view),
          view_(view),
          model_(model),
          desktop_(QStringLiteral(":/image/view-widget/win.png")),
          mobile_(QStringLiteral(":/image/view-widget/mobile.png")),
          browser_(QStringLiteral(":/image/view-widget/browser.png")),
          unchecked_(QStringLiteral(":/image/view-widget/check_box.png")),
          checked_(QStringLiteral(":/image/view-widget/check_box_check.png"))
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Every pen, brush, font and opacity change below is bracketed by save and restore, so the
        // next row starts from the view's own painter state.
        painter->save();
        painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRect rect = option.rect;
        // Only a hovered row gets the pale fill; other rows keep the list's background.
        painter->fillRect(rect, (option.state & QStyle::State_MouseOver) ? QColor(QStringLiteral("#D0ECE5"))
                                                                          : QColor(Qt::transparent));
        const bool cutOff = index.data(kUserCutOffRole).toBool();
        const QSize iconSize = ScaledSize(14, 16, g_dpiScale);
        const QRect iconRect(rect.x() + Scaled(9), rect.y() + (rect.height() - iconSize.height()) / 2,
                             iconSize.width(), iconSize.height());
        // A cut-off member's icon is drawn at 40% opacity, reset right after so the name and tags
        // stay fully opaque.
        painter->setOpacity(cutOff ? 0.4 : 1.0);
        // The web flag wins over mobile and a row with neither gets the desktop icon; local rows
        // set no web role, which reads as false.
        const QImage& icon = index.data(kUserWebRole).toBool()      ? browser_
                             : index.data(kUserMobileRole).toBool() ? mobile_
                                                                    : desktop_;
        painter->drawImage(iconRect, icon);
        painter->setOpacity(1.0);

        // The tags sit where the name ends, left of the check box's room: the one of
        // members sharing a network rightmost, the cut-off one before it.
        int nameRight = rect.right() - Scaled(34);
        QFont tagFont = option.font;
        tagFont.setPointSizeF(option.font.pointSizeF() * 0.85);
        const QFontMetrics tagMetrics(tagFont);
        // Each call carves a tag from the right end of the space still left for the name and moves
        // nameRight 6 pixels past it, so the order of the calls fixes the order on screen: the
        // first call lands rightmost.
        const auto placeTag = [&](const QString& text) {
            const int tagWidth = tagMetrics.horizontalAdvance(text) + Scaled(10);
            const int tagHeight = tagMetrics.height() + Scaled(4);
            const QRect tagRect(nameRight - tagWidth, rect.y() + (rect.height() - tagHeight) / 2, tagWidth, tagHeight);
            nameRight = tagRect.left() - Scaled(6);
            return tagRect;
        };
        const int sameNetwork = index.data(kUserSameNetworkRole).toInt();
        // A count of 1 means the member is alone on its network and gets no tag; only 2 or more
        // are marked.
        const QString sameText = sameNetwork > 1 ? SameNetworkText(sameNetwork) : QString();
        const QRect sameRect = sameText.isEmpty() ? QRect() : placeTag(sameText);
        const QRect tagRect = cutOff ? placeTag(CutOffText()) : QRect();
        // When any tag was placed the name stops 2 pixels further left again.
        if (!sameText.isEmpty() || cutOff)
            nameRight -= Scaled(2);

        const QFontMetrics metrics(option.font);
        painter->setFont(option.font);
        // Rows not cut off use their own foreground colour, green for the local rows and grey for
        // members.
        painter->setPen(cutOff ? kCutOffNameColor : index.data(Qt::ForegroundRole).value<QColor>());
        // Names come from the viewers: drawText never reads markup.
        const int nameX = iconRect.center().x() + Scaled(18);
        // The baseline sits about a third of a line below the icon's centre; the elision width is
        // clamped at 0 when the tags leave the name no room.
        painter->drawText(QPoint(nameX, iconRect.center().y() + metrics.height() / 3),
                          metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                             std::max(0, nameRight - nameX)));

        if (cutOff) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(kCutOffTagColor);
            painter->drawRoundedRect(tagRect, Scaled(3), Scaled(3));
            painter->setFont(tagFont);
            painter->setPen(Qt::white);
            painter->drawText(tagRect, Qt::AlignCenter, CutOffText());
        }
        if (!sameText.isEmpty()) {
            painter->setPen(kSameNetworkTagColor);
            painter->setBrush(Qt::NoBrush);
            // The outline's rect is shrunk by one pixel on the right and bottom so the stroked
            // border stays inside the area the text is centred in.
            painter->drawRoundedRect(sameRect.adjusted(0, 0, -1, -1), Scaled(3), Scaled(3));
            painter->setFont(tagFont);
            painter->drawText(sameRect, Qt::AlignCenter, sameText);
        }

        // The check role holds -1 for no box, 0 for unchecked and 1 for checked; any other value
        // draws no box.
        const int check = index.data(kUserCheckRole).toInt();
        if (check == 0 || check == 1) {
            const QSize boxSize = ScaledSize(16, 16, g_dpiScale);
            const QRect boxRect(rect.right() - boxSize.width() - Scaled(10),
                                rect.y() + (rect.height() - boxSize.height()) / 2, boxSize.width(),
                                boxSize.height());
            painter->drawImage(boxRect, check == 1 ? checked_ : unchecked_);
        }
        painter->restore();
    }

    // The height is 30 scaled pixels; the width is the view's width multiplied by the same factor.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return ScaledSize(view_->width(), 30, g_dpiScale);
    }

private:
    QListView* view_;
    QStandardItemModel* model_;
    QImage desktop_;
    QImage mobile_;
    QImage browser_;
    QImage unchecked_;
    QImage checked_;
};

void SetToolIcons(IconButton* button, const QString& name)
{
    const QString base = QStringLiteral(":/image/view-widget/") + name;
    button->normalIcon = base + QStringLiteral(".png");
    button->hoverIcon = base + QStringLiteral("_hover.png");
    button->pressedIcon = base + QStringLiteral("_press.png");
    button->setIconSize(ScaledSize(18, 18, g_dpiScale));
}

// Where a member's menu opens: level with its row and beside the list, never over
// the name it is about; right of the list where the screen has room, else left.
QPoint MenuBeside(const QListView* list, const QRect& row, const QSize& menu)
{
    // The row's rect is in viewport coordinates, while the list's rect is taken from the list
    // widget itself.
    const QPoint rowTop = list->viewport()->mapToGlobal(row.topLeft());
    const QRect listRect(list->mapToGlobal(QPoint(0, 0)), list->size());
    QScreen* screen = QGuiApplication::screenAt(rowTop);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the room is the list joined with a menu-sized rect at the row, so the
    // clamping below still has bounds.
    const QRect room = screen ? screen->availableGeometry() : listRect.united(QRect(rowTop, menu));
    const int gap = Scaled(2);
    // Example: a list ending at x 1599 with a gap of 2 puts the menu at 1602; a 200-wide menu on a
    // screen ending at 1919 overflows, so it moves to the list's left, 202 pixels before its left
    // edge.
    int x = listRect.right() + 1 + gap;
    if (x + menu.width() > room.right() + 1)
        x = listRect.left() - gap - menu.width();
    // The menu starts level with the row but is pulled up so its bottom stays on screen, and never
    // above the screen's top: a 300-tall menu for a row at 900 on a 1080-high screen opens at 780.
    const int y = std::max(room.top(), std::min(rowTop.y(), room.bottom() + 1 - menu.height()));
    return QPoint(x, y);
}

// Local rows carry id 0, which every selection loop and the context menu skip, and a check value
// of -1, so they never show a box.
QStandardItem* LocalRow(const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setData(0, kUserIdRole);
    item->setData(false, kUserMobileRole);
    item->setData(QVariant::fromValue(kLocalRowColor), Qt::ForegroundRole);
    item->setData(-1, kUserCheckRole);
    item->setEditable(false);
    return item;
}

}  // namespace

ViewWidget::ViewWidget(MainWindowHost* host, QWidget* parent) : QWidget(parent), ui_(new Ui::ViewWidget), host_(host)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    // Room for the address beside the tools when the window is at its smallest.
    ui_->horizontalLayout_2->setSpacing(Scaled(14));
    // The picture and the member list share the splitter's width eight to two; a zero-width handle
    // and no collapsing keep the split fixed for the user.
    ui_->splitter->setStretchFactor(0, 8);
    ui_->splitter->setStretchFactor(1, 2);
    ui_->splitter->setHandleWidth(0);
    ui_->splitter->setChildrenCollapsible(false);
    ui_->pushButton_view_split->setCheckable(true);
    ui_->pushButton_view_select_all_user->setCheckable(true);
    ui_->pushButton_question->setCheckable(true);
    ui_->pushButton_batch->setCheckable(true);
    // The select-all button and the selection bar appear only while members are being chosen.
    ui_->pushButton_view_select_all_user->hide();
    // Every tool says what it does before it is clicked.
    ui_->pushButton_question->setToolTip(tr("向成员发布一道选择题"));
    ui_->pushButton_white_board->setToolTip(tr("打开画板，在屏幕上书写标注"));
    ui_->pushButton_batch->setToolTip(tr("向选中的成员发送文件"));
    ui_->pushButton_change_source->setToolTip(tr("更换共享的屏幕、区域或窗口"));
    ui_->pushButton_view_record->setToolTip(tr("开始录制这次共享"));

    model_ = new QStandardItemModel(ui_->listView);
    ui_->listView->setModel(model_);
    ui_->listView->setItemDelegate(new UserListDelegate(model_, ui_->listView));
    ui_->listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_->listView->setMinimumWidth(Scaled(218));
    ui_->listView->setContextMenuPolicy(Qt::CustomContextMenu);
    ui_->listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui_->listView->setMouseTracking(true);
    // The page filters the title strip's events: it lays the strip out again on resize and paints
    // the title on it.
    ui_->widget_meeting_name->installEventFilter(this);
    ui_->widget_view_select_user->setFixedHeight(Scaled(48));
    ui_->widget_view_select_user->hide();

    // Without a host the page falls back to the software painter.
    const bool useOpenGL = host_ && host_->UseOpenGL();
    // OverRenderer leaves openGL_ null when the painter is used; later code tests openGL_ to know
    // which renderer holds the picture.
    overlay_ = ViewMaskWidget::OverRenderer(ui_->widget_view_opengl, ui_->widget_view_painter, useOpenGL, &openGL_);
    // The full-screen view is built with the same renderer choice.
    fullScreen_ = std::make_unique<FullScreenViewWidget>(useOpenGL);
    connect(overlay_, &ViewMaskWidget::ShowFullScreenRequested, this, &ViewWidget::FullScreenRequested);
    connect(overlay_, &ViewMaskWidget::ShowNormalRequested, this, &ViewWidget::FullScreenExitRequested);
    connect(fullScreen_.get(), &FullScreenViewWidget::ExitRequested, this, &ViewWidget::FullScreenExitRequested);
    // The recording notice sits on whichever renderer place is shown.
    recordStatus_ = new RecordingStatus(openGL_ ? ui_->widget_view_opengl : ui_->widget_view_painter, this);

    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/view-widget.css"));
    SetToolIcons(ui_->pushButton_question, QStringLiteral("choise"));
    SetToolIcons(ui_->pushButton_white_board, QStringLiteral("white_board"));
    SetToolIcons(ui_->pushButton_batch, QStringLiteral("batch"));
    // A QR glyph alone: the strip has no room for another word at the window's first size.
    ui_->pushButton_web->setIcon(QIcon(QStringLiteral(":/image/view-widget/web_join.png")));
    ui_->pushButton_web->setIconSize(ScaledSize(16, 16, g_dpiScale));
    SetToolIcons(ui_->pushButton_file_path, QStringLiteral("file_path"));
    SetToolIcons(ui_->pushButton_change_source, QStringLiteral("switching_mode"));
    SetToolIcons(ui_->pushButton_exit_meeting, QStringLiteral("exit_meeting"));
    // Both are built once for the initial mode_, before any SetMode call.
    UpdateTitleStrip();
    UpdateUserListUI();
}

ViewWidget::~ViewWidget()
{
    // The whiteboard launch is released first, while the form's widgets still exist.
    whiteboard_.reset();
    delete ui_;
}

void ViewWidget::SetHostMode() { SetMode(kHostMode); }

void ViewWidget::SetViewerMode() { SetMode(kViewerMode); }

void ViewWidget::SetMode(int mode)
{
    mode_ = mode;
    // These tools and the address are visible only in host mode and hidden for a viewer.
    QWidget* const hostOnly[] = {ui_->pushButton_question, ui_->pushButton_white_board, ui_->pushButton_batch,
                                 ui_->pushButton_change_source, ui_->pushButton_ip, ui_->pushButton_web,
                                 ui_->widget_view_record};
    for (QWidget* widget : hostOnly)
        widget->setVisible(mode == kHostMode);
    // The addresses are read again each time host mode is set.
    if (mode == kHostMode)
        ShowLocalAddresses();
    // The same word leaves for a pupil and ends the lesson for the teacher: the tip
    // says which, before the question does.
    ui_->pushButton_exit_meeting->setToolTip(mode == kHostMode ? tr("结束共享，所有成员将断开")
                                                               : tr("离开这次共享"));
    ui_->pushButton_file_path->setToolTip(tr("打开保存文件的文件夹"));
    // Only host and viewer modes are set on the inline overlay; full-screen mode belongs to the
    // full-screen view.
    overlay_->SetMode(mode == kHostMode ? ViewMaskWidget::kHostMode : ViewMaskWidget::kViewerMode);
    // The local rows follow the mode.
    UpdateUserListUI();
}

void ViewWidget::SetShareTitle(const QString& title)
{
    shareTitle_ = title;
    UpdateTitleStrip();
    ui_->widget_meeting_name->update();
}

void ViewWidget::SetUserList(const std::list<MeetingUser>& users)
{
    {
        QMutexLocker locker(&membersLock_);
        // Called with members_ itself the copy is skipped; the lock is released before the rebuild
        // is requested.
        if (&users != &members_)
            members_ = users;
    }
    // Invoked by name with AutoConnection, the rebuild runs at once on the GUI thread and is
    // queued from any other thread.
    QMetaObject::invokeMethod(this, "UpdateUserListUI", Qt::AutoConnection);
}

void ViewWidget::SetRecordState(bool started, bool hasSound)
{
    // The dynamic "started" property feeds the style sheet and is read back elsewhere as the
    // recording state; unpolish and polish make the sheet apply the new value.
    ui_->pushButton_view_record->setProperty("started", started);
    ui_->pushButton_view_record->setToolTip(started ? tr("停止录制") : tr("开始录制这次共享"));
    ui_->pushButton_view_record->style()->unpolish(ui_->pushButton_view_record);
    ui_->pushButton_view_record->style()->polish(ui_->pushButton_view_record);
    if (started)
        recordStatus_->ShowRecording(hasSound);
    else
        recordStatus_->EndRecording();
}

void ViewWidget::ShowRecordSaved(const QString& path) { recordStatus_->ShowSaved(path); }

void ViewWidget::ShowLoading()
{
    overlay_->SetLoading(true);
    fullScreen_->SetLoading();
}

void ViewWidget::SetInterrupted(bool interrupted, qint64 elapsedMs)
{
    overlay_->SetInterrupted(interrupted, elapsedMs);
    fullScreen_->Overlay()->SetInterrupted(interrupted, elapsedMs);
}

void ViewWidget::SetSwitching(bool switching)
{
    overlay_->SetSwitching(switching);
    fullScreen_->Overlay()->SetSwitching(switching);
}

void ViewWidget::ResetSession()
{
    // Clears each per-session state: both notices on both overlays, the whiteboard and its opening
    // state, and the recording notice.
    SetInterrupted(false, 0);
    SetSwitching(false);
    whiteboard_.reset();
    // With whiteboard_ already gone this stops the poll timer and gives the button its normal
    // text.
    ShowWhiteboardOpening(false);
    recordStatus_->Clear();
}

void ViewWidget::SetSelectMode(int mode)
{
    // Any earlier choice is dropped before the new mode is applied, whatever the mode.
    selection_.clear();
    if (mode == kSelectBatch || mode == kSelectQuestion) {
        // With fewer than two rows there is nobody to choose, and the selection bar stays hidden.
        if (model_->rowCount() < 2)
            return;
        // Choosing starts with every member checked; rows with id 0, the local rows and members
        // cut off, are skipped.
        for (int row = 0; row < model_->rowCount(); ++row) {
            QStandardItem* item = model_->item(row);
            const uint id = item->data(kUserIdRole).toUInt();
            if (id == 0)
                continue;
            item->setData(1, kUserCheckRole);
            selection_.insert(id);
        }
        ui_->widget_view_select_user->show();
        ui_->pushButton_view_select_all_user->show();
        ui_->pushButton_view_select_all_user->setChecked(true);
        return;
    }
    // Any other mode removes the boxes from member rows and hides the selection bar.
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* item = model_->item(row);
        if (item->data(kUserIdRole).toUInt() != 0)
            item->setData(-1, kUserCheckRole);
    }
    ui_->widget_view_select_user->hide();
    ui_->pushButton_view_select_all_user->hide();
}

void ViewWidget::ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                                int strideV, int width, int height)
{
    // The frame is built from the caller's plane pointers and strides and handed to the renderer
    // in use.
    const I420Frame frame{y, u, v, strideY, strideU, strideV, width, height};
    if (openGL_)
        openGL_->ShowVideoFrame(frame);
    else
        ui_->widget_view_painter->ShowVideoFrame(frame);
    // A null y plane is always passed to the full-screen view too, shown or not; other frames go
    // there only while it is visible.
    if (!y || fullScreen_->isVisible())
        fullScreen_->ShowVideoFrame(y, u, v, strideY, strideU, strideV, width, height);
    // Called on every frame, but the atomic in SetLoading posts only the first hide after loading
    // was shown.
    overlay_->SetLoading(false);
}

void ViewWidget::HandPictureToFullScreen()
{
    // Exactly one renderer is passed: the OpenGL widget, or otherwise the painter.
    fullScreen_->ShowPictureOf(openGL_, openGL_ ? nullptr : ui_->widget_view_painter);
}

QWidget* ViewWidget::PictureArea() const
{
    // While the full-screen view is shown its picture area is the one in use.
    if (fullScreen_->isVisible())
        return fullScreen_->PictureArea();
    return openGL_ ? ui_->widget_view_opengl : static_cast<QWidget*>(ui_->widget_view_painter);
}

void ViewWidget::UpdateUserListUI()
{
    // The members are copied under the lock so the model is built without holding it.
    std::list<MeetingUser> members;
    {
        QMutexLocker locker(&membersLock_);
        members = members_;
    }
    // The model is rebuilt from scratch each time; selection_ survives, and rows are checked again
    // from it below.
    model_->clear();
    if (mode_ == kHostMode) {
        model_->appendRow(LocalRow(tr("主持人（我）")));
    } else {
        model_->appendRow(LocalRow(tr("主持人")));
        model_->appendRow(LocalRow(tr("我")));
    }
    // Boxes are shown while either the batch tool or the question tool is checked.
    const bool selecting = ui_->pushButton_batch->isChecked() || ui_->pushButton_question->isChecked();
    // Members that joined from one network (one PC, or a class behind one router) are
    // marked with how many they are.
    std::map<std::string, int> perNetwork;
    // Only members with an id and a known network are counted; three members on one network each
    // get the count 3.
    for (const MeetingUser& user : members)
        if (user.id != 0 && !user.network.empty())
            ++perNetwork[user.network];
    for (const MeetingUser& user : members) {
        auto* item = new QStandardItem(QString::fromUtf8(user.name.data(), static_cast<int>(user.name.size())));
        item->setData(user.id, kUserIdRole);
        item->setData(user.mobile, kUserMobileRole);
        item->setData(user.web, kUserWebRole);
        // Members with id 0 or no network get 0, which draws no tag.
        const int sameNetwork = user.id != 0 && !user.network.empty() ? perNetwork[user.network] : 0;
        item->setData(QString::fromStdString(user.network), kUserNetworkRole);
        item->setData(sameNetwork, kUserSameNetworkRole);
        QStringList tip;
        if (!user.address.empty())
            tip << tr("地址：%1").arg(QString::fromStdString(user.address));
        // The PC's name is the viewer's text: never the tip's first line, which alone
        // decides whether a tip is read as markup.
        if (!user.address.empty() && !user.pcName.empty())
            tip << tr("电脑：%1").arg(QString::fromStdString(user.pcName));
        if (user.web)
            tip << tr("通过浏览器加入");
        item->setData(QVariant::fromValue(kMemberRowColor), Qt::ForegroundRole);
        if (sameNetwork > 1)
            tip << tr("来自同一地址的成员：%1 人").arg(sameNetwork);
        // A member that left cut off (id 0) is only shown in its place: nothing to choose.
        item->setData(selecting && user.id != 0 ? (selection_.count(user.id) ? 1 : 0) : -1, kUserCheckRole);
        item->setData(user.cutOff, kUserCutOffRole);
        if (user.cutOff) {
            item->setData(CutOffText(), Qt::AccessibleDescriptionRole);
            // Prepended, so the cut-off reason is the tip's first line; id 0 marks a member that
            // has left and waits to come back.
            tip.prepend(user.id != 0 ? tr("网络中断：已有一段时间没有收到该成员的数据")
                                     : tr("网络中断：该成员已断开，重新连接后回到原位"));
        }
        if (!tip.isEmpty())
            item->setToolTip(tip.join(QLatin1Char('\n')));
        item->setEditable(false);
        model_->appendRow(item);
    }
    if (!members.empty()) {
        // With members listed the height limits are lifted (16777215 is Qt's largest widget size).
        ui_->listView->setMinimumHeight(0);
        ui_->listView->setMaximumHeight(16777215);
    } else {
        // An empty list gets a fixed 60-pixel height, and any choosing is ended with both tools
        // unchecked.
        ui_->listView->setFixedHeight(60);
        SetSelectMode(kSelectOff);
        ui_->pushButton_question->setChecked(false);
        ui_->pushButton_batch->setChecked(false);
    }
    ui_->widget_view_none->setVisible(members.empty());
    // Everyone the list shows counts: the host, for a viewer also itself, and
    // the others.
    ui_->label_current_members->setText(tr("当前成员(%1)").arg(model_->rowCount()));
}

namespace {

QFont TitleFont()
{
    // One font for measuring and for painting, so the strip's height and its drawing agree.
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

// How the title strip shows "共享主题：" and the share's name in width pixels
// (indents taken off): on one line when the name fits beside the label,
// otherwise on two, the name running on under the label and cut with an
// ellipsis only where even that is too short.
struct TitleLines {
    QString first;   // after the label
    QString second;  // empty for one line
};

// When the title fits beside the label it takes one line. Otherwise TextLines::FirstLineLength
// gives how much fits after the label; the rest, trimmed, goes on the second line at full width,
// since the label takes only the first, and is elided when even that is too short.
TitleLines LayOutTitle(const QString& title, const QFont& font, int labelWidth, int width)
{
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(title) <= width - labelWidth)
        return {title, QString()};
    const int cut = TextLines::FirstLineLength(title, font, width - labelWidth);
    return {title.left(cut), metrics.elidedText(title.mid(cut).trimmed(), Qt::ElideRight, width)};
}

}  // namespace

void ViewWidget::UpdateTitleStrip()
{
    QWidget* strip = ui_->widget_meeting_name;
    // The whole title is in the tooltip, so an elided second line loses nothing for the reader.
    strip->setToolTip(PeerText::ToolTip(shareTitle_));
    const QFontMetrics metrics(TitleFont());
    // The width excludes the indent on both sides, matching the inner rect the paint code uses.
    const int width = strip->width() - 2 * Scaled(9);
    const TitleLines lines = LayOutTitle(shareTitle_, TitleFont(), metrics.horizontalAdvance(tr("共享主题：")), width);
    const int oneLine = Scaled(32);
    // Only the height is set here; one line takes 32 scaled pixels, two lines twice the line
    // height plus 10, at least 32.
    strip->setFixedHeight(lines.second.isEmpty() ? oneLine : std::max(oneLine, 2 * metrics.height() + Scaled(10)));
}

bool ViewWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->widget_meeting_name && event->type() == QEvent::Resize)
        UpdateTitleStrip();
    // The title is painted here, on the strip itself, with the same layout UpdateTitleStrip
    // measured.
    if (watched == ui_->widget_meeting_name && event->type() == QEvent::Paint) {
        QWidget* strip = ui_->widget_meeting_name;
        QPainter painter(strip);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = TitleFont();
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const QString label = tr("共享主题：");
        const int indent = Scaled(9);
        const int labelWidth = metrics.horizontalAdvance(label);
        const QRect inner = strip->rect().adjusted(indent, 0, -indent, 0);
        const TitleLines lines = LayOutTitle(shareTitle_, font, labelWidth, inner.width());
        // One line centred in the strip, or two lines centred together.
        QRect firstLine = inner;
        QRect secondLine;
        if (!lines.second.isEmpty()) {
            // Example: a 60-pixel strip with 21-pixel lines starts the pair at 9, so both lines
            // sit centred together.
            const int top = (strip->height() - 2 * metrics.height()) / 2;
            firstLine = QRect(inner.x(), top, inner.width(), metrics.height());
            secondLine = firstLine.translated(0, metrics.height());
        }
        painter.setPen(QColor(QStringLiteral("#22b591")));
        painter.drawText(QRect(firstLine.x(), firstLine.y(), labelWidth, firstLine.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, label);
        painter.setPen(QColor(QStringLiteral("#000000")));
        painter.drawText(firstLine.adjusted(labelWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, lines.first);
        if (!lines.second.isEmpty())
            painter.drawText(secondLine, Qt::AlignLeft | Qt::AlignVCenter, lines.second);
    }
    // Events are passed on unconsumed, so the strip still handles them itself.
    return QWidget::eventFilter(watched, event);
}

// A checked split button hides the member list.
void ViewWidget::on_pushButton_view_split_clicked(bool checked) { ui_->widget_view_user_list->setVisible(!checked); }

void ViewWidget::on_pushButton_view_select_all_user_clicked(bool checked)
{
    // The choice is rebuilt from scratch: checked picks every member, unchecked leaves nobody.
    selection_.clear();
    if (model_->rowCount() < 2)
        return;
    // Row 0 is always a local row and is skipped; the viewer's own row and cut-off members have id
    // 0 and are skipped too.
    for (int row = 1; row < model_->rowCount(); ++row) {
        QStandardItem* item = model_->item(row);
        const uint id = item->data(kUserIdRole).toUInt();
        if (id == 0)
            continue;
        item->setData(checked ? 1 : 0, kUserCheckRole);
        if (checked)
            selection_.insert(id);
    }
}

void ViewWidget::on_listView_clicked(const QModelIndex& index)
{
    QStandardItem* item = model_->itemFromIndex(index);
    if (!item)
        return;
    const uint id = item->data(kUserIdRole).toUInt();
    // Only rows showing a box toggle; rows with -1 ignore clicks.
    switch (item->data(kUserCheckRole).toInt()) {
    case 0:
        item->setData(1, kUserCheckRole);
        selection_.insert(id);
        break;
    case 1:
        item->setData(0, kUserCheckRole);
        selection_.erase(id);
        break;
    default:
        break;
    }
}

void ViewWidget::on_listView_customContextMenuRequested(const QPoint& pos)
{
    // Only the host gets a member menu.
    if (mode_ != kHostMode)
        return;
    const int removed = host_ ? host_->RemovedMemberCount() : 0;
    const QStringList barred = host_ ? host_->BarredNetworks() : QStringList();
    const QModelIndex index = ui_->listView->indexAt(pos);
    const uint id = index.isValid() ? index.data(kUserIdRole).toUInt() : 0;
    // The menu opens only when there is a member under the pointer, someone removed or a network
    // barred.
    if (id == 0 && removed == 0 && barred.isEmpty())
        return;
    const QString network = id != 0 ? index.data(kUserNetworkRole).toString() : QString();
    int fromNetwork = 0;
    // Counts every member row from the clicked member's network, the clicked one included.
    for (int row = 0; row < model_->rowCount() && !network.isEmpty(); ++row) {
        const QStandardItem* item = model_->item(row);
        if (item->data(kUserIdRole).toUInt() != 0 && item->data(kUserNetworkRole).toString() == network)
            ++fromNetwork;
    }
    // A MeetingUser is rebuilt from the row's name and id for the deferred actions, which capture
    // it by value.
    MeetingUser user;
    user.name = id != 0 ? index.data(Qt::DisplayRole).toString().toUtf8().toStdString() : std::string();
    user.id = id;
    user.mobile = false;
    QMenu menu(this);
    QAction* send = nullptr;
    QAction* kick = nullptr;
    if (id != 0) {
        send = menu.addAction(tr("传输文件"));
        // Apart from the everyday entry above it: a removal keeps the member out.
        menu.addSeparator();
        kick = menu.addAction(tr("删除成员"));
    }
    // One PC (or one router's class) at once, and its newcomers kept out.
    QAction* kickNetwork = nullptr;
    if (fromNetwork > 0)
        kickNetwork = menu.addAction(tr("移出来自 %1 的全部 %2 人").arg(network).arg(fromNetwork));
    // Removed members are not listed; the way back for them is here, where they went.
    QAction* letBack = nullptr;
    if (removed > 0) {
        if (id != 0)
            menu.addSeparator();
        letBack = menu.addAction(tr("允许已移出的成员重新加入（%1）").arg(removed));
    }
    std::map<QAction*, QString> letNetworkBack;
    if (!barred.isEmpty()) {
        if (id != 0 || removed > 0)
            menu.addSeparator();
        for (const QString& kept : barred)
            letNetworkBack[menu.addAction(tr("允许 %1 加入").arg(kept))] = kept;
    }
    const QRect row = index.isValid() ? ui_->listView->visualRect(index) : QRect(pos, QSize(1, 1));
    // exec blocks until the menu closes and returns the chosen action, or null when it was
    // dismissed.
    QAction* chosen = menu.exec(MenuBeside(ui_->listView, row, menu.sizeHint()));
    if (!chosen)
        return;
    if (chosen == send) {
        // Each choice runs through a zero-delay single shot, so the host call or confirmation
        // dialog starts from the event loop after this handler returns.
        QTimer::singleShot(0, this, [this, user] {
            if (host_)
                host_->SendFileToUser(user);
        });
    } else if (chosen == kick) {
        QTimer::singleShot(0, this, [this, user] { ConfirmRemoval(user); });
    } else if (chosen == kickNetwork) {
        QTimer::singleShot(0, this, [this, network, fromNetwork] { ConfirmNetworkRemoval(network, fromNetwork); });
    } else if (chosen == letBack) {
        QTimer::singleShot(0, this, [this] {
            if (host_)
                host_->LetRemovedMembersBack();
        });
    } else if (letNetworkBack.count(chosen)) {
        // The network is looked up by the chosen action, since each barred network got an entry of
        // its own.
        const QString kept = letNetworkBack[chosen];
        QTimer::singleShot(0, this, [this, kept] {
            if (host_)
                host_->LetNetworkBack(kept);
        });
    }
}

void ViewWidget::ConfirmNetworkRemoval(const QString& network, int count)
{
    MessageBoxDialog box(window());
    box.SetMessage(tr("确定将来自 %1 的全部 %2 人移出共享？\n本次共享中他们和该地址的新成员都不能再加入，\n此前从该地址加入过的其他成员仍可回来").arg(network).arg(count));
    box.SetButtons(2, tr("确定"), tr("取消"));
    // Only the dialog's OK result goes on to the host.
    if (box.exec() != MessageBoxOk)
        return;
    if (host_)
        host_->KickNetwork(network);
}

void ViewWidget::ConfirmRemoval(const MeetingUser& user)
{
    // The name as the member chose it, shown as it is, cut to what fits one line.
    QString name = QString::fromStdString(user.name);
    // Names over 24 characters keep their first 23 and end in an ellipsis, 24 in all; the count is
    // in UTF-16 units.
    constexpr int kShownChars = 24;
    if (name.size() > kShownChars)
        name = name.left(kShownChars - 1) + QChar(0x2026);
    MessageBoxDialog box(window());
    box.SetMessage(tr("确定将 %1 移出共享？").arg(name));
    box.SetButtons(2, tr("确定"), tr("取消"));
    if (box.exec() != MessageBoxOk)
        return;
    if (host_)
        host_->KickViewer(user.id);
}

void ViewWidget::on_pushButton_exit_meeting_clicked()
{
    MessageBoxDialog box(window());
    // A recording in progress ends with the share: the teacher learns it before, not after.
    const bool recording = ui_->pushButton_view_record->property("started").toBool();
    box.SetMessage(recording ? tr("确定退出？退出将会结束这次共享\n正在进行的录制将停止并保存")
                             : tr("确定退出？退出将会结束这次共享"));
    if (box.exec() != MessageBoxOk)
        return;
    // Any choosing is ended before the host closes the session.
    ui_->pushButton_batch->setChecked(false);
    ui_->pushButton_question->setChecked(false);
    SetSelectMode(kSelectOff);
    if (host_)
        host_->CloseSession();
}

void ViewWidget::on_pushButton_file_path_clicked()
{
    if (host_)
        QDesktopServices::openUrl(QUrl::fromLocalFile(host_->SavePath()));
}

void ViewWidget::ToolClicked(bool checked, int selectMode)
{
    QPushButton* tool = selectMode == kSelectBatch ? static_cast<QPushButton*>(ui_->pushButton_batch)
                                                   : static_cast<QPushButton*>(ui_->pushButton_question);
    QPushButton* other = selectMode == kSelectBatch ? static_cast<QPushButton*>(ui_->pushButton_question)
                                                    : static_cast<QPushButton*>(ui_->pushButton_batch);
    // Members that left cut off are listed, but there is nobody in them to choose.
    bool anyone = false;
    for (int row = 0; row < model_->rowCount() && !anyone; ++row)
        anyone = model_->item(row)->data(kUserIdRole).toUInt() != 0;
    // With nobody to choose the tool is unchecked again and the host shows a tip instead.
    if (checked && !anyone) {
        SetSelectMode(kSelectOff);
        tool->setChecked(false);
        // The tip is placed 5 scaled pixels left of and 85 above the button's top-left corner.
        const QPoint at = tool->mapToGlobal(QPoint(0, 0)) +
                          QPoint(-qRound(5 * g_dpiScale), -qRound(85 * g_dpiScale));
        if (host_)
            host_->ShowNoMemberTip(at);
        return;
    }
    // Only one of the two tools is checked at a time.
    other->setChecked(false);
    SetSelectMode(checked ? selectMode : kSelectOff);
}

void ViewWidget::SetSendLink(const QString& text, std::function<void()> open)
{
    // The callback is replaced on every call, even when the text is empty.
    openSend_ = std::move(open);
    // The link is created on the first call with text and then reused; later calls only change its
    // text and hide it when the text is empty.
    if (!sendLink_) {
        if (text.isEmpty())
            return;
        sendLink_ = new QPushButton(ui_->widget_view_user_list);
        sendLink_->setObjectName(QStringLiteral("pushButton_send_link"));
        sendLink_->setCursor(Qt::PointingHandCursor);
        sendLink_->setFlat(true);
        sendLink_->setToolTip(tr("查看文件发送进度"));
        sendLink_->setStyleSheet(QStringLiteral("QPushButton { color: #22B591; text-decoration: underline; border: none;"
                                                " background: transparent; font-family: \"Microsoft YaHei\";"
                                                " font-size: 9pt; padding: %1px; text-align: left; }")
                                     .arg(Scaled(4)));
        // The user-list column must have a box layout; the link goes directly below the list.
        auto* column = static_cast<QBoxLayout*>(ui_->widget_view_user_list->layout());
        column->insertWidget(column->indexOf(ui_->listView) + 1, sendLink_);
        // The click reads openSend_ when it happens, so it runs the latest callback.
        connect(sendLink_, &QPushButton::clicked, this, [this] {
            if (openSend_)
                openSend_();
        });
    }
    sendLink_->setText(text);
    sendLink_->setVisible(!text.isEmpty());
}

void ViewWidget::on_pushButton_batch_clicked(bool checked) { ToolClicked(checked, kSelectBatch); }

void ViewWidget::on_pushButton_question_clicked(bool checked) { ToolClicked(checked, kSelectQuestion); }

void ViewWidget::on_pushButton_view_select_ok_clicked()
{
    // selection_ ids are matched against members_ under the lock, so members gone since the choice
    // are dropped.
    if (!selection_.empty()) {
        std::vector<MeetingUser> chosen;
        {
            QMutexLocker locker(&membersLock_);
            for (const MeetingUser& user : members_)
                if (selection_.count(user.id))
                    chosen.push_back(user);
        }
        // The tool's state is read before both tools are unchecked below; the deferred call gets
        // its own copy of the chosen members.
        if (ui_->pushButton_batch->isChecked()) {
            QTimer::singleShot(0, this, [this, chosen] {
                if (host_)
                    host_->SendFileToUsers(chosen);
            });
        } else if (ui_->pushButton_question->isChecked()) {
            QTimer::singleShot(0, this, [this, chosen] {
                if (host_)
                    host_->StartQuestion(chosen);
            });
        }
    }
    ui_->pushButton_batch->setChecked(false);
    ui_->pushButton_question->setChecked(false);
    SetSelectMode(kSelectOff);
}

void ViewWidget::on_pushButton_view_select_cancel_clicked()
{
    ui_->pushButton_batch->setChecked(false);
    ui_->pushButton_question->setChecked(false);
    SetSelectMode(kSelectOff);
}

void ViewWidget::ShowLocalAddresses()
{
    // In sight for the whole lesson: discovery does not cross a router, and pupils
    // behind one type this address.
    const QStringList addresses = host_ ? host_->LocalAddresses() : QStringList();
    QPushButton* button = ui_->pushButton_ip;
    // With no address the button says the PC has no network.
    if (addresses.isEmpty()) {
        button->setText(tr("IP：未连接网络"));
        button->setToolTip(tr("本机没有可用的网络地址"));
        return;
    }
    // The one that stands for this PC; the others are in the tip (the strip has room
    // for one at every size).
    const QString first = addresses.first();
    // The first address stands for the PC, with an ellipsis when there are more; all of them are
    // in the tip.
    button->setText(addresses.size() > 1 ? tr("IP：%1 …").arg(first) : tr("IP：%1").arg(first));
    button->setToolTip(
        tr("其他电脑可在“手动输入”中输入此地址加入共享：\n%1").arg(addresses.join(QLatin1Char('\n'))));
}

void ViewWidget::on_pushButton_web_clicked()
{
    // The panel is created once, as this page's child, and reused.
    if (!webJoin_)
        webJoin_ = new WebJoinPanel(this);
    // Asked each time: the PC's address may have changed since the share started.
    webJoin_->SetUrl(host_ ? host_->JoinPageUrl() : QString());
    QPushButton* button = ui_->pushButton_web;
    const QPoint below = button->mapToGlobal(QPoint(0, button->height() + Scaled(6)));
    // Without a screen the rect is invalid and the panel stays below the button.
    const QRect screen = button->screen() ? button->screen()->availableGeometry() : QRect();
    QPoint at = below;
    // Above the button when the strip sits at the bottom of the screen.
    if (screen.isValid() && below.y() + webJoin_->height() > screen.bottom())
        at.setY(button->mapToGlobal(QPoint(0, 0)).y() - webJoin_->height() - Scaled(6));
    // The panel's x is clamped so its whole width stays on the screen.
    if (screen.isValid())
        at.setX(qBound(screen.left(), at.x(), screen.right() - webJoin_->width()));
    webJoin_->move(at);
    webJoin_->show();
}

void ViewWidget::on_pushButton_ip_clicked()
{
    // Placed 5 scaled pixels left of and 55 above the button's top-left corner.
    const QPoint at = ui_->pushButton_ip->mapToGlobal(QPoint(0, 0)) +
                      QPoint(-qRound(5 * g_dpiScale), -qRound(55 * g_dpiScale));
    if (host_)
        host_->ShowHostInfo(at);
}

void ViewWidget::on_pushButton_view_record_clicked()
{
    if (!host_)
        return;
    // The click only asks the host; the "started" property changes when SetRecordState is called.
    if (ui_->pushButton_view_record->property("started").toBool())
        host_->StopRecord();
    else
        host_->StartRecord();
}

void ViewWidget::on_pushButton_white_board_clicked()
{
    // One launch per session: ResetSession drops it, and the marker is written only when it is
    // created.
    if (!whiteboard_) {
        whiteboard_ = std::make_unique<WhiteboardLaunch>();
        whiteboard_->WriteMarker(QByteArray(WhiteboardLaunch::kMarker));
    }
    // Cleared on each click, so the poll waits for this launch to be shown.
    whiteboard_->ClearShown();
    // The opening state shows only when the program started and the launch is valid.
    if (WhiteboardLaunch::StartProgram(host_ ? host_->HelperFolder() : QString()) && whiteboard_->IsValid())
        ShowWhiteboardOpening(true);
}

void ViewWidget::ShowWhiteboardOpening(bool opening)
{
    // On a busy PC the board takes seconds to come up: the button says it is on its
    // way, so the teacher neither waits in doubt nor clicks again and again.
    QPushButton* button = ui_->pushButton_white_board;
    if (opening) {
        // A second opening restarts the wait.
        whiteboardOpening_.start();
        if (!whiteboardTimer_) {
            whiteboardTimer_ = new QTimer(this);
            whiteboardTimer_->setInterval(kWhiteboardPollMs);
            connect(whiteboardTimer_, &QTimer::timeout, this, [this] {
                // The poll ends the opening state when the launch is gone, the board is shown, or
                // kWhiteboardWaitMs has passed.
                if (!whiteboard_ || whiteboard_->Shown() || whiteboardOpening_.elapsed() > kWhiteboardWaitMs)
                    ShowWhiteboardOpening(false);
            });
        }
        whiteboardTimer_->start();
    } else if (whiteboardTimer_) {
        whiteboardTimer_->stop();
    }
    // The timer is handled above on every call; the button is restyled only when its state
    // changes.
    if (button->property("opening").toBool() == opening)
        return;
    button->setProperty("opening", opening);
    button->setText(opening ? tr("打开中…") : tr("画板"));
    button->setToolTip(opening ? tr("正在打开画板，请稍候") : tr("打开画板，在屏幕上书写标注"));
    // Unpolish and polish make the style sheet apply the new "opening" property.
    button->style()->unpolish(button);
    button->style()->polish(button);
    // The busy cursor covers the whole page while the board opens.
    if (opening)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void ViewWidget::on_pushButton_change_source_clicked()
{
    // The source cannot be changed while recording; the host is not called and the dialog only
    // asks to stop first.
    if (ui_->pushButton_view_record->property("started").toBool()) {
        MessageBoxDialog box(window());
        box.SetMessage(tr("请先停止录制"));
        box.SetButtons(1, tr("确定"), QString());
        box.exec();
        return;
    }
    if (host_)
        host_->ChangeShareSource();
}
