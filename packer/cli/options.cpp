#include "packer/cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <zstd.h>

#include "packer/cli/help_texts.h"
#include "packer/cli/messages.h"

const Command kWriteCommand = {"write", true, false, "needs APP_DIR, --main NAME and -o OUT.bin", kWriteUsage};
const Command kLinkCommand = {"link", false, true, "needs ATTACHED_DATA and -o OUT.exe", kLinkUsage};
const Command kPackCommand = {"pack", true, true, "needs APP_DIR, --main NAME (or --run PROGRAM) and -o OUT.exe",
                              kPackUsage};

namespace {

// The value of option, a whole number from low to high; note says why the range, if needed.
PackResult parseInteger(const std::string& option, const std::string& text, int low, int high, const char* note,
                        int* value) {
  char* end = nullptr;
  errno = 0;
  long parsed = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || parsed < low || parsed > high) {
    return refused(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                   ", not " + inQuotes(text) + note);
  }
  *value = static_cast<int>(parsed);
  return std::nullopt;
}

// If argument is one of the options that choose resources (--icon, --manifest, --product-name,
// --product-version, --company, --description, --copyright), stores value for it and returns
// true. Values are checked later, by checkLauncherResources.
bool takeResourceOption(const std::string& argument, const std::string& value, LauncherResources* resources) {
  VersionInfo& version = resources->version;
  if (argument == "--icon") resources->icon = value;
  else if (argument == "--manifest") resources->manifest = value;
  else if (argument == "--product-name") version.productName = value;
  else if (argument == "--product-version") version.productVersion = value;
  else if (argument == "--company") version.company = value;
  else if (argument == "--description") version.description = value;
  else if (argument == "--copyright") version.copyright = value;
  else return false;
  return true;
}

// Parses the arguments of one command; refuses an argument the command does not take.
PackResult parseOptions(const std::vector<std::string>& arguments, const Command& command, Options* options) {
  bool app = command.app, link = command.link;
  for (size_t i = 0; i < arguments.size(); i++) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    PackResult failure;
    if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "-o" && hasValue) {
      options->output = arguments[++i];
    } else if (app && argument == "--main" && hasValue) {
      options->mainName = arguments[++i];
      options->hasMain = true;
    } else if (app && argument == "--level" && hasValue) {
      failure = parseInteger(argument, arguments[++i], ZSTD_minCLevel(), ZSTD_maxCLevel(), "",
                             &options->compression.level);
    } else if (app && argument == "--window-log" && hasValue) {
      failure = parseInteger(argument, arguments[++i], kMinWindowLog, kLauncherWindowLog,
                             " (the launcher decodes windows of at most 2^27 bytes)", &options->compression.windowLog);
    } else if (app && argument == "--threads" && hasValue) {
      failure = parseInteger(argument, arguments[++i], 1, 256, "", &options->compression.threads);
    } else if (app && (argument == "-v" || argument == "--verbose")) {
      options->verbose = true;
    } else if (app && argument == "--depfile" && hasValue) {
      options->depfile = arguments[++i];
    } else if (argument == "-q" || argument == "--quiet") {
      options->quiet = true;
    } else if (link && hasValue && takeResourceOption(argument, arguments[i + 1], &options->resources)) {
      i++;
    } else if (app && link && argument == "--run" && hasValue) {
      options->runProgram = arguments[++i];
      options->hasRun = true;
    } else if (link && argument == "--extract-base" && hasValue) {
      options->extractBase = arguments[++i];
    } else if (link && argument == "--cache") {
      options->cache.on = true;
    } else if (link && argument == "--cache-name" && hasValue) {
      options->cache.name = arguments[++i];
    } else if (link && argument == "--cache-check" && hasValue) {
      options->cache.check = arguments[++i];
    } else if (link && argument == "--subsystem" && hasValue) {
      options->subsystem = arguments[++i];
    } else if (link && argument == "--linker" && hasValue) {
      options->linker = arguments[++i];
    } else if (link && argument == "--windres" && hasValue) {
      options->windres = arguments[++i];
    } else if (link && argument == "--cross-compiler" && hasValue) {
      options->compiler = arguments[++i];
    } else if (link && argument == "--launcher-dir" && hasValue) {
      options->launcherDir = arguments[++i];
    } else if (!argument.empty() && argument[0] != '-' && options->input.empty()) {
      options->input = argument;
    } else {
      failure = refused("unexpected argument " + inQuotes(argument));
    }
    if (failure) return failure;
  }
  return std::nullopt;
}

}  // namespace

int parseCommand(const Command& command, const std::vector<std::string>& arguments, Options* options) {
  if (PackResult failure = parseOptions(arguments, command, options)) {
    return refuseUsage(command.name, failure->message);
  }
  if (options->help) {
    std::fputs(command.usage, stdout);
    return 0;
  }
  if (options->hasMain && options->hasRun) return refuseUsage(command.name, "--main and --run exclude each other");
  if (options->input.empty() || options->output.empty() || (command.app && !options->hasMain && !options->hasRun)) {
    return refuseUsage(command.name, command.needs);
  }
  return -1;
}

int parseOperands(const char* command, const char* usage, const std::vector<std::string>& arguments, size_t wanted,
                  std::vector<std::string>* operands) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument[0] == '-') return refuseUsage(command, "unexpected option " + inQuotes(argument));
    operands->push_back(argument);
  }
  if (operands->size() != wanted) {
    return refuseUsage(command, wanted == 1 ? "needs exactly one FILE" : "needs FILE and DIR");
  }
  return -1;
}
