#pragma once

#include <string>

#include "corelink/Admin.h"
#include "corelink/Export.h"
#include "corelink/Interface.h"

namespace bg {

// Starts the bridge: its services and the host's own component `CD`.
// Calling it again while started does nothing and returns true.
CORELINK_API bool InitBridge(int argc, char** argv);
// Stops every loaded component (Uninit, then deletes it), writes the
// settings and frees the services; `CD` becomes null. Fit for atexit.
CORELINK_API void UninitBridge();

// Loads modules by their Windows-style names: "Name.dll" opens libName.so in
// the module folder (by default the folder of the running program). Each
// module's get_component is called, the component registered under its name
// and given the services, then Init and (when start is true) Start run.
// Returns how many were loaded; failures are logged.
CORELINK_API int LoadModules(const char* const* fileNames, int count, bool start);
CORELINK_API int LoadModules(const char* fileName, bool start = true);

// Folder that LoadModules searches ("" restores the program's own folder).
CORELINK_API void SetModuleFolder(const std::string& folder);
CORELINK_API std::string ModuleFolder();

}  // namespace bg

// The host's own component; its service pointers reach every bridge service
// and its Call routes a command to a loaded component. Null before
// InitBridge and after UninitBridge.
extern CORELINK_API bg::Interface* CD;

// What a module exports: creates its component, sets the module's own `CD`
// and stores admin as the component's router.
typedef bg::Interface* (*GetComponentFunction)(bg::Admin* admin);
