// The Windows resources of a launcher executable: its icon group, its application manifest
// and, when asked for, a version-information block.
//
// Every launcher carries the icon and the manifest. An executable made from the launcher
// template gets a resource section that braxel-pack writes itself (resource_section.h), from
// the default icon and manifest in resources/ beside the template or the ones given. For
// --linker toolchain, the Windows build compiles the default ones once (resources/launcher.rc)
// into braxel_resources.o beside the launcher library; only a launcher with another icon,
// manifest or version information gets a resource object of its own, compiled at link time
// from that script by windres, the resource compiler of the cross toolchain.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/pack_failure.h"

// The compiled default resources, in the launcher library's directory.
inline constexpr char kDefaultResourceObjectName[] = "braxel_resources.o";
// The template and the default icon and manifest, in this directory below the launcher
// library's directory.
inline constexpr char kResourceSourceDirName[] = "resources";
inline constexpr char kResourceTemplateName[] = "launcher.rc";
inline constexpr char kIconFileName[] = "braxel.ico";
inline constexpr char kManifestFileName[] = "braxel.manifest";

// The largest icon file we accept: far above any real multi-size icon (a 256x256 bitmap
// image takes 257 KiB), low enough that a wrong file is caught before it bloats a launcher.
inline constexpr uint64_t kMaxIconFileSize = 16u << 20;
// The longest text of a version-information string, in UTF-16 units. The whole block must
// stay below 64 KiB, as its length fields are 16 bits wide.
inline constexpr size_t kMaxVersionTextUnits = 1000;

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

// The resources one launcher asks for; the default is the icon and manifest alone.
struct LauncherResources {
  std::filesystem::path icon;      // empty: the default icon
  std::filesystem::path manifest;  // empty: the default manifest
  VersionInfo version;

  bool isDefault() const { return icon.empty() && manifest.empty() && version.empty(); }
};

// Checks that path names a readable icon (.ico) file whose directory and images are sound:
// the header of an icon file, at least one image, every image inside the file and either a
// PNG or a device-independent bitmap. Refuses with a message that names the file otherwise.
PackResult checkIconFile(const std::filesystem::path& path);

// Checks the texts (valid UTF-8, no control characters, 1 to kMaxVersionTextUnits UTF-16
// units) and the version (one to four numbers from 0 to 65535 separated by dots).
PackResult checkVersionInfo(const VersionInfo& version);

// The checks above and checkManifestFile, for everything the options asked for.
PackResult checkLauncherResources(const LauncherResources& resources);

// The numbers of a version that checkVersionInfo accepted, missing ones 0: "1.2" is 1,2,0,0.
std::array<unsigned, 4> versionNumbers(const std::string& version);

// The resource script for resources: the template followed by the version-information block,
// which holds the strings given, in UTF-8 (the template selects that code page).
std::string resourceScript(const std::string& templateText, const VersionInfo& version);

// windres of the cross toolchain: the option's path or name if given, else the program of
// the compiler's target prefix in the compiler's directory ("x86_64-w64-mingw32-g++-posix"
// gives "x86_64-w64-mingw32-windres"), else that name on PATH. Empty if none is found.
std::filesystem::path findResourceCompiler(const std::filesystem::path& compiler, const std::string& option);

// The object to link for resources: for the default, launcherDir's braxel_resources.o;
// otherwise an object compiled into workDir from launcherDir's template with the icon asked
// for (copied into workDir) and the version information. Every failure is a system error.
PackResult prepareResourceObject(const std::filesystem::path& launcherDir, const std::filesystem::path& windres,
                                 const LauncherResources& resources, const std::filesystem::path& workDir,
                                 std::filesystem::path* object);
