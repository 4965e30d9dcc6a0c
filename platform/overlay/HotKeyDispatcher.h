#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPointer>

class GlobalShortcut;

// Grabs keys on the root window and hands their presses to the shortcuts that
// hold them. One per process, made on first use; it stays installed until exit.
class HotKeyDispatcher : public QAbstractNativeEventFilter {
public:
    static HotKeyDispatcher& Instance();

    // Grabs keycode with the modifier mask (X modifier bits) for owner.
    bool Grab(GlobalShortcut* owner, unsigned int keycode, unsigned int modifiers);
    void Ungrab(GlobalShortcut* owner, unsigned int keycode, unsigned int modifiers);

    // Maps a Qt key combination to an X keycode and modifier mask.
    static bool Translate(int qtKeyCombination, unsigned int& keycode, unsigned int& modifiers);

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    HotKeyDispatcher() = default;
    struct Entry {
        QPointer<GlobalShortcut> owner;
        unsigned int keycode;
        unsigned int modifiers;
    };
    QList<Entry> m_entries;
    bool m_installed = false;
};
