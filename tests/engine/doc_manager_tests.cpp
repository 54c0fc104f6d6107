// The document manager: the relayout interval rule, edits coalescing into one
// pass, requests applied in place and the fifth request that forces a full
// pass, documents that need no work, and passes that lay out only the flows
// that changed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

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
#include "engine/layout/background_image.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/line_box.h"
#include "image/image_decoder.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "net/url.h"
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
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    std::thread closer([&] { Umo_Manager_shutdown(doc); });
    // The closer is blocked on the tree's section (held by this writer) once
    // glibc marks the mutex with a waiter.
    while (std::atomic_ref<int>(doc->treeLock.section.mutex.__data.__lock).load() != 2)
        std::this_thread::yield();
    const bool managerFree = PalLock_tryEnter(&doc->managerLock);
    EXPECT_TRUE(managerFree) << "the closer releases a node under the manager's lock";
    if (managerFree) {
        PalLock_leave(&doc->managerLock);
        EXPECT_EQ(Umo_Manager_request(doc, nullptr), 0u);  // an edit's request: no manager left
    }
    Umo_writeUnlock(doc);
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
    EXPECT_EQ(field(&Umo_Manager::loadTasks), 0u);
    ASSERT_EQ(Umo_Document_countImages(doc, &images, &loading), 0u);
    EXPECT_EQ(images, 1u);
    EXPECT_EQ(loading, 0u);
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
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    ASSERT_EQ(Umo_Document_createForApp(ctx, &host, &hostRoot), 0u);
    if (c.display)
        Umo_Document_setDisplay(host);
    const std::uint32_t before = Layout_flowsLaidOut(doc), passes = passCount();
    Umo_Node* holder = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, doc, 0x10000, 0, 0, 0x10000,
                                         0, 0, 0, 0),
              0u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(passCount(), passes + 1);
    EXPECT_EQ(Layout_flowsLaidOut(doc), before + c.laidOut);
    Umo_Node_release(host, holder);
    Umo_Node_release(host, hostRoot);
    Umo_Document_close(host);
}

INSTANTIATE_TEST_SUITE_P(Table, ShownDocument, ::testing::ValuesIn(k_shown),
                         [](const ::testing::TestParamInfo<ShownCase>& row) { return row.param.id; });

// ---- The timer's passes while loading: only those someone may see ----

struct LoadingCase {
    const char* id;
    int holder;        // 0 none, 1 a page's (a frame's), 2 a viewer display's
    bool pagesShort;   // a viewer waits for pages the content does not fill yet
    bool loading;      // a load task runs
    bool deferred;     // the timer's passes wait for the load's end
};

const LoadingCase k_loading[] = {
    {"shown_nowhere_waits_for_the_load_end", 0, false, true, true},
    {"in_a_display_grows_as_it_loads", 2, false, true, false},
    {"in_a_page_grows_as_it_loads", 1, false, true, false},
    {"a_viewer_short_of_pages_sees_it_grow", 0, true, true, false},
    {"no_load_to_wait_for", 0, false, false, false},
};

class LoadingDocument : public ManagerLayout, public ::testing::WithParamInterface<LoadingCase> {
protected:
    std::uint32_t deferredCount()
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->passesDeferred;
    }
    std::uint32_t field(std::uint32_t Umo_Manager::*member)
    {
        PalLockGuard guard(&doc->managerLock);
        return doc->manager->*member;
    }
};

// Content arrives in three chunks, each followed by the relayout timer's
// wake. A document that something shows (or a viewer waits on) is laid out
// at each wake; one that nothing shows is laid out once, when its load ends,
// and that layout holds every chunk.
TEST_P(LoadingDocument, TheTimersPassesRunOnlyWhereSomeoneMaySeeThem)
{
    const LoadingCase& c = GetParam();
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Node* holder = nullptr;
    if (c.holder != 0) {
        ASSERT_EQ(Umo_Document_createForApp(ctx, &host, &hostRoot), 0u);
        if (c.holder == 2)
            Umo_Document_setDisplay(host);
        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, doc, 0x10000, 0, 0,
                                             0x10000, 0, 0, 0, 0),
                  0u);
        ASSERT_TRUE(settle());
    }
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
    if (host != nullptr) {
        Umo_Node_release(host, holder);
        Umo_Node_release(host, hostRoot);
        Umo_Document_close(host);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadingDocument, ::testing::ValuesIn(k_loading),
                         [](const ::testing::TestParamInfo<LoadingCase>& row) { return row.param.id; });

// ---- Pictures ask for a layout only when it would change ----

// A decoder of "GATE" files that the test moves on: its size is reported at
// the first step, its rows (or its failure) at the second.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int allowed = 0;
    bool fail = false;
    void open(int steps)
    {
        std::lock_guard<std::mutex> guard(lock);
        allowed = steps;
        changed.notify_all();
    }
    void wait(int step)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return allowed >= step; });
    }
};
Gate* g_gate = nullptr;
constexpr std::int32_t k_gateSide = 48;

// When the picture's size arrives, as the decode thread may make it arrive
// at any moment: before any layout read the picture, or in the middle of a
// layout, just after it read the picture (its size still unknown then).
enum class SizeArrives { beforeTheRead, afterTheRead, never };

// Layout's reads of the picture with the size made to arrive just after the
// first of them: the size is there when the read returns what it found
// before, and its notice may come before or after the layout's record.
SizeArrives g_arrives = SizeArrives::beforeTheRead;
ImageDecoder* gateDecoder()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    d->sniff = [](int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                  std::uint32_t flags) -> ErrorNumber {
        *score = (flags & ImageRequest_decode) != 0 && count >= 4 && std::memcmp(bytes, "GATE", 4) == 0 ? 100 : 0;
        return 0;
    };
    d->decode = [](EngineContext*, void*, Stream*, ImageObject* image, const ImageDecodeBlock* block) -> ErrorNumber {
        g_gate->wait(1);
        if (g_gate->fail && g_arrives == SizeArrives::never)
            return Err_imageNoBitmap;
        ERR_TRY(ImageDecodeSink_setInfo(image, k_gateSide, k_gateSide, 96, 0, 0, nullptr));
        g_gate->wait(2);
        if (g_gate->fail)
            return Err_imageNoBitmap;
        ERR_TRY(ImageDecodeSink_begin(image, block->colourFormat, block->maskFormat, 0, 0));
        GfxBitmap* colour = nullptr;
        std::int32_t count = 0;
        ERR_TRY(ImageDecodeSink_getRows(image, &colour, nullptr, 0, &count));
        return ImageDecodeSink_updated(image, 0, 0, k_gateSide, k_gateSide);
    };
    d->formatId = []() -> std::int32_t { return 903; };
    return d;
}

std::atomic<int> g_reads{0};
Umo_ImageNode* g_picture = nullptr;

void sizeAfterTheRead()
{
    if (g_reads++ != 0 || g_arrives != SizeArrives::afterTheRead)
        return;
    g_gate->open(1);
    while (!Layout_pictureSizeFinal(g_picture->handle))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ErrorNumber inlineInfo(ImageHandle* handle, std::int32_t* width, std::int32_t* height, std::int32_t* resolution)
{
    const ErrorNumber err = Image_layoutInfo(handle, width, height, resolution);
    sizeAfterTheRead();
    return err;
}

int backgroundUsable(ImageHandle* handle)
{
    return Image_isUsable(handle);
}

ErrorNumber backgroundInfo(ImageHandle* handle, std::int32_t* width, std::int32_t* height, std::int32_t* resolution)
{
    const ErrorNumber err = Image_layoutInfo(handle, width, height, resolution);
    sizeAfterTheRead();
    return err;
}

ErrorNumber backgroundClone(ImageHandle* handle, ImageHandle** out)
{
    return Image_cloneHandle(handle->ctx, handle, out);
}

constexpr LayoutServices k_inlineServices = {
    .fontMetrics = nullptr, .imageInfo = inlineInfo, .referencePicture = nullptr, .formItem = nullptr};
constexpr BackgroundImageService k_backgroundServices = {
    .clone = backgroundClone, .info = backgroundInfo, .usable = backgroundUsable};

struct PictureCase {
    const char* id;
    bool background;    // a box's background picture, else a picture in the text
    SizeArrives arrives;
    bool fails;         // the decode fails after the size (or, arriving never, at once)
    std::uint32_t laidOutSized;  // flows laid out from adding the picture until its size is shown
    std::uint32_t laidOut;       // the same until the picture's load has ended
    bool shown;         // laid out at the picture's size in the end (else a picture in the text
                        // at the size its image gives, a background not painted)
};

const PictureCase k_pictures[] = {
    // The one pass the new node asks for; the picture's end changes nothing.
    {"inline_size_known_when_read", false, SizeArrives::beforeTheRead, false, 1, 1, true},
    {"background_size_known_when_read", true, SizeArrives::beforeTheRead, false, 1, 1, true},
    // The size lands after the read: one more pass, at the picture's size.
    {"inline_size_after_the_read", false, SizeArrives::afterTheRead, false, 2, 2, true},
    {"background_size_after_the_read", true, SizeArrives::afterTheRead, false, 2, 2, true},
    // A picture in the text keeps the size it was laid out at when it fails
    // (the renderer draws the broken picture there); a background that
    // fails goes, which takes a pass. Failing without a size makes the
    // stand-in's size final: laid out again at it.
    {"inline_fails_after_its_size", false, SizeArrives::beforeTheRead, true, 1, 1, true},
    {"background_fails_after_its_size", true, SizeArrives::beforeTheRead, true, 1, 2, false},
    {"inline_fails_without_a_size", false, SizeArrives::never, true, 1, 2, false},
    {"background_fails_without_a_size", true, SizeArrives::never, true, 1, 2, false},
};

// The picture on the first page: a picture item's size in pixels, or the
// width of the picture a box's background paints.
struct PictureFound {
    std::int32_t width = 0;
};

ErrorNumber findPicture(RenderItem* item, void* data, Umo_Page*, const RectPoint*, int*)
{
    auto* found = static_cast<PictureFound*>(data);
    if (LayoutItem_is(item, &CachedImageItem_class)) {
        found->width = reinterpret_cast<CachedImageItem*>(item)->width;
    } else if (LayoutItem_is(item, &BoxItem_class)) {
        const Paint& paint = reinterpret_cast<BoxItem*>(item)->background;
        if (paint.kind == Paint_image && paint.value != 0)
            found->width = reinterpret_cast<const ImagePaintRecord*>(paint.value)->width;
    }
    return Err_none;
}

class PictureLayout : public ManagerLayout, public ::testing::WithParamInterface<PictureCase> {
protected:
    void SetUp() override
    {
        ManagerLayout::SetUp();
        if (HasFatalFailure())
            return;
        g_gate = &gate;
        g_reads = 0;
        g_picture = nullptr;
        ASSERT_EQ(ImageDecoder_register(ctx, gateDecoder()), 0u);
        LayoutServices_set(ctx, &k_inlineServices);
        BackgroundImage_setService(ctx, &k_backgroundServices);
        // Passes run when the test asks (settle), never on the timer.
        ASSERT_EQ(Umo_Manager_pauseTimer(doc), 0u);
        path = folders.path("gate.img");
        std::ofstream(path, std::ios::binary) << "GATE picture";
    }
    void TearDown() override
    {
        if (g_gate != nullptr)
            gate.open(2);  // a decode still waiting ends
        ManagerLayout::TearDown();
        g_gate = nullptr;
        g_picture = nullptr;
    }

    // The picture's node: in the flow's text, or the background picture of
    // a block an inch high in the flow.
    Umo_Node* addPicture(bool background)
    {
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        Umo_Node* node = nullptr;
        if (!background) {
            EXPECT_EQ(Umo_Node_createImage(doc, flow, Umo_Insert_lastChild, &node, url, 96, nullptr, 0, 0, 0,
                                           ImageRequest_decode, 0),
                      0u);
        } else {
            std::uint32_t number = 0;
            Umo_Node* group = nullptr;
            EXPECT_EQ(Umo_Document_getNumberedGroup(doc, &number, &group), 0u);
            EXPECT_EQ(Umo_Node_createImage(doc, group, Umo_Insert_lastChild, &node, url, 96, nullptr, 0, 0, 0,
                                           ImageRequest_decode, 0),
                      0u);
            Umo_Node_release(doc, group);
            Umo_Node* block = nullptr;
            EXPECT_EQ(Umo_Node_create(doc, flow, Umo_Insert_lastChild, 1, &block), 0u);
            held.push_back(block);
            Umo_Rule* rule = nullptr;
            EXPECT_EQ(Umo_Rule_create(&rule), 0u);
            Umo_Property p{};
            Umo_Property_set(&p, UmoProp_display, UmoKw_block);
            EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
            Umo_Property_setLength(&p, UmoProp_height, 0x10000);
            EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
            Umo_Property_setInteger(&p, UmoProp_backgroundImageGroup, static_cast<std::int32_t>(number));
            EXPECT_EQ(Umo_Rule_addProperty(rule, &p), 0u);
            EXPECT_EQ(Umo_writeLock(doc), 0u);
            EXPECT_EQ(Umo_Group_putRuleSlot(doc, block, 2, rule), 0u);
            Umo_writeUnlock(doc);
        }
        Url_destroy(url);
        if (node != nullptr)
            held.push_back(node);
        return node;
    }

    std::int32_t pictureWidth()
    {
        PictureFound found;
        Umo_PageEntryHold first;
        if (Umo_PageList_getAt(&first, doc, 0, 0) != Err_none || first == nullptr)
            return -1;
        int stop = 0;
        EXPECT_EQ(Umo_Page_walkItems(Umo_PageList_pageOf(first.get()), findPicture, &found, &stop, nullptr), 0u);
        return found.width;
    }

    static bool loadEnded(Umo_ImageNode* image)
    {
        return (std::atomic_ref<std::uint32_t>(image->loadState).load() & 7) == 1;
    }

    Gate gate;
    std::string path;
};

// A picture asks for a layout only when the layout that read it would now
// come out otherwise: a size known when the layout read it, or a picture
// that fails where its failure changes nothing, asks for no second pass;
// a size or a failure that lands after the read, whenever that is, is laid
// out.
TEST_P(PictureLayout, APassIsAskedForOnlyWhenThePictureDiffersFromWhatTheLayoutRead)
{
    const PictureCase& c = GetParam();
    gate.fail = c.fails;
    g_arrives = c.arrives;
    const std::uint32_t before = Layout_flowsLaidOut(doc);
    Umo_Node* node = addPicture(c.background);
    ASSERT_NE(node, nullptr);
    auto* image = reinterpret_cast<Umo_ImageNode*>(node);
    g_picture = image;
    // The picture's load starts (its handle is made) before the layout.
    Umo_Document_runDeferredNow(doc);
    ASSERT_NE(image->handle, nullptr);
    if (c.arrives == SizeArrives::beforeTheRead) {
        gate.open(1);
        ASSERT_TRUE(waitUntil([&] { return Layout_pictureSizeFinal(image->handle) && image->data == k_gateSide; }));
    }
    ASSERT_TRUE(settle());
    ASSERT_GT(g_reads.load(), 0);
    // Laid out at its size before its load ends (the end's notice is no
    // second chance for a size lost).
    EXPECT_EQ(Layout_flowsLaidOut(doc) - before, c.laidOutSized);
    if (c.arrives != SizeArrives::never) {
        EXPECT_EQ(pictureWidth(), k_gateSide);
    }
    gate.open(2);
    ASSERT_TRUE(waitUntil([&] { return loadEnded(image); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(Layout_flowsLaidOut(doc) - before, c.laidOut);
    std::int32_t width = 0, height = 0, resolution = 0;
    ASSERT_EQ(Image_layoutInfo(image->handle, &width, &height, &resolution), 0u);
    EXPECT_EQ(pictureWidth(), c.shown ? k_gateSide : c.background ? 0 : width);
}

INSTANTIATE_TEST_SUITE_P(Table, PictureLayout, ::testing::ValuesIn(k_pictures),
                         [](const ::testing::TestParamInfo<PictureCase>& row) { return row.param.id; });

}  // namespace
