// The parent run's marker beside its extraction directory (attached/run_marker_format.h): the
// claim that the directory is in use, which another run can test across process namespaces
// and machines. A process id means something only to the system that gave it: under Wine each
// wineserver (each prefix, each user) numbers its own processes, and a base on \\server\share
// is shared by machines. A byte-range lock is seen wherever the file is: Wine's server turns
// LockFileEx into a Unix fcntl lock, which every wineserver on the machine sees (a lock held in
// one prefix makes LockFileEx fail with ERROR_LOCK_VIOLATION in another, and is gone once its
// process or its whole wineserver ends), and SMB carries locks to the server. The system
// releases a lock when its process ends, however it ends, so a marker whose text is complete
// and whose lock can be had proves that its run is over.
//
// The marker is created new (never one that is there already), private as the directory is,
// and before the directory: while the directory exists and its run lives, the lock is held.
// The text is written once the lock is held, so a marker without it (a run caught between its
// creation and its lock, or one that could not lock) proves nothing and is left alone.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "attached/run_marker_format.h"

// The marker's path is the extraction directory's followed by this.
inline constexpr wchar_t kRunMarkerSuffix[] = L"" BRAXEL_RUN_MARKER_SUFFIX;

// Parent run, right before the extraction directory is created, under stopGate after the
// last look at the stop: creates the marker of g_launchState.extractionDirectory, locks it,
// writes the text and keeps it open in g_launchState.runMarker for the rest of the run. A marker that is already there ends the run
// as a directory in the way does ("Error, extraction directory '<path>' already exists.",
// exit code 2): the name is taken. Any other failure leaves the run without a marker, silently:
// it runs as ever, and only a sweep after a run killed from outside cannot remove its directory.
void createRunMarkerOrAbort();

// Takes g_launchState.runMarker, if any, and gives it up: deletes it when directoryGone, else
// unlocks it and leaves it, with its text, for a later run's sweep. Safe to call from several
// threads at once: only the one that takes the handle acts.
void releaseRunMarker(bool directoryGone);

// What a marker opened by the sweep (read and write access) says. The sweep holds the lock
// from lockRunMarker until it closes the handle or calls unlockRunMarker.
bool lockRunMarker(HANDLE marker);
void unlockRunMarker(HANDLE marker);

// A directory that a sweep could remove nothing of (read-only files, links, files that a
// program the application started still holds) is left alone for a while: kFirstRetryDelay
// after the first such sweep, twice as long after each further one, up to kFruitlessSweepMarks
// of them (some five and a half hours), so that what no sweep can remove costs a start
// nothing, and what a program held goes once it has ended.
inline constexpr uint32_t kFruitlessSweepMarks = 12;
inline constexpr ULONGLONG kFirstRetryDelayMilliseconds = 10000;

// Reads a locked marker: true when it holds the text, followed only by fruitless-sweep marks,
// whose number is then set in *fruitlessSweeps; false for anything else (no text yet).
bool readRunMarker(HANDLE marker, uint32_t* fruitlessSweeps);

// Whether the retry delay after fruitlessSweeps fruitless sweeps has passed since the
// marker's last write. A last write that is later than now (a clock that differs) waits.
bool runMarkerIsDue(HANDLE marker, uint32_t fruitlessSweeps);

// Records one more fruitless sweep in a locked marker that readRunMarker found to have
// fruitlessSweeps of them: a mark behind them, or the last one written again at the limit.
// Silent.
void recordFruitlessSweep(HANDLE marker, uint32_t fruitlessSweeps);
