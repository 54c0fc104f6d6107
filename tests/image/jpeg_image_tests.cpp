// Tests of the JPEG image decoder: sniffing, header information, strips into a sink, reduced decodes of
// large pictures, progressive display passes, decode ranges and truncated data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/jpeg/jpeg_image.h"
#include "tests/image/jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Records what one decode delivers through the callbacks in pub. A test sets shift, and
// stopAfterUpdate if needed, before decoding; width and height then hold the reduced size, not the
// file's. The buffers stay empty until the first getRows call.
struct Sink {
    JpegDecodeSink pub{};
    unsigned width = 0, height = 0, dpi = 0, shift = 0;
    std::vector<std::uint8_t> pixels, mask;
    int wantsMask = 0, commits = 0, finished = 0, passes = 0, updates = 0;
    unsigned lastFirstRow = ~0u;
    ErrorNumber stopAfterUpdate = 0;
};

Sink* S(void* c) { return static_cast<Sink*>(c); }

// Rounds both sides up, so a partial last row or column is kept: with shift 1, a height of 1203
// gives (1203 + 1) >> 1 = 602. Writing the shift back is how the sink asks for the reduction.
ErrorNumber setInfo(void* c, unsigned w, unsigned h, unsigned dpi, unsigned, unsigned, unsigned* shift)
{
    unsigned round = (1u << S(c)->shift) - 1;
    S(c)->width = (w + round) >> S(c)->shift;
    S(c)->height = (h + round) >> S(c)->shift;
    S(c)->dpi = dpi;
    *shift = S(c)->shift;
    return 0;
}
ErrorNumber begin(void* c, int wantsMask)
{
    S(c)->wantsMask = wantsMask;
    return 0;
}
// Lends the decoder a band of at most 8 rows inside the sink's own buffers; with height 602, a
// band from row 600 gets 2 rows. The buffers are allocated once and kept, so a later pass writes
// over the earlier one. Each request for row 0 counts as a new pass.
ErrorNumber getRows(void* c, unsigned first, std::uint8_t** px, std::size_t* stride, unsigned* rows, std::uint8_t** mask,
                    std::size_t* maskStride)
{
    Sink* s = S(c);
    if (s->pixels.empty()) {
        // Two bytes per pixel, with rows width + 8 pixels apart. rows565 has to use the same
        // stride to find the rows again.
        s->pixels.assign(std::size_t(s->width + 8) * 2 * s->height + 64, 0);
        s->mask.assign(std::size_t(s->width) * s->height, 0);
    }
    if (first == 0)
        s->passes++;
    *stride = std::size_t(s->width + 8) * 2;
    *px = s->pixels.data() + first * *stride;
    *rows = std::min(8u, s->height - first);
    *mask = s->wantsMask ? s->mask.data() + first * s->width : nullptr;
    *maskStride = s->width;
    return 0;
}
void commitRows(void* c, unsigned) { S(c)->commits++; }
// A non-zero stopAfterUpdate is returned from the first progress report, which ends the decode.
ErrorNumber updated(void* c, unsigned, unsigned, unsigned, unsigned)
{
    S(c)->updates++;
    return S(c)->stopAfterUpdate;
}
void finish(void* c) { S(c)->finished++; }

void initSink(Sink* s)
{
    // The first member is the context passed back to each callback. It points at the sink itself,
    // so the sink must stay where it is until the decode ends.
    s->pub = {s, setInfo, begin, getRows, commitRows, updated, finish};
}

// Drops the 8 spare pixels of each row so that the result can be compared byte for byte with
// imageRows.
Bytes rows565(const Sink& s)
{
    Bytes out;
    for (unsigned y = 0; y < s.height; y++) {
        const std::uint8_t* r = s.pixels.data() + std::size_t(y) * (s.width + 8) * 2;
        out.insert(out.end(), r, r + std::size_t(s.width) * 2);
    }
    return out;
}

Bytes imageRows(const JpegImage& img)
{
    Bytes out;
    // Rows of a JpegImage start at multiples of 4 bytes: a width of 5 takes 10 bytes and is padded
    // to 12.
    std::size_t stride = (std::size_t(img.width) * 2 + 3) & ~std::size_t(3);
    for (unsigned y = 0; y < img.height; y++)
        out.insert(out.end(), img.pixels + y * stride, img.pixels + y * stride + std::size_t(img.width) * 2);
    return out;
}

const char* const kFlower = "/usr/share/backgrounds/mate/nature/FreshFlower.jpg";

// A diagonal ramp that wraps at 256 and is offset by 70 per component, so components differ at the
// same pixel.
int grad(int comp, int x, int y, void*) { return (x * 9 + y * 4 + comp * 70) & 255; }

TEST(JpegDecoder, SniffAndResolution)
{
    const std::uint8_t b[11] = {0xFF, 0xD8, 0xFF};
    EXPECT_EQ(JpegDecoder_sniff(b, 11, 4), 100);
    EXPECT_EQ(JpegDecoder_sniff(b, 11, 0), 0);
    EXPECT_EQ(JpegDecoder_sniff(b, 10, 4), 0);

    WriterOptions o;
    o.jfif = true;
    Bytes j = writeJpeg(o, grad, nullptr);
    // The APP0 segment follows the two-byte start marker. From its start, the density unit is at
    // offset 9 and the two 16-bit big-endian densities at 10 and 12, hence the patches at app0 +
    // 11 less the two marker bytes counted by app0.
    std::size_t app0 = 2;
    ASSERT_EQ(j[app0 + 1], 0xE0);
    // Unit 2 is dots per centimetre: 100 * 2.54 = 254. Unit 0 gives only an aspect ratio, and a
    // density of 1 is no usable resolution, so both fall back to 72.
    struct {
        int unit, x, y;
        unsigned dpi;
    } cases[] = {{2, 100, 100, 254}, {1, 1, 1, 72}, {1, 300, 300, 300}, {0, 5, 5, 72}};
    for (auto c : cases) {
        j[app0 + 11] = std::uint8_t(c.unit);
        j[app0 + 12] = std::uint8_t(c.x >> 8), j[app0 + 13] = std::uint8_t(c.x);
        j[app0 + 14] = std::uint8_t(c.y >> 8), j[app0 + 15] = std::uint8_t(c.y);
        JpegHeaderInfo h;
        ASSERT_EQ(JpegDecoder_readHeader(j.data(), j.size(), &h), 0u);
        EXPECT_EQ(h.dpi, c.dpi) << c.unit << " " << c.x;
        EXPECT_EQ(h.width, 16u);
    }
    JpegHeaderInfo h;
    Bytes plain = writeJpeg(WriterOptions{}, grad, nullptr);
    ASSERT_EQ(JpegDecoder_readHeader(plain.data(), plain.size(), &h), 0u);
    EXPECT_EQ(h.dpi, 72u);
    EXPECT_NE(JpegDecoder_readHeader(plain.data(), 5, &h), 0u);
}

TEST(JpegDecoder, LargeProgressiveIsReducedAndDecodedInRowMode)
{
    Bytes data = readFile(kFlower);
    if (data.empty())
        GTEST_SKIP() << "mate-backgrounds is not installed";
    for (int background : {0, 1}) {
        Sink s;
        initSink(&s);
        s.shift = 1;
        JpegDecoderInfo info;
        info.background = background;
        ASSERT_EQ(JpegDecoder_decode(data.data(), data.size(), info, &s.pub), 0u);
        EXPECT_EQ(s.width, 800u);
        EXPECT_EQ(s.height, 602u);
        EXPECT_EQ(s.passes, 1);  // row mode: the first band reads the whole stream
        EXPECT_EQ(s.finished, 1);
        EXPECT_GT(s.updates, 5);
        JpegImage img;
        // The reference is decoded at half size directly, matching the sink's shift of 1.
        ASSERT_EQ(decode(data, &img, 2), 0u);
        EXPECT_EQ(rows565(s), imageRows(img));
        JpegImage_free(&img);
        if (background) {
            EXPECT_EQ(s.mask[0], 0xFF);
            EXPECT_EQ(s.mask.back(), 0xFF);
        }
    }
    // A stop through the progress report ends the decode with its error.
    Sink s;
    initSink(&s);
    s.stopAfterUpdate = 46;
    EXPECT_EQ(JpegDecoder_decode(data.data(), data.size(), JpegDecoderInfo{}, &s.pub), 46u);
    // finish is still called exactly once when the decode is stopped early.
    EXPECT_EQ(s.finished, 1);
}

// The reduction the sink asks for is done by the decompressor; truncated data shows what arrived.
TEST(JpegDecoder, EighthSizeAndTruncatedData)
{
    Bytes data = readFile(kFlower);
    if (data.empty())
        GTEST_SKIP() << "mate-backgrounds is not installed";
    for (int background : {0, 1}) {
        Sink s;
        initSink(&s);
        s.shift = 3;
        JpegDecoderInfo info;
        info.background = background;
        ASSERT_EQ(JpegDecoder_decode(data.data(), data.size(), info, &s.pub), 0u);
        EXPECT_EQ(s.width, 200u);
        EXPECT_EQ(s.passes, 1);  // 1600x1203 is above the row-mode threshold whatever the output size
        JpegImage img;
        ASSERT_EQ(decode(data, &img, 8), 0u);
        EXPECT_EQ(rows565(s), imageRows(img));
        JpegImage_free(&img);
        // Truncated data is no error: what arrived is shown.
        Sink t;
        initSink(&t);
        t.shift = 3;
        // The header survives in the first third, so the decode succeeds and only the pixels
        // differ from the full picture.
        ASSERT_EQ(JpegDecoder_decode(data.data(), data.size() / 3, info, &t.pub), 0u);
        EXPECT_NE(rows565(t), rows565(s));
    }
}

TEST(JpegDecoder, DecodeRangesMapEachComponent)
{
    WriterOptions o;
    o.comps = {{1, 1, 1}};
    Bytes gray = writeJpeg(o, grad, nullptr);
    Sink plain, inverted;
    initSink(&plain);
    initSink(&inverted);
    ASSERT_EQ(JpegDecoder_decode(gray.data(), gray.size(), JpegDecoderInfo{}, &plain.pub), 0u);
    const float ranges[2] = {1, 0};  // inverts
    JpegDecoderInfo info;
    info.ranges = ranges;
    info.rangeCount = 1;
    ASSERT_EQ(JpegDecoder_decode(gray.data(), gray.size(), info, &inverted.pub), 0u);
    Bytes a = rows565(plain), b = rows565(inverted);
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        // Pixels are stored low byte first, with red in the top five bits. For v = 100 the two
        // reds are 100 >> 3 = 12 and 155 >> 3 = 19, which add up to 31.
        unsigned pa = a[i] | a[i + 1] << 8, pb = b[i] | b[i + 1] << 8;
        EXPECT_EQ((pa >> 11) + (pb >> 11), 31u) << i;  // red of gray v and of 255 - v
    }
    // Ranges whose count does not match the components are not applied.
    const float two[4] = {1, 0, 1, 0};
    // Two ranges for a one-component picture: the output has to equal the plain decode, not the
    // inverted one.
    info.ranges = two;
    info.rangeCount = 2;
    Sink ignored;
    initSink(&ignored);
    ASSERT_EQ(JpegDecoder_decode(gray.data(), gray.size(), info, &ignored.pub), 0u);
    EXPECT_EQ(rows565(ignored), a);
}

}  // namespace
