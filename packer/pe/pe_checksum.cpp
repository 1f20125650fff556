#include "packer/pe/pe_checksum.h"

#include <algorithm>
#include <string>

#include "attached/byte_order.h"

namespace {

uint64_t fold(uint64_t sum) { return (sum & 0xFFFF) + (sum >> 16); }

}  // namespace

void PeChecksum::add(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  length_ += bytes.size();
  if (odd_ && !bytes.empty()) {
    sum_ = fold(sum_ + (pending_ | uint64_t{data[0]} << 8));
    odd_ = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    sum_ = fold(sum_ + readLittleEndian16(data + i));
  }
  if (i < bytes.size()) {
    odd_ = true;
    pending_ = data[i];
  }
}

uint32_t PeChecksum::finish() const {
  uint64_t sum = odd_ ? fold(sum_ + pending_) : sum_;
  sum = fold(sum);
  return static_cast<uint32_t>(sum + length_);
}

uint32_t peChecksumOf(std::string_view image, uint64_t checksumOffset) {
  PeChecksum checksum;
  uint64_t fieldEnd = std::min<uint64_t>(checksumOffset + 4, image.size());
  checksumOffset = std::min<uint64_t>(checksumOffset, image.size());
  checksum.add(image.substr(0, checksumOffset));
  checksum.add(std::string(fieldEnd - checksumOffset, '\0'));
  checksum.add(image.substr(fieldEnd));
  return checksum.finish();
}
