// The Windows side of file_io.h: GetFileSizeEx, and ReadFile at an offset with the file
// position put back afterwards (a synchronous handle moves it). Only Win32-specific code.
#include "packer/host/file_io.h"

#include <algorithm>

#include "packer/host/win32_support.h"

uint64_t openFileSize(int fd) {
  LARGE_INTEGER size;
  return GetFileSizeEx(handleOfDescriptor(fd), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool readFileAt(int fd, uint64_t offset, void* destination, size_t count) {
  HANDLE handle = handleOfDescriptor(fd);
  LARGE_INTEGER zero = {}, position;
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return false;
  auto* out = static_cast<uint8_t*>(destination);
  bool complete = true;
  while (count > 0 && complete) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), read = 0;
    complete = ReadFile(handle, out, piece, &read, &at) && read > 0;
    out += read, offset += read, count -= read;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return complete;
}
