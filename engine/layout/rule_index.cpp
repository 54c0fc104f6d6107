// Building the rule index of a document's style sheets.
#include "engine/layout/rule_index.h"

#include <algorithm>

#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "platform/heap.h"

namespace {

std::uint32_t keyOf(const RuleIndexEntry& e)
{
    return e.rule->firstPart != nullptr ? e.rule->firstPart->value : 0;
}

// Stable, so rules of equal keys keep their sheet order.
void sortByKey(RuleIndexEntry* a, std::uint32_t n)
{
    std::stable_sort(a, a + n, [](const RuleIndexEntry& x, const RuleIndexEntry& y) { return keyOf(x) < keyOf(y); });
}

}  // namespace

ErrorNumber RuleIndex_build(const Umo_StyleSheetList* list, RuleIndex** out)
{
    *out = nullptr;
    std::uint64_t single = 0, multi = 0;
    for (std::uint32_t s = 0; list->sheets != nullptr && s < list->count; ++s) {
        for (const Umo_Rule* r = list->sheets[s]->firstRule; r != nullptr; r = r->next) {
            if (r->firstPart != nullptr && r->firstPart->next != nullptr)
                ++multi;
            else
                ++single;
        }
    }
    if (single + multi > UINT32_MAX / sizeof(RuleIndexEntry))
        return Err_outOfMemory;
    auto* index = static_cast<RuleIndex*>(Heap_calloc(1, sizeof(RuleIndex)));
    if (index == nullptr)
        return Err_outOfMemory;
    if (single > 0)
        index->single = static_cast<RuleIndexEntry*>(Heap_alloc(single * sizeof(RuleIndexEntry)));
    if (multi > 0)
        index->multi = static_cast<RuleIndexEntry*>(Heap_alloc(multi * sizeof(RuleIndexEntry)));
    if ((single > 0 && index->single == nullptr) || (multi > 0 && index->multi == nullptr)) {
        RuleIndex_free(index);
        return Err_outOfMemory;
    }
    std::uint32_t sequence = 0;
    for (std::uint32_t s = 0; list->sheets != nullptr && s < list->count; ++s) {
        for (const Umo_Rule* r = list->sheets[s]->firstRule; r != nullptr; r = r->next) {
            RuleIndexEntry e{r, sequence++};
            if (r->firstPart != nullptr && r->firstPart->next != nullptr)
                index->multi[index->multiCount++] = e;
            else
                index->single[index->singleCount++] = e;
        }
    }
    sortByKey(index->single, index->singleCount);
    sortByKey(index->multi, index->multiCount);
    *out = index;
    return Err_none;
}

void RuleIndex_free(RuleIndex* index)
{
    if (index == nullptr)
        return;
    Heap_free(index->single);
    Heap_free(index->multi);
    Heap_free(index);
}
