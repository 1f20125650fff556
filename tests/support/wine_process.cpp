#include "tests/support/wine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

static std::vector<std::string> buildEnvironment(const WineRunOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; entry++) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  variables["WINEDEBUG"] = "-all";
  if (variables.find("WINEPREFIX") == variables.end()) {
    variables["WINEPREFIX"] = BRAXEL_WINE_PREFIX;
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) {
    result.push_back(name + "=" + value);
  }
  return result;
}

// A Wine run of program: the command that runs it, then its arguments.
static std::vector<std::string> wineCommand(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {BRAXEL_WINE_RUN, program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// The standard streams a started process gets: a descriptor each, or -1 for /dev/null.
struct SpawnStreams {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Starts command (a host program, found on PATH unless it is a path, and its arguments) with
// the environment and working directory of options and the given standard streams; with
// ownProcessGroup, in a process group of its own, so that a run that hangs can be ended whole.
// The process id, or -1.
static pid_t spawnWithOptions(std::vector<std::string> command, const WineRunOptions& options,
                              const SpawnStreams& streams, bool ownProcessGroup) {
  std::vector<char*> argv;
  for (std::string& s : command) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = buildEnvironment(options);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int descriptors[3] = {streams.input, streams.output, streams.error};
  for (int target = 0; target < 3; target++) {
    if (descriptors[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, descriptors[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownProcessGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

ProcessResult runUnderWine(const fs::path& program, const std::vector<std::string>& arguments,
                           const WineRunOptions& options) {
  ProcessResult result;
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    return result;
  }
  if (options.standardInput && pipe2(inPipe, O_CLOEXEC) != 0) {
    return result;
  }
  SpawnStreams streams;
  streams.input = options.standardInput ? inPipe[0] : -1;
  streams.output = outPipe[1];
  streams.error = options.mergeOutput ? outPipe[1] : errPipe[1];
  pid_t pid = spawnWithOptions(wineCommand(program, arguments), options, streams, true);
  bool spawned = pid > 0;
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.standardInput) {
    close(inPipe[0]);
    if (spawned) {
      // Small inputs only: the pipe's buffer takes them without blocking.
      const std::string& input = *options.standardInput;
      for (size_t done = 0; done < input.size();) {
        ssize_t n = write(inPipe[1], input.data() + done, input.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
      }
    }
    close(inPipe[1]);
  }
  if (!spawned) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  std::thread hook;
  if (options.whileRunning) hook = std::thread(options.whileRunning, static_cast<int>(pid));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          open--;
        }
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (hook.joinable()) hook.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

ProcessResult runUnderWineWithTemp(const fs::path& program, const std::vector<std::string>& arguments,
                                   const fs::path& temporaryDirectory, const WineRunOptions& options) {
  std::string directory = windowsPathOf(temporaryDirectory);
  std::string commandLine = "set TEMP=" + directory + "&& set TMP=" + directory + "&& " + windowsPathOf(program);
  for (const std::string& argument : arguments) commandLine += " " + argument;
  return runUnderWine("cmd", {"/c", commandLine}, options);
}

int startUnderWine(const fs::path& program, const std::vector<std::string>& arguments,
                   const WineRunOptions& options) {
  return spawnWithOptions(wineCommand(program, arguments), options, SpawnStreams(), false);
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

ProcessResult runUnderWineOnTerminal(const fs::path& program, const std::vector<std::string>& arguments,
                                     const WineRunOptions& options) {
  ProcessResult result;
  std::string command = "exec";
  for (const std::string& word : wineCommand(program, arguments)) command += " " + shellQuoted(word);
  pid_t pid = spawnWithOptions({"timeout", std::to_string(options.timeoutSeconds), "script", "-qec", command, "/dev/null"},
                               options, SpawnStreams(), false);
  if (pid < 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.timedOut = result.exitCode == 124;  // what timeout ends with when the time is up
  return result;
}

// Plain reads: the process may go at any moment, and the C++ streams throw when a read fails
// then.
std::string procFile(int pid, const char* name) {
  std::string text;
  int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

std::vector<int> wineProcessesWith(const std::string& marker) {
  std::vector<int> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = procFile(std::stoi(name), "cmdline");
    if (commandLine.find(marker) != std::string::npos && hostProcessRuns(std::stoi(name))) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

bool hostProcessRuns(int pid) {
  std::string stat = procFile(pid, "stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

int runInWinePrefix(const fs::path& prefix, const std::string& command) {
  std::string line = "export WINEPREFIX=" + shellQuoted(prefix.string()) +
                     " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='; { " + command + "; } </dev/null >/dev/null 2>&1";
  return std::system(line.c_str());
}

std::string windowsPathOf(const fs::path& hostPath) {
  std::string text = "Z:" + fs::absolute(hostPath).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

fs::path wineTempDirectory() {
  const char* prefix = getenv("WINEPREFIX");
  fs::path users = fs::path(prefix ? prefix : BRAXEL_WINE_PREFIX) / "drive_c" / "users";
  const char* user = getenv("USER");
  std::string name = user ? user : "root";
  // Wine 8 puts the temporary directory at users/<name>/Temp; later versions use the Windows
  // layout, AppData/Local/Temp.
  fs::path wine8 = users / name / "Temp";
  return fs::exists(wine8) ? wine8 : users / name / "AppData" / "Local" / "Temp";
}
