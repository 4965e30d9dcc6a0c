#pragma once

// A read-only line edit that captures one hot-key combination and refuses
// special keys, bare letters and digits, and the common editing shortcuts.

#include <QLineEdit>

class KeyLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit KeyLineEdit(QWidget* parent = nullptr);

signals:
    void sg_error(QString errorstring);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
