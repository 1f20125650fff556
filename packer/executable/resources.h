// The Windows resources of a launcher executable: its icon group, its application manifest
// and, when asked for, a version-information block.
//
// Every launcher carries the icon and the manifest. An executable made from the launcher
// template gets a resource section that braxel-pack writes itself (resource_section.h), from
// the default icon and manifest in resources/ beside the template or the ones given. For
// --linker toolchain, the Windows build compiles the default ones once (resources/launcher.rc)
// into braxel_resources.o beside the launcher library; only a launcher with another icon,
// manifest or version information gets a resource object of its own, compiled at link time
// from that script by windres, the resource compiler of the cross toolchain
// (toolchain_link.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"
#include "packer/pe/resource_reader.h"
#include "packer/pe/version_info.h"

// The default icon and manifest (and the toolchain's resource script), in this directory below
// the launcher library's directory.
inline constexpr char kResourceSourceDirName[] = "resources";
inline constexpr char kIconFileName[] = "braxel.ico";
inline constexpr char kManifestFileName[] = "braxel.manifest";

// The largest icon file we accept: far above any real multi-size icon (a 256x256 bitmap
// image takes 257 KiB), low enough that a wrong file is caught before it bloats a launcher.
inline constexpr uint64_t kMaxIconFileSize = 16u << 20;
// The longest text of a version-information string, in UTF-16 units. The whole block must
// stay below 64 KiB, as its length fields are 16 bits wide.
inline constexpr size_t kMaxVersionTextUnits = 1000;

// The resources one launcher asks for; the default is the icon and manifest alone.
struct LauncherResources {
  std::filesystem::path icon;      // empty: the default icon
  std::filesystem::path manifest;  // empty: the default manifest
  VersionInfo version;
  // What checkLauncherResources read from icon and manifest, once, and checked: the launcher is
  // made from these bytes, never from the files read again, so a file changed in between
  // cannot slip past the checks.
  std::string iconBytes;      // an .ico file's bytes; empty while icon is
  std::string manifestBytes;  // empty while manifest is

  bool isDefault() const { return icon.empty() && iconBytes.empty() && manifest.empty() && version.empty(); }
};

// Checks that path names a readable icon (.ico) file whose directory and images are sound
// (checkIconBytes), reading it once; the bytes checked go to *bytes when given. An executable
// or DLL (a file that starts with "MZ") gives its first icon group, as an icon file.
PackResult checkIconFile(const std::filesystem::path& path, std::string* bytes = nullptr);

// Checks the bytes of an icon file that name (quoted already) stands for: the header of an
// icon file, at least one image, every image inside the file behind the directory, no two
// images sharing a byte (so the icon group cannot grow past the file's size, however many
// entries it lists) and each either a PNG or a device-independent bitmap. Refuses with a
// message that names the file otherwise.
PackResult checkIconBytes(const std::string& name, const std::string& bytes);

// Checks the texts (valid UTF-8, no control characters, 1 to kMaxVersionTextUnits UTF-16
// units) and the version (one to four numbers from 0 to 65535 separated by dots).
PackResult checkVersionInfo(const VersionInfo& version);

// The checks above and checkManifestFile, for everything the options asked for; keeps the
// bytes of the icon and the manifest that it checked in resources.
PackResult checkLauncherResources(LauncherResources* resources);

// Gives resources what the program that pack --run runs brings (program names it in notes):
// its icon group, unless --icon chose one, and its version information, field by field where
// no option gave the field. What Windows would show wrongly is left out, with a note: an icon
// group that checkIconBytes refuses, a text that checkVersionInfo refuses.
void adoptProgramResources(const ImageResources& program, const std::string& programName,
                           LauncherResources* resources, std::vector<std::string>* notes);

// OriginalFilename and InternalName of a launcher whose version information is not empty:
// the output's file name and that name without its extension (left out when they are not
// texts the block can carry).
void nameVersionInfoAfter(const std::filesystem::path& output, VersionInfo* version);

// The contents of the file at path (an icon, a resource script), at most its first limit
// bytes; false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string* bytes, uint64_t limit = UINT64_MAX);
