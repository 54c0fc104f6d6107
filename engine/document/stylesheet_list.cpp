// Each document's style-sheet list, the engine's default style and the
// preloading of background and list-marker images named by style rules.
#include "engine/document/stylesheet_list.h"

#include <cstring>

#include "platform/heap.h"

#if __has_include("engine/layout/rule_index.h")
#include "engine/layout/rule_index.h"
#else
// Until the style matcher is in the tree no rule index is ever built.
static void RuleIndex_free(RuleIndex*) {}
#endif

// ---------------------------------------------------------------- the list

ErrorNumber Umo_StyleSheetList_create(Umo_Document* document, Umo_Property** defaultStyle, Umo_StyleSheetList** out)
{
    auto* list = static_cast<Umo_StyleSheetList*>(Heap_calloc(1, sizeof(Umo_StyleSheetList)));
    *out = list;
    if (list == nullptr)
        return Err_outOfMemory;
    list->document = document;
    list->defaultStyle = defaultStyle;
    return Err_none;
}

void Umo_StyleSheetList_destroy(Umo_StyleSheetList* list)
{
    if (list == nullptr)
        return;
    RuleIndex_free(list->ruleIndex);
    for (std::uint32_t i = 0; i < list->count; ++i)
        Umo_StyleSheet_release(list->sheets[i]);
    Heap_free(list->sheets);
    Heap_free(list->keyBuffer);
    Heap_free(list->matchedBuffer);
    Heap_free(list->markBuffer);
    Heap_free(list);
}

ErrorNumber Umo_StyleSheetList_add(Umo_StyleSheetList* list, Umo_StyleSheet* sheet)
{
    // Grown by one slot at a time: documents hold a handful of sheets.
    std::size_t slots = std::size_t(list->count) + 2;
    auto* grown = static_cast<Umo_StyleSheet**>(Heap_realloc(list->sheets, slots * sizeof(Umo_StyleSheet*)));
    if (grown == nullptr)
        return Err_outOfMemory;
    grown[list->count] = sheet;
    grown[list->count + 1] = nullptr;
    list->sheets = grown;
    ++list->count;
    return Err_none;
}

Umo_StyleSheet* Umo_StyleSheetList_first(Umo_StyleSheetList* list)
{
    if (list->count == 0)
        return nullptr;
    Umo_StyleSheet_addRef(list->sheets[0]);
    return list->sheets[0];
}

Umo_StyleSheet* Umo_StyleSheetList_next(Umo_StyleSheetList* list, Umo_StyleSheet* sheet)
{
    for (std::uint32_t i = 0; i + 1 < list->count; ++i) {
        if (list->sheets[i] == sheet) {
            Umo_StyleSheet_addRef(list->sheets[i + 1]);
            return list->sheets[i + 1];
        }
    }
    return nullptr;
}

std::uint32_t Umo_StyleSheetList_count(const Umo_StyleSheetList* list)
{
    return list->count;
}

// ---------------------------------------------------------------- preloading

ErrorNumber Umo_Rule_preloadImage(const Umo_StyleHost* host, Umo_Document* document, Umo_StyleSheet* sheet,
                                  Umo_Rule* rule, std::uint32_t propertyId)
{
    std::uint32_t reference =
        propertyId == UmoProp_listStyleImage ? UmoProp_listStyleImageGroup : UmoProp_backgroundImageGroup;
    const Umo_Property* found = Umo_Rule_findProperty(rule, propertyId);
    if (found == nullptr)
        return Err_none;
    Umo_Property ref{};
    if (found->type == UmoType_none) {
        Umo_Property_setInteger(&ref, reference, 0);
    } else if (found->type == UmoType_text) {
        const Url* base = sheet != nullptr ? Umo_StyleSheet_getBaseUrl(sheet) : nullptr;
        std::int32_t number = 0;
        ErrorNumber err = host->loadImage(document, base, reinterpret_cast<const char16_t*>(found->data0),
                                          static_cast<std::uint32_t>(found->data1), &number);
        if (err != Err_none)
            return err;
        Umo_Property_setInteger(&ref, reference, number);
    } else {
        return Err_none;
    }
    ref.flags = found->flags;
    return Umo_Rule_addProperty(rule, &ref);
}

ErrorNumber Umo_Rule_preloadImages(const Umo_StyleHost* host, Umo_Document* document, Umo_StyleSheet* sheet,
                                   Umo_Rule* rule)
{
    ErrorNumber err = Umo_Rule_preloadImage(host, document, sheet, rule, UmoProp_backgroundImage);
    if (err == Err_none)
        err = Umo_Rule_preloadImage(host, document, sheet, rule, UmoProp_listStyleImage);
    return err;
}

ErrorNumber Umo_StyleSheetList_addSheet(const Umo_StyleHost* host, Umo_StyleSheetList* list, Umo_StyleSheet* sheet)
{
    Umo_Document* document = list->document;
    // The sheet is not shared yet, so its rules are walked without its lock;
    // loading an image takes document locks, which rank above sheet locks.
    if (host->imagesEnabled(document)) {
        for (Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet); rule != nullptr;
             rule = Umo_StyleSheet_nextRule(sheet, rule)) {
            ErrorNumber err = Umo_Rule_preloadImages(host, document, sheet, rule);
            if (err != Err_none)
                return err;
        }
    }
    host->writeLock(document);
    ErrorNumber err = Umo_StyleSheetList_add(list, sheet);
    host->writeUnlock(document);
    if (err != Err_none)
        return err;
    Umo_StyleSheet_setChangeCallback(sheet, document, host->sheetChanged);
    host->requestUpdate(document);
    return Err_none;
}

// ---------------------------------------------------------------- default style

ErrorNumber Umo_DefaultStyle_initWith(Umo_Property** slots, Umo_DefaultStyleFiller filler)
{
    for (std::uint32_t i = 0; i < UmoProp_count; ++i)
        slots[i] = nullptr;
    auto* block = static_cast<Umo_Property*>(Heap_calloc(UmoProp_count, sizeof(Umo_Property)));
    if (block == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < UmoProp_count; ++i) {
        block[i].id = i;
        slots[i] = &block[i];
    }
    ErrorNumber err = filler != nullptr ? filler(slots) : Err_none;
    if (err != Err_none) {
        // Freed through the block: a failing filler may have moved slots.
        for (std::uint32_t i = 0; i < UmoProp_count; ++i)
            slots[i] = &block[i];
        Umo_DefaultStyle_free(slots);
    }
    return err;
}

ErrorNumber Umo_DefaultStyle_init(Umo_Property** slots)
{
    return Umo_DefaultStyle_initWith(slots, nullptr);
}

void Umo_DefaultStyle_free(Umo_Property** slots)
{
    Umo_Property* block = slots[0];
    if (block != nullptr) {
        for (std::uint32_t i = 0; i < UmoProp_count; ++i)
            Umo_Property_free(&block[i]);
        Heap_free(block);
    }
    for (std::uint32_t i = 0; i < UmoProp_count; ++i)
        slots[i] = nullptr;
}
