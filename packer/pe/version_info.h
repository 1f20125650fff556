// The version information of a launcher, as the options give it: the strings and the version
// that Explorer shows in the file's properties. braxel-pack writes it into the resource
// section itself (resource_section.h) or, for --linker toolchain, into the resource script
// that windres compiles (executable/toolchain_link.h); both take its fields in the order of
// versionFields and its numbers from versionNumbers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// What the version-information block says. An empty optional leaves the string out.
struct VersionInfo {
  std::optional<std::string> productName;     // ProductName
  std::optional<std::string> productVersion;  // ProductVersion and FileVersion, "1" to "1.2.3.4"
  std::optional<std::string> company;         // CompanyName
  std::optional<std::string> description;     // FileDescription
  std::optional<std::string> copyright;       // LegalCopyright

  bool empty() const {
    return !productName && !productVersion && !company && !description && !copyright;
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

// The four numbers of the file and product version: productVersion as checkVersionInfo
// accepted it, missing ones 0 ("1.2" is 1,2,0,0); all 0 when there is none.
std::array<unsigned, 4> versionNumbers(const VersionInfo& version);
