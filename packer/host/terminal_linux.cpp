// The Linux side of terminal.h: isatty.
#include "packer/host/terminal.h"

#include <unistd.h>

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }
