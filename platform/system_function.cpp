/*
 * Resolves an export through the already loaded module, loading the DLL only when there is none.
 */
#include "platform/system_function.h"

FARPROC findSystemFunction(const wchar_t* dll, const char* name) {
  HMODULE module = GetModuleHandleW(dll);
  if (module == nullptr) {
    // The reference taken here is never released, so the returned address outlives the call.
    module = LoadLibraryExW(dll, nullptr /* reserved */, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return module != nullptr ? GetProcAddress(module, name) : nullptr;
}
