#pragma once

// Registers the quiz dialogs' style sheets (and the shared dialog pictures)
// once per process; a static library's resources are otherwise dropped by the
// linker when nothing refers to them.
class QuizResources {
public:
    static void Use();
};
