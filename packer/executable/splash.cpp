#include "packer/executable/splash.h"

#include <cstring>
#include <vector>

#include <zstd.h>

#include "attached/byte_order.h"
#include "packer/executable/resources.h"
#include "packer/image/image_reader.h"
#include "packer/pe/resource_reader.h"

namespace {

// The zstd level of the pixels: one fixed level, so that every host writes the same bytes;
// high enough that flat areas and repeated rows cost little, low enough for a large image to
// take under a second.
constexpr int kSplashLevel = 9;

}  // namespace

PackResult prepareSplash(const SplashOptions& options, bool console, std::string* stored) {
  stored->clear();
  if (options.image.empty()) {
    if (options.timeout) return refused("--splash-timeout needs --splash");
    return std::nullopt;
  }
  const std::string name = inQuotes(options.image.string());
  if (console) {
    return refused("--splash is for a launcher of the windows subsystem; a console launcher shows no splash "
                   "(leave out --splash or --subsystem console)");
  }
  std::string bytes;
  std::error_code code;
  if (!std::filesystem::is_regular_file(options.image, code)) {
    return refused("the splash image " + name + " is not a file");
  }
  if (!readWholeFile(options.image, &bytes, kMaxSplashFileSize + 1)) {
    return systemError("cannot read the splash image " + name);
  }
  if (bytes.size() > kMaxSplashFileSize) {
    return refused("the splash image " + name + " holds more than " + std::to_string(kMaxSplashFileSize) +
                   " bytes, more than a splash of at most " + std::to_string(kMaxSplashSide) + " x " +
                   std::to_string(kMaxSplashSide) + " pixels needs");
  }
  RgbaImage image;
  if (std::string fault = readImage(bytes, kMaxSplashSide, &image); !fault.empty()) {
    return refused("the splash image " + name + " " + fault);
  }
  *stored = encodeSplash(image.width, image.height, image.pixels.data(), options.timeout.value_or(kDefaultSplashTimeout));
  return std::nullopt;
}

std::string encodeSplash(uint32_t width, uint32_t height, const uint8_t* rgba, uint32_t timeout) {
  const uint64_t count = uint64_t{width} * height;
  std::vector<uint8_t> bgra(count * 4);
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t* in = rgba + 4 * i;
    uint8_t* out = bgra.data() + 4 * i;
    uint32_t alpha = in[3];
    // Rounded, so that an opaque pixel keeps its colour exactly.
    out[0] = static_cast<uint8_t>((in[2] * alpha + 127) / 255);
    out[1] = static_cast<uint8_t>((in[1] * alpha + 127) / 255);
    out[2] = static_cast<uint8_t>((in[0] * alpha + 127) / 255);
    out[3] = static_cast<uint8_t>(alpha);
  }
  std::string frame(ZSTD_compressBound(bgra.size()), '\0');
  // A single-threaded one-shot call writes the content size into the frame and the same bytes
  // on every host.
  size_t frameSize = ZSTD_compress(frame.data(), frame.size(), bgra.data(), bgra.size(), kSplashLevel);
  frame.resize(ZSTD_isError(frameSize) ? 0 : frameSize);  // cannot fail: the bound is zstd's own
  std::string stored(kSplashHeaderSize, '\0');
  std::memcpy(stored.data(), kSplashMagic, sizeof kSplashMagic);
  writeLittleEndian32(stored.data() + kSplashWidthOffset, width);
  writeLittleEndian32(stored.data() + kSplashHeightOffset, height);
  writeLittleEndian32(stored.data() + kSplashTimeoutOffset, timeout);
  writeLittleEndian64(stored.data() + kSplashFrameSizeOffset, frame.size());
  return stored + frame;
}

SplashContents readSplashHeader(const std::string& stored) {
  SplashContents contents;
  if (stored.size() < kSplashHeaderSize || std::memcmp(stored.data(), kSplashMagic, sizeof kSplashMagic) != 0) {
    return contents;
  }
  uint32_t width = readLittleEndian32(stored.data() + kSplashWidthOffset);
  uint32_t height = readLittleEndian32(stored.data() + kSplashHeightOffset);
  uint32_t timeout = readLittleEndian32(stored.data() + kSplashTimeoutOffset);
  uint64_t frameSize = readLittleEndian64(stored.data() + kSplashFrameSizeOffset);
  if (width == 0 || width > kMaxSplashSide || height == 0 || height > kMaxSplashSide ||
      timeout < kMinSplashTimeout || timeout > kMaxSplashTimeout || frameSize != stored.size() - kSplashHeaderSize) {
    return contents;
  }
  unsigned long long content = ZSTD_getFrameContentSize(stored.data() + kSplashHeaderSize, frameSize);
  if (content != uint64_t{width} * height * 4) return contents;
  contents.found = true;
  contents.width = width;
  contents.height = height;
  contents.timeout = timeout;
  contents.storedSize = stored.size();
  return contents;
}

SplashContents readSplashOfImage(const uint8_t* image, uint64_t size) {
  std::string stored;
  if (readNumberedResource(ImageBytes(image, size), kSplashResourceType, kSplashResourceId,
                           kSplashHeaderSize + ZSTD_compressBound(kMaxSplashPixelBytes), &stored)) {
    return SplashContents();
  }
  return readSplashHeader(stored);
}
