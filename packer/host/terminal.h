// Whether standard error is a terminal, where braxel-pack draws its progress line.
// terminal_linux.cpp and terminal_windows.cpp (a console) tell.
#pragma once

bool standardErrorIsTerminal();
