// The Linux side of file_io.h: fstat and pread.
#include "packer/host/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
