// Little-endian integers in unaligned bytes: every format the project reads or writes (the
// attached data, PE images, COFF objects, icon files, resources) stores its integers so.
// Header-only and with no system dependency, so that the launcher and the host tools share it;
// the values are put together byte by byte, whatever the byte order of the machine.
#pragma once

#include <stdint.h>

// The integer in the 2, 4 or 8 bytes at bytes. The caller has checked that they lie inside
// its data.
inline uint16_t readLittleEndian16(const void* bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t readLittleEndian32(const void* bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}
inline uint64_t readLittleEndian64(const void* bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  return static_cast<uint64_t>(readLittleEndian32(b)) | static_cast<uint64_t>(readLittleEndian32(b + 4)) << 32;
}

// Writes the low byteCount bytes (1 to 8) of value to bytes, the lowest first.
inline void writeLittleEndian(void* bytes, uint64_t value, int byteCount) {
  uint8_t* b = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < byteCount; i++) b[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}
inline void writeLittleEndian16(void* bytes, uint64_t value) { writeLittleEndian(bytes, value, 2); }
inline void writeLittleEndian32(void* bytes, uint64_t value) { writeLittleEndian(bytes, value, 4); }
inline void writeLittleEndian64(void* bytes, uint64_t value) { writeLittleEndian(bytes, value, 8); }

// Appends the low byteCount bytes (1 to 8) of value to out, the lowest first. Bytes is any
// container of bytes with push_back (std::string, std::vector<uint8_t>).
template <typename Bytes>
void appendLittleEndian(Bytes* out, uint64_t value, int byteCount) {
  for (int i = 0; i < byteCount; i++) {
    out->push_back(static_cast<typename Bytes::value_type>((value >> (8 * i)) & 0xFF));
  }
}
template <typename Bytes>
void appendLittleEndian16(Bytes* out, uint64_t value) { appendLittleEndian(out, value, 2); }
template <typename Bytes>
void appendLittleEndian32(Bytes* out, uint64_t value) { appendLittleEndian(out, value, 4); }
template <typename Bytes>
void appendLittleEndian64(Bytes* out, uint64_t value) { appendLittleEndian(out, value, 8); }
