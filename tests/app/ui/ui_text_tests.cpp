// UI text: measuring lines, text that cannot be measured, the three
// ellipsis modes, bubbles (empty, two lines, wrapped), labels that keep
// their first size, and the bottom alignment of labels against text drawn
// into pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/ui/ui_text.h"
#include "fonts/font_engine.h"
#include "platform/heap.h"
#include "tests/app/ui/ui_test_support.h"

namespace {

class UiTextTest : public UiEngineTest {
protected:
    std::int32_t width(const char16_t* text, const UiTextStyle& s)
    {
        std::int32_t w = 0;
        UiText_size(96, &s, text, -1, &w, nullptr, nullptr, nullptr);
        return w;
    }
    static char16_t* heapCopy(const std::u16string& text)
    {
        auto* out = static_cast<char16_t*>(Heap_alloc(2 * (text.size() + 1)));
        std::memcpy(out, text.c_str(), 2 * (text.size() + 1));
        return out;
    }
    // The lowest row of a bitmap with a pixel other than the background.
    static int lowestInk(const GfxBitmap* b, std::uint16_t background)
    {
        for (int y = b->height - 1; y >= 0; --y)
            for (int x = 0; x < b->width; ++x)
                if (pixelAt(b, x, y) != background)
                    return y;
        return -1;
    }
};

TEST_F(UiTextTest, LinesAddTheirHeightsEmptyLinesNothingAndTheWidestWins)
{
    const UiTextStyle s = style(10, 0);
    std::int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0, w = 0, h = 0, fw = 0, fh = 0;
    UiText_size(96, &s, u"Hello", -1, &w1, &h1, nullptr, nullptr);
    UiText_size(96, &s, u"wide world", -1, &w2, &h2, nullptr, nullptr);
    ASSERT_GT(w1, 0);
    ASSERT_GT(h1, 0);
    UiText_size(96, &s, u"Hello\n\nwide world\n", -1, &w, &h, &fw, &fh);
    EXPECT_EQ(w, std::max(w1, w2));
    EXPECT_NEAR(h, h1 + h2, 1);  // rounded once over the sum
    // A length cuts the text before its NUL.
    UiText_size(96, &s, u"Hello, and more", 5, &w, &h, nullptr, nullptr);
    EXPECT_EQ(w, w1);
    // The characters of the last line that fit.
    std::int32_t fit = -1;
    UiText_measure(96, &s, u"wide world", -1, nullptr, nullptr, nullptr, nullptr, w2 / 2, &fit);
    EXPECT_GT(fit, 0);
    EXPECT_LT(fit, 10);
    // Without a font nothing can be measured: 8 pixels a character, no height.
    const UiTextStyle none = UiTextStyle_make(nullptr, 10 << 16, 0, 96);
    UiText_size(96, &none, u"abc\nde", -1, &w, &h, nullptr, nullptr);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 0);
    UiText_size(96, &s, nullptr, -1, &w, &h, nullptr, nullptr);
    EXPECT_EQ(w + h, 0);
}

TEST_F(UiTextTest, EllipsisKeepsTheStartTheEndOrBothAndFits)
{
    const UiTextStyle s = style(9, 0);
    const std::u16string text = u"The quick brown fox jumps over the lazy dog";
    const std::int32_t full = width(text.c_str(), s), dots = width(u"...", s);
    struct Case {
        const char* id;
        std::int32_t mode;
        std::int32_t maxWidth;
        bool head, tail;  // the result keeps the text's start, its end
    };
    const Case cases[] = {{"end", UiEllipsis_end, full / 2, true, false},
                          {"start", UiEllipsis_start, full / 2, false, true},
                          {"middle", UiEllipsis_middle, full / 2, true, true},
                          {"middleNarrow", UiEllipsis_middle, dots + 8, false, false}};
    for (const Case& c : cases) {
        char16_t* t = heapCopy(text);
        UiText_ellipsize(96, &s, &t, c.maxWidth, u"...", c.mode);
        ASSERT_NE(t, nullptr) << c.id;
        const std::u16string got(t);
        Heap_free(t);
        const std::size_t at = got.find(u"...");
        ASSERT_NE(at, std::u16string::npos) << c.id;
        EXPECT_LE(width(got.c_str(), s), c.maxWidth) << c.id;
        const std::u16string head = got.substr(0, at), tail = got.substr(at + 3);
        EXPECT_EQ(text.compare(0, head.size(), head), 0) << c.id;
        EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << c.id;
        EXPECT_EQ(!head.empty(), c.head) << c.id;
        if (c.tail) {
            EXPECT_FALSE(tail.empty()) << c.id;
        }
        // The middle mode shares the room: both halves have something.
        if (c.mode == UiEllipsis_middle && c.head) {
            EXPECT_GT(head.size() + tail.size(), 10u) << c.id;
        }
    }
    // A text that fits, and an unknown mode, stay as they are.
    for (const std::int32_t mode : {std::int32_t{UiEllipsis_end}, std::int32_t{7}}) {
        char16_t* t = heapCopy(mode == 7 ? text : u"fox");
        char16_t* before = t;
        UiText_ellipsize(96, &s, &t, mode == 7 ? full / 2 : full, u"...", mode);
        EXPECT_EQ(t, before);
        Heap_free(t);
    }
    // No room even for the dots: the text is freed.
    char16_t* t = heapCopy(text);
    UiText_ellipsize(96, &s, &t, dots, u"...", UiEllipsis_end);
    EXPECT_EQ(t, nullptr);
}

TEST_F(UiTextTest, BubblesAreFramedPaddedBoxesOnTop)
{
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    UiTextStyle s = style(10, 0);
    UiElement* empty = UiText_createBubble(skin, nullptr, 0xFFFFFF, 0x0000FF, nullptr, nullptr, &s);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(s.alignX, UiAlign_centre);
    EXPECT_EQ(s.alignY, UiAlign_middle);
    EXPECT_EQ(empty->flags & UiElementFlag_onTop, UiElementFlag_onTop);
    GfxBitmap* box = nullptr;
    UiImage_getBitmaps(UiImageElement_image(empty), &box, nullptr);
    ASSERT_EQ(box->width, 8);
    ASSERT_EQ(box->height, 8);
    EXPECT_EQ(pixelAt(box, 0, 0), rgb565(255, 0, 0));  // the border is 0x00BBGGRR
    EXPECT_EQ(pixelAt(box, 7, 4), rgb565(255, 0, 0));
    EXPECT_EQ(pixelAt(box, 3, 3), 0xFFFF);

    std::int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    UiText_size(96, &s, u"first line", -1, &w1, &h1, nullptr, nullptr);
    UiText_size(96, &s, u"second, longer line", -1, &w2, &h2, nullptr, nullptr);
    UiElement* two = UiText_createBubble(skin, nullptr, 0xFFFFFF, 0, u"first line", u"second, longer line", &s);
    UiImage_getBitmaps(UiImageElement_image(two), &box, nullptr);
    EXPECT_EQ(box->width, std::max(w1, w2) + 8);
    EXPECT_EQ(box->height, h1 + h2 + 16);

    // Wrapped at the first space from the middle on; a text without one
    // stays on one line.
    const std::int32_t narrow = 20;
    UiElement* wrapped = UiText_createWrappedBubble(&narrow, skin, nullptr, 0xFFFFFF, 0, u"first line second, longer line", &s);
    GfxBitmap* wrappedBox = nullptr;
    UiImage_getBitmaps(UiImageElement_image(wrapped), &wrappedBox, nullptr);
    std::int32_t wa = 0, wb = 0, ha = 0, hb = 0;
    UiText_size(96, &s, u"first line second,", -1, &wa, &ha, nullptr, nullptr);
    UiText_size(96, &s, u"longer line", -1, &wb, &hb, nullptr, nullptr);
    EXPECT_EQ(wrappedBox->width, std::max(wa, wb) + 8);
    EXPECT_EQ(wrappedBox->height, ha + hb + 16);
    UiElement* oneWord = UiText_createWrappedBubble(&narrow, skin, nullptr, 0xFFFFFF, 0, u"abc defghijklmnop", &s);
    GfxBitmap* oneBox = nullptr;
    UiImage_getBitmaps(UiImageElement_image(oneWord), &oneBox, nullptr);
    EXPECT_EQ(oneBox->width, width(u"abc defghijklmnop", s) + 8);
    for (UiElement* e : {empty, two, wrapped, oneWord})
        UiElement_release(&e);
}

TEST_F(UiTextTest, ALabelKeepsItsFirstSizeAndSitsOnItsDescentLine)
{
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    UiElement* pane = makePane(nullptr, 0, 0, 120, 40);
    UiTextStyle s = style(12, 0xFFFFFF);
    s.alignX = UiAlign_right;
    s.alignY = UiAlign_bottom;
    UiElement* label = own(UiLabel_create(scene, u"xxxx", &s, pane));
    ASSERT_NE(label, nullptr);
    UiElement_setPosition(label, 100, 30);
    std::int32_t w = 0, h = 0, sx = 0, sy = 0;
    UiElement_geometry(label, nullptr, nullptr, &w, &h, &sx, &sy);
    ASSERT_GT(w, 10);
    ASSERT_EQ(UiLabel_setText(label, u"a much longer text than before"), 0u);
    std::int32_t w2 = 0;
    UiElement_geometry(label, nullptr, nullptr, &w2, nullptr, nullptr, nullptr);
    EXPECT_EQ(w2, w);
    // Right- and bottom-aligned: the box ends at the label's point.
    EXPECT_EQ(UiElement_hitTest(label, 99, 29), 1);
    EXPECT_EQ(UiElement_hitTest(label, 100 - w - 1, 29), 0);
    EXPECT_EQ(UiElement_hitTest(label, 101, 29), 0);
    ASSERT_EQ(UiLabel_setText(label, u"xxxx"), 0u);
    ASSERT_EQ(UiScene_repaint(scene, 120, 40, nullptr, 0), 0u);
    const int labelBottom = lowestInk(paneBitmap(), 0);

    // Text drawn into a picture with the same alignment has its baseline at y.
    UiElement* picture = Skin_createSolidElement(skin, nullptr, 120, 40, 0);
    UiText_drawInto(skin, &s, picture, u"xxxx", -1, 100, 30);
    GfxBitmap* drawn = nullptr;
    UiImage_getBitmaps(UiImageElement_image(picture), &drawn, nullptr);
    const int pictureBottom = lowestInk(drawn, 0);
    std::int32_t ascent = 0, descent = 0;
    ASSERT_EQ(FontEngine_getMetrics(font, 12 << 16, &ascent, &descent), 0u);
    const int descentPixels = (96 * descent + 32768) >> 16;  // negative
    EXPECT_NEAR(pictureBottom, 30, 1);
    EXPECT_NEAR(labelBottom, 30 + descentPixels, 1);
    // A length beyond the text draws nothing.
    UiElement* blank = Skin_createSolidElement(skin, nullptr, 20, 20, 0);
    UiText_drawInto(skin, &s, blank, u"ab", 3, 10, 10);
    UiImage_getBitmaps(UiImageElement_image(blank), &drawn, nullptr);
    EXPECT_EQ(lowestInk(drawn, 0), -1);
    UiElement_release(&picture);
    UiElement_release(&blank);
    // A label without text draws nothing and is never hit.
    UiElement* none = own(UiLabel_create(scene, nullptr, &s, pane));
    EXPECT_EQ(UiElement_hitTest(none, 0, 0), 0);
}

}  // namespace
