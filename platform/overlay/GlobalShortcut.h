#pragma once

#include <QKeySequence>
#include <QObject>

// One system-wide hot key: activated() fires when the key is pressed, whatever
// window has the focus. Setting a key first releases the one held before.
class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    explicit GlobalShortcut(QObject* parent = nullptr);
    ~GlobalShortcut() override;

    // False when the key cannot be grabbed (held by another program, no key
    // for it on this keyboard, no display); the object then holds no key.
    bool setShortcut(const QKeySequence& sequence);
    QKeySequence shortcut() const { return m_sequence; }
    bool isRegistered() const { return m_keycode != 0; }

signals:
    void activated();

private:
    friend class HotKeyDispatcher;
    void release();

    QKeySequence m_sequence;
    unsigned int m_keycode = 0;
    unsigned int m_modifiers = 0;
};
