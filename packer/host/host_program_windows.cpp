// The Windows side of host_program.h: this program's path from GetModuleFileNameW, a PATH
// search that tries the name with ".exe", and CreateProcessW with a command line quoted the
// way the C runtime splits it again: by the launcher's own quoting (child/command_line.h), so
// that the two can never disagree. Only Win32-specific code.
#include "packer/host/host_program.h"

#include <vector>

#include "child/command_line.h"
#include "packer/host/win32_support.h"

namespace fs = std::filesystem;

namespace {

// The command line for arguments. Quoting at most doubles an argument and adds two quotes, so
// the buffer always holds it and buildCommandLine never ends the process; a line too long for
// the system is CreateProcessW's to refuse.
std::wstring commandLineOf(const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide;
  uint64_t capacity = 1;
  for (const std::string& argument : arguments) {
    wide.push_back(widen(argument));
    capacity += 2 * wide.back().size() + 3;
  }
  std::vector<const wchar_t*> vector;
  for (const std::wstring& argument : wide) vector.push_back(argument.c_str());
  std::vector<wchar_t> line(capacity);
  buildCommandLineOrAbort(line.data(), capacity, vector.data(), static_cast<int32_t>(vector.size()));
  return line.data();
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
  std::wstring commandLine = commandLineOf(arguments);
  std::wstring program = fs::path(widen(arguments[0])).wstring();
  std::wstring workDirectory = directory.wstring();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE /* inherit handles: the program writes to our output */, 0,
                      nullptr, workDirectory.empty() ? nullptr : workDirectory.c_str(), &startup, &started)) {
    return systemError("cannot start " + inQuotes(arguments[0]) + ": " + win32ErrorText(GetLastError()));
  }
  UniqueHandle process(started.hProcess), thread(started.hThread);
  DWORD exitCode = 1;
  bool waited = WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.get(), &exitCode);
  if (!waited) return systemError("lost track of " + inQuotes(arguments[0]));
  if (exitCode != 0) return systemError(inQuotes(arguments[0]) + " " + failureWhat);
  return std::nullopt;
}
