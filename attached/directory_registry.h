// Creating the directories that extracted files go into. The registry remembers every
// directory this process created or found, so a thousand files in one directory cost one
// system call for it, and a missing directory is made by climbing to the nearest ancestor that
// exists and creating the missing levels from the top down. The parent run's writer threads
// use it at once: the registry's lock guards its entries, and the system calls are made
// outside it (two threads creating the same directory both succeed; it is recorded once).
#pragma once

#include <windows.h>

#include <stdint.h>

#include "attached/extraction_state.h"  // DirectoryRegistry, kept in g_launchState.directoryRegistry

// Whether path is recorded: this process created or found it (exactly this spelling).
bool isDirectoryRecorded(const wchar_t* path);

// True when path exists as a directory afterwards, or is taken to exist: the profile
// directory once known, a recorded path, a bare drive designator such as "D:" (never recorded),
// or a path that CreateDirectoryW creates or reports as already present. Records what it
// creates or finds while there is room.
bool ensureDirectory(const wchar_t* path);

// Makes sure the directory that contains path exists: climbs from path's parent towards the
// root until ensureDirectory succeeds or no separator is left, then calls ensureDirectory for
// each missing level from the top down. Results are not reported; a level that cannot be made
// shows up later, when the file below it cannot be opened. Iterative, so a path with as many
// levels as 4,095 units allow needs no more stack than one with a single level.
// A climb that reaches a level outside the extraction directory expands the profile directory
// first; the process ends (fatalSpecError) when "{HOME}" cannot be expanded.
void ensureParentDirectory(const wchar_t* path);

// The directory step for the directory a file goes into: ensureDirectory, and when that fails
// ensureParentDirectory and ensureDirectory once more. No result, for the reason above.
void ensureDirectoryWithParents(const wchar_t* directory);

// Records path as an existing directory when there is room and it is not recorded yet.
// A copy that cannot be allocated leaves the path unrecorded: the registry only saves system
// calls, and a later lookup reaches CreateDirectoryW, which reports the directory as present.
void recordDirectory(const wchar_t* path);

// The index of the last "\" in path[1, length), or -1 when there is none. A separator in the
// first unit never counts, so "\" alone has no parent.
int64_t lastSeparatorAfterFirstUnit(const wchar_t* path, uint64_t length);
