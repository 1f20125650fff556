// Reading just enough of a PE image to know whether the launcher can start it as the main
// module: a 64-bit x86 DLL whose export at ordinal 1 is the application's entry point.
#pragma once

#include <string>

// Checks the image in the open file fd. Returns an empty string when it is a 64-bit x86 DLL
// with an export at ordinal 1; otherwise what is wrong, in words for the user ("is a 32-bit
// x86 image", "has no export at ordinal 1", ...). Every offset read from the file is checked
// against the file's size first, so a damaged or hostile file gives a description, never a
// read outside it.
std::string mainModuleImageProblem(int fd);
