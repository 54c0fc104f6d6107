// Pen input over the screen's scene: the filter, hit shapes, scripted taps
// and strokes delivered to the controls under the pen (innermost first), a
// quick tap between two frames, a control destroyed during its stroke, the
// highlight list and the event queue across threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/controls/ui_control.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "platform/heap.h"
#include "tests/app/screen/screen_test_support.h"

namespace {

struct PenRecord {
    int control;  // the recorder's tag
    std::int32_t phase, x, y, inside, doubleTap, notFirst;
    bool operator==(const PenRecord&) const = default;
};

// A control kind that records what reaches it.
struct Recorder {
    UiControl control;
    int tag;
    std::vector<PenRecord>* pens;
    std::vector<std::uint32_t> keys;
    std::vector<std::pair<std::int32_t, UiControl*>> highlights;
    bool releaseSelfOnUp = false;
};

int g_destroyed = 0;
bool g_aliveAfterRelease = false;  // the released control was still there within its slot

void recorderPen(UiControl* c, std::int32_t phase, std::int32_t x, std::int32_t y, std::int32_t inside,
                 std::int32_t doubleTap, std::int32_t notFirst)
{
    auto* r = reinterpret_cast<Recorder*>(c);
    r->pens->push_back({r->tag, phase, x, y, inside, doubleTap, notFirst});
    if (r->releaseSelfOnUp && phase == PenPhase_up) {
        UiControl* self = c;
        UiControl_release(&self);
        g_aliveAfterRelease = g_destroyed == 0;
    }
}

void recorderKey(UiControl* c, std::uint32_t key)
{
    reinterpret_cast<Recorder*>(c)->keys.push_back(key);
}

void recorderHighlight(UiControl* c, std::int32_t on, UiControl* previous)
{
    reinterpret_cast<Recorder*>(c)->highlights.emplace_back(on, previous);
}

void recorderDestroy(UiControl* c)
{
    ++g_destroyed;
    delete reinterpret_cast<Recorder*>(c);
}

class PenTest : public ScreenTest {
protected:
    // A recorder at (x, y) of width x height under parent (the screen's
    // top-level element when null), its node handed to the parent.
    Recorder* recorder(int tag, UiElement* parent, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
    {
        auto* r = new Recorder{};
        r->tag = tag;
        r->pens = &pens;
        EXPECT_EQ(UiControl_init(app, &r->control, recorderDestroy, parent != nullptr ? parent : root,
                                 UiShape_createRect(0, 0, w, h), x, y),
                  0u);
        r->control.pen = recorderPen;
        r->control.key = recorderKey;
        r->control.highlight = recorderHighlight;
        UiControl_dropNodeRef(&r->control);
        return r;
    }
    void start(std::size_t displayIndex = 0)
    {
        makeApp(displayIndex == 1 ? 1 : 0);
        makeScreen(false);
        ASSERT_EQ(PenInput_create(app), 0u);
    }
    void TearDown() override
    {
        if (app != nullptr)
            PenInput_destroy(app);
        ScreenTest::TearDown();
    }
    void tap(std::int32_t x, std::int32_t y)
    {
        PenInput_setPosition(app, x, y);
        PenInput_setButtons(app, PenButton_down);
        PenInput_setButtons(app, 0);
    }
    std::vector<PenRecord> pens;
};

TEST(PenFilter, JitterHoldsAndASteadyDragPasses)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> samples;
        std::vector<std::int32_t> outputs;
    };
    const Case cases[] = {
        // Still with +-1 pixel of jitter: the position stands.
        {"jitter", {100, 100, 101, 100, 99, 100, 101, 100, 99, 100}, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
        // One pixel per report passes unchanged.
        {"steady drag", {100, 101, 102, 103, 104, 105, 106, 107}, {100, 101, 102, 103, 104, 105, 106, 107}},
        // Jitter that moves on: the mean is taken once it is more than 2 off.
        {"drift",
         {100, 100, 101, 100, 101, 100, 104, 105, 104, 105, 104, 105},
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 103, 103, 103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenFilter f{};
        std::int32_t out = 0;
        std::vector<std::int32_t> got;
        for (std::int32_t s : c.samples) {
            PenFilter_add(&f, s, &out);
            got.push_back(out);
        }
        EXPECT_EQ(got, c.outputs);
    }
}

TEST(UiShape, NegativeSizesTurnAround)
{
    UiShape* s = UiShape_createRect(20, 5, -10, -5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(UiShape_contains(s, 9, 2), 0);
    EXPECT_EQ(UiShape_contains(s, 10, 0), 1);
    EXPECT_EQ(UiShape_contains(s, 19, 4), 1);
    EXPECT_EQ(UiShape_contains(s, 20, 4), 0);
    EXPECT_EQ(UiShape_contains(s, 15, 5), 0);
    UiShape_free(s);
}

// A scripted tap on a control inside another, on each view: the innermost
// one gets phases 0, 2 and 1 as the first target, the outer one the same
// phases with notFirst, at the tap's position relative to each.
TEST_F(PenTest, ATapBetweenTwoFramesReachesTheInnermostControl)
{
    for (std::size_t view : {0u, 1u}) {
        SCOPED_TRACE(view == 0 ? "portrait" : "landscape");
        TearDown();
        SetUp();
        pens.clear();
        addDisplays({{480, 640, true, 0}, {640, 480, true, 0}});
        start(view);
        ASSERT_EQ(currentDisplay(), static_cast<int>(view));
        Recorder* outer = recorder(1, nullptr, 100, 200, 200, 100);
        recorder(2, outer->control.element, 20, 10, 50, 40);
        tap(130, 230);  // down and up before the frame
        ASSERT_EQ(PenInput_process(app), 0u);
        const std::vector<PenRecord> want{
            {2, PenPhase_down, 10, 20, 1, 0, 0}, {1, PenPhase_down, 30, 30, 0, 0, 1},
            {2, PenPhase_move, 10, 20, 1, 0, 0}, {1, PenPhase_move, 30, 30, 0, 0, 1},
            {2, PenPhase_up, 10, 20, 1, 0, 0},   {1, PenPhase_up, 30, 30, 0, 0, 1},
        };
        EXPECT_EQ(pens, want);
        EXPECT_EQ(app->input->targetCount, 0);
        EXPECT_EQ(app->penDown.load(), 0u);
        // Nothing more at the next frame.
        ASSERT_EQ(PenInput_process(app), 0u);
        EXPECT_EQ(pens.size(), want.size());
    }
}

// A stroke over several frames: moves reach the targets of the down even
// off them, positions are clamped to the screen, a double tap is carried
// through the stroke.
TEST_F(PenTest, AStrokeKeepsItsTargets)
{
    addDisplays({{480, 640, true, 0}});
    start();
    recorder(1, nullptr, 0, 0, 100, 100);
    PenInput_setPosition(app, 50, 50);
    PenInput_setButtons(app, PenButton_down | PenButton_doubleTap);
    ASSERT_EQ(PenInput_process(app), 0u);
    for (std::int32_t x = 600; x < 660; x += 20)
        PenInput_setPosition(app, x, 700);  // a steady movement off the screen
    ASSERT_EQ(PenInput_process(app), 0u);
    PenInput_setButtons(app, 0);
    ASSERT_EQ(PenInput_process(app), 0u);
    const std::vector<PenRecord> want{
        {1, PenPhase_down, 50, 50, 1, 1, 0},
        {1, PenPhase_move, 50, 50, 1, 1, 0},
        {1, PenPhase_move, 479, 639, 0, 1, 0},
        {1, PenPhase_up, 479, 639, 0, 1, 0},
    };
    EXPECT_EQ(pens, want);
    EXPECT_EQ(app->input->strokeDoubleTap, 0);
}

TEST_F(PenTest, AControlDestroyedDuringItsStrokeHearsNoMore)
{
    addDisplays({{480, 640, true, 0}});
    start();
    g_destroyed = 0;
    Recorder* r = recorder(1, nullptr, 0, 0, 100, 100);
    PenInput_setPosition(app, 10, 10);
    PenInput_setButtons(app, PenButton_down);
    ASSERT_EQ(PenInput_process(app), 0u);
    EXPECT_EQ(pens.size(), 2u);
    UiControl* c = &r->control;
    UiControl_release(&c);  // as when the view holding it closes
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(app->input->targets[0], nullptr);
    EXPECT_EQ(app->input->highlightCount, 1);
    EXPECT_EQ(app->input->highlights[0], nullptr);
    PenInput_setButtons(app, 0);
    ASSERT_EQ(PenInput_process(app), 0u);
    EXPECT_EQ(pens.size(), 2u);
}

// A control that releases itself in its own pen slot dies when the
// dispatch ends, not within it.
TEST_F(PenTest, AControlReleasedInItsPenSlotDiesAfterTheDispatch)
{
    addDisplays({{480, 640, true, 0}});
    start();
    g_destroyed = 0;
    Recorder* r = recorder(1, nullptr, 0, 0, 100, 100);
    UiNode* node = UiElement_node(r->control.element);
    node->refs = 1;  // the test holds the control, as a view holds its buttons
    r->releaseSelfOnUp = true;
    g_aliveAfterRelease = false;
    tap(10, 10);
    ASSERT_EQ(PenInput_process(app), 0u);
    EXPECT_TRUE(g_aliveAfterRelease);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(pens.back().phase, PenPhase_up);
}

// The hit of a pen-down sets the highlight list; keys go to its first
// control; a new list un-highlights the old one in order.
TEST_F(PenTest, HighlightListTakesKeys)
{
    addDisplays({{480, 640, true, 0}});
    start();
    Recorder* outer = recorder(1, nullptr, 0, 0, 200, 200);
    Recorder* inner = recorder(2, outer->control.element, 0, 0, 50, 50);
    Recorder* other = recorder(3, nullptr, 300, 300, 50, 50);
    tap(10, 10);
    ASSERT_EQ(PenInput_process(app), 0u);
    EXPECT_EQ(inner->highlights, (std::vector<std::pair<std::int32_t, UiControl*>>{{1, nullptr}}));
    EXPECT_EQ(outer->highlights, (std::vector<std::pair<std::int32_t, UiControl*>>{{1, &inner->control}}));
    PenInput_sendKey(app, KeyFlag_pressed | KeyFlag_action);
    EXPECT_EQ(inner->keys, std::vector<std::uint32_t>{KeyFlag_pressed | KeyFlag_action});
    EXPECT_TRUE(outer->keys.empty());
    // A disabled control takes no keys.
    inner->control.state = UiControlState_disabled;
    PenInput_sendKey(app, KeyFlag_up);
    EXPECT_EQ(inner->keys.size(), 1u);
    ASSERT_EQ(PenInput_setHighlight(app, &other->control), 0u);
    EXPECT_EQ(inner->highlights.back(), (std::pair<std::int32_t, UiControl*>{0, nullptr}));
    EXPECT_EQ(outer->highlights.back(), (std::pair<std::int32_t, UiControl*>{0, &inner->control}));
    EXPECT_EQ(other->highlights, (std::vector<std::pair<std::int32_t, UiControl*>>{{1, nullptr}}));
    EXPECT_EQ(inner->control.flags & UiControlFlag_highlighted, 0u);
    EXPECT_NE(other->control.flags & UiControlFlag_highlighted, 0u);
}

TEST(AppEventQueue, TheNinthPostDropsTheOldest)
{
    AppEventQueue* q = nullptr;
    AppEventQueue_create(nullptr, &q);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(AppEventQueue_take(q).type, 0u);
    for (std::uint32_t i = 1; i <= 9; ++i)
        AppEventQueue_post(q, 1, i);
    for (std::uintptr_t i = 2; i <= 9; ++i) {
        AppEvent e = AppEventQueue_take(q);
        EXPECT_EQ(e.type, 1u);
        EXPECT_EQ(e.value, i);
    }
    EXPECT_EQ(AppEventQueue_take(q).type, 0u);
    AppEventQueue_destroy(&q);
    EXPECT_EQ(q, nullptr);
}

// Three producer threads post while the application takes: each
// producer's entries arrive in its order and none is lost (each round
// posts no more than the queue holds).
TEST(AppEventQueue, ThreeProducersKeepOrderAndLoseNothing)
{
    AppEventQueue* q = nullptr;
    AppEventQueue_create(nullptr, &q);
    ASSERT_NE(q, nullptr);
    constexpr int kRounds = 500, kPerRound = 2;
    std::uintptr_t next[3] = {0, 0, 0};
    std::size_t taken = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> producers;
        for (std::uint32_t p = 0; p < 3; ++p)
            producers.emplace_back([q, p, round] {
                for (int i = 0; i < kPerRound; ++i)
                    AppEventQueue_post(q, p + 1, static_cast<std::uintptr_t>(round * kPerRound + i));
            });
        // The application takes while they post.
        for (int spins = 0; spins < 4; ++spins)
            for (AppEvent e = AppEventQueue_take(q); e.type != 0; e = AppEventQueue_take(q)) {
                ASSERT_LE(e.type, 3u);
                ASSERT_EQ(e.value, next[e.type - 1]++);
                ++taken;
            }
        for (std::thread& t : producers)
            t.join();
        for (AppEvent e = AppEventQueue_take(q); e.type != 0; e = AppEventQueue_take(q)) {
            ASSERT_EQ(e.value, next[e.type - 1]++);
            ++taken;
        }
    }
    EXPECT_EQ(taken, static_cast<std::size_t>(3 * kRounds * kPerRound));
    AppEventQueue_destroy(&q);
}

}  // namespace
