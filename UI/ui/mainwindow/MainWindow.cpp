#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QStackedWidget>
#include <QWindow>
#include <QtConcurrent>

#include "APPDownloadDialog.h"
#include "AppDownloadQRDialog.h"
#include "AvatarButton.h"
#include "DialogChrome.h"
#include "FullScreenViewWidget.h"
#include "HomeWidget.h"
#include "MainWindowHost.h"
#include "MainWindowResources.h"
#include "PictureCache.h"
#include "QssManager.h"
#include "ViewWidget.h"
#include "ui_MainWindow.h"

namespace {

QSize ScaledSize(int width, int height)
{
    return QSize(qRound(width * g_dpiScale), qRound(height * g_dpiScale));
}

}  // namespace

MainWindow::MainWindow(MainWindowHost* host, QWidget* parent)
    : QMainWindow(parent), ui_(new Ui::MainWindow), host_(host)
{
    MainWindowResources::Use();
    ui_->setupUi(this);
    // The pages are handed the program's side as they are made: the session page
    // makes its video views with the program's renderer at once.
    home_ = new HomeWidget(host_);
    home_->setObjectName(QStringLiteral("page_home"));
    ui_->stackedWidget->addWidget(home_);
    view_ = new ViewWidget(host_);
    view_->setObjectName(QStringLiteral("page_view"));
    ui_->stackedWidget->addWidget(view_);
    ui_->stackedWidget->setCurrentIndex(0);
    connect(view_, &ViewWidget::FullScreenRequested, this, &MainWindow::ShowFullScreen);
    connect(view_, &ViewWidget::FullScreenExitRequested, this, &MainWindow::ExitFullScreen);
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/main-window.css"));
    setWindowTitle(tr("QJ屏幕共享"));
    // A pupil watching need not have clicked into the window for its buttons to say
    // what they do.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The chrome reads the hints: edges resize, the title strip maximises on a
    // double click.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    ui_->pushButton_lock->setCheckable(true);
    QIcon lockIcon;
    lockIcon.addFile(QStringLiteral(":/image/main-title-widget/unlock.png"), QSize(), QIcon::Normal, QIcon::Off);
    lockIcon.addFile(QStringLiteral(":/image/main-title-widget/lock.png"), QSize(), QIcon::Normal, QIcon::On);
    ui_->pushButton_lock->setIcon(lockIcon);
    ui_->pushButton_lock->setIconSize(ScaledSize(20, 20));
    ui_->pushButton_lock->setCursor(Qt::PointingHandCursor);
    connect(ui_->pushButton_lock, &QPushButton::toggled, this, &MainWindow::ShowLockState);
    ShowLockState(false);
    ui_->pushButton_max->setCheckable(true);
    ShowMaximized(false);
    ui_->horizontalLayout->setSpacing(static_cast<int>(20 * g_dpiScale));
    // Smaller, the session page's tools and member list would not fit.
    setMinimumSize(ScaledSize(910, 510));
    resize(ScaledSize(910, 510));
    const int titleHeight = static_cast<int>(60 * g_dpiScale);
    ui_->widget_title->setFixedHeight(titleHeight);

    DialogChrome::SetHeader(this,
                            {ui_->pushButton_default_user_avatar, ui_->pushButton_user_avatar,
                             ui_->pushButton_user_name, ui_->pushButton_appdownload, ui_->pushButton_setting,
                             ui_->pushButton_lock, ui_->pushButton_min, ui_->pushButton_max, ui_->pushButton_close},
                            titleHeight);
    DialogChrome::MakeFrameless(this);
    ui_->pushButton_min->setToolTip(tr("最小化"));
    ui_->pushButton_close->setToolTip(tr("关闭"));
    ui_->pushButton_setting->setToolTip(tr("设置"));
    ui_->pushButton_appdownload->setToolTip(tr("下载手机端应用"));
    // The lock shows only in a session; its place stays, so the buttons beside it
    // never move under a pointer on the way to them.
    QSizePolicy lockPolicy = ui_->pushButton_lock->sizePolicy();
    lockPolicy.setRetainSizeWhenHidden(true);
    ui_->pushButton_lock->setSizePolicy(lockPolicy);

    ShowHomeView();
    UpdateUserInfo();
}

MainWindow::~MainWindow() { delete ui_; }

void MainWindow::ShowHomeView()
{
    // Programmatic: emits no clicked, so the share is not "unlocked" on the way home.
    ui_->pushButton_lock->setChecked(false);
    ui_->pushButton_lock->hide();
    view_->ResetSession();
    // A session that ends in full screen comes back to this window.
    if (FullScreenView()->isVisible())
        ExitFullScreen();
    ui_->stackedWidget->setCurrentWidget(home_);
}

void MainWindow::ShowHostView()
{
    ui_->pushButton_lock->show();
    ui_->stackedWidget->setCurrentWidget(view_);
    view_->SetHostMode();
}

void MainWindow::ShowViewerView()
{
    ui_->pushButton_lock->hide();
    ui_->stackedWidget->setCurrentWidget(view_);
    view_->SetViewerMode();
}

void MainWindow::ShowLoading() { view_->ShowLoading(); }

void MainWindow::ShowFullScreen()
{
    FullScreenViewWidget* view = FullScreenView();
    // Hidden and shown again, a window may be placed anew by the window manager;
    // the user comes back to it where it was.
    positionBeforeFullScreen_ = frameGeometry().topLeft();
    positionKept_ = true;
    maximizedBeforeFullScreen_ = isMaximized();
    view_->HandPictureToFullScreen();
    hide();
    view->showFullScreen();
}

void MainWindow::ExitFullScreen()
{
    FullScreenView()->hide();
    const bool wasHidden = !isVisible();
    if (wasHidden && positionKept_) {
        // Through the window itself: a move to the position the widget already
        // has does nothing, and the window manager would then place it anew.
        if (QWindow* window = windowHandle())
            window->setFramePosition(positionBeforeFullScreen_);
        else
            move(positionBeforeFullScreen_);
    }
    positionKept_ = false;
    if (maximizedBeforeFullScreen_)
        showMaximized();
    else
        showNormal();
    show();
}

void MainWindow::UpdateHostList(const QVector<ShareHostInfo>& hosts) { home_->UpdateHostList(hosts); }

void MainWindow::UpdateUserInfo()
{
    const int userId = host_ ? host_->UserId() : 0;
    if (userId == 0) {
        ui_->pushButton_user_name->setText(tr("登录"));
        ui_->pushButton_user_avatar->hide();
        ui_->pushButton_default_user_avatar->hide();
        return;
    }
    QString name = host_->UserName();
    if (name.isEmpty())
        name = tr("tavro用户");
    ui_->pushButton_user_name->setText(name);

    const QString url = host_->Avatar();
    const QString path = AvatarPath(userId);
    qDebug() << "---------------------" << url << path;
    if (!url.isEmpty()) {
        StartAvatarDownload(url, path);
        return;
    }
    ui_->pushButton_default_user_avatar->show();
    const QString side = QString::number(28 * g_dpiScale, 'g', QLocale::FloatingPointShortest);
    ui_->pushButton_default_user_avatar->setStyleSheet(
        QStringLiteral("QPushButton{min-width: %1px;max-width: %2px;min-height: %3px;max-height: %4px;"
                       "border-image:url(%5);border-radius: %6px;}")
            .arg(side, side, side, side, QStringLiteral(":/image/main-title-widget/user_image.png"),
                 QStringLiteral("0")));
}

void MainWindow::SetShareTitle(const QString& title) { view_->SetShareTitle(title); }

void MainWindow::SetUserList(const std::list<MeetingUser>& users) { view_->SetUserList(users); }

void MainWindow::SetRecordState(bool started, bool hasSound) { view_->SetRecordState(started, hasSound); }

void MainWindow::ShowRecordSaved(const QString& path) { view_->ShowRecordSaved(path); }

void MainWindow::ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                                int strideV, int width, int height)
{
    pictureSize_ = y && width > 0 && height > 0 ? (uint64_t(uint32_t(width)) << 32) | uint32_t(height) : 0;
    view_->ShowVideoFrame(y, u, v, strideY, strideU, strideV, width, height);
}

QSize MainWindow::PictureSize() const
{
    const uint64_t size = pictureSize_.load();
    return QSize(int(size >> 32), int(size & 0xFFFFFFFFu));
}

HomeWidget* MainWindow::Home() const { return home_; }

QWidget* MainWindow::CurrentPage() const { return ui_->stackedWidget->currentWidget(); }

ViewWidget* MainWindow::SessionPage() const { return view_; }

FullScreenViewWidget* MainWindow::FullScreenView() const { return view_->FullScreenView(); }

QWidget* MainWindow::PictureArea() const { return view_->PictureArea(); }

QString MainWindow::AvatarPath(int userId)
{
    const QString folder = PictureCache::PrivateFolder();
    // No private folder: no avatar, rather than a file somewhere shared.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/QJScreenShare_%1.jpg").arg(userId);
}

void MainWindow::StartAvatarDownload(const QString& url, const QString& path)
{
    if (path.isEmpty())
        return;
    QPointer<MainWindow> window(this);
    QtConcurrent::run([window, url, path] {
        qDebug() << "开始下载图片:" << path;
        const QString written = PictureCache::Fetch(url, path, kMaxAvatarBytes);
        if (written.isEmpty())
            return;
        // The guard is read on the GUI thread, where the window could be deleted.
        QMetaObject::invokeMethod(
            qApp,
            [window, written] {
                if (window)
                    window->SetAvatar(written);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::SetAvatar(QString path)
{
    ui_->pushButton_user_avatar->SetImage(path);
    ui_->pushButton_user_avatar->show();
    ui_->pushButton_default_user_avatar->hide();
}

void MainWindow::on_pushButton_user_avatar_clicked()
{
    if (host_)
        host_->ShowUserPanel();
}

void MainWindow::on_pushButton_default_user_avatar_clicked()
{
    if (host_)
        host_->ShowUserPanel();
}

void MainWindow::on_pushButton_user_name_clicked()
{
    if (host_)
        host_->ShowUserPanel();
}

void MainWindow::on_pushButton_appdownload_clicked()
{
    APPDownloadDialog dialog(host_ ? host_->StoredSettings() : ProgramSettings(), this);
    dialog.exec();
}

void MainWindow::on_pushButton_setting_clicked()
{
    if (host_)
        host_->ShowSettings();
}

void MainWindow::on_pushButton_lock_clicked(bool checked)
{
    if (!host_)
        return;
    if (checked)
        host_->LockShare();
    else
        host_->UnlockShare();
}

void MainWindow::on_pushButton_min_clicked() { showMinimized(); }

void MainWindow::on_pushButton_max_clicked()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    // A window manager that refuses sends no state change: the button shows
    // what the window is, not what was asked.
    ShowMaximized(isMaximized());
}

void MainWindow::ShowMaximized(bool maximized)
{
    ui_->pushButton_max->setChecked(maximized);
    ui_->pushButton_max->setToolTip(maximized ? tr("还原") : tr("最大化"));
}

void MainWindow::ShowLockState(bool locked)
{
    // The state in words, as the notice says it; the tip says what a click does.
    ui_->pushButton_lock->setText(locked ? tr("已锁定") : tr("未锁定"));
    ui_->pushButton_lock->setToolTip(locked ? tr("共享已锁定，新成员无法加入。点击解锁")
                                            : tr("点击锁定共享，锁定后新成员无法加入"));
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        ShowMaximized(isMaximized());
}

void MainWindow::on_pushButton_close_clicked() { close(); }

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (host_)
        host_->Quit();
    else
        QCoreApplication::exit(0);
}
