// The GIF decoder: a pure reader of GIF87a/GIF89a bytes (screen, colour
// tables, LZW image data, interlace, graphic control, loop count) that
// composes each frame onto a screen canvas, and the image manager's record
// built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_decoder.h"

// The largest screen (and frame) area decoded, in pixels: 64 MiB of canvas.
constexpr std::uint64_t Gif_maxPixels = 1ull << 24;
// Delays below this many hundredths of a second play at 100 ms (0 and 1
// would otherwise spin the animation).
constexpr std::uint32_t Gif_minDelay = 10;

struct GifHeader {
    std::int32_t width;   // the size the image reports
    std::int32_t height;
    bool gif89a;
};

// One composed frame as handed to the frame function.
struct GifFrame {
    std::int32_t index;         // 0 for the first frame
    std::int32_t screenWidth;
    std::int32_t screenHeight;
    std::int32_t left, top, width, height;  // the frame's rectangle (not clipped)
    std::uint32_t delayMs;      // max(delay, Gif_minDelay) x 10
    std::uint32_t dueMs;        // when the frame shows, from the start of a pass
    std::int32_t disposal;      // 0..7 from the graphic control
    std::int32_t transparentIndex;  // -1 none
    std::int32_t plays;         // from the loop extension so far: 1 default, 0 without end
    bool interlaced;
    bool needsMask;             // transparent index, or not covering the screen
    bool complete;              // false: the data ended inside this frame
    // screenWidth x screenHeight pixels, red in bits 0-7, green 8-15, blue
    // 16-23, alpha (0 or 255) 24-31.
    const std::uint32_t* canvas;
};

// Told of the screen rows [y0, y1) just written into the canvas while a
// frame decodes; a non-zero result stops the decode and is returned.
using GifRowFn = ErrorNumber (*)(void* data, const GifFrame* frame, std::int32_t y0, std::int32_t y1);

// Called once per decoded frame; a non-zero result stops the decode and is
// returned (GifFile_stop stops it with success).
using GifFrameFn = ErrorNumber (*)(void* data, const GifFrame* frame);
constexpr ErrorNumber GifFile_stop = 0xFFFFFFFFu;

// Reads the size a GIF reports: the logical screen for GIF89a, the first
// image for GIF87a. Pure function of its bytes.
[[nodiscard]] ErrorNumber GifHeader_read(const std::uint8_t* bytes, std::size_t count, GifHeader* out);
// Decodes the frames of a whole GIF file in order, at most maxFrames (0: all),
// calling fn with the canvas after each. A frame cut short by the end of the
// data is still handed over (complete false) before the error is returned.
// Pure function of its bytes; memory is the engine heap's, all freed on return.
[[nodiscard]] ErrorNumber GifFile_decode(const std::uint8_t* bytes, std::size_t count, std::int32_t maxFrames,
                                         GifFrameFn fn, void* data);
// A new GIF descriptor for ImageDecoder_register; null when out of memory.
ImageDecoder* GifDecoder_create();
