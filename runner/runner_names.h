// The names under which braxel-pack packs the runner and the name of the program it starts,
// shared by braxel-pack (which writes them) and the runner (which reads the second). Plain
// narrow literals, so that each side adds its own prefix (u"" on the host, L"" on Windows).
//
// Both files lie at the top of the extraction directory. braxel-pack refuses an application
// directory that holds a file or directory of either name, in any letter case, so they can
// never overwrite a file of the application.
#pragma once

// The runner DLL, packed as the main module.
#define BRAXEL_RUNNER_FILE_NAME "braxel-onefile-runner.dll"

// The program to start: its path below the extraction directory, "\" separated, in UTF-16LE,
// with neither byte order mark nor terminator.
#define BRAXEL_RUNNER_TARGET_FILE_NAME "braxel-onefile-runner.target"
