#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <list>

#include "MeetingUser.h"
#include "ShareHostInfo.h"

namespace Ui {
class MainWindow;
}
class FullScreenViewWidget;
class HomeWidget;
class MainWindowHost;
class ViewWidget;

// The program's one top-level window: a title bar drawn by the program (title,
// user display, app download, settings, share lock, minimise, maximise, close)
// over a two-page stack, the home page and the session page. It can be resized
// down to its design size and maximised; the picture scales with it. The application object
// creates it once, hands it the program's side (host, which outlives the window; without
// one the buttons do nothing) and drives it through the methods below.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowHost* host = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    void ShowHomeView();
    void ShowHostView();
    void ShowViewerView();
    void ShowLoading();
    // The viewer's picture full screen in this window's place, and back. Leaving
    // brings the window back where and as it was (maximised or not); the home view
    // leaves full screen by itself.
    void ShowFullScreen();
    void ExitFullScreen();
    void UpdateHostList(const QVector<ShareHostInfo>& hosts);
    // Refreshes the title bar's user display from the program's signed-in user.
    void UpdateUserInfo();
    void SetShareTitle(const QString& title);
    // Any thread.
    void SetUserList(const std::list<MeetingUser>& users);
    void SetRecordState(bool started, bool hasSound = true);
    void ShowRecordSaved(const QString& path);
    // Any thread; null y clears the picture.
    void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                        int strideV, int width, int height);

    HomeWidget* Home() const;
    // The page the stack shows: Home() or SessionPage().
    QWidget* CurrentPage() const;
    ViewWidget* SessionPage() const;
    // The session page's full-screen companion (never null).
    FullScreenViewWidget* FullScreenView() const;
    // The widget showing the shared picture now: full screen or on the session page.
    QWidget* PictureArea() const;
    // The size of the last picture shown, empty once cleared: the renderers draw it
    // scaled to fit PictureArea, centred. Any thread.
    QSize PictureSize() const;

    // Where a signed-in user's downloaded picture is kept: the program's
    // private cache folder, never the shared temporary folder, where another
    // user could plant a file or a link under the fixed name.
    static QString AvatarPath(int userId);
    // Largest avatar picture fetched.
    static constexpr qint64 kMaxAvatarBytes = 4 * 1024 * 1024;

public slots:
    void SetAvatar(QString path);
    void on_pushButton_user_avatar_clicked();
    void on_pushButton_default_user_avatar_clicked();
    void on_pushButton_user_name_clicked();
    void on_pushButton_appdownload_clicked();
    void on_pushButton_setting_clicked();
    void on_pushButton_lock_clicked(bool checked);
    void on_pushButton_min_clicked();
    void on_pushButton_max_clicked();
    void on_pushButton_close_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Fetches the picture on a pool thread; SetAvatar runs once it was written.
    void StartAvatarDownload(const QString& url, const QString& path);
    // The title bar's buttons follow the window's state and the share's lock.
    void ShowMaximized(bool maximized);
    void ShowLockState(bool locked);

    Ui::MainWindow* ui_;
    MainWindowHost* host_;
    HomeWidget* home_ = nullptr;
    ViewWidget* view_ = nullptr;
    // Where the window was when full screen took its place.
    QPoint positionBeforeFullScreen_;
    bool positionKept_ = false;
    // The window was maximised when full screen began: it comes back so.
    bool maximizedBeforeFullScreen_ = false;
    // The picture's width in the high half, its height in the low one, read whole by any thread.
    std::atomic<uint64_t> pictureSize_{0};
};
