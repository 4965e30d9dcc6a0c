#pragma once

#include <QPoint>
#include <QWidget>

class QAction;
class QGridLayout;
class QLabel;

// A captured picture pinned on the screen as its own frameless window; it is
// dragged with the left button and closed from its context menu.
class PixLabel : public QWidget {
    Q_OBJECT
public:
    explicit PixLabel(QWidget* parent = nullptr);
    ~PixLabel() override;

    QLabel* label() const { return m_label; }
    QAction* closeAction() const { return m_closeAction; }

public slots:
    void slot_abelclose();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint m_pressOffset;
    bool m_moving = false;
    QLabel* m_label = nullptr;
    QAction* m_closeAction = nullptr;
    QGridLayout* m_layout = nullptr;
};
