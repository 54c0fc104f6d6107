// The image parameter protocol between the PDF image reader and the two PDF
// image decoders (sample data and CCITT fax), which run on the image
// manager's decode threads and know an image only through its parameter
// callback: fn(holder, id, buffer or null, &size). The size comes back as
// PdfImageParam_absent when the image has no such parameter, 0 for a kind
// test that holds, else the value's byte size; a null buffer asks for the
// size only. Id 0 releases the holder.
#pragma once

#include <cstdint>

#include "image/image_manager.h"
#include "platform/error.h"

constexpr std::uint32_t PdfImageParam_absent = 0xFFFFFFFFu;

enum PdfImageParamId : int {
    PdfImageParam_release = 0,
    PdfImageParam_width = 1,
    PdfImageParam_height = 2,
    PdfImageParam_resolution = 3,
    PdfImageParam_isFax = 4,         // last filter CCITTFaxDecode
    PdfImageParam_isRaw = 5,         // no codec
    PdfImageParam_isLzw = 6,
    PdfImageParam_isFlate = 7,
    PdfImageParam_isRunLength = 8,
    PdfImageParam_isJbig2 = 11,
    PdfImageParam_isJpx = 12,
    PdfImageParam_fillColour = 13,   // 0xRRGGBB as R | G << 8 | B << 16
    PdfImageParam_decode = 14,       // floats
    PdfImageParam_decodeColours = 15,  // two packed colours {low, high}
    PdfImageParam_mask = 16,         // colour-key ranges, int32 pairs
    PdfImageParam_imageMask = 17,
    PdfImageParam_earlyChange = 18,
    PdfImageParam_predictor = 19,
    PdfImageParam_colors = 20,
    PdfImageParam_columns = 21,
    PdfImageParam_bits = 22,
    PdfImageParam_family = 23,       // 0 none, 1 gray, 2 RGB, 3 indexed, 4 CMYK
    PdfImageParam_components = 24,
    PdfImageParam_palette = 25,      // RGB byte triples
    PdfImageParam_k = 26,
    PdfImageParam_endOfLine = 27,
    PdfImageParam_encodedByteAlign = 28,
    PdfImageParam_endOfBlock = 29,
    PdfImageParam_blackIs1 = 30,
    PdfImageParam_damagedRows = 31,
};

// Colour families of PdfImageParam_family.
enum : std::int32_t {
    PdfImageFamily_none = 0,
    PdfImageFamily_gray = 1,
    PdfImageFamily_rgb = 2,
    PdfImageFamily_indexed = 3,
    PdfImageFamily_cmyk = 4,
};

// The size of a parameter (PdfImageParam_absent when there is none).
[[nodiscard]] inline ErrorNumber PdfImageParam_size(ImageInfoFn fn, void* holder, int id, std::uint32_t* size)
{
    *size = PdfImageParam_absent;
    return fn(holder, id, nullptr, size);
}

// A 32-bit parameter: *present false (and *value untouched) when absent or
// of another size.
[[nodiscard]] inline ErrorNumber PdfImageParam_int(ImageInfoFn fn, void* holder, int id, std::int32_t* value,
                                                   bool* present)
{
    *present = false;
    std::uint32_t size = 0;
    ERR_TRY(PdfImageParam_size(fn, holder, id, &size));
    if (size != 4)
        return Err_none;
    std::int32_t v = 0;
    ERR_TRY(fn(holder, id, &v, &size));
    *value = v;
    *present = true;
    return Err_none;
}

// A kind test: true when the parameter answers with size 0.
[[nodiscard]] inline ErrorNumber PdfImageParam_test(ImageInfoFn fn, void* holder, int id, bool* yes)
{
    std::uint32_t size = 0;
    ERR_TRY(PdfImageParam_size(fn, holder, id, &size));
    *yes = size == 0;
    return Err_none;
}
