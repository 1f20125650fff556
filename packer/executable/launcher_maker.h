// How 'pack' and 'link' make the launcher executable around attached data: by default from
// the prebuilt launcher template, which braxel-pack completes itself (no compiler, linker or
// resource compiler needed); with --linker toolchain by linking the launcher library with the
// mingw-w64 toolchain, as before templates existed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "packer/executable/cache_mode.h"
#include "packer/executable/resources.h"
#include "packer/executable/splash.h"
#include "packer/executable/toolchain_link.h"
#include "packer/pack_failure.h"
#include "packer/pe/resource_section.h"
#include "packer/pe/template_image.h"

// The values of --linker.
inline constexpr char kTemplateLinker[] = "template";
inline constexpr char kToolchainLinker[] = "toolchain";

// The values of --subsystem: the launcher's Windows subsystem.
inline constexpr char kWindowsSubsystem[] = "windows";
inline constexpr char kConsoleSubsystem[] = "console";

// What the options ask of the executable's making.
struct LauncherMakerOptions {
  std::string linker = kTemplateLinker;  // --linker
  std::string subsystem = kWindowsSubsystem;  // --subsystem, or the --run program's
  std::optional<std::string> extractBase;     // --extract-base, unchecked
  std::u16string programField;                // --run: the checked records of encodeProgramField
  std::string compiler;                  // --cross-compiler (toolchain)
  std::string launcherDir;               // --launcher-dir
  std::string windres;                   // --windres (toolchain)
  LauncherResources resources;           // checked already by checkLauncherResources
  CacheModeOptions cache;                // --cache, --cache-name, --cache-check, unchecked
  SplashOptions splash;                  // --splash, --splash-timeout, unchecked
  std::filesystem::path output;          // -o: the cache's application name by default
};

// Everything found and read before any output is written.
struct LauncherMaker {
  bool toolchain = false;
  bool console = false;               // the console subsystem rather than the windows one
  LinkTools tools;                    // toolchain: the compiler, library and windres
  LauncherResources resources;        // toolchain: what windres compiles
  std::u16string programField;        // toolchain: the records written into the linked image
  LauncherTemplate launcherTemplate;  // template: the checked template
  ResourceInputs resourceInputs;      // template: the icon, manifest and version information
  CacheMode cache;                    // template: the checked cache mode (off by default)
};

// Finds the template (or the toolchain and launcher library) and reads the resources, so that
// every refusal comes before anything is written.
PackResult prepareLauncherMaker(const std::filesystem::path& programPath, const LauncherMakerOptions& options,
                                LauncherMaker* maker);

// The one check of the attached data's size for an executable: refuses, before anything is
// written, attached data in dataFile of more than kMaxAttachedDataInImage bytes, the most an
// executable can carry; else gives its size.
PackResult checkAttachedDataSize(const std::filesystem::path& dataFile, uint64_t* size);

// Writes the executable carrying the dataSize bytes of attached data in dataFile atomically to
// output. dataSize is what checkAttachedDataSize gave, or what writeAttachedDataFile wrote within
// the same limit.
PackResult makeLauncher(const LauncherMaker& maker, const std::filesystem::path& dataFile, uint64_t dataSize,
                        const std::filesystem::path& output);

// One line for -v: which template the executable was made from, or which tools linked it.
std::string launcherMakerDescription(const LauncherMaker& maker);

// The directory the template (or the launcher library) came from, where the runner lies too.
std::filesystem::path launcherDirectoryOf(const LauncherMaker& maker);
