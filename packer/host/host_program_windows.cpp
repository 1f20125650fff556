// The Windows side of host_program.h: this program's path from GetModuleFileNameW, a PATH
// search that tries the name with ".exe", and CreateProcessW with a command line quoted the
// way the C runtime splits it again. Only Win32-specific code.
#include "packer/host/host_program.h"

#include <vector>

#include "packer/host/win32_support.h"

namespace fs = std::filesystem;

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a
// space, tab or quote (or is empty), backslashes doubled only where a quote follows them.
std::wstring quotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

fs::path thisProgramPath(const fs::path& programPath) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return fs::absolute(programPath);
    if (size < buffer.size()) return fs::path(std::wstring(buffer.data(), size));
    buffer.resize(buffer.size() * 2);
  }
}

bool isExecutableFile(const fs::path& path) {
  std::error_code code;
  return !path.empty() && fs::is_regular_file(path, code);
}

fs::path searchPath(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) return name;
  const wchar_t* variable = _wgetenv(L"PATH");
  std::wstring directories = variable ? variable : L"";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(L';', start);
    if (end == std::wstring::npos) end = directories.size();
    fs::path directory(directories.substr(start, end - start));
    for (const std::string& candidate : {name, name + ".exe"}) {
      if (!directory.empty() && isExecutableFile(directory / fs::path(widen(candidate)))) {
        return directory / fs::path(widen(candidate));
      }
    }
    start = end + 1;
  }
  return {};
}

PackResult runProgram(const fs::path& directory, const std::vector<std::string>& arguments,
                      const std::string& failureWhat) {
  std::wstring commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += quotedArgument(widen(argument));
  }
  std::wstring program = fs::path(widen(arguments[0])).wstring();
  std::wstring workDirectory = directory.wstring();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE /* inherit handles: the program writes to our output */, 0,
                      nullptr, workDirectory.empty() ? nullptr : workDirectory.c_str(), &startup, &process)) {
    return systemError("cannot start " + inQuotes(arguments[0]) + ": " + win32ErrorText(GetLastError()));
  }
  CloseHandle(process.hThread);
  DWORD exitCode = 1;
  bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (!waited) return systemError("lost track of " + inQuotes(arguments[0]));
  if (exitCode != 0) return systemError(inQuotes(arguments[0]) + " " + failureWhat);
  return std::nullopt;
}
