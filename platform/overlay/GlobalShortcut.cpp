#include "GlobalShortcut.h"

#include "HotKeyDispatcher.h"

GlobalShortcut::GlobalShortcut(QObject* parent) : QObject(parent) {}

GlobalShortcut::~GlobalShortcut() {
    release();
}

void GlobalShortcut::release() {
    if (m_keycode != 0)
        HotKeyDispatcher::Instance().Ungrab(this, m_keycode, m_modifiers);
    m_keycode = 0;
    m_modifiers = 0;
}

bool GlobalShortcut::setShortcut(const QKeySequence& sequence) {
    release();
    m_sequence = sequence;
    if (sequence.isEmpty())
        return false;
    unsigned int keycode = 0, modifiers = 0;
    if (!HotKeyDispatcher::Translate(sequence[0], keycode, modifiers))
        return false;
    if (!HotKeyDispatcher::Instance().Grab(this, keycode, modifiers))
        return false;
    m_keycode = keycode;
    m_modifiers = modifiers;
    return true;
}
