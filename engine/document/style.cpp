// Rules and style sheets: selector parts, declaration lists, priorities and
// the reference-counted, locked sheet records.
#include "engine/document/style.h"

#include "platform/heap.h"

#include "net/url.h"

// ---------------------------------------------------------------- declarations

namespace {

// A new declaration holding a deep copy of property, or null (nothing left
// allocated) when memory is short.
ErrorNumber newDeclaration(const Umo_Property* property, Umo_Property** out)
{
    *out = nullptr;
    // Zeroed because the copy leaves the data words as they are for types 0, 6 and keywords, and
    // never sets the link.
    auto* d = static_cast<Umo_Property*>(Heap_calloc(1, sizeof(Umo_Property)));
    if (d == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Umo_Property_copy(d, property);
    if (err != Err_none) {
        // A failed copy leaves the type with a null data0, which can be freed like a complete
        // value.
        Umo_Property_free(d);
        Heap_free(d);
        return err;
    }
    *out = d;
    return Err_none;
}

void freeDeclaration(Umo_Property* d)
{
    Umo_Property_free(d);
    Heap_free(d);
}

void append(Umo_Rule* rule, Umo_Property* d)
{
    // The link is reset here, so a declaration can be appended whatever its link held before.
    // First and last are both null in an empty list and both set otherwise.
    d->next = nullptr;
    if (rule->lastProperty != nullptr)
        rule->lastProperty->next = d;
    else
        rule->firstProperty = d;
    rule->lastProperty = d;
}

}  // namespace

// ---------------------------------------------------------------- rules

ErrorNumber Umo_Rule_create(Umo_Rule** out)
{
    *out = static_cast<Umo_Rule*>(Heap_calloc(1, sizeof(Umo_Rule)));
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

void Umo_Rule_free(Umo_Rule* rule)
{
    if (rule == nullptr)
        return;
    for (Umo_SelectorPart* p = rule->firstPart; p != nullptr;) {
        Umo_SelectorPart* next = p->next;
        Heap_free(p);
        p = next;
    }
    // Declarations may own heap data, so they go through the property code, while selector parts
    // are plain blocks. The rule is not unlinked from a sheet; the sheet's release reads the next
    // link before it calls this.
    Umo_Rule_clearProperties(rule);
    Heap_free(rule);
}

ErrorNumber Umo_Rule_addSelectorPart(Umo_Rule* rule, std::uint32_t kind, std::uint32_t value, std::int32_t weight)
{
    auto* part = static_cast<Umo_SelectorPart*>(Heap_alloc(sizeof(Umo_SelectorPart)));
    if (part == nullptr)
        return Err_outOfMemory;
    *part = Umo_SelectorPart{kind, value, nullptr};
    // Walking the address of the link rather than the part lets the first part and later ones be
    // stored the same way, and keeps parts in the order they were added.
    Umo_SelectorPart** slot = &rule->firstPart;
    while (*slot != nullptr)
        slot = &(*slot)->next;
    *slot = part;
    // Added only after the part is in place, so a failed call leaves the priority alone. One id
    // part and two class parts sum to 10 + 1 + 1 = 12.
    rule->priority += weight;
    return Err_none;
}

ErrorNumber Umo_Rule_addClassPart(Umo_Rule* rule, std::uint32_t kind)
{
    return Umo_Rule_addSelectorPart(rule, kind, 0, 1);
}

ErrorNumber Umo_Rule_addIdPart(Umo_Rule* rule, std::uint32_t kind)
{
    return Umo_Rule_addSelectorPart(rule, kind, 0, 10);
}

void Umo_Rule_setPriority(Umo_Rule* rule, std::int32_t priority)
{
    // Replaces the sum gathered from the parts; weights of parts added afterwards still count on
    // top of it.
    rule->priority = priority;
}

// Appends without looking for the same id, so a rule can hold an id twice. Lookups, replacement
// and removal then act on the first one.
ErrorNumber Umo_Rule_addProperty(Umo_Rule* rule, const Umo_Property* property)
{
    Umo_Property* d = nullptr;
    ErrorNumber err = newDeclaration(property, &d);
    if (err == Err_none)
        append(rule, d);
    return err;
}

// Replaces the first declaration with the same id in its place in the list, or appends when there
// is none. changed stays 0 when the rule is left as it was, including on failure.
ErrorNumber Umo_Rule_setProperty(Umo_Rule* rule, const Umo_Property* property, int* changed)
{
    *changed = 0;
    Umo_Property* previous = nullptr;
    Umo_Property* old = rule->firstProperty;
    while (old != nullptr && old->id != property->id) {
        previous = old;
        old = old->next;
    }
    if (old != nullptr) {
        // An important declaration gives way only to another important one; a plain one is ignored
        // without an error.
        if (Umo_Property_hasFlag(old, UmoFlag_important) && !Umo_Property_hasFlag(property, UmoFlag_important))
            return Err_none;
        // Types 11, 12, 13 and 15 never compare equal, so setting one of them again replaces it
        // and reports a change.
        if (Umo_Property_compare(old, property))
            return Err_none;
    }
    // The copy is made before the list is touched: when memory is short the old declaration is
    // still in force, and property may share data with it until the copy is complete.
    Umo_Property* d = nullptr;
    ErrorNumber err = newDeclaration(property, &d);
    if (err != Err_none)
        return err;
    *changed = 1;
    if (old == nullptr) {
        append(rule, d);
        return Err_none;
    }
    d->next = old->next;
    if (previous != nullptr)
        previous->next = d;
    else
        rule->firstProperty = d;
    // Replacing the tail must move the last pointer too, or the next append would write through a
    // freed declaration.
    if (rule->lastProperty == old)
        rule->lastProperty = d;
    freeDeclaration(old);
    return Err_none;
}

ErrorNumber Umo_Rule_addPropertyIfAbsent(Umo_Rule* rule, const Umo_Property* property)
{
    if (Umo_Rule_findProperty(rule, property->id) != nullptr)
        return Err_none;
    return Umo_Rule_addProperty(rule, property);
}

// Stops at the first failure; declarations copied until then stay in the rule.
ErrorNumber Umo_Rule_addProperties(Umo_Rule* rule, const Umo_Rule* other)
{
    for (const Umo_Property* p = other->firstProperty; p != nullptr; p = p->next) {
        ErrorNumber err = Umo_Rule_addProperty(rule, p);
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

void Umo_Rule_removeProperty(Umo_Rule* rule, std::uint32_t id, int* removed)
{
    *removed = 0;
    Umo_Property* previous = nullptr;
    for (Umo_Property* p = rule->firstProperty; p != nullptr; previous = p, p = p->next) {
        if (p->id != id)
            continue;
        // Only the first match goes, so a second declaration of the same id then becomes the one
        // that lookups find. When the tail is removed, last falls back to the previous one, or to
        // null if the list is now empty.
        if (previous != nullptr)
            previous->next = p->next;
        else
            rule->firstProperty = p->next;
        if (rule->lastProperty == p)
            rule->lastProperty = previous;
        freeDeclaration(p);
        *removed = 1;
        return;
    }
}

void Umo_Rule_clearProperties(Umo_Rule* rule)
{
    for (Umo_Property* p = rule->firstProperty; p != nullptr;) {
        Umo_Property* next = p->next;
        freeDeclaration(p);
        p = next;
    }
    // Both ends are reset so that the rule can take new declarations afterwards.
    rule->firstProperty = nullptr;
    rule->lastProperty = nullptr;
}

// The result still belongs to the rule and lasts until that declaration is replaced, removed or
// cleared.
Umo_Property* Umo_Rule_findProperty(const Umo_Rule* rule, std::uint32_t id)
{
    for (Umo_Property* p = rule->firstProperty; p != nullptr; p = p->next) {
        if (p->id == id)
            return p;
    }
    return nullptr;
}

Umo_Property* Umo_Rule_firstProperty(const Umo_Rule* rule)
{
    return rule != nullptr ? rule->firstProperty : nullptr;
}

// Hands out the current declaration and returns the one after it, read beforehand, so a walk can
// go on even if the current one is then removed.
Umo_Property* Umo_Property_next(Umo_Property* property, Umo_Property** current)
{
    *current = property;
    return property != nullptr ? property->next : nullptr;
}

std::uint32_t Umo_Property_idAt(Umo_Property* const* slot)
{
    // Identifiers start at 1, so 0 can stand for the end of a walk.
    return slot != nullptr && *slot != nullptr ? (*slot)->id : 0;
}

bool Umo_Rule_isEmpty(const Umo_Rule* rule)
{
    return rule->firstProperty == nullptr;
}

ErrorNumber Umo_Rule_clone(Umo_Rule** out, const Umo_Rule* source)
{
    *out = nullptr;
    // A null source succeeds with a null result.
    if (source == nullptr)
        return Err_none;
    Umo_Rule* rule = nullptr;
    ErrorNumber err = Umo_Rule_create(&rule);
    if (err == Err_none)
        err = Umo_Rule_addProperties(rule, source);
    // Parts are added with weight 0 because the priority is taken over whole below. That number
    // may have been set directly or include the origin bonus of a sheet, which the parts alone
    // would not give back. The links to neighbouring rules are not copied.
    for (const Umo_SelectorPart* p = source->firstPart; err == Err_none && p != nullptr; p = p->next)
        err = Umo_Rule_addSelectorPart(rule, p->kind, p->value, 0);
    if (err != Err_none) {
        Umo_Rule_free(rule);
        return err;
    }
    rule->priority = source->priority;
    *out = rule;
    return Err_none;
}

// ---------------------------------------------------------------- style sheets

ErrorNumber Umo_StyleSheet_create(EngineContext* engine, std::uint32_t origin, Umo_StyleSheet** out)
{
    *out = nullptr;
    auto* sheet = static_cast<Umo_StyleSheet*>(Heap_calloc(1, sizeof(Umo_StyleSheet)));
    if (sheet == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(engine, &sheet->lock);
    if (err != Err_none) {
        Heap_free(sheet);
        return err;
    }
    // The creator holds the first reference, and the sheet starts as changed so that the first
    // takeChanged reports it.
    sheet->references = 1;
    sheet->origin = origin;
    sheet->changed = 1;
    *out = sheet;
    return Err_none;
}

void Umo_StyleSheet_addRef(Umo_StyleSheet* sheet)
{
    PalLockGuard guard(&sheet->lock);
    ++sheet->references;
}

void Umo_StyleSheet_release(Umo_StyleSheet* sheet)
{
    if (sheet == nullptr)
        return;
    PalLock_enter(&sheet->lock);
    // The outcome is kept in a local because after unlocking another holder may drop the last
    // reference and free the sheet. Whoever reaches zero does the teardown outside the lock, which
    // is itself destroyed there.
    bool last = --sheet->references == 0;
    PalLock_leave(&sheet->lock);
    if (!last)
        return;
    Url_destroy(sheet->baseUrl);
    for (Umo_Rule* r = sheet->firstRule; r != nullptr;) {
        Umo_Rule* next = r->next;
        Umo_Rule_free(r);
        r = next;
    }
    PalLock_destroy(&sheet->lock);
    Heap_free(sheet);
}

ErrorNumber Umo_StyleSheet_setBaseUrl(Umo_StyleSheet* sheet, const Url* url)
{
    Url* copy = nullptr;
    if (url != nullptr) {
        // Cloned before locking, so a failure leaves the old base URL in place; a null url clears
        // it.
        copy = Url_clone(url);
        if (copy == nullptr)
            return Err_outOfMemory;
    }
    PalLock_enter(&sheet->lock);
    Url* old = sheet->baseUrl;
    sheet->baseUrl = copy;
    PalLock_leave(&sheet->lock);
    Url_destroy(old);
    return Err_none;
}

// The pointer is the sheet's own, valid until the base URL is next set or the sheet is freed; the
// lock covers only the read.
const Url* Umo_StyleSheet_getBaseUrl(Umo_StyleSheet* sheet)
{
    PalLockGuard guard(&sheet->lock);
    return sheet->baseUrl;
}

// Takes the rule over and nulls the caller's pointer. A null rule changes nothing and calls
// nobody.
ErrorNumber Umo_StyleSheet_addRule(Umo_StyleSheet* sheet, Umo_Rule** rule)
{
    Umo_Rule* r = *rule;
    if (r == nullptr)
        return Err_none;
    *rule = nullptr;
    // Applied once on joining, before the rule can be reached through the sheet, so walkers see
    // the final priority.
    r->priority += Umo_originBonus(sheet->origin);
    PalLock_enter(&sheet->lock);
    r->next = nullptr;
    r->previous = sheet->lastRule;
    if (sheet->lastRule != nullptr)
        sheet->lastRule->next = r;
    else
        sheet->firstRule = r;
    sheet->lastRule = r;
    sheet->changed = 1;
    // Callback and data are read as a pair under the lock but used after it is released, so the
    // callback may itself lock the sheet. It runs only when both are non-null.
    void* data = sheet->changeData;
    Umo_StyleSheetChange callback = sheet->changeCallback;
    PalLock_leave(&sheet->lock);
    if (callback != nullptr && data != nullptr)
        callback(data);
    return Err_none;
}

void Umo_StyleSheet_setChangeCallback(Umo_StyleSheet* sheet, void* data, Umo_StyleSheetChange callback)
{
    PalLockGuard guard(&sheet->lock);
    sheet->changeData = data;
    sheet->changeCallback = callback;
}

std::uint32_t Umo_StyleSheet_getOrigin(const Umo_StyleSheet* sheet)
{
    return sheet->origin;
}

bool Umo_StyleSheet_takeChanged(Umo_StyleSheet* sheet)
{
    // Reading and resetting in one hold keeps a rule added in between from having its mark wiped
    // unseen.
    PalLockGuard guard(&sheet->lock);
    bool changed = sheet->changed != 0;
    sheet->changed = 0;
    return changed;
}

// Takes no lock; a walk with nextRule belongs between Umo_StyleSheet_lock and
// Umo_StyleSheet_unlock, so that addRule cannot relink the list meanwhile.
Umo_Rule* Umo_StyleSheet_firstRule(Umo_StyleSheet* sheet)
{
    return sheet->firstRule;
}

Umo_Rule* Umo_StyleSheet_nextRule(Umo_StyleSheet*, Umo_Rule* rule)
{
    return rule != nullptr ? rule->next : nullptr;
}

void Umo_StyleSheet_lock(Umo_StyleSheet* sheet)
{
    PalLock_enter(sheet != nullptr ? &sheet->lock : nullptr);
}

void Umo_StyleSheet_unlock(Umo_StyleSheet* sheet)
{
    PalLock_leave(sheet != nullptr ? &sheet->lock : nullptr);
}
