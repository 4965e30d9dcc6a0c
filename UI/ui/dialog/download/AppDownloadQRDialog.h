#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <memory>

#include "SettingsUtil.h"

namespace Ui {
class AppDownloadQRDialog;
}

// The QR picture that pops up under an app-download button while the pointer
// is over it: shown 200 ms after the pointer enters the button, hidden 300 ms
// after it leaves, kept on the button's screen.
class AppDownloadQRDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kShowDelayMs = 200;
    static constexpr int kHideDelayMs = 300;

    // settings: where the Android picture of an earlier run is kept.
    explicit AppDownloadQRDialog(const ProgramSettings& settings, QWidget* parent = nullptr);
    ~AppDownloadQRDialog() override;

    // Follows the widget's pointer entering and leaving; the pop-up goes away
    // with it.
    void SetAnchor(QWidget* anchor);
    void SetImage(const QString& path);
    // A QR code of the text (the download page's address), drawn by the program.
    void SetCode(const QString& text);
    // Centred under the widget's lower edge; shown once the show delay passes.
    void PopupBelow(QWidget* anchor);
    // Top centre of the pop-up at the global point, kept on the screen.
    void MoveTo(const QPoint& point);

    // The path whose picture the pop-up shows; "" when none.
    QString ImagePath() const { return imagePath_; }
    // The text of the drawn code; "" when a picture is shown.
    QString CodeText() const { return codeText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::AppDownloadQRDialog> ui_;
    QPointer<QWidget> anchor_;
    QPoint lastPoint_;
    QBasicTimer showTimer_;
    QBasicTimer hideTimer_;
    QString imagePath_;
    QString codeText_;
};
