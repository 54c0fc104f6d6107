// CCITT Group 4 decoding: 50 A4 pages scanned at 300 dpi (2480 x 3508
// pixels of text; one page made once by ImageMagick, tiff2pdf and qpdf into
// the build tree's bench-data folder and drawn by all 50 pages), each
// page's coded data decoded by the fax decoder's core into RGB565 rows as
// the image sink would get them. Run
// bench/fax_g4.sh for the same pages through `pdfimages -png` and
// `mutool draw`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/pdf_ccitt.h"

namespace {

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// The 50-page PDF, made by bench/fax_g4.sh when missing.
std::string pagesFile()
{
    const std::string path = std::string(NIMBO_BENCH_DATA_DIR) + "/fax-g4-50.pdf";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return path;
    }
    const std::string command = std::string("sh ") + NIMBO_SOURCE_DIR + "/bench/fax_g4.sh --make " + path;
    if (std::system(command.c_str()) != 0)
        return {};
    return path;
}

// The data of every stream whose dictionary names CCITTFaxDecode (with a
// direct Length, as tiff2pdf and qpdf write it).
std::vector<std::vector<std::uint8_t>> faxStreams(const std::vector<std::uint8_t>& pdf)
{
    std::vector<std::vector<std::uint8_t>> out;
    const std::string text(pdf.begin(), pdf.end());
    for (std::size_t at = text.find("/CCITTFaxDecode"); at != std::string::npos;
         at = text.find("/CCITTFaxDecode", at + 1)) {
        // The Length of the same dictionary, before or after the filter.
        const std::size_t objectAt = text.rfind(" obj", at);
        const std::size_t lengthAt = objectAt == std::string::npos ? objectAt : text.find("/Length ", objectAt);
        const std::size_t start = text.find("stream", at);
        if (lengthAt == std::string::npos || start == std::string::npos)
            continue;
        const long length = std::strtol(text.c_str() + lengthAt + 8, nullptr, 10);
        std::size_t data = start + 6;
        if (text[data] == '\r')
            ++data;
        if (text[data] == '\n')
            ++data;
        if (length > 0 && data + static_cast<std::size_t>(length) <= pdf.size())
            out.emplace_back(pdf.begin() + static_cast<long>(data), pdf.begin() + static_cast<long>(data) + length);
    }
    return out;
}

struct Sink {
    std::vector<std::uint16_t> pixels;
    std::int32_t width;
};

ErrorNumber toRgb565(void* data, std::int32_t row, const std::uint8_t* line)
{
    auto* s = static_cast<Sink*>(data);
    std::uint16_t* out = s->pixels.data() + static_cast<std::size_t>(row) * s->width;
    for (std::int32_t x = 0; x < s->width; ++x)
        out[x] = line[x] != 0 ? 0xFFFF : 0x0000;
    return 0;
}

void BM_FaxG4Pages(benchmark::State& state)
{
    const std::string path = pagesFile();
    const std::vector<std::vector<std::uint8_t>> pages = faxStreams(readFile(path));
    if (pages.empty()) {
        state.SkipWithError("the 50-page G4 file could not be made (ImageMagick and tiff2pdf)");
        return;
    }
    const FaxParams params{-1, false, false, true, 0, 2480, 3508};
    Sink sink{std::vector<std::uint16_t>(static_cast<std::size_t>(2480) * 3508), 2480};
    std::size_t bytes = 0;
    for (int i = 0; i < 50; ++i)
        bytes += pages[i % pages.size()].size();
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            const std::vector<std::uint8_t>& p = pages[i % pages.size()];
            std::int32_t rows = 0;
            const ErrorNumber e = Fax_decode(&params, p.data(), p.size(), toRgb565, &sink, &rows);
            if (e != 0 || rows != 3508) {
                std::fprintf(stderr, "error %u after %d rows\n", e, rows);
                state.SkipWithError("a page did not decode");
                return;
            }
        }
        benchmark::DoNotOptimize(sink.pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["pages"] = 50;
}
BENCHMARK(BM_FaxG4Pages)->Unit(benchmark::kMillisecond);

}  // namespace
