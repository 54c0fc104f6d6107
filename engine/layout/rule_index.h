// The rule index of a document's style sheets: every rule with its sequence
// number, single-part selectors apart from multi-part ones, each array in
// the order of the first selector part's name id (sheet order among equals).
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_Rule;
struct Umo_StyleSheetList;

struct RuleIndexEntry {
    const Umo_Rule* rule;
    std::uint32_t sequence;  // order of the rule over all the sheets
};

struct RuleIndex {
    RuleIndexEntry* single;
    std::uint32_t singleCount;
    RuleIndexEntry* multi;
    std::uint32_t multiCount;
};

// Builds the index of the list's sheets into *out (an empty index for no
// rules). The caller holds every sheet's lock. 1 out of memory (nothing kept).
[[nodiscard]] ErrorNumber RuleIndex_build(const Umo_StyleSheetList* list, RuleIndex** out);
// Null accepted.
void RuleIndex_free(RuleIndex* index);
