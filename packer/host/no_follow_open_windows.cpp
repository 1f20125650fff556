// The Windows walk of no_follow_open.h: each component opened by its full path below the
// directory before it, with FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic link or a junction
// is seen instead of followed. Each directory stays open without FILE_SHARE_DELETE until the
// component below it is open, so it cannot be renamed or replaced in between. Only
// Win32-specific code.
#include "packer/host/no_follow_open.h"

#include <fcntl.h>

#include "packer/host/win32_support.h"

namespace {

SystemCause reasonFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return SystemCause::Missing;
    case ERROR_FILENAME_EXCED_RANGE: return SystemCause::NameTooLong;
    case ERROR_ACCESS_DENIED: return SystemCause::AccessDenied;
    case ERROR_DIRECTORY: return SystemCause::NotADirectory;
    default: return SystemCause::Other;
  }
}

}  // namespace

PackResult openNoFollow(const UniqueFd& root, const std::vector<std::string>& components, size_t count,
                        NoFollowLeaf leaf, const NoFollowStopMessage& stopMessage, UniqueFd* result) {
  HANDLE rootHandle = handleOfDescriptor(root.get());
  std::wstring at = pathOfDescriptor(root.get());
  if (at.empty()) return systemError("cannot tell the path of an open directory: " + win32ErrorText(GetLastError()));
  UniqueFd current;
  bool create = leaf == NoFollowLeaf::CreatedDirectory;
  for (size_t i = 0; i < count; i++) {
    std::wstring path = at + L"\\" + widen(components[i]);
    if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      DWORD error = GetLastError();
      SystemCause reason = error == ERROR_FILENAME_EXCED_RANGE ? SystemCause::NameTooLong : SystemCause::Other;
      return stopNoFollowWalk({i, reason, true, win32ErrorText(error)}, stopMessage, result);
    }
    bool file = i + 1 == count && leaf == NoFollowLeaf::File;
    UniqueFileHandle handle(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | (file ? FILE_SHARE_DELETE : 0), nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
      DWORD error = GetLastError();
      return stopNoFollowWalk({i, reasonFor(error), false, win32ErrorText(error)}, stopMessage, result);
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle.get(), &information)) {
      DWORD error = GetLastError();
      return stopNoFollowWalk({i, SystemCause::Other, false, win32ErrorText(error)}, stopMessage, result);
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return stopNoFollowWalk({i, SystemCause::Link, false, "a reparse point"}, stopMessage, result);
    }
    if (!file && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return stopNoFollowWalk({i, SystemCause::NotADirectory, false, "not a directory"}, stopMessage, result);
    }
    int fd = descriptorOfHandle(std::move(handle), _O_RDONLY);
    if (fd < 0) return systemError("cannot open " + inQuotes(narrow(path)) + ": no descriptor left");
    current = UniqueFd(fd);
    rememberPath(fd, path);
    at = path;
  }
  if (count == 0) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), rootHandle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return systemError("cannot duplicate a handle: " + win32ErrorText(GetLastError()));
    }
    int fd = descriptorOfHandle(UniqueFileHandle(copy), _O_RDONLY);
    if (fd < 0) return systemError("cannot duplicate a handle: no descriptor left");
    current = UniqueFd(fd);
    rememberPath(fd, at);
  }
  *result = std::move(current);
  return std::nullopt;
}
