// Stand-in layout: records each pass with its observer and returns.
#include "engine/layout/layout.h"

#include <atomic>

#include "engine/document/doc_manager.h"

namespace {

std::atomic<const LayoutObserver*> g_observer{nullptr};

}  // namespace

void Layout_setObserver(const LayoutObserver* observer)
{
    g_observer.store(observer);
}

ErrorNumber Layout_document(Umo_Document* document)
{
    const LayoutObserver* o = g_observer.load();
    return o != nullptr && o->fullPass != nullptr ? o->fullPass(o->data, document) : Err_none;
}

int Layout_updateInPlace(Umo_Document* document, const Umo_ManagerRequest* request)
{
    const LayoutObserver* o = g_observer.load();
    if (o != nullptr && o->inPlace != nullptr)
        return o->inPlace(o->data, document, request);
    if (request == nullptr)
        return 0;
    // Style changes are what this layout patches in place.
    return request->kind == Umo_Request_nodeStyle || request->kind == Umo_Request_style ? 1 : 0;
}
