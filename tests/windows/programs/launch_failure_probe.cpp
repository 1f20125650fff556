// The launcher's whole run over attached data of its own (one file, launch_failed.txt holding
// "hello"), with the child's executable set beforehand from LAUNCH_PROBE_CHILD: a parent
// run that extracts and then starts a child that may fail to start.
//   LAUNCH_PROBE_FAIL_STARTS "N ERROR": the first N starts of the child fail with the system
//     error ERROR (decimal) without reaching CreateProcessW, as a failing system would.
//   LAUNCH_PROBE_REPORT: when the process exits, this file gets the report lines
//     "extraction <the extraction directory>" and "starts <the number of starts tried>".
//   LAUNCH_PROBE_RACE=1: a console interrupt comes right after the launch's last look for a
//     stop, before the child exists: the handler runs on a thread of its own, as the system
//     would start it, and the launch goes on once the handler has marked the stop. A child of
//     this probe that ran would fail to load launch_failed.txt and say so on standard error.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "attached/attached_data.h"
#include "child/child_launch.h"
#include "child/console_handler.h"
#include "launcher/launch_state.h"
#include "launcher/run_sequence.h"
#include "tests/windows/support/probe_support.h"

// Header (table of 48 bytes, stream of 14), the one record (flags LastEntry, size 5, name) and
// a zstd frame with a single raw block.
extern "C" const uint8_t braxelAttachedData[] = {
    0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x6c, 0x00, 0x61, 0x00, 0x75, 0x00, 0x6e, 0x00,
    0x63, 0x00, 0x68, 0x00, 0x5f, 0x00, 0x66, 0x00, 0x61, 0x00, 0x69, 0x00,
    0x6c, 0x00, 0x65, 0x00, 0x64, 0x00, 0x2e, 0x00, 0x74, 0x00, 0x78, 0x00,
    0x74, 0x00, 0x00, 0x00, 0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x05, 0x29, 0x00,
    0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f,
};
extern "C" const uint64_t braxelAttachedDataSize = sizeof braxelAttachedData;

namespace {

wchar_t g_reportPath[32768];
unsigned long g_starts = 0, g_failingStarts = 0, g_failure = 0;

BOOL WINAPI countedStart(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                         LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                         LPPROCESS_INFORMATION process) {
  if (++g_starts <= g_failingStarts) {
    SetLastError(g_failure);
    return FALSE;
  }
  return CreateProcessW(application, commandLine, processSecurity, threadSecurity, inheritHandles, creationFlags,
                        environment, currentDirectory, startup, process);
}

void writeReport() {
  std::string report;
  appendReportText(&report, "extraction", g_launchState.extractionDirectory);
  appendReportLine(&report, "starts", std::to_string(g_starts));
  writeFileBytes(g_reportPath, report);
}

DWORD WINAPI deliverInterrupt(void*) {
  consoleControlHandler(CTRL_C_EVENT);
  return 0;
}

void interruptNow() {
  HANDLE thread = CreateThread(nullptr, 0, deliverInterrupt, nullptr, 0, nullptr);
  CloseHandle(thread);
  while (!stopWasRequested()) Sleep(1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  static wchar_t child[32768];
  DWORD length = GetEnvironmentVariableW(L"LAUNCH_PROBE_CHILD", child, 32768);
  if (length > 0 && length < 32768) {
    g_childExecutable = child;
  }
  wchar_t failing[64];
  length = GetEnvironmentVariableW(L"LAUNCH_PROBE_FAIL_STARTS", failing, 64);
  if (length > 0 && length < 64) {
    wchar_t* end = nullptr;
    g_failingStarts = wcstoul(failing, &end, 10);
    g_failure = wcstoul(end, nullptr, 10);
  }
  g_childProcessCreator = countedStart;
  length = GetEnvironmentVariableW(L"LAUNCH_PROBE_REPORT", g_reportPath, 32768);
  if (length > 0 && length < 32768) {
    atexit(writeReport);
  }
  wchar_t race[8];
  length = GetEnvironmentVariableW(L"LAUNCH_PROBE_RACE", race, 8);
  if (length == 1 && race[0] == L'1') {
    g_afterLastStopCheck = interruptNow;
  }
  return runLauncher(argc, argv);
}
