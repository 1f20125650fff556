// Removing an extraction directory: a removal that follows no link of any kind, shared among
// the calling thread and a few launcher threads, and a bounded retry around it. Used by the run sequence after the child has ended, by the
// console control handler, and by the sweep of stale extraction directories; the first two may
// run at the same time on the same tree, and each tolerates the other's deletions (an entry that
// has vanished counts as removed).
#pragma once

#include <windows.h>

#include <stdint.h>

// Removal attempts, and the pause after every failed one (the last included).
inline constexpr uint32_t kRemovalAttempts = 20;
inline constexpr uint32_t kRemovalPauseMilliseconds = 100;

// No deadline at all.
inline constexpr ULONGLONG kNoRemovalDeadline = ~0ull;

// What limits one removal besides the tree itself.
struct RemovalBounds {
  // The GetTickCount64() value from which the removal starts no further entry: it leaves what
  // is left where it is and reports it as staying. kNoRemovalDeadline: none.
  ULONGLONG deadline;
  // Only a real directory that belongs to the current user (isOwnedByCurrentUser) is
  // removed, never a file or anything of another user's: the sweep removes what it did not
  // make. Inside such a directory, private to its user, nobody else can have made anything.
  bool onlyOwnDirectory;
  // A path beyond the limits below fails its entry instead of ending the launcher: the sweep
  // never changes the run.
  bool leaveWhatDoesNotFit;
};

struct TreeRemoval {
  bool removed;             // everything at the path is gone (or never was there)
  uint64_t entriesRemoved;  // what this call removed: files, directories, the path itself
  uint64_t entriesLeft;     // what it tried and left: refused, a link, not listable, too long
};

// Removes whatever path names, within bounds. removed is true when everything at path is gone,
// or when nothing is there (a missing path counts as removed); false when anything stays.
//   - Every entry, path itself included, is opened as itself and removed through that handle,
//     and only when the handle's name shows that it stands where its directory's listing put
//     it (platform/entry_handle.h): a link of any kind, and anything whose place the system
//     cannot tell, stays, and what it points to is never entered or touched. Where Windows
//     opens a link as itself (a symbolic link, a junction), the link goes as a link; under
//     Wine 8, which cannot remove a Unix symbolic link without removing its target, it stays,
//     and the directories that hold it with it.
//   - A directory is emptied first, then removed, through the handle it was listed with. Its
//     subdirectories are queued as its listing finds them, and the calling thread and up to
//     three launcher threads (platform/launcher_threads.h; one removal at a time has them, a
//     second one at the same time works on its caller's thread alone) list them as they come;
//     the call returns once every directory is done with and every helper has let go of it.
//     A failed entry does not stop the others; a directory is attempted once everything below
//     it was removed, and is not when anything stays or it could not be enumerated at all.
//   - No attribute is ever changed: a read-only file stays, and so do the directories above it.
// A directory path of more than 4,093 characters (no room for "\*"), or an entry path of more
// than 4,095, ends the launcher abnormally, unless bounds.leaveWhatDoesNotFit. The walk keeps
// its state on the heap, so any depth that the path limit allows fits on any thread's stack;
// when that memory cannot be had at the start, the attempt fails and nothing is touched, and a
// directory found without memory for its record stays.
TreeRemoval removeDirectoryTreeWithin(const wchar_t* path, const RemovalBounds& bounds);

// removeDirectoryTreeWithin without a deadline, for a tree this run made: its removed.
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
