// The Linux side of directory_entries.h: the *at calls on a directory descriptor.
#include "packer/host/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

EntryFailure failureFor(int error) {
  EntryFailure::Kind kind = EntryFailure::Other;
  switch (error) {
    case ENOENT: kind = EntryFailure::Missing; break;
    case ENOTDIR: kind = EntryFailure::NotADirectory; break;
    case EISDIR:
    case ENOTEMPTY: kind = EntryFailure::IsADirectory; break;
    case EEXIST: kind = EntryFailure::Exists; break;
    case ENAMETOOLONG: kind = EntryFailure::NameTooLong; break;
    case EACCES:
    case EPERM: kind = EntryFailure::AccessDenied; break;
    default: break;
  }
  return {kind, std::strerror(error)};
}

}  // namespace

EntryResult openDirectoryPath(const std::filesystem::path& path, UniqueFd* result) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failureFor(errno);
  *result = UniqueFd(fd);
  return std::nullopt;
}

EntryResult createDirectoryPath(const std::filesystem::path& path) {
  if (mkdir(path.c_str(), 0777) != 0) return failureFor(errno);
  return std::nullopt;
}

EntryResult listEntries(const UniqueFd& directory, std::vector<std::string>* names) {
  int fd = fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
  if (stream == nullptr) {
    int error = errno;
    if (fd >= 0) close(fd);
    return failureFor(error);
  }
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

EntryResult inspectEntry(const UniqueFd& directory, const std::string& name, EntryStatus* status) {
  struct stat information;
  if (fstatat(directory.get(), name.c_str(), &information, AT_SYMLINK_NOFOLLOW) != 0) return failureFor(errno);
  status->kind = S_ISLNK(information.st_mode)   ? EntryStatus::Link
                 : S_ISDIR(information.st_mode) ? EntryStatus::Directory
                 : S_ISREG(information.st_mode) ? EntryStatus::File
                                                : EntryStatus::Other;
  status->size = static_cast<uint64_t>(information.st_size);
  return std::nullopt;
}

EntryResult checkReadable(const UniqueFd& directory, const std::string& name) {
  if (faccessat(directory.get(), name.c_str(), R_OK, AT_EACCESS) != 0) return failureFor(errno);
  return std::nullopt;
}

EntryResult createNewFile(const UniqueFd& directory, const std::string& name, UniqueFd* file) {
  int fd = openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failureFor(errno);
  *file = UniqueFd(fd);
  return std::nullopt;
}

EntryResult renameEntry(const UniqueFd& directory, const std::string& from, const std::string& to) {
  if (renameat(directory.get(), from.c_str(), directory.get(), to.c_str()) != 0) return failureFor(errno);
  return std::nullopt;
}

void removeEntry(const UniqueFd& directory, const std::string& name) { unlinkat(directory.get(), name.c_str(), 0); }

bool settleRegularFile(const UniqueFd& file) {
  struct stat status;
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  int flags = fcntl(file.get(), F_GETFL);
  if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return true;
}
