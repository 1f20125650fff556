/*
 * Runs a child process with its output and error streams on two pipes and gathers both until they
 * close, then takes the exit code. environmentWith prepares the variable list that runProcess
 * flattens into a block. Starting and waiting are left to the probe support functions.
 */
#include "tests/windows/support/process_runner.h"

#include <thread>

#include "tests/windows/support/probe_support.h"

static void drain(HANDLE pipe, std::string* sink) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    sink->append(buffer, read);
  }
}

RunResult runProcess(const std::wstring& application, const std::wstring& commandLine,
                     const std::vector<std::wstring>& environment) {
  RunResult result;
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &inheritable, 0);
  CreatePipe(&errRead, &errWrite, &inheritable, 0);
  // The pipes are created inheritable for the child's sake; the read ends are taken out again so
  // that they stay in this process.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);

  PROCESS_INFORMATION process;
  std::wstring block;
  for (const std::wstring& entry : environment) {
    block += entry;
    block.push_back(L'\0');
  }
  // The extra null ends the block: "A=1" and "B=2" become A=1, null, B=2, null, null.
  block.push_back(L'\0');
  std::wstring mutableCommandLine = commandLine;
  StandardHandles handles = {nul, outWrite, errWrite};
  result.started = startProcess(application.c_str(), mutableCommandLine.data(), &handles, &process,
                                environment.empty() ? nullptr : block.data());
  // The parent's copies of the write ends must go before draining. While one is open, ReadFile
  // would never see the pipe break, and drain would not return.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nul);
  if (!result.started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  // Both pipes are emptied at the same time. Read one after the other, a child that fills the
  // second pipe would block while this process still waits on the first.
  std::thread errReader(drain, errRead, &result.standardError);
  drain(outRead, &result.standardOutput);
  errReader.join();
  result.exitCode = waitForExit(&process);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

std::vector<std::wstring> environmentWith(const std::map<std::wstring, std::optional<std::wstring>>& overrides) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = GetEnvironmentStringsW();
  // Entries lie back to back, each with its own null, and an empty one marks the end.
  for (wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : overrides) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::wstring> result;
  for (const auto& [name, value] : variables) result.push_back(name + L"=" + value);
  return result;
}

std::wstring widenPath(const char* path) {
  std::wstring wide;
  for (const char* c = path; *c; c++) {
    wide.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  }
  return wide;
}

std::wstring testProgramPath(const wchar_t* name) {
  // The build path is a Linux path; Wine maps the host's root to drive Z:.
  return L"Z:" + widenPath(BRAXEL_TEST_PROGRAM_DIR) + L"\\" + name;
}
