#include "tests/windows/support/extraction_fixtures.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string attachedDataOf(const std::vector<TableRecord>& records, std::string_view stream) {
  return assembleAttachedData(encodeFileTable(records), stream);
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWholeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#include "attached/attached_data.h"
#include "attached/file_extraction.h"
#include "attached/run_marker.h"
#include "launcher/launch_state.h"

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
  validateAttachedDataHeader();
  createDecompressionState();
}
