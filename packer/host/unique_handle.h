// Win32 handles that close themselves, each kind knowing the value that means none: what
// CreateFileW gives on failure (INVALID_HANDLE_VALUE) is not what CreateProcessW or
// CreateFileMappingW give (null), and a search is closed by FindClose, not CloseHandle. No
// path out of a function can leak one or close one twice. Only Win32-specific code; nothing on
// Linux includes it.
#pragma once

#include <windows.h>

#include <utility>

template <typename Kind>
class UniqueWin32Handle {
 public:
  UniqueWin32Handle() = default;
  explicit UniqueWin32Handle(HANDLE handle) : handle_(handle) {}
  UniqueWin32Handle(UniqueWin32Handle&& other) noexcept : handle_(std::exchange(other.handle_, Kind::none())) {}
  UniqueWin32Handle& operator=(UniqueWin32Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, Kind::none());
    }
    return *this;
  }
  UniqueWin32Handle(const UniqueWin32Handle&) = delete;
  UniqueWin32Handle& operator=(const UniqueWin32Handle&) = delete;
  ~UniqueWin32Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != Kind::none(); }
  // Gives up ownership without closing.
  HANDLE release() { return std::exchange(handle_, Kind::none()); }
  void reset() {
    if (valid()) Kind::close(handle_);
    handle_ = Kind::none();
  }

 private:
  HANDLE handle_ = Kind::none();
};

// A process, a thread or a file mapping: null means none.
struct KernelHandleKind {
  static HANDLE none() { return nullptr; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};
// A file or directory opened by CreateFileW: INVALID_HANDLE_VALUE means none.
struct FileHandleKind {
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};
// A directory search of FindFirstFileExW: INVALID_HANDLE_VALUE means none, FindClose ends it.
struct FindHandleKind {
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { FindClose(handle); }
};

using UniqueHandle = UniqueWin32Handle<KernelHandleKind>;
using UniqueFileHandle = UniqueWin32Handle<FileHandleKind>;
using UniqueFindHandle = UniqueWin32Handle<FindHandleKind>;
