// Functions looked up at run time, and the one cast that turns GetProcAddress's generic result
// into the real signature.
#pragma once

#include <windows.h>

// GetProcAddress returns a generic function pointer; going through void* keeps
// -Wcast-function-type quiet about the cast to the real signature.
template <typename Function>
Function castProcAddress(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Looks name up in the system DLL dll, loading it from the system directory only (never from
// the current or the application's directory) the first time. Null when either is missing.
//
// What a launcher does not always need is reached this way rather than imported: KERNELBASE or
// ADVAPI32 (the extraction directory's access rights, in the parent), shcore (to split the
// parent's command line for the child), SHELL32 (the user's folders, only where a spec or a
// climb asks for one) and user32 (the session window). Loading SHELL32 with its dependencies
// costs a start a tenth of a second and more under Wine.
FARPROC findSystemFunction(const wchar_t* dll, const char* name);
