#pragma once

// The tool menu under the tool bar's magnifier button: magnifier, timer,
// screenshot, and the entry that opens the settings window. A click reports
// the entry's id and closes the menu.

#include <QWidget>

class QButtonGroup;
class QFrame;
class QLabel;
class QToolButton;

class PopupMenuWdiget : public QWidget {
    Q_OBJECT
public:
    explicit PopupMenuWdiget(QWidget* parent = nullptr);
    ~PopupMenuWdiget() override;

    QButtonGroup* buttonGroup() const { return m_group; }

signals:
    // 1 magnifier, 2 timer, 3 screenshot, 4 settings.
    void sg_buttonType(int type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QToolButton* button;
        const char* iconName;
        const char* textName;
        const char* normalIcon;
        const char* hoverIcon;
    };
    void ApplyStyle(const Entry& entry, bool hovered);

    QFrame* m_frame = nullptr;
    QButtonGroup* m_group = nullptr;
    static constexpr int kEntries = 4;
    Entry m_entries[kEntries] = {};
};
