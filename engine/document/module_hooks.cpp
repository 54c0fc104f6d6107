// The registered tables of the modules above the document representation and
// the checking wrapper of each slot.
#include "engine/document/module_hooks.h"

#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/node.h"
#include "platform/heap.h"

namespace {

// Null passes through: a missing engine and an engine whose umo is not set both give null, so a
// wrapper needs one test of the result before it reads a table.
Umo_Context* umoOf(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->umo : nullptr;
}

// Reaches the same context through the document's engine pointer; a null document gives null like
// a null engine, which lets the wrappers take a null document without a test of their own.
Umo_Context* umoOf(Umo_Document* document)
{
    return document != nullptr ? umoOf(document->engine) : nullptr;
}

// The field argument is a pointer to member, so one body serves the layout, image, forms and
// script slots. Only the address of the table is stored: it has to outlive the context's use of
// it, and a second call simply overwrites the first address.
template <typename Table>
ErrorNumber registerTable(EngineContext* ctx, const Table* table, const Table* Umo_Context::*field)
{
    if (ctx == nullptr || table == nullptr)
        return Err_nullArgument;
    // Tested after the arguments, since ctx has to be known non-null before its umo is read.
    if (ctx->umo == nullptr)
        return Err_notFound;
    ctx->umo->*field = table;
    return Err_none;
}

}  // namespace

// The payload tables lie in an array indexed by kind, not in one named field, so registerTable
// cannot serve here and a range test is added.
ErrorNumber Umo_registerPayloadClass(EngineContext* ctx, std::uint32_t kind, const Umo_PayloadClass* payloadClass)
{
    if (ctx == nullptr || payloadClass == nullptr)
        return Err_nullArgument;
    if (ctx->umo == nullptr)
        return Err_notFound;
    // Kind is unsigned, so the upper bound is the whole range test: 0 to 4 index the array, and 5,
    // the count itself, is refused before the store.
    if (kind >= Umo_Payload_count)
        return Err_badArgument;
    ctx->umo->payloadClasses[kind] = payloadClass;
    return Err_none;
}

ErrorNumber Umo_registerLayout(EngineContext* ctx, const Umo_LayoutHooks* hooks)
{
    return registerTable(ctx, hooks, &Umo_Context::layoutHooks);
}

ErrorNumber Umo_registerImages(EngineContext* ctx, const Umo_ImageHooks* hooks)
{
    return registerTable(ctx, hooks, &Umo_Context::imageHooks);
}

ErrorNumber Umo_registerForms(EngineContext* ctx, const Umo_FormsHooks* hooks)
{
    return registerTable(ctx, hooks, &Umo_Context::formsHooks);
}

ErrorNumber Umo_registerScript(EngineContext* ctx, const Umo_ScriptHooks* hooks)
{
    return registerTable(ctx, hooks, &Umo_Context::scriptHooks);
}

// ---- Payloads ----

void UmoPayload_destroy(Umo_Document* document, std::uint32_t kind, void* payload)
{
    Umo_Context* umo = umoOf(document);
    // A null payload stops here, so callbacks never see one. Umo_Node_destroyPayload relies on it:
    // it passes a group's object or a node's record untested, and again null when a node is
    // destroyed twice.
    if (payload == nullptr || umo == nullptr || kind >= Umo_Payload_count)
        return;
    const Umo_PayloadClass* c = umo->payloadClasses[kind];
    if (c != nullptr && c->destroy != nullptr)
        c->destroy(document, payload);
}

// Takes the engine where UmoPayload_destroy takes the document, because it runs when a node's
// memory goes. Umo_Node_freeTree passes a null engine when it has no document, and then nothing is
// called.
void UmoPayload_release(EngineContext* ctx, std::uint32_t kind, void* payload)
{
    Umo_Context* umo = umoOf(ctx);
    if (payload == nullptr || umo == nullptr || kind >= Umo_Payload_count)
        return;
    const Umo_PayloadClass* c = umo->payloadClasses[kind];
    // The slot is tested apart from the table, as a payload class may leave release null.
    if (c != nullptr && c->release != nullptr)
        c->release(payload);
}

// ---- Layout ----

ErrorNumber UmoLayout_document(Umo_Document* document)
{
    Umo_Context* umo = umoOf(document);
    // Context, table and slot are tested in this order because each is read through the one
    // before. Without layout the pass counts as done, so callers carry on as after a successful
    // pass.
    if (umo == nullptr || umo->layoutHooks == nullptr || umo->layoutHooks->layoutDocument == nullptr)
        return Err_none;
    return umo->layoutHooks->layoutDocument(document);
}

int UmoLayout_updateInPlace(Umo_Document* document, const Umo_ManagerRequest* request)
{
    Umo_Context* umo = umoOf(document);
    // 0 tells the caller that nothing was updated in place, the same answer as a refusal by the
    // hook.
    if (umo == nullptr || umo->layoutHooks == nullptr || umo->layoutHooks->updateInPlace == nullptr)
        return 0;
    return umo->layoutHooks->updateInPlace(document, request);
}

void UmoLayout_freeGroupLink(Umo_Document* document, Umo_Node* group)
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->layoutHooks != nullptr && umo->layoutHooks->freeGroupLink != nullptr)
        umo->layoutHooks->freeGroupLink(document, group);
}

void UmoLayout_freeRuleIndex(Umo_Document* document, RuleIndex* index)
{
    if (index == nullptr)
        return;
    Umo_Context* umo = umoOf(document);
    // The index is owned by the document and has to go either way: without the hook it is given
    // back as a single heap block.
    if (umo != nullptr && umo->layoutHooks != nullptr && umo->layoutHooks->freeRuleIndex != nullptr)
        umo->layoutHooks->freeRuleIndex(index);
    else
        Heap_free(index);
}

void UmoLayout_revalidateFocus(Umo_Document* document)
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->layoutHooks != nullptr && umo->layoutHooks->revalidateFocus != nullptr)
        umo->layoutHooks->revalidateFocus(document);
}

void UmoLayout_freePageItems(Umo_Document* document, Umo_Page* page)
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->layoutHooks != nullptr && umo->layoutHooks->freePageItems != nullptr)
        umo->layoutHooks->freePageItems(document, page);
}

void UmoLayout_freeCache(Umo_Document* document, void* cache)
{
    if (cache == nullptr)
        return;
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->layoutHooks != nullptr && umo->layoutHooks->freeLayoutCache != nullptr)
        umo->layoutHooks->freeLayoutCache(cache);
}

ErrorNumber UmoLayout_findBox(Umo_Document* document, Umo_Node* node, LayoutBox** box)
{
    *box = nullptr;
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->layoutHooks == nullptr || umo->layoutHooks->findLayoutBox == nullptr)
        return Err_umoNotAvailable;
    return umo->layoutHooks->findLayoutBox(document, node, box);
}

ErrorNumber UmoLayout_boundingBox(Umo_Document* document, Umo_Node* node, std::int32_t* x, std::int32_t* y,
                                  std::int32_t* width, std::int32_t* height)
{
    *x = *y = *width = *height = 0;
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->layoutHooks == nullptr || umo->layoutHooks->boundingBox == nullptr)
        return Err_umoNotAvailable;
    return umo->layoutHooks->boundingBox(document, node, x, y, width, height);
}

// ---- Images ----

void UmoImage_suspendDecoding(EngineContext* ctx)
{
    Umo_Context* umo = umoOf(ctx);
    if (umo != nullptr && umo->imageHooks != nullptr && umo->imageHooks->suspendDecoding != nullptr)
        umo->imageHooks->suspendDecoding(ctx);
}

void UmoImage_resumeDecoding(EngineContext* ctx)
{
    Umo_Context* umo = umoOf(ctx);
    if (umo != nullptr && umo->imageHooks != nullptr && umo->imageHooks->resumeDecoding != nullptr)
        umo->imageHooks->resumeDecoding(ctx);
}

// The engine serves only to find the table; the hook itself gets just the handle.
ErrorNumber UmoImage_abortQueued(EngineContext* ctx, ImageHandle* handle)
{
    Umo_Context* umo = umoOf(ctx);
    if (umo == nullptr || umo->imageHooks == nullptr || umo->imageHooks->abortQueued == nullptr)
        return Err_none;
    return umo->imageHooks->abortQueued(handle);
}

ErrorNumber UmoImage_abort(EngineContext* ctx, ImageHandle* handle)
{
    Umo_Context* umo = umoOf(ctx);
    if (umo == nullptr || umo->imageHooks == nullptr || umo->imageHooks->abort == nullptr)
        return Err_none;
    return umo->imageHooks->abort(handle);
}

// Without an image module this succeeds with a null handle, so a caller has to test the handle and
// not only the error.
ErrorNumber UmoImage_createHandle(Umo_Document* document, Umo_Node* imageNode, ImageHandle** handle)
{
    *handle = nullptr;
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->imageHooks == nullptr || umo->imageHooks->createHandle == nullptr)
        return Err_none;
    return umo->imageHooks->createHandle(document, imageNode, handle);
}

// ---- Forms ----

ErrorNumber UmoForms_controlAdded(Umo_Document* document, Umo_Node* group)
{
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->formsHooks == nullptr || umo->formsHooks->nodeInserted == nullptr)
        return Err_none;
    return umo->formsHooks->nodeInserted(document, group);
}

ErrorNumber UmoForms_ownerChanged(Umo_Document* document, Umo_Node* group, Umo_Node* form)
{
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->formsHooks == nullptr || umo->formsHooks->ownerChanged == nullptr)
        return Err_none;
    return umo->formsHooks->ownerChanged(document, group, form);
}

ErrorNumber UmoForms_nodesInserted(Umo_Document* document, Umo_Node* first)
{
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->formsHooks == nullptr || umo->formsHooks->nodeInserted == nullptr)
        return Err_none;
    // Follows the next links to the end of the chain. The first refusal ends the loop: nodes
    // before it have been reported, those after it have not.
    for (Umo_Node* n = first; n != nullptr; n = n->next)
        ERR_TRY(umo->formsHooks->nodeInserted(document, n));
    return Err_none;
}

// Call it while the nodes are still linked, since it finds them through their next links;
// insertRun, Umo_Node_remove and Umo_Node_unlinkRange all call it before they unlink.
void UmoForms_nodesRemoved(Umo_Document* document, Umo_Node* first, Umo_Node* last)
{
    Umo_Context* umo = umoOf(document);
    if (umo == nullptr || umo->formsHooks == nullptr || umo->formsHooks->nodeRemoved == nullptr)
        return;
    for (Umo_Node* n = first; n != nullptr; n = n->next) {
        umo->formsHooks->nodeRemoved(document, n);
        // Tested after the report, so last itself is included: in a chain A, B, C with last B, the
        // hook hears of A and B. A null last never matches and the loop runs to the end.
        if (n == last)
            break;
    }
}

// ---- Scripts ----

void UmoScript_detachDocument(EngineContext* ctx, Umo_Document* document)
{
    Umo_Context* umo = umoOf(ctx);
    if (umo != nullptr && umo->scriptHooks != nullptr && umo->scriptHooks->detachDocument != nullptr)
        umo->scriptHooks->detachDocument(ctx, document);
}

void UmoImage_adoptHandle(Umo_Document* document, Umo_Node* imageNode, ImageHandle* handle)
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->imageHooks != nullptr && umo->imageHooks->adoptHandle != nullptr)
        umo->imageHooks->adoptHandle(document, imageNode, handle);
}

void UmoImage_repaintOwed(Umo_Document* document)
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->imageHooks != nullptr && umo->imageHooks->repaintOwed != nullptr)
        umo->imageHooks->repaintOwed(document);
}

// ---- Events: scripts, controls and repaints ----

ErrorNumber UmoScript_runHandler(EngineContext* ctx, Umo_HandlerRequest* request)
{
    Umo_Context* umo = umoOf(ctx);
    // Unlike the layout and image wrappers, a missing host is an error here, because success would
    // tell the caller that the handler had run.
    if (umo == nullptr || umo->scriptHooks == nullptr || umo->scriptHooks->runHandler == nullptr)
        return Err_umoNotAvailable;
    return umo->scriptHooks->runHandler(ctx, request);
}

ErrorNumber UmoScript_runScript(EngineContext* ctx, const char16_t* text, std::uint32_t length,
                                Umo_Document* document)
{
    Umo_Context* umo = umoOf(ctx);
    if (umo == nullptr || umo->scriptHooks == nullptr || umo->scriptHooks->runScript == nullptr)
        return Err_umoNotAvailable;
    return umo->scriptHooks->runScript(ctx, text, length, document);
}

ErrorNumber UmoScript_runTimer(EngineContext* ctx, Umo_Document* document, std::intptr_t timer)
{
    Umo_Context* umo = umoOf(ctx);
    // A timer that no host can run is reported the same way, so the caller can tell it from one
    // that ran.
    if (umo == nullptr || umo->scriptHooks == nullptr || umo->scriptHooks->runTimer == nullptr)
        return Err_umoNotAvailable;
    return umo->scriptHooks->runTimer(ctx, document, timer);
}

// The words array is passed on as it stands: a pointer to 13 words that the caller keeps.
void UmoForms_controlEvent(Umo_Document* document, Umo_Node* group, const std::uintptr_t words[13])
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->formsHooks != nullptr && umo->formsHooks->controlEvent != nullptr)
        umo->formsHooks->controlEvent(document, group, words);
}

std::uint32_t UmoForms_controlFlags(Umo_Document* document, Umo_Node* group)
{
    Umo_Context* umo = umoOf(document);
    if (umo != nullptr && umo->formsHooks != nullptr && umo->formsHooks->controlFlags != nullptr)
        return umo->formsHooks->controlFlags(document, group);
    // The sum of 0x100, 0x200, 0x400 and 0x1000. It is returned for a null document too, while the
    // 0 of a group without a control can come only from the hook.
    return 0x1700;
}

ErrorNumber UmoLayout_repaintNode(Umo_Document* document, Umo_Node* node, std::uint32_t a, std::uint32_t b)
{
    Umo_Context* umo = umoOf(document);
    // With no layout there is nothing on show to repaint, so a missing slot counts as success.
    if (umo == nullptr || umo->layoutHooks == nullptr || umo->layoutHooks->repaintNode == nullptr)
        return Err_none;
    return umo->layoutHooks->repaintNode(document, node, a, b);
}
