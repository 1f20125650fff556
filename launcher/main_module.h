// The child run's hand-over to the packaged application: the main module, the first file of
// the attached data, is loaded into this process and its entry point runs on this thread.
#pragma once

#include <stdint.h>

#include "include/braxel/onefile.h"

// The main module's entry point, its export at ordinal 1: the child's argument count and wide
// argument vector, and the full path of the module file that was loaded. Its result becomes
// the child's exit code. The type that main modules see (include/braxel/onefile.h).
using MainModuleEntry = BraxelOnefileEntry;

// Loads g_launchState.mainModulePath, with the module's own directory, the extraction
// directory and the system directory as the places its dependencies are found, and returns
// what its entry point returns for argc and argv. Ends the launcher with exit code 2 when the
// module cannot be loaded ("Error, load DLL." with the system's error) or has no ordinal-1
// export ("Error, DLL entry point not found.").
int32_t startMainModuleOrAbort(int32_t argc, wchar_t** argv);
