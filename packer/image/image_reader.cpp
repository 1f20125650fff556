#include "packer/image/image_reader.h"

#include <array>
#include <cstring>

#include "attached/byte_order.h"
#include "packer/image/inflate.h"

namespace {

uint32_t readBigEndian32(const char* bytes) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint32_t crc32(std::string_view bytes) {
  static std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (char byte : bytes) c = table[(c ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string sidesFault(uint64_t width, uint64_t height, uint32_t maxSide) {
  if (width == 0 || height == 0) return "has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
  if (width > maxSide || height > maxSide) {
    return "is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; a splash may be at most " +
           std::to_string(maxSide) + " x " + std::to_string(maxSide);
  }
  return "";
}

constexpr char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

struct PngHeader {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colourType = 0;
};

// The samples a pixel of the colour type has.
int channelsOf(uint8_t colourType) {
  switch (colourType) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
  }
  return 0;
}

bool depthAllowed(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
  }
  return false;
}

uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the filters of the rows in data (each a filter byte and rowBytes bytes), in place.
std::string unfilter(std::string* data, uint64_t rowBytes, uint32_t rows, uint32_t pixelBytes) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(data->data());
  for (uint64_t y = 0; y < rows; y++) {
    uint8_t* row = bytes + y * (rowBytes + 1);
    uint8_t filter = row[0];
    uint8_t* line = row + 1;
    const uint8_t* above = y > 0 ? bytes + (y - 1) * (rowBytes + 1) + 1 : nullptr;
    if (filter > 4) return "has a row with an unknown filter type " + std::to_string(filter);
    for (uint64_t x = 0; x < rowBytes; x++) {
      int a = x >= pixelBytes ? line[x - pixelBytes] : 0;
      int b = above ? above[x] : 0;
      int c = above && x >= pixelBytes ? above[x - pixelBytes] : 0;
      switch (filter) {
        case 1: line[x] = static_cast<uint8_t>(line[x] + a); break;
        case 2: line[x] = static_cast<uint8_t>(line[x] + b); break;
        case 3: line[x] = static_cast<uint8_t>(line[x] + ((a + b) >> 1)); break;
        case 4: line[x] = static_cast<uint8_t>(line[x] + paeth(a, b, c)); break;
      }
    }
  }
  return "";
}

// The sample of bits bits at index in row, scaled to 8 bits (16-bit samples keep their high byte).
uint8_t sampleAt(const uint8_t* row, uint64_t index, int depth, bool scale) {
  if (depth == 8) return row[index];
  if (depth == 16) return row[2 * index];
  uint64_t bit = index * depth;
  uint32_t value = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
  if (!scale) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(value * 255 / ((1u << depth) - 1));
}

// The 16-bit sample at index, for the comparison with a tRNS key.
uint32_t fullSampleAt(const uint8_t* row, uint64_t index, int depth) {
  if (depth == 16) return uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
  return sampleAt(row, index, depth, false);
}

std::string readPng(std::string_view bytes, uint32_t maxSide, RgbaImage* image) {
  auto ended = [] { return std::string("ends early (it is truncated)"); };
  uint64_t at = sizeof kPngSignature;
  PngHeader header;
  bool seenHeader = false, seenEnd = false, seenData = false, dataEnded = false;
  std::string palette, transparency, compressed;
  while (!seenEnd) {
    if (bytes.size() - at < 12) return ended();
    uint32_t length = readBigEndian32(bytes.data() + at);
    if (length > 0x7FFFFFFFu) return "has a chunk of an invalid length";
    if (length > bytes.size() - at - 12) return ended();
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view body = bytes.substr(at + 8, length);
    for (char c : type) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "has a damaged chunk type";
    }
    const std::string name(type);
    if (crc32(bytes.substr(at + 4, 4 + uint64_t{length})) != readBigEndian32(bytes.data() + at + 8 + length)) {
      return "has a bad CRC in its " + name + " chunk (the file is damaged)";
    }
    at += 12 + uint64_t{length};
    if (!seenHeader && name != "IHDR") return "does not start with an IHDR chunk";
    if (seenData && name != "IDAT") dataEnded = true;
    if (name == "IHDR") {
      if (seenHeader) return "has two IHDR chunks";
      if (length != 13) return "has an IHDR chunk of the wrong size";
      seenHeader = true;
      header.width = readBigEndian32(body.data());
      header.height = readBigEndian32(body.data() + 4);
      header.depth = static_cast<uint8_t>(body[8]);
      header.colourType = static_cast<uint8_t>(body[9]);
      if (std::string fault = sidesFault(header.width, header.height, maxSide); !fault.empty()) return fault;
      if (channelsOf(header.colourType) == 0) {
        return "has colour type " + std::to_string(header.colourType) + ", which PNG does not define";
      }
      if (!depthAllowed(header.colourType, header.depth)) {
        return "has bit depth " + std::to_string(header.depth) + " with colour type " +
               std::to_string(header.colourType) + ", which PNG does not allow";
      }
      if (body[10] != 0 || body[11] != 0) return "has an unknown compression or filter method";
      if (body[12] == 1) return "is interlaced; save it without interlacing (Adam7) to use it as a splash";
      if (body[12] != 0) return "has an unknown interlace method";
    } else if (name == "PLTE") {
      if (length == 0 || length % 3 != 0 || length / 3 > 256) return "has a damaged palette";
      palette = body;
    } else if (name == "tRNS") {
      transparency = body;
    } else if (name == "IDAT") {
      if (dataEnded) return "has its IDAT chunks apart from each other";
      seenData = true;
      compressed.append(body);
    } else if (name == "IEND") {
      seenEnd = true;
    } else if ((type[0] & 0x20) == 0) {
      return "has a critical chunk " + name + " that is not understood";
    }
  }
  if (!seenData) return "has no pixel data (no IDAT chunk)";
  const int channels = channelsOf(header.colourType);
  const uint64_t bitsPerPixel = static_cast<uint64_t>(channels) * header.depth;
  const uint64_t rowBytes = (uint64_t{header.width} * bitsPerPixel + 7) / 8;
  const uint32_t pixelBytes = static_cast<uint32_t>((bitsPerPixel + 7) / 8);
  const uint64_t expected = (rowBytes + 1) * header.height;
  std::string data;
  if (std::string fault = inflateZlib(compressed, expected, &data); !fault.empty()) {
    return "has pixel data that " + fault;
  }
  if (data.size() != expected) return "has less pixel data than its size needs";
  if (std::string fault = unfilter(&data, rowBytes, header.height, pixelBytes); !fault.empty()) return fault;
  if (header.colourType == 3 && palette.empty()) return "has a palette image without a palette";
  if (header.colourType == 3 && transparency.size() > palette.size() / 3) return "has a damaged tRNS chunk";
  if ((header.colourType == 0 && !transparency.empty() && transparency.size() != 2) ||
      (header.colourType == 2 && !transparency.empty() && transparency.size() != 6)) {
    return "has a damaged tRNS chunk";
  }
  if ((header.colourType == 4 || header.colourType == 6) && !transparency.empty()) {
    return "has a tRNS chunk with an alpha channel, which PNG does not allow";
  }
  image->width = header.width;
  image->height = header.height;
  image->pixels.assign(uint64_t{header.width} * header.height * 4, 0);
  const uint8_t* rows = reinterpret_cast<const uint8_t*>(data.data());
  auto key = [&](size_t i) { return uint32_t{static_cast<uint8_t>(transparency[2 * i])} << 8 | static_cast<uint8_t>(transparency[2 * i + 1]); };
  for (uint64_t y = 0; y < header.height; y++) {
    const uint8_t* row = rows + y * (rowBytes + 1) + 1;
    for (uint64_t x = 0; x < header.width; x++) {
      uint8_t* out = image->pixels.data() + (y * header.width + x) * 4;
      uint64_t sample = x * channels;
      switch (header.colourType) {
        case 0: {
          uint8_t grey = sampleAt(row, sample, header.depth, true);
          out[0] = out[1] = out[2] = grey;
          out[3] = !transparency.empty() && fullSampleAt(row, sample, header.depth) == key(0) ? 0 : 255;
          break;
        }
        case 2:
          for (int c = 0; c < 3; c++) out[c] = sampleAt(row, sample + c, header.depth, true);
          out[3] = !transparency.empty() && fullSampleAt(row, sample, header.depth) == key(0) &&
                           fullSampleAt(row, sample + 1, header.depth) == key(1) &&
                           fullSampleAt(row, sample + 2, header.depth) == key(2)
                       ? 0
                       : 255;
          break;
        case 3: {
          uint32_t index = sampleAt(row, sample, header.depth, false);
          if (index >= palette.size() / 3) return "has a pixel whose palette index lies outside the palette";
          for (int c = 0; c < 3; c++) out[c] = static_cast<uint8_t>(palette[3 * index + c]);
          out[3] = index < transparency.size() ? static_cast<uint8_t>(transparency[index]) : 255;
          break;
        }
        case 4:
          out[0] = out[1] = out[2] = sampleAt(row, sample, header.depth, true);
          out[3] = sampleAt(row, sample + 1, header.depth, true);
          break;
        case 6:
          for (int c = 0; c < 4; c++) out[c] = sampleAt(row, sample + c, header.depth, true);
          break;
      }
    }
  }
  return "";
}

// BMP: the 14-byte file header, then a BITMAPINFOHEADER (40 bytes) or a later version of it.
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;

// The position and width of mask's bits; false when they are not one run of bits (a run
// wider than 8 keeps its top 8 bits, a narrower one is scaled up to 8).
bool maskShape(uint32_t mask, int* shift, int* bits) {
  if (mask == 0) return false;
  *shift = 0;
  while (((mask >> *shift) & 1) == 0) (*shift)++;
  *bits = 0;
  while (*shift + *bits < 32 && ((mask >> (*shift + *bits)) & 1) == 1) (*bits)++;
  return *shift + *bits == 32 || (mask >> (*shift + *bits)) == 0;
}

uint8_t maskedValue(uint32_t pixel, int shift, int bits) {
  uint32_t value = (pixel >> shift) & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  return static_cast<uint8_t>(value * 255 / ((1u << bits) - 1));
}

std::string readBmp(std::string_view bytes, uint32_t maxSide, RgbaImage* image) {
  if (bytes.size() < 14 + 40) return "ends early (it is truncated)";
  const char* file = bytes.data();
  uint32_t pixelOffset = readLittleEndian32(file + 10);
  uint32_t infoSize = readLittleEndian32(file + 14);
  if (infoSize < 40 || infoSize > bytes.size() - 14) {
    return infoSize == 12 ? "is an OS/2 bitmap; save it as a Windows BMP (24 or 32 bits a pixel)" : "has a damaged header";
  }
  int32_t width = static_cast<int32_t>(readLittleEndian32(file + 18));
  int32_t height = static_cast<int32_t>(readLittleEndian32(file + 22));
  uint32_t planes = readLittleEndian16(file + 26);
  uint32_t bitCount = readLittleEndian16(file + 28);
  uint32_t compression = readLittleEndian32(file + 30);
  if (planes != 1) return "has a damaged header (planes is not 1)";
  bool topDown = height < 0;
  uint64_t rows = topDown ? 0 - static_cast<int64_t>(height) : static_cast<uint64_t>(height);
  if (width < 0) return "has a negative width";
  if (std::string fault = sidesFault(static_cast<uint64_t>(width), rows, maxSide); !fault.empty()) return fault;
  if (bitCount != 24 && bitCount != 32) {
    return "has " + std::to_string(bitCount) +
           " bits a pixel; a BMP splash must have 24 or 32 (save it as a 24- or 32-bit BMP, or as PNG)";
  }
  // The masks: in the header from version 4 on (infoSize >= 56 holds the alpha mask), or
  // after a 40-byte header for BI_BITFIELDS.
  uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
  bool hasAlpha = false;
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    if (bitCount != 32) return "has bit fields with 24 bits a pixel, which BMP does not allow";
    uint32_t maskCount = compression == kBiAlphaBitfields || infoSize >= 56 ? 4 : 3;
    uint64_t maskAt = 14 + 40;
    if (maskAt + 4 * maskCount > bytes.size()) return "ends early (it is truncated)";
    for (uint32_t i = 0; i < maskCount; i++) masks[i] = readLittleEndian32(file + maskAt + 4 * i);
    hasAlpha = maskCount == 4 && masks[3] != 0;
  } else if (compression == kBiRgb) {
    // A 32-bit BI_RGB bitmap keeps its fourth byte for alpha in practice; one whose fourth
    // bytes are all zero is opaque (as Windows draws it).
    if (bitCount == 32) {
      masks[3] = 0xFF000000u;
      hasAlpha = true;
    }
  } else {
    return "is compressed (RLE, JPEG or PNG inside a BMP); save it as an uncompressed 24- or 32-bit BMP";
  }
  int shifts[4] = {}, bits[4] = {};
  for (int c = 0; c < (hasAlpha ? 4 : 3); c++) {
    if (!maskShape(masks[c], &shifts[c], &bits[c])) return "has a damaged colour mask";
  }
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitCount / 8 + 3) / 4 * 4;
  if (pixelOffset < 14 + infoSize || pixelOffset > bytes.size() || rowBytes * rows > bytes.size() - pixelOffset) {
    return "ends early (its pixels lie past the end of the file)";
  }
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(rows);
  image->pixels.assign(uint64_t{image->width} * image->height * 4, 0);
  bool anyAlpha = false;
  for (uint64_t y = 0; y < rows; y++) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(file) + pixelOffset + (topDown ? y : rows - 1 - y) * rowBytes;
    for (uint64_t x = 0; x < image->width; x++) {
      uint8_t* out = image->pixels.data() + (y * image->width + x) * 4;
      uint32_t pixel = bitCount == 32 ? readLittleEndian32(row + 4 * x)
                                      : uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16;
      for (int c = 0; c < 3; c++) out[c] = maskedValue(pixel, shifts[c], bits[c]);
      out[3] = hasAlpha ? maskedValue(pixel, shifts[3], bits[3]) : 255;
      anyAlpha = anyAlpha || out[3] != 0;
    }
  }
  if (hasAlpha && !anyAlpha && compression == kBiRgb) {
    for (uint64_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
  }
  return "";
}

}  // namespace

std::string readImage(std::string_view bytes, uint32_t maxSide, RgbaImage* image) {
  *image = RgbaImage();
  std::string fault;
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    fault = readPng(bytes, maxSide, image);
  } else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    fault = readBmp(bytes, maxSide, image);
  } else if (bytes.size() >= 4 && (bytes.substr(0, 3) == "\xFF\xD8\xFF" || bytes.substr(0, 4) == "GIF8" ||
                                   bytes.substr(0, 4) == "RIFF" || bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4))) {
    fault = "is a JPEG, GIF, WebP or icon file; a splash must be a PNG or BMP image";
  } else {
    fault = "is not a PNG or BMP image";
  }
  if (!fault.empty()) *image = RgbaImage();
  return fault;
}
