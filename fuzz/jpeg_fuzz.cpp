// Fuzz target: the JPEG decompressor: the header, then a whole decode at
// every scale, to RGB565 or grey, fed in windows or at once, with
// progressive images in band mode or whole, under a pixel limit that keeps
// each run short.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "image/jpeg/jpeg_decode.h"
#include "image/jpeg/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    const std::uint8_t window = in.byte();

    JpegHeaderInfo header{};
    (void)JpegDecoder_readHeader(in.data, in.size, &header);

    JpegDecodeOptions options;
    options.scaleDenom = 1u << (mode & 3);
    options.outColourSpace = (mode & 4) ? JpegCs_gray : JpegCs_rgb565;
    options.window = (mode & 8) ? 1 + window * 3u : 0;
    options.swapInvertedCmyk = (mode >> 4) & 1;
    options.progressiveRowMode = (mode >> 5) & 1;
    options.maxPixels = std::uint64_t(1) << 20;
    options.maxMemory = 64l << 20;
    JpegImage image;
    if (JpegDecode_memory(in.data, in.size, options, &image) == 0)
        FUZZ_CHECK(image.pixels != nullptr || image.width == 0 || image.height == 0);
    JpegImage_free(&image);
    return 0;
}
