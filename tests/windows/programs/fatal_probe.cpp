// Calls one of the launcher's reporting operations, chosen by the first argument, so that
// tests can watch the real process end: its exit code and every byte it writes.
//   fatal_probe error MESSAGE | header | spec SPEC | system MESSAGE CODE | abort
//             | path BEFORE PATH AFTER | path-system BEFORE PATH CODE
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "platform/fatal_error.h"

static char* narrow(const wchar_t* text) {
  size_t length = wcslen(text);
  char* out = static_cast<char*>(malloc(length + 1));
  for (size_t i = 0; i <= length; i++) out[i] = static_cast<char>(text[i]);
  return out;
}

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && wcscmp(argv[1], L"error") == 0) fatalError(narrow(argv[2]));
  if (argc >= 2 && wcscmp(argv[1], L"header") == 0) fatalHeaderError();
  if (argc >= 3 && wcscmp(argv[1], L"spec") == 0) fatalSpecError(argv[2]);
  if (argc >= 4 && wcscmp(argv[1], L"system") == 0) {
    fatalSystemError(narrow(argv[2]), static_cast<uint32_t>(wcstoul(argv[3], nullptr, 0)));
  }
  if (argc >= 5 && wcscmp(argv[1], L"path") == 0) fatalPathError(narrow(argv[2]), argv[3], narrow(argv[4]));
  if (argc >= 5 && wcscmp(argv[1], L"path-system") == 0) {
    fatalPathSystemError(narrow(argv[2]), argv[3], static_cast<uint32_t>(wcstoul(argv[4], nullptr, 0)));
  }
  if (argc >= 2 && wcscmp(argv[1], L"abort") == 0) abortLauncher();
  return 100;
}
