// Attached data for extraction tests on the Windows side, where no zstd compressor is built:
// zstd frames assembled by hand from raw and run-length blocks, which give exact control over
// how much input the decoder consumes for how much output, wrapped by the packer's encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "attached/attached_encoder.h"

// One zstd frame (no content size, no checksum, 128 KiB window) built block by block.
class FrameBuilder {
 public:
  // Appends bytes as raw blocks of at most 128 KiB each.
  FrameBuilder& raw(std::string_view bytes);
  // Appends count copies of byte as run-length blocks: 4 input bytes per 128 KiB of output.
  FrameBuilder& repeat(char byte, uint64_t count);
  // Appends a block of the reserved type 3, which every decoder refuses.
  FrameBuilder& reservedBlock();
  // The frame, its last block marked as such. An empty frame holds one empty raw block.
  std::string finish() const;

 private:
  struct Block {
    int type;  // 0 raw, 1 run-length, 3 reserved
    std::string bytes;
    uint32_t size;
  };
  std::vector<Block> blocks_;
};

// Attached data of records over stream, encoded as braxel-pack writes it.
std::string attachedDataOf(const std::vector<TableRecord>& records, std::string_view stream);

// A fresh directory below the Wine user's temporary directory, removed with its contents by
// the destructor.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::wstring& name);
  ~TemporaryDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readWholeFile(const std::filesystem::path& path);
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Puts the extraction state of g_launchState back to a process start: empty registry, no
// extraction directory created, WriteFile as the chunk writer.
void resetExtractionState();

// Points g_launchState at data (which must outlive the use), validates its header, sets the
// extraction directory and creates the decompression state, as a parent run does before
// extractFiles.
void prepareExtraction(const std::string& data, const std::filesystem::path& extractionDirectory);
