// Shows how the C runtime split this process's command line, and builds child command lines
// with the launcher's own code so that tests can watch its bounds end a real process.
//   launch_argv_probe print [ARG...]      writes the argument vector: "argc N", then one line
//                                         per element, its length in UTF-16 units, a colon and
//                                         the units in hex
//   launch_argv_probe fill LENGTH QUOTED  builds a command line of LENGTH characters within the
//                                         child command line's limit and writes "built N"; with
//                                         QUOTED 1 the last argument is quoted, so that the
//                                         closing quote is the last character
//   launch_argv_probe null                builds a command line from a vector with a null element
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "child/command_line.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/probe_support.h"

namespace {

void printVector(int argc, wchar_t** argv) {
  printf("argc %d\n", argc);
  for (int i = 0; i < argc; i++) {
    printf("%u:%s\n", static_cast<unsigned>(wcslen(argv[i])), toHex(argv[i]).c_str());
  }
}

int fill(uint64_t total, bool quoted) {
  // "x" and a space, then one argument that makes up the rest: plain letters, or a quoted run
  // of letters with a space in it (two quote characters and the space count).
  std::wstring last;
  if (quoted) {
    last = std::wstring(total - 4, L'a');
    last[0] = L' ';
  } else {
    last = std::wstring(total - 2, L'a');
  }
  const wchar_t* vector[] = {L"x", last.c_str()};
  buildCommandLineOrAbort(g_launchState.childCommandLine, kChildCommandLineCapacity, vector, 2);
  printf("built %u\n", static_cast<unsigned>(wcslen(g_launchState.childCommandLine)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && wcscmp(argv[1], L"print") == 0) {
    printVector(argc, argv);
    return 0;
  }
  if (argc >= 4 && wcscmp(argv[1], L"fill") == 0) {
    return fill(wcstoull(argv[2], nullptr, 10), wcscmp(argv[3], L"1") == 0);
  }
  if (argc >= 2 && wcscmp(argv[1], L"null") == 0) {
    const wchar_t* vector[] = {L"x", nullptr, L"y"};
    buildCommandLineOrAbort(g_launchState.childCommandLine, kChildCommandLineCapacity, vector, 3);
    printf("built\n");
    return 0;
  }
  return 100;
}
