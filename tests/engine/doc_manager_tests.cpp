// The document manager: the relayout interval rule, edits coalescing into one
// pass, requests applied in place and the fifth request that forces a full
// pass, documents that need no work, and passes that lay out only the flows
// that changed.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/document/deferred.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_internal.h"
#include "engine/document/page_list.h"
#include "engine/document/progress.h"
#include "engine/document/style.h"
#include "engine/document/property.h"
#include "engine/document/document_internal.h"
#include "engine/layout/layout.h"
#include "html/html_load.h"
#include "platform/heap.h"
#include "tests/engine/load_fixture.h"

namespace {

struct IntervalCase {
    const char* id;
    std::uint32_t loadFinished;
    std::uint64_t elapsed;
    std::uint32_t interval;
};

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
    std::atomic<int> full{0};
    std::atomic<int> inPlace{0};
    std::atomic<int> fullPassMs{0};
    std::atomic<ErrorNumber> fullPassError{0};  // what a full pass returns
    LayoutObserver observer{countFull, countInPlace, this};

    static ErrorNumber countFull(void* data, Umo_Document*)
    {
        auto* self = static_cast<PassCounter*>(data);
        if (int ms = self->fullPassMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++self->full;
        return self->fullPassError.load();
    }
    static int countInPlace(void* data, Umo_Document*, const Umo_ManagerRequest* request)
    {
        ++static_cast<PassCounter*>(data)->inPlace;
        return request->kind == Umo_Request_nodeStyle ? 1 : 0;
    }
};

class DocManager : public LoadFixture {
protected:
    void SetUp() override
    {
        LoadFixture::SetUp();
        Layout_setObserver(ctx, &passes.observer);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        Layout_setObserver(ctx, nullptr);
        LoadFixture::TearDown();
    }
    std::uint32_t field(std::uint32_t Umo_Manager::*member)
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->*member;
    }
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
    EXPECT_EQ(field(&Umo_Manager::pending), 1u);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_layoutDone));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(passes.full.load(), 1);
    // While loading, a short pass backs off to the 1 s floor.
    EXPECT_EQ(field(&Umo_Manager::interval), 1000u);
}

// A parser's run of insertions asks for its pass once, when its scope ends;
// what other threads insert meanwhile asks at once, as does this thread for
// a document outside the scope.
TEST_F(DocManager, InsertionsInADeferredScopeAskForOnePassAtItsEnd)
{
    Umo_Document* other = nullptr;
    Umo_Node* otherRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &other, &otherRoot), 0u);
    const std::uint32_t before = field(&Umo_Manager::wholeSerial);
    Umo_DeferredPasses scope;
    Umo_Node_beginDeferredPasses(&scope, doc);
    Umo_DeferredPasses inner;
    Umo_Node_beginDeferredPasses(&inner, other);  // nested, for another document
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"word", 4), 0u);
    EXPECT_EQ(field(&Umo_Manager::wholeSerial), before);
    std::thread([&] {
        EXPECT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"elsewhere", 9), 0u);
    }).join();
    EXPECT_EQ(field(&Umo_Manager::wholeSerial), before + 1);
    Umo_Node_endDeferredPasses(&inner);
    EXPECT_EQ(field(&Umo_Manager::wholeSerial), before + 1);  // the inner scope owed nothing
    Umo_Node_endDeferredPasses(&scope);
    EXPECT_EQ(field(&Umo_Manager::wholeSerial), before + 2);
    // Outside any scope each insertion asks again.
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"x", 1), 0u);
    EXPECT_EQ(field(&Umo_Manager::wholeSerial), before + 3);
    Umo_Node_release(other, otherRoot);
    Umo_Document_close(other);
}

// The HTML parser asks for the pass its run of nodes owes before a script
// runs (the script may wait for one), and again at the end of its run.
struct SerialsAtScripts {
    static inline Umo_Document* document = nullptr;
    static inline std::vector<std::uint32_t> seen;
    static std::uint32_t serial()
    {
        PalLockGuard guard(&document->managerLock);
        return document->manager->wholeSerial;
    }
    static ErrorNumber run(EngineContext*, const char16_t*, std::size_t, Umo_Document* doc)
    {
        seen.push_back(serial());
        // An insertion the script makes asks at once.
        Umo_Node* root = Umo_Document_root(doc);
        EXPECT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"s", 1), 0u);
        seen.push_back(serial());
        return Err_none;
    }
};

TEST_F(DocManager, TheParserAsksForItsPassBeforeAScriptRuns)
{
    SerialsAtScripts::document = doc;
    SerialsAtScripts::seen.clear();
    const HtmlScriptHost host{nullptr, SerialsAtScripts::run, nullptr, nullptr, nullptr};
    const std::string page = "<table><tr><td>a</td><td>b</td></tr></table><script>x</script><p>after</p>";
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    settings.scriptsEnabled = 1;
    settings.scriptHost = &host;
    const std::uint32_t before = SerialsAtScripts::serial();
    ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
    ASSERT_EQ(SerialsAtScripts::seen.size(), 2u);
    EXPECT_GT(SerialsAtScripts::seen[0], before);
    EXPECT_EQ(SerialsAtScripts::seen[1], SerialsAtScripts::seen[0] + 1);
    EXPECT_GT(SerialsAtScripts::serial(), SerialsAtScripts::seen[1]);  // the paragraph after the script
}

TEST_F(DocManager, FourStyleRequestsApplyInPlaceAndAFifthForcesAFullPass)
{
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &text, u"x", 1), 0u);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_layoutDone));
    ASSERT_TRUE(waitIdle());
    const int fullBefore = passes.full.load();
    const std::uint32_t refs = Umo_Node_refCount(text);

    auto request = [&] {
        Umo_Node_addRef(doc, text);
        Umo_ManagerRequest r{Umo_Request_nodeStyle, 0, text, 7};
        EXPECT_EQ(Umo_Manager_request(doc, &r), 0u);
    };
    for (int i = 0; i < 4; ++i)
        request();
    EXPECT_EQ(field(&Umo_Manager::requestCount), 4u);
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
    Umo_Manager_loadFinished(doc);
    EXPECT_EQ(field(&Umo_Manager::interval), interval);
    Umo_Manager_release(doc);
    EXPECT_EQ(field(&Umo_Manager::interval), 200u);
}

TEST_F(DocManager, TheLastLoadTaskEndingStartsPendingWorkAtOnce)
{
    Umo_Manager_loadTaskStarted(doc);
    (void)Umo_Manager_request(doc, nullptr);
    auto started = std::chrono::steady_clock::now();
    Umo_Manager_loadTaskEnded(doc);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_updatesDone));
    // Well before the 1 s relayout timer would have fired.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(passes.full.load(), 1);
}

namespace {
std::atomic<bool> g_failAllocations{false};
int failWhileSet(std::size_t)
{
    return g_failAllocations.load() ? 1 : 0;
}
}  // namespace

// A pass whose task cannot start (memory short) is not lost: the document
// lays out once memory is back, and later edits still reach layout.
TEST_F(DocManager, WorkWhoseTaskCouldNotStartIsTriedAgain)
{
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"word", 4), 0u);
    ASSERT_EQ(field(&Umo_Manager::pending), 1u);
    g_failAllocations = true;
    Heap_setFailHook(failWhileSet);
    Umo_Manager_runNow(doc);
    Heap_setFailHook(nullptr);
    g_failAllocations = false;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, nullptr, u"more", 4), 0u);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_layoutDone));
    ASSERT_TRUE(waitIdle());
    EXPECT_GE(passes.full.load(), 1);
}

TEST_F(DocManager, ADocumentThatNeedsNoWorkNeverStartsTheTask)
{
    Umo_Document* plain = nullptr;
    Umo_Node* plainRoot = nullptr;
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
    ASSERT_EQ(Umo_Manager_enterBusy(doc), 0u);
    ASSERT_EQ(Umo_Manager_enterBusy(doc), 0u);
    ASSERT_EQ(Umo_Manager_leaveBusy(doc), 0u);
    ASSERT_EQ(Umo_Manager_leaveBusy(doc), 0u);
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        int begins = 0, ends = 0;
        for (const SeenEvent& e : seen) {
            begins += e.document == doc && e.code == Umo_Notify_busyBegan;
            ends += e.document == doc && e.code == Umo_Notify_busyEnded;
        }
        return begins == 1 && ends == 1;
    }));
}

// ---- Image load states and the manager's counts ----

struct LoadStateMove {
    const char* id;
    std::uint32_t from, to;
    int tasks, busy, total, done;  // changes of the counts and of meter channel 1
};

const LoadStateMove k_moves[] = {
    {"start_loading", 0, 4, +1, 0, +1, 0},
    {"restart_after_done", 1, 4, +1, 0, +1, 0},
    {"restart_while_waiting", 2, 4, +1, 0, +1, 0},
    {"loaded", 4, 1, -1, 0, 0, +1},
    {"first_frame_while_loading", 4, 2, -1, +1, 0, +1},
    {"first_frame_unstarted", 0, 2, -1, +1, 0, +1},
    {"waiting_then_done", 2, 1, 0, -1, 0, 0},
    {"done_without_loading", 0, 1, 0, 0, 0, 0},
    {"reset_while_loading", 4, 0, -1, 0, -1, 0},
    {"reset_after_done", 1, 0, -1, 0, -1, 0},
    {"same_state", 4, 4, 0, 0, 0, 0},
};

class ImageLoadStates : public DocManager, public ::testing::WithParamInterface<LoadStateMove> {};

TEST_P(ImageLoadStates, MovesKeepTheManagerAndTheMeterInStep)
{
    const LoadStateMove& m = GetParam();
    ProgressMeter* meter = nullptr;
    ASSERT_EQ(Progress_create(ctx, &meter), 0u);
    Umo_Document_setProgress(doc, meter);
    ASSERT_EQ(Progress_setTotal(meter, Progress_images, 10), 0u);
    auto* image = reinterpret_cast<Umo_ImageNode*>(Node_alloc(Umo_Node_image, sizeof(Umo_ImageNode)));
    ASSERT_NE(image, nullptr);
    image->document = doc;
    image->loadState = m.from;
    {
        // Counts away from zero, so that a move shows in either direction
        // without first or last notices.
        PalLockGuard guard(&doc->managerLock);
        doc->manager->loadTasks = 5;
        doc->manager->busy = 2;
    }
    std::int32_t done0 = 0, total0 = 0, done1 = 0, total1 = 0;
    Progress_getChannel(meter, Progress_images, &done0, &total0);
    Umo_Image_setLoadState(&image->header, m.to);
    Progress_getChannel(meter, Progress_images, &done1, &total1);
    EXPECT_EQ(image->loadState & 7, m.to);
    EXPECT_EQ(int(field(&Umo_Manager::loadTasks)) - 5, m.tasks);
    EXPECT_EQ(int(field(&Umo_Manager::busy)) - 2, m.busy);
    EXPECT_EQ(total1 - total0, m.total);
    EXPECT_EQ(done1 - done0, m.done);
    {
        PalLockGuard guard(&doc->managerLock);
        doc->manager->loadTasks = 0;
        doc->manager->busy = 0;
    }
    Umo_Node_destroy(doc, &image->header);
    Progress_release(meter);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageLoadStates, ::testing::ValuesIn(k_moves),
                         [](const ::testing::TestParamInfo<LoadStateMove>& row) { return row.param.id; });

// The last image of a finished load ending its load starts the pending
// pass at once and lets the updates-done notice through.
TEST_F(DocManager, TheLastImageEndingSettlesTheDocument)
{
    auto* image = reinterpret_cast<Umo_ImageNode*>(Node_alloc(Umo_Node_image, sizeof(Umo_ImageNode)));
    ASSERT_NE(image, nullptr);
    image->document = doc;
    Umo_Image_setLoadState(&image->header, 4);
    EXPECT_EQ(field(&Umo_Manager::loadTasks), 1u);
    (void)Umo_Manager_request(doc, nullptr);
    Umo_Image_setLoadState(&image->header, 1);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_updatesDone));
    EXPECT_EQ(field(&Umo_Manager::loadTasks), 0u);
    Umo_Node_destroy(doc, &image->header);
}

// A picture's decode thread ends its load just as its document closes: it
// has read the manager and waits for the manager's lock while the closing
// thread holds it and takes the manager away. Once it gets the lock it
// finds the manager gone, not its freed record.
TEST_F(DocManager, AnImageEndingItsLoadAsTheDocumentClosesFindsTheManagerGone)
{
    auto* image = reinterpret_cast<Umo_ImageNode*>(Node_alloc(Umo_Node_image, sizeof(Umo_ImageNode)));
    ASSERT_NE(image, nullptr);
    image->document = doc;
    Umo_Image_setLoadState(&image->header, 4);
    ASSERT_EQ(field(&Umo_Manager::loadTasks), 1u);
    PalLock_enter(&doc->managerLock);
    std::thread decoder([&] { Umo_Image_setLoadState(&image->header, 1); });
    // glibc marks a mutex with a waiter by 2 in its lock word: the decoder
    // is then past its read of the manager, blocked on the lock.
    while (std::atomic_ref<int>(doc->managerLock.mutex.__data.__lock).load() != 2)
        std::this_thread::yield();
    Umo_Manager_shutdown(doc);
    EXPECT_EQ(doc->manager, nullptr);
    PalLock_leave(&doc->managerLock);
    decoder.join();
    EXPECT_EQ(image->loadState & 7, 1u);
    Umo_Node_destroy(doc, &image->header);
}

// A closing document's manager gives back the node references of its style
// requests after leaving its lock: a release takes the tree's read lock,
// and a writer holding the tree asks for the manager's lock on each edit.
// The closer here waits for the writer's tree; the writer must still find
// the manager's lock free (and the manager gone), or the two wait for ever.
TEST_F(DocManager, ShutdownReleasesItsRequestsNodesOutsideTheManagersLock)
{
    Umo_Node* node = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 10, &node), 0u);
    ASSERT_TRUE(waitIdle());  // the insertion's pass is over: nothing else waits for the tree
    const std::uint32_t refs = Umo_Node_refCount(node);
    Umo_Node_addRef(doc, node);
    {
        // Stored as a style request stores it, with no timer armed: no pass
        // takes it before the shutdown.
        PalLockGuard guard(&doc->managerLock);
        doc->manager->requests[0] = Umo_ManagerRequest{Umo_Request_nodeStyle, 0, node, 0};
        doc->manager->requestCount = 1;
    }
    // A release takes the document's lock (the counts' lock) and nothing
    // else: held here, it stops the closer in its release.
    PalLock_enter(&doc->lock);
    std::thread closer([&] { Umo_Manager_shutdown(doc); });
    // The closer is blocked on the document's lock once glibc marks the
    // mutex with a waiter.
    while (std::atomic_ref<int>(doc->lock.mutex.__data.__lock).load() != 2)
        std::this_thread::yield();
    const bool managerFree = PalLock_tryEnter(&doc->managerLock);
    EXPECT_TRUE(managerFree) << "the closer releases a node under the manager's lock";
    if (managerFree) {
        PalLock_leave(&doc->managerLock);
        EXPECT_EQ(Umo_Manager_request(doc, nullptr), 0u);  // an edit's request: no manager left
    }
    PalLock_leave(&doc->lock);
    closer.join();
    EXPECT_EQ(doc->manager, nullptr);
    EXPECT_EQ(Umo_Node_refCount(node), refs);
    Umo_Node_release(doc, node);
}

// An image node made loading (an img element's) counts its load from its
// making until its node goes; pictures of hidden groups (a marker's) are
// counted too; the manager is idle only with no pass due or running.
TEST_F(DocManager, AnImageMadeLoadingCountsItsLoadUntilItsNodeGoes)
{
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(Umo_Manager_isIdle(doc));
    Url* url = Url_create(u"file://root/no-such-folder/picture.png");
    ASSERT_NE(url, nullptr);
    Umo_Node* image = nullptr;
    ASSERT_EQ(Umo_Node_createImageLazy(doc, root, Umo_Insert_lastChild, &image, url, 96, nullptr, 0, 0, 0, 0), 0u);
    std::uint32_t number = 0;
    Umo_Node* hidden = nullptr;
    ASSERT_EQ(Umo_Document_getNumberedGroup(doc, &number, &hidden), 0u);
    ASSERT_EQ(Umo_Node_createImage(doc, hidden, Umo_Insert_lastChild, nullptr, url, 96, nullptr, 0, 0, 0, 0, 0), 0u);
    Umo_Node_release(doc, hidden);
    Url_destroy(url);
    EXPECT_EQ(field(&Umo_Manager::loadTasks), 1u);
    EXPECT_FALSE(Umo_Manager_isIdle(doc));
    std::uint32_t images = 0, loading = 0;
    ASSERT_EQ(Umo_Document_countImages(doc, &images, &loading), 0u);
    EXPECT_EQ(images, 2u);
    EXPECT_EQ(loading, 1u);

    Umo_writeLockWait(doc);
    Umo_Document_discardNodes(doc, image, image);
    Umo_writeUnlock(doc);
    Umo_Node_release(doc, image);
    (void)Umo_Manager_request(doc, nullptr);
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(Umo_Manager_isIdle(doc));
    // The pass started the hidden picture's load, which fails on a decoding
    // thread, maybe after the manager is idle: its end is waited for (the
    // loading count is the last thing it lowers), and the load of the node
    // that went must not be counted still.
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(Umo_Document_countImages(doc, &images, &loading), 0u);
        if (loading == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(loading, 0u);
    EXPECT_EQ(images, 1u);
    EXPECT_EQ(field(&Umo_Manager::loadTasks), 0u);
}

// ---- The page list holds the relayout timer ----

TEST_F(DocManager, AHeldPageHoldsTheRelayoutTimer)
{
    Rect r{0, -11 * 65536, 8 * 65536, 0};
    ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 1, Umo_Page_create(doc, 0, 0, &r), 0, 0), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    EXPECT_EQ(field(&Umo_Manager::pauseCount), 1u);
    Umo_PageEntry* second = nullptr;
    ASSERT_EQ(Umo_PageList_getAt(&second, doc, 0, 0), 0u);  // a second reader
    EXPECT_EQ(field(&Umo_Manager::pauseCount), 2u);
    Umo_PageEntry* missing = nullptr;
    EXPECT_EQ(Umo_PageList_get(&missing, doc, 5, 0, 0), Err_pageNotFound);  // a miss pauses nothing
    EXPECT_EQ(field(&Umo_Manager::pauseCount), 2u);

    // Armed while held: the 1 s timer stays suspended however long the
    // pages are held.
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    EXPECT_EQ(field(&Umo_Manager::pending), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(passes.full.load(), 0);
    EXPECT_FALSE(sawCode(doc, Umo_Notify_relayoutTimer));
    Umo_PageList_release(entry, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(passes.full.load(), 0);  // one reader still holds a page
    Umo_PageList_release(second, 0);
    EXPECT_EQ(field(&Umo_Manager::pauseCount), 0u);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_layoutDone));
    EXPECT_EQ(passes.full.load(), 1);
}

TEST_F(DocManager, APassThatFailsStillSaysItEnded)
{
    // Whoever waits for the end of a pass (the display manager sizing a
    // screen) hears of a failed one too, and the next pass runs as usual.
    passes.fullPassError = Err_outOfMemory;
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_layoutDone));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(passes.full.load(), 1);
    passes.fullPassError = 0;
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitFor([&](const std::vector<SeenEvent>& seen) {
        int n = 0;
        for (const SeenEvent& e : seen)
            n += e.document == doc && e.code == Umo_Notify_layoutDone ? 1 : 0;
        return n >= 2;
    }));
    EXPECT_EQ(passes.full.load(), 2);
}

// ---- Deferred operations run in the full pass ----

TEST_F(DocManager, AFullPassRunsTheDeferredOperations)
{
    static std::atomic<int> calls{0};
    calls = 0;
    ASSERT_EQ(Umo_Document_deferCall(
                  doc, [](std::uintptr_t a, std::uintptr_t, std::uintptr_t, std::uintptr_t) { calls += int(a); }, 3,
                  0, 0, 0),
              0u);
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitForCode(doc, Umo_Notify_layoutDone));
    EXPECT_EQ(calls.load(), 3);
}

// ---- Passes lay out what changed, and only that ----

// A document laid out by its own manager with the engine's layout, which
// counts the flows it lays out (an application's document shows its first
// flow only).
class ManagerLayout : public LoadFixture {
protected:
    void SetUp() override
    {
        // The bundled fonts: a layout of text needs a face.
        setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        LoadFixture::SetUp();
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &flow), 0u);
        ASSERT_EQ(Umo_Group_setRuleProperty(doc, flow, UmoProp_fontFamily, u"DejaVu Sans"), 0u);
        // A block of a given width: the flow makes its page.
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        ASSERT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        Umo_Property_setLength(&p, UmoProp_width, 4 * 0x10000);  // 4 inches
        ASSERT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
        ASSERT_EQ(Umo_writeLock(doc), 0u);
        ASSERT_EQ(Umo_Group_putRuleSlot(doc, flow, 2, rule), 0u);
        Umo_writeUnlock(doc);
        text(flow, u"Some words");
        ASSERT_TRUE(settle());
        ASSERT_GE(Layout_flowsLaidOut(doc), 1u);
    }
    void TearDown() override
    {
        if (host != nullptr) {
            Umo_Node_release(host, holder);
            Umo_Node_release(host, hostRoot);
            Umo_Document_close(host);
        }
        for (Umo_Node* n : held)
            Umo_Node_release(doc, n);
        Umo_Node_release(doc, flow);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        LoadFixture::TearDown();
    }
    void text(Umo_Node* parent, const char16_t* s)
    {
        Umo_Node* t = nullptr;
        ASSERT_EQ(Umo_Node_createText(doc, parent, Umo_Insert_lastChild, &t, s,
                                      static_cast<std::uint32_t>(std::char_traits<char16_t>::length(s))),
                  0u);
        held.push_back(t);
    }
    std::uint32_t passCount()
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->passCount;
    }
    std::uint32_t field(std::uint32_t Umo_Manager::*member)
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->*member;
    }
    // Shows the document in a holder of a new host document (kind 1) or
    // of a new display (kind 2); kind 0 shows it nowhere. TearDown lets go.
    void showIn(int kind)
    {
        if (kind == 0)
            return;
        ASSERT_EQ(Umo_Document_createForApp(ctx, &host, &hostRoot), 0u);
        if (kind == 2)
            Umo_Document_setDisplay(host);
        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, doc, 0x10000, 0, 0,
                                             0x10000, 0, 0, 0, 0),
                  0u);
        ASSERT_TRUE(settle());
    }
    // Runs what is pending at once and waits until the manager is idle.
    bool settle()
    {
        for (int i = 0; i < 3000; ++i) {
            Umo_Manager_runNow(doc);
            if (Umo_Manager_isIdle(doc))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    Umo_Node* flow = nullptr;
    std::vector<Umo_Node*> held;
    Umo_Document* host = nullptr;  // what showIn made
    Umo_Node* hostRoot = nullptr;
    Umo_Node* holder = nullptr;
};

TEST_F(ManagerLayout, AnEditOrAChangeWithoutAMarkLaysTheFlowOutAgain)
{
    const std::uint32_t before = Layout_flowsLaidOut(doc);
    text(flow, u" more");
    ASSERT_TRUE(settle());
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + 1);
    // A null request tells of a change no node shows (a picture's size, a
    // removed node) made after the last layout began: laid out again.
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + 2);
}

// A picture whose size is found as its load starts, in the pass's deferred
// operations before the layout, asks for a pass that has nothing left to
// lay out: it runs, but lays nothing out again.
TEST_F(ManagerLayout, ARequestMadeBeforeALayoutOfEveryFlowBeganLaysNothingOutAgain)
{
    static Umo_Document* asking = nullptr;
    asking = doc;
    const std::uint32_t before = Layout_flowsLaidOut(doc), passes = passCount();
    ASSERT_EQ(Umo_Document_deferCall(
                  doc,
                  [](std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
                      (void)Umo_Manager_request(asking, nullptr);
                  },
                  0, 0, 0, 0),
              0u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(passCount(), passes + 2);
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + 1);
}

struct ShownCase {
    const char* id;
    bool display;       // the new parent is a viewer's display, not a page
    std::uint32_t laidOut;  // flows laid out again
};

const ShownCase k_shown[] = {
    {"in_a_display_nothing_again", true, 0},
    {"in_a_page_laid_out_again", false, 1},
};

class ShownDocument : public ManagerLayout, public ::testing::WithParamInterface<ShownCase> {};

// A laid-out document put in a viewer's display keeps its layout: the pass
// its new holder asks for lays nothing out. A page's holder (a frame) gives
// the document its size: laid out again.
TEST_P(ShownDocument, APutInANewHolderLaysOutOnlyWhatTheHolderChanges)
{
    const ShownCase& c = GetParam();
    ASSERT_EQ(Umo_Document_createForApp(ctx, &host, &hostRoot), 0u);
    if (c.display)
        Umo_Document_setDisplay(host);
    const std::uint32_t before = Layout_flowsLaidOut(doc), passes = passCount();
    ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, doc, 0x10000, 0, 0, 0x10000,
                                         0, 0, 0, 0),
              0u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(passCount(), passes + 1);
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + c.laidOut);
}

INSTANTIATE_TEST_SUITE_P(Table, ShownDocument, ::testing::ValuesIn(k_shown),
                         [](const ::testing::TestParamInfo<ShownCase>& row) { return row.param.id; });

// ---- The timer's passes while loading: only those someone may see ----

struct LoadingCase {
    const char* id;
    int holder;          // 0 none, 1 a page's (a frame's), 2 a viewer display's
    bool pagesShort;     // a viewer asked for pages the content did not fill
    std::uint32_t kind;  // the document's
    bool loading;        // a load task runs
    bool deferred;       // the timer's passes wait for the load's end
};

const LoadingCase k_loading[] = {
    {"shown_nowhere_waits_for_the_load_end", 0, false, Umo_DocKind_html, true, true},
    {"in_a_display_grows_as_it_loads", 2, false, Umo_DocKind_html, true, false},
    {"in_a_page_grows_as_it_loads", 1, false, Umo_DocKind_html, true, false},
    {"a_viewer_short_of_pages_sees_it_grow", 0, true, Umo_DocKind_word, true, false},
    // One continuous page is never short once laid out: the mark was made
    // before the document knew its kind (a viewer asked for pages first).
    {"a_continuous_page_asked_for_pages_waits_for_the_load_end", 0, true, Umo_DocKind_html, true, true},
    {"no_load_to_wait_for", 0, false, Umo_DocKind_html, false, false},
};

class LoadingDocument : public ManagerLayout, public ::testing::WithParamInterface<LoadingCase> {
protected:
    std::uint32_t deferredCount()
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->passesDeferred;
    }
};

// Content arrives in three chunks, each followed by the relayout timer's
// wake. A document that something shows (or a viewer waits on) is laid out
// at each wake; one that nothing shows is laid out once, when its load ends,
// and that layout holds every chunk.
TEST_P(LoadingDocument, TheTimersPassesRunOnlyWhereSomeoneMaySeeThem)
{
    const LoadingCase& c = GetParam();
    showIn(c.holder);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Umo_Document_setKind(doc, c.kind), 0u);
    Rect first{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &first), 0u);
    if (c.loading)
        Umo_Manager_loadTaskStarted(doc);
    const std::uint32_t before = Layout_flowsLaidOut(doc);
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int line = 0; line < 20; ++line)
            text(flow, u" A few more words that wrap onto further lines of the page.");
        const std::uint32_t passes = passCount();
        Umo_Document_setPagesShort(doc, c.pagesShort);
        Umo_Manager_onWake(doc);
        if (c.deferred) {
            // Nothing was started: the pass still waits.
            EXPECT_EQ(field(&Umo_Manager::pending), 1u);
            EXPECT_EQ(field(&Umo_Manager::running), 0u);
            EXPECT_EQ(passCount(), passes);
        } else {
            ASSERT_TRUE(waitUntil([&] { return passCount() > passes && Umo_Manager_isIdle(doc); }));
        }
    }
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + (c.deferred ? 0 : 3));
    if (c.deferred)
        EXPECT_GE(deferredCount(), 3u);
    else
        EXPECT_EQ(deferredCount(), 0u);
    if (c.loading) {
        Umo_Manager_loadTaskEnded(doc);
        ASSERT_TRUE(waitUntil([&] { return Umo_Manager_isIdle(doc); }));
    }
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + (c.deferred ? 1 : 3));
    // The last layout holds all the content: the page grew, and a layout of
    // everything again gives the same page.
    Rect last{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &last), 0u);
    EXPECT_LT(last.y0, first.y0);
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    ASSERT_TRUE(settle());
    Rect again{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &again), 0u);
    EXPECT_EQ(again.y0, last.y0);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadingDocument, ::testing::ValuesIn(k_loading),
                         [](const ::testing::TestParamInfo<LoadingCase>& row) { return row.param.id; });

// ---- The pass after a load's end waits for the pictures it started ----

struct PicturesCase {
    const char* id;
    int holder;          // 0 none, 1 a page's (a frame's), 2 a viewer display's
    bool pagesShort;     // a viewer asked for pages the content did not fill
    std::uint32_t kind;  // the document's
    bool slow;           // the timer wakes the pass before the picture's load ends
    bool merged;         // the first layout waits for the picture
    bool shownLater;     // a display's holder shows it while the pass waits
};

const PicturesCase k_pictures[] = {
    {"shown_nowhere_lays_out_once_the_picture_is_in", 0, false, Umo_DocKind_html, false, true, false},
    {"shown_nowhere_waits_once_for_a_slow_picture", 0, false, Umo_DocKind_html, true, true, false},
    {"in_a_display_lays_out_at_once", 2, false, Umo_DocKind_html, false, false, false},
    {"in_a_page_lays_out_at_once", 1, false, Umo_DocKind_html, false, false, false},
    // A page in pages that a viewer waits on is shown as it comes.
    {"a_viewer_short_of_pages_lays_out_at_once", 0, true, Umo_DocKind_word, false, false, false},
    // A page laid out as one continuous page is never short of pages: the
    // mark (made before the document knew its kind) only owes this pass.
    {"a_continuous_page_asked_for_pages_waits", 0, true, Umo_DocKind_html, false, true, false},
    // Shown while it waits: laid out at once, the picture still loading.
    {"shown_while_it_waits_lays_out_at_once", 0, false, Umo_DocKind_html, true, true, true},
};

class PicturesAfterLoad : public ManagerLayout, public ::testing::WithParamInterface<PicturesCase> {
protected:
    bool noTask()
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->task == nullptr && doc->manager->running == 0;
    }
};

// The load ends with new content, and the pass it starts begins a picture's
// load in its deferred operations (as an img element's load starts). A
// document that nothing shows lays nothing out until that load ends, then
// once: everything, as a fresh layout makes it. One shown somewhere lays
// out at once, and again for the picture.
TEST_P(PicturesAfterLoad, APassNobodySeesWaitsForThePicturesItStarted)
{
    const PicturesCase& c = GetParam();
    showIn(c.holder);
    if (HasFatalFailure())
        return;
    Rect first{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &first), 0u);
    // The relayout timer stays out of it unless the case wakes the pass.
    ASSERT_EQ(Umo_Manager_pauseTimer(doc), 0u);
    Umo_Manager_loadStarted(doc);
    Umo_Manager_loadFinished(doc);
    for (int line = 0; line < 20; ++line)
        text(flow, u" A few more words that wrap onto further lines of the page.");
    static Umo_Document* loading = nullptr;
    loading = doc;
    ASSERT_EQ(Umo_Document_deferCall(
                  doc, [](std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
                      Umo_Manager_loadTaskStarted(loading);
                  },
                  0, 0, 0, 0),
              0u);
    ASSERT_EQ(Umo_Document_setKind(doc, c.kind), 0u);
    Umo_Document_setPagesShort(doc, c.pagesShort);
    const std::uint32_t before = Layout_flowsLaidOut(doc), passes = passCount();
    Umo_Manager_runNow(doc);
    ASSERT_TRUE(waitUntil([&] { return noTask() && (c.merged || passCount() > passes); }));
    EXPECT_EQ(field(&Umo_Manager::loadTasks), 1u);
    if (c.merged) {
        EXPECT_EQ(Layout_flowsLaidOut(doc), before);
        EXPECT_EQ(passCount(), passes);
        EXPECT_EQ(field(&Umo_Manager::pending), 1u);
        EXPECT_EQ(field(&Umo_Manager::passesMerged), 1u);
    } else {
        EXPECT_EQ(Layout_flowsLaidOut(doc), before + 1);
        EXPECT_EQ(field(&Umo_Manager::passesMerged), 0u);
    }
    // The picture's size asks for a layout of everything, as a picture does.
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    if (c.slow) {
        // The timer's wake, or a holder that shows the document: the pass
        // waited once and lays out now.
        const std::uint32_t merged = passCount();
        if (c.shownLater) {
            ASSERT_EQ(Umo_Document_createForApp(ctx, &host, &hostRoot), 0u);
            Umo_Document_setDisplay(host);
            ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, doc, 0x10000, 0, 0,
                                                 0x10000, 0, 0, 0, 0),
                      0u);
        } else {
            Umo_Manager_onWake(doc);
        }
        ASSERT_TRUE(waitUntil([&] { return noTask() && passCount() > merged; }));
        EXPECT_EQ(Layout_flowsLaidOut(doc), before + 1);
        EXPECT_EQ(field(&Umo_Manager::loadTasks), 1u);
        ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    }
    // The picture's load ends: the pass runs now, the timer still paused.
    const std::uint32_t beforeEnd = passCount();
    Umo_Manager_loadTaskEnded(doc);
    ASSERT_TRUE(waitUntil([&] { return passCount() > beforeEnd && Umo_Manager_isIdle(doc); }));
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + (c.merged && !c.slow ? 1 : 2));
    EXPECT_EQ(field(&Umo_Manager::passesMerged), c.merged ? 1u : 0u);
    Rect last{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &last), 0u);
    EXPECT_LT(last.y0, first.y0);
    ASSERT_EQ(Umo_Manager_resumeTimer(doc), 0u);
    ASSERT_EQ(Umo_Manager_request(doc, nullptr), 0u);
    ASSERT_TRUE(settle());
    Rect again{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &again), 0u);
    EXPECT_EQ(again.y0, last.y0);
}

INSTANTIATE_TEST_SUITE_P(Table, PicturesAfterLoad, ::testing::ValuesIn(k_pictures),
                         [](const ::testing::TestParamInfo<PicturesCase>& row) { return row.param.id; });

}  // namespace
