// Reading just enough of a PE image to know whether the launcher can start it as the main
// module: a 64-bit x86 DLL whose export at ordinal 1 is the application's entry point.
#pragma once

#include "packer/pack_failure.h"

// Checks the image in the open file fd: accepts a 64-bit x86 DLL with an export at ordinal 1,
// otherwise refuses it with what is wrong, in words for the user that follow the file's name
// ("is a 32-bit x86 image", "has no export at ordinal 1", ...). Every offset read from the
// file is checked against the file's size first, so a damaged or hostile file gives a
// description, never a read outside it.
PackResult checkMainModuleImage(int fd);

// The Windows subsystems a program to run may have.
enum class ProgramSubsystem { Windows, Console };

// Checks the image in the open file fd as a program that the runner can start: a 64-bit x86
// executable (not a DLL) of the windows (GUI) or console subsystem, and says which. Refuses
// anything else in words that follow the file's name, as checkMainModuleImage does.
PackResult checkProgramImage(int fd, ProgramSubsystem* subsystem);
