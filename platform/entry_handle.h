// A directory entry opened as itself, and what its open handle proves: where it stands and
// who owns it. Used wherever the launcher deletes what it did not create a moment before (the
// removal of an extraction directory, the sweep of stale ones), so that it never acts on what a
// link stands for.
//
// On Windows, FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, never its
// target. Under Wine 8 the open follows a Unix symbolic link whatever the flags: one to a file
// looks like that file (attributes 0x20, the target's file id and link count, in listings and
// through the handle), one to a directory is a directory reparse point in listings but a plain
// directory through the handle (a link that leads nowhere is left out of listings), and
// DeleteFileW, RemoveDirectoryW or a delete disposition on the handle remove the target. What
// gives a link away there is the name the system keeps for the handle: the target's real path,
// where anything else has its own. So an entry counts as itself only when its handle's name is
// its directory's handle name, a backslash and the entry's name; a directory's name comes from
// its own handle, checked the same way, so the check holds along the whole path and also
// catches a directory on the way that was swapped for a link.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <stdint.h>

// Opens path as itself (a reparse point at its last component is not followed), for a file
// or a directory alike, with access and every kind of sharing. INVALID_HANDLE_VALUE on
// failure, GetLastError() as the system left it.
HANDLE openEntryItself(const wchar_t* path, DWORD access);

// Opens the entry name (nameLength characters, a name without backslashes) of the directory
// that directory is a handle of, as itself, with access and every kind of sharing, as
// openEntryItself opens a path. Relative to a handle already checked, the system walks no path
// again. INVALID_HANDLE_VALUE on failure (also when ntdll lacks the call, which no Windows
// does), with *missing set when nothing is there by that name.
HANDLE openEntryItselfWithin(HANDLE directory, const wchar_t* name, uint64_t nameLength, DWORD access, bool* missing);

// Marks what handle stands for (opened with DELETE) for deletion, which happens once its last
// handle is closed, and closes handle. Whether the mark was accepted: not for a read-only file
// or a directory with entries.
bool deleteThroughHandle(HANDLE handle);

// A handle's name as the system keeps it, the volume's device and the path from its root
// (Windows: "\Device\HarddiskVolume3\Users\ana\AppData\Local\Temp\onefile_...", Wine 8:
// "\??\C:\users\ana\Temp\onefile_..."), not terminated; a volume's root ends in a backslash.
// header and text are laid out as NtQueryObject writes the name, with room for
// kHandleNameCapacity characters and the terminator the system may add.
inline constexpr uint64_t kHandleNameCapacity = 4096;
struct HandleName {
  UNICODE_STRING header;                  // as the system wrote it
  wchar_t text[kHandleNameCapacity + 1];  // the name's characters
  uint64_t length;                        // how many, set by readHandleName
};

// Reads handle's name into *name. False when the system keeps none or a longer one: an entry
// whose place cannot be told is never taken for itself.
bool readHandleName(HANDLE handle, HandleName* name);

// Reads the name of the directory that holds the entry at path (followed, as any path to it
// is) into *name; lastBackslash points at the backslash before the entry's name. The path is
// cut there for the moment and restored, GetLastError() kept as the open left it. A volume's
// root keeps its backslash ("C:" alone would be the drive's current directory).
bool readNameOfDirectoryOf(wchar_t* path, wchar_t* lastBackslash, HandleName* name);

// Whether name is exactly the first directoryLength characters of directoryName, a backslash
// (none after a volume's root, whose name ends in one) and the entryLength characters of
// entryName.
bool isNameOfEntry(const HandleName& name, const wchar_t* directoryName, uint64_t directoryLength,
                   const wchar_t* entryName, uint64_t entryLength);

// Deletes the entry entryName at path, of the directory whose handle name is directoryName,
// when it stands there as itself (a link in its place is left). Whether nothing is left there
// by that name: true also when nothing was there.
bool deleteEntryOf(const wchar_t* path, const HandleName& directoryName, const wchar_t* entryName);

// Whether handle (opened with READ_CONTROL) belongs to the current user: its owner is the
// token's user or the owner the token gives what it creates (TokenOwner; an elevated
// administrator's new files belong to the Administrators group). Under Wine 8 a file of another
// Unix user has the owner S-1-5-7 (anonymous logon), one of this Unix user the token's user.
// False whenever anything cannot be read. The parent run's main thread only: the token's
// identities are read once and kept.
bool isOwnedByCurrentUser(HANDLE handle);
