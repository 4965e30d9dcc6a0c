#include "PixLabel.h"

#include <QAction>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>

#include "OverlayWindow.h"

PixLabel::PixLabel(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("截图"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Above the board, which the window manager does not stack either.
    OverlayWindow::Prepare(this, Qt::Tool);

    m_closeAction = new QAction(tr("关闭"), this);
    connect(m_closeAction, SIGNAL(triggered(bool)), this, SLOT(slot_abelclose()));
    addAction(m_closeAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    m_label = new QLabel(this);
    m_layout = new QGridLayout(this);
    m_layout->addWidget(m_label);

    auto* shadow = new QGraphicsDropShadowEffect(m_label);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(8);
    m_label->setGraphicsEffect(shadow);
    // The margin around the picture would show black without a compositing manager.
    OverlayWindow::ShowOnlyPanelWithoutCompositor(this, m_label);

    setMinimumHeight(10);
}

PixLabel::~PixLabel() = default;

void PixLabel::slot_abelclose()
{
    close();
    deleteLater();
}

void PixLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressOffset = event->globalPos() - frameGeometry().center();
        m_moving = true;
    }
    QWidget::mousePressEvent(event);
}

void PixLabel::mouseReleaseEvent(QMouseEvent* event)
{
    m_moving = false;
    QWidget::mouseReleaseEvent(event);
}

void PixLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_moving) {
        QRect frame = frameGeometry();
        frame.moveCenter(event->globalPos() - m_pressOffset);
        move(frame.topLeft());
    }
    QWidget::mouseMoveEvent(event);
}
