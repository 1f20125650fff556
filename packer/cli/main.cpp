// braxel-pack: turns an application directory into attached data and a launcher executable.
// Here the command is picked and --version answered; the commands are the making ones
// (making_commands.h) and the inspecting ones (inspect_commands.h).
#include "packer/cli/main.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <zstd.h>

#include "packer/cli/help_texts.h"
#include "packer/cli/inspect_commands.h"
#include "packer/cli/making_commands.h"
#include "packer/cli/messages.h"

namespace {

int runCommand(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  std::string command = argv[1];
  if (command == "--version") {
    // The zstd release decides the compressed bytes, so it is part of what the version says.
    std::printf("braxel-pack %s (zstd %s)\n", BRAXEL_VERSION, ZSTD_versionString());
    return 0;
  }
  std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "write") return runWrite(arguments);
  if (command == "link") return runLink(argv[0], arguments);
  if (command == "pack") return runPack(argv[0], arguments);
  if (command == "list") return runList(arguments);
  if (command == "verify") return runVerify(arguments);
  if (command == "extract") return runExtract(arguments);
  return refuseUsage("", "unknown command " + inQuotes(command));
}

}  // namespace

int runBraxelPack(int argc, char** argv) {
  // Whatever a command throws (a library's std::bad_alloc, a bug's std::out_of_range) ends it
  // as a system error, not an abort: the stack unwinds on the way here, so the temporary files
  // of its outputs are removed.
  try {
    return runCommand(argc, argv);
  } catch (const std::exception& exception) {
    return report(systemError(std::string("internal failure (") + exception.what() +
                              "); please report it"));
  } catch (...) {
    return report(systemError("internal failure; please report it"));
  }
}
