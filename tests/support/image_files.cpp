#include "tests/support/image_files.h"

#include <zlib.h>

#include "attached/byte_order.h"

namespace {

void appendBigEndian32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

int pixelBytesOf(const PngSpec& spec) {
  int channels = spec.colourType == 2 ? 3 : spec.colourType == 4 ? 2 : spec.colourType == 6 ? 4 : 1;
  int bits = channels * spec.depth;
  return bits < 8 ? 1 : bits / 8;
}

uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

std::string pngChunk(const std::string& type, const std::string& body) {
  std::string chunk;
  appendBigEndian32(&chunk, static_cast<uint32_t>(body.size()));
  chunk += type + body;
  std::string covered = type + body;
  appendBigEndian32(&chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(covered.data()),
                                                        static_cast<uInt>(covered.size()))));
  return chunk;
}

std::string pngSignature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string pngHeaderBody(const PngSpec& spec) {
  std::string body;
  appendBigEndian32(&body, spec.width);
  appendBigEndian32(&body, spec.height);
  body.push_back(static_cast<char>(spec.depth));
  body.push_back(static_cast<char>(spec.colourType));
  body.push_back(0);  // deflate
  body.push_back(0);  // adaptive filtering
  body.push_back(static_cast<char>(spec.interlace));
  return body;
}

std::string pngPixelStream(const PngSpec& spec) {
  const size_t step = static_cast<size_t>(pixelBytesOf(spec));
  std::string filtered;
  for (size_t y = 0; y < spec.rows.size(); y++) {
    const std::string& row = spec.rows[y];
    const std::string* above = y > 0 ? &spec.rows[y - 1] : nullptr;
    int filter = static_cast<int>((y + static_cast<size_t>(spec.firstFilter)) % 5);
    filtered.push_back(static_cast<char>(filter));
    for (size_t x = 0; x < row.size(); x++) {
      int value = static_cast<uint8_t>(row[x]);
      int a = x >= step ? static_cast<uint8_t>(row[x - step]) : 0;
      int b = above ? static_cast<uint8_t>((*above)[x]) : 0;
      int c = above && x >= step ? static_cast<uint8_t>((*above)[x - step]) : 0;
      int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
      filtered.push_back(static_cast<char>(value - predicted));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  std::string stream(size, '\0');
  compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(filtered.data()),
            static_cast<uLong>(filtered.size()), spec.zlibLevel);
  stream.resize(size);
  return stream;
}

std::string pngFile(const PngSpec& spec) {
  std::string file = pngSignature() + pngChunk("IHDR", pngHeaderBody(spec));
  if (!spec.palette.empty()) file += pngChunk("PLTE", spec.palette);
  if (!spec.transparency.empty()) file += pngChunk("tRNS", spec.transparency);
  std::string stream = pngPixelStream(spec);
  size_t piece = spec.idatChunkSize == 0 ? stream.size() : spec.idatChunkSize;
  for (size_t at = 0; at < stream.size(); at += piece) file += pngChunk("IDAT", stream.substr(at, piece));
  return file + pngChunk("IEND", "");
}

std::string rgbaPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  for (uint32_t y = 0; y < height; y++) {
    spec.rows.emplace_back(reinterpret_cast<const char*>(rgba.data()) + uint64_t{y} * width * 4, uint64_t{width} * 4);
  }
  spec.zlibLevel = 9;
  return pngFile(spec);
}

std::string bmpFile(const BmpSpec& spec) {
  const bool fields = spec.compression == 3;
  const uint32_t infoSize = fields ? 124 : 40;
  const uint32_t rowBytes = (spec.width * spec.bitCount / 8 + 3) / 4 * 4;
  const uint32_t pixelOffset = 14 + infoSize;
  std::string file = "BM";
  appendLittleEndian32(&file, pixelOffset + rowBytes * spec.height);
  appendLittleEndian32(&file, 0);
  appendLittleEndian32(&file, pixelOffset);
  std::string info;
  appendLittleEndian32(&info, infoSize);
  appendLittleEndian32(&info, spec.width);
  appendLittleEndian32(&info, spec.topDown ? static_cast<uint32_t>(-static_cast<int32_t>(spec.height)) : spec.height);
  appendLittleEndian16(&info, 1);
  appendLittleEndian16(&info, spec.bitCount);
  appendLittleEndian32(&info, spec.compression);
  appendLittleEndian32(&info, rowBytes * spec.height);
  appendLittleEndian32(&info, 2835);  // 72 dots per inch
  appendLittleEndian32(&info, 2835);
  appendLittleEndian32(&info, 0);
  appendLittleEndian32(&info, 0);
  if (fields) {
    // Red, green, blue and alpha masks, then the rest of a BITMAPV5HEADER, zero but for the
    // colour space "sRGB".
    appendLittleEndian32(&info, 0x00FF0000u);
    appendLittleEndian32(&info, 0x0000FF00u);
    appendLittleEndian32(&info, 0x000000FFu);
    appendLittleEndian32(&info, spec.alphaMask);
    info += "BGRs";
    info.resize(infoSize, '\0');
  }
  file += info;
  for (uint32_t row = 0; row < spec.height; row++) {
    uint32_t y = spec.topDown ? row : spec.height - 1 - row;
    std::string line;
    for (uint32_t x = 0; x < spec.width; x++) {
      const uint8_t* p = spec.rgba.data() + (uint64_t{y} * spec.width + x) * 4;
      line.push_back(static_cast<char>(p[2]));
      line.push_back(static_cast<char>(p[1]));
      line.push_back(static_cast<char>(p[0]));
      if (spec.bitCount == 32) line.push_back(static_cast<char>(p[3]));
    }
    line.resize(rowBytes, '\0');
    file += line;
  }
  return file;
}
