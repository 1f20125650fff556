// Makes a symbolic link or a junction to a directory with the Windows API, for the tests that
// check braxel-pack.exe refuses them.
//   make_link symlink|junction LINK TARGET
// Exit code 0 when made, 1 when the system refused or made no reparse point (Wine 8's
// CreateSymbolicLinkW says yes and makes nothing; it makes no junction either), 100 on bad usage.
#include <windows.h>
#include <winioctl.h>

#include <stddef.h>
#include <string.h>
#include <wchar.h>

namespace {

// The mount-point form of REPARSE_DATA_BUFFER (declared only in the driver kit's headers).
struct MountPointReparseBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  WCHAR PathBuffer[1024];
};

bool makeJunction(const wchar_t* link, const wchar_t* target) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(target, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH - 5) return false;
  if (!CreateDirectoryW(link, nullptr)) return false;
  HANDLE handle = CreateFileW(link, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (handle != INVALID_HANDLE_VALUE) {
    MountPointReparseBuffer buffer = {};
    buffer.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // The substitute name in NT form ("\??\C:\dir"), then an empty print name.
    wchar_t substitute[MAX_PATH + 8];
    swprintf(substitute, MAX_PATH + 8, L"\\??\\%ls", full);
    WORD substituteBytes = static_cast<WORD>(wcslen(substitute) * sizeof(WCHAR));
    memcpy(buffer.PathBuffer, substitute, substituteBytes + sizeof(WCHAR));
    buffer.SubstituteNameLength = substituteBytes;
    buffer.PrintNameOffset = static_cast<WORD>(substituteBytes + sizeof(WCHAR));
    buffer.ReparseDataLength = static_cast<WORD>(8 + substituteBytes + 2 * sizeof(WCHAR));
    DWORD returned = 0;
    made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &buffer,
                           static_cast<DWORD>(offsetof(MountPointReparseBuffer, SubstituteNameOffset)) +
                               buffer.ReparseDataLength,
                           nullptr, 0, &returned, nullptr) != 0;
    CloseHandle(handle);
  }
  if (!made) RemoveDirectoryW(link);
  return made;
}

bool isReparsePoint(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 100;
  bool made;
  if (wcscmp(argv[1], L"symlink") == 0) {
    made = CreateSymbolicLinkW(argv[2], argv[3], SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
  } else if (wcscmp(argv[1], L"junction") == 0) {
    made = makeJunction(argv[2], argv[3]);
  } else {
    return 100;
  }
  return made && isReparsePoint(argv[2]) ? 0 : 1;
}
