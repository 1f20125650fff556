// braxel-pack: turns an application directory into attached data and a launcher executable.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer/launcher_object.h"

namespace {

const char kUsage[] =
    "usage: braxel-pack <command> [options]\n"
    "\n"
    "commands:\n"
    "  link ATTACHED_DATA -o OUT.exe   make a launcher executable that carries ATTACHED_DATA\n"
    "\n"
    "Run 'braxel-pack <command> --help' for a command's options.\n";

const char kLinkUsage[] =
    "usage: braxel-pack link ATTACHED_DATA -o OUT.exe [--cross-compiler PATH] [--launcher-dir DIR]\n"
    "\n"
    "Makes a launcher executable whose compiled-in attached data are the bytes of ATTACHED_DATA,\n"
    "exactly as given. OUT.exe is written atomically.\n"
    "  --cross-compiler PATH  the mingw-w64 C++ driver (default: " BRAXEL_DEFAULT_CROSS_COMPILER ")\n"
    "  --launcher-dir DIR     the directory with libbraxel_launcher.a (default: found by itself)\n";

// Exit codes: 0 done, 1 input or usage refused, 2 internal or I/O failure.
int refuse(const std::string& message) {
  std::fprintf(stderr, "braxel-pack: %s\n", message.c_str());
  return 1;
}

int runLink(const char* program, const std::vector<std::string>& arguments) {
  std::string input, output, compiler, launcherDir;
  for (size_t i = 0; i < arguments.size(); i++) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (argument == "--help" || argument == "-h") {
      std::fputs(kLinkUsage, stdout);
      return 0;
    } else if (argument == "-o" && hasValue) {
      output = arguments[++i];
    } else if (argument == "--cross-compiler" && hasValue) {
      compiler = arguments[++i];
    } else if (argument == "--launcher-dir" && hasValue) {
      launcherDir = arguments[++i];
    } else if (!argument.empty() && argument[0] != '-' && input.empty()) {
      input = argument;
    } else {
      return refuse("link: unexpected argument '" + argument + "'\n" + kLinkUsage);
    }
  }
  if (input.empty() || output.empty()) {
    return refuse(std::string("link: needs ATTACHED_DATA and -o OUT.exe\n") + kLinkUsage);
  }
  LinkTools tools;
  std::string error;
  if (!findLinkTools(program, compiler, launcherDir, &tools, &error)) {
    return refuse(error);
  }
  if (!linkLauncher(tools, input, output, &error)) {
    std::fprintf(stderr, "braxel-pack: %s\n", error.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  std::string command = argv[1];
  std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "link") {
    return runLink(argv[0], arguments);
  }
  return refuse("unknown command '" + command + "'\n" + kUsage);
}
