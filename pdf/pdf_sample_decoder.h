// The PDF sample-data image decoder: images whose last filter is none,
// LZWDecode, FlateDecode or RunLengthDecode carry raw samples of 1, 2, 4 or
// 8 bits per component that only the PDF side can interpret. This image
// decoder (format id 9) applies the last filter and the predictor, maps the
// samples through Decode and the colour space, and writes the rows into the
// image manager's bitmaps, with a mask plane for image masks, stencil
// images without a colour space and colour-key masked images.
#pragma once

#include <cstdint>

struct ImageDecoder;

constexpr std::int32_t PdfSampleDecoder_formatId = 9;

// The zero-filled descriptor with its slots; null when memory runs out.
ImageDecoder* PdfImageDecoder_create();
