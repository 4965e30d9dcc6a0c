#include "PreViewDialog.h"

#include <QButtonGroup>
#include <QDebug>
#include <QKeyEvent>
#include <QListView>

#include <libyuv.h>

#include <vector>

#include "DesktopCaptureFactory.h"
#include "DialogChrome.h"
#include "MessageBoxDialog.h"
#include "OpenGLWidget.h"
#include "QssManager.h"
#include "ScreenEnumeration.h"
#include "SelectorLib.h"
#include "TimeUtil.h"
#include "ui_PreViewDialog.h"

// Q_INIT_RESOURCE declares the registering function where it stands, so it
// must be used at global scope.
static void RegisterPreviewResources()
{
    Q_INIT_RESOURCE(preview);
}

namespace {

constexpr int kPreviewFps = 20;
// Above this many pixels the share may lag; the user is asked first.
constexpr int kLargeSharePixels = 1920 * 1080;
// The preview capturer is the plain screen capturer, one per dialog.
constexpr int kPreviewCapturerKind = 1;
const QRect kDefaultSelectRect(100, 100, 400, 300);

}  // namespace

PreViewDialog::PreViewDialog(const ProgramSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), ui_(new Ui::PreViewDialog), kindButtons_(new QButtonGroup(this))
{
    RegisterPreviewResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    for (QPushButton* button : {ui_->pushButton_screen, ui_->pushButton_area, ui_->pushButton_window})
        button->setCheckable(true);
    ui_->pushButton_screen->setChecked(true);
    ui_->pushButton_refresh->setToolTip(tr("刷新屏幕和窗口列表"));
    ui_->comboBox_screen->setView(new QListView(ui_->comboBox_screen));
    ui_->comboBox_window->setView(new QListView(ui_->comboBox_window));
    // Window titles can be long; the list keeps its column's width.
    ui_->comboBox_window->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui_->comboBox_window->setMinimumContentsLength(8);

    auto* qss = new QssManager(this, true);
    qss->Load(QStringLiteral(":/qss/dialog/preview-dialog.css"));

    if (settings_.UseOpenGL()) {
        ui_->widget_opengl->show();
        ui_->widget_painter->hide();
        openGlView_ = new OpenGLWidget(ui_->widget_opengl);
        ui_->gridLayout_2->addWidget(openGlView_, 0, 0);
    } else {
        ui_->widget_opengl->hide();
        ui_->widget_painter->show();
    }
    painterView_ = ui_->widget_painter;
    glView_ = openGlView_.data();

    kindButtons_->setExclusive(true);
    kindButtons_->addButton(ui_->pushButton_screen, kDisplay);
    kindButtons_->addButton(ui_->pushButton_area, kArea);
    kindButtons_->addButton(ui_->pushButton_window, kWindow);

    setFixedSize(qRound(740 * g_dpiScale), qRound(400 * g_dpiScale));
    const int titleHeight = static_cast<int>(50 * g_dpiScale);
    ui_->widget_preview_title->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, titleHeight);
    DialogChrome::MakeFrameless(this);
}

PreViewDialog::~PreViewDialog()
{
    // No picture may arrive once the views are gone.
    previewCapturer_.reset();
    areaChooser_.reset();
    areaFrame_.reset();
    delete ui_;
}

void PreViewDialog::RefreshSource()
{
    FillScreenList();
    if (committed_.kind == kNone) {
        SelectScreen();
    } else {
        pending_ = committed_;
        // The list shows the shared display, not the first one it offers.
        if (committed_.kind == kDisplay) {
            const int entry = ui_->comboBox_screen->findData(committed_.id);
            if (entry >= 0)
                ui_->comboBox_screen->setCurrentIndex(entry);
        }
        StartPreview();
    }
    UpdateKindButtons();
}

void PreViewDialog::SetChangingSource(bool changing)
{
    ui_->label_preview_title->setText(changing ? tr("切换共享内容") : tr("创建共享"));
}

bool PreViewDialog::GetSource(int* id, qjdc::DesktopRect* rect, bool* isWindow)
{
    if (committed_.kind == kNone)
        return false;
    if (id)
        *id = committed_.id;
    if (rect)
        *rect = committed_.rect;
    if (isWindow)
        *isWindow = committed_.kind == kWindow;
    return true;
}

void PreViewDialog::StopPreview()
{
    previewCapturer_.reset();
}

void PreViewDialog::Dismiss()
{
    if (question_)
        question_->reject();
    previewCapturer_.reset();
    areaChooser_.reset();
    areaFrame_.reset();
    hide();
}

void PreViewDialog::OnFrame(const qjdc::CaptureFrame& frame)
{
    if (frame.format != 1 || !frame.planes[0])
        return;
    // The encoder's chroma planes need an even height and the renderers rows
    // of whole 8-pixel groups.
    const int width = frame.width & ~7;
    const int height = frame.height & ~1;
    if (width <= 0 || height <= 0)
        return;
    const int chromaStride = width / 2;
    const size_t lumaSize = static_cast<size_t>(width) * height;
    const size_t chromaSize = static_cast<size_t>(chromaStride) * (height / 2);
    const size_t needed = lumaSize + 2 * chromaSize;
    if (needed > static_cast<size_t>(previewCapacity_)) {
        const size_t rounded = (needed + 4095) & ~static_cast<size_t>(4095);
        previewBuffer_.resize(static_cast<int>(rounded));
        previewCapacity_ = static_cast<int>(rounded);
    }
    auto* y = reinterpret_cast<uint8_t*>(previewBuffer_.data());
    uint8_t* u = y + lumaSize;
    uint8_t* v = u + chromaSize;
    libyuv::ARGBToI420(frame.planes[0], frame.strides[0], y, width, u, chromaStride, v, chromaStride, width, height);
    const I420Frame picture{y, u, v, width, chromaStride, chromaStride, width, height};
    if (glView_)
        glView_->ShowVideoFrame(picture);
    else
        painterView_->ShowVideoFrame(picture);
    lastFramePixels_ = width * height;
}

void PreViewDialog::OnAreaSelected(const QRect& rect)
{
    QMetaObject::invokeMethod(this, "DesktopAreaSelected", Qt::QueuedConnection, Q_ARG(QRect, rect));
}

void PreViewDialog::reject()
{
    previewCapturer_.reset();
    areaChooser_.reset();
    if (committed_.kind == kArea)
        ShowAreaFrame();
    QDialog::reject();
}

void PreViewDialog::DesktopAreaSelected(QRect rect)
{
    qDebug() << "----------------:" << rect;
    if (rect.isValid()) {
        settings_.SetSharedArea(rect);
        const int width = rect.width() & ~7;
        const int height = rect.height() & ~7;
        pending_ = {kArea, 0, {rect.x(), rect.y(), rect.x() + width, rect.y() + height}};
        StartPreview();
    }
    // An empty rectangle (abandoned or refused) keeps the previous choice.
    show();
    UpdateKindButtons();
}

void PreViewDialog::on_pushButton_screen_clicked()
{
    SelectScreen();
    UpdateKindButtons();
}

void PreViewDialog::on_pushButton_area_clicked()
{
    // Out of the way before the screen is frozen for the selection.
    hide();
    if (!areaChooser_)
        areaChooser_ = std::make_shared<SelectorLib>();
    const QRect start = settings_.SharedArea(kDefaultSelectRect);
    areaFrame_.reset();
    areaChooser_->Select(this, start, false);
}

void PreViewDialog::on_pushButton_window_clicked()
{
    FillWindowList();
    SelectWindow();
    UpdateKindButtons();
}

void PreViewDialog::on_comboBox_screen_activated(int /*index*/)
{
    if (ui_->comboBox_screen->count() > 1)
        SelectScreen();
}

void PreViewDialog::on_pushButton_refresh_clicked()
{
    if (ui_->pushButton_screen->isChecked()) {
        FillScreenList();
        SelectScreen();
    } else if (ui_->pushButton_window->isChecked()) {
        FillWindowList();
        SelectWindow();
    }
}

void PreViewDialog::on_pushButton_share_clicked()
{
    int64_t pressedNs = NowNs();
    if (lastFramePixels_ > kLargeSharePixels) {
        // The question runs its own loop, during which the chooser may be dismissed or
        // even deleted: the box lives on the heap as the chooser's child, and nothing
        // of the chooser is touched once it is gone.
        QPointer<PreViewDialog> alive(this);
        auto* question = new MessageBoxDialog(this);
        question_ = question;
        question->SetMessage(tr("共享分辨率过大会影响共享的实时性\n是否继续？"));
        question->SetButtons(2, tr("确定"), tr("取消"));
        const int answer = question->exec();
        if (!alive)
            return;
        delete question_.data();
        if (answer != 1)
            return;
        pressedNs = NowNs();
    }
    // Stopping the preview and starting the share take a moment on a busy machine: the
    // chooser says so at once, painted now, rather than looking as if the click was lost.
    const QString shareText = ui_->pushButton_share->text();
    ui_->pushButton_share->setEnabled(false);
    ui_->pushButton_share->setText(tr("正在共享…"));
    setCursor(Qt::BusyCursor);
    ui_->pushButton_share->repaint();
    committed_ = pending_;
    committedNs_ = pressedNs;
    areaChooser_.reset();
    areaFrame_.reset();
    emit SourceChanged();
    // A shared area's frame comes once the queued listeners of SourceChanged have the
    // choice: making its window takes a while on a busy machine, which the share need
    // not wait for.
    if (committed_.kind == kArea)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (committed_.kind == kArea && !areaFrame_)
                    ShowAreaFrame();
            },
            Qt::QueuedConnection);
    accept();
    ui_->pushButton_share->setText(shareText);
    ui_->pushButton_share->setEnabled(true);
    unsetCursor();
}

void PreViewDialog::on_pushButton_cancel_clicked()
{
    reject();
}

void PreViewDialog::on_comboBox_window_activated(int /*index*/)
{
    SelectWindow();
}

void PreViewDialog::FillScreenList()
{
    QComboBox* list = ui_->comboBox_screen;
    list->clear();
    std::vector<int> screens;
    qjdc::GetScreenIndices(&screens);
    if (screens.size() >= 2) {
        list->addItem(tr("全桌面"), -1);
        for (int index : screens)
            list->addItem(tr("屏幕 %1").arg(index + 1), index);
        list->setCurrentIndex(1);
    } else {
        list->addItem(tr("全桌面"), 0);
    }
}

void PreViewDialog::FillWindowList()
{
    QComboBox* list = ui_->comboBox_window;
    list->clear();
    std::vector<qjdc::WindowHandle> windows;
    std::vector<std::wstring> titles;
    qjdc::GetCapturableWindows(&windows, &titles);
    if (windows.size() != titles.size())
        return;
    for (size_t i = 0; i < windows.size(); ++i)
        list->addItem(QString::fromStdWString(titles[i]), static_cast<int>(windows[i]));
}

void PreViewDialog::SelectScreen()
{
    pending_ = {kDisplay, ui_->comboBox_screen->currentData().toInt(), {}};
    StartPreview();
    areaChooser_.reset();
    if (committed_.kind == kArea)
        ShowAreaFrame();
}

void PreViewDialog::SelectWindow()
{
    const int window = ui_->comboBox_window->currentData().toInt();
    if (window == 0) {
        previewCapturer_.reset();
        return;
    }
    pending_ = {kWindow, window, {}};
    StartPreview();
    areaChooser_.reset();
    if (committed_.kind == kArea)
        ShowAreaFrame();
}

void PreViewDialog::StartPreview()
{
    qjdc::CaptureParams params;
    params.source = -1;
    params.format = 0;
    params.fps = kPreviewFps;
    params.captureCursor = settings_.CaptureCursor();
    std::unique_ptr<qjdc::DesktopCapturer> capturer;
    switch (pending_.kind) {
    case kDisplay:
        params.source = pending_.id;
        capturer = qjdc::CreateDesktopCapturer(kPreviewCapturerKind);
        break;
    case kArea:
        params.source = 0;
        params.left = pending_.rect.left;
        params.top = pending_.rect.top;
        params.right = pending_.rect.right;
        params.bottom = pending_.rect.bottom;
        capturer = qjdc::CreateDesktopCapturer(kPreviewCapturerKind);
        break;
    case kWindow:
        params.source = pending_.id;
        capturer = qjdc::CreateWindowCapturer(kPreviewCapturerKind);
        break;
    default:
        return;
    }
    // The old capturer stops (and joins its thread) before the new one runs.
    previewCapturer_.reset();
    previewCapturer_ = std::move(capturer);
    if (!previewCapturer_)
        return;
    previewCapturer_->SetCallback(this);
    const int result = previewCapturer_->Start(params);
    if (result != qjdc::DesktopCapturer::kStarted)
        qWarning() << "source preview did not start:" << result << "kind" << pending_.kind << "id" << pending_.id;
}

void PreViewDialog::UpdateKindButtons()
{
    switch (pending_.kind) {
    case kDisplay:
        ui_->pushButton_screen->setChecked(true);
        ui_->comboBox_screen->show();
        ui_->pushButton_refresh->show();
        ui_->comboBox_window->hide();
        break;
    case kArea:
        ui_->pushButton_area->setChecked(true);
        ui_->comboBox_screen->hide();
        ui_->comboBox_window->hide();
        ui_->pushButton_refresh->hide();
        break;
    case kWindow:
        ui_->pushButton_window->setChecked(true);
        ui_->comboBox_window->show();
        ui_->pushButton_refresh->show();
        ui_->comboBox_screen->hide();
        break;
    default:
        break;
    }
}

void PreViewDialog::ShowAreaFrame()
{
    areaFrame_ = std::make_shared<SelectorLib>();
    // The frame raises itself above every window, and the chooser opens over the
    // desktop it marks: it must never draw over the chooser.
    areaFrame_->KeepClearOf(this);
    const qjdc::DesktopRect& r = committed_.rect;
    areaFrame_->Select(nullptr, QRect(r.left, r.top, r.width(), r.height()), true);
}
