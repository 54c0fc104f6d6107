// Waits, after a document's close in a test, until the engine holds none of
// its blocks: the close's notifications (and those of pages laid out) keep
// the document's last blocks until the main queue has handled them, and a
// worker that handled one, or decoded a picture, frees its task record after
// that and may have posted once more. For tests that link the runtime.
#pragma once

#include <thread>

#include "platform/context.h"
#include "runtime/event.h"
#include "runtime/task.h"

inline void EngineTest_settleAfterClose(EngineContext* ctx)
{
    EventQueue_drain(ctx->mainQueue);
    while (!WorkerPool_isIdle(ctx))
        std::this_thread::yield();
    EventQueue_drain(ctx->mainQueue);
}
