#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The stopwatch page of the timer dialog: counts whole seconds on a 1000 ms
// object timer and shows them as hh:mm:ss (the hour field wraps at 60).
class timeWidget : public QWidget {
    Q_OBJECT
public:
    explicit timeWidget(QWidget* parent = nullptr);
    ~timeWidget() override;

    void compact_ui();
    void restore_ui();

    // Id of the running tick timer, 0 when stopped.
    int timerId() const { return m_timerId; }
    bool isRunning() const { return m_running; }
    int elapsedSeconds() const { return m_seconds; }

signals:
    void timestart();
    void timestop();

public slots:
    void on_pushbutton_timer_start_btn_clicked();
    void on_pushbutton_timer_reset_btn_clicked();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void BuildForm();
    void ShowSeconds();
    void StopTimer();

    QLabel* m_hour = nullptr;
    QLabel* m_colon1 = nullptr;
    QLabel* m_min = nullptr;
    QLabel* m_colon2 = nullptr;
    QLabel* m_sec = nullptr;
    QPushButton* m_startBtn = nullptr;
    QPushButton* m_resetBtn = nullptr;

    int m_timerId = 0;
    int m_seconds = 0;
    bool m_running = false;
    int m_digitFontSize = 0;
};
