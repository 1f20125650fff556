#include "platform/entry_handle.h"

#include <stddef.h>
#include <wchar.h>

#include "platform/system_function.h"

namespace {

// A token's user or owner and the SID it points to, and an owner-only security descriptor.
inline constexpr DWORD kTokenIdentityCapacity = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;
inline constexpr DWORD kOwnerDescriptorCapacity = sizeof(SECURITY_DESCRIPTOR) + SECURITY_MAX_SID_SIZE;

// The security calls, looked up at run time as the extraction directory's access rights are
// (attached/private_directory.cpp): KERNELBASE has them on Windows 8 and later and in Wine,
// ADVAPI32 on older systems.
template <typename Function>
Function findSecurityFunction(const char* name) {
  FARPROC found = findSystemFunction(L"kernelbase.dll", name);
  return castProcAddress<Function>(found != nullptr ? found : findSystemFunction(L"advapi32.dll", name));
}

// The calls of ntdll that no KERNEL32 function makes alone: NtOpenFile opens an entry relative
// to its directory's handle, NtQueryObject reads a handle's name without more. ntdll has them
// wherever Windows or Wine runs, and every process has ntdll loaded. Each is looked up on first
// use, into its slot, by whichever thread comes first; the pointer is the same for all of them.
using NtOpenFileFunction = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, ULONG, ULONG);
using NtQueryObjectFunction = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
void* g_ntOpenFile = nullptr;
void* g_ntQueryObject = nullptr;

template <typename Function>
Function findNtdllFunction(void** slot, const char* name) {
  void* found = InterlockedCompareExchangePointer(slot, nullptr, nullptr);
  if (found == nullptr) {
    found = reinterpret_cast<void*>(findSystemFunction(L"ntdll.dll", name));
    InterlockedExchangePointer(slot, found);
  }
  return reinterpret_cast<Function>(found);
}

struct CurrentUser {
  bool looked;  // the lookup below has been made, whatever its outcome
  bool known;   // and everything was found
  decltype(&GetKernelObjectSecurity) getKernelObjectSecurity;
  decltype(&GetSecurityDescriptorOwner) getSecurityDescriptorOwner;
  decltype(&EqualSid) equalSid;
  alignas(8) uint8_t user[kTokenIdentityCapacity];   // TOKEN_USER
  alignas(8) uint8_t owner[kTokenIdentityCapacity];  // TOKEN_OWNER
};

CurrentUser g_currentUser;

bool lookUpCurrentUser(CurrentUser* user) {
  auto openProcessToken = findSecurityFunction<decltype(&OpenProcessToken)>("OpenProcessToken");
  auto getTokenInformation = findSecurityFunction<decltype(&GetTokenInformation)>("GetTokenInformation");
  user->getKernelObjectSecurity = findSecurityFunction<decltype(&GetKernelObjectSecurity)>("GetKernelObjectSecurity");
  user->getSecurityDescriptorOwner =
      findSecurityFunction<decltype(&GetSecurityDescriptorOwner)>("GetSecurityDescriptorOwner");
  user->equalSid = findSecurityFunction<decltype(&EqualSid)>("EqualSid");
  if (openProcessToken == nullptr || getTokenInformation == nullptr || user->getKernelObjectSecurity == nullptr ||
      user->getSecurityDescriptorOwner == nullptr || user->equalSid == nullptr) {
    return false;
  }
  HANDLE token = nullptr;
  if (!openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  DWORD size = 0;
  bool read = getTokenInformation(token, TokenUser, user->user, sizeof user->user, &size) &&
              getTokenInformation(token, TokenOwner, user->owner, sizeof user->owner, &size);
  CloseHandle(token);
  return read;
}

}  // namespace

HANDLE openEntryItself(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS /* directories too */ | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HANDLE openEntryItselfWithin(HANDLE directory, const wchar_t* name, uint64_t nameLength, DWORD access, bool* missing) {
  auto ntOpenFile = findNtdllFunction<NtOpenFileFunction>(&g_ntOpenFile, "NtOpenFile");
  *missing = false;
  if (ntOpenFile == nullptr || nameLength == 0 || nameLength > UNICODE_STRING_MAX_CHARS) {
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING relative = {static_cast<USHORT>(nameLength * sizeof(wchar_t)),
                             static_cast<USHORT>(nameLength * sizeof(wchar_t)), const_cast<wchar_t*>(name)};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE /* as CreateFileW names */, directory,
                             nullptr);
  IO_STATUS_BLOCK status;
  HANDLE entry = nullptr;
  // The options CreateFileW gives openEntryItself's flags: synchronous calls through the
  // handle, directories too, the reparse point itself.
  NTSTATUS opened = ntOpenFile(&entry, access, &attributes, &status, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT);
  if (opened < 0) {
    *missing = opened == static_cast<NTSTATUS>(0xC0000034) /* STATUS_OBJECT_NAME_NOT_FOUND */ ||
               opened == static_cast<NTSTATUS>(0xC000003A) /* STATUS_OBJECT_PATH_NOT_FOUND */;
    return INVALID_HANDLE_VALUE;
  }
  return entry;
}

bool deleteThroughHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE /* delete */};
  bool marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
  CloseHandle(handle);
  return marked;
}

bool deleteEntryOf(const wchar_t* path, const HandleName& directoryName, const wchar_t* entryName) {
  HANDLE entry = openEntryItself(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (entry == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  static HandleName name;  // 8 KiB; a sweep's work, on the parent run's main thread
  if (!readHandleName(entry, &name) ||
      !isNameOfEntry(name, directoryName.text, directoryName.length, entryName, wcslen(entryName))) {
    CloseHandle(entry);
    return false;
  }
  return deleteThroughHandle(entry);
}

bool readHandleName(HANDLE handle, HandleName* name) {
  auto ntQueryObject = findNtdllFunction<NtQueryObjectFunction>(&g_ntQueryObject, "NtQueryObject");
  ULONG written = 0;
  // Fails for a name that does not fit, and fills nothing in then. Under Wine 8 the file's
  // name (FileNameInfo) costs a second request to the wineserver, for the file's descriptor.
  if (ntQueryObject == nullptr ||
      ntQueryObject(handle, ObjectNameInformation, &name->header, offsetof(HandleName, length), &written) < 0) {
    return false;
  }
  const UNICODE_STRING& header = name->header;
  if (header.Length % sizeof(wchar_t) != 0 || header.Length / sizeof(wchar_t) > kHandleNameCapacity) {
    return false;
  }
  name->length = header.Length / sizeof(wchar_t);
  if (header.Buffer != name->text) {
    // Where the system put the characters, if not right behind the header: inside the buffer
    // given, or the name is not taken.
    const wchar_t* start = header.Buffer;
    if (start < name->text || start + name->length > name->text + kHandleNameCapacity + 1) {
      return false;
    }
    wmemmove(name->text, start, name->length);
  }
  return true;
}

bool readNameOfDirectoryOf(wchar_t* path, wchar_t* lastBackslash, HandleName* name) {
  wchar_t* end = lastBackslash > path && lastBackslash[-1] == L':' ? lastBackslash + 1 : lastBackslash;
  wchar_t cut = *end;
  *end = L'\0';
  HANDLE directory = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS /* a directory */, nullptr);
  DWORD error = GetLastError();
  *end = cut;
  bool read = directory != INVALID_HANDLE_VALUE && readHandleName(directory, name);
  if (directory != INVALID_HANDLE_VALUE) {
    error = GetLastError();
    CloseHandle(directory);
  }
  SetLastError(error);
  return read;
}

bool isNameOfEntry(const HandleName& name, const wchar_t* directoryName, uint64_t directoryLength,
                   const wchar_t* entryName, uint64_t entryLength) {
  uint64_t length = name.length;
  uint64_t separator = directoryLength > 0 && directoryName[directoryLength - 1] == L'\\' ? 0 : 1;
  if (length != directoryLength + separator + entryLength) {
    return false;
  }
  return wmemcmp(name.text, directoryName, directoryLength) == 0 &&
         (separator == 0 || name.text[directoryLength] == L'\\') &&
         wmemcmp(name.text + directoryLength + separator, entryName, entryLength) == 0;
}

bool isOwnedByCurrentUser(HANDLE handle) {
  CurrentUser* user = &g_currentUser;
  if (!user->looked) {
    user->looked = true;
    user->known = lookUpCurrentUser(user);
  }
  if (!user->known) {
    return false;
  }
  alignas(8) uint8_t descriptor[kOwnerDescriptorCapacity];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!user->getKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed) ||
      !user->getSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
    return false;
  }
  return user->equalSid(owner, reinterpret_cast<TOKEN_USER*>(user->user)->User.Sid) ||
         user->equalSid(owner, reinterpret_cast<TOKEN_OWNER*>(user->owner)->Owner);
}
