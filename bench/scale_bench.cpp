// Scaler speed: 240x320 enlarged to 800x1280 and 4000x3000 reduced to
// 240x320, in each mode. bench/scale_vs_pillow.py compares the figures with
// Pillow's resize of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "graphics/scale.h"

namespace {

// The test picture: the same bytes bench/scale_vs_pillow.py builds, as
// red, green and blue channels narrowed to RGB565 (or red alone for grey).
GfxBitmap* picture(int w, int h, PixelFormat f)
{
    // Stays null when creation fails, so the caller tests one pointer and owns the bitmap it gets.
    GfxBitmap* b = nullptr;
    if (GfxBitmap_create(&b, w, h, f, 96) != 0) return nullptr;
    for (int y = 0; y < h; y++) {
        // The row start is counted in bytes by stride, which may exceed the width times the pixel
        // size.
        std::uint8_t* row = b->pixels + static_cast<std::size_t>(y) * b->stride;
        for (int x = 0; x < w; x++) {
            // Masking with 255 wraps each channel into a byte. For x = 10, y = 20 red is (330 ^
            // 25) & 255 = 83, green 50 and blue 30 ^ 100 = 122.
            const unsigned r = ((x * 7 + y * 13) ^ (x * y >> 3)) & 255;
            const unsigned g = (x + 2 * y) & 255;
            const unsigned bl = (x * 3 ^ y * 5) & 255;
            if (f == PixelFormat_alpha8) {
                row[x] = static_cast<std::uint8_t>(r);
            } else {
                // Red keeps 5 bits, green 6 and blue 5: 83, 50 and 122 become 10, 12 and 15,
                // packed as 20480 + 384 + 15 = 20879.
                const std::uint16_t p = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | bl >> 3);
                // row is a byte pointer, so the two bytes are copied in host order instead of
                // being written through a cast pointer.
                std::memcpy(row + 2 * x, &p, 2);
            }
        }
    }
    return b;
}

using Scaler = ErrorNumber (*)(const GfxBitmap*, std::int32_t, std::int32_t, GfxBitmap*, std::int32_t, std::int32_t);

void run(benchmark::State& state, Scaler scaler, PixelFormat f, int sw, int sh, int dw, int dh)
{
    GfxBitmap* src = picture(sw, sh, f);
    GfxBitmap* dst = nullptr;
    // The test stops at a null src, so dst is created only once the source exists; on this path
    // there is no dst to release.
    if (src == nullptr || GfxBitmap_create(&dst, dw, dh, f, 96) != 0) {
        state.SkipWithError("out of memory");
        GfxBitmap_release(src);
        return;
    }
    for (auto _ : state) {
        // A skipped benchmark must leave the loop itself; break rather than return lets both
        // releases below run.
        if (scaler(src, dw, dh, dst, 0, 0) != 0) {
            state.SkipWithError("scaler refused");
            break;
        }
        // The pixels are never read here, so these two calls make the compiler treat the writes as
        // observed.
        benchmark::DoNotOptimize(dst->pixels);
        benchmark::ClobberMemory();
    }
    GfxBitmap_release(src);
    GfxBitmap_release(dst);
}

}  // namespace

BENCHMARK_CAPTURE(run, up_nearest_565, Gfx_scaleNearest, PixelFormat_rgb565, 240, 320, 800, 1280)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, up_smooth_565, Gfx_scaleSmooth, PixelFormat_rgb565, 240, 320, 800, 1280)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, up_filtered_565, Gfx_scaleFiltered, PixelFormat_rgb565, 240, 320, 800, 1280)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, up_smooth_grey, Gfx_scaleSmooth, PixelFormat_alpha8, 240, 320, 800, 1280)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, up_filtered_grey, Gfx_scaleFiltered, PixelFormat_alpha8, 240, 320, 800, 1280)->Unit(benchmark::kMillisecond);
// Reducing reads from 12,000,000 source pixels to fill 76,800, about 156 for each one written.
BENCHMARK_CAPTURE(run, down_nearest_565, Gfx_scaleNearest, PixelFormat_rgb565, 4000, 3000, 240, 320)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, down_smooth_565, Gfx_scaleSmooth, PixelFormat_rgb565, 4000, 3000, 240, 320)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, down_smooth_grey, Gfx_scaleSmooth, PixelFormat_alpha8, 4000, 3000, 240, 320)->Unit(benchmark::kMillisecond);
