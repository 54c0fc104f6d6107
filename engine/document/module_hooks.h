// Calls the document representation makes into the modules above it (layout,
// images, forms, scripts, the office importers). It never includes them: each
// module registers a const table of function pointers at start-up, and the
// document calls a slot through one checking wrapper here, which does what the
// stand-in did while the table or the slot is missing.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct LayoutBox;
struct Umo_Node;
struct Umo_ManagerRequest;
struct ImageHandle;
struct RuleIndex;
struct Umo_Page;
struct Umo_HandlerRequest;

// What the module that owns the payload of a node kind does with it. The
// document frees the node itself and everything of its own in it.
struct Umo_PayloadClass {
    // Frees or detaches payload when its node is destroyed (payload non-null).
    void (*destroy)(Umo_Document* document, void* payload);
    // Drops what is left when the node's memory goes (payload non-null); may be null.
    void (*release)(void* payload);
    // A copy of payload for a copy of its node; null when the kind cannot be copied.
    ErrorNumber (*clone)(Umo_Document* document, const void* payload, void** copy);
};

// The node payloads owned by other modules.
enum Umo_PayloadKind : std::uint32_t {
    Umo_Payload_formControl = 0,  // the object of a group of subtype 1 (forms)
    Umo_Payload_reference = 1,    // the record of a reference node (Word importer)
    Umo_Payload_image = 2,        // the handle of an image node (image manager)
    Umo_Payload_sheet = 3,        // the body of a sheet node (Excel importer)
    Umo_Payload_formRecord = 4,   // the object of a group of subtype 4 (forms)
    Umo_Payload_count = 5,
};

// Layout. Unset slots: a full pass succeeds at once and makes nothing, an
// in-place update is refused, and there is nothing of layout's to free.
struct Umo_LayoutHooks {
    ErrorNumber (*layoutDocument)(Umo_Document* document);  // on the document's manager task, read-locked
    int (*updateInPlace)(Umo_Document* document, const Umo_ManagerRequest* request);  // 1 when done
    void (*freeGroupLink)(Umo_Document* document, Umo_Node* group);  // the layout link of a destroyed group
    void (*freeRuleIndex)(RuleIndex* index);          // unset: the index is one heap block
    void (*revalidateFocus)(Umo_Document* document);  // after a pass that succeeded
    // The display items, overlay items, clip chain and scroller of a page
    // record that is freed.
    void (*freePageItems)(Umo_Document* document, Umo_Page* page);
    // The document's layout cache (fonts and text styles), after its pages.
    void (*freeLayoutCache)(void* cache);
    // Asks for a repaint of the area of node's first laid-out item (a and b
    // go with the repaint request); 0 also when the node shows nowhere.
    ErrorNumber (*repaintNode)(Umo_Document* document, Umo_Node* node, std::uint32_t a, std::uint32_t b);
    // The computed box of node made afresh as a layout pass makes it, with
    // one reference (Umo_Node_findLayoutBox); the caller holds the read lock.
    ErrorNumber (*findLayoutBox)(Umo_Document* document, Umo_Node* node, LayoutBox** box);
    // The box of node's first laid-out item in CSS pixels (outputs zeroed
    // first); takes the locks it needs. 4097 when the node shows nowhere.
    ErrorNumber (*boundingBox)(Umo_Document* document, Umo_Node* node, std::int32_t* x, std::int32_t* y,
                               std::int32_t* width, std::int32_t* height);
};

// The image manager. Unset slots do nothing and succeed.
struct Umo_ImageHooks {
    void (*suspendDecoding)(EngineContext* ctx);
    void (*resumeDecoding)(EngineContext* ctx);
    ErrorNumber (*abortQueued)(ImageHandle* handle);
    ErrorNumber (*abort)(ImageHandle* handle);
    // A handle for an image node that starts loading (*handle null when none
    // is made); unset: no handle.
    ErrorNumber (*createHandle)(Umo_Document* document, Umo_Node* imageNode, ImageHandle** handle);
    // Installs the node's observers on a handle made outside the node (an
    // image opened over a stream); unset: the node hears nothing.
    void (*adoptHandle)(Umo_Document* document, Umo_Node* imageNode, ImageHandle* handle);
    // On the manager's pass, holding no lock: repaints the image nodes whose
    // repaint was owed (Umo_Manager_requestRepaints).
    void (*repaintOwed)(Umo_Document* document);
};

// The forms module, told about form-control groups. Unset slots do nothing.
struct Umo_FormsHooks {
    // Under the tree's write lock: a form-related group (subtype 2) gets
    // form as its owner (null: none; the group is being destroyed or
    // becomes another kind); the change returns its error.
    ErrorNumber (*ownerChanged)(Umo_Document* document, Umo_Node* group, Umo_Node* form);
    // Under the tree's write lock: a node that became a form control or was
    // linked into the tree (each node of an inserted run), whose error the
    // change returns; a node about to be unlinked (each node of the run).
    ErrorNumber (*nodeInserted)(Umo_Document* document, Umo_Node* node);
    void (*nodeRemoved)(Umo_Document* document, Umo_Node* node);
    // A control event for the control of group: {control code, then the
    // data words laid out like input words 2 to 13}.
    void (*controlEvent)(Umo_Document* document, Umo_Node* group, const std::uintptr_t words[13]);
    // The flags of group's control (0x100 shown, 0x200 enabled, 0x400
    // takes input, 0x1000 takes activation); 0 for a group without a control.
    std::uint32_t (*controlFlags)(Umo_Document* document, Umo_Node* group);
};

// The script host. Unset slots do nothing.
struct Umo_ScriptHooks {
    void (*detachDocument)(EngineContext* ctx, Umo_Document* document);
    // Runs one handler text as the element's handler for an event; fills
    // the request's two result words.
    ErrorNumber (*runHandler)(EngineContext* ctx, Umo_HandlerRequest* request);
    // Runs script text in the document's script context.
    ErrorNumber (*runScript)(EngineContext* ctx, const char16_t* text, std::uint32_t length, Umo_Document* document);
    // Runs a due script timer of the document.
    ErrorNumber (*runTimer)(EngineContext* ctx, Umo_Document* document, std::intptr_t timer);
};

// Registration, after Umo_Context_create: the table is kept by reference (a
// static const table of the module). 16 for a null ctx or table, 19 without
// ctx->umo, 8 for a payload kind out of range. A second registration replaces
// the first.
[[nodiscard]] ErrorNumber Umo_registerPayloadClass(EngineContext* ctx, std::uint32_t kind,
                                                   const Umo_PayloadClass* payloadClass);
[[nodiscard]] ErrorNumber Umo_registerLayout(EngineContext* ctx, const Umo_LayoutHooks* hooks);
[[nodiscard]] ErrorNumber Umo_registerImages(EngineContext* ctx, const Umo_ImageHooks* hooks);
[[nodiscard]] ErrorNumber Umo_registerForms(EngineContext* ctx, const Umo_FormsHooks* hooks);
[[nodiscard]] ErrorNumber Umo_registerScript(EngineContext* ctx, const Umo_ScriptHooks* hooks);

// The checking wrappers, one per slot. document may be null (nothing is called).
void UmoPayload_destroy(Umo_Document* document, std::uint32_t kind, void* payload);
void UmoPayload_release(EngineContext* ctx, std::uint32_t kind, void* payload);
ErrorNumber UmoLayout_document(Umo_Document* document);
int UmoLayout_updateInPlace(Umo_Document* document, const Umo_ManagerRequest* request);
void UmoLayout_freeGroupLink(Umo_Document* document, Umo_Node* group);
void UmoLayout_freeRuleIndex(Umo_Document* document, RuleIndex* index);
void UmoLayout_revalidateFocus(Umo_Document* document);
void UmoLayout_freePageItems(Umo_Document* document, Umo_Page* page);
void UmoLayout_freeCache(Umo_Document* document, void* cache);
// 1551 (box null) when layout gives no slot.
ErrorNumber UmoLayout_findBox(Umo_Document* document, Umo_Node* node, LayoutBox** box);
// The node's box in CSS pixels through the layout hook; every output 0 and
// Err_umoNotAvailable without layout.
ErrorNumber UmoLayout_boundingBox(Umo_Document* document, Umo_Node* node, std::int32_t* x, std::int32_t* y,
                                  std::int32_t* width, std::int32_t* height);
void UmoImage_suspendDecoding(EngineContext* ctx);
void UmoImage_resumeDecoding(EngineContext* ctx);
ErrorNumber UmoImage_abortQueued(EngineContext* ctx, ImageHandle* handle);
ErrorNumber UmoImage_abort(EngineContext* ctx, ImageHandle* handle);
ErrorNumber UmoImage_createHandle(Umo_Document* document, Umo_Node* imageNode, ImageHandle** handle);
void UmoImage_adoptHandle(Umo_Document* document, Umo_Node* imageNode, ImageHandle* handle);
void UmoImage_repaintOwed(Umo_Document* document);
ErrorNumber UmoForms_controlAdded(Umo_Document* document, Umo_Node* group);
ErrorNumber UmoForms_ownerChanged(Umo_Document* document, Umo_Node* group, Umo_Node* form);
// Each node of the run from first (to its end), or of first..last (last
// null: to the end of the run).
ErrorNumber UmoForms_nodesInserted(Umo_Document* document, Umo_Node* first);
void UmoForms_nodesRemoved(Umo_Document* document, Umo_Node* first, Umo_Node* last);
void UmoScript_detachDocument(EngineContext* ctx, Umo_Document* document);
// The three script entries: 1551 while no script host serves them.
ErrorNumber UmoScript_runHandler(EngineContext* ctx, Umo_HandlerRequest* request);
ErrorNumber UmoScript_runScript(EngineContext* ctx, const char16_t* text, std::uint32_t length,
                                Umo_Document* document);
ErrorNumber UmoScript_runTimer(EngineContext* ctx, Umo_Document* document, std::intptr_t timer);
void UmoForms_controlEvent(Umo_Document* document, Umo_Node* group, const std::uintptr_t words[13]);
// The control's flags through the forms module; without it a control
// counts as shown, enabled, taking input and activation (0x1700).
std::uint32_t UmoForms_controlFlags(Umo_Document* document, Umo_Node* group);
ErrorNumber UmoLayout_repaintNode(Umo_Document* document, Umo_Node* node, std::uint32_t a, std::uint32_t b);
