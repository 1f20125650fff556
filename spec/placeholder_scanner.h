// The scanner under runtime spec expansion: it copies literal text, collects placeholder names
// between braces and hands each complete name to a resolver. It keeps the output terminated
// and knows the room left; it makes no system calls, so a stand-in resolver can drive it.
#pragma once

#include <stdint.h>

// A name longer than this (terminator included) cannot be one of ours.
inline constexpr uint64_t kPlaceholderNameCapacity = 1024;

// The output while a spec is expanded: buffer holds length characters and a terminator, in
// capacity characters. The room is capacity - length.
struct SpecOutput {
  wchar_t* buffer;
  uint64_t capacity;
  uint64_t length;
};

// Appends the value of name at the end of output. Returns false when the expansion is to fail
// (unknown name, a value that cannot be found); a value that does not fit ends the process.
using PlaceholderResolver = bool (*)(SpecOutput* output, const wchar_t* name, void* context);

// Expands spec into output (capacity characters, at least 1; aborts on 0). Literal text that
// does not fit, a '}' outside a placeholder, a name of kPlaceholderNameCapacity characters or
// more and a resolver's false give false. A '{' inside a placeholder restarts the name; a
// placeholder still open at the end is dropped. output is terminated on every return.
bool scanRuntimeSpecOrAbort(wchar_t* output, const wchar_t* spec, uint64_t capacity,
                     PlaceholderResolver resolve, void* context);

// Appends value at the end of output, one checked character at a time; aborts when it does
// not fit.
void appendSpecValueOrAbort(SpecOutput* output, const wchar_t* value);

// Removes every backslash in front of the terminator, never going before the buffer's start.
void removeTrailingBackslashes(SpecOutput* output);
