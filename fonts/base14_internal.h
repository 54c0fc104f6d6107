// Records of the standard-font metrics, shared with the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/base14.h"

constexpr std::uint32_t Base14_entryCount = 21;
constexpr std::uint32_t Base14_directoryEnd = 4 + 6 * Base14_entryCount;  // 130

// Directory entries of "psbase14.bfm".
enum : std::uint32_t {
    Base14Entry_advanceValues = 0,
    Base14Entry_kernValues = 1,
    Base14Entry_kernBitmap = 2,
    Base14Entry_kernCodes = 3,
    Base14Entry_latinRanges = 4,
    Base14Entry_symbolRanges = 5,
    Base14Entry_dingbatRanges = 6,
    Base14Entry_timesRoman = 7,  // each text font: width indices, then kerning indices
    Base14Entry_timesItalic = 9,
    Base14Entry_timesBold = 11,
    Base14Entry_timesBoldItalic = 13,
    Base14Entry_helvetica = 15,
    Base14Entry_helveticaBold = 17,
    Base14Entry_symbol = 19,
    Base14Entry_dingbats = 20,
};

struct Base14Entry {
    std::uint16_t size, packedSize, offset;
};

// A code-range table: pairs {start, firstIndex} (raw copy of the file's).
struct Base14Ranges {
    std::uint16_t* pairs;  // 2 x count values
    std::uint32_t count;
};

struct StandardFont {
    int loaded;
    StandardMetrics* owner;
    std::int32_t useCount;
    std::int32_t index;
    const char16_t* name;
    std::int32_t bbox[4];
    std::int32_t underlinePosition, underlineThickness, ascent, descent;
    std::uint8_t* widthIndices;  // one byte per code position of ranges
    std::uint32_t widthCount;
    std::uint8_t* kernIndices;   // one byte per set bit of the pair bitmap
    std::uint32_t kernCount;
    const Base14Ranges* ranges;
    FontAdvanceFn advance;       // null when the font cannot answer
    FontKerningFn kerning;       // null without kerning
};

struct StandardMetrics {
    EngineContext* ctx;
    StandardFont fonts[StandardFont_count];
    char16_t* fileUrl;  // "psbase14.bfm" resolved against the font directory, or null
    // The file, read whole on first need.
    std::uint8_t* fileBlock;
    std::uint32_t fileSize;
    Base14Entry directory[Base14_entryCount];
    int filePresent;
    // The decoded block, built once from the file.
    int decoded;
    std::uint32_t* bitmap;      // kerning-pair bitmap, host-order words
    std::uint32_t bitmapWords;
    std::uint8_t* rankIndex;    // 12 bits per word, two words in three bytes
    std::uint32_t setBits;      // set bits of the whole bitmap
    std::uint16_t* kernCodes;   // ascending kerned character codes
    std::uint32_t kernCodeCount;
    std::uint32_t kernPower, kernRest;  // largest power of two <= count, count - power
    std::uint32_t lastCode, lastIndex;  // the last lookup
    std::uint16_t* advanceValues;  // 1/1000 em
    std::uint32_t advanceCount;
    std::int16_t* kernValues;      // 1/1000 em
    std::uint32_t kernValueCount;
    // Code-range tables: Times and Helvetica, Symbol, ZapfDingbats.
    Base14Ranges ranges[3];
};

// Decoders of the file's lists, exposed for the tests. Each reads from
// data[0 .. length) and fails with 2309 when the bytes run out.
// Pair-coded ascending list: count values (+1 values for an odd count) into
// values, which holds count + 1 entries.
[[nodiscard]] ErrorNumber Base14_decodePairList(const std::uint8_t* data, std::size_t length, std::uint32_t count,
                                                int plusOne, std::uint16_t* values);
// Nibble-delta kerning values: count values (+1 for an odd count).
[[nodiscard]] ErrorNumber Base14_decodeKernValues(const std::uint8_t* data, std::size_t length, std::uint32_t count,
                                                  std::int16_t* values);
// The width-index position of code in ranges, or -1.
std::int32_t Base14_rangePosition(const Base14Ranges* ranges, std::uint32_t code);
