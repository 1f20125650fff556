#include "attached/private_directory.h"

#include <windows.h>

#include "attached/directory_registry.h"
#include "platform/fatal_error.h"
#include "platform/system_function.h"

// A token's user (TOKEN_USER and the SID it points to) and one more SID fit in these.
inline constexpr DWORD kTokenUserCapacity = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;
inline constexpr DWORD kAclCapacity =
    sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE);

static const char kSecureFailure[] = "Error, couldn't set up the extraction directory's access rights.";

namespace {

// The security calls, looked up at run time: only the parent makes the directory, and the
// child never needs them. On Windows 8 and later, and in Wine, KERNELBASE implements them and
// ADVAPI32 forwards them there; KERNELBASE is in every process already, while loading ADVAPI32
// brings its own dependencies along (sechost and ucrtbase under Wine 8, some 10 ms of the
// parent's start). ADVAPI32 serves a system whose KERNELBASE lacks any of them, or which has
// no KERNELBASE (Windows Vista).
struct SecurityFunctions {
  decltype(&OpenProcessToken) openProcessToken;
  decltype(&GetTokenInformation) getTokenInformation;
  decltype(&CreateWellKnownSid) createWellKnownSid;
  decltype(&InitializeAcl) initializeAcl;
  decltype(&AddAccessAllowedAceEx) addAccessAllowedAceEx;
  decltype(&InitializeSecurityDescriptor) initializeSecurityDescriptor;
  decltype(&SetSecurityDescriptorDacl) setSecurityDescriptorDacl;
  decltype(&SetSecurityDescriptorControl) setSecurityDescriptorControl;
};

template <typename Function>
bool findSecurityFunction(const wchar_t* dll, Function* function, const char* name) {
  *function = castProcAddress<Function>(findSystemFunction(dll, name));
  return *function != nullptr;
}

// Whether dll has every one of them; f is complete only then.
bool findSecurityFunctionsIn(const wchar_t* dll, SecurityFunctions* f) {
  return findSecurityFunction(dll, &f->openProcessToken, "OpenProcessToken") &&
         findSecurityFunction(dll, &f->getTokenInformation, "GetTokenInformation") &&
         findSecurityFunction(dll, &f->createWellKnownSid, "CreateWellKnownSid") &&
         findSecurityFunction(dll, &f->initializeAcl, "InitializeAcl") &&
         findSecurityFunction(dll, &f->addAccessAllowedAceEx, "AddAccessAllowedAceEx") &&
         findSecurityFunction(dll, &f->initializeSecurityDescriptor, "InitializeSecurityDescriptor") &&
         findSecurityFunction(dll, &f->setSecurityDescriptorDacl, "SetSecurityDescriptorDacl") &&
         findSecurityFunction(dll, &f->setSecurityDescriptorControl, "SetSecurityDescriptorControl");
}

SecurityFunctions findSecurityFunctionsOrAbort() {
  SecurityFunctions f;
  if (!findSecurityFunctionsIn(L"kernelbase.dll", &f) && !findSecurityFunctionsIn(L"advapi32.dll", &f)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }
  return f;
}

}  // namespace

void buildPrivateSecurityDescriptorOrAbort(SECURITY_DESCRIPTOR* descriptor) {
  alignas(8) static uint8_t tokenUser[kTokenUserCapacity];
  alignas(8) static uint8_t systemSid[SECURITY_MAX_SID_SIZE];
  alignas(8) static uint8_t acl[kAclCapacity];
  const SecurityFunctions f = findSecurityFunctionsOrAbort();

  HANDLE token = nullptr;
  if (!f.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }
  DWORD size = 0;
  BOOL haveUser = f.getTokenInformation(token, TokenUser, tokenUser, sizeof tokenUser, &size);
  DWORD userError = GetLastError();
  CloseHandle(token);
  if (!haveUser) {
    fatalSystemError(kSecureFailure, userError);
  }
  PSID userSid = reinterpret_cast<TOKEN_USER*>(tokenUser)->User.Sid;

  DWORD systemSidSize = sizeof systemSid;
  if (!f.createWellKnownSid(WinLocalSystemSid, nullptr /* no domain */, systemSid, &systemSidSize)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }

  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;  // files and directories below
  PACL list = reinterpret_cast<PACL>(acl);
  if (!f.initializeAcl(list, sizeof acl, ACL_REVISION) ||
      !f.addAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, userSid) ||
      !f.addAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, systemSid) ||
      !f.initializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !f.setSecurityDescriptorDacl(descriptor, TRUE /* DACL present */, list, FALSE /* not defaulted */) ||
      !f.setSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    fatalSystemError(kSecureFailure, GetLastError());
  }
}

void createPrivateDirectoryOrAbort(const wchar_t* path) {
  ensureParentDirectory(path);

  static SECURITY_DESCRIPTOR descriptor;
  buildPrivateSecurityDescriptorOrAbort(&descriptor);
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
