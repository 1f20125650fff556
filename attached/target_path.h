// The target path of an extracted file: the extraction directory, "\" and the entry's name,
// composed into a buffer of kPathCapacity units, and the one way a target is first created.
// The walk, the writers and the thread that works ahead of them all compose and create their
// targets through these, so all of them agree on every file's path.
#pragma once

#include <windows.h>

#include "attached/attached_format.h"

// Composes target (kPathCapacity units): the extraction directory, "\" and entry's name.
// Returns false when that is over 4,095 units; an extraction directory that leaves no room
// for the separator ends the run abnormally.
[[nodiscard]] bool composeTargetPath(wchar_t* target, const FileTableEntry& entry);

// Reads the record at cursor as the parent's walk takes it: one the format accepts, with no
// second string, whose target path (into target, kPathCapacity units) fits. False where the
// walk stops with the attached-data message.
[[nodiscard]] bool readExtractableEntry(FileTableCursor* cursor, wchar_t* target, FileTableEntry* entry);

// composeTargetPath into g_launchState.targetPath; a path over 4,095 units ends the run with
// the attached-data message.
void buildTargetPathOrAbort(const FileTableEntry& entry);

// Creates path new, as every extracted file is first tried: for writing, shared with nobody,
// its security inherited from its directory. INVALID_HANDLE_VALUE when it cannot (also when
// something is there already).
HANDLE createNewTarget(const wchar_t* path);
