// Shared pieces of the document-property, page-list, event and progress
// tests: a context with one open document and a recorder of the
// notifications posted on a queue. The context is set up to the document
// layer (DocumentFixture); the suites that need a started engine use
// DocFixtureOn<EngineFixture> (engine_fixture.h) and link the engine.
#pragma once

#include <mutex>
#include <vector>

#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "tests/engine/document/document_fixture.h"
#include "runtime/event.h"

struct NoticeLog {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, Umo_Document*>> notices;

    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* log = static_cast<NoticeLog*>(data);
        auto* p = static_cast<Umo_NotificationPayload*>(event->payload);
        std::lock_guard<std::mutex> guard(log->mutex);
        log->notices.emplace_back(p->code, p->document);
    }
    int count(std::uint32_t code, Umo_Document* document = nullptr)
    {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (auto& [c, d] : notices)
            n += c == code && (document == nullptr || d == document) ? 1 : 0;
        return n;
    }
};

template <class Base>
class DocFixtureOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        ASSERT_EQ(Umo_Document_create(this->ctx, &doc, &root), 0u);
        ASSERT_EQ(EventQueue_addListener(this->ctx, this->ctx->mainQueue, EventType_documentNotification, NoticeLog::listener,
                                         &log),
                  0u);
    }
    void TearDown() override
    {
        EventQueue_drain(this->ctx->mainQueue);
        (void)EventQueue_removeListener(this->ctx->mainQueue, EventType_documentNotification, NoticeLog::listener, &log);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        Base::TearDown();
    }
    void settle() { EventQueue_drain(this->ctx->mainQueue); }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    NoticeLog log;
};

using DocFixture = DocFixtureOn<DocumentFixture>;
