#include "packer/cli/messages.h"

#include <cstdio>

int report(const PackFailure& failure) {
  std::fprintf(stderr, "braxel-pack: %s\n", failure.message.c_str());
  return failure.exitCode();
}

int reportAbout(const std::string& file, const PackFailure& failure) {
  std::fprintf(stderr, "braxel-pack: %s: %s\n", inQuotes(file).c_str(), failure.message.c_str());
  return failure.exitCode();
}

int refuseUsage(const std::string& command, const std::string& message) {
  if (command.empty()) {
    std::fprintf(stderr, "braxel-pack: %s; run 'braxel-pack --help' for the options\n", message.c_str());
  } else {
    std::fprintf(stderr, "braxel-pack: %s: %s; run 'braxel-pack %s --help' for the options\n", command.c_str(),
                 message.c_str(), command.c_str());
  }
  return 1;
}

void printNote(const std::string& text) { std::fprintf(stderr, "braxel-pack: note: %s\n", text.c_str()); }

void printDetail(const std::string& text) { std::fprintf(stderr, "braxel-pack: %s\n", text.c_str()); }

void printSummary(const std::string& summary) { std::printf("%s\n", summary.c_str()); }
