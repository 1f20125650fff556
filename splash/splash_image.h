// The splash image the executable carries (spec/splash_format.h): found among the image's own
// resources with KERNEL32 alone, every header field checked before a size is trusted, the
// pixels decoded with the launcher's zstd; and scaled once to the monitor's scale.
#pragma once

#include <stdint.h>

// Premultiplied BGRA pixels, rows top-down.
struct SplashPixels {
  uint32_t width;
  uint32_t height;
  uint8_t* bytes;  // width * height * 4, from HeapAlloc; null when there is none
};

// The stored splash's timeout in seconds, or 0 when the executable has no sound splash
// header. Reads the header only: a start that ends before the splash shows decodes nothing.
uint32_t splashTimeoutSeconds();

// Decodes the stored pixels into *pixels; false when the resource is missing or damaged (a
// wrong header, a frame that does not hold exactly width * height * 4 bytes) or memory is short.
bool decodeSplashPixels(SplashPixels* pixels);

// The image scaled to width x height (each at least 1) into *scaled, bilinear on the
// premultiplied pixels (so edges of transparent areas do not darken); the same pixels when
// the size is the image's own. False when memory is short.
bool scaleSplashPixels(const SplashPixels& image, uint32_t width, uint32_t height, SplashPixels* scaled);

void freeSplashPixels(SplashPixels* pixels);
