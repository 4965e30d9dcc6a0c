// What the stand-ins for a module loaded as "Tessera" share: noting a window
// handed to the chrome, and the entry point the bridge calls.
#pragma once

#include <cstring>

#include <QByteArray>
#include <QVariant>
#include <QWidget>

#include "corelink.h"

namespace standin {

// The chrome's make-frameless command.
constexpr int kMakeFrameless = 100;

// Copies the header properties the window carries at this moment onto
// "seen_*" properties and counts the hand-over, so a test can tell the
// header was in place before the window was handed over.
inline void NoteHandOver(QWidget* window)
{
    if (!window)
        return;
    window->setProperty("seen_handovers", window->property("seen_handovers").toInt() + 1);
    for (const char* name : {"header_btns", "header_visible", "header_height"})
        window->setProperty((QByteArray("seen_") + name).constData(), window->property(name));
}

template <typename Module>
bg::Interface* MakeComponent(bg::Admin* admin)
{
    auto* component = new Module;
    CD = component;
    strncpy(component->name, "Tessera", sizeof component->name - 1);
    component->name[sizeof component->name - 1] = '\0';
    component->admin = admin;
    return component;
}

}  // namespace standin
