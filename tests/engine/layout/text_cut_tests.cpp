// Cutting text items to a page rectangle with a real font: characters left
// of the edge are dropped and the item moves to the edge; characters past
// the right edge are cut off.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/layout/item_list.h"
#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/sfnt.h"
#include "layout_fixture.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/pal.h"

namespace {

using layouttest::inch;

// The cast checks nothing, so pass only items known to be text items.
const TextItem* asText(const RenderItem* item)
{
    return reinterpret_cast<const TextItem*>(item);
}

const char* const fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Each test gets its own engine context and one open font. Tests measure the text with the same
// font and size as the item, so the expected cuts come from the font itself and not from fixed
// numbers.
class TextCut : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream in(fontPath, std::ios::binary);
        if (!in)
            GTEST_SKIP() << "no " << fontPath << " (scripts/install-deps.sh installs fonts-dejavu-core)";
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(Pal_init(&ctx), 0u);
        ASSERT_EQ(Vfs_init(&ctx), 0u);
        ASSERT_EQ(FontEngine_init(&ctx), 0u);
        void* data = Heap_alloc(bytes.size());
        std::memcpy(data, bytes.data(), bytes.size());
        ASSERT_EQ(Font_createTrueType(&ctx, data, bytes.size(), &font, -1, 0), 0u);
        ASSERT_EQ(FontEngine_openFontSet(&ctx, &font, 1, nullptr, &instance), 0u);
        style = TextFont{0, 12 * inch, instance, nullptr, 0, 0};
    }
    void TearDown() override
    {
        // Closing runs in the reverse order of SetUp: the instance before its font, and both
        // before the engine and the layers set up ahead of it.
        FontEngine_closeFont(instance);
        Font_destroy(font);
        FontEngine_final(&ctx);
        Vfs_final(&ctx);
        Pal_final(&ctx);
    }
    // The characters of text that fit in width, and their box.
    std::uint32_t fit(const char16_t* text, std::uint32_t n, std::int32_t width, std::int32_t box[4])
    {
        std::uint32_t count = 0;
        EXPECT_EQ(FontEngine_measureText(instance, style.size, 0, nullptr, width, text, n, 0, 0, &count, box), 0u);
        return count;
    }
    RenderItem* textItem(const char16_t* text, std::uint32_t n, std::int32_t x)
    {
        RenderItem* it = layouttest::textItem(text, n, &style);
        // The largest 32-bit width sets no practical limit, so the box covers the whole text.
        std::int32_t box[4];
        (void)fit(text, n, 0x7FFFFFFF, box);
        it->box = Rect{box[0], box[1], box[2], box[3]};
        it->dx = x;
        // One inch above 0 lies inside the page rectangles below, which run from -10 inches to 0,
        // so only the horizontal edges matter.
        it->dy = -inch;
        return it;
    }

    EngineContext ctx{};
    Font* font = nullptr;
    FontInstance* instance = nullptr;
    TextFont style{};
};

TEST_F(TextCut, textStartingLeftOfThePageLosesWhatEndsBeforeTheEdge)
{
    static const char16_t text[] = u"abcdefghijklmnopqrstuvwxyz";
    RenderItem* it = textItem(text, 26, -inch / 2);
    std::int32_t box[4];
    // The item's left side stands at -inch/2 + box.x0 and the page edge at 0, so inch/2 - box.x0
    // is the room left of the edge. The characters that fit in it whole are the ones to be
    // dropped.
    std::uint32_t dropped = fit(text, 26, inch / 2 - it->box.x0, box);
    ASSERT_GT(dropped, 0u);
    ASSERT_LT(dropped, 26u);
    Rect page{0, -10 * inch, 8 * inch, 0};
    int remaining = 0;
    ASSERT_EQ(TextItem_cutToRect(it, &page, &remaining), 0u);
    EXPECT_EQ(remaining, 1);
    EXPECT_EQ(asText(it)->length, 26 - dropped);
    // The item points further into the same array; its characters are not copied.
    EXPECT_EQ(asText(it)->text, text + dropped);
    EXPECT_EQ(it->dx + it->box.x0, 0);
    LayoutBox_free(it);
}

TEST_F(TextCut, textPastTheRightEdgeIsCutThroughClipping)
{
    static const char16_t text[] = u"abcdefghijklmnopqrstuvwxyz";
    RenderItem* it = textItem(text, 26, 0);
    std::int32_t box[4];
    std::uint32_t whole = fit(text, 26, 0x7FFFFFFF, box);
    ASSERT_EQ(whole, 26u);
    // Taken before the next call to fit, which overwrites box.
    std::int32_t narrow = box[2] / 2;
    std::uint32_t fits = fit(text, 26, narrow, box);
    ItemList* list = ItemList_create();
    ItemList_append(list, it);
    Rect page{0, -10 * inch, narrow, 0};
    ASSERT_EQ(ItemList_clipToRect(list, &page, 0), 0u);
    ASSERT_EQ(list->first->first, it);
    EXPECT_EQ(asText(it)->length, fits);
    // Not an equality: the last character that fits may end short of the edge.
    EXPECT_LE(it->dx + it->box.x1, narrow);
    ItemList_freeItems(list);
    ItemList_free(list);
}

TEST_F(TextCut, textWhollyLeftOfTheEdgeKeepsOneCharacter)
{
    static const char16_t text[] = u"abc";
    RenderItem* it = textItem(text, 3, -5 * inch);
    Rect page{0, -10 * inch, 8 * inch, 0};
    int remaining = 0;
    ASSERT_EQ(TextItem_cutToRect(it, &page, &remaining), 0u);
    EXPECT_EQ(remaining, 1);
    EXPECT_EQ(asText(it)->length, 1u);
    // Of three characters two are dropped, and the last one stays although it too lies left of the
    // page.
    EXPECT_EQ(asText(it)->text, text + 2);
    LayoutBox_free(it);
}

}  // namespace
