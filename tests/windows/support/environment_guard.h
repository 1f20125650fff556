// Restores environment variables that a test changes, in the Win32 environment and in this
// program's own C runtime, so that later tests start from the environment the program had.
#pragma once

#include <windows.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::vector<std::wstring> names) {
    for (const std::wstring& name : names) {
      saved_.push_back({name, read(name)});
    }
  }
  ~EnvironmentGuard() {
    for (const Saved& entry : saved_) {
      SetEnvironmentVariableW(entry.name.c_str(), entry.value ? entry.value->c_str() : nullptr);
      std::wstring assignment = entry.name + L"=" + entry.value.value_or(L"");
      _wputenv(assignment.c_str());
    }
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  // The Win32 value of name, or nothing when it is absent.
  static std::optional<std::wstring> read(const std::wstring& name) {
    DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    value.resize(length);
    return value;
  }

  // Sets (or with nothing, removes) name in the Win32 environment only.
  static void setWin32(const std::wstring& name, const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  struct Saved {
    std::wstring name;
    std::optional<std::wstring> value;
  };
  std::vector<Saved> saved_;
};
