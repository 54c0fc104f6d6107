// The engine's entry points for the application, forwarding to the modules.
#include "engine/engine_api.h"
#include "engine/document/engine_events.h"
#include "engine/document/node_ref.h"

#include "engine/dispman/dispman.h"
#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "net/url.h"
#include "platform/pal.h"
#include "runtime/ustr.h"

namespace {

// One in 16.16 fixed point, the answer for a node that has no view; 0x8000 would be half size and
// 0x20000 double.
constexpr std::int32_t k_unitZoom = 0x10000;
constexpr std::uint32_t k_viewHolderId = 2;      // id selector part and style id of a view's group
constexpr std::uint16_t k_displayObjectGroup = 173;
// Percent values are 16.16 too: 100 * 65536 = 6553600, so half the width would be 3276800.
constexpr std::intptr_t k_fullSize = 6553600;    // 100 %

// Accepts null. The view functions below depend on this test before they cast a node to
// Umo_SubDocumentNode, so it has to come first in each of them.
bool isSubDocument(Umo_Node* node)
{
    return node != nullptr && Umo_Node_getType(node) == Umo_Node_subDocument;
}

// The request operations: the node's type for anything but a view.
ErrorNumber notAView(Umo_Node* node)
{
    // A node type travels in the error return here, so a caller must know the node's kind before
    // reading the result as an error code.
    return node != nullptr ? Umo_Node_getType(node) : Err_nullArgument;
}

// The display the application's view requests go to: the first of the
// display manager's list (null without one; the request is then dropped).
DispmanDisplay* firstDisplay(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->dispman == nullptr)
        return nullptr;
    Dispman* d = ctx->dispman;
    // The lock keeps the list head from being read while another thread holds the list to change
    // it.
    PalLock_enter(&d->displayListLock);
    DispmanDisplay* display = d->displays;
    PalLock_leave(&d->displayListLock);
    return display;
}

}  // namespace

ErrorNumber Engine_createDocument(EngineContext* ctx, Umo_Document** document, Umo_Node** root)
{
    // The caller owes two things afterwards: a release of the root and a close of the document, as
    // Engine_loadFrameRequest does for its child.
    return Umo_Document_create(ctx, document, root);
}

void Engine_closeDocument(Umo_Document* document)
{
    Umo_Document_close(document);
}

void Engine_loadDocument(EngineContext* ctx, Umo_Document* document, Umo_Node* node, Url* url,
                         Disposable* loadData)
{
    if (url == nullptr) {
        if (ctx == nullptr || document == nullptr)
            return;
        node = nullptr;
    }
    Umo_load(ctx, document, node, url, loadData);
}

// Resolves the frame element, puts a new empty document into its holder node, then starts the load
// there. Everything acquired on the way is given back at the end, so after the resolve no step may
// return early.
ErrorNumber Engine_loadFrameRequest(EngineContext* ctx, const Umo_NavigationRequest* request, Umo_Document** loaded)
{
    *loaded = nullptr;
    if (ctx == nullptr || request == nullptr || request->url == nullptr ||
        !NodeRef_isKind(&request->target, NodeRef_node))
        return Err_none;
    Umo_Document* parent = nullptr;
    Umo_Node* element = nullptr;
    // Success hands over an open parent and a referenced element, both given back at the end.
    // Failure returns before there is anything to give back.
    if (NodeRef_resolve(&request->target, &parent, &element) != Err_none)
        return Err_none;
    // A new document goes into the frame's sub-document node (the one the
    // page made only marks the frame's place) and loads there.
    ErrorNumber err = Err_none;
    Umo_Node* holder = Umo_Group_getSubDocumentNode(parent, element);
    Umo_Document* child = nullptr;
    Umo_Node* root = nullptr;
    // Without a holder err stays Err_none and child stays null, so the load is skipped and the
    // caller sees success with *loaded null.
    if (holder != nullptr && (err = Umo_Document_create(ctx, &child, &root)) == Err_none)
        err = Umo_Document_setFrameDocument(ctx, parent, holder, child, 0, 0);
    if (err == Err_none && child != nullptr) {
        // Umo_load takes over the url and options it is given, while the request remains the
        // caller's, so both are cloned.
        Url* url = Url_clone(request->url);
        Disposable* options = request->extra != nullptr && request->extra->clone != nullptr
                                  ? request->extra->clone(request->extra)
                                  : nullptr;
        // Null options count as a failure only if the request had an extra; without one the load
        // just has no options. One clone may have succeeded when the other failed, so both are
        // disposed of.
        if (url == nullptr || (request->extra != nullptr && options == nullptr)) {
            Url_destroy(url);
            Disposable_release(&options);
            err = Err_outOfMemory;
        } else {
            Umo_load(ctx, child, root, url, options);
            *loaded = child;
        }
    }
    // Holder, child and root can still be null here, so these calls must go on accepting null.
    // Each node is released before its document is closed, because the release works through that
    // document.
    Umo_Node_release(child, root);
    Umo_Document_close(child);  // the frame holds it open
    Umo_Node_release(parent, holder);
    Umo_Node_release(parent, element);
    Umo_Document_close(parent);
    return err;
}

ErrorNumber Engine_addEventListener(EngineContext* ctx, std::uint32_t type, EventListenerFn function, void* data)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    return EventQueue_addListener(ctx, ctx->mainQueue, type, function, data);
}

ErrorNumber Engine_removeEventListener(EngineContext* ctx, std::uint32_t type, EventListenerFn function, void* data)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    return EventQueue_removeListener(ctx->mainQueue, type, function, data);
}

// Builds the holder group, the sub-document node inside it and then the holder's style. The caller
// learns only 0 or 1; the actual error number goes to the main queue in the load result. A null
// ctx gives 1 with nothing posted, as there is no queue.
int Engine_createDocumentView(EngineContext* ctx, Umo_Document* host, Umo_Node* parent, Umo_Node** viewNode,
                              Umo_Document* child, std::int32_t page, std::int32_t subIndex, std::int32_t zoom,
                              std::int32_t x, std::int32_t y)
{
    if (viewNode != nullptr)
        *viewNode = nullptr;
    if (ctx == nullptr)
        return 1;
    Umo_Node* group = nullptr;
    ErrorNumber err = Umo_Node_create(host, parent, Umo_Insert_lastChild, 0, &group);
    // zoom is passed for both scale terms with zeros between them, so the view scales alike on
    // both axes. Engine_getViewZoom can therefore read one term alone.
    if (err == Err_none)
        err = Umo_Node_createSubDocument(host, group, Umo_Insert_lastChild, viewNode, child, zoom, 0, 0, zoom, x, y,
                                         page, subIndex);
    if (err != Err_none) {
        // The group is null here if its own creation was what failed.
        Umo_Node_release(host, group);
        Umo_LoadResultPost post{Umo_LoadResult_embedded, err, nullptr, nullptr};
        (void)Umo_postLoadResult(child, ctx->mainQueue, &post);
        return 1;
    }
    // Our reference to the group is kept until the style id is on it; after that the tree alone
    // holds it.
    err = Engine_styleViewHolder(host, group);
    Umo_Node_release(host, group);
    if (err != Err_none) {
        const char16_t* text = Pal_errorText(err);
        // The event gets its own copy of the text. If there is no text or the copy fails, the
        // error number still goes out with a null text.
        Umo_LoadResultPost post{Umo_LoadResult_embedded, err, nullptr, text != nullptr ? UStr_dup(text) : nullptr};
        (void)Umo_postLoadResult(child, ctx->mainQueue, &post);
        return 1;
    }
    // Runs last, so the host is processed with the view and its full-size style both in place.
    Umo_Manager_runNow(host);
    return 0;
}

ErrorNumber Engine_styleViewHolder(Umo_Document* document, Umo_Node* group)
{
    Umo_StyleSheet* sheet = nullptr;
    ErrorNumber err = Umo_Document_getStyleSheet(document, nullptr, &sheet);
    if (err != Err_none)
        return err;
    // The lookup can succeed and still find no sheet, so null needs its own check before the rule
    // is built.
    if (sheet == nullptr)
        return Err_badArgument;
    Umo_Rule* rule = nullptr;
    err = Umo_Rule_create(&rule);
    Umo_Property value{};
    // From here each step runs only if all before it succeeded. The first error is kept and falls
    // through to the shared clean-up below.
    if (err == Err_none) {
        Umo_Property_set(&value, UmoProp_display, k_displayObjectGroup);
        err = Umo_Rule_addProperty(rule, &value);
    }
    if (err == Err_none) {
        Umo_Property_setValue(&value, UmoProp_width, UmoType_percent, k_fullSize);
        err = Umo_Rule_addProperty(rule, &value);
    }
    if (err == Err_none) {
        Umo_Property_setValue(&value, UmoProp_height, UmoType_percent, k_fullSize);
        err = Umo_Rule_addProperty(rule, &value);
    }
    // The rule matches by this id, and the same constant is put on the group at the end; if the
    // two differed, the view would lose its full size.
    if (err == Err_none)
        err = Umo_Rule_addIdPart(rule, k_viewHolderId);
    if (err == Err_none)
        err = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);  // null once the sheet took it
    Umo_StyleSheet_release(sheet);
    // The group gets the id only once the rule is in the sheet, so a failed rule leaves the group
    // unmarked.
    return err != Err_none ? err : Umo_Group_addStyleId(document, group, k_viewHolderId);
}

void Engine_getViewOffset(EngineContext*, Umo_Document* document, Umo_Node* node, std::int32_t* x, std::int32_t* y)
{
    *x = 0;
    *y = 0;
    if (!isSubDocument(node))
        return;
    Umo_readLock(document);
    // The whole matrix is copied under one read lock, so x and y belong to the same state of the
    // view even if another thread moves it meanwhile.
    const Umo_ViewMatrix m = Umo_SubDocument_matrix(reinterpret_cast<const Umo_SubDocumentNode*>(node));
    Umo_readUnlock(document);
    *x = m.tx;
    *y = m.ty;
}

std::int32_t Engine_getViewZoom(EngineContext*, Umo_Document* document, Umo_Node* node)
{
    if (!isSubDocument(node))
        return k_unitZoom;
    Umo_readLock(document);
    std::int32_t zoom = Umo_SubDocument_matrix(reinterpret_cast<const Umo_SubDocumentNode*>(node)).a;
    Umo_readUnlock(document);
    return zoom;
}

ErrorNumber Engine_requestViewScroll(EngineContext* ctx, Umo_Document* document, Umo_Node* node, std::int32_t x,
                                     std::int32_t y, std::uint32_t kind)
{
    // The type is checked before the display is looked up, so a wrong node never touches the
    // display list. The zoom and pan requests follow the same order.
    if (!isSubDocument(node))
        return notAView(node);
    return Dispman_requestScrollTo(ctx, kind, firstDisplay(ctx), document, 0, 0, node, x, y);
}

ErrorNumber Engine_requestViewZoom(EngineContext* ctx, Umo_Document* document, Umo_Node* node, std::int32_t zoom,
                                   std::uint32_t kind, std::int32_t x, std::int32_t y)
{
    if (!isSubDocument(node))
        return notAView(node);
    return Dispman_requestZoom(ctx, kind, firstDisplay(ctx), document, 0, 0, node, zoom, x, y);
}

ErrorNumber Engine_requestViewPan(EngineContext* ctx, Umo_Document* document, Umo_Node* node, std::int32_t dx,
                                  std::int32_t dy, std::uint32_t mode)
{
    if (!isSubDocument(node))
        return notAView(node);
    return Dispman_requestPan(ctx, mode, firstDisplay(ctx), document, 0, 0, node, dx, dy);
}

// Success does not mean there is a picture: a caller should set its image pointer to null
// beforehand and test that, not the result.
ErrorNumber Umo_getFileThumbnail(const char16_t*, void**)
{
    return Err_none;
}
