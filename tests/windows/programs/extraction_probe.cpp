// Runs the parent run's extraction steps over attached data from a file, so that tests can
// watch a real process end: its exit code, every byte it writes, and what it leaves on disk.
//   extraction_probe extract DATA_FILE EXTRACTION_DIRECTORY [failwrite [NAME]]
//       header check, decompression state, extractFilesOrAbort; exit code 0 when all went well.
//       failwrite makes every WriteFile call fail with ERROR_DISK_FULL; with NAME, only the
//       calls for files of that name (the last part of the path), each after 300 ms.
//   extraction_probe target DIRECTORY_LENGTH NAME_LENGTH
//       buildTargetPathOrAbort for an extraction directory and a name of these lengths; prints the
//       target path's length.
//   Anything else ends at once with exit code 99 (the benchmark's idle run).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "attached/attached_data.h"
#include "attached/file_extraction.h"
#include "attached/target_path.h"
#include "attached/stream_decoder.h"
#include "attached/file_writers.h"
#include "launcher/launch_state.h"
#include "platform/fatal_error.h"
#include "tests/windows/support/probe_support.h"

static const wchar_t* g_failingName = nullptr;  // null: every write fails

static BOOL WINAPI failingWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (g_failingName != nullptr) {
    wchar_t path[4096];
    DWORD length = GetFinalPathNameByHandleW(file, path, 4096, FILE_NAME_NORMALIZED);
    const wchar_t* name = length > 0 && length < 4096 ? wcsrchr(path, L'\\') : nullptr;
    if (name == nullptr || wcscmp(name + 1, g_failingName) != 0) {
      return WriteFile(file, buffer, size, written, overlapped);
    }
    // Late, so that a later file's failure is likely to come first in time: the earlier one
    // in table order must still be the one reported.
    Sleep(300);
  }
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

static int extract(const wchar_t* dataFile, const wchar_t* directory, bool failWrite) {
  std::string data;
  if (!readFileBytes(dataFile, &data)) return 100;
  if (wcslen(directory) >= kPathCapacity) return 101;
  wcscpy(g_launchState.extractionDirectory, directory);
  g_launchState.attachedData = reinterpret_cast<const uint8_t*>(data.data());
  g_launchState.attachedDataSize = data.size();
  if (failWrite) g_chunkWriter = failingWrite;
  validateAttachedDataHeaderOrAbort();
  createDecompressionStateOrAbort();
  if (extractFilesOrAbort() == ExtractionOutcome::Damaged) {
    fatalDecodeError();  // what the run sequence says; removal is its business, not watched here
  }
  return 0;
}

static int target(uint32_t directoryLength, uint32_t nameLength) {
  if (directoryLength >= kPathCapacity) return 101;
  wcscpy(g_launchState.extractionDirectory, L"C:\\");
  for (uint32_t i = 3; i < directoryLength; i++) g_launchState.extractionDirectory[i] = L'd';
  g_launchState.extractionDirectory[directoryLength] = L'\0';
  std::string name(2 * nameLength, '\0');
  for (uint32_t i = 0; i < nameLength; i++) name[2 * i] = 'n';
  FileTableEntry entry = {};
  entry.name = reinterpret_cast<const uint8_t*>(name.data());
  entry.nameLength = nameLength;
  buildTargetPathOrAbort(entry);
  printf("%u\n", static_cast<unsigned>(wcslen(g_launchState.targetPath)));
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && wcscmp(argv[1], L"extract") == 0) {
    bool failWrite = argc >= 5 && wcscmp(argv[4], L"failwrite") == 0;
    if (failWrite && argc >= 6) g_failingName = argv[5];
    return extract(argv[2], argv[3], failWrite);
  }
  if (argc >= 4 && wcscmp(argv[1], L"target") == 0) {
    return target(static_cast<uint32_t>(wcstoul(argv[2], nullptr, 10)),
                  static_cast<uint32_t>(wcstoul(argv[3], nullptr, 10)));
  }
  return 99;
}
