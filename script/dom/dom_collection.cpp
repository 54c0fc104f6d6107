// Live node collections and the collection host class.
#include "script/dom/dom_collection.h"
#include "script/dom/dom_form.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/dom_node.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

namespace {

// Tag ids the filters test.
enum : std::uint32_t {
    Tag_button = 26,
    Tag_fieldset = 45,
    Tag_form = 47,
    Tag_frame = 48,
    Tag_iframe = 60,
    Tag_image = 62,
    Tag_img = 63,
    Tag_input = 64,
    Tag_option = 87,
    Tag_select = 96,
    Tag_textarea = 107,
};

// Gives 0 for a node that is not a group, such as text. None of the tags tested here is 0, so the
// tag tests need no check of their own for the node's kind.
std::uint32_t tagOf(Umo_Node* node)
{
    return Umo_Node_isGroup(node) ? reinterpret_cast<Umo_GroupNode*>(node)->tag : 0;
}

bool isFormControlTag(std::uint32_t tag)
{
    return tag == Tag_button || tag == Tag_fieldset || tag == Tag_select || tag == Tag_textarea ||
           tag == Tag_input;
}

// A form's controls leave out image inputs (their control says so; the
// walk holds the read lock).
bool isFormMember(Umo_Document* document, Umo_Node* node)
{
    // Tags that are not controls are turned away first, so only inputs pay for the question to the
    // forms module.
    const std::uint32_t tag = tagOf(node);
    if (!isFormControlTag(tag))
        return false;
    if (tag != Tag_input)
        return true;
    EngineContext* ctx = Umo_Document_getEngine(document);
    const ScriptFormHooks* hooks = ctx != nullptr && ctx->scriptHost != nullptr ? ctx->scriptHost->formHooks : nullptr;
    auto* group = reinterpret_cast<Umo_GroupNode*>(node);
    std::uint16_t type = 0;
    // An input counts as a member unless its control positively reports the excluded type. Without
    // hooks, without a control object or after a failed query it stays in the collection.
    if (hooks == nullptr || Umo_Node_getSubtype(node) != 1 || group->object == nullptr ||
        hooks->controlType(static_cast<const FormCtl*>(group->object), &type) != Err_none)
        return true;
    return type != 144;
}

// The form a control belongs to, as the forms module keeps it; its nearest
// form ancestor while no forms module has given its record.
Umo_Node* formOfControl(Umo_Document* document, Umo_Node* node)
{
    EngineContext* ctx = Umo_Document_getEngine(document);
    const ScriptFormHooks* hooks = ctx != nullptr && ctx->scriptHost != nullptr ? ctx->scriptHost->formHooks : nullptr;
    return hooks != nullptr ? hooks->controlForm(node) : Umo_Node_ancestorByTag(node, Tag_form);
}

// Whether node passes one filter; walkRoot is the root of the running walk.
bool passes(Umo_Document* document, const NodeFilter* f, Umo_Node* node, Umo_Node* walkRoot)
{
    const bool group = Umo_Node_isGroup(node);
    const std::uint32_t tag = tagOf(node);
    // Slot 0 holds the id's key and slot 1 the name's key. Nodes that are not groups have no such
    // slots and count as having neither.
    const std::uint16_t id = group ? Umo_Group_getValueSlotRaw(node, 0) : 0;
    const std::uint16_t name = group ? Umo_Group_getValueSlotRaw(node, 1) : 0;
    switch (f->kind) {
    case NodeFilter_formControls:
        return group && isFormMember(document, node);
    case NodeFilter_images:
        return tag == Tag_image || tag == Tag_img;
    case NodeFilter_options:
        return tag == Tag_option;
    case NodeFilter_frames:
        // A frame without a child has no content to list and is left out. visit relies on this
        // when it stores the first child in place of the frame.
        return (tag == Tag_frame || tag == Tag_iframe) && Umo_Node_firstChildLink(node) != nullptr;
    case NodeFilter_childNodes:
        return Umo_Node_parentLink(node) == walkRoot;
    case NodeFilter_childElements:
        return Umo_Node_parentLink(node) == walkRoot && !Umo_Node_isText(node);
    case NodeFilter_name:
        // Key 0 on the filter means its text has no key. Without this test it would equal the 0 of
        // every node that has no name, and a search for an unknown name would match all of them.
        // The id and tag filters guard against the same.
        return f->nameKey != 0 && name == f->nameKey;
    case NodeFilter_id:
        return f->idKey != 0 && id == f->idKey;
    case NodeFilter_idOrName:
        return (f->idKey != 0 && id == f->idKey) || (f->nameKey != 0 && name == f->nameKey);
    case NodeFilter_withId:
        return id != 0;
    case NodeFilter_tag:
        return f->nameKey != 0 && tag == f->nameKey;
    default:
        return true;
    }
}

bool hasKind(const NodeCollection* c, std::uint32_t kind)
{
    for (const NodeFilter* f = c->filters; f != nullptr; f = f->next)
        if (f->kind == kind)
            return true;
    return false;
}

// Empties the cache when forced or when the tree changed since the last look.
void refresh(NodeCollection* c, bool force)
{
    if (c->document == nullptr)
        return;
    // The document is asked first even when force is set, since the call is given the stored
    // change count to compare with.
    if (!Umo_Document_changedSince(c->document, &c->changeCount) && !force)
        return;
    c->knownLength = -1;
    NodeArray_free(c->document, &c->items);
    c->formRoot = c->root != nullptr && tagOf(c->root) == Tag_form && hasKind(c, NodeFilter_formControls) ? 1 : 0;
}

// State of one walk, handed to visit through its data pointer. It lives on the stack of fillUpTo
// and borrows its nodes.
struct Fill {
    NodeCollection* collection;
    Umo_Node* walkRoot;
    Umo_Node* resume;  // skipped up to and including this node
    std::uint32_t wanted;
    bool childrenOnly;  // every filter asks for children of the walk root
};

// Called for the nodes of the walk in turn. It passes over those up to the resume point, applies
// the form rule and then all the filters, and appends the node to the cache. The walk is stopped
// once the cache holds the wanted number or an append fails.
ErrorNumber visit(Umo_Node* node, int* stop, int* skipChildren, void* data)
{
    auto* fill = static_cast<Fill*>(data);
    NodeCollection* c = fill->collection;
    // Children filters never take a node below a child: the walk does not
    // go there.
    if (fill->childrenOnly && node != fill->walkRoot)
        *skipChildren = 1;
    // The resume node is already in the cache, so it is skipped too and testing begins with the
    // node after it. The pruning above comes first, so that a resumed walk takes the same path as
    // the one that filled the cache.
    if (fill->resume != nullptr) {
        if (node == fill->resume)
            fill->resume = nullptr;
        return Err_none;
    }
    if (c->formRoot != 0) {
        // A form's controls are those that belong to it wherever they
        // stand: a control met while the form was open outside the form
        // element (a form started inside a table) is the form's too.
        if (!isFormMember(c->document, node) || formOfControl(c->document, node) != c->root)
            return Err_none;
    }
    for (const NodeFilter* f = c->filters; f != nullptr; f = f->next)
        if (!passes(c->document, f, node, fill->walkRoot))
            return Err_none;
    // For frames the member is the content below the frame, not the frame element itself. fillUpTo
    // has to undo this step to find where to resume.
    Umo_Node* member = hasKind(c, NodeFilter_frames) ? Umo_Node_firstChildLink(node) : node;
    ErrorNumber err = NodeArray_append(c->document, &c->items, member);
    if (err != Err_none) {
        *stop = 1;
        return err;
    }
    if (c->items.count >= fill->wanted)
        *stop = 1;
    return Err_none;
}

// Fills the cache up to wanted members; the caller holds the read lock.
ErrorNumber fillUpTo(NodeCollection* c, std::uint32_t wanted)
{
    if (c->document == nullptr)
        return NodeCollection_errNoDocument;
    Fill fill{c, nullptr, nullptr, wanted, false};
    if (c->items.count > 0) {
        if (c->items.count >= wanted)
            return Err_none;
        fill.resume = c->items.items[c->items.count - 1];
        // A frames filter lists the frame's content: resume at its frame.
        if (hasKind(c, NodeFilter_frames))
            fill.resume = Umo_Node_parentLink(fill.resume);
    }
    // In form mode the walk covers the whole document, because a control of the form may stand
    // outside the form element. visit then keeps only the controls whose form is the root.
    fill.walkRoot = c->root != nullptr && c->formRoot == 0 ? c->root : Umo_Document_root(c->document);
    if (fill.walkRoot == nullptr)
        return Err_none;
    bool allNodes = false;
    bool childrenOnly = false;
    for (const NodeFilter* f = c->filters; f != nullptr; f = f->next) {
        if (f->kind == NodeFilter_frames || f->kind == NodeFilter_childNodes || f->kind == NodeFilter_childElements)
            allNodes = true;
        if (f->kind == NodeFilter_childNodes || f->kind == NodeFilter_childElements)
            childrenOnly = true;
    }
    // Filters are combined with "and", so a single children filter is enough to rule out all
    // deeper nodes. In form mode the walk begins at the document root, where stopping below the
    // first level would miss the controls.
    fill.childrenOnly = childrenOnly && c->formRoot == 0;
    return Umo_Node_walkUnlocked(visit, nullptr, &fill, allNodes ? 0 : 1, fill.walkRoot);
}

void freeFilters(NodeFilter* f)
{
    while (f != nullptr) {
        NodeFilter* next = f->next;
        Heap_free(f);
        f = next;
    }
}

}  // namespace

// Makes a collection with no filters yet, which would list each node the walk visits; callers
// narrow it with NodeCollection_addFilter. A root gets a reference that NodeCollection_free gives
// back, while a null root means the whole document. The document itself is only borrowed, so the
// collection must be detached if the document goes first.
ErrorNumber NodeCollection_create(Umo_Document* document, Umo_Node* root, NodeCollection** collection)
{
    *collection = nullptr;
    if (document == nullptr)
        return NodeCollection_errNoDocument;
    auto* c = static_cast<NodeCollection*>(Heap_calloc(1, sizeof(NodeCollection)));
    if (c == nullptr)
        return Err_outOfMemory;
    c->document = document;
    c->knownLength = -1;
    if (root != nullptr) {
        ErrorNumber err = Umo_Node_addRefUnlessDestroying(document, root);
        if (err != Err_none) {
            Heap_free(c);
            return err;
        }
        c->root = root;
    }
    Umo_ReadLockGuard lock(document);
    Umo_Document_getChangeCount(document, &c->changeCount);
    refresh(c, true);
    *collection = c;
    return Err_none;
}

// Adds one more condition; members must then pass all filters. On failure the collection is
// unchanged, because the filter is linked in only after its keys were found.
ErrorNumber NodeCollection_addFilter(NodeCollection* c, std::uint32_t kind, const char16_t* text, std::size_t length)
{
    if (c->document == nullptr)
        return NodeCollection_errNoDocument;
    auto* f = static_cast<NodeFilter*>(Heap_calloc(1, sizeof(NodeFilter)));
    if (f == nullptr)
        return Err_outOfMemory;
    f->kind = kind;
    ErrorNumber err = Err_none;
    // A null or overlong text leaves both keys 0, and the filters that compare keys then match
    // nothing. Kinds that need no text, such as images, work the same with null.
    if (text != nullptr && length <= 0xFFFF) {
        const auto n = static_cast<std::uint32_t>(length);
        if (kind == NodeFilter_id || kind == NodeFilter_idOrName) {
            // Ids are looked up with a leading '#', apart from names. For "top" the buffer has
            // five units: '#', three letters and the closing zero, of which four are passed as the
            // length.
            auto* key = static_cast<char16_t*>(Heap_alloc((length + 2) * sizeof(char16_t)));
            if (key == nullptr) {
                Heap_free(f);
                return Err_outOfMemory;
            }
            key[0] = u'#';
            std::memcpy(key + 1, text, length * sizeof(char16_t));
            key[length + 1] = 0;
            err = Umo_Document_findNameN(c->document, key, n + 1, &f->idKey);
            Heap_free(key);
        }
        if (err == Err_none &&
            (kind == NodeFilter_name || kind == NodeFilter_idOrName || kind == NodeFilter_tag))
            err = Umo_Document_findNameN(c->document, text, n, &f->nameKey);
    }
    if (err != Err_none) {
        Heap_free(f);
        return err;
    }
    Umo_ReadLockGuard lock(c->document);
    f->next = c->filters;
    c->filters = f;
    // The cached members were chosen without the new filter and the collection may now be a
    // form's, so the cache is emptied whatever the change count says.
    refresh(c, true);
    return Err_none;
}

// Lets a caller who only needs to know "none, one or more" stop early. The limit bounds the work,
// not the result: a cache or known length already beyond it is reported in full. After an error,
// *length is what had been collected so far.
ErrorNumber NodeCollection_countUpTo(NodeCollection* c, std::uint32_t* length, std::uint32_t limit)
{
    *length = 0;
    if (c->document == nullptr)
        return NodeCollection_errNoDocument;
    Umo_ReadLockGuard lock(c->document);
    refresh(c, false);
    ErrorNumber err = Err_none;
    if (c->knownLength >= 0) {
        *length = static_cast<std::uint32_t>(c->knownLength);
    } else {
        err = fillUpTo(c, limit);
        *length = c->items.count;
        // Fewer than the limit means the walk ran out of nodes, so the count is final. With
        // exactly the limit more may follow: for limit 2 and five members the answer is 2 and
        // knownLength stays -1.
        if (err == Err_none && c->items.count < limit)
            c->knownLength = static_cast<std::int32_t>(c->items.count);
    }
    return err;
}

ErrorNumber NodeCollection_length(NodeCollection* c, std::uint32_t* length)
{
    return NodeCollection_countUpTo(c, length, UINT32_MAX);
}

// The node comes back with a reference that the caller must release. An index past the end is no
// error: *node stays null and Err_none is returned.
ErrorNumber NodeCollection_item(NodeCollection* c, std::uint32_t index, Umo_Node** node)
{
    *node = nullptr;
    if (c->document == nullptr)
        return NodeCollection_errNoDocument;
    Umo_ReadLockGuard lock(c->document);
    refresh(c, false);
    ErrorNumber err = Err_none;
    // Walks only as far as this index needs, and not at all once the full length is known. Leaving
    // out UINT32_MAX keeps index + 1 from wrapping to 0.
    if (index >= c->items.count && c->knownLength < 0 && index < UINT32_MAX)
        err = fillUpTo(c, index + 1);
    if (err == Err_none && index < c->items.count) {
        err = Umo_Node_addRefUnlessDestroying(c->document, c->items.items[index]);
        if (err == Err_none)
            *node = c->items.items[index];
    }
    return err;
}

// Gives -1 with Err_none for a node that is not a member. In a frames collection the members are
// the contents, so a frame element itself is not found.
ErrorNumber NodeCollection_indexOf(NodeCollection* c, Umo_Node* node, std::int32_t* index)
{
    *index = -1;
    if (c->document == nullptr)
        return NodeCollection_errNoDocument;
    Umo_ReadLockGuard lock(c->document);
    refresh(c, false);
    auto search = [&] {
        for (std::uint32_t i = 0; i < c->items.count; ++i)
            if (c->items.items[i] == node) {
                *index = static_cast<std::int32_t>(i);
                return true;
            }
        return false;
    };
    ErrorNumber err = Err_none;
    // The cache is searched first. Only if the node is missing and members may still be
    // uncollected is the whole collection filled and searched again.
    if (!search() && c->knownLength < 0) {
        err = fillUpTo(c, UINT32_MAX);
        if (err == Err_none) {
            c->knownLength = static_cast<std::int32_t>(c->items.count);
            (void)search();
        }
    }
    return err;
}

// Makes an independent copy with its own root reference, filters and cache. The filters keep their
// order, since tail always points at the link where the next one goes.
ErrorNumber NodeCollection_clone(NodeCollection* c, NodeCollection** copy)
{
    *copy = nullptr;
    if (c->document == nullptr)
        return NodeCollection_errNoDocument;
    NodeCollection* out = nullptr;
    ERR_TRY(NodeCollection_create(c->document, c->root, &out));
    ErrorNumber err = NodeArray_copy(c->document, &c->items, &out->items);
    NodeFilter** tail = &out->filters;
    for (const NodeFilter* f = c->filters; err == Err_none && f != nullptr; f = f->next) {
        auto* g = static_cast<NodeFilter*>(Heap_alloc(sizeof(NodeFilter)));
        if (g == nullptr) {
            err = Err_outOfMemory;
            break;
        }
        *g = *f;
        // The struct copy also took over the original's next pointer. It is cleared before
        // linking, so that freeing a half-made copy cannot run on into the original's filters.
        g->next = nullptr;
        *tail = g;
        tail = &g->next;
    }
    if (err != Err_none) {
        NodeCollection_free(out);
        return err;
    }
    out->knownLength = c->knownLength;
    // The count must be the one that goes with the copied members. The newer count taken by
    // NodeCollection_create could hide a change made since the cache was filled.
    out->changeCount = c->changeCount;
    out->formRoot = c->formRoot;
    *copy = out;
    return Err_none;
}

// Applies one more filter to a copy, so c keeps its own filters. Mode 1 always gives a collection,
// even an empty one; mode 0 gives the first member or null. Any other mode gives the node when
// there is one match, a collection when there are several, and neither when there is none. The
// caller owns whichever comes back: a referenced node or a collection to free.
ErrorNumber NodeCollection_narrow(NodeCollection* c, std::uint32_t kind, const char16_t* text, std::size_t length,
                                  int mode, Umo_Node** node, NodeCollection** narrowed)
{
    *node = nullptr;
    *narrowed = nullptr;
    NodeCollection* copy = nullptr;
    ERR_TRY(NodeCollection_clone(c, &copy));
    ErrorNumber err = NodeCollection_addFilter(copy, kind, text, length);
    if (err != Err_none) {
        NodeCollection_free(copy);
        return err;
    }
    if (mode == 1) {
        *narrowed = copy;
        return Err_none;
    }
    if (mode == 0) {
        err = NodeCollection_item(copy, 0, node);
        // The node holds a reference of its own from NodeCollection_item, so it outlasts the copy.
        NodeCollection_free(copy);
        return err;
    }
    std::uint32_t count = 0;
    // Two matches already settle that a collection is needed, so the walk goes no further.
    err = NodeCollection_countUpTo(copy, &count, 2);
    if (err == Err_none && count == 1)
        err = NodeCollection_item(copy, 0, node);
    if (err == Err_none && count >= 2) {
        *narrowed = copy;
        return Err_none;
    }
    NodeCollection_free(copy);
    return err;
}

ErrorNumber NodeCollection_query(Umo_Document* document, Umo_Node* root, std::uint32_t kind, const char16_t* text,
                                 std::size_t length, int mode, Umo_Node** node, NodeCollection** narrowed)
{
    *node = nullptr;
    *narrowed = nullptr;
    NodeCollection* base = nullptr;
    ERR_TRY(NodeCollection_create(document, root, &base));
    ErrorNumber err = NodeCollection_narrow(base, kind, text, length, mode, node, narrowed);
    // Narrowing worked on a copy, so the base can go without harm to the result.
    NodeCollection_free(base);
    return err;
}

// After this, the functions that need the document return NodeCollection_errNoDocument, and
// NodeCollection_free leaves the root alone. The collection itself must still be freed.
void NodeCollection_detachDocument(NodeCollection* c)
{
    if (c != nullptr)
        c->document = nullptr;
}

void NodeCollection_free(NodeCollection* c)
{
    if (c == nullptr)
        return;
    if (c->document != nullptr) {
        NodeArray_free(c->document, &c->items);
        Umo_Node_release(c->document, c->root);
    } else {
        NodeArray_free(nullptr, &c->items);
    }
    freeFilters(c->filters);
    Heap_free(c);
}

// ---- The collection host class ----

namespace {

// The record behind a collection object. It owns the collection, which finalize frees with it.
struct CollectionPrivate {
    NodePrivate base;
    NodeCollection* collection;
    std::uint32_t flags;
};

bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
// Assignments succeed without reaching the collection or its nodes.
bool setProperty(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}
bool resolve(JsContext* cx, JsObject* obj, JsValue id);
void finalize(JsContext* cx, JsObject* obj);

const JsClass k_collectionClass = ScriptHost_class(u"", {
    .getProperty = getProperty, .setProperty = setProperty, .resolve = resolve, .finalize = finalize});

// Null for an object that is not of this class, so each method must test the result before it uses
// the record.
CollectionPrivate* privateOf(JsContext* cx, JsObject* obj)
{
    return static_cast<CollectionPrivate*>(Js_getInstancePrivate(cx, obj, &k_collectionClass, nullptr));
}

constexpr std::int8_t Prop_length = -1;

constexpr JsPropertySpec k_properties[] = {
    {u"length", Prop_length, JsProp_enumerate, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Ids from 0 up are indexes and -1 is length; other negative ids and names pass through untouched.
// An index past the end gives the undefined value, where the item method gives null.
bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    CollectionPrivate* data = privateOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr || data->collection == nullptr)
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    if (n < 0) {
        if (n != Prop_length)
            return true;
        std::uint32_t length = 0;
        if (NodeCollection_length(data->collection, &length) != Err_none)
            return false;
        *vp = JsValue_fromInt(static_cast<std::intptr_t>(length));
        return true;
    }
    // Works on a local value, so *vp keeps what it had when the lookup fails.
    JsValue value = *vp;
    if (DomCollection_item(cx, obj, static_cast<std::uint32_t>(n), &value, JsValue_void))
        *vp = value;
    return true;
}

// The named lookup of the class's own names never reaches the tree.
bool isOwnName(JsString* s)
{
    static constexpr const char16_t* k_names[] = {u"length", u"item", u"namedItem", u"tags"};
    const std::size_t n = JsString_length(s);
    const char16_t* chars = JsString_chars(s);
    for (const char16_t* name : k_names) {
        std::size_t i = 0;
        // Compares a counted string with a terminated name, so both must end together. For "item"
        // the loop stops at 4 with both used up, a match; for "items" it also stops at 4, but one
        // character is left over.
        while (i < n && name[i] != 0 && name[i] == chars[i])
            ++i;
        if (i == n && name[i] == 0)
            return true;
    }
    return false;
}

// Makes members reachable by id or name as properties, such as forms.login. A match is defined on
// the object as a read-only property; with no match it returns true and defines nothing, so that
// the lookup can go on.
bool resolve(JsContext* cx, JsObject* obj, JsValue id)
{
    if (privateOf(cx, obj) == nullptr || ScriptHost_scriptDocumentOfObject(cx, obj) == nullptr ||
        !JsValue_isString(id))
        return true;
    JsString* name = JsValue_toString(id);
    if (isOwnName(name))
        return true;
    JsValue value = JsValue_void;
    if (!DomCollection_namedItem(cx, obj, JsString_chars(name), JsString_length(name), false, &value, JsValue_void))
        return false;
    if (JsValue_isVoid(value))
        return true;
    return Js_defineProperty(cx, obj, JsString_chars(name), static_cast<std::ptrdiff_t>(JsString_length(name)),
                             value, nullptr, nullptr, JsProp_enumerate | JsProp_readOnly);
}

void finalize(JsContext* cx, JsObject* obj)
{
    // Reads the private directly and may find none, as on the prototype or on an object whose
    // creation failed before the record was attached.
    auto* data = static_cast<CollectionPrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    // A collection that outlives its document touches none of its nodes.
    if (data->collection != nullptr && ScriptHost_scriptDocumentOfObject(cx, obj) == nullptr)
        NodeCollection_detachDocument(data->collection);
    (void)Js_setPrivate(cx, obj, nullptr);
    ScriptHost_releaseWrappedNode(&data->base, cx);
    NodeCollection_free(data->collection);
    Js_free(cx, data);
}

// The one argument of a method as a string; null after a failure.
JsString* stringArgument(JsContext* cx, unsigned argc, JsValue* argv)
{
    if (argc != 1)
        return nullptr;
    JsString* s = JsValue_isString(argv[0]) ? JsValue_toString(argv[0]) : Js_valueToString(cx, argv[0]);
    // The converted string goes back into the argument slot, which thus refers to it while the
    // method works with its characters.
    if (s != nullptr)
        argv[0] = JsValue_fromString(s);
    return s;
}

bool itemMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (argc != 1 || privateOf(cx, obj) == nullptr)
        return false;
    double index = 0;
    if (JsValue_isInt(argv[0])) {
        index = static_cast<double>(JsValue_toInt(argv[0]));
    } else {
        JsValue number = JsValue_void;
        if (!Js_convertValue(cx, argv[0], JsType_number, &number) || !Js_valueToNumber(cx, number, &index))
            return false;
    }
    *rval = JsValue_null;
    // Written as a negated range test so that NaN fails it as well. The range must come first,
    // since converting a double outside it to an unsigned integer is undefined. The second test
    // turns away fractions: 1.5 becomes 1, which differs, and the result is null.
    if (!(index >= 0 && index < 4294967295.0) || index != static_cast<double>(static_cast<std::uint32_t>(index)))
        return true;
    return DomCollection_item(cx, obj, static_cast<std::uint32_t>(index), rval, JsValue_null);
}

bool namedItemMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* name = stringArgument(cx, argc, argv);
    if (name == nullptr || privateOf(cx, obj) == nullptr)
        return false;
    *rval = JsValue_null;
    return DomCollection_namedItem(cx, obj, JsString_chars(name), JsString_length(name), false, rval, JsValue_null);
}

bool tagsMethod(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* name = stringArgument(cx, argc, argv);
    CollectionPrivate* data = privateOf(cx, obj);
    if (name == nullptr || data == nullptr)
        return false;
    ScriptDocument* sd = ScriptHost_scriptDocumentOfObject(cx, obj);
    if (sd == nullptr || data->collection == nullptr)
        return true;
    Umo_Node* node = nullptr;
    NodeCollection* narrowed = nullptr;
    // Mode 1 asks for a collection in every case, so a tag with no matches gives an empty
    // collection, not null.
    ErrorNumber err = NodeCollection_narrow(data->collection, NodeFilter_tag, JsString_chars(name),
                                            JsString_length(name), 1, &node, &narrowed);
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    JsObject* result = DomCollection_wrap(sd, sd->context->global, narrowed, 0);
    // The wrapper takes the collection only when it succeeds, so after a failure it still belongs
    // to this method.
    if (result == nullptr)
        NodeCollection_free(narrowed);
    *rval = result != nullptr ? JsValue_fromObject(result) : JsValue_null;
    return true;
}

constexpr JsFunctionSpec k_methods[] = {
    {u"item", itemMethod, 0, 0, 0},
    {u"namedItem", namedItemMethod, 0, 0, 0},
    {u"tags", tagsMethod, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

// Must run before DomCollection_wrap, which builds its objects on the prototype stored here.
bool DomCollection_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, nullptr, &k_collectionClass, nullptr, 0, k_properties,
                                   k_methods, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->collectionProto, proto, "script.proto.collection");
}

// Takes over the collection only when it returns an object. After null the caller still owns it
// and must free it, as the callers here do.
JsObject* DomCollection_wrap(ScriptDocument* sd, JsObject* parent, NodeCollection* collection, std::uint32_t flags)
{
    if (collection == nullptr || sd == nullptr || sd->context == nullptr)
        return nullptr;
    JsContext* cx = sd->context->cx;
    auto* data = static_cast<CollectionPrivate*>(Js_alloc(cx, sizeof(CollectionPrivate)));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(&data->base, DomType_collection, sd, nullptr);
    data->flags = flags;
    JsObject* obj = Js_newObject(cx, &k_collectionClass, sd->context->collectionProto, parent);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        ScriptHost_releaseWrappedNode(&data->base, cx);
        Js_free(cx, data);
        return nullptr;
    }
    // Set only once the object holds the record, so that the failure path above can drop the
    // record without touching the caller's collection.
    data->collection = collection;
    // length is the object's own, so that a member named "length" cannot
    // hide it.
    if (!Js_defineProperties(cx, obj, k_properties)) {
        // The object already has its record and finalize will free that. Taking the collection out
        // first prevents a second free, because the caller frees it after a null return.
        data->collection = nullptr;
        return nullptr;
    }
    return obj;
}

void DomCollection_create(ScriptDocument* sd, JsObject* parent, Umo_Node* root, std::uint32_t kind,
                          const char16_t* text, std::size_t length, JsObject** object, std::uint32_t flags)
{
    *object = nullptr;
    NodeCollection* c = nullptr;
    ErrorNumber err = NodeCollection_create(sd->document, root, &c);
    if (err == Err_none)
        err = NodeCollection_addFilter(c, kind, text, length);
    if (err == Err_none)
        *object = DomCollection_wrap(sd, parent, c, flags);
    if (*object == nullptr) {
        // Covers failures at each stage: c is still null if creation failed, which
        // NodeCollection_free accepts, and after a failed wrap it still belongs here.
        NodeCollection_free(c);
        (void)ScriptDocument_setStopStatus(sd, err);
    }
}

// The collection is only lent: it stays with the object and is freed when that is finalized. Null
// for objects of another class.
NodeCollection* DomCollection_getCollection(JsContext* cx, JsObject* object)
{
    CollectionPrivate* data = privateOf(cx, object);
    return data != nullptr ? data->collection : nullptr;
}

// False means that the lookup itself failed, and *value is then untouched. An index past the end,
// like a node that cannot be wrapped, returns true with the fallback, so callers choose between
// undefined and null.
bool DomCollection_item(JsContext* cx, JsObject* object, std::uint32_t index, JsValue* value, JsValue fallback)
{
    ScriptDocument* sd = ScriptHost_scriptDocumentOfObject(cx, object);
    NodeCollection* c = DomCollection_getCollection(cx, object);
    if (sd == nullptr || c == nullptr)
        return false;
    Umo_Node* node = nullptr;
    ErrorNumber err = NodeCollection_item(c, index, &node);
    if (err != Err_none) {
        (void)ScriptDocument_setStopStatus(sd, err);
        return false;
    }
    JsObject* wrapper = node != nullptr ? ScriptContext_wrapNode(sd, node) : nullptr;
    // The reference came from NodeCollection_item and was needed only until the wrapper was made.
    Umo_Node_release(sd->document, node);
    *value = wrapper != nullptr ? JsValue_fromObject(wrapper) : fallback;
    return true;
}

// Mode 2 of NodeCollection_narrow decides the shape of the answer: one match gives the node's
// wrapper, several give a new collection object and none gives the fallback. With byIdOnly, names
// are not looked at.
bool DomCollection_namedItem(JsContext* cx, JsObject* object, const char16_t* name, std::size_t length,
                             bool byIdOnly, JsValue* value, JsValue fallback)
{
    ScriptDocument* sd = ScriptHost_scriptDocumentOfObject(cx, object);
    NodeCollection* c = DomCollection_getCollection(cx, object);
    if (sd == nullptr || c == nullptr)
        return false;
    Umo_Node* node = nullptr;
    NodeCollection* narrowed = nullptr;
    ErrorNumber err = NodeCollection_narrow(c, byIdOnly ? NodeFilter_id : NodeFilter_idOrName, name, length, 2,
                                            &node, &narrowed);
    if (err != Err_none) {
        if (err == Err_outOfMemory)
            Js_reportOutOfMemory(cx);
        (void)ScriptDocument_setStopStatus(sd, err);
        return false;
    }
    *value = fallback;
    if (narrowed != nullptr) {
        // When the wrapper cannot be made, the narrowed collection is still ours to free and the
        // fallback stands.
        if (JsObject* several = DomCollection_wrap(sd, sd->context->global, narrowed, 0); several != nullptr)
            *value = JsValue_fromObject(several);
        else
            NodeCollection_free(narrowed);
    } else if (node != nullptr) {
        if (JsObject* wrapper = ScriptContext_wrapNode(sd, node); wrapper != nullptr)
            *value = JsValue_fromObject(wrapper);
        Umo_Node_release(sd->document, node);
    }
    return true;
}
