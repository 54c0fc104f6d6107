// Focusability of nodes, the navigation mode, focus requests to the
// application and the view-state lock.
#include "engine/document/node_focus.h"

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/document/page_list.h"

namespace {

// Tags of the elements whose focus depends on their control.
constexpr std::uint32_t k_tagArea = 16;
constexpr std::uint32_t k_controlTags[] = {26, 44, 64, 96, 107};

constexpr std::uint32_t k_shownEnabled = 0x300;
constexpr std::uint32_t k_activation = 0x1000;

constexpr std::uint32_t k_noticeFocus = 3;
constexpr std::uint32_t k_noticeBlur = 4;

const Umo_GroupExtras* extrasOf(const Umo_Node* node)
{
    return reinterpret_cast<const Umo_GroupNode*>(node)->extras;
}

// Focus, blur, the key codes, the pointer codes, click, double click and
// activation make an element focusable.
bool handlesFocusEvents(const Umo_GroupExtras* x)
{
    for (const Umo_HandlerRecord* r = x->handlers; r != nullptr; r = r->next) {
        std::uint32_t c = r->eventType;
        if (c == Umo_Event_onfocus || c == Umo_Event_onblur || (c >= 12 && c <= 21) || c == Umo_Event_onactivate)
            return true;
    }
    return false;
}

ErrorNumber postNotice(Umo_Document* document, std::uint32_t code, Umo_Node* node)
{
    EngineContext* ctx = Umo_Document_getEngine(document);
    if (ctx == nullptr || ctx->mainQueue == nullptr)
        return Err_nullArgument;
    Umo_ScriptNotice notice{};
    notice.code = code;
    notice.document = document;
    notice.value1 = reinterpret_cast<std::intptr_t>(node);
    return Umo_postScriptNotice(ctx->mainQueue, &notice);
}

}  // namespace

bool Umo_Node_isFocusable(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr || !Umo_Node_isGroup(node) || Umo_Node_isDestroying(node))
        return false;
    const Umo_GroupExtras* x = extrasOf(node);
    const bool link = x != nullptr && x->linkUrl != nullptr;
    if (Umo_Document_getKind(document) != Umo_DocKind_html)
        return link;
    const std::uint32_t tag = reinterpret_cast<const Umo_GroupNode*>(node)->tag;
    if (tag == k_tagArea)
        return true;
    for (std::uint32_t t : k_controlTags)
        if (tag == t) {
            if (Umo_Node_getSubtype(node) != 1)
                return false;
            return (UmoForms_controlFlags(document, node) & k_shownEnabled) == k_shownEnabled;
        }
    return link || (x != nullptr && handlesFocusEvents(x));
}

Umo_Node* Umo_Node_focusableAncestor(Umo_Document* document, Umo_Node* node)
{
    for (Umo_Node* n = node; n != nullptr; n = n->parent)
        if (Umo_Node_isFocusable(document, n))
            return n;
    return nullptr;
}

// A node takes part in focus when it has a focusable ancestor (or is one)
// and is no group, or a group that carries a link, or a control's group
// that is focusable itself: the laid-out boxes of other groups (a clickable
// paragraph's block) take no part of their own, their text does.
bool Umo_Node_isFocusTarget(Umo_Document* document, Umo_Node* node)
{
    Umo_Node* target = Umo_Node_focusableAncestor(document, node);
    if (target == nullptr)
        return false;
    if (!Umo_Node_isGroup(node))
        return true;
    const Umo_GroupExtras* x = extrasOf(node);
    if (x != nullptr && x->linkUrl != nullptr)
        return true;
    return Umo_Node_getSubtype(node) == 1 && target == node;
}

bool Umo_Node_takesActivation(Umo_Document* document, const Umo_Node* node)
{
    if (node == nullptr || Umo_Node_getSubtype(node) != 1)
        return true;
    return (UmoForms_controlFlags(document, const_cast<Umo_Node*>(node)) & k_activation) != 0;
}

std::uint32_t SpatialNav_getMode(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->navigationMode : 0;
}

ErrorNumber DocNav_requestFocus(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr)
        return Err_nullArgument;
    return postNotice(document, k_noticeFocus, node);
}

ErrorNumber DocNav_requestBlur(Umo_Document* document)
{
    if (document == nullptr)
        return Err_nullArgument;
    return postNotice(document, k_noticeBlur, nullptr);
}

void Umo_ViewState_lock(Umo_Document* document)
{
    Umo_ViewState* vs = nullptr;
    if (document != nullptr)
        Umo_Document_viewState(document, &vs);
    if (vs != nullptr)
        PalLock_enter(&vs->lock);
}

void Umo_ViewState_unlock(Umo_Document* document)
{
    Umo_ViewState* vs = nullptr;
    if (document != nullptr)
        Umo_Document_viewState(document, &vs);
    if (vs != nullptr)
        PalLock_leave(&vs->lock);
}

void Umo_ViewState_dropFocus(Umo_Document* document)
{
    Umo_ViewState* vs = nullptr;
    if (document != nullptr)
        Umo_Document_viewState(document, &vs);
    if (vs == nullptr)
        return;
    PalLock_enter(&vs->lock);
    Umo_Node* node = vs->focusedNode;
    vs->focusedNode = nullptr;
    vs->anchorItem = nullptr;
    vs->activated = 0;
    PalLock_leave(&vs->lock);
    Umo_Node_release(document, node);
}
