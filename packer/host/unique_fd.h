// A file descriptor that closes itself: no path out of a function can leak one. On Windows the
// descriptors are the C runtime's, each owning a Win32 handle (win32_support.h), so that the
// interfaces of packer/host/ are the same on both hosts.
#pragma once

#include <utility>

// Closes fd and returns what close returns (0, or -1 with errno set); on Windows it also
// forgets the path remembered for fd. unique_fd_linux.cpp and unique_fd_windows.cpp hold the two.
int closeDescriptor(int fd);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) closeDescriptor(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};
