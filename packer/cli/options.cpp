#include "packer/cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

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
// --product-version, --file-version, --company, --description, --copyright), stores value for it and returns
// true. Values are checked later, by checkLauncherResources.
bool takeResourceOption(const std::string& argument, const std::string& value, LauncherResources* resources) {
  VersionInfo& version = resources->version;
  if (argument == "--icon") resources->icon = value;
  else if (argument == "--manifest") resources->manifest = value;
  else if (argument == "--product-name") version.productName = value;
  else if (argument == "--product-version") version.productVersion = value;
  else if (argument == "--file-version") version.fileVersion = value;
  else if (argument == "--company") version.company = value;
  else if (argument == "--description") version.description = value;
  else if (argument == "--copyright") version.copyright = value;
  else return false;
  return true;
}

// The options that take a value, and which commands take them: for the message about a value
// that is missing, which would otherwise read as an unexpected argument.
struct ValueOption {
  const char* name;
  bool app;   // only the commands that read an application directory take it (write, pack)
  bool link;  // only the commands that make an executable take it (link, pack)
};
const ValueOption kValueOptions[] = {
    {"-o", false, false},
    {"--main", true, false},
    {"--level", true, false},
    {"--window-log", true, false},
    {"--threads", true, false},
    {"--depfile", true, false},
    {"--exclude", true, false},
    {"--links", true, false},
    {"--run", true, true},
    {"--arg", true, true},
    {"--env", true, true},
    {"--env-prepend", true, true},
    {"--icon", false, true},
    {"--manifest", false, true},
    {"--product-name", false, true},
    {"--product-version", false, true},
    {"--file-version", false, true},
    {"--company", false, true},
    {"--description", false, true},
    {"--copyright", false, true},
    {"--extract-base", false, true},
    {"--subsystem", false, true},
    {"--linker", false, true},
    {"--windres", false, true},
    {"--cross-compiler", false, true},
    {"--launcher-dir", false, true},
    {"--splash", false, true},
    {"--splash-timeout", false, true},
};

// Options that may be given more than once, each adding a value; any other option given twice
// is refused rather than the last one taken silently.
const char* const kRepeatableOptions[] = {"--exclude", "--arg", "--env", "--env-prepend"};

// The name an option is counted under: its long form.
std::string canonicalOption(const std::string& argument) {
  if (argument == "-q") return "--quiet";
  if (argument == "-v") return "--verbose";
  if (argument == "-h") return "--help";
  return argument;
}

bool isRepeatable(const std::string& option) {
  for (const char* name : kRepeatableOptions) {
    if (option == name) return true;
  }
  return option == "--help";
}

// The refusal of an option the command takes but that came without its value; none else.
PackResult missingValue(const Command& command, const std::string& argument) {
  for (const ValueOption& option : kValueOptions) {
    if (argument == option.name && (!option.app || command.app) && (!option.link || command.link)) {
      return refused(inQuotes(argument) + " needs a value after it, as in '" + argument + " VALUE'");
    }
  }
  return std::nullopt;
}

// Parses the arguments of one command; refuses an argument the command does not take.
PackResult parseOptions(const std::vector<std::string>& arguments, const Command& command, Options* options) {
  bool app = command.app, link = command.link;
  std::vector<std::string> seen;  // the options given so far, by canonicalOption
  for (size_t i = 0; i < arguments.size(); i++) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    PackResult failure;
    if (!argument.empty() && argument[0] == '-' && argument != "-") {
      std::string option = canonicalOption(argument);
      if (!isRepeatable(option) && std::find(seen.begin(), seen.end(), option) != seen.end()) {
        return refused(inQuotes(argument) + " is given twice; give it once");
      }
      seen.push_back(option);
    }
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
    } else if (app && argument == "--exclude" && hasValue) {
      options->treeRules.excludes.push_back(arguments[++i]);
    } else if (app && argument == "--links" && hasValue) {
      const std::string& value = arguments[++i];
      if (value != "follow" && value != "refuse") {
        failure = refused("--links takes 'follow' or 'refuse', not " + inQuotes(value));
      }
      options->treeRules.followLinks = value == "follow";
    } else if (link && hasValue && takeResourceOption(argument, arguments[i + 1], &options->resources)) {
      i++;
    } else if (app && link && argument == "--run" && hasValue) {
      options->runProgram = arguments[++i];
      options->hasRun = true;
    } else if (app && link && argument == "--arg" && hasValue) {
      options->runArguments.push_back(arguments[++i]);
    } else if (app && link && (argument == "--env" || argument == "--env-prepend") && hasValue) {
      options->runVariables.push_back({argument == "--env-prepend", arguments[++i]});
    } else if (link && argument == "--extract-base" && hasValue) {
      options->extractBase = arguments[++i];
    } else if (link && argument == "--cache") {
      options->cache.on = true;
    } else if (link && argument == "--cache-name" && hasValue) {
      options->cache.name = arguments[++i];
    } else if (link && argument == "--cache-check" && hasValue) {
      options->cache.check = arguments[++i];
    } else if (link && argument == "--splash" && hasValue) {
      options->splash.image = arguments[++i];
    } else if (link && argument == "--splash-timeout" && hasValue) {
      int seconds = 0;
      failure = parseInteger(argument, arguments[++i], kMinSplashTimeout, kMaxSplashTimeout, " (seconds)", &seconds);
      options->splash.timeout = static_cast<uint32_t>(seconds);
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
      if (!hasValue) failure = missingValue(command, argument);
      if (!failure) failure = refused("unexpected argument " + inQuotes(argument));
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
  if (options->quiet && options->verbose) {
    return refuseUsage(command.name, "--quiet and --verbose exclude each other; give one of them");
  }
  // A cached copy is run by the launcher in its own process, as a main module; a program of
  // --run is unpacked for each start.
  if (options->hasRun && options->cache.on) {
    return refuseUsage(command.name, "--cache is for a --main application; a --run program is unpacked for every start");
  }
  if (!options->hasRun && (!options->runArguments.empty() || !options->runVariables.empty())) {
    return refuseUsage(command.name, "--arg, --env and --env-prepend are for the program of --run");
  }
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
