// Layout entry points of the document manager. This is the stand-in the
// layout engine replaces: a pass is recorded and succeeds at once.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_ManagerRequest;

// Lays the whole document out; runs on its "Umo_manager" task under the
// document's read lock. 0 or the pass's error.
[[nodiscard]] ErrorNumber Layout_document(Umo_Document* document);
// Applies one style change in place: 1 when done, 0 when a full pass is needed.
int Layout_updateInPlace(Umo_Document* document, const Umo_ManagerRequest* request);

// Registers these entry points as the document's layout hooks; after
// Umo_Context_create. Umo_registerLayout's errors.
[[nodiscard]] ErrorNumber Layout_register(EngineContext* ctx);

// Observer of the stand-in's passes, process-wide, for tools and tests: a set
// slot replaces the stand-in's answer. Null removes it.
struct LayoutObserver {
    ErrorNumber (*fullPass)(void* data, Umo_Document* document);
    int (*inPlace)(void* data, Umo_Document* document, const Umo_ManagerRequest* request);
    void* data;
};
void Layout_setObserver(const LayoutObserver* observer);
