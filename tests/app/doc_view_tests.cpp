// The document set's units and request throttling, view motion (drags, zoom
// drags, glides) and the document view's key pans, over a set whose front
// slot has no engine view: every request the set would send is recorded by
// its observer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/pen_input.h"
#include "app/view_motion.h"

bool operator==(const DocSetRequest& a, const DocSetRequest& b)
{
    return a.kind == b.kind && a.a == b.a && a.b == b.b && a.c == b.c && a.mode == b.mode;
}

void PrintTo(const DocSetRequest& r, std::ostream* os)
{
    *os << "{kind " << r.kind << ", " << r.a << ", " << r.b << ", " << r.c << ", mode " << r.mode << "}";
}

namespace {

struct Recorded {
    std::vector<DocSetRequest> requests;
};

void record(void* data, const DocSetRequest* r)
{
    static_cast<Recorded*>(data)->requests.push_back(*r);
}

// An application with a document set of one slot and no engine.
struct Fixture {
    DocumentSetSlot slot{};
    DocumentSetSlot* slots[1] = {&slot};
    DocumentSet set{};
    DocumentLayout layout{};
    AppDocuments documents{};
    AppSettings settings{};
    std::unique_ptr<AppObject> app = std::make_unique<AppObject>();
    Recorded seen;

    Fixture()
    {
        set.slots = slots;
        set.slotCount = 1;
        set.pixelsPerInch = 96;
        set.displayCaughtUp = 1;
        set.observer = record;
        set.observerData = &seen;
        layout.set = &set;
        documents.set = &set;
        documents.layout = &layout;
        settings.UserFlags = UserFlags_default;
        app->documents = &documents;
        app->settings = &settings;
    }

    std::vector<DocSetRequest> take()
    {
        std::vector<DocSetRequest> out;
        out.swap(seen.requests);
        return out;
    }
};

DocSetRequest pan(std::int32_t dx, std::int32_t dyUp, std::uint32_t mode)
{
    return {DocSetRequest_pan, dx, dyUp, 0, mode};
}

}  // namespace

// Pixels and 16.16 inches: large documents at high zoom pass 32 bits in the
// products, which are 64-bit; y changes sign in one place.
TEST(DocUnits, ConversionsKeepLargeValues)
{
    struct Case {
        std::int64_t units;
        std::int32_t ppi;
        std::int32_t pixels;
    };
    const Case cases[] = {
        {0x10000, 96, 96},
        {0x8000, 96, 48},
        {-0x10000, 96, -96},
        {200LL << 16, 300, 60000},  // 200 inches at 300 pixels an inch: 32 bits overflow in the product
        {std::numeric_limits<std::int32_t>::max(), 600, 19660800},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocUnits_toPixels(c.units, c.ppi), c.pixels) << c.units;
    EXPECT_EQ(DocUnits_toInches(60000, 300), 200 << 16);
    EXPECT_EQ(DocUnits_toInches(1, 0), 0);
    EXPECT_EQ(DocUnits_flipY(5), -5);
    EXPECT_EQ(DocUnits_flipY(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(DocUnits_mulDiv(0x40000000, 0x100, 0x10), 0x7FFFFFFF);  // clamped, not wrapped
    EXPECT_EQ(DocUnits_mulDiv(7, 3, 0), 0);
}

TEST(DocumentSet, UpdateModes)
{
    const std::uint32_t modes[] = {2, 4, 3, 9, 10, 0, 4, 4};
    for (std::uint32_t code = 0; code < 8; ++code)
        EXPECT_EQ(DocumentSet_updateMode(code), modes[code]) << code;
}

// A drag's first step goes at once; later ones merge until the frame
// painter shows new content; the gesture's end always goes out. y goes to
// the engine upward.
TEST(DocumentSet, PansMergeUntilDisplayed)
{
    Fixture f;
    DocumentSet_pan(&f.set, 0, 5, 3, DocRequest_dragStep);
    DocumentSet_pan(&f.set, 0, 4, 1, DocRequest_dragStep);
    DocumentSet_pan(&f.set, 0, 6, 2, DocRequest_dragStep);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(5, -3, 2)}));
    DocumentSet_markDisplayed(&f.set);
    DocumentSet_pan(&f.set, 0, 1, 0, DocRequest_dragStep);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(11, -3, 2)}));
    // The end of a gesture does not move the view in the display manager:
    // steps still held back go out as a last step before it.
    DocumentSet_pan(&f.set, 0, 2, 2, DocRequest_dragStep);
    DocumentSet_pan(&f.set, 0, 0, 0, DocRequest_final);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(2, -2, 2), pan(0, 0, 3)}));
    EXPECT_EQ(f.set.displayCaughtUp, 1u);
    DocumentSet_pan(&f.set, 0, 0, 0, DocRequest_final);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(0, 0, 3)}));
    // A horizontally locked slot ignores x.
    f.slot.locks = ViewLock_x;
    DocumentSet_pan(&f.set, 0, 9, 4, DocRequest_final);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(0, -4, 2), pan(0, 0, 3)}));
    // Missing slots do nothing.
    DocumentSet_pan(&f.set, 1, 9, 4, DocRequest_final);
    DocumentSet_pan(&f.set, -1, 9, 4, DocRequest_final);
    DocumentSet_pan(nullptr, 0, 9, 4, DocRequest_final);
    EXPECT_TRUE(f.take().empty());
}

TEST(DocumentSet, InterimZoomsDropWhileTheDisplayLags)
{
    Fixture f;
    DocumentSet_zoom(&f.set, 0, 0x20000, 10, 20, DocRequest_interim);
    DocumentSet_zoom(&f.set, 0, 0x30000, 10, 20, DocRequest_interim);
    DocumentSet_zoom(&f.set, 0, 0x40000, 10, 20, DocRequest_finalZoom);
    DocumentSet_zoom(&f.set, 0, 0x50000, 1, 2, DocRequest_finalTwice);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{{DocSetRequest_zoom, 0x20000, 10, 20, 9},
                                                    {DocSetRequest_zoom, 0x40000, 10, 20, 10},
                                                    {DocSetRequest_zoom, 0x50000, 1, 2, 9},
                                                    {DocSetRequest_zoom, 0x50000, 1, 2, 10}}));
    f.slot.minimumZoom = 0x10000;
    DocumentSet_zoom(&f.set, 0, 0x8000, 0, 0, DocRequest_finalZoom);
    f.slot.locks = ViewLock_zoom;
    DocumentSet_zoom(&f.set, 0, 0x8000, 0, 0, DocRequest_finalZoom);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{{DocSetRequest_zoom, 0x10000, 0, 0, 10}}));
}

TEST(DocumentSet, ScrollTargetsInInchesUpward)
{
    Fixture f;
    DocumentSet_scrollTo(&f.set, 0, 96, 192, 0, DocRequest_final);
    DocumentSet_scrollTo(&f.set, 0, 0x18000, 0x20000, 1, DocRequest_final);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{{DocSetRequest_scroll, 0x10000, -0x20000, 0, 3},
                                                    {DocSetRequest_scroll, 0x18000, -0x20000, 0, 3}}));
}

// The drag threshold: 6 pixels is a tap, 7 a drag whose steps follow the pen.
TEST(ViewMotion, DragThresholdAndSteps)
{
    Fixture f;
    ViewMotion* m = nullptr;
    ASSERT_EQ(ViewMotion_create(&m, 0), 0u);
    ViewMotion_startDrag(m, 100, 100);
    EXPECT_EQ(ViewMotion_stepDrag(f.app.get(), m, 106, 100, 1, 40), ViewMotionStep_running);
    EXPECT_EQ(ViewMotion_stepDrag(f.app.get(), m, 106, 100, 0, 40), ViewMotionStep_tap);
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ(ViewMotion_stepGlide(f.app.get(), m, 40), 0);  // the zero glide stops at once

    ViewMotion_startDrag(m, 100, 100);
    EXPECT_EQ(ViewMotion_stepDrag(f.app.get(), m, 107, 100, 1, 40), ViewMotionStep_running);
    DocumentSet_markDisplayed(&f.set);
    EXPECT_EQ(ViewMotion_stepDrag(f.app.get(), m, 110, 95, 1, 40), ViewMotionStep_running);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(7, 0, 2), pan(3, 5, 2)}));
    ViewMotion_destroy(&m);
    EXPECT_EQ(m, nullptr);
}

// A pen resting for 250 ms sends one final pan, then nothing until it moves.
TEST(ViewMotion, RestingPenSettlesOnce)
{
    Fixture f;
    ViewMotion* m = nullptr;
    ASSERT_EQ(ViewMotion_create(&m, 0), 0u);
    ViewMotion_startDrag(m, 0, 0);
    (void)ViewMotion_stepDrag(f.app.get(), m, 0, 20, 1, 40);
    f.take();
    for (int i = 0; i < 20; ++i)
        (void)ViewMotion_stepDrag(f.app.get(), m, 0, 20, 1, 40);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(0, 0, 3)}));
    ViewMotion_destroy(&m);
}

// A flick glides only with the preference on; a glide whose step is longer
// than its time left stops at rest and covers exactly its distance.
TEST(ViewMotion, FlickAndGlide)
{
    Fixture f;
    ViewMotion* m = nullptr;
    ASSERT_EQ(ViewMotion_create(&m, 0), 0u);
    for (std::uint32_t flags : {UserFlags_default & ~0x200u, UserFlags_default}) {
        f.settings.UserFlags = flags;
        ViewMotion_startDrag(m, 0, 0);
        for (int i = 1; i <= 5; ++i)
            (void)ViewMotion_stepDrag(f.app.get(), m, 40 * i, 0, 1, 20);
        EXPECT_EQ(ViewMotion_stepDrag(f.app.get(), m, 200, 0, 0, 20), ViewMotionStep_moved);
        EXPECT_EQ(m->state, ViewMotion_glide);
        EXPECT_EQ(m->speed > 0, (flags & 0x200) != 0) << flags;
    }
    ViewMotion_destroy(&m);

    // 100 pixels to the right in 250 ms, taken in steps of 40 ms and a last
    // step longer than what is left.
    Fixture g;
    ASSERT_EQ(ViewMotion_create(&m, 0), 0u);
    ViewMotion_startMoveBy(m, 100, 0);
    std::int32_t moved = 0;
    int steps = 0;
    for (; steps < 20; ++steps) {
        DocumentSet_markDisplayed(&g.set);
        if (ViewMotion_stepGlide(g.app.get(), m, steps < 6 ? 40 : 400) == 0)
            break;
    }
    for (const DocSetRequest& r : g.take()) {
        EXPECT_GE(r.a, 0);  // never backwards
        moved += r.a;
    }
    EXPECT_EQ(steps, 6);
    EXPECT_NEAR(moved, 100, 1);
    ViewMotion_startMoveBy(m, 0, 0);  // nothing
    EXPECT_EQ(m->state, ViewMotion_idle);
    ViewMotion_destroy(&m);
}

// 80 pixels up doubles, 160 quadruples, 80 down halves; within 1/16 to 10.
TEST(ViewMotion, ZoomDragFactors)
{
    EXPECT_EQ(ViewMotion_dragZoom(0x10000, 80), 0x20000);
    EXPECT_EQ(ViewMotion_dragZoom(0x10000, 160), 0x40000);
    EXPECT_EQ(ViewMotion_dragZoom(0x10000, -80), 0x8000);
    EXPECT_EQ(ViewMotion_dragZoom(0x10000, 40), 0x18000);
    EXPECT_EQ(ViewMotion_dragZoom(0x10000, 4000), k_zoomMaximum);
    EXPECT_EQ(ViewMotion_dragZoom(0x10000, -4000), k_zoomMinimum);

    Fixture f;
    ViewMotion* m = nullptr;
    ASSERT_EQ(ViewMotion_create(&m, 0), 0u);
    // Sideways before it is vertical enough: a zoom box.
    ViewMotion_startZoomDrag(m, 100, 100, 0x10000, 1);
    EXPECT_EQ(ViewMotion_stepZoomDrag(f.app.get(), m, 121, 102, 1, 40), ViewMotionStep_sideways);
    // Up 80 pixels: interim zooms while down, a final one on release.
    ViewMotion_startZoomDrag(m, 100, 100, 0x10000, 1);
    EXPECT_EQ(ViewMotion_stepZoomDrag(f.app.get(), m, 100, 20, 1, 40), ViewMotionStep_running);
    EXPECT_EQ(ViewMotion_stepZoomDrag(f.app.get(), m, 100, 20, 0, 40), ViewMotionStep_moved);
    EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{{DocSetRequest_zoom, 0x20000, 100, 100, 9},
                                                    {DocSetRequest_zoom, 0x20000, 100, 100, 10}}));
    ViewMotion_destroy(&m);
}

// Key pans: four directions by the step, diagonals by three quarters.
TEST(DocumentViewKeys, PanSteps)
{
    Fixture f;
    DocumentViewPane pane{};
    pane.app = f.app.get();
    struct Case {
        std::uint32_t key;
        std::int32_t dx, dy;
    };
    const Case cases[] = {
        {KeyFlag_up, 0, -32}, {KeyFlag_right, 32, 0}, {KeyFlag_down, 0, 32}, {KeyFlag_left, -32, 0},
        {KeyFlag_up | KeyFlag_right, 24, -24}, {KeyFlag_down | KeyFlag_left, -24, 24},
    };
    for (const Case& c : cases) {
        DocumentViewPane_keyPan(&pane, KeyFlag_pan | c.key, 0x200000, DocRequest_finalTwice);
        EXPECT_EQ(f.take(), (std::vector<DocSetRequest>{pan(c.dx, -c.dy, 4)})) << c.key;
    }
    DocumentViewPane_keyPan(&pane, KeyFlag_pan | KeyFlag_up | KeyFlag_down, 0x200000, DocRequest_finalTwice);
    EXPECT_TRUE(f.take().empty());
}

// A held pan key repeats in the pane's tick, faster each time up to its
// maximum, and asks the host for its short pause (code 30) after each
// repeat; with no key held the tick asks nothing.
std::vector<std::uint32_t> g_hostCodes;

std::intptr_t countingHost(std::uint32_t code, void*)
{
    g_hostCodes.push_back(code);
    return 0;
}

TEST(DocumentViewKeys, AHeldKeyRepeatsWithTheHostsPause)
{
    Fixture f;
    f.app->hostCallback = countingHost;
    const std::int32_t acceleration[4] = {16384, 128, 0x400000, 32768};
    f.app->keyAcceleration = const_cast<std::int32_t*>(acceleration);
    DocumentViewPane pane{};
    pane.app = f.app.get();
    g_hostCodes.clear();
    DocumentViewPane_keyTick(&pane, 40);
    EXPECT_TRUE(g_hostCodes.empty());
    EXPECT_TRUE(f.take().empty());
    pane.heldKey = KeyFlag_pan | KeyFlag_down;
    std::vector<std::int32_t> steps;
    for (int i = 0; i < 8; ++i) {
        f.set.displayCaughtUp = 1;  // each step shown before the next
        DocumentViewPane_keyTick(&pane, 40);
        for (const DocSetRequest& r : f.take())
            steps.push_back(-r.b);
    }
    f.app->keyAcceleration = nullptr;
    EXPECT_EQ(g_hostCodes, std::vector<std::uint32_t>(8, 30u));
    ASSERT_EQ(steps.size(), 8u);
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GE(steps[i], steps[i - 1]);
    EXPECT_EQ(steps.back(), 0x400000 / 0x10000 * 40 / 100);  // at the maximum: 64 pixels in 100 ms
}
