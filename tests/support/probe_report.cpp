/*
 * Splits report text into label and value lines and converts between UTF-16 text and its hex
 * spelling. Lookups scan the lines from the top and compare whole labels.
 */
#include "tests/support/probe_report.h"

#include <cstdio>
#include <sstream>

#include "tests/support/launcher_builder.h"

namespace fs = std::filesystem;

std::string toHex(const std::u16string& text) {
  std::string hex;
  char unit[8];
  for (char16_t c : text) {
    snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex;
}

std::u16string fromHex(std::string_view hex) {
  std::u16string text;
  // Takes whole groups of four digits, so "00410042" gives "AB" and one to three digits left at
  // the end are dropped.
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    text.push_back(static_cast<char16_t>(std::stoul(std::string(hex.substr(i, 4)), nullptr, 16)));
  }
  return text;
}

bool Report::has(std::string_view label) const {
  for (const auto& line : lines) {
    if (line.first == label) return true;
  }
  return false;
}

std::string Report::value(std::string_view label) const {
  for (const auto& line : lines) {
    if (line.first == label) return line.second;
  }
  return "";
}

std::u16string Report::text(std::string_view label) const { return fromHex(value(label)); }

Report parseReport(std::string_view text) {
  Report report;
  report.present = true;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first space only, so a value may hold further spaces. A line without a space
    // becomes a label with an empty value.
    size_t space = line.find(' ');
    report.lines.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  return report;
}

Report readReport(const fs::path& path) {
  if (!fs::exists(path)) return Report();
  return parseReport(readFileBytes(path));
}
