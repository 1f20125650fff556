#include "launcher/run_sequence.h"

#include <windows.h>

#include "attached/attached_data.h"
#include "launcher/launch_state.h"

int32_t runLauncher(int32_t argc, wchar_t** argv) {
  (void)argc;
  (void)argv;
  // Keep the current directory out of the DLL search: a DLL planted there must never load.
  SetDllDirectoryW(L"");

  g_launchState.attachedData = braxelAttachedData;
  g_launchState.attachedDataSize = braxelAttachedDataSize;
  validateAttachedDataHeader();
  g_launchState.cleanupEnabled = 1;

  FileTableCursor* cursor = &g_launchState.fileTableCursor;
  if (cursor->tableEnd != cursor->tableStart) {
    for (;;) {
      FileTableEntry entry = readFileTableEntry(cursor);
      if (entry.flags & LastEntry) {
        break;
      }
    }
  }
  checkFileTableEnd(*cursor);
  return 0;
}
