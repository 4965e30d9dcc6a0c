#pragma once

#include <QPushButton>
#include <QString>

#include "ShareHostInfo.h"

class QLabel;

// One share entry of the home page: an icon above the share's name,
// checkable, highlighted while hovered or checked. It keeps the share it
// shows. The name runs over two lines, cut with an ellipsis only beyond
// them; a lock mark on the icon tells a locked share, a "同名" mark a name
// that another entry of the list shows too, and the tool tip gives the whole
// name with the host's address and PC name.
class ItemButton : public QPushButton {
    Q_OBJECT
public:
    ItemButton();

    void ApplyLook(bool highlighted);

    QString Ip() const { return host_.ip; }
    quint16 Port() const { return host_.port; }
    void SetHost(const QString& ip, quint16 port)
    {
        host_.ip = ip;
        host_.port = port;
    }
    // Shows host; sameName marks a name that another entry shows too. Nothing is
    // redrawn when the entry already shows exactly that.
    void SetEntry(const ShareHostInfo& host, bool sameName);
    QLabel* IconLabel() const { return label_icon; }
    QLabel* NameLabel() const { return label_adminName; }
    QLabel* LockMark() const { return label_lock; }
    QLabel* SameNameMark() const { return label_sameName; }
    bool Highlighted() const { return highlighted_; }

    // name in at most two lines of width pixels in font: broken where the text
    // allows (anywhere in Chinese), the second line cut with an ellipsis.
    static QString TwoLines(const QString& name, const QFont& font, int width);

signals:
    void sigDoubleClicked();

public slots:
    void slotToggled(bool checked);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceMarks();

    QLabel* label_icon;
    QLabel* label_adminName;
    QLabel* label_lock;
    QLabel* label_sameName;
    ShareHostInfo host_;
    bool sameName_ = false;
    bool shown_ = false;  // host_ and sameName_ are on the widgets
    bool highlighted_ = false;
};
