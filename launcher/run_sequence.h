// One invocation of the launcher, from the entry point to its exit code.
#pragma once

#include <stdint.h>

// Runs the launcher with the C runtime's argument vector and returns the exit code: the
// child's exit code in a parent run, the main module's result in a child run. Every failure
// ends the process inside; then it never returns.
int32_t runLauncher(int32_t argc, wchar_t** argv);
