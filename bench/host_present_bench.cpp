// The host's share of one frame at 1024x768: the screen driver's flush of
// the whole view into the screen image (a copy, or a quarter turn when the
// view's shape does not match the screen) and the window's cairo paint of
// the RGB565 image onto an RGB24 surface (what GTK's backing store takes).
// Frames a second are items per second; the goal for a pan is 60 with the
// application's frame on top (see doc_view_bench for that part).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <vector>

#include "host/screen_driver.h"

namespace {

constexpr std::int32_t k_width = 1024, k_height = 768;

std::vector<std::uint16_t> pattern(std::int32_t width, std::int32_t height)
{
    std::vector<std::uint16_t> pixels(HostScreen_stride(width) / 2 * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    return pixels;
}

void BM_FlushCopy(benchmark::State& state)
{
    const std::size_t stride = HostScreen_stride(k_width);
    std::vector<std::uint16_t> view = pattern(k_width, k_height), image(view.size());
    for (auto _ : state) {
        for (std::int32_t y = 0; y < k_height; ++y)
            std::memcpy(reinterpret_cast<std::uint8_t*>(image.data()) + stride * y,
                        reinterpret_cast<const std::uint8_t*>(view.data()) + stride * y, k_width * 2);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushCopy);

void BM_FlushQuarterTurn(benchmark::State& state)
{
    // A portrait view of 768x1024 turned onto the landscape screen.
    std::vector<std::uint16_t> view = pattern(k_height, k_width), image(HostScreen_stride(k_width) / 2 * k_height);
    for (auto _ : state) {
        ScreenDriver_rotateClockwise(view.data(), HostScreen_stride(k_height), k_height, k_width, image.data(),
                                     HostScreen_stride(k_width));
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushQuarterTurn);

void BM_PaintCairo(benchmark::State& state)
{
    std::vector<std::uint16_t> view = pattern(k_width, k_height);
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(view.data()), CAIRO_FORMAT_RGB16_565, k_width, k_height,
        static_cast<int>(HostScreen_stride(k_width)));
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, k_width, k_height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(window);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(window);
    }
    cairo_surface_destroy(window);
    cairo_surface_destroy(source);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintCairo);

}  // namespace
