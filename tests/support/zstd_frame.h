// zstd frames written block by block, for tests on both sides: the Windows build has no zstd
// compressor, and a frame made by hand gives exact control over how much input the decoder
// consumes for how much output, over the window it declares, and over a block it must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One zstd frame without content size, checksum or dictionary, built block by block.
class FrameBuilder {
 public:
  // The frame declares a window of 2^windowLog bytes (10 to 41); the default is 128 KiB.
  explicit FrameBuilder(int windowLog = 17) : windowLog_(windowLog) {}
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
  int windowLog_;
  std::vector<Block> blocks_;
};
