// LayoutBox: slots, own values, inheritance and copy on write.
#include "engine/layout/layout_box.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/document/group_attrs.h"
#include "engine/document/style.h"
#include "engine/layout/cascade.h"
#include "engine/layout/default_style.h"
#include "engine/layout/style_getters.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"

namespace {

// The engine default style as layout boxes start from it: built once from
// the same table as each engine's default style, read-only afterwards (its
// two texts live as long as the process).
struct DefaultStyle {
    Umo_Property values[UmoProp_count];
    const Umo_PropertyValue* slots[UmoProp_count];
};
static_assert(offsetof(Umo_Property, data0) == offsetof(Umo_PropertyValue, data) &&
                  offsetof(Umo_Property, data1) == offsetof(Umo_PropertyValue, data) + sizeof(std::intptr_t),
              "a property record begins with a property value");
DefaultStyle g_default;
const DefaultStyle& defaults()
{
    static const bool built = [] {
        Umo_Property* slots[UmoProp_count];
        for (std::uint32_t i = 0; i < UmoProp_count; ++i) {
            g_default.values[i].id = i;
            slots[i] = &g_default.values[i];
        }
        // Out of memory leaves a default text unset (read as no value).
        (void)DefaultStyle_init(slots);
        for (std::uint32_t i = 0; i < UmoProp_count; ++i)
            g_default.slots[i] = reinterpret_cast<const Umo_PropertyValue*>(&g_default.values[i]);
        return true;
    }();
    (void)built;
    return g_default;
}

// Properties a child takes from its parent before its own rules apply.
constexpr std::uint32_t inheritedIds[] = {
    7, 12, 13, 23, 29, 33, 35, 37, 38, 39, 40, 41, 42, 43, 46, 47, 48, 49, 50, 61, 70, 73, 75, 79, 80, 81, 83, 88,
    89, 91, 102, 103, 105, 113, 114, 115, 116, 117, 118, 119, 120, 121, 126, 127, 128, 129, 130, 131, 137, 138, 145,
};

// The engine property of a column's (and a cell's) column span: a cell
// never takes its column's.
constexpr std::uint32_t columnSpanId = 97;

bool isOwnSlot(const LayoutBox* box, const Umo_PropertyValue* slot)
{
    return box->own != nullptr && slot >= box->own && slot < box->own + box->ownCount;
}

bool isKeptSlot(const LayoutBox* box, const Umo_PropertyValue* slot)
{
    return box->kept != nullptr && slot >= box->kept && slot < box->kept + box->keptCount;
}

// A slot that reads a value held by another box (an ancestor's): not own,
// not kept, not one of the engine defaults, which live as long as the
// process.
bool isBorrowedSlot(const LayoutBox* box, const Umo_PropertyValue* slot)
{
    auto first = reinterpret_cast<std::uintptr_t>(&g_default.values[0]);
    auto end = reinterpret_cast<std::uintptr_t>(&g_default.values[UmoProp_count]);
    auto at = reinterpret_cast<std::uintptr_t>(slot);
    bool isDefault = at >= first && at < end;
    return slot != nullptr && !isDefault && !isOwnSlot(box, slot) && !isKeptSlot(box, slot);
}

LayoutBox* allocBox(Umo_Document* document)
{
    auto* box = static_cast<LayoutBox*>(Heap_calloc(1, sizeof(LayoutBox)));
    if (box == nullptr)
        return nullptr;
    box->refCount = 1;
    box->document = document;
    std::memcpy(box->slots, defaults().slots, sizeof box->slots);
    return box;
}

// The background-image flag (bit 2): set on the root and on positioned
// boxes, inherited by static ones, cleared by a background image of the
// box's own ("none" reads as no value).
void markBackgroundImage(LayoutBox* box, const LayoutBox* parent)
{
    std::uint32_t position = 0, image = 0;
    LayoutBox_getProperty(box, UmoProp_position, &position, nullptr);
    LayoutBox_getProperty(box, UmoProp_backgroundImage, &image, nullptr);
    bool positioned = position != 0 && position != UmoKw_static;
    if (parent == nullptr || positioned)
        box->flags |= LayoutBoxFlag_noBackgroundImage;
    if (image != 0)
        box->flags &= static_cast<std::uint16_t>(~LayoutBoxFlag_noBackgroundImage);
}

}  // namespace

const LayoutBox* LayoutBox_defaults()
{
    static const LayoutBox* box = [] {
        static LayoutBox b{};
        b.refCount = 1;
        std::memcpy(b.slots, defaults().slots, sizeof b.slots);
        return &b;
    }();
    return box;
}

ErrorNumber LayoutBox_createDefault(Umo_Document* document, LayoutBox** out)
{
    *out = allocBox(document);
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber LayoutBox_createForRules(Umo_Document* document, LayoutBox** out, Umo_Node* node)
{
    *out = nullptr;
    if (Umo_Node_getType(node) != Umo_Node_group)
        return Err_layoutNotElement;
    LayoutBox* box = allocBox(document);
    if (box == nullptr)
        return Err_outOfMemory;
    const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(node)->extras;
    ErrorNumber e = Err_none;
    if (extras != nullptr) {
        e = LayoutBox_applyRule(box, extras->ruleSlot[1], CascadeLevel_slots);
        if (e == Err_none)
            e = LayoutBox_applyRule(box, extras->ruleSlot[2], CascadeLevel_slots);
    }
    if (e != Err_none) {
        LayoutBox_release(box);
        return e;
    }
    *out = box;
    return Err_none;
}

ErrorNumber LayoutBox_mergeOwn(LayoutBox* box, const LayoutBox* other)
{
    if (box == nullptr || other == nullptr)
        return Err_none;
    bool merged[UmoProp_count] = {};
    bool any = false;
    for (std::uint16_t i = 0; i < other->ownCount; ++i) {
        const Umo_PropertyValue& v = other->own[i];
        // A value "inherit" or a later rule re-pointed the slot away from
        // is no longer other's own.
        if (v.id >= UmoProp_count || other->slots[v.id] != &v || v.id == columnSpanId)
            continue;
        if (LayoutBox_isOwn(box, v.id) != 0)
            continue;
        // Counted as a value of the box's own (an em value among them), so
        // that finishing below resolves it.
        ERR_TRY(LayoutBox_setOwnValue(box, &v));
        merged[v.id] = any = true;
    }
    if (!any)
        return Err_none;
    // The other box's values come unfinished (a column's rules): they are
    // resolved as the box's own would be, em values against the box's font
    // size, keywords and percentages against its parent. The box's values
    // finished before stay as they are.
    ERR_TRY(LayoutBox_finish(box, LayoutBox_defaults(), 0));
    markBackgroundImage(box, box->parent);
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        if (merged[id] && LayoutBox_isOwn(box, id) != 0) {
            auto* v = const_cast<Umo_PropertyValue*>(box->slots[id]);
            v->flags = static_cast<std::uint16_t>(v->flags | LayoutValueFlag_merged);
        }
    }
    return Err_none;
}

StylePool* StylePool_create()
{
    auto* pool = static_cast<StylePool*>(Heap_calloc(1, sizeof(StylePool)));
    if (pool == nullptr)
        return nullptr;
    pool->siblingRules = LayoutCascade_newSiblingRules();
    if (pool->siblingRules == nullptr) {
        Heap_free(pool);
        return nullptr;
    }
    return pool;
}

LayoutBox* StylePool_take(StylePool* pool)
{
    // Boxes are mostly dropped in the order they were made, so a free one
    // lies close behind the last taken; looking further would make a pool
    // whose boxes are all held cost time in proportion to its size.
    constexpr std::uint32_t lookBack = 32;
    for (std::uint32_t k = 0; k < pool->count && k < lookBack; ++k) {
        std::uint32_t i = (pool->cursor + pool->count - k) % pool->count;
        LayoutBox* box = pool->boxes[i];
        if (box->refCount != 1)
            continue;
        LayoutBox_release(box->parent);
        Heap_free(box->kept);
        Umo_PropertyValue* own = box->own;
        std::uint16_t capacity = box->ownCapacity;
        std::memset(box, 0, sizeof *box);
        box->own = own;  // the values' block is kept for the next box
        box->ownCapacity = capacity;
        box->refCount = 2;
        pool->cursor = i;
        return box;
    }
    if (pool->count == pool->capacity) {
        std::uint32_t grown = pool->capacity + 16;
        auto* p = static_cast<LayoutBox**>(Heap_realloc(pool->boxes, grown * sizeof(LayoutBox*)));
        if (p == nullptr)
            return nullptr;
        pool->boxes = p;
        pool->capacity = grown;
    }
    auto* box = static_cast<LayoutBox*>(Heap_calloc(1, sizeof(LayoutBox)));
    if (box == nullptr)
        return nullptr;
    box->refCount = 2;
    pool->cursor = pool->count;
    pool->boxes[pool->count++] = box;
    return box;
}

void StylePool_free(StylePool* pool)
{
    if (pool == nullptr)
        return;
    for (std::uint32_t i = pool->count; i > 0; --i)
        LayoutBox_release(pool->boxes[i - 1]);
    LayoutCascade_freeSiblingRules(pool->siblingRules);
    Heap_free(pool->boxes);
    Heap_free(pool);
}

namespace {
ErrorNumber computeBox(Umo_Document* document, LayoutBox* box, LayoutBox* parent, Umo_Node* node, StylePool* pool);
}  // namespace

ErrorNumber LayoutBox_create(Umo_Document* document, LayoutBox** out, LayoutBox* parent, Umo_Node* node)
{
    return LayoutBox_createPooled(document, out, nullptr, parent, node);
}

ErrorNumber LayoutBox_createPooled(Umo_Document* document, LayoutBox** out, StylePool* pool, LayoutBox* parent,
                                   Umo_Node* node)
{
    *out = nullptr;
    if (Umo_Node_getType(node) != Umo_Node_group)
        return Err_layoutNotElement;
    LayoutBox* box = nullptr;
    if (pool != nullptr) {
        box = StylePool_take(pool);
        if (box != nullptr) {
            box->document = document;
            std::memcpy(box->slots, defaults().slots, sizeof box->slots);
        }
    } else {
        box = allocBox(document);
    }
    if (box == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = computeBox(document, box, parent, node, pool);
    if (e != Err_none) {
        LayoutBox_release(box);
        return e;
    }
    LayoutBox_notifyComputed(node, box);
    *out = box;
    return Err_none;
}

void LayoutBoxShare_clear(LayoutBoxShare* share)
{
    for (LayoutBoxShare::Entry& e : share->entries)
        LayoutBox_release(e.box);
    *share = LayoutBoxShare{};
}

ErrorNumber LayoutBox_createLike(Umo_Document* document, LayoutBox** out, StylePool* pool, LayoutBox* parent,
                                 Umo_Node* node, LayoutBoxShare* share)
{
    if (share == nullptr)
        return LayoutBox_createPooled(document, out, pool, parent, node);
    // A box's flags start as its parent's: a parent whose flags changed
    // since gives other ones.
    constexpr auto flagMask = static_cast<std::uint16_t>(~LayoutBoxFlag_noChildYet);
    const std::uint16_t parentFlags = parent != nullptr ? static_cast<std::uint16_t>(parent->flags & flagMask) : 0;
    // The box is a function of the parent's values and of the rules that
    // select the element: a like element under the same parent box matches
    // the same rules, and a cascade of it would make the same box again.
    for (const LayoutBoxShare::Entry& e : share->entries) {
        if (e.box != nullptr && e.box->parent == parent && parent != nullptr && e.parentFlags == parentFlags &&
            e.box->document == document && LayoutCascade_likeElement(e.node, node) &&
            LayoutCascade_sameMarks(document, node, &e.marks, pool != nullptr ? pool->sheetsHeld : nullptr)) {
            LayoutBox_addRef(e.box);
            parent->flags &= static_cast<std::uint16_t>(~LayoutBoxFlag_noChildYet);
            // The box now stands for an element none of whose children has
            // a box yet, as a box computed for it would.
            e.box->flags |= LayoutBoxFlag_noChildYet;
            LayoutBox_notifyComputed(node, e.box);
            *out = e.box;
            return Err_none;
        }
    }
    ERR_TRY(LayoutBox_createPooled(document, out, pool, parent, node));
    // The body and the root section read more than their names (their
    // place, the body's rules), and a box with no parent has no siblings.
    const NameDict* names = Umo_Document_getNameDict(document);
    const std::uint32_t tag = reinterpret_cast<const Umo_GroupNode*>(node)->tag;
    LayoutCascadeMarks marks{};
    if (parent != nullptr && LayoutBox_tagKinds(pool, names, tag) == 0 &&
        LayoutCascade_styleFromNames(document, node, pool != nullptr ? pool->sheetsHeld : nullptr, &marks)) {
        LayoutBoxShare::Entry& e = share->entries[share->next];
        share->next = (share->next + 1) % (sizeof share->entries / sizeof share->entries[0]);
        LayoutBox_addRef(*out);
        LayoutBox_release(e.box);
        e = LayoutBoxShare::Entry{node, *out, parentFlags, marks};
    }
    return Err_none;
}

void LayoutBox_setObserver(EngineContext* ctx, const LayoutBoxObserver* observer)
{
    __atomic_store_n(&ctx->layoutBoxObserver, observer, __ATOMIC_RELEASE);
}

void LayoutBox_notifyComputed(Umo_Node* node, const LayoutBox* box)
{
    EngineContext* ctx = box->document != nullptr ? Umo_Document_getEngine(box->document) : nullptr;
    const LayoutBoxObserver* o = ctx != nullptr ? __atomic_load_n(&ctx->layoutBoxObserver, __ATOMIC_ACQUIRE) : nullptr;
    if (o != nullptr && o->computed != nullptr)
        o->computed(o->data, node, box);
}

std::uint32_t LayoutBox_tagKinds(StylePool* pool, const NameDict* names, std::uint32_t tag)
{
    if (tag == 0 || tag > 0xFFFF)
        return 0;
    constexpr std::uint32_t known = 0x80;
    if (pool != nullptr && pool->tagNames != names) {
        std::memset(pool->tagKinds, 0, sizeof pool->tagKinds);
        pool->tagNames = names;
    }
    std::uint32_t* slot = pool != nullptr ? &pool->tagKinds[(tag * 0x9E3779B1u) >> 27] : nullptr;
    if (slot != nullptr && (*slot & known) != 0 && *slot >> 8 == tag)
        return *slot & (LayoutTagKind_body | LayoutTagKind_section);
    const auto id = static_cast<std::uint16_t>(tag);
    std::uint32_t kinds = (NameDict_idIs(names, id, "body") ? LayoutTagKind_body : 0u) |
                          (NameDict_idIs(names, id, "nimbosection") ? LayoutTagKind_section : 0u);
    if (slot != nullptr)
        *slot = tag << 8 | known | kinds;
    return kinds;
}

ErrorNumber LayoutBox_compute(Umo_Document* document, LayoutBox* box, LayoutBox* parent, Umo_Node* node)
{
    return computeBox(document, box, parent, node, nullptr);
}

namespace {

std::uint32_t groupTag(const Umo_Node* node)
{
    return node != nullptr && Umo_Node_isGroup(node) ? reinterpret_cast<const Umo_GroupNode*>(node)->tag : 0;
}

// Which box of a page's frame node is (the root section, its html element,
// the body element inside), and the view's height the load options gave
// the section (its extra rule slot's height), 0 without one.
LayoutPageBox pageBox(const NameDict* names, StylePool* pool, Umo_Node* node, std::uint32_t kinds,
                      std::int32_t* viewHeight)
{
    if (names == nullptr)
        return LayoutPageBox::none;
    auto isSection = [&](const Umo_Node* n) {
        return (LayoutBox_tagKinds(pool, names, groupTag(n)) & LayoutTagKind_section) != 0;
    };
    auto isHtml = [&](const Umo_Node* n) {
        const std::uint32_t t = groupTag(n);
        return t != 0 && t <= 0xFFFF && NameDict_idIs(names, static_cast<std::uint16_t>(t), "html");
    };
    Umo_Node* section = nullptr;
    LayoutPageBox which = LayoutPageBox::none;
    if ((kinds & LayoutTagKind_section) != 0) {
        section = node;
        which = LayoutPageBox::section;
    } else if (kinds == 0 && isSection(node->parent) && isHtml(node)) {
        section = node->parent;
        which = LayoutPageBox::html;
    } else if ((kinds & LayoutTagKind_body) != 0 && isSection(node->parent)) {
        section = node->parent;
        which = LayoutPageBox::bodyInSection;
    } else if ((kinds & LayoutTagKind_body) != 0 && isHtml(node->parent) && isSection(node->parent->parent)) {
        section = node->parent->parent;
        which = LayoutPageBox::body;
    } else {
        return LayoutPageBox::none;
    }
    const Umo_GroupExtras* extras = reinterpret_cast<const Umo_GroupNode*>(section)->extras;
    const Umo_Rule* rule = extras != nullptr ? extras->ruleSlot[Umo_RuleSlot_extra] : nullptr;
    const Umo_Property* h = rule != nullptr ? Umo_Rule_findProperty(rule, UmoProp_height) : nullptr;
    if (h != nullptr && h->type == UmoType_length && h->data0 > 0)
        *viewHeight = LayoutBox_saturateLength(h->data0);
    return which;
}

// LayoutBox_compute, the cascade taking what the pool keeps for siblings.
ErrorNumber computeBox(Umo_Document* document, LayoutBox* box, LayoutBox* parent, Umo_Node* node, StylePool* pool)
{
    if (Umo_Node_getType(node) != Umo_Node_group)
        return Err_layoutNotElement;
    if (parent != nullptr) {
        LayoutBox_addRef(parent);
        box->parent = parent;
        box->flags = static_cast<std::uint16_t>(parent->flags & ~LayoutBoxFlag_ownValueLeft);
        for (std::uint32_t id : inheritedIds) {
            if (parent->slots[id] != nullptr)
                box->slots[id] = parent->slots[id];
        }
        parent->flags &= static_cast<std::uint16_t>(~LayoutBoxFlag_noChildYet);
    }
    box->flags |= LayoutBoxFlag_noChildYet;
    // The body element (by its name in the document's dictionary), and the
    // root section that takes the body's rules, keep their parent's font
    // size for em and percentage sizes.
    // (Every box of a layout asks: the tag's own name is compared, without
    // a search of the dictionary.)
    const NameDict* names = Umo_Document_getNameDict(document);
    const std::uint32_t tag = reinterpret_cast<const Umo_GroupNode*>(node)->tag;
    const std::uint32_t kinds = LayoutBox_tagKinds(pool, names, tag);
    int isBody = kinds != 0 ? 1 : 0;
    std::int32_t viewHeight = 0;
    const LayoutPageBox page = pageBox(names, pool, node, kinds, &viewHeight);
    ERR_TRY(LayoutBox_cascadeInPool(box, node, pool));
    ERR_TRY(LayoutBox_finishPageHeight(box, page, viewHeight, false));
    ERR_TRY(LayoutBox_finish(box, LayoutBox_defaults(), isBody));
    ERR_TRY(LayoutBox_finishPageHeight(box, page, viewHeight, true));
    markBackgroundImage(box, parent);
    return Err_none;
}

}  // namespace

bool LayoutBox_sameValues(const LayoutBox* a, const LayoutBox* b)
{
    constexpr std::uint16_t ignored = LayoutBoxFlag_noChildYet;
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->parent != b->parent || a->document != b->document ||
        ((a->flags ^ b->flags) & ~ignored) != 0 || a->overrideRule != b->overrideRule || a->emCount != b->emCount ||
        a->ownCount != b->ownCount || a->kept != nullptr || b->kept != nullptr ||
        std::memcmp(a->inheritedIds, b->inheritedIds, sizeof a->inheritedIds) != 0)
        return false;
    if (a->ownCount > 0 && std::memcmp(a->own, b->own, a->ownCount * sizeof(Umo_PropertyValue)) != 0)
        return false;
    const auto sameSlot = [a, b](std::uint32_t id) {
        const Umo_PropertyValue* x = a->slots[id];
        const Umo_PropertyValue* y = b->slots[id];
        // Values of the boxes' own (their rules' values are copied there)
        // compared above; others (defaults, inherited) must be the same.
        return x == y || (isOwnSlot(a, x) && isOwnSlot(b, y) && x - a->own == y - b->own);
    };
    // Every other slot holds a default or the parent's value, in both boxes
    // alike: a box starts from the defaults and its parent's inherited
    // values, and only own values and "inherit" point a slot elsewhere.
    for (std::uint16_t i = 0; i < a->ownCount; ++i)
        if (a->own[i].id < UmoProp_count && !sameSlot(a->own[i].id))
            return false;
    for (std::uint32_t w = 0; w < sizeof a->inheritedIds / sizeof a->inheritedIds[0]; ++w) {
        for (std::uint64_t bits = a->inheritedIds[w]; bits != 0; bits &= bits - 1) {
            if (!sameSlot(w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits))))
                return false;
        }
    }
    return true;
}

void LayoutBox_addRef(LayoutBox* box)
{
    if (box != nullptr)
        ++box->refCount;
}

void LayoutBox_release(LayoutBox* box)
{
    // A loop, not recursion: a long chain of parents must not deepen the stack.
    while (box != nullptr && box->refCount > 0 && --box->refCount == 0) {
        LayoutBox* parent = box->parent;
        Heap_free(box->own);
        Heap_free(box->kept);
        Heap_free(box);
        box = parent;
    }
}

ErrorNumber LayoutBox_detachParent(LayoutBox* box)
{
    if (box == nullptr || box->parent == nullptr)
        return Err_none;
    // Slots that are neither the box's own nor the engine's defaults point
    // into an ancestor's values: the box keeps copies of them (with those
    // it kept before, in one new array).
    const auto toKeep = [box](const Umo_PropertyValue* s) { return isBorrowedSlot(box, s) || isKeptSlot(box, s); };
    std::uint32_t borrowed = 0;
    for (const Umo_PropertyValue* s : box->slots)
        borrowed += toKeep(s) ? 1 : 0;
    Umo_PropertyValue* kept = nullptr;
    if (borrowed > 0) {
        kept = static_cast<Umo_PropertyValue*>(Heap_alloc(borrowed * sizeof(Umo_PropertyValue)));
        if (kept == nullptr)
            return Err_outOfMemory;
        std::uint32_t n = 0;
        for (auto& s : box->slots) {
            if (toKeep(s)) {
                kept[n] = *s;
                s = &kept[n++];
            }
        }
    }
    Heap_free(box->kept);
    box->kept = kept;
    box->keptCount = static_cast<std::uint16_t>(borrowed);
    LayoutBox* parent = box->parent;
    box->parent = nullptr;
    LayoutBox_release(parent);
    return Err_none;
}

LayoutBox* LayoutBox_parentRef(LayoutBox* box)
{
    if (box == nullptr || box->parent == nullptr)
        return nullptr;
    LayoutBox_addRef(box->parent);
    return box->parent;
}

Umo_Document* LayoutBox_getDocument(const LayoutBox* box)
{
    return box != nullptr ? box->document : nullptr;
}

void LayoutBox_setFlags(LayoutBox* box, std::uint16_t bits)
{
    box->flags |= bits;
}

int LayoutBox_isOwn(const LayoutBox* box, std::uint32_t id)
{
    return box != nullptr && id < UmoProp_count && isOwnSlot(box, box->slots[id]) ? 1 : 0;
}

int LayoutBox_isOwnAboveLowest(const LayoutBox* box, std::uint32_t id)
{
    return LayoutBox_isOwn(box, id) != 0 && (box->slots[id]->flags & CascadeLevel_mask) != CascadeLevel_default ? 1
                                                                                                               : 0;
}

int LayoutBox_hasNoBackgroundImage(const LayoutBox* box)
{
    return box != nullptr && (box->flags & LayoutBoxFlag_noBackgroundImage) != 0 ? 1 : 0;
}

int LayoutBox_isReflow(const LayoutBox* box)
{
    return box != nullptr && (box->flags & LayoutBoxFlag_reflow) != 0 ? 1 : 0;
}

void LayoutBox_getProperty(const LayoutBox* box, std::uint32_t id, std::uint32_t* type, std::intptr_t value[2])
{
    std::uint32_t t = 0;
    std::intptr_t d0 = 0, d1 = 0;
    if (box != nullptr && id < UmoProp_count) {
        if (box->overrideRule != nullptr) {
            for (const Umo_Property* p = box->overrideRule->firstProperty; p != nullptr; p = p->next) {
                if (p->id == id) {
                    t = p->type;
                    d0 = p->data0;
                    d1 = p->data1;
                    break;
                }
            }
        } else {
            const Umo_PropertyValue* v = box->slots[id];
            if (id >= UmoProp_borderTopColor && id <= UmoProp_borderLeftColor && !isOwnSlot(box, v))
                v = box->slots[UmoProp_color];
            if (v != nullptr) {
                t = v->type;
                d0 = v->data[0];
                d1 = v->data[1];
            }
        }
    }
    if (t < 1 || t > 20)
        d0 = d1 = 0;
    if (type != nullptr)
        *type = t;
    if (value != nullptr) {
        value[0] = d0;
        value[1] = d1;
    }
}

void LayoutBox_inheritSlot(LayoutBox* box, std::uint32_t id)
{
    const auto parentSlot = [box](std::uint32_t which) {
        const Umo_PropertyValue* from = box->parent != nullptr ? box->parent->slots[which] : nullptr;
        return from != nullptr && from->id == which ? from : defaults().slots[which];
    };
    if (isOwnSlot(box, box->slots[id]) ||
        (id == UmoProp_backgroundImage && isOwnSlot(box, box->slots[UmoProp_backgroundImageGroup])))
        box->flags |= LayoutBoxFlag_ownValueLeft;
    // An own em value given up for the parent's no longer counts.
    if (isOwnSlot(box, box->slots[id]) && box->slots[id]->type == UmoType_em &&
        (box->slots[id]->flags & LayoutValueFlag_merged) == 0 && box->emCount > 0)
        --box->emCount;
    box->slots[id] = parentSlot(id);
    box->inheritedIds[id / 64] |= std::uint64_t{1} << (id % 64);
    // The picture a background-image names is the preloaded group of engine
    // property 144: inheriting the one inherits the other (a cell's default
    // "inherit" shows its row's picture).
    if (id == UmoProp_backgroundImage) {
        box->slots[UmoProp_backgroundImageGroup] = parentSlot(UmoProp_backgroundImageGroup);
        box->inheritedIds[UmoProp_backgroundImageGroup / 64] |= std::uint64_t{1} << (UmoProp_backgroundImageGroup % 64);
    }
}

ErrorNumber LayoutBox_setProperty(LayoutBox* box, const Umo_PropertyValue* property)
{
    std::uint32_t id = property->id;
    if (id >= UmoProp_count)
        return Err_badArgument;
    if (property->type == UmoKw_inherit) {
        // z-index too: without an own value finishing shares the parent's,
        // "auto" included.
        LayoutBox_inheritSlot(box, id);
    } else {
        ERR_TRY(LayoutBox_setOwnValue(box, property));
    }
    // The new value is resolved as a computed box's are (em, keywords,
    // display against float and position); the values finished before stay
    // as they are.
    return LayoutBox_finish(box, LayoutBox_defaults(), 0);
}

ErrorNumber LayoutBox_setOwnValue(LayoutBox* box, const Umo_PropertyValue* property)
{
    std::uint32_t id = property->id;
    if (id >= UmoProp_count)
        return Err_badArgument;
    Umo_PropertyValue* slot = const_cast<Umo_PropertyValue*>(box->slots[id]);
    if (isOwnSlot(box, slot)) {
        if (slot->type == UmoType_em && (slot->flags & LayoutValueFlag_merged) == 0 && box->emCount > 0)
            --box->emCount;  // the em value replaced
    } else {
        // An own value of this id that "inherit" re-pointed the slot away
        // from (no longer counted) is taken again: the array holds one value
        // per id at most, so it never outgrows the ids however often a
        // cascade alternates a value and "inherit". Only a box where that
        // happened looks: a cascade sets dozens of values, and a search for
        // each cost more than the rest of setting it.
        slot = nullptr;
        for (std::uint16_t i = 0; (box->flags & LayoutBoxFlag_ownValueLeft) != 0 && i < box->ownCount && slot == nullptr;
             ++i)
            if (box->own[i].id == id)
                slot = &box->own[i];
    }
    if (slot == nullptr) {
        if (box->ownCount == box->ownCapacity) {
            std::uint16_t capacity = box->ownCapacity == 0 ? 8 : static_cast<std::uint16_t>(box->ownCapacity * 2);
            if (capacity > UmoProp_count)
                capacity = UmoProp_count;
            auto* grown = static_cast<Umo_PropertyValue*>(Heap_alloc(capacity * sizeof(Umo_PropertyValue)));
            if (grown == nullptr)
                return Err_outOfMemory;
            // The slots that point into the old array move with it (none
            // can before the first value: most boxes come here once, for it).
            for (std::uint32_t k = 0; box->ownCount > 0 && k < UmoProp_count; ++k) {
                if (isOwnSlot(box, box->slots[k]))
                    box->slots[k] = grown + (box->slots[k] - box->own);
            }
            if (box->ownCount > 0)
                std::memcpy(grown, box->own, box->ownCount * sizeof(Umo_PropertyValue));
            Heap_free(box->own);
            box->own = grown;
            box->ownCapacity = capacity;
        }
        slot = &box->own[box->ownCount++];
    }
    if (property->type == UmoType_em)
        ++box->emCount;
    *slot = *property;
    // A value set afresh has not had the parent's z-index added yet.
    slot->flags = static_cast<std::uint16_t>(slot->flags & ~(LayoutValueFlag_zSummed | LayoutValueFlag_merged));
    box->slots[id] = slot;
    return Err_none;
}

ErrorNumber LayoutBox_makeOwn(LayoutBox** boxp)
{
    return LayoutBox_cloneForWrite(boxp, nullptr);
}

ErrorNumber LayoutBox_cloneForWrite(LayoutBox** boxp, StylePool* pool)
{
    LayoutBox* shared = *boxp;
    if (shared == nullptr || shared->refCount <= 1)
        return Err_none;
    LayoutBox* copy = nullptr;
    Umo_PropertyValue* own = nullptr;
    std::uint16_t capacity = shared->ownCapacity;
    std::uint32_t refs = 1;
    if (pool != nullptr) {
        // A pooled box keeps its values' block when it is large enough.
        copy = StylePool_take(pool);
        if (copy == nullptr)
            return Err_outOfMemory;
        refs = 2;
        if (copy->ownCapacity >= shared->ownCount && copy->own != nullptr) {
            own = copy->own;
            capacity = copy->ownCapacity;
        } else {
            Heap_free(copy->own);
            copy->own = nullptr;
            copy->ownCapacity = 0;
            if (capacity > 0 && (own = static_cast<Umo_PropertyValue*>(
                                     Heap_alloc(capacity * sizeof(Umo_PropertyValue)))) == nullptr) {
                copy->refCount = 1;  // back to the pool, empty
                return Err_outOfMemory;
            }
        }
    } else {
        copy = static_cast<LayoutBox*>(Heap_alloc(sizeof(LayoutBox)));
        if (copy == nullptr || (capacity > 0 && (own = static_cast<Umo_PropertyValue*>(
                                                     Heap_alloc(capacity * sizeof(Umo_PropertyValue)))) == nullptr)) {
            Heap_free(copy);
            return Err_outOfMemory;
        }
    }
    Umo_PropertyValue* kept = nullptr;
    if (shared->keptCount > 0 &&
        (kept = static_cast<Umo_PropertyValue*>(Heap_alloc(shared->keptCount * sizeof(Umo_PropertyValue)))) ==
            nullptr) {
        if (pool != nullptr) {
            if (own != copy->own)
                Heap_free(own);
            copy->refCount = 1;  // back to the pool
        } else {
            Heap_free(own);
            Heap_free(copy);
        }
        return Err_outOfMemory;
    }
    *copy = *shared;
    copy->refCount = refs;
    copy->own = own;
    copy->ownCapacity = capacity;
    copy->kept = kept;
    // A pooled copy may bring an array of its own while the shared box has
    // none: there is nothing to copy then.
    if (own != nullptr && shared->ownCount > 0) {
        std::memcpy(own, shared->own, shared->ownCount * sizeof(Umo_PropertyValue));
        for (auto& s : copy->slots) {
            if (isOwnSlot(shared, s))
                s = own + (s - shared->own);
        }
    }
    if (kept != nullptr) {
        std::memcpy(kept, shared->kept, shared->keptCount * sizeof(Umo_PropertyValue));
        for (auto& s : copy->slots) {
            if (isKeptSlot(shared, s))
                s = kept + (s - shared->kept);
        }
    }
    LayoutBox_addRef(copy->parent);
    --shared->refCount;
    *boxp = copy;
    return Err_none;
}

void LayoutBox_setOverride(LayoutBox* box, const Umo_Rule* rule)
{
    box->overrideRule = rule;
}

int LayoutBox_isBlockLevel(const LayoutBox* box)
{
    std::uint32_t t = 0;
    LayoutBox_getProperty(box, UmoProp_display, &t, nullptr);
    switch (t) {
    case UmoKw_block:
    case UmoKw_compact:
    case UmoKw_listItem:
    case UmoKw_runIn:
    case UmoKw_table:
    case UmoKw_inlineTable:
    case UmoKw_tableCell:
    case UmoKw_tableRow:
    case 170:
    case 171:
    case 172:
        return 1;
    default:
        return 0;
    }
}
