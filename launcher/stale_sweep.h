// Sweeping the extraction directories of runs that ended without removing them (killed from
// Task Manager, crashed, power lost): every parent run looks beside its own extraction
// directory before it extracts, and removes what runs of the same user that are over left
// there. It works from the runs' markers (attached/run_marker.h), never from a directory alone;
// a directory goes only when all of these hold:
//   - its marker's name is a name of the launcher's own form, onefile_<pid>_<6 digits>_<11
//     characters of base64url> (parseExtractionDirectoryName), and the marker's suffix;
//   - the marker stands where its name says, not behind a link (platform/entry_handle.h), it
//     belongs to the current user, its lock can be had and it holds the marker's text: the
//     run that made the directory is over, wherever it ran;
//   - the directory beside it is a real directory of the current user's; its removal
//     (removeDirectoryTreeWithin) follows no link inside it.
// A directory without such a marker is never touched, nor is anything of another user's:
// another user's planted directory, a live run's, one made by a launcher that kept no markers.
// The marker goes with its directory. A sweep that could remove nothing of a directory (a
// read-only file, links, files still held) records it in the marker, and later sweeps leave
// that directory alone for a growing while (runMarkerIsDue). The sweep is bounded
// (kSweepBudgetMilliseconds; no new entry is started after it, inside a directory too, and the
// next run goes on) and silent: nothing it meets changes the run.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "platform/entry_handle.h"

// How long one sweep may go on starting new removals.
inline constexpr ULONGLONG kSweepBudgetMilliseconds = 100;

// Whether name (one path component) has the form of an extraction directory's name; sets
// *processId to the id in it. Ids above 2^32 - 1 do not have the form.
bool parseExtractionDirectoryName(const wchar_t* name, uint32_t* processId);

// The longest name of that form, and room for it with the terminator.
inline constexpr uint64_t kExtractionNameCapacity = 64;

// Whether name is an extraction directory's name followed by the marker's suffix; sets
// directoryName (kExtractionNameCapacity characters) to the directory's name.
bool parseRunMarkerName(const wchar_t* name, wchar_t* directoryName);

// Opens the run marker at path, the entry markerName of the directory whose handle name is
// directoryName, and returns it locked when its run is over and a sweep of it is due: it stands
// where its name says (not behind a link), belongs to the current user, its lock can be had, it
// holds the marker's text, and the delay after its *fruitlessSweeps fruitless sweeps has
// passed. INVALID_HANDLE_VALUE for anything else. Main thread only. The sweep below and the
// cache's sweep of staging directories judge runs by this alone.
HANDLE lockMarkerOfEndedRun(const wchar_t* path, const HandleName& directoryName, const wchar_t* markerName,
                            uint32_t* fruitlessSweeps);

// Once the directory at directoryPath (named directoryName, in the directory whose handle name
// is baseName) of a run that is over is gone: removes the splash's file beside it, unless a
// link stands in its place.
void deleteSplashFileOf(const wchar_t* directoryPath, const HandleName& baseName, const wchar_t* directoryName);

// Removes, within the budget, the directories of runs that are over from the directory that
// holds g_launchState.extractionDirectory, and their markers. Parent run only, before
// extraction, on the main thread.
void sweepStaleExtractionDirectories();
