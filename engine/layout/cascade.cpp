// The cascade: matched rules sorted by priority and sequence, applied at
// their levels between the element's rule slots.
#include "engine/layout/cascade.h"

#include <algorithm>
#include <atomic>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/rule_index.h"
#include "platform/heap.h"

namespace {

std::atomic<const LayoutStyleMatcher*> g_matcher{nullptr};

bool isOwn(const LayoutBox* box, const Umo_PropertyValue* slot)
{
    return box->own != nullptr && slot >= box->own && slot < box->own + box->ownCount;
}

bool isFixedDisplay(std::uint32_t type)
{
    return type == UmoKw_table || type == UmoKw_tableRow || type == UmoKw_tableCell || type == 173 || type == 175;
}

// A growable array of matched entries.
struct Matched {
    RuleIndexEntry* entries = nullptr;
    std::uint32_t count = 0, capacity = 0;
    ~Matched() { Heap_free(entries); }
    ErrorNumber add(const RuleIndexEntry& e)
    {
        if (count == capacity) {
            std::uint32_t grown = capacity == 0 ? 16 : capacity * 2;
            if (grown > UINT32_MAX / sizeof(RuleIndexEntry) / 2)
                return Err_outOfMemory;
            auto* p = static_cast<RuleIndexEntry*>(Heap_realloc(entries, grown * sizeof(RuleIndexEntry)));
            if (p == nullptr)
                return Err_outOfMemory;
            entries = p;
            capacity = grown;
        }
        entries[count++] = e;
        return Err_none;
    }
};

ErrorNumber matchIndex(Matched* out, const RuleIndexEntry* entries, std::uint32_t n, const LayoutStyleMatcher* m,
                       void* pass, Umo_Node* node)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        if (m->matches(pass, entries[i].rule, node) != 0)
            ERR_TRY(out->add(entries[i]));
    }
    return Err_none;
}

// The rules of the document's sheets that select node, sorted.
ErrorNumber matchRules(Matched* out, Umo_Document* document, Umo_Node* node)
{
    const LayoutStyleMatcher* m = g_matcher.load();
    Umo_StyleSheetList* list = document != nullptr ? Umo_Document_getStyleSheets(document) : nullptr;
    if (m == nullptr || list == nullptr || list->count == 0)
        return Err_none;
    if (list->ruleIndex == nullptr)
        ERR_TRY(RuleIndex_build(list, &list->ruleIndex));
    void* pass = nullptr;
    ERR_TRY(m->begin(document, &pass));
    const RuleIndex* index = list->ruleIndex;
    ErrorNumber e = matchIndex(out, index->single, index->singleCount, m, pass, node);
    if (e == Err_none)
        e = matchIndex(out, index->multi, index->multiCount, m, pass, node);
    m->end(pass);
    ERR_TRY(e);
    std::stable_sort(out->entries, out->entries + out->count, [](const RuleIndexEntry& a, const RuleIndexEntry& b) {
        return a.rule->priority != b.rule->priority ? a.rule->priority < b.rule->priority : a.sequence < b.sequence;
    });
    return Err_none;
}

ErrorNumber applyRange(LayoutBox* box, const Matched& m, std::int32_t low, std::int32_t high, std::uint16_t level)
{
    for (std::uint32_t i = 0; i < m.count; ++i) {
        std::int32_t p = m.entries[i].rule->priority;
        if (p >= low && p < high)
            ERR_TRY(LayoutBox_applyRule(box, m.entries[i].rule, level));
    }
    return Err_none;
}

}  // namespace

void LayoutStyle_setMatcher(const LayoutStyleMatcher* matcher)
{
    g_matcher.store(matcher);
}

ErrorNumber LayoutBox_applyRule(LayoutBox* box, const Umo_Rule* rule, std::uint16_t level)
{
    for (const Umo_Property* p = rule != nullptr ? rule->firstProperty : nullptr; p != nullptr; p = p->next) {
        if (p->id >= UmoProp_count)
            continue;
        if (p->type == UmoKw_inherit) {
            if (p->id == UmoProp_zIndex) {
                Umo_PropertyValue zero{UmoProp_zIndex, UmoType_integer, level, {0, 0}};
                ERR_TRY(LayoutBox_setOwnValue(box, &zero));
                continue;
            }
            const Umo_PropertyValue* from = box->parent != nullptr ? box->parent->slots[p->id] : nullptr;
            if (from == nullptr || from->id != p->id)
                from = LayoutBox_defaults()->slots[p->id];
            box->slots[p->id] = from;
            continue;
        }
        const Umo_PropertyValue* old = box->slots[p->id];
        if (isOwn(box, old) && old->type != 0) {
            bool oldImportant = (old->flags & UmoFlag_important) != 0;
            bool newImportant = (p->flags & UmoFlag_important) != 0;
            if (oldImportant && !newImportant)
                continue;
            if (oldImportant && (old->flags & CascadeLevel_mask) == CascadeLevel_user && level == CascadeLevel_author)
                continue;
            if (p->id == UmoProp_display && isFixedDisplay(old->type))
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
