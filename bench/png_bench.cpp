// PNG decoding through the image manager (libpng's progressive reader into
// the decode sink, RGB565 plus an alpha mask) against stb_image decoding the
// same bytes to RGBA, which this benchmark alone links: an 8000x6000 and a
// 4096x4096 RGBA picture and a 3840x2160 photo stored as PNG; a 4000x3000
// GIF and baseline JPEG the same way. Both are made once by ffmpeg
// (its own decoders and encoders) into the build tree's bench-data folder.
// Also GIF: a 500x500 animation of 200 frames, every frame composed, against
// stb_image's GIF loader (which also composes every frame); peak memory is
// reported as counters.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/ui_loop.h"
#include "graphics/bitmap.h"
#include "image/gif.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

const char kPhoto[] = "/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg";

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0)
            out.reserve(static_cast<std::size_t>(size));
        std::rewind(f);
    }
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// The file at name in the bench-data folder, made by command when missing.
std::string made(const char* name, const std::string& command)
{
    const std::string path = std::string(NIMBO_BENCH_DATA_DIR) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return path;
    }
    const std::string cmd = std::string("mkdir -p ") + NIMBO_BENCH_DATA_DIR + " && " + command + " '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

std::string rgbaPicture()
{
    static const std::string path =
        made("mandelbrot-4096-rgba.png", "ffmpeg -v error -y -f lavfi -i "
                                         "'mandelbrot=s=4096x4096,format=rgba,geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):"
                                         "a=mod(X+Y\\,256)' -frames:v 1");
    return path;
}

std::string photoPng()
{
    static const std::string path =
        made("elephants-3840x2160.png", std::string("ffmpeg -v error -y -i ") + kPhoto + " -frames:v 1");
    return path;
}

// The large pictures of the peer comparison, made from the desktop
// backgrounds package's largest photo: an 8000x6000 RGBA PNG (the photo
// enlarged under a wavy alpha, rows filtered as encoders usually do), and the
// photo at 4000x3000 as a GIF (one frame, its own palette) and as a baseline
// JPEG.
const char kLargePhoto[] = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

std::string rgba8000()
{
    static const std::string path =
        made("elephants-8000x6000-rgba.png",
             std::string("ffmpeg -v error -y -i ") + kLargePhoto +
                 " -vf \"scale=8000:6000,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                 "a='128+127*sin(X/300)*cos(Y/200)'\" -pred mixed -frames:v 1");
    return path;
}

std::string gif4000()
{
    static const std::string path =
        made("elephants-4000x3000.gif", std::string("ffmpeg -v error -y -i ") + kLargePhoto +
                                            " -vf 'scale=4000:3000,split[a][b];[a]palettegen[p];[b][p]paletteuse' "
                                            "-frames:v 1");
    return path;
}

std::string jpeg4000()
{
    static const std::string path =
        made("elephants-4000x3000-baseline.jpg", std::string("ffmpeg -v error -y -i ") + kLargePhoto +
                                                     " -vf scale=4000:3000 -c:v mjpeg -pix_fmt yuvj420p -q:v 3 "
                                                     "-frames:v 1");
    return path;
}

// 200 frames of 500x500: a moving test pattern, each frame a full picture.
std::string animation()
{
    static const std::string path = made(
        "testsrc-500-200.gif",
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=500x500:r=25:d=8,split[a][b];[a]palettegen[p];[b][p]paletteuse' "
        "-frames:v 200 -loop 0");
    return path;
}

// One engine for the whole run; pictures are never subsampled.
EngineContext* engine()
{
    static EngineContext* ctx = [] {
        setenv("XDG_CONFIG_HOME", NIMBO_BENCH_DATA_DIR, 1);
        EngineContext* c = Engine_createContext();
        UiLoop* loop = nullptr;
        if (c == nullptr || UiLoop_create(c, &loop) != Err_none)
            return static_cast<EngineContext*>(nullptr);
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
        if (Engine_start(c, &start) != Err_none)
            return static_cast<EngineContext*>(nullptr);
        c->imageManager->subsampleThreshold = 0;
        return c;
    }();
    return ctx;
}

void nimboPng(benchmark::State& state, const std::string& path)
{
    EngineContext* ctx = engine();
    if (path.empty() || ctx == nullptr) {
        state.SkipWithError("no picture (ffmpeg and mate-backgrounds are needed) or no engine");
        return;
    }
    Url* url = nullptr;
    if (Url_fromSystemPath(path.c_str(), &url) != Err_none) {
        state.SkipWithError("bad path");
        return;
    }
    char16_t* text = Url_toString(url, UrlPart_whole);
    Url_destroy(url);
    for (auto _ : state) {
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        if (Image_loadBitmaps(ctx, text, &colour, &mask) != Err_none || colour == nullptr) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(colour->pixels);
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
    }
    Heap_free(text);
}

void stbPng(benchmark::State& state, const std::string& path)
{
    if (path.empty()) {
        state.SkipWithError("no picture");
        return;
    }
    for (auto _ : state) {
        // The file is read each time, as the image manager reads it.
        const std::vector<std::uint8_t> data = readFile(path);
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &n, 4);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

ErrorNumber touchFrame(void* data, const GifFrame* frame)
{
    *static_cast<std::uint32_t*>(data) += frame->canvas[frame->screenWidth / 2];
    return Err_none;
}

void nimboGif(benchmark::State& state)
{
    const std::vector<std::uint8_t> data = readFile(animation());
    if (data.empty()) {
        state.SkipWithError("no animation (ffmpeg is needed)");
        return;
    }
    const long before = peakKiB();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        if (GifFile_decode(data.data(), data.size(), 0, touchFrame, &sum) != Err_none) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames"] = 200;
    state.counters["ms_per_frame"] = benchmark::Counter(
        200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_growth_KiB"] = static_cast<double>(peakKiB() - before);
}

// What the animation thread does per frame: compose, then write the canvas
// into a frame buffer of the engine's pixels (RGB565 plus an alpha mask).
struct FrameBuffers {
    PixelAlphaRowConverter convert;
    std::vector<std::uint16_t> colour;
    std::vector<std::uint8_t> mask;
};

ErrorNumber convertFrame(void* data, const GifFrame* frame)
{
    auto* b = static_cast<FrameBuffers*>(data);
    const std::size_t w = static_cast<std::size_t>(frame->screenWidth);
    b->colour.resize(w * static_cast<std::size_t>(frame->screenHeight));
    b->mask.resize(b->colour.size());
    for (std::int32_t y = 0; y < frame->screenHeight; ++y)
        b->convert(frame->canvas + y * w, frame->screenWidth, b->colour.data() + y * w, b->mask.data() + y * w);
    return Err_none;
}

void nimboGifFrames(benchmark::State& state)
{
    const std::vector<std::uint8_t> data = readFile(animation());
    if (data.empty()) {
        state.SkipWithError("no animation (ffmpeg is needed)");
        return;
    }
    FrameBuffers buffers{PixelFormat_rgb32AlphaRowConverter(nullptr, PixelFormat_rgb565, 0), {}, {}};
    if (buffers.convert == nullptr) {
        state.SkipWithError("no converter");
        return;
    }
    const long before = peakKiB();
    for (auto _ : state) {
        if (GifFile_decode(data.data(), data.size(), 0, convertFrame, &buffers) != Err_none) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(buffers.colour.data());
    }
    state.counters["ms_per_frame"] = benchmark::Counter(
        200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_growth_KiB"] = static_cast<double>(peakKiB() - before);
}

void stbGif(benchmark::State& state)
{
    const std::vector<std::uint8_t> data = readFile(animation());
    if (data.empty()) {
        state.SkipWithError("no animation");
        return;
    }
    const long before = peakKiB();
    for (auto _ : state) {
        int* delays = nullptr;
        int w = 0, h = 0, frames = 0, n = 0;
        stbi_uc* pixels = stbi_load_gif_from_memory(data.data(), int(data.size()), &delays, &w, &h, &frames, &n, 4);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
        stbi_image_free(delays);
    }
    state.counters["ms_per_frame"] = benchmark::Counter(
        200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_growth_KiB"] = static_cast<double>(peakKiB() - before);
}

void BM_Png_Rgba8000_Nimbo(benchmark::State& s) { nimboPng(s, rgba8000()); }
void BM_Png_Rgba8000_Stb(benchmark::State& s) { stbPng(s, rgba8000()); }
void BM_Gif_Photo4000_Nimbo(benchmark::State& s) { nimboPng(s, gif4000()); }
void BM_Gif_Photo4000_Stb(benchmark::State& s) { stbPng(s, gif4000()); }
void BM_Jpeg_Photo4000_Nimbo(benchmark::State& s) { nimboPng(s, jpeg4000()); }
void BM_Jpeg_Photo4000_Stb(benchmark::State& s) { stbPng(s, jpeg4000()); }
void BM_Png_Rgba4096_Nimbo(benchmark::State& s) { nimboPng(s, rgbaPicture()); }
void BM_Png_Rgba4096_Stb(benchmark::State& s) { stbPng(s, rgbaPicture()); }
void BM_Png_Photo3840_Nimbo(benchmark::State& s) { nimboPng(s, photoPng()); }
void BM_Png_Photo3840_Stb(benchmark::State& s) { stbPng(s, photoPng()); }

}  // namespace

// The engine's full-size decodes (no subsampling) through the image manager
// against stb_image's of the same file, read each time by both.
BENCHMARK(BM_Png_Rgba8000_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Rgba8000_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif_Photo4000_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif_Photo4000_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Photo4000_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Photo4000_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Rgba4096_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Rgba4096_Stb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Photo3840_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Photo3840_Stb)->Unit(benchmark::kMillisecond);
// The GIF loaders run first in a fresh process for a fair peak: run with
// --benchmark_filter=Gif_Nimbo and =Gif_Stb separately.
BENCHMARK(nimboGif)->Name("BM_Gif_Anim500x200_Nimbo")->Unit(benchmark::kMillisecond);
BENCHMARK(stbGif)->Name("BM_Gif_Anim500x200_Stb")->Unit(benchmark::kMillisecond);
BENCHMARK(nimboGifFrames)->Name("BM_Gif_Anim500x200_NimboFrames")->Unit(benchmark::kMillisecond);
