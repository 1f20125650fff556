// What goes from an application's folder in the cache (<base>\<name>): damaged copies, set aside
// under a name of their own and removed; the copies of other versions that no instance runs;
// staging directories of starts that are over. Nothing here follows a link or a junction: a
// reparse point is removed as a link (child/directory_removal.h), never entered.
#pragma once

#include <stdint.h>

#include "launcher/launch_state.h"

// How long one start may go on starting new removals of old versions and leftovers; then it
// stops after the one under way, and a later start goes on.
inline constexpr ULONGLONG kCacheCleanupBudgetMilliseconds = 2000;

// The staging directory's name for this process: ".staging-<pid>-<random>" (kPathCapacity).
void makeStagingName(wchar_t* name);

// Moves the copy at copyPath out of the way, under the exclusive lock (or without one when it
// has no record: no instance can run such a copy), and removes it. True when copyPath is free
// afterwards; false when an instance holds the copy or it cannot be moved or removed.
bool setCopyAside(const wchar_t* applicationDirectory, const wchar_t* copyPath);

// Removes, within the budget, from applicationDirectory: every copy but keepName that it can
// lock exclusively (holding the lock while it removes), what was set aside, and the staging
// directories of starts that are over (by their markers, as the sweep of stale extraction
// directories tells them). Main thread only.
void removeOldVersionsAndLeftovers(const wchar_t* applicationDirectory, const wchar_t* keepName);
