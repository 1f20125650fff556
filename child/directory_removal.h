// Removing the extraction directory: a depth-first removal that never enters reparse points,
// and a bounded retry around it. Used by the run sequence after the child has ended and by the
// console control handler; both may run at the same time on the same tree, and each tolerates
// the other's deletions (an entry that has vanished counts as removed).
#pragma once

#include <stdint.h>

// Removal attempts, and the pause after every failed one (the last included).
inline constexpr uint32_t kRemovalAttempts = 20;
inline constexpr uint32_t kRemovalPauseMilliseconds = 100;

// Removes whatever path names. Returns true when everything at path is gone, or when path's
// attributes cannot be read (a missing path counts as removed); false when anything stays.
//   - A reparse point (directory link, junction, file link) is removed as a link; the tree it
//     points to is never entered.
//   - A directory is emptied depth-first, then removed. Every entry is examined afresh (the
//     enumeration's attributes are not trusted), a failed entry does not stop the others, and
//     the directory itself is attempted whatever happened to its contents, unless it could not
//     be enumerated at all.
//   - No attribute is ever changed: a read-only file stays, and so do the directories above it.
// A directory path of more than 4,093 characters (no room for "\*"), or an entry path of more
// than 4,095, ends the launcher abnormally. The walk keeps its state on the heap, so any depth
// that the path limit allows fits on any thread's stack; when that memory cannot be had, the
// attempt fails (returns false) and nothing is touched.
bool removeDirectoryTree(const wchar_t* path);

struct RemovalOutcome {
  uint32_t attempts;  // removeDirectoryTree calls made, 1 to kRemovalAttempts
  bool removed;       // whether the last of them succeeded
};

// Calls removeDirectoryTree(path) until it succeeds, at most kRemovalAttempts times, sleeping
// kRemovalPauseMilliseconds after every failure. Gives up silently.
RemovalOutcome removeDirectoryWithRetries(const wchar_t* path);

// removeDirectoryWithRetries on g_launchState.extractionDirectory, but only when this run
// created it (extractionDirectoryCreated); callers never learn the outcome. Callers call it
// only once cleanupEnabled is set.
void removeExtractionDirectory();
