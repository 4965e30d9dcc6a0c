// The transparent layer over the mirrored picture: a strip of minimise, maximise and
// close buttons at the top that hides after 3 s without mouse movement over the picture
// and comes back at the next movement.
#pragma once

#include <QWidget>

#include <cstdint>

class QPushButton;

namespace Ui {
class MirrorWidgetMask;
}

class MirrorWidgetMask : public QWidget {
    Q_OBJECT

public:
    // parent: the view it covers.
    explicit MirrorWidgetMask(QWidget* parent);
    ~MirrorWidgetMask() override;

    QPushButton* CloseButton() const;
    QPushButton* MinimizeButton() const;
    QPushButton* MaximizeButton() const;

signals:
    void CloseMirror();
    void MinimizeWindow();
    void MaximizeWindow();
    void ShowNolmalWindow();

private slots:
    void on_pushButton_close_mirror_clicked();
    void on_pushButton_max_mirror_clicked(bool checked);
    void on_pushButton_min_mirror_clicked();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowWindowState();

    Ui::MirrorWidgetMask* ui_;
    int timerId_ = 0;
    // When the mouse last moved, in microseconds.
    int64_t lastMove_ = 0;
    QWidget* parent_;
};
