// The scene: dirty marks and the panes they reach, repaints of dirty panes
// only, on-top elements, clips for drawing and hit testing, hit results
// through overlapping elements, rectangles, the dimmer and the buffer
// window, and an element released from inside its own pen callback.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "engine/render/view_registry.h"
#include "graphics/surface.h"
#include "platform/heap.h"
#include "tests/app/ui/ui_test_support.h"

namespace {

// An element kind that records its draws into a shared list and fills
// width x height with its colour.
struct Probe {
    UiElement base;
    const char* name;
    std::vector<std::string>* drawn;
    std::int32_t width, height;
    std::uint16_t colour;
    GfxRect lastClip;
};

ErrorNumber probeDraw(UiElement* element, UiRepaint*, GfxSurface* surface, std::int32_t x, std::int32_t y,
                      const GfxRect* clip)
{
    auto* p = reinterpret_cast<Probe*>(element);
    p->drawn->push_back(p->name);
    p->lastClip = *clip;
    // Rows from the top in [y, y + height), kept inside the clip (y upward).
    for (std::int32_t row = std::max(y, surface->height - clip->y1);
         row < std::min(y + p->height, surface->height - clip->y0); ++row)
        for (std::int32_t col = std::max(x, clip->x0); col < std::min(x + p->width, clip->x1); ++col)
            std::memcpy(static_cast<std::uint8_t*>(surface->pixels) + row * surface->stride + 2 * col, &p->colour, 2);
    return 0;
}

std::int32_t probeHit(UiElement* element, std::int32_t x, std::int32_t y)
{
    const auto* p = reinterpret_cast<Probe*>(element);
    return x >= 0 && x < p->width && y >= 0 && y < p->height;
}

class UiSceneTest : public UiEngineTest {
protected:
    UiElement* probe(UiElement* parent, const char* name, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, std::uint16_t colour = 0xFFFF)
    {
        auto* p = static_cast<Probe*>(Heap_calloc(1, sizeof(Probe)));
        EXPECT_EQ(UiElement_init(&p->base, parent), 0u);
        p->base.draw = probeDraw;
        p->base.hit = probeHit;
        p->base.x = x;
        p->base.y = y;
        p->name = name;
        p->drawn = &drawn;
        p->width = w;
        p->height = h;
        p->colour = colour;
        return own(&p->base);
    }
    std::vector<std::string> drawn;
};

TEST_F(UiSceneTest, MovesMarkOnlyTheirPaneAndCleanPanesAreNeitherDrawnNorFlushed)
{
    ViewLog leftLog, rightLog;
    UiElement* left = makePane(nullptr, 0, 0, 40, 40, &leftLog);
    UiElement* right = makePane(nullptr, 40, 0, 40, 40, &rightLog);
    UiElement* a = probe(left, "a", 2, 2, 4, 4);
    UiElement* b = probe(right, "b", 2, 2, 4, 4);
    UiElement* loose = probe(nullptr, "loose", 0, 0, 4, 4);
    ASSERT_EQ(UiScene_repaint(scene, 80, 40, nullptr, 0), 0u);
    EXPECT_EQ(drawn, (std::vector<std::string>{"a", "b"}));  // never the element outside every pane
    EXPECT_EQ(leftLog.updates, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(left->flags & UiElementFlag_dirty, 0u);
    EXPECT_EQ(right->flags & UiElementFlag_dirty, 0u);

    UiElement_setPosition(a, 2, 2);  // where it is: nothing
    EXPECT_EQ(left->flags & UiElementFlag_dirty, 0u);
    UiElement_setPosition(b, 10, 3);
    EXPECT_EQ(right->flags & UiElementFlag_dirty, UiElementFlag_dirty);
    EXPECT_EQ(left->flags & UiElementFlag_dirty, 0u);
    EXPECT_EQ(UiElement_markDirty(loose), nullptr);
    drawn.clear();
    leftLog.updates.clear();
    rightLog.updates.clear();
    ASSERT_EQ(UiScene_repaint(scene, 80, 40, nullptr, 1), 0u);
    EXPECT_EQ(drawn, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(leftLog.updates.empty());
    EXPECT_EQ(rightLog.updates, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(right->flags & UiElementFlag_dirty, 0u);
    // Moving a pane tells its view where it is; hiding it, that it is hidden.
    UiElement_setPosition(right, 44, 0);
    UiNode_setVisible(UiElement_node(right), 0);
    ASSERT_GE(rightLog.controls.size(), 2u);
    EXPECT_EQ(rightLog.controls[rightLog.controls.size() - 2], (std::pair<std::uint32_t, std::int64_t>{5, 44}));
    EXPECT_EQ(rightLog.controls.back(), (std::pair<std::uint32_t, std::int64_t>{6, 0}));
    UiElement_release(&loose);
}

TEST_F(UiSceneTest, OnTopElementsComeLastUnclippedTheLaterOneFirst)
{
    UiElement* pane = makePane(nullptr, 0, 0, 40, 40);
    UiElement* group = own(UiElement_create(ctx, pane, 0, 0));
    const GfxRect clip{0, 0, 10, 10};
    ASSERT_EQ(UiElement_setClip(group, &clip), 0u);
    UiElement* tipA = probe(group, "tipA", 0, 0, 20, 20);
    probe(pane, "middle", 0, 0, 4, 4);
    UiElement* tipB = probe(group, "tipB", 20, 20, 4, 4);
    probe(pane, "last", 30, 30, 4, 4);
    UiImageElement_setOnTop(tipA);
    UiImageElement_setOnTop(tipB);
    ASSERT_EQ(UiScene_repaint(scene, 40, 40, nullptr, 0), 0u);
    EXPECT_EQ(drawn, (std::vector<std::string>{"middle", "last", "tipB", "tipA"}));
    // Drawn unclipped: all of its 20 x 20, past the group's clip.
    EXPECT_EQ(pixelAt(paneBitmap(), 19, 19), 0xFFFF);
    EXPECT_EQ(reinterpret_cast<Probe*>(tipA)->lastClip.x1, 40);
}

TEST_F(UiSceneTest, AParentsClipHidesItsDescendantsForDrawingAndHitTesting)
{
    UiElement* pane = makePane(nullptr, 0, 0, 40, 40);
    UiElement* group = own(UiElement_create(ctx, pane, 10, 10));
    const GfxRect clip{0, 0, 8, 6};
    ASSERT_EQ(UiElement_setClip(group, &clip), 0u);
    UiElement* inner = own(UiElement_create(ctx, group, 2, 2));
    UiElement* leaf = probe(inner, "leaf", 0, 0, 20, 20, rgb565(255, 0, 0));
    UiElement_setUserData(leaf, reinterpret_cast<void*>(0x10));
    ASSERT_EQ(UiScene_repaint(scene, 40, 40, nullptr, 0), 0u);
    GfxBitmap* b = paneBitmap();
    // The leaf starts at (12, 12); the clip ends at (18, 16).
    EXPECT_EQ(pixelAt(b, 12, 12), rgb565(255, 0, 0));
    EXPECT_EQ(pixelAt(b, 17, 15), rgb565(255, 0, 0));
    EXPECT_EQ(pixelAt(b, 18, 12), 0);
    EXPECT_EQ(pixelAt(b, 12, 16), 0);
    GfxRect visible;
    UiElement_visibleRect(leaf, &visible);
    EXPECT_EQ(visible.x0, 10);
    EXPECT_EQ(visible.y1, 16);
    EXPECT_EQ(UiElement_hitTest(leaf, 17, 15), 1);
    EXPECT_EQ(UiElement_hitTest(leaf, 18, 15), 0);
    std::int32_t count = -1;
    EXPECT_EQ(UiScene_hitTest(scene, 20, 20, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(UiSceneTest, HitTestingFindsTheFrontMostOfOverlappingElementsAndItsAncestors)
{
    UiElement* pane = makePane(nullptr, 0, 0, 100, 100);
    UiElement_setUserData(pane, reinterpret_cast<void*>(1));
    UiElement* back = probe(pane, "back", 0, 0, 50, 50);
    UiElement_setUserData(back, reinterpret_cast<void*>(2));
    UiElement* control = own(UiElement_create(ctx, pane, 20, 20));
    UiElement_setUserData(control, reinterpret_cast<void*>(3));
    UiElement* front = probe(control, "front", 0, 0, 20, 20);  // no userData of its own
    UiElement* hidden = probe(pane, "hidden", 0, 0, 100, 100);
    UiElement_setUserData(hidden, reinterpret_cast<void*>(4));
    UiNode_setVisible(UiElement_node(hidden), 0);
    struct Case {
        std::int32_t x, y;
        std::vector<std::uintptr_t> expected;
    };
    const Case cases[] = {
        {25, 25, {3, 1}},  // the front element answers for its nearest ancestors
        {10, 10, {2, 1}},  // only the back one lies there
        {45, 45, {2, 1}},  // past the front element, the back one again
        {80, 80, {}},      // the pane has no hit slot; the hidden cover is skipped
    };
    for (const Case& c : cases) {
        std::int32_t count = 0;
        void** hits = UiScene_hitTest(scene, c.x, c.y, &count);
        std::vector<std::uintptr_t> got;
        for (std::int32_t i = 0; i < count; ++i)
            got.push_back(reinterpret_cast<std::uintptr_t>(hits[i]));
        EXPECT_EQ(got, c.expected) << c.x << "," << c.y;
        Heap_free(hits);
    }
    // Bringing the back element to the front makes it answer first.
    UiNode_bringToFront(UiElement_node(back));
    std::int32_t count = 0;
    void** hits = UiScene_hitTest(scene, 25, 25, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hits[0]), 2u);
    Heap_free(hits);
    (void)front;
}

TEST_F(UiSceneTest, RectanglesDimmerAndBufferWindowDrawWhatTheySay)
{
    UiElement* pane = makePane(nullptr, 0, 0, 40, 20);
    UiElement* outline = nullptr;
    const UiRectLook look{UiRect_outline, 10, 10, 0, 0x00FF00, 255};
    ASSERT_EQ(UiRect_create(scene, &outline, pane, &look), 0u);
    own(outline);
    UiElement* filled = nullptr;
    const UiRectLook fillLook{UiRect_filled, 6, 4, 0xFF0000, 0, 255};
    ASSERT_EQ(UiRect_create(scene, &filled, pane, &fillLook), 0u);
    UiElement_setPosition(own(filled), 20, 2);
    const UiRectLook bad{7, 1, 1, 0, 0, 255};
    UiElement* none = nullptr;
    EXPECT_EQ(UiRect_create(scene, &none, pane, &bad), 8u);
    ASSERT_EQ(UiScene_repaint(scene, 40, 20, nullptr, 0), 0u);
    GfxBitmap* b = paneBitmap();
    const std::uint16_t green = rgb565(0, 255, 0), red = rgb565(255, 0, 0);
    // The outline is the rectangle {0, 0, 9, 9} one pixel wide.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(pixelAt(b, i, 0), green) << i;
        EXPECT_EQ(pixelAt(b, i, 9), green) << i;
        EXPECT_EQ(pixelAt(b, 0, i), green) << i;
        EXPECT_EQ(pixelAt(b, 9, i), green) << i;
    }
    EXPECT_EQ(pixelAt(b, 1, 1), 0);
    EXPECT_EQ(pixelAt(b, 10, 5), 0);
    EXPECT_EQ(pixelAt(b, 20, 2), red);
    EXPECT_EQ(pixelAt(b, 25, 5), red);
    EXPECT_EQ(pixelAt(b, 26, 5), 0);
    EXPECT_EQ(pixelAt(b, 25, 6), 0);
    // The left and top edges are off the rectangle for hit testing.
    EXPECT_EQ(UiElement_hitTest(outline, 0, 5), 0);
    EXPECT_EQ(UiElement_hitTest(outline, 1, 5), 1);
    EXPECT_EQ(UiElement_hitTest(outline, 5, 0), 0);
    EXPECT_EQ(UiElement_hitTest(outline, 9, 9), 1);

    // A screen buffer shows through the buffer window, then the dimmer
    // greys the whole pane.
    std::vector<std::uint16_t> source(40 * 20, rgb565(255, 255, 255));
    UiElement* window = own(UiBufferWindow_create(ctx, 8, 4, pane));
    UiElement_setPosition(window, 30, 10);
    EXPECT_EQ(UiScene_hasAlwaysRepaint(scene), 1);
    ASSERT_EQ(UiScene_repaint(scene, 40, 20, reinterpret_cast<const std::uint8_t*>(source.data()), 0), 0u);
    EXPECT_EQ(pixelAt(b, 30, 10), 0xFFFF);
    EXPECT_EQ(pixelAt(b, 37, 13), 0xFFFF);
    EXPECT_EQ(pixelAt(b, 38, 13), 0);
    own(UiDimmer_create(ctx, 0x4000, pane));
    ASSERT_EQ(UiScene_repaint(scene, 40, 20, reinterpret_cast<const std::uint8_t*>(source.data()), 0), 0u);
    // White: g = ((31 wR + 31 wG + 31 wB) >> 16) + 10 with the weights of level 0.25.
    const std::int64_t wr = (0x4000 * 19595) >> 16, wg = (0x4000 * 38470) >> 16, wb = (0x4000 * 7471) >> 16;
    const auto g = static_cast<std::uint16_t>(((31 * wr + 31 * wg + 31 * wb) >> 16) + 10);
    EXPECT_EQ(pixelAt(b, 30, 10), static_cast<std::uint16_t>(g << 11 | g << 6 | g));
    EXPECT_EQ(pixelAt(b, 35, 1), static_cast<std::uint16_t>(10 << 11 | 10 << 6 | 10));  // black
    // Only the buffer window asks for a repaint at every frame.
    UiScene_markAlwaysRepaint(scene);
    EXPECT_EQ(pane->flags & UiElementFlag_dirty, UiElementFlag_dirty);
}

// A pen callback that releases the element it was called on; the hook
// records when the element really dies.
struct PenTarget {
    UiElement* element;
    std::vector<std::string>* log;
};

void died(void* arg)
{
    static_cast<std::vector<std::string>*>(arg)->push_back("destroyed");
}

void onPen(PenTarget* target)
{
    UiElement* self = target->element;
    UiElement_release(&self);
    target->log->push_back("released");
    // The element's record is still the element's: reading it must not be a
    // use after free (the sanitizer build checks).
    target->log->push_back(target->element->userData != nullptr ? "still here" : "gone");
}

TEST_F(UiSceneTest, AnElementReleasedInItsOwnPenCallbackDiesAfterTheCallback)
{
    UiElement* pane = makePane(nullptr, 0, 0, 20, 20);
    UiElement* button = UiElement_create(ctx, pane, 0, 0);  // the caller keeps its reference
    UiElement_setUserData(button, button);
    std::vector<std::string> log;
    ASSERT_EQ(UiElement_addDestroyHook(button, died, &log), 0u);
    PenTarget target{button, &log};
    // What the pen dispatcher does around a control's callback.
    UiNode* node = UiElement_node(button);
    UiNode_beginBusy(node);
    onPen(&target);
    EXPECT_EQ(log, (std::vector<std::string>{"released", "still here"}));
    UiNode_endBusy(node);
    EXPECT_EQ(log, (std::vector<std::string>{"released", "still here", "destroyed"}));
    // The pane no longer holds it.
    EXPECT_EQ(UiElement_node(pane)->firstChild, nullptr);
}

}  // namespace
