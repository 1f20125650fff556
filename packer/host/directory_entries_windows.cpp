// The Windows side of directory_entries.h: the entries of an open directory, reached by the
// directory's own path (win32_support.h's pathOfDescriptor) in its \\?\ form. Any reparse point, a
// symbolic link or a junction, counts as a link. Only Win32-specific code.
#include "packer/host/directory_entries.h"

#include <fcntl.h>
#include <io.h>

#include "packer/host/win32_support.h"

namespace {

PackFailure failureFor(DWORD error) {
  SystemCause cause = SystemCause::Other;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: cause = SystemCause::Missing; break;
    case ERROR_DIRECTORY: cause = SystemCause::NotADirectory; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: cause = SystemCause::Exists; break;
    case ERROR_FILENAME_EXCED_RANGE: cause = SystemCause::NameTooLong; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: cause = SystemCause::AccessDenied; break;
    default: break;
  }
  return systemError(win32ErrorText(error), cause);
}

PackFailure lastFailure() { return failureFor(GetLastError()); }

// The entry's path below the open directory; empty when the directory's cannot be told.
std::wstring entryPath(const UniqueFd& directory, const std::string& name) {
  std::wstring at = pathOfDescriptor(directory.get());
  return at.empty() ? at : at + L"\\" + widen(name);
}

// Opens the directory at path with access, sharing what share allows, and remembers its path.
PackResult openDirectory(const std::filesystem::path& path, DWORD access, DWORD share, UniqueFd* result) {
  std::wstring full = longPath(path);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastFailure();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return systemError("not a directory", SystemCause::NotADirectory);
  UniqueFileHandle handle(CreateFileW(full.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS /* a directory */, nullptr));
  if (!handle.valid()) return lastFailure();
  int fd = descriptorOfHandle(std::move(handle), _O_RDONLY);
  if (fd < 0) return systemError("no descriptor left");
  *result = UniqueFd(fd);
  rememberPath(fd, full);
  return std::nullopt;
}

// The name the system keeps for an open handle: its path from the volume's root, without the
// drive. Empty when it keeps none.
std::wstring handleName(HANDLE handle) {
  struct {
    FILE_NAME_INFO info;
    wchar_t room[32768];
  } name;
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name)) return {};
  return std::wstring(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
}

// Whether the entry name at path in directory is itself, not a link that the system shows as
// what it leads to. Wine shows a Unix symbolic link to a file as that file (no reparse point,
// the target's attributes and file id) and opens its target whatever the flags; what gives it
// away is the name the system keeps for the open handle: the target's real path, where any
// other entry has its directory's name, a backslash and its own. On Windows both are the
// entry's own. An entry whose handle's name cannot be read counts as itself: the attributes
// above decide.
bool isEntryItself(const UniqueFd& directory, const std::wstring& path, const std::string& name) {
  UniqueFileHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return true;
  std::wstring own = handleName(entry.get());
  std::wstring parent = handleName(reinterpret_cast<HANDLE>(_get_osfhandle(directory.get())));
  if (own.empty() || parent.empty()) return true;
  if (parent.back() != L'\\') parent += L'\\';
  std::wstring expected = parent + widen(name);
  return CompareStringOrdinal(own.c_str(), static_cast<int>(own.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

PackResult openDirectoryPath(const std::filesystem::path& path, UniqueFd* result) {
  return openDirectory(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, result);
}

PackResult openDirectoryForEntries(const std::filesystem::path& path, UniqueFd* result) {
  // No access and every sharing: the handle only keeps the path, as naming each entry by its
  // path would.
  return openDirectory(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, result);
}

PackResult createDirectoryPath(const std::filesystem::path& path) {
  std::wstring full = longPath(path);
  if (!CreateDirectoryW(full.c_str(), nullptr)) return lastFailure();
  return std::nullopt;
}

PackResult listEntries(const UniqueFd& directory, std::vector<std::string>* names) {
  std::wstring pattern = entryPath(directory, "*");
  if (pattern.empty()) return lastFailure();
  WIN32_FIND_DATAW found;
  UniqueFindHandle search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return lastFailure();
  names->clear();
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(narrow(name));
  } while (FindNextFileW(search.get(), &found));
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) return failureFor(error);
  return std::nullopt;
}

PackResult inspectEntry(const UniqueFd& directory, const std::string& name, EntryStatus* status) {
  std::wstring path = entryPath(directory, name);
  WIN32_FILE_ATTRIBUTE_DATA information;
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &information)) return lastFailure();
  DWORD attributes = information.dwFileAttributes;
  status->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryStatus::Link
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryStatus::Directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryStatus::Other
                                                             : EntryStatus::File;
  if (status->kind != EntryStatus::Link && !isEntryItself(directory, path, name)) status->kind = EntryStatus::Link;
  status->size = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  return std::nullopt;
}

PackResult checkReadable(const UniqueFd& directory, const std::string& name) {
  std::wstring path = entryPath(directory, name);
  if (path.empty()) return lastFailure();
  UniqueFileHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return lastFailure();
  return std::nullopt;
}

PackResult createNewFile(const UniqueFd& directory, const std::string& name, UniqueFd* file) {
  std::wstring path = entryPath(directory, name);
  if (path.empty()) return lastFailure();
  // FILE_SHARE_DELETE: the interrupt handler of output_file_windows.cpp removes it while open.
  UniqueFileHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return lastFailure();
  int fd = descriptorOfHandle(std::move(handle), _O_WRONLY);
  if (fd < 0) return systemError("no descriptor left");
  *file = UniqueFd(fd);
  return std::nullopt;
}

PackResult renameEntry(const UniqueFd& directory, const std::string& from, const std::string& to) {
  std::wstring source = entryPath(directory, from), target = entryPath(directory, to);
  if (source.empty()) return lastFailure();
  // Replacing the entry itself: MoveFileExW does not follow a link of the target's name.
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::nullopt;
  }
  PackFailure failure = lastFailure();
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    failure.cause = SystemCause::IsADirectory;
  }
  return failure;
}

void removeEntry(const UniqueFd& directory, const std::string& name) {
  std::wstring path = entryPath(directory, name);
  if (!path.empty()) DeleteFileW(path.c_str());
}

PackResult settleRegularFile(const UniqueFd& file) {
  BY_HANDLE_FILE_INFORMATION information;
  HANDLE handle = handleOfDescriptor(file.get());
  if (GetFileType(handle) != FILE_TYPE_DISK) return systemError("not a regular file");
  if (!GetFileInformationByHandle(handle, &information)) return lastFailure();
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return systemError("not a regular file");
  }
  return std::nullopt;
}
