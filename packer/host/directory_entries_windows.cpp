// The Windows side of directory_entries.h: the entries of an open directory, reached by the
// directory's own path (win32_support.h's pathOfDescriptor) in its \\?\ form. Any reparse point, a
// symbolic link or a junction, counts as a link. Only Win32-specific code.
#include "packer/host/directory_entries.h"

#include <fcntl.h>

#include "packer/host/win32_support.h"

namespace {

EntryFailure failureFor(DWORD error) {
  EntryFailure::Kind kind = EntryFailure::Other;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: kind = EntryFailure::Missing; break;
    case ERROR_DIRECTORY: kind = EntryFailure::NotADirectory; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: kind = EntryFailure::Exists; break;
    case ERROR_FILENAME_EXCED_RANGE: kind = EntryFailure::NameTooLong; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: kind = EntryFailure::AccessDenied; break;
    default: break;
  }
  return {kind, win32ErrorText(error)};
}

EntryFailure lastFailure() { return failureFor(GetLastError()); }

// The entry's path below the open directory; empty when the directory's cannot be told.
std::wstring entryPath(const UniqueFd& directory, const std::string& name) {
  std::wstring at = pathOfDescriptor(directory.get());
  return at.empty() ? at : at + L"\\" + widen(name);
}

}  // namespace

EntryResult openDirectoryPath(const std::filesystem::path& path, UniqueFd* result) {
  std::wstring full = longPath(path);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastFailure();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return EntryFailure{EntryFailure::NotADirectory, "not a directory"};
  HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS /* a directory */, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastFailure();
  int fd = descriptorOfHandle(handle, _O_RDONLY);
  if (fd < 0) return EntryFailure{EntryFailure::Other, "no descriptor left"};
  *result = UniqueFd(fd);
  rememberPath(fd, full);
  return std::nullopt;
}

EntryResult createDirectoryPath(const std::filesystem::path& path) {
  std::wstring full = longPath(path);
  if (!CreateDirectoryW(full.c_str(), nullptr)) return lastFailure();
  return std::nullopt;
}

EntryResult listEntries(const UniqueFd& directory, std::vector<std::string>* names) {
  std::wstring pattern = entryPath(directory, "*");
  if (pattern.empty()) return lastFailure();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return lastFailure();
  names->clear();
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(narrow(name));
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return failureFor(error);
  return std::nullopt;
}

EntryResult inspectEntry(const UniqueFd& directory, const std::string& name, EntryStatus* status) {
  std::wstring path = entryPath(directory, name);
  WIN32_FILE_ATTRIBUTE_DATA information;
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &information)) return lastFailure();
  DWORD attributes = information.dwFileAttributes;
  status->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryStatus::Link
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryStatus::Directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryStatus::Other
                                                             : EntryStatus::File;
  status->size = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  return std::nullopt;
}

EntryResult checkReadable(const UniqueFd& directory, const std::string& name) {
  std::wstring path = entryPath(directory, name);
  if (path.empty()) return lastFailure();
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastFailure();
  CloseHandle(handle);
  return std::nullopt;
}

EntryResult createNewFile(const UniqueFd& directory, const std::string& name, UniqueFd* file) {
  std::wstring path = entryPath(directory, name);
  if (path.empty()) return lastFailure();
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastFailure();
  int fd = descriptorOfHandle(handle, _O_WRONLY);
  if (fd < 0) return EntryFailure{EntryFailure::Other, "no descriptor left"};
  *file = UniqueFd(fd);
  return std::nullopt;
}

EntryResult renameEntry(const UniqueFd& directory, const std::string& from, const std::string& to) {
  std::wstring source = entryPath(directory, from), target = entryPath(directory, to);
  if (source.empty()) return lastFailure();
  // Replacing the entry itself: MoveFileExW does not follow a link of the target's name.
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  EntryFailure failure = lastFailure();
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    failure.kind = EntryFailure::IsADirectory;
  }
  return failure;
}

void removeEntry(const UniqueFd& directory, const std::string& name) {
  std::wstring path = entryPath(directory, name);
  if (!path.empty()) DeleteFileW(path.c_str());
}

bool settleRegularFile(const UniqueFd& file) {
  BY_HANDLE_FILE_INFORMATION information;
  HANDLE handle = handleOfDescriptor(file.get());
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
         !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}
