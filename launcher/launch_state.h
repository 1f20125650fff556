// The launcher's process-wide state: one record with static storage, all zero when the
// process starts, never freed. The run sequence fills it in order; the console control handler
// (parent run only) reads childProcess, cleanupEnabled, extractionDirectoryCreated,
// extractionDirectory, filesOpenedAhead and runMarker from its own thread, after passing
// stopGate, so each of those is complete before the handler can act on it.
//
// What lives here: what outlasts the one call of a module that works on it, that is, what one
// step of the run leaves for a later step or another module (the attached data and its
// cursor, the extraction directory, the decoder set up before the sweep and used by the walk,
// the registry of directories that the base, the extraction directory and the files share),
// and everything that a thread of another module reads: the console handler and the session
// window (stopRequested, stopGate, childProcess, the files opened ahead). What a module only
// uses within one of its own calls, behind its functions, stays in that module, file-static:
// the writer pool (attached/file_writers.cpp) and the thread working ahead of it
// (attached/directories_ahead.cpp, attached/files_ahead.cpp), all three within
// extractFilesOrAbort. No other module can then reach into it, and their headers say what of
// them a stop needs (only the gate and the parked handles here). The types of the extraction
// fields come from attached/extraction_state.h, which holds types only.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "attached/attached_format.h"
#include "attached/extraction_state.h"

// Capacities in wide characters, terminator included.
inline constexpr uint64_t kPathCapacity = 4096;
inline constexpr uint64_t kOwnPathCapacity = 4097;
inline constexpr uint64_t kCommandLineCapacity = 32768;

enum class LaunchRole { Parent, Child };

struct LaunchState {
  // The fully qualified extraction directory. Written by computeExtractionDirectoryOrAbort
  // before the console handler is registered; read-only afterwards (extraction, main module,
  // removal).
  wchar_t extractionDirectory[kPathCapacity];

  // The compiled-in attached data and its length. Set by the run sequence before the header
  // is validated; never change afterwards.
  const uint8_t* attachedData;
  uint64_t attachedDataSize;

  // This executable's path as GetModuleFileNameW reports it. Empty until executablePathOrAbort
  // first needs it (role selection, or the parent run's handover to its child); read at most
  // once per process and never changed afterwards.
  wchar_t executablePath[kOwnPathCapacity];

  // Canonical form of executablePath. Empty until role selection first needs it (selectRole
  // when a parent is named, or the parent run's check that its child will recognise it);
  // computed at most once per process.
  wchar_t canonicalExecutablePath[kOwnPathCapacity];

  // 0 at start; set to 1 by the run sequence once the header is valid, in both roles, and never
  // cleared. The console handler and the final removal remove nothing while it is 0.
  // Volatile: the handler thread reads it.
  volatile uint8_t cleanupEnabled;

  // The main module's path (extraction directory, "\", first entry's name). Written by the
  // child run before startMainModuleOrAbort; the entry point keeps a pointer to it.
  wchar_t mainModulePath[kPathCapacity];

  // The child's command line, rebuilt from empty by buildChildCommandLineOrAbort; in a launcher
  // that runs a program, the program's, made by prepareProgramOrAbort.
  wchar_t childCommandLine[kCommandLineCapacity];

  // The child's process handle while the child runs, else null. Shared with the console
  // handler through an atomic hand-off: whoever exchanges it for null owns the handle and is
  // the one who closes it.
  //
  // launchChildAndWaitOrAbort publishes it with InterlockedExchangePointer right after the child is
  // created, but never waits on it: it waits on, and reads the exit code from, a private
  // duplicate that only it closes, because the handler may take and close the published handle
  // at any moment. After the wait it takes the published handle back with
  // InterlockedExchangePointer(&childProcess, nullptr) and closes it only if it got a non-null
  // value. The handler does the same exchange before it closes, so the handle is closed exactly
  // once even when two events overlap.
  HANDLE volatile childProcess;

  // 0 at start; set to 1 (InterlockedExchange) by launchChildAndWait once its wait for the
  // child has returned, before it takes childProcess back; never cleared. A handler that finds
  // no child handle then knows that the child has ended already (by the very event, perhaps,
  // which reached it first) rather than not started yet.
  volatile LONG childEnded;

  // 0 at start; set to 1 (InterlockedExchange) by the console control handler, first thing, for
  // every event it acts on; never cleared. The main path reads it through stopWasRequested
  // between files and before it starts the child, and then writes and starts nothing more.
  volatile LONG stopRequested;

  // Held from each look at stopRequested until what was seen has been acted on: shared by each
  // extraction writer thread around each file it writes (the look, the directory, the whole
  // file, its close) and by the thread that works ahead of the writers around each directory
  // it makes and each file it opens (until the file is parked for its writer); exclusively by
  // the main path around the extraction directory's creation and around the child's start
  // (the look, the creation, the publication of childProcess, a second look, the child's
  // first instruction). A handler that has marked the stop acquires it exclusively and
  // releases it before it acts, so that it then finds extraction at rest: no file open but
  // those parked for their writers (which removal closes first), and either the child
  // published or the promise that none will start. Writers only try for it (a handler's wait
  // would block them); failing, they create nothing. All zero is an unlocked SRW lock.
  SRWLOCK stopGate;

  // How many console control handler calls, and session-end cleanups of the session window,
  // are under way right now (the system may run several on threads of their own). Raised and
  // lowered with Interlocked operations by each of them; the main path waits for it to fall to
  // 0 before it ends the run after an event, so that it never cuts a handler's wait or removal
  // short.
  volatile LONG activeConsoleHandlers;

  // 0 at start; set to 1 (InterlockedExchange) by a console control handler or the session
  // window, before it lowers activeConsoleHandlers, for every event that ends the run with
  // kConsoleEventExitCode: all of them but a Ctrl+C or Ctrl+Break that the child answered by
  // ending within the grace period. Never cleared. The main path reads it once the child has
  // ended and the handlers under way have returned, to choose between that code and the
  // child's.
  volatile LONG eventEndsRun;

  // The directory part of executablePath with its directory names in short form, without a
  // trailing backslash: the value of BRAXEL_ONEFILE_DIRECTORY. Written by
  // publishChildEnvironment in the parent run.
  wchar_t executableDirectory[kOwnPathCapacity];

  // Where the file table walk stands. Set up by validateAttachedDataHeaderOrAbort.
  FileTableCursor fileTableCursor;

  // The main module's target path: extraction directory, "\" and the first entry's name.
  // Written by buildTargetPathOrAbort in the child run. (The parent run's extraction composes each
  // file's path into the slot it hands to a writer thread instead.)
  wchar_t targetPath[kPathCapacity];

  // The zstd decoder with its input position and buffers (attached/stream_decoder.h). Set up
  // by createDecompressionStateOrAbort in the parent run only, before the stale sweep; used
  // and then released by extractFilesOrAbort. The child decodes nothing: all zero there.
  DecompressionState decompression;

  // Directories known to exist. Empty until the first directory is needed during extraction;
  // grows to at most 1,024 entries and is never freed.
  DirectoryRegistry directoryRegistry;

  // The marker beside the extraction directory (attached/run_marker.h), open and locked, from
  // createRunMarkerOrAbort (under stopGate, before extraction) until releaseRunMarker takes it with
  // InterlockedExchangePointer; null before, after, and in a run that has none (the child's).
  HANDLE volatile runMarker;

  // 1 once extractFilesOrAbort has created the extraction directory itself, new and private, just
  // before the first file, under stopGate; 0 before (and in the child run). Removal acts only
  // once it is 1: a directory that was in the way, or one never made, is not this run's.
  // Volatile: the handler thread reads it.
  volatile uint8_t extractionDirectoryCreated;

  // The files that the thread working ahead of the writers has opened and not yet handed to
  // one (attached/files_ahead.h): at parkingPlaceOf(file), the handle of file, or null. Here
  // and not in files_ahead because a stop closes them from the console handler's thread
  // (closeFilesOpenedAhead) before it removes the directory. A handle is parked under the stop
  // gate, held shared, and whoever exchanges it for null (takeHandleOpenedAhead) owns it and
  // closes it: the writer whose file it is, the discard at the end of extraction, or the stop.
  // All null in the child run.
  HANDLE volatile filesOpenedAhead[kFilesOpenedAheadLimit];
};

extern LaunchState g_launchState;

// g_launchState.executablePath, read on the first call. A path that cannot be read, or only in
// part, ends the launcher abnormally: a cut path would name another file, and nothing is ever
// truncated.
const wchar_t* executablePathOrAbort();

// Where the handle of a file opened ahead is parked in filesOpenedAhead: the file's position in
// the table modulo the limit, so always a place that exists.
inline uint64_t parkingPlaceOf(uint64_t file) { return file % kFilesOpenedAheadLimit; }

// Takes the handle parked for file in filesOpenedAhead (at parkingPlaceOf(file)), leaving
// null there: the caller owns it and closes it. Null when none is parked there. Any thread.
inline HANDLE takeHandleOpenedAhead(uint64_t file) {
  return static_cast<HANDLE>(InterlockedExchangePointer(&g_launchState.filesOpenedAhead[parkingPlaceOf(file)], nullptr));
}

// Closes every handle parked in filesOpenedAhead, from any thread: what a stop does once it
// has passed the stop gate, so that no file stays open in the directory it removes. The files
// stay, for the removal.
void closeFilesOpenedAhead();

// Whether a console event has been acted on. The main path asks between files and before it
// starts the child. A full-barrier read of the value the handler's InterlockedExchange wrote.
inline bool stopWasRequested() {
  return InterlockedCompareExchange(&g_launchState.stopRequested, 0, 0) != 0;
}
