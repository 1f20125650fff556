// What braxel-pack tells the user while and after it writes: a progress line on a terminal,
// and a one-line summary of the result in every case.
//
// The progress line goes to standard error and is redrawn in place ("\r"), so it is shown only
// when standard error is a terminal and --quiet was not given; a pipe or a log file would
// collect hundreds of partial lines. The summary goes to standard output, so that scripts can
// keep it apart from messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "packer/pack/attached_writer.h"

// "999 B", "1.5 kB", "12.3 MB", "4.0 GB": decimal units, one decimal from kB on.
std::string formatByteCount(uint64_t bytes);

// "0:07", "12:34", "1:02:03"; "-:--" when seconds is negative (not known yet).
std::string formatDuration(double seconds);

// One progress line: how much of total was read and compressed, the compressed size so far,
// the compression rate and the time left at that rate, as in
// "read 90.0 MB of 270.0 MB, compressed 45.2 MB (16%) to 12.3 MB, 30.1 MB/s, 0:07 left".
std::string formatProgressLine(const WriteProgressCounts& counts, uint64_t total, double seconds);

// Whether the progress line should be drawn: standard error is a terminal and not quiet.
bool progressWanted(bool quiet);

// Draws the progress line on stream, at most a few times a second; the first and the last
// state are always drawn, so even a short run shows one.
class ProgressDisplay {
 public:
  // enabled false makes every call do nothing.
  ProgressDisplay(std::FILE* stream, bool enabled, uint64_t total);
  ~ProgressDisplay() { finish(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The progress callback for writeAttachedDataFile.
  WriteProgress callback();
  void update(const WriteProgressCounts& counts);
  // Draws the last state with note appended ("linking the launcher").
  void note(const std::string& text);
  // Clears the line, so that what follows starts on a clean one.
  void finish();

 private:
  void draw(const std::string& line);

  std::FILE* stream_;
  bool enabled_;
  uint64_t total_;
  WriteProgressCounts counts_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDrawn_;
  bool drawn_ = false;
  size_t width_ = 0;  // characters of the line on screen
};

// The summary of write and pack: "braxel-pack: wrote OUT: 43 files, 1234567 bytes compressed
// to 234567 bytes of attached data (19.0%) in 0.4 s" (pack adds the executable's size).
std::string writeSummary(const std::string& output, size_t files, uint64_t contentSize,
                         uint64_t attachedDataSize, double seconds, uint64_t executableSize = 0);
