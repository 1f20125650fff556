// The splash image of a GUI launcher (braxel-pack's --splash), as the executable stores it:
// shared by braxel-pack, which writes it, and the launcher, which draws it. It is the resource
// of type RT_RCDATA and id kSplashResourceId, in the resource section braxel-pack writes, so
// the launcher finds it with KERNEL32's FindResourceW and reads it in place, with no decoder of
// its own: a header, then one zstd frame (the decoder the launcher has for the attached data)
// of the pixels.
//
//   offset  size  field
//   0       8     kSplashMagic
//   8       4     width in pixels, 1 to kMaxSplashSide
//   12      4     height in pixels, 1 to kMaxSplashSide
//   16      4     the timeout in seconds, kMinSplashTimeout to kMaxSplashTimeout
//   20      4     zero
//   24      8     the frame's size: exactly the resource's size less kSplashHeaderSize
//   32            the frame: width * height * 4 bytes, rows top-down, each pixel blue, green,
//                 red, alpha with the colours premultiplied by alpha (what
//                 UpdateLayeredWindow takes), the frame's content size written in it
//
// All little-endian. The launcher checks every field before it trusts a size.
#pragma once

#include <stdint.h>

inline constexpr uint32_t kSplashResourceId = 1;
inline constexpr uint32_t kSplashResourceType = 10;  // RT_RCDATA
inline constexpr char kSplashMagic[8] = {'B', 'R', 'X', 'S', 'P', 'L', 'S', '1'};
inline constexpr uint64_t kSplashHeaderSize = 32;
inline constexpr uint64_t kSplashWidthOffset = 8;
inline constexpr uint64_t kSplashHeightOffset = 12;
inline constexpr uint64_t kSplashTimeoutOffset = 16;
inline constexpr uint64_t kSplashFrameSizeOffset = 24;

// The largest side of an image: a splash is a part of the screen (a 1080p monitor is 1920
// wide), and the bound keeps its pixels at most 16 MiB, well inside the resource section's
// bound even when zstd cannot make them smaller.
inline constexpr uint32_t kMaxSplashSide = 2048;
inline constexpr uint64_t kMaxSplashPixelBytes = uint64_t{kMaxSplashSide} * kMaxSplashSide * 4;
// The largest image file braxel-pack reads: an uncompressed 32-bit BMP of the largest size,
// with room for its headers.
inline constexpr uint64_t kMaxSplashFileSize = kMaxSplashPixelBytes + (1u << 20);

// The seconds a splash shows at most when the application neither opens a window nor asks it
// to go: long enough for a slow first start, short enough that an application without a
// window (a tray program) is not hidden behind it for long. --splash-timeout changes it.
inline constexpr uint32_t kDefaultSplashTimeout = 30;
inline constexpr uint32_t kMinSplashTimeout = 1;
inline constexpr uint32_t kMaxSplashTimeout = 3600;

// The variable the launcher sets in the environment of the application (the child, the --run
// program and what they start) while a splash may show: the full path of an empty file; the
// splash goes when the file is gone, so any program hides it by deleting that file. Its
// presence also tells a launcher started inside a run that a splash is the run's, not its own.
#define BRAXEL_SPLASH_FILE_VARIABLE "BRAXEL_SPLASH_FILE"

// The file is the extraction directory's path (a staging directory's, for a start from the
// cache) followed by this, beside the run's marker: what a run that is over leaves of it goes
// with its directory and marker, at a later start's sweep.
#define BRAXEL_SPLASH_FILE_SUFFIX ".splash"
