// Tests of progressive JPEG decoding: Debian-shipped progressive photos against ffmpeg's decode, progressive
// row mode, display passes, truncated files, hostile scan headers, and a sequential file with one scan per
// component.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/jpeg/jpeg_decode.h"
#include "image/jpeg/jpeg_internal.h"
#include "tests/image/jpeg_test_support.h"

using namespace jpegtest;

namespace {

struct ImageGuard {
    JpegImage image;
    ~ImageGuard() { JpegImage_free(&image); }
};

// Progressive photos of the desktop backgrounds package (mate-backgrounds): 1280x1024 and 1600x1203.
const char* const kMeadow = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";
const char* const kFlower = "/usr/share/backgrounds/mate/nature/FreshFlower.jpg";

Bytes photo(const char* path)
{
    Bytes b = readFile(path);
    return b;
}

#define REQUIRE_PHOTO(b)                                                   \
    do {                                                                   \
        if ((b).empty())                                                   \
            GTEST_SKIP() << "mate-backgrounds is not installed";           \
    } while (0)

ErrorNumber decodeWith(const Bytes& data, JpegImage* out, const JpegDecodeOptions& o)
{
    return JpegDecode_memory(data.data(), data.size(), o, out);
}

bool samePixels(const JpegImage& a, const JpegImage& b)
{
    if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel)
        return false;
    std::size_t stride = (std::size_t(a.width) * a.bytesPerPixel + 3) & ~std::size_t(3);
    for (unsigned y = 0; y < a.height; y++)
        if (std::memcmp(a.pixels + y * stride, b.pixels + y * stride, std::size_t(a.width) * a.bytesPerPixel))
            return false;
    return true;
}

// ---------------------------------------------------------------- photos against ffmpeg

TEST(JpegProgressive, PhotosMatchFfmpegDecode)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* path : {kMeadow, kFlower}) {
        Bytes data = photo(path);
        REQUIRE_PHOTO(data);
        unsigned w = 0, h = 0;
        Bytes ref = ffmpegDecode(data, false, &w, &h);
        ASSERT_FALSE(ref.empty()) << path;
        ImageGuard g;
        ASSERT_EQ(decode(data, &g.image), 0u) << path;
        ASSERT_EQ(g.image.width, w);
        ASSERT_EQ(g.image.height, h);
        // The same limits as the sequential photos: RGB565 and a different chroma filter.
        EXPECT_GE(psnr(toRgb(g.image), ref), 33.0) << path;
        Bytes refGray = ffmpegDecode(data, true, &w, &h);
        ImageGuard gray, eighth;
        ASSERT_EQ(decode(data, &gray.image, 1, 0, JpegCs_gray), 0u) << path;
        EXPECT_GE(psnr(toRgb(gray.image), refGray), 46.0) << path;
        ASSERT_EQ(decode(data, &eighth.image, 8, 0, JpegCs_gray), 0u) << path;
        EXPECT_GE(psnr(toRgb(eighth.image), downscale(refGray, w, h, 1, 8)), 50.0) << path;
    }
}

// Row mode re-enters every scan per band: the pixels must be those of the whole-image decode, at full
// size and reduced, and it must fit in a memory limit the whole image's coefficients do not.
TEST(JpegProgressive, RowModeGivesTheSamePixelsInOneBand)
{
    Bytes data = photo(kFlower);
    REQUIRE_PHOTO(data);
    for (unsigned scale : {1u, 4u}) {
        JpegDecodeOptions o;
        o.scaleDenom = scale;
        ImageGuard whole, rows;
        ASSERT_EQ(decodeWith(data, &whole.image, o), 0u);
        o.progressiveRowMode = 1;
        ASSERT_EQ(decodeWith(data, &rows.image, o), 0u);
        EXPECT_TRUE(samePixels(whole.image, rows.image)) << scale;
    }
    // 1600x1203 4:2:0 holds about 5.8 MB of coefficients; one band of them is about 77 KB.
    JpegDecodeOptions o;
    o.maxMemory = 1 << 20;
    o.scaleDenom = 8;
    ImageGuard whole, rows;
    EXPECT_EQ(decodeWith(data, &whole.image, o), JpegError_make(JpegMsg_imageTooBig));
    o.progressiveRowMode = 1;
    EXPECT_EQ(decodeWith(data, &rows.image, o), 0u);
}

TEST(JpegProgressive, OneByteWindowsGiveTheSamePixels)
{
    Bytes data = photo(kFlower);
    REQUIRE_PHOTO(data);
    for (int rowMode : {0, 1}) {
        JpegDecodeOptions o;
        o.scaleDenom = 8;
        o.progressiveRowMode = rowMode;
        ImageGuard all, bytes;
        ASSERT_EQ(decodeWith(data, &all.image, o), 0u);
        o.window = 1;
        ASSERT_EQ(decodeWith(data, &bytes.image, o), 0u);
        EXPECT_TRUE(samePixels(all.image, bytes.image)) << rowMode;
    }
}

// ---------------------------------------------------------------- display passes and truncation

struct Passes {
    Bytes data;
    std::vector<Bytes> shown;  // the pixels of each output pass
    int scans = 0;
    int rowMode = 0;
    JpegMemorySource src;
};

void displayStep(JpegDecompressor* d, void* arg)
{
    auto* p = static_cast<Passes*>(arg);
    Jpeg_createDecompressor(d, Jpeg_version, sizeof *d);
    JpegMemorySource_init(d, &p->src, p->data.data(), p->data.size(), 4096);
    Jpeg_readHeader(d, 1);
    d->outColourSpace = JpegCs_gray;
    d->idctMethod = 1;
    d->scaleDenom = 2;
    d->progressiveDisplay = 1;
    d->progressiveRowMode = p->rowMode;
    Jpeg_startDecompress(d);
    while (!Jpeg_inputComplete(d)) {
        Jpeg_startOutput(d, d->inputScanNumber);
        Bytes pixels(std::size_t(d->outputWidth + 64) * d->outputHeight);
        while (d->outputScanline < d->outputHeight) {
            JpegSampleRow row = pixels.data() + std::size_t(d->outputWidth) * d->outputScanline;
            Jpeg_readScanlines(d, &row, 1);
        }
        pixels.resize(std::size_t(d->outputWidth) * d->outputHeight);
        p->shown.push_back(std::move(pixels));
        Jpeg_finishOutput(d);
    }
    p->scans = d->inputScanNumber;
    Jpeg_finishDecompress(d);
}

ErrorNumber runDisplay(Passes* p)
{
    JpegExitManager err;
    JpegExit_init(&err);
    JpegDecompressor d;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.err = &err.pub;
    ErrorNumber e = JpegDecode_run(&d, displayStep, p);
    Jpeg_destroyDecompressor(&d);
    return e;
}

TEST(JpegProgressive, DisplayPassesSharpenTowardsTheFinalImage)
{
    Passes p;
    p.data = photo(kMeadow);
    REQUIRE_PHOTO(p.data);
    ASSERT_EQ(runDisplay(&p), 0u);
    ImageGuard final;
    ASSERT_EQ(decode(p.data, &final.image, 2, 0, JpegCs_gray), 0u);
    Bytes want(final.image.pixels, final.image.pixels + std::size_t(final.image.width) * final.image.height);
    // With 4096-byte windows the output shows several passes; each is closer to the final image.
    ASSERT_GE(p.shown.size(), 3u);
    EXPECT_GT(p.scans, 3);
    double last = 0;
    for (std::size_t i = 0; i + 1 < p.shown.size(); i++) {
        double q = psnr(p.shown[i], want);
        EXPECT_GE(q + 0.01, last) << "pass " << i;
        last = q;
    }
    EXPECT_EQ(p.shown.back(), want);
    EXPECT_LT(psnr(p.shown.front(), want), 40.0);

    // Row mode shows one pass: the first band reads the whole stream.
    Passes r;
    r.data = p.data;
    r.rowMode = 1;
    ASSERT_EQ(runDisplay(&r), 0u);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown.back(), want);
}

TEST(JpegProgressive, TruncatedFilesShowWhatArrived)
{
    Bytes data = photo(kMeadow);
    REQUIRE_PHOTO(data);
    JpegDecodeOptions o;
    o.scaleDenom = 2;
    o.outColourSpace = JpegCs_gray;
    ImageGuard full;
    ASSERT_EQ(decodeWith(data, &full.image, o), 0u);
    Bytes want(full.image.pixels, full.image.pixels + std::size_t(full.image.width) * full.image.height);
    double previous = 0;
    for (double part : {0.1, 0.3, 0.6}) {
        Bytes cut(data.begin(), data.begin() + long(double(data.size()) * part));
        for (int rowMode : {0, 1}) {
            o.progressiveRowMode = rowMode;
            ImageGuard g;
            ASSERT_EQ(decodeWith(cut, &g.image, o), 0u) << part;
            Bytes got(g.image.pixels, g.image.pixels + std::size_t(g.image.width) * g.image.height);
            double q = psnr(got, want);
            // Every early scan covers the whole picture: even a tenth of the file is a recognisable image.
            EXPECT_GT(q, 18.0) << part;
            EXPECT_LT(q, 99.0) << part;
            if (rowMode == 0) {
                EXPECT_GE(q, previous) << part;
                previous = q;
            }
        }
    }
}

// ---------------------------------------------------------------- hostile scan headers

std::vector<std::size_t> sosOffsets(const Bytes& b)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            out.push_back(i);
    return out;
}

// The offset of the Ss byte of the scan header at i.
std::size_t ssAt(const Bytes& b, std::size_t i) { return i + 5 + 2 * std::size_t(b[i + 4]); }

TEST(JpegProgressive, BadScanParametersFailCleanly)
{
    Bytes base = photo(kFlower);
    REQUIRE_PHOTO(base);
    std::vector<std::size_t> scans = sosOffsets(base);
    ASSERT_GT(scans.size(), 4u);
    // Find a DC first scan and an AC scan of one component.
    std::size_t dc = 0, ac = 0;
    for (std::size_t i : scans) {
        std::size_t s = ssAt(base, i);
        if (!dc && base[s] == 0 && (base[s + 2] >> 4) == 0)
            dc = i;
        if (!ac && base[s] > 0 && base[i + 4] == 1)
            ac = i;
    }
    ASSERT_TRUE(dc && ac);
    struct Case {
        const char* id;
        std::size_t at;
        int ss, se, ahal;
    };
    const std::size_t dcS = ssAt(base, dc), acS = ssAt(base, ac);
    const Case cases[] = {
        {"dc_with_se", dcS, 0, 5, base[dcS + 2]},
        {"se_past_63", acS, 1, 200, base[acS + 2]},
        {"se_before_ss", acS, 10, 5, base[acS + 2]},
        {"ss_past_63", acS, 70, 80, base[acS + 2]},
        {"al_14", acS, base[acS], base[acS + 1], 0x0E},
        {"ah_not_al_plus_1", acS, base[acS], base[acS + 1], 0x31},
        {"ah_15", acS, base[acS], base[acS + 1], 0xFE},
    };
    for (const Case& c : cases) {
        Bytes b = base;
        b[c.at] = std::uint8_t(c.ss);
        b[c.at + 1] = std::uint8_t(c.se);
        b[c.at + 2] = std::uint8_t(c.ahal);
        for (int rowMode : {0, 1}) {
            JpegDecodeOptions o;
            o.scaleDenom = 8;
            o.progressiveRowMode = rowMode;
            JpegImage img;
            EXPECT_EQ(decodeWith(b, &img, o), JpegError_make(JpegMsg_badProgression)) << c.id;
            EXPECT_EQ(img.pixels, nullptr);
        }
    }
    // An AC scan over several components is refused too.
    Bytes b = base;
    std::size_t s = ssAt(b, dc);
    ASSERT_GT(b[dc + 4], 1);
    b[s] = 1;
    b[s + 1] = 63;
    JpegImage img;
    JpegDecodeOptions o;
    o.scaleDenom = 8;
    EXPECT_EQ(decodeWith(b, &img, o), JpegError_make(JpegMsg_badProgression));
}

// Narrowing the band of AC first scans makes the coded runs run past its end: corrupt data, decoded
// without touching anything outside the block (the asan build checks), and the result still an image.
TEST(JpegProgressive, AcRunsPastTheBandAreCorruptNotOutOfBounds)
{
    Bytes base = photo(kFlower);
    REQUIRE_PHOTO(base);
    int narrowed = 0;
    Bytes b = base;
    for (std::size_t i : sosOffsets(b)) {
        std::size_t s = ssAt(b, i);
        if (b[s] > 0 && (b[s + 2] >> 4) == 0) {  // AC first
            b[s + 1] = b[s];                      // Se = Ss: one coefficient
            narrowed++;
        }
    }
    ASSERT_GT(narrowed, 0);
    for (int rowMode : {0, 1}) {
        JpegDecodeOptions o;
        o.scaleDenom = 4;
        o.progressiveRowMode = rowMode;
        ImageGuard g;
        EXPECT_EQ(decodeWith(b, &g.image, o), 0u);
        EXPECT_GT(g.image.numWarnings, 0);
    }
    // Random damage to the scan data of a progressive file: finishes or fails cleanly.
    std::vector<std::size_t> scans = sosOffsets(base);
    for (int k = 0; k < 40; k++) {
        Bytes c = base;
        std::size_t at = scans[std::size_t(k) % scans.size()] + 12 + std::size_t(k * 7919) % 400;
        if (at < c.size())
            c[at] ^= std::uint8_t(1 << (k % 8));
        JpegDecodeOptions o;
        o.scaleDenom = 8;
        o.progressiveRowMode = k & 1;
        ImageGuard g;
        ErrorNumber e = decodeWith(c, &g.image, o);
        if (e) {
            EXPECT_EQ(g.image.pixels, nullptr);
        }
    }
}

// ---------------------------------------------------------------- sequential, one scan per component

int stripes(int comp, int x, int y, void*) { return (x * 7 + y * 3 + comp * 50 + ((x / 5 + y / 3) & 1) * 60) & 255; }

TEST(JpegMultiScan, SeparateScansDecodeLikeOneInterleavedScan)
{
    for (auto comps : {std::vector<WriterComponent>{{1, 2, 2}, {2, 1, 1}, {3, 1, 1}},
                       std::vector<WriterComponent>{{1, 2, 1}, {2, 1, 1}, {3, 1, 1}},
                       std::vector<WriterComponent>{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}}) {
        WriterOptions o;
        o.width = 61;
        o.height = 35;
        o.comps = comps;
        o.quant = 4;
        Bytes one = writeJpeg(o, stripes, nullptr);
        o.separateScans = true;
        Bytes three = writeJpeg(o, stripes, nullptr);
        for (unsigned scale : {1u, 2u, 8u}) {
            ImageGuard a, b;
            ASSERT_EQ(decode(one, &a.image, scale), 0u);
            ASSERT_EQ(decode(three, &b.image, scale), 0u);
            EXPECT_TRUE(samePixels(a.image, b.image)) << comps[0].h << comps[0].v << " 1/" << scale;
            ImageGuard c;
            ASSERT_EQ(decode(three, &c.image, scale, 1), 0u);
            EXPECT_TRUE(samePixels(a.image, c.image));
        }
        if (haveFfmpeg()) {
            // ffmpeg reads the two streams as the same picture, so the separate scans are well formed.
            unsigned w = 0, h = 0;
            Bytes refOne = ffmpegDecode(one, false, &w, &h);
            Bytes refThree = ffmpegDecode(three, false, &w, &h);
            ASSERT_FALSE(refThree.empty());
            EXPECT_GE(psnr(refOne, refThree), 60.0);
        }
    }
}

}  // namespace

namespace {

// The tests' writer makes progressive streams of the same coefficients as its baseline ones (DC split by
// successive approximation, AC by spectral selection): every decode of the two must give the same pixels,
// also with restart intervals in row mode, where each scan re-entered must find its restart position.
TEST(JpegProgressive, WriterStreamsMatchTheirBaselineTwins)
{
    struct Case {
        std::vector<WriterComponent> comps;
        unsigned width, height, restart;
    } cases[] = {
        {{{1, 2, 2}, {2, 1, 1}, {3, 1, 1}}, 77, 53, 0},
        {{{1, 2, 2}, {2, 1, 1}, {3, 1, 1}}, 77, 53, 3},
        {{{1, 2, 1}, {2, 1, 1}, {3, 1, 1}}, 40, 90, 5},
        {{{1, 1, 1}}, 33, 70, 2},
    };
    for (const Case& c : cases) {
        WriterOptions o;
        o.width = c.width;
        o.height = c.height;
        o.comps = c.comps;
        o.quant = 3;
        o.restartInterval = c.restart;
        Bytes base = writeJpeg(o, stripes, nullptr);
        o.progressive = true;
        Bytes prog = writeJpeg(o, stripes, nullptr);
        for (unsigned scale : {1u, 2u, 8u}) {
            JpegDecodeOptions opt;
            opt.scaleDenom = scale;
            ImageGuard want;
            ASSERT_EQ(decodeWith(base, &want.image, opt), 0u);
            EXPECT_EQ(want.image.numWarnings, 0) << "base " << c.width << " " << c.restart;
            for (int rowMode : {0, 1})
                for (std::size_t window : {std::size_t(0), std::size_t(1)}) {
                    opt.progressiveRowMode = rowMode;
                    opt.window = window;
                    ImageGuard got;
                    ASSERT_EQ(decodeWith(prog, &got.image, opt), 0u);
                    EXPECT_TRUE(samePixels(want.image, got.image))
                        << c.width << "x" << c.height << " restart " << c.restart << " 1/" << scale << " rows "
                        << rowMode << " window " << window;
                    if (!rowMode) {  // row mode passes over the rest of each scan once (extraneous data)
                        EXPECT_EQ(got.image.numWarnings, 0) << got.image.lastMessage;
                    }
                }
        }
        if (haveFfmpeg() && c.restart == 3) {
            // ffmpeg reads the progressive stream as the same picture: the writer's streams are well formed.
            unsigned w = 0, h = 0;
            Bytes a = ffmpegDecode(base, false, &w, &h), b = ffmpegDecode(prog, false, &w, &h);
            ASSERT_FALSE(b.empty());
            EXPECT_GE(psnr(a, b), 60.0);
        }
    }
}

}  // namespace

namespace {

// A progressive header claiming 60000x60000 pixels: its whole-image coefficients (about 10 GB) are
// refused before anything is allocated; row mode needs one band and decodes the few bytes there are.
TEST(JpegProgressive, HugeHeadersAreRefusedBeforeAllocating)
{
    WriterOptions o;
    o.width = 16;
    o.height = 16;
    o.comps = {{1, 1, 1}};
    o.progressive = true;
    Bytes b = writeJpeg(o, stripes, nullptr);
    std::size_t sof = 0;
    while (!(b[sof] == 0xFF && b[sof + 1] == 0xC2))
        sof++;
    b[sof + 5] = 0xEA, b[sof + 6] = 0x60;  // 60000 rows
    b[sof + 7] = 0xEA, b[sof + 8] = 0x60;  // 60000 columns
    JpegDecodeOptions opt;
    opt.scaleDenom = 8;
    JpegImage img;
    EXPECT_EQ(decodeWith(b, &img, opt), JpegError_make(JpegMsg_imageTooBig));
    EXPECT_EQ(img.pixels, nullptr);
    opt.maxMemory = 1 << 20;
    EXPECT_EQ(decodeWith(b, &img, opt), JpegError_make(JpegMsg_imageTooBig));
}

}  // namespace
