// The GIF reader over whole files: pictures made by netpbm and ImageMagick
// compared pixel for pixel with the tools' own decodes (plain, interlaced,
// transparent, full code tables, animations with disposal and loop counts),
// hand-made LZW edge cases and hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/gif.h"

namespace {

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/nimbo-gif-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string file(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool run(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A binary PPM (P6) or PGM (P5) with maxval 255.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> data;
};

Pnm readPnm(const std::string& path)
{
    Pnm p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    p.data.resize(static_cast<std::size_t>(p.width) * p.height * p.channels);
    in.read(reinterpret_cast<char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
    if (!in || maxval != 255)
        p.channels = 0;
    return p;
}

// A picture of at most `colours` colours (so that netpbm needs no quantising).
void writePpm(const std::string& path, int w, int h, int colours, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::array<std::uint8_t, 3>> palette(static_cast<std::size_t>(colours));
    for (auto& c : palette)
        c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs and noise, so that both long strings and a full table occur.
            const auto& c = palette[((x / 5 + y / 3) + (rng() % 4 == 0 ? rng() : 0)) % colours];
            out.write(reinterpret_cast<const char*>(c.data()), 3);
        }
}

struct Frames {
    std::vector<std::vector<std::uint32_t>> canvases;
    std::vector<GifFrame> info;
};

ErrorNumber collect(void* data, const GifFrame* frame)
{
    auto* f = static_cast<Frames*>(data);
    // Only frames whose image data began are handed over.
    EXPECT_TRUE(frame->canvas != nullptr && frame->screenWidth > 0 && frame->screenHeight > 0);
    f->info.push_back(*frame);
    f->canvases.emplace_back(frame->canvas,
                             frame->canvas + static_cast<std::size_t>(frame->screenWidth) * frame->screenHeight);
    return Err_none;
}

ErrorNumber decode(const std::vector<std::uint8_t>& bytes, Frames* out, std::int32_t maxFrames = 0)
{
    return GifFile_decode(bytes.data(), bytes.size(), maxFrames, collect, out);
}

// Compares a canvas with a tool's decode: colours everywhere the alpha (when
// given) is opaque, and the alpha itself.
void expectSamePixels(const std::vector<std::uint32_t>& canvas, const Pnm& rgb, const Pnm* alpha, const std::string& what)
{
    ASSERT_EQ(rgb.channels, 3) << what;
    ASSERT_EQ(canvas.size(), static_cast<std::size_t>(rgb.width) * rgb.height) << what;
    int bad = 0;
    for (std::size_t i = 0; i < canvas.size() && bad < 5; ++i) {
        const std::uint32_t p = canvas[i];
        const bool opaque = alpha == nullptr || alpha->data[i] != 0;
        if (alpha != nullptr && (p >> 24 != 0) != opaque) {
            ADD_FAILURE() << what << ": alpha differs at pixel " << i;
            ++bad;
            continue;
        }
        if (!opaque)
            continue;
        if ((p & 0xFF) != rgb.data[i * 3] || (p >> 8 & 0xFF) != rgb.data[i * 3 + 1] ||
            (p >> 16 & 0xFF) != rgb.data[i * 3 + 2]) {
            ADD_FAILURE() << what << ": colour differs at pixel " << i << " (" << i % rgb.width << ","
                          << i / rgb.width << ")";
            ++bad;
        }
    }
}

TEST(GifFile, NetpbmPicturesDecodeExactly)
{
    struct Case {
        const char* name;
        int w, h, colours;
        const char* options;
    };
    const Case cases[] = {
        {"plain", 37, 23, 40, ""},
        {"interlaced", 37, 23, 40, "-interlace"},
        {"interlaced-tall", 13, 101, 7, "-interlace"},
        {"interlace-height3", 9, 3, 5, "-interlace"},  // rows 0, 2, 1
        {"one-pixel", 1, 1, 1, ""},
        {"two-colours", 64, 9, 2, ""},
        {"full-table", 300, 200, 256, ""},  // 12-bit codes and table resets
        {"full-table-interlaced", 211, 157, 256, "-interlace"},
    };
    TempDir dir;
    unsigned seed = 7;
    for (const Case& c : cases) {
        const std::string ppm = dir.file(std::string(c.name) + ".ppm");
        const std::string gif = dir.file(std::string(c.name) + ".gif");
        const std::string back = dir.file(std::string(c.name) + ".back.ppm");
        writePpm(ppm, c.w, c.h, c.colours, seed++);
        ASSERT_TRUE(run(std::string("ppmtogif ") + c.options + " '" + ppm + "' > '" + gif + "'")) << c.name;
        ASSERT_TRUE(run("giftopnm '" + gif + "' > '" + back + "'")) << c.name;
        const std::vector<std::uint8_t> bytes = readBytes(gif);
        GifHeader header{};
        ASSERT_EQ(GifHeader_read(bytes.data(), bytes.size(), &header), Err_none) << c.name;
        EXPECT_EQ(header.width, c.w);
        EXPECT_EQ(header.height, c.h);
        Frames frames;
        ASSERT_EQ(decode(bytes, &frames), Err_none) << c.name;
        ASSERT_EQ(frames.info.size(), 1u) << c.name;
        EXPECT_TRUE(frames.info[0].complete);
        EXPECT_FALSE(frames.info[0].needsMask);
        EXPECT_EQ(frames.info[0].interlaced, std::string(c.options) == "-interlace") << c.name;
        expectSamePixels(frames.canvases[0], readPnm(back), nullptr, c.name);
    }
}

TEST(GifFile, TransparentColourLeavesAlphaZero)
{
    TempDir dir;
    const std::string ppm = dir.file("t.ppm");
    writePpm(ppm, 40, 30, 6, 3);
    // The first pixel's colour becomes the transparent one.
    const Pnm source = readPnm(ppm);
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", source.data[0], source.data[1], source.data[2]);
    for (const char* options : {"", "-interlace"}) {
        const std::string gif = dir.file("t.gif");
        ASSERT_TRUE(run(std::string("ppmtogif ") + options + " -transparent '" + colour + "' '" + ppm + "' > '" + gif +
                        "'"));
        ASSERT_TRUE(run("giftopnm -alphaout='" + dir.file("a.pbm") + "' '" + gif + "' > '" + dir.file("c.ppm") + "'"));
        ASSERT_TRUE(run("pamdepth 255 '" + dir.file("a.pbm") + "' > '" + dir.file("a.pgm") + "'"));
        Frames frames;
        ASSERT_EQ(decode(readBytes(gif), &frames), Err_none);
        ASSERT_EQ(frames.info.size(), 1u);
        EXPECT_GE(frames.info[0].transparentIndex, 0);
        EXPECT_TRUE(frames.info[0].needsMask);
        const Pnm alpha = readPnm(dir.file("a.pgm"));
        ASSERT_EQ(alpha.channels, 1);
        EXPECT_EQ(alpha.data[0], 0);
        expectSamePixels(frames.canvases[0], readPnm(dir.file("c.ppm")), &alpha, options);
    }
}

TEST(GifFile, ImageMagickAnimationsComposeAsTheToolDoes)
{
    TempDir dir;
    std::string inputs;
    for (int i = 0; i < 4; ++i) {
        const std::string ppm = dir.file("f" + std::to_string(i) + ".ppm");
        writePpm(ppm, 20 + 4 * i, 16 + 2 * i, 12, 100 + static_cast<unsigned>(i));
        // Frames grow, all at the origin of a 32 x 24 screen.
        inputs += " '" + ppm + "'";
    }
    struct Case {
        const char* dispose;
        const char* loop;
        int delay;
        std::int32_t plays;
        std::uint32_t delayMs;
    };
    const Case cases[] = {
        {"None", "0", 7, 0, 100},         // 7 hundredths play at the 100 ms minimum
        {"Background", "2", 25, 2, 250},  // the tool stores count 1: two plays
        {"Previous", "1", 0, 1, 100},  // the tool writes no loop block for 1
    };
    for (const Case& c : cases) {
        const std::string gif = dir.file(std::string("anim-") + c.dispose + ".gif");
        // Screen of the largest frame; frame 0 at the origin covers what the
        // tool needs to fill.
        ASSERT_TRUE(run(std::string("convert -delay ") + std::to_string(c.delay) + " -loop " + c.loop +
                        " -dispose " + c.dispose + inputs + " -set page 32x24+0+0 -background none '" + gif + "'"))
            << c.dispose;
        Frames frames;
        ASSERT_EQ(decode(readBytes(gif), &frames), Err_none) << c.dispose;
        ASSERT_EQ(frames.info.size(), 4u) << c.dispose;
        // Every frame as the tool shows it, colours and alpha.
        ASSERT_TRUE(run("convert '" + gif + "' -coalesce '" + dir.file("c%d.ppm") + "'"));
        ASSERT_TRUE(run("convert '" + gif + "' -coalesce -alpha extract '" + dir.file("a%d.pgm") + "'"));
        for (std::size_t i = 0; i < frames.info.size(); ++i) {
            const GifFrame& f = frames.info[i];
            EXPECT_EQ(f.plays, c.plays) << c.dispose;
            EXPECT_EQ(f.delayMs, c.delayMs) << c.dispose;
            EXPECT_EQ(f.dueMs, c.delayMs * i) << c.dispose;
            const Pnm rgb = readPnm(dir.file("c" + std::to_string(i) + ".ppm"));
            const Pnm alpha = readPnm(dir.file("a" + std::to_string(i) + ".pgm"));
            ASSERT_EQ(rgb.width, f.screenWidth);
            if (std::string(c.dispose) != "Background") {
                expectSamePixels(frames.canvases[i], rgb, alpha.channels == 1 ? &alpha : nullptr,
                                 std::string(c.dispose) + " frame " + std::to_string(i));
                continue;
            }
            // The tool fills a disposed area with an opaque background colour;
            // a browser shows what lies behind (transparent): compare the
            // frame's own pixels and check the rest is transparent.
            for (int y = 0; y < f.screenHeight; ++y)
                for (int x = 0; x < f.screenWidth; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y) * f.screenWidth + x;
                    const std::uint32_t p = frames.canvases[i][at];
                    if (x < f.width && y < f.height) {
                        ASSERT_EQ(p, 0xFF000000u | rgb.data[at * 3] | rgb.data[at * 3 + 1] << 8 |
                                         static_cast<std::uint32_t>(rgb.data[at * 3 + 2]) << 16)
                            << "frame " << i << " at " << x << "," << y;
                    } else {
                        ASSERT_EQ(p >> 24, 0u) << "frame " << i << " at " << x << "," << y;
                    }
                }
        }
    }
}


// ---- Hand-made files ----

// Packs codes least significant bit first, widening as a decoder would
// (after every code but the first after a clear, until 12 bits), into
// sub-blocks of at most 255 bytes.
std::vector<std::uint8_t> lzwData(int minBits, const std::vector<int>& codes, std::size_t subBlock = 255)
{
    const int clear = 1 << minBits;
    int size = minBits + 1, next = clear + 2;
    bool afterClear = true;
    std::vector<std::uint8_t> packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += size;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
        if (code == clear) {
            size = minBits + 1;
            next = clear + 2;
            afterClear = true;
        } else if (afterClear) {
            afterClear = false;
        } else if (next < 4096) {
            ++next;
            if (next >= (1 << size) && size < 12)
                ++size;
        }
    }
    if (count > 0)
        packed.push_back(static_cast<std::uint8_t>(bits));
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(minBits)};
    for (std::size_t at = 0; at < packed.size(); at += subBlock) {
        const std::size_t n = std::min(subBlock, packed.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

void put16(std::vector<std::uint8_t>* v, int n)
{
    v->push_back(static_cast<std::uint8_t>(n));
    v->push_back(static_cast<std::uint8_t>(n >> 8));
}

// A GIF89a screen with a 4-colour global table (0 black, 1 red, 2 green,
// 3 blue) and one frame holding the given image data.
std::vector<std::uint8_t> oneFrame(int screenW, int screenH, int left, int top, int w, int h,
                                   const std::vector<std::uint8_t>& data, bool globalTable = true)
{
    std::vector<std::uint8_t> g{'G', 'I', 'F', '8', '9', 'a'};
    put16(&g, screenW);
    put16(&g, screenH);
    g.push_back(globalTable ? 0x81 : 0x00);
    g.push_back(0);
    g.push_back(0);
    if (globalTable)
        for (std::uint8_t c : {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255})
            g.push_back(c);
    g.push_back(',');
    put16(&g, left);
    put16(&g, top);
    put16(&g, w);
    put16(&g, h);
    g.push_back(0);
    g.insert(g.end(), data.begin(), data.end());
    g.push_back(';');
    return g;
}

constexpr std::uint32_t k_colour[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};

TEST(GifFile, LzwEdgeCasesDecodeAsTheTableSays)
{
    // Clear 4, end 5 with minimum code size 2.
    // A code past the next free one repeats the old string plus its first
    // pixel, then counts as code 0.
    {
        Frames f;
        ASSERT_EQ(decode(oneFrame(3, 1, 0, 0, 3, 1, lzwData(2, {4, 1, 7, 5})), &f), Err_none);
        ASSERT_EQ(f.info.size(), 1u);
        EXPECT_EQ(f.canvases[0], (std::vector<std::uint32_t>{k_colour[1], k_colour[1], k_colour[1]}));
    }
    // A full 4096-entry table keeps decoding 12-bit codes until a deferred
    // clear, after which codes start at 3 bits again.
    {
        std::vector<int> codes{4};
        std::vector<std::uint32_t> want;
        for (int i = 0; i < 5000; ++i) {
            codes.push_back(1 + i % 3);
            want.push_back(k_colour[1 + i % 3]);
        }
        codes.push_back(4);
        for (int c : {3, 0, 2}) {
            codes.push_back(c);
            want.push_back(k_colour[c]);
        }
        codes.push_back(5);
        Frames f;
        const int w = static_cast<int>(want.size());
        ASSERT_EQ(decode(oneFrame(w, 1, 0, 0, w, 1, lzwData(2, codes)), &f), Err_none);
        ASSERT_EQ(f.info.size(), 1u);
        EXPECT_EQ(f.canvases[0], want);
    }
    // Minimum code size 1 decodes as 2; 0 and 10 are refused.
    {
        Frames f;
        auto one = lzwData(2, {4, 1, 0, 5});
        one[0] = 1;
        ASSERT_EQ(decode(oneFrame(2, 1, 0, 0, 2, 1, one), &f), Err_none);
        ASSERT_EQ(f.info.size(), 1u);
        EXPECT_EQ(f.canvases[0], (std::vector<std::uint32_t>{k_colour[1], k_colour[0]}));
        for (std::uint8_t bad : {0, 10}) {
            auto d = lzwData(2, {4, 1, 0, 5});
            d[0] = bad;
            Frames g;
            EXPECT_EQ(decode(oneFrame(2, 1, 0, 0, 2, 1, d), &g), Err_gifBadCodeSize);
        }
    }
    // Image data that ends early (an empty sub-block) leaves the other rows
    // as they were; the file still decodes.
    {
        Frames f;
        // The padding bits of the last byte make one more code 0 (black).
        ASSERT_EQ(decode(oneFrame(3, 2, 0, 0, 3, 2, lzwData(2, {4, 2, 2})), &f), Err_none);
        EXPECT_EQ(f.canvases[0], (std::vector<std::uint32_t>{k_colour[2], k_colour[2], k_colour[0], 0, 0, 0}));
    }
    // A first frame that covers the screen writes its new canvas without
    // clearing it first: the rows its data stops short of are cleared
    // afterwards, also where the heap block held another canvas's pixels.
    for (int round = 0; round < 3; ++round) {
        Frames full;
        ASSERT_EQ(decode(oneFrame(3, 2, 0, 0, 3, 2, lzwData(2, {4, 3, 3, 3, 3, 3, 3, 5})), &full), Err_none);
        EXPECT_EQ(full.canvases[0], std::vector<std::uint32_t>(6, k_colour[3]));
        Frames cut;
        ASSERT_EQ(decode(oneFrame(3, 2, 0, 0, 3, 2, lzwData(2, {4, 2, 2, 2, 2, 5})), &cut), Err_none);
        EXPECT_EQ(cut.canvases[0], (std::vector<std::uint32_t>{k_colour[2], k_colour[2], k_colour[2], 0, 0, 0}));
    }
}

TEST(GifFile, HostileFilesFailCleanly)
{
    const std::vector<std::uint8_t> data = lzwData(2, {4, 1, 2, 3, 5});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ErrorNumber want;
        std::size_t frames;
    };
    const Case cases[] = {
        {"huge screen", oneFrame(65535, 65535, 0, 0, 3, 1, data), Err_gifTooLarge, 0},
        {"huge frame", oneFrame(3, 1, 0, 0, 65535, 65535, data), Err_gifTooLarge, 0},
        {"empty frame", oneFrame(3, 1, 0, 0, 0, 1, data), Err_gifEmptyFrame, 0},
        {"no colour table", oneFrame(3, 1, 0, 0, 3, 1, data, false), Err_gifNoColourTable, 0},
        {"bad signature", {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}, Err_gifBadSignature, 0},
        {"frame off the screen", oneFrame(3, 1, 60000, 60000, 3, 1, data), Err_none, 1},
        {"frame across the edge", oneFrame(3, 2, 2, 1, 3, 1, data), Err_none, 1},
    };
    for (const Case& c : cases) {
        Frames f;
        EXPECT_EQ(decode(c.bytes, &f), c.want) << c.name;
        EXPECT_EQ(f.info.size(), c.frames) << c.name;
    }
    // The frame across the edge is cut at the screen's right and bottom.
    Frames edge;
    ASSERT_EQ(decode(cases[6].bytes, &edge), Err_none);
    EXPECT_EQ(edge.canvases[0], (std::vector<std::uint32_t>{0, 0, 0, 0, 0, k_colour[1]}));
}

TEST(GifFile, CutAndMangledFilesNeverReadOutside)
{
    TempDir dir;
    const std::string ppm = dir.file("m.ppm");
    const std::string gif = dir.file("m.gif");
    writePpm(ppm, 31, 17, 30, 11);
    ASSERT_TRUE(run("ppmtogif -interlace -transparent '#000000' '" + ppm + "' > '" + gif + "'"));
    const std::vector<std::uint8_t> whole = readBytes(gif);
    // Every cut: an error or a short file, and a frame cut inside its image
    // data is handed over as incomplete.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        Frames f;
        const ErrorNumber err = decode(cut, &f);
        if (err == Err_gifTruncated && !f.info.empty()) {
            EXPECT_FALSE(f.info[0].complete);
        }
        GifHeader h{};
        (void)GifHeader_read(cut.data(), cut.size(), &h);
    }
    // A two-frame animation whose second frame has its own colour table, cut
    // at every byte: a cut before the second frame's image data starts hands
    // over the first frame only (collect checks each one handed over).
    const std::string anim = dir.file("two.gif");
    ASSERT_TRUE(run("convert -size 10x10 xc:yellow \\( -size 6x6 xc:blue -set page +2+2 \\) -loop 0 '" + anim +
                    "'"));
    const std::vector<std::uint8_t> two = readBytes(anim);
    for (std::size_t n = 0; n <= two.size(); ++n) {
        std::vector<std::uint8_t> cut(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(n));
        Frames f;
        const ErrorNumber err = decode(cut, &f);
        EXPECT_LE(f.info.size(), 2u) << n;
        if (n == two.size()) {
            EXPECT_EQ(err, Err_none);
            EXPECT_EQ(f.info.size(), 2u);
        }
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = whole;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i)
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        Frames f;
        (void)decode(bytes, &f);
    }
}

}  // namespace
