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

ErrorNumber addRun(Candidates* c, const RuleIndexLookup* lookup, std::uint32_t key)
{
    RuleIndexRun run = RuleIndex_run(lookup, key);
    if (run.count == 0)
        return Err_none;
    ERR_TRY(c->reserve(c->count + run.count));
    for (std::uint32_t i = 0; i < run.count; ++i)
        c->items[c->count++] = &lookup->entries[run.start + i];
    return Err_none;
}

// Looks the element's rules up under its id, its classes, its tag name and
// the rules any element may match, and tests them.
ErrorNumber matchKeyed(Matched* out, Umo_Document* document, Umo_StyleSheetList* list, const LayoutStyleMatcher* m,
                       Umo_Node* node)
{
    RuleIndex* index = nullptr;
    ERR_TRY(keyedIndex(document, list, m, &index));
    const RuleIndexLookup* lookup = index->lookup;
    const auto* g = reinterpret_cast<const Umo_GroupNode*>(node);
    Candidates c;
    if (g->extras != nullptr && g->extras->idKey != 0)
        ERR_TRY(addRun(&c, lookup, g->extras->idKey));
    std::uint32_t previous = 0;
    for (const std::uint32_t* k = g->styleIds; k != nullptr && *k != 0; ++k) {
        if (*k != previous)
            ERR_TRY(addRun(&c, lookup, *k));
        previous = *k;
    }
    if (g->tag != 0)
        ERR_TRY(addRun(&c, lookup, g->tag));
    // The root section takes the rules written for the body: it holds the
    // body's classes, id and style attribute.
    if (g->tag != 0 && g->tag == lookup->sectionTag && lookup->bodyTag != 0)
        ERR_TRY(addRun(&c, lookup, lookup->bodyTag));
    ERR_TRY(addRun(&c, lookup, 0));
    if (c.count == 0)
        return Err_none;
    if (m->matchList == nullptr) {
        for (std::uint32_t i = 0; i < c.count; ++i)
            if (m->matches(index->pass, c.items[i]->rule, node) != 0)
                ERR_TRY(out->add(*c.items[i]));
        return Err_none;
    }
    SmallArray<const Umo_Rule*, 128> rules;
    SmallArray<std::uint8_t, 128> selected;
    ERR_TRY(rules.reserve(c.count));
    ERR_TRY(selected.reserve(c.count));
    for (std::uint32_t i = 0; i < c.count; ++i)
        rules.items[i] = c.items[i]->rule;
    m->matchList(index->pass, rules.items, c.count, node, selected.items);
    for (std::uint32_t i = 0; i < c.count; ++i)
        if (selected.items[i] != 0)
            ERR_TRY(out->add(*c.items[i]));
    return Err_none;
}

// Whether node is a body element whose root section (its parent, or its
// html element's parent) answers to the body's rules.
bool isBodyInSection(Umo_Document* document, Umo_Node* node)
{
    const NameDict* names = Umo_Document_getNameDict(document);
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

// The rules of the document's sheets that select node, sorted.
ErrorNumber matchRules(Matched* out, Umo_Document* document, Umo_Node* node)
{
    EngineContext* ctx = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    const LayoutStyleMatcher* m = ctx != nullptr ? __atomic_load_n(&ctx->styleMatcher, __ATOMIC_ACQUIRE) : nullptr;
    Umo_StyleSheetList* list = document != nullptr ? Umo_Document_getStyleSheets(document) : nullptr;
    if (m == nullptr || list == nullptr || list->count == 0)
        return Err_none;
    enterSheets(list);
    ErrorNumber e = m->ruleKey != nullptr && g_linear.load() == 0 ? matchKeyed(out, document, list, m, node)
                                                                   : matchLinear(out, document, list, m, node);
    leaveSheets(list);
    ERR_TRY(e);
    sortMatched(out);
    return Err_none;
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

ErrorNumber LayoutBox_cascade(LayoutBox* box, Umo_Node* node)
{
    Matched matched;
    ERR_TRY(matchRules(&matched, box->document, node));
    const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(node)->extras;
    ERR_TRY(applyRange(box, matched, INT32_MIN, 1000, CascadeLevel_default));
    // A page's body element inside the root section keeps the built-in
    // rules (a block) only: the section took the body's rules, its margins,
    // borders and background, and they apply once.
    if (isBodyInSection(box->document, node))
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
