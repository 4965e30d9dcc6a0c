#include "BoardHotKeys.h"

#include <QDebug>
#include <QKeySequence>

#include "GlobalShortcut.h"
#include "WhiteboardIniFile.h"

BoardHotKeys::BoardHotKeys(QObject* parent) : QObject(parent) {
    m_zoom = new GlobalShortcut(this);
    m_timer = new GlobalShortcut(this);
    m_screen = new GlobalShortcut(this);
    m_redo = new GlobalShortcut(this);
    m_undo = new GlobalShortcut(this);
    for (const char* name : {"zoom", "timer", "screen"})
        byName(QLatin1String(name))->setShortcut(QKeySequence(WhiteboardIniFile::Read(QLatin1String(name))));
}

GlobalShortcut* BoardHotKeys::byName(const QString& name) const {
    if (name == QLatin1String("zoom"))
        return m_zoom;
    if (name == QLatin1String("timer"))
        return m_timer;
    if (name == QLatin1String("screen"))
        return m_screen;
    return nullptr;
}

void BoardHotKeys::setDrawing(bool drawing) {
    if (drawing == m_undo->isRegistered() && drawing == m_redo->isRegistered())
        return;
    if (drawing) {
        m_redo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
        m_undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    } else {
        m_redo->setShortcut(QKeySequence());
        m_undo->setShortcut(QKeySequence());
    }
}

BoardHotKeys::Change BoardHotKeys::change(const QString& name, const QString& text) {
    Change result;
    GlobalShortcut* shortcut = byName(name);
    if (!shortcut)
        return result;
    const QKeySequence wanted(text, QKeySequence::NativeText);
    if (!wanted.isEmpty() && shortcut->setShortcut(wanted)) {
        WhiteboardIniFile::Write(name, text);
        result.applied = true;
        result.kept = text;
        return result;
    }
    // Setting a key lets go of the old one first: take it back, so a refused
    // key costs the user nothing. An empty text (the key was removed and none
    // typed) changes nothing.
    result.taken = !wanted.isEmpty();
    if (result.taken)
        qDebug() << "快捷键已占用";
    result.kept = WhiteboardIniFile::Read(name);
    shortcut->setShortcut(QKeySequence(result.kept, QKeySequence::NativeText));
    return result;
}

bool BoardHotKeys::heldElsewhere(const QString& name) const {
    GlobalShortcut* shortcut = byName(name);
    return shortcut && !WhiteboardIniFile::Read(name).isEmpty() && !shortcut->isRegistered();
}
