#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QString>
#include <memory>

class QLabel;
class QPushButton;
class QWidget;

// True from a grab on the screenshot tool's activation until its next deactivation.
extern bool g_shotGrabbed;

// Full-screen screenshot tool over a frozen picture of the primary screen:
// the user frames a part of it; saving writes that part to the screenshot
// folder and puts it on the clipboard. Nothing of it stays on the screen: a
// copy floating over the desktop would be in the pupils' picture too.
class screenShotWidget : public QDialog {
    Q_OBJECT
public:
    explicit screenShotWidget(QWidget* parent = nullptr);
    ~screenShotWidget() override;

    // Takes the picture of the screen and covers the primary screen.
    void showOverScreen();

    // The selection in the window's coordinates, and in the frozen picture's
    // pixels (the screen's native ones), which are what a save cuts.
    QRect selection() const { return m_selection; }
    QRect selectionInPixels() const { return m_selectionPx; }
    QRect barRect() const { return m_barRect; }
    int dragMode() const { return m_dragMode; }
    const QImage& frozenPicture() const { return *m_grab; }
    // Where the last save wrote (or tried to write) its file.
    QString lastSavePath() const { return m_lastSavePath; }

    // Writes image as a new file folder/name.format, or name(n).format with the first
    // free n: nothing that stands under a name - an earlier shot, a link another account
    // planted in a shared folder - is opened or replaced. The path written; on failure
    // (*ok false) the path it was to have, and no file is left.
    static QString SaveNewShot(const QImage& image, const QString& folder, const QString& name, const QString& format,
                               bool* ok);

signals:
    void sg_screenexit();
    void sg_screenimage(QImage screenimage);
    void sg_transtochoose();
    // The cut-out could not be written to path; the tool stays open.
    void sg_savefailed(QString path);
    // The cut-out was written to path.
    void sg_saved(QString path);

public slots:
    void grabScreen();

private slots:
    void on_pushButton_screenshot_clicked();
    void on_pushButton_screenshot_close_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildForm();
    // Bar under the selection, 16 px in from its right edge.
    void PlaceBarBelow();
    // Bar above the selection, its bottom gap pixels over the selection's top.
    void PlaceBarAbove(int gap);
    void ApplyBar();
    void ShowSaveError(const QString& path);
    void PlaceErrorLabel();
    // Native pixels per window pixel.
    qreal Ratio() const;
    QPoint ToPixels(const QPointF& logical) const;
    // Makes px the selection and the window's rectangle follow it.
    void SetSelectionPx(const QRect& px);
    // Folder and format a save uses.
    static QString SaveFolder();
    static QString SaveFormat();

    bool m_pressed = false;
    int m_dragMode = 4;
    QWidget* m_bar = nullptr;
    QPushButton* m_saveBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
    QLabel* m_errorLabel = nullptr;
    std::unique_ptr<QImage> m_grab;
    std::unique_ptr<QImage> m_cut;
    QRect m_selection;
    QRect m_selectionPx;
    // During a corner drag: the opposite corner, which stays (native pixels,
    // on the line between pixels).
    QPoint m_anchorPx;
    QPoint m_pressOffset;  // native pixels
    QRect m_barRect;
    int m_desktopWidth = 0;
    int m_desktopHeight = 0;
    bool m_grabbing = false;
    QString m_lastSavePath;
};
