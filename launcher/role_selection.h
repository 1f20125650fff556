// Which of the two runs of one launch this process is, and where the extracted files live.
// Parent and child are the same executable and agree on both through the environment alone:
// the parent publishes its process id and fresh time and random values, and the child, which
// inherits them, recognises its parent and expands the same directory.
#pragma once

#include <stdint.h>

#include "launcher/launch_state.h"

// The image path of the process named by BRAXEL_ONEFILE_PARENT is read into this many wide
// characters, terminator included.
inline constexpr uint32_t kParentPathCapacity = 2048;

// Child when BRAXEL_ONEFILE_PARENT holds a whole decimal number naming a live process that
// runs this very executable (compared in canonical form), else parent. Reports nothing; only
// an own path that cannot be read whole, or a bound violated while canonicalising a path, ends
// the process, abnormally.
LaunchRole selectRole();

// Parent run only, right after selectRole. First makes sure that a child of this executable
// will recognise this process as its parent, by running the child's own test on this process;
// when it would not (an image path too long for the child's buffer), the child would act as a
// parent again and start a child of its own, without end, so the process ends abnormally
// instead. Then removes BRAXEL_ONEFILE_START, BRAXEL_ONEFILE_TIME_US and BRAXEL_ONEFILE_RANDOM
// and sets BRAXEL_ONEFILE_PARENT to this process's decimal id.
void prepareParentEnvironmentOrAbort();

// Both runs: expands the extraction-directory spec and makes it a full path in
// g_launchState.extractionDirectory. Returns only with the directory set; a full path that is
// empty or longer than 4,095 characters ends the process abnormally, a failed expansion with
// the spec message.
void computeExtractionDirectoryOrAbort();
