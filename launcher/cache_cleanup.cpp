#include "launcher/cache_cleanup.h"

#include <wchar.h>

#include "attached/run_marker.h"
#include "child/directory_removal.h"
#include "launcher/cache_copy.h"
#include "launcher/stale_sweep.h"
#include "platform/entry_handle.h"
#include "spec/random_name.h"

namespace {

constexpr wchar_t kStagingPrefix[] = L".staging-";
constexpr wchar_t kSetAsidePrefix[] = L".set-aside-";
constexpr uint64_t kKeyNameLength = 64;

bool startsWith(const wchar_t* name, const wchar_t* prefix) { return wcsncmp(name, prefix, wcslen(prefix)) == 0; }

bool isKeyName(const wchar_t* name) {
  uint64_t i = 0;
  for (; name[i] != L'\0'; i++) {
    if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) return false;
  }
  return i == kKeyNameLength;
}

// ".staging-<pid>-..." gives the pid.
bool stagingProcessId(const wchar_t* name, uint32_t* processId) {
  const wchar_t* at = name + wcslen(kStagingPrefix);
  uint64_t id = 0, digits = 0;
  for (; *at >= L'0' && *at <= L'9'; at++, digits++) {
    id = id * 10 + static_cast<uint64_t>(*at - L'0');
    if (id > UINT32_MAX) return false;
  }
  if (digits == 0 || *at != L'-') return false;
  *processId = static_cast<uint32_t>(id);
  return true;
}

// The name the system keeps for the application's folder; static: it holds 8 KiB.
HandleName g_folderName;

// The marker of the staging directory named directoryName in applicationDirectory (its name
// and the marker's suffix), locked, when the start that made the directory is over, as the
// sweep of stale extraction directories judges its runs (lockMarkerOfEndedRun). A process id
// would not do: a base on a share, or one that several Wine prefixes use, holds the staging
// directories of starts that this system does not number. INVALID_HANDLE_VALUE for anything
// else (a start that lives, wherever it runs), and the directory is then left alone.
HANDLE lockMarkerOfEndedStart(const wchar_t* applicationDirectory, const wchar_t* directoryName,
                              uint32_t* fruitlessSweeps) {
  wchar_t markerName[kPathCapacity];
  wchar_t markerPath[kPathCapacity];
  uint64_t length = wcslen(directoryName), suffix = wcslen(kRunMarkerSuffix);
  if (length + suffix + 1 > kPathCapacity) return INVALID_HANDLE_VALUE;
  wmemcpy(markerName, directoryName, length);
  wmemcpy(markerName + length, kRunMarkerSuffix, suffix + 1);
  if (!joinCachePath(markerPath, applicationDirectory, markerName) ||
      !readNameOfDirectoryOf(markerPath, wcsrchr(markerPath, L'\\'), &g_folderName)) {
    return INVALID_HANDLE_VALUE;
  }
  return lockMarkerOfEndedRun(markerPath, g_folderName, markerName, fruitlessSweeps);
}

// Whether name is a staging directory's marker; its directory's name into directoryName
// (kPathCapacity characters).
bool isStagingMarkerName(const wchar_t* name, wchar_t* directoryName) {
  uint64_t length = wcslen(name), suffix = wcslen(kRunMarkerSuffix);
  if (!startsWith(name, kStagingPrefix) || length <= suffix || wcscmp(name + length - suffix, kRunMarkerSuffix) != 0) {
    return false;
  }
  wmemcpy(directoryName, name, length - suffix);
  directoryName[length - suffix] = L'\0';
  return true;
}

// Removes the copy at path while holding its exclusive lock: everything but the record, then
// the record (deleted on close), then the directory. False when an instance holds it.
bool removeLockedCopy(const wchar_t* path) {
  HANDLE lock = lockCopyExclusively(path);
  if (lock == nullptr) return false;
  removeDirectoryTree(path);  // the record stays: it is open
  CloseHandle(lock);
  return removeDirectoryTree(path);
}

}  // namespace

void makeStagingName(wchar_t* name) {
  wchar_t random[kRandomNameCapacity];
  generateRandomName(random);
  _snwprintf(name, kPathCapacity - 1, L"%ls%lu-%ls", kStagingPrefix, static_cast<unsigned long>(GetCurrentProcessId()),
             random);
  name[kPathCapacity - 1] = L'\0';
}

bool setCopyAside(const wchar_t* applicationDirectory, const wchar_t* copyPath) {
  wchar_t recordPath[kPathCapacity];
  if (!joinCachePath(recordPath, copyPath, kCopyRecordName)) return false;
  HANDLE lock = nullptr;
  if (GetFileAttributesW(recordPath) != INVALID_FILE_ATTRIBUTES) {
    lock = lockCopyExclusively(copyPath);
    if (lock == nullptr) return false;  // an instance runs it, or it is being removed
  }
  // Closing the lock deletes the record: nobody runs this copy again, whatever happens next.
  if (lock != nullptr) CloseHandle(lock);
  wchar_t random[kRandomNameCapacity];
  generateRandomName(random);
  wchar_t name[kPathCapacity];
  _snwprintf(name, kPathCapacity - 1, L"%ls%ls", kSetAsidePrefix, random);
  name[kPathCapacity - 1] = L'\0';
  wchar_t aside[kPathCapacity];
  if (joinCachePath(aside, applicationDirectory, name) && MoveFileExW(copyPath, aside, 0 /* never replace */)) {
    removeDirectoryTree(aside);  // what stays goes at a later start
    return true;
  }
  // Not movable (a file held open in it, say): removed in place, as far as it goes.
  return removeDirectoryTree(copyPath);
}

void removeOldVersionsAndLeftovers(const wchar_t* applicationDirectory, const wchar_t* keepName) {
  ULONGLONG start = GetTickCount64();
  wchar_t pattern[kPathCapacity];
  if (!joinCachePath(pattern, applicationDirectory, L"*")) return;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  wchar_t path[kPathCapacity];
  wchar_t stagingName[kPathCapacity];
  do {
    const wchar_t* name = entry.cFileName;
    bool copy = isKeyName(name) && wcscmp(name, keepName) != 0;
    bool aside = startsWith(name, kSetAsidePrefix);
    // A staging directory goes with its marker, after it; both are reached through the marker.
    if (isStagingMarkerName(name, stagingName) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      uint32_t processId = 0;
      if (!stagingProcessId(stagingName, &processId) || processId == GetCurrentProcessId() ||
          !joinCachePath(path, applicationDirectory, stagingName)) {
        continue;
      }
      uint32_t fruitlessSweeps = 0;
      HANDLE marker = lockMarkerOfEndedStart(applicationDirectory, stagingName, &fruitlessSweeps);
      if (marker == INVALID_HANDLE_VALUE) continue;
      if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES || removeDirectoryTree(path)) {
        deleteSplashFileOf(path, g_folderName, stagingName);
        deleteThroughHandle(marker);
      } else {
        recordFruitlessSweep(marker, fruitlessSweeps);  // later starts leave it a while
        CloseHandle(marker);
      }
      continue;
    }
    if ((!copy && !aside) || !joinCachePath(path, applicationDirectory, name)) continue;
    // Looked at afresh; a link in a copy's place is removed as a link, never entered.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      removeDirectoryTree(path);
      continue;
    }
    if (copy) {
      wchar_t recordPath[kPathCapacity];
      if (joinCachePath(recordPath, path, kCopyRecordName) && GetFileAttributesW(recordPath) != INVALID_FILE_ATTRIBUTES) {
        removeLockedCopy(path);  // skipped while an instance runs it
        continue;
      }
    }
    removeDirectoryTree(path);
  } while (GetTickCount64() - start < kCacheCleanupBudgetMilliseconds && FindNextFileW(find, &entry));
  FindClose(find);
}
