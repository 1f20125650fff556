// The Linux side of file_identity.h: stat.
#include "packer/host/file_identity.h"

#include <sys/stat.h>

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}
