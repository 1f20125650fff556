// The Linux side of output_file.h: mkstemp, rename, and a signal handler that removes the
// temporary files of an interrupted run.
#include "packer/host/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "packer/names/windows_names.h"

namespace fs = std::filesystem;

namespace {

// Temporary files and work directories to remove when the user interrupts the run (Ctrl+C,
// a terminal hang-up, kill): the handler may only make async-signal-safe calls, so the paths
// wait in fixed buffers, each published by its flag once written.
constexpr int kTrackedFiles = 8;
constexpr size_t kTrackedPathBytes = 4096;
char g_trackedPaths[kTrackedFiles][kTrackedPathBytes];
bool g_trackedDirectory[kTrackedFiles];
std::atomic<bool> g_tracked[kTrackedFiles];

// Removes the files in a work directory, then the directory itself, with system calls only:
// opendir and readdir may allocate, which a signal handler must not.
void removeWorkDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) static char buffer[4096];
    long size;
    while ((size = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          unlinkat(fd, entry->d_name, 0);
        }
        at += entry->d_reclen;
      }
    }
    close(fd);
  }
  rmdir(path);
}

void removeTrackedFilesAndDie(int signalNumber) {
  for (int i = 0; i < kTrackedFiles; i++) {
    if (!g_tracked[i].load()) continue;
    if (g_trackedDirectory[i]) {
      removeWorkDirectory(g_trackedPaths[i]);
    } else {
      unlink(g_trackedPaths[i]);
    }
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

int trackTemporaryFile(const std::string& path, bool directory = false) {
  static bool installed = false;
  if (!installed) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, removeTrackedFilesAndDie);
    installed = true;
  }
  if (path.size() >= kTrackedPathBytes) return -1;
  for (int i = 0; i < kTrackedFiles; i++) {
    if (!g_tracked[i].load()) {
      std::memcpy(g_trackedPaths[i], path.c_str(), path.size() + 1);
      g_trackedDirectory[i] = directory;
      g_tracked[i].store(true);
      return i;
    }
  }
  return -1;
}

}  // namespace

void untrackTemporaryFile(int slot) {
  if (slot >= 0) g_tracked[slot].store(false);
}

static std::string shown(const fs::path& path) { return quotedHostName(path.string()); }

// A hidden name beside destination for mkstemp and mkdtemp: ".NAME.XXXXXX", terminated.
static std::vector<char> temporaryNamePattern(const fs::path& destination) {
  std::string pattern = (outputDirectoryOf(destination) / ("." + destination.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return name;
}

PendingOutput::~PendingOutput() {
  if (!temporary_.empty() && !committed_) {
    file_.reset();
    unlink(temporary_.c_str());
  }
  untrackTemporaryFile(trackingSlot_);
}

PackResult PendingOutput::create(const fs::path& destination) {
  if (PackResult failure = checkOutputDestination(destination)) return failure;
  destination_ = destination;
  fs::path directory = outputDirectoryOf(destination);
  std::vector<char> name = temporaryNamePattern(destination);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return systemError("cannot create a file in " + shown(directory) + ": " + std::strerror(errno));
  }
  file_ = UniqueFd(fd);
  temporary_ = name.data();
  trackingSlot_ = trackTemporaryFile(temporary_.string());
  return std::nullopt;
}

PackResult PendingOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return systemError("cannot write " + shown(temporary_) + ": " +
                         std::strerror(n < 0 ? errno : ENOSPC));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

PackResult PendingOutput::writeAt(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(file_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return systemError("cannot write " + shown(temporary_) + ": " +
                         std::strerror(n < 0 ? errno : ENOSPC));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

PackResult PendingOutput::commit(bool executable) {
  // mkstemp made the file private (0600); the result gets what any new file would get.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(file_.get(), (executable ? 0777 : 0666) & ~mask) != 0 || fsync(file_.get()) != 0) {
    return systemError("cannot finish " + shown(temporary_) + ": " + std::strerror(errno));
  }
  if (close(file_.release()) != 0) {
    return systemError("cannot finish " + shown(temporary_) + ": " + std::strerror(errno));
  }
  return renameIntoPlace();
}

PackResult PendingOutput::commitProgramOutput() {
  file_.reset();
  mode_t mask = umask(0);
  umask(mask);
  if (chmod(temporary_.c_str(), 0777 & ~mask) != 0) {
    return systemError("cannot finish " + shown(temporary_) + ": " + std::strerror(errno));
  }
  return renameIntoPlace();
}

std::optional<std::string> moveIntoPlace(const fs::path& temporary, const fs::path& destination) {
  if (rename(temporary.c_str(), destination.c_str()) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

PackResult WorkDirectory::create(const fs::path& destination) {
  fs::path directory = outputDirectoryOf(destination);
  std::vector<char> name = temporaryNamePattern(destination);
  if (mkdtemp(name.data()) == nullptr) {
    return systemError("cannot create a work directory in " + inQuotes(directory.string()) + ": " +
                       std::strerror(errno));
  }
  path_ = name.data();
  trackingSlot_ = trackTemporaryFile(path_.string(), true);
  return std::nullopt;
}
