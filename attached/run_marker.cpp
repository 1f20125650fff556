#include "attached/run_marker.h"

#include <string.h>
#include <wchar.h>

#include "attached/private_directory.h"
#include "launcher/launch_state.h"
#include "platform/entry_handle.h"
#include "platform/fatal_error.h"

namespace {

constexpr char kText[] = BRAXEL_RUN_MARKER_TEXT;
constexpr DWORD kTextLength = sizeof kText - 1;  // no terminator is written

// A sweep that took a new marker's lock before its run did lets it go within moments: it
// finds no text and leaves the marker alone.
constexpr uint32_t kLockAttempts = 20;
constexpr DWORD kLockPauseMilliseconds = 1;

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

void createRunMarkerOrAbort() {
  LaunchState& state = g_launchState;
  static wchar_t path[kPathCapacity];
  uint64_t length = wcslen(state.extractionDirectory);
  uint64_t suffixLength = wcslen(kRunMarkerSuffix);
  if (length + suffixLength + 1 > kPathCapacity) {
    return;  // no room for the marker's name: the run goes without one
  }
  wmemcpy(path, state.extractionDirectory, length);
  wmemcpy(path + length, kRunMarkerSuffix, suffixLength + 1);

  static SECURITY_DESCRIPTOR descriptor;
  buildPrivateSecurityDescriptorOrAbort(&descriptor);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE /* not inheritable */};
  // Read and write for the lock (a lock on a handle without write access is a shared one
  // under Wine), delete for the end; no delete sharing, so that nobody else on this system can
  // delete it under the run.
  HANDLE marker = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                              CREATE_NEW /* never one that is there */, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      // Another run's claim on this very name, or something planted in its way.
      fatalPathError("Error, extraction directory ", state.extractionDirectory, " already exists.");
    }
    return;
  }
  bool locked = lockRunMarker(marker);
  for (uint32_t attempt = 1; !locked && attempt < kLockAttempts; attempt++) {
    Sleep(kLockPauseMilliseconds);
    locked = lockRunMarker(marker);
  }
  DWORD written = 0;
  if (!locked || !WriteFile(marker, kText, kTextLength, &written, nullptr) || written != kTextLength) {
    deleteThroughHandle(marker);  // a marker without its text proves nothing: none at all
  } else {
    InterlockedExchangePointer(&state.runMarker, marker);
  }
}

void releaseRunMarker(bool directoryGone) {
  HANDLE marker = InterlockedExchangePointer(&g_launchState.runMarker, nullptr);
  if (marker == nullptr) {
    return;
  }
  if (directoryGone) {
    deleteThroughHandle(marker);
    return;
  }
  // What stays is for a later run's sweep, which the text and the free lock let in.
  unlockRunMarker(marker);
  CloseHandle(marker);
}

bool lockRunMarker(HANDLE marker) {
  OVERLAPPED position = at(BRAXEL_RUN_MARKER_LOCK_OFFSET);
  return LockFileEx(marker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1 /* byte */, 0, &position) != FALSE;
}

void unlockRunMarker(HANDLE marker) {
  OVERLAPPED position = at(BRAXEL_RUN_MARKER_LOCK_OFFSET);
  UnlockFileEx(marker, 0, 1 /* byte */, 0, &position);
}

bool readRunMarker(HANDLE marker, uint32_t* fruitlessSweeps) {
  char contents[kTextLength + kFruitlessSweepMarks];
  DWORD read = 0;
  OVERLAPPED start = at(0);
  if (!ReadFile(marker, contents, sizeof contents, &read, &start) || read < kTextLength ||
      memcmp(contents, kText, kTextLength) != 0) {
    return false;
  }
  for (DWORD i = kTextLength; i < read; i++) {
    if (contents[i] != BRAXEL_RUN_MARKER_FRUITLESS_MARK) {
      return false;
    }
  }
  *fruitlessSweeps = read - kTextLength;
  return true;
}

bool runMarkerIsDue(HANDLE marker, uint32_t fruitlessSweeps) {
  if (fruitlessSweeps == 0) {
    return true;
  }
  FILETIME written, now;
  if (!GetFileTime(marker, nullptr /* created */, nullptr /* accessed */, &written)) {
    return false;
  }
  GetSystemTimeAsFileTime(&now);
  uint64_t delay = kFirstRetryDelayMilliseconds << (fruitlessSweeps - 1);  // at most 12 doublings
  uint64_t due = ((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime) +
                 delay * 10000 /* 100-nanosecond units */;
  return ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) >= due;
}

void recordFruitlessSweep(HANDLE marker, uint32_t fruitlessSweeps) {
  const char mark = BRAXEL_RUN_MARKER_FRUITLESS_MARK;
  DWORD written = 0;
  uint32_t position = fruitlessSweeps < kFruitlessSweepMarks ? fruitlessSweeps : kFruitlessSweepMarks - 1;
  OVERLAPPED end = at(kTextLength + position);
  WriteFile(marker, &mark, 1, &written, &end);
}
