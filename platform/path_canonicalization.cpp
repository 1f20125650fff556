#include "platform/path_canonicalization.h"

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

namespace {

// "\\?\" before a drive or volume path, "\\?\UNC\" before a network path.
constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
constexpr uint64_t kLongPathPrefixLength = 4;
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr uint64_t kLongUncPrefixLength = 8;
// Where "UNC\" begins to be replaced: "\\?\UNC\server" keeps "C\server", whose first
// character then becomes the second leading backslash of "\\server".
constexpr uint64_t kUncKeepFrom = 6;

// Moves the string that starts at path + from, terminator included, to the front. Source and
// destination overlap, so this must be a move and not a copy.
void moveTailToFront(wchar_t* path, uint64_t from) {
  wmemmove(path, path + from, wcslen(path + from) + 1);
}

}  // namespace

void removeFinalPathPrefix(wchar_t* path) {
  // "\\?\C:..." names a drive: the prefix goes. The drive letter itself is not checked, only
  // the colon behind it, so any one character there counts.
  if (wcsncmp(path, kLongPathPrefix, kLongPathPrefixLength) == 0 && path[4] != L'\0' &&
      path[5] == L':') {
    moveTailToFront(path, kLongPathPrefixLength);
  }
  // "\\?\UNC\server\share..." becomes "\\server\share...".
  if (wcsncmp(path, kLongUncPrefix, kLongUncPrefixLength) == 0) {
    moveTailToFront(path, kUncKeepFrom);
    path[0] = L'\\';
  }
  // Anything else, such as a volume without a drive letter ("\\?\Volume{...}\"), keeps its
  // prefix: without it the path would name nothing.
}

void resolveFinalPathOrAbort(wchar_t* path, uint32_t capacity) {
  // The input must be a terminated string inside its buffer before anything reads it.
  boundedWideLengthOrAbort(path, capacity);

  HANDLE file = CreateFileW(path, 0 /* no data access: a handle for queries only */,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Missing, refused, or a directory (no backup semantics asked for): nothing to resolve,
    // and the path is left exactly as the caller gave it.
    return;
  }

  // The query writes into the caller's buffer. Keep the input so that a failed query leaves
  // it as it was rather than whatever the system left behind.
  wchar_t* input = _wcsdup(path);
  if (input == nullptr) {
    abortLauncher();
  }
  DWORD length = GetFinalPathNameByHandleW(file, path, capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (length >= capacity) {
    // The size the final path would need: it does not fit, and nothing is truncated.
    abortLauncher();
  }
  if (length == 0) {
    wmemcpy(path, input, wcslen(input) + 1);
  }
  free(input);
  removeFinalPathPrefix(path);
}

void shortenDirectoryPartOrAbort(wchar_t* path, uint64_t capacity) {
  boundedWideLengthOrAbort(path, capacity);
  wchar_t* lastBackslash = wcsrchr(path, L'\\');

  // The last component is kept as it is, so it is set aside while the directory part alone
  // stands in the buffer.
  wchar_t* lastComponent = nullptr;
  if (lastBackslash != nullptr) {
    *lastBackslash = L'\0';
    lastComponent = _wcsdup(lastBackslash + 1);
    if (lastComponent == nullptr) {
      // Going on without it would hand back a path that names another file.
      abortLauncher();
    }
  }

  // One query into a buffer of the caller's capacity, rather than one for the size and one for
  // the text: under Wine 8 each query looks up every component of the path on the disk. A
  // capacity beyond a DWORD is of no use: no path is that long.
  DWORD bufferSize = capacity < MAXDWORD ? static_cast<DWORD>(capacity) : MAXDWORD;
  wchar_t* shortForm = static_cast<wchar_t*>(malloc(static_cast<uint64_t>(bufferSize) * sizeof(wchar_t)));
  if (shortForm == nullptr) {
    abortLauncher();
  }
  // 0: no short form (or the query failed), and the directory part stays as it is. At least
  // bufferSize: the size the short form would need, terminator included; it does not fit.
  DWORD written = GetShortPathNameW(path, shortForm, bufferSize);
  if (written >= bufferSize) {
    abortLauncher();
  }
  if (written > 0) {
    wmemcpy(path, shortForm, written);
    path[written] = L'\0';
  }
  free(shortForm);

  if (lastComponent != nullptr) {
    uint64_t length = wcslen(path);
    appendWideCharOrAbort(path, capacity, &length, L'\\');
    appendWideOrAbort(path, capacity, &length, lastComponent, wcslen(lastComponent));
    free(lastComponent);
  }
}

void canonicalizeExecutablePath(wchar_t* path, uint32_t capacity) {
  resolveFinalPathOrAbort(path, capacity);
  shortenDirectoryPartOrAbort(path, capacity);
}
