// The Linux side of file_io.h: fstat, read, write, pread, pwrite and close.
#include "packer/host/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

uint64_t openFileSize(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

bool readFileAt(int fd, uint64_t offset, void* destination, size_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  while (count > 0) {
    ssize_t n = pread(fd, out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n, offset += static_cast<uint64_t>(n), count -= static_cast<size_t>(n);
  }
  return true;
}

PackResult readSome(const UniqueFd& file, void* destination, size_t count, size_t* read) {
  ssize_t n;
  while ((n = ::read(file.get(), destination, count)) < 0 && errno == EINTR) {
  }
  if (n < 0) return systemError(std::strerror(errno));
  *read = static_cast<size_t>(n);
  return std::nullopt;
}

PackResult writeAll(const UniqueFd& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError(std::strerror(n < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

PackResult writeAllAt(const UniqueFd& file, uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError(std::strerror(n < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return std::nullopt;
}
