#include "launcher/role_selection.h"

#include <windows.h>
#include <psapi.h>

#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/extraction_base.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "platform/path_canonicalization.h"
#include "spec/environment.h"
#include "spec/runtime_spec.h"

namespace {

// Room for a decimal process id, narrow and widened.
constexpr uint64_t kProcessIdCapacity = 128;

// Reading another process's image path needs both rights.
constexpr DWORD kImageQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Fills g_launchState.canonicalExecutablePath with this executable's canonical path, once.
void computeCanonicalExecutablePath() {
  wchar_t* canonical = g_launchState.canonicalExecutablePath;
  if (canonical[0] != L'\0') {
    return;
  }
  copyWideOrAbort(canonical, kOwnPathCapacity, executablePathOrAbort());
  canonicalizeExecutablePath(canonical, kOwnPathCapacity);
}

// Whether process runs this very executable: its image path and ours, both in canonical
// form, are the same string. The test a child applies to the process named as its parent.
bool runsThisExecutable(HANDLE process) {
  wchar_t parentExecutablePath[kParentPathCapacity];
  DWORD length = K32GetModuleFileNameExW(process, nullptr /* the executable itself */,
                                         parentExecutablePath, kParentPathCapacity);
  bool readable = length != 0;
  // The very spelling of our own path, and not cut short: the same file, whatever its
  // canonical form. Canonical forms are only needed to see through other spellings (short
  // names, letter case, links), and each costs file system queries (a few milliseconds under
  // Wine, in both runs, before the child's main module loads).
  if (readable && length < kParentPathCapacity - 1 && wcscmp(parentExecutablePath, executablePathOrAbort()) == 0) {
    return true;
  }
  if (readable) {
    // A path that does not fit comes back truncated; make sure it is terminated at least,
    // so that it merely fails to match.
    parentExecutablePath[kParentPathCapacity - 1] = L'\0';
    canonicalizeExecutablePath(parentExecutablePath, kParentPathCapacity);
  }
  computeCanonicalExecutablePath();
  return readable && wcscmp(parentExecutablePath, g_launchState.canonicalExecutablePath) == 0;
}

}  // namespace

LaunchRole selectRole() {
  wchar_t* value = getEnvironmentValue(kParentVariable);
  if (value == nullptr) {
    return LaunchRole::Parent;
  }
  // A whole number or nothing: wcstol accepts leading blanks and a sign, but anything after
  // the digits, or a value beyond 32 bits, names no parent.
  errno = 0;
  wchar_t* end = nullptr;
  long parentId = wcstol(value, &end, 10);
  if (errno == ERANGE || end == value || *end != L'\0') {
    return LaunchRole::Parent;
  }
  HANDLE parent = OpenProcess(kImageQueryAccess, FALSE /* not inheritable */,
                              static_cast<DWORD>(parentId));
  if (parent == nullptr) {
    return LaunchRole::Parent;
  }
  bool sameExecutable = runsThisExecutable(parent);
  CloseHandle(parent);
  return sameExecutable ? LaunchRole::Child : LaunchRole::Parent;
}

void prepareParentEnvironmentOrAbort() {
  // Our child will name this process as its parent and apply runsThisExecutable to it. If
  // that test fails here, it fails there too, the child acts as a parent and starts a child
  // of its own, and so on without end. Stop before anything is extracted or started.
  HANDLE self = OpenProcess(kImageQueryAccess, FALSE /* not inheritable */,
                            GetCurrentProcessId());
  if (self == nullptr || !runsThisExecutable(self)) {
    abortLauncher();
  }
  CloseHandle(self);

  // Values left over from an earlier launch must not leak into this one's directory name.
  setEnvironmentValue(kStartVariable, nullptr);
  setEnvironmentValue(kTimeUsVariable, nullptr);
  setEnvironmentValue(kRandomVariable, nullptr);

  char narrowId[kProcessIdCapacity];
  formatNarrowOrAbort(narrowId, kProcessIdCapacity, "%ld",
                      static_cast<long>(GetCurrentProcessId()));
  wchar_t wideId[kProcessIdCapacity] = L"";
  appendNarrowToWideOrAbort(wideId, narrowId, kProcessIdCapacity);
  setEnvironmentValue(kParentVariable, wideId);
}

// "X:\..." or "\\...": a path that does not depend on the current drive or directory.
static bool isFullyQualifiedPath(const wchar_t* path) {
  bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
               path[2] == L'\\';
  return drive || (path[0] == L'\\' && path[1] == L'\\');
}

void computeExtractionDirectoryOrAbort() {
  wchar_t* directory = g_launchState.extractionDirectory;
  const wchar_t* spec = extractionDirectorySpecOrAbort();
  bool expanded = expandRuntimeSpec(directory, spec, kPathCapacity);
  // When the system names no temporary directory ({TEMP} gives nothing, as Wine 8 does for a
  // TMP longer than MAX_PATH), the rest of the spec is a path on the current drive's root
  // ("\onefile_..."): the files would land wherever the user happens to stand. Only a path that
  // names its drive or share counts as expanded.
  if (!isFullyQualifiedPath(directory)) {
    expanded = false;
  }

  wchar_t fullPath[kPathCapacity];
  DWORD length = GetFullPathNameW(directory, kPathCapacity, fullPath, nullptr /* no file part */);
  // 0: failed; above kPathCapacity - 1: the size it would need.
  if (length == 0 || length > kPathCapacity - 1) {
    abortLauncher();
  }
  copyWideOrAbort(directory, kPathCapacity, fullPath);

  // Tested only now: a partial result that the full-path step rejects ends the process
  // there, without the message.
  if (!expanded) {
    fatalSpecError(spec);
  }
}
