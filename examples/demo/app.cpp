// The demo application's main module. The launcher's child loads it from the extraction
// directory and calls demoMain, its export at ordinal 1, with the child's arguments and the
// module's own path. It shows what an application finds when it runs from a onefile
// executable, and its result becomes the executable's exit code:
//   --exit-code=N   return N (decimal, may be negative); 0 without it
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <braxel/onefile.h>

extern "C" const wchar_t* demoGreeting();

namespace {

// Standard output as UTF-8, so that every character of an argument shows in a terminal.
void say(const wchar_t* format, ...) {
  wchar_t line[8192];
  va_list arguments;
  va_start(arguments, format);
  _vsnwprintf(line, 8191, format, arguments);
  va_end(arguments);
  line[8191] = L'\0';
  static char bytes[8192 * 4];
  int length = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, nullptr, nullptr);
  if (length > 1) fwrite(bytes, 1, static_cast<size_t>(length - 1), stdout);
}

const wchar_t* const kVariables[] = {L"BRAXEL_ONEFILE_PARENT",    L"BRAXEL_ONEFILE_START",
                                     L"BRAXEL_ONEFILE_TIME_US",   L"BRAXEL_ONEFILE_RANDOM",
                                     L"BRAXEL_ONEFILE_DIRECTORY", L"BRAXEL_ORIGINAL_ARGV0"};

const wchar_t* const kDataFiles[] = {L"data\\config\\settings.ini", L"data\\messages\\welcome.txt",
                                     L"data\\messages\\farewell.txt"};

// The first line of a small text file, or an empty string.
void readFirstLine(const wchar_t* path, wchar_t* line, int capacity) {
  line[0] = L'\0';
  FILE* file = _wfopen(path, L"r");
  if (file == nullptr) return;
  char bytes[512];
  if (fgets(bytes, sizeof bytes, file) != nullptr) {
    bytes[strcspn(bytes, "\r\n")] = '\0';
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, line, capacity);
  }
  fclose(file);
}

}  // namespace

BRAXEL_ONEFILE_ENTRY_POINT(demoMain) {
  static wchar_t directory[32768], path[32768], value[32768];
  wcsncpy(directory, modulePath, 32767);
  wchar_t* slash = wcsrchr(directory, L'\\');
  if (slash != nullptr) *slash = L'\0';

  say(L"Braxel Onefile demo\n");
  say(L"  %ls\n\n", demoGreeting());
  say(L"main module:          %ls\n", modulePath);
  say(L"extraction directory: %ls\n\n", directory);

  int exitCode = 0;
  say(L"arguments (%d):\n", argc);
  for (int i = 0; i < argc; i++) {
    say(L"  [%d] \"%ls\"\n", i, argv[i]);
    if (i > 0 && wcsncmp(argv[i], L"--exit-code=", 12) == 0) exitCode = static_cast<int>(wcstol(argv[i] + 12, nullptr, 10));
  }

  say(L"\nBRAXEL_ variables it received:\n");
  for (const wchar_t* name : kVariables) {
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length > 0 && length < 32768) {
      say(L"  %ls=%ls\n", name, value);
    } else {
      say(L"  %ls is not set\n", name);
    }
  }

  say(L"\ndata files:\n");
  int missing = 0;
  for (const wchar_t* name : kDataFiles) {
    _snwprintf(path, 32767, L"%ls\\%ls", directory, name);
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) {
      say(L"  %ls: present, %lu bytes\n", name, attributes.nFileSizeLow);
    } else {
      say(L"  %ls: MISSING\n", name);
      missing++;
    }
  }
  _snwprintf(path, 32767, L"%ls\\data\\messages\\welcome.txt", directory);
  readFirstLine(path, value, 32768);
  if (value[0] != L'\0') say(L"  it says: %ls\n", value);
  if (missing > 0) {
    say(L"\n%d data file(s) missing\n", missing);
    if (exitCode == 0) exitCode = 1;
  }

  say(L"\nreturning exit code %d\n", exitCode);
  fflush(stdout);
  return exitCode;
}
