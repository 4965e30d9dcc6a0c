#pragma once

#include <QDialog>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class FramelessWidgetHelper;

// The module's modal message: a text with OK (a note) or OK and Cancel (a
// confirmation). The choice is reported once per close event through
// sig_select: 1 for OK, 0 for Cancel, the title bar's close button or Escape.
class MessageForm : public QDialog {
    Q_OBJECT
    // Readable through the meta-object, so code holding only a QWidget (or a
    // copy of this class built into another binary) can read the message.
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    enum Type { Confirm = 1, Note = 2 };
    enum Selection { Cancelled = 0, Accepted = 1 };

    // type: Confirm or Note; any other value shows no buttons.
    MessageForm(int type, QWidget* parent);
    ~MessageForm() override;

    void setText(const QString& text);
    QString text() const;

signals:
    void sig_select(int selection);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Select(int selection);

    int type_;
    FramelessWidgetHelper* frameless_ = nullptr;
    QLabel* label_ = nullptr;
    int selection_ = Cancelled;
};
