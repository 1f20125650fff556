#include "launcher/stale_sweep.h"

#include <wchar.h>

#include "child/directory_removal.h"
#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "platform/entry_handle.h"
#include "spec/random_name.h"
#include "spec/splash_format.h"

namespace {

constexpr wchar_t kNamePrefix[] = L"onefile_";
constexpr uint64_t kMicrosecondDigits = 6;
constexpr uint64_t kRandomNameLength = kRandomNameCapacity - 1;

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool isBase64UrlCharacter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || isDigit(c) || c == L'-' || c == L'_';
}

// Copies text into buffer at *length, if it fits with the terminator; false otherwise.
// The sweep never ends the launcher on a path that does not fit: it leaves that entry.
bool appendIfRoom(wchar_t* buffer, uint64_t* length, const wchar_t* text) {
  uint64_t textLength = wcslen(text);
  if (*length + textLength + 1 > kPathCapacity) {
    return false;
  }
  wmemcpy(buffer + *length, text, textLength + 1);
  *length += textLength;
  return true;
}

}  // namespace

bool parseExtractionDirectoryName(const wchar_t* name, uint32_t* processId) {
  uint64_t prefixLength = wcslen(kNamePrefix);
  if (wcsncmp(name, kNamePrefix, prefixLength) != 0) {
    return false;
  }
  const wchar_t* at = name + prefixLength;
  uint64_t id = 0;
  uint64_t digits = 0;
  for (; isDigit(*at); at++, digits++) {
    id = id * 10 + static_cast<uint64_t>(*at - L'0');
    if (id > UINT32_MAX) {
      return false;
    }
  }
  if (digits == 0 || *at++ != L'_') {
    return false;
  }
  for (uint64_t i = 0; i < kMicrosecondDigits; i++, at++) {
    if (!isDigit(*at)) {
      return false;
    }
  }
  if (*at++ != L'_') {
    return false;
  }
  for (uint64_t i = 0; i < kRandomNameLength; i++, at++) {
    if (!isBase64UrlCharacter(*at)) {
      return false;
    }
  }
  if (*at != L'\0') {
    return false;
  }
  *processId = static_cast<uint32_t>(id);
  return true;
}

bool parseRunMarkerName(const wchar_t* name, wchar_t* directoryName) {
  uint64_t length = wcslen(name);
  uint64_t suffixLength = wcslen(kRunMarkerSuffix);
  if (length <= suffixLength || length - suffixLength >= kExtractionNameCapacity ||
      wcscmp(name + length - suffixLength, kRunMarkerSuffix) != 0) {
    return false;
  }
  wmemcpy(directoryName, name, length - suffixLength);
  directoryName[length - suffixLength] = L'\0';
  uint32_t processId = 0;
  return parseExtractionDirectoryName(directoryName, &processId);
}

namespace {

// What one sweep works with, in static storage: it runs once per process, on the main thread.
struct Sweep {
  wchar_t path[kPathCapacity];  // the base, a backslash, then the entry at hand
  uint64_t baseLength;          // the base and its backslash
  HandleName baseName;          // the base's handle name, read for the first marker
  bool baseNamed;
  ULONGLONG deadline;
};

Sweep g_sweep;

// The path of the base's entry name in sweep->path; false when it does not fit.
bool setEntryPath(Sweep* sweep, const wchar_t* name) {
  uint64_t length = sweep->baseLength;
  sweep->path[length] = L'\0';
  return appendIfRoom(sweep->path, &length, name);
}

// Looks at one marker of the base; removes its directory and then the marker itself when its
// run is over. Everything it opens is closed again, and the lock goes with the marker's handle.
void sweepRun(Sweep* sweep, const wchar_t* markerName, const wchar_t* directoryName) {
  if (!setEntryPath(sweep, markerName)) {
    return;
  }
  uint32_t fruitlessSweeps = 0;
  HANDLE marker = lockMarkerOfEndedRun(sweep->path, sweep->baseName, markerName, &fruitlessSweeps);
  if (marker == INVALID_HANDLE_VALUE) {
    return;
  }
  if (!setEntryPath(sweep, directoryName)) {
    CloseHandle(marker);
    return;
  }
  RemovalBounds bounds = {sweep->deadline, true /* only the user's own directory */, true /* never abort */};
  TreeRemoval removal = removeDirectoryTreeWithin(sweep->path, bounds);
  if (removal.removed) {
    deleteSplashFileOf(sweep->path, sweep->baseName, directoryName);
    deleteThroughHandle(marker);
    return;
  }
  if (removal.entriesRemoved == 0 && removal.entriesLeft > 0) {
    recordFruitlessSweep(marker, fruitlessSweeps);
  }
  CloseHandle(marker);
}

}  // namespace

HANDLE lockMarkerOfEndedRun(const wchar_t* path, const HandleName& directoryName, const wchar_t* markerName,
                            uint32_t* fruitlessSweeps) {
  // Delete access fails at once on this system while the run that holds it lives (it shares
  // no deletion); the lock says it everywhere else.
  HANDLE marker = openEntryItself(path, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL);
  if (marker == INVALID_HANDLE_VALUE) {
    return marker;
  }
  static HandleName name;  // 8 KiB: static, as the sweep's state is
  if (!readHandleName(marker, &name) ||
      !isNameOfEntry(name, directoryName.text, directoryName.length, markerName, wcslen(markerName)) ||
      !isOwnedByCurrentUser(marker) || !lockRunMarker(marker) || !readRunMarker(marker, fruitlessSweeps) ||
      !runMarkerIsDue(marker, *fruitlessSweeps)) {
    CloseHandle(marker);
    return INVALID_HANDLE_VALUE;
  }
  return marker;
}

void deleteSplashFileOf(const wchar_t* directoryPath, const HandleName& baseName, const wchar_t* directoryName) {
  wchar_t path[kPathCapacity];
  wchar_t name[kPathCapacity];
  // _snwprintf gives a negative count for what does not fit, and no terminator for an exact fit.
  int pathLength = _snwprintf(path, kPathCapacity, L"%ls" BRAXEL_SPLASH_FILE_SUFFIX, directoryPath);
  int nameLength = _snwprintf(name, kPathCapacity, L"%ls" BRAXEL_SPLASH_FILE_SUFFIX, directoryName);
  if (pathLength < 0 || pathLength >= static_cast<int>(kPathCapacity) || nameLength < 0 ||
      nameLength >= static_cast<int>(kPathCapacity)) {
    return;
  }
  deleteEntryOf(path, baseName, name);
}

void sweepStaleExtractionDirectories() {
  Sweep* sweep = &g_sweep;
  sweep->deadline = GetTickCount64() + kSweepBudgetMilliseconds;
  sweep->baseNamed = false;
  uint64_t length = 0;
  sweep->path[0] = L'\0';
  if (!appendIfRoom(sweep->path, &length, g_launchState.extractionDirectory)) {
    return;
  }
  wchar_t* lastBackslash = wcsrchr(sweep->path, L'\\');
  if (lastBackslash == nullptr) {
    return;
  }
  sweep->baseLength = static_cast<uint64_t>(lastBackslash - sweep->path) + 1;  // the backslash stays
  length = sweep->baseLength;
  sweep->path[length] = L'\0';
  if (!appendIfRoom(sweep->path, &length, kNamePrefix) || !appendIfRoom(sweep->path, &length, L"*")) {
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(sweep->path, &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    wchar_t directoryName[kExtractionNameCapacity];
    // Directories are reached through their markers only.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !parseRunMarkerName(entry.cFileName, directoryName)) {
      continue;
    }
    if (!sweep->baseNamed) {
      sweep->baseNamed = readNameOfDirectoryOf(sweep->path, sweep->path + sweep->baseLength - 1, &sweep->baseName);
      if (!sweep->baseNamed) {
        break;  // a base whose place cannot be told is not swept
      }
    }
    sweepRun(sweep, entry.cFileName, directoryName);
  } while (GetTickCount64() < sweep->deadline && FindNextFileW(find, &entry));
  FindClose(find);
}
