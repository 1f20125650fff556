#include "child/command_line.h"

#include <wchar.h>

#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

namespace {

// The characters that make an argument need quotes: the parser splits at blanks, and a double
// quote would otherwise open or close a quoted region of its own.
bool needsQuotes(const wchar_t* argument) {
  return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != nullptr;
}

// Where the quoting writes: a command line, or nowhere, only counting what it would write.
struct QuotedOutput {
  wchar_t* commandLine;  // null: count only
  uint64_t capacity;
  uint64_t* length;
};

void emit(const QuotedOutput& out, wchar_t c, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    if (out.commandLine != nullptr) {
      appendWideCharOrAbort(out.commandLine, out.capacity, out.length, c);
    } else {
      (*out.length)++;
    }
  }
}

// The quoting rule, once, for appendArgument and quotedArgumentLength.
void writeArgument(const QuotedOutput& out, const wchar_t* argument) {
  if (!needsQuotes(argument)) {
    // Without a quote anywhere, backslashes are ordinary characters to the parser, also at
    // the end: a space always separates this argument from the next.
    for (const wchar_t* c = argument; *c != L'\0'; c++) {
      emit(out, *c, 1);
    }
    return;
  }

  emit(out, L'"', 1);
  const wchar_t* c = argument;
  for (;;) {
    uint64_t backslashes = 0;
    while (*c == L'\\') {
      backslashes++;
      c++;
    }
    if (*c == L'\0') {
      // Doubled, so that the closing quote stays a delimiter instead of being escaped.
      emit(out, L'\\', 2 * backslashes);
      break;
    }
    if (*c == L'"') {
      // Each backslash doubled, then one more that escapes the quote itself.
      emit(out, L'\\', 2 * backslashes + 1);
    } else {
      // Backslashes before any other character stand for themselves.
      emit(out, L'\\', backslashes);
    }
    emit(out, *c, 1);
    c++;
  }
  emit(out, L'"', 1);
}

}  // namespace

void appendArgument(wchar_t* commandLine, uint64_t capacity, uint64_t* length,
                    const wchar_t* argument) {
  writeArgument({commandLine, capacity, length}, argument);
}

uint64_t quotedArgumentLength(const wchar_t* argument) {
  uint64_t length = 0;
  writeArgument({nullptr, 0, &length}, argument);
  return length;
}

void buildCommandLineOrAbort(wchar_t* commandLine, uint64_t capacity, const wchar_t* const* vector,
                      int32_t count) {
  uint64_t length = 0;
  if (capacity < 1) {
    abortLauncher();
  }
  commandLine[0] = L'\0';
  for (int32_t i = 0; i < count; i++) {
    if (vector[i] == nullptr) {
      abortLauncher();
    }
    if (i > 0) {
      appendWideCharOrAbort(commandLine, capacity, &length, L' ');
    }
    appendArgument(commandLine, capacity, &length, vector[i]);
  }
}

const wchar_t* commandLineTail(const wchar_t* commandLine) {
  const wchar_t* c = commandLine;
  if (*c == L'"') {
    // Quoted: up to the next double quote, whatever follows it.
    c++;
    while (*c != L'\0' && *c != L'"') {
      c++;
    }
    return *c == L'"' ? c + 1 : c;
  }
  while (*c != L'\0' && *c != L' ' && *c != L'\t') {
    c++;
  }
  return c;
}
