// JPEG decoding of 3840x2160 baseline and progressive photos, full size and at 1/8, against stb_image
// (linked here only).
// The photo is made once by ffmpeg from the desktop backgrounds package's progressive original.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/jpeg/jpeg_decode.h"

namespace {

// The progressive cases read this file as it is and photo() hands it to ffmpeg, so both sets of
// cases decode the same picture.
const char kOriginal[] = "/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg";

// The whole file, empty when it cannot be read.
std::vector<std::uint8_t> readFile(const char* path)
{
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return out;
    std::uint8_t buf[65536];
    std::size_t n;
    // Each pass appends only what fread delivered, so the last, shorter chunk adds no stale buffer
    // bytes; the loop ends on a read of 0.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Decodes data with options once an iteration.
void decodeLoop(benchmark::State& state, const std::vector<std::uint8_t>& data, const JpegDecodeOptions& options)
{
    // The decoder's output is freed inside the iteration, so the time covers getting and giving
    // back that memory as well as decoding. After SkipWithError a range-based loop has to be left
    // by hand, hence the return.
    for (auto _ : state) {
        JpegImage image;
        if (JpegDecode_memory(data.data(), data.size(), options, &image) != 0) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image.pixels);
        JpegImage_free(&image);
    }
}

const std::vector<std::uint8_t>& photo()
{
    // Built on the first call, before that case's timed loop starts, and kept for the process. The
    // library calls a benchmark function several times while it looks for an iteration count, and
    // none of the later calls touches the disk. A failure is kept too: an empty result stays empty
    // until the next run.
    static const std::vector<std::uint8_t> bytes = [] {
        std::string path = std::string(NIMBO_BENCH_DATA_DIR) + "/elephants-3840x2160-baseline.jpg";
        // Opening the file only tests that it exists. A copy from an earlier run is used again, so
        // after changing the ffmpeg options below the old file must be deleted by hand.
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
        } else {
            // The directory is made first because ffmpeg does not create it. The mjpeg encoder
            // writes baseline JPEG, yuvj420p is full-range 4:2:0 colour, and one frame makes a
            // single picture.
            std::string cmd = std::string("mkdir -p ") + NIMBO_BENCH_DATA_DIR + " && ffmpeg -v error -y -i " +
                              kOriginal + " -c:v mjpeg -pix_fmt yuvj420p -q:v 3 -frames:v 1 " + path;
            if (std::system(cmd.c_str()) != 0)
                return std::vector<std::uint8_t>();
        }
        return readFile(path.c_str());
    }();
    return bytes;
}

void nimbo(benchmark::State& state, unsigned scale)
{
    const auto& data = photo();
    if (data.empty()) {
        state.SkipWithError("no photo (ffmpeg and mate-backgrounds are needed)");
        return;
    }
    JpegDecodeOptions options;
    // A scale of 1 keeps 3840x2160; 8 asks for 480x270.
    options.scaleDenom = scale;
    decodeLoop(state, data, options);
}

// stb_image has no reduced-size decoding: its 1/8 costs a full decode.
void stb(benchmark::State& state)
{
    const auto& data = photo();
    if (data.empty()) {
        state.SkipWithError("no photo");
        return;
    }
    for (auto _ : state) {
        int w, h, n;
        // The last argument asks for three channels whatever the file holds, so the result takes
        // 3840 * 2160 * 3 = 24,883,200 bytes; n receives the file's own channel count.
        unsigned char* pixels = stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &n, 3);
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

const std::vector<std::uint8_t>& progressivePhoto()
{
    // Needs only the installed package, not ffmpeg, so these cases can run where the baseline ones
    // are skipped.
    static const std::vector<std::uint8_t> bytes = readFile(kOriginal);
    return bytes;
}

// The progressive original: whole-image coefficients (about 12 MB) or row mode (one band, about 250 KB).
void progressive(benchmark::State& state, unsigned scale, int rowMode)
{
    const auto& data = progressivePhoto();
    if (data.empty()) {
        state.SkipWithError("mate-backgrounds is not installed");
        return;
    }
    JpegDecodeOptions options;
    options.scaleDenom = scale;
    options.progressiveRowMode = rowMode;
    decodeLoop(state, data, options);
}

void stbProgressive(benchmark::State& state)
{
    const auto& data = progressivePhoto();
    for (auto _ : state) {
        int w, h, n;
        unsigned char* pixels = stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &n, 3);
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

void BM_Progressive_Nimbo_Full(benchmark::State& state) { progressive(state, 1, 0); }
void BM_Progressive_Nimbo_Eighth(benchmark::State& state) { progressive(state, 8, 0); }
void BM_Progressive_Nimbo_RowMode_Full(benchmark::State& state) { progressive(state, 1, 1); }
void BM_Progressive_Nimbo_RowMode_Eighth(benchmark::State& state) { progressive(state, 8, 1); }
void BM_Progressive_Stb_Full(benchmark::State& state) { stbProgressive(state); }

void BM_Nimbo_Full(benchmark::State& state) { nimbo(state, 1); }
void BM_Nimbo_Eighth(benchmark::State& state) { nimbo(state, 8); }
void BM_Stb_Full(benchmark::State& state) { stb(state); }

}  // namespace

// Cases run in the order they are registered, which puts each stb_image result right after the
// full-size one it is compared with.
BENCHMARK(BM_Nimbo_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stb_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nimbo_Eighth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Progressive_Nimbo_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Progressive_Stb_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Progressive_Nimbo_Eighth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Progressive_Nimbo_RowMode_Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Progressive_Nimbo_RowMode_Eighth)->Unit(benchmark::kMillisecond);
