// The cost of a file under this system, with no decoding at all: what creating, writing and
// closing N files costs when nothing else is done, on one thread or several.
//
//   file_cost DIRECTORY FILES BYTES THREADS
//
// Creates DIRECTORY\d<k>\f<i> (100 files to a directory, like bench's scale trees), FILES files
// of BYTES bytes each, spread over THREADS threads that take the next file from a shared
// counter; prints "files=N threads=T seconds=S per_file_us=U" for the creation, writing and
// closing alone, then removes what it made (not timed). The extraction's cost per file cannot
// go below this figure.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

const wchar_t* g_directory;
LONG g_files;
DWORD g_bytes;
volatile LONG g_next = 0;
char g_buffer[1 << 16];

void pathOf(wchar_t* path, size_t capacity, LONG index, bool directoryOnly) {
  if (directoryOnly) {
    _snwprintf(path, capacity, L"%ls\\d%ld", g_directory, index / 100);
  } else {
    _snwprintf(path, capacity, L"%ls\\d%ld\\f%ld", g_directory, index / 100, index);
  }
  path[capacity - 1] = L'\0';
}

DWORD WINAPI writeFiles(void*) {
  wchar_t path[1024];
  for (;;) {
    LONG index = InterlockedIncrement(&g_next) - 1;
    if (index >= g_files) {
      return 0;
    }
    pathOf(path, 1024, index, false);
    // New files, made the cheapest way, as the launcher makes them.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      fwprintf(stderr, L"file_cost: cannot create %ls (%lu)\n", path, GetLastError());
      ExitProcess(1);
    }
    DWORD remaining = g_bytes;
    while (remaining > 0) {
      DWORD chunk = remaining < 32768 ? remaining : 32768;
      DWORD written = 0;
      if (!WriteFile(file, g_buffer, chunk, &written, nullptr)) {
        ExitProcess(1);
      }
      remaining -= chunk;
    }
    CloseHandle(file);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fwprintf(stderr, L"usage: file_cost DIRECTORY FILES BYTES THREADS\n");
    return 2;
  }
  g_directory = argv[1];
  g_files = _wtol(argv[2]);
  g_bytes = static_cast<DWORD>(_wtol(argv[3]));
  int threads = _wtoi(argv[4]);
  if (threads < 1 || threads > 64 || g_files < 1) {
    return 2;
  }
  CreateDirectoryW(g_directory, nullptr);
  wchar_t path[1024];
  // The directories are made first and not timed: extraction makes them once per directory.
  for (LONG i = 0; i < g_files; i += 100) {
    pathOf(path, 1024, i, true);
    CreateDirectoryW(path, nullptr);
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  HANDLE handles[64];
  for (int t = 0; t < threads; t++) {
    handles[t] = CreateThread(nullptr, 0, writeFiles, nullptr, 0, nullptr);
  }
  WaitForMultipleObjects(threads, handles, TRUE, INFINITE);
  QueryPerformanceCounter(&end);
  double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  printf("files=%ld threads=%d seconds=%.3f per_file_us=%.0f\n", g_files, threads, seconds, seconds * 1e6 / g_files);
  for (LONG i = 0; i < g_files; i++) {
    pathOf(path, 1024, i, false);
    DeleteFileW(path);
  }
  for (LONG i = 0; i < g_files; i += 100) {
    pathOf(path, 1024, i, true);
    RemoveDirectoryW(path);
  }
  RemoveDirectoryW(g_directory);
  return 0;
}
