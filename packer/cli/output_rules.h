// What a command may write: no output may be one of its inputs, lie inside the application
// directory it packs (the next build would pack it, and a killed run's temporary files with
// it), or be the same file as another of its outputs. Checked by the files' identities
// (host/file_identity.h), not by how their paths are spelled, before anything is written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"

// One path of a command, with what names it in messages: "-o", "--depfile", "--icon",
// "APP_DIR", "the launcher template".
struct CommandPath {
  std::string role;
  std::filesystem::path path;
};

struct CommandFiles {
  std::vector<CommandPath> inputFiles;
  std::vector<CommandPath> inputDirectories;  // nothing may be written inside one
  std::vector<CommandPath> outputs;           // files, or the directory 'extract' writes into
};

// Refuses the first output that is an input file or an input directory, lies inside an input
// directory, or is the same file as an output before it.
PackResult checkOutputsAgainstInputs(const CommandFiles& files);
