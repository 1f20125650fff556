// The Windows side of file_io.h: GetFileSizeEx, ReadFile and WriteFile on the descriptor's
// handle, at an offset with the file position put back afterwards (a synchronous handle moves
// it). Only Win32-specific code.
#include "packer/host/file_io.h"

#include <algorithm>

#include "packer/host/win32_support.h"

namespace {

// At most this much in one ReadFile or WriteFile, whose counts are 32-bit.
constexpr size_t kLargestPiece = size_t{1} << 30;

DWORD pieceOf(size_t count) { return static_cast<DWORD>(std::min(count, kLargestPiece)); }

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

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
    OVERLAPPED where = at(offset);
    DWORD read = 0;
    complete = ReadFile(handle, out, pieceOf(count), &read, &where) && read > 0;
    out += read, offset += read, count -= read;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return complete;
}

PackResult readSome(const UniqueFd& file, void* destination, size_t count, size_t* read) {
  DWORD done = 0;
  if (!ReadFile(handleOfDescriptor(file.get()), destination, pieceOf(count), &done, nullptr)) {
    return systemError(win32ErrorText(GetLastError()));
  }
  *read = done;
  return std::nullopt;
}

PackResult writeAll(const UniqueFd& file, std::string_view bytes) {
  HANDLE handle = handleOfDescriptor(file.get());
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), pieceOf(bytes.size()), &written, nullptr) || written == 0) {
      return systemError(win32ErrorText(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

PackResult writeAllAt(const UniqueFd& file, uint64_t offset, std::string_view bytes) {
  HANDLE handle = handleOfDescriptor(file.get());
  LARGE_INTEGER zero = {}, position;
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return systemError(win32ErrorText(GetLastError()));
  while (!bytes.empty()) {
    OVERLAPPED where = at(offset);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), pieceOf(bytes.size()), &written, &where) || written == 0) {
      return systemError(win32ErrorText(GetLastError()));
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return std::nullopt;
}
