// Icon files for the branding tests, made here rather than committed: a
// 16x16 32-bit bitmap and a 32x32 RGBA PNG (a real one, with its zlib
// stream and CRCs, so that independent tools take it), laid out as icon
// editors lay them out: header, directory, then the images in order.
#pragma once

#include <stdint.h>

#include <vector>

// `seed` varies the pixels; withPng false leaves the PNG out (one image).
std::vector<uint8_t> TestIconFile(uint32_t seed, bool withPng = true);
