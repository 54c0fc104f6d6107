// The skin: the map file's lines (good, short, out of range, duplicate,
// CR LF, unterminated, overlong), loading strips into slots with every piece
// checked against its strip, slot errors and fallbacks, and image elements
// that paint, tile and copy without touching the skin.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_util.h"
#include "app/ui/ui_skin.h"
#include "graphics/png_file.h"
#include "image/image_manager.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

// What a parse gave, one text per complete record: "name:slot/height,...", with "!" for a bad one.
std::vector<std::string> summary(const SkinMapParser& p)
{
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < p.count; ++i) {
        const SkinMapRecord& r = p.records[i];
        // A record becomes complete at its line's newline, so an unterminated last line is left
        // out here although the parser has begun a record for it.
        if (r.complete == 0)
            continue;
        std::string s = std::string(r.bad != 0 ? "!" : "") + r.name + ":";
        for (std::int32_t j = 0; j < r.pairCount; ++j)
            s += (j != 0 ? "," : "") + std::to_string(r.pairs[j].slot) + "/" + std::to_string(r.pairs[j].height);
        out.push_back(s);
    }
    return out;
}

// One map text and the records expected from it, written in the form that summary() gives.
struct MapCase {
    const char* id;
    std::string text;
    std::vector<std::string> records;
};

class SkinMapTest : public testing::TestWithParam<MapCase> {};

// The same text is fed whole, byte by byte and in threes, so that names, numbers and CR LF pairs
// are split at different places. The parser has to carry its state between feeds for all three to
// agree.
TEST_P(SkinMapTest, ParsesInAnyWindows)
{
    const MapCase& c = GetParam();
    // The added 1 keeps the step above zero, so the feeding loop would end even for an empty text.
    for (std::size_t window : {c.text.size() + 1, std::size_t{1}, std::size_t{3}}) {
        SkinMapParser p;
        SkinMapParser_init(&p);
        for (std::size_t at = 0; at < c.text.size(); at += window)
            ASSERT_EQ(SkinMapParser_feed(&p, reinterpret_cast<const std::uint8_t*>(c.text.data()) + at,
                                         std::min(window, c.text.size() - at)),
                      0u);
        EXPECT_EQ(summary(p), c.records) << "windows of " << window;
        SkinMapParser_free(&p);
    }
}

// The odd cases fix the number rules: spaces and a plus sign are accepted, digits end at the first
// other character (+7px is 7), a field without digits is 0, and values beyond 32 bits stop at the
// limits. A slot without a height is dropped if a full pair came before it; otherwise the line is
// bad. A name that no comma ends is not kept, hence "!:" for b.png. Names are cut to 127
// characters.
INSTANTIATE_TEST_SUITE_P(
    Lines, SkinMapTest,
    testing::Values(
        MapCase{"twoPieces", "a.png,5,10,6,10\n", {"a.png:5/10,6/10"}},
        MapCase{"wholeImage", "logo.gif,30,0\n", {"logo.gif:30/0"}},
        MapCase{"crLf", "a.png,5,10\r\nb.png,6,4\r\n", {"a.png:5/10", "b.png:6/4"}},
        MapCase{"lastLineUnterminated", "a.png,5,10\nb.png,6,4", {"a.png:5/10"}},
        MapCase{"signsSpacesAndJunk", "a.png, -3 ,+7px,x,9\n", {"a.png:-3/7,0/9"}},
        MapCase{"danglingSlot", "a.png,5,10,6\n", {"a.png:5/10"}},
        MapCase{"short", "a.png,5\nb.png\n\n", {"!a.png:", "!:", "!:"}},
        MapCase{"hugeNumbers", "a.png,99999999999,-99999999999\n", {"a.png:2147483647/-2147483648"}},
        MapCase{"overlongName", std::string(200, 'n') + ".png,1,2\nok.png,3,4\n",
                {"!" + std::string(127, 'n') + ":1/2", "ok.png:3/4"}},
        MapCase{"overlongNumber", "a.png,1," + std::string(300, '7') + "\n", {"!a.png:1/2147483647"}}),
    [](const testing::TestParamInfo<MapCase>& p) { return std::string(p.param.id); });

// The long line goes in first so that it is record 0. Its 300 pairs are cut to Skin_slotCount and
// it is marked bad, while the 1100 short lines after it bring the count to its cap of 1024.
// Feeding still returns 0, so going over a limit is no error.
TEST(SkinMapBounds, AHostileMapKeepsAtMostItsLimits)
{
    // More lines than the loader keeps, and a line with more pieces than slots.
    std::string text;
    for (int i = 0; i < 1100; ++i)
        text += "a.png,1,1\n";
    std::string many = "b.png";
    for (int i = 0; i < 300; ++i)
        many += ",1,1";
    SkinMapParser p;
    SkinMapParser_init(&p);
    ASSERT_EQ(SkinMapParser_feed(&p, reinterpret_cast<const std::uint8_t*>(many.data()), many.size()), 0u);
    ASSERT_EQ(SkinMapParser_feed(&p, reinterpret_cast<const std::uint8_t*>("\n"), 1), 0u);
    ASSERT_EQ(SkinMapParser_feed(&p, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0u);
    EXPECT_EQ(p.count, 1024);
    EXPECT_EQ(p.records[0].bad, 1);
    EXPECT_EQ(p.records[0].pairCount, Skin_slotCount);
    SkinMapParser_free(&p);
}

TEST(SkinMapBounds, OutOfMemoryWhileParsingGivesOneAndLeavesNothing)
{
    const std::string text = "a.png,5,10,6,10,7,1,8,1,9,1,10,1,11,1,12,1,13,1,14,1,15,1\nb.png,1,1\n";
    // Each call starts with a fresh parser and frees it before returning, whether or not the feed
    // failed. The first line's eleven pairs and the second record make the parser store more than
    // a single small record.
    AllocFailure_loop([&] {
        SkinMapParser p;
        SkinMapParser_init(&p);
        const ErrorNumber e =
            SkinMapParser_feed(&p, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        SkinMapParser_free(&p);
        return e;
    });
}

// A skin of test strips in a folder of the build tree's read-only program
// folder, found through the "Img" setting.
class UiSkinTest : public UiEngineTest {
protected:
    // The base runs first because ctx and root come from it. The setting and the log path must be
    // in place before a test calls SkinImageSet_create, which is why the tests create the skin
    // themselves.
    void SetUp() override
    {
        UiEngineTest::SetUp();
        const std::string base = std::string(NIMBO_BUILD_RESOURCES_DIR) + "/test-skins";
        std::filesystem::create_directories(base);
        std::string pattern = base + "/skin-XXXXXX";
        // mkdtemp writes the unique name into pattern itself and returns a pointer to it; folder
        // takes a copy that outlives this function.
        folder = mkdtemp(pattern.data());
        // The setting is relative to the read-only program folder and ends in a slash, so file
        // names can be appended to it. Its characters are ASCII, so widening them one by one is
        // enough.
        const std::string setting = "test-skins/" + std::filesystem::path(folder).filename().string() + "/";
        std::u16string wide(setting.begin(), setting.end());
        PalConfig_setString(ctx, ctx->config, u"Paths", u"Img", wide.c_str());
        log = root + "/debug.log";
        setenv("NIMBO_DEBUG_LOG", log.c_str(), 1);
    }
    // The scene goes before the skin, as in the base. Both pointers are then cleared, because the
    // base TearDown destroys the same members again and would otherwise free them twice.
    void TearDown() override
    {
        unsetenv("NIMBO_DEBUG_LOG");
        UiScene_destroy(scene);
        scene = nullptr;
        SkinImageSet_destroy(skin);
        skin = nullptr;
        // With an error code, a failed removal does not throw, so the base TearDown still runs.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        UiEngineTest::TearDown();
    }
    // A strip of width x height: column c, row r has red 8c, green 8r.
    void strip(const char* name, std::int32_t width, std::int32_t height)
    {
        GfxBitmap* b = nullptr;
        ASSERT_EQ(GfxBitmap_create(&b, width, height, PixelFormat_rgb565, 96), 0u);
        for (std::int32_t r = 0; r < height; ++r)
            for (std::int32_t c = 0; c < width; ++c) {
                const std::uint16_t p = rgb565(8 * c, 8 * r, 0);
                std::memcpy(b->pixels + r * b->stride + 2 * c, &p, 2);
            }
        ASSERT_EQ(GfxBitmap_writePng(ctx, b, (folder + "/" + name).c_str()), 0u);
        GfxBitmap_release(b);
    }
    // Binary mode keeps the CR LF and the missing last newline as the test wrote them. The
    // temporary stream closes at the end of the statement, so the file is complete before a skin
    // is loaded.
    void map(const std::string& text) { std::ofstream(folder + "/image-map.txt", std::ios::binary) << text; }
    std::string debugLog() const
    {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The slot must be filled, since its colour bitmap is read without a check.
    static std::uint16_t slotPixel(const SkinImageSet* skin, std::int32_t slot, std::int32_t x, std::int32_t y)
    {
        return pixelAt(skin->slots[slot].colour, x, y);
    }

    std::string folder, log;
};

TEST_F(UiSkinTest, GoodLinesFillTheirSlotsAndBadOnesAreSkippedWhole)
{
    strip("a.png", 4, 20);
    strip("logo.png", 6, 12);
    map("a.png,5,10,6,10\n"
        "logo.png,30,0\n"
        "a.png,7,10,243,5\n"      // a slot out of range
        "a.png,8,15,9,10\n"       // runs past the strip's bottom
        "a.png,8,-1\n"            // a negative height
        "logo.png,31,20\n"        // one piece taller than its strip
        "a.png,5,4,10,4\r\n"      // slot 5 again, and CR LF
        "a.png,6,10\n"            // nothing new: the strip is not kept
        "missing.png,11\n"        // short: never opened
        "\n"
        "missing.png,12,10");     // unterminated: never opened
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    struct Slot {
        std::int32_t slot, width, height;
        std::uint16_t topLeft;
    };
    // Slot 6 starts at row 10, hence green 80. Slot 10 starts at row 4, hence green 32: the piece
    // for slot 5 on that line is refused, but its 4 rows still count.
    const Slot filled[] = {{5, 4, 10, rgb565(0, 0, 0)},
                           {6, 4, 10, rgb565(0, 80, 0)},
                           {30, 6, 12, rgb565(0, 0, 0)},
                           {10, 4, 4, rgb565(0, 32, 0)}};
    for (const Slot& s : filled) {
        std::int32_t w = 0, h = 0;
        Skin_slotSize(skin, s.slot, &w, &h);
        EXPECT_EQ(w, s.width) << s.slot;
        EXPECT_EQ(h, s.height) << s.slot;
        EXPECT_EQ(slotPixel(skin, s.slot, 0, 0), s.topLeft) << s.slot;
        EXPECT_EQ(skin->slots[s.slot].colour->resolution, 96u);
    }
    EXPECT_EQ(slotPixel(skin, 5, 3, 9), rgb565(24, 72, 0));  // the first piece stays
    EXPECT_EQ(skin->sources.count, 3);
    // Slots 7 and 8 were named with usable pieces on lines that failed later, so their being empty
    // shows that a line is checked whole before any slot is filled.
    for (std::int32_t empty : {7, 8, 9, 11, 12, 31, 242}) {
        std::int32_t w = -1, h = -1;
        Skin_slotSize(skin, empty, &w, &h);
        EXPECT_EQ(w + h, 0) << empty;
    }
    const std::string text = debugLog();
    EXPECT_NE(text.find("line 3: slot 243 is not one of the 243 slots"), std::string::npos) << text;
    EXPECT_NE(text.find("line 4: slot 9 runs past the bottom of a.png"), std::string::npos) << text;
    EXPECT_NE(text.find("line 6: slot 31 runs past"), std::string::npos) << text;
    EXPECT_NE(text.find("line 7: slot 5 is already taken"), std::string::npos) << text;

    // A pointer that is not null shows that the failing call itself clears the result.
    UiElement* e = reinterpret_cast<UiElement*>(1);
    EXPECT_EQ(Skin_createSlotElement(skin, &e, 243, 0, nullptr), 5399u);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(Skin_createSlotElement(skin, &e, -1, 0, nullptr), 5399u);
    // An empty slot within the range has an error of its own, different from the one for a slot
    // number out of range.
    EXPECT_EQ(Skin_createSlotElement(skin, &e, 7, 0, nullptr), 5400u);
    EXPECT_EQ(Skin_createSlotElement(skin, nullptr, 5, 0, nullptr), 5376u);
    EXPECT_EQ(Skin_stateSlot(skin, 1), 2);  // none of 0, 1, 2 exists
    EXPECT_EQ(Skin_stateSlot(skin, 5), 5);
}

TEST_F(UiSkinTest, StateSlotsFallBackToTheFirstThatExists)
{
    strip("s.png", 2, 2);
    map("s.png,2,0\n");
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    // States 0 and 1 have no image here, so both fall back to slot 2, the only one of the group
    // that the map fills.
    EXPECT_EQ(Skin_stateSlot(skin, 0), 2);
    EXPECT_EQ(Skin_stateSlot(skin, 1), 2);
    EXPECT_EQ(Skin_stateSlot(skin, 2), 2);
}

TEST_F(UiSkinTest, AMissingMapOrStripFailsAndLeavesNothing)
{
    // The folder exists but no map has been written yet, so this is the missing map case.
    EXPECT_NE(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    EXPECT_EQ(skin, nullptr);
    strip("a.png", 4, 4);
    // The first line is good, so slot 1 can be filled before the second strip is found missing.
    // The whole set still has to be given up and the pointer left null.
    map("a.png,1,4\nnot-there.png,2,4\n");
    EXPECT_NE(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    EXPECT_EQ(skin, nullptr);
    EXPECT_EQ(SkinImageSet_create(ctx, nullptr, ctx->config, scene), 5376u);
}

TEST_F(UiSkinTest, ElementsOfSlotsPaintTileAndCopyWithoutTouchingTheSkin)
{
    strip("grad.png", 16, 8);
    strip("dot.png", 2, 2);
    map("grad.png,40,0\ndot.png,41,0\n");
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    // Both elements come from slot 40 and begin with its bitmap. Drawing on the first must give it
    // pixels of its own, or the second element and the skin would change with it.
    UiElement* first = nullptr;
    UiElement* second = nullptr;
    ASSERT_EQ(Skin_createSlotElement(skin, &first, 40, 0, nullptr), 0u);
    ASSERT_EQ(Skin_createSlotElement(skin, &second, 40, 0, nullptr), 0u);
    Skin_drawBox(skin, first, 0, 0, 16, 8, 1, 0xFFFFFF, 255);
    Skin_paintSlot(skin, first, 41, 3, 3);
    // The bitmap is fetched after the drawing, because the first write replaces the shared one.
    GfxBitmap* painted = nullptr;
    UiImage_getBitmaps(UiImageElement_image(first), &painted, nullptr);
    EXPECT_EQ(pixelAt(painted, 0, 0), 0xFFFF);
    EXPECT_EQ(pixelAt(painted, 4, 4), rgb565(8, 8, 0));  // the dot's (1, 1)
    GfxBitmap* untouched = nullptr;
    UiImage_getBitmaps(UiImageElement_image(second), &untouched, nullptr);
    // The pointers are compared, not just the pixels: an element that was not drawn on still uses
    // the skin's own bitmap.
    EXPECT_EQ(untouched, skin->slots[40].colour);
    EXPECT_EQ(slotPixel(skin, 40, 0, 0), rgb565(0, 0, 0));
    EXPECT_EQ(slotPixel(skin, 40, 4, 4), rgb565(32, 32, 0));

    // Tiles start at -(5 mod 16) across and -(3 mod 8) down.
    UiElement* tiled = Skin_createTiledElement(skin, nullptr, 40, 40, 10, 5, -3);
    ASSERT_NE(tiled, nullptr);
    GfxBitmap* tiles = nullptr;
    UiImage_getBitmaps(UiImageElement_image(tiled), &tiles, nullptr);
    // Pixel (x, y) shows column (x + 5) mod 16 and row (y + 3) mod 8 of the slot. So (11, 0) is
    // column 0 of the next tile, and (27, 5) is column 32 mod 16 = 0, row 8 mod 8 = 0.
    EXPECT_EQ(pixelAt(tiles, 0, 0), rgb565(8 * 5, 8 * 3, 0));
    EXPECT_EQ(pixelAt(tiles, 11, 0), rgb565(0, 8 * 3, 0));
    EXPECT_EQ(pixelAt(tiles, 27, 5), rgb565(0, 0, 0));
    // A slot that cannot be made gives a box of the fallback colour.
    UiElement* fallback = Skin_createTiledElement(skin, nullptr, 99, 4, 4, 0, 0);
    GfxBitmap* box = nullptr;
    UiImage_getBitmaps(UiImageElement_image(fallback), &box, nullptr);
    EXPECT_EQ(pixelAt(box, 3, 3), rgb565(0xAF, 0x82, 0x88));
    // A width of zero gives no element at all, not even the fallback box.
    EXPECT_EQ(Skin_createTiledElement(skin, nullptr, 40, 0, 4, 0, 0), nullptr);

    // A clone shares the pixels until it writes; a pasted slot brings its raw pixels.
    UiElement* clone = UiImageElement_clone(first);
    Skin_pasteSlot(skin, clone, 41, 0, 0);
    GfxBitmap* cloned = nullptr;
    UiImage_getBitmaps(UiImageElement_image(clone), &cloned, nullptr);
    EXPECT_EQ(pixelAt(cloned, 1, 1), rgb565(8, 8, 0));
    EXPECT_EQ(pixelAt(painted, 1, 1), 0xFFFF);
    // Without the application's bitmap saver, saving says so.
    EXPECT_EQ(UiImageElement_saveAsBmp(skin, ctx, first, 3, u"file://localhost/x.bmp"), Err_appNoService);
    EXPECT_EQ(UiImageElement_saveAsBmp(skin, ctx, first, 2, u"file://localhost/x.bmp"), 5377u);
    // With the application's saver installed as it is, the painted pixels
    // reach the file and read back the same.
    SkinImageSet_setBitmapSaver(skin, App_saveBitmap);
    ASSERT_EQ(UiImageElement_saveAsBmp(skin, ctx, first, 3, u"file://home/saved.bmp"), 0u);
    ASSERT_TRUE(std::filesystem::exists(root + "/home/saved.bmp"));
    GfxBitmap* saved = nullptr;
    GfxBitmap* savedMask = nullptr;
    // The loader hands over both bitmaps, and the test releases them once the pixels are compared.
    ASSERT_EQ(Image_loadBitmaps(ctx, u"file://home/saved.bmp", &saved, &savedMask), 0u);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->width, 16);
    ASSERT_EQ(saved->height, 8);
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(pixelAt(saved, x, y), pixelAt(painted, x, y)) << x << "," << y;
    GfxBitmap_release(saved);
    GfxBitmap_release(savedMask);
    // These references belong to the test and are given back before TearDown destroys the skin.
    for (UiElement* e : {first, second, tiled, fallback, clone})
        UiElement_release(&e);
}

TEST(SkinDirectory, TheSettingBecomesAResourceUrl)
{
    struct Case {
        const char16_t* setting;
        const char16_t* url;
    };
    // Without a setting the default folder is used. Backslashes become slashes, and a leading one
    // is dropped before the resource prefix is added. Web addresses get no prefix: the scheme is
    // recognised in capitals and with backslashes, and its case is kept.
    const Case cases[] = {{nullptr, u"file://resource/nimbo_dir/img/"},
                          {u"\\skins\\dark\\", u"file://resource/skins/dark/"},
                          {u"/img/", u"file://resource/img/"},
                          {u"HTTP://host/skin/", u"HTTP://host/skin/"},
                          {u"https:\\\\host\\s\\", u"https://host/s/"}};
    for (const Case& c : cases) {
        // The URL is a heap string owned by the caller, so each case frees its own after the
        // comparison.
        char16_t* url = Skin_directoryUrl(c.setting);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(std::u16string(url), std::u16string(c.url));
        Heap_free(url);
    }
}

}  // namespace
