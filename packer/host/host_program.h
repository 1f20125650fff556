// Finding and running the host programs that braxel-pack drives (the cross compiler, windres),
// and braxel-pack's own path. host_program_linux.cpp and host_program_windows.cpp hold the two
// ways of doing it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"

// The absolute path of this program, as the system tells it; programPath (argv[0]) made
// absolute when it cannot.
std::filesystem::path thisProgramPath(const std::filesystem::path& programPath);

// Whether path names a regular file this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// name itself when it holds a directory separator, else the first executable of that name on PATH; empty when
// there is none.
std::filesystem::path searchPath(const std::string& name);

// Runs arguments[0] with arguments in directory (the current one when empty), without a shell,
// and waits for it. When it cannot be started or does not exit with 0, a system error whose
// message ends with failureWhat (e.g. "failed while linking the launcher").
PackResult runProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const std::string& failureWhat);
