// Documents: the two counts, closing with and without memory references
// (the shell and its code-5 notification), frames, the top document and the
// background tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "engine/document/document_internal.h"
#include "engine/document/load_job.h"
#include "document_fixture.h"
#include "runtime/event.h"

namespace {

class DocumentTest : public DocumentFixture {
protected:
    Umo_Document* newDocument(Umo_Node** root = nullptr)
    {
        Umo_Document* d = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &d, root), 0u);
        return d;
    }
};

TEST_F(DocumentTest, CreationDefaults)
{
    Umo_Node* root = nullptr;
    Umo_Document* d = newDocument(&root);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Umo_Node_refCount(root), 1u);
    EXPECT_TRUE(Umo_Node_isGroup(root));
    EXPECT_EQ(d->openCount, 1u);
    EXPECT_EQ(d->kind, 222u);
    EXPECT_EQ(d->contentDate, 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(d->defaultTarget), u"_self");
    EXPECT_EQ(d->engine, ctx);
    EXPECT_EQ(d->pageState->owner, d);
    Umo_Document* e = newDocument();
    EXPECT_EQ(e->serial, d->serial + 1);
    EXPECT_EQ(ctx->umo->firstDocument, d);
    EXPECT_EQ(d->nextDocument, e);
    Umo_Node_release(d, root);
    Umo_Document_close(e);
    EXPECT_EQ(ctx->umo->firstDocument, d);
    Umo_Document_close(d);
    EXPECT_EQ(ctx->umo->firstDocument, nullptr);
}

TEST_F(DocumentTest, CloseTwiceAfterOneAcquire)
{
    Umo_Document* d = newDocument();
    Umo_Document* again = nullptr;
    Umo_Document_acquire(d, &again);
    ASSERT_EQ(again, d);
    Umo_Document_close(d);
    EXPECT_EQ(d->openCount, 1u);
    EXPECT_EQ(d->closing, 0u);
    Umo_Document_addRef(d);  // keep the record to look at it
    Umo_Document_close(d);
    EXPECT_EQ(d->closing, 1u);
    Umo_Document* none = d;
    Umo_Document_acquire(d, &none);
    EXPECT_EQ(none, nullptr);
    Umo_Document_close(d);  // a close without an open count is ignored
    Umo_Document_release(d);
}

TEST_F(DocumentTest, LastMemoryReferenceOfAnOpenDocumentKeepsIt)
{
    Umo_Document* d = newDocument();
    Umo_Document_addRef(d);
    Umo_Document_release(d);  // still open: not freed
    EXPECT_EQ(d->openCount, 1u);
    Umo_Document* again = nullptr;
    Umo_Document_acquire(d, &again);
    EXPECT_EQ(again, d);
    Umo_Document_close(again);
    Umo_Document_close(d);  // freed here (the sanitizer build checks)
}

// Records the code-5 notifications of the main queue; holds the first
// event of code 99 until the gate opens.
struct Watcher {
    std::atomic<int> destroyed{0};
    std::atomic<Umo_Document*> destroyedDoc{nullptr};
    std::atomic<bool> holding{false};
    PalSyncObject gate;
};

void watch(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<Watcher*>(data);
    auto* p = static_cast<Umo_NotificationPayload*>(event->payload);
    if (p->code == Umo_Notify_documentDestroyed) {
        EXPECT_EQ(p->documentRef, p->document);  // it holds a memory reference
        EXPECT_EQ(p->document->closing, 1u);
        w->destroyedDoc = p->document;
        w->destroyed.fetch_add(1);
    } else if (p->code == 99) {
        w->holding = true;
        PalSync_wait(&w->gate);
    }
}

TEST_F(DocumentTest, ClosingWhileAnEventHoldsTheDocumentLeavesAShell)
{
    Watcher w;
    ASSERT_EQ(PalSync_create(ctx, &w.gate, 0, 1), 0u);
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, watch, &w), 0u);
    Umo_Document* d = newDocument();
    Umo_Notification n{99, d, nullptr, 0};
    ASSERT_EQ(Umo_postEvent(ctx->mainQueue, &n), 0u);
    for (int i = 0; i < 2000 && !w.holding; ++i)
        usleep(2000);
    ASSERT_TRUE(w.holding);

    Umo_Document_close(d);
    // The held event keeps the record as a shell.
    EXPECT_EQ(d->closing, 1u);
    EXPECT_EQ(d->openCount, 0u);
    EXPECT_EQ(d->engine, ctx);
    EXPECT_NE(d->pageState, nullptr);
    EXPECT_EQ(d->root, nullptr);

    PalSync_signal(&w.gate);
    EventQueue_drain(ctx->mainQueue);
    EXPECT_EQ(w.destroyed.load(), 1);
    EXPECT_EQ(w.destroyedDoc.load(), d);

    // Without a reference nobody is told.
    Umo_Document* e = newDocument();
    Umo_Document_close(e);
    EventQueue_drain(ctx->mainQueue);
    EXPECT_EQ(w.destroyed.load(), 1);
    EXPECT_EQ(EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, watch, &w), 0u);
    PalSync_destroy(&w.gate);
}

TEST_F(DocumentTest, FramesAndTheTopDocument)
{
    Umo_Node* root = nullptr;
    Umo_Document* top = newDocument(&root);
    Umo_Document* child = newDocument();
    Umo_Node* frame = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(top, root, Umo_Insert_lastChild, &frame, child, 0x10000, 0, 0, 0x10000, 0,
                                         0, 0, 0),
              0u);
    EXPECT_EQ(child->parent, top);
    EXPECT_EQ(child->frameNode, frame);
    EXPECT_EQ(child->frameDepth, 1u);
    EXPECT_EQ(child->openCount, 2u);  // ours and the frame's
    EXPECT_EQ(Umo_Group_getSubDocument(top, root), child);

    Umo_Document* found = nullptr;
    Umo_Document_getTopDocument(child, &found);
    EXPECT_EQ(found, top);
    Umo_Document_close(found);

    top->isDisplay = 1;  // a display's host document is not a top document
    Umo_Document_getTopDocument(child, &found);
    EXPECT_EQ(found, child);
    Umo_Document_close(found);
    top->isDisplay = 0;

    // Replacing the frame's content with the document it holds balances out.
    ASSERT_EQ(Umo_Document_setFrameDocument(ctx, top, frame, child, 3, 1), 0u);
    EXPECT_EQ(child->openCount, 2u);
    EXPECT_EQ(ctx->umo->liveTasks, 0);
    EXPECT_EQ(Umo_Node_subDocumentPayload(frame)->page, 3);

    // Another document in the frame: the old one (our count given up first)
    // is closed on a worker.
    Umo_Document* next = newDocument();
    Umo_Document_close(child);
    ASSERT_EQ(Umo_Document_setFrameDocument(ctx, top, frame, next, 0, 0), 0u);
    EXPECT_EQ(next->parent, top);
    Umo_Document_close(next);  // the frame keeps it open
    EXPECT_EQ(next->openCount, 1u);
    // The background close ends on its own; the engine's teardown would also
    // wait for it, but with the window timer stopping at the same time.
    for (int i = 0; i < 5000; ++i) {
        PalLock_enter(&ctx->umo->lock);
        std::int32_t live = ctx->umo->liveTasks;
        PalLock_leave(&ctx->umo->lock);
        if (live == 0)
            break;
        usleep(1000);
    }

    Umo_Node_release(top, frame);
    Umo_Node_release(top, root);
    Umo_Document_close(top);  // closes the frame's document with it
}

// A frame's load that gives up the last reference to its parent: the
// parent's tree holds the frame, whose close waits for its load, so the
// teardown must not run on the load's own worker (it waited for itself).
TEST_F(DocumentTest, AFrameLoadClosingItsParentDoesNotWaitForItself)
{
    Umo_Node* root = nullptr;
    Umo_Document* top = newDocument(&root);
    Umo_Document* child = newDocument();
    ASSERT_EQ(Umo_Node_createSubDocument(top, root, Umo_Insert_lastChild, nullptr, child, 0x10000, 0, 0, 0x10000, 0,
                                         0, 0, 0),
              0u);
    Umo_Node_release(top, root);
    Umo_Document_close(child);  // the frame holds it now
    struct Load {
        Umo_Document* parent;
        std::atomic<bool> closed{false};
    } load{top, {}};
    ASSERT_EQ(Umo_submitDocumentTask(
                  child,
                  [](void* data) {
                      auto* l = static_cast<Load*>(data);
                      Umo_Document_close(l->parent);
                      l->closed = true;
                  },
                  &load, nullptr),
              0u);
    auto liveTasks = [&] {
        PalLockGuard guard(&ctx->umo->lock);
        return ctx->umo->liveTasks;
    };
    for (int i = 0; i < 20000 && (!load.closed || liveTasks() != 0); ++i)
        usleep(1000);
    EXPECT_TRUE(load.closed.load()) << "the load's close of its parent never returned";
    EXPECT_EQ(liveTasks(), 0) << "the frame's close in the background never ended";
}

TEST_F(DocumentTest, EighthFrameLevelIsRefused)
{
    std::vector<Umo_Document*> docs;
    std::vector<Umo_Node*> roots;  // a released root is dead and takes no children
    Umo_Document* parent = nullptr;
    for (int level = 0; level < 8; ++level) {
        Umo_Node* root = nullptr;
        Umo_Document* d = newDocument(&root);
        roots.push_back(root);
        if (parent != nullptr) {
            Umo_Node* proot = Umo_Document_root(parent);
            ErrorNumber err = Umo_Node_createSubDocument(parent, proot, Umo_Insert_lastChild, nullptr, d, 0x10000, 0,
                                                         0, 0x10000, 0, 0, 0, 0);
            EXPECT_EQ(err, 0u) << level;
        }
        docs.push_back(d);
        parent = d;
    }
    EXPECT_EQ(docs[7]->frameDepth, 7u);
    Umo_Document* ninth = newDocument();
    EXPECT_EQ(Umo_Node_createSubDocument(docs[7], Umo_Document_root(docs[7]), Umo_Insert_lastChild, nullptr, ninth,
                                         0x10000, 0, 0, 0x10000, 0, 0, 0, 0),
              1549u);
    Umo_Document_close(ninth);
    for (std::size_t i = 0; i < docs.size(); ++i)
        Umo_Node_release(docs[i], roots[i]);
    for (auto it = docs.rbegin(); it != docs.rend(); ++it)
        Umo_Document_close(*it);
}

TEST_F(DocumentTest, StopImagesAndReflowNotifications)
{
    Umo_Document* d = newDocument();
    Umo_Document* mine = nullptr;
    Umo_Document_acquire(d, &mine);
    Umo_Document_stopImages(mine);
    Umo_Document_close(mine);
    Umo_Document_close(d);

    EXPECT_EQ(Umo_setReflowMode(ctx, nullptr, 3, 500), 0u);
    std::uint32_t mode = 0;
    std::int32_t width = 0;
    Umo_getReflowMode(ctx, &mode, &width);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(Umo_setReflowMode(ctx, nullptr, 2, 500), 0u);
    Umo_getReflowMode(ctx, &mode, &width);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(Umo_setReflowMode(nullptr, nullptr, 1, 1), 0u);
}

}  // namespace

namespace {

TEST_F(DocumentTest, LateNodeReleaseOnAShellIsHarmless)
{
    Umo_Node* root = nullptr;
    Umo_Document* d = newDocument(&root);
    Umo_Node* n = nullptr;
    ASSERT_EQ(Umo_Node_create(d, root, Umo_Insert_lastChild, 1, &n), 0u);
    Umo_Document_addRef(d);  // a holder of the record outlives the document
    Umo_Document_close(d);
    Umo_Node_release(d, n);  // the tree is gone: nothing to do
    Umo_Node_release(d, root);
    Umo_Document_release(d);
}

}  // namespace
