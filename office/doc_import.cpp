// Word importer: its registration and the reference record that reference nodes own (the importer is built later).
#include "office/doc_import.h"

#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "platform/heap.h"

namespace {

// A reference node's record goes with the node, and its data when it owns it.
void destroyReference(Umo_Document*, void* payload)
{
    auto* record = static_cast<WordReference*>(payload);
    if (record->ownsData != 0)
        Heap_free(record->data);
    Heap_free(record);
}

constexpr Umo_PayloadClass k_referenceClass = {.destroy = destroyReference, .release = nullptr, .clone = nullptr};

}  // namespace

ErrorNumber DocImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}

ErrorNumber DocImport_registerPayload(EngineContext* ctx)
{
    return Umo_registerPayloadClass(ctx, Umo_Payload_reference, &k_referenceClass);
}
