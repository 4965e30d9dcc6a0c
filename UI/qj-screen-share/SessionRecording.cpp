#include "SessionRecording.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include "MeetingHost.h"
#include "MessageBoxDialog.h"
#include "MessageBoxResult.h"
#include "RecordingStatus.h"
#include "SessionController.h"
#include "SessionDialogs.h"
#include "SettingDialogHost.h"
#include "ViewWidget.h"

void SessionRecording::OnHostMade(MeetingHost& host) {
    connect(&host, &MeetingHost::RecordSuccessed, this, &SessionRecording::OnStarted);
    connect(&host, &MeetingHost::RecordInterrupted, this, &SessionRecording::OnInterrupted);
    connect(&host, &MeetingHost::RecordFailed, this, &SessionRecording::OnFailed);
    connect(&host, &MeetingHost::RecordSpaceLow, this, &SessionRecording::OnSpaceLow);
    connect(&host, &MeetingHost::RecordCompleted, this, &SessionRecording::OnCompleted);
    connect(&host, &MeetingHost::RecordSaved, this, &SessionRecording::OnSaved);
}

void SessionRecording::Start() {
    if (!Host() || soundQuestion_)
        return;
    // A folder that takes no recording is told at once, without a question first.
    if (Host()->ShareHasSound() || silentShareSound_ >= 0 || !SaveFolderTrouble().isEmpty())
        return Begin(silentShareSound_ < 0 ? 0 : silentShareSound_);
    auto* question = new MessageBoxDialog(Window());
    question->setObjectName(QStringLiteral("dialog_record_sound"));
    question->SetMessage(tr("共享不含声音，录制的文件也将没有声音。\n"
                            "请选择录制的声音（关闭此窗口则录制无声音）："));
    question->SetButtons(2, tr("麦克风"), tr("系统声音"));
    soundQuestion_ = question;
    // Goes with the session: a share that ends meanwhile records nothing.
    Dialogs().Open(question, [this](QDialog&, int result) {
        silentShareSound_ = result == MessageBoxOk ? 1 : result == MessageBoxCancel ? 2 : 0;
        Begin(silentShareSound_);
    });
}

QString SessionRecording::SaveFolderTrouble() const {
    const QString path = SessionController::RecordingPath(Settings().SavePath());
    // The folder is probed with a file of its own: probing under the recording's
    // name would wipe a recording made within the same second.
    const QString folder = QFileInfo(path).absolutePath();
    QTemporaryFile probe(folder + QStringLiteral("/.qjscreenshare-probe-XXXXXX"));
    const bool writable = probe.open() && probe.write("test", 4) == 4 && probe.flush();
    probe.close();
    if (writable)
        return QString();
    // A full disk takes not even the probe; the teacher is told what to free.
    const QStorageInfo disk(folder);
    const bool full = disk.isValid() && disk.isReady() && disk.bytesAvailable() < kLeastFreeBytes;
    return full ? tr("磁盘空间不足，无法开始录制") : tr("输出目录不存在或无法写入");
}

void SessionRecording::Begin(int sound) {
    if (!Host())
        return;
    const QString trouble = SaveFolderTrouble();
    if (!trouble.isEmpty())
        return OnFailed(trouble);
    Host()->StartRecord(SessionController::RecordingPath(Settings().SavePath()), sound);
}

void SessionRecording::Stop() {
    if (Host())
        Host()->StopRecord();
}

void SessionRecording::OnStarted() {
    if (Window())
        Window()->SetRecordState(true, !Host() || Host()->RecordingHasSound());
}

void SessionRecording::OnCompleted() {
    if (Window())
        Window()->SetRecordState(false);
}

void SessionRecording::OnSaved(const QString& path) {
    // A recording the end of the share completed arrives after the session page has gone.
    if (Window() && Host())
        Window()->ShowRecordSaved(path);
}

void SessionRecording::OnInterrupted(const QString& path, qint64 savedMs) { cut_ = Cut{path, savedMs}; }

void SessionRecording::OnSpaceLow(qint64 secondsLeft) {
    if (Window() && Host())
        Window()->SessionPage()->RecordStatus()->ShowSpaceLow(secondsLeft);
}

void SessionRecording::OnFailed(const QString& error) {
    if (Window())
        Window()->SetRecordState(false);
    // A recording cut short says so where it was shown running, with what it saved and
    // where, until the teacher closes it.
    if (cut_) {
        const Cut cut = *cut_;
        cut_.reset();
        if (Window() && Host())
            Window()->SessionPage()->RecordStatus()->ShowStopped(error, cut.path, cut.savedMs);
        return;
    }
    // The notice stays up until read, but runs no loop of its own: it arrives from the
    // host's thread at any moment, and a modal loop then would hold whatever the
    // program was doing (a start, a stop, the session's end) under it. A later failure
    // takes the place of one still shown.
    if (failedNotice_)
        failedNotice_->close();
    auto* notice = new MessageBoxDialog(Window());
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->SetMessage(tr("录制失败：%1").arg(error));
    notice->SetButtons(1, tr("确定"), QString());
    failedNotice_ = notice;
    notice->open();
}
