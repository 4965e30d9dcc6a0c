#pragma once

#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace frameless_test {

// The pause a hand makes between the steps of its input, while the event loop
// runs: the window manager (another program) sees a drag or a double click by
// this rhythm. The input's pace, not a wait for this program.
void HandPause(int ms);
// Pumps until done() holds or ms milliseconds passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int ms = 5000);
// Nobody holds the pointer: a move or resize the window manager ran has ended.
bool PointerFree();
// Waits until the window manager has let go of the pointer and stopped moving
// the window.
bool Settle(QWidget* window);
// Runs xdotool with args; true when it exited with 0.
bool XDo(const QStringList& args);
// Shows the window and waits until the window manager has mapped it.
bool ShowAndWait(QWidget* window);
// The screen point of a window point.
QPoint Global(QWidget* window, QPoint local);

// A dialog like the program's own: it draws its own 36-pixel title row
// (a caption label and a close button) inside "top_childWidget", hides the
// module's title bar and lists its close button as clickable.
struct OwnTitleWindow {
    std::unique_ptr<QWidget> window;
    QWidget* row = nullptr;
    QLabel* caption = nullptr;
    QPushButton* close = nullptr;
    QWidget* body = nullptr;
};
// listRow also lists the row container itself as clickable.
OwnTitleWindow MakeOwnTitleWindow(Qt::WindowFlags flags, bool listRow = false);

}  // namespace frameless_test
