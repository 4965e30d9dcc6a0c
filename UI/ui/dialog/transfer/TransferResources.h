#pragma once

// Registers the transfer and mirror dialogs' style sheets (and the shared dialog pictures)
// once per process; a static library's resources are otherwise dropped by the
// linker when nothing refers to them.
class TransferResources {
public:
    static void Use();
};
