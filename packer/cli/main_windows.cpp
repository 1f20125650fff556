// braxel-pack's entry point on Windows: the arguments come from the Unicode command line
// (wmain) and go on in UTF-8, as on every host. Standard output and error are put in binary
// mode so that messages end in "\n" as on Linux, byte for byte. Only Win32-specific code.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "packer/cli/main.h"
#include "packer/host/win32_support.h"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; i++) arguments.push_back(narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return runBraxelPack(argc, pointers.data());
}
