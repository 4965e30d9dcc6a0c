#pragma once

#include <QDialog>
#include <QPoint>

class QFrame;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class Widget;
class timeWidget;

// The floating timer dialog: a countdown page and a stopwatch page behind two
// tabs. Five seconds after a clock starts it shrinks to a translucent compact
// display; a click, Esc or the end of a countdown brings the full dialog back.
class Widgettest : public QDialog {
    Q_OBJECT
public:
    explicit Widgettest(QWidget* parent = nullptr);
    ~Widgettest() override;

    Widget* countdownPage() const { return m_countdown; }
    timeWidget* stopwatchPage() const { return m_stopwatch; }
    QStackedWidget* stack() const { return m_stack; }
    QTimer* compactTimer() const { return m_compactTimer; }
    bool isStopwatchCompact() const { return m_stopwatchCompact; }
    bool isCountdownCompact() const { return m_countdownCompact; }

signals:
    void sg_timerexit();

public slots:
    void quitbtnclick();
    void slot_time_out();
    void on_pushButton_timer_countdown_clicked();
    void on_pushButton_timer_timer_clicked();
    void timestartreceive();
    void timestopreceive();
    void timestartreceivecount();
    void timestopreceivecount();
    void receivecountdownout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildForm();
    void FullRestore(bool stopwatch);
    void ShowTabs(bool visible);
    void SetTabChecked(QPushButton* tab, bool checked);
    void SetFullSize();

    QFrame* m_frame = nullptr;
    QPushButton* m_countdownTab = nullptr;
    QPushButton* m_stopwatchTab = nullptr;
    QToolButton* m_quitBtn = nullptr;
    QStackedWidget* m_stack = nullptr;
    Widget* m_countdown = nullptr;
    timeWidget* m_stopwatch = nullptr;
    QTimer* m_compactTimer = nullptr;

    QPoint m_dragOffset;
    bool m_stopwatchCompact = false;
    bool m_countdownCompact = false;
    bool m_moved = false;
};
