// Engine event payloads: coalescing of document notifications, release and
// copy of every payload type without anything left over.
#include <algorithm>

#include "docprops_fixture.h"
#include "engine/document/engine_events.h"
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
    for (std::uint32_t code : {1u, 3u, 4u, 6u}) {
        Umo_ScriptNotice notice{code, doc, 1, 2, 3};
        ASSERT_EQ(Umo_postScriptNotice(queue, &notice), 0u);
    }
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
    ASSERT_EQ(Umo_postNodeEventOnce(doc, group, 0, 0, 0), 0u);
    ASSERT_EQ(Umo_postNodeEventOnce(doc, group, 0, 0, 0), 0u);  // bit 27 set: nothing
    ASSERT_EQ(Umo_postControlEvent(doc, group, 9, 0, 0), 0u);    // arg1 given: posted
    EventQueue_drain(doc->events);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.last.input.word[Umo_Input_class], 5u);
    EXPECT_EQ(seen.last.input.word[Umo_Input_code], 26u);
    EXPECT_EQ(seen.last.input.word[Umo_Input_hasRef], 1u);
    EXPECT_EQ(seen.last.input.word[3], 9u);
    EXPECT_EQ(seen.last.target, group);
    EXPECT_EQ(Umo_Node_refCount(group), refs + 2);  // the listener owns these references
    Umo_Node_release(doc, group);
    Umo_Node_release(doc, group);

    Umo_InputRecord input{};
    input.word[Umo_Input_code] = 20;
    ASSERT_EQ(Umo_dispatchNodeEventUp(doc, input), 0u);
    EventQueue_drain(doc->events);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.last.target, group);  // the first flow
    Umo_Node_release(doc, group);
    ASSERT_EQ(EventQueue_removeListener(doc->events, EventType_nodeEvent, NodeEventLog::listener, &seen), 0u);
    Umo_Node_release(doc, group);
}

}  // namespace
