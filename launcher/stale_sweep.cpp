#include "launcher/stale_sweep.h"

#include <wchar.h>

#include "child/directory_removal.h"
#include "launcher/launch_state.h"
#include "spec/random_name.h"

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

bool runIsOver(uint32_t processId, const FILETIME& created) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE /* not inheritable */, processId);
  if (process == nullptr) {
    // Only "no such process" says the run is over; access denied and every other refusal
    // may hide a running launcher.
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  bool over = false;
  DWORD code = 0;
  FILETIME started, ended, kernel, user;
  if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
    over = true;  // ended; someone still holds a handle to it
  } else if (GetProcessTimes(process, &started, &ended, &kernel, &user)) {
    // Started after the directory was made: the id now belongs to another process.
    over = CompareFileTime(&started, &created) > 0;
  }
  CloseHandle(process);
  return over;
}

void sweepStaleExtractionDirectories() {
  ULONGLONG start = GetTickCount64();
  static wchar_t path[kPathCapacity];
  uint64_t baseLength = 0;
  path[0] = L'\0';
  if (!appendIfRoom(path, &baseLength, g_launchState.extractionDirectory)) {
    return;
  }
  wchar_t* lastBackslash = wcsrchr(path, L'\\');
  if (lastBackslash == nullptr) {
    return;
  }
  baseLength = static_cast<uint64_t>(lastBackslash - path) + 1;  // the backslash stays
  path[baseLength] = L'\0';
  uint64_t length = baseLength;
  if (!appendIfRoom(path, &length, kNamePrefix) || !appendIfRoom(path, &length, L"*")) {
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path, &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    uint32_t processId = 0;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !parseExtractionDirectoryName(entry.cFileName, &processId) ||
        !runIsOver(processId, entry.ftCreationTime)) {
      continue;
    }
    length = baseLength;
    path[length] = L'\0';
    if (!appendIfRoom(path, &length, entry.cFileName)) {
      continue;
    }
    // Looked at afresh: what the enumeration said may have changed since.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    removeDirectoryTree(path);  // one attempt: what stays is for a later run
  } while (GetTickCount64() - start < kSweepBudgetMilliseconds && FindNextFileW(find, &entry));
  FindClose(find);
}
