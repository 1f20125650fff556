#include "launcher/run_sequence.h"

#include <windows.h>

#include "attached/attached_data.h"
#include "attached/file_extraction.h"
#include "attached/target_path.h"
#include "attached/stream_decoder.h"
#include "child/child_launch.h"
#include "child/console_handler.h"
#include "child/directory_removal.h"
#include "child/program_launch.h"
#include "launcher/cache_start.h"
#include "launcher/extraction_base.h"
#include "launcher/launch_state.h"
#include "launcher/main_module.h"
#include "launcher/role_selection.h"
#include "launcher/session_window.h"
#include "launcher/stale_sweep.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "splash/splash_events.h"

int32_t runLauncher(int32_t argc, wchar_t** argv) {
  // Keep the current directory out of the DLL search: a DLL planted there must never load.
  SetDllDirectoryW(L"");

  // Role and extraction directory: parent and child agree on both through the environment. A
  // launcher that runs a program has no child run: started by its own program, it is a new
  // parent of a new extraction.
  LaunchRole role = runsProgram() ? LaunchRole::Parent : selectRole();
  // The cache mode runs the application from its copy in this process; where the cache cannot
  // be used, this start goes on as a per-run parent.
  if (startsFromCache(role)) {
    int32_t exitCode = 0;
    if (runFromCacheOrFallBackOrAbort(argc, argv, &exitCode)) {
      return exitCode;
    }
    role = LaunchRole::Parent;
  }
  if (role == LaunchRole::Parent) {
    prepareParentEnvironmentOrAbort();
  }
  computeExtractionDirectoryOrAbort();

  // Parent: the console control handlers, registered before anything is extracted. The system
  // calls the last one registered first; the final one ends the process once the other has
  // done its work.
  if (role == LaunchRole::Parent && (!SetConsoleCtrlHandler(finalConsoleControlHandler, TRUE /* add */) ||
                                     !SetConsoleCtrlHandler(consoleControlHandler, TRUE /* add */))) {
    fatalError("Error, failed to register signal handler.");
  }

  g_launchState.attachedData = braxelAttachedData;
  g_launchState.attachedDataSize = braxelAttachedDataSize;
  validateAttachedDataHeaderOrAbort();
  g_launchState.cleanupEnabled = 1;

  if (role == LaunchRole::Child) {
    // Child: start the main module from the first entry and return its result. An empty file
    // table has no main module; it is faulty attached data, and falling through into the
    // parent's steps would start yet another child.
    FileTableCursor* cursor = &g_launchState.fileTableCursor;
    if (cursor->position == cursor->tableEnd) {
      fatalHeaderError();
    }
    FileTableEntry mainModule = readFileTableEntryOrAbort(cursor);
    buildTargetPathOrAbort(mainModule);
    copyWideOrAbort(g_launchState.mainModulePath, kPathCapacity, g_launchState.targetPath);
    return startMainModuleOrAbort(argc, argv);
  }

  // Parent: the decompression state (decoder and staging buffer). The child decodes nothing.
  createDecompressionStateOrAbort();

  // Parent: make the extraction base if it is missing, then remove what runs that are over
  // left beside our directory (bounded, silent). The splash's file goes into the base too.
  prepareExtractionBase();
  splashExtractionStarting();
  sweepStaleExtractionDirectories();

  // Parent: extract every file. A console event during extraction ends the run. Damaged
  // data ends it too, before anything of it runs, and its files go: they are not the
  // application.
  // The DLL that splits the command line for the child loads while the last files are written.
  switch (extractFilesOrAbort(runsProgram() ? nullptr : loadCommandLineSplitter)) {
    case ExtractionOutcome::Complete:
      splashExtractionOver();
      break;
    case ExtractionOutcome::Stopped:
      endRunAfterConsoleEvent();
    case ExtractionOutcome::Damaged:
      removeExtractionDirectory();
      fatalDecodeError();
  }

  // Parent: publish the child's environment, start the child and wait for it. A console event
  // during extraction stops the run here: no child is started for a launcher that is ending.
  if (stopWasRequested()) {
    endRunAfterConsoleEvent();
  }
  if (argc < 1 || argv[0] == nullptr) {
    abortLauncher();
  }
  publishChildEnvironment(argv[0]);
  if (runsProgram()) {
    prepareProgramOrAbort(g_launchState.extractionDirectory);
  } else {
    buildChildCommandLineOrAbort();
  }
  // Parent: the hidden window that hears of log-off and shutdown while the child runs, on a
  // thread of its own. Only now: a run that ends during extraction has no use for it, and
  // user32's start under Wine meets a temporary directory that is not one badly. And only
  // once the command line is built: the window's thread loads user32 while the child starts,
  // and from here to the child's start nothing on this thread waits for a DLL to load.
  startSessionWindow();
  // All 32 bits of the child's code pass on: the C runtime hands our result to ExitProcess.
  int32_t exitCode = static_cast<int32_t>(runsProgram() ? launchProgramAndWaitOrAbort() : launchChildAndWaitOrAbort());
  endSessionWindowStart();
  splashRunOver();
  // A child that a handler terminated for an event ends with a code of the handler's making:
  // the run then ends with the event's code instead.
  settleConsoleEventsOrAbort();

  // Parent: remove the extraction directory.
  if (g_launchState.cleanupEnabled) {
    removeExtractionDirectory();
  }

  return exitCode;
}
