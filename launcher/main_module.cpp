#include "launcher/main_module.h"

#include <windows.h>

#include "launcher/launch_state.h"
#include "platform/fatal_error.h"
#include "platform/system_function.h"

namespace {

// The main module exports its entry point by number only; it carries no name.
constexpr WORD kEntryPointOrdinal = 1;

}  // namespace

int32_t startMainModuleOrAbort(int32_t argc, wchar_t** argv) {
  LaunchState& state = g_launchState;

  // The cookie is not kept: the directory stays in the search for the life of the process.
  AddDllDirectory(state.extractionDirectory);

  // Dependencies come from the module's own directory, the directories added above and the
  // system directory, never from the current directory or PATH.
  HMODULE module = LoadLibraryExW(state.mainModulePath, nullptr /* no file handle */,
                                  LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (module == nullptr) {
    fatalSystemError("Error, load DLL.", GetLastError());
  }

  MainModuleEntry entry = castProcAddress<MainModuleEntry>(GetProcAddress(module, MAKEINTRESOURCEA(kEntryPointOrdinal)));
  if (entry == nullptr) {
    fatalError("Error, DLL entry point not found.");
  }

  // mainModulePath lives in the never-freed state record, so the pointer stays valid for as
  // long as the module may keep it.
  return entry(argc, argv, state.mainModulePath);
}
