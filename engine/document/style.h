// Rules (a selector and its declarations) and reference-counted style sheets
// of the three origins, whose rule priorities order the cascade.
#pragma once

#include <cstdint>

#include "engine/document/property.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct Url;

// One condition of a rule's selector; kinds and values belong to the rule's
// builder and the style matcher.
struct Umo_SelectorPart {
    std::uint32_t kind;
    std::uint32_t value;
    Umo_SelectorPart* next;
};

struct Umo_Rule {
    Umo_SelectorPart* firstPart;
    std::int32_t priority;  // specificity plus the sheet's origin bonus
    Umo_Property* firstProperty;
    Umo_Property* lastProperty;
    Umo_Rule* previous;
    Umo_Rule* next;
};

// Origins, lowest priority first.
enum : std::uint32_t {
    UmoOrigin_default = 0,  // built-in and default styles of an importer
    UmoOrigin_user = 1,     // the user style sheet
    UmoOrigin_author = 2,   // the document's own sheets and style attributes
};

// Priority added to a rule when it joins a sheet of the origin.
constexpr std::int32_t Umo_originBonus(std::uint32_t origin)
{
    return origin == UmoOrigin_user ? 1000 : origin == UmoOrigin_author ? 2000 : 0;
}

using Umo_StyleSheetChange = void (*)(void* data);

struct Umo_StyleSheet {
    PalLock lock;  // reference count, rule links, base URL, change callback
    std::int32_t references;
    std::uint32_t origin;
    std::uint32_t changed;  // set at creation and by every added rule
    void* changeData;
    Umo_StyleSheetChange changeCallback;
    Umo_Rule* firstRule;
    Umo_Rule* lastRule;
    Url* baseUrl;  // owned, may be null
};

// ---------------------------------------------------------------------------
// Style sheets

// A new sheet with one reference, the changed flag set and no rules. 1 out of
// memory, 37 when its lock cannot be set up (no sheet then).
[[nodiscard]] ErrorNumber Umo_StyleSheet_create(EngineContext* engine, std::uint32_t origin, Umo_StyleSheet** out);
void Umo_StyleSheet_addRef(Umo_StyleSheet* sheet);
// Drops one reference; the last frees the base URL, every rule and the
// sheet. Null accepted.
void Umo_StyleSheet_release(Umo_StyleSheet* sheet);
// Replaces the base URL by a copy of url (null clears it). 1 when the copy
// fails (the old URL then stays).
[[nodiscard]] ErrorNumber Umo_StyleSheet_setBaseUrl(Umo_StyleSheet* sheet, const Url* url);
// The sheet's own base URL (not a copy), or null.
const Url* Umo_StyleSheet_getBaseUrl(Umo_StyleSheet* sheet);
// Adds the origin bonus to the rule's priority, appends it, sets the changed
// flag and takes the rule (*rule becomes null); then, outside the sheet's
// lock, calls the change callback when one is set. A null *rule does nothing.
[[nodiscard]] ErrorNumber Umo_StyleSheet_addRule(Umo_StyleSheet* sheet, Umo_Rule** rule);
// The callback runs with data after every added rule.
void Umo_StyleSheet_setChangeCallback(Umo_StyleSheet* sheet, void* data, Umo_StyleSheetChange callback);
std::uint32_t Umo_StyleSheet_getOrigin(const Umo_StyleSheet* sheet);
// Whether rules were added since the flag was last taken; clears the flag
// (the style matcher rebuilds its rule index when a sheet reports a change).
bool Umo_StyleSheet_takeChanged(Umo_StyleSheet* sheet);
// Rule walk; hold the sheet's lock while walking.
Umo_Rule* Umo_StyleSheet_firstRule(Umo_StyleSheet* sheet);
Umo_Rule* Umo_StyleSheet_nextRule(Umo_StyleSheet* sheet, Umo_Rule* rule);
void Umo_StyleSheet_lock(Umo_StyleSheet* sheet);
void Umo_StyleSheet_unlock(Umo_StyleSheet* sheet);

// ---------------------------------------------------------------------------
// Rules

// A new empty rule (all zero). 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Rule_create(Umo_Rule** out);
// Frees the selector parts, the declarations and the rule. Null accepted.
void Umo_Rule_free(Umo_Rule* rule);
// Appends a selector part and adds weight to the priority. 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Rule_addSelectorPart(Umo_Rule* rule, std::uint32_t kind, std::uint32_t value,
                                                   std::int32_t weight);
// {kind, 0} with weight 1, and with weight 10.
[[nodiscard]] ErrorNumber Umo_Rule_addClassPart(Umo_Rule* rule, std::uint32_t kind);
[[nodiscard]] ErrorNumber Umo_Rule_addIdPart(Umo_Rule* rule, std::uint32_t kind);
void Umo_Rule_setPriority(Umo_Rule* rule, std::int32_t priority);

// Appends a deep copy of property. 1 out of memory (rule unchanged).
[[nodiscard]] ErrorNumber Umo_Rule_addProperty(Umo_Rule* rule, const Umo_Property* property);
// Sets a declaration: unchanged (0) when one of the id is important and the
// new value is not, or when it compares equal; else a copy replaces it in
// place, or is appended, and changed is 1. 1 out of memory (rule unchanged).
[[nodiscard]] ErrorNumber Umo_Rule_setProperty(Umo_Rule* rule, const Umo_Property* property, int* changed);
// Appends a copy unless a declaration of the id exists.
[[nodiscard]] ErrorNumber Umo_Rule_addPropertyIfAbsent(Umo_Rule* rule, const Umo_Property* property);
// Appends copies of all of other's declarations in order; stops at the first failure.
[[nodiscard]] ErrorNumber Umo_Rule_addProperties(Umo_Rule* rule, const Umo_Rule* other);
// Unlinks and frees the first declaration of id; removed says whether there was one.
void Umo_Rule_removeProperty(Umo_Rule* rule, std::uint32_t id, int* removed);
void Umo_Rule_clearProperties(Umo_Rule* rule);
// The first declaration of id, or null.
Umo_Property* Umo_Rule_findProperty(const Umo_Rule* rule, std::uint32_t id);
// First declaration; null rule gives null.
Umo_Property* Umo_Rule_firstProperty(const Umo_Rule* rule);
// Stores property in *current and returns its successor; null gives null.
Umo_Property* Umo_Property_next(Umo_Property* property, Umo_Property** current);
// Id of *slot, 0 when slot or *slot is null.
std::uint32_t Umo_Property_idAt(Umo_Property* const* slot);
bool Umo_Rule_isEmpty(const Umo_Rule* rule);
// A new rule with copies of the declarations and selector parts and the
// source's priority. A null source gives a null rule and 0; 1 out of memory
// (nothing left allocated).
[[nodiscard]] ErrorNumber Umo_Rule_clone(Umo_Rule** out, const Umo_Rule* source);
