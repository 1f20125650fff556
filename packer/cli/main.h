// braxel-pack's command line: argv as main receives it, every argument in UTF-8.
// main_linux.cpp and main_windows.cpp (wmain, from the Unicode command line) call it.
#pragma once

int runBraxelPack(int argc, char** argv);
