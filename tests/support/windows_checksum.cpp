#include "tests/support/windows_checksum.h"

uint32_t windowsChecksum(std::string image, uint64_t field) {
  for (uint64_t i = field; i < field + 4 && i < image.size(); i++) image[i] = 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    sum += static_cast<uint8_t>(image[i]);
    if (i + 1 < image.size()) sum += uint64_t{static_cast<uint8_t>(image[i + 1])} << 8;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}
