// The Linux side of mapped_file.h: mmap.
#include "packer/host/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "packer/host/unique_fd.h"

namespace fs = std::filesystem;

MappedFile::~MappedFile() {
  if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
}

PackResult MappedFile::open(const fs::path& path) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is then refused as
  // no regular file; reads of a regular file are not affected by it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return refused("does not exist; name a launcher or attached data");
    if (error == EACCES || error == EPERM) return refused(std::string("cannot be read (") + std::strerror(error) + ")");
    return systemError(std::string("cannot open: ") + std::strerror(error));
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return systemError(std::string("cannot inspect: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return refused("is not a regular file; name a launcher or attached data");
  size_ = static_cast<uint64_t>(status.st_size);
  static const uint8_t empty[1] = {0};
  if (size_ == 0) {
    data_ = empty;
    return std::nullopt;
  }
  void* mapping = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapping == MAP_FAILED) return systemError(std::string("cannot map into memory: ") + std::strerror(errno));
  data_ = static_cast<const uint8_t*>(mapping);
  mapped_ = true;
  return std::nullopt;
}
