#include "tests/windows/support/extraction_fixtures.h"

#include <windows.h>

#include <fstream>
#include <iterator>

#include "attached/attached_data.h"
#include "attached/file_writers.h"
#include "attached/run_marker.h"
#include "attached/stream_decoder.h"
#include "launcher/launch_state.h"

namespace fs = std::filesystem;

std::string attachedDataOf(const std::vector<TableRecord>& records, std::string_view stream) {
  return assembleAttachedData(encodeFileTable(records), stream);
}

std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::wstring fileNameOf(HANDLE file) {
  wchar_t path[4096];
  DWORD length = GetFinalPathNameByHandleW(file, path, 4096, FILE_NAME_NORMALIZED);
  std::wstring name(path, length < 4096 ? length : 0);
  return name.substr(name.find_last_of(L'\\') + 1);
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWholeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void resetExtractionState() {
  g_launchState.directoryRegistry.home = nullptr;
  g_launchState.directoryRegistry.count = 0;
  g_launchState.extractionDirectoryCreated = 0;
  releaseRunMarker(true);
  g_chunkWriter = WriteFile;
}

void prepareExtraction(const std::string& data, const fs::path& extractionDirectory) {
  resetExtractionState();
  wcscpy(g_launchState.extractionDirectory, extractionDirectory.wstring().c_str());
  g_launchState.attachedData = reinterpret_cast<const uint8_t*>(data.data());
  g_launchState.attachedDataSize = data.size();
  validateAttachedDataHeaderOrAbort();
  createDecompressionStateOrAbort();
}

std::vector<FileTableEntry> tableEntries() {
  FileTableCursor cursor = g_launchState.fileTableCursor;
  std::vector<FileTableEntry> entries;
  while (cursor.position < cursor.tableEnd) {
    entries.push_back(readFileTableEntryOrAbort(&cursor));
    if (entries.back().flags & LastEntry) break;
  }
  return entries;
}
