// The Windows side of mapped_file.h: a read-only view of a file mapping. Only Win32-specific
// code.
#include "packer/host/mapped_file.h"

#include "packer/host/win32_support.h"

namespace fs = std::filesystem;

MappedFile::~MappedFile() {
  if (mapped_) UnmapViewOfFile(data_);
}

PackResult MappedFile::open(const fs::path& path) {
  std::wstring full = longPath(path);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return refused("does not exist; name a launcher or attached data");
    }
    if (error == ERROR_ACCESS_DENIED) return refused("cannot be read (" + win32ErrorText(error) + ")");
    return systemError("cannot open: " + win32ErrorText(error));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    return refused("is not a regular file; name a launcher or attached data");
  }
  UniqueFileHandle file(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return refused("cannot be read (" + win32ErrorText(error) + ")");
    }
    return systemError("cannot open: " + win32ErrorText(error));
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return systemError("cannot inspect: " + win32ErrorText(GetLastError()));
  size_ = static_cast<uint64_t>(size.QuadPart);
  static const uint8_t empty[1] = {0};
  if (size_ == 0) {
    data_ = empty;
    return std::nullopt;
  }
  // The mapping keeps the file open and the view keeps the mapping: both handles close here.
  UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return systemError("cannot map into memory: " + win32ErrorText(GetLastError()));
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return systemError("cannot map into memory: " + win32ErrorText(GetLastError()));
  data_ = static_cast<const uint8_t*>(view);
  mapped_ = true;
  return std::nullopt;
}
