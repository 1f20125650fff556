// The Windows side of terminal.h: standard error is a console when the console gives its mode
// (_isatty also says yes for the NUL device). Only Win32-specific code.
#include "packer/host/terminal.h"

#include <windows.h>

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
