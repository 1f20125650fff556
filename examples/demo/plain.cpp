// The demo's main module run the plain way: a small program that loads demo_app.dll from the
// application directory beside it and calls its entry point directly, without unpacking or a
// child process. It is the reference for the launcher's start-up cost.
#include <windows.h>

#include <wchar.h>

using DemoEntry = int (*)(int, wchar_t**, const wchar_t*);

int wmain(int argc, wchar_t** argv) {
  static wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  if (length == 0 || length >= 32768) return 100;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr) return 100;
  wcscpy(slash, L"\\app\\demo_app.dll");
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return 101;
  auto entry = reinterpret_cast<DemoEntry>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))));
  if (entry == nullptr) return 102;
  return entry(argc, argv, path);
}
