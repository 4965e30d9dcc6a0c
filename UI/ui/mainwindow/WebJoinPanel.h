// The join page's address for pupils without the program, shown on the teacher's
// session page: the address as text (selectable, to read out or type) and its QR code,
// large enough to scan from the back of a room when the panel is shown on the projector.
// A pop-up under the button that opens it; it closes on a click elsewhere.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class WebJoinPanel : public QDialog {
    Q_OBJECT
public:
    // The QR code's side at design size (times the screen factor).
    static constexpr int kCodeSide = 220;

    explicit WebJoinPanel(QWidget* parent = nullptr);

    // The address; an empty one says the PC has none to offer.
    void SetUrl(const QString& url);
    QString Url() const { return url_; }
    // The code as drawn, in device pixels (null without an address).
    QImage CodePicture() const { return code_; }

private:
    QString url_;
    QImage code_;
    QLabel* codeLabel_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
};
