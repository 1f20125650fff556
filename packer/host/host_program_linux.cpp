// The Linux side of host_program.h: PATH lookup, fork and exec.
#include "packer/host/host_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

fs::path thisProgramPath(const fs::path& programPath) {
  std::error_code code;
  fs::path self = fs::read_symlink("/proc/self/exe", code);
  return code ? fs::absolute(programPath) : self;
}

bool isExecutableFile(const fs::path& path) {
  std::error_code code;
  return !path.empty() && fs::is_regular_file(path, code) && access(path.c_str(), X_OK) == 0;
}

fs::path searchPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* variable = getenv("PATH");
  std::string directories = variable ? variable : "";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    fs::path candidate = fs::path(directories.substr(start, end - start)) / name;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

PackResult runProgram(const fs::path& directory, const std::vector<std::string>& arguments,
                      const std::string& failureWhat) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    return systemError("cannot start " + inQuotes(arguments[0]) + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    if (directory.empty() || chdir(directory.c_str()) == 0) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return systemError("lost track of " + inQuotes(arguments[0]));
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return systemError(inQuotes(arguments[0]) + " " + failureWhat);
  }
  return std::nullopt;
}
