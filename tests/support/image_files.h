// Image files for the splash tests and the screenshot: PNG files written with zlib (the
// reference deflate encoder, so that braxel-pack's own inflate meets streams it did not make),
// every colour type and bit depth, each row with a filter of its own; and BMP files. The
// tests damage these bytes to make the files braxel-pack must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One PNG chunk: length, type, body, CRC.
std::string pngChunk(const std::string& type, const std::string& body);

// The PNG signature.
std::string pngSignature();

// What a PNG file holds. rows are the unfiltered scanlines, packed as the depth says (height
// rows of the width's bytes); row y is written with filter type (y + firstFilter) % 5.
struct PngSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 8;
  uint8_t colourType = 6;
  std::vector<std::string> rows;
  std::string palette;       // PLTE's body, when not empty
  std::string transparency;  // tRNS's body, when not empty
  int zlibLevel = 6;         // 0 gives stored blocks
  int firstFilter = 0;
  uint32_t idatChunkSize = 0;  // split the stream into IDAT chunks of this many bytes; 0: one
  uint8_t interlace = 0;       // written into IHDR as it is (the rows stay as given)
};

// The IHDR body of spec.
std::string pngHeaderBody(const PngSpec& spec);

// The zlib stream of spec's filtered rows.
std::string pngPixelStream(const PngSpec& spec);

// The whole file: signature, IHDR, PLTE, tRNS, IDAT chunks, IEND.
std::string pngFile(const PngSpec& spec);

// An 8-bit RGBA PNG of width x height straight RGBA pixels (rows top-down).
std::string rgbaPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// What a BMP file holds: bitCount 24 or 32; compression 0 (BI_RGB) or 3 (BI_BITFIELDS, with a
// BITMAPV5HEADER holding the masks); the pixels are straight RGBA, written bottom-up unless
// topDown.
struct BmpSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitCount = 32;
  uint32_t compression = 0;
  bool topDown = false;
  uint32_t alphaMask = 0xFF000000u;  // BI_BITFIELDS: 0 for none
  std::vector<uint8_t> rgba;
};

std::string bmpFile(const BmpSpec& spec);
