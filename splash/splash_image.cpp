#include "splash/splash_image.h"

#include <windows.h>
#include <zstd.h>

#include "attached/byte_order.h"
#include "spec/splash_format.h"

namespace {

// The stored splash in the image's own resources, and its size; false when there is none.
// The resource lies in the mapped image, read-only, for the life of the process.
bool findStoredSplash(const uint8_t** bytes, uint64_t* size) {
  HRSRC resource = FindResourceW(nullptr /* this executable */, MAKEINTRESOURCEW(kSplashResourceId),
                                 MAKEINTRESOURCEW(kSplashResourceType));
  if (resource == nullptr) return false;
  DWORD resourceSize = SizeofResource(nullptr, resource);
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || resourceSize < kSplashHeaderSize) return false;
  *bytes = static_cast<const uint8_t*>(data);
  *size = resourceSize;
  return true;
}

// The header's fields when every one lies inside its bounds and the frame size is the
// resource's own; false otherwise.
bool readSplashHeader(const uint8_t* bytes, uint64_t size, uint32_t* width, uint32_t* height, uint32_t* timeout) {
  for (uint64_t i = 0; i < sizeof kSplashMagic; i++) {
    if (bytes[i] != static_cast<uint8_t>(kSplashMagic[i])) return false;
  }
  *width = readLittleEndian32(bytes + kSplashWidthOffset);
  *height = readLittleEndian32(bytes + kSplashHeightOffset);
  *timeout = readLittleEndian32(bytes + kSplashTimeoutOffset);
  uint64_t frameSize = readLittleEndian64(bytes + kSplashFrameSizeOffset);
  return *width >= 1 && *width <= kMaxSplashSide && *height >= 1 && *height <= kMaxSplashSide &&
         *timeout >= kMinSplashTimeout && *timeout <= kMaxSplashTimeout && frameSize == size - kSplashHeaderSize;
}

uint8_t* allocatePixels(uint32_t width, uint32_t height) {
  // At most (kMaxSplashSide * kMaxSplashSide * 4) for the image; a scaled copy is bounded by
  // the monitor's size, which its caller checks.
  return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(uint64_t{width} * height * 4)));
}

}  // namespace

uint32_t splashTimeoutSeconds() {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint32_t width = 0, height = 0, timeout = 0;
  if (!findStoredSplash(&bytes, &size) || !readSplashHeader(bytes, size, &width, &height, &timeout)) return 0;
  return timeout;
}

bool decodeSplashPixels(SplashPixels* pixels) {
  pixels->bytes = nullptr;
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint32_t timeout = 0;
  if (!findStoredSplash(&bytes, &size) || !readSplashHeader(bytes, size, &pixels->width, &pixels->height, &timeout)) {
    return false;
  }
  const uint64_t wanted = uint64_t{pixels->width} * pixels->height * 4;
  const uint8_t* frame = bytes + kSplashHeaderSize;
  const uint64_t frameSize = size - kSplashHeaderSize;
  if (ZSTD_getFrameContentSize(frame, frameSize) != wanted) return false;
  pixels->bytes = allocatePixels(pixels->width, pixels->height);
  if (pixels->bytes == nullptr) return false;
  size_t decoded = ZSTD_decompress(pixels->bytes, wanted, frame, frameSize);
  if (ZSTD_isError(decoded) || decoded != wanted) {
    freeSplashPixels(pixels);
    return false;
  }
  return true;
}

bool scaleSplashPixels(const SplashPixels& image, uint32_t width, uint32_t height, SplashPixels* scaled) {
  scaled->width = width;
  scaled->height = height;
  scaled->bytes = allocatePixels(width, height);
  if (scaled->bytes == nullptr) return false;
  if (width == image.width && height == image.height) {
    CopyMemory(scaled->bytes, image.bytes, static_cast<SIZE_T>(uint64_t{width} * height * 4));
    return true;
  }
  // Each target pixel's centre mapped into the source, in 1/256 pixel steps; the four nearest
  // source pixels weighted by distance.
  for (uint32_t y = 0; y < height; y++) {
    int64_t sy = (static_cast<int64_t>(2 * y + 1) * image.height * 128) / height - 128;
    if (sy < 0) sy = 0;
    uint32_t y0 = static_cast<uint32_t>(sy >> 8), fy = static_cast<uint32_t>(sy & 255);
    uint32_t y1 = y0 + 1 < image.height ? y0 + 1 : y0;
    for (uint32_t x = 0; x < width; x++) {
      int64_t sx = (static_cast<int64_t>(2 * x + 1) * image.width * 128) / width - 128;
      if (sx < 0) sx = 0;
      uint32_t x0 = static_cast<uint32_t>(sx >> 8), fx = static_cast<uint32_t>(sx & 255);
      uint32_t x1 = x0 + 1 < image.width ? x0 + 1 : x0;
      const uint8_t* p00 = image.bytes + (uint64_t{y0} * image.width + x0) * 4;
      const uint8_t* p01 = image.bytes + (uint64_t{y0} * image.width + x1) * 4;
      const uint8_t* p10 = image.bytes + (uint64_t{y1} * image.width + x0) * 4;
      const uint8_t* p11 = image.bytes + (uint64_t{y1} * image.width + x1) * 4;
      uint8_t* out = scaled->bytes + (uint64_t{y} * width + x) * 4;
      for (int c = 0; c < 4; c++) {
        uint32_t top = p00[c] * (256 - fx) + p01[c] * fx;
        uint32_t bottom = p10[c] * (256 - fx) + p11[c] * fx;
        out[c] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
    }
  }
  return true;
}

void freeSplashPixels(SplashPixels* pixels) {
  if (pixels->bytes != nullptr) HeapFree(GetProcessHeap(), 0, pixels->bytes);
  pixels->bytes = nullptr;
}
