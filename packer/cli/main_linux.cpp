// braxel-pack's entry point on Linux, where the arguments arrive as the bytes the user gave.
#include "packer/cli/main.h"

int main(int argc, char** argv) { return runBraxelPack(argc, argv); }
