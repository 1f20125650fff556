// What the run sequence tells the splash: extraction is starting, extraction is over, the run
// is over. Only the launcher of the splash template (launcher-gui-splash.exe, compiled with
// BRAXEL_SPLASH_LAUNCHER) has a splash; in every other launcher these calls are empty and
// compile to nothing, so that a launcher packed without --splash is the same program, byte
// for byte, as one built before the splash existed.
//
// Called from the parent's main thread only (a per-run parent, a start from the cache that
// extracts); never from the child.
#pragma once

#if BRAXEL_SPLASH_LAUNCHER

// The start must extract: the splash's thread starts and shows the image if extraction is
// not over within kSplashDelayMilliseconds. Sets the splash file's variable for the
// application. Does nothing in a launcher started inside a run that has a splash already
// (the variable is set), or when the executable's splash cannot be read or its file cannot be
// made in the user's temporary directory.
void splashExtractionStarting();

// Every file is written: a splash not shown yet never shows.
void splashExtractionOver();

// The application has ended: the splash goes, and its file with it.
void splashRunOver();

#else

inline void splashExtractionStarting() {}
inline void splashExtractionOver() {}
inline void splashRunOver() {}

#endif
