#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

// One share entry of the home page: an icon above the share's name,
// checkable, highlighted while hovered or checked. It keeps the address and
// port of its share.
class ItemButton : public QPushButton {
    Q_OBJECT
public:
    ItemButton();

    void ApplyLook(bool highlighted);

    QString Ip() const { return ip_; }
    quint16 Port() const { return port_; }
    void SetHost(const QString& ip, quint16 port)
    {
        ip_ = ip;
        port_ = port;
    }
    QLabel* IconLabel() const { return label_icon; }
    QLabel* NameLabel() const { return label_adminName; }
    bool Highlighted() const { return highlighted_; }

signals:
    void sigDoubleClicked();

public slots:
    void slotToggled(bool checked);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLabel* label_icon;
    QLabel* label_adminName;
    QString ip_;
    quint16 port_ = 0;
    bool highlighted_ = false;
};
