// Starting real Windows processes from tests and capturing what they write and return.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RunResult {
  uint32_t exitCode = 0xFFFFFFFF;  // all 32 bits, as GetExitCodeProcess reports them
  std::string standardOutput;
  std::string standardError;
  bool started = false;
};

// Runs application with commandLine (element 0 included, already quoted) and waits for it.
// environment: a block of "NAME=value" strings, or empty to inherit this process's own.
RunResult runProcess(const std::wstring& application, const std::wstring& commandLine,
                     const std::vector<std::wstring>& environment = {});

// This process's environment as runProcess takes it, with every override applied: a value
// sets the variable, nothing removes it.
std::vector<std::wstring> environmentWith(const std::map<std::wstring, std::optional<std::wstring>>& overrides);

// The path of a program built beside the test programs (e.g. L"fatal_probe.exe").
std::wstring testProgramPath(const wchar_t* name);

// The Windows form of a narrow build path (forward slashes become backslashes).
std::wstring widenPath(const char* path);
