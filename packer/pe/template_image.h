// Making a launcher executable without a compiler: braxel-pack copies a launcher template
// (the launcher linked once by the Windows build, its ".braxel" section an empty placeholder
// placed after every section the code addresses) and writes the PE image itself: ".braxel"
// grown to hold the attached data at the same address, a resource section of its own behind
// it, the template's base relocations moved behind that, and headers that say so, with a
// valid checksum and no time stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/pack_failure.h"
#include "packer/pe/pe_headers.h"
#include "packer/pe/resource_section.h"

// The templates of the GUI and the console launcher, beside the launcher library.
inline constexpr char kGuiTemplateName[] = "launcher-gui.exe";
inline constexpr char kConsoleTemplateName[] = "launcher-console.exe";
// The GUI launcher that shows a splash (--splash): the same launcher with the splash's window
// thread linked in, so that a launcher without a splash stays exactly what it was.
inline constexpr char kGuiSplashTemplateName[] = "launcher-gui-splash.exe";

// A template that loadLauncherTemplate accepted.
struct LauncherTemplate {
  std::filesystem::path path;
  std::string bytes;                       // the whole file (a few hundred KiB)
  PeHeaders headers;                       // as read from bytes
  std::vector<PeSection> sections;         // in address order, ".braxel" last
  std::optional<PeSection> relocations;    // ".reloc", moved behind the resources
};

// Reads the template at path and checks that braxel-pack can complete it: a 64-bit x86
// image with 4 KiB file and section alignment, room for two more section headers, a
// ".braxel" placeholder behind every section that a data directory or a base relocation
// points into, and after it nothing but ".rsrc" (dropped: braxel-pack writes its own) and
// ".reloc". A template that breaks a rule is refused with what is wrong.
PackResult loadLauncherTemplate(const std::filesystem::path& path, LauncherTemplate* launcherTemplate);

// Writes the executable for the first dataSize bytes of the attached data in dataFile (which
// the caller has checked to be at most kMaxAttachedDataInImage) and the resources atomically to
// output. The same inputs give the same bytes.
PackResult writeExecutableFromTemplate(const LauncherTemplate& launcherTemplate,
                                       const std::filesystem::path& dataFile, uint64_t dataSize,
                                       const ResourceInputs& resources,
                                       const std::filesystem::path& output);
