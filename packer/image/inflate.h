// Inflating a zlib stream (a two-byte header, deflate blocks, the Adler-32 sum of what they
// hold), as a PNG file carries its pixels. braxel-pack reads splash images at pack time only;
// the launcher never inflates anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Inflates the zlib stream in input into *output, which gets at most limit bytes. Returns
// empty on success, else what is wrong, in words that follow "the image's pixel data": a
// damaged header, a preset dictionary, a damaged block, more data than limit, a stream that
// ends early, a wrong Adler-32 sum, or bytes after the stream.
std::string inflateZlib(std::string_view input, uint64_t limit, std::string* output);
