// A start in the cache mode (--cache): the application runs from its copy in the per-user cache,
// <base>\<application name>\<content key>, in this process, as an installed program does.
//
// The base is BRAXEL_CACHE_BASE when set (a full path, checked), else the executable's
// extraction base (--extract-base), else {CACHE_DIR}. A start that finds a valid copy locks it
// shared for its lifetime and runs it. One that finds none, or a damaged one, extracts into a
// staging directory beside it, writes the completion record last and publishes it with one
// rename; when another start published first, it uses that copy and removes its own. A
// rename that stays refused (a scanner holding a file) is retried for kPublishRetryMilliseconds;
// then this start runs from its staging directory, which goes at its end or a later start.
// After publishing, a start removes old versions no instance runs and the leftovers of starts
// that are over (cache_cleanup.h).
//
// Where the cache cannot be used (the base cannot be made or is not a plain directory of this
// user's own, the copy is damaged and in use, a planted copy cannot be moved), the start says so
// in one line on standard error and the launcher goes on as a per-run start.
#pragma once

#include <stdint.h>

#include "launcher/launch_state.h"

inline constexpr ULONGLONG kPublishRetryMilliseconds = 2000;
inline constexpr DWORD kPublishRetryPauseMilliseconds = 50;

// Whether this start runs from the cache: the cache mode is on, and this is not the child of a
// per-run parent (a parent publishes BRAXEL_ONEFILE_TIME_US for its child; a start from the
// cache removes it, so that the application starting its own executable again starts from the
// cache too).
bool startsFromCache(LaunchRole role);

// Runs the application from the cache and returns true with its exit code in *exitCode, or
// returns false (after the one line on standard error) for the per-run start to go on. Ends the
// launcher as a per-run start would on damaged data, a failed write (disk full) or a main
// module that cannot be started; an unpublished staging directory is removed first.
bool runFromCacheOrFallBackOrAbort(int32_t argc, wchar_t** argv, int32_t* exitCode);
