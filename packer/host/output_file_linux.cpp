// The Linux side of output_file.h: a signal handler that removes the temporary files of an
// interrupted run, permissions as a new file gets them, fsync, and private work directories.
#include "packer/host/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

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

}  // namespace

int trackTemporaryFile(const std::filesystem::path& where, bool directory) {
  std::string path = where.string();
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

void untrackTemporaryFile(int slot) {
  if (slot >= 0) g_tracked[slot].store(false);
}

unsigned temporaryNameSeed() { return std::random_device{}(); }

void claimOutputDirectory(const fs::path& directory, const std::function<void()>& whileAlone) {
  // One claim a directory, held by a descriptor that stays open until the process ends. flock
  // locks belong to the open file, so the system drops a killed run's claim with its process.
  struct Claimed {
    dev_t device;
    ino_t inode;
  };
  static std::vector<Claimed> claimed;
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  bool claimedBefore = false;
  if (fstat(fd, &status) != 0) claimedBefore = true;  // cannot tell: never alone
  for (const Claimed& earlier : claimed) {
    claimedBefore = claimedBefore || (earlier.device == status.st_dev && earlier.inode == status.st_ino);
  }
  if (claimedBefore) {
    close(fd);
    return;
  }
  // Alone when the claim can be exclusive: the leftovers go while it is, then it is shared
  // like every other run's. (Taking the shared claim drops the exclusive one first; a run that
  // takes an exclusive one in that moment finds this run's temporary files not yet made.)
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) whileAlone();
  if (flock(fd, LOCK_SH) != 0) {
    close(fd);
    return;
  }
  claimed.push_back({status.st_dev, status.st_ino});
}

namespace {

// What a newly created file (of a program when executable) gets: all it asks for, less the umask.
mode_t newFileMode(bool executable) {
  mode_t mask = umask(0);
  umask(mask);
  return (executable ? 0777 : 0666) & ~mask;
}

}  // namespace

PackResult finishFile(const UniqueFd& file, bool executable, bool durable) {
  // createNewFile made the file private (0600) while it was written.
  if (fchmod(file.get(), newFileMode(executable)) != 0 || (durable && fsync(file.get()) != 0)) {
    return systemError(std::strerror(errno));
  }
  return std::nullopt;
}

PackResult finishProgramOutput(const UniqueFd& directory, const std::string& name) {
  if (fchmodat(directory.get(), name.c_str(), newFileMode(true), 0) != 0) return systemError(std::strerror(errno));
  return std::nullopt;
}

PackResult createWorkDirectory(const fs::path& path) {
  // For this user alone, as mkdtemp makes it: the linker's intermediate files are no one else's.
  if (mkdir(path.c_str(), 0700) == 0) return std::nullopt;
  int error = errno;
  return systemError(std::strerror(error), error == EEXIST ? SystemCause::Exists : SystemCause::Other);
}
