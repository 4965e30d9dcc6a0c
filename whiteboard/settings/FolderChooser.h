#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

class QFileDialog;

// The settings window's folder chooser: Qt's own folder dialog (its texts
// come in the user's language with Qt's translations) in a window of ours
// with a title strip to move it by. Like every window of the whiteboard it
// floats above the board without the window manager, which would open a
// window of its own under the board, out of reach.
class FolderChooser : public QDialog {
    Q_OBJECT
public:
    FolderChooser(QWidget* parent, const QString& caption, const QString& current);

    // The chosen folder, empty when the user cancelled.
    static QString Choose(QWidget* parent, const QString& caption, const QString& current);

    // Where the chooser opens for current: the folder itself, or the nearest
    // folder above it that exists, or the home folder.
    static QString StartFolder(const QString& current);

    QFileDialog* dialog() const { return m_dialog; }
    QString chosen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFileDialog* m_dialog = nullptr;
    QWidget* m_title = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
