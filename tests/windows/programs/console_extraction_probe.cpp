// A console event that arrives while the parent run extracts: the probe runs the parent's
// extraction over attached data from a file, and the first chunk written makes the console
// control handler run on a thread of its own (as the system would), while the file is open
// (other writer threads may have files open too).
//   console_extraction_probe DATA_FILE EXTRACTION_DIRECTORY [late]
// late: the event comes 300 ms after the first chunk's write began, once the files after a
// large first file have been opened ahead of their writers.
// Then, as the run sequence does, it checks for a stop before it would start the child and
// prints "child would start" if it got that far. A run that notices the event ends with
// 0xC000013A instead, after the handler's removal has finished. Either way the last line says
// how many bytes were written in all.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "attached/attached_data.h"
#include "attached/file_extraction.h"
#include "attached/stream_decoder.h"
#include "attached/file_writers.h"
#include "child/console_handler.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/probe_support.h"

namespace {

// Written by the extraction's writer threads, several at once.
volatile LONG64 g_bytesWritten = 0;
volatile LONG g_delivered = 0;
bool g_late = false;

void reportBytesWritten() { printf("written %llu\n", static_cast<unsigned long long>(g_bytesWritten)); }

DWORD WINAPI deliverInterrupt(void*) {
  consoleControlHandler(CTRL_C_EVENT);
  return 0;
}

BOOL WINAPI writeAfterInterrupt(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (InterlockedExchange(&g_delivered, 1) == 0) {
    if (g_late) {
      Sleep(300);
    }
    HANDLE thread = CreateThread(nullptr, 0, deliverInterrupt, nullptr, 0, nullptr);
    CloseHandle(thread);
    // The handler marks the stop first of all; go on writing only once it has.
    while (!stopWasRequested()) Sleep(1);
  }
  InterlockedExchangeAdd64(&g_bytesWritten, size);
  return WriteFile(file, data, size, written, overlapped);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && !(argc == 4 && wcscmp(argv[3], L"late") == 0)) {
    return 100;
  }
  g_late = argc == 4;
  std::string data;
  if (!readFileBytes(argv[1], &data)) return 101;
  if (wcslen(argv[2]) >= kPathCapacity) return 102;
  wcscpy(g_launchState.extractionDirectory, argv[2]);
  g_launchState.attachedData = reinterpret_cast<const uint8_t*>(data.data());
  g_launchState.attachedDataSize = data.size();
  g_chunkWriter = writeAfterInterrupt;
  atexit(reportBytesWritten);

  validateAttachedDataHeaderOrAbort();
  g_launchState.cleanupEnabled = 1;
  createDecompressionStateOrAbort();
  if (extractFilesOrAbort() == ExtractionOutcome::Damaged) {
    return 103;
  }
  if (stopWasRequested()) {
    endRunAfterConsoleEvent();
  }
  puts("child would start");
  return 0;
}
