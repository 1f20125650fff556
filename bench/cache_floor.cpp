// What a cache start's check of its copy cannot go below on this system: the three ways of
// looking at every file of a tree, each with nothing else done.
//
//   cache_floor DIRECTORY THREADS
//
// Walks DIRECTORY once (not timed) for its paths, then times, each on THREADS threads that take
// the next item from a shared counter:
//   - "listing": one enumeration of every directory (FindFirstFileExW with the large fetch);
//   - "attributes": one attribute request for every file and directory (GetFileAttributesExW);
//   - "open": every file opened for reading, one byte read, closed.
// Prints "<way>_ms=<milliseconds>" for each, and "directories=D files=F" first. The default
// check asks the attributes; the contents check opens every file and reads all of it.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

constexpr size_t kPathCapacity = 4096;

wchar_t** g_directories;
wchar_t** g_files;
LONG g_directoryCount;
LONG g_fileCount;
LONG g_capacity;
volatile LONG g_next;

double nowMilliseconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void add(wchar_t*** list, LONG* count, const wchar_t* path) {
  if (*count == g_capacity) {
    fwprintf(stderr, L"cache_floor: more than %ld paths\n", g_capacity);
    ExitProcess(1);
  }
  (*list)[(*count)++] = _wcsdup(path);
}

void collect(const wchar_t* directory) {
  add(&g_directories, &g_directoryCount, directory);
  wchar_t pattern[kPathCapacity];
  _snwprintf(pattern, kPathCapacity, L"%ls\\*", directory);
  pattern[kPathCapacity - 1] = L'\0';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) {
      continue;
    }
    wchar_t path[kPathCapacity];
    _snwprintf(path, kPathCapacity, L"%ls\\%ls", directory, entry.cFileName);
    path[kPathCapacity - 1] = L'\0';
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      collect(path);
    } else {
      add(&g_files, &g_fileCount, path);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

LONG takeNext(LONG count) {
  LONG index = InterlockedIncrement(&g_next) - 1;
  return index < count ? index : -1;
}

DWORD WINAPI listDirectories(void*) {
  for (LONG i = takeNext(g_directoryCount); i >= 0; i = takeNext(g_directoryCount)) {
    wchar_t pattern[kPathCapacity];
    _snwprintf(pattern, kPathCapacity, L"%ls\\*", g_directories[i]);
    pattern[kPathCapacity - 1] = L'\0';
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      continue;
    }
    while (FindNextFileW(find, &entry)) {
    }
    FindClose(find);
  }
  return 0;
}

DWORD WINAPI askAttributes(void*) {
  LONG total = g_directoryCount + g_fileCount;
  for (LONG i = takeNext(total); i >= 0; i = takeNext(total)) {
    const wchar_t* path = i < g_directoryCount ? g_directories[i] : g_files[i - g_directoryCount];
    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExW(path, GetFileExInfoStandard, &data);
  }
  return 0;
}

DWORD WINAPI openFiles(void*) {
  for (LONG i = takeNext(g_fileCount); i >= 0; i = takeNext(g_fileCount)) {
    HANDLE file = CreateFileW(g_files[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      continue;
    }
    char byte;
    DWORD read = 0;
    ReadFile(file, &byte, 1, &read, nullptr);
    CloseHandle(file);
  }
  return 0;
}

// Runs work on threads threads at once; its time in milliseconds.
double timed(LPTHREAD_START_ROUTINE work, int threads) {
  g_next = 0;
  HANDLE running[64];
  double start = nowMilliseconds();
  for (int i = 0; i < threads; i++) {
    running[i] = CreateThread(nullptr, 0, work, nullptr, 0, nullptr);
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads), running, TRUE, INFINITE);
  double took = nowMilliseconds() - start;
  for (int i = 0; i < threads; i++) {
    CloseHandle(running[i]);
  }
  return took;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: cache_floor DIRECTORY THREADS\n");
    return 2;
  }
  int threads = _wtoi(argv[2]);
  if (threads < 1 || threads > 64) {
    fwprintf(stderr, L"cache_floor: THREADS is 1 to 64\n");
    return 2;
  }
  g_capacity = 1 << 20;
  g_directories = static_cast<wchar_t**>(malloc(g_capacity * sizeof(wchar_t*)));
  g_files = static_cast<wchar_t**>(malloc(g_capacity * sizeof(wchar_t*)));
  collect(argv[1]);
  printf("directories=%ld files=%ld", g_directoryCount, g_fileCount);
  printf(" listing_ms=%.2f", timed(listDirectories, threads));
  printf(" attributes_ms=%.2f", timed(askAttributes, threads));
  printf(" open_ms=%.2f\n", timed(openFiles, threads));
  return 0;
}
