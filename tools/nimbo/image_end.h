// Whether a PNG or JPEG file is cut short: its own end marker (a PNG's IEND
// chunk, a JPEG's end-of-image marker) says whether the data is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when bytes are a PNG file without its IEND chunk or a JPEG file
// without its end-of-image marker: data cut short, which the decoders show
// as far as it goes.
bool NimboImage_lacksEnd(const std::string& bytes);
// The same finding made over the input a window at a time: the first bytes
// (the kind of file), the last ones (a PNG's IEND) and whether a JPEG's
// end marker went by, without keeping the whole.
struct NimboImageEnd {
    std::uint8_t head[8];
    std::uint8_t tail[12];
    std::uint64_t total;
    int kind;  // 0 other, 1 PNG, 2 JPEG
    bool endMarker;
    bool lastWasFF;
};
void NimboImageEnd_take(NimboImageEnd* e, const std::uint8_t* bytes, std::size_t count);
bool NimboImageEnd_lacking(const NimboImageEnd* e);
