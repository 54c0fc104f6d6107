// The cascade: matched rules sorted by priority and sequence, applied at
// their levels between the element's rule slots.
#include "engine/layout/cascade.h"

#include <algorithm>
#include <atomic>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/rule_index.h"
#include "engine/layout/style_getters.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"

namespace {


bool isOwn(const LayoutBox* box, const Umo_PropertyValue* slot)
{
    return box->own != nullptr && slot >= box->own && slot < box->own + box->ownCount;
}

// The keyword none is stored as type 0.
constexpr std::uint32_t kDisplayNone = 0;

bool isFixedDisplay(std::uint32_t type)
{
    return type == UmoKw_table || type == UmoKw_tableRow || type == UmoKw_tableCell || type == 173 || type == 175;
}

// A growable array, in place while small: an element matches a handful of
// rules and is tested against a few dozen, and a heap block for each cost
// more than the matching.
template <typename T, std::uint32_t Inline>
struct SmallArray {
    T inlineItems[Inline];
    T* items = inlineItems;
    std::uint32_t count = 0, capacity = Inline;
    SmallArray() = default;
    SmallArray(const SmallArray&) = delete;
    SmallArray& operator=(const SmallArray&) = delete;
    ~SmallArray()
    {
        if (items != inlineItems)
            Heap_free(items);
    }
    ErrorNumber reserve(std::uint32_t wanted)
    {
        if (wanted <= capacity)
            return Err_none;
        std::uint32_t grown = capacity;
        while (grown < wanted) {
            if (grown > UINT32_MAX / sizeof(T) / 4)
                return Err_outOfMemory;
            grown *= 2;
        }
        auto* p = static_cast<T*>(Heap_alloc(grown * sizeof(T)));
        if (p == nullptr)
            return Err_outOfMemory;
        std::copy(items, items + count, p);
        if (items != inlineItems)
            Heap_free(items);
        items = p;
        capacity = grown;
        return Err_none;
    }
    ErrorNumber add(const T& item)
    {
        if (count == capacity)
            ERR_TRY(reserve(count + 1));
        items[count++] = item;
        return Err_none;
    }
};

// The rules that select an element, in the order they apply.
using Matched = SmallArray<RuleIndexEntry, 32>;

std::atomic<int> g_linear{0};

ErrorNumber matchIndex(Matched* out, const RuleIndexEntry* entries, std::uint32_t n, const LayoutStyleMatcher* m,
                       void* pass, Umo_Node* node)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        if (m->matches(pass, entries[i].rule, node) != 0)
            ERR_TRY(out->add(entries[i]));
    }
    return Err_none;
}

bool appliesBefore(const RuleIndexEntry& a, const RuleIndexEntry& b)
{
    return a.rule->priority != b.rule->priority ? a.rule->priority < b.rule->priority : a.sequence < b.sequence;
}

// Puts the matched rules in the order they apply. The keyed lookup gives a
// few runs each in order already, so an insertion sort moves little.
void sortMatched(Matched* m)
{
    RuleIndexEntry* a = m->items;
    for (std::uint32_t i = 1; i < m->count; ++i) {
        RuleIndexEntry e = a[i];
        std::uint32_t j = i;
        for (; j > 0 && appliesBefore(e, a[j - 1]); --j)
            a[j] = a[j - 1];
        a[j] = e;
    }
}

std::uint32_t nameCount(Umo_Document* document)
{
    const NameDict* names = Umo_Document_getNameDict(document);
    return names != nullptr ? names->keywordCount + names->addedCount : 0;
}

// The sheets' locks guard the index and its kept pass: boxes of one
// document may be computed by layout and by a point query at once.
void enterSheets(Umo_StyleSheetList* list)
{
    Umo_StyleSheetList_lock(list);
}

void leaveSheets(Umo_StyleSheetList* list)
{
    Umo_StyleSheetList_unlock(list);
}

// An index keyed by the matcher's rule keys, with a pass kept for lookups:
// made anew when missing, keyed otherwise, or when the dictionary grew (the
// pass knows only the names it had, and keys chosen without every name of
// their rule may be narrower now).
ErrorNumber keyedIndex(Umo_Document* document, Umo_StyleSheetList* list, const LayoutStyleMatcher* m,
                       RuleIndex** out)
{
    RuleIndex* index = list->ruleIndex;
    std::uint32_t names = nameCount(document);
    if (index != nullptr && index->keyed != 0 && index->matcher == m && index->pass != nullptr &&
        index->names == names) {
        *out = index;
        return Err_none;
    }
    void* pass = nullptr;
    ERR_TRY(m->begin(document, &pass));
    const NameDict* dict = Umo_Document_getNameDict(document);
    std::uint16_t section = dict != nullptr ? NameDict_lookup(dict, u"nimbosection") : 0;
    std::uint16_t body = dict != nullptr ? NameDict_lookup(dict, u"body") : 0;
    if (index != nullptr && index->keyed != 0 && index->matcher == m && index->incomplete == 0) {
        // Every key was chosen knowing all its names: only the pass is new.
        if (index->pass != nullptr)
            m->end(index->pass);
        index->pass = pass;
        index->names = names;
        index->lookup->sectionTag = section;
        index->lookup->bodyTag = body;
        *out = index;
        return Err_none;
    }
    RuleIndex* built = nullptr;
    ErrorNumber e = RuleIndex_build(list, &built, m->ruleKey, pass);
    if (e != Err_none) {
        m->end(pass);
        return e;
    }
    RuleIndex_markSensitive(built->lookup, m->siblingSensitive);
    built->matcher = m;
    built->pass = pass;
    built->names = names;
    built->lookup->sectionTag = section;
    built->lookup->bodyTag = body;
    RuleIndex_free(list->ruleIndex);
    list->ruleIndex = built;
    *out = built;
    return Err_none;
}

// The candidates of one element: the entries of the runs of its keys.
using Candidates = SmallArray<const RuleIndexEntry*, 128>;

// What an element's plain candidates (rules that ask no more of an element
// and its ancestors than their names) selected, kept for the next element
// with the same names (tag, classes, no id) under the same parent or under
// a sibling of it with the same names (no id), while the index is the
// same: its candidates are the same rules, and the plain ones select it as
// they selected the other; it tests only the marked ones. A pool lives for
// one layout of its document, whose tree and sheets do not change
// meanwhile.
struct SiblingEntry {
    const RuleIndex* index;
    const void* pass;
    std::uint32_t names;
    bool valid;
    const Umo_Node* parent;
    // The parent's parent, null when the parent has an id or is no group
    // (then only true siblings share), and the parent's names.
    const Umo_Node* grandparent;
    std::uint32_t parentTag;
    std::uint32_t* parentIds;  // zero-terminated copy
    std::uint32_t parentIdCapacity;
    std::uint32_t tag;
    std::uint32_t* styleIds;  // zero-terminated copy
    std::uint32_t styleIdCapacity;
    RuleIndexEntry* rules;
    std::uint32_t count, capacity;
};

// One entry for each kind of element (its names and its parent's) met
// lately, found by a hash of those: an element still finds its own after
// the elements inside the one before it took their turns (a list item's
// link, the cells of a row and what they hold), and the cells of rows of
// alternating classes each find theirs. A kind whose hash another took
// waits for its next element.
struct SiblingRules {
    static constexpr std::uint32_t size = 64;
    SiblingEntry entries[size];
};

// The entry of node's kind: a hash of its tag and classes and its parent's.
std::uint32_t kindSlot(const Umo_Node* node)
{
    const auto* g = reinterpret_cast<const Umo_GroupNode*>(node);
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::uint32_t v) { h = (h ^ v) * 16777619u; };
    mix(g->tag);
    for (const std::uint32_t* k = g->styleIds; k != nullptr && *k != 0; ++k)
        mix(*k);
    const Umo_Node* parent = node->parent;
    if (parent != nullptr && Umo_Node_isGroup(parent)) {
        const auto* p = reinterpret_cast<const Umo_GroupNode*>(parent);
        mix(0xFFFFFFFFu);
        mix(p->tag);
        for (const std::uint32_t* k = p->styleIds; k != nullptr && *k != 0; ++k)
            mix(*k);
    }
    return (h ^ (h >> 16)) % SiblingRules::size;
}

// The candidates of an element from the runs of its keys: rules that ask
// for no more than an element's names (plain), and the others (marked),
// which every element tests for itself.
struct CandidateRuns {
    Candidates plain;
    Candidates marked;
};

ErrorNumber addRun(CandidateRuns* c, const RuleIndexLookup* lookup, std::uint32_t key)
{
    RuleIndexRun run = RuleIndex_run(lookup, key);
    if (run.count == 0)
        return Err_none;
    ERR_TRY(c->plain.reserve(c->plain.count + run.count));
    if (run.sensitive == 0) {
        for (std::uint32_t i = 0; i < run.count; ++i)
            c->plain.items[c->plain.count++] = &lookup->entries[run.start + i];
        return Err_none;
    }
    ERR_TRY(c->marked.reserve(c->marked.count + run.count));
    for (std::uint32_t i = 0; i < run.count; ++i) {
        const RuleIndexEntry* e = &lookup->entries[run.start + i];
        Candidates& to = e->sensitive != 0 ? c->marked : c->plain;
        to.items[to.count++] = e;
    }
    return Err_none;
}

// Looks the element's rules up in the index under its id, its classes, its
// tag name and the rules any element may match, and tests them. With
// kept (null: none) the plain candidates are not tested: kept holds what
// they selected of a sibling with the same names. Without it, *plain
// (null accepted) gets what the plain candidates selected, for siblings.
ErrorNumber matchKeyed(Matched* out, const RuleIndex* index, const LayoutStyleMatcher* m, Umo_Node* node,
                       const SiblingEntry* kept, Matched* plain)
{
    const RuleIndexLookup* lookup = index->lookup;
    const auto* g = reinterpret_cast<const Umo_GroupNode*>(node);
    CandidateRuns runs;
    if (g->extras != nullptr && g->extras->idKey != 0)
        ERR_TRY(addRun(&runs, lookup, g->extras->idKey));
    std::uint32_t previous = 0;
    for (const std::uint32_t* k = g->styleIds; k != nullptr && *k != 0; ++k) {
        if (*k != previous)
            ERR_TRY(addRun(&runs, lookup, *k));
        previous = *k;
    }
    if (g->tag != 0)
        ERR_TRY(addRun(&runs, lookup, g->tag));
    // The root section takes the rules written for the body: it holds the
    // body's classes, id and style attribute.
    if (g->tag != 0 && g->tag == lookup->sectionTag && lookup->bodyTag != 0)
        ERR_TRY(addRun(&runs, lookup, lookup->bodyTag));
    ERR_TRY(addRun(&runs, lookup, 0));
    if (kept != nullptr) {
        ERR_TRY(out->reserve(out->count + kept->count));
        std::copy(kept->rules, kept->rules + kept->count, out->items + out->count);
        out->count += kept->count;
        runs.plain.count = 0;
    }
    // One list: the plain candidates, then the marked ones.
    const std::uint32_t plainCount = runs.plain.count;
    Candidates& c = runs.plain;
    ERR_TRY(c.reserve(plainCount + runs.marked.count));
    std::copy(runs.marked.items, runs.marked.items + runs.marked.count, c.items + plainCount);
    c.count = plainCount + runs.marked.count;
    if (c.count == 0)
        return Err_none;
    SmallArray<std::uint8_t, 128> selected;
    ERR_TRY(selected.reserve(c.count));
    if (m->matchList == nullptr) {
        for (std::uint32_t i = 0; i < c.count; ++i)
            selected.items[i] = m->matches(index->pass, c.items[i]->rule, node) != 0 ? 1 : 0;
    } else {
        SmallArray<const Umo_Rule*, 128> rules;
        ERR_TRY(rules.reserve(c.count));
        for (std::uint32_t i = 0; i < c.count; ++i)
            rules.items[i] = c.items[i]->rule;
        m->matchList(index->pass, rules.items, c.count, node, selected.items);
    }
    for (std::uint32_t i = 0; i < c.count; ++i) {
        if (selected.items[i] == 0)
            continue;
        ERR_TRY(out->add(*c.items[i]));
        if (plain != nullptr && i < plainCount)
            ERR_TRY(plain->add(*c.items[i]));
    }
    return Err_none;
}

// Whether node is a body element whose root section (its parent, or its
// html element's parent) answers to the body's rules.
bool isBodyInSection(Umo_Document* document, Umo_Node* node, StylePool* pool)
{
    const NameDict* names = Umo_Document_getNameDict(document);
    // Most elements are no body: their tag tells, as the pool knows it.
    if (!Umo_Node_isGroup(node) ||
        (LayoutBox_tagKinds(pool, names, reinterpret_cast<const Umo_GroupNode*>(node)->tag) & LayoutTagKind_body) == 0)
        return false;
    auto tagIs = [names](Umo_Node* n, const char* name) {
        if (n == nullptr || !Umo_Node_isGroup(n))
            return false;
        std::uint32_t tag = reinterpret_cast<const Umo_GroupNode*>(n)->tag;
        return tag != 0 && tag <= 0xFFFF && NameDict_idIs(names, static_cast<std::uint16_t>(tag), name);
    };
    if (names == nullptr || !tagIs(node, "body"))
        return false;
    Umo_Node* up = node->parent;
    if (tagIs(up, "html"))
        up = up->parent;
    return tagIs(up, "nimbosection");
}

// Tests every rule of the index.
ErrorNumber matchLinear(Matched* out, Umo_Document* document, Umo_StyleSheetList* list, const LayoutStyleMatcher* m,
                        Umo_Node* node)
{
    if (list->ruleIndex == nullptr)
        ERR_TRY(RuleIndex_build(list, &list->ruleIndex));
    void* pass = nullptr;
    ERR_TRY(m->begin(document, &pass));
    const RuleIndex* index = list->ruleIndex;
    ErrorNumber e = matchIndex(out, index->single, index->singleCount, m, pass, node);
    if (e == Err_none)
        e = matchIndex(out, index->multi, index->multiCount, m, pass, node);
    m->end(pass);
    return e;
}

bool sameIds(const std::uint32_t* a, const std::uint32_t* b)
{
    if (a == nullptr || b == nullptr)
        return (a == nullptr || *a == 0) && (b == nullptr || *b == 0);
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

bool hasId(const Umo_GroupNode* g)
{
    return g->extras != nullptr && g->extras->idKey != 0;
}

// No id, no presentational attributes' rule, no style attribute: nothing
// but the element's names and place reach the cascade.
bool withoutOwnRules(const Umo_GroupNode* g)
{
    const Umo_GroupExtras* x = g->extras;
    return x == nullptr || (x->idKey == 0 && x->ruleSlot[1] == nullptr && x->ruleSlot[2] == nullptr);
}

// Whether the element's parent stands for the entry's: the same node, or
// a sibling of it with the same names (neither with an id), which every
// plain rule tests as it tests the other.
bool likeParent(const SiblingEntry& e, const Umo_Node* node)
{
    const Umo_Node* parent = node->parent;
    if (parent == e.parent)
        return true;
    if (e.grandparent == nullptr || !Umo_Node_isGroup(parent) ||
        parent->parent != e.grandparent)
        return false;
    const auto* p = reinterpret_cast<const Umo_GroupNode*>(parent);
    return p->tag == e.parentTag && !hasId(p) && sameIds(p->styleIds, e.parentIds);
}

// The entry node may take its rules from; null when none.
const SiblingEntry* siblingHit(const SiblingRules* s, const RuleIndex* index, const Umo_Node* node)
{
    const auto* g = reinterpret_cast<const Umo_GroupNode*>(node);
    if (s == nullptr || node->parent == nullptr || hasId(g))
        return nullptr;
    const SiblingEntry& e = s->entries[kindSlot(node)];
    if (e.valid && e.tag == g->tag && e.index == index && e.pass == index->pass && e.names == index->names &&
        sameIds(g->styleIds, e.styleIds) && likeParent(e, node))
        return &e;
    return nullptr;
}

// Copies the zero-terminated ids into *copy (of *capacity), grown when short.
// 1 out of memory.
ErrorNumber copyIds(const std::uint32_t* ids, std::uint32_t** copy, std::uint32_t* capacity)
{
    std::uint32_t n = 0;
    while (ids != nullptr && ids[n] != 0)
        ++n;
    if (n + 1 > *capacity) {
        auto* grown = static_cast<std::uint32_t*>(Heap_realloc(*copy, (n + 1) * sizeof(std::uint32_t)));
        if (grown == nullptr)
            return Err_outOfMemory;
        *copy = grown;
        *capacity = n + 1;
    }
    std::copy(ids, ids + n, *copy);
    (*copy)[n] = 0;
    return Err_none;
}

// Keeps what node's plain candidates matched for its siblings (nothing for
// an element with an id). 1 out of memory (the entry is left unused).
ErrorNumber keepForSiblings(SiblingRules* s, const RuleIndex* index, const Umo_Node* node, const Matched& matched)
{
    const auto* g = reinterpret_cast<const Umo_GroupNode*>(node);
    if (hasId(g) || node->parent == nullptr)
        return Err_none;
    SiblingEntry& e = s->entries[kindSlot(node)];
    e.valid = false;
    ERR_TRY(copyIds(g->styleIds, &e.styleIds, &e.styleIdCapacity));
    const Umo_Node* parent = node->parent;
    e.grandparent = nullptr;
    if (Umo_Node_isGroup(parent) &&
        !hasId(reinterpret_cast<const Umo_GroupNode*>(parent)) && parent->parent != nullptr) {
        const auto* p = reinterpret_cast<const Umo_GroupNode*>(parent);
        ERR_TRY(copyIds(p->styleIds, &e.parentIds, &e.parentIdCapacity));
        e.parentTag = p->tag;
        e.grandparent = parent->parent;
    }
    if (matched.count > e.capacity) {
        auto* grown = static_cast<RuleIndexEntry*>(Heap_realloc(e.rules, matched.count * sizeof(RuleIndexEntry)));
        if (grown == nullptr)
            return Err_outOfMemory;
        e.rules = grown;
        e.capacity = matched.count;
    }
    std::copy(matched.items, matched.items + matched.count, e.rules);
    e.count = matched.count;
    e.index = index;
    e.pass = index->pass;
    e.names = index->names;
    e.parent = node->parent;
    e.tag = g->tag;
    e.valid = true;
    return Err_none;
}

// The rules of the document's sheets that select node, sorted. With
// siblings (null: none) an element takes the rules a sibling of the same
// names matched just before it, when they may be shared. held: the calling
// thread holds the sheets' locks already (a layout pass holds them for all
// its boxes), else they are taken for the match.
ErrorNumber matchRules(Matched* out, Umo_Document* document, Umo_Node* node, SiblingRules* siblings,
                       const void* held)
{
    EngineContext* ctx = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    const LayoutStyleMatcher* m = ctx != nullptr ? __atomic_load_n(&ctx->styleMatcher, __ATOMIC_ACQUIRE) : nullptr;
    Umo_StyleSheetList* list = document != nullptr ? Umo_Document_getStyleSheets(document) : nullptr;
    if (m == nullptr || list == nullptr || list->count == 0)
        return Err_none;
    const bool lock = held != list;
    if (lock)
        enterSheets(list);
    ErrorNumber e = Err_none;
    if (m->ruleKey != nullptr && g_linear.load() == 0) {
        RuleIndex* index = nullptr;
        e = keyedIndex(document, list, m, &index);
        const SiblingEntry* kept = e == Err_none ? siblingHit(siblings, index, node) : nullptr;
        Matched plain;
        if (e == Err_none)
            e = matchKeyed(out, index, m, node, kept, kept == nullptr && siblings != nullptr ? &plain : nullptr);
        if (e == Err_none) {
            sortMatched(out);
            if (kept == nullptr && siblings != nullptr)
                e = keepForSiblings(siblings, index, node, plain);
        }
    } else {
        e = matchLinear(out, document, list, m, node);
        if (e == Err_none)
            sortMatched(out);
    }
    if (lock)
        leaveSheets(list);
    return e;
}

ErrorNumber applyRange(LayoutBox* box, const Matched& m, std::int32_t low, std::int32_t high, std::uint16_t level)
{
    for (std::uint32_t i = 0; i < m.count; ++i) {
        std::int32_t p = m.items[i].rule->priority;
        if (p >= low && p < high)
            ERR_TRY(LayoutBox_applyRule(box, m.items[i].rule, level));
    }
    return Err_none;
}

}  // namespace

void LayoutStyle_setMatcher(EngineContext* ctx, const LayoutStyleMatcher* matcher)
{
    __atomic_store_n(&ctx->styleMatcher, matcher, __ATOMIC_RELEASE);
}

void LayoutStyle_setLinearScan(int on)
{
    g_linear.store(on != 0 ? 1 : 0);
}

ErrorNumber LayoutBox_applyRule(LayoutBox* box, const Umo_Rule* rule, std::uint16_t level)
{
    for (const Umo_Property* p = rule != nullptr ? rule->firstProperty : nullptr; p != nullptr; p = p->next) {
        if (p->id >= UmoProp_count)
            continue;
        // A value set before yields as to any declaration, "inherit" too: an
        // important one only to an important one (and one of the user's
        // sheet not to the author's), a table display only to "none".
        const Umo_PropertyValue* old = box->slots[p->id];
        if (isOwn(box, old) && old->type != 0) {
            bool oldImportant = (old->flags & UmoFlag_important) != 0;
            bool newImportant = (p->flags & UmoFlag_important) != 0;
            if (oldImportant && !newImportant)
                continue;
            if (oldImportant && (old->flags & CascadeLevel_mask) == CascadeLevel_user && level == CascadeLevel_author)
                continue;
            // "none" still hides a picture, a control or a table part.
            if (p->id == UmoProp_display && isFixedDisplay(old->type) && p->type != kDisplayNone)
                continue;
        }
        const auto important = static_cast<std::uint16_t>(p->flags & UmoFlag_important);
        if (p->type == UmoKw_inherit) {
            if (p->id == UmoProp_zIndex) {
                Umo_PropertyValue zero{UmoProp_zIndex, UmoType_integer, static_cast<std::uint16_t>(important | level),
                                       {0, 0}};
                ERR_TRY(LayoutBox_setOwnValue(box, &zero));
                continue;
            }
            if (p->id >= UmoProp_borderTopWidth && p->id <= UmoProp_borderLeftWidth && box->parent != nullptr &&
                LayoutBox_getBorderStyle(box->parent, p->id - (UmoProp_borderTopWidth - UmoProp_borderTopStyle)) ==
                    0) {
                // A border width is 0 where the border has no style: the
                // parent's "medium" without a border style is no width to
                // take.
                Umo_PropertyValue zero{p->id, UmoType_length, static_cast<std::uint16_t>(important | level), {0, 0}};
                ERR_TRY(LayoutBox_setOwnValue(box, &zero));
                continue;
            }
            LayoutBox_inheritSlot(box, p->id);
            if (important != 0 && box->parent != nullptr) {
                // An important "inherit" holds its ground as any important
                // value does: the value the parent reads (a border colour
                // its text colour when it has none of its own) becomes the
                // box's own, marked important at this level. Without a
                // parent (a column's rules, which its cells take) the slot
                // keeps reading the default, as no value of the box's own.
                std::uint32_t type = 0;
                std::intptr_t data[2] = {0, 0};
                LayoutBox_getProperty(box->parent, p->id, &type, data);
                Umo_PropertyValue v{p->id, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(important | level),
                                    {data[0], data[1]}};
                ERR_TRY(LayoutBox_setOwnValue(box, &v));
            }
            continue;
        }
        Umo_PropertyValue v{p->id, p->type,
                            static_cast<std::uint16_t>((p->flags & ~CascadeLevel_mask) | level), {p->data0, p->data1}};
        ERR_TRY(LayoutBox_setOwnValue(box, &v));
    }
    return Err_none;
}

namespace {

// The matcher and sheets of document's cascade: null matcher when only the
// rule slots apply.
const LayoutStyleMatcher* cascadeMatcher(Umo_Document* document, Umo_StyleSheetList** list)
{
    EngineContext* ctx = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    const LayoutStyleMatcher* m = ctx != nullptr ? __atomic_load_n(&ctx->styleMatcher, __ATOMIC_ACQUIRE) : nullptr;
    *list = document != nullptr ? Umo_Document_getStyleSheets(document) : nullptr;
    return m != nullptr && *list != nullptr && (*list)->count != 0 ? m : nullptr;
}

// Adds the marked entries of key's run to marks; false when they are too many.
bool addMarked(LayoutCascadeMarks* marks, const RuleIndexLookup* lookup, std::uint32_t key)
{
    RuleIndexRun run = RuleIndex_run(lookup, key);
    for (std::uint32_t i = 0; run.sensitive != 0 && i < run.count; ++i) {
        const RuleIndexEntry& e = lookup->entries[run.start + i];
        if (e.sensitive == 0)
            continue;
        if (marks->count == LayoutCascadeMarks::capacity)
            return false;
        marks->rules[marks->count++] = e.rule;
    }
    return true;
}

}  // namespace

bool LayoutCascade_styleFromNames(Umo_Document* document, Umo_Node* node, const void* held,
                                  LayoutCascadeMarks* marks)
{
    marks->count = 0;
    if (node == nullptr || !Umo_Node_isGroup(node))
        return false;
    const auto* g = reinterpret_cast<const Umo_GroupNode*>(node);
    if (!withoutOwnRules(g))
        return false;
    Umo_StyleSheetList* list = nullptr;
    const LayoutStyleMatcher* m = cascadeMatcher(document, &list);
    if (m == nullptr)
        return true;  // only the rule slots apply, and there are none
    if (m->ruleKey == nullptr || m->siblingSensitive == nullptr || g_linear.load() != 0)
        return false;
    const bool lock = held != list;
    if (lock)
        enterSheets(list);
    RuleIndex* index = nullptr;
    bool plain = keyedIndex(document, list, m, &index) == Err_none && index->lookup != nullptr;
    if (plain) {
        const RuleIndexLookup* lookup = index->lookup;
        // The root section takes the body's rules besides its own.
        plain = (g->tag == 0 || g->tag != lookup->sectionTag) && addMarked(marks, lookup, 0) &&
                (g->tag == 0 || addMarked(marks, lookup, g->tag));
        std::uint32_t previous = 0;
        for (const std::uint32_t* k = g->styleIds; plain && k != nullptr && *k != 0; previous = *k++)
            plain = *k == previous || addMarked(marks, lookup, *k);
        for (std::uint32_t i = 0; plain && i < marks->count; ++i)
            marks->selected[i] = m->matches(index->pass, marks->rules[i], node) != 0 ? 1 : 0;
    }
    if (lock)
        leaveSheets(list);
    return plain;
}

bool LayoutCascade_sameMarks(Umo_Document* document, Umo_Node* node, const LayoutCascadeMarks* marks,
                             const void* held)
{
    if (marks->count == 0)
        return true;
    Umo_StyleSheetList* list = nullptr;
    const LayoutStyleMatcher* m = cascadeMatcher(document, &list);
    if (m == nullptr)
        return false;
    const bool lock = held != list;
    if (lock)
        enterSheets(list);
    RuleIndex* index = nullptr;
    bool same = keyedIndex(document, list, m, &index) == Err_none;
    for (std::uint32_t i = 0; same && i < marks->count; ++i)
        same = (m->matches(index->pass, marks->rules[i], node) != 0 ? 1 : 0) == marks->selected[i];
    if (lock)
        leaveSheets(list);
    return same;
}

bool LayoutCascade_likeElement(const Umo_Node* node, const Umo_Node* other)
{
    if (node == nullptr || other == nullptr || !Umo_Node_isGroup(node) || !Umo_Node_isGroup(other))
        return false;
    const auto* a = reinterpret_cast<const Umo_GroupNode*>(node);
    const auto* b = reinterpret_cast<const Umo_GroupNode*>(other);
    if (a->tag != b->tag || !withoutOwnRules(b) || !sameIds(a->styleIds, b->styleIds))
        return false;
    const Umo_Node* p = node->parent;
    const Umo_Node* q = other->parent;
    if (p == q)
        return true;
    // Cousins: the parents are siblings of the same names.
    if (p == nullptr || q == nullptr || p->parent == nullptr || p->parent != q->parent || !Umo_Node_isGroup(p) ||
        !Umo_Node_isGroup(q))
        return false;
    const auto* pg = reinterpret_cast<const Umo_GroupNode*>(p);
    const auto* qg = reinterpret_cast<const Umo_GroupNode*>(q);
    return pg->tag == qg->tag && !hasId(pg) && !hasId(qg) && sameIds(pg->styleIds, qg->styleIds);
}

void* LayoutCascade_newSiblingRules()
{
    return Heap_calloc(1, sizeof(SiblingRules));
}

void LayoutCascade_freeSiblingRules(void* kept)
{
    auto* s = static_cast<SiblingRules*>(kept);
    if (s == nullptr)
        return;
    for (SiblingEntry& e : s->entries) {
        Heap_free(e.styleIds);
        Heap_free(e.parentIds);
        Heap_free(e.rules);
    }
    Heap_free(s);
}

ErrorNumber LayoutBox_cascade(LayoutBox* box, Umo_Node* node)
{
    return LayoutBox_cascadeInPool(box, node, nullptr);
}

ErrorNumber LayoutBox_cascadeInPool(LayoutBox* box, Umo_Node* node, StylePool* pool)
{
    auto* siblings = pool != nullptr ? static_cast<SiblingRules*>(pool->siblingRules) : nullptr;
    Matched matched;
    ERR_TRY(matchRules(&matched, box->document, node, siblings, pool != nullptr ? pool->sheetsHeld : nullptr));
    const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(node)->extras;
    ERR_TRY(applyRange(box, matched, INT32_MIN, 1000, CascadeLevel_default));
    // A page's body element inside the root section keeps the built-in
    // rules (a block) only: the section took the body's rules, its margins,
    // borders and background, and they apply once.
    if (isBodyInSection(box->document, node, pool))
        return Err_none;
    ERR_TRY(applyRange(box, matched, 1000, 2000, CascadeLevel_user));
    // The presentational attributes' rule comes before the author sheets.
    // Slot 0 keeps the attributes as written (property ids are attribute
    // ids there) for writing markup back; it is not style.
    if (extras != nullptr)
        ERR_TRY(LayoutBox_applyRule(box, extras->ruleSlot[1], CascadeLevel_slots));
    ERR_TRY(applyRange(box, matched, 2000, INT32_MAX, CascadeLevel_author));
    if (extras != nullptr)
        ERR_TRY(LayoutBox_applyRule(box, extras->ruleSlot[2], CascadeLevel_slots));
    return Err_none;
}
