// Reading the reports that the Windows test programs and main-module fixtures write
// (tests/windows/support/probe_support.h): lines "<label> <value>", text values spelled in hex,
// four digits per UTF-16 unit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// text as hex, four lower-case digits per UTF-16 unit; and back.
std::string toHex(const std::u16string& text);
std::u16string fromHex(std::string_view hex);

struct Report {
  bool present = false;  // whether the file existed
  std::vector<std::pair<std::string, std::string>> lines;  // label and value, in file order

  // Whether a line has label.
  bool has(std::string_view label) const;
  // The value of the first line with label; empty when there is none.
  std::string value(std::string_view label) const;
  // The value of the first line with label read as hex text; empty when there is none.
  std::u16string text(std::string_view label) const;
};

// The report in text (lines may end in "\r\n", as a program's standard output does).
Report parseReport(std::string_view text);
// The report in the file at path; a missing file gives a report that is not present.
Report readReport(const std::filesystem::path& path);
