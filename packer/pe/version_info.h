// The version information of a launcher, as the options give it (or a program packed with
// --run brings it): the strings and the versions that Explorer shows in the file's properties.
// braxel-pack writes it into the resource section itself (resource_section.h) or, for --linker
// toolchain, into the resource script that windres compiles (executable/toolchain_link.h);
// both take its fields in the order of versionFields and its numbers from versionNumbers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// What the version-information block says. An empty optional leaves the string out.
struct VersionInfo {
  std::optional<std::string> productName;     // ProductName
  std::optional<std::string> productVersion;  // ProductVersion (and FileVersion without fileVersion)
  std::optional<std::string> fileVersion;     // FileVersion
  std::optional<std::string> company;         // CompanyName
  std::optional<std::string> description;     // FileDescription
  std::optional<std::string> copyright;       // LegalCopyright
  // OriginalFilename and InternalName: the output's file name, and that name without its
  // extension. Given only to a block that the fields above call for.
  std::optional<std::string> originalFilename;
  std::optional<std::string> internalName;
  // The numbers of the fixed part when they do not come from the texts above: those of a
  // program's own block, whose version texts need not be numbers.
  std::optional<std::array<unsigned, 4>> fileNumbers, productNumbers;

  bool empty() const {
    return !productName && !productVersion && !fileVersion && !company && !description && !copyright &&
           !fileNumbers && !productNumbers;
  }
};

// One string of the version-information block: the option that gives it and its key.
struct VersionField {
  const char* option;
  const char* key;
  const std::optional<std::string>* value;
};

// The strings of version, in the order the block holds them (both resource writers use it).
std::vector<VersionField> versionFields(const VersionInfo& version);

// The four numbers of the file version (file true) or the product version of the fixed part:
// fileNumbers or productNumbers when set, else fileVersion or productVersion as checkVersionInfo
// accepted them (the file version falls back to the product's), missing ones 0 ("1.2" is
// 1,2,0,0); all 0 when there is none.
std::array<unsigned, 4> versionNumbers(const VersionInfo& version, bool file);

// Whether text is a version that the fixed part can hold: one to four numbers from 0 to 65535
// separated by dots.
bool isVersionText(const std::string& text);
