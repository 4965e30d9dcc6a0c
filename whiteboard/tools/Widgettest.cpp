#include "Widgettest.h"

#include <QDebug>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "FontFit.h"
#include "OverlayWindow.h"
#include "ScaleFactor.h"
#include "Widget.h"
#include "timeWidget.h"

namespace {

constexpr int kCompactDelayMs = 5000;

void SetBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

}  // namespace

Widgettest::Widgettest(QWidget* parent) : QDialog(parent) {
    BuildForm();
    setWindowTitle(tr("计时器"));
    SetBackground(m_frame, Qt::white);

    m_countdown = new Widget(m_frame);
    m_stopwatch = new timeWidget(m_frame);
    m_stack->addWidget(m_countdown);
    m_stack->addWidget(m_stopwatch);

    connect(m_quitBtn, &QToolButton::clicked, this, &Widgettest::quitbtnclick);
    connect(m_stopwatch, &timeWidget::timestart, this, &Widgettest::timestartreceive);
    connect(m_stopwatch, &timeWidget::timestop, this, &Widgettest::timestopreceive);
    connect(m_countdown, &Widget::timestart, this, &Widgettest::timestartreceivecount);
    connect(m_countdown, &Widget::timestop, this, &Widgettest::timestopreceivecount);
    connect(m_countdown, &Widget::countdounout, this, &Widgettest::receivecountdownout);

    // Floats above the board and takes the keyboard for Escape.
    OverlayWindow::Prepare(this, Qt::Tool, true);
    setAttribute(Qt::WA_TranslucentBackground);

    m_compactTimer = new QTimer(this);
    connect(m_compactTimer, &QTimer::timeout, this, &Widgettest::slot_time_out);

    const QFont tabs = FontFit::Fit(m_countdownTab, QFont(QStringLiteral("微软雅黑"), 11), 30,
                                    QStringLiteral("倒计时"));
    m_countdownTab->setFont(tabs);
    m_stopwatchTab->setFont(tabs);

    auto* shadow = new QGraphicsDropShadowEffect(m_frame);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(8);
    m_frame->setGraphicsEffect(shadow);
    // The shadow's margin would show black without a compositing manager.
    OverlayWindow::ShowOnlyPanelWithoutCompositor(this, m_frame, 4);

    SetFullSize();
}

Widgettest::~Widgettest() = default;

void Widgettest::BuildForm() {
    setObjectName(QStringLiteral("Widgettest"));
    resize(424, 366);
    setMinimumSize(0, 0);
    auto* outer = new QGridLayout(this);
    outer->setSpacing(6);
    outer->setContentsMargins(11, 11, 11, 11);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame_timer"));
    m_frame->setStyleSheet(
        QStringLiteral("QFrame#frame_timer {\n\tbackground:rgb(255, 255, 255);\n\tborder-radius:4px;\n}"));
    outer->addWidget(m_frame, 0, 0);

    auto* grid = new QGridLayout(m_frame);
    grid->setSpacing(6);
    grid->setContentsMargins(11, 9, 11, 11);
    auto* topSpacer = new QWidget(m_frame);
    topSpacer->setObjectName(QStringLiteral("widget_timer_top_2"));
    auto* top = new QWidget(m_frame);
    top->setObjectName(QStringLiteral("widget_timer_top"));
    auto* main = new QWidget(m_frame);
    main->setObjectName(QStringLiteral("widget_timer_main"));
    grid->addWidget(topSpacer, 0, 0);
    grid->addWidget(top, 1, 0);
    grid->addWidget(main, 2, 0);

    auto* tabs = new QHBoxLayout(top);
    tabs->setSpacing(0);
    tabs->setContentsMargins(0, 0, 0, 0);
    auto* left = new QWidget(top);
    left->setObjectName(QStringLiteral("widget"));
    m_countdownTab = new QPushButton(QStringLiteral("倒计时"), top);
    m_countdownTab->setObjectName(QStringLiteral("pushButton_timer_countdown"));
    m_stopwatchTab = new QPushButton(QStringLiteral("计时器"), top);
    m_stopwatchTab->setObjectName(QStringLiteral("pushButton_timer_timer"));
    auto* right = new QWidget(top);
    right->setObjectName(QStringLiteral("widget_2"));
    m_quitBtn = new QToolButton(top);
    m_quitBtn->setObjectName(QStringLiteral("quitbtn"));
    m_quitBtn->setFixedSize(32, 32);
    m_quitBtn->setFocusPolicy(Qt::NoFocus);
    m_quitBtn->setStyleSheet(QStringLiteral(
        "QToolButton#quitbtn {\n    color:transparent;\n    border-image:url(:/image/timer_close.png);\n}\n"));
    tabs->addWidget(left, 3);
    tabs->addWidget(m_countdownTab, 2);
    tabs->addWidget(m_stopwatchTab, 2);
    tabs->addWidget(right, 2);
    tabs->addWidget(m_quitBtn, 1);

    for (QPushButton* tab : {m_countdownTab, m_stopwatchTab}) {
        tab->setFont(QFont(QStringLiteral("微软雅黑"), 11));
        tab->setCheckable(true);
        tab->setFocusPolicy(Qt::NoFocus);
    }
    QPalette countdownPalette = m_countdownTab->palette();
    countdownPalette.setColor(QPalette::Button, QColor(228, 228, 228));
    countdownPalette.setColor(QPalette::ButtonText, Qt::white);
    countdownPalette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    m_countdownTab->setPalette(countdownPalette);
    m_countdownTab->setChecked(true);

    m_stack = new QStackedWidget(main);
    auto* stackLayout = new QGridLayout(main);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->addWidget(m_stack, 0, 0);

    outer->activate();
    QMetaObject::connectSlotsByName(this);
}

void Widgettest::SetFullSize() {
    setFixedSize(ScaleFactor::Scaled(424, 366));
}

void Widgettest::ShowTabs(bool visible) {
    m_countdownTab->setVisible(visible);
    m_stopwatchTab->setVisible(visible);
    m_quitBtn->setVisible(visible);
}

void Widgettest::SetTabChecked(QPushButton* tab, bool checked) {
    tab->setChecked(checked);
    QPalette palette = tab->palette();
    palette.setColor(QPalette::ButtonText, checked ? Qt::white : Qt::black);
    tab->setPalette(palette);
}

void Widgettest::on_pushButton_timer_countdown_clicked() {
    m_stack->setCurrentIndex(0);
    SetTabChecked(m_countdownTab, true);
    SetTabChecked(m_stopwatchTab, false);
    m_stopwatch->on_pushbutton_timer_reset_btn_clicked();
}

void Widgettest::on_pushButton_timer_timer_clicked() {
    m_stack->setCurrentIndex(1);
    SetTabChecked(m_stopwatchTab, true);
    SetTabChecked(m_countdownTab, false);
    m_countdown->on_pushbutton_countdown_resetBtn_clicked();
}

void Widgettest::timestartreceive() {
    m_compactTimer->start(kCompactDelayMs);
}

void Widgettest::timestartreceivecount() {
    m_compactTimer->start(kCompactDelayMs);
}

void Widgettest::timestopreceive() {
    m_compactTimer->stop();
    m_stopwatchCompact = false;
    update();
}

void Widgettest::timestopreceivecount() {
    m_compactTimer->stop();
    m_countdownCompact = false;
    update();
}

void Widgettest::slot_time_out() {
    ShowTabs(false);
    setFixedSize(ScaleFactor::Scaled(265, 132));
    setWindowOpacity(0.7);
    if (m_stack->currentIndex() == 1) {
        m_stopwatch->compact_ui();
        m_stopwatchCompact = true;
    } else {
        m_countdown->compact_ui();
        m_countdownCompact = true;
    }
    update();
}

void Widgettest::FullRestore(bool stopwatch) {
    ShowTabs(true);
    m_compactTimer->stop();
    m_compactTimer->start(kCompactDelayMs);
    if (stopwatch)
        m_stopwatchCompact = false;
    else
        m_countdownCompact = false;
    SetBackground(this, Qt::white);
    showNormal();
    SetFullSize();
    setWindowOpacity(1.0);
    if (stopwatch)
        m_stopwatch->restore_ui();
    else
        m_countdown->restore_ui();
    update();
}

void Widgettest::receivecountdownout() {
    ShowTabs(true);
    m_compactTimer->stop();
    m_countdownCompact = false;
    SetBackground(this, Qt::white);
    showNormal();
    SetFullSize();
    setWindowOpacity(1.0);
    update();
}

void Widgettest::quitbtnclick() {
    qDebug() << "sg_timerexit()";
    close();
    emit sg_timerexit();
}

void Widgettest::mousePressEvent(QMouseEvent* event) {
    m_moved = false;
    m_dragOffset = event->globalPos() - frameGeometry().center();
}

void Widgettest::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton)
        return;
    m_moved = true;
    const QPoint centre = event->globalPos() - m_dragOffset;
    QRect frame = frameGeometry();
    frame.moveCenter(centre);
    move(frame.topLeft());
}

void Widgettest::mouseReleaseEvent(QMouseEvent*) {
    if (m_moved)
        return;
    if (m_stopwatchCompact)
        FullRestore(true);
    if (m_countdownCompact)
        FullRestore(false);
}

void Widgettest::keyPressEvent(QKeyEvent* event) {
    qDebug() << event->key();
    if (event->key() != Qt::Key_Escape)
        return;
    const bool wasRunning = m_compactTimer->isActive();
    FullRestore(m_stack->currentIndex() == 1);
    if (!wasRunning)
        m_compactTimer->stop();
}
