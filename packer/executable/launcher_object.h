// Putting attached data into a launcher executable: a COFF object that defines the data in the
// read-only section ".braxel", linked with the launcher library by the mingw-w64 toolchain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "packer/pack_failure.h"
#include "packer/executable/resources.h"

// The section that holds the attached data in the object and in the executable. It starts
// with the data's length (8 bytes, little-endian), 8 zero bytes, then the data itself.
inline constexpr char kAttachedSectionName[] = ".braxel";
inline constexpr uint64_t kAttachedSectionDataOffset = 16;

// The largest attached data we put into an executable: a PE image is limited to 4 GiB of
// address space by its 32-bit sizes, and the Windows loader refuses images near 2 GiB.
inline constexpr uint64_t kMaxAttachedDataInImage = 0x7C000000;  // 1,984 MiB

// Writes a COFF object for x86-64 that defines braxelAttachedData (the bytes of dataFile,
// unchanged) and braxelAttachedDataSize (their count). Every failure is a system error.
PackResult writeAttachedDataObject(const std::filesystem::path& dataFile, const std::filesystem::path& objectFile);

struct LinkTools {
  std::filesystem::path compiler;    // the cross C++ driver, e.g. x86_64-w64-mingw32-g++-posix
  std::filesystem::path launcherDir; // holds libbraxel_launcher.a, libbraxel_zstd.a, braxel_resources.o
  std::filesystem::path windres;     // the resource compiler; needed only for resources of one's own
};

// Finds the cross compiler and launcher library: explicit options first, then the install
// tree next to this program, then the build tree this program was built in. Refuses when
// they cannot be found.
PackResult findLinkTools(const std::filesystem::path& programPath, const std::string& compilerOption,
                         const std::string& launcherDirOption, LinkTools* tools);

// Links a launcher executable over the attached data in dataFile, with the icon, manifest and
// version information of resources, for the console subsystem when console is set (else the
// windows one), and writes it atomically to output (a temporary file
// beside it, then a rename; see output_file.h). Every failure is a system error.
PackResult linkLauncher(const LinkTools& tools, const std::filesystem::path& dataFile,
                        const std::filesystem::path& output, const LauncherResources& resources = {},
                        bool console = false);
