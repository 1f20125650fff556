#include "child/directory_removal.h"

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

namespace {

// Every level below the top directory adds a backslash and a name of at least one character,
// and a directory is enumerated only while its path leaves room for "\*" (at most 4,093
// characters), so a walk never holds more directories open than this.
constexpr uint64_t kMaxOpenDirectories = kPathCapacity / 2;

enum class EntryOutcome { Removed, Failed, Directory };

// The part of the removal that needs no enumeration: a path whose attributes cannot be read
// counts as removed; a reparse point goes as a link, never followed; any other non-directory
// is deleted. Only a real directory is left for the caller to empty.
EntryOutcome removeUnlessDirectory(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return EntryOutcome::Removed;
  }
  BOOL removed;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) : DeleteFileW(path);
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    removed = DeleteFileW(path);
  } else {
    return EntryOutcome::Directory;
  }
  return removed ? EntryOutcome::Removed : EntryOutcome::Failed;
}

// One directory whose enumeration is under way.
struct OpenDirectory {
  HANDLE find;
  uint64_t pathLength;  // its path is the first pathLength characters of RemovalWalk::path
  bool result;          // whether every entry handled so far was removed
};

// The whole state of one removal, on the heap: each directory on the way down shares the one
// path buffer (a directory's path is a prefix of its entries' paths) and keeps only its
// enumeration handle and two numbers. A walk with a path buffer per level on the stack would
// need megabytes at the depth the path limit allows, more than a console handler's thread has.
struct RemovalWalk {
  wchar_t path[kPathCapacity];
  OpenDirectory open[kMaxOpenDirectories];
};

bool isDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Starts the enumeration of the directory whose path is the first length characters of
// walk->path; entry receives its first entry. Ends the launcher abnormally when "\*" does not
// fit. The path buffer holds the directory's path again on return.
HANDLE beginEnumeration(RemovalWalk* walk, uint64_t length, WIN32_FIND_DATAW* entry) {
  uint64_t patternLength = length;
  appendWideCharOrAbort(walk->path, kPathCapacity, &patternLength, L'\\');
  appendWideCharOrAbort(walk->path, kPathCapacity, &patternLength, L'*');
  HANDLE find = FindFirstFileW(walk->path, entry);
  walk->path[length] = L'\0';
  return find;
}

}  // namespace

bool removeDirectoryTree(const wchar_t* path) {
  EntryOutcome top = removeUnlessDirectory(path);
  if (top != EntryOutcome::Directory) {
    return top == EntryOutcome::Removed;
  }

  RemovalWalk* walk = static_cast<RemovalWalk*>(malloc(sizeof(RemovalWalk)));
  if (walk == nullptr) {
    return false;  // nothing touched; the caller's next attempt may find memory
  }
  copyWideOrAbort(walk->path, kPathCapacity, path);

  WIN32_FIND_DATAW entry;
  uint64_t depth = 0;
  OpenDirectory* current = &walk->open[0];
  current->pathLength = wcslen(walk->path);
  current->result = true;
  current->find = beginEnumeration(walk, current->pathLength, &entry);
  if (current->find == INVALID_HANDLE_VALUE) {
    free(walk);
    return false;  // not enumerable: the directory itself is not attempted
  }

  // entry holds the next entry of the innermost open directory while haveEntry is true.
  bool haveEntry = true;
  for (;;) {
    current = &walk->open[depth];
    if (!haveEntry) {
      // Its contents are done with: the directory itself is attempted whatever became of them.
      FindClose(current->find);
      walk->path[current->pathLength] = L'\0';
      bool directoryRemoved = RemoveDirectoryW(walk->path) != FALSE;
      bool result = current->result && directoryRemoved;
      if (depth == 0) {
        free(walk);
        return result;
      }
      depth--;
      current = &walk->open[depth];
      current->result = current->result && result;
      walk->path[current->pathLength] = L'\0';
      haveEntry = FindNextFileW(current->find, &entry) != FALSE;
      continue;
    }

    if (!isDotOrDotDot(entry.cFileName)) {
      uint64_t length = current->pathLength;
      appendWideCharOrAbort(walk->path, kPathCapacity, &length, L'\\');
      appendWideOrAbort(walk->path, kPathCapacity, &length, entry.cFileName, wcslen(entry.cFileName));
      EntryOutcome outcome = removeUnlessDirectory(walk->path);
      if (outcome == EntryOutcome::Directory) {
        HANDLE find = beginEnumeration(walk, length, &entry);
        if (find != INVALID_HANDLE_VALUE) {
          if (depth + 1 >= kMaxOpenDirectories) {
            abortLauncher();  // cannot happen within the path limit; never write past the array
          }
          depth++;
          walk->open[depth].find = find;
          walk->open[depth].pathLength = length;
          walk->open[depth].result = true;
          continue;  // entry now holds the subdirectory's first entry
        }
        outcome = EntryOutcome::Failed;
      }
      current->result = current->result && outcome == EntryOutcome::Removed;
      walk->path[current->pathLength] = L'\0';
    }
    haveEntry = FindNextFileW(current->find, &entry) != FALSE;
  }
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
    return;  // nothing of ours there: never made, or someone else's in the way
  }
  // An open file cannot be removed. Extraction holds none once its writers have stopped; a
  // stop that ends the run before then has passed the stop gate, and what is left open is a
  // file opened ahead of its writer, parked in the launch state for this (launch_state.h).
  closeFilesOpenedAhead();
  removeDirectoryWithRetries(g_launchState.extractionDirectory);
}
