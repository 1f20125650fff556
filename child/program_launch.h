// Starting the program of a 'pack --run' launcher: the parent run starts it itself, from the
// directory its files are in, instead of a child launcher. What it runs and with what fixed
// arguments and variables is written by braxel-pack into the launcher's program field
// (spec/program_field.h).
#pragma once

#include <windows.h>

#include <stdint.h>

// Whether this launcher runs a program (its program field names one) rather than a main
// module in a child launcher.
bool runsProgram();

// Gets the program's start ready for the files in directory (the extraction directory, or a
// copy of it): its full path; the variables of the field set in this process's environment,
// which the program inherits; and g_launchState.childCommandLine: the program's full path in
// double quotes, each fixed argument quoted as one argument, and then the tail of this
// launcher's own command line unchanged (commandLineTail), so that the program's C runtime,
// whatever rules it splits by, sees what it sees when started directly. When that line would
// exceed the 32,766 characters the system passes on, it is made again with the short (8.3)
// form of directory; should that not fit either, the extraction directory is removed (once
// cleanupEnabled is set) and the run ends with "Error, the command line is too long for the
// program." and exit code 2.
void prepareProgramOrAbort(const wchar_t* directory);

// Starts the program that prepareProgramOrAbort got ready, as launchChildAndWaitOrAbort starts
// the child (startInJobAndWaitOrAbort: born in the job, the standard handles, the current
// directory, the environment), and returns its exit code with all 32 bits. It shares this
// launcher's console, with or without a window; only a launcher without any console starts it
// with CREATE_NO_WINDOW, so that a console program opens no window of its own. A program that
// cannot be started ends the run with "Error, couldn't start program '<path>'" and the system's
// reason, exit code 2, after the extraction directory is removed.
uint32_t launchProgramAndWaitOrAbort();
