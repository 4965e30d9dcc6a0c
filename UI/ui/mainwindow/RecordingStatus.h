#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

// What the session page says about a recording, over the top left corner of the video:
// - while it runs, "● 录制中 · 有声音 00:12:34" (or "无声音") with whether the file gets
//   sound and the time since it started, and, once its disk
//   holds only minutes more, how many;
// - once it is saved, "录制已保存" with the file's name and folder and a button that
//   opens the folder in the desktop's file manager (closed by its own button, a new
//   recording or the end of the share, or after kSavedShownMs);
// - once its file stopped taking writes (a full disk, its folder removed), why it
//   stopped, how much of it was saved, where, and the same button; it stays until
//   closed, as a recording cut short must not go unread.
class RecordingStatus : public QFrame {
    Q_OBJECT
public:
    static constexpr int kSavedShownMs = 30000;

    // Lies over anchor, a widget of the same page (parent).
    RecordingStatus(QWidget* anchor, QWidget* parent);

    // hasSound: whether the recording's file has a sound track.
    void ShowRecording(bool hasSound = true);
    // The recording's disk holds about secondsLeft more of it.
    void ShowSpaceLow(qint64 secondsLeft);
    // The recording ended without a saved file (it failed): nothing about it is shown.
    void EndRecording();
    void ShowSaved(const QString& path);
    // The recording stopped because its file stopped taking writes: reason says why;
    // path is the file, which plays savedMs (empty: the file is no longer where it was
    // made).
    void ShowStopped(const QString& reason, const QString& path, qint64 savedMs);
    void Clear();

    bool Recording() const { return mode_ == Mode::kRecording; }
    QString SavedPath() const { return savedPath_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Mode { kHidden, kRecording, kSaved, kStopped };
    void SetMode(Mode mode);
    // The file's name and folder, for the saved and stopped notices.
    void ShowFile(const QString& path);
    void UpdateElapsed();
    void Place();
    void OpenFolder();

    QWidget* anchor_;
    Mode mode_ = Mode::kHidden;
    QElapsedTimer elapsed_;
    bool hasSound_ = true;
    QTimer tick_;
    QTimer savedTimeout_;
    QString savedPath_;
    QLabel* dot_;
    QLabel* time_;
    QLabel* spaceLow_;
    QLabel* savedIcon_;
    QLabel* stoppedIcon_;
    QLabel* savedTitle_;
    QLabel* stoppedTitle_;
    QLabel* savedName_;
    QLabel* savedLength_;
    QLabel* folder_;
    QPushButton* openFolder_;
    QPushButton* close_;
};
