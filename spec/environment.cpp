#include "spec/environment.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "platform/loaded_modules.h"
#include "platform/system_function.h"

namespace {

// Capacities in wide characters, terminator included. A variable name has at most 39
// characters where it is read or set, and at most 63 where it is published.
constexpr uint64_t kNameCapacity = 40;
constexpr uint64_t kPublishedNameCapacity = 64;

// The longest value the Win32 environment can hold is 32,767 characters.
constexpr DWORD kValueCapacity = 32768;

// Every Microsoft C runtime that keeps an environment copy of its own which code in this
// process may read: a main module built against any of them must see our values.
constexpr const wchar_t* kRuntimeModules[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};
constexpr uint32_t kRuntimeModuleCount = sizeof kRuntimeModules / sizeof kRuntimeModules[0];

using PutEnvironmentFunction = int(__cdecl*)(const wchar_t*);

// The one read buffer. Only the main thread reads the environment (the console handler never
// does), so a single static buffer serves every read without 64 KiB on the stack.
wchar_t g_valueBuffer[kValueCapacity];

}  // namespace

void appendNarrowToWideOrAbort(wchar_t* buffer, const char* text, uint64_t capacity) {
  uint64_t length = boundedWideLengthOrAbort(buffer, capacity);
  for (const char* byte = text; *byte != '\0'; byte++) {
    // One byte at a time, so that a byte that is not a whole character on its own (a lead
    // byte of a multibyte locale) cannot silently swallow its neighbour.
    char single[2] = {*byte, '\0'};
    wchar_t widened[2] = {L'\0', L'\0'};
    if (mbstowcs(widened, single, 2) != 1) {
      abortLauncher();
    }
    appendWideCharOrAbort(buffer, capacity, &length, widened[0]);
  }
}

wchar_t* getEnvironmentValue(const char* name) {
  wchar_t wideName[kNameCapacity] = L"";
  appendNarrowToWideOrAbort(wideName, name, kNameCapacity);
  DWORD length = GetEnvironmentVariableW(wideName, g_valueBuffer, kValueCapacity);
  // 0: absent or empty, which callers treat alike. kValueCapacity or more: the size the value
  // would need, so nothing usable was written.
  if (length == 0 || length >= kValueCapacity) {
    return nullptr;
  }
  return _wcsdup(g_valueBuffer);
}

void setEnvironmentValue(const char* name, const wchar_t* value) {
  wchar_t wideName[kNameCapacity] = L"";
  appendNarrowToWideOrAbort(wideName, name, kNameCapacity);
  // A null value removes the variable. A failure leaves the old state, which the child's
  // role selection and spec expansion tolerate, so it is not reported.
  SetEnvironmentVariableW(wideName, value);
  publishEnvironmentValueOrAbort(name, value != nullptr ? value : L"");
}

void publishEnvironmentValueOrAbort(const char* name, const wchar_t* value) {
  wchar_t wideName[kPublishedNameCapacity] = L"";
  appendNarrowToWideOrAbort(wideName, name, kPublishedNameCapacity);
  uint64_t nameLength = wcslen(wideName);
  uint64_t valueLength = wcslen(value);

  // name, '=', value, terminator. The runtimes may keep the very pointer they are given
  // (older ones do), so the assignment is never released.
  uint64_t assignmentLength = nameLength + valueLength + 2;
  wchar_t* assignment = static_cast<wchar_t*>(malloc(assignmentLength * sizeof(wchar_t)));
  if (assignment == nullptr) {
    // Going on would leave the runtimes' copies disagreeing with the Win32 environment, and
    // a process that cannot allocate a few bytes cannot finish a launch either.
    abortLauncher();
  }
  wmemcpy(assignment, wideName, nameLength);
  assignment[nameLength] = L'=';
  wmemcpy(assignment + nameLength + 1, value, valueLength);
  assignment[nameLength + 1 + valueLength] = L'\0';

  // Our own runtime first; an empty value removes the variable there.
  _wputenv(assignment);

  // Then every runtime of the list that is loaded at this moment, found anew at every call: one
  // may have been loaded behind our back since the last. Our own runtime is on the list too
  // and gets the assignment twice, which is harmless. A runtime that is not loaded has no copy
  // to update, and loading one just for this would be wasted work. One walk over the loader's
  // list rather than a GetModuleHandleW per name: under Wine 8 each name that is not loaded
  // sends the lookup to the disk (the application's and the system directory, 0.3 to 0.5 ms),
  // and a parent publishes eight variables.
  HMODULE runtimes[kRuntimeModuleCount];
  findLoadedModules(kRuntimeModules, kRuntimeModuleCount, runtimes);
  for (HMODULE runtime : runtimes) {
    if (runtime == nullptr) {
      continue;
    }
    FARPROC address = GetProcAddress(runtime, "_wputenv");
    if (address == nullptr) {
      continue;
    }
    castProcAddress<PutEnvironmentFunction>(address)(assignment);
  }
}
