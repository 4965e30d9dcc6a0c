#pragma once

// The text-size menu. The choice is kept as "font_size" (1 big, 2 medium,
// 3 small) in the bridge's settings store.

#include <QWidget>

class QButtonGroup;
class QFrame;

class FontSizeMenu : public QWidget {
    Q_OBJECT
public:
    explicit FontSizeMenu(QWidget* parent = nullptr);
    ~FontSizeMenu() override;

    QButtonGroup* buttonGroup() const { return m_group; }
    int fontSizeChoice() const { return m_fontSizeChoice; }

    // Text size in points for a choice: 2 -> 20, 3 -> 14, anything else -> 26.
    static int PointSizeForId(int id);

signals:
    void sg_fontSize(int size);

private slots:
    void slot_fontSize(int type);

private:
    QFrame* m_frame = nullptr;
    QButtonGroup* m_group = nullptr;
    int m_fontSizeChoice = 1;
};
