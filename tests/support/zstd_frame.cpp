/*
 * Collects blocks in call order and turns them into bytes only in finish, which works on a copy,
 * so a builder can be extended and finished again.
 */
#include "tests/support/zstd_frame.h"

#include "attached/attached_encoder.h"

namespace {

constexpr uint32_t kMaxBlockSize = 128 * 1024;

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
    // The size is the decoded length, not the one byte stored: a count of 300000 gives runs of
    // 131072, 131072 and 37856.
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
  std::string frame = littleEndianBytes(0xFD2FB528, 4);  // magic number
  frame.push_back('\0');  // descriptor: no content size, checksum or dictionary
  frame.push_back(static_cast<char>((windowLog_ - 10) << 3));  // window descriptor: exponent, no mantissa
  std::vector<Block> blocks = blocks_;
  if (blocks.empty()) blocks.push_back({0, "", 0});
  for (size_t i = 0; i < blocks.size(); i++) {
    uint32_t last = i + 1 == blocks.size() ? 1 : 0;
    // Bit 0 marks the last block, bits 1 and 2 hold the type, the rest the size: a full run before
    // the last block gives 0x100002.
    frame += littleEndianBytes(last | static_cast<uint32_t>(blocks[i].type) << 1 | blocks[i].size << 3, 3);
    frame += blocks[i].bytes;
  }
  return frame;
}
