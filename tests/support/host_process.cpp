#include "tests/support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// This process's environment with the variables of options set or removed.
std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; entry++) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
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

// The standard streams a started process gets: a descriptor each, or -1 for /dev/null.
struct SpawnStreams {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Starts command with the environment and working directory of options and the given
// standard streams; with ownProcessGroup, in a process group of its own, so that a run that
// hangs can be ended whole. The process id, or -1 (and the calling test fails).
pid_t spawn(std::vector<std::string> command, const ProcessOptions& options, const SpawnStreams& streams,
            bool ownProcessGroup) {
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
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << command[0] << ": " << strerror(spawned);
    return -1;
  }
  return pid;
}

}  // namespace

ProcessResult runHostProgram(const std::vector<std::string>& command, const ProcessOptions& options) {
  ProcessResult result;
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make the pipes for " << command[0];
    return result;
  }
  if (options.standardInput && pipe2(inPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make the input pipe for " << command[0];
    return result;
  }
  SpawnStreams streams;
  streams.input = options.standardInput ? inPipe[0] : -1;
  streams.output = outPipe[1];
  streams.error = options.mergeOutput ? outPipe[1] : errPipe[1];
  pid_t pid = spawn(command, options, streams, true);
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
    int wait = -1;  // no limit
    if (options.timeoutSeconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
        break;
      }
      wait = static_cast<int>(left.count());
    }
    if (poll(fds, 2, wait) < 0 && errno != EINTR) {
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
  result.exitCode = waitForExit(pid);
  return result;
}

int startHostProgram(const std::vector<std::string>& command, const ProcessOptions& options) {
  return spawn(command, options, SpawnStreams(), false);
}

int waitForExit(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

bool hostProcessRuns(int pid) {
  std::string stat = procFile(pid, "stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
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
