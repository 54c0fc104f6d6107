// The CCITT fax decoder: PDF images whose last filter is CCITTFaxDecode,
// in Group 3 one-dimensional (K = 0), Group 3 two-dimensional (K > 0) or
// Group 4 (K < 0) coding with the uncompressed mode, decoded row by row
// into the image manager's bitmaps: two colours for an ordinary image, the
// fill colour with a mask plane for an image mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct ImageDecoder;

constexpr std::int32_t FaxDecoder_formatId = 5;

// Coding parameters of one image (the CCITTFaxDecode parameters).
struct FaxParams {
    std::int32_t k;
    bool endOfLine;
    bool encodedByteAlign;
    bool endOfBlock;
    std::int32_t damagedRowsBeforeError;
    std::int32_t columns;
    std::int32_t rows;
};

// Receives each decoded row (one byte per pixel, 1 white, 0 black).
using FaxRowFn = ErrorNumber (*)(void* data, std::int32_t row, const std::uint8_t* line);

// Decodes length bytes of coded data into rows of params.columns pixels,
// calling row for each, at most params.rows times; stops early at an end of
// block. *decoded gets the rows delivered. 9728 no rows, 9731 bad data, 1,
// or the row function's error.
[[nodiscard]] ErrorNumber Fax_decode(const FaxParams* params, const std::uint8_t* data, std::size_t length,
                                     FaxRowFn row, void* rowData, std::int32_t* decoded);

// The zero-filled descriptor with its slots; null when memory runs out.
ImageDecoder* FaxDecoder_create();
