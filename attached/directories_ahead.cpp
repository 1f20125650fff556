#include "attached/directories_ahead.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_format.h"
#include "attached/directory_registry.h"
#include "attached/files_ahead.h"
#include "attached/name_analysis.h"
#include "attached/target_path.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/launcher_threads.h"

namespace {

struct DirectoriesAhead {
  SRWLOCK lock;                // guards running and stopAsked
  CONDITION_VARIABLE stopped;  // signalled when running turns false
  bool running;
  bool stopAsked;
  FileTableCursor tableStart;  // the cursor at the table's first file
  bool (*writerFailed)();      // whether a writer has failed, as the walk gave it
  FileTableEntry* entries;     // the thread's table once it has ended, for stopMakingDirectoriesAhead
};

DirectoriesAhead g_ahead = {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, false, false, {}, nullptr, nullptr};

bool stopAsked() {
  AcquireSRWLockShared(&g_ahead.lock);
  bool asked = g_ahead.stopAsked;
  ReleaseSRWLockShared(&g_ahead.lock);
  return asked;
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
  if (stopAsked() || g_ahead.writerFailed() || !TryAcquireSRWLockShared(gate)) {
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
      openFilesAhead(entries, count, g_ahead.writerFailed);
    }
  }
  AcquireSRWLockExclusive(&g_ahead.lock);
  g_ahead.entries = entries;  // until the files opened ahead and not taken are discarded
  g_ahead.running = false;
  WakeAllConditionVariable(&g_ahead.stopped);
  ReleaseSRWLockExclusive(&g_ahead.lock);
}

}  // namespace

void startMakingDirectoriesAhead(const FileTableCursor& tableStart, bool (*writerFailed)()) {
  g_ahead.stopAsked = false;
  resetFilesAhead();
  g_ahead.tableStart = tableStart;
  g_ahead.writerFailed = writerFailed;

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
  uint64_t directoryCount = 0;
  DirectoryOfFile* directories =
      entries != nullptr ? directoriesOnlyLaterFilesNeed(entries, count, failedFile, &directoryCount) : nullptr;
  wchar_t* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  if (directories != nullptr && path != nullptr) {
    // Deepest first: a directory goes only once it is empty.
    for (uint64_t i = 0; i < directoryCount; i++) {
      if (composeTargetPath(path, *directories[i].entry)) {
        path[wcslen(path) - (directories[i].entry->nameLength - directories[i].length)] = L'\0';
        RemoveDirectoryW(path);
      }
    }
  }
  free(path);
  free(directories);
  free(entries);
}
