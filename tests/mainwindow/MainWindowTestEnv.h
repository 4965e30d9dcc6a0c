// What the window tests share: the application's main window and its pages,
// a screen factor that holds for one test, and X input by xdotool.
#pragma once

#include <gtest/gtest.h>

#include <QCursor>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <string>

#include "AppTestEnv.h"
#include "HomeWidget.h"
#include "MainWindow.h"
#include "QssManager.h"
#include "ViewWidget.h"
#include "XDoTool.h"
#include "corelink.h"

namespace mwtest {

using apptest::App;
using apptest::Click;
using apptest::FindVisible;
using apptest::MessageOf;
using apptest::PumpFor;
using apptest::PumpUntil;
using apptest::Script;

inline MainWindow& Main() { return *App().GetMainWindow(); }

template <typename T = QWidget>
T* Child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

inline QWidget* CurrentPage() { return Main().CurrentPage(); }

// g_dpiScale for the length of one test.
class ScaleGuard {
public:
    explicit ScaleGuard(double factor) : saved_(g_dpiScale) { g_dpiScale = factor; }
    ~ScaleGuard() { g_dpiScale = saved_; }

private:
    double saved_;
};

inline bg::Settings* Store() { return CD ? CD->settings : nullptr; }

inline std::string StoredText(const char* key, bool* found = nullptr)
{
    return Store() ? Store()->GetText(key, found) : std::string();
}

// X input through the server, as a user's mouse and keyboard give it.
inline bool MoveTo(const QPoint& global)
{
    return qjtest::XDo({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// Moves there, lets the program see the pointer arrive (as a hand does), then clicks.
inline bool ClickAt(const QPoint& global)
{
    if (!MoveTo(global))
        return false;
    qjtest::HandleXEvents();
    return qjtest::XDo({"click", "1"});
}

inline QPoint CentreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

inline bool Key(const char* keys) { return qjtest::XDo({"key", QString::fromLatin1(keys)}); }

}  // namespace mwtest
