// Element lookup by id or name and window-target resolution.
#include "engine/document/doc_nav.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_array.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Carries one lookup through the tree walk. A key of 0 means the document's dictionary gave no key
// for that spelling, so matchGroup skips the comparison instead of matching groups whose own slot
// is 0. A tag of 0 accepts groups of whatever tag.
struct FindState {
    std::uint16_t nameKey;
    std::uint16_t idKey;
    std::uint32_t tag;
    Umo_Node* found;
};

// The walk calls this with one node at a time. Slot 0 is compared as the id key and slot 1 as the
// name key, and a match of either is enough. Setting *stop at the first hit is what makes the
// result the first group in walk order.
ErrorNumber matchGroup(Umo_Node* node, int* stop, int*, void* data)
{
    auto* s = static_cast<FindState*>(data);
    // This test must stay first: the slots and the tag below are read through the group layout,
    // which other nodes do not have.
    if (!Umo_Node_isGroup(node))
        return Err_none;
    std::uint16_t id = Umo_Group_getValueSlotRaw(node, 0);
    std::uint16_t name = Umo_Group_getValueSlotRaw(node, 1);
    bool hit = (s->nameKey != 0 && name == s->nameKey) || (s->idKey != 0 && id == s->idKey);
    if (hit && s->tag != 0 && reinterpret_cast<Umo_GroupNode*>(node)->tag != s->tag)
        hit = false;
    if (hit) {
        s->found = node;
        *stop = 1;
    }
    return Err_none;
}

// State of a collecting walk. The two keys follow the rule of FindState (0 matches nothing), and
// added counts the groups appended in this call, not what out held before.
struct FindAllState {
    Umo_Document* document;
    NodeArray* out;
    std::uint32_t limit;
    std::uint32_t how;
    std::uint16_t nameKey;
    std::uint16_t idKey;
    std::uint32_t tag;
    std::uint32_t tag2;
    std::uint32_t added;
};

ErrorNumber collectGroup(Umo_Node* node, int* stop, int*, void* data)
{
    auto* s = static_cast<FindAllState*>(data);
    if (!Umo_Node_isGroup(node))
        return Err_none;
    const std::uint32_t tag = reinterpret_cast<Umo_GroupNode*>(node)->tag;
    // tag2 takes effect only beside a nonzero tag: 48 with 60 lets both frame tags through, 48
    // with 0 just the first, and 0 with 60 filters nothing.
    if (s->tag != 0 && tag != s->tag && (s->tag2 == 0 || tag != s->tag2))
        return Err_none;
    if (s->how != DocNav_tagOnly) {
        std::uint16_t id = Umo_Group_getValueSlotRaw(node, 0);
        std::uint16_t name = Umo_Group_getValueSlotRaw(node, 1);
        bool hit = s->idKey != 0 && id == s->idKey;
        if (s->how == DocNav_idOrName)
            hit = hit || (s->nameKey != 0 && name == s->nameKey);
        if (!hit)
            return Err_none;
    }
    // Running out of memory ends the walk with that error. Another append error leaves this group
    // uncounted and the walk goes on to the next node.
    ErrorNumber err = NodeArray_append(s->document, s->out, node);
    if (err == Err_outOfMemory)
        return err;
    // The count is raised before it is compared, so limit 2 stops the walk right after the second
    // append. Limit 0 does not equal the first count of 1, which is how 0 comes to mean no limit.
    if (err == Err_none && ++s->added == s->limit)
        *stop = 1;
    return Err_none;
}

// A length of 0 means "measure it", so text must then be NUL-terminated; with a nonzero length no
// terminator is needed.
std::uint32_t lengthOf(const char16_t* text, std::uint32_t length)
{
    return length != 0 ? length : static_cast<std::uint32_t>(UStr_len(text));
}

// The outermost document of document's window (opened), or null.
Umo_Document* windowOf(Umo_Document* document)
{
    Umo_Document* top = nullptr;
    Umo_Document_getTopDocument(document, &top);
    return top;
}

// The length is compared first, so "_selfish" is not taken for "_self" and the character
// comparison stays inside the name. "_SELF" passes.
bool keyword(const char16_t* name, std::uint32_t length, const char* word)
{
    return length == std::strlen(word) && UStr_compareNarrowNoCaseN(name, word, length) == 0;
}

}  // namespace

ErrorNumber DocNav_findByIdOrName(Umo_Document* document, Umo_Node** node, std::uint32_t tag, const char16_t* text,
                                  std::uint32_t length)
{
    *node = nullptr;
    if (document == nullptr || text == nullptr)
        return Err_none;
    length = lengthOf(text, length);
    // Room for '#', the text and a terminator: "top" with length 3 takes 5 units and becomes
    // "#top". The '#' keeps id keys apart from name keys in the one dictionary.
    auto* hashed = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(length) + 2) * sizeof(char16_t)));
    if (hashed == nullptr)
        return Err_outOfMemory;
    hashed[0] = u'#';
    std::memcpy(hashed + 1, text, length * sizeof(char16_t));
    hashed[length + 1] = 0;
    FindState s{0, 0, tag, nullptr};
    // Both lookups take the read lock themselves, so they run before this function takes it for
    // the walk. When both keys come back 0 there is nothing to compare, and the tree is not
    // walked.
    ErrorNumber err = Umo_Document_findNameN(document, text, length, &s.nameKey);
    if (err == Err_none)
        err = Umo_Document_findNameN(document, hashed, length + 1, &s.idKey);
    Heap_free(hashed);
    if (err != Err_none || (s.nameKey == 0 && s.idKey == 0))
        return err;
    // The lock is held from the walk until the reference is taken, so that the found group cannot
    // be removed in between. *node is set only once the reference was granted.
    Umo_readLock(document);
    int stop = 0;
    err = Umo_Node_walk(nullptr, matchGroup, nullptr, 1, 0, &s, &stop, document->root);
    if (err == Err_none && s.found != nullptr) {
        err = Umo_Node_addRefUnlessDestroying(document, s.found);
        if (err == Err_none)
            *node = s.found;
    }
    Umo_readUnlock(document);
    return err;
}

ErrorNumber DocNav_findAll(Umo_Document* document, NodeArray* out, std::uint32_t limit, std::uint32_t how,
                           std::uint32_t tag, std::uint32_t tag2, const char16_t* text, std::uint32_t length)
{
    if (document == nullptr || out == nullptr)
        return Err_none;
    FindAllState s{document, out, limit, how, 0, 0, tag, tag2, 0};
    if (how != DocNav_tagOnly) {
        if (text == nullptr)
            return Err_none;
        length = lengthOf(text, length);
        auto* hashed =
            static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(length) + 2) * sizeof(char16_t)));
        if (hashed == nullptr)
            return Err_outOfMemory;
        hashed[0] = u'#';
        std::memcpy(hashed + 1, text, length * sizeof(char16_t));
        hashed[length + 1] = 0;
        // For DocNav_idOnly the name key is not looked up and stays 0, which leaves the decision
        // to the "#" key alone.
        ErrorNumber err = how == DocNav_idOrName ? Umo_Document_findNameN(document, text, length, &s.nameKey)
                                                 : Err_none;
        if (err == Err_none)
            err = Umo_Document_findNameN(document, hashed, length + 1, &s.idKey);
        Heap_free(hashed);
        if (err != Err_none || (s.nameKey == 0 && s.idKey == 0))
            return err;
    }
    Umo_readLock(document);
    int stop = 0;
    ErrorNumber err = Umo_Node_walk(nullptr, collectGroup, nullptr, 1, 0, &s, &stop, document->root);
    Umo_readUnlock(document);
    return err;
}

ErrorNumber DocNav_findInAllDocuments(EngineContext* ctx, NodeRef* ref, std::uint32_t tag, const char16_t* text,
                                      std::uint32_t length, Umo_Document* within)
{
    // The cleared reference doubles as the "nothing found yet" mark that ends the search loop
    // below.
    NodeRef_clear(ref);
    Umo_Context* umo = ctx != nullptr ? ctx->umo : nullptr;
    if (umo == nullptr || text == nullptr)
        return Err_none;
    // This opened window stays open until the end of the function, so comparing addresses against
    // it is meaningful for the whole search.
    Umo_Document* window = within != nullptr ? windowOf(within) : nullptr;
    if (within != nullptr && window == nullptr)
        return Err_none;
    // The open documents are taken under the context's section and searched
    // after it: closing one of them may be its last close, and tearing a
    // document down under the section could wait on tasks that need it.
    PalLock_enter(&umo->lock);
    // Counting and filling happen under one hold of the lock, so the list cannot change between
    // the two passes and count entries are enough.
    std::size_t count = 0;
    for (Umo_Document* d = umo->firstDocument; d != nullptr; d = d->nextDocument)
        ++count;
    auto** open = count > 0 ? static_cast<Umo_Document**>(Heap_calloc(count, sizeof(Umo_Document*))) : nullptr;
    std::size_t n = 0;
    if (open != nullptr)
        for (Umo_Document* d = umo->firstDocument; d != nullptr && n < count; d = d->nextDocument) {
            // A document that cannot be acquired leaves its entry null. n then stays put and the
            // next document uses the same entry, so open[0] to open[n - 1] hold no gaps.
            Umo_Document_acquire(d, &open[n]);
            if (open[n] != nullptr)
                ++n;
        }
    PalLock_leave(&umo->lock);
    ErrorNumber err = count > 0 && open == nullptr ? ErrorNumber{Err_outOfMemory} : ErrorNumber{Err_none};
    for (std::size_t i = 0; i < n && err == Err_none && NodeRef_isKind(ref, NodeRef_empty); ++i) {
        bool inWindow = true;
        if (window != nullptr) {
            // windowOf hands out an opened document, so it is closed again as soon as the
            // addresses were compared.
            Umo_Document* top = windowOf(open[i]);
            inWindow = top == window;
            Umo_Document_close(top);
        }
        Umo_Node* node = nullptr;
        if (inWindow)
            err = DocNav_findByIdOrName(open[i], &node, tag, text, length);
        if (err == Err_none && node != nullptr)
            NodeRef_make(ref, open[i], node);
    }
    for (std::size_t i = 0; i < n; ++i)
        Umo_Document_close(open[i]);
    Heap_free(open);
    Umo_Document_close(window);
    return err;
}

// Keywords are tested before frame names, so a frame that is itself called "_top" cannot be
// reached by that name. Where a parent or top document is opened, it is closed after the reference
// has been built from it.
ErrorNumber DocNav_resolveTarget(EngineContext* ctx, Umo_Document* source, const char16_t* name, NodeRef* ref)
{
    NodeRef_clear(ref);
    if (name == nullptr)
        return Err_nullArgument;
    std::uint32_t length = static_cast<std::uint32_t>(UStr_len(name));
    if (keyword(name, length, "_self"))
        return NodeRef_ofFrameElement(source, ref);
    if (keyword(name, length, "_blank")) {
        NodeRef_setTopWindow(ref);
        return Err_none;
    }
    if (keyword(name, length, "_parent")) {
        Umo_Document* parent = nullptr;
        Umo_Document_getParent(source, &parent);
        if (parent == nullptr) {
            NodeRef_setTopWindow(ref);
            return Err_none;
        }
        ErrorNumber err = NodeRef_ofFrameElement(parent, ref);
        Umo_Document_close(parent);
        return err;
    }
    if (keyword(name, length, "_top")) {
        Umo_Document* top = windowOf(source);
        if (top == nullptr) {
            NodeRef_setTopWindow(ref);
            return Err_none;
        }
        ErrorNumber err = NodeRef_ofFrameElement(top, ref);
        Umo_Document_close(top);
        return err;
    }
    // Two full passes: a frame in the last document of the window wins over an inline frame of the
    // same name in the first one. The second pass runs only when the first found nothing without
    // an error.
    ErrorNumber err = DocNav_findInAllDocuments(ctx, ref, DocNav_tagFrame, name, length, source);
    if (err == Err_none && NodeRef_isKind(ref, NodeRef_empty))
        err = DocNav_findInAllDocuments(ctx, ref, DocNav_tagIframe, name, length, source);
    return err;
}

ErrorNumber DocNav_linkTarget(EngineContext* ctx, Umo_Document* source, Umo_Node* link, NodeRef* ref)
{
    NodeRef_clear(ref);
    char16_t* text = nullptr;
    // A failure to read the link's own target counts as having none, so the default target
    // decides.
    if (link != nullptr && Umo_Group_getTargetText(source, link, &text) != Err_none)
        text = nullptr;
    if (text == nullptr) {
        ErrorNumber err = Umo_Document_getDefaultTarget(source, &text);
        if (err != Err_none)
            return err;
        if (text == nullptr)
            return Err_outOfMemory;
        // A default target of "_blank" would open every link of the page in
        // a new window; links load where the page is instead.
        if (keyword(text, static_cast<std::uint32_t>(UStr_len(text)), "_blank")) {
            // The replacement is a heap copy rather than the literal, because text is freed
            // further down. A link's own "_blank" does not come through this branch and keeps its
            // meaning.
            Heap_free(text);
            text = UStr_dup(u"_self");
            if (text == nullptr)
                return Err_outOfMemory;
        }
    }
    ErrorNumber err = DocNav_resolveTarget(ctx, source, text, ref);
    Heap_free(text);
    if (err == Err_none && NodeRef_isKind(ref, NodeRef_empty))
        NodeRef_setTopWindow(ref);
    return err;
}
