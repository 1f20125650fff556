#include "packer/cli/progress.h"

#include <cinttypes>

#include "packer/host/terminal.h"

namespace {

// Redraws per second at most: enough to look alive, few enough to cost nothing.
constexpr std::chrono::milliseconds kRedrawInterval(125);

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string formatByteCount(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  while (value >= 999.95 && unit < 3) {
    value /= 1000;
    unit++;
  }
  return printed("%.1f ", value) + units[unit];
}

std::string formatDuration(double seconds) {
  if (seconds < 0) return "-:--";
  uint64_t total = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", total / 3600, static_cast<unsigned>(total / 60 % 60),
                  static_cast<unsigned>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(total / 60), static_cast<unsigned>(total % 60));
  }
  return text;
}

std::string formatProgressLine(const WriteProgressCounts& counts, uint64_t total, double seconds) {
  unsigned percent =
      total == 0 ? 100u : static_cast<unsigned>(static_cast<double>(counts.compressed) * 100.0 / static_cast<double>(total));
  std::string line = "read " + formatByteCount(counts.read) + " of " + formatByteCount(total) + ", compressed " +
                     formatByteCount(counts.compressed) + " (" + std::to_string(percent) + "%) to " +
                     formatByteCount(counts.written);
  // A rate from the first fraction of a second says little; wait for some data.
  bool known = seconds >= 0.25 && counts.compressed > 0;
  double rate = known ? static_cast<double>(counts.compressed) / seconds : 0;
  line += known ? ", " + formatByteCount(static_cast<uint64_t>(rate)) + "/s" : ", - B/s";
  double left = counts.compressed >= total ? 0 : known ? static_cast<double>(total - counts.compressed) / rate : -1;
  return line + ", " + formatDuration(left) + " left";
}

bool progressWanted(bool quiet) { return !quiet && standardErrorIsTerminal(); }

ProgressDisplay::ProgressDisplay(std::FILE* stream, bool enabled, uint64_t total)
    : stream_(stream), enabled_(enabled), total_(total), started_(std::chrono::steady_clock::now()) {
  if (enabled_) update({});
}

WriteProgress ProgressDisplay::callback() {
  return [this](const WriteProgressCounts& counts) { update(counts); };
}

void ProgressDisplay::update(const WriteProgressCounts& counts) {
  if (!enabled_) return;
  counts_ = counts;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  double seconds = std::chrono::duration<double>(now - started_).count();
  draw(formatProgressLine(counts_, total_, seconds));
}

void ProgressDisplay::note(const std::string& text) {
  if (!enabled_) return;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  draw(formatProgressLine(counts_, total_, seconds) + "; " + text);
}

void ProgressDisplay::draw(const std::string& line) {
  std::string text = "\rbraxel-pack: " + line;
  size_t width = text.size() - 1;
  // Blanks over what is left of a longer previous line.
  if (width < width_) text.append(width_ - width, ' ');
  width_ = width;
  std::fputs(text.c_str(), stream_);
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressDisplay::finish() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stream_);
  drawn_ = false;
  width_ = 0;
}

std::string writeSummary(const std::string& output, size_t files, uint64_t contentSize, uint64_t attachedDataSize,
                         double seconds, uint64_t executableSize) {
  std::string ratio = contentSize == 0 ? "-" : printed("%.1f%%", 100.0 * static_cast<double>(attachedDataSize) /
                                                                     static_cast<double>(contentSize));
  std::string summary = "braxel-pack: wrote " + output;
  if (executableSize != 0) summary += " (" + std::to_string(executableSize) + " bytes)";
  return summary + ": " + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
         std::to_string(contentSize) + " bytes compressed to " + std::to_string(attachedDataSize) +
         " bytes of attached data (" + ratio + ") in " + printed("%.1f", seconds) + " s";
}
