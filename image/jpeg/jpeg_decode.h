// Checked entry points of the JPEG decompressor: an error exit that returns an ErrorNumber instead of
// stopping, a byte source over memory that hands out windows of a chosen size, and a whole-image decode.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "image/jpeg/jpeg.h"
#include "platform/error.h"

// Error numbers of the JPEG decoder: the block plus the decompressor's message number
// (running out of memory is the common Err_outOfMemory).
constexpr ErrorNumber JpegError_block = 0x2800;
constexpr ErrorNumber JpegError_make(int msgCode)
{
    return msgCode == JpegMsg_outOfMemory ? Err_outOfMemory : JpegError_block + ErrorNumber(msgCode);
}

// An error manager whose exit jumps back to JpegDecode_run.
struct JpegExitManager {
    JpegErrorManager pub;
    std::jmp_buf exitTo;
    int armed;
};

// A source over bytes in memory, delivered `window` bytes per fill (0: all at once).
struct JpegMemorySource {
    JpegSource pub;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;     // offset of the end of the current window
    std::size_t window;
    unsigned fills;      // calls to fill (a measure of the work done)
};

// Sets up err as a returning error manager; call before Jpeg_createDecompressor (d->err = &err->pub).
void JpegExit_init(JpegExitManager* err);
// Installs src over data as d's source; the bytes must outlive the decode.
void JpegMemorySource_init(JpegDecompressor* d, JpegMemorySource* src, const std::uint8_t* data, std::size_t size,
                           std::size_t window);

// Runs step(d, arg) with err's exit armed. Returns 0, or the error number of the message the decompressor
// raised; after an error the record must be destroyed (Jpeg_destroyDecompressor) and nothing else.
[[nodiscard]] ErrorNumber JpegDecode_run(JpegDecompressor* d, void (*step)(JpegDecompressor* d, void* arg), void* arg);

struct JpegDecodeOptions {
    unsigned scaleDenom = 1;               // 1, 2, 4 or 8
    int outColourSpace = JpegCs_rgb565;    // or JpegCs_gray
    std::size_t window = 0;                // bytes per source fill, 0: all
    int swapInvertedCmyk = 0;              // read 4-component data as normal polarity (spaces 10 and 11)
    // Largest output accepted, in pixels: a header is a few bytes, the pixels it asks for are not.
    std::uint64_t maxPixels = std::uint64_t(1) << 26;
    // Progressive images: hold one band of coefficients and re-enter every scan per band (less memory,
    // more time) instead of the whole image's coefficients.
    int progressiveRowMode = 0;
    long maxMemory = 0;                    // the memory manager's limit in bytes, 0: its default
};

struct JpegImage {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0;  // 2 (RGB565 native words) or 1 (gray)
    std::uint8_t* pixels = nullptr;  // engine heap; free with JpegImage_free
    int colourSpace = 0;         // the coded colour space
    long numWarnings = 0;
    int lastMessage = 0;
};

// Decodes a whole JPEG image from memory. Errors: JpegError_make(code) for a refused stream (an output
// above options.maxPixels is refused with code 41, image too big), Err_outOfMemory.
[[nodiscard]] ErrorNumber JpegDecode_memory(const std::uint8_t* data, std::size_t size, const JpegDecodeOptions& options,
                                            JpegImage* out);
// Frees the pixels; null accepted.
void JpegImage_free(JpegImage* image);
