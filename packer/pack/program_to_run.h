// 'pack --run PROGRAM': any Windows program as the application. braxel-pack packs the runner
// DLL (built by the Windows build, beside the launcher templates) as the main module, and a
// small file beside it that names PROGRAM; the runner starts PROGRAM in the child run.
#pragma once

#include <filesystem>
#include <string>

#include "packer/pack/app_tree.h"
#include "packer/pack_failure.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_reader.h"

// The largest icon file a program's icon group may give (the icon's own limit is checked
// where it is used: executable/resources.h).
inline constexpr uint64_t kMaxProgramIconFileSize = 16u << 20;

// The runner DLL's file name in the launcher directory.
inline constexpr char kRunnerDllName[] = "braxel-runner.dll";

// Reads and checks the tree at root for running programName (relative to root): the tree must
// not hold the runner's reserved names (runner/runner_names.h) at its top, in any letter
// case, nor a name that may be their short alias; programName must be a 64-bit x86 program
// in the tree, whose subsystem goes to *subsystem. The tree then holds the application's files
// and the target file in table order; addRunner puts the runner in front of them.
PackResult scanApplicationToRun(const std::filesystem::path& root, const std::string& programName,
                                ApplicationTree* tree, ProgramSubsystem* subsystem, const TreeRules& rules = {});

// Reads the runner DLL from launcherDirectory, checks it as a main module and puts it first in
// tree under its reserved name.
PackResult addRunner(const std::filesystem::path& launcherDirectory, ApplicationTree* tree);

// Reads the icon group and version information of the program programName names in tree
// (which scanApplicationToRun accepted), for the launcher to take over.
PackResult readProgramResources(const ApplicationTree& tree, const std::string& programName,
                                ImageResources* resources);
