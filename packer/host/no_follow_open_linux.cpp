// The Linux walk of no_follow_open.h: openat with O_NOFOLLOW, one component at a time.
#include "packer/host/no_follow_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// A directory that cannot be opened without following a link says ENOTDIR on Linux when
// O_DIRECTORY is given, ELOOP otherwise: what the entry is tells the two apart.
SystemCause reasonFor(int error, int at, const std::string& name) {
  switch (error) {
    case ELOOP:
    case ENOTDIR: {
      struct stat status;
      bool link = fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
      return link ? SystemCause::Link : SystemCause::NotADirectory;
    }
    case ENOENT: return SystemCause::Missing;
    case ENAMETOOLONG: return SystemCause::NameTooLong;
    case EACCES:
    case EPERM: return SystemCause::AccessDenied;
    default: return SystemCause::Other;
  }
}

}  // namespace

PackResult openNoFollow(const UniqueFd& root, const std::vector<std::string>& components, size_t count,
                        NoFollowLeaf leaf, const NoFollowStopMessage& stopMessage, UniqueFd* result) {
  UniqueFd current;
  int at = root.get();
  bool create = leaf == NoFollowLeaf::CreatedDirectory;
  for (size_t i = 0; i < count; i++) {
    const std::string& name = components[i];
    if (create && mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
      int error = errno;
      SystemCause reason = error == ENAMETOOLONG ? SystemCause::NameTooLong : SystemCause::Other;
      return stopNoFollowWalk({i, reason, true, std::strerror(error)}, stopMessage, result);
    }
    bool file = i + 1 == count && leaf == NoFollowLeaf::File;
    int flags = (file ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(at, name.c_str(), flags);
    if (fd < 0) {
      int error = errno;
      return stopNoFollowWalk({i, reasonFor(error, at, name), false, std::strerror(error)}, stopMessage, result);
    }
    current = UniqueFd(fd);
    at = current.get();
  }
  if (count == 0) {
    int fd = fcntl(root.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return systemError(std::string("cannot duplicate a descriptor: ") + std::strerror(errno));
    current = UniqueFd(fd);
  }
  *result = std::move(current);
  return std::nullopt;
}
