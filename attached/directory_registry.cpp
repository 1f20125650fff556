#include "attached/directory_registry.h"

#include <windows.h>

#include <wchar.h>

#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "spec/runtime_spec.h"

static const wchar_t kHomeSpec[] = L"{HOME}";

// Whether path is the extraction directory or lies below it: never the profile directory, as
// the extraction directory is new in every run.
static bool insideExtractionDirectory(const wchar_t* path) {
  const wchar_t* directory = g_launchState.extractionDirectory;
  size_t length = wcslen(directory);
  return wcsncmp(path, directory, length) == 0 && (path[length] == L'\0' || path[length] == L'\\');
}

// Only a climb above the extraction base asks for the profile directory. The base exists in
// nearly every start, climbs inside the extraction directory end at the extraction directory,
// and asking CreateDirectoryW about the profile directory itself gives the same answer as
// finding it here: it exists, ERROR_ALREADY_EXISTS.
static void learnHomeDirectoryOrAbort() {
  DirectoryRegistry& registry = g_launchState.directoryRegistry;
  AcquireSRWLockExclusive(&registry.lock);
  if (registry.home == nullptr) {
    // Static storage, so learning it needs no allocation that could fail.
    static wchar_t home[kPathCapacity];
    if (!expandRuntimeSpec(home, kHomeSpec, kPathCapacity)) {
      fatalSpecError(kHomeSpec);
    }
    registry.home = home;
  }
  ReleaseSRWLockExclusive(&registry.lock);
}

// Under the registry's lock.
static bool isRecorded(const wchar_t* path) {
  const DirectoryRegistry& registry = g_launchState.directoryRegistry;
  if (registry.home != nullptr && wcscmp(registry.home, path) == 0) {
    return true;
  }
  // Newest first: the table lists a directory's files together, so a file's directory is
  // nearly always the one recorded last, and a tree of many directories is not searched
  // through for every file.
  for (int32_t i = registry.count - 1; i >= 0; i--) {
    if (wcscmp(registry.entries[i], path) == 0) {
      return true;
    }
  }
  return false;
}

void recordDirectory(const wchar_t* path) {
  DirectoryRegistry& registry = g_launchState.directoryRegistry;
  AcquireSRWLockExclusive(&registry.lock);
  // Another writer may have recorded it since this one looked.
  if (!isRecorded(path) && registry.count < kDirectoryRegistryCapacity) {
    wchar_t* copy = _wcsdup(path);
    if (copy != nullptr) {
      registry.entries[registry.count] = copy;
      registry.count += 1;
    }
  }
  ReleaseSRWLockExclusive(&registry.lock);
}

bool isDirectoryRecorded(const wchar_t* path) {
  DirectoryRegistry& registry = g_launchState.directoryRegistry;
  AcquireSRWLockExclusive(&registry.lock);
  bool recorded = isRecorded(path);
  ReleaseSRWLockExclusive(&registry.lock);
  return recorded;
}

bool ensureDirectory(const wchar_t* path) {
  if (isDirectoryRecorded(path)) {
    return true;
  }
  // A drive such as "D:" is the top of every climb; creating it is not possible and not needed.
  if (path[0] != L'\0' && path[1] == L':' && path[2] == L'\0') {
    return true;
  }
  if (!CreateDirectoryW(path, nullptr /* default security: inherited from the parent */)) {
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  recordDirectory(path);
  return true;
}

int64_t lastSeparatorAfterFirstUnit(const wchar_t* path, uint64_t length) {
  for (uint64_t i = length; i > 1; i--) {
    if (path[i - 1] == L'\\') {
      return static_cast<int64_t>(i - 1);
    }
  }
  return -1;
}

void ensureParentDirectory(const wchar_t* path) {
  // The buffer doubles as the stack of levels: climbing cuts the path with a terminator at
  // each separator, descending turns the terminators back into separators one at a time.
  wchar_t levels[kPathCapacity];
  copyWideOrAbort(levels, kPathCapacity, path);
  uint64_t length = wcslen(levels);
  int64_t cut = lastSeparatorAfterFirstUnit(levels, length);
  if (cut < 0) {
    return;
  }
  const uint64_t lowestLevelLength = static_cast<uint64_t>(cut);
  levels[cut] = L'\0';
  length = lowestLevelLength;
  for (;;) {
    if (ensureDirectory(levels)) {
      break;
    }
    int64_t above = lastSeparatorAfterFirstUnit(levels, length);
    if (above < 0) {
      // The top level failed and there is nothing above it: one more attempt, then go down.
      ensureDirectory(levels);
      break;
    }
    levels[above] = L'\0';
    length = static_cast<uint64_t>(above);
    if (!insideExtractionDirectory(levels)) {
      learnHomeDirectoryOrAbort();
    }
  }
  while (length < lowestLevelLength) {
    levels[length] = L'\\';
    length += 1 + wcslen(levels + length + 1);
    ensureDirectory(levels);
  }
}

void ensureDirectoryWithParents(const wchar_t* directory) {
  if (ensureDirectory(directory)) {
    return;
  }
  ensureParentDirectory(directory);
  ensureDirectory(directory);
}
