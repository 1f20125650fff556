// Finding and running the host programs that braxel-pack drives (the cross compiler, windres).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"

// Whether path names a regular file this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// name itself when it holds a '/', else the first executable of that name on PATH; empty when
// there is none.
std::filesystem::path searchPath(const std::string& name);

// Runs arguments[0] with arguments in directory (the current one when empty), without a shell,
// and waits for it. When it cannot be started or does not exit with 0, a system error whose
// message ends with failureWhat (e.g. "failed while linking the launcher").
PackResult runProgram(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const std::string& failureWhat);
