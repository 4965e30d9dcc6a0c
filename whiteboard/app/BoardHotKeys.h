#pragma once

#include <QObject>
#include <QString>

class GlobalShortcut;

// The board's system-wide hot keys: the magnifier, timer and screenshot keys
// the user chooses (kept in the whiteboard's INI file under "zoom", "timer"
// and "screen"), and undo and redo, held only while the board draws.
class BoardHotKeys : public QObject {
    Q_OBJECT
public:
    // Grabs the chosen keys as the INI file names them.
    explicit BoardHotKeys(QObject* parent);

    GlobalShortcut* zoom() const { return m_zoom; }
    GlobalShortcut* timer() const { return m_timer; }
    GlobalShortcut* screen() const { return m_screen; }
    GlobalShortcut* undo() const { return m_undo; }
    GlobalShortcut* redo() const { return m_redo; }

    // Ctrl+Z and Ctrl+Y are held only while drawing: grabbed for good they
    // would take them from every other program.
    void setDrawing(bool drawing);

    // What became of a key the user chose for "zoom", "timer" or "screen".
    struct Change {
        bool applied = false;
        // Not applied because another program holds the key (an empty text
        // is no key at all, and no one's).
        bool taken = false;
        // The key that holds for the name now, as the INI file keeps it.
        QString kept;
    };
    // Grabs text for name and keeps it in the INI file; a key that cannot be
    // grabbed costs nothing: the old key is taken back.
    Change change(const QString& name, const QString& text);

    // The key chosen for name is set but another program holds it, so it
    // does nothing now.
    bool heldElsewhere(const QString& name) const;

private:
    GlobalShortcut* byName(const QString& name) const;

    GlobalShortcut* m_zoom = nullptr;
    GlobalShortcut* m_timer = nullptr;
    GlobalShortcut* m_screen = nullptr;
    GlobalShortcut* m_undo = nullptr;
    GlobalShortcut* m_redo = nullptr;
};
