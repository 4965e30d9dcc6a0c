#pragma once

// Registers the style sheets and pictures of the main window and its pages
// (and the dialogs' pictures they share) once per process. Every window of
// this library calls it before loading its style sheet: a static library's
// resources are otherwise dropped by the linker.
namespace MainWindowResources {
void Use();
}
