// The reviewed scene: skin slots (plain, greyed, lightened, tiled, clipped),
// labels in each ellipsis mode and each alignment, rectangles of the three
// kinds, labelled buttons, a pane whose page is dimmed under a message box,
// and a wrapped tooltip bubble on top, repainted into one RGB565 bitmap.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "engine/render/view_registry.h"
#include "graphics/surface.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/golden.h"

namespace {

constexpr std::int32_t kWidth = 480, kHeight = 320;
const char16_t* const kSentence = u"The quick brown fox jumps over the lazy dog";

// The three helpers return a value, so they check with EXPECT: the gtest ASSERT macros return from
// the function and compile only where it returns void. After a failed creation a helper therefore
// runs on to its position call.
class UiGoldenTest : public UiEngineTest {
protected:
    // The order matters: the scene goes first, then the skin created for it, then the surface,
    // then the bitmap that surface was made for. The base class runs last and finds scene and skin
    // already null.
    void TearDown() override
    {
        UiScene_destroy(scene);
        scene = nullptr;
        SkinImageSet_destroy(skin);
        skin = nullptr;
        GfxSurface_destroy(rightSurface);
        GfxBitmap_release(rightHalf);
        UiEngineTest::TearDown();
    }

    UiElement* slot(std::int32_t n, UiElement* parent, std::int32_t x, std::int32_t y, std::uint32_t flags = 0)
    {
        UiElement* e = nullptr;
        EXPECT_EQ(Skin_createSlotElement(skin, &e, n, flags, parent), 0u) << "slot " << n;
        UiElement_setPosition(e, x, y);
        return own(e);
    }
    UiElement* label(const char16_t* text, UiElement* parent, std::int32_t x, std::int32_t y, std::int32_t alignX,
                     std::uint32_t colour = 0x202020)
    {
        UiTextStyle s = style(9, colour);
        s.alignX = alignX;
        UiElement* e = UiLabel_create(scene, text, &s, parent);
        EXPECT_NE(e, nullptr);
        UiElement_setPosition(e, x, y);
        return own(e);
    }
    UiElement* rect(UiElement* parent, std::int32_t kind, std::int32_t x, std::int32_t y, std::uint32_t fill,
                    std::uint32_t line, std::uint8_t opacity)
    {
        // Each test rectangle is 60 x 40, so only kind, place, colours and opacity differ between
        // calls.
        const UiRectLook look{kind, 60, 40, fill, line, opacity};
        UiElement* e = nullptr;
        EXPECT_EQ(UiRect_create(scene, &e, parent, &look), 0u);
        UiElement_setPosition(e, x, y);
        return own(e);
    }

    // Wraps pixels that belong to the pane's bitmap, so it must go before that bitmap does. It
    // starts at column 240 of each row: 240 pixels of 2 bytes are 480 bytes, which is why the byte
    // offset equals kWidth. It keeps the full bitmap's stride, so stepping a row skips the left
    // half.
    GfxBitmap* rightHalf = nullptr;
    GfxSurface* rightSurface = nullptr;
};

TEST_F(UiGoldenTest, TheReviewedSceneRendersAsItsGolden)
{
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    UiElement* screen = makePane(nullptr, 0, 0, kWidth, kHeight);
    GfxBitmap* bitmap = paneBitmap();

    // Left: the skin's pictures, text and shapes over a light background.
    own(Skin_createSolidElement(skin, screen, kWidth, kHeight, 0xF0F0F0));
    UiElement* bar = own(Skin_createTiledElement(skin, screen, 158, 240, 14, 3, 0));
    ASSERT_NE(bar, nullptr);
    // Read in step with the flags below: slot 9 is drawn greyed, slot 10 lightened and the others
    // plain, 38 pixels apart from x = 4 to x = 194.
    const std::int32_t icons[] = {3, 9, 10, 11, 16, 26};
    const std::uint32_t flags[] = {0, UiImageFlag_greyed, UiImageFlag_lightened, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        slot(icons[i], screen, 4 + 38 * i, 18, flags[i]);

    const std::int32_t modes[] = {UiEllipsis_middle, UiEllipsis_start, UiEllipsis_end};
    for (int i = 0; i < 3; ++i) {
        // The text must be a heap block because UiText_ellipsize gets the address of the pointer
        // and may leave another one there. Whatever pointer it leaves is the one freed at the end
        // of the pass.
        char16_t* text = static_cast<char16_t*>(Heap_alloc(2 * 64));
        // The sentence has 43 characters, so with its terminator 88 of the 128 bytes are filled.
        std::memcpy(text, kSentence, 2 * (std::char_traits<char16_t>::length(kSentence) + 1));
        UiTextStyle s = style(9, 0);
        UiText_ellipsize(96, &s, &text, 150, u"...", modes[i]);
        ASSERT_NE(text, nullptr);
        label(text, screen, 8, 58 + 18 * i, UiAlign_left);
        Heap_free(text);
    }
    label(u"right-aligned", screen, 232, 112, UiAlign_right, 0x0000A0);
    label(u"centred", screen, 120, 130, UiAlign_centre, 0xA00000);

    rect(screen, UiRect_filled, 8, 152, 0xCC3333, 0, 255);
    rect(screen, UiRect_outline, 76, 152, 0, 0x2040C0, 255);
    // Half opaque and created after the outline, which it overlaps in columns 120 to 135 and rows
    // 152 to 179, so the golden also covers blending over an earlier shape.
    rect(screen, UiRect_filledOutline, 120, 140, 0x20A040, 0x104020, 128);

    UiTextStyle buttonStyle = style(9, 0x000000);
    buttonStyle.alignX = UiAlign_centre;
    buttonStyle.alignY = UiAlign_middle;
    UiElement* ok = own(Skin_createLabelledSlotElement(skin, 67, screen, 0, u"OK", &buttonStyle));
    UiElement_setPosition(ok, 4, 204);
    UiElement* cancel = own(Skin_createLabelledSlotElement(skin, 68, screen, 1, u"Cancel", &buttonStyle));
    UiElement_setPosition(cancel, 80, 204);

    slot(60, screen, 8, 236);
    slot(61, screen, 60, 236);
    // A group whose clip shows the top-left 20 x 12 of its picture.
    UiElement* clipped = own(UiElement_create(ctx, screen, 120, 240));
    // The clip counts from the group's own corner: with the group at (120, 240) it lets through
    // columns 120 to 139 and rows 240 to 251 of the screen.
    const GfxRect clip{0, 0, 20, 12};
    ASSERT_EQ(UiElement_setClip(clipped, &clip), 0u);
    slot(16, clipped, 0, 0);
    // A painted copy of a slot beside its untouched twin.
    UiElement* painted = slot(11, screen, 150, 240);
    // Slot 11 also stands unpainted in the icon row at x = 118. If painting wrote to pixels shared
    // with the skin, these boxes would show up there too. The second box starts inside the first
    // and is weaker, so it mixes with it.
    Skin_drawBox(skin, painted, 4, 4, 24, 24, 0, 0x0000FF, 255);
    Skin_drawBox(skin, painted, 10, 10, 12, 12, 1, 0x00C000, 160);

    // Right: a page behind a dimmer, and a message box above it, in a pane
    // of its own over the right half of the same bitmap.
    ASSERT_EQ(GfxBitmap_wrap(&rightHalf, kWidth / 2, kHeight, PixelFormat_rgb565, 96, bitmap->pixels + kWidth,
                             bitmap->stride),
              0u);
    ASSERT_EQ(GfxSurface_createForBitmap(ctx, &rightSurface, rightHalf), 0u);
    View* view = nullptr;
    ASSERT_EQ(View_create(ctx, &view), 0u);
    view->width = kWidth / 2;
    view->height = kHeight;
    view->surface = rightSurface;
    // Children of the page are placed from its corner, so x = 12 below means column 252 of the
    // screen.
    UiElement* page = own(UiElement_create(ctx, screen, kWidth / 2, 0));
    UiElement_attachView(page, view, 1);
    own(Skin_createSolidElement(skin, page, kWidth / 2, kHeight, 0xFFFFFF));
    label(u"A page of the document,", page, 12, 12, UiAlign_left);
    label(u"dimmed while a box asks.", page, 12, 30, UiAlign_left);
    slot(155, page, 12, 56);
    slot(62, page, 60, 48);
    rect(page, UiRect_filled, 140, 52, 0x3060D0, 0, 255);
    // Creation order decides what is dimmed: the page's content comes before this element and is
    // darkened, while the box comes after it and keeps its full colours. The level 0x4000 is a
    // quarter of 0x10000.
    own(UiDimmer_create(ctx, 0x4000, page));
    UiElement* box = own(Skin_createSolidElement(skin, page, 200, 96, 0xE8EEF8));
    UiElement_setPosition(box, 20, 120);
    Skin_drawBox(skin, box, 0, 0, 200, 96, 0, 0x804020, 255);
    UiTextStyle boxText = style(9, 0x000000);
    boxText.alignX = UiAlign_centre;
    boxText.alignY = UiAlign_middle;
    // x = 100 is the middle of the 200 wide box, matching the centred alignment.
    UiText_drawInto(skin, &boxText, box, u"Leave this page?", -1, 100, 30);
    UiElement* yes = own(Skin_createLabelledSlotElement(skin, 67, box, 0, u"Yes", &buttonStyle));
    UiElement_setPosition(yes, 24, 60);
    UiElement* no = own(Skin_createLabelledSlotElement(skin, 67, box, 0, u"No", &buttonStyle));
    UiElement_setPosition(no, 104, 60);

    // On top of the whole screen: a tooltip too wide for one line.
    UiTextStyle tip = style(10, 0x000000);
    const std::int32_t maxWidth = 140;
    UiElement* bubble = own(UiText_createWrappedBubble(&maxWidth, skin, screen, 0xFFFFE0, 0x000000,
                                                       u"A tooltip bubble wraps at a space", &tip));
    ASSERT_NE(bubble, nullptr);
    UiElement_setPosition(bubble, 180, 250);

    // Nothing in this scene is a buffer window, so no screen buffer is passed. The comparison has
    // to follow this call, since the elements reach the bitmap only when the scene is repainted.
    ASSERT_EQ(UiScene_repaint(scene, kWidth, kHeight, nullptr, 0), 0u);
    EXPECT_TRUE(Golden_compare("ui-scene", toImage(bitmap), "testdata/app/ui/scene.png", GoldenTolerance{0.5, 48, 0.002}));
}

}  // namespace
