// The WBMP decoder: type 0 wireless bitmaps (one bit per pixel, white and
// black, no compression), decoded whole into the image's bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_decoder.h"

constexpr std::int32_t Wbmp_maxSide = 1024;
constexpr std::size_t Wbmp_headerWindow = 6;

struct WbmpHeader {
    std::int8_t type;          // -1 when not read
    std::uint8_t fixedHeader;
    std::uint16_t length;      // header bytes
    std::int32_t width;        // 1 by default
    std::int32_t height;       // 1 by default
    bool valid;
};

// Parses a header from the first bytes of a file (at most 6 are looked at);
// a pure function of its bytes. Invalid: fewer than 4 bytes, a type other
// than 0, a size that needs a third byte or runs past the bytes, a side
// above 1024.
WbmpHeader WbmpHeader_parse(const std::uint8_t* bytes, std::size_t count);
// A new WBMP descriptor for ImageDecoder_register; null when out of memory.
ImageDecoder* WbmpDecoder_create();
