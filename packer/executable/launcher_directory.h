// Where braxel-pack finds what the Windows build made for it: the launcher templates, the
// launcher library and the default resources, all in one directory.
#pragma once

#include <filesystem>
#include <vector>

// The directories to try, in order: the install tree next to this program's bin/ directory
// (lib/braxel-onefile/x86_64-w64-mingw32), then the Windows build tree this program was built
// beside (braxel-pack.exe's own directory: the Windows build tree makes both). programPath is
// argv[0], used when the system cannot tell this program's path.
std::vector<std::filesystem::path> launcherDirectoryCandidates(const std::filesystem::path& programPath);
