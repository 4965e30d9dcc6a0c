#include "timeWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "FontFit.h"
#include "ScaleFactor.h"
#include "TimerPageLook.h"

namespace {

QString TwoDigits(int value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QFont& font) {
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    return label;
}

}  // namespace

timeWidget::timeWidget(QWidget* parent) : QWidget(parent) {
    BuildForm();

    const QFont digits = FontFit::Fit(m_hour, TimerPageLook::MakeFont(QStringLiteral("Arial"), 50, true), 30,
                                      QStringLiteral("00"));
    m_digitFontSize = digits.pointSize();
    for (QLabel* label : {m_hour, m_colon1, m_min, m_colon2, m_sec}) {
        label->setFont(digits);
        TimerPageLook::SetTextColor(label, Qt::black);
    }
    TimerPageLook::FitButtonFonts(m_startBtn, m_resetBtn);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    m_startBtn->setCheckable(true);
}

timeWidget::~timeWidget() {
    StopTimer();
}

void timeWidget::BuildForm() {
    resize(392, 290);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->addStretch();

    const QFont digitFont = TimerPageLook::MakeFont(QStringLiteral("Arial"), 36, true);
    const QFont colonFont = TimerPageLook::MakeFont(QStringLiteral("黑体"), 28, true);
    auto* digits = new QHBoxLayout;
    digits->setSpacing(6);
    digits->addStretch();
    m_hour = MakeLabel(this, "label_hour", QStringLiteral("00"), digitFont);
    m_colon1 = MakeLabel(this, "label_2", QStringLiteral(":"), colonFont);
    m_min = MakeLabel(this, "label_min", QStringLiteral("00"), digitFont);
    m_colon2 = MakeLabel(this, "label_3", QStringLiteral(":"), colonFont);
    m_sec = MakeLabel(this, "label_sec", QStringLiteral("00"), digitFont);
    for (QLabel* label : {m_hour, m_colon1, m_min, m_colon2, m_sec})
        digits->addWidget(label);
    digits->addStretch();
    layout->addLayout(digits);
    layout->addStretch();

    TimerPageLook::AddStartResetRow(this, layout, "pushbutton_timer_start_btn", "pushbutton_timer_reset_btn",
                                    &m_startBtn, &m_resetBtn);
    QPalette startPalette = m_startBtn->palette();
    startPalette.setColor(QPalette::ButtonText, QColor(24, 144, 255));
    startPalette.setColor(QPalette::Button, Qt::white);
    m_startBtn->setPalette(startPalette);

    // Not laid out yet: the digit font is fitted to the labels' first width,
    // and fitting it to their laid-out minimum would shrink it to nothing.
    QMetaObject::connectSlotsByName(this);
}

void timeWidget::StopTimer() {
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void timeWidget::on_pushbutton_timer_start_btn_clicked() {
    if (!m_running) {
        m_timerId = startTimer(1000);
        m_running = true;
        m_startBtn->setText(QStringLiteral("暂停"));
        m_startBtn->setChecked(true);
        emit timestart();
    } else {
        StopTimer();
        m_running = false;
        m_startBtn->setChecked(false);
        m_startBtn->setText(QStringLiteral("开始"));
        emit timestop();
    }
}

void timeWidget::on_pushbutton_timer_reset_btn_clicked() {
    StopTimer();
    m_seconds = 0;
    ShowSeconds();
    m_startBtn->setChecked(false);
    m_startBtn->setText(QStringLiteral("开始"));
    m_running = false;
    emit timestop();
}

void timeWidget::timerEvent(QTimerEvent* event) {
    if (m_timerId == 0 || event->timerId() != m_timerId)
        return;
    ++m_seconds;
    ShowSeconds();
}

void timeWidget::ShowSeconds() {
    m_sec->setText(TwoDigits(m_seconds % 60));
    m_min->setText(TwoDigits((m_seconds / 60) % 60));
    m_hour->setText(TwoDigits((m_seconds / 3600) % 60));
}

void timeWidget::compact_ui() {
    m_startBtn->hide();
    m_resetBtn->hide();
    const QFont font = TimerPageLook::MakeFont(QStringLiteral("微软雅黑"), 24, false);
    for (QLabel* label : {m_hour, m_colon1, m_min, m_colon2, m_sec})
        label->setFont(font);
    const QSize minimum = ScaleFactor::Scaled(45, 45);
    for (QLabel* label : {m_hour, m_min, m_sec})
        label->setMinimumSize(minimum);
}

void timeWidget::restore_ui() {
    m_startBtn->show();
    m_resetBtn->show();
    const QFont font = TimerPageLook::MakeFont(QStringLiteral("Arial"), m_digitFontSize, true);
    for (QLabel* label : {m_hour, m_colon1, m_min, m_colon2, m_sec}) {
        label->setFont(font);
        TimerPageLook::SetTextColor(label, Qt::black);
    }
}
