#pragma once

// Symbols of the bridge library that hosts and modules may use. Everything
// else inside libcorelink.so stays hidden.
#define CORELINK_API __attribute__((visibility("default")))

// The one symbol a module exports besides its own `CD`.
#define CORELINK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
