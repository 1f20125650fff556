#include "child/directory_removal.h"

#include <windows.h>

#include <stddef.h>
#include <stdlib.h>
#include <wchar.h>

#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "platform/entry_handle.h"
#include "platform/fatal_error.h"
#include "platform/launcher_threads.h"

namespace {

// What a file entry is opened with: to be removed, asked for its name and attributes.
constexpr DWORD kEntryAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// What a directory is opened with: that, and to be listed through the same handle, which stays
// open from its listing to its removal. Its entries are opened relative to it, so the system
// walks no path twice; and nothing lists it by its path, which under Wine 8 fails while a handle
// with delete access is open (FindFirstFileW shares no deletion). Removing it through that
// handle, checked when it was opened, acts on what was checked even if a directory on the way
// has been swapped for a link since: Windows deletes the object itself, and Wine 8, which
// deletes by the path the handle was opened by at its last close, first makes sure that the
// path still leads to the same file (device and inode), and deletes nothing otherwise.
constexpr DWORD kDirectoryAccess = kEntryAccess | FILE_LIST_DIRECTORY;

// Threads that help one removal besides its caller. Under Wine 8 every open, name, deletion
// and close is a request to the wineserver that waits some 30-50 us for its reply, mostly in
// context switches; threads overlap those waits. Four in all remove a tree of a thousand files
// in half the time of one; more gain nothing, the server answering one request at a time.
constexpr uint32_t kRemovalHelpers = 3;

// Bytes of directory entries read in one call, as FILE_ID_BOTH_DIR_INFO records: the listing
// through a handle that Windows Vista has already (the other classes came with Windows 8).
constexpr DWORD kListingBytes = 64 * 1024;

// A directory path leaves room for "\*" (at most 4,093 characters) and an entry path for its
// terminator (at most 4,095), as when directories were listed by their paths.
constexpr uint64_t kMaxEntryPath = kPathCapacity - 1;
constexpr uint64_t kMaxDirectoryPath = kPathCapacity - 3;

enum class EntryOutcome { Removed, Failed, Directory };

// A directory of the tree, on the heap from the listing that found it until it is done with:
// listed, its entries removed or left, its subdirectories done with, then itself removed or
// left. Nothing of the walk lives on a thread's stack, so any depth that the path limit allows
// fits on any thread.
struct FoundDirectory {
  FoundDirectory* parent;      // the directory that listed it (null for the top), which is done
                               // with only after it, so its handle and name stay valid
  FoundDirectory* nextQueued;  // the next directory waiting to be listed, while it waits
  HANDLE handle;               // opened as itself and checked, from its listing to its removal;
                               // INVALID_HANDLE_VALUE before, or when it could not be
  uint64_t pathLength;         // characters of its path: the path given and the names below
  uint64_t ownName;            // where its own name starts in name
  uint64_t nameLength;         // characters of name: its parent's handle name, a backslash
                               // (none after a volume's root) and its own name
  uint32_t pending;            // its listing (1) and its subdirectories not yet done with;
                               // under the removal's lock
  bool result;                 // whether everything below it handled so far was removed, or
                               // for one never opened, whether it had vanished; under the lock
  wchar_t name[1];             // nameLength characters, allocated with the record
};

// One removal, shared by its caller and the launcher threads that help it.
struct SharedRemoval {
  SRWLOCK lock;                  // guards everything below but bounds, and every pending and result
  CONDITION_VARIABLE changed;    // a directory queued, or the last busy worker done
  FoundDirectory* queue;         // directories waiting to be listed, the last found first: the
                                 // walk goes down before across and holds few directories open
  uint32_t busy;                 // workers listing a directory taken from the queue
  uint32_t helpersAsked;         // launcher threads started to help, at most kRemovalHelpers
  uint32_t helpersInside;        // helpers that have joined and not left; under g_helpLock
  bool cutShort;                 // the deadline has passed: no further entry or directory starts
  bool topRemoved;               // the top directory's outcome, once it is done with
  uint64_t entriesRemoved;       // the totals of the workers that have left
  uint64_t entriesLeft;
  const RemovalBounds* bounds;
};

// What one worker of a removal keeps to itself, on the heap.
struct RemovalWorker {
  SharedRemoval* removal;
  uint64_t entriesRemoved;
  uint64_t entriesLeft;
  HandleName entryName;                       // the name of the entry opened last
  alignas(8) uint8_t listing[kListingBytes];  // FILE_ID_BOTH_DIR_INFO records
};

// The one removal at a time that launcher threads started to help join (the console
// handler's removal beside the run's works alone), and the helpers' comings and goings.
SRWLOCK g_helpLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_helperLeft = CONDITION_VARIABLE_INIT;
SharedRemoval* g_helpWanted = nullptr;

bool isDotOrDotDot(const wchar_t* name, uint64_t length) {
  return name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'));
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Whether a path of length characters fits under limit. What does not ends the launcher
// abnormally, unless the bounds say to leave it.
bool fitsPath(const SharedRemoval* removal, uint64_t length, uint64_t limit) {
  if (length > limit) {
    if (!removal->bounds->leaveWhatDoesNotFit) {
      abortLauncher();
    }
    return false;
  }
  return true;
}

// deleteThroughHandle, counted.
bool removeThroughHandle(RemovalWorker* worker, HANDLE handle) {
  bool removed = deleteThroughHandle(handle);
  (removed ? worker->entriesRemoved : worker->entriesLeft)++;
  return removed;
}

// Whether handle, just opened, stands where the entry entryName (entryLength characters) of
// directory must: its name is the directory's, a backslash and the entry's. Closes it when not.
bool standsInItsPlace(RemovalWorker* worker, HANDLE handle, const wchar_t* directoryName, uint64_t directoryLength,
                      const wchar_t* entryName, uint64_t entryLength) {
  if (readHandleName(handle, &worker->entryName) &&
      isNameOfEntry(worker->entryName, directoryName, directoryLength, entryName, entryLength)) {
    return true;
  }
  // A link (what was opened stands elsewhere), or a place the system cannot tell.
  CloseHandle(handle);
  return false;
}

// Opens the entry entryName of directory as itself, relative to the directory's handle, and
// returns the handle when it stands where its name says. INVALID_HANDLE_VALUE otherwise, with
// *missing set when nothing is there at all (gone already: the other remover, or the system).
HANDLE openCheckedEntry(RemovalWorker* worker, const FoundDirectory& directory, const wchar_t* entryName,
                        uint64_t entryLength, DWORD access, bool* missing) {
  HANDLE entry = openEntryItselfWithin(directory.handle, entryName, entryLength, access, missing);
  if (entry != INVALID_HANDLE_VALUE &&
      !standsInItsPlace(worker, entry, directory.name, directory.nameLength, entryName, entryLength)) {
    entry = INVALID_HANDLE_VALUE;
  }
  return entry;
}

// A record for the directory entryName (entryLength characters) of parent, whose path has
// pathLength characters, not yet opened. Null when its handle name would not fit (its place
// could not be told) or no memory can be had.
FoundDirectory* newFoundDirectory(FoundDirectory* parent, const wchar_t* parentName, uint64_t parentNameLength,
                                  const wchar_t* entryName, uint64_t entryLength, uint64_t pathLength) {
  uint64_t separator = parentNameLength > 0 && parentName[parentNameLength - 1] == L'\\' ? 0 : 1;
  uint64_t nameLength = parentNameLength + separator + entryLength;
  if (nameLength > kHandleNameCapacity) {
    return nullptr;
  }
  FoundDirectory* directory =
      static_cast<FoundDirectory*>(malloc(offsetof(FoundDirectory, name) + (nameLength + 1) * sizeof(wchar_t)));
  if (directory == nullptr) {
    return nullptr;
  }
  directory->parent = parent;
  directory->nextQueued = nullptr;
  directory->handle = INVALID_HANDLE_VALUE;
  directory->pathLength = pathLength;
  directory->ownName = parentNameLength + separator;
  directory->nameLength = nameLength;
  directory->pending = 1;
  directory->result = true;
  wmemcpy(directory->name, parentName, parentNameLength);
  if (separator != 0) {
    directory->name[parentNameLength] = L'\\';
  }
  wmemcpy(directory->name + directory->ownName, entryName, entryLength);
  directory->name[nameLength] = L'\0';
  return directory;
}

void helpTheWantedRemoval();

// Starts a launcher thread to help removal, unless it has all its helpers or another removal
// has them. A thread that cannot be had leaves the work to the others.
void askForHelp(SharedRemoval* removal) {
  AcquireSRWLockExclusive(&g_helpLock);
  bool ours = g_helpWanted == nullptr || g_helpWanted == removal;
  if (ours) {
    g_helpWanted = removal;
  }
  ReleaseSRWLockExclusive(&g_helpLock);
  if (ours) {
    (void)startLauncherThread(helpTheWantedRemoval);
  }
}

// Queues directory, a subdirectory found in its parent's listing, for any worker to list.
void queueDirectory(SharedRemoval* removal, FoundDirectory* directory) {
  AcquireSRWLockExclusive(&removal->lock);
  directory->parent->pending++;
  directory->nextQueued = removal->queue;
  removal->queue = directory;
  bool askHelp = removal->helpersAsked < kRemovalHelpers;
  removal->helpersAsked += askHelp ? 1 : 0;
  WakeConditionVariable(&removal->changed);
  ReleaseSRWLockExclusive(&removal->lock);
  if (askHelp) {
    askForHelp(removal);
  }
}

// Done with what concerns directory (result: whether all of it went): its parent learns it,
// and every directory whose last pending part this was is removed in turn, up the tree, each
// through its own handle, unless anything below it stays or the walk was cut short.
void finishPart(RemovalWorker* worker, FoundDirectory* directory, bool result) {
  SharedRemoval* removal = worker->removal;
  AcquireSRWLockExclusive(&removal->lock);
  for (;;) {
    directory->result = directory->result && result;
    directory->pending--;
    if (directory->pending > 0) {
      break;
    }
    bool everythingBelowWent = directory->result;
    bool cutShort = removal->cutShort;
    ReleaseSRWLockExclusive(&removal->lock);
    if (directory->handle == INVALID_HANDLE_VALUE) {
      result = everythingBelowWent;  // never opened: it had vanished (true), or it stays
    } else if (everythingBelowWent && !cutShort) {
      result = removeThroughHandle(worker, directory->handle);
    } else {
      CloseHandle(directory->handle);
      result = false;
    }
    FoundDirectory* parent = directory->parent;
    free(directory);
    AcquireSRWLockExclusive(&removal->lock);
    if (parent == nullptr) {
      removal->topRemoved = result;
      break;
    }
    directory = parent;
  }
  ReleaseSRWLockExclusive(&removal->lock);
}

// Whether the deadline has passed; the first worker to see it cuts the walk short for all.
bool deadlinePassed(SharedRemoval* removal) {
  if (GetTickCount64() < removal->bounds->deadline) {
    return false;
  }
  AcquireSRWLockExclusive(&removal->lock);
  removal->cutShort = true;
  ReleaseSRWLockExclusive(&removal->lock);
  return true;
}

// Handles one entry of directory's listing: a file (or a link that Windows opens as itself) is
// removed as it stands, a subdirectory queued. Whether it went, or will be dealt with in its
// own time.
bool handleEntry(RemovalWorker* worker, FoundDirectory* directory, const FILE_ID_BOTH_DIR_INFO& entry) {
  SharedRemoval* removal = worker->removal;
  const wchar_t* entryName = entry.FileName;
  uint64_t entryLength = entry.FileNameLength / sizeof(wchar_t);
  uint64_t pathLength = directory->pathLength + 1 + entryLength;
  if (!fitsPath(removal, pathLength, kMaxEntryPath)) {
    worker->entriesLeft++;  // a path too long, left as the bounds say
    return false;
  }
  if ((entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A directory, by its listing: emptied first, then removed.
    FoundDirectory* found = fitsPath(removal, pathLength, kMaxDirectoryPath)
                                ? newFoundDirectory(directory, directory->name, directory->nameLength, entryName,
                                                    entryLength, pathLength)
                                : nullptr;
    if (found == nullptr) {
      worker->entriesLeft++;  // not listable, or its name too long: left, and the directory above
      return false;
    }
    queueDirectory(removal, found);
    return true;
  }
  bool missing = false;
  HANDLE opened = openCheckedEntry(worker, *directory, entryName, entryLength, kEntryAccess, &missing);
  if (opened != INVALID_HANDLE_VALUE) {
    return removeThroughHandle(worker, opened);
  }
  worker->entriesLeft += missing ? 0 : 1;
  return missing;
}

// Opens directory, taken from the queue, relative to its parent's handle and checked as any
// entry is. False when it cannot be, with *missing set when it had vanished.
bool openFoundDirectory(RemovalWorker* worker, FoundDirectory* directory, bool* missing) {
  const FoundDirectory& parent = *directory->parent;
  HANDLE opened = openCheckedEntry(worker, parent, directory->name + directory->ownName,
                                   directory->nameLength - directory->ownName, kDirectoryAccess, missing);
  if (opened == INVALID_HANDLE_VALUE) {
    worker->entriesLeft += *missing ? 0 : 1;
    return false;
  }
  directory->handle = opened;
  return true;
}

// Lists directory, taken from the queue, through its handle and handles every entry; then done
// with its listing (finishPart). A directory that cannot be listed at all is not attempted.
void listDirectory(RemovalWorker* worker, FoundDirectory* directory) {
  SharedRemoval* removal = worker->removal;
  bool missing = false;
  if (deadlinePassed(removal) ||
      (directory->handle == INVALID_HANDLE_VALUE && !openFoundDirectory(worker, directory, &missing))) {
    finishPart(worker, directory, missing);
    return;
  }
  bool result = true;
  bool first = true;
  bool cutShort = false;
  while (!cutShort) {
    if (!GetFileInformationByHandleEx(directory->handle, FileIdBothDirectoryInfo, worker->listing, kListingBytes)) {
      DWORD error = GetLastError();
      if (first && error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
        worker->entriesLeft++;  // not listable: the directory itself is not attempted
        CloseHandle(directory->handle);
        directory->handle = INVALID_HANDLE_VALUE;
        result = false;
      }
      break;  // the end of the listing, or a failure that the directory's own removal meets
    }
    first = false;
    // Every record is checked to lie inside the buffer, whatever the system wrote.
    for (uint64_t offset = 0; kListingBytes - offset >= offsetof(FILE_ID_BOTH_DIR_INFO, FileName);) {
      const FILE_ID_BOTH_DIR_INFO& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(worker->listing + offset);
      if (entry.FileNameLength > kListingBytes - offset - offsetof(FILE_ID_BOTH_DIR_INFO, FileName)) {
        break;
      }
      uint64_t entryLength = entry.FileNameLength / sizeof(wchar_t);
      if (entryLength > 0 && !isDotOrDotDot(entry.FileName, entryLength)) {
        if (deadlinePassed(removal)) {
          cutShort = true;
          result = false;
          break;
        }
        result = handleEntry(worker, directory, entry) && result;
      }
      if (entry.NextEntryOffset == 0 || entry.NextEntryOffset >= kListingBytes - offset) {
        break;
      }
      offset += entry.NextEntryOffset;
    }
  }
  finishPart(worker, directory, result);
}

// Lists directories from removal's queue until none is queued and no worker lists any more
// (then the whole tree is done with), and adds the worker's counts to the removal's.
void workOnRemoval(RemovalWorker* worker) {
  SharedRemoval* removal = worker->removal;
  AcquireSRWLockExclusive(&removal->lock);
  for (;;) {
    while (removal->queue == nullptr && removal->busy > 0) {
      SleepConditionVariableSRW(&removal->changed, &removal->lock, INFINITE, 0 /* exclusive */);
    }
    FoundDirectory* directory = removal->queue;
    if (directory == nullptr) {
      break;
    }
    removal->queue = directory->nextQueued;
    removal->busy++;
    ReleaseSRWLockExclusive(&removal->lock);
    listDirectory(worker, directory);
    AcquireSRWLockExclusive(&removal->lock);
    removal->busy--;
    if (removal->busy == 0 && removal->queue == nullptr) {
      WakeAllConditionVariable(&removal->changed);  // all done: the waiting workers leave
    }
  }
  removal->entriesRemoved += worker->entriesRemoved;
  removal->entriesLeft += worker->entriesLeft;
  ReleaseSRWLockExclusive(&removal->lock);
}

RemovalWorker* newWorker(SharedRemoval* removal) {
  RemovalWorker* worker = static_cast<RemovalWorker*>(malloc(sizeof(RemovalWorker)));
  if (worker != nullptr) {
    worker->removal = removal;
    worker->entriesRemoved = 0;
    worker->entriesLeft = 0;
  }
  return worker;
}

// A launcher thread's work: joins the removal that wants help, if any still does, and works on
// it until it is done.
void helpTheWantedRemoval() {
  RemovalWorker* worker = newWorker(nullptr);
  if (worker == nullptr) {
    return;
  }
  AcquireSRWLockExclusive(&g_helpLock);
  SharedRemoval* removal = g_helpWanted;
  if (removal != nullptr) {
    removal->helpersInside++;
  }
  ReleaseSRWLockExclusive(&g_helpLock);
  if (removal != nullptr) {
    worker->removal = removal;
    workOnRemoval(worker);
    AcquireSRWLockExclusive(&g_helpLock);
    removal->helpersInside--;
    WakeAllConditionVariable(&g_helperLeft);
    ReleaseSRWLockExclusive(&g_helpLock);
  }
  free(worker);
}

// The top of the walk: path itself (length characters), checked against its directory's
// handle name. Returns Directory with *top, the record of the directory to empty, opened for
// listing; Removed or Failed otherwise.
EntryOutcome openTop(RemovalWorker* worker, wchar_t* path, uint64_t length, FoundDirectory** top) {
  wchar_t* lastBackslash = wcsrchr(path, L'\\');
  if (lastBackslash == nullptr || lastBackslash[1] == L'\0') {
    return EntryOutcome::Failed;  // no directory to tell its place by: never touched
  }
  HandleName* parentName = &worker->entryName;
  if (!readNameOfDirectoryOf(path, lastBackslash, parentName)) {
    // Nothing can be below a directory that is not there.
    return isMissing(GetLastError()) ? EntryOutcome::Removed : EntryOutcome::Failed;
  }
  uint64_t parentNameLength = parentName->length;
  const wchar_t* topName = lastBackslash + 1;
  uint64_t topLength = wcslen(topName);
  FoundDirectory* record = newFoundDirectory(nullptr, parentName->text, parentNameLength, topName, topLength, length);
  if (record == nullptr) {
    return EntryOutcome::Failed;
  }
  bool onlyOwn = worker->removal->bounds->onlyOwnDirectory;
  EntryOutcome outcome = EntryOutcome::Failed;
  HANDLE opened = openEntryItself(path, kEntryAccess | (onlyOwn ? READ_CONTROL : 0));
  if (opened == INVALID_HANDLE_VALUE) {
    outcome = isMissing(GetLastError()) ? EntryOutcome::Removed : EntryOutcome::Failed;
  } else if (standsInItsPlace(worker, opened, record->name, parentNameLength, topName, topLength)) {
    // Not from a listing: its handle says what it is.
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool known = GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) != FALSE;
    bool directory = known && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!known || (onlyOwn && (!directory || !isOwnedByCurrentUser(opened)))) {
      CloseHandle(opened);
    } else if (!directory) {
      outcome = removeThroughHandle(worker, opened) ? EntryOutcome::Removed : EntryOutcome::Failed;
    } else {
      // Opened again to be listed as well (a file is never opened for reading), and checked
      // again: the directory may have been swapped in the meantime.
      CloseHandle(opened);
      if (fitsPath(worker->removal, length, kMaxDirectoryPath)) {
        opened = openEntryItself(path, kDirectoryAccess);
        if (opened != INVALID_HANDLE_VALUE &&
            standsInItsPlace(worker, opened, record->name, parentNameLength, topName, topLength)) {
          record->handle = opened;
          *top = record;
          return EntryOutcome::Directory;
        }
      }
      // not enumerable: the directory itself is not attempted
    }
  }
  free(record);
  return outcome;
}

}  // namespace

TreeRemoval removeDirectoryTreeWithin(const wchar_t* path, const RemovalBounds& bounds) {
  TreeRemoval outcome = {false, 0, 0};
  SharedRemoval* removal = static_cast<SharedRemoval*>(malloc(sizeof(SharedRemoval)));
  wchar_t* pathCopy = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  RemovalWorker* worker = newWorker(removal);
  if (removal == nullptr || pathCopy == nullptr || worker == nullptr) {
    free(removal);
    free(pathCopy);
    free(worker);
    return outcome;  // nothing touched; the caller's next attempt may find memory
  }
  *removal = {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, nullptr, 0, 0, 0, false, false, 0, 0, &bounds};
  uint64_t length = wcslen(path);
  FoundDirectory* top = nullptr;
  EntryOutcome opened = EntryOutcome::Failed;
  if (fitsPath(removal, length, kMaxEntryPath)) {
    wmemcpy(pathCopy, path, length + 1);
    opened = openTop(worker, pathCopy, length, &top);
  }
  free(pathCopy);
  if (opened != EntryOutcome::Directory) {
    bool removed = opened == EntryOutcome::Removed;
    // What stays is path itself (counted already when its own deletion was refused).
    outcome = {removed, worker->entriesRemoved,
               removed || worker->entriesLeft > 0 ? worker->entriesLeft : 1};
    free(worker);
    free(removal);
    return outcome;
  }

  removal->queue = top;
  workOnRemoval(worker);
  free(worker);
  // Every directory is done with; helpers that joined may still be on their way out.
  AcquireSRWLockExclusive(&g_helpLock);
  if (g_helpWanted == removal) {
    g_helpWanted = nullptr;
  }
  while (removal->helpersInside > 0) {
    SleepConditionVariableSRW(&g_helperLeft, &g_helpLock, INFINITE, 0 /* exclusive */);
  }
  ReleaseSRWLockExclusive(&g_helpLock);
  outcome = {removal->topRemoved, removal->entriesRemoved, removal->entriesLeft};
  free(removal);
  return outcome;
}

bool removeDirectoryTree(const wchar_t* path) {
  return removeDirectoryTreeWithin(path, {kNoRemovalDeadline, false, false}).removed;
}

RemovalOutcome removeDirectoryWithRetries(const wchar_t* path) {
  RemovalOutcome outcome = {0, false};
  while (outcome.attempts < kRemovalAttempts) {
    outcome.attempts++;
    if (removeDirectoryTree(path)) {
      outcome.removed = true;
      break;
    }
    // Another thread may still hold a file open in the tree (the extraction writing, the
    // other remover); give it time before the next attempt.
    Sleep(kRemovalPauseMilliseconds);
  }
  return outcome;
}

void removeExtractionDirectory() {
  if (!g_launchState.extractionDirectoryCreated) {
    releaseRunMarker(true /* no directory of ours to keep it for */);
    return;  // nothing of ours there: never made, or someone else's in the way
  }
  // An open file cannot be removed. Extraction holds none once its writers have stopped; a
  // stop that ends the run before then has passed the stop gate, and what is left open is a
  // file opened ahead of its writer, parked in the launch state for this (launch_state.h).
  closeFilesOpenedAhead();
  releaseRunMarker(removeDirectoryWithRetries(g_launchState.extractionDirectory).removed);
}
