// Fuzzes what 'braxel-pack pack --splash' reads from the image file: the PNG chunks, the zlib
// stream and its deflate blocks, the filters and every colour type, and the BMP headers and
// masks. Any input must give pixels or a description of what is wrong, never a crash or a read
// out of bounds; pixels that come out are stored as the launcher would get them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packer/executable/splash.h"
#include "packer/image/image_reader.h"

namespace {

// Sides far below the packer's own bound keep each run's memory small.
constexpr uint32_t kFuzzMaxSide = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RgbaImage image;
  if (!readImage(std::string_view(reinterpret_cast<const char*>(data), size), kFuzzMaxSide, &image).empty()) return 0;
  if (image.pixels.size() != uint64_t{image.width} * image.height * 4) __builtin_trap();
  SplashContents contents = readSplashHeader(encodeSplash(image.width, image.height, image.pixels.data(), 30));
  if (!contents.found || contents.width != image.width || contents.height != image.height) __builtin_trap();
  return 0;
}
