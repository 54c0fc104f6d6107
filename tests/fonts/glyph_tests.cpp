// Glyph caches (sizing, chains, least-recently-used eviction, the memory
// bound, purging) and text drawing: runs compared with cairo renderings of
// the same outlines (make_glyph_refs.py), cache use across draws, path and
// mask painting, decorations, clipping, right-to-left order, unmapped
// characters, cost estimates and errors.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "font_test_support.h"
#include "fonts/font_match.h"
#include "fonts/glyph_cache.h"
#include "fonts/glyph_run.h"
#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"
#include "tests/support/strings.h"
#include "tests/support/guards.h"

using namespace fonttest;

namespace {

const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// ---------------------------------------------------------------------------
// Glyph caches

using CachePtr = TestOwned<GlyphCache, GlyphCache_free>;

CachePtr makeCache(std::uint32_t kind, std::int64_t n)
{
    GlyphCache* c = nullptr;
    EXPECT_EQ(GlyphCache_create(kind, n, &c), 0u);
    return CachePtr(c);
}

// The bucket a hash key falls in (the caches' hash).
std::uint32_t bucketOf(std::uint32_t key, std::uint32_t buckets)
{
    std::uint32_t v = key;
    v ^= v >> 16;
    v ^= v >> 8;
    return (v * 0x9E3779B9u) & (buckets - 1);
}

GlyphPathKey pathKey(FontEntry* e, std::uint32_t glyph)
{
    return GlyphPathKey{e, glyph, 0};
}

// Stores a block of size bytes under key, marked with its glyph.
bool put(GlyphCache* c, FontEntry* e, std::uint32_t glyph, std::size_t size)
{
    const GlyphPathKey k = pathKey(e, glyph);
    void* block = GlyphCache_reserve(c, &k, glyph, size);
    if (block == nullptr)
        return false;
    std::memset(block, static_cast<int>(glyph & 0xFF), size);
    return true;
}

bool has(GlyphCache* c, FontEntry* e, std::uint32_t glyph)
{
    const GlyphPathKey k = pathKey(e, glyph);
    return GlyphCache_lookup(c, &k, glyph) != nullptr;
}

struct SizingCase {
    const char* id;
    std::uint32_t kind;
    std::int64_t setting;
    std::size_t bytes;  // 0: no cache
    std::uint32_t entries, buckets;
};

class CacheSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(CacheSizing, FollowsTheSetting)
{
    const SizingCase& k = GetParam();
    CachePtr c = makeCache(k.kind, k.setting);
    const GlyphCacheInfo info = GlyphCache_info(c.get());
    EXPECT_EQ(c != nullptr, k.bytes != 0);
    EXPECT_EQ(info.bytes, k.bytes);
    EXPECT_EQ(info.entryCount, k.entries);
    EXPECT_EQ(info.bucketCount, k.buckets);
    if (c) {
        EXPECT_EQ(info.entriesInUse, 0u);
        EXPECT_EQ(info.arenaFree, info.arenaSize);
        EXPECT_EQ(info.arenaSize % 8, 0u);
        EXPECT_LT(info.arenaSize, k.bytes);
        EXPECT_GT(info.arenaSize, k.bytes / 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CacheSizing,
    ::testing::Values(SizingCase{"paths256", GlyphCache_paths, 256, 262144, 1642, 256},
                      SizingCase{"masks256", GlyphCache_masks, 256, 262144, 2048, 512},
                      SizingCase{"pathsKilobytes4", GlyphCache_paths, 4, 4096, 25, 4},
                      SizingCase{"masksBytes4096", GlyphCache_masks, 4096, 4096, 32, 8},
                      SizingCase{"bytes1024", GlyphCache_paths, 1024, 1024, 6, 1},
                      SizingCase{"zeroMeansNone", GlyphCache_paths, 0, 0, 0, 0},
                      SizingCase{"negativeMeansNone", GlyphCache_masks, -5, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.id); });

TEST(GlyphCache, SameBucketKeysChainAndBothAreFound)
{
    CachePtr c = makeCache(GlyphCache_paths, 4);
    FontEntry a{}, b{};
    // The same glyph of two entries: one bucket, two keys.
    ASSERT_TRUE(put(c.get(), &a, 7, 64));
    ASSERT_TRUE(put(c.get(), &b, 7, 64));
    EXPECT_TRUE(has(c.get(), &a, 7));
    EXPECT_TRUE(has(c.get(), &b, 7));
    EXPECT_FALSE(has(c.get(), &a, 8));
    const GlyphPathKey k = pathKey(&b, 7);
    auto* block = static_cast<std::uint8_t*>(GlyphCache_lookup(c.get(), &k, 7));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
    EXPECT_EQ(block[63], 7);
    EXPECT_EQ(GlyphCache_info(c.get()).entriesInUse, 2u);
    // Too large for the arena: not cached, nothing evicted.
    EXPECT_EQ(GlyphCache_reserve(c.get(), &k, 7, GlyphCache_info(c.get()).arenaSize), nullptr);
    EXPECT_EQ(GlyphCache_info(c.get()).entriesInUse, 2u);
    EXPECT_EQ(GlyphCache_lookup(nullptr, &k, 7), nullptr);
    EXPECT_EQ(GlyphCache_reserve(nullptr, &k, 7, 64), nullptr);
}

TEST(GlyphCache, EvictionTakesTheOldestChainHeadOnly)
{
    CachePtr c = makeCache(GlyphCache_paths, 4);  // 4 buckets
    const GlyphCacheInfo info = GlyphCache_info(c.get());
    ASSERT_EQ(info.bucketCount, 4u);
    FontEntry e{};
    // Glyphs by bucket.
    std::vector<std::uint32_t> inBucket[4];
    for (std::uint32_t g = 1; g < 400; ++g)
        inBucket[bucketOf(g, 4)].push_back(g);
    const std::size_t item = (info.arenaSize / 6) & ~std::size_t{7};  // six fit
    const std::uint32_t head0 = inBucket[0][0], deep0 = inBucket[0][1];
    const std::uint32_t head1 = inBucket[1][0], head2 = inBucket[2][0], head3 = inBucket[3][0];
    ASSERT_TRUE(put(c.get(), &e, head0, item));  // stamp 0
    ASSERT_TRUE(put(c.get(), &e, deep0, item));  // stamp 1, behind head0
    ASSERT_TRUE(put(c.get(), &e, head1, item));  // 2
    ASSERT_TRUE(put(c.get(), &e, head2, item));  // 3
    ASSERT_TRUE(put(c.get(), &e, head3, item));  // 4
    ASSERT_TRUE(has(c.get(), &e, head0));        // head0 becomes the newest
    ASSERT_TRUE(put(c.get(), &e, inBucket[3][1], item));
    EXPECT_EQ(GlyphCache_info(c.get()).entriesInUse, 6u);
    // The arena is full: the next items evict the oldest heads, head1 and
    // then head2, while deep0, older than both, survives behind head0.
    ASSERT_TRUE(put(c.get(), &e, inBucket[2][1], item));
    EXPECT_FALSE(has(c.get(), &e, head1));  // a miss refreshes nothing
    // Then head2 (stamp 3), before head3 (4).
    ASSERT_TRUE(put(c.get(), &e, inBucket[1][1], item));
    EXPECT_FALSE(has(c.get(), &e, head2));
    EXPECT_TRUE(has(c.get(), &e, head3));
    EXPECT_TRUE(has(c.get(), &e, deep0));
    EXPECT_TRUE(has(c.get(), &e, head0));
}

TEST(GlyphCache, StaysWithinItsBlockUnderChurn)
{
    for (std::uint32_t kind : {GlyphCache_paths, GlyphCache_masks}) {
        CachePtr c = makeCache(kind, 8);
        const GlyphCacheInfo start = GlyphCache_info(c.get());
        FontEntry entries[3]{};
        std::mt19937 rng(kind + 11);
        std::map<std::pair<int, std::uint32_t>, std::size_t> sizes;
        auto key = [&](int e, std::uint32_t g, GlyphMaskKey* mk) -> const void* {
            *mk = GlyphMaskKey{};
            mk->entry = &entries[e];
            mk->glyph = g;
            mk->a = mk->d = 0x10000;
            mk->scale = 1000;
            mk->resolution = 96;
            return mk;
        };
        for (int step = 0; step < 20000; ++step) {
            const int e = static_cast<int>(rng() % 3);
            const std::uint32_t g = rng() % 600;
            GlyphMaskKey mk;
            GlyphPathKey pk = pathKey(&entries[e], g);
            const void* k = kind == GlyphCache_paths ? static_cast<const void*>(&pk) : key(e, g, &mk);
            const std::uint32_t hash = kind == GlyphCache_paths ? g : g + 0x20000;
            if (GlyphCache_lookup(c.get(), k, hash) != nullptr)
                continue;
            const std::size_t size = GlyphCache_blockSize(8 + rng() % 1500);
            if (GlyphCache_reserve(c.get(), k, hash, size) != nullptr)
                sizes[{e, g}] = size;
            const GlyphCacheInfo now = GlyphCache_info(c.get());
            ASSERT_LE(now.entriesInUse, now.entryCount);
            ASSERT_LE(now.arenaFree, now.arenaSize);
            ASSERT_EQ(now.bytes, start.bytes);
        }
        // What is still found, plus the free bytes, is the whole arena.
        std::size_t live = 0;
        std::uint32_t found = 0;
        for (const auto& [id, size] : sizes) {
            GlyphMaskKey mk;
            GlyphPathKey pk = pathKey(&entries[id.first], id.second);
            const void* k = kind == GlyphCache_paths ? static_cast<const void*>(&pk) : key(id.first, id.second, &mk);
            const std::uint32_t hash = kind == GlyphCache_paths ? id.second : id.second + 0x20000;
            if (GlyphCache_lookup(c.get(), k, hash) != nullptr) {
                live += size;
                ++found;
            }
        }
        GlyphCacheInfo end = GlyphCache_info(c.get());
        EXPECT_EQ(found, end.entriesInUse);
        EXPECT_EQ(live + end.arenaFree, end.arenaSize);
        // Purging one entry keeps the others; purging all leaves one free block.
        GlyphCache_purge(c.get(), &entries[0]);
        GlyphCache_purge(c.get(), &entries[1]);
        end = GlyphCache_info(c.get());
        EXPECT_GT(end.entriesInUse, 0u);
        GlyphCache_purge(c.get(), &entries[2]);
        end = GlyphCache_info(c.get());
        EXPECT_EQ(end.entriesInUse, 0u);
        EXPECT_EQ(end.arenaFree, end.arenaSize);
        EXPECT_EQ(end.freeBlocks, 1u);
    }
}

// ---------------------------------------------------------------------------
// Drawing

// An engine with graphics (linear edges, as cairo's) and the font engine
// with default caches, and a format-4 canvas.
class Text : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(Gfx_init(&ctx), 0u);
        Gfx_setTextEdgeTuning(&ctx, 1.0, 0, 0);
        ASSERT_EQ(FontEngine_init(&ctx), 0u);
        ASSERT_EQ(FontEngine_setCacheSizes(&ctx, 256, 256), 0u);
    }
    void TearDown() override
    {
        for (FontInstance* i : instances)
            FontEngine_closeFont(i);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        destroyAll(faces);
        FontEngine_final(&ctx);
        Gfx_final(&ctx);
    }
    Font* open(const std::string& path, std::uint32_t face = 0)
    {
        std::vector<Font*> list;
        EXPECT_EQ(openFile(&ctx, path, &list), 0u) << path;
        Font* f = face < list.size() ? list[face] : nullptr;
        faces.insert(faces.end(), list.begin(), list.end());
        return f;
    }
    FontInstance* instance(std::vector<Font*> fonts)
    {
        FontInstance* i = nullptr;
        EXPECT_EQ(FontEngine_openFontSet(&ctx, fonts.data(), static_cast<std::uint32_t>(fonts.size()), nullptr, &i),
                  0u);
        instances.push_back(i);
        return i;
    }
    void canvas(int width, int height, std::uint32_t dpi)
    {
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        ASSERT_EQ(GfxBitmap_create(&bitmap, width, height, PixelFormat_rgb565, dpi), 0u);
        ASSERT_EQ(GfxSurface_createForBitmap(&ctx, &surface, bitmap), 0u);
        TextPaint_setSolid(&paint, surface, 0xFFFFFFFFu, 255);
    }
    // Coverage (the green channel widened to 8 bits) at column x, stored row r.
    int at(int x, int r) const
    {
        const auto* row = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + r * bitmap->stride);
        const int g = (row[x] >> 5) & 63;
        return g << 2 | g >> 4;
    }
    std::vector<int> pixels() const
    {
        std::vector<int> v;
        for (int r = 0; r < bitmap->height; ++r)
            for (int x = 0; x < bitmap->width; ++x)
                v.push_back(at(x, r));
        return v;
    }
    long inked() const
    {
        long n = 0;
        for (int v : pixels())
            n += v != 0;
        return n;
    }
    // Draws text with its origin at pixel (ox, oy), y up.
    ErrorNumber draw(FontInstance* inst, std::int32_t points, const std::u16string& text, int ox, int oy,
                     std::uint32_t flags = 0, const TextDecoration* decoration = nullptr,
                     const GfxRect* clip = nullptr)
    {
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        t.tx = static_cast<std::int32_t>(std::int64_t{ox} * 65536 / bitmap->resolution);
        t.ty = static_cast<std::int32_t>(std::int64_t{oy} * 65536 / bitmap->resolution);
        return FontEngine_drawText(inst, points * 65536, flags, decoration, text.data(),
                                   static_cast<std::uint32_t>(text.size()), 0, 0, &t, clip, &paint);
    }
    GlyphCacheInfo paths() const { return GlyphCache_info(ctx.fontManager->pathCache); }
    GlyphCacheInfo masks() const { return GlyphCache_info(ctx.fontManager->clipMaskCache); }

    EngineContext ctx;
    std::vector<Font*> faces;
    std::vector<FontInstance*> instances;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    TextPaint paint;
};

std::u16string fromUtf8Hex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return TestStr_u16(bytes);
}

std::string referenceDir()
{
    return GLYPH_REFERENCE_DIR;
}

class ReferenceRun : public Text, public ::testing::WithParamInterface<const char*> {};

// Tolerance: the mean coverage difference over the canvas stays below 2
// (of 255) and at most 0.5% of the pixels differ by more than a quarter:
// cairo computes exact areas where the engine samples 8 x 8 per pixel.
TEST_P(ReferenceRun, MatchesCairoOfTheSameOutlines)
{
    std::ifstream cases(referenceDir() + "/cases.txt");
    std::string line;
    std::vector<std::string> f;
    while (std::getline(cases, line)) {
        std::stringstream s(line);
        std::string field;
        f.clear();
        while (std::getline(s, field, '|'))
            f.push_back(field);
        if (!f.empty() && f[0] == GetParam())
            break;
        f.clear();
    }
    ASSERT_EQ(f.size(), 10u) << "no case " << GetParam();
    const int width = std::stoi(f[5]), height = std::stoi(f[6]);
    Font* font = open(f[1], static_cast<std::uint32_t>(std::stoi(f[2])));
    ASSERT_NE(font, nullptr);
    canvas(width, height, static_cast<std::uint32_t>(std::stoi(f[4])));
    FontInstance* inst = instance({font});
    ASSERT_EQ(draw(inst, std::stoi(f[3]), fromUtf8Hex(f[9]), std::stoi(f[7]), std::stoi(f[8])), 0u);

    std::vector<std::uint8_t> ref = readFile(referenceDir() + "/" + GetParam() + ".pgm");
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    ASSERT_EQ(ref.size(), header.size() + static_cast<std::size_t>(width) * height);
    const std::vector<int> ours = pixels();
    double sum = 0;
    long outliers = 0, ink = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(ours[i] - ref[header.size() + i]);
        sum += d;
        outliers += d > 64;
        ink += ref[header.size() + i] != 0;
    }
    const double mean = sum / static_cast<double>(ours.size());
    std::printf("[ glyphs ] %s: mean difference %.3f, %ld of %zu pixels beyond 64, %ld inked\n", GetParam(), mean,
                outliers, ours.size(), ink);
    EXPECT_GT(ink, 20);
    EXPECT_LT(mean, 2.0);
    EXPECT_LE(outliers, static_cast<long>(ours.size() / 200));
    if (HasFailure()) {
        const std::string out = TestOutput_folder() + "/" + GetParam() + "-FAILED.png";
        EXPECT_EQ(GfxBitmap_writePng(&ctx, bitmap, out.c_str()), 0u);
        std::printf("see %s\n", out.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, ReferenceRun,
                         ::testing::Values("latin12", "latin40", "accents", "italic", "thai", "cjk", "tiny"),
                         [](const auto& p) { return std::string(p.param); });

TEST_F(Text, CachesServeRepeatedGlyphsAndSizesShareOnePath)
{
    Font* font = open(dejaVu);
    canvas(200, 60, 96);
    FontInstance* inst = instance({font});
    ASSERT_EQ(draw(inst, 12, u"Hello", 2, 30), 0u);
    EXPECT_EQ(paths().entriesInUse, 4u);  // H e l o
    EXPECT_EQ(masks().entriesInUse, 4u);
    const std::vector<int> first = pixels();
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    ASSERT_EQ(draw(inst, 12, u"Hello", 2, 30), 0u);
    EXPECT_EQ(pixels(), first);
    EXPECT_EQ(paths().entriesInUse, 4u);
    EXPECT_EQ(masks().entriesInUse, 4u);
    // Another size: the same paths, new masks.
    ASSERT_EQ(draw(inst, 20, u"Hello", 2, 5), 0u);
    EXPECT_EQ(paths().entriesInUse, 4u);
    EXPECT_EQ(masks().entriesInUse, 8u);
    // Closing the last instance of the font drops its glyphs from both.
    FontEngine_closeFont(inst);
    instances.clear();
    EXPECT_EQ(paths().entriesInUse, 0u);
    EXPECT_EQ(masks().entriesInUse, 0u);
    EXPECT_EQ(masks().arenaFree, masks().arenaSize);
}

TEST_F(Text, PathsMasksAndNoCachesDrawAlike)
{
    // Single glyphs with their origins on whole pixels: masks are placed on
    // whole pixels, paths anywhere.
    Font* font = open(dejaVu);
    canvas(120, 40, 72);
    FontInstance* inst = instance({font});
    auto drawAll = [&](std::uint32_t flags) {
        EXPECT_EQ(GfxSurface_fillColour(surface, 0), 0u);
        EXPECT_EQ(draw(inst, 18, u"W", 3, 10, flags), 0u);
        EXPECT_EQ(draw(inst, 18, u"g", 40, 10, flags), 0u);
        EXPECT_EQ(draw(inst, 18, u"\u00e9", 70, 10, flags), 0u);
        return pixels();
    };
    const std::vector<int> masked = drawAll(0);
    auto meanDifference = [&](const std::vector<int>& other) {
        double sum = 0;
        for (std::size_t i = 0; i < other.size(); ++i)
            sum += std::abs(masked[i] - other[i]);
        return sum / static_cast<double>(other.size());
    };
    EXPECT_LT(meanDifference(drawAll(RunFlag_noMaskCache)), 0.5);
    EXPECT_EQ(masks().entriesInUse, 3u);  // the path draws added none
    ASSERT_EQ(FontEngine_setCacheSizes(&ctx, 0, 0), 0u);
    EXPECT_LT(meanDifference(drawAll(0)), 0.5);
    EXPECT_EQ(ctx.fontManager->pathCache, nullptr);
}

// Rows (stored, top first) in which column x is fully covered.
std::vector<int> solidRows(const Text& t, int x, int height)
{
    std::vector<int> rows;
    for (int r = 0; r < height; ++r)
        if (t.at(x, r) >= 250)
            rows.push_back(r);
    return rows;
}

// The stored rows a line from lo to hi design units above a baseline at
// pixel row baseline (from the bottom) covers wholly, k pixels per unit.
std::pair<int, int> lineRows(int height, int baseline, double lo, double hi, double k)
{
    const int yLow = static_cast<int>(std::ceil(baseline + lo * k));
    const int yHigh = static_cast<int>(std::floor(baseline + hi * k)) - 1;
    return {height - 1 - yHigh, height - 1 - yLow};
}

TEST_F(Text, DecorationsLieWhereTheFontPutsThem)
{
    Font* font = open(dejaVu);
    const int height = 120, baseline = 40;
    canvas(400, height, 72);
    FontInstance* inst = instance({font});
    // 72 pt at 72 dpi: one em is 72 pixels. Positions from the font record
    // in design units: u = unitsPerEm / 16384 of its values.
    const double u = font->unitsPerEm / 16384.0, k = 72.0 / font->unitsPerEm;
    const double t = std::floor(font->unitsPerEm * double(font->lineThickness) / 16384);
    const double under = std::trunc(u * font->underlinePosition), over = std::trunc(u * font->overlinePosition);
    auto expectLine = [&](const std::vector<int>& rows, double lo, double hi, const char* what) {
        const auto [first, last] = lineRows(height, baseline, lo, hi, k);
        ASSERT_FALSE(rows.empty()) << what;
        EXPECT_NEAR(rows.front(), first, 1) << what;
        EXPECT_NEAR(rows.back(), last, 1) << what;
    };
    // Spaces draw no glyphs: only the lines show.
    TextDecoration deco = {1, 0, 1};
    ASSERT_EQ(draw(inst, 72, u"    ", 10, baseline, RunFlag_underline, &deco), 0u);
    const std::vector<int> once = solidRows(*this, 60, height);
    expectLine(once, under - t, under, "underline");
    // Its length: four space advances (651 units each) from x = 10.
    const int end = 10 + static_cast<int>(4 * 651 * k);
    EXPECT_GE(at(11, once.front()), 250);
    EXPECT_EQ(at(8, once.front()), 0);
    EXPECT_GE(at(end - 2, once.front()), 250);
    EXPECT_EQ(at(end + 2, once.front()), 0);

    // Double underline: lines at - t and - 3t below the underline position.
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    deco.underlineCount = 2;
    ASSERT_EQ(draw(inst, 72, u"    ", 10, baseline, RunFlag_underline, &deco), 0u);
    std::vector<int> twice = solidRows(*this, 60, height);
    std::vector<int> second(std::find_if(twice.begin(), twice.end(), [&](int r) { return r > once.back() + 1; }),
                            twice.end());
    expectLine(second, under - 3 * t, under - 2 * t, "second underline");

    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    ASSERT_EQ(draw(inst, 72, u"    ", 10, baseline, RunFlag_overline, &deco), 0u);
    expectLine(solidRows(*this, 60, height), over - t, over, "overline");
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    ASSERT_EQ(draw(inst, 72, u"    ", 10, baseline, RunFlag_lineThrough, &deco), 0u);
    expectLine(solidRows(*this, 60, height), std::trunc(over / 3) - t, std::trunc(over / 3), "line-through");
    // A thickness of the caller's: 1/16 inch, 4.5 pixels.
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    deco = {1, 65536 / 16, 1};
    ASSERT_EQ(draw(inst, 72, u"    ", 10, baseline, RunFlag_underline, &deco), 0u);
    const std::vector<int> thick = solidRows(*this, 60, height);
    EXPECT_GE(thick.size(), 3u);
    EXPECT_LE(thick.size(), 5u);
}

TEST_F(Text, UnderlinesStopAtSpacesUnlessContinuous)
{
    Font* font = open(dejaVu);
    const int height = 60, baseline = 20;
    canvas(300, height, 72);
    FontInstance* inst = instance({font});
    const double k = 36.0 / font->unitsPerEm;  // 36 pt at 72 dpi
    const double under = std::trunc(font->unitsPerEm * double(font->underlinePosition) / 16384);
    const double t = std::floor(font->unitsPerEm * double(font->lineThickness) / 16384);
    // The line is under two pixels high: its middle row is mostly covered.
    const int row = lineRows(height, baseline, under - t, under, k).first;
    TextDecoration deco = {1, 0, 0};
    ASSERT_EQ(draw(inst, 36, u"ab cd", 10, baseline, RunFlag_underline, &deco), 0u);
    // The space lies between the advances of "ab" and "ab ".
    const int spaceStart = 10 + static_cast<int>((1255 + 1300) * k) + 1;
    const int spaceEnd = 10 + static_cast<int>((1255 + 1300 + 651) * k) - 1;
    EXPECT_GE(at(12, row), 128);
    EXPECT_EQ(at((spaceStart + spaceEnd) / 2, row), 0);
    EXPECT_GE(at(spaceEnd + 4, row), 128);
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    deco.continuous = 1;
    ASSERT_EQ(draw(inst, 36, u"ab cd", 10, baseline, RunFlag_underline, &deco), 0u);
    EXPECT_GE(at((spaceStart + spaceEnd) / 2, row), 128);
}

// Right to left, the words come in the other order ("dc ba") and so do the
// underline's segments: the gap sits after "cd", and the line covers the
// run's whole width, no more.
TEST_F(Text, UnderlinesOfRightToLeftRunsFollowTheirWords)
{
    Font* font = open(dejaVu);
    const int height = 60, baseline = 20;
    canvas(300, height, 72);
    FontInstance* inst = instance({font});
    const double k = 36.0 / font->unitsPerEm;
    const double under = std::trunc(font->unitsPerEm * double(font->underlinePosition) / 16384);
    const double t = std::floor(font->unitsPerEm * double(font->lineThickness) / 16384);
    const int row = lineRows(height, baseline, under - t, under, k).first;
    TextDecoration deco = {1, 0, 0};
    ASSERT_EQ(draw(inst, 36, u"ab cd", 10, baseline, RunFlag_underline | RunFlag_rightToLeft, &deco), 0u);
    // Advances: c 1126, d 1300, space 651, a 1255, b 1300.
    const int spaceStart = 10 + static_cast<int>((1126 + 1300) * k) + 1;
    const int spaceEnd = 10 + static_cast<int>((1126 + 1300 + 651) * k) - 1;
    const int end = 10 + static_cast<int>((1126 + 1300 + 651 + 1255 + 1300) * k);
    EXPECT_GE(at(12, row), 128);
    EXPECT_GE(at(spaceStart - 3, row), 128);
    EXPECT_EQ(at((spaceStart + spaceEnd) / 2, row), 0);
    EXPECT_GE(at(spaceEnd + 4, row), 128);
    EXPECT_GE(at(end - 2, row), 128);
    EXPECT_EQ(at(end + 2, row), 0);
    EXPECT_EQ(at(8, row), 0);
    // Continuous: one line over the whole run, the same extent.
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    deco.continuous = 1;
    ASSERT_EQ(draw(inst, 36, u"ab cd", 10, baseline, RunFlag_underline | RunFlag_rightToLeft, &deco), 0u);
    EXPECT_GE(at((spaceStart + spaceEnd) / 2, row), 128);
    EXPECT_GE(at(end - 2, row), 128);
    EXPECT_EQ(at(end + 2, row), 0);
    EXPECT_EQ(at(8, row), 0);
}

struct Visited {
    std::vector<std::uint32_t> index;
    std::vector<std::int32_t> pen;
};

ErrorNumber recordVisit(GlyphVisit* v)
{
    auto* out = static_cast<Visited*>(v->user);
    out->index.push_back(v->index);
    out->pen.push_back(v->pen);
    return 0;
}

TEST_F(Text, ClipLimitsTheGlyphsVisited)
{
    Font* font = open(dejaVu);
    FontInstance* inst = instance({font});
    const std::u16string text(200, u'x');  // advance 1212 units each
    const std::int32_t size = 10 * 65536;
    auto walk = [&](const GfxRect* clip, std::uint32_t flags = 0) {
        Visited v;
        EXPECT_EQ(FontEngine_walkRun(inst, size, flags, nullptr, text.data(), 200, 0, 0, nullptr, clip, nullptr,
                                     recordVisit, &v),
                  0u);
        return v;
    };
    EXPECT_EQ(walk(nullptr).index.size(), 200u);
    // 10 pt: one x advances 1212/2048 em, 5386 units of 1/65536 inch; its
    // side bearing is 262 of them. The clip spans inches 5 to 10.
    const GfxRect middle = {5 * 65536, -65536, 10 * 65536, 65536};
    const Visited v = walk(&middle);
    ASSERT_FALSE(v.index.empty());
    EXPECT_EQ(v.index.front(), 60u);  // 61 x 5386 > 5 x 65536
    EXPECT_EQ(v.index.back(), 121u);  // 121 x 5386 + 262 < 10 x 65536
    for (std::size_t i = 1; i < v.index.size(); ++i)
        EXPECT_EQ(v.index[i], v.index[i - 1] + 1);
    for (std::int32_t pen : v.pen) {
        EXPECT_GT(pen + 5386, middle.x0);
        EXPECT_LT(pen, middle.x1);
    }
    const GfxRect whole = {-65536, -65536, 100 * 65536, 65536};
    EXPECT_EQ(walk(&whole).index.size(), 200u);
    const GfxRect below = {0, -10 * 65536, 100 * 65536, -5 * 65536};
    EXPECT_TRUE(walk(&below).index.empty());
    // Right to left: the last character first, at pen 0.
    const Visited r = walk(nullptr, RunFlag_rightToLeft);
    ASSERT_EQ(r.index.size(), 200u);
    EXPECT_EQ(r.index.front(), 199u);
    EXPECT_EQ(r.pen.front(), 0);
    EXPECT_EQ(r.index.back(), 0u);
}

TEST_F(Text, SpacingWidensThePenSteps)
{
    Font* font = open(dejaVu);
    FontInstance* inst = instance({font});
    const std::u16string text = u"a b";
    Visited plain, spaced;
    ASSERT_EQ(FontEngine_walkRun(inst, 10 * 65536, 0, nullptr, text.data(), 3, 0, 0, nullptr, nullptr, nullptr,
                                 recordVisit, &plain),
              0u);
    // Letter spacing 0.1 inch after every character, word spacing 0.2 inch
    // more after the space; the space itself is not visited.
    ASSERT_EQ(FontEngine_walkRun(inst, 10 * 65536, 0, nullptr, text.data(), 3, 6554, 13107, nullptr, nullptr,
                                 nullptr, recordVisit, &spaced),
              0u);
    ASSERT_EQ(plain.pen.size(), 2u);
    ASSERT_EQ(spaced.pen.size(), 2u);
    const std::int32_t widened = (spaced.pen[1] - spaced.pen[0]) - (plain.pen[1] - plain.pen[0]);
    EXPECT_NEAR(widened, 2 * 6554 + 13107, 4);
}

// Ink bounds {x0, y0, x1, y1} in stored rows, or all -1 without ink.
std::array<int, 4> inkBounds(const Text& t, int width, int height)
{
    std::array<int, 4> b = {-1, -1, -1, -1};
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            if (t.at(x, r) > 64) {
                if (b[0] < 0)
                    b = {x, r, x, r};
                b[0] = std::min(b[0], x), b[1] = std::min(b[1], r);
                b[2] = std::max(b[2], x), b[3] = std::max(b[3], r);
            }
    return b;
}

TEST_F(Text, RotatedRunsRunUpward)
{
    Font* font = open(dejaVu);
    FontInstance* inst = instance({font});
    const std::u16string text = u"Hello, world";
    for (std::uint32_t flags : {0u, std::uint32_t{RunFlag_noMaskCache}}) {
        canvas(80, 200, 96);
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        GfxTransform_rotate(&t, 90 * 65536);  // counter-clockwise: the baseline runs up
        t.tx = 40 * 65536 / 96;
        t.ty = 10 * 65536 / 96;
        ASSERT_EQ(FontEngine_drawText(inst, 14 * 65536, flags, nullptr, text.data(),
                                      static_cast<std::uint32_t>(text.size()), 0, 0, &t, nullptr, &paint),
                  0u);
        const std::array<int, 4> b = inkBounds(*this, 80, 200);
        ASSERT_GE(b[0], 0) << flags;
        EXPECT_GT(b[3] - b[1], 3 * (b[2] - b[0])) << flags;  // tall and narrow
        EXPECT_LE(b[3], 200 - 1 - 8) << flags;                 // starts at the origin, goes up
        EXPECT_LE(b[2], 41) << flags;                          // the ascenders lie left of the baseline
        EXPECT_GE(b[0], 20) << flags;
    }
    // The paint record's extra transform applies after the run's: the same
    // picture, drawn through it.
    const std::vector<int> direct = pixels();
    canvas(80, 200, 96);
    GfxTransform rotate, place;
    GfxTransform_setIdentity(&rotate);
    GfxTransform_rotate(&rotate, 90 * 65536);
    GfxTransform_setIdentity(&place);
    place.tx = 40 * 65536 / 96;
    place.ty = 10 * 65536 / 96;
    paint.extra = &place;
    ASSERT_EQ(FontEngine_drawText(inst, 14 * 65536, RunFlag_noMaskCache, nullptr, text.data(),
                                  static_cast<std::uint32_t>(text.size()), 0, 0, &rotate, nullptr, &paint),
              0u);
    EXPECT_EQ(pixels(), direct);
}

TEST_F(Text, UnmappedCharactersDrawTheFirstFontsMissingGlyph)
{
    Font* font = open(dejaVu);
    canvas(100, 40, 72);
    FontInstance* inst = instance({font});
    const std::u16string text = u"\uE000";  // private use: DejaVu Sans has none
    ASSERT_EQ(draw(inst, 24, text, 5, 10), 0u);
    EXPECT_GT(inked(), 20);  // the missing-glyph box
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    ASSERT_EQ(draw(inst, 24, text, 5, 10, RunFlag_skipUnmapped), 0u);
    EXPECT_EQ(inked(), 0);
}

TEST_F(Text, FallbackFontDrawsWhatTheFirstLacks)
{
    Font* latin = open(dejaVu);
    Font* thai = open("/usr/share/fonts/truetype/tlwg/Garuda.ttf");
    canvas(200, 40, 72);
    FontInstance* inst = instance({latin, thai});
    ASSERT_EQ(draw(inst, 24, u"\u0e01", 5, 10), 0u);  // ko kai: only in Garuda
    const long withFallback = inked();
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    FontInstance* alone = instance({latin});
    ASSERT_EQ(draw(alone, 24, u"\u0e01", 5, 10, RunFlag_skipUnmapped), 0u);
    EXPECT_EQ(inked(), 0);
    EXPECT_GT(withFallback, 30);
}

TEST_F(Text, CostEstimateCountsCachedMasks)
{
    Font* font = open(dejaVu);
    canvas(200, 40, 96);
    FontInstance* inst = instance({font});
    const std::int32_t costs[2] = {2, 379};
    std::int64_t total = -1;
    const std::u16string text = u"Hello";
    ASSERT_EQ(FontEngine_estimateTextCost(inst, 12 * 65536, RunFlag_underline, nullptr, text.data(), 5, 0, 0,
                                          nullptr, nullptr, &paint, costs, &total),
              0u);
    EXPECT_EQ(total, 5 * 379);
    ASSERT_EQ(draw(inst, 12, text, 0, 0), 0u);
    ASSERT_EQ(FontEngine_estimateTextCost(inst, 12 * 65536, 0, nullptr, text.data(), 5, 0, 0, nullptr, nullptr,
                                          &paint, costs, &total),
              0u);
    EXPECT_EQ(total, 5 * 2);
    EXPECT_EQ(masks().entriesInUse, 4u);  // the estimate drew nothing, decorations included
}

TEST_F(Text, NullAndEmptyArguments)
{
    Font* font = open(dejaVu);
    canvas(50, 20, 96);
    FontInstance* inst = instance({font});
    const std::u16string text = u"a";
    EXPECT_EQ(FontEngine_drawText(nullptr, 65536, 0, nullptr, text.data(), 1, 0, 0, nullptr, nullptr, &paint),
              Err_nullArgument);
    EXPECT_EQ(FontEngine_drawText(inst, 65536, 0, nullptr, text.data(), 1, 0, 0, nullptr, nullptr, nullptr),
              Err_nullArgument);
    EXPECT_EQ(FontEngine_drawText(inst, 12 * 65536, 0, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, &paint), 0u);
    EXPECT_EQ(FontEngine_drawText(inst, 12 * 65536, 0, nullptr, text.data(), 0, 0, 0, nullptr, nullptr, &paint), 0u);
    // Absurd sizes draw what fits (or nothing) without failing.
    EXPECT_EQ(FontEngine_drawText(inst, 1, 0, nullptr, text.data(), 1, 0, 0, nullptr, nullptr, &paint), 0u);
    EXPECT_EQ(FontEngine_drawText(inst, 0x7FFFFFFF, 0, nullptr, text.data(), 1, 0, 0, nullptr, nullptr, &paint), 0u);
}

// Every allocation of a draw (run buffer, font tables read on first use,
// paths, masks, raster buffers), failed in turn with every later one: the
// draw reports 1 and the engine draws correctly afterwards.
TEST_F(Text, AllocationFailuresEndDrawsCleanly)
{
    const TextDecoration deco = {2, 0, 0};
    FontInstance* inst = nullptr;
    long run = 0;
    // Fresh fonts for each run: their tables are read again on first use.
    auto setUp = [&] {
        Font* latin = open(dejaVu);
        Font* cjk = open("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
        inst = instance({latin, cjk});
        ASSERT_EQ(FontEngine_setCacheSizes(&ctx, 256, run % 3 == 0 ? 0 : 256), 0u);
        canvas(160, 40, 96);
    };
    setUp();
    const long failing = AllocFailure_loop(
        [&] { return draw(inst, 14, u"H\u00e9 \u65e5", 2, 10, RunFlag_underline | RunFlag_kerning, &deco); },
        [&](const AllocFailureStep& step) {
            if (step.error != 0) {
                EXPECT_EQ(step.error, Err_outOfMemory) << "n=" << step.n;
                EXPECT_TRUE(step.injected) << "n=" << step.n;
                ASSERT_EQ(draw(inst, 14, u"H\u00e9 \u65e5", 2, 10, RunFlag_underline, &deco), 0u) << "n=" << step.n;
            }
            EXPECT_GT(inked(), 100) << "n=" << step.n;
            for (FontInstance* i : instances)
                FontEngine_closeFont(i);
            instances.clear();
            destroyAll(faces);
            ++run;
            setUp();
        },
        {5000, true});
    EXPECT_GE(failing, 30);
    std::printf("[ glyphs ] %ld allocations failed in turn\n", failing);
}

// ---------------------------------------------------------------------------
// Measured runs: built once, measured and drawn

struct SharedRunCase {
    const char* id;
    std::u16string text;
    std::uint32_t flags;
    std::int32_t letterSpacing, wordSpacing;
    bool clipped;
};

void PrintTo(const SharedRunCase& c, std::ostream* os)
{
    *os << c.id;
}

class SharedRun : public Text, public ::testing::WithParamInterface<SharedRunCase> {};

// A run built once measures as FontEngine_measureText measures its text and
// draws the pixels FontEngine_drawText draws.
TEST_P(SharedRun, MeasuresAndDrawsAsTheTextCalls)
{
    const SharedRunCase& c = GetParam();
    FontInstance* inst = instance({open(dejaVu), open("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")});
    const TextDecoration deco = {2, 0, 0};
    const TextRunStyle style = {14 * 65536, c.flags, &deco, c.letterSpacing, c.wordSpacing};
    const auto length = static_cast<std::uint32_t>(c.text.size());
    for (std::int32_t maxWidth : {0x7FFFFFFF, 65536, 65536 / 4}) {
        SCOPED_TRACE(maxWidth);
        std::uint32_t fitText = 0, fitRun = 0;
        std::int32_t boxText[4], boxRun[4];
        ASSERT_EQ(FontEngine_measureText(inst, style.size, style.flags, &deco, maxWidth, c.text.data(), length,
                                         c.letterSpacing, c.wordSpacing, &fitText, boxText),
                  0u);
        MeasuredRun run = {};
        ASSERT_EQ(FontEngine_buildMeasuredRun(inst, &style, c.text.data(), length, &run), 0u);
        ASSERT_EQ(FontEngine_measureRun(&run, maxWidth, &fitRun, boxRun), 0u);
        EXPECT_EQ(fitRun, fitText);
        EXPECT_EQ(std::vector<std::int32_t>(boxRun, boxRun + 4), std::vector<std::int32_t>(boxText, boxText + 4));
        FontEngine_releaseMeasuredRun(&run);
    }

    canvas(300, 60, 96);
    const GfxRect clip = {0, 0, 65536 / 2, 65536};  // half an inch: cuts the run
    GfxTransform t;
    GfxTransform_setIdentity(&t);
    t.tx = 4 * 65536 / 96;
    t.ty = 30 * 65536 / 96;
    ASSERT_EQ(FontEngine_drawText(inst, style.size, style.flags, &deco, c.text.data(), length, c.letterSpacing,
                                  c.wordSpacing, &t, c.clipped ? &clip : nullptr, &paint),
              0u);
    const std::vector<int> byText = pixels();
    EXPECT_GT(inked(), 50);
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    MeasuredRun run = {};
    ASSERT_EQ(FontEngine_buildMeasuredRun(inst, &style, c.text.data(), length, &run), 0u);
    ASSERT_EQ(FontEngine_drawMeasuredRun(&run, length, &t, c.clipped ? &clip : nullptr, &paint), 0u);
    EXPECT_TRUE(pixels() == byText);
    FontEngine_releaseMeasuredRun(&run);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SharedRun,
    ::testing::Values(SharedRunCase{"plain", u"Hello, world", 0, 0, 0, false},
                      SharedRunCase{"kernedUnderlined", u"AVATAR Wave", RunFlag_kerning | RunFlag_underline, 0, 0,
                                    false},
                      SharedRunCase{"spacedRightToLeft", u"ab cd ef", RunFlag_rightToLeft | RunFlag_overline,
                                    65536 / 50, 65536 / 20, false},
                      SharedRunCase{"fallbackCollapsed", u"x  \u65e5\u672c\n\n y",
                                    RunFlag_collapseSpace | RunFlag_lineThrough, 0, 0, false},
                      SharedRunCase{"clipped", u"The quick brown fox jumps over", RunFlag_underline, 0, 0, true}),
    [](const auto& p) { return std::string(p.param.id); });

// Text of characters below 256 is measured from the instance's advance
// table, not from a built run: every case must give the fit and box of the
// run built for it, at every width, whatever the spacing and white space.
TEST_F(Text, LatinTextMeasuresAsItsBuiltRun)
{
    struct Case {
        const char* id;
        std::u16string text;
        std::uint32_t flags;
        std::int32_t letterSpacing, wordSpacing;
    };
    std::u16string prose;
    for (int i = 0; prose.size() < 400; ++i)
        prose += i % 7 == 6 ? u"  " : i % 11 == 10 ? u"\u00e9t\u00e9 \u00b6 " : u"words ";
    const Case cases[] = {
        {"plain", u"The quick brown fox", 0, 0, 0},
        {"collapsedRuns", u"a \t\n  b\r\rc  ", RunFlag_collapseSpace, 0, 0},
        {"leadingSpaces", u"   x", RunFlag_collapseSpace, 0, 65536 / 10},
        {"uncollapsedControls", u"a\tb\nc\x01d", 0, 0, 0},
        {"latin1", u"caf\u00e9 na\u00efve \u00a0\u00bd\u00ff", RunFlag_underline, 0, 0},
        {"spacing", u"ab cd  ef", RunFlag_collapseSpace, 65536 / 40, 65536 / 12},
        {"negativeSpacing", u"tight text here", 0, -65536 / 60, -65536 / 30},
        {"softHyphenFirst", u"\u00adhy\u00adphen", 0, 0, 0},
        {"spacesFontFirst", std::u16string(u"\0x y", 4), RunFlag_collapseSpace, 0, 0},
        {"beyondTheTable", u"x\u2014y z", RunFlag_collapseSpace, 0, 0},
        {"kerned", u"AVATAR Wave To", RunFlag_kerning | RunFlag_overline, 0, 0},
        {"kernedCollapsed", u"AV  AV\tWA\n\nTo", RunFlag_kerning | RunFlag_collapseSpace, 65536 / 90, 0},
        {"longProse", prose, RunFlag_collapseSpace | RunFlag_lineThrough, 0, 65536 / 50},
        {"longKernedProse", prose, RunFlag_collapseSpace | RunFlag_kerning, 0, 0},
    };
    Font* spaces = FontEngine_spacesFont(&ctx);
    // Liberation Sans kerns its pairs.
    FontInstance* plain = instance({open("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"), spaces});
    FontInstance* spacesFirst = instance({spaces, open(dejaVu)});
    const TextDecoration deco = {1, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        FontInstance* inst = c.text[0] == 0 ? spacesFirst : plain;
        const TextRunStyle style = {11 * 65536, c.flags, &deco, c.letterSpacing, c.wordSpacing};
        const auto length = static_cast<std::uint32_t>(c.text.size());
        MeasuredRun run = {};
        ASSERT_EQ(FontEngine_buildMeasuredRun(inst, &style, c.text.data(), length, &run), 0u);
        std::int32_t whole[4];
        ASSERT_EQ(FontEngine_measureRun(&run, 0x7FFFFFFF, nullptr, whole), 0u);
        for (std::int32_t maxWidth : {0x7FFFFFFF, whole[2], whole[2] - 1, whole[2] / 2, whole[2] / 5, 1, 0, -5}) {
            SCOPED_TRACE(maxWidth);
            std::uint32_t fitText = 99, fitRun = 98;
            std::int32_t boxText[4], boxRun[4];
            ASSERT_EQ(FontEngine_measureText(inst, style.size, style.flags, &deco, maxWidth, c.text.data(), length,
                                             c.letterSpacing, c.wordSpacing, &fitText, boxText),
                      0u);
            ASSERT_EQ(FontEngine_measureRun(&run, maxWidth, &fitRun, boxRun), 0u);
            EXPECT_EQ(fitText, fitRun);
            EXPECT_EQ(std::vector<std::int32_t>(boxText, boxText + 4), std::vector<std::int32_t>(boxRun, boxRun + 4));
        }
        FontEngine_releaseMeasuredRun(&run);
    }
}

// Parts of a text measured together (the words of a table cell) give each
// part's width as measuring that part alone does: every part of each text,
// kerned pairs split or not, with spacing, collapsed white space, characters
// past the advance table and characters of another font; the first part
// kept as a measure of it alone keeps it.
TEST_F(Text, SpansMeasureAsEachPartAlone)
{
    struct Case {
        const char* id;
        std::u16string text;
        std::uint32_t flags;
        std::int32_t letterSpacing, wordSpacing;
    };
    const Case cases[] = {
        {"kerned", u"AVATAR To Wa", RunFlag_kerning, 0, 0},
        {"spacing", u"ab cd  e", RunFlag_collapseSpace | RunFlag_kerning, 65536 / 40, 65536 / 12},
        {"negativeSpacing", u"AV x  y", RunFlag_kerning, -65536 / 60, -65536 / 30},
        {"collapsed", u"a \t\n b  c ", RunFlag_collapseSpace, 0, 0},
        {"beyondTheTable", u"To\u2014AV x", RunFlag_kerning, 0, 0},
        {"spacesFontFirst", std::u16string(u"\0x y\0", 5), RunFlag_collapseSpace, 0, 0},
        {"firstWithoutAdvance", u"\u00adAV\u00ad", RunFlag_kerning, 0, 0},
    };
    Font* spaces = FontEngine_spacesFont(&ctx);
    FontInstance* plain = instance({open("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"), spaces});
    FontInstance* spacesFirst = instance({spaces, open(dejaVu)});
    const TextDecoration deco = {1, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        FontInstance* inst = c.text[0] == 0 ? spacesFirst : plain;
        const TextRunStyle style = {11 * 65536, c.flags, &deco, c.letterSpacing, c.wordSpacing};
        const auto n = static_cast<std::uint32_t>(c.text.size());
        // Every part, the whole text first, and an empty one.
        std::vector<FontSpan> spans = {{0, n}, {2, 2}};
        for (std::uint32_t from = 0; from < n; ++from)
            for (std::uint32_t to = from + 1; to <= n; ++to)
                spans.push_back({from, to});
        std::vector<std::int32_t> widths(spans.size(), -7);
        FontKeptMeasure kept{};
        ASSERT_EQ(FontEngine_measureSpans(inst, &style, c.text.data(), spans.data(),
                                          static_cast<std::uint32_t>(spans.size()), widths.data(), &kept),
                  0u);
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const FontSpan s = spans[k];
            std::int32_t box[4] = {0, 0, 0, 0};
            ASSERT_EQ(FontEngine_measureText(inst, style.size, style.flags, &deco, 0x7FFFFFFF, c.text.data() + s.from,
                                             s.to - s.from, style.letterSpacing, style.wordSpacing, nullptr, box),
                      0u);
            EXPECT_EQ(widths[k], std::max(box[2] - box[0], 0)) << s.from << ".." << s.to;
        }
        // Kept as measureAndKeep keeps the whole text (or not, with negative
        // spacing).
        FontKeptMeasure alone{};
        std::int32_t box[4];
        ASSERT_EQ(FontEngine_measureAndKeep(inst, style.size, style.flags, &deco, c.text.data(), n,
                                            style.letterSpacing, style.wordSpacing, box, &alone),
                  0u);
        ASSERT_EQ(kept.instance, alone.instance);
        if (alone.instance != nullptr) {
            EXPECT_EQ(kept.units, alone.units);
            EXPECT_EQ(std::vector<std::int32_t>(kept.box, kept.box + 4),
                      std::vector<std::int32_t>(alone.box, alone.box + 4));
            EXPECT_EQ(kept.length, n);
        }
    }
    // No instance: an error, every width 0.
    const FontSpan one = {0, 1};
    std::int32_t w = 5;
    const TextRunStyle style = {11 * 65536, 0, nullptr, 0, 0};
    EXPECT_EQ(FontEngine_measureSpans(nullptr, &style, u"x", &one, 1, &w, nullptr), Err_nullArgument);
    EXPECT_EQ(w, 0);
}

// A line as layout sets it: measured against a width, then the characters
// that fit drawn from the same run, as drawing them alone would.
TEST_F(Text, MeasuredRunDrawsTheCharactersThatFit)
{
    FontInstance* inst = instance({open(dejaVu)});
    const std::u16string text = u"Lines are measured once and then drawn";
    const TextRunStyle style = {12 * 65536, RunFlag_underline, nullptr, 0, 0};
    MeasuredRun run = {};
    ASSERT_EQ(FontEngine_buildMeasuredRun(inst, &style, text.data(), static_cast<std::uint32_t>(text.size()), &run),
              0u);
    std::uint32_t fit = 0;
    std::int32_t box[4];
    ASSERT_EQ(FontEngine_measureRun(&run, 65536, &fit, box), 0u);  // an inch
    ASSERT_GT(fit, 5u);
    ASSERT_LT(fit, text.size());
    EXPECT_LE(box[2], 65536);
    canvas(200, 40, 96);
    ASSERT_EQ(draw(inst, 12, text.substr(0, fit), 2, 20, RunFlag_underline), 0u);
    const std::vector<int> alone = pixels();
    ASSERT_EQ(GfxSurface_fillColour(surface, 0), 0u);
    GfxTransform t;
    GfxTransform_setIdentity(&t);
    t.tx = 2 * 65536 / 96;
    t.ty = 20 * 65536 / 96;
    ASSERT_EQ(FontEngine_drawMeasuredRun(&run, fit, &t, nullptr, &paint), 0u);
    EXPECT_TRUE(pixels() == alone);

    // Built again into the same record: a longer text grows its buffer, a
    // failed build leaves an empty run that measures and draws nothing.
    const std::u16string longer(500, u'w');
    ASSERT_EQ(FontEngine_buildMeasuredRun(inst, &style, longer.data(), 500, &run), 0u);
    ASSERT_EQ(FontEngine_measureRun(&run, 0x7FFFFFFF, &fit, box), 0u);
    EXPECT_EQ(fit, 500u);
    EXPECT_EQ(FontEngine_buildMeasuredRun(inst, nullptr, text.data(), 3, &run), Err_nullArgument);
    EXPECT_EQ(FontEngine_measureRun(&run, 0x7FFFFFFF, &fit, box), Err_nullArgument);
    EXPECT_EQ(FontEngine_drawMeasuredRun(&run, 3, nullptr, nullptr, &paint), Err_nullArgument);
    EXPECT_EQ(FontEngine_buildMeasuredRun(inst, &style, text.data(), 3, nullptr), Err_nullArgument);
    ASSERT_EQ(FontEngine_buildMeasuredRun(inst, &style, text.data(), 3, &run), 0u);
    EXPECT_EQ(FontEngine_drawMeasuredRun(&run, 3, nullptr, nullptr, nullptr), Err_nullArgument);
    FontEngine_releaseMeasuredRun(&run);
    EXPECT_EQ(run.storage, nullptr);
    FontEngine_releaseMeasuredRun(nullptr);

    // Out of memory while building: 1, and the record holds nothing.
    const long failing = AllocFailure_loop(
        [&] {
            ErrorNumber e = FontEngine_buildMeasuredRun(inst, &style, longer.data(), 500, &run);
            if (e != 0) {
                EXPECT_EQ(run.instance, nullptr);
            }
            FontEngine_releaseMeasuredRun(&run);
            return e;
        });
    EXPECT_GE(failing, 1);
}

TEST_F(Text, OutlineErrorsReachTheCaller)
{
    std::vector<Font*> list;
    ASSERT_EQ(openFile(&ctx, dataFile("cycle-self.ttf"), &list), 0u);
    faces.insert(faces.end(), list.begin(), list.end());
    canvas(50, 20, 96);
    FontInstance* inst = instance({list[0]});
    GlyphPaintState s = {};
    s.maskMode = 1;
    s.manager = ctx.fontManager;
    s.entry = inst->entries[0];
    s.paint = &paint;
    s.surface = surface;
    s.resolution = 96;
    GfxTransform_setIdentity(&s.transform);
    s.scale = 1000;
    FontEngine_lock(&ctx);
    EXPECT_EQ(FontEngine_paintGlyph(&s, 3, 0, 0), Err_fontSelfReference);
    EXPECT_EQ(paths().entriesInUse, 0u);
    FontEngine_unlock(&ctx);
}

// A document's registered font may be released while an instance still
// draws with it: lookups stop finding it at once, the instance keeps
// drawing the same glyphs, and the font goes with the last instance. A
// font nothing uses goes at once. Either way the caches hold nothing of it
// afterwards and other text still draws.
TEST_F(Text, ReleasedRegisteredFontsLiveUntilTheirLastInstance)
{
    const auto dropCanvas = [this] {
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        surface = nullptr;
        bitmap = nullptr;
    };
    Font* other = open(dejaVu);
    FontInstance* otherInstance = instance({other});
    canvas(120, 30, 96);
    ASSERT_EQ(draw(otherInstance, 12, u"warm up", 2, 8), 0u);
    const std::vector<std::uint8_t> bytes = readFile(dejaVu);
    ASSERT_FALSE(bytes.empty());
    // The registered list keeps its array once made.
    Font* first = nullptr;
    ASSERT_EQ(FontEngine_createTrueTypeFont(heapCopy(bytes.data(), bytes.size()), bytes.size(), &ctx, &first,
                                            CmapChoice_unicode, 0),
              0u);
    FontEngine_releaseFont(&ctx, first);
    for (bool heldAtRelease : {true, false}) {
        SCOPED_TRACE(heldAtRelease ? "held at release" : "unused at release");
        dropCanvas();
        const GlyphCacheInfo pathsBefore = paths(), masksBefore = masks();
        const std::size_t blocks = AllocFailure_liveBlocks();
        Font* font = nullptr;
        ASSERT_EQ(FontEngine_createTrueTypeFont(heapCopy(bytes.data(), bytes.size()), bytes.size(), &ctx, &font,
                                                CmapChoice_unicode, 0),
                  0u);
        char16_t name[Font_nameCapacity];
        Font_getName(font, name, Font_nameCapacity);
        Font* found = nullptr;
        std::uint32_t score = 0;
        FontEngine_lock(&ctx);
        EXPECT_EQ(FontMatch_lookup(ctx.fontManager, name, FontStyle_regular, &found, &score), 0u);
        FontEngine_unlock(&ctx);
        EXPECT_EQ(found, font);
        FontInstance* inst = nullptr;
        ASSERT_EQ(FontEngine_openFontSet(&ctx, &font, 1, nullptr, &inst), 0u);
        canvas(120, 30, 96);
        ASSERT_EQ(draw(inst, 12, u"Registered", 2, 8), 0u);
        const std::vector<int> drawn = pixels();
        EXPECT_GT(masks().entriesInUse, masksBefore.entriesInUse);
        if (!heldAtRelease) {
            FontEngine_closeFont(inst);
            inst = nullptr;
        }
        FontEngine_releaseFont(&ctx, font);
        FontEngine_lock(&ctx);
        EXPECT_EQ(FontMatch_lookup(ctx.fontManager, name, FontStyle_regular, &found, &score), 0u);
        FontEngine_unlock(&ctx);
        EXPECT_EQ(found, nullptr);
        if (heldAtRelease) {
            canvas(120, 30, 96);
            ASSERT_EQ(draw(inst, 12, u"Registered", 2, 8), 0u);
            EXPECT_EQ(pixels(), drawn);
            FontEngine_closeFont(inst);
        }
        EXPECT_EQ(paths().entriesInUse, pathsBefore.entriesInUse);
        EXPECT_EQ(masks().entriesInUse, masksBefore.entriesInUse);
        EXPECT_EQ(ctx.fontManager->registeredFonts.count, 0u);
        canvas(120, 30, 96);
        ASSERT_EQ(draw(otherInstance, 12, u"Other text", 2, 8), 0u);
        EXPECT_GT(inked(), 0);
        dropCanvas();
        EXPECT_EQ(AllocFailure_liveBlocks(), blocks);
    }
}

}  // namespace
