// The launcher's Unicode GUI entry point. It only hands the C runtime's argument vector to
// runLauncher; the entry point's own parameters are not used.
#include <windows.h>

#include <stdlib.h>

#include "launcher/run_sequence.h"

// Asks the C runtime's start-up to expand wildcards in the arguments, as a console program
// built with the runtime's globbing would.
extern "C" {
int _dowildcard = -1;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return runLauncher(__argc, __wargv);
}
