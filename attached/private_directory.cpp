#include "attached/private_directory.h"

#include <windows.h>

#include "attached/directory_registry.h"
#include "platform/fatal_error.h"

// A token's user (TOKEN_USER and the SID it points to) and one more SID fit in these.
inline constexpr DWORD kTokenUserCapacity = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;
inline constexpr DWORD kAclCapacity =
    sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE);

static const char kSecureFailure[] = "Error, couldn't set up the extraction directory's access rights.";

void buildPrivateSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor) {
  alignas(8) static uint8_t tokenUser[kTokenUserCapacity];
  alignas(8) static uint8_t systemSid[SECURITY_MAX_SID_SIZE];
  alignas(8) static uint8_t acl[kAclCapacity];

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }
  DWORD size = 0;
  BOOL haveUser = GetTokenInformation(token, TokenUser, tokenUser, sizeof tokenUser, &size);
  DWORD userError = GetLastError();
  CloseHandle(token);
  if (!haveUser) {
    fatalSystemError(kSecureFailure, userError);
  }
  PSID userSid = reinterpret_cast<TOKEN_USER*>(tokenUser)->User.Sid;

  DWORD systemSidSize = sizeof systemSid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr /* no domain */, systemSid, &systemSidSize)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }

  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;  // files and directories below
  PACL list = reinterpret_cast<PACL>(acl);
  if (!InitializeAcl(list, sizeof acl, ACL_REVISION) ||
      !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, userSid) ||
      !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, systemSid) ||
      !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE /* DACL present */, list, FALSE /* not defaulted */) ||
      !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }
}

void createPrivateDirectoryOrExit(const wchar_t* path) {
  ensureParentDirectory(path);

  static SECURITY_DESCRIPTOR descriptor;
  buildPrivateSecurityDescriptor(&descriptor);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE /* not inheritable */};
  // Fails when anything already exists under this name: a directory someone else created
  // (with contents and access rights of their choosing), a file, or a link.
  if (!CreateDirectoryW(path, &attributes)) {
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      fatalPathError("Error, extraction directory ", path, " already exists.");
    }
    fatalPathSystemError("Error, couldn't create extraction directory ", path, error);
  }
  recordDirectory(path);
}
