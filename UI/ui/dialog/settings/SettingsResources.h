#pragma once

// Registers the settings window's style sheets and pictures once per
// process; a static library's resources are otherwise dropped by the linker.
class SettingsResources {
public:
    static void Use();
};
