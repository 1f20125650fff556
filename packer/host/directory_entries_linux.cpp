// The Linux side of directory_entries.h: the *at calls on a directory descriptor.
#include "packer/host/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

PackFailure failureFor(int error) {
  SystemCause cause = SystemCause::Other;
  switch (error) {
    case ENOENT: cause = SystemCause::Missing; break;
    case ENOTDIR: cause = SystemCause::NotADirectory; break;
    case EISDIR:
    case ENOTEMPTY: cause = SystemCause::IsADirectory; break;
    case EEXIST: cause = SystemCause::Exists; break;
    case ENAMETOOLONG: cause = SystemCause::NameTooLong; break;
    case EACCES:
    case EPERM: cause = SystemCause::AccessDenied; break;
    default: break;
  }
  return systemError(std::strerror(error), cause);
}

PackResult openDirectory(const std::filesystem::path& path, int flags, UniqueFd* result) {
  int fd = open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failureFor(errno);
  *result = UniqueFd(fd);
  return std::nullopt;
}

}  // namespace

PackResult openDirectoryPath(const std::filesystem::path& path, UniqueFd* result) {
  return openDirectory(path, O_RDONLY, result);
}

PackResult openDirectoryForEntries(const std::filesystem::path& path, UniqueFd* result) {
  // O_PATH: the *at calls take such a descriptor, and opening one needs no read permission.
  return openDirectory(path, O_PATH, result);
}

PackResult createDirectoryPath(const std::filesystem::path& path) {
  if (mkdir(path.c_str(), 0777) != 0) return failureFor(errno);
  return std::nullopt;
}

PackResult listEntries(const UniqueFd& directory, std::vector<std::string>* names) {
  UniqueFd copy(fcntl(directory.get(), F_DUPFD_CLOEXEC, 0));
  DIR* stream = copy.valid() ? fdopendir(copy.get()) : nullptr;
  if (stream == nullptr) return failureFor(errno);
  copy.release();  // the stream closes it now
  names->clear();
  errno = 0;
  while (dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names->push_back(entry->d_name);
    }
    errno = 0;
  }
  int error = errno;
  closedir(stream);
  if (error != 0) return failureFor(error);
  return std::nullopt;
}

PackResult inspectEntry(const UniqueFd& directory, const std::string& name, EntryStatus* status) {
  struct stat information;
  if (fstatat(directory.get(), name.c_str(), &information, AT_SYMLINK_NOFOLLOW) != 0) return failureFor(errno);
  status->kind = S_ISLNK(information.st_mode)   ? EntryStatus::Link
                 : S_ISDIR(information.st_mode) ? EntryStatus::Directory
                 : S_ISREG(information.st_mode) ? EntryStatus::File
                                                : EntryStatus::Other;
  status->size = static_cast<uint64_t>(information.st_size);
  return std::nullopt;
}

PackResult checkReadable(const UniqueFd& directory, const std::string& name) {
  if (faccessat(directory.get(), name.c_str(), R_OK, AT_EACCESS) != 0) return failureFor(errno);
  return std::nullopt;
}

PackResult createNewFile(const UniqueFd& directory, const std::string& name, UniqueFd* file) {
  int fd = openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failureFor(errno);
  *file = UniqueFd(fd);
  return std::nullopt;
}

PackResult renameEntry(const UniqueFd& directory, const std::string& from, const std::string& to) {
  if (renameat(directory.get(), from.c_str(), directory.get(), to.c_str()) != 0) return failureFor(errno);
  return std::nullopt;
}

void removeEntry(const UniqueFd& directory, const std::string& name) { unlinkat(directory.get(), name.c_str(), 0); }

PackResult settleRegularFile(const UniqueFd& file) {
  struct stat status;
  if (fstat(file.get(), &status) != 0) return failureFor(errno);
  if (!S_ISREG(status.st_mode)) return systemError("not a regular file");
  int flags = fcntl(file.get(), F_GETFL);
  if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::nullopt;
}
