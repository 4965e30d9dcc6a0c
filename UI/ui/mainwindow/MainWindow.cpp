#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>

#include "FullScreenViewWidget.h"
#include "HomeWidget.h"
#include "ViewWidget.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui_(nullptr) {}
MainWindow::~MainWindow() = default;
void MainWindow::ShowHomeView() {}
void MainWindow::ShowHostView() {}
void MainWindow::ShowViewerView() {}
void MainWindow::ShowLoading() {}
void MainWindow::UpdateHostList(const QVector<ShareHostInfo>&) {}
void MainWindow::UpdateUserInfo() {}
void MainWindow::SetShareTitle(const QString&) {}
void MainWindow::SetUserList(const std::list<MeetingUser>&) {}
void MainWindow::SetRecordState(bool) {}
void MainWindow::ShowVideoFrame(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int, int) {}
HomeWidget* MainWindow::Home() const { return nullptr; }
ViewWidget* MainWindow::SessionPage() const { return nullptr; }
FullScreenViewWidget* MainWindow::FullScreenView() const { return nullptr; }
QString MainWindow::AvatarPath(int userId) { return QDir::tempPath() + QString("/QJScreenShare_%1.jpg").arg(userId); }
void MainWindow::SetAvatar(QString) {}
void MainWindow::on_pushButton_user_avatar_clicked() {}
void MainWindow::on_pushButton_default_user_avatar_clicked() {}
void MainWindow::on_pushButton_user_name_clicked() {}
void MainWindow::on_pushButton_appdownload_clicked() {}
void MainWindow::on_pushButton_setting_clicked() {}
void MainWindow::on_pushButton_lock_clicked(bool) {}
void MainWindow::on_pushButton_min_clicked() { showMinimized(); }
void MainWindow::on_pushButton_close_clicked() { close(); }
void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    QCoreApplication::exit(0);
}
