// Making a launcher executable with the mingw-w64 toolchain (--linker toolchain): the cross
// compiler links the launcher library with a COFF object that holds the attached data
// (pe/coff_object.h) and a resource object. The default icon and manifest come compiled
// (braxel_resources.o beside the launcher library); other resources are compiled at link time
// by windres, the toolchain's resource compiler, from the resource script resources/launcher.rc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "packer/executable/resources.h"
#include "packer/pack_failure.h"

// The compiled default resources, in the launcher library's directory.
inline constexpr char kDefaultResourceObjectName[] = "braxel_resources.o";
// The resource script, in the resources directory below the launcher library's directory.
inline constexpr char kResourceTemplateName[] = "launcher.rc";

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

// Links a launcher executable over the first dataSize bytes of the attached data in dataFile
// (which the caller has checked to be at most kMaxAttachedDataInImage), with the icon,
// manifest and version information of resources, for the console subsystem when console is
// set (else the windows one), and writes it atomically to output (a temporary file beside it,
// then a rename; see output_file.h), with programField (when not empty) written into its
// program field. Every failure is a system error.
PackResult linkLauncher(const LinkTools& tools, const std::filesystem::path& dataFile, uint64_t dataSize,
                        const std::filesystem::path& output, const LauncherResources& resources = {},
                        bool console = false, const std::u16string& programField = {});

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
