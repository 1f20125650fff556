#include "spec/runtime_spec.h"

#include <windows.h>
#include <shlobj.h>  // the folder constants; SHGetFolderPathW itself is looked up at run time

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "platform/system_function.h"
#include "spec/environment.h"
#include "spec/random_name.h"
#include "spec/placeholder_scanner.h"
#include "spec/time_value.h"

namespace {

// Room for a process id in decimal ("%ld" of a 32-bit number) and its terminator.
constexpr uint64_t kProcessIdTextCapacity = 12;

// Room for any freshly computed value: a random name or a time text.
constexpr uint64_t kFreshValueCapacity =
    kTimeTextCapacity > kRandomNameCapacity ? kTimeTextCapacity : kRandomNameCapacity;

constexpr wchar_t kProgramSpec[] = L"{PROGRAM}";
constexpr wchar_t kExeSuffix[] = L".exe";
constexpr uint64_t kExeSuffixLength = 4;

// The first element of the argument vector as the C runtime split the command line.
const wchar_t* programPathOrAbort() {
  wchar_t** argv = __wargv;
  if (argv == nullptr || argv[0] == nullptr) {
    abortLauncher();
  }
  return argv[0];
}

// GetTempPathW writes straight into the output, bounded by the room. When it writes nothing
// usable (failure, or a path longer than the room) the placeholder contributes nothing.
void appendTemporaryDirectory(SpecOutput* out) {
  wchar_t* end = out->buffer + out->length;
  uint64_t room = out->capacity - out->length;
  DWORD size = room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room);
  DWORD written = GetTempPathW(size, end);
  // On success the result counts the characters written without the terminator; a result
  // of size or more is the size the path would need.
  if (written > 0 && written < size && wcsnlen(end, size) == written) {
    out->length += written;
  } else {
    *end = L'\0';
  }
}

bool appendFolder(SpecOutput* out, int folder) {
  using FolderPathFunction = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*);
  FolderPathFunction folderPath =
      castProcAddress<FolderPathFunction>(findSystemFunction(L"shell32.dll", "SHGetFolderPathW"));
  if (folderPath == nullptr) {
    return false;
  }
  wchar_t path[MAX_PATH];
  HRESULT result = folderPath(nullptr /* no owner window */, folder, nullptr /* the current user */,
                              SHGFP_TYPE_CURRENT, path);
  if (result != S_OK) {
    return false;
  }
  boundedWideLengthOrAbort(path, MAX_PATH);
  appendSpecValueOrAbort(out, path);
  return true;
}

// Expands "{PROGRAM}" in place at the end of the output, with the room as its capacity, and
// sets nestedLength to what it wrote; the output's own length is left to the caller, which
// still cuts the nested result.
bool appendNestedProgram(SpecOutput* out, uint64_t* nestedLength) {
  wchar_t* end = out->buffer + out->length;
  if (!expandRuntimeSpec(end, kProgramSpec, out->capacity - out->length)) {
    *end = L'\0';
    return false;
  }
  *nestedLength = wcslen(end);
  return true;
}

bool appendProgramBase(SpecOutput* out) {
  uint64_t length = 0;
  if (!appendNestedProgram(out, &length)) {
    return false;
  }
  wchar_t* nested = out->buffer + out->length;
  if (length > 3 && _wcsicmp(nested + length - kExeSuffixLength, kExeSuffix) == 0) {
    length -= kExeSuffixLength;
    nested[length] = L'\0';
  }
  out->length += length;
  return true;
}

bool appendProgramDirectory(SpecOutput* out) {
  uint64_t length = 0;
  if (!appendNestedProgram(out, &length)) {
    return false;
  }
  wchar_t* nested = out->buffer + out->length;
  wchar_t* lastBackslash = wcsrchr(nested, L'\\');
  if (lastBackslash != nullptr) {
    *lastBackslash = L'\0';
    length = static_cast<uint64_t>(lastBackslash - nested);
  }
  out->length += length;
  return true;
}

void appendProcessIdOrAbort(SpecOutput* out) {
  wchar_t* parent = getEnvironmentValue(kParentVariable);
  if (parent != nullptr) {
    // Only the parent run writes this variable, always as plain digits: anything else means
    // the environment was tampered with, and it must never reach a path.
    for (const wchar_t* c = parent; *c != L'\0'; c++) {
      if (!iswctype(*c, _DIGIT)) {
        abortLauncher();
      }
    }
    appendSpecValueOrAbort(out, parent);
    return;
  }
  char text[kProcessIdTextCapacity];
  formatNarrowOrAbort(text, kProcessIdTextCapacity, "%ld",
                      static_cast<long>(GetCurrentProcessId()));
  wchar_t* end = out->buffer + out->length;
  appendNarrowToWideOrAbort(end, text, out->capacity - out->length);
  out->length += wcslen(end);
}

int64_t systemFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                              now.dwLowDateTime);
}

// The published value of variable if there is one; else fresh, which is published before
// the output is touched, so that the environment holds it even if the append then aborts.
void appendPublishedOrFresh(SpecOutput* out, const char* variable, void (*fresh)(wchar_t*)) {
  const wchar_t* published = getEnvironmentValue(variable);
  if (published != nullptr) {
    appendSpecValueOrAbort(out, published);
    return;
  }
  wchar_t value[kFreshValueCapacity];
  fresh(value);
  setEnvironmentValue(variable, value);
  appendSpecValueOrAbort(out, value);
}

void freshRandomName(wchar_t* value) { generateRandomName(value); }
void freshMicroseconds(wchar_t* value) { formatMicroseconds(systemFileTime(), value); }
void freshStartTime(wchar_t* value) { formatStartTime(systemFileTime(), value); }

bool resolvePlaceholder(SpecOutput* out, const wchar_t* name, void*) {
  if (_wcsicmp(name, L"TEMP") == 0) {
    appendTemporaryDirectory(out);
    // Also when nothing was written: the rule is about the output as a whole.
    removeTrailingBackslashes(out);
    return true;
  }
  if (_wcsicmp(name, L"PROGRAM") == 0) {
    appendSpecValueOrAbort(out, programPathOrAbort());
    return true;
  }
  if (_wcsicmp(name, L"PROGRAM_BASE") == 0) {
    return appendProgramBase(out);
  }
  if (_wcsicmp(name, L"PROGRAM_DIR") == 0) {
    return appendProgramDirectory(out);
  }
  if (_wcsicmp(name, L"PID") == 0) {
    appendProcessIdOrAbort(out);
    return true;
  }
  if (_wcsicmp(name, L"HOME") == 0 || _wcsicmp(name, L"CACHE_DIR") == 0) {
    int folder = _wcsicmp(name, L"HOME") == 0 ? CSIDL_PROFILE : CSIDL_LOCAL_APPDATA;
    if (!appendFolder(out, folder)) {
      return false;
    }
    removeTrailingBackslashes(out);
    return true;
  }
  if (_wcsicmp(name, L"RANDOM") == 0) {
    appendPublishedOrFresh(out, kRandomVariable, freshRandomName);
    return true;
  }
  if (_wcsicmp(name, L"TIME_US") == 0) {
    appendPublishedOrFresh(out, kTimeUsVariable, freshMicroseconds);
    return true;
  }
  if (_wcsicmp(name, L"TIME") == 0) {
    appendPublishedOrFresh(out, kStartVariable, freshStartTime);
    return true;
  }
  return false;
}

}  // namespace

bool expandRuntimeSpec(wchar_t* output, const wchar_t* spec, uint64_t capacity) {
  return scanRuntimeSpecOrAbort(output, spec, capacity, resolvePlaceholder, nullptr);
}
