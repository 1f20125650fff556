#include "tests/windows/support/extraction_fixtures.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMaxBlockSize = 128 * 1024;

void appendLittleEndian(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

FrameBuilder& FrameBuilder::raw(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); at += kMaxBlockSize) {
    std::string_view part = bytes.substr(at, kMaxBlockSize);
    blocks_.push_back({0, std::string(part), static_cast<uint32_t>(part.size())});
  }
  return *this;
}

FrameBuilder& FrameBuilder::repeat(char byte, uint64_t count) {
  while (count > 0) {
    uint32_t size = count < kMaxBlockSize ? static_cast<uint32_t>(count) : kMaxBlockSize;
    blocks_.push_back({1, std::string(1, byte), size});
    count -= size;
  }
  return *this;
}

FrameBuilder& FrameBuilder::reservedBlock() {
  blocks_.push_back({3, "", 0});
  return *this;
}

std::string FrameBuilder::finish() const {
  std::string frame;
  appendLittleEndian(&frame, 0xFD2FB528, 4);  // magic number
  frame.push_back('\0');                      // descriptor: no content size, checksum or dictionary
  frame.push_back(static_cast<char>(7 << 3)); // window descriptor: 2^(10+7) = 128 KiB
  std::vector<Block> blocks = blocks_;
  if (blocks.empty()) blocks.push_back({0, "", 0});
  for (size_t i = 0; i < blocks.size(); i++) {
    uint32_t last = i + 1 == blocks.size() ? 1 : 0;
    appendLittleEndian(&frame, last | static_cast<uint32_t>(blocks[i].type) << 1 | blocks[i].size << 3, 3);
    frame += blocks[i].bytes;
  }
  return frame;
}

std::string attachedDataOf(const std::vector<TableRecord>& records, std::string_view stream) {
  return assembleAttachedData(encodeFileTable(records), stream);
}

TemporaryDirectory::TemporaryDirectory(const std::wstring& name) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  path_ = fs::path(temp) / (name + L"_" + std::to_wstring(GetCurrentProcessId()));
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  fs::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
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
#include "launcher/launch_state.h"

void resetExtractionState() {
  g_launchState.directoryRegistry.count = 0;
  g_launchState.extractionDirectoryCreated = 0;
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
