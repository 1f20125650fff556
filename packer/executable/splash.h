// --splash: a GUI launcher shows an image while a start unpacks the application. braxel-pack
// reads the PNG or BMP file once, checks it (packer/image/), and stores it as the launcher
// draws it (spec/splash_format.h): premultiplied BGRA rows in one zstd frame behind a bounded
// header, the resource that the splash template's launcher looks up. 'list' reads it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "packer/pack_failure.h"
#include "spec/splash_format.h"

// What --splash and --splash-timeout ask, unchecked but for the number.
struct SplashOptions {
  std::filesystem::path image;      // --splash; empty: no splash
  std::optional<uint32_t> timeout;  // --splash-timeout, in seconds
};

// Checks the options and the image and gives the stored form in *stored (left empty without
// --splash): --splash-timeout needs --splash; a splash needs the windows subsystem (a console
// launcher shows none); the file must be at most kMaxSplashFileSize bytes, a PNG or BMP image
// that readImage accepts, of at most kMaxSplashSide pixels a side.
PackResult prepareSplash(const SplashOptions& options, bool console, std::string* stored);

// The stored form of straight RGBA pixels: the header with the timeout, then the frame.
std::string encodeSplash(uint32_t width, uint32_t height, const uint8_t* rgba, uint32_t timeout);

// What a stored splash says, for 'list': found when the executable has one whose header is
// sound and whose frame says it holds width * height * 4 bytes.
struct SplashContents {
  bool found = false;
  uint32_t width = 0, height = 0, timeout = 0;
  uint64_t storedSize = 0;  // the resource's bytes
};

// Reads the header of a stored splash (the resource's bytes); found stays false when they are
// not a sound one.
SplashContents readSplashHeader(const std::string& stored);

// The splash of the executable image[0, size), for 'list'; found stays false when it has none
// (or its resources cannot be read: 'verify' judges the image, 'list' only shows).
SplashContents readSplashOfImage(const uint8_t* image, uint64_t size);
