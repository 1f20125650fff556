// One copy of the application in the cache, <base>\<name>\<content key>: its completion record,
// the lock that every instance running it holds, and the check a start makes before it runs it.
//
// The completion record (kCopyRecordName, at the copy's top) is the last file written into a
// staging directory, after every file of the application has been written and closed without
// error; a copy without a valid record is never run. It holds kCopyRecordTag, the content key,
// the number of files and, for the contents check, the SHA-256 of every 8 MiB piece of every
// file in table order (one piece for an empty file).
//
// The lock is the record itself, through share modes, which the system drops with the process:
//   - shared: open for reading, sharing reading only. Any number of instances hold it at once,
//     for their lifetime; while one does, nobody can write or delete the record.
//   - exclusive: open for reading, writing and deletion, sharing nothing, delete on close. Only
//     when no instance holds it shared; while it is held nobody can take it shared. Closing it
//     deletes the record, so that a copy taken exclusively is never run again, however far its
//     removal gets.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "spec/cache_field.h"

inline constexpr wchar_t kCopyRecordName[] = L"" BRAXEL_CACHE_RECORD_NAME;
inline constexpr char kCopyRecordTag[8] = {'B', 'X', 'C', 'O', 'P', 'Y', '0', '2'};

// path, "\" and name into buffer (kPathCapacity characters); false when they do not fit. The
// cache's paths never end the launcher: a path too long is a cache that cannot be used.
bool joinCachePath(wchar_t* buffer, const wchar_t* path, const wchar_t* name);

// What a start finds at a copy's path.
enum class CopyState {
  Missing,    // nothing there
  Valid,      // a copy that passed the check, locked shared by this process
  Damaged,    // a directory whose record or files fail the check; not locked
  Untrusted,  // a link, a junction, a file, or something whose owner is another user
};

// Whether path is a directory of this user's own (by platform/entry_handle.h's rule; main
// thread only), not a reparse point. *missing tells a path that does not exist from one that
// fails.
bool isOwnPlainDirectory(const wchar_t* path, bool* missing);

// Which files openCopy checks beyond the record.
enum class FileCheck {
  AsPacked,    // the check the executable asks for: every path's attributes, and with the contents check every byte
  RecordOnly,  // none: the copy that this start has just written and published itself
};

// Looks at the copy at path: takes the shared lock and checks it (the record, then as check
// says every file of the table by its attributes and with the contents check every byte).
// On Valid the lock's handle is in *lock and stays open for the process's life.
CopyState openCopy(const wchar_t* path, FileCheck check, HANDLE* lock);

// Takes the exclusive lock of the copy at path; null when an instance holds it or the record
// cannot be opened so.
HANDLE lockCopyExclusively(const wchar_t* path);

// Writes the completion record into the directory at path, whose files have all been written
// and closed; with the contents check first hashes every file. False when it cannot be written
// whole (the staging directory is then not to be published).
bool writeCopyRecord(const wchar_t* path);
