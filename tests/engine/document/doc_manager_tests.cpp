// The document manager: the relayout interval rule, edits coalescing into one
// pass, requests applied in place and the fifth request that forces a full
// pass, and documents that need no work.
#include <chrono>
#include <thread>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/layout/layout.h"
#include "tests/engine/document/load_fixture.h"

namespace {

// One row of the interval rule: loadFinished is the load state handed to the rule, elapsed the
// length of the last pass in milliseconds, and interval the expected wait in milliseconds.
struct IntervalCase {
    const char* id;
    std::uint32_t loadFinished;
    std::uint64_t elapsed;
    std::uint32_t interval;
};

// The rows sit on the edges of the rule. While loading, 166 * 6 = 996 is raised to 1000, while 167
// * 6 = 1002 is the first product above the floor; 20000 * 6 = 120000 is cut to 60000. The 1 << 40
// row needs the product clamped before it is narrowed to 32 bits: its low 32 bits are zero, which
// would give the floor instead of the cap. Once loaded, the length of the pass no longer matters.
const IntervalCase k_intervals[] = {
    {"loading_400ms_pass", 0, 400, 2400},
    {"loading_100ms_pass_raised_to_1s", 0, 100, 1000},
    {"loading_166ms_pass_still_1s", 0, 166, 1000},
    {"loading_167ms_pass", 0, 167, 1002},
    {"loading_20s_pass_lowered_to_60s", 0, 20000, 60000},
    {"loading_huge_pass", 0, 1ull << 40, 60000},
    {"loaded_any_pass", 1, 20000, 200},
    {"loaded_short_pass", 1, 0, 200},
};

class IntervalRule : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalRule, SixTimesThePassWithinBoundsWhileLoading)
{
    const IntervalCase& c = GetParam();
    EXPECT_EQ(Umo_Manager_nextInterval(c.loadFinished, c.elapsed), c.interval);
}

INSTANTIATE_TEST_SUITE_P(Table, IntervalRule, ::testing::ValuesIn(k_intervals),
                         [](const ::testing::TestParamInfo<IntervalCase>& row) { return row.param.id; });

// Counts the stand-in layout's passes; a full pass may be made to last.
struct PassCounter {
    // Atomic because the manager's task can run a pass while the test thread reads the counts or
    // sets the delay.
    std::atomic<int> full{0};
    std::atomic<int> inPlace{0};
    std::atomic<int> fullPassMs{0};
    // Carries this object's address as the callbacks' data pointer, so the counter must stay in
    // place for as long as the observer is set.
    LayoutObserver observer{countFull, countInPlace, this};

    static ErrorNumber countFull(void* data, Umo_Document*)
    {
        auto* self = static_cast<PassCounter*>(data);
        // Sleeping before the increment makes the delay part of the measured pass, and full goes
        // up only once the delay is over.
        if (int ms = self->fullPassMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++self->full;
        return 0;
    }
    static int countInPlace(void* data, Umo_Document*, const Umo_ManagerRequest* request)
    {
        // Counts every request offered, whatever the return value below says about its kind.
        ++static_cast<PassCounter*>(data)->inPlace;
        return request->kind == Umo_Request_nodeStyle ? 1 : 0;
    }
};

class DocManager : public LoadFixture {
protected:
    void SetUp() override
    {
        LoadFixture::SetUp();
        // Set before the document exists, so that no pass of it goes uncounted; TearDown clears it
        // only after the document is closed.
        Layout_setObserver(&passes.observer);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        Layout_setObserver(nullptr);
        LoadFixture::TearDown();
    }
    // Reads one manager field under managerLock, as the manager's task may be changing it. The
    // value is a snapshot: the lock is gone when it returns.
    std::uint32_t field(std::uint32_t Umo_Manager::*member)
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->*member;
    }
    // Polls for about 30 s at most. Idle takes three things at once, seen under one lock: nothing
    // pending, no task and no pass running. The inner scope drops the lock before the sleep,
    // otherwise the manager could not get on with its work.
    bool waitIdle()
    {
        for (int i = 0; i < 3000; ++i) {
            {
                PalLockGuard guard(&doc->managerLock);
                if (doc->manager->pending == 0 && doc->manager->task == nullptr && doc->manager->running == 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    PassCounter passes;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(DocManager, ManyEditsCoalesceIntoOnePass)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"word", 4), 0u);
    // Fifty edits leave pending at 1, so it marks that work is waiting and does not count edits.
    EXPECT_EQ(field(&Umo_Manager::pending), 1u);
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        for (const SeenEvent& e : seen)
            if (e.document == doc && e.code == Umo_Notify_layoutDone && e.type == EventType_documentNotification)
                return true;
        return false;
    }));
    // The layoutDone notice can arrive before the manager has wound down, so the counters and the
    // interval are read only once it is idle.
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(passes.full.load(), 1);
    // While loading, a short pass backs off to the 1 s floor.
    EXPECT_EQ(field(&Umo_Manager::interval), 1000u);
}

TEST_F(DocManager, FourStyleRequestsApplyInPlaceAndAFifthForcesAFullPass)
{
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &text, u"x", 1), 0u);
    // The pass caused by creating the text must finish first; otherwise it would mix with the
    // style requests and fullBefore would be no firm baseline.
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        for (const SeenEvent& e : seen)
            if (e.document == doc && e.code == Umo_Notify_layoutDone)
                return true;
        return false;
    }));
    ASSERT_TRUE(waitIdle());
    const int fullBefore = passes.full.load();
    const std::uint32_t refs = Umo_Node_refCount(text);

    auto request = [&] {
        // Each request hands one node reference to the manager. The count returning to refs after
        // both rounds shows that it is given back whether the request is applied in place or
        // replaced by a full pass.
        Umo_Node_addRef(doc, text);
        Umo_ManagerRequest r{Umo_Request_nodeStyle, 0, text, 7};
        EXPECT_EQ(Umo_Manager_request(doc, &r), 0u);
    };
    for (int i = 0; i < 4; ++i)
        request();
    EXPECT_EQ(field(&Umo_Manager::requestCount), 4u);
    // Starts the pending work now instead of waiting for the relayout timer.
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(passes.inPlace.load(), 4);
    EXPECT_EQ(passes.full.load(), fullBefore);
    EXPECT_EQ(Umo_Node_refCount(text), refs);

    for (int i = 0; i < 5; ++i)
        request();
    EXPECT_EQ(field(&Umo_Manager::requestCount), 5u);
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(passes.full.load(), fullBefore + 1);
    EXPECT_EQ(passes.inPlace.load(), 4);  // a full pass applies nothing in place
    EXPECT_EQ(Umo_Node_refCount(text), refs);
    Umo_Node_release(doc, text);
}

TEST_F(DocManager, ALongPassWhileLoadingBacksOffSixfold)
{
    // The sleep lasts at least 300 ms, so the interval is at least 300 * 6 = 1800. A slow machine
    // can only lengthen the pass, hence a range up to the cap and no exact value.
    passes.fullPassMs = 300;
    (void)Umo_Manager_request(doc, nullptr);
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(passes.full.load(), 1);
    std::uint32_t interval = field(&Umo_Manager::interval);
    EXPECT_GE(interval, 1800u);
    EXPECT_LE(interval, 60000u);

    // A held document keeps its interval until the hold is released.
    Umo_Manager_hold(doc);
    // The end of loading is remembered during the hold: the release alone then brings the interval
    // to 200.
    Umo_Manager_loadFinished(doc);
    EXPECT_EQ(field(&Umo_Manager::interval), interval);
    Umo_Manager_release(doc);
    EXPECT_EQ(field(&Umo_Manager::interval), 200u);
}

TEST_F(DocManager, TheLastLoadTaskEndingStartsPendingWorkAtOnce)
{
    // The load task is counted before the request is made, so the pending work is there when the
    // last task ends. Nothing calls runNow here, which leaves loadTaskEnded to start the pass
    // ahead of the timer.
    Umo_Manager_loadTaskStarted(doc);
    (void)Umo_Manager_request(doc, nullptr);
    auto started = std::chrono::steady_clock::now();
    Umo_Manager_loadTaskEnded(doc);
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        for (const SeenEvent& e : seen)
            if (e.document == doc && e.code == Umo_Notify_updatesDone)
                return true;
        return false;
    }));
    // Well before the 1 s relayout timer would have fired.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(passes.full.load(), 1);
}

TEST_F(DocManager, ADocumentThatNeedsNoWorkNeverStartsTheTask)
{
    Umo_Document* plain = nullptr;
    Umo_Node* plainRoot = nullptr;
    // Made with Umo_Document_create, not createForApp as in SetUp. An edit still sets pending, but
    // runNow clears it without creating a task or running a layout pass.
    ASSERT_EQ(Umo_Document_create(ctx, &plain, &plainRoot), 0u);
    ASSERT_EQ(Umo_Node_createText(plain, plainRoot, Umo_Insert_lastChild, nullptr, u"x", 1), 0u);
    EXPECT_EQ(plain->manager->pending, 1u);
    Umo_Manager_runNow(plain);
    {
        PalLockGuard guard(&plain->managerLock);
        EXPECT_EQ(plain->manager->pending, 0u);
        EXPECT_EQ(plain->manager->task, nullptr);
    }
    EXPECT_EQ(passes.full.load(), 0);
    Umo_Node_release(plain, plainRoot);
    Umo_Document_close(plain);
}

TEST_F(DocManager, BusyPhasesPostTheirFirstAndLastNotices)
{
    // Busy phases nest: the second enter and the first leave post nothing, so two pairs give one
    // busyBegan and one busyEnded.
    ASSERT_EQ(Umo_Manager_enterBusy(doc), 0u);
    ASSERT_EQ(Umo_Manager_enterBusy(doc), 0u);
    ASSERT_EQ(Umo_Manager_leaveBusy(doc), 0u);
    ASSERT_EQ(Umo_Manager_leaveBusy(doc), 0u);
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        // Counted afresh from the whole list on each call, so events seen earlier are not added
        // twice.
        int begins = 0, ends = 0;
        for (const SeenEvent& e : seen) {
            begins += e.document == doc && e.code == Umo_Notify_busyBegan;
            ends += e.document == doc && e.code == Umo_Notify_busyEnded;
        }
        return begins == 1 && ends == 1;
    }));
}

}  // namespace
