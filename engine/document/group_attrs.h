// Group attributes: the extras record of an element (name, id, rule slots,
// alternative text, link and target, event handlers), its subtype and
// object, style ids, copying, and the operations the document's importer
// serves (serialising and parsing markup for scripts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct Umo_GroupNode;
struct Umo_Rule;
struct Url;

// One event handler of a group.
struct Umo_HandlerRecord {
    std::uint32_t eventType;
    std::uint32_t phase;          // 0 target and bubble, 1 capture
    char16_t* text;               // owned script text, or null
    std::uintptr_t value;         // handed to the script host unchanged
    Umo_HandlerRecord* next;
};

// Event type that matches every handler in Umo_Group_removeHandlers.
constexpr std::uint32_t Umo_Handler_all = 28;

struct Umo_GroupExtras {
    std::uint16_t nameKey;
    std::uint16_t linkFlag;
    std::uint16_t idKey;
    Umo_Rule* ruleSlot[3];        // attribute rule, second attribute rule, style attribute
    char16_t* altText;
    Url* linkUrl;
    std::uint16_t targetKey;
    Umo_HandlerRecord* handlers;
    std::int32_t tabIndex;        // the tab order's index, 0 when none
};

// Add-handler modes.
enum : int {
    Umo_AddHandler_append = 0,
    Umo_AddHandler_replace = 1,
    Umo_AddHandler_unlessPresent = 2,
};

// Frees the group's extras (texts, link, rules, handlers). Null accepted.
void Umo_Group_freeExtras(Umo_Document* document, Umo_GroupNode* group);

// ---- Subtype ----

// Subtype 1 (form control) and 4 (form record) store object; subtype 2
// (form-related) has the forms module take object as the group's owner form
// (1539 for a group that is a control or a form); other values clear it.
// 1537 for a dead group, 1539 for a non-group. Queues a full update.
[[nodiscard]] ErrorNumber Umo_Group_setKind(Umo_Document* document, Umo_Node* group, std::uint32_t subtype,
                                            void* object);
// object only for subtypes 1 and 4.
[[nodiscard]] ErrorNumber Umo_Group_getKind(Umo_Document* document, Umo_Node* group, std::uint32_t* subtype,
                                            void** object);

// ---- Style ids (zero-terminated, ascending) ----

// Appends id and sorts (duplicates stay); id 0 does nothing. Queues a full update.
[[nodiscard]] ErrorNumber Umo_Group_addStyleId(Umo_Document* document, Umo_Node* group, std::uint32_t id);
// Appends count ids at once (zeros skipped) and sorts: the list a call of
// Umo_Group_addStyleId for each would give, for one lock, one growth and one
// queued update. On failure the list is unchanged.
[[nodiscard]] ErrorNumber Umo_Group_addStyleIds(Umo_Document* document, Umo_Node* group, const std::uint32_t* ids,
                                                std::uint32_t count);
// A copy of the list (caller frees) or null.
[[nodiscard]] ErrorNumber Umo_Group_getStyleIds(Umo_Document* document, Umo_Node* group, std::uint32_t** ids);
// No lock (callers hold the write lock); count includes the terminating 0.
[[nodiscard]] ErrorNumber Umo_Group_putStyleIds(Umo_Document* document, Umo_Node* group, const std::uint32_t* ids,
                                                std::uint32_t count);
[[nodiscard]] ErrorNumber Umo_Group_copyStyleIds(Umo_Document* document, Umo_Node* group, std::uint32_t** ids,
                                                 std::uint32_t* count);
// Adds the id of "." + text when the dictionary knows it.
[[nodiscard]] ErrorNumber Umo_Group_addClass(Umo_Document* document, Umo_Node* group, const char16_t* text);

// ---- Class names ----

// A class text holds names separated by white space (tab, line feed,
// vertical tab, form feed, carriage return, space). Names longer than this
// (in units) are left out.
constexpr std::size_t Umo_ClassName_longest = 254;
// From *pos in the n units of text: the next name's start and length, with
// *pos past it; false when no name is left. The one splitting of class texts,
// for the parser's class attribute and for scripts.
bool Umo_ClassText_next(const char16_t* text, std::size_t n, std::size_t* pos, std::size_t* start,
                        std::size_t* length);
// Replaces the group's classes: the style ids whose names begin with "."
// leave the list and the ids of "." + each name of the text (added to the
// dictionary as the parser adds them; none once it is full) join it. Other
// style ids stay. One write lock and one queued update. On failure the list
// is unchanged. 1539 for a non-group, 1537 for a dead one, 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Group_setClasses(Umo_Document* document, Umo_Node* group, const char16_t* text,
                                               std::size_t n);

// ---- Rule slots: 0 attribute rule, 1 second attribute rule, 2 style attribute ----

enum : int {
    Umo_RuleSlot_attribute = 0,
    Umo_RuleSlot_extra = 1,
    Umo_RuleSlot_style = 2,
    Umo_RuleSlot_count = 3,
};

// Write lock and checks, Umo_Group_putRuleSlot, then a full update. On
// success the group owns rule (null empties the slot); on failure the caller
// keeps it.
[[nodiscard]] ErrorNumber Umo_Group_setRuleSlot(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule* rule);
[[nodiscard]] ErrorNumber Umo_Group_setAttributeRule(Umo_Document* document, Umo_Node* group, Umo_Rule* rule);
[[nodiscard]] ErrorNumber Umo_Group_setExtraRule(Umo_Document* document, Umo_Node* group, Umo_Rule* rule);
// No lock (callers hold the write lock): makes the extras, frees the slot's
// old rule, stores rule and marks the group changed. 1539 for a non-group,
// 8 for a slot above 2 (nothing stored), 1 out of memory; the caller keeps
// rule on any failure.
[[nodiscard]] ErrorNumber Umo_Group_putRuleSlot(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule* rule);
// What a start tag's attributes gave an element, set under one write lock
// with one queued update: the element's attribute rule, and the second rule
// and class style ids of its style target (the element itself, or another
// group that takes its style). An empty or null rule leaves its slot as it
// is; each rule stored is taken (its pointer set to null), the others stay
// the caller's. The ids are appended as Umo_Group_addStyleIds appends them.
// On failure nothing more is stored, and what was stored stays.
[[nodiscard]] ErrorNumber Umo_Group_setParsedAttributes(Umo_Document* document, Umo_Node* element,
                                                        Umo_Rule** attribute, Umo_Node* styleTarget, Umo_Rule** extra,
                                                        const std::uint32_t* ids, std::uint32_t idCount);
// Read lock and checks: a copy of the slot's rule (caller frees) or null.
[[nodiscard]] ErrorNumber Umo_Group_getRuleSlot(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule** rule);
// The same without lock.
[[nodiscard]] ErrorNumber Umo_Group_copyRuleSlot(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule** rule);
[[nodiscard]] ErrorNumber Umo_Group_getAttributeRule(Umo_Document* document, Umo_Node* group, Umo_Rule** rule);
[[nodiscard]] ErrorNumber Umo_Group_getExtraRule(Umo_Document* document, Umo_Node* group, Umo_Rule** rule);
[[nodiscard]] ErrorNumber Umo_Group_getStyleRule(Umo_Document* document, Umo_Node* group, Umo_Rule** rule);
// Sets the text (a copy of the NUL-terminated text, type 9) of propertyId in
// the attribute rule, creating the rule when the slot is empty. No changed
// mark, no update. 1539 for a non-group, 1537 for a dead one, 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Group_setRuleProperty(Umo_Document* document, Umo_Node* group,
                                                    std::uint32_t propertyId, const char16_t* text);
// Under the read lock, from node (a non-group starts at its parent) up
// through its ancestors: a copy of the first non-empty text that an
// attribute rule holds for propertyId (caller frees), or null.
char16_t* Umo_Node_findStyleString(Umo_Document* document, Umo_Node* node, std::uint32_t propertyId);
// True when a group at or below one of group's child groups has a style
// attribute rule whose placement (property 139) has a value other than
// "inline". No lock: layout asks it inside its pass.
bool Umo_Group_anyChildStyled(Umo_Node* group);

// ---- Keys and names ----

// Value slot 0 (id) with a full update.
[[nodiscard]] ErrorNumber Umo_Group_setKey(Umo_Document* document, Umo_Node* group, std::uint16_t id);
[[nodiscard]] ErrorNumber Umo_Group_getId(Umo_Document* document, Umo_Node* group, std::uint16_t* id);
[[nodiscard]] ErrorNumber Umo_Group_getName(Umo_Document* document, Umo_Node* group, std::uint16_t* id);
// No lock. Slot 0 id, 1 name; the changed mark follows whether the value
// differed.
[[nodiscard]] ErrorNumber Umo_Group_putValueSlot(Umo_Document* document, Umo_Node* group, int slot,
                                                 std::uint16_t value);
std::uint16_t Umo_Group_getValueSlotRaw(Umo_Node* group, int slot);
// "#" + characters into the dictionary, then Umo_Group_setKey.
[[nodiscard]] ErrorNumber Umo_Group_setIdText(Umo_Document* document, Umo_Node* group, const char16_t* characters,
                                              std::uint32_t length);
// A copy of the id without "#", or null. 1545 for a null group.
[[nodiscard]] ErrorNumber Umo_Group_getIdText(Umo_Document* document, Umo_Node* group, char16_t** text);
[[nodiscard]] ErrorNumber Umo_Group_setName(Umo_Document* document, Umo_Node* group, const char16_t* characters,
                                            std::uint32_t length);

// ---- Link URL ----

// With the engine's link provider hook, url resolved against the document
// gives the link flag (the hook's error returned); without one the flag is
// 0. Then Umo_Group_putLinkUrl under the write lock and a full update.
[[nodiscard]] ErrorNumber Umo_Group_setLinkUrl(Umo_Document* document, Umo_Node* group, const Url* url);
// No lock. Stores a clone of url (null clears), destroying the old one; the
// link flag is whether flag is nonzero; marks the group changed. 1 when the
// clone or the extras cannot be made.
[[nodiscard]] ErrorNumber Umo_Group_putLinkUrl(Umo_Document* document, Umo_Node* group, const Url* url,
                                               std::uint32_t flag);
// A clone of the link URL (the caller destroys it) or null; 1 when the clone
// fails. copy takes no lock; get takes the read lock and checks the group.
[[nodiscard]] ErrorNumber Umo_Group_copyLinkUrl(Umo_Document* document, Umo_Node* group, Url** url);
[[nodiscard]] ErrorNumber Umo_Group_getLinkUrl(Umo_Document* document, Umo_Node* group, Url** url);
// 1 when the group's link URL was stored with a nonzero flag. No lock.
std::uint32_t Umo_Group_getLinkFlagRaw(Umo_Node* group);
// Walk callback (data: the new base Url): a group's link URL is resolved
// against the base and replaced when that succeeds. Always 0.
ErrorNumber Umo_Group_rebaseUrlCb(Umo_Node* node, int* stop, int* skipChildren, void* base);

// ---- Target and alternative text ----

[[nodiscard]] ErrorNumber Umo_Group_setTarget(Umo_Document* document, Umo_Node* group, const char16_t* characters,
                                              std::uint32_t length);
[[nodiscard]] ErrorNumber Umo_Group_getTargetText(Umo_Document* document, Umo_Node* group, char16_t** text);
std::uint16_t Umo_Group_getNameKeyRaw(Umo_Node* group);
[[nodiscard]] ErrorNumber Umo_Group_setAltText(Umo_Document* document, Umo_Node* group, const char16_t* text);
[[nodiscard]] ErrorNumber Umo_Group_getAltText(Umo_Document* document, Umo_Node* group, char16_t** text);

// ---- Handlers ----

// A non-group gives 0 and nothing. Mode 1 parks the same type and phase on
// the document's free list first; mode 2 keeps an existing one.
[[nodiscard]] ErrorNumber Umo_Group_addHandler(Umo_Document* document, Umo_Node* group, std::uint32_t eventType,
                                               std::uint32_t phase, void* spare, const char16_t* characters,
                                               std::uint32_t length, std::uintptr_t value, int mode);
// Parks every record with a nonzero value of eventType (28: all).
void Umo_Group_removeHandlers(Umo_Document* document, Umo_Node* group, std::uint32_t eventType);
bool Umo_Group_hasHandler(Umo_Document* document, Umo_Node* group, std::uintptr_t value);
// The group's handlers as attribute text: for each record in order a space,
// the event name, "='", the script text (with "&" and "'" written as
// character references) and "'". Null when the group has none or memory
// runs short; the caller frees the text.
char16_t* Umo_Group_formatHandlers(Umo_Document* document, Umo_Node* group);
// Frees the document's parked handlers.
void Umo_Document_freeParkedHandlers(Umo_Document* document);

// ---- Copying ----

// Rule slots (clones), style ids, value slots and target key of from onto
// to, in that order, stopping at the first error (what was copied stays).
[[nodiscard]] ErrorNumber Umo_Group_copyAttributes(Umo_Document* document, Umo_Node* from, Umo_Node* to);

// ---- Importer-backed operations ----

[[nodiscard]] ErrorNumber Umo_Group_serialise(Umo_Document* document, Umo_Node* group, char16_t** text);
[[nodiscard]] ErrorNumber Umo_Group_serialiseInner(Umo_Document* document, Umo_Node* group, char16_t** text);
[[nodiscard]] ErrorNumber Umo_Group_getAttribute(Umo_Document* document, Umo_Node* group, const char16_t* name,
                                                 std::uint32_t flags, char16_t** value);
// The document's importer readies the styles of an element of tag that a
// script creates; 0 when the importer has nothing to do.
[[nodiscard]] ErrorNumber Umo_Document_prepareElement(Umo_Document* document, std::uint32_t tag);
// text is freed in every case.
[[nodiscard]] ErrorNumber Umo_Group_setInnerText(Umo_Document* document, Umo_Node* group, char16_t* text);
[[nodiscard]] ErrorNumber Umo_Group_setTextContent(Umo_Document* document, Umo_Node* group, char16_t* text);

// ---- Tab order ----

// Stores the group's tab index in its extras (made when missing); values
// above 32767 are stored as 0. Under the write lock; 1537 for a dead group,
// 1539 for a non-group, 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Group_setTabIndex(Umo_Document* document, Umo_Node* group, std::int32_t value);
// The tab index (0 when absent); the caller holds the read lock.
std::int32_t Umo_Group_tabIndexRaw(const Umo_Node* group);
