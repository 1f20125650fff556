// A main module in C++, built with braxel_add_main_module: prints what it received (through
// the C++ library, linked statically) and returns the number of arguments after the first as
// its exit code.
#include <cstdio>
#include <string>

#include <braxel/onefile.h>

BRAXEL_ONEFILE_ENTRY_POINT(kitMainCpp) {
  std::wstring path(modulePath);
  std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  std::printf("C++ module %ls, last argument %ls\n", name.c_str(), argv[argc - 1]);
  return argc - 1;
}
