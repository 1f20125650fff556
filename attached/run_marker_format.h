// The marker file a parent run keeps beside its extraction directory, as others see it: its
// name and what it holds. Shared by the launcher (which writes and reads markers) and the host
// tests (which plant what a run that is over leaves). Plain narrow literals, so that each side
// adds its own prefix (L"" on Windows, u8"" or none on the host).
//
// The marker of <base>\onefile_<pid>_<microseconds>_<random> is that path followed by
// BRAXEL_RUN_MARKER_SUFFIX. The run creates it new, takes an exclusive lock on the byte at
// BRAXEL_RUN_MARKER_LOCK_OFFSET, writes BRAXEL_RUN_MARKER_TEXT once it holds the lock, and only
// then creates its directory; the lock stays for the run's whole life. A sweep that takes the
// lock appends one BRAXEL_RUN_MARKER_FRUITLESS_MARK for every attempt that removed nothing
// (up to a limit, after which it writes the last one again): the marker's last write is the
// time of the last such attempt.
#pragma once

#define BRAXEL_RUN_MARKER_SUFFIX ".lock"

// The whole text, line break included, with no terminator written.
#define BRAXEL_RUN_MARKER_TEXT "braxel-onefile run: its directory is in use while this file is locked\r\n"

// Far beyond the text, so that a lock never stands in the way of reading it.
#define BRAXEL_RUN_MARKER_LOCK_OFFSET 0x4000000000000000ull

#define BRAXEL_RUN_MARKER_FRUITLESS_MARK '.'
