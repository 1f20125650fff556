// Where the extraction directory is made: below {TEMP} by default, or below the base that
// braxel-pack wrote into this executable (--extract-base). The base is part of the image, not
// of the environment, so parent and child read the same one however they were started; its
// placeholders are limited by braxel-pack to those both runs expand alike ({TEMP}, {HOME},
// {CACHE_DIR}).
#pragma once

// The extraction directory's spec: the base and the fresh name behind it. Built on the first
// call, then the same buffer every time.
const wchar_t* extractionDirectorySpecOrAbort();

// Parent run, before extraction: a base of the executable's own may not exist yet
// ({CACHE_DIR}\Quux): creates it and its missing ancestors. Nothing for the default base,
// whose directory the system keeps. A level that cannot be made shows up when the extraction
// directory itself cannot be created.
void prepareExtractionBase();

// The base spec that braxel-pack wrote into this executable (--extract-base), or null for the
// default base. The cache mode puts its copies below it.
const wchar_t* ownExtractionBaseSpec();
