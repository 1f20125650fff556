// The field of a launcher image that asks for the cache mode (braxel-pack's --cache), shared by
// the launcher, which reads it, and braxel-pack, which writes it into its copy of the launcher
// template and reads it back for 'list'. The field is a marker of kCacheFieldMarkerSize bytes
// (the text below, zero-padded), then, little-endian and unaligned:
//
//   offset  size  field
//   0       4     flags: kCacheFlagOn (the cache mode), kCacheFlagContentsCheck
//   4       4     zero
//   8       32    the content key: SHA-256 of kCacheKeyDomain and the attached data's header,
//                 file table and compressed stream (every byte the launcher unpacks from)
//   40      2*128 the application name, UTF-16, terminated; the folder below the cache base
//
// All zero (the template's own value): the per-run mode, as without the field. braxel-pack
// finds the field by its marker, which occurs exactly once in a template.
#pragma once

#include <stdint.h>

#define BRAXEL_CACHE_FIELD_MARKER "braxel/cache-mode/1"

inline constexpr uint64_t kCacheFieldMarkerSize = 32;
inline constexpr uint32_t kCacheFlagOn = 1;
inline constexpr uint32_t kCacheFlagContentsCheck = 2;
inline constexpr uint64_t kCacheKeySize = 32;
// Units of the application name, terminator included: a name has at most 127 units.
inline constexpr uint64_t kCacheNameCapacity = 128;
inline constexpr uint64_t kCacheFieldFlagsOffset = 0;
inline constexpr uint64_t kCacheFieldKeyOffset = 8;
inline constexpr uint64_t kCacheFieldNameOffset = 40;
inline constexpr uint64_t kCacheFieldSize = kCacheFieldNameOffset + 2 * kCacheNameCapacity;

// The completion record at the top of every cache copy, written last by the start that
// extracted it; an application may not hold a file or directory of that name at its top.
#define BRAXEL_CACHE_RECORD_NAME ".braxel-copy-complete"

// What the key's hash takes first, so that it is never the digest of anything else.
#define BRAXEL_CACHE_KEY_DOMAIN "braxel cache key 1"

// The variable that moves the cache base at run time, in place of the base the executable
// names (--extract-base, else {CACHE_DIR}): a full path, checked by the launcher.
#define BRAXEL_CACHE_BASE_VARIABLE "BRAXEL_CACHE_BASE"
