// Environment operations as a real process, for the cases that end the process and for what
// a fresh process sees.
//   environment_probe append TEXT CAPACITY   appendNarrowToWideOrAbort of TEXT behind "ab"
//   environment_probe get NAME               getEnvironmentValue of NAME
//   environment_probe runtimes               which runtimes of the list are loaded
//   environment_probe publish NAME VALUE     the loaded runtimes, setEnvironmentValue, the loaded
//                                            runtimes again and what this runtime's _wgetenv sees
//   environment_probe publish-only NAME VALUE  publishEnvironmentValueOrAbort, then _wgetenv
//   environment_probe set NAME VALUE         setEnvironmentValue alone
// Writes its result as UTF-8 with no line end; exit code 0 after a return.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "spec/environment.h"

namespace {

constexpr const wchar_t* kRuntimes[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

void writeUtf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  char* bytes = static_cast<char*>(malloc(size));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, nullptr, nullptr);
  DWORD written = 0;
  if (size > 1) {
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(size - 1), &written,
              nullptr);
  }
}

char* narrow(const wchar_t* text) {
  size_t length = wcslen(text);
  char* out = static_cast<char*>(malloc(length + 1));
  for (size_t i = 0; i <= length; i++) out[i] = static_cast<char>(text[i]);
  return out;
}

// "name name ..." of the loaded runtimes of the list.
void writeLoadedRuntimes() {
  bool first = true;
  for (const wchar_t* name : kRuntimes) {
    if (GetModuleHandleW(name) == nullptr) continue;
    if (!first) writeUtf8(L" ");
    writeUtf8(name);
    first = false;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && wcscmp(argv[1], L"append") == 0) {
    wchar_t buffer[64] = L"ab";
    appendNarrowToWideOrAbort(buffer, narrow(argv[2]), wcstoull(argv[3], nullptr, 10));
    writeUtf8(buffer);
    return 0;
  }
  if (argc >= 3 && wcscmp(argv[1], L"get") == 0) {
    wchar_t* value = getEnvironmentValue(narrow(argv[2]));
    writeUtf8(value != nullptr ? value : L"<none>");
    return 0;
  }
  if (argc >= 2 && wcscmp(argv[1], L"runtimes") == 0) {
    writeLoadedRuntimes();
    return 0;
  }
  if (argc >= 4 && wcscmp(argv[1], L"publish") == 0) {
    writeLoadedRuntimes();
    writeUtf8(L"|");
    setEnvironmentValue(narrow(argv[2]), argv[3]);
    writeLoadedRuntimes();
    writeUtf8(L"|");
    writeUtf8(_wgetenv(argv[2]) != nullptr ? _wgetenv(argv[2]) : L"<none>");
    return 0;
  }
  if (argc >= 4 && wcscmp(argv[1], L"set") == 0) {
    setEnvironmentValue(narrow(argv[2]), argv[3]);
    return 0;
  }
  if (argc >= 4 && wcscmp(argv[1], L"publish-only") == 0) {
    publishEnvironmentValueOrAbort(narrow(argv[2]), argv[3]);
    writeUtf8(_wgetenv(argv[2]) != nullptr ? _wgetenv(argv[2]) : L"<none>");
    return 0;
  }
  return 100;
}
