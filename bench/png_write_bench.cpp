// PNG writing of a rendered page, 1024x768 at 16 bits: a rendered manual
// page (testdata/html/apache-bind-styled.png tiled over the screen, more
// than 256 colours: RGB) and the same with its colours cut to at most 256
// (a palette), each written by the calling thread alone and with the
// engine's eight workers. Run pinned to the cores a render has, e.g.
// `taskset -c 0,1 build/release/bench/png_write_bench`. NIMBO_PNG_PAGES, a
// list of PNG files (rendered pages) split by ':', adds each as a 16-bit
// picture, written alone and with the workers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "graphics/png_file.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/task.h"

namespace {

const bool g_poolsOn = (Heap_initPools(), true);

// The page as a 16-bit bitmap, 1024x768 tiled from path (or its own size
// when whole); fewColours keeps 2 bits a channel.
GfxBitmap* page(bool fewColours, const char* path = NIMBO_SOURCE_DIR "/testdata/html/apache-bind-styled.png",
                bool whole = false)
{
    GfxBitmap* source = nullptr;
    if (GfxBitmap_readPng(nullptr, path, &source) != 0)
        return nullptr;
    GfxBitmap* b = nullptr;
    const int width = whole ? source->width : 1024, height = whole ? source->height : 768;
    if (GfxBitmap_create(&b, width, height, PixelFormat_rgb565, 96) == 0) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = source->pixels + std::size_t{source->stride} * (y % source->height);
            std::uint8_t* row = b->pixels + std::size_t{b->stride} * y;
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = src + 4 * (x % source->width);
                unsigned r = p[0], g = p[1], bl = p[2];
                if (fewColours) {
                    r &= 0xC0;
                    g &= 0xC0;
                    bl &= 0xC0;
                }
                const auto v = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | bl >> 3);
                std::memcpy(row + 2 * x, &v, 2);
            }
        }
    }
    GfxBitmap_release(source);
    return b;
}

void write(benchmark::State& state, bool fewColours, bool workers, const char* source = nullptr)
{
    (void)g_poolsOn;
    EngineContext ctx;
    if (workers && WorkerPool_create(&ctx) != 0) {
        state.SkipWithError("no workers");
        return;
    }
    GfxBitmap* b = source != nullptr ? page(false, source, true) : page(fewColours);
    const std::string path = "/tmp/png_write_bench." + std::to_string(::getpid()) + ".png";
    if (b == nullptr) {
        state.SkipWithError("no page");
    } else {
        for (auto _ : state)
            if (GfxBitmap_writePng(&ctx, b, path.c_str()) != 0)
                state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
    GfxBitmap_release(b);
    if (workers) {
        WorkerPool_join(&ctx);
        WorkerPool_destroy(&ctx);
    }
}

void BM_PngWrite_rgbAlone(benchmark::State& state) { write(state, false, false); }
void BM_PngWrite_rgbWorkers(benchmark::State& state) { write(state, false, true); }
void BM_PngWrite_paletteAlone(benchmark::State& state) { write(state, true, false); }
void BM_PngWrite_paletteWorkers(benchmark::State& state) { write(state, true, true); }

BENCHMARK(BM_PngWrite_rgbAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWrite_rgbWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWrite_paletteAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWrite_paletteWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pages of NIMBO_PNG_PAGES, registered before the benchmarks run.
const bool g_pages = [] {
    const char* list = std::getenv("NIMBO_PNG_PAGES");
    static std::vector<std::string> paths;
    for (std::string rest = list != nullptr ? list : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        paths.push_back(rest.substr(0, colon));
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    for (const std::string& path : paths) {
        const std::string name = path.substr(path.rfind('/') + 1);
        for (const bool workers : {false, true})
            benchmark::RegisterBenchmark(("BM_PngWrite_page/" + name + (workers ? "/workers" : "/alone")).c_str(),
                                         [&path, workers](benchmark::State& state) {
                                             write(state, false, workers, path.c_str());
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    return true;
}();

}  // namespace
