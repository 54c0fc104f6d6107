// The UI toolkit tests' engine, font and pane fixture.
#include "tests/app/ui/ui_test_support.h"

#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/render/view_registry.h"
#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "graphics/surface.h"
#include "image/image_manager.h"
#include "platform/ui_loop.h"
#include "tests/support/golden.h"

namespace {

// A view whose pane was made without a log arrives here with null data, and its update is then
// ignored.
void recordUpdate(View* view, void* data, std::int32_t phase, std::uintptr_t)
{
    (void)view;
    if (data != nullptr)
        static_cast<ViewLog*>(data)->updates.push_back(phase);
}

std::intptr_t recordControl(View*, void* data, std::uint32_t code, std::uintptr_t argument)
{
    // The answer is 1 with or without a log, so logging does not change what the caller sees.
    if (data == nullptr)
        return 1;
    std::int64_t value = static_cast<std::int64_t>(argument);
    // Code 5 passes the address of a 32-bit value, so it is read during the call; other codes are
    // logged as the number they carry.
    if (code == 5)
        value = *reinterpret_cast<const std::int32_t*>(argument);  // the absolute x
    static_cast<ViewLog*>(data)->controls.emplace_back(code, value);
    return 1;
}

}  // namespace

void UiEngineTest::SetUp()
{
    // The build tree's read-only program folder holds the fonts and the skin.
    folders = std::make_unique<TempFolders>("ui", NIMBO_BUILD_RESOURCES_DIR);
    root = folders->root();
    ctx = Engine_createContext();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
    EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
    ASSERT_EQ(Engine_start(ctx, &start), 0u);
    // The interface's font, as the application names it: the font map
    // gives it a Debian face.
    const char16_t* families[] = {u"Tahoma"};
    ASSERT_EQ(FontEngine_openFont(ctx, families, 1, FontStyle_regular, nullptr, &font), 0u);
    ASSERT_EQ(UiScene_create(ctx, &scene, 96), 0u);
}

// GoogleTest runs this even when an assertion stopped SetUp, so handles may still be null. Users
// go before what they use: scene before skin, each surface before its bitmap, font before context,
// context before loop.
void UiEngineTest::TearDown()
{
    UiScene_destroy(scene);
    SkinImageSet_destroy(skin);
    for (Pane& p : panes_) {
        GfxSurface_destroy(p.surface);
        GfxBitmap_release(p.bitmap);
    }
    FontEngine_closeFont(font);
    if (ctx != nullptr) {
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
    }
    UiLoop_destroy(loop);
    folders.reset();
    unsetenv("NIMBO_DIRECTORY_RO");
}

// The bitmap and surface stay in panes_ until TearDown, and the view borrows their pointers. The
// returned element carries no reference for the caller, so a test must not release it.
UiElement* UiEngineTest::makePane(UiElement* parent, std::int32_t x, std::int32_t y, std::int32_t width,
                                  std::int32_t height, ViewLog* log)
{
    Pane p{};
    EXPECT_EQ(GfxBitmap_create(&p.bitmap, width, height, PixelFormat_rgb565, 96), 0u);
    EXPECT_EQ(GfxSurface_createForBitmap(ctx, &p.surface, p.bitmap), 0u);
    panes_.push_back(p);
    View* view = nullptr;
    EXPECT_EQ(View_create(ctx, &view), 0u);
    view->pixelFormat = PixelFormat_rgb565;
    view->resolution = 96;
    view->width = width;
    view->height = height;
    view->pixels = p.bitmap->pixels;
    view->surface = p.surface;
    view->update = recordUpdate;
    view->control = recordControl;
    view->data = log;
    UiElement* pane = UiElement_create(ctx, parent, x, y);
    EXPECT_NE(pane, nullptr);
    if (parent == nullptr)
        UiScene_addTopLevel(scene, pane);
    UiElement_attachView(pane, view, 1);
    return own(pane);
}

// Call this once a parent or the scene holds the element; otherwise the reference dropped could be
// the last.
UiElement* UiEngineTest::own(UiElement* element)
{
    UiNode_dropRef(UiElement_node(element));
    return element;
}

std::uint16_t UiEngineTest::pixelAt(const GfxBitmap* bitmap, std::int32_t x, std::int32_t y)
{
    std::uint16_t p;
    // Rows are stride bytes apart, which can be more than the pixels need. With a stride of 24,
    // pixel (3, 2) starts at byte 2 * 24 + 2 * 3 = 54.
    std::memcpy(&p, bitmap->pixels + static_cast<std::size_t>(y) * bitmap->stride + 2 * static_cast<std::size_t>(x), 2);
    return p;
}

TestImage UiEngineTest::toImage(const GfxBitmap* bitmap)
{
    TestImage image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint16_t p = pixelAt(bitmap, x, y);
            std::uint8_t* o = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            // Scaling lets a full channel reach 255, where a plain shift of 31 would give 248. Red
            // 16 becomes 16 * 255 / 31 = 131.
            o[0] = static_cast<std::uint8_t>((p >> 11) * 255 / 31);
            o[1] = static_cast<std::uint8_t>(((p >> 5) & 63) * 255 / 63);
            o[2] = static_cast<std::uint8_t>((p & 31) * 255 / 31);
        }
    return image;
}

UiTextStyle UiEngineTest::style(std::int32_t points, std::uint32_t colour) const
{
    // The size is 16.16 fixed point, so 12 points are passed as 786432.
    return UiTextStyle_make(font, points << 16, colour, 96);
}
