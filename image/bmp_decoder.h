// The BMP decoder: a header parser that is a pure function of bytes, and the
// decoder record that writes rows straight into the image's bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_decoder.h"

struct BmpHeader {
    ErrorNumber error;           // 0 when the header is usable
    std::uint32_t dataOffset;    // pixel data offset from the file start
    std::uint32_t infoSize;      // 12, 40 or 108
    std::int32_t width;
    std::int32_t height;         // absolute value
    bool topDown;
    std::uint16_t bits;
    std::uint32_t compression;   // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    std::uint32_t paletteCount;  // entries stored in the file
    std::uint32_t entrySize;     // 3 or 4
    std::uint32_t masks[3];      // red, green, blue (bit fields only)
    std::uint32_t headerBytes;   // 14 + info header + palette + masks
};

// Bytes needed before BmpHeader_parse can judge a file (18: up to the info
// header size), and the most it may look at.
constexpr std::size_t BmpHeader_minBytes = 18;
// Parses the file header, the info header, the bit-field masks and checks
// the palette fits; a pure function of its bytes. error 8967 means more
// bytes are needed (headerBytes then says how many, when known).
BmpHeader BmpHeader_parse(const std::uint8_t* bytes, std::size_t count);
// A new BMP descriptor for ImageDecoder_register; null when out of memory.
ImageDecoder* BmpDecoder_create();
