// The program of the splash tests' --run executable: loads the splash tests' main module
// (main.dll, beside this program) and calls its entry point, so that the application, its
// window among what it does, runs in the program's process, as a --run program's would.
#include <windows.h>

#include "include/braxel/onefile.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 90;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr || static_cast<size_t>(slash - path) + 10 >= MAX_PATH) return 90;
  wcscpy(slash + 1, L"main.dll");
  HMODULE module = LoadLibraryW(path);
  FARPROC entry = module != nullptr ? GetProcAddress(module, MAKEINTRESOURCEA(1)) : nullptr;
  if (entry == nullptr) return 91;
  return reinterpret_cast<BraxelOnefileEntry>(reinterpret_cast<void*>(entry))(argc, argv, path);
}
