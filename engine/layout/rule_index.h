// The rule index of a document's style sheets: every rule with its sequence
// number, single-part selectors apart from multi-part ones, each array in
// the order of its entries' keys (sheet order among equals). Without a key
// function an entry's key is the name id of its first selector part; with
// one it is the name an element must carry for the rule to select it, so an
// element is tested only against the rules filed under its own names.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct LayoutStyleMatcher;
struct Umo_Rule;
struct Umo_StyleSheetList;

struct RuleIndexEntry {
    const Umo_Rule* rule;
    std::uint32_t sequence;  // order of the rule over all the sheets
    std::uint32_t key;
    // In a lookup table: 1 when the rule asks more of an element than its
    // names (LayoutStyleMatcher::siblingSensitive, RuleIndex_markSensitive).
    std::uint32_t sensitive;
};

// The entries of one key in RuleIndexLookup::entries.
struct RuleIndexRun {
    std::uint32_t key;
    std::uint32_t start;
    std::uint32_t count;  // 0: a free slot
    // 1 when an entry of the run is marked sensitive.
    std::uint32_t sensitive;
};

// The keyed index's table from a key to its entries: every entry once, the
// entries of a key together in the order the cascade applies them (priority,
// then sequence), so the rules an element matches come out of each key's run
// already in order. One block with the index's, held by it.
struct RuleIndexLookup {
    RuleIndexEntry* entries;
    RuleIndexRun* slots;       // open addressing by key, slotMask + 1 of them
    std::uint32_t slotMask;
    RuleIndexRun any;          // the rules of key 0, which any element may match
    // The dictionary ids of the root section and of "body" (whose rules the
    // section takes) in the kept pass's dictionary; 0: not there.
    std::uint16_t sectionTag;
    std::uint16_t bodyTag;
};

struct RuleIndex {
    RuleIndexEntry* single;
    std::uint32_t singleCount;
    RuleIndexEntry* multi;
    std::uint32_t multiCount;
    std::uint32_t keyed;       // keys come from the matcher's rule keys
    std::uint32_t incomplete;  // some keys were chosen without every name of their rule
    std::uint32_t names;       // the dictionary's name count when the keys were chosen
    // The matcher's pass the keys were chosen in, kept for later lookups
    // while the dictionary stays as it was; ended when the index is freed.
    const LayoutStyleMatcher* matcher;
    void* pass;
    RuleIndexLookup* lookup;   // made for a keyed index, else null
};

// The key of a rule for RuleIndex_build; *complete as LayoutStyleMatcher::ruleKey.
using RuleIndexKey = std::uint32_t (*)(void* data, const Umo_Rule* rule, int* complete);

// Builds the index of the list's sheets into *out (an empty index for no
// rules). key null: first selector parts. The caller holds every sheet's
// lock. 1 out of memory (nothing kept).
[[nodiscard]] ErrorNumber RuleIndex_build(const Umo_StyleSheetList* list, RuleIndex** out,
                                          RuleIndexKey key = nullptr, void* data = nullptr);
// The run of key's entries in a keyed index's lookup table (count 0 when
// none).
RuleIndexRun RuleIndex_run(const RuleIndexLookup* lookup, std::uint32_t key);
// Calls visit(data, entry) for every entry of the arrays whose key is key.
// Stops at the first failure.
[[nodiscard]] ErrorNumber RuleIndex_forKey(const RuleIndex* index, std::uint32_t key,
                                           ErrorNumber (*visit)(void* data, const RuleIndexEntry* entry),
                                           void* data);
// Marks every entry of a keyed index's lookup table whose rule sensitive
// gives 1 for (every entry when sensitive is null), and every run that
// holds such an entry.
void RuleIndex_markSensitive(RuleIndexLookup* lookup, int (*sensitive)(const Umo_Rule* rule));
// Ends the kept pass and frees the index. Null accepted.
void RuleIndex_free(RuleIndex* index);
