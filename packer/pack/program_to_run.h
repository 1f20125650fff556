// 'pack --run PROGRAM': any Windows program as the application. The launcher starts PROGRAM
// itself from the extraction directory, with the fixed arguments (--arg) and variables (--env,
// --env-prepend) given here; braxel-pack writes what to start into the launcher's program field
// (spec/program_field.h) and packs PROGRAM first in the file table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack/app_tree.h"
#include "packer/pack_failure.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_reader.h"

// The largest icon file a program's icon group may give (the icon's own limit is checked
// where it is used: executable/resources.h).
inline constexpr uint64_t kMaxProgramIconFileSize = 16u << 20;

// One --env NAME=VALUE (prepend false) or --env-prepend NAME=VALUE (prepend true), as given.
struct ProgramVariable {
  bool prepend = false;
  std::string assignment;
};

// What the options say of the program to run, unchecked.
struct ProgramToRun {
  std::string program;                      // --run, relative to APP_DIR
  std::vector<std::string> arguments;       // --arg, in order
  std::vector<ProgramVariable> variables;   // --env and --env-prepend, in order
};

// Reads and checks the tree at root for running programName (relative to root): programName
// must be a 64-bit x86 program in the tree, whose subsystem goes to *subsystem. The tree then
// holds the program first and the rest ordered by name.
PackResult scanApplicationToRun(const std::filesystem::path& root, const std::string& programName,
                                ApplicationTree* tree, ProgramSubsystem* subsystem, const TreeRules& rules = {});

// Reads the icon group and version information of the program programName names in tree
// (which scanApplicationToRun accepted), for the launcher to take over.
PackResult readProgramResources(const ApplicationTree& tree, const std::string& programName,
                                ImageResources* resources);

// Checks the fixed arguments and variables of run and encodes them, with the program's table
// name (the first file of tree), as the records of the launcher's program field in *records.
// Refused: text that is not valid UTF-8, a brace that is not part of {DIR}, {EXE}, {EXE_DIR},
// "{{" or "}}", a variable without "NAME=", a name with a brace or of the launcher's own
// BRAXEL_ variables, and records that would not fit the field.
PackResult encodeProgramField(const ProgramToRun& run, const ApplicationTree& tree, std::u16string* records);
