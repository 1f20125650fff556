#include "launcher/cache_start.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "attached/attached_data.h"
#include "attached/directory_registry.h"
#include "attached/file_extraction.h"
#include "attached/private_directory.h"
#include "attached/run_marker.h"
#include "attached/stream_decoder.h"
#include "attached/target_path.h"
#include "child/child_launch.h"
#include "child/directory_removal.h"
#include "launcher/cache_cleanup.h"
#include "launcher/cache_copy.h"
#include "launcher/cache_mode.h"
#include "launcher/extraction_base.h"
#include "launcher/main_module.h"
#include "launcher/role_selection.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "spec/environment.h"
#include "spec/extraction_base_field.h"
#include "spec/runtime_spec.h"
#include "splash/splash_events.h"

namespace {

constexpr uint32_t kCopyRounds = 4;

// The staging directory while it is not published: removed when the launcher exits on a
// failure (disk full, damaged data), after the writers have ended.
wchar_t g_pendingStaging[kPathCapacity];

// The table cursor as the header's validation set it up: extraction moves the live one to the
// table's end, and the main module is the first entry.
FileTableCursor g_tableStart;

void removePendingStaging() {
  if (g_pendingStaging[0] != L'\0') {
    // The marker that claims the staging directory's name goes with it.
    releaseRunMarker(removeDirectoryTree(g_pendingStaging));
  }
}

bool fallBack(const char* reason, const wchar_t* path) {
  fprintf(stderr, "Note, the cache cannot be used (%s: '%ls'); this run unpacks for itself.\n", reason, path);
  return false;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The rules of --extract-base for a literal base, applied to BRAXEL_CACHE_BASE: a full path
// (a drive "X:\" or a share "\\server\share"), no placeholder, no "." or ".." component, no
// empty component, no trailing separator, no name Windows would not create as written.
bool isAcceptableBase(const wchar_t* base) {
  uint64_t length = wcslen(base);
  if (length < 3 || length >= kExtractionBaseCapacity) return false;
  bool drive = ((base[0] >= L'A' && base[0] <= L'Z') || (base[0] >= L'a' && base[0] <= L'z')) && base[1] == L':' &&
               base[2] == L'\\';
  bool share = base[0] == L'\\' && base[1] == L'\\' && !isSeparator(base[2]);
  if (!drive && !share) return false;
  uint64_t start = drive ? 3 : 2;
  while (start <= length) {
    uint64_t end = start;
    while (end < length && !isSeparator(base[end])) end++;
    uint64_t size = end - start;
    if (size == 0) return false;  // an empty component, or a trailing separator
    if ((size == 1 && base[start] == L'.') || (size == 2 && base[start] == L'.' && base[start + 1] == L'.')) {
      return false;
    }
    if (base[end - 1] == L'.' || base[end - 1] == L' ') return false;
    for (uint64_t i = start; i < end; i++) {
      wchar_t c = base[i];
      if (c < 0x20 || c == L'/' || wcschr(L"<>:\"|?*{}", c) != nullptr) return false;
    }
    start = end + 1;
  }
  return true;
}

// The cache base, expanded and made a full path, into base; false (after the line on standard
// error) when it cannot be had.
bool findCacheBase(wchar_t* base) {
  wchar_t* fromVariable = getEnvironmentValue(BRAXEL_CACHE_BASE_VARIABLE);
  wchar_t expanded[kPathCapacity];
  if (fromVariable != nullptr) {
    if (!isAcceptableBase(fromVariable)) {
      return fallBack(BRAXEL_CACHE_BASE_VARIABLE " is not a full path of plain names", fromVariable);
    }
    copyWideOrAbort(expanded, kPathCapacity, fromVariable);
  } else {
    const wchar_t* spec = ownExtractionBaseSpec();
    if (spec == nullptr) spec = L"{CACHE_DIR}";
    if (boundedWideLengthOrAbort(spec, kExtractionBaseCapacity) == 0 || !expandRuntimeSpec(expanded, spec, kPathCapacity)) {
      return fallBack("the base cannot be expanded", spec);
    }
  }
  DWORD length = GetFullPathNameW(expanded, static_cast<DWORD>(kPathCapacity), base, nullptr);
  if (length == 0 || length >= kPathCapacity) return fallBack("the base is not a usable path", expanded);
  return true;
}

// Makes the application's folder below the base (private to this user, as the extraction
// directory is) and checks both; false after the line on standard error.
bool prepareApplicationDirectory(const wchar_t* base, wchar_t* applicationDirectory) {
  bool missing = false;
  if (!isOwnPlainDirectory(base, &missing) && missing) {
    ensureDirectoryWithParents(base);
  }
  if (!isOwnPlainDirectory(base, &missing)) {
    return fallBack(missing ? "the base cannot be created" : "the base is a link or not this user's own", base);
  }
  if (!joinCachePath(applicationDirectory, base, cacheApplicationNameOrAbort())) {
    return fallBack("the path is too long", base);
  }
  if (!isOwnPlainDirectory(applicationDirectory, &missing) && missing) {
    SECURITY_DESCRIPTOR descriptor;
    buildPrivateSecurityDescriptorOrAbort(&descriptor);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    CreateDirectoryW(applicationDirectory, &attributes);  // another start may be first: checked below
  }
  if (!isOwnPlainDirectory(applicationDirectory, &missing)) {
    return fallBack(missing ? "the application's folder cannot be created"
                            : "the application's folder is a link or not this user's own",
                    applicationDirectory);
  }
  return true;
}

// Extracts every file into the staging directory at staging and writes the completion record.
// Ends the launcher as a per-run start would on a failure, the staging directory removed.
void extractIntoStagingOrAbort(const wchar_t* staging) {
  copyWideOrAbort(g_pendingStaging, kPathCapacity, staging);
  atexit(removePendingStaging);
  copyWideOrAbort(g_launchState.extractionDirectory, kPathCapacity, staging);
  g_launchState.cleanupEnabled = 1;
  splashExtractionStarting();
  createDecompressionStateOrAbort();
  switch (extractFilesOrAbort()) {
    case ExtractionOutcome::Complete:
      break;
    case ExtractionOutcome::Stopped:  // no console handler in a start from the cache
    case ExtractionOutcome::Damaged:
      fatalDecodeError();  // the staging directory goes on the way out
  }
  if (!writeCopyRecord(staging)) {
    fatalSystemError("Error, couldn't write the cache copy's completion record.", GetLastError());
  }
  splashExtractionOver();
}

enum class Publication { Published, TakenByAnother, Refused };

// One rename publishes the staging directory; a refusal other than "already there" (a scanner
// holding a file) is retried for a bounded time.
Publication publish(const wchar_t* staging, const wchar_t* copy) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (MoveFileExW(staging, copy, 0 /* never replace */)) {
      g_pendingStaging[0] = L'\0';
      return Publication::Published;
    }
    if (GetFileAttributesW(copy) != INVALID_FILE_ATTRIBUTES) {
      return Publication::TakenByAnother;
    }
    if (GetTickCount64() - start >= kPublishRetryMilliseconds) {
      return Publication::Refused;
    }
    Sleep(kPublishRetryPauseMilliseconds);
  }
}

// Runs the main module from directory in this process, with the arguments, variables and DLL
// search that a per-run child gives it.
int32_t runApplicationFrom(const wchar_t* directory, int32_t argc, wchar_t** argv) {
  copyWideOrAbort(g_launchState.extractionDirectory, kPathCapacity, directory);
  FileTableCursor cursor = g_tableStart;
  if (cursor.position == cursor.tableEnd) {
    fatalHeaderError();
  }
  FileTableEntry mainModule = readFileTableEntryOrAbort(&cursor);
  buildTargetPathOrAbort(mainModule);
  copyWideOrAbort(g_launchState.mainModulePath, kPathCapacity, g_launchState.targetPath);
  if (argc < 1 || argv[0] == nullptr) {
    abortLauncher();
  }
  publishChildEnvironment(argv[0]);
  // The first argument is the executable's full path, as a child gets it from its parent.
  wchar_t** arguments = static_cast<wchar_t**>(malloc((static_cast<uint64_t>(argc) + 1) * sizeof(wchar_t*)));
  if (arguments == nullptr) {
    fatalError("Error, couldn't allocate memory.");
  }
  arguments[0] = const_cast<wchar_t*>(executablePathOrAbort());
  for (int32_t i = 1; i <= argc; i++) arguments[i] = argv[i];
  return startMainModuleOrAbort(argc, arguments);
}

}  // namespace

bool startsFromCache(LaunchRole role) {
  if (!cacheModeIsOn()) return false;
  if (role == LaunchRole::Parent) return true;
  wchar_t* time = getEnvironmentValue(kTimeUsVariable);
  bool perRunChild = time != nullptr;
  free(time);
  return !perRunChild;
}

bool runFromCacheOrFallBackOrAbort(int32_t argc, wchar_t** argv, int32_t* exitCode) {
  g_launchState.attachedData = braxelAttachedData;
  g_launchState.attachedDataSize = braxelAttachedDataSize;
  validateAttachedDataHeaderOrAbort();
  g_tableStart = g_launchState.fileTableCursor;
  prepareParentEnvironmentOrAbort();

  wchar_t base[kPathCapacity];
  static wchar_t applicationDirectory[kPathCapacity];
  static wchar_t copy[kPathCapacity];
  static wchar_t staging[kPathCapacity];
  if (!findCacheBase(base) || !prepareApplicationDirectory(base, applicationDirectory)) {
    return false;
  }
  if (!joinCachePath(copy, applicationDirectory, cacheKeyName())) {
    return fallBack("the path is too long", applicationDirectory);
  }
  bool extracted = false;
  for (uint32_t round = 0; round < kCopyRounds; round++) {
    HANDLE lock = nullptr;
    switch (openCopy(copy, FileCheck::AsPacked, &lock)) {
      case CopyState::Valid:
        if (extracted) {
          removeDirectoryTree(staging);  // another start published first: its copy serves
          g_pendingStaging[0] = L'\0';
          releaseRunMarker(true);  // the staging directory's marker goes with it
        }
        removeOldVersionsAndLeftovers(applicationDirectory, cacheKeyName());
        *exitCode = runApplicationFrom(copy, argc, argv);
        return true;
      case CopyState::Untrusted: {
        // A link or junction goes as a link; what another user made is not ours to move.
        DWORD attributes = GetFileAttributesW(copy);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !removeDirectoryTree(copy)) {
          if (extracted) break;  // ours is complete: it serves this start
          return fallBack("the copy is a link, not a directory or not this user's own", copy);
        }
        continue;
      }
      case CopyState::Damaged:
        if (!setCopyAside(applicationDirectory, copy)) {
          if (extracted) break;
          return fallBack("the copy is damaged and in use", copy);
        }
        continue;
      case CopyState::Missing:
        break;
    }
    if (!extracted) {
      wchar_t name[kPathCapacity];
      makeStagingName(name);
      if (!joinCachePath(staging, applicationDirectory, name)) {
        return fallBack("the path is too long", applicationDirectory);
      }
      extractIntoStagingOrAbort(staging);
      extracted = true;
    }
    if (round + 1 == kCopyRounds) break;
    switch (publish(staging, copy)) {
      case Publication::Published:
        // The staging directory is the copy now: the marker that claimed its name goes.
        releaseRunMarker(true);
        // Every file of it was written and closed without error by this start: the record and
        // the lock are all there is to check.
        if (openCopy(copy, FileCheck::RecordOnly, &lock) != CopyState::Valid) {
          continue;  // taken away between the rename and the lock: look again
        }
        removeOldVersionsAndLeftovers(applicationDirectory, cacheKeyName());
        *exitCode = runApplicationFrom(copy, argc, argv);
        return true;
      case Publication::TakenByAnother:
        continue;
      case Publication::Refused:
        // This start runs from its staging directory, which goes on the way out or at a later start.
        *exitCode = runApplicationFrom(staging, argc, argv);
        return true;
    }
  }
  if (extracted) {
    *exitCode = runApplicationFrom(staging, argc, argv);
    return true;
  }
  return fallBack("the copy keeps changing under this start", copy);
}
