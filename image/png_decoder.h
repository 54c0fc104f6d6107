// The PNG decoder: a header reader that is a pure function of bytes, and the
// decoder record that drives libpng's progressive reader into the decode sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_decoder.h"

enum PngHeaderStatus : int {
    PngHeader_invalid = 0,   // no signature, or a broken or missing IHDR chunk
    PngHeader_needMore = 1,  // the IHDR is read; chunks before the image data may still follow
    PngHeader_complete = 2,  // the first IDAT chunk is reached: nothing else can change the header
};

struct PngHeader {
    PngHeaderStatus status;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bitDepth;
    std::uint8_t colourType;
    std::uint8_t interlaced;
    std::int32_t resolution;  // dots per inch: from a per-metre pHYs chunk, else 72
};

// Reads the signature, the IHDR chunk and the chunks up to the first IDAT
// (for pHYs) from the first count bytes of a file. Pure function of its bytes.
PngHeader PngHeader_parse(const std::uint8_t* bytes, std::size_t count);
// Dots per inch of a pHYs chunk: truncate(x * 2.54 / 100) for unit 1 and at
// least 10 pixels per metre, else 72.
std::int32_t PngHeader_resolution(std::uint32_t pixelsPerUnitX, std::uint8_t unit);
// A new PNG descriptor for ImageDecoder_register; null when out of memory.
ImageDecoder* PngDecoder_create();
