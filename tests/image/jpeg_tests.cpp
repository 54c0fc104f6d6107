// Tests of the JPEG decompressor: ffmpeg-made files against ffmpeg's own decodes, scaled decoding, restart
// intervals, CMYK and YCCK, checkpoints and windows, byte-by-byte input, and hostile streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/jpeg/jpeg_decode.h"
#include "image/jpeg/jpeg_internal.h"
#include "tests/image/jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Checks the decoder in two ways: fixture files and photos are compared with ffmpeg's decodes by
// PSNR, and small streams from writeJpeg are compared with pixel values worked out in the tests.
// Sample functions such as patternSample and flatSample feed the writer, and decode or firstPixel
// turns its bytes back into pixels. The checkpoint, window, memory and state tests drive the
// decompressor record directly: a Session owns the record and what it points to, and
// JpegDecode_run runs each step function on it and returns the error number. On a Session the
// create step has to run before a decode step, and later decode steps can reuse the same record.
// The broken-stream tests edit, cut or flip bytes of good streams and expect a finished decode or
// a specific error number.
struct ImageGuard {
    JpegImage image;
    // Runs on every way out of a test, including the early return of a failed ASSERT, so a test
    // with several images needs no cleanup code.
    ~ImageGuard() { JpegImage_free(&image); }
};

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in the test body;
// inside a helper it would leave only the helper. The do/while makes it one statement that takes a
// semicolon.
#define REQUIRE_FFMPEG()                               \
    do {                                               \
        if (!haveFfmpeg())                             \
            GTEST_SKIP() << "ffmpeg is not installed"; \
    } while (0)

// ---------------------------------------------------------------- ffmpeg files against ffmpeg's decode

struct FileCase {
    const char* name;
    // A lower bound: raise it for a file only if every ffmpeg build the tests meet still reaches
    // it.
    double minPsnr;  // dB against ffmpeg's decode, RGB565 expanded
};

// RGB565 alone limits the PSNR to about 42 dB (4:4:4 files reach it); ffmpeg's chroma upsampling filter
// differs from the triangle filter here, which costs subsampled files several dB at sharp colour edges.
const FileCase kFiles[] = {
    {"shapes-420-q2.jpg", 30}, {"sheet-420-q10.jpg", 30}, {"sheet-420-q31.jpg", 30},
    {"text-422-q4.jpg", 30},   {"sheet-422-q15.jpg", 30}, {"text-444-q3.jpg", 36},
    {"shapes-444-q20.jpg", 36}, {"sheet-420-odd.jpg", 30}, {"sheet-420-restart.jpg", 30},
};

class JpegFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(JpegFiles, MatchesFfmpegDecode)
{
    // Has to come before ffmpegDecode, whose empty result would otherwise count as a failure
    // rather than a skip.
    REQUIRE_FFMPEG();
    Bytes data = readFile(fixture(GetParam().name));
    ASSERT_FALSE(data.empty());
    unsigned w = 0, h = 0;
    Bytes ref = ffmpegDecode(data, false, &w, &h);
    ASSERT_FALSE(ref.empty());
    ImageGuard g;
    ASSERT_EQ(decode(data, &g.image), 0u);
    // The sizes are asserted before the PSNR, since psnr gets just the two byte arrays and cannot
    // tell a different shape from different colours.
    ASSERT_EQ(g.image.width, w);
    ASSERT_EQ(g.image.height, h);
    EXPECT_GE(psnr(toRgb(g.image), ref), GetParam().minPsnr);
}

TEST_P(JpegFiles, ScaledDecodesMatchBoxAverages)
{
    REQUIRE_FFMPEG();
    Bytes data = readFile(fixture(GetParam().name));
    unsigned w = 0, h = 0;
    Bytes ref = ffmpegDecode(data, false, &w, &h);
    ASSERT_FALSE(ref.empty());
    for (unsigned s : {2u, 4u, 8u}) {
        ImageGuard g;
        ASSERT_EQ(decode(data, &g.image, s), 0u) << s;
        // Scaled sizes round up, so a partial block at the right or bottom edge still gives a
        // pixel: 77 columns at 1/8 give (77 + 7) / 8 = 10. downscale averages its partial edge
        // boxes to match.
        ASSERT_EQ(g.image.width, (w + s - 1) / s) << s;
        ASSERT_EQ(g.image.height, (h + s - 1) / s) << s;
        // Line art at 1/2 loses most to the reduced transform's ringing; photos do far better.
        EXPECT_GE(psnr(toRgb(g.image), downscale(ref, w, h, 3, s)), 22.0) << "scale 1/" << s;
    }
}

TEST_P(JpegFiles, OneByteWindowsGiveTheSamePixels)
{
    // No ffmpeg is needed here, as the decoder is compared with itself: the same file from one
    // whole buffer and through a window of one byte, which makes the input run dry at every
    // possible point.
    Bytes data = readFile(fixture(GetParam().name));
    for (unsigned s : {1u, 8u}) {
        ImageGuard whole, bytes;
        ASSERT_EQ(decode(data, &whole.image, s), 0u);
        ASSERT_EQ(decode(data, &bytes.image, s, 1), 0u);
        // Rows are two bytes per pixel, padded to a multiple of four: 5 pixels take 10 bytes, and
        // (10 + 3) & ~3 gives 12. The comparison therefore covers the padding bytes too, which
        // have to be the same in both decodes.
        std::size_t n = std::size_t(whole.image.height) * ((whole.image.width * 2 + 3) & ~3u);
        ASSERT_EQ(std::memcmp(whole.image.pixels, bytes.image.pixels, n), 0) << "scale 1/" << s;
    }
}

TEST_P(JpegFiles, GrayOutputMatchesFfmpegGray)
{
    REQUIRE_FFMPEG();
    Bytes data = readFile(fixture(GetParam().name));
    unsigned w = 0, h = 0;
    Bytes ref = ffmpegDecode(data, true, &w, &h);
    ASSERT_FALSE(ref.empty());
    ImageGuard g;
    ASSERT_EQ(decode(data, &g.image, 1, 0, JpegCs_gray), 0u);
    // One byte per pixel shows that the gray request was honoured; the PSNR bound can then be far
    // above the colour one, as no RGB565 rounding takes part.
    ASSERT_EQ(g.image.bytesPerPixel, 1u);
    EXPECT_GE(psnr(toRgb(g.image), ref), 45.0);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, JpegFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& param) {
                             // googletest does not take '-' or '.' in a parameter name, so
                             // "shapes-420-q2.jpg" becomes "shapes_420_q2_jpg". Names also have to
                             // be unique, so two files that differ just in punctuation would
                             // collide.
                             std::string n = param.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Real photos from the desktop backgrounds package: 4:2:0 and 4:2:2.
TEST(JpegPhotos, MatchFfmpegDecode)
{
    REQUIRE_FFMPEG();
    // Counts the photos found. A missing one is passed over, and the test is reported as skipped
    // only when none was there.
    int seen = 0;
    for (const char* path : {"/usr/share/backgrounds/mate/nature/Garden.jpg",
                             "/usr/share/backgrounds/mate/nature/Dune.jpg"}) {
        Bytes data = readFile(path);
        if (data.empty())
            continue;
        seen++;
        unsigned w = 0, h = 0;
        Bytes ref = ffmpegDecode(data, false, &w, &h);
        ASSERT_FALSE(ref.empty()) << path;
        ImageGuard g;
        ASSERT_EQ(decode(data, &g.image), 0u) << path;
        EXPECT_GE(psnr(toRgb(g.image), ref), 33.0) << path;
        ImageGuard eighth;
        ASSERT_EQ(decode(data, &eighth.image, 8), 0u) << path;
        EXPECT_GE(psnr(toRgb(eighth.image), downscale(ref, w, h, 3, 8)), 28.0) << path;
        // Luminance alone: no RGB565 rounding and no chroma filter in the way.
        Bytes refGray = ffmpegDecode(data, true, &w, &h);
        // The gray bounds are higher than the colour ones, and highest at 1/8, where each output
        // pixel stands for a box of 64 and small differences average out.
        ImageGuard gray, grayEighth;
        ASSERT_EQ(decode(data, &gray.image, 1, 0, JpegCs_gray), 0u) << path;
        EXPECT_GE(psnr(toRgb(gray.image), refGray), 46.0) << path;
        ASSERT_EQ(decode(data, &grayEighth.image, 8, 0, JpegCs_gray), 0u) << path;
        EXPECT_GE(psnr(toRgb(grayEighth.image), downscale(refGray, w, h, 1, 8)), 55.0) << path;
    }
    if (!seen)
        GTEST_SKIP() << "mate-backgrounds is not installed";
}

// ---------------------------------------------------------------- streams from the tests' writer

struct Pattern {
    // A plain function pointer, so a lambda can be used only if it captures nothing.
    int (*fn)(int comp, int x, int y);
};
// Adapts a Pattern to the writer's SampleFn: arg has to point to a Pattern that lives until
// writeJpeg returns.
int patternSample(int comp, int x, int y, void* arg) { return static_cast<Pattern*>(arg)->fn(comp, x, y); }

// The mask wraps the ramp into 0..255, which puts hard edges into it: for component 0, x = 80 and
// y = 5 give 240 + 25 = 265, stored as 9.
int gradient(int comp, int x, int y) { return (x * 3 + y * 5 + comp * 40) & 255; }

TEST(JpegWriter, GreyscaleMatchesFfmpeg)
{
    REQUIRE_FFMPEG();
    WriterOptions o;
    // 77 by 45 is no multiple of 8 either way, so the last block column and row are partly outside
    // the image.
    o.width = 77;
    o.height = 45;
    o.quant = 4;
    Pattern p{[](int, int x, int y) { return (x * x + y * 7) % 256; }};
    Bytes data = writeJpeg(o, patternSample, &p);
    unsigned w = 0, h = 0;
    Bytes ref = ffmpegDecode(data, true, &w, &h);
    ASSERT_FALSE(ref.empty());
    ImageGuard g;
    ASSERT_EQ(decode(data, &g.image, 1, 0, JpegCs_gray), 0u);
    EXPECT_EQ(g.image.colourSpace, JpegCs_gray);
    EXPECT_GE(psnr(toRgb(g.image), ref), 36.0);
    ImageGuard rgb;
    // The same one-component stream with the default output space.
    ASSERT_EQ(decode(data, &rgb.image), 0u);  // gray to RGB565
    Bytes refRgb = ffmpegDecode(data, false, &w, &h);
    EXPECT_GE(psnr(toRgb(rgb.image), refRgb), 34.0);
}

// Restart intervals: the writer puts RSTn every 4 MCUs and resets the predictors; the pixels must equal
// those of the same image written without restarts, and ffmpeg must agree.
TEST(JpegWriter, RestartIntervals)
{
    WriterOptions o;
    o.width = 100;
    o.height = 60;
    // With 2x2 luma sampling an MCU is 16 by 16 pixels, so 100 by 60 pixels make 7 by 4 = 28 MCUs.
    // An interval of 4 does not divide the row of 7, so restarts fall inside MCU rows as well as
    // at their ends.
    o.comps = {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}};
    Pattern p{gradient};
    Bytes plain = writeJpeg(o, patternSample, &p);
    o.restartInterval = 4;
    Bytes rst = writeJpeg(o, patternSample, &p);
    // Guards against a writer that ignores the interval, with which the pixel comparison below
    // would prove nothing.
    ASSERT_NE(plain.size(), rst.size());
    ImageGuard a, b;
    ASSERT_EQ(decode(plain, &a.image), 0u);
    ASSERT_EQ(decode(rst, &b.image), 0u);
    EXPECT_EQ(b.image.numWarnings, 0);
    EXPECT_EQ(toRgb(a.image), toRgb(b.image));

    // A lost restart marker: the decoder resynchronises (warning) and still finishes.
    Bytes lost = rst;
    for (std::size_t i = 400; i + 1 < lost.size(); i++) {
        // Inside scan data a 0xFF data byte is followed by a stuffed zero, so 0xFF with 0xD0..0xD7
        // there is a real restart marker.
        if (lost[i] == 0xFF && lost[i + 1] >= 0xD0 && lost[i + 1] <= 0xD7) {
            // Moves the marker's number on by three modulo eight, so it can never equal the
            // expected one: 0xD0 becomes 0xD3, and 0xD6 becomes 0xD1. The break leaves the later
            // markers intact for the decoder to find its place again.
            lost[i + 1] = std::uint8_t(0xD0 + ((lost[i + 1] + 3) & 7));
            break;
        }
    }
    ImageGuard c;
    ASSERT_EQ(decode(lost, &c.image), 0u);
    EXPECT_GT(c.image.numWarnings, 0);
    if (haveFfmpeg()) {
        unsigned w = 0, h = 0;
        Bytes ref = ffmpegDecode(rst, false, &w, &h);
        EXPECT_GE(psnr(toRgb(b.image), ref), 25.0);
    }
}

struct Flat {
    // One constant sample value per component, indexed from 0; streams with fewer than four
    // components leave the rest unread.
    int v[4];
};
int flatSample(int comp, int, int, void* arg) { return static_cast<Flat*>(arg)->v[comp]; }

// Decodes a stream and returns its top left pixel. A failed decode gives 0xDEAD, which makes a
// comparison with a different expected colour fail without a separate error check.
std::uint16_t firstPixel(const Bytes& data, int swap = 0)
{
    JpegDecodeOptions opt;
    opt.swapInvertedCmyk = swap;
    JpegImage image;
    if (JpegDecode_memory(data.data(), data.size(), opt, &image) != 0)
        return 0xDEAD;
    std::uint16_t p;
    // memcpy reads the pixel in the machine's byte order without assuming that the byte buffer is
    // aligned for 16-bit access.
    std::memcpy(&p, image.pixels, 2);
    JpegImage_free(&image);
    return p;
}

// Drops the low bits without rounding, 5 bits for red and blue and 6 for green: (200, 100, 40)
// gives 0xC800 | 0x0320 | 5 = 0xCB25. Inputs have to be within 0..255, or the fields run into each
// other.
std::uint16_t pack(int r, int g, int b) { return std::uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)); }
int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// a * b / 255 rounded to nearest, for non-negative inputs. Doubling both sides keeps the half
// whole: 100 * 40 = 4000 gives (8000 + 255) / 510 = 16, where the exact quotient is 15.69.
int times255(int a, int b) { return (a * b * 2 + 255) / 510; }

// Four-component streams: CMYK (Adobe transform 0 or no Adobe marker) and YCCK (transform 2), in the
// inverted polarity as stored and in normal polarity when the caller asks for it.
TEST(JpegWriter, CmykAndYcck)
{
    WriterOptions o;
    o.comps = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}};
    Flat f{{200, 100, 40, 230}};  // flat blocks decode exactly with quantiser 8
    o.adobeTransform = 0;
    Bytes cmyk = writeJpeg(o, flatSample, &f);
    auto [c, m, y, k] = f.v;
    // Inverted: each ink's light times black's, (c x k) / 255.
    EXPECT_EQ(firstPixel(cmyk), pack(times255(c, k), times255(m, k), times255(y, k)));
    // With these inks each sum is negative (255 - 230 - 200 = -175, then -75 and -15), so the
    // expected pixel is black and the clamp at zero is what gets tested.
    EXPECT_EQ(firstPixel(cmyk, 1), pack(clamp255(255 - k - c), clamp255(255 - k - m), clamp255(255 - k - y)));
    o.adobeTransform = -1;
    // Without the Adobe marker four components have to be read as CMYK, just as with transform 0.
    EXPECT_EQ(firstPixel(writeJpeg(o, flatSample, &f)), firstPixel(cmyk));

    o.adobeTransform = 2;
    Flat yf{{120, 90, 170, 200}};
    Bytes ycck = writeJpeg(o, flatSample, &yf);
    auto [Y, Cb, Cr, K] = yf.v;
    // 16-bit fixed point: 91881 / 65536 is 1.402 and 116130 / 65536 is 1.772, and 32768 adds the
    // half before the shift. Cr = 170 gives crR = 59. Cb = 90 gives cbB = -67, as the shift rounds
    // a negative value down.
    int crR = (91881 * (Cr - 128) + 32768) >> 16, cbB = (116130 * (Cb - 128) + 32768) >> 16;
    // The two green products share one shift, so the half is added once: 889820 - 1965684 =
    // -1075864, which shifts to -17. Rounding each product separately could differ by one.
    int g = ((-22554 * (Cb - 128) + 32768) + (-46802 * (Cr - 128))) >> 16;
    // Subtracting the chroma terms from 255 - Y gives 255 minus the converted colour. Here t =
    // 135, so the inks are 135 - 59 = 76, 135 + 17 = 152 and 135 + 67 = 202; times K = 200 over
    // 255 they become 60, 119 and 158.
    int t = 255 - Y;
    EXPECT_EQ(firstPixel(ycck),
              pack(times255(clamp255(t - crR), K), times255(clamp255(t - g), K), times255(clamp255(t - cbB), K)));
    // Normal polarity takes black off before the chroma is added: t = 120 - 200 = -80, and all
    // three channels end below zero and clamp to black.
    t = Y - K;
    EXPECT_EQ(firstPixel(ycck, 1), pack(clamp255(t + crR), clamp255(t + g), clamp255(t + cbB)));
}

// An Adobe YCCK file as an image editor writes it (the fixture's README gives the command): each patch
// comes out in the colour it was made from, within the RGB565 steps and the encoder's error. The sum
// of ink and black (clamp(c + k - 255)) darkened the red patch's green from 64 to 21.
TEST(JpegFiles, AdobeYcckPatchesKeepTheirColours)
{
    Bytes data = readFile(fixture("patches-ycck-adobe.jpg"));
    ASSERT_FALSE(data.empty());
    JpegImage image;
    ASSERT_EQ(JpegDecode_memory(data.data(), data.size(), JpegDecodeOptions{}, &image), 0u);
    ASSERT_EQ(image.width, 48u);
    static const int k_patches[6][3] = {{0xc0, 0x40, 0x20}, {0x30, 0x80, 0xd0}, {0x80, 0x80, 0x80},
                                        {0x20, 0xa0, 0x40}, {0xf0, 0xe0, 0x60}, {0x40, 0x20, 0x60}};
    for (int i = 0; i < 6; i++) {
        std::uint16_t p;
        // Reads row 8 at the middle of each 8 pixel wide patch, x = 4, 12, up to 44. The offset
        // can use the width as its stride because 48 pixels take 96 bytes, already a multiple of
        // four, so the rows have no padding.
        std::memcpy(&p, image.pixels + 2 * (8 * std::size_t{image.width} + 8 * i + 4), 2);
        // The dropped low bits come back as zeros, so red and blue can read up to 7 too low and
        // green up to 3; the tolerance of 10 has to hold this as well as the coding error.
        const int got[3] = {(p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3};
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], k_patches[i][c], 10) << "patch " << i << " channel " << c;
    }
    JpegImage_free(&image);
}

// RGB data (Adobe transform 0 with three components), 3:1 sampling through integer replication.
TEST(JpegWriter, RgbAndIntegerUpsampling)
{
    WriterOptions o;
    o.comps = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
    o.adobeTransform = 0;
    Flat f{{200, 100, 40, 0}};
    EXPECT_EQ(firstPixel(writeJpeg(o, flatSample, &f)), pack(200, 100, 40));

    // Without the marker, three components are taken as YCbCr, where 128, 128, 128 is mid gray.
    o.adobeTransform = -1;
    o.width = 50;
    // Luma at three times the chroma width: 50 columns need ceil(50 / 3) = 17 chroma samples, the
    // last of which covers only columns 48 and 49.
    o.comps = {{1, 3, 1}, {2, 1, 1}, {3, 1, 1}};
    Flat gray{{128, 128, 128, 0}};
    ImageGuard img;
    ASSERT_EQ(decode(writeJpeg(o, flatSample, &gray), &img.image), 0u);
    EXPECT_EQ(img.image.width, 50u);
    std::uint16_t p;
    // Column 49 is the last pixel of the first row, so it depends on that partly used chroma
    // sample. Mid gray packs to 16 << 11 | 32 << 5 | 16 = 0x8410.
    std::memcpy(&p, img.image.pixels + 2 * 49, 2);
    EXPECT_EQ(p, 0x8410);
}

// ---------------------------------------------------------------- colour and transform edge cases

TEST(JpegColour, FastYccPath)
{
    EXPECT_EQ(JpegColour_yccPixel565(255, 128, 128), 0xFFFF);
    EXPECT_EQ(JpegColour_yccPixel565(0, 128, 128), 0x0000);
    EXPECT_EQ(JpegColour_yccPixel565(128, 128, 128), 0x8410);
    // Red and blue saturate here while green falls: its offset is -90, so (250 - 90 + 2) >> 2 =
    // 40, and 31, 40, 31 pack to 0xFD1F.
    EXPECT_EQ(JpegColour_yccPixel565(250, 128, 255), 0xFD1F);
    // Against the exact formula for every Y with a spread of chroma.
    for (int y = 0; y < 256; y++)
        for (int cb = 0; cb < 256; cb += 17)
            for (int cr = 0; cr < 256; cr += 15) {
                // The chroma steps of 17 and 15 both divide 255, so the loops reach both ends of
                // the range, where the offsets are largest.
                int xb = cb - 128, xr = cr - 128;
                int r = int(1.402 * xr + 0.5), b = int(1.772 * xb + 0.5);
                // Twice the green offset, each term cut to an integer before the sum. The order
                // matters for exact equality: one cut after adding the two products could differ
                // by one.
                int gs = int(-1.42828 * xr + 0.5) + int(-0.68828 * xb + 0.5);
                // Halves gs rounding down for both signs, as an arithmetic shift would: 5 gives 2
                // and -5 gives -3. A plain gs / 2 would give -2 for the second.
                int g = gs >= 0 ? gs / 2 : -((-gs + 1) / 2);
                // The 4 and 2 are half of a 5-bit and a 6-bit step, so the shift rounds to
                // nearest. The clamp has to come after they are added: white gives 255 + 4 = 259,
                // which would otherwise run over the 5-bit field.
                int R5 = clamp255(y + r + 4) >> 3, G6 = clamp255(y + g + 2) >> 2, B5 = clamp255(y + b + 4) >> 3;
                ASSERT_EQ(JpegColour_yccPixel565(y, cb, cr), (R5 << 11) | (G6 << 5) | B5) << y << " " << cb << " " << cr;
            }
}

// The row converter (eight pixels at a time where the machine has the vector unit) gives every
// pixel exactly as the single-pixel path does, for every Y, Cb and Cr; the odd width runs the tail.
TEST(JpegColour, RowMatchesPixelForEveryInput)
{
    // 259 is 32 groups of eight and a tail of three. The first 256 pixels hold every Y once,
    // because 7 is odd and i * 7 + 3 therefore repeats only after 256 steps.
    constexpr unsigned kWidth = 259;
    JpegSample y[kWidth], cb[kWidth], cr[kWidth];
    std::uint16_t out[kWidth];
    for (unsigned i = 0; i < kWidth; i++)
        y[i] = static_cast<JpegSample>(i * 7 + 3);
    for (int b = 0; b < 256; b++)
        for (int r = 0; r < 256; r++) {
            for (unsigned i = 0; i < kWidth; i++) {
                // Neighbours alternate between b and b + 1, wrapping from 255 to 0, so a mix-up of
                // vector lanes shows. Nothing is left out: odd Y values meet a given Cb when b
                // equals it, and even ones when b is one less.
                cb[i] = static_cast<JpegSample>(b + (i & 1));
                // Pixels 256 to 258 take the next Cr, so the tail cannot pass by repeating values
                // of the pixels before it.
                cr[i] = static_cast<JpegSample>(r + (i >> 8));
            }
            JpegColour_yccRow565(y, cb, cr, out, kWidth);
            for (unsigned i = 0; i < kWidth; i++)
                if (out[i] != JpegColour_yccPixel565(y[i], cb[i], cr[i]))
                    FAIL() << int(y[i]) << " " << int(cb[i]) << " " << int(cr[i]) << " at " << i;
        }
}

// The vector transform gives the portable one's samples for ordinary blocks, sparse and DC-only
// blocks (the portable one's shortcuts), and wild coefficients and multipliers whose sums wrap.
TEST(JpegIdct, VectorMatchesPortable)
{
    // The clamp table as the decoder lays it out, indexed from its sixth 256th.
    std::uint8_t table[1664] = {};
    // Room for 512 entries below index 0 and 1152 from it on, 1664 in all. The loops fill 0..255
    // with the value itself, 256..639 with 255 and 1024..1151 with 0..127; the others, negative
    // indices included, keep the zero of the initialiser.
    JpegSample* clamp = table + 512;
    for (int i = 0; i < 256; i++)
        clamp[i] = static_cast<JpegSample>(i);
    for (int i = 256; i < 640; i++)
        clamp[i] = 255;
    for (int i = 1024; i < 1152; i++)
        clamp[i] = static_cast<JpegSample>(i - 1024);
    std::uint32_t seed = 12345;
    // A small generator with a fixed start, so a failing round number names the same block on
    // every run. The sum wraps modulo 2^32 by design, and the shift drops the low bits, which have
    // short cycles in such a generator.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    JpegSample bufA[8][16], bufB[8][16];
    JpegSample *rowsA[8], *rowsB[8];
    for (int r = 0; r < 8; r++) {
        rowsA[r] = bufA[r];
        rowsB[r] = bufB[r];
    }
    for (int round = 0; round < 30000; round++) {
        int kind = round % 4;
        JpegCoef block[64];
        std::int32_t mult[64];
        for (int i = 0; i < 64; i++) {
            std::uint32_t v = next();
            if (kind == 3) {  // wild: anything a hostile file may hold
                block[i] = static_cast<JpegCoef>(v);
                // The product wraps to fill all 32 bits, and the shift by 0 to 15 varies its size.
                // Since C++17 the left operand of >> is evaluated first, so the two next() calls
                // keep their order with every compiler.
                mult[i] = static_cast<std::int32_t>(next() * 977u) >> (next() % 16);
            } else {
                // keep is 0 or 1: kind 0 keeps all coefficients, kind 1 about one in eight, and
                // kind 2 just the DC at index 0.
                int keep = kind == 0 ? 1 : kind == 1 ? int(v % 8 == 0) : int(i == 0);
                // The divisor grows with the row, from 1 in row 0 to 8 in row 7, so the range
                // shrinks from about 2048 to 256 either way.
                block[i] = static_cast<JpegCoef>(keep * (int(v % 4096) - 2048) / (1 + i / 8));
                mult[i] = 1 + int(next() % 1800);
            }
        }
        // Both buffers start each round with the same fill and are compared over their full 16
        // byte rows, so a byte that one version writes outside the 8 by 8 block and the other does
        // not also fails.
        std::memset(bufA, 0xAA, sizeof bufA);
        std::memset(bufB, 0xAA, sizeof bufB);
        JpegIdct_fast8x8(block, mult, clamp, rowsA, 3, false);
        JpegIdct_fast8x8(block, mult, clamp, rowsB, 3, true);
        ASSERT_EQ(std::memcmp(bufA, bufB, sizeof bufA), 0) << "round " << round;
    }
}

// A DC-only block with coefficient 8 and quantiser 16 through the 1x1 transform gives 128 + 16.
TEST(JpegIdct, DcOnlyAtOneEighth)
{
    WriterOptions o;
    o.width = 8;
    o.height = 8;
    o.quant = 16;
    // A flat 144 is 16 above the level shift of 128. Its DC is 8 * 16 = 128, stored as 128 / 16 =
    // 8 after quantising, and 8 * 16 / 8 + 128 gives 144 back.
    Flat f{{128 + 16, 0, 0, 0}};
    ImageGuard img;
    ASSERT_EQ(decode(writeJpeg(o, flatSample, &f), &img.image, 8, 0, JpegCs_gray), 0u);
    ASSERT_EQ(img.image.width, 1u);
    EXPECT_EQ(img.image.pixels[0], 144);
}

// ---------------------------------------------------------------- decompressor record: checkpoints, windows

struct Session {
    // The record d holds pointers to err, and after decodeStep to src and data, all in the same
    // object. A Session therefore must not be copied or moved once built, and data must not change
    // during a step.
    JpegExitManager err;
    JpegDecompressor d;
    JpegMemorySource src;
    Bytes data;
    std::vector<std::uint8_t> pixels;
    // The defaults open the window to the largest image, so decodeStep gives the whole picture
    // unless a test narrows them.
    unsigned rowStart = 0, rowEnd = Jpeg_maxDimension, colStart = 0, colEnd = Jpeg_maxDimension;
    unsigned width = 0, height = 0;
    std::size_t delivered = 0;

    Session()
    {
        JpegExit_init(&err);
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        // Attached before the first step, because the create call itself can fail and has to
        // report through it, as badVersion shows.
        d.err = &err.pub;
    }
    ~Session() { Jpeg_destroyDecompressor(&d); }
};

void createStep(JpegDecompressor* d, void*) { Jpeg_createDecompressor(d, Jpeg_version, sizeof *d); }

// One whole decode as a step for JpegDecode_run, which turns an error in any of these calls into
// its return value. It starts from a new source each time, so a test can run it again on the same
// record with another window.
void decodeStep(JpegDecompressor* d, void* arg)
{
    auto* s = static_cast<Session*>(arg);
    // The small window of 256 bytes makes the source refill often, which turns its fill count into
    // a measure of how much of the stream was read.
    JpegMemorySource_init(d, &s->src, s->data.data(), s->data.size(), 256);
    Jpeg_readHeader(d, 1);
    d->outColourSpace = JpegCs_rgb565;
    d->idctMethod = 1;
    // The windows are set after the header and before the start, in the same place as the output
    // colour space and the transform.
    d->rowWindowStart = s->rowStart;
    d->rowWindowEnd = s->rowEnd;
    d->colWindowStart = s->colStart;
    d->colWindowEnd = s->colEnd;
    Jpeg_startDecompress(d);
    s->width = d->outputWidth;
    s->height = d->outputHeight;
    // The fill marks what the decoder never touched: tests look for 0xEE in rows outside their
    // window. assign also wipes the pixels of an earlier run.
    s->pixels.assign(std::size_t(s->width) * 2 * s->height, 0xEE);
    while (d->outputScanline < d->outputHeight) {
        // The target row follows outputScanline, which Jpeg_readScanlines moves on; the loop
        // relies on that to end. Rows here are packed, with no padding.
        JpegSampleRow row = s->pixels.data() + std::size_t(s->width) * 2 * d->outputScanline;
        Jpeg_readScanlines(d, &row, 1);
    }
    // Taken before the finish call, so input read while finishing does not count.
    s->delivered = s->src.fills;
    Jpeg_finishDecompress(d);
}

TEST(JpegCheckpoints, RestoreIsBitExact)
{
    for (const char* name : {"sheet-420-q10.jpg", "sheet-420-restart.jpg", "text-422-q4.jpg"}) {
        Session s;
        s.data = readFile(fixture(name));
        ASSERT_EQ(JpegDecode_run(&s.d, createStep, nullptr), 0u);
        ASSERT_EQ(JpegDecode_run(&s.d, decodeStep, &s), 0u) << name;
        // A copy, because the second run refills s.pixels and overwrites s.delivered.
        std::vector<std::uint8_t> full = s.pixels;
        std::size_t fullFills = s.delivered;
        ASSERT_NE(s.d.checkpoints, nullptr);
        // The same record, a new header read over the same stream, a window well down the image.
        s.rowStart = s.height * 2 / 3 + 5;
        ASSERT_EQ(JpegDecode_run(&s.d, decodeStep, &s), 0u) << name;
        std::size_t stride = std::size_t(s.width) * 2;
        EXPECT_EQ(std::memcmp(full.data() + stride * s.rowStart, s.pixels.data() + stride * s.rowStart,
                              stride * (s.height - s.rowStart)),
                  0)
            << name;
        // Rows above the window are not written, and the bands before the checkpoint were not read.
        EXPECT_EQ(s.pixels[0], 0xEE);
        // The window holds less than the last third of the rows, so a decode that resumes near it
        // needs under half the refills, while one that reads from the top would not.
        EXPECT_LT(s.delivered * 2, fullFills) << name;
    }
}

TEST(JpegCheckpoints, TableSpacing)
{
    Session s;
    s.data = readFile(fixture("sheet-420-q10.jpg"));  // 520 rows: 33 bands of 16
    ASSERT_EQ(JpegDecode_run(&s.d, createStep, nullptr), 0u);
    ASSERT_EQ(JpegDecode_run(&s.d, decodeStep, &s), 0u);
    // Band 0 needs no checkpoint, as decoding starts there anyway. Entry 0 is at band 1 and entry
    // 31 at band 32, the last of the 33.
    EXPECT_EQ(s.d.checkpoints[0].band, 1u);
    EXPECT_EQ(s.d.checkpoints[31].band, 32u);
    for (int i = 0; i < Jpeg_numCheckpoints; i++)
        EXPECT_NE(s.d.checkpoints[i].state, nullptr) << i;
}

TEST(JpegWindows, ColumnWindowTransformsOnlyItsMcus)
{
    Session full, win;
    full.data = win.data = readFile(fixture("sheet-420-q10.jpg"));
    ASSERT_EQ(JpegDecode_run(&full.d, createStep, nullptr), 0u);
    ASSERT_EQ(JpegDecode_run(&full.d, decodeStep, &full), 0u);
    // With 4:2:0 sampling an MCU is 16 pixels wide, so columns 16 to 31 are exactly MCU column 1.
    // Both window ends are exclusive.
    win.colStart = 16;
    win.colEnd = 32;
    win.rowStart = 100;
    win.rowEnd = 200;
    ASSERT_EQ(JpegDecode_run(&win.d, createStep, nullptr), 0u);
    ASSERT_EQ(JpegDecode_run(&win.d, decodeStep, &win), 0u);
    std::size_t stride = std::size_t(full.width) * 2;
    // Rows outside the row window are left as they were.
    EXPECT_EQ(win.pixels[stride * 99], 0xEE);
    EXPECT_EQ(win.pixels[stride * 200], 0xEE);
    // Inside the window, MCU columns 0 and 1 (pixels 0..31) match; pixels well right of it are stale.
    int differing = 0;
    for (unsigned y = 100; y < 200; y++) {
        // Compares pixels 1 to 28 and stops short of the window's right edge: the triangle filter
        // mixes neighbouring chroma samples, so pixel 31 would take in chroma of the next MCU
        // column, which is not transformed.
        EXPECT_EQ(std::memcmp(full.pixels.data() + stride * y + 2, win.pixels.data() + stride * y + 2, 2 * 28), 0)
            << y;
        // Counts the rows in which pixels 100 to 299 differ from the full decode. At least one has
        // to, or the column window saved no work.
        differing += std::memcmp(full.pixels.data() + stride * y + 2 * 100, win.pixels.data() + stride * y + 2 * 100,
                                 2 * 200) != 0;
    }
    EXPECT_GT(differing, 0);
}

// ---------------------------------------------------------------- hostile and broken streams

Bytes baseStream()
{
    WriterOptions o;
    o.width = 24;
    o.height = 16;
    // 24 by 16 pixels with 2x2 luma are two MCUs, the second half outside the image. The three
    // components also fix the header offsets that the edits in kErrors use.
    o.comps = {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}};
    Pattern p{gradient};
    return writeJpeg(o, patternSample, &p);
}

// Returns the index of the 0xFF byte of the first match. It searches raw bytes and knows nothing
// of segments, so a payload that holds the same pair earlier would be found instead.
std::size_t findMarker(const Bytes& b, std::uint8_t m)
{
    for (std::size_t i = 0; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == m)
            return i;
    return std::string::npos;
}

struct ErrorCase {
    const char* id;
    void (*edit)(Bytes& b);
    int code;
};

// Offsets from here: 3 is the low length byte, 4 the precision, 5 and 6 the height, 7 and 8 the
// width. Each component then has three bytes from 10 on: id, sampling and quantiser table, so
// sampling is at 11, 14 and 17.
std::size_t sofAt(Bytes& b) { return findMarker(b, 0xC0); }

// Each edit breaks one rule and leaves the rest readable, so the expected error is the first one
// met. In sof_mcu_too_big three components of 2x2 make 12 blocks, above the 10 that JPEG allows in
// an MCU. In dht_codes_overflow nine codes have three bits, where only eight fit. In
// sos_before_sof the frame header turns into a comment segment and is skipped.
const ErrorCase kErrors[] = {
    {"no_soi", [](Bytes& b) { b[1] = 0xD9; }, JpegMsg_noSoi},
    {"sof_length_lies", [](Bytes& b) { b[sofAt(b) + 3]++; }, JpegMsg_badLength},
    {"sof_zero_width", [](Bytes& b) { b[sofAt(b) + 7] = b[sofAt(b) + 8] = 0; }, JpegMsg_emptyImage},
    {"sof_too_wide", [](Bytes& b) { b[sofAt(b) + 7] = 0xFF; b[sofAt(b) + 8] = 0xDD; }, JpegMsg_imageTooBig},
    {"sof_too_many_pixels", [](Bytes& b) { b[sofAt(b) + 5] = b[sofAt(b) + 7] = 0xFF; b[sofAt(b) + 6] = b[sofAt(b) + 8] = 0xDC; },
     JpegMsg_imageTooBig},
    {"sof_precision_12", [](Bytes& b) { b[sofAt(b) + 4] = 12; }, JpegMsg_badPrecision},
    {"sof_sampling_zero", [](Bytes& b) { b[sofAt(b) + 11] = 0x02; }, JpegMsg_badSampling},
    {"sof_sampling_five", [](Bytes& b) { b[sofAt(b) + 11] = 0x52; }, JpegMsg_badSampling},
    {"sof_mcu_too_big", [](Bytes& b) { b[sofAt(b) + 14] = 0x22; b[sofAt(b) + 17] = 0x22; b[sofAt(b) + 11] = 0x22; },
     JpegMsg_badMcuSize},
    {"sampling_3_to_2", [](Bytes& b) { b[sofAt(b) + 11] = 0x31; b[sofAt(b) + 14] = 0x21; }, JpegMsg_fractSampleNotImpl},
    {"sof_quant_table_5", [](Bytes& b) { b[sofAt(b) + 12] = 5; }, JpegMsg_noQuantTable},
    {"arithmetic", [](Bytes& b) { b[sofAt(b) + 1] = 0xC9; }, JpegMsg_arithNotSupported},
    {"lossless", [](Bytes& b) { b[sofAt(b) + 1] = 0xC3; }, JpegMsg_sofUnsupported},
    {"sos_unknown_component", [](Bytes& b) { b[findMarker(b, 0xDA) + 5] = 9; }, JpegMsg_badComponentId},
    {"sos_length_lies", [](Bytes& b) { b[findMarker(b, 0xDA) + 3]++; }, JpegMsg_badLength},
    {"sos_huffman_table_2", [](Bytes& b) { b[findMarker(b, 0xDA) + 6] = 0x22; }, JpegMsg_noHuffTable},
    {"dqt_index_4", [](Bytes& b) { b[findMarker(b, 0xDB) + 4] = 4; }, JpegMsg_dqtIndex},
    {"dht_index_5", [](Bytes& b) { b[findMarker(b, 0xC4) + 4] = 5; }, JpegMsg_dhtIndex},
    {"dht_count_lies", [](Bytes& b) { b[findMarker(b, 0xC4) + 8] = 200; }, JpegMsg_badHuffTable},
    {"dht_codes_overflow", [](Bytes& b) { std::size_t i = findMarker(b, 0xC4); b[i + 7] = 9; b[i + 8] = 3; },
     JpegMsg_badHuffTable},
    {"dc_symbol_16", [](Bytes& b) { b[findMarker(b, 0xC4) + 4 + 17 + 11] = 16; }, JpegMsg_badHuffTable},
    {"unknown_marker", [](Bytes& b) { b[findMarker(b, 0xDB) + 1] = 0x02; }, JpegMsg_unknownMarker},
    {"sos_before_sof", [](Bytes& b) { b[sofAt(b) + 1] = 0xFE; }, JpegMsg_sosNoSof},
    {"tables_only", [](Bytes& b) { std::size_t i = sofAt(b); b.resize(i); b.push_back(0xFF); b.push_back(0xD9); },
     JpegMsg_noImage},
    {"frame_without_scan", [](Bytes& b) { std::size_t i = findMarker(b, 0xDA); b.resize(i); b.push_back(0xFF); b.push_back(0xD9); },
     JpegMsg_sofNoSos},
    {"second_sof", [](Bytes& b) { std::size_t i = sofAt(b); Bytes sof(b.begin() + long(i), b.begin() + long(i) + 19);
                                  // The 19 header bytes are copied out first, because inserting a
                                  // vector's own range into itself is undefined.
                                  b.insert(b.begin() + long(i), sof.begin(), sof.end()); }, JpegMsg_sofDuplicate},
};

class JpegErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JpegErrors, FailWithTheirNumber)
{
    Bytes b = baseStream();
    // The unedited stream has to decode, so a later error can come from nothing but the edit.
    ImageGuard ok;
    ASSERT_EQ(decode(b, &ok.image), 0u);
    GetParam().edit(b);
    // Runs with the whole buffer and with one byte at a time: the error number must not depend on
    // where the input was split.
    for (std::size_t window : {std::size_t(0), std::size_t(1)}) {
        JpegImage img;
        EXPECT_EQ(decode(b, &img, 1, window), JpegError_make(GetParam().code)) << GetParam().id;
        // A failed decode leaves no pixels behind, which is why img has no guard here.
        EXPECT_EQ(img.pixels, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, JpegErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& param) { return std::string(param.param.id); });

TEST(JpegBroken, TruncatedInputsFinishOrFailCleanly)
{
    for (const char* name : {"sheet-420-odd.jpg", "text-444-q3.jpg", "sheet-420-restart.jpg"}) {
        Bytes data = readFile(fixture(name));
        // The + 1 keeps the step above zero for tiny files and limits the loop to 97 cuts at most.
        // The first cut, n = 0, is an empty input.
        std::size_t step = data.size() / 97 + 1;
        for (std::size_t n = 0; n < data.size(); n += step) {
            Bytes cut(data.begin(), data.begin() + long(n));
            JpegImage img;
            ErrorNumber e = decode(cut, &img, n % 2 ? 1 : 4);
            if (e == 0) {
                EXPECT_NE(img.pixels, nullptr);
                JpegImage_free(&img);
            } else {
                // The high byte names the block of error numbers, so any JPEG error will do, but
                // none from elsewhere.
                EXPECT_EQ(e & 0xFF00, JpegError_block) << name << " " << n;
            }
        }
        // Cut inside the scan: the rest decodes as zero coefficients and the decode finishes.
        Bytes cut(data.begin(), data.begin() + long(data.size() * 3 / 4));
        ImageGuard g;
        EXPECT_EQ(decode(cut, &g.image), 0u) << name;
    }
}

TEST(JpegBroken, BitFlipsFinishOrFailCleanly)
{
    // The standard fixes the output of mt19937 for a given seed, so every platform flips the same
    // bits.
    std::mt19937 rng(49);
    for (const char* name : {"shapes-420-q2.jpg", "text-422-q4.jpg", "sheet-420-restart.jpg"}) {
        Bytes data = readFile(fixture(name));
        for (int round = 0; round < 60; round++) {
            Bytes b = data;
            int flips = 1 + int(rng() % 8);
            for (int i = 0; i < flips; i++) {
                std::size_t at = rng() % b.size();
                b[at] ^= std::uint8_t(1u << (rng() % 8));
            }
            JpegImage img;
            // The scale runs through 1, 2, 4 and 8, and every fifth round uses a 7 byte window. As
            // 4 and 5 share no factor, each scale meets that window once in 20 rounds, three times
            // in all.
            ErrorNumber e = decode(b, &img, 1u << (round % 4), round % 5 == 0 ? 7 : 0);
            if (e == 0)
                JpegImage_free(&img);
            else
                EXPECT_TRUE((e & 0xFF00) == JpegError_block || e == Err_outOfMemory) << name << " " << round;
        }
    }
}

// Coefficients and 16-bit quantisers chosen to overflow 32-bit products: the result is clamped, not undefined.
TEST(JpegBroken, SixteenBitQuantisersAndHugeCoefficients)
{
    WriterOptions o;
    o.width = 64;
    o.height = 64;
    Pattern p{[](int, int x, int y) { return (x ^ y) & 1 ? 255 : 0; }};
    o.quant = 1;
    // Over the 64 blocks of this image the DC climbs to 64 * 2047 = 131008, well past 16 bits.
    o.dcDiff = 2047;  // the DC coefficients climb by the largest step, block after block
    Bytes b = writeJpeg(o, patternSample, &p);
    // Rewrite the 8-bit DQT as a 16-bit one with every value 0xFFFF.
    std::size_t i = findMarker(b, 0xDB);
    // The length 131 counts itself (2), the table byte (1) and 64 values of two bytes. In 0x10 the
    // high digit selects 16-bit values and the low one table 0.
    Bytes dqt = {0xFF, 0xDB, 0, 131, 0x10};
    for (int k = 0; k < 64; k++) {
        dqt.push_back(0xFF);
        dqt.push_back(0xFF);
    }
    // 69 bytes are the old segment: marker 2, length 2, table byte 1 and 64 one-byte values. The
    // insert asks for begin() again, since erase invalidates iterators from that point on.
    b.erase(b.begin() + long(i), b.begin() + long(i) + 69);
    b.insert(b.begin() + long(i), dqt.begin(), dqt.end());
    // Each scale is tried, as each reduces the blocks differently. Finishing without an error is
    // all that is asked; no pixel values are compared.
    for (unsigned s : {1u, 2u, 4u, 8u}) {
        ImageGuard g;
        ASSERT_EQ(decode(b, &g.image, s, 0, JpegCs_gray), 0u) << s;
    }
}

// ---------------------------------------------------------------- memory and error manager

void allocStep(JpegDecompressor* d, void* arg)
{
    auto* size = static_cast<std::size_t*>(arg);
    // The returned block is dropped on purpose: it belongs to the image pool and goes with
    // freePool.
    d->mem->allocSmall(d, JpegPool_image, *size);
}

TEST(JpegMemory, LimitsAndPools)
{
    Session s;
    ASSERT_EQ(JpegDecode_run(&s.d, createStep, nullptr), 0u);
    std::size_t size = 10;
    ASSERT_EQ(JpegDecode_run(&s.d, allocStep, &size), 0u);
    size = 999999989;
    // The refusal leaves allocSmall through the error exit, and JpegDecode_run hands it back as a
    // number. The record stays usable, which the freePool calls below depend on.
    EXPECT_EQ(JpegDecode_run(&s.d, allocStep, &size), JpegError_make(JpegMsg_outOfMemory));
    EXPECT_EQ(s.err.pub.msgParm.i[0], 1);
    s.d.mem->freePool(&s.d, JpegPool_image);
    s.d.mem->freePool(&s.d, JpegPool_image);  // harmless the second time
    char text[200];
    // Formats the error left in the manager by the refused allocation, so no other failing step
    // may come between.
    s.err.pub.formatMessage(&s.d, text);
    EXPECT_STREQ(text, "JPEG error 54");
}

void warnTwice(JpegDecompressor* d, void*)
{
    // A warning returns to its caller, unlike an error: the second call is reached and the run
    // still gives 0. Equal warnings are counted each time.
    Jpeg_warn(d, JpegMsg_extraneousData, 5, 0xDB);
    Jpeg_warn(d, JpegMsg_extraneousData, 5, 0xDB);
}

TEST(JpegMemory, WarningsAreCounted)
{
    Session s;
    ASSERT_EQ(JpegDecode_run(&s.d, createStep, nullptr), 0u);
    ASSERT_EQ(JpegDecode_run(&s.d, warnTwice, nullptr), 0u);
    EXPECT_EQ(s.err.pub.numWarnings, 2);
}

// The size is right and just the version is wrong, so the version check is the one that has to
// fire.
void badVersion(JpegDecompressor* d, void*) { Jpeg_createDecompressor(d, 61, sizeof *d); }

TEST(JpegRecord, VersionAndStateChecks)
{
    Session s;
    EXPECT_EQ(JpegDecode_run(&s.d, badVersion, nullptr), JpegError_make(JpegMsg_badLibVersion));
    // A second session, because the create call of the first one failed. Starting without a header
    // read first has to be refused as a wrong state.
    Session t;
    ASSERT_EQ(JpegDecode_run(&t.d, createStep, nullptr), 0u);
    EXPECT_EQ(JpegDecode_run(&t.d, [](JpegDecompressor* d, void*) { Jpeg_startDecompress(d); }, nullptr),
              JpegError_make(JpegMsg_badState));
}

}  // namespace
