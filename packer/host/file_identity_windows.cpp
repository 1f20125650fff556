// The Windows side of file_identity.h: the volume serial number and file index of an open
// handle (a directory opens with FILE_FLAG_BACKUP_SEMANTICS).
#include "packer/host/file_identity.h"

#include <windows.h>

#include "packer/host/win32_support.h"

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(longPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  BOOL known = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}
