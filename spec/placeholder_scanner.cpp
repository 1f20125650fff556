#include "spec/placeholder_scanner.h"

#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

bool scanRuntimeSpecOrAbort(wchar_t* output, const wchar_t* spec, uint64_t capacity,
                     PlaceholderResolver resolve, void* context) {
  if (capacity == 0) {
    // Not even the terminator fits: a caller's mistake, not a reportable condition.
    abortLauncher();
  }
  SpecOutput out = {output, capacity, 0};
  output[0] = L'\0';

  bool inside = false;
  wchar_t name[kPlaceholderNameCapacity];
  uint64_t nameLength = 0;
  bool nameTooLong = false;

  for (const wchar_t* position = spec; *position != L'\0'; position++) {
    wchar_t c = *position;
    if (c == L'{') {
      // Also inside a placeholder: what was collected so far is dropped.
      inside = true;
      nameLength = 0;
      nameTooLong = false;
      continue;
    }
    if (inside) {
      if (c == L'}') {
        inside = false;
        name[nameLength] = L'\0';
        // A name that outgrew its buffer is longer than any we know, so it is unknown.
        if (nameTooLong || !resolve(&out, name, context)) {
          return false;
        }
      } else if (nameLength + 1 < kPlaceholderNameCapacity) {
        name[nameLength++] = c;
      } else {
        nameTooLong = true;
      }
      continue;
    }
    if (c == L'}') {
      // A closing brace with no opening one is a broken spec; braces never reach the output.
      return false;
    }
    if (capacity - out.length < 2) {
      return false;
    }
    appendWideCharOrAbort(out.buffer, out.capacity, &out.length, c);
  }
  // A placeholder still open here is dropped without effect.
  return true;
}

void appendSpecValueOrAbort(SpecOutput* output, const wchar_t* value) {
  for (const wchar_t* c = value; *c != L'\0'; c++) {
    appendWideCharOrAbort(output->buffer, output->capacity, &output->length, *c);
  }
}

void removeTrailingBackslashes(SpecOutput* output) {
  while (output->length > 0 && output->buffer[output->length - 1] == L'\\') {
    output->length--;
    output->buffer[output->length] = L'\0';
  }
}
