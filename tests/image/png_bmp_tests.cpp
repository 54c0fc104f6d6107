// PNG and BMP decoders through the image manager: PngSuite files against
// netpbm's own decode, BMPs made by netpbm and by hand for the run-length
// and bit-field kinds, corrupt and cut files, and the pure header parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folders.h"
#include "graphics/bitmap.h"
#include "graphics/png_file.h"
#include "image/bmp_decoder.h"
#include "image/image_decoder.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "image/png_decoder.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "tests/image/image_core_layer.h"
#include "tests/image/jpeg_test_support.h"

namespace {

const std::string k_suite = "/usr/share/doc/libsixel-examples/examples/images/pngsuite";

// Fresh settings and device folders for one engine.
class TempRoot : public TempFolders {
public:
    TempRoot() : TempFolders("pngbmp", nullptr) {}
    std::string file(const std::string& name) const { return path(name); }
};

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint16_t to565(unsigned r, unsigned g, unsigned b)
{
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// An RGBA picture at 8 bits per sample.
struct Rgba {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;  // 4 per pixel
    bool hasAlpha = false;
};

// Reads netpbm's PAM (P7) or PPM (P6) output at any maxval.
bool parsePnm(const std::vector<std::uint8_t>& bytes, Rgba* out)
{
    std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    int depth = 3, maxval = 255;
    if (text.compare(0, 2, "P7") == 0) {
        const std::size_t endhdr = text.find("ENDHDR\n");
        if (endhdr == std::string::npos)
            return false;
        std::istringstream hdr(text.substr(3, endhdr - 3));
        std::string key;
        while (hdr >> key) {
            if (key == "WIDTH") hdr >> out->width;
            else if (key == "HEIGHT") hdr >> out->height;
            else if (key == "DEPTH") hdr >> depth;
            else if (key == "MAXVAL") hdr >> maxval;
            else if (key == "TUPLTYPE") hdr >> key;
        }
        at = endhdr + 7;
    } else if (text.compare(0, 2, "P6") == 0) {
        std::istringstream hdr(text);
        std::string magic;
        hdr >> magic >> out->width >> out->height >> maxval;
        at = static_cast<std::size_t>(hdr.tellg()) + 1;
    } else {
        return false;
    }
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const std::size_t need = static_cast<std::size_t>(out->width) * out->height * depth * sampleBytes;
    if (bytes.size() < at + need || (depth != 1 && depth != 2 && depth != 3 && depth != 4))
        return false;
    out->hasAlpha = depth == 2 || depth == 4;
    out->px.resize(static_cast<std::size_t>(out->width) * out->height * 4);
    const std::uint8_t* p = bytes.data() + at;
    auto sample = [&]() {
        unsigned v = sampleBytes == 2 ? (p[0] << 8 | p[1]) : p[0];
        p += sampleBytes;
        // Scaled to 8 bits the way the decoder strips 16-bit samples.
        return static_cast<std::uint8_t>(maxval == 65535 ? v >> 8 : v * 255 / maxval);
    };
    for (std::size_t i = 0; i < out->px.size() / 4; ++i) {
        std::uint8_t s[4] = {0, 0, 0, 255};
        if (depth <= 2) {
            s[0] = s[1] = s[2] = sample();
            if (depth == 2) s[3] = sample();
        } else {
            for (int c = 0; c < depth; ++c) s[c] = sample();
        }
        std::memcpy(&out->px[i * 4], s, 4);
    }
    return true;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

struct Decoded {
    ErrorNumber error = 0;
    int width = 0, height = 0, resolution = 0;
    bool hasMask = false;
    bool bitmap = false;
    std::vector<std::uint16_t> colour;
    std::vector<std::uint8_t> mask;  // empty without a mask
};

class PngBmpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = ImageCoreLayer_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        ctx->uiLoop = loop;
        ASSERT_EQ(ImageCoreLayer_start(ctx), 0u);
    }
    void TearDown() override
    {
        ImageCoreLayer_stop(ctx);
        ImageCoreLayer_freeContext(ctx);
        UiLoop_destroy(loop);
    }

    Decoded decode(const std::string& path)
    {
        Decoded d;
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        ImageHandle* h = nullptr;
        EXPECT_EQ(Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, ImageRequest_decode, &h), 0u);
        Url_destroy(url);
        if (h == nullptr)
            return d;
        ImageManager* m = h->ctx->imageManager;
        for (int i = 0; i < 20000; ++i) {
            std::uint32_t flags = 0;
            EXPECT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
            if ((flags & ImageInfo_complete) != 0) {
                PalLockGuard guard(&m->lock);
                if (h->image->threadIndex < 0)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        d.error = Image_getError(h);
        ImageInfo info{};
        std::uint32_t flags = 0;
        EXPECT_EQ(Image_getInfo(h, &info, nullptr, &flags), 0u);
        d.width = info.width;
        d.height = info.height;
        d.resolution = info.resolution;
        d.hasMask = (flags & ImageInfo_hasMask) != 0;
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        ImageAccessToken* token = nullptr;
        if (d.error == 0 &&
            Image_lockBitmaps(h, nullptr, nullptr, 0, nullptr, &colour, &mask, nullptr, &token) == 0u) {
            if (colour != nullptr && colour->format == static_cast<std::uint32_t>(PixelFormat_rgb565)) {
                d.bitmap = true;
                for (int y = 0; y < colour->height; ++y)
                    for (int x = 0; x < colour->width; ++x) {
                        std::uint16_t v;
                        std::memcpy(&v, colour->pixels + static_cast<std::size_t>(y) * colour->stride + 2 * x, 2);
                        d.colour.push_back(v);
                        if (mask != nullptr)
                            d.mask.push_back(mask->pixels[static_cast<std::size_t>(y) * mask->stride + x]);
                    }
            }
            Image_unlockBitmaps(h, token);
        }
        Image_release(h);
        return d;
    }

    TempRoot root;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
};

// Counts pixels whose 565 colour (where visible) or alpha differ.
int differences(const Decoded& d, const Rgba& want)
{
    if (!d.bitmap || d.width != want.width || d.height != want.height)
        return -1;
    int wrong = 0;
    for (std::size_t i = 0; i < d.colour.size(); ++i) {
        const std::uint8_t* p = &want.px[i * 4];
        const std::uint8_t alpha = d.mask.empty() ? 255 : d.mask[i];
        if (alpha != p[3])
            ++wrong;
        else if (p[3] != 0 && d.colour[i] != to565(p[0], p[1], p[2]))
            ++wrong;
    }
    return wrong;
}

// ---- PNG ----

TEST(PngHeader, ParsesSignatureSizeAndResolution)
{
    const std::vector<std::uint8_t> basic = readBytes(k_suite + "/basic/basn0g08.png");
    ASSERT_FALSE(basic.empty()) << "PngSuite missing: scripts/install-deps.sh --tests";
    PngHeader h = PngHeader_parse(basic.data(), basic.size());
    EXPECT_EQ(h.status, PngHeader_complete);
    EXPECT_EQ(h.width, 32u);
    EXPECT_EQ(h.height, 32u);
    EXPECT_EQ(h.resolution, 72);
    h = PngHeader_parse(basic.data(), 30);  // IHDR only
    EXPECT_EQ(h.status, PngHeader_needMore);
    EXPECT_EQ(PngHeader_parse(basic.data(), 28).status, PngHeader_invalid);
    std::vector<std::uint8_t> bad = basic;
    bad[1] = 'Q';
    EXPECT_EQ(PngHeader_parse(bad.data(), bad.size()).status, PngHeader_invalid);
    const std::vector<std::uint8_t> perMetre = readBytes(k_suite + "/chunk/cdun2c08.png");  // 1000 per metre
    EXPECT_EQ(PngHeader_parse(perMetre.data(), perMetre.size()).resolution, 25);
    EXPECT_EQ(PngHeader_resolution(3780, 1), 96);
    EXPECT_EQ(PngHeader_resolution(9, 1), 72);
    EXPECT_EQ(PngHeader_resolution(3780, 0), 72);

    ImageDecoder* d = PngDecoder_create();
    ASSERT_NE(d, nullptr);
    int score = -1;
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, basic.data(), 8, ImageRequest_decode), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, basic.data(), 8, 0), 0u);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, basic.data(), 7, ImageRequest_decode), 0u);
    EXPECT_EQ(score, 0);
    Heap_free(d);
}

TEST_F(PngBmpTest, PngSuiteDecodesAsNetpbmDoes)
{
    int files = 0;
    for (const char* dir : {"basic", "interlacing", "transparency", "palette", "background", "filter", "zlib",
                            "order", "chunk", "odd"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(k_suite + "/" + dir, ec)) {
            const std::string path = entry.path().string();
            const std::string ref = root.file("ref.pam");
            ASSERT_TRUE(run("pngtopam -alphapam '" + path + "' > '" + ref + "' 2>/dev/null")) << path;
            Rgba want;
            ASSERT_TRUE(parsePnm(readBytes(ref), &want)) << path;
            const std::vector<std::uint8_t> file = readBytes(path);
            const auto trns = std::search(file.begin(), file.end(), std::begin("tRNS"), std::end("tRNS") - 1);
            if (file[25] == 2 && trns != file.end() && file.end() - trns >= 10) {
                // netpbm leaves the transparent colour of an RGB image opaque;
                // the format makes pixels of that colour transparent.
                const int low = file[24] == 8 ? 1 : 0;  // 16-bit values: the byte that survives
                const std::uint8_t key[3] = {trns[4 + low], trns[6 + low], trns[8 + low]};
                for (std::size_t i = 0; i < want.px.size(); i += 4)
                    if (std::memcmp(&want.px[i], key, 3) == 0)
                        want.px[i + 3] = 0;
            }
            const Decoded got = decode(path);
            ASSERT_EQ(got.error, 0u) << path;
            EXPECT_EQ(differences(got, want), 0) << path;
            // A mask is kept exactly for images with an alpha channel or tRNS.
            const bool alpha = (file[25] & 4) != 0 || trns != file.end();
            EXPECT_EQ(got.hasMask, alpha) << path;
            ++files;
        }
    }
    EXPECT_GT(files, 100);
}

// The files the engine writes of its 16-bit pictures, paletted (at most 256
// colours) or RGB, in one compressed piece or (a tall one) in several made
// on the workers, decode through the engine's own PNG decoder to the very
// pixels written.
TEST_F(PngBmpTest, WrittenPngsDecodeToTheirPixels)
{
    for (int height : {20, 13000}) {
        for (int colours : {3, 256, 257}) {
            GfxBitmap* b = nullptr;
            ASSERT_EQ(GfxBitmap_create(&b, 40, height, PixelFormat_rgb565, 96), 0u);
            std::vector<std::uint16_t> want;
            for (int k = 0; k < 40 * height; ++k) {
                const auto v = static_cast<std::uint16_t>((k * 7 % colours) * 257);
                std::memcpy(b->pixels + (k / 40) * b->stride + (k % 40) * 2, &v, 2);
                want.push_back(v);
            }
            const std::string path = root.file("written-" + std::to_string(colours) + ".png");
            ASSERT_EQ(GfxBitmap_writePng(ctx, b, path.c_str()), 0u);
            GfxBitmap_release(b);
            const Decoded got = decode(path);
            ASSERT_EQ(got.error, 0u) << colours << " colours";
            EXPECT_EQ(got.width, 40);
            EXPECT_EQ(got.height, height);
            EXPECT_FALSE(got.hasMask);
            EXPECT_EQ(got.colour, want) << colours << " colours, " << height << " rows";
        }
    }
}

TEST_F(PngBmpTest, CorruptPngSuiteFilesFailWithTheirReason)
{
    struct Case {
        const char* name;
        ErrorNumber error;
    };
    // A broken signature is not recognised as PNG at all.
    const Case cases[] = {
        {"xs1n0g01", Err_imageNoDecoder}, {"xs2n0g01", Err_imageNoDecoder}, {"xs4n0g01", Err_imageNoDecoder},
        {"xs7n0g01", Err_imageNoDecoder}, {"xcrn0g04", Err_imageNoDecoder}, {"xlfn0g04", Err_imageNoDecoder},
        {"xc1n0g08", Err_pngBadData},     {"xc9n2c08", Err_pngBadData},     {"xd0n2c08", Err_pngBadData},
        {"xd3n2c08", Err_pngBadData},     {"xd9n2c08", Err_pngBadData},     {"xhdn0g08", Err_pngBadData},
        {"xcsn0g01", Err_pngBadData},     {"xdtn0g01", Err_pngBadData},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(k_suite + "/corrupted/" + c.name + ".png").error, c.error) << c.name;
}

std::uint32_t crc32Of(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBe32(std::vector<std::uint8_t>* v, std::uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v->push_back(static_cast<std::uint8_t>(x >> s));
}

TEST_F(PngBmpTest, CutAndOversizedPngs)
{
    // A real photo-sized PNG made by netpbm, cut in the middle of its data:
    // no error, the rows that arrived are there, nothing leaks.
    const std::string ppm = root.file("big.ppm"), png = root.file("big.png");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n300 200\n255\n";
        std::mt19937 rng(5);
        for (int i = 0; i < 300 * 200; ++i) {
            const int y = i / 300;
            out.put(static_cast<char>(y)).put(static_cast<char>(i % 300)).put(static_cast<char>(rng() & 0x3F));
        }
    }
    ASSERT_TRUE(run("pnmtopng '" + ppm + "' > '" + png + "' 2>/dev/null"));
    Rgba want;
    ASSERT_TRUE(parsePnm(readBytes(ppm), &want));
    const Decoded whole = decode(png);
    ASSERT_EQ(whole.error, 0u);
    EXPECT_EQ(differences(whole, want), 0);
    EXPECT_FALSE(whole.hasMask);
    std::vector<std::uint8_t> bytes = readBytes(png);
    bytes.resize(bytes.size() / 2);
    writeBytes(root.file("cut.png"), bytes);
    const Decoded cut = decode(root.file("cut.png"));
    EXPECT_EQ(cut.error, 0u);
    ASSERT_TRUE(cut.bitmap);
    ASSERT_EQ(cut.colour.size(), whole.colour.size());
    EXPECT_TRUE(std::equal(cut.colour.begin(), cut.colour.begin() + 300 * 20, whole.colour.begin()));
    // The rows the data never reached are white under a clear mask, as
    // before any row arrived.
    ASSERT_EQ(cut.mask.size(), cut.colour.size());
    const std::size_t lastRow = 300 * 199;
    EXPECT_TRUE(std::all_of(cut.colour.begin() + lastRow, cut.colour.end(), [](std::uint16_t v) { return v == 0xFFFF; }));
    EXPECT_TRUE(std::all_of(cut.mask.begin() + lastRow, cut.mask.end(), [](std::uint8_t a) { return a == 0; }));
    // Cut inside the chunk after the header, before any row: an error, not
    // an empty success.
    bytes.resize(8 + 25 + 6);
    writeBytes(root.file("header-only.png"), bytes);
    const Decoded early = decode(root.file("header-only.png"));
    EXPECT_EQ(early.error, Err_pngBadData);
    EXPECT_FALSE(early.bitmap);

    // Headers announcing huge pictures over a few bytes: refused before any
    // bitmap of that size exists.
    for (std::uint32_t side : {60000u, 11000u}) {
        std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        putBe32(&f, 13);
        const std::size_t start = f.size();
        f.insert(f.end(), {'I', 'H', 'D', 'R'});
        putBe32(&f, side);
        putBe32(&f, side);
        f.insert(f.end(), {8, 6, 0, 0, 0});
        putBe32(&f, crc32Of(f.data() + start, f.size() - start));
        putBe32(&f, 2);
        const std::size_t idat = f.size();
        f.insert(f.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C});
        putBe32(&f, crc32Of(f.data() + idat, f.size() - idat));
        writeBytes(root.file("huge.png"), f);
        EXPECT_EQ(decode(root.file("huge.png")).error, Err_pngTooLarge) << side;
    }
}

// ---- BMP ----

// A picture with at most colours distinct colours.
Rgba randomPicture(int w, int h, int colours, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < colours; ++i)
        palette.push_back(rng() & 0xFFFFFFu);
    Rgba p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), false};
    for (std::size_t i = 0; i < p.px.size() / 4; ++i) {
        const std::uint32_t c = palette[rng() % palette.size()];
        p.px[i * 4] = static_cast<std::uint8_t>(c >> 16);
        p.px[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        p.px[i * 4 + 2] = static_cast<std::uint8_t>(c);
        p.px[i * 4 + 3] = 255;
    }
    return p;
}

void writePpm(const Rgba& p, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    for (std::size_t i = 0; i < p.px.size() / 4; ++i)
        out.write(reinterpret_cast<const char*>(&p.px[i * 4]), 3);
}

TEST_F(PngBmpTest, NetpbmBmpsDecodeExactly)
{
    struct Case {
        const char* options;
        int colours;
        int w, h;
    };
    const Case cases[] = {
        {"-windows -bpp=1", 2, 33, 7},  {"-windows -bpp=4", 16, 17, 9},  {"-windows -bpp=8", 200, 31, 12},
        {"-windows -bpp=24", 5000, 13, 11}, {"-os2 -bpp=1", 2, 9, 3},    {"-os2 -bpp=4", 16, 40, 5},
        {"-os2 -bpp=8", 256, 1, 1},         {"-os2 -bpp=24", 1000, 101, 3},
    };
    for (const Case& c : cases) {
        const Rgba p = randomPicture(c.w, c.h, c.colours, static_cast<unsigned>(c.w * 7 + c.h));
        const std::string ppm = root.file("p.ppm"), bmp = root.file("p.bmp");
        writePpm(p, ppm);
        ASSERT_TRUE(run(std::string("ppmtobmp ") + c.options + " '" + ppm + "' > '" + bmp + "' 2>/dev/null"))
            << c.options;
        const Decoded d = decode(bmp);
        ASSERT_EQ(d.error, 0u) << c.options;
        EXPECT_FALSE(d.hasMask);
        EXPECT_EQ(d.resolution, 72);
        EXPECT_EQ(differences(d, p), 0) << c.options;
    }
}

// Little-endian BMP writer for the kinds netpbm does not write.
struct BmpBuilder {
    std::vector<std::uint8_t> b;
    void u16(std::uint32_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8 & 0xFF); }
    void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    // File header and a 40-byte info header; the offset is patched by done().
    BmpBuilder(std::int32_t w, std::int32_t h, int bits, std::uint32_t compression, std::uint32_t coloursUsed = 0)
    {
        b = {'B', 'M'};
        u32(0), u32(0), u32(0);  // size, reserved, offset
        u32(40), u32(static_cast<std::uint32_t>(w)), u32(static_cast<std::uint32_t>(h)), u16(1),
            u16(static_cast<std::uint32_t>(bits)), u32(compression), u32(0), u32(2835), u32(2835), u32(coloursUsed),
            u32(0);
    }
    void startPixels()
    {
        const auto at = static_cast<std::uint32_t>(b.size());
        std::memcpy(&b[10], &at, 4);
    }
    void bytes(std::initializer_list<int> list)
    {
        for (int v : list)
            b.push_back(static_cast<std::uint8_t>(v));
    }
};

// Colours 0: red, 1: green, 2: blue, 3: white.
void grayPalette(BmpBuilder* f, int entries)
{
    const std::uint8_t c[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int i = 0; i < entries; ++i)
        f->bytes({c[i % 4][2], c[i % 4][1], c[i % 4][0], 0});
}

const std::uint16_t R = 0xF800, G = 0x07E0, B = 0x001F, W = 0xFFFF, K = 0x0000;

TEST_F(PngBmpTest, RunLengthAndBitFieldBmpsDecodeExactly)
{
    struct Case {
        const char* name;
        BmpBuilder file;
        std::vector<std::uint16_t> want;  // top row first
        ErrorNumber error;
    };
    std::vector<Case> cases;
    {  // RLE8 bottom-up: runs, an absolute run with its pad, a run cut at the width, end of bitmap
        BmpBuilder f(5, 2, 8, 1, 4);
        grayPalette(&f, 4);
        f.startPixels();
        f.bytes({2, 0, 0, 3, 1, 2, 3, 0, 0, 0});  // bottom: R R | G B W (pad)
        f.bytes({9, 2, 0, 0, 0, 1});              // top: B x9 cut at 5
        cases.push_back({"rle8", f, {B, B, B, B, B, R, R, G, B, W}, 0});
    }
    {  // RLE4: a 3-pixel absolute run reads 2 bytes; runs alternate nibbles; index 9 is past the palette
        BmpBuilder f(6, 1, 4, 2, 4);
        grayPalette(&f, 4);
        f.startPixels();
        f.bytes({0, 3, 0x12, 0x30, 3, 0x09, 0, 1});
        cases.push_back({"rle4", f, {G, B, W, R, K, R}, 0});
    }
    {  // RLE8 line one pixel short
        BmpBuilder f(3, 1, 8, 1, 2);
        grayPalette(&f, 2);
        f.startPixels();
        f.bytes({2, 1, 0, 0, 0, 1});
        cases.push_back({"rle8 short", f, {}, Err_bmpTruncated});
    }
    {  // delta escape
        BmpBuilder f(3, 1, 8, 1, 2);
        grayPalette(&f, 2);
        f.startPixels();
        f.bytes({0, 2, 1, 0, 3, 1, 0, 1});
        cases.push_back({"rle8 delta", f, {}, Err_bmpRleDelta});
    }
    {  // no end of bitmap after the last row
        BmpBuilder f(2, 1, 8, 1, 2);
        grayPalette(&f, 2);
        f.startPixels();
        f.bytes({2, 1, 0, 0, 5, 5});
        cases.push_back({"rle8 no end", f, {}, Err_bmpBadSignature});
    }
    {  // 16-bit 5-6-5 bit fields, top-down
        BmpBuilder f(3, -2, 16, 3);
        f.u32(0xF800), f.u32(0x07E0), f.u32(0x001F);
        f.startPixels();
        f.bytes({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0});
        f.bytes({0xFF, 0xFF, 0x00, 0x00, 0x1F, 0x00, 0, 0});
        cases.push_back({"bitfields565 top-down", f, {R, G, B, W, K, B}, 0});
    }
    {  // 32-bit bit fields with 10-bit masks give black channels; 8-bit ones exact
        BmpBuilder f(2, 1, 32, 3);
        f.u32(0x3FF00000), f.u32(0x000FFC00), f.u32(0x000000FF);
        f.startPixels();
        f.bytes({0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00});
        cases.push_back({"bitfields 10-bit", f, {B, K}, 0});
    }
    {  // plain 16-bit 5-5-5 and 32-bit, bottom-up
        BmpBuilder f(2, 1, 16, 0);
        f.startPixels();
        f.bytes({0x00, 0x7C, 0xE0, 0x03});
        cases.push_back({"555", f, {R, 0x07C0}, 0});
        BmpBuilder g(2, 1, 32, 0);
        g.startPixels();
        g.bytes({0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
        cases.push_back({"32", g, {B, W}, 0});
    }
    {  // 1-bit with colours-used 0 reads 2 entries; a gap before the pixels is skipped
        BmpBuilder f(3, 1, 1, 0, 0);
        grayPalette(&f, 2);
        f.bytes({9, 9, 9, 9, 9});
        f.startPixels();
        f.bytes({0xA0, 0, 0, 0});
        cases.push_back({"1-bit gap", f, {G, R, G}, 0});
    }
    {  // more palette entries than 4 bits index: the rest is consumed
        BmpBuilder f(2, 1, 4, 0, 20);
        grayPalette(&f, 20);
        f.startPixels();
        f.bytes({0x31, 0, 0, 0});
        cases.push_back({"long palette", f, {W, G}, 0});
    }
    {  // refusals
        BmpBuilder a(2, 1, 4, 1);
        a.startPixels();
        cases.push_back({"rle8 at 4 bits", a, {}, Err_bmpBadCompression});
        BmpBuilder b(2, 1, 24, 4);
        b.startPixels();
        cases.push_back({"compression 4", b, {}, Err_bmpBadCompression});
        BmpBuilder c(2, 1, 3, 0);
        c.startPixels();
        cases.push_back({"3 bits", c, {}, Err_bmpBadBitCount});
        BmpBuilder d(2, 1, 8, 0, 4);
        d.startPixels();  // offset before the palette ends
        grayPalette(&d, 4);
        cases.push_back({"offset in palette", d, {}, Err_bmpBadLayout});
        BmpBuilder e(0, 1, 24, 0);
        e.startPixels();
        cases.push_back({"width 0", e, {}, Err_bmpTooLarge});
        BmpBuilder g(11000, 11000, 24, 0);
        g.startPixels();
        g.bytes({1, 2, 3, 4, 5, 6});
        cases.push_back({"huge over few bytes", g, {}, Err_bmpTooLarge});
        BmpBuilder s(4, 2, 24, 0);
        s.startPixels();
        s.bytes({1, 2, 3, 4, 5, 6});
        cases.push_back({"cut", s, {}, Err_bmpTruncated});
        BmpBuilder hs(1, 1, 24, 0);
        hs.b[14] = 20;
        cases.push_back({"header size 20", hs, {}, Err_bmpBadHeaderSize});
    }
    for (Case& c : cases) {
        const std::string path = root.file("case.bmp");
        writeBytes(path, c.file.b);
        const Decoded d = decode(path);
        EXPECT_EQ(d.error, c.error) << c.name;
        if (c.error == 0) {
            EXPECT_FALSE(d.hasMask) << c.name;
            EXPECT_EQ(d.colour, c.want) << c.name;
        }
    }
}

TEST(BmpHeader, ParsesKindsAndRefusesBadOnes)
{
    BmpBuilder f(7, -3, 8, 0, 0);
    grayPalette(&f, 256);
    f.startPixels();
    BmpHeader h = BmpHeader_parse(f.b.data(), f.b.size());
    EXPECT_EQ(h.error, 0u);
    EXPECT_EQ(h.width, 7);
    EXPECT_EQ(h.height, 3);
    EXPECT_TRUE(h.topDown);
    EXPECT_EQ(h.paletteCount, 256u);
    EXPECT_EQ(BmpHeader_parse(f.b.data(), 17).error, Err_bmpTruncated);
    EXPECT_EQ(BmpHeader_parse(f.b.data(), 40).error, Err_bmpTruncated);
    BmpBuilder g(1, static_cast<std::int32_t>(0x80000000u), 24, 0);  // |height| does not fit
    g.startPixels();
    EXPECT_EQ(BmpHeader_parse(g.b.data(), g.b.size()).error, Err_bmpTooLarge);
    ImageDecoder* d = BmpDecoder_create();
    ASSERT_NE(d, nullptr);
    int score = -1;
    const std::uint8_t bm[2] = {'B', 'M'}, ba[2] = {'B', 'A'};
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, bm, 2, ImageRequest_decode), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, bm, 2, 0), 0u);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, ba, 2, ImageRequest_decode), 0u);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(d->sniff(&score, nullptr, nullptr, bm, 1, ImageRequest_decode), 0u);
    EXPECT_EQ(score, 0);
    Heap_free(d);
}

}  // namespace

// ---- JPEG through the manager ----

namespace {

// Parks the decode thread at its first notice of new rows until the test
// starts drawing, so that the drawing runs beside the rest of the decode.
struct DrawWhileDecoding {
    std::promise<void> firstRows, drawing;
    std::shared_future<void> drawingStarted = drawing.get_future().share();
    std::thread::id test = std::this_thread::get_id();
    bool told = false;  // the decode thread's
};

void parkAtFirstRows(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    auto* d = static_cast<DrawWhileDecoding*>(data);
    // The whole picture replayed on the test's thread when the observer
    // comes (the size may be known, the rows not yet) is not a notice of rows.
    if (d->told || std::this_thread::get_id() == d->test)
        return;
    d->told = true;
    d->firstRows.set_value();
    d->drawingStarted.wait();
}

int texture(int comp, int x, int y, void*) { return (x * 7 + y * 3 + comp * 50 + ((x ^ y) & 31)) & 255; }

}  // namespace

// A drawer scales the picture under the image lock again and again while a
// background decode goes on, from its first rows to its end: the decoder
// writes the image's rows under that lock too (the thread sanitizer build
// shows a race otherwise), and what is drawn at the end is exactly the
// picture, baseline or shown pass by pass.
TEST_F(PngBmpTest, JpegDrawnWhileItDecodesEndsAsThePicture)
{
    struct Case {
        const char* name;
        bool progressive;
        std::vector<jpegtest::WriterComponent> comps;
    };
    const Case cases[] = {
        {"baseline colour", false, {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}}},
        {"progressive gray", true, {{1, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jpegtest::WriterOptions o;
        o.width = 600;
        o.height = 500;  // not a whole number of bands or blocks
        o.comps = c.comps;
        o.progressive = c.progressive;
        const jpegtest::Bytes bytes = jpegtest::writeJpeg(o, texture, nullptr);
        JpegImage want;
        ASSERT_EQ(jpegtest::decode(bytes, &want), 0u);
        const std::string path = root.file(c.progressive ? "drawn-p.jpg" : "drawn-b.jpg");
        writeBytes(path, bytes);

        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        ImageHandle* h = nullptr;
        ASSERT_EQ(Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, ImageRequest_decode, &h), 0u);
        Url_destroy(url);
        DrawWhileDecoding park;
        Image_setObserver(h, parkAtFirstRows, nullptr, nullptr, &park);
        // A decode that is through before the observer comes sends no rows:
        // then only the end is checked.
        std::future<void> firstRows = park.firstRows.get_future();
        std::uint32_t seen = 0;
        while (firstRows.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &seen), 0u);
            if ((seen & ImageInfo_complete) != 0 || Image_getError(h) != 0)
                break;
        }
        park.drawing.set_value();
        const ImageScaleRequest third{200, 167, 0, 0, 0, 200, 167};
        std::uint32_t flags = 0;
        do {
            ASSERT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
            GfxBitmap* colour = nullptr;
            ImageAccessToken* token = nullptr;
            ASSERT_EQ(Image_lockBitmaps(h, nullptr, nullptr, ImageLock_noDecode, &third, &colour, nullptr, nullptr,
                                        &token),
                      0u);
            ASSERT_NE(colour, nullptr) << "flags " << std::hex << flags << " err " << Image_getError(h);
            EXPECT_EQ(colour->width, 200);
            Image_unlockBitmaps(h, token);
        } while ((flags & ImageInfo_complete) == 0 && Image_getError(h) == 0);
        Image_setObserver(h, nullptr, nullptr, nullptr, nullptr);
        Image_release(h);

        const Decoded d = decode(path);
        ASSERT_EQ(d.error, 0u);
        ASSERT_TRUE(d.bitmap);
        ASSERT_EQ(d.width, 600);
        ASSERT_EQ(d.height, 500);
        EXPECT_TRUE(d.mask.empty());
        const std::size_t wantStride = (std::size_t(want.width) * 2 + 3) & ~std::size_t(3);
        int wrong = 0;
        for (unsigned y = 0; y < want.height; ++y)
            for (unsigned x = 0; x < want.width; ++x) {
                std::uint16_t v;
                std::memcpy(&v, want.pixels + y * wantStride + 2 * x, 2);
                wrong += d.colour[std::size_t(y) * want.width + x] != v;
            }
        EXPECT_EQ(wrong, 0);
        JpegImage_free(&want);
    }
}
