#include "attached/files_ahead.h"

#include <stdlib.h>

#include "attached/target_path.h"
#include "launcher/launch_state.h"

namespace {

// Every field is read and written under lock. The handles themselves are parked in
// g_launchState.filesOpenedAhead, where a stop closes them from any thread (files_ahead.h).
struct FilesAhead {
  SRWLOCK lock;
  CONDITION_VARIABLE changed;  // a file opened or asked for, a stop
  uint64_t nextToOpen;         // the file the thread opens next (or is opening, while opening)
  uint64_t askedUpTo;          // files below it have been asked for by their writers
  bool opening;                // the thread is opening nextToOpen right now
  bool started;                // the thread has begun opening files
  bool caughtUp;               // a writer came to a file the thread had not opened yet
  bool stopAsked;
  // At each parking place (parkingPlaceOf), the file whose handle was parked there last; the
  // place holds it while g_launchState.filesOpenedAhead has a handle there.
  uint64_t parkedFile[kFilesOpenedAheadLimit];
};

FilesAhead g_filesAhead = {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, 0, 0, false, false, false, false, {}};

void lockAhead() { AcquireSRWLockExclusive(&g_filesAhead.lock); }
void unlockAhead() { ReleaseSRWLockExclusive(&g_filesAhead.lock); }

// Opens path new, as a writer opens it, and binds the handle to its file: under Wine the first
// write of a handle asks the wineserver for the file, and here that happens before any writer
// waits for it. A write of nothing changes nothing on Windows. Null when the file cannot be
// opened.
HANDLE openAndBind(const wchar_t* path) {
  HANDLE file = createNewTarget(path);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  DWORD written = 0;
  WriteFile(file, path, 0, &written, nullptr);  // binds only; a failure leaves that to the first real write
  return file;
}

}  // namespace

void resetFilesAhead() {
  lockAhead();
  g_filesAhead.nextToOpen = 0;
  g_filesAhead.askedUpTo = 0;
  g_filesAhead.opening = false;
  g_filesAhead.started = false;
  g_filesAhead.caughtUp = false;
  g_filesAhead.stopAsked = false;
  unlockAhead();
}

void openFilesAhead(const FileTableEntry* entries, uint64_t count, bool (*writerFailed)()) {
  FilesAhead& ahead = g_filesAhead;
  wchar_t* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  if (path == nullptr) {
    return;
  }
  lockAhead();
  ahead.started = true;
  for (;;) {
    // A file a writer has come to is the writer's.
    uint64_t file = ahead.nextToOpen > ahead.askedUpTo ? ahead.nextToOpen : ahead.askedUpTo;
    if (ahead.stopAsked || ahead.caughtUp || file >= count) {
      break;
    }
    if (file - ahead.askedUpTo >= kFilesOpenedAheadLimit) {
      SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0 /* exclusive */);
      continue;
    }
    ahead.nextToOpen = file;
    ahead.opening = true;
    unlockAhead();
    SRWLOCK* gate = &g_launchState.stopGate;
    bool holdsGate = TryAcquireSRWLockShared(gate);
    HANDLE handle = nullptr;
    if (holdsGate && !stopWasRequested() && !writerFailed() && composeTargetPath(path, entries[file])) {
      handle = openAndBind(path);
    }
    lockAhead();
    if (handle != nullptr) {
      ahead.parkedFile[parkingPlaceOf(file)] = file;
      g_launchState.filesOpenedAhead[parkingPlaceOf(file)] = handle;
    }
    // Parked before the gate is released: a stop that passes the gate finds it here.
    if (holdsGate) {
      ReleaseSRWLockShared(gate);
    }
    ahead.nextToOpen = file + 1;
    ahead.opening = false;
    WakeAllConditionVariable(&ahead.changed);
    if (handle == nullptr) {
      break;  // a stop, a writer's failure, or a failure this file's writer reports in its turn
    }
  }
  unlockAhead();
  free(path);
}

HANDLE takeFileOpenedAhead(uint64_t file) {
  FilesAhead& ahead = g_filesAhead;
  lockAhead();
  bool waited = false;
  while (ahead.opening && ahead.nextToOpen == file) {
    waited = true;
    SleepConditionVariableSRW(&ahead.changed, &ahead.lock, INFINITE, 0 /* exclusive */);
  }
  HANDLE handle = nullptr;
  if (ahead.parkedFile[parkingPlaceOf(file)] == file) {
    handle = takeHandleOpenedAhead(file);
  }
  // The writers have caught up with the thread: one thread opening for three writers would
  // only hold them up, so they create the rest themselves.
  if (ahead.started && (waited || handle == nullptr)) {
    ahead.caughtUp = true;
  }
  ahead.askedUpTo = file + 1;
  WakeAllConditionVariable(&ahead.changed);
  unlockAhead();
  return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

void stopOpeningFilesAhead() {
  lockAhead();
  g_filesAhead.stopAsked = true;
  WakeAllConditionVariable(&g_filesAhead.changed);
  unlockAhead();
}

void discardFilesOpenedAhead(const FileTableEntry* entries) {
  wchar_t* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  // Each parking place once (a place below the limit is its own parking place).
  for (uint64_t place = 0; place < kFilesOpenedAheadLimit; place++) {
    // Taken with an exchange, so a stop on another thread and this never both close it.
    HANDLE handle = takeHandleOpenedAhead(place);
    if (handle == nullptr) {
      continue;
    }
    CloseHandle(handle);
    // Made new by this run and never written: nothing of the application is lost. Without
    // memory for the path it stays, one file more, no worse.
    if (path != nullptr && composeTargetPath(path, entries[g_filesAhead.parkedFile[place]])) {
      DeleteFileW(path);
    }
  }
  free(path);
}
