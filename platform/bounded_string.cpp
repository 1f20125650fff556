#include "platform/bounded_string.h"

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#include "platform/fatal_error.h"

void appendWideCharOrAbort(wchar_t* buffer, uint64_t capacity, uint64_t* length, wchar_t c) {
  // Testing for 2 first keeps capacity - 2 from wrapping around.
  if (capacity < 2 || *length > capacity - 2) {
    abortLauncher();
  }
  buffer[*length] = c;
  *length += 1;
  buffer[*length] = L'\0';
}

void appendWideOrAbort(wchar_t* buffer, uint64_t capacity, uint64_t* length, const wchar_t* text,
                       uint64_t count) {
  // With a count of zero nothing is written, not even a terminator.
  for (uint64_t i = 0; i < count; i++) {
    appendWideCharOrAbort(buffer, capacity, length, text[i]);
  }
}

void copyWideOrAbort(wchar_t* buffer, uint64_t capacity, const wchar_t* text) {
  uint64_t length = wcslen(text);
  if (length >= capacity) {
    abortLauncher();
  }
  // The extra character is the terminator.
  wmemcpy(buffer, text, length + 1);
}

uint64_t boundedWideLengthOrAbort(const wchar_t* buffer, uint64_t capacity) {
  for (uint64_t i = 0; i < capacity; i++) {
    if (buffer[i] == L'\0') {
      return i;
    }
  }
  abortLauncher();
}

void formatNarrowOrAbort(char* buffer, uint64_t capacity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = _vsnprintf(buffer, capacity, format, arguments);
  va_end(arguments);
  if (written < 0 || static_cast<uint64_t>(written) >= capacity) {
    abortLauncher();
  }
}
