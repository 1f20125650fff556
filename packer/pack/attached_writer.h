// Writing attached data: the file table, the compressed stream and the frame around them. The
// byte layout itself is attached/attached_encoder.h, which this header brings along.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "packer/pack/app_tree.h"
#include "packer/pack/write_progress.h"
#include "packer/pack_failure.h"
#include "packer/pe/pe_layout.h"

// The library's multithreaded mode is always used (at least one worker): its output does not
// depend on the number of workers, so the same input gives the same bytes on every machine.
struct CompressionSettings {
  int level = 19;
  int windowLog = kLauncherWindowLog;  // the largest window the frame may declare (see frameWindowLog)
  int threads = 0;     // 0: all cores
};

inline constexpr int kMinWindowLog = 10;  // zstd's smallest window; the largest is kLauncherWindowLog

// How zstd's workers divide the content. The library cuts the input into jobs of a fixed size,
// one worker each, so these decide the bytes, never the number of threads. Its defaults at
// level 19 with a 2^27 window are 64 MiB jobs that each first reload 16 MiB of the job before
// them: the 269 MB benchmark application (bench/README.md) made 5 jobs and finished on one
// core. Measured on its tar, level 19, window 2^27, 8 threads, one run each on a shared 8-core
// machine at a load of 15 to 20 (so read the processor time; frame bytes are exact):
//   jobs, overlap (overlap log)     wall    processor  frame bytes, against zstd's defaults
//   zstd's defaults: 64, 16 MiB     248 s   239 s      49,439,035
//   16 MiB, 2 MiB (6)               135 s   200 s      49,841,797  +0.8 %
//   8 MiB, 1 MiB (5)                142 s   188 s      50,255,163  +1.7 %
//   8 MiB, 2 MiB (6)                118 s   190 s      50,064,537  +1.3 %  (chosen)
//   8 MiB, 4 MiB (7)                223 s   259 s      49,899,953  +0.9 %
//   4 MiB, 2 MiB (6)                 95 s   202 s      50,316,660  +1.8 %
// 8 MiB with 2 MiB gives eight cores work to the end of a 64 MB application at about the
// least processor time; the zstd command line (1.5.4, its defaults) makes 49,824,021 bytes of the
// same tar, and the attached data stays within 1 % of that. Smaller jobs cost more bytes than
// they save time; a larger overlap costs time and saves few bytes.
inline constexpr uint64_t kCompressionJobSize = 8 << 20;
// Each job first reloads this share of what came before it (zstd's scale: 9 is the whole
// window or, with long-distance matching, a quarter of its default job; each step below halves
// it): 6 reloads 2 MiB, or an eighth of a window below 16 MiB.
inline constexpr int kCompressionOverlapLog = 6;

// The window log a frame of contentSize bytes declares: the smallest power of two that holds
// the whole content, at least kMinWindowLog, at most maxWindowLog (the settings' windowLog).
// The launcher's decoder commits the declared window whatever the content, so a 200 KB
// application declares 256 KiB rather than 128 MiB; a larger window could find nothing more.
int frameWindowLog(uint64_t contentSize, int maxWindowLog);

// Compresses content into one zstd frame with the multithreaded streaming API, with the window
// frameWindowLog gives for its size. A system error when the library refuses.
PackResult compressToFrame(std::string_view content, const CompressionSettings& settings, std::string* frame);

// Limits the written data must keep. The defaults are the launcher's; tests lower them.
struct AttachedDataLimits {
  uint64_t maxFileTableSize = kMaxFileTableSize;
  uint64_t maxAttachedDataSize = kMaxAttachedDataInImage;
};

struct AttachedDataStats {
  uint64_t contentSize = 0;       // all files' bytes
  int windowLog = 0;              // what the frame declares
  uint64_t attachedDataSize = 0;  // what was written
  double seconds = 0;
};

// Writes the attached data of tree to output: header, file table in tree order (the last
// record marked LastEntry), every file's contents streamed through one zstd frame, then the
// padding and trailer. Files are read in chunks, so memory stays bounded whatever their
// sizes. A table or a total above the limits is refused before output appears; output is
// replaced only when everything succeeded. progress, when given, hears of every step of the
// compression.
PackResult writeAttachedDataFile(const ApplicationTree& tree, const CompressionSettings& settings,
                                 const std::filesystem::path& output,
                                 const AttachedDataLimits& limits = {},
                                 AttachedDataStats* stats = nullptr,
                                 const WriteProgress& progress = {});
