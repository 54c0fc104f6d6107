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

// Binary search for the first entry of the key, then a walk to the end of its run, so the array
// must already be sorted by key. An empty array or an absent key visits nothing and gives
// Err_none; the first error from visit ends the walk.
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

std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask)
{
    // The product wraps at 32 bits and its low 8 bits are dropped before masking. With mask 15,
    // key 1 gives 0x9E3779 and slot 9, key 2 gives 0x3C6EF3 and slot 3.
    return (key * 0x9E3779B1u >> 8) & mask;
}

// The lookup table of a keyed index: the entries of both arrays, by key and
// then in the cascade's order, and a slot per key. One block.
ErrorNumber buildLookup(RuleIndex* index)
{
    std::uint32_t n = index->singleCount + index->multiCount;
    // A power of two, so that slots - 1 works as a mask, and at least twice the entries, so that
    // empty slots remain to end every probe. 20 entries get 64 slots.
    std::uint64_t slots = 16;
    while (slots < std::uint64_t{n} * 2)
        slots *= 2;
    std::uint64_t bytes = sizeof(RuleIndexLookup) + slots * sizeof(RuleIndexRun) + std::uint64_t{n} * sizeof(RuleIndexEntry);
    if (bytes > UINT32_MAX)
        return Err_outOfMemory;
    // Zeroed memory matters: a count of 0 marks a slot as empty, and leaves the run for key 0
    // empty when no rule has that key.
    auto* block = static_cast<unsigned char*>(Heap_calloc(1, bytes));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* lookup = reinterpret_cast<RuleIndexLookup*>(block);
    lookup->slots = reinterpret_cast<RuleIndexRun*>(block + sizeof(RuleIndexLookup));
    lookup->entries = reinterpret_cast<RuleIndexEntry*>(block + sizeof(RuleIndexLookup) + slots * sizeof(RuleIndexRun));
    lookup->slotMask = static_cast<std::uint32_t>(slots - 1);
    RuleIndexEntry* e = lookup->entries;
    std::copy(index->single, index->single + index->singleCount, e);
    std::copy(index->multi, index->multi + index->multiCount, e + index->singleCount);
    // Sequence numbers are unique, so no two entries tie and an unstable sort is enough.
    std::sort(e, e + n, [](const RuleIndexEntry& a, const RuleIndexEntry& b) {
        if (a.key != b.key)
            return a.key < b.key;
        if (a.rule->priority != b.rule->priority)
            return a.rule->priority < b.rule->priority;
        return a.sequence < b.sequence;
    });
    // One run per distinct key: sorted keys 0, 0, 5, 7, 7 give runs of start 0 count 2, start 2
    // count 1 and start 3 count 2.
    for (std::uint32_t i = 0; i < n;) {
        std::uint32_t j = i;
        while (j < n && e[j].key == e[i].key)
            ++j;
        RuleIndexRun run{e[i].key, i, j - i, 0};
        if (run.key == 0) {
            lookup->any = run;
        } else {
            std::uint32_t at = slotOf(run.key, lookup->slotMask);
            // Each key arrives here once, so a taken slot belongs to another key and the probe
            // just steps on, wrapping at the end.
            while (lookup->slots[at].count != 0)
                at = (at + 1) & lookup->slotMask;
            lookup->slots[at] = run;
        }
        i = j;
    }
    index->lookup = lookup;
    return Err_none;
}

}  // namespace

// Probes with the same hash and step as buildLookup; reaching an empty slot proves the key absent,
// and the result is then a run of count 0. The run's start indexes lookup->entries.
RuleIndexRun RuleIndex_run(const RuleIndexLookup* lookup, std::uint32_t key)
{
    if (key == 0)
        return lookup->any;
    for (std::uint32_t at = slotOf(key, lookup->slotMask);; at = (at + 1) & lookup->slotMask) {
        const RuleIndexRun& r = lookup->slots[at];
        if (r.count == 0 || r.key == key)
            return r.count != 0 ? r : RuleIndexRun{key, 0, 0, 0};
    }
}

// Sets the flag on each entry and, on its run, whether at least one entry has it. A null callback
// marks everything sensitive. Flags are computed afresh, so it can be called again.
void RuleIndex_markSensitive(RuleIndexLookup* lookup, int (*sensitive)(const Umo_Rule* rule))
{
    auto mark = [&](RuleIndexRun& run) {
        run.sensitive = 0;
        for (std::uint32_t i = 0; i < run.count; ++i) {
            RuleIndexEntry& e = lookup->entries[run.start + i];
            e.sensitive = sensitive == nullptr || sensitive(e.rule) != 0 ? 1 : 0;
            run.sensitive |= e.sensitive;
        }
    };
    mark(lookup->any);
    for (std::uint32_t at = 0; at <= lookup->slotMask; ++at)
        if (lookup->slots[at].count != 0)
            mark(lookup->slots[at]);
}

// Counts the rules, allocates exact arrays, then fills them in a second pass over the same sheets,
// which must not change in between. On failure *out stays null and what was allocated is freed.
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
    // This bound also keeps the counts, the sequence numbers and the array sizes within 32 bits.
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
        // The index was zeroed, so arrays not yet allocated are null here.
        RuleIndex_free(index);
        return Err_outOfMemory;
    }
    // Numbered across all sheets and both arrays, so that buildLookup can order a single-part rule
    // against a multi-part one.
    std::uint32_t sequence = 0;
    for (std::uint32_t s = 0; list->sheets != nullptr && s < list->count; ++s) {
        for (const Umo_Rule* r = list->sheets[s]->firstRule; r != nullptr; r = r->next) {
            RuleIndexEntry e{r, sequence++, 0, 0};
            if (key != nullptr) {
                int complete = 1;
                e.key = key(data, r, &complete);
                // One rule without a complete key marks the whole index.
                if (complete == 0)
                    index->incomplete = 1;
            } else {
                e.key = r->firstPart != nullptr ? r->firstPart->value : 0;
            }
            // Must stay the same test as in the counting pass, or an array would overflow.
            if (r->firstPart != nullptr && r->firstPart->next != nullptr)
                index->multi[index->multiCount++] = e;
            else
                index->single[index->singleCount++] = e;
        }
    }
    sortByKey(index->single, index->singleCount);
    sortByKey(index->multi, index->multiCount);
    index->keyed = key != nullptr ? 1 : 0;
    if (key != nullptr) {
        ErrorNumber e = buildLookup(index);
        if (e != Err_none) {
            RuleIndex_free(index);
            return e;
        }
    }
    *out = index;
    return Err_none;
}

// Matches among single-part rules come first, then multi-part ones, each in sheet order and
// without regard to priority. Rules under key 0 are visited only when key is 0.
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
    // An open pass is ended while the index's arrays still exist.
    if (index->pass != nullptr && index->matcher != nullptr)
        index->matcher->end(index->pass);
    Heap_free(index->single);
    Heap_free(index->multi);
    // Slots and entries lie in the same block as the lookup, so this frees them too.
    Heap_free(index->lookup);
    Heap_free(index);
}
