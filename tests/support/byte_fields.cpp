#include "tests/support/byte_fields.h"

#include <stdexcept>

#include "attached/byte_order.h"

namespace {

// The first byte of the length bytes at offset, which must lie inside bytes.
uint64_t checkedField(const std::string& bytes, uint64_t offset, uint64_t length) {
  if (offset > bytes.size() || length > bytes.size() - offset) {
    throw std::out_of_range(std::to_string(length) + "-byte field at " + std::to_string(offset) + " past the end of " +
                            std::to_string(bytes.size()) + " bytes");
  }
  return offset;
}

}  // namespace

uint16_t read16(const std::string& bytes, uint64_t offset) {
  return readLittleEndian16(bytes.data() + checkedField(bytes, offset, 2));
}

uint32_t read32(const std::string& bytes, uint64_t offset) {
  return readLittleEndian32(bytes.data() + checkedField(bytes, offset, 4));
}

uint64_t read64(const std::string& bytes, uint64_t offset) {
  return readLittleEndian64(bytes.data() + checkedField(bytes, offset, 8));
}

void write32(std::string* bytes, uint64_t offset, uint32_t value) {
  writeLittleEndian32(bytes->data() + checkedField(*bytes, offset, 4), value);
}
