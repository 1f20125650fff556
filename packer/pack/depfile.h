// The dependency file that 'pack --depfile' and 'write --depfile' write for build systems
// (Ninja, Make, CMake's DEPFILE): the output depends on every file of the application and
// on every directory of it, so that adding, removing or changing any file rebuilds it.
#pragma once

#include <filesystem>
#include <string>

#include "packer/pack/app_tree.h"
#include "packer/pack_failure.h"

// The text of the dependency file: "OUTPUT: DEP DEP ...", one dependency a line, every path
// absolute and escaped the way Make and Ninja read it. A path that the format cannot carry
// (one with a newline) is refused.
PackResult dependencyFileText(const std::filesystem::path& output, const ApplicationTree& tree, std::string* text);

// Writes dependencyFileText to depfile, atomically.
PackResult writeDependencyFile(const std::filesystem::path& depfile, const std::filesystem::path& output,
                               const ApplicationTree& tree);
