// The JPEG image decoder: recognises JPEG data, reports its size and resolution, and decodes it into a
// sink row strip by row strip, reduced in the decompressor for large pictures, pass by pass for
// progressive images decoded in the background.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/jpeg/jpeg_decode.h"
#include "platform/error.h"

// The image manager's JPEG decoder record (image/image_jpeg.cpp) supplies the sink below from its decode
// sink and the bytes of the image's stream, read whole; other callers pass bytes in memory (the data that
// has arrived so far: a short buffer decodes as a truncated file).

constexpr ErrorNumber JpegDecoder_noConverter = JpegError_block + 0xF1;

constexpr int JpegDecoder_formatId = 7;
constexpr unsigned JpegDecoder_stripRows = 8;
constexpr unsigned JpegDecoder_maxSinkShift = 3;
constexpr unsigned JpegDecoder_feedBytes = 4096;

// What the image manager's decode sink offers the decoder. Rows are RGB565 native words.
struct JpegDecodeSink {
    void* context;
    // Size and resolution of the picture; *decoderShift comes in as the largest shift the decoder can do
    // (3) and goes out as the shift the sink wants done by the decoder (the picture then is width >> s).
    ErrorNumber (*setInfo)(void* context, unsigned width, unsigned height, unsigned dpi, unsigned stripRows,
                           unsigned maxSinkShift, unsigned* decoderShift);
    ErrorNumber (*begin)(void* context, int wantsMask);
    // A strip of rows from firstRow: the first row's pixels, the byte step between rows, the rows in the
    // strip, and the mask rows (null when there is no mask) with their step.
    ErrorNumber (*getRows)(void* context, unsigned firstRow, std::uint8_t** pixels, std::size_t* stride,
                           unsigned* rows, std::uint8_t** mask, std::size_t* maskStride);
    // The first `written` rows of the strip hold decoded pixels (fewer than the strip's rows when the
    // picture or a pass ends inside it, or the decode fails); only rows committed are reported changed.
    void (*commitRows)(void* context, unsigned written);
    // Rows [y, y + h) changed; a non-zero result (46: stopped) ends the decode with that error.
    ErrorNumber (*updated)(void* context, unsigned x, unsigned y, unsigned w, unsigned h);
    void (*finish)(void* context);
};

// The answers of the image's info function the decoder uses.
struct JpegDecoderInfo {
    int background = 0;              // decoded on a decode thread: progressive display and a mask
    int fourComponentContainer = 0;  // the container says 4 components: read CMYK/YCCK as normal polarity
    const float* ranges = nullptr;   // decode ranges: {low, high} per component
    int rangeCount = 0;              // pairs in ranges
};

struct JpegHeaderInfo {
    unsigned width;
    unsigned height;
    unsigned dpi;
};

// 100 when the request flags have bit 2 and the bytes (at least 11) begin FF D8 FF; else 0.
int JpegDecoder_sniff(const std::uint8_t* bytes, std::size_t count, unsigned requestFlags);

// Size and resolution of the picture. Errors: JpegError_make(code) for a refused stream, Err_outOfMemory.
[[nodiscard]] ErrorNumber JpegDecoder_readHeader(const std::uint8_t* data, std::size_t size, JpegHeaderInfo* out);

// Decodes into the sink. Errors: JpegDecoder_noConverter when the sink is incomplete, the sink's own errors,
// JpegError_make(code) for a refused stream, Err_outOfMemory. A short buffer is not an error.
[[nodiscard]] ErrorNumber JpegDecoder_decode(const std::uint8_t* data, std::size_t size, const JpegDecoderInfo& info,
                                             JpegDecodeSink* sink);

// The resolution in dots per inch the JFIF fields give (72 when they give none).
unsigned JpegDecoder_resolution(const JpegDecompressor* d);
