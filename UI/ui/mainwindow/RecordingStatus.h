#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

// What the session page says about a recording, over the top left corner of the video:
// while it runs, "● 录制中 00:12:34" with the time since it started; once it is saved,
// "录制已保存" with the file's name and a button that opens its folder in the desktop's
// file manager (closed by its own button, a new recording or the end of the share, or
// after kSavedShownMs).
class RecordingStatus : public QFrame {
    Q_OBJECT
public:
    static constexpr int kSavedShownMs = 30000;

    // Lies over anchor, a widget of the same page (parent).
    RecordingStatus(QWidget* anchor, QWidget* parent);

    void ShowRecording();
    // The recording ended without a saved file (it failed): nothing about it is shown.
    void EndRecording();
    void ShowSaved(const QString& path);
    void Clear();

    bool Recording() const { return mode_ == Mode::kRecording; }
    QString SavedPath() const { return savedPath_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Mode { kHidden, kRecording, kSaved };
    void SetMode(Mode mode);
    void UpdateElapsed();
    void Place();
    void OpenFolder();

    QWidget* anchor_;
    Mode mode_ = Mode::kHidden;
    QElapsedTimer elapsed_;
    QTimer tick_;
    QTimer savedTimeout_;
    QString savedPath_;
    QLabel* dot_;
    QLabel* time_;
    QLabel* savedIcon_;
    QLabel* savedTitle_;
    QLabel* savedName_;
    QPushButton* openFolder_;
    QPushButton* close_;
};
