#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "MeetingUser.h"

namespace Ui {
class ViewWidget;
}
class FullScreenViewWidget;
class MainWindowHost;
class OpenGLWidget;
class PainterWidget;
class QPushButton;
class QModelIndex;
class QStandardItemModel;
class QTimer;
class RecordingStatus;
class ViewMaskWidget;
class WebJoinPanel;
class WhiteboardLaunch;

// Item-data roles of the member list's rows.
enum UserListRole {
    kUserIdRole = 257,      // uint; 0 on the host and "me" rows, never selectable
    kUserMobileRole = 258,  // bool
    kUserCheckRole = 260,   // int: -1 no check box, 0 unchecked, 1 checked
    kUserCutOffRole = 261,  // bool: drawn greyed with the mark "网络中断"
    kUserWebRole = 262,     // bool: joined from the join page in a browser (a globe for its icon)
    kUserNetworkRole = 263,       // QString: the network it joined from (an address, an IPv6 /64)
    kUserSameNetworkRole = 264,   // int: how many listed members joined from that network
};

// The page the main window shows while a session runs, for the host and for
// a viewer: the video with its overlay, the record tab, the member panel with
// its selection mode, and the tool bar. Actions go to the program through host
// (none: they do nothing); full screen and back go to the window, as signals.
class ViewWidget : public QWidget {
    Q_OBJECT
public:
    enum Mode { kHostMode = 0, kViewerMode = 1 };
    enum SelectMode { kSelectOff = 0, kSelectBatch = 1, kSelectQuestion = 2 };

    // The video views draw with the renderer host names (the painter without one).
    explicit ViewWidget(MainWindowHost* host, QWidget* parent = nullptr);
    ~ViewWidget() override;

    void SetHostMode();
    void SetViewerMode();
    void SetShareTitle(const QString& title);
    // Any thread: copies the list and queues the rebuild on the GUI thread.
    void SetUserList(const std::list<MeetingUser>& users);
    // hasSound: whether a started recording's file has sound.
    void SetRecordState(bool started, bool hasSound = true);
    // A recording was stopped and its file is complete at path.
    void ShowRecordSaved(const QString& path);
    void ShowLoading();
    // GUI thread: the notice over the video (and the full-screen view) that a viewer's
    // session is interrupted, counting on from elapsedMs; false takes it away.
    void SetInterrupted(bool interrupted, qint64 elapsedMs);
    // The switch notice over the picture, in the window and in full screen.
    void SetSwitching(bool switching);
    // End of a session: takes the notices away and drops the whiteboard block (the
    // window leaves full screen).
    void ResetSession();
    void SetSelectMode(int mode);
    // A small link under the member list that shows text (the files being sent, say)
    // and calls open when clicked; an empty text takes it away.
    void SetSendLink(const QString& text, std::function<void()> open);
    // Any thread; a null y clears both views.
    void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                        int strideV, int width, int height);

    int Mode() const { return mode_; }
    QString ShareTitle() const { return shareTitle_; }
    const std::set<uint>& Selection() const { return selection_; }
    QStandardItemModel* MemberModel() const { return model_; }
    ViewMaskWidget* Overlay() const { return overlay_; }
    FullScreenViewWidget* FullScreenView() const { return fullScreen_.get(); }
    WhiteboardLaunch* Whiteboard() const { return whiteboard_.get(); }
    RecordingStatus* RecordStatus() const { return recordStatus_; }
    // The widget showing the shared picture now: the full-screen view's while it
    // shows, else this page's renderer.
    QWidget* PictureArea() const;
    // The full-screen view takes over this page's newest picture (before it shows).
    void HandPictureToFullScreen();

signals:
    // The overlay's buttons and Esc in full screen.
    void FullScreenRequested();
    void FullScreenExitRequested();

public slots:
    void UpdateUserListUI();
    void on_pushButton_view_split_clicked(bool checked);
    void on_pushButton_view_select_all_user_clicked(bool checked);
    void on_listView_clicked(const QModelIndex& index);
    void on_listView_customContextMenuRequested(const QPoint& pos);
    void on_pushButton_exit_meeting_clicked();
    void on_pushButton_file_path_clicked();
    void on_pushButton_batch_clicked(bool checked);
    void on_pushButton_question_clicked(bool checked);
    void on_pushButton_view_select_ok_clicked();
    void on_pushButton_view_select_cancel_clicked();
    void on_pushButton_ip_clicked();
    void on_pushButton_web_clicked();
    void on_pushButton_view_record_clicked();
    void on_pushButton_white_board_clicked();
    void on_pushButton_change_source_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The title strip's height (one line or two) and tool tip for the share's name.
    void UpdateTitleStrip();

private:
    void SetMode(int mode);
    // The address pupils type to join, on the tool strip.
    void ShowLocalAddresses();
    // The whiteboard button's busy look, from the click until the board shows.
    void ShowWhiteboardOpening(bool opening);
    void ToolClicked(bool checked, int selectMode);
    // Asks once whether to remove the member, and removes it when the user agrees.
    void ConfirmRemoval(const MeetingUser& user);
    void ConfirmNetworkRemoval(const QString& network, int count);

    Ui::ViewWidget* ui_;
    MainWindowHost* host_;
    OpenGLWidget* openGL_ = nullptr;
    ViewMaskWidget* overlay_ = nullptr;
    std::unique_ptr<FullScreenViewWidget> fullScreen_;
    int mode_ = kHostMode;
    std::list<MeetingUser> members_;
    QMutex membersLock_;
    std::set<uint> selection_;
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<WhiteboardLaunch> whiteboard_;
    WebJoinPanel* webJoin_ = nullptr;
    static constexpr int kWhiteboardPollMs = 100;
    // A board that has not shown by then is not coming: the button is itself again.
    static constexpr int kWhiteboardWaitMs = 30000;
    QTimer* whiteboardTimer_ = nullptr;
    QElapsedTimer whiteboardOpening_;
    QString shareTitle_;
    RecordingStatus* recordStatus_ = nullptr;
    QPushButton* sendLink_ = nullptr;
    std::function<void()> openSend_;
};
