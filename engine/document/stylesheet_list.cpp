// Each document's style-sheet list, the engine's default style and the
// preloading of background and list-marker images named by style rules.
// Umo_Document_ here: addStyleSheet, getStyleSheet, getStyleSheets.
#include "engine/document/stylesheet_list.h"

#include <cstring>

#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/document_internal.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/lock_rank.h"
#include "runtime/ustr.h"


// ---------------------------------------------------------------- the list

ErrorNumber Umo_StyleSheetList_create(Umo_Document* document, Umo_Property** defaultStyle, Umo_StyleSheetList** out)
{
    // The code counts on zeroed memory here: count 0 and null sheets, ruleIndex and work buffers
    // are what let a list that never got a sheet pass through add, lock and destroy without
    // special cases.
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
    // The index goes first, while the document pointer is at hand and the sheets still hold their
    // rules.
    UmoLayout_freeRuleIndex(list->document, list->ruleIndex);
    for (std::uint32_t i = 0; i < list->count; ++i) {
        // A sheet that outlives the document (someone else holds a reference)
        // must no longer report its changes to it.
        Umo_StyleSheet* sheet = list->sheets[i];
        Umo_StyleSheet_lock(sheet);
        // A sheet has room for one callback, so adding it to a second document's list replaces the
        // first document's entry. Comparing the data with this document leaves such a later
        // registration in place.
        if (sheet->changeData == static_cast<void*>(list->document)) {
            sheet->changeData = nullptr;
            sheet->changeCallback = nullptr;
        }
        Umo_StyleSheet_unlock(sheet);
        // The release comes after the unlock because the last reference frees the sheet, and the
        // lock lives inside it.
        Umo_StyleSheet_release(sheet);
    }
    Heap_free(list->sheets);
    Heap_free(list->keyBuffer);
    Heap_free(list->matchedBuffer);
    Heap_free(list->markBuffer);
    Heap_free(list);
}

// The sheet count must stay the same between this call and the matching unlock, since both test
// it. Locking an empty list enters no rank; if a sheet were added before the unlock, that would
// leave a rank never entered and unlock a sheet never locked.
void Umo_StyleSheetList_lock(Umo_StyleSheetList* list)
{
    if (list == nullptr || list->count == 0)
        return;
    // The rank is entered once for the whole list, before the first sheet lock, and left once
    // after the last sheet is unlocked.
    LockRank_enter(list, LockRank_styleSheets, list->document);
    for (std::uint32_t i = 0; i < list->count; ++i)
        Umo_StyleSheet_lock(list->sheets[i]);
}

void Umo_StyleSheetList_unlock(Umo_StyleSheetList* list)
{
    if (list == nullptr || list->count == 0)
        return;
    // The index counts from count down to 1 and is used less one, because an unsigned index cannot
    // go below zero to end the loop. Three sheets are unlocked as 2, 1, 0.
    for (std::uint32_t i = list->count; i > 0; --i)
        Umo_StyleSheet_unlock(list->sheets[i - 1]);
    LockRank_leave(list);
}

ErrorNumber Umo_StyleSheetList_add(Umo_StyleSheetList* list, Umo_StyleSheet* sheet)
{
    // Grown by one slot at a time: documents hold a handful of sheets.
    std::size_t slots = std::size_t(list->count) + 2;
    // Room for the sheets so far, the new one and the closing null: with two sheets in the list,
    // four slots. The list's fields change only after this succeeds, so a failure leaves pointer
    // and count as they were.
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
    // Written as i + 1 < count because count - 1 would wrap to a huge number on an empty list. The
    // last sheet is never compared and so falls through to null. The first match decides the
    // successor, so a walk relies on a sheet being in the list only once.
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

ErrorNumber Umo_Rule_preloadImageWith(const Umo_StyleHost* host, Umo_Document* document, Umo_StyleSheet* sheet,
                                      Umo_Rule* rule, std::uint32_t propertyId)
{
    std::uint32_t reference =
        propertyId == UmoProp_listStyleImage ? UmoProp_listStyleImageGroup : UmoProp_backgroundImageGroup;
    const Umo_Property* found = Umo_Rule_findProperty(rule, propertyId);
    if (found == nullptr)
        return Err_none;
    Umo_Property ref{};
    // A declaration of no image still gets a reference, with number 0, which keeps it distinct
    // from a rule that says nothing about the image.
    if (found->type == UmoType_none) {
        Umo_Property_setInteger(&ref, reference, 0);
    } else if (found->type == UmoType_text) {
        // This is the sheet's own URL and not a copy, so it must not be replaced while the image
        // loads.
        const Url* base = sheet != nullptr ? Umo_StyleSheet_getBaseUrl(sheet) : nullptr;
        std::int32_t number = 0;
        // For a text value, data0 holds the pointer to the characters and data1 their number. An
        // error returns before the rule is touched.
        ErrorNumber err = host->loadImage(document, base, reinterpret_cast<const char16_t*>(found->data0),
                                          static_cast<std::uint32_t>(found->data1), &number);
        if (err != Err_none)
            return err;
        Umo_Property_setInteger(&ref, reference, number);
    } else {
        return Err_none;
    }
    // Set after the integer, so the reference carries the found declaration's flags whatever
    // setInteger leaves there.
    ref.flags = found->flags;
    // This appends without looking for an earlier reference, so preloading the same rule twice
    // gives it two. The local value can go out of scope because the rule stores a deep copy.
    return Umo_Rule_addProperty(rule, &ref);
}

ErrorNumber Umo_Rule_preloadImagesWith(const Umo_StyleHost* host, Umo_Document* document, Umo_StyleSheet* sheet,
                                       Umo_Rule* rule)
{
    // When the second image fails, the reference added for the first stays in the rule.
    ErrorNumber err = Umo_Rule_preloadImageWith(host, document, sheet, rule, UmoProp_backgroundImage);
    if (err == Err_none)
        err = Umo_Rule_preloadImageWith(host, document, sheet, rule, UmoProp_listStyleImage);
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
            ErrorNumber err = Umo_Rule_preloadImagesWith(host, document, sheet, rule);
            if (err != Err_none)
                return err;
        }
    }
    // Taken only after the images are loaded, because loading takes the document's locks itself.
    ErrorNumber err = host->writeLock(document);
    if (err != Err_none)
        return err;
    err = Umo_StyleSheetList_add(list, sheet);
    if (err == Err_none) {
        // Dropped under the same write lock as the append, so no reader holding the document's
        // lock meets the new sheet beside an index built without it. The null keeps destroy from
        // freeing the index again.
        UmoLayout_freeRuleIndex(list->document, list->ruleIndex);
        list->ruleIndex = nullptr;
    }
    host->writeUnlock(document);
    if (err != Err_none)
        return err;
    // Rules added from now on report themselves through the callback; those already in the sheet
    // are covered by the update requested next.
    Umo_StyleSheet_setChangeCallback(sheet, document, host->sheetChanged);
    host->requestUpdate(document);
    return Err_none;
}

// ---------------------------------------------------------------- documents

namespace {

int documentImagesEnabled(Umo_Document* document)
{
    Umo_readLock(document);
    bool hasUrl = document->url != nullptr;
    Umo_readUnlock(document);
    EngineContext* ctx = document->engine;
    // Without a URL the setting is not read at all. The configuration is consulted after the
    // document's lock is released.
    return hasUrl && PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableImages", 1) != 0 ? 1 : 0;
}

// The image URL resolved against sheetBase, else the document's base URL,
// else its URL; null when it cannot be made.
Url* resolveImageUrl(Umo_Document* document, const Url* sheetBase, const char16_t* text, std::uint32_t length)
{
    // Url_create takes no length, so the counted text is first copied into a string of its own.
    char16_t* copy = UStr_dupN(text, length);
    if (copy == nullptr)
        return nullptr;
    Url* relative = Url_create(copy);
    Heap_free(copy);
    if (relative == nullptr)
        return nullptr;
    Url* resolved = nullptr;
    if (sheetBase != nullptr) {
        resolved = Url_resolve(sheetBase, relative);
    } else {
        // The base is the document's own URL object, so the read lock is held until resolving is
        // done. With neither URL set, resolved stays null and the caller reports a failure.
        Umo_readLock(document);
        const Url* base = document->baseUrl != nullptr ? document->baseUrl : document->url;
        if (base != nullptr)
            resolved = Url_resolve(base, relative);
        Umo_readUnlock(document);
    }
    Url_destroy(relative);
    return resolved;
}

ErrorNumber documentLoadImage(Umo_Document* document, const Url* sheetBase, const char16_t* text,
                              std::uint32_t length, std::int32_t* groupNumber)
{
    *groupNumber = 0;
    Url* url = resolveImageUrl(document, sheetBase, text, length);
    if (url == nullptr)
        return Err_outOfMemory;
    std::uint32_t number = 0;
    Umo_Node* group = nullptr;
    ErrorNumber err = Umo_Document_getNumberedGroup(document, &number, &group);
    if (err == Err_none) {
        err = Umo_Node_createImage(document, group, Umo_Insert_lastChild, nullptr, url, 96, nullptr, 0, 0, 0, 524, 0);
        // The group reference from getNumberedGroup is given back whether or not the image node
        // could be made.
        Umo_Node_release(document, group);
    }
    Url_destroy(url);
    // The number is handed out only once the image node exists; on failure the caller sees 0.
    if (err == Err_none)
        *groupNumber = static_cast<std::int32_t>(number);
    return err;
}

void documentSheetChanged(void* document)
{
    Umo_Document_onStyleSheetChange(static_cast<Umo_Document*>(document));
}

}  // namespace

// The update request's result is dropped because the sheet has already joined the list by then, so
// the add can no longer be reported as failed.
const Umo_StyleHost Umo_Document_styleHost = {
    .imagesEnabled = documentImagesEnabled,
    .loadImage = documentLoadImage,
    .writeLock = Umo_writeLock,
    .writeUnlock = Umo_writeUnlock,
    .sheetChanged = documentSheetChanged,
    .requestUpdate = [](Umo_Document* document) { (void)Umo_Manager_request(document, nullptr); },
};

ErrorNumber Umo_Document_addStyleSheet(Umo_Document* document, Umo_StyleSheet* sheet)
{
    if (document == nullptr || sheet == nullptr)
        return Err_nullArgument;
    if (document->styleSheets == nullptr)
        return Err_badArgument;
    return Umo_StyleSheetList_addSheet(&Umo_Document_styleHost, document->styleSheets, sheet);
}

ErrorNumber Umo_Document_getStyleSheet(Umo_Document* document, Umo_StyleSheet* previous, Umo_StyleSheet** sheet)
{
    *sheet = nullptr;
    if (document == nullptr)
        return Err_none;
    // This lock pairs with the write lock under which addSheet grows the array. The reference is
    // taken before it is released, so the sheet outlives the lock. For sheets A and B, previous
    // null gives A, A gives B, and B gives null.
    Umo_readLock(document);
    if (Umo_StyleSheetList* list = document->styleSheets; list != nullptr)
        *sheet = previous == nullptr ? Umo_StyleSheetList_first(list) : Umo_StyleSheetList_next(list, previous);
    Umo_readUnlock(document);
    return Err_none;
}

Umo_StyleSheetList* Umo_Document_getStyleSheets(Umo_Document* document)
{
    return document != nullptr ? document->styleSheets : nullptr;
}

ErrorNumber Umo_Rule_preloadImage(Umo_Document* document, Umo_StyleSheet* sheet, Umo_Rule* rule,
                                  std::uint32_t propertyId)
{
    if (document == nullptr || rule == nullptr)
        return Err_nullArgument;
    return Umo_Rule_preloadImageWith(&Umo_Document_styleHost, document, sheet, rule, propertyId);
}

ErrorNumber Umo_Group_setStyleRule(Umo_Document* document, Umo_Node* group, Umo_Rule* rule)
{
    if (document == nullptr)
        return Err_nullArgument;
    if (rule != nullptr && documentImagesEnabled(document)) {
        // With no sheet given, image URLs resolve against the document's base URL or its own URL.
        ErrorNumber err = Umo_Rule_preloadImagesWith(&Umo_Document_styleHost, document, nullptr, rule);
        if (err != Err_none)
            return err;
    }
    // If this fails, the rule the caller still owns keeps the image references added above.
    return Umo_Group_setRuleSlot(document, group, 2, rule);
}

// ---------------------------------------------------------------- default style

ErrorNumber Umo_DefaultStyle_initWith(Umo_Property** slots, Umo_DefaultStyleFiller filler)
{
    for (std::uint32_t i = 0; i < UmoProp_count; ++i)
        slots[i] = nullptr;
    // All values share one allocation, and slots[0] doubles as the pointer by which the block is
    // later freed.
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
    // The layout module gives the values when it registers
    // (Umo_DefaultStyle_fill); until then every value is "no value".
    return Umo_DefaultStyle_initWith(slots, nullptr);
}

ErrorNumber Umo_DefaultStyle_fill(EngineContext* ctx, Umo_DefaultStyleFiller filler)
{
    if (ctx == nullptr || ctx->umo == nullptr || filler == nullptr)
        return Err_nullArgument;
    // The filler works on the live slots, and unlike initWith nothing points them back at the
    // block afterwards. It must set values in place and leave slots[0] at the block's start.
    return filler(ctx->umo->defaultStyle);
}

void Umo_DefaultStyle_free(Umo_Property** slots)
{
    Umo_Property* block = slots[0];
    if (block != nullptr) {
        // Values are reached through the block and not through their slots, so only slots[0] has
        // to be right.
        for (std::uint32_t i = 0; i < UmoProp_count; ++i)
            Umo_Property_free(&block[i]);
        Heap_free(block);
    }
    // With the slots cleared, a second call finds slots[0] null and frees nothing.
    for (std::uint32_t i = 0; i < UmoProp_count; ++i)
        slots[i] = nullptr;
}
