// Building the rule index of a document's style sheets.
#include "engine/layout/rule_index.h"

#include <algorithm>

#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/cascade.h"
#include "platform/heap.h"

namespace {

// Stable, so rules of equal keys keep their sheet order.
void sortByKey(RuleIndexEntry* a, std::uint32_t n)
{
    std::stable_sort(a, a + n, [](const RuleIndexEntry& x, const RuleIndexEntry& y) { return x.key < y.key; });
}

ErrorNumber visitRange(const RuleIndexEntry* a, std::uint32_t n, std::uint32_t key,
                       ErrorNumber (*visit)(void*, const RuleIndexEntry*), void* data)
{
    const RuleIndexEntry* end = a + n;
    const RuleIndexEntry* at =
        std::lower_bound(a, end, key, [](const RuleIndexEntry& e, std::uint32_t k) { return e.key < k; });
    for (; at != end && at->key == key; ++at)
        ERR_TRY(visit(data, at));
    return Err_none;
}

}  // namespace

ErrorNumber RuleIndex_build(const Umo_StyleSheetList* list, RuleIndex** out, RuleIndexKey key, void* data)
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
            RuleIndexEntry e{r, sequence++, 0};
            if (key != nullptr) {
                int complete = 1;
                e.key = key(data, r, &complete);
                if (complete == 0)
                    index->incomplete = 1;
            } else {
                e.key = r->firstPart != nullptr ? r->firstPart->value : 0;
            }
            if (r->firstPart != nullptr && r->firstPart->next != nullptr)
                index->multi[index->multiCount++] = e;
            else
                index->single[index->singleCount++] = e;
        }
    }
    sortByKey(index->single, index->singleCount);
    sortByKey(index->multi, index->multiCount);
    index->keyed = key != nullptr ? 1 : 0;
    *out = index;
    return Err_none;
}

ErrorNumber RuleIndex_forKey(const RuleIndex* index, std::uint32_t key,
                            ErrorNumber (*visit)(void* data, const RuleIndexEntry* entry), void* data)
{
    ERR_TRY(visitRange(index->single, index->singleCount, key, visit, data));
    return visitRange(index->multi, index->multiCount, key, visit, data);
}

void RuleIndex_free(RuleIndex* index)
{
    if (index == nullptr)
        return;
    if (index->pass != nullptr && index->matcher != nullptr)
        index->matcher->end(index->pass);
    Heap_free(index->single);
    Heap_free(index->multi);
    Heap_free(index);
}
