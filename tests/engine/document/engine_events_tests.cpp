// Engine event payloads: coalescing of document notifications, release and
// copy of every payload type without anything left over, and a node
// reference held by an event across its document's close.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>

#include "docprops_fixture.h"
#include "engine/document/engine_events.h"
#include "engine/document/document_internal.h"
#include "tests/support/alloc_failure.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

class EngineEventTest : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        ASSERT_EQ(EventQueue_createWithFlags(ctx, &queue, EventQueue_ownerDrains), 0u);
    }
    void TearDown() override
    {
        EventQueue_destroy(queue);
        DocFixture::TearDown();
    }
    std::uint32_t memoryRefs(Umo_Document* d)
    {
        PalLockGuard guard(&d->lock);
        return d->memoryRefs;
    }

    EventQueue* queue = nullptr;
};

TEST_F(EngineEventTest, PagePutAndPagesRemovedCoalescePerDocument)
{
    Umo_Document* other = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &other, nullptr), 0u);
    NoticeLog seen;
    ASSERT_EQ(EventQueue_addListener(ctx, queue, EventType_documentNotification, NoticeLog::listener, &seen), 0u);
    for (std::uint32_t code : {Umo_Notify_pagePut, Umo_Notify_pagesRemoved}) {
        Umo_Notification a{code, doc, nullptr, 0};
        Umo_Notification b{code, other, nullptr, 0};
        ASSERT_EQ(Umo_postEvent(queue, &a), 0u);
        ASSERT_EQ(Umo_postEvent(queue, &a), 0u);
        ASSERT_EQ(Umo_postEvent(queue, &b), 0u);
    }
    // Other codes and posts without a reference never coalesce.
    Umo_Notification layout{Umo_Notify_layoutDone, doc, nullptr, 0};
    ASSERT_EQ(Umo_postEvent(queue, &layout), 0u);
    ASSERT_EQ(Umo_postEvent(queue, &layout), 0u);
    Umo_Notification noRef{Umo_Notify_pagePut, doc, nullptr, 0};
    ASSERT_EQ(Umo_postEventNoRef(queue, &noRef), 0u);
    // A notification without a document carries no reference.
    Umo_Notification none{Umo_Notify_progress, nullptr, nullptr, 0};
    ASSERT_EQ(Umo_postEvent(queue, &none), 0u);
    EventQueue_drain(queue);
    EXPECT_EQ(seen.count(Umo_Notify_pagePut, doc), 2);  // one coalesced, one without reference
    EXPECT_EQ(seen.count(Umo_Notify_pagePut, other), 1);
    EXPECT_EQ(seen.count(Umo_Notify_pagesRemoved, doc), 1);
    EXPECT_EQ(seen.count(Umo_Notify_pagesRemoved, other), 1);
    EXPECT_EQ(seen.count(Umo_Notify_layoutDone), 2);
    EXPECT_EQ(seen.count(Umo_Notify_progress), 1);
    EXPECT_EQ(memoryRefs(doc), 0u);
    EXPECT_EQ(memoryRefs(other), 0u);
    ASSERT_EQ(EventQueue_removeListener(queue, EventType_documentNotification, NoticeLog::listener, &seen), 0u);
    Umo_Document_close(other);
}

// Each listener call copies the event, checks the copy owns its own text and
// reference, and releases the copy; the queue then releases the original.
struct CopyCheck {
    int calls = 0;
    bool ownText = true;
    Umo_Document* document = nullptr;
    std::uint32_t refsDuringCopy = 0;

    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* c = static_cast<CopyCheck*>(data);
        ++c->calls;
        EngineEvent copy{};
        copy.type = event->type;
        if (Umo_Event_copy(event, &copy) != 0) {
            c->ownText = false;
            return;
        }
        char16_t* a = nullptr;
        char16_t* b = nullptr;
        if (event->type == EventType_loadResult) {
            a = static_cast<Umo_LoadResult*>(event->payload)->text;
            b = static_cast<Umo_LoadResult*>(copy.payload)->text;
        } else if (event->type == EventType_scriptTimer) {
            a = static_cast<Umo_ScriptTimer*>(event->payload)->text;
            b = static_cast<Umo_ScriptTimer*>(copy.payload)->text;
        }
        if (a != nullptr && (a == b || b == nullptr || UStr_compare(a, b) != 0))
            c->ownText = false;
        if (c->document != nullptr) {
            PalLockGuard guard(&c->document->lock);
            c->refsDuringCopy = std::max(c->refsDuringCopy, c->document->memoryRefs);
        }
        Umo_Event_release(&copy, nullptr);
        if (copy.payload != nullptr)
            c->ownText = false;
    }
};

TEST_F(EngineEventTest, EveryPayloadCopiesAndReleasesCleanly)
{
    CopyCheck check;
    check.document = doc;
    for (std::uint32_t type : {EventType_loadResult, EventType_documentNotification, EventType_scriptNotice,
                               EventType_nodeEvent, EventType_thumbnailReady, EventType_scriptTimer})
        ASSERT_EQ(EventQueue_addListener(ctx, queue, type, CopyCheck::listener, &check), 0u);

    Umo_LoadResultPost withText{Umo_LoadResult_failed, 0x301, nullptr, UStr_dup(u"Document could not be displayed")};
    ASSERT_EQ(Umo_postLoadResult(doc, queue, &withText), 0u);
    Umo_LoadResultPost noText{Umo_LoadResult_aborted, 46, nullptr, nullptr};
    ASSERT_EQ(Umo_postLoadResult(doc, queue, &noText), 0u);
    ASSERT_EQ(Umo_postLoadResult(nullptr, queue, &noText), 0u);
    Umo_Notification n{Umo_Notify_loadFinished, doc, nullptr, 7};
    ASSERT_EQ(Umo_postEvent(queue, &n), 0u);
    // A focus request (3) names a node and holds a reference on it.
    const std::uint32_t rootRefs = Umo_Node_refCount(root);
    for (std::uint32_t code : {1u, 3u, 4u, 6u}) {
        Umo_ScriptNotice notice{code, doc, code == 3 ? reinterpret_cast<std::intptr_t>(root) : 1, 2, 3};
        ASSERT_EQ(Umo_postScriptNotice(queue, &notice), 0u);
    }
    EXPECT_EQ(Umo_Node_refCount(root), rootRefs + 1);
    Umo_NodeEvent nodeEvent{};
    nodeEvent.input.word[Umo_Input_code] = 20;
    nodeEvent.target = root;
    ASSERT_EQ(Umo_postNodeEventRecord(queue, &nodeEvent), 0u);
    Umo_ThumbnailPost thumb{1, nullptr, 2, 3};
    ASSERT_EQ(Umo_postThumbnailReady(doc, queue, &thumb), 0u);
    ASSERT_EQ(Umo_postThumbnailReady(nullptr, queue, &thumb), 0u);
    Umo_Document_addRef(doc);
    Umo_ScriptTimer timer{doc, UStr_dup(u"tick()"), 5};
    ASSERT_EQ(Umo_postScriptTimer(queue, &timer), 0u);

    EXPECT_GE(memoryRefs(doc), 6u);
    EventQueue_drain(queue);
    EXPECT_EQ(check.calls, 12);
    EXPECT_TRUE(check.ownText);
    EXPECT_GT(check.refsDuringCopy, 0u);
    EXPECT_EQ(memoryRefs(doc), 0u);  // every reference of the events and copies was given back
    EXPECT_EQ(Umo_Node_refCount(root), rootRefs);
    for (std::uint32_t type : {EventType_loadResult, EventType_documentNotification, EventType_scriptNotice,
                               EventType_nodeEvent, EventType_thumbnailReady, EventType_scriptTimer})
        ASSERT_EQ(EventQueue_removeListener(queue, type, CopyCheck::listener, &check), 0u);
}

TEST_F(EngineEventTest, ClosedQueueReleasesAtOnce)
{
    EventQueue_close(queue);
    Umo_LoadResultPost r{Umo_LoadResult_failed, 1, nullptr, UStr_dup(u"x")};
    (void)Umo_postLoadResult(doc, queue, &r);
    Umo_Document_addRef(doc);
    Umo_ScriptTimer timer{doc, UStr_dup(u"f()"), 0};
    (void)Umo_postScriptTimer(queue, &timer);
    Umo_Notification n{Umo_Notify_pagePut, doc, nullptr, 0};
    (void)Umo_postEvent(queue, &n);
    EXPECT_EQ(memoryRefs(doc), 0u);
}

TEST_F(EngineEventTest, CodeFourteenNodeEventFreesItsBlock)
{
    Umo_NodeEvent e{};
    e.input.word[Umo_Input_code] = 14;
    e.input.word[3] = 0x10001;
    e.input.word[4] = reinterpret_cast<std::uintptr_t>(Heap_alloc(32));
    ASSERT_EQ(Umo_postNodeEventRecord(queue, &e), 0u);
    EventQueue_drain(queue);  // leak checkers see the block freed
}

// A disposable whose dispose and clone are counted; clones are heap records
// like the original.
struct CountedExtra {
    static inline std::atomic<int> disposed{0};
    static inline std::atomic<int> cloned{0};

    static void dispose(Disposable*) { ++disposed; }
    static Disposable* clone(const Disposable* record)
    {
        auto* copy = static_cast<Disposable*>(Heap_alloc(sizeof(Disposable)));
        if (copy != nullptr) {
            *copy = *record;
            ++cloned;
        }
        return copy;
    }
    static Disposable* make()
    {
        auto* record = static_cast<Disposable*>(Heap_calloc(1, sizeof(Disposable)));
        if (record != nullptr) {
            record->dispose = dispose;
            record->clone = clone;
        }
        return record;
    }
};

// A navigation request from doc to node (a reference taken for it).
Umo_NavigationRequest navigation(Umo_Document* doc, Umo_Node* node, const char16_t* url)
{
    Umo_NavigationRequest r{};
    Umo_Document_refInto(&r.source, doc);
    r.url = Url_create(url);
    Umo_Node_addRef(doc, node);
    NodeRef_make(&r.target, doc, node);
    r.flags = 1;
    r.value = 77;
    r.extra = CountedExtra::make();
    return r;
}

struct NavigationCheck {
    int calls = 0;
    bool ownParts = false;
    std::uint32_t refsInCopy = 0;
    Umo_Document* document = nullptr;
    Umo_Node* node = nullptr;

    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* c = static_cast<NavigationCheck*>(data);
        ++c->calls;
        EngineEvent copy{};
        copy.type = event->type;
        if (Umo_Event_copy(event, &copy) != 0)
            return;
        auto* a = static_cast<Umo_NavigationRequest*>(event->payload);
        auto* b = static_cast<Umo_NavigationRequest*>(copy.payload);
        c->ownParts = a != b && a->url != b->url && Url_equals(a->url, b->url) && a->extra != b->extra &&
                      b->extra != nullptr && b->source == a->source && b->target.node == a->target.node &&
                      b->target.kind == NodeRef_node && b->flags == 1 && b->value == 77;
        c->refsInCopy = Umo_Node_refCount(c->node);
        Umo_Event_release(&copy, nullptr);
    }
};

TEST_F(EngineEventTest, NavigationRequestCopiesOwnEverythingAndReleaseGivesItBack)
{
    Umo_Node* link = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 5, &link), 0u);
    std::uint32_t refs = Umo_Node_refCount(link);
    CountedExtra::disposed = 0;
    CountedExtra::cloned = 0;
    NavigationCheck check;
    check.document = doc;
    check.node = link;
    ASSERT_EQ(EventQueue_addListener(ctx, queue, EventType_navigationRequest, NavigationCheck::listener, &check),
              0u);
    Umo_NavigationRequest r = navigation(doc, link, u"http://127.0.0.1/next.html");
    ASSERT_EQ(Umo_postNavigationRequest(queue, &r), 0u);
    EventQueue_drain(queue);
    EXPECT_EQ(check.calls, 1);
    EXPECT_TRUE(check.ownParts);
    EXPECT_EQ(check.refsInCopy, refs + 2);  // the request's and the copy's
    EXPECT_EQ(CountedExtra::cloned.load(), 1);
    EXPECT_EQ(CountedExtra::disposed.load(), 2);
    EXPECT_EQ(Umo_Node_refCount(link), refs);
    EXPECT_EQ(memoryRefs(doc), 0u);

    // A request whose event cannot be made is given back by the poster.
    r = navigation(doc, link, u"http://127.0.0.1/other.html");
    AllocFailure_arm(1);
    EXPECT_EQ(Umo_postNavigationRequest(queue, &r), Err_outOfMemory);
    EXPECT_TRUE(AllocFailure_disarm());
    EXPECT_EQ(CountedExtra::disposed.load(), 3);
    EXPECT_EQ(Umo_Node_refCount(link), refs);
    EXPECT_EQ(memoryRefs(doc), 0u);

    // A target whose document has closed copies as the empty reference.
    Umo_Document* gone = nullptr;
    Umo_Node* goneRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &gone, &goneRoot), 0u);
    NodeRef stale{};
    NodeRef_make(&stale, gone, goneRoot);
    Umo_Document_close(gone);
    NodeRef copy{NodeRef_topLevel, nullptr, nullptr};
    EXPECT_EQ(NodeRef_copy(&stale, &copy), 0u);
    EXPECT_TRUE(NodeRef_isKind(&copy, NodeRef_empty));
    Umo_Document* opened = nullptr;
    Umo_Node* node = nullptr;
    EXPECT_EQ(NodeRef_resolve(&stale, &opened, &node), Err_umoNodeDead);
    EXPECT_EQ(opened, nullptr);
    NodeRef_release(&stale);  // frees the closed record's shell
    ASSERT_EQ(EventQueue_removeListener(queue, EventType_navigationRequest, NavigationCheck::listener, &check), 0u);
    Umo_Node_release(doc, link);
}

struct BlockCheck {
    bool ownBlock = false;
    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        EngineEvent copy{};
        copy.type = event->type;
        if (Umo_Event_copy(event, &copy) != 0)
            return;
        auto* a = static_cast<Umo_NodeEvent*>(event->payload);
        auto* b = static_cast<Umo_NodeEvent*>(copy.payload);
        std::size_t la = 0, lb = 0;
        const void* da = Umo_InputBlock_data(reinterpret_cast<Umo_InputBlock*>(a->input.word[4]), &la);
        const void* db = Umo_InputBlock_data(reinterpret_cast<Umo_InputBlock*>(b->input.word[4]), &lb);
        static_cast<BlockCheck*>(data)->ownBlock = da != db && la == 5 && lb == 5 && std::memcmp(da, db, 5) == 0;
        Umo_Event_release(&copy, nullptr);  // frees the copy's block only
    }
};

TEST_F(EngineEventTest, CodeFourteenCopyGetsItsOwnBlock)
{
    BlockCheck check;
    ASSERT_EQ(EventQueue_addListener(ctx, queue, EventType_nodeEvent, BlockCheck::listener, &check), 0u);
    Umo_NodeEvent e{};
    e.input.word[Umo_Input_code] = Umo_Input_codeWithBlock;
    e.input.word[3] = 0x70001;  // low half 1: word 4 is a block
    e.input.word[4] = reinterpret_cast<std::uintptr_t>(Umo_InputBlock_create("keyup", 5));
    ASSERT_NE(e.input.word[4], 0u);
    ASSERT_EQ(Umo_postNodeEventRecord(queue, &e), 0u);
    EventQueue_drain(queue);  // the sanitizers see each block freed once
    EXPECT_TRUE(check.ownBlock);
    ASSERT_EQ(EventQueue_removeListener(queue, EventType_nodeEvent, BlockCheck::listener, &check), 0u);
}

// Copying any payload with the 1st, 2nd, ... allocation failing returns 1
// and leaves neither blocks nor document references behind.
TEST_F(EngineEventTest, CopyUnderAllocationFailureLeavesNothing)
{
    Umo_Node* link = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 5, &link), 0u);
    std::vector<EngineEvent*> events;
    auto capture = [&](std::uint32_t type, void* payload) {
        auto* e = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
        e->type = type;
        e->release = Umo_Event_release;
        e->copy = Umo_Event_copy;
        e->payload = payload;
        events.push_back(e);
    };
    auto* load = static_cast<Umo_LoadResult*>(Heap_calloc(1, sizeof(Umo_LoadResult)));
    *load = {Umo_LoadResult_failed, 2, nullptr, UStr_dup(u"failed")};
    Umo_Document_refInto(&load->document, doc);
    capture(EventType_loadResult, load);
    auto* timer = static_cast<Umo_ScriptTimer*>(Heap_calloc(1, sizeof(Umo_ScriptTimer)));
    *timer = {nullptr, UStr_dup(u"tick()"), 1};
    Umo_Document_refInto(&timer->document, doc);
    capture(EventType_scriptTimer, timer);
    auto* key = static_cast<Umo_NodeEvent*>(Heap_calloc(1, sizeof(Umo_NodeEvent)));
    key->input.word[Umo_Input_code] = Umo_Input_codeWithBlock;
    key->input.word[3] = 1;
    key->input.word[4] = reinterpret_cast<std::uintptr_t>(Umo_InputBlock_create("abc", 3));
    capture(EventType_nodeEvent, key);
    auto* nav = static_cast<Umo_NavigationRequest*>(Heap_calloc(1, sizeof(Umo_NavigationRequest)));
    *nav = navigation(doc, link, u"http://127.0.0.1/a/b?c#d");
    capture(EventType_navigationRequest, nav);
    std::uint32_t refs = memoryRefs(doc);
    std::uint32_t nodeRefs = Umo_Node_refCount(link);

    for (EngineEvent* source : events) {
        SCOPED_TRACE(source->type);
        long failing = AllocFailure_loop(
            [&]() -> unsigned {
                EngineEvent copy{};
                copy.type = source->type;
                ErrorNumber err = Umo_Event_copy(source, &copy);
                EXPECT_EQ(copy.payload == nullptr, err != 0);
                Umo_Event_release(&copy, nullptr);
                return err;
            },
            [&](const AllocFailureStep& step) {
                AllocFailure_expectClean(step);
                EXPECT_EQ(memoryRefs(doc), refs);
                EXPECT_EQ(Umo_Node_refCount(link), nodeRefs);
            });
        EXPECT_GT(failing, 0);
    }
    for (EngineEvent* e : events)
        EngineEvent_release(e);
    EXPECT_EQ(memoryRefs(doc), 0u);
    Umo_Node_release(doc, link);
}

TEST(EventNames, LookupIgnoresCaseButNotLength)
{
    EXPECT_EQ(Umo_Event_indexOfName(u"ONCLICK", 7), 20u);
    EXPECT_EQ(Umo_Event_indexOfName(u"onclic", 6), Umo_Event_codeCount);
    EXPECT_EQ(Umo_Event_indexOfName(u"onFocusIn", 9), 22u);
    EXPECT_STREQ(Umo_Event_nameOf(14), "onkeyup");
    EXPECT_EQ(Umo_Event_nameOf(28), nullptr);
}

struct NodeEventLog {
    int calls = 0;
    Umo_NodeEvent last{};
    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* log = static_cast<NodeEventLog*>(data);
        ++log->calls;
        log->last = *static_cast<Umo_NodeEvent*>(event->payload);
    }
};

TEST_F(EngineEventTest, NodeEventsTakeAReferenceAndPostOnce)
{
    Umo_Node* group = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 5, &group), 0u);
    std::uint32_t refs = Umo_Node_refCount(group);
    // The document's own queue is drained by its processor; record on it.
    NodeEventLog seen;
    ASSERT_EQ(EventQueue_addListener(ctx, doc->events, EventType_nodeEvent, NodeEventLog::listener, &seen), 0u);
    // The tree's write lock holds delivery back (delivering the first notice
    // clears bit 27 again).
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    ASSERT_EQ(Umo_postNodeEventOnce(doc, group, 0, 0, 0), 0u);
    ASSERT_EQ(Umo_postNodeEventOnce(doc, group, 0, 0, 0), 0u);  // bit 27 set: nothing
    ASSERT_EQ(Umo_postControlEvent(doc, group, 9, 0, 0), 0u);    // arg1 given: posted
    Umo_writeUnlock(doc);
    EventQueue_drain(doc->events);
    // Delivered: the notice can be raised again.
    EXPECT_EQ(group->flags.load() & Umo_NodeFlag_eventPosted, 0u);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.last.input.word[Umo_Input_class], 5u);
    EXPECT_EQ(seen.last.input.word[Umo_Input_code], 26u);
    EXPECT_EQ(seen.last.input.word[Umo_Input_hasRef], 1u);
    EXPECT_EQ(seen.last.input.word[3], 9u);
    EXPECT_EQ(seen.last.target, group);
    // The document's own listener delivered both and dropped their references.
    EXPECT_EQ(Umo_Node_refCount(group), refs);

    Umo_InputRecord input{};
    input.word[Umo_Input_code] = 20;
    ASSERT_EQ(Umo_dispatchNodeEventUp(doc, input), 0u);
    EventQueue_drain(doc->events);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.last.target, group);  // the first flow
    EXPECT_EQ(Umo_Node_refCount(group), refs);
    ASSERT_EQ(EventQueue_removeListener(doc->events, EventType_nodeEvent, NodeEventLog::listener, &seen), 0u);
    Umo_Node_release(doc, group);
}

// Holds the main queue's worker in the listener of the document's focus
// request until the test lets it go; the listener then copies the request,
// as an application that keeps it for later does, and drops the copy.
struct HeldFocusRequest {
    Umo_Document* document = nullptr;
    std::promise<void> entered;
    std::promise<void> go;
    bool letGo = false;  // the test's thread only
    ErrorNumber copied = Err_none;

    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* held = static_cast<HeldFocusRequest*>(data);
        const auto* n = static_cast<const Umo_ScriptNotice*>(event->payload);
        if (n->code != 3 || n->document != held->document)
            return;
        held->entered.set_value();
        held->go.get_future().wait();
        EngineEvent* copy = nullptr;
        held->copied = EngineEvent_copy(event, &copy);
        EngineEvent_release(copy);
    }
    void release()
    {
        if (!letGo)
            go.set_value();
        letGo = true;
    }
};

// Runs inside the close of document, on the closing thread, after its tree
// is freed and before the record becomes a shell: the close of a child
// document that a node of document's discard list shows gives back the
// child's importer resources. There it lets the focus request go and waits
// until the main queue has handled and released it.
struct InsideClose {
    EngineContext* ctx = nullptr;
    Umo_Document* document = nullptr;
    HeldFocusRequest* held = nullptr;
    bool treeFreed = false;

    static void hook(void* data)
    {
        auto* inside = static_cast<InsideClose*>(data);
        inside->treeFreed = inside->document->closing != 0 && inside->document->root == nullptr;
        inside->held->release();
        EventQueue_drain(inside->ctx->mainQueue);
    }
};

// A focus request holds a reference on its node, and is read, copied and
// released on the event worker while its document may be closing on
// another thread. The close frees the tree whatever the nodes' counts, so
// the request reaches its node only while it holds the document open: let
// go after the tree is freed and before the close ends, its copy is refused
// and its release gives nothing back (reading the freed node fails under the
// address sanitizer). The close, made on this thread while the worker holds
// the request, does not wait for it.
TEST_F(EngineEventTest, AFocusRequestLetGoWhileItsDocumentClosesLeavesTheFreedTreeAlone)
{
    Umo_Document* closing = nullptr;
    Umo_Node* top = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &closing, &top), 0u);
    Umo_Node* target = nullptr;
    ASSERT_EQ(Umo_Node_create(closing, top, Umo_Insert_lastChild, 10, &target), 0u);
    Umo_Document* child = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, nullptr), 0u);
    Umo_Node* holder = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(closing, top, Umo_Insert_lastChild, &holder, child, 0x10000, 0, 0, 0x10000,
                                         0, 0, 0, 0),
              0u);
    Umo_Document_close(child);                        // the holder's count is the last
    ASSERT_EQ(Umo_Node_remove(closing, holder), 0u);  // freed with the document's discard list
    HeldFocusRequest held;
    held.document = closing;
    InsideClose inside{ctx, closing, &held};
    child->importerResources = &inside;
    child->releaseImporterResources = InsideClose::hook;
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_scriptNotice, HeldFocusRequest::listener, &held),
              0u);
    Umo_ScriptNotice notice{3, closing, reinterpret_cast<std::intptr_t>(target), 0, 0};
    ASSERT_EQ(Umo_postScriptNotice(ctx->mainQueue, &notice), 0u);
    held.entered.get_future().wait();
    Umo_Node_release(closing, target);
    Umo_Node_release(closing, top);
    Umo_Document_close(closing);
    held.release();  // when the hook never ran
    EventQueue_drain(ctx->mainQueue);
    EXPECT_TRUE(inside.treeFreed) << "the request was not let go inside the close";
    EXPECT_EQ(held.copied, Err_umoNodeDead);
    EXPECT_EQ(EventQueue_removeListener(ctx->mainQueue, EventType_scriptNotice, HeldFocusRequest::listener, &held),
              0u);
}

}  // namespace
