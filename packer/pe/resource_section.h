// The resource section (".rsrc") of a launcher executable, written by braxel-pack itself: the
// icon group and its icons from an .ico file, the application manifest and, when asked for,
// the version information. It holds what the resource compiler of the toolchain would put
// there for resources/launcher.rc and the same inputs, so both ways of making an executable
// give the same resources.
#pragma once

#include <cstdint>
#include <string>

#include "packer/pe/version_info.h"

// The resource language of every entry: U.S. English, as the toolchain's resource compiler
// gives a script without a LANGUAGE statement.
inline constexpr uint16_t kResourceLanguage = 0x0409;

// The most a resource section may take: far above the largest icon and manifest braxel-pack
// accepts with the version information, so that whatever they hold, the image stays bounded
// (with the attached data's own bound, far below the 4 GiB a PE image can address).
inline constexpr uint64_t kMaxResourceSectionSize = 64u << 20;

// The checked inputs of one resource section, as bytes.
struct ResourceInputs {
  std::string icon;      // an .ico file that checkIconFile accepted
  std::string manifest;  // the application manifest
  VersionInfo version;   // checked by checkVersionInfo; empty: no version information
  std::string splash;    // the stored splash (spec/splash_format.h); empty: none
};

// The VS_VERSIONINFO block for version (which must not be empty).
std::string versionInfoBlock(const VersionInfo& version);

// The bytes of the resource section for inputs, when the section starts at the relative
// virtual address sectionRva (the directory's data entries hold addresses, not offsets).
std::string buildResourceSection(const ResourceInputs& inputs, uint32_t sectionRva);
