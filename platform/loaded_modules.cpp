#include "platform/loaded_modules.h"

#include <windows.h>
#include <winternl.h>

#include "platform/system_function.h"

namespace {

// ntdll's loader lock, taken and released around the walk. The functions are not in the
// import libraries a launcher links (it imports KERNEL32 and msvcrt only), but ntdll is in
// every process from its first instruction, so finding it never loads anything.
using LockLoaderFunction = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderFunction = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

struct LoaderLock {
  LockLoaderFunction lock;
  UnlockLoaderFunction unlock;
};

LoaderLock findLoaderLock() {
  LoaderLock loader = {nullptr, nullptr};
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr) {
    loader.lock = castProcAddress<LockLoaderFunction>(GetProcAddress(ntdll, "LdrLockLoaderLock"));
    loader.unlock = castProcAddress<UnlockLoaderFunction>(GetProcAddress(ntdll, "LdrUnlockLoaderLock"));
  }
  return loader;
}

// This thread's view of the process: its TEB, read through the gs segment. GCC 12 takes that
// read for an access through a null pointer and warns (-Warray-bounds) where it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
PEB* currentProcessBlock() { return NtCurrentTeb()->ProcessEnvironmentBlock; }
#pragma GCC diagnostic pop

wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Whether the length characters at name (not terminated) spell baseName, ignoring ASCII case.
bool sameBaseName(const wchar_t* name, uint64_t length, const wchar_t* baseName) {
  uint64_t i = 0;
  for (; i < length && baseName[i] != L'\0'; i++) {
    if (asciiLower(name[i]) != asciiLower(baseName[i])) {
      return false;
    }
  }
  return i == length && baseName[i] == L'\0';
}

// The slow way, for a system whose ntdll lacks the loader lock's functions: one lookup per
// name, each of which searches the disk when the module is not loaded (under Wine 8).
uint32_t findLoadedModulesByHandle(const wchar_t* const* baseNames, uint32_t count, HMODULE* modules) {
  uint32_t found = 0;
  for (uint32_t i = 0; i < count; i++) {
    modules[i] = GetModuleHandleW(baseNames[i]);
    found += modules[i] != nullptr ? 1 : 0;
  }
  return found;
}

}  // namespace

uint32_t findLoadedModules(const wchar_t* const* baseNames, uint32_t count, HMODULE* modules) {
  // Found at every call: a lookup of a loaded module is cheap, and a function-local static
  // would pull the C++ runtime's guarded initialisation into the launcher.
  const LoaderLock loader = findLoaderLock();
  ULONG_PTR cookie = 0;
  if (loader.lock == nullptr || loader.unlock == nullptr ||
      loader.lock(0 /* wait for the lock, report errors */, nullptr /* no try, no disposition */, &cookie) != 0) {
    return findLoadedModulesByHandle(baseNames, count, modules);
  }

  for (uint32_t i = 0; i < count; i++) {
    modules[i] = nullptr;
  }
  uint32_t found = 0;
  LIST_ENTRY* head = &currentProcessBlock()->Ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link != head && found < count; link = link->Flink) {
    const LDR_DATA_TABLE_ENTRY* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    // The full path is counted in bytes and need not be terminated; its base name follows the
    // last separator.
    const wchar_t* path = entry->FullDllName.Buffer;
    uint64_t length = path != nullptr ? entry->FullDllName.Length / sizeof(wchar_t) : 0;
    uint64_t start = length;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') {
      start--;
    }
    for (uint32_t i = 0; i < count; i++) {
      if (modules[i] == nullptr && sameBaseName(path + start, length - start, baseNames[i])) {
        modules[i] = static_cast<HMODULE>(entry->DllBase);
        found += 1;
      }
    }
  }
  loader.unlock(0 /* report errors */, cookie);
  return found;
}
