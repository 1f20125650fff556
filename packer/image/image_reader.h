// Reading a splash image at pack time: a PNG file (every colour type and bit depth the format
// allows, without interlacing) or an uncompressed BMP file (24 or 32 bits a pixel, BI_RGB or
// BI_BITFIELDS, bottom-up or top-down), into straight RGBA pixels. Every length and offset
// the file gives is checked against the file and the bounds below before it is used; a file
// that is damaged, of another kind or too large gets a description, never a read outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An image as its pixels: width * height pixels, rows top-down, each red, green, blue, alpha
// (straight, not premultiplied), 8 bits each.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Decodes bytes as a PNG or BMP image whose sides are at most maxSide pixels. Returns empty
// on success, else what is wrong, in words that follow the file's name ("is not a PNG or BMP
// image", "has a bad CRC in its IHDR chunk", "is interlaced; ...").
std::string readImage(std::string_view bytes, uint32_t maxSide, RgbaImage* image);
