#pragma once

// The pen-width menu. The choice is kept as "pen_width" (1 thick, 2 medium,
// 3 thin) in the bridge's settings store and re-applied at start.

#include <QWidget>

class QButtonGroup;
class QFrame;
class QPushButton;

class SizeMenu : public QWidget {
    Q_OBJECT
public:
    explicit SizeMenu(QWidget* parent = nullptr);
    ~SizeMenu() override;

    QButtonGroup* buttonGroup() const { return m_group; }

    // Pen width in pixels for a stored choice: 1 -> 6, 2 -> 3, anything else -> 1.
    static int WidthForId(int id);

signals:
    void sg_sizeChange(int size);

private slots:
    void slot_sizeChange(int id);

private:
    QFrame* m_frame = nullptr;
    QButtonGroup* m_group = nullptr;
};
