// --cache: the executable keeps its unpacked application in a per-user cache and reuses it.
// braxel-pack checks the application name, computes the content key from the attached data
// and writes both, with the check the launcher makes at each start, into the field that the
// launcher template carries for them (spec/cache_field.h). 'list' reads the field back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"
#include "spec/cache_field.h"

// The values of --cache-check.
inline constexpr char kCacheCheckListing[] = "listing";
inline constexpr char kCacheCheckContents[] = "contents";

// What --cache, --cache-name and --cache-check ask, unchecked.
struct CacheModeOptions {
  bool on = false;         // --cache
  std::string name;        // --cache-name; empty: the product name, else the output's name
  std::string check = kCacheCheckListing;  // --cache-check
};

// The checked settings that go into the field; the key is computed when the data is linked.
struct CacheMode {
  bool on = false;
  uint32_t flags = 0;       // kCacheFlagOn, and kCacheFlagContentsCheck for the contents check
  std::u16string name;      // the folder below the cache base
};

// Checks the options: the name (--cache-name, else productName, else output's file name
// without its extension) must be one path component that Windows creates as written, of at
// most kCacheNameCapacity - 1 UTF-16 units, without braces; --cache-check takes 'listing' or
// 'contents'; --cache-name and --cache-check need --cache.
PackResult checkCacheMode(const CacheModeOptions& options, const std::string& productName,
                          const std::filesystem::path& output, CacheMode* mode);

// A cache copy holds its completion record at its top: an application file or directory of
// that name (in any letter case, as Windows compares names) would be taken for it or replaced
// by it. Refuses the first of names (paths with '\\') whose first component is that name.
PackResult checkNamesForCache(const std::vector<std::u16string>& names);

// The same for the names in the file table of the attached data in dataFile (dataSize bytes),
// for 'link'. A table that breaks the format's rules is refused too.
PackResult checkAttachedNamesForCache(const std::filesystem::path& dataFile, uint64_t dataSize);

// The content key of the attached data in dataFile (dataSize bytes): SHA-256 of the key's
// domain and the header, file table and compressed stream, as the header gives their sizes.
PackResult cacheKeyOfAttachedData(const std::filesystem::path& dataFile, uint64_t dataSize,
                                  uint8_t key[kCacheKeySize]);

// Writes mode and key into the cache field of the launcher image in *image. Refuses an image
// without exactly one such field, or one whose field is not all zero.
PackResult writeCacheField(std::string* image, const CacheMode& mode, const uint8_t key[kCacheKeySize]);

// What the cache field of an executable says, for 'list'.
struct CacheFieldContents {
  bool found = false;       // the image has the field (a launcher of this version or later)
  uint32_t flags = 0;
  uint8_t key[kCacheKeySize] = {};
  std::u16string name;
};

// Reads the cache field from the image bytes image[0, size); found stays false when there is
// no single field.
CacheFieldContents readCacheField(const uint8_t* image, uint64_t size);

// The key in lower-case hexadecimal, 64 characters: the copy's folder name.
std::string cacheKeyText(const uint8_t key[kCacheKeySize]);
