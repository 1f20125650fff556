// Runs the launcher's role selection and extraction-directory steps in a real process, the way
// the run sequence does, and reports what they decided, so that tests can drive them through
// the environment and through other live processes.
//   role_probe report
//       selectRole; in a parent run prepareParentEnvironmentOrAbort;
//       computeExtractionDirectoryOrAbort; then the report below on standard output.
//   role_probe launch
//       report as above, then start this executable again with "report" (inheriting the
//       environment and the standard handles), wait for it and return its exit code.
//   role_probe hold
//       stay alive until standard input reaches its end: a live process of this executable.
//   role_probe pair HOLDER TESTED FORM
//       start HOLDER with "hold", set BRAXEL_ONEFILE_PARENT to the holder's id written in FORM
//       (exact, blank, plus, letter, trailing_blank, wrapped), run TESTED with "report", end
//       the holder and return TESTED's exit code.
// The report (in the format of tests/windows/support/probe_support.h): "role parent|child",
// "pid <id>", "module <own path>", one "<NAME> <value>" per variable ("<NAME> unset" when it
// is absent or empty), "directory <extractionDirectory>"; paths and values in hex.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "launcher/launch_state.h"
#include "launcher/role_selection.h"
#include "tests/windows/support/probe_support.h"

namespace {

void printLine(const char* label, const std::string& value) {
  std::string line;
  appendReportLine(&line, label, value);
  fputs(line.c_str(), stdout);
}

void printVariable(const char* name) {
  std::wstring wideName(name, name + strlen(name));
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(wideName.c_str(), value, 32768);
  printLine(name, length == 0 ? "unset" : toHex(value));
}

int report() {
  LaunchRole role = selectRole();
  // The role goes out first: a child whose inherited id is not plain digits ends in the
  // expansion below.
  printLine("role", role == LaunchRole::Child ? "child" : "parent");
  fflush(stdout);
  if (role == LaunchRole::Parent) {
    prepareParentEnvironmentOrAbort();
  }
  computeExtractionDirectoryOrAbort();

  wchar_t module[4097];
  GetModuleFileNameW(nullptr, module, 4097);
  printLine("pid", std::to_string(GetCurrentProcessId()));
  printLine("module", toHex(module));
  printVariable("BRAXEL_ONEFILE_PARENT");
  printVariable("BRAXEL_ONEFILE_START");
  printVariable("BRAXEL_ONEFILE_TIME_US");
  printVariable("BRAXEL_ONEFILE_RANDOM");
  printLine("directory", toHex(g_launchState.extractionDirectory));
  fflush(stdout);
  return 0;
}

// Starts application with " argument"; standard input is input when given, the other
// handles are this process's own.
bool start(const wchar_t* application, const wchar_t* argument, HANDLE input,
           PROCESS_INFORMATION* process) {
  static wchar_t commandLine[8192];
  _snwprintf(commandLine, 8192, L"\"%ls\" %ls", application, argument);
  commandLine[8191] = L'\0';
  StandardHandles handles = ownStandardHandles();
  if (input != nullptr) handles.input = input;
  return startProcess(application, commandLine, &handles, process);
}

int launch() {
  report();
  wchar_t self[4097];
  GetModuleFileNameW(nullptr, self, 4097);
  PROCESS_INFORMATION child;
  if (!start(self, L"report", nullptr, &child)) {
    printf("launch failed %lu\n", GetLastError());
    return 101;
  }
  return static_cast<int>(waitForExit(&child));
}

int hold() {
  char byte;
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0) {
  }
  return 0;
}

int pair(const wchar_t* holderPath, const wchar_t* testedPath, const wchar_t* form) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE inputRead, inputWrite;
  CreatePipe(&inputRead, &inputWrite, &inheritable, 0);
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION holder;
  if (!start(holderPath, L"hold", inputRead, &holder)) {
    printf("holder failed %lu\n", GetLastError());
    return 102;
  }
  CloseHandle(inputRead);

  unsigned long long id = holder.dwProcessId;
  wchar_t value[64];
  if (wcscmp(form, L"blank") == 0) {
    _snwprintf(value, 64, L"  %llu", id);
  } else if (wcscmp(form, L"plus") == 0) {
    _snwprintf(value, 64, L"+%llu", id);
  } else if (wcscmp(form, L"letter") == 0) {
    _snwprintf(value, 64, L"%llux", id);
  } else if (wcscmp(form, L"trailing_blank") == 0) {
    _snwprintf(value, 64, L"%llu ", id);
  } else if (wcscmp(form, L"wrapped") == 0) {
    // The holder's id plus 2^32: the same id in its low 32 bits, but out of range.
    _snwprintf(value, 64, L"%llu", id + 4294967296ull);
  } else {
    _snwprintf(value, 64, L"%llu", id);
  }
  value[63] = L'\0';
  SetEnvironmentVariableW(L"BRAXEL_ONEFILE_PARENT", value);

  PROCESS_INFORMATION tested;
  int result = 103;
  if (start(testedPath, L"report", nullptr, &tested)) {
    result = static_cast<int>(waitForExit(&tested));
  } else {
    printf("tested failed %lu\n", GetLastError());
  }
  CloseHandle(inputWrite);
  waitForExit(&holder);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && wcscmp(argv[1], L"report") == 0) return report();
  if (argc >= 2 && wcscmp(argv[1], L"launch") == 0) return launch();
  if (argc >= 2 && wcscmp(argv[1], L"hold") == 0) return hold();
  if (argc >= 5 && wcscmp(argv[1], L"pair") == 0) return pair(argv[2], argv[3], argv[4]);
  return 100;
}
