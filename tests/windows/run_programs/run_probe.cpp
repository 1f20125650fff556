// The program that the --run tests pack, built for both subsystems (run_probe_console.exe,
// run_probe_gui.exe). What it does is chosen by environment variables, so that its arguments
// stay the ones under test:
//   RUN_PROBE_REPORT=FILE      writes its arguments, current directory, RUN_PROBE_VALUE and
//                              BRAXEL_ONEFILE_PARENT (UTF-16 hex), whether it has a console
//                              window and how many processes share its console to FILE
//   RUN_PROBE_ECHO=1           copies standard input to standard output, "<" and ">" around
//                              it, and writes "error" to standard error
//   RUN_PROBE_INTERLEAVE=1     writes out1, err1, out2, err2 alternately to standard output
//                              and error, each flushed
//   RUN_PROBE_HEARTBEAT=FILE   appends a byte to FILE every 50 ms, for RUN_PROBE_LIFETIME_MS
//                              (default 30,000), before it ends
//   RUN_PROBE_GRANDCHILD=FILE  starts itself again, detached and breaking away from nothing
//                              explicitly, with RUN_PROBE_HEARTBEAT=FILE, and ends at once
//   RUN_PROBE_CTRL_C=FILE      waits for Ctrl+C, then writes "cleaned" to FILE and ends with
//                              code 42
//   RUN_PROBE_EXIT=N           its exit code (strtoul, base 0; 0 without it)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

std::string hexOf(const wchar_t* text) {
  std::string hex;
  char unit[8];
  for (const wchar_t* c = text; *c; c++) {
    snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*c));
    hex += unit;
  }
  return hex;
}

const wchar_t* variable(const wchar_t* name) {
  static wchar_t values[4][32768];
  static int next = 0;
  wchar_t* value = values[next++ % 4];
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? value : nullptr;
}

void writeFile(const wchar_t* path, const std::string& text, bool append) {
  HANDLE file = CreateFileW(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

volatile LONG g_interrupted = 0;

BOOL WINAPI onControl(DWORD event) {
  if (event == CTRL_C_EVENT) {
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const wchar_t* report = variable(L"RUN_PROBE_REPORT")) {
    std::string text;
    for (int i = 0; i < argc; i++) text += "arg" + std::to_string(i) + " " + hexOf(argv[i]) + "\n";
    wchar_t directory[32768];
    GetCurrentDirectoryW(32768, directory);
    text += "cwd " + hexOf(directory) + "\n";
    const wchar_t* value = variable(L"RUN_PROBE_VALUE");
    text += "value " + (value ? hexOf(value) : std::string("unset")) + "\n";
    const wchar_t* parent = variable(L"BRAXEL_ONEFILE_PARENT");
    text += "parent " + (parent ? hexOf(parent) : std::string("unset")) + "\n";
    text += std::string("console_window ") + (GetConsoleWindow() != nullptr ? "yes" : "no") + "\n";
    DWORD processes[16];
    text += "console_processes " + std::to_string(GetConsoleProcessList(processes, 16)) + "\n";
    writeFile(report, text, false);
  }
  if (variable(L"RUN_PROBE_ECHO")) {
    std::string input;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      input.append(buffer, got);
    }
    std::string out = "<" + input + ">";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "error", 5, &written, nullptr);
  }
  if (variable(L"RUN_PROBE_INTERLEAVE")) {
    for (int i = 1; i <= 2; i++) {
      fprintf(stdout, "out%d\n", i);
      fflush(stdout);
      fprintf(stderr, "err%d\n", i);
      fflush(stderr);
    }
  }
  if (const wchar_t* grandchild = variable(L"RUN_PROBE_GRANDCHILD")) {
    SetEnvironmentVariableW(L"RUN_PROBE_HEARTBEAT", grandchild);
    SetEnvironmentVariableW(L"RUN_PROBE_GRANDCHILD", nullptr);
    SetEnvironmentVariableW(L"RUN_PROBE_REPORT", nullptr);
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
      return 91;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
  }
  if (const wchar_t* heartbeat = variable(L"RUN_PROBE_HEARTBEAT")) {
    const wchar_t* lifetime = variable(L"RUN_PROBE_LIFETIME_MS");
    DWORD end = GetTickCount() + (lifetime ? wcstoul(lifetime, nullptr, 10) : 30000);
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
      writeFile(heartbeat, "x", true);
      Sleep(50);
    }
  }
  if (const wchar_t* cleaned = variable(L"RUN_PROBE_CTRL_C")) {
    SetConsoleCtrlHandler(onControl, TRUE);
    writeFile(cleaned, "waiting", false);
    for (int i = 0; i < 600 && !g_interrupted; i++) Sleep(50);
    writeFile(cleaned, g_interrupted ? "cleaned" : "timeout", false);
    return g_interrupted ? 42 : 43;
  }
  const wchar_t* code = variable(L"RUN_PROBE_EXIT");
  return code ? static_cast<int>(wcstoul(code, nullptr, 0)) : 0;
}
