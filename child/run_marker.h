// The parent run's marker beside its extraction directory (child/run_marker_format.h): the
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

#include "child/run_marker_format.h"

// The marker's path is the extraction directory's followed by this.
inline constexpr wchar_t kRunMarkerSuffix[] = L"" BRAXEL_RUN_MARKER_SUFFIX;

// Parent run, after the sweep and before extraction, under stopGate: creates the marker of
// g_launchState.extractionDirectory, locks it, writes the text and keeps it open in
// g_launchState.runMarker for the rest of the run. A marker that is already there ends the run
// as a directory in the way does ("Error, extraction directory '<path>' already exists.",
// exit code 2): the name is taken. Any other failure leaves the run without a marker, silently:
// it runs as ever, and only a sweep after a run killed from outside cannot remove its directory.
void createRunMarker();

// Takes g_launchState.runMarker, if any, and gives it up: deletes it when directoryGone, else
// unlocks it and leaves it, with its text, for a later run's sweep. Safe to call from several
// threads at once: only the one that takes the handle acts.
void releaseRunMarker(bool directoryGone);

// What a marker opened by the sweep (read and write access) says. The sweep holds the lock
// from lockRunMarker until it closes the handle or calls unlockRunMarker.
bool lockRunMarker(HANDLE marker);
void unlockRunMarker(HANDLE marker);

// Reads a locked marker: true when it holds the text, followed only by fruitless-sweep marks,
// whose number is then set in *fruitlessSweeps; false for anything else (no text yet).
bool readRunMarker(HANDLE marker, uint32_t* fruitlessSweeps);

// Appends one fruitless-sweep mark to a locked marker that readRunMarker found to have
// fruitlessSweeps of them. Silent.
void recordFruitlessSweep(HANDLE marker, uint32_t fruitlessSweeps);

// How many fruitless sweeps make the sweep pass a marker by.
inline constexpr uint32_t kFruitlessSweepLimit = BRAXEL_RUN_MARKER_FRUITLESS_LIMIT;
