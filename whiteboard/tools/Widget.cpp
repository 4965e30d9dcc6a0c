#include "Widget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "FontFit.h"
#include "TimerPageLook.h"

namespace {

const char* const kDigitNames[4] = {"m_minTen", "m_minOne", "m_secTen", "m_secOne"};

}  // namespace

Widget::Widget(QWidget* parent) : QWidget(parent) {
    BuildForm();

    const QFont digits = FontFit::Fit(m_digits[0].label, TimerPageLook::MakeFont(QStringLiteral("Arial"), 58, true),
                                      50, QStringLiteral("0"));
    m_digitFontSize = digits.pointSize();
    for (Digit& digit : m_digits)
        digit.label->setFont(digits);
    m_colon->setFont(digits);
    TimerPageLook::FitButtonFonts(m_startBtn, m_resetBtn);

    for (Digit& digit : m_digits) {
        digit.plus->setIcon(QIcon(QStringLiteral(":/image/timer_plus.png")));
        digit.minus->setIcon(QIcon(QStringLiteral(":/image/timer_minus.png")));
        digit.label->setText(QString::number(digit.value));
    }
    m_startBtn->setCheckable(true);
    m_labelStyle = m_digits[0].label->styleSheet();
    m_compactLabelStyle =
        QStringLiteral("QLabel { background-color:rgba(255,255,255,255);color:rgba(0,0,0,255); }");
}

Widget::~Widget() {
    StopTimer();
}

void Widget::BuildForm() {
    resize(384, 246);
    auto* layout = new QVBoxLayout(this);
    layout->addSpacing(0);
    layout->addStretch();

    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    row->addStretch();
    const QString spinnerStyle = QStringLiteral(
        "QPushButton { background-color:rgb(209, 215, 221); }"
        "QPushButton:pressed, QPushButton:hover { background-color:rgba(207, 207, 207, 255); }");
    for (int i = 0; i < 4; ++i) {
        const QString base = QLatin1String(kDigitNames[i]);
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        Digit& digit = m_digits[i];
        digit.plus = new QPushButton(this);
        digit.plus->setObjectName(base + QStringLiteral("PlusBtn"));
        digit.label = new QLabel(this);
        digit.label->setObjectName(base + QStringLiteral("Label"));
        digit.label->setAlignment(Qt::AlignCenter);
        digit.label->setMinimumSize(60, 90);
        digit.label->setStyleSheet(QStringLiteral("QLabel {\n\t background-color:rgba(238,240,242,255);\n\n}"));
        digit.minus = new QPushButton(this);
        digit.minus->setObjectName(base + QStringLiteral("MinusBtn"));
        for (QPushButton* button : {digit.plus, digit.minus}) {
            button->setMinimumSize(60, 20);
            button->setStyleSheet(spinnerStyle);
            button->setFocusPolicy(Qt::NoFocus);
        }
        column->addWidget(digit.plus);
        column->addWidget(digit.label);
        column->addWidget(digit.minus);
        row->addLayout(column);
        if (i == 1) {
            m_colon = new QLabel(QStringLiteral(":"), this);
            m_colon->setObjectName(QStringLiteral("label_5"));
            m_colon->setTextFormat(Qt::PlainText);
            m_colon->setAlignment(Qt::AlignCenter);
            row->addWidget(m_colon);
        }
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();

    TimerPageLook::AddStartResetRow(this, layout, "pushbutton_countdown_startBtn",
                                    "pushbutton_countdown_resetBtn", &m_startBtn, &m_resetBtn);

    // Not laid out yet: the digit font is fitted to the labels' first width,
    // and fitting it to their laid-out minimum would shrink it to nothing.
    QMetaObject::connectSlotsByName(this);
}

void Widget::Step(Digit& digit, int delta) {
    if (delta > 0)
        digit.value = digit.value >= digit.maximum ? 0 : digit.value + 1;
    else
        digit.value = digit.value <= 0 ? digit.maximum : digit.value - 1;
    digit.label->setText(QString::number(digit.value));
}

void Widget::on_m_minTenPlusBtn_clicked() { Step(m_digits[0], 1); }
void Widget::on_m_minTenMinusBtn_clicked() { Step(m_digits[0], -1); }
void Widget::on_m_minOnePlusBtn_clicked() { Step(m_digits[1], 1); }
void Widget::on_m_minOneMinusBtn_clicked() { Step(m_digits[1], -1); }
void Widget::on_m_secTenPlusBtn_clicked() { Step(m_digits[2], 1); }
void Widget::on_m_secTenMinusBtn_clicked() { Step(m_digits[2], -1); }
void Widget::on_m_secOnePlusBtn_clicked() { Step(m_digits[3], 1); }
void Widget::on_m_secOneMinusBtn_clicked() { Step(m_digits[3], -1); }

void Widget::StopTimer() {
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void Widget::SetSpinnersVisible(bool visible) {
    for (Digit& digit : m_digits) {
        digit.plus->setVisible(visible);
        digit.minus->setVisible(visible);
    }
}

void Widget::on_pushbutton_countdown_startBtn_clicked() {
    if (!m_running) {
        m_timerId = startTimer(1000);
        SetSpinnersVisible(false);
        // The labels, not the digit values, say where to count from: after a
        // pause they hold the remaining time.
        int shown[4];
        for (int i = 0; i < 4; ++i) {
            shown[i] = m_digits[i].label->text().toInt();
            m_saved[i] = m_digits[i].value;
        }
        m_startTime = QTime(0, 0).addSecs(600 * shown[0] + 60 * shown[1] + 10 * shown[2] + shown[3]);
        m_startBtn->setText(QStringLiteral("暂停"));
        m_startBtn->setChecked(true);
        m_running = true;
        emit timestart();
    } else {
        StopTimer();
        m_elapsed = 0;
        m_running = false;
        m_startBtn->setText(QStringLiteral("开始"));
        m_startBtn->setChecked(false);
        emit timestop();
    }
}

void Widget::on_pushbutton_countdown_resetBtn_clicked() {
    StopTimer();
    emit timestop();
    m_elapsed = 0;
    m_running = false;
    m_startBtn->setText(QStringLiteral("开始"));
    m_startBtn->setChecked(false);
    for (int i = 0; i < 4; ++i)
        m_digits[i].label->setText(QString::number(m_saved[i]));
    SetSpinnersVisible(true);
}

void Widget::timerEvent(QTimerEvent* event) {
    if (m_timerId == 0 || event->timerId() != m_timerId)
        return;
    ++m_elapsed;
    refresh_ui();
}

void Widget::refresh_ui() {
    // A time of day wraps below midnight, so a start at 00:00 counts from 59:59.
    const QTime t = m_startTime.addSecs(-m_elapsed);
    if (t.minute() == 0 && t.second() == 0) {
        on_pushbutton_countdown_resetBtn_clicked();
        restore_ui();
        emit countdounout();
        StopTimer();
        m_elapsed = 0;
    }
    m_digits[1].label->setText(QString::number(t.minute() % 10));
    m_digits[2].label->setText(QString::number(t.second() / 10));
    m_digits[3].label->setText(QString::number(t.second() % 10));
    m_digits[0].label->setText(QString::number(t.minute() / 10));
}

void Widget::compact_ui() {
    SetSpinnersVisible(false);
    m_startBtn->hide();
    m_resetBtn->hide();
    QFont font;
    font.setPointSize(35);
    font.setBold(true);
    for (Digit& digit : m_digits) {
        digit.label->setFont(font);
        digit.label->setMinimumSize(30, 45);
        digit.label->setStyleSheet(m_compactLabelStyle);
    }
    m_colon->setFont(font);
}

void Widget::restore_ui() {
    const QFont font = TimerPageLook::MakeFont(QStringLiteral("Arial"), m_digitFontSize, true);
    for (Digit& digit : m_digits) {
        digit.label->setFont(font);
        TimerPageLook::SetTextColor(digit.label, Qt::black);
    }
    m_colon->setFont(font);
    TimerPageLook::SetTextColor(m_colon, Qt::black);
    m_startBtn->show();
    m_resetBtn->show();
    for (Digit& digit : m_digits) {
        digit.label->setStyleSheet(m_labelStyle);
        digit.label->setMinimumSize(60, 90);
    }
    m_colon->setStyleSheet(
        QStringLiteral("QLabel { background-color:rgba(255,255,255,255);color:rgba(0,0,0,255); }"));
}
