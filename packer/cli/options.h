// braxel-pack's command line after the command's name: the options each command takes, parsed
// into Options, with --help and the usage errors of a missing or unexpected argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "packer/executable/launcher_maker.h"
#include "packer/executable/resources.h"
#include "packer/pack/app_tree.h"
#include "packer/pack/attached_writer.h"
#include "packer/pack/program_to_run.h"

// What the options of a making command (write, link, pack) say, unchecked but for the numbers.
struct Options {
  std::string input;  // APP_DIR or ATTACHED_DATA
  std::string output;
  std::string mainName;
  bool hasMain = false;
  std::string runProgram;  // --run: the program that the runner starts
  bool hasRun = false;
  std::vector<std::string> runArguments;        // --arg, in order
  std::vector<ProgramVariable> runVariables;    // --env and --env-prepend, in order
  std::string subsystem;   // --subsystem; empty: windows, or the --run program's
  std::optional<std::string> extractBase;  // --extract-base
  CacheModeOptions cache;  // --cache, --cache-name, --cache-check
  SplashOptions splash;    // --splash, --splash-timeout
  CompressionSettings compression;
  std::string compiler;
  std::string launcherDir;
  bool verbose = false;
  bool quiet = false;
  std::string depfile;  // --depfile: where to write the dependency file
  std::string windres;
  std::string linker = kTemplateLinker;
  LauncherResources resources;
  TreeRules treeRules;  // --exclude, --links
  bool help = false;
};

// What tells the three making commands apart: the options each takes (compression options
// and --main for 'write' and 'pack', link options for 'link' and 'pack'), what each needs and
// its help.
struct Command {
  const char* name;
  bool app;
  bool link;
  const char* needs;  // the usage error when an operand or required option is missing
  const char* usage;
};

extern const Command kWriteCommand;
extern const Command kLinkCommand;
extern const Command kPackCommand;

// Parses the arguments of command into options, refusing an argument it does not take, and
// handles --help and missing operands. Returns -1 to go on, else the exit code.
int parseCommand(const Command& command, const std::vector<std::string>& arguments, Options* options);

// Parses the arguments of an inspecting command (list, verify, extract), which takes wanted
// operands and no option but --help, whose text is usage. Returns -1 to go on, else the exit
// code.
int parseOperands(const char* command, const char* usage, const std::vector<std::string>& arguments, size_t wanted,
                  std::vector<std::string>* operands);
