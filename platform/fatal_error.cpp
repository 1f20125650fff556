#include "platform/fatal_error.h"

#include <windows.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// The system's text for code without its line end, or "<unknown>" when it has none. The text
// is never freed: the process is about to end.
const wchar_t* systemTextOf(uint32_t code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr /* no source: system messages */, code, 0 /* default language */,
      reinterpret_cast<wchar_t*>(&text) /* the system allocates the text */, 0, nullptr);
  if (length == 0 || text == nullptr) {
    return L"<unknown>";
  }
  // System texts end in "\r\n"; the line end is ours to write.
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
    length--;
  }
  text[length] = L'\0';
  return text;
}

}  // namespace

void fatalError(const char* message) {
  puts(message);
  exit(2);
}

void fatalHeaderError() {
  fatalError("Error, couldn't find attached data header.");
}

void fatalDecodeError() {
  fatalError("Error, couldn't decode attached data.");
}

void fatalSpecError(const wchar_t* spec) {
  fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
  fflush(stderr);
  abortLauncher();
}

void fatalSystemError(const char* message, uint32_t code) {
  fprintf(stderr, "%s ([Error %lu] %ls)\n", message, static_cast<unsigned long>(code), systemTextOf(code));
  exit(2);
}

void fatalPathError(const char* before, const wchar_t* path, const char* after) {
  fprintf(stderr, "%s'%ls'%s\n", before, path, after);
  exit(2);
}

void fatalPathSystemError(const char* before, const wchar_t* path, uint32_t code) {
  fprintf(stderr, "%s'%ls' ([Error %lu] %ls)\n", before, path, static_cast<unsigned long>(code),
          systemTextOf(code));
  exit(2);
}

void abortLauncher() {
  raise(SIGABRT);
  _exit(3);
}
