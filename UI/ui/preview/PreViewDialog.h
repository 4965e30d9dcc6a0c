#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QRect>

#include <atomic>
#include <memory>

#include "DesktopCaptureCallback.h"
#include "DesktopCapturer.h"
#include "DesktopTypes.h"
#include "SelCallback.h"
#include "SettingsUtil.h"

class OpenGLWidget;
class PainterWidget;
class QButtonGroup;
class SelectorLib;

namespace Ui {
class PreViewDialog;
}

// Where the host chooses what to share: the whole desktop, one display, a
// rectangle of the desktop or one window, with a live preview of the current
// choice. The application creates it once per hosting session, shows it again
// whenever the user wants another source, and reads the committed choice with
// GetSource after SourceChanged.
class PreViewDialog : public QDialog, public qjdc::DesktopCaptureCallback, public SelCallback {
    Q_OBJECT
public:
    // settings: the program's, read as the dialog needs them (the preview draws with
    // the renderer the program uses and shows the cursor as a share would) and where
    // the area last chosen is kept.
    explicit PreViewDialog(const ProgramSettings& settings, QWidget* parent = nullptr);
    ~PreViewDialog() override;

    // Refills the display list, makes the committed choice the previewed one
    // again (or the list's current display when nothing was committed) and
    // restarts the preview. Called before every show().
    void RefreshSource();
    // The choice last confirmed with "共享": false while there is none. rect is
    // the shared rectangle (all zero unless a rectangle is shared); id is the
    // display index (-1 the whole desktop), 0 for a rectangle, or the window.
    bool GetSource(int* id, qjdc::DesktopRect* rect, bool* isWindow);
    // Ends the preview capture; called before the dialog is hidden.
    void StopPreview();
    // Closes the chooser for good (its session ended, or a join began): the preview,
    // an area being chosen, the frame of a shared area and an open question end now,
    // and nothing is committed. The owner deletes the dialog afterwards.
    void Dismiss();
    // The title says whether a share is being created or the source of a
    // running one changed.
    void SetChangingSource(bool changing);

    // Preview pictures, on the capture thread.
    void OnFrame(const qjdc::CaptureFrame& frame) override;
    // The region selection's answer (GUI thread); handled queued.
    void OnAreaSelected(const QRect& rect) override;

    // What a choice is, for the committed and the previewed one.
    enum Kind { kNone = -1, kDisplay = 0, kArea = 1, kWindow = 2 };
    struct SourceChoice {
        int kind = kNone;
        int id = 0;
        qjdc::DesktopRect rect;  // zeros unless kind is kArea
    };
    SourceChoice Committed() const { return committed_; }
    SourceChoice Pending() const { return pending_; }
    // Whether a preview capturer runs.
    bool IsPreviewing() const { return previewCapturer_ != nullptr; }
    // When "共享" last committed a source (NowNs; 0 before it ever did).
    int64_t CommittedNs() const { return committedNs_; }

public Q_SLOTS:
    // Esc, closing and "取消" alike: the preview stops and a shared area gets
    // its frame back.
    void reject() override;

Q_SIGNALS:
    // The user confirmed a source with "共享".
    void SourceChanged();

private Q_SLOTS:
    void DesktopAreaSelected(QRect rect);
    void on_pushButton_screen_clicked();
    void on_pushButton_area_clicked();
    void on_pushButton_window_clicked();
    void on_comboBox_screen_activated(int index);
    void on_pushButton_refresh_clicked();
    void on_pushButton_share_clicked();
    void on_pushButton_cancel_clicked();
    void on_comboBox_window_activated(int index);

private:
    void FillScreenList();
    void FillWindowList();
    void SelectScreen();
    void SelectWindow();
    void StartPreview();
    void UpdateKindButtons();
    void ShowAreaFrame();

    const ProgramSettings settings_;
    Ui::PreViewDialog* ui_;
    QButtonGroup* kindButtons_;
    QPointer<OpenGLWidget> openGlView_;
    // The views as the capture thread reaches them: the dialog stops the
    // capture before either goes, so plain pointers are safe there.
    OpenGLWidget* glView_ = nullptr;
    PainterWidget* painterView_ = nullptr;
    std::unique_ptr<qjdc::DesktopCapturer> previewCapturer_;
    QByteArray previewBuffer_;
    int previewCapacity_ = 0;
    SourceChoice committed_;
    int64_t committedNs_ = 0;
    SourceChoice pending_;
    std::shared_ptr<SelectorLib> areaChooser_;
    std::shared_ptr<SelectorLib> areaFrame_;
    std::atomic<int> lastFramePixels_{0};
    // The question asked before a large picture is shared, while it is open.
    QPointer<QDialog> question_;
};
