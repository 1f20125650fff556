#include "child/directory_removal.h"

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "platform/entry_handle.h"
#include "platform/fatal_error.h"

namespace {

// Every level below the top directory adds a backslash and a name of at least one character,
// and a directory is enumerated only while its path leaves room for "\*" (at most 4,093
// characters), so a walk never holds more directories open than this.
constexpr uint64_t kMaxOpenDirectories = kPathCapacity / 2;

// What an entry is opened with: to be removed, asked for its name and attributes. Nothing
// stays open while its directory is listed: a directory that is open for deletion cannot be
// listed under Wine 8, whose FindFirstFileW shares no deletion.
constexpr DWORD kEntryAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

enum class EntryOutcome { Removed, Failed, Directory };

// One directory whose enumeration is under way. Its handle name is not read on the way in:
// it is its parent's, a backslash and its own name, or else every entry below it fails the
// check against it; it is read when the directory itself is removed.
struct OpenDirectory {
  HANDLE find;
  uint64_t pathLength;        // its path is the first pathLength characters of RemovalWalk::path
  uint64_t ownName;           // where its own name starts in that path
  uint64_t nameLength;        // its handle name: the first nameLength characters of RemovalWalk::name
  uint64_t parentNameLength;  // its parent's: a prefix of its own
  bool result;                // whether every entry handled so far was removed
};

// The whole state of one removal, on the heap: each directory on the way down shares the one
// path buffer and the one name buffer (a directory's path and its handle name are prefixes of
// its entries') and keeps only its enumeration handle and a few numbers. A walk with buffers
// per level on the stack would need megabytes at the depth the path limit allows, more than a
// console handler's thread has.
struct RemovalWalk {
  wchar_t path[kPathCapacity];
  wchar_t name[kHandleNameCapacity];
  HandleName entryName;  // the name of the entry opened last
  OpenDirectory open[kMaxOpenDirectories];
  const RemovalBounds* bounds;
  uint64_t entriesRemoved;
  uint64_t entriesLeft;
};

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Appends text behind the first *length characters of walk->path when it fits with the
// terminator. What does not fit ends the launcher abnormally, unless the bounds say to leave it.
bool appendToPath(RemovalWalk* walk, uint64_t* length, const wchar_t* text, uint64_t textLength) {
  if (*length + textLength + 1 > kPathCapacity) {
    if (!walk->bounds->leaveWhatDoesNotFit) {
      abortLauncher();
    }
    return false;
  }
  wmemcpy(walk->path + *length, text, textLength);
  *length += textLength;
  walk->path[*length] = L'\0';
  return true;
}

// The handle name of the entry entryName of a directory whose handle name is the first
// directoryLength characters of walk->name, written behind them; its length, or 0 when it
// does not fit (the entry is then left: its place cannot be told).
uint64_t appendToName(RemovalWalk* walk, uint64_t directoryLength, const wchar_t* entryName) {
  uint64_t separator = directoryLength > 0 && walk->name[directoryLength - 1] == L'\\' ? 0 : 1;
  uint64_t entryLength = wcslen(entryName);
  if (directoryLength + separator + entryLength > kHandleNameCapacity) {
    return 0;
  }
  if (separator != 0) {
    walk->name[directoryLength] = L'\\';
  }
  wmemcpy(walk->name + directoryLength + separator, entryName, entryLength);
  return directoryLength + separator + entryLength;
}

// deleteThroughHandle, counted.
bool removeThroughHandle(RemovalWalk* walk, HANDLE handle) {
  bool removed = deleteThroughHandle(handle);
  (removed ? walk->entriesRemoved : walk->entriesLeft)++;
  return removed;
}

// Opens walk->path, the entry entryName of the directory whose handle name is the first
// directoryNameLength characters of walk->name, as itself, and returns the handle when it
// stands where its name says. INVALID_HANDLE_VALUE otherwise, with *missing set when nothing
// is there at all (gone already: the other remover, or the system).
HANDLE openCheckedEntry(RemovalWalk* walk, uint64_t directoryNameLength, const wchar_t* entryName, DWORD access,
                        bool* missing) {
  HANDLE entry = openEntryItself(walk->path, access);
  *missing = entry == INVALID_HANDLE_VALUE && isMissing(GetLastError());
  if (entry != INVALID_HANDLE_VALUE && (!readHandleName(entry, &walk->entryName) ||
                                        !isNameOfEntry(walk->entryName, walk->name, directoryNameLength, entryName))) {
    // A link (what was opened stands elsewhere), or a place the system cannot tell.
    CloseHandle(entry);
    entry = INVALID_HANDLE_VALUE;
  }
  return entry;
}

// Starts the enumeration of the directory whose path is the first length characters of
// walk->path and makes it the innermost open one, at depth; entry receives its first entry.
// False when "\*" does not fit (with the bounds' leave) or it cannot be listed. The path
// buffer holds the directory's path again on return.
bool enterDirectory(RemovalWalk* walk, uint64_t depth, uint64_t length, uint64_t ownName, uint64_t nameLength,
                    uint64_t parentNameLength, WIN32_FIND_DATAW* entry) {
  uint64_t patternLength = length;
  if (!appendToPath(walk, &patternLength, L"\\*", 2)) {
    return false;
  }
  HANDLE find = FindFirstFileW(walk->path, entry);
  walk->path[length] = L'\0';
  if (find == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (depth >= kMaxOpenDirectories) {
    abortLauncher();  // cannot happen within the path limit; never write past the array
  }
  walk->open[depth] = {find, length, ownName, nameLength, parentNameLength, true};
  return true;
}

// Removes the open directory at depth, now that its entries are done with, through a handle
// of its own checked as any entry's.
bool removeOpenDirectory(RemovalWalk* walk, const OpenDirectory& directory) {
  walk->path[directory.pathLength] = L'\0';
  bool missing = false;
  HANDLE self =
      openCheckedEntry(walk, directory.parentNameLength, walk->path + directory.ownName, kEntryAccess, &missing);
  if (self == INVALID_HANDLE_VALUE) {
    walk->entriesLeft += missing ? 0 : 1;
    return missing;
  }
  return removeThroughHandle(walk, self);
}

// The top of the walk: walk->path itself (length characters), checked against its
// directory's handle name, which goes to the start of walk->name. Returns Directory with its
// enumeration begun when there is a directory to empty; Removed or Failed otherwise.
EntryOutcome enterTop(RemovalWalk* walk, uint64_t length, WIN32_FIND_DATAW* entry) {
  wchar_t* lastBackslash = wcsrchr(walk->path, L'\\');
  if (lastBackslash == nullptr || lastBackslash[1] == L'\0') {
    return EntryOutcome::Failed;  // no directory to tell its place by: never touched
  }
  if (!readNameOfDirectoryOf(walk->path, lastBackslash, &walk->entryName)) {
    // Nothing can be below a directory that is not there.
    return isMissing(GetLastError()) ? EntryOutcome::Removed : EntryOutcome::Failed;
  }
  uint64_t parentNameLength = walk->entryName.byteLength / sizeof(wchar_t);
  wmemcpy(walk->name, walk->entryName.text, parentNameLength);
  const wchar_t* topName = lastBackslash + 1;
  bool onlyOwn = walk->bounds->onlyOwnDirectory;
  bool missing = false;
  HANDLE top = openCheckedEntry(walk, parentNameLength, topName, kEntryAccess | (onlyOwn ? READ_CONTROL : 0), &missing);
  if (top == INVALID_HANDLE_VALUE) {
    return missing ? EntryOutcome::Removed : EntryOutcome::Failed;
  }
  // Not from a listing: its handle says what it is.
  FILE_ATTRIBUTE_TAG_INFO tag;
  bool known = GetFileInformationByHandleEx(top, FileAttributeTagInfo, &tag, sizeof tag) != FALSE;
  bool directory = known && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!known || (onlyOwn && (!directory || !isOwnedByCurrentUser(top)))) {
    CloseHandle(top);
    return EntryOutcome::Failed;
  }
  if (!directory) {
    return removeThroughHandle(walk, top) ? EntryOutcome::Removed : EntryOutcome::Failed;
  }
  CloseHandle(top);
  uint64_t nameLength = appendToName(walk, parentNameLength, topName);
  uint64_t ownName = static_cast<uint64_t>(topName - walk->path);
  if (nameLength == 0 || !enterDirectory(walk, 0, length, ownName, nameLength, parentNameLength, entry)) {
    return EntryOutcome::Failed;  // not enumerable: the directory itself is not attempted
  }
  return EntryOutcome::Directory;
}

}  // namespace

TreeRemoval removeDirectoryTreeWithin(const wchar_t* path, const RemovalBounds& bounds) {
  TreeRemoval outcome = {false, 0, 0};
  RemovalWalk* walk = static_cast<RemovalWalk*>(malloc(sizeof(RemovalWalk)));
  if (walk == nullptr) {
    return outcome;  // nothing touched; the caller's next attempt may find memory
  }
  walk->bounds = &bounds;
  walk->entriesRemoved = 0;
  walk->entriesLeft = 0;
  uint64_t length = 0;
  WIN32_FIND_DATAW entry;
  EntryOutcome top = EntryOutcome::Failed;
  if (appendToPath(walk, &length, path, wcslen(path))) {
    top = enterTop(walk, length, &entry);
  }
  if (top != EntryOutcome::Directory) {
    bool removed = top == EntryOutcome::Removed;
    // What stays is path itself (counted already when its own deletion was refused).
    outcome = {removed, walk->entriesRemoved, removed || walk->entriesLeft > 0 ? walk->entriesLeft : 1};
    free(walk);
    return outcome;
  }

  // entry holds the next entry of the innermost open directory while haveEntry is true. Once
  // the deadline has passed, every open directory is closed as it stands.
  uint64_t depth = 0;
  bool haveEntry = true;
  bool cutShort = false;
  for (;;) {
    OpenDirectory* current = &walk->open[depth];
    if (!haveEntry) {
      // Its contents are done with: the directory itself is attempted whatever became of
      // them, unless the walk is cut short.
      FindClose(current->find);
      bool result = current->result && !cutShort && removeOpenDirectory(walk, *current);
      if (depth == 0) {
        outcome = {result, walk->entriesRemoved, walk->entriesLeft};
        free(walk);
        return outcome;
      }
      depth--;
      current = &walk->open[depth];
      current->result = current->result && result;
      walk->path[current->pathLength] = L'\0';
      haveEntry = !cutShort && FindNextFileW(current->find, &entry) != FALSE;
      continue;
    }
    if (GetTickCount64() >= bounds.deadline) {
      cutShort = true;
      haveEntry = false;
      current->result = false;
      continue;
    }

    if (!isDotOrDotDot(entry.cFileName)) {
      uint64_t entryLength = current->pathLength;
      bool removed = false;
      if (appendToPath(walk, &entryLength, L"\\", 1) &&
          appendToPath(walk, &entryLength, entry.cFileName, wcslen(entry.cFileName))) {
        DWORD attributes = entry.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          // A directory, by its listing: emptied first, then checked and removed.
          uint64_t nameLength = appendToName(walk, current->nameLength, entry.cFileName);
          if (nameLength != 0 && enterDirectory(walk, depth + 1, entryLength, current->pathLength + 1, nameLength,
                                                current->nameLength, &entry)) {
            depth++;
            continue;  // entry now holds the subdirectory's first entry
          }
          walk->entriesLeft++;  // not listable, or its name too long: left, and the directory above
        } else {
          // A file, or a link that Windows opens as itself: removed as it stands.
          bool missing = false;
          HANDLE opened = openCheckedEntry(walk, current->nameLength, entry.cFileName, kEntryAccess, &missing);
          if (opened != INVALID_HANDLE_VALUE) {
            removed = removeThroughHandle(walk, opened);
          } else {
            removed = missing;
            walk->entriesLeft += missing ? 0 : 1;
          }
        }
      } else {
        walk->entriesLeft++;  // a path too long, left as the bounds say
      }
      current->result = current->result && removed;
      walk->path[current->pathLength] = L'\0';
    }
    haveEntry = FindNextFileW(current->find, &entry) != FALSE;
  }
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
