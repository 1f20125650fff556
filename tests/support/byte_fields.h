// Little-endian fields in a file's bytes held in a string, for the tests that look into what
// braxel-pack wrote (PE headers, resources, icon files) or damage it. The byte order is
// attached/byte_order.h's; these add the bounds: a field that does not lie inside the bytes
// throws std::out_of_range, which fails the test, instead of reading or writing outside.
#pragma once

#include <cstdint>
#include <string>

uint16_t read16(const std::string& bytes, uint64_t offset);
uint32_t read32(const std::string& bytes, uint64_t offset);
uint64_t read64(const std::string& bytes, uint64_t offset);
void write32(std::string* bytes, uint64_t offset, uint32_t value);
