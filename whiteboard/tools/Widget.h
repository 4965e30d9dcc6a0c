#pragma once

#include <QTime>
#include <QWidget>

class QLabel;
class QPushButton;

// The countdown page of the timer dialog: four spinner digits mm:ss, counted
// down on a 1000 ms object timer; reaching 00:00 stops it and emits
// countdounout.
class Widget : public QWidget {
    Q_OBJECT
public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    void compact_ui();
    void restore_ui();

    // Id of the running tick timer, 0 when stopped.
    int timerId() const { return m_timerId; }
    bool isRunning() const { return m_running; }

signals:
    void timestart();
    void timestop();
    void countdounout();

public slots:
    void on_m_minTenPlusBtn_clicked();
    void on_m_minTenMinusBtn_clicked();
    void on_m_minOnePlusBtn_clicked();
    void on_m_minOneMinusBtn_clicked();
    void on_m_secTenPlusBtn_clicked();
    void on_m_secTenMinusBtn_clicked();
    void on_m_secOnePlusBtn_clicked();
    void on_m_secOneMinusBtn_clicked();
    void refresh_ui();
    void on_pushbutton_countdown_startBtn_clicked();
    void on_pushbutton_countdown_resetBtn_clicked();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Digit {
        int value;
        int maximum;
        QLabel* label;
        QPushButton* plus;
        QPushButton* minus;
    };

    void BuildForm();
    void Step(Digit& digit, int delta);
    void StopTimer();
    void SetSpinnersVisible(bool visible);

    // Minute tens, minute ones, second tens, second ones.
    Digit m_digits[4] = {{0, 5, nullptr, nullptr, nullptr},
                         {5, 9, nullptr, nullptr, nullptr},
                         {0, 5, nullptr, nullptr, nullptr},
                         {0, 9, nullptr, nullptr, nullptr}};
    int m_saved[4] = {0, 5, 0, 0};
    QLabel* m_colon = nullptr;
    QPushButton* m_startBtn = nullptr;
    QPushButton* m_resetBtn = nullptr;

    QTime m_startTime;
    bool m_running = false;
    int m_timerId = 0;
    int m_elapsed = 0;
    int m_digitFontSize = 0;
    QString m_labelStyle;
    QString m_compactLabelStyle;
};
