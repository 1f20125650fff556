// Sweeping the extraction directories of runs that ended without removing them (killed from
// Task Manager, crashed, power lost): every parent run looks beside its own extraction
// directory before it extracts, and removes what a run that is over left there.
//
// A directory goes only when all of these hold:
//   - its name has the launcher's own form, onefile_<pid>_<6 digits>_<11 characters of
//     base64url> (parseExtractionDirectoryName);
//   - it is a real directory, never a link or a junction;
//   - the process of that id is gone, has ended, or started after the directory was made
//     (the id was reused). A process that cannot be asked (access denied, any other refusal)
//     counts as running.
// The sweep is bounded (kSweepBudgetMilliseconds, then it stops after the directory under way;
// the next run goes on) and silent: nothing it meets changes the run.
#pragma once

#include <windows.h>

#include <stdint.h>

// How long one sweep may go on starting new removals.
inline constexpr ULONGLONG kSweepBudgetMilliseconds = 100;

// Whether name (one path component) has the form of an extraction directory's name; sets
// *processId to the id in it. Ids above 2^32 - 1 do not have the form.
bool parseExtractionDirectoryName(const wchar_t* name, uint32_t* processId);

// Whether the run of the launcher with processId, whose directory was made at created, is
// over: no such process, or it has ended, or it started after created.
bool runIsOver(uint32_t processId, const FILETIME& created);

// Removes, within the budget, the directories of runs that are over from the directory that
// holds g_launchState.extractionDirectory. Parent run only, before extraction.
void sweepStaleExtractionDirectories();
