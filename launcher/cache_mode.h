// The cache mode that braxel-pack wrote into this executable (--cache): whether it is on, the
// check each start makes, the content key and the application's folder name
// (spec/cache_field.h). All zero in a per-run launcher.
#pragma once

#include <stdint.h>

#include "spec/cache_field.h"

bool cacheModeIsOn();
bool cacheChecksContents();
// The key's 32 bytes, and the same in 64 lower-case hexadecimal digits (the copy's name).
const uint8_t* cacheKey();
const wchar_t* cacheKeyName();
// The application's folder below the cache base; a name that braxel-pack checked, terminated
// within kCacheNameCapacity (else the image is damaged and the launcher ends abnormally).
const wchar_t* cacheApplicationNameOrAbort();
