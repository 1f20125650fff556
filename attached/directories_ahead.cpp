#include "attached/directories_ahead.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_format.h"
#include "attached/directory_registry.h"
#include "attached/file_extraction.h"
#include "attached/file_writers.h"
#include "attached/files_ahead.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/launcher_threads.h"

namespace {

// The first length units of a file's name: the whole name (a file) or a part ending before a
// separator (one of its directories).
struct NameKey {
  const FileTableEntry* entry;
  uint32_t length;
  bool isFile;
};

struct DirectoriesAhead {
  SRWLOCK lock;                // guards running and stopAsked
  CONDITION_VARIABLE stopped;  // signalled when running turns false
  bool running;
  bool stopAsked;
  FileTableCursor tableStart;  // the cursor at the table's first file
  FileTableEntry* entries;     // the thread's table once it has ended, for stopMakingDirectoriesAhead
};

DirectoriesAhead g_ahead = {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, false, false, {}, nullptr};

bool stopAsked() {
  AcquireSRWLockShared(&g_ahead.lock);
  bool asked = g_ahead.stopAsked;
  ReleaseSRWLockShared(&g_ahead.lock);
  return asked;
}

wchar_t upperAscii(uint16_t unit) {
  return static_cast<wchar_t>(unit >= L'a' && unit <= L'z' ? unit - (L'a' - L'A') : unit);
}

// Whether every component of the name is plain (see directories_ahead.h).
bool isPlainName(const FileTableEntry& entry) {
  uint32_t componentStart = 0;
  for (uint32_t i = 0; i <= entry.nameLength; i++) {
    uint16_t unit = i < entry.nameLength ? nameUnitAt(entry, i) : L'\\';
    if (unit == L'\\') {
      uint32_t length = i - componentStart;
      if (length == 0) {
        return false;
      }
      uint16_t last = nameUnitAt(entry, i - 1);
      if (last == L'.' || last == L' ') {
        return false;  // also "." and ".."
      }
      componentStart = i + 1;
      continue;
    }
    if (unit < 0x20 || unit > 0x7e || unit == L'~' || unit == L':' || unit == L'/') {
      return false;
    }
  }
  return true;
}

// Orders names without regard to case (plain names are ASCII, where that is unambiguous).
int compareNames(const NameKey& a, const NameKey& b) {
  uint32_t common = a.length < b.length ? a.length : b.length;
  for (uint32_t i = 0; i < common; i++) {
    wchar_t x = upperAscii(nameUnitAt(*a.entry, i));
    wchar_t y = upperAscii(nameUnitAt(*b.entry, i));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.length != b.length) {
    return a.length < b.length ? -1 : 1;
  }
  return 0;
}

// By name, and for one name its directories before its files.
int compareKeys(const void* left, const void* right) {
  const NameKey& a = *static_cast<const NameKey*>(left);
  const NameKey& b = *static_cast<const NameKey*>(right);
  int byName = compareNames(a, b);
  return byName != 0 ? byName : static_cast<int>(a.isFile) - static_cast<int>(b.isFile);
}

// Every directory of every file (isFile false) and, with files, every file (isFile true),
// sorted by name without regard to case; null when memory is short.
NameKey* sortedNames(const FileTableEntry* entries, uint64_t count, bool withFiles, uint64_t* keyCount) {
  *keyCount = 0;
  for (uint64_t i = 0; i < count; i++) {
    *keyCount += withFiles ? 1 : 0;
    for (uint32_t u = 0; u < entries[i].nameLength; u++) {
      *keyCount += nameUnitAt(entries[i], u) == L'\\' ? 1 : 0;
    }
  }
  NameKey* keys = static_cast<NameKey*>(malloc((*keyCount + 1) * sizeof(NameKey)));
  if (keys == nullptr) {
    return nullptr;
  }
  uint64_t k = 0;
  for (uint64_t i = 0; i < count; i++) {
    for (uint32_t u = 0; u < entries[i].nameLength; u++) {
      if (nameUnitAt(entries[i], u) == L'\\') {
        keys[k++] = {&entries[i], u, false};
      }
    }
    if (withFiles) {
      keys[k++] = {&entries[i], entries[i].nameLength, true};
    }
  }
  qsort(keys, *keyCount, sizeof(NameKey), compareKeys);
  return keys;
}

// Longer names first.
int compareLengthsDeepestFirst(const void* left, const void* right) {
  uint32_t a = static_cast<const NameKey*>(left)->length;
  uint32_t b = static_cast<const NameKey*>(right)->length;
  return a == b ? 0 : (a > b ? -1 : 1);
}

// Names that meet without regard to case.
struct NameClashes {
  bool fileAndDirectory;  // some file's path is also a directory of another file
  bool twoFiles;          // two files have one path
};

// Both true when memory is short: then nothing is made.
NameClashes findNameClashes(const FileTableEntry* entries, uint64_t count) {
  uint64_t keyCount = 0;
  NameKey* keys = sortedNames(entries, count, true /* with files */, &keyCount);
  if (keys == nullptr) {
    return {true, true};
  }
  // Equal names sort together, directories before files.
  NameClashes clashes = {false, false};
  for (uint64_t i = 1; i < keyCount; i++) {
    if (keys[i].isFile && compareNames(keys[i - 1], keys[i]) == 0) {
      clashes.fileAndDirectory = clashes.fileAndDirectory || !keys[i - 1].isFile;
      clashes.twoFiles = clashes.twoFiles || keys[i - 1].isFile;
    }
  }
  free(keys);
  return clashes;
}

// The table's files from tableStart on, up to the entry marked last or the first record the
// walk would refuse (those after it are never extracted). Null, with nothing to make, when any
// name is not plain or memory is short.
FileTableEntry* readPlainEntries(uint64_t* count) {
  FileTableCursor cursor = g_ahead.tableStart;
  uint64_t capacity = 256;
  FileTableEntry* entries = static_cast<FileTableEntry*>(malloc(capacity * sizeof(FileTableEntry)));
  *count = 0;
  wchar_t* target = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  bool plain = entries != nullptr && target != nullptr;
  while (plain) {
    FileTableEntry entry = {};
    if (!readExtractableEntry(&cursor, target, &entry)) {
      break;
    }
    if (!isPlainName(entry)) {
      plain = false;
      break;
    }
    if (*count == capacity) {
      capacity *= 2;
      FileTableEntry* grown = static_cast<FileTableEntry*>(realloc(entries, capacity * sizeof(FileTableEntry)));
      if (grown == nullptr) {
        plain = false;
        break;
      }
      entries = grown;
    }
    entries[(*count)++] = entry;
    if (entry.flags & LastEntry) {
      break;
    }
  }
  free(target);
  if (!plain) {
    free(entries);
    return nullptr;
  }
  return entries;
}

// Makes one directory under the stop gate. False once the run is stopping: nothing more then.
bool makeDirectory(const wchar_t* path) {
  SRWLOCK* gate = &g_launchState.stopGate;
  if (stopAsked() || fileWriterFailed() || !TryAcquireSRWLockShared(gate)) {
    return false;
  }
  if (stopWasRequested()) {
    ReleaseSRWLockShared(gate);
    return false;
  }
  if (CreateDirectoryW(path, nullptr /* default security: inherited from the parent */) ||
      GetLastError() == ERROR_ALREADY_EXISTS /* a writer was first */) {
    recordDirectory(path);
  }
  ReleaseSRWLockShared(gate);
  return true;
}

// Whether the level path[0, end) is one the previous file's directory passed through: made
// then (or refused, and asking again changes nothing). Files of one directory come together
// in a table, so most levels are; a tree with more directories than the registry holds would
// otherwise ask the system again for every level of every file.
bool passedBefore(const wchar_t* path, uint64_t end, const wchar_t* previous, uint64_t previousLength) {
  return end <= previousLength && wcsncmp(path, previous, end) == 0 &&
         (previous[end] == L'\\' || previous[end] == L'\0');
}

// Makes the directories of every file, from the top down, in table order. False when it
// stopped before the last file (a stop, a writer's failure, the pool's end, memory).
bool makeEveryDirectory(const FileTableEntry* entries, uint64_t count) {
  wchar_t* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  wchar_t* previous = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  uint64_t previousLength = 0;
  bool going = path != nullptr && previous != nullptr;
  for (uint64_t file = 0; going && file < count; file++) {
    if (!composeTargetPath(path, entries[file])) {
      going = false;
      break;
    }
    // Each level from the top down; a level this process knows of costs no system call.
    uint64_t length = wcslen(path);
    uint64_t nameStart = length - entries[file].nameLength;
    uint64_t directoryEnd = 0;
    for (uint64_t i = nameStart; i < length && going; i++) {
      if (path[i] != L'\\') {
        continue;
      }
      directoryEnd = i;
      if (passedBefore(path, i, previous, previousLength)) {
        continue;
      }
      path[i] = L'\0';
      if (!isDirectoryRecorded(path)) {
        going = makeDirectory(path);
      }
      path[i] = L'\\';
    }
    wcsncpy(previous, path, directoryEnd);
    previous[directoryEnd] = L'\0';
    previousLength = directoryEnd;
  }
  free(previous);
  free(path);
  return going;
}

void makeDirectoriesAhead() {
  uint64_t count = 0;
  FileTableEntry* entries = readPlainEntries(&count);
  if (entries != nullptr) {
    NameClashes clashes = findNameClashes(entries, count);
    if (!clashes.fileAndDirectory && makeEveryDirectory(entries, count) && !clashes.twoFiles) {
      openFilesAhead(entries, count);
    }
  }
  AcquireSRWLockExclusive(&g_ahead.lock);
  g_ahead.entries = entries;  // until the files opened ahead and not taken are discarded
  g_ahead.running = false;
  WakeAllConditionVariable(&g_ahead.stopped);
  ReleaseSRWLockExclusive(&g_ahead.lock);
}

}  // namespace

void startMakingDirectoriesAhead(const FileTableCursor& tableStart) {
  g_ahead.stopAsked = false;
  resetFilesAhead();
  g_ahead.tableStart = tableStart;

  FileTableCursor cursor = tableStart;
  uint64_t files = 0;
  while (files < kFilesForDirectoriesAhead) {
    FileTableEntry entry = {};
    if (readFileTableRecord(g_launchState.attachedData, &cursor, &entry) != FormatFault::None) {
      return;
    }
    files += 1;
    if (entry.flags & LastEntry) {
      break;
    }
  }
  if (files < kFilesForDirectoriesAhead) {
    return;
  }
  g_ahead.running = true;
  if (!startLauncherThread(makeDirectoriesAhead)) {
    g_ahead.running = false;
  }
}

void stopMakingDirectoriesAhead() {
  stopOpeningFilesAhead();
  AcquireSRWLockExclusive(&g_ahead.lock);
  g_ahead.stopAsked = true;
  while (g_ahead.running) {
    SleepConditionVariableSRW(&g_ahead.stopped, &g_ahead.lock, INFINITE, 0 /* exclusive */);
  }
  FileTableEntry* entries = g_ahead.entries;
  g_ahead.entries = nullptr;
  ReleaseSRWLockExclusive(&g_ahead.lock);
  if (entries != nullptr) {
    discardFilesOpenedAhead(entries);
    free(entries);
  }
}

void removeDirectoriesOfFilesAfter(uint64_t failedFile) {
  uint64_t count = 0;
  FileTableEntry* entries = readPlainEntries(&count);
  uint64_t keyCount = 0;
  NameKey* keys = entries != nullptr ? sortedNames(entries, count, false /* directories only */, &keyCount) : nullptr;
  wchar_t* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  if (keys != nullptr && path != nullptr) {
    // Each directory (a run of names equal without regard to case) is removed, by one of its
    // spellings, unless a file up to the failed one lies below it.
    uint64_t kept = 0;
    for (uint64_t start = 0; start < keyCount;) {
      uint64_t end = start + 1;
      bool needed = static_cast<uint64_t>(keys[start].entry - entries) <= failedFile;
      while (end < keyCount && compareNames(keys[start], keys[end]) == 0) {
        needed = needed || static_cast<uint64_t>(keys[end].entry - entries) <= failedFile;
        end += 1;
      }
      if (!needed) {
        keys[kept++] = keys[start];
      }
      start = end;
    }
    // Deepest first: a directory goes only once it is empty.
    qsort(keys, kept, sizeof(NameKey), compareLengthsDeepestFirst);
    for (uint64_t i = 0; i < kept; i++) {
      if (composeTargetPath(path, *keys[i].entry)) {
        path[wcslen(path) - (keys[i].entry->nameLength - keys[i].length)] = L'\0';
        RemoveDirectoryW(path);
      }
    }
  }
  free(path);
  free(keys);
  free(entries);
}
