#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Ui {
class RectSelectMenu;
}

// The size tool bar that follows the selection on the overlay: width and
// height boxes, a list of preset sizes that fit the virtual screen, cancel
// and OK.
class RectSelectMenu : public QWidget {
    Q_OBJECT
public:
    explicit RectSelectMenu(QWidget* parent = nullptr);
    ~RectSelectMenu() override;

    // Shows the selection's size (device pixels) and the preset of that size,
    // or "自定义"; a box whose value does not change is left alone, and no
    // edit or pick is signalled.
    void SetSize(QSize size);

    // Whether a preset "WxH" fits the screen rectangle.
    static bool FitsScreen(const QString& preset, const QRect& screen);
    // The list's entries for a screen: "自定义" first, then every preset that fits.
    static QStringList PresetsFor(const QRect& screen);
    // Every "Npx;" of the tool bar's style text times the primary screen's
    // logical DPI / 96, also below 96 DPI.
    static QString ScalePxStyleSheet(const QString& text);

Q_SIGNALS:
    void sig_ok();
    void sig_cancel();
    void sig_size(int width, int height);

private Q_SLOTS:
    void on_toolButton_ok_clicked();
    void on_toolButton_cancel_clicked();
    void on_comboBox_size_currentIndexChanged(const QString& text);
    void onSpinBoxEditFinished();

private:
    void FillPresets();

    Ui::RectSelectMenu* ui_;
    QStringList presets_;
};
