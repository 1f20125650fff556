#include "platform/fatal_error.h"

#include <windows.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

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
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr /* no source: system messages */, code, 0 /* default language */,
      reinterpret_cast<wchar_t*>(&text) /* the system allocates the text */, 0, nullptr);
  if (length > 0 && text != nullptr) {
    // System texts end in "\r\n"; the line end is ours to write.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
      length--;
    }
    text[length] = L'\0';
    fprintf(stderr, "%s ([Error %lu] %ls)\n", message, static_cast<unsigned long>(code), text);
  } else {
    fprintf(stderr, "%s ([Error %lu] <unknown>)\n", message, static_cast<unsigned long>(code));
  }
  exit(2);
}

void abortLauncher() {
  raise(SIGABRT);
  _exit(3);
}
