// Engine event intake: the listener on the engine's main queue keeps copies
// of the events the application handles and wakes "App_run"; the drain, in
// each step, takes them in posting order and dispatches them on the
// application thread. Load results become the user's messages here.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct EngineContext;
struct EngineEvent;

struct AppEngineEvents {
    AppObject* app;
    EngineEvent** events;  // copies, oldest first
    std::uint32_t count;
    std::uint32_t capacity;
    PalLock* lock;  // over events and count only
};

// Allocates the record and its lock and listens on the main queue. 0x1500
// for a null out-pointer, 1 out of memory, the lock's or the listener's
// error (nothing is left).
[[nodiscard]] ErrorNumber App_createEngineEvents(AppObject* app, AppEngineEvents** events);
// Stops listening, releases the events still kept and frees the record;
// clears *events. Null accepted.
void App_destroyEngineEvents(AppObject* app, AppEngineEvents** events);
// The listener (on the delivering worker).
void App_engineEventListener(EngineContext* ctx, EngineEvent* event, void* data, int* done);
// Step 14 of App_tick: handles every kept event, also those that arrive
// meanwhile; the result of the last script notice handled, else 0.
[[nodiscard]] ErrorNumber App_drainEngineEvents(AppEngineEvents* events);
// Whether a document notification of code reaches the application.
bool App_keepsNotification(std::uint32_t code);
