// Group attributes: extras, subtype, style ids, keys and names, targets,
// alternative texts, handlers, copying and the importer-backed operations.
// Umo_Document_ here: freeParkedHandlers.
#include "engine/document/group_attrs.h"

#include <algorithm>

#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_records.h"
#include "engine/document/engine_events.h"
#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "net/url.h"
#include "engine/document/document_internal.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "runtime/ustr.h"

namespace {

// Reads and changes the attributes of group nodes. The public setters and getters lock the
// document, check that the node is a living group, do their work and unlock; several setters then
// ask the manager for an update. The put and Raw functions take no lock themselves, so that a
// caller already holding it can combine several of them. Rules, keys, link, texts and handlers sit
// in an extras block that is made on first need, while the style ids hang on the node itself.
// Names are stored as 16-bit ids of the document's name dictionary.
Umo_GroupNode* asGroup(Umo_Node* node)
{
    return reinterpret_cast<Umo_GroupNode*>(node);
}

// 1537 for a dead group, 1539 for a node that is not a group.
ErrorNumber check(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr)
        return Err_umoNullNode;
    // The lock is held just for reading the count; the verdict below works on the copied value.
    PalLock_enter(&document->lock);
    std::uint32_t refs = Umo_Node_refCount(node);
    PalLock_leave(&document->lock);
    // Being dead is tested before the kind, so a dead node that is not a group is reported as
    // dead.
    if (refs == 0)
        return Err_umoNodeDead;
    return Umo_Node_isGroup(node) ? ErrorNumber{Err_none} : ErrorNumber{Err_umoNotGroup};
}

// Takes the write lock and checks the group; on an error nothing is held.
ErrorNumber writeChecked(Umo_Document* document, Umo_Node* group)
{
    if (document == nullptr)
        return Err_nullArgument;
    // Taking the write lock can itself fail; its error goes up unchanged and there is nothing to
    // release.
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // The check runs under the lock so that its answer still holds while the caller changes the
    // group. After Err_none the lock stays held, and the caller has to release it on each of its
    // own paths.
    if ((err = check(document, group)) != Err_none)
        Umo_writeUnlock(document);
    return err;
}

// The reading twin of writeChecked: after Err_none the read lock is held and the caller must
// release it, after an error it is not. The read lock gives no result to test.
ErrorNumber readChecked(Umo_Document* document, Umo_Node* group)
{
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    ErrorNumber err = check(document, group);
    if (err != Err_none)
        Umo_readUnlock(document);
    return err;
}

// With make set, null means that memory ran out; without it, null just means that the group has no
// extras. The zeroed block stands for "nothing set": null pointers, key 0, tab index 0. Callers
// that pass true hold the write lock.
Umo_GroupExtras* extrasOf(Umo_Node* group, bool make)
{
    Umo_GroupNode* g = asGroup(group);
    if (g->extras == nullptr && make)
        g->extras = static_cast<Umo_GroupExtras*>(Heap_calloc(1, sizeof(Umo_GroupExtras)));
    return g->extras;
}

void markChanged(Umo_Node* node)
{
    node->flags |= Umo_NodeFlag_changed;
}

// The record must already be out of its list, because its next pointer is lost with it.
void freeHandler(Umo_HandlerRecord* record)
{
    if (record == nullptr)
        return;
    Heap_free(record->text);
    Heap_free(record);
}

// Unlinks the records that match into the document's parked list.
void parkHandlers(Umo_Document* document, Umo_GroupExtras* extras, bool (*match)(const Umo_HandlerRecord*, const void*),
                  const void* data)
{
    // Walking with a pointer to the link lets the first record be removed like the others. After a
    // match link stays put, since it now leads to the following record: from A, B, C with B
    // matching, the group keeps A, C and B is parked.
    for (Umo_HandlerRecord** link = &extras->handlers; *link != nullptr;) {
        Umo_HandlerRecord* r = *link;
        if (match(r, data)) {
            *link = r->next;
            // The next field now chains the parked list, so the group's own link has to be changed
            // before this line. The record and its text stay allocated until
            // Umo_Document_freeParkedHandlers.
            r->next = static_cast<Umo_HandlerRecord*>(document->handlerFreeList);
            document->handlerFreeList = r;
        } else {
            link = &r->next;
        }
    }
}

// A list ends at its first 0, which is why 0 cannot be stored as an id. The list 7, 12, 0 counts
// 2, and a null list counts 0.
std::uint32_t styleIdCount(const std::uint32_t* ids)
{
    std::uint32_t n = 0;
    if (ids != nullptr) {
        while (ids[n] != 0)
            ++n;
    }
    return n;
}

}  // namespace

// Frees what the extras own: alternative text, link, rules and handler records. The keys are plain
// numbers and need no release, and the style ids belong to the node and are left alone.
void Umo_Group_freeExtras(Umo_Document*, Umo_GroupNode* group)
{
    if (group == nullptr || group->extras == nullptr)
        return;
    Umo_GroupExtras* x = group->extras;
    // Detached first, so the group no longer points at the block while its parts are being freed.
    group->extras = nullptr;
    Heap_free(x->altText);
    Url_destroy(x->linkUrl);
    for (Umo_Rule* rule : x->ruleSlot)
        Umo_Rule_free(rule);
    for (Umo_HandlerRecord* r = x->handlers; r != nullptr;) {
        Umo_HandlerRecord* next = r->next;
        freeHandler(r);
        r = next;
    }
    Heap_free(x);
}

// ---- Subtype ----

ErrorNumber Umo_Group_setKind(Umo_Document* document, Umo_Node* group, std::uint32_t subtype, void* object)
{
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    Umo_GroupNode* g = asGroup(group);
    const std::uint32_t before = Umo_Node_getSubtype(group);
    // A control or a form keeps its record in the object word: it does not
    // become form-related. A form-related group that becomes another kind
    // leaves its owner form first.
    if (subtype == 2 && (before == 1 || before == 4)) {
        // Nothing has been changed yet at this point, so the refusal only has to give back the
        // lock.
        Umo_writeUnlock(document);
        return Err_umoNotGroup;
    }
    if (before == 2 && subtype != 2)
        (void)UmoForms_ownerChanged(document, group, nullptr);
    // Replaces the subtype bits and keeps the other flags; bits of the value that fall outside the
    // mask are cut off.
    auto setSubtype = [&](std::uint32_t value) {
        group->flags = (group->flags & ~Umo_NodeFlag_subtypeMask) |
                       ((value << Umo_NodeFlag_subtypeShift) & Umo_NodeFlag_subtypeMask);
        markChanged(group);
    };
    switch (subtype) {
    case 1:
        // Setting the same control record again is skipped, so the forms module is not asked to
        // take the control in twice.
        if (g->object != object || Umo_Node_getSubtype(group) != 1) {
            void* oldObject = g->object;
            // Saved whole, because setSubtype alters the changed flag as well as the subtype bits
            // and a refusal must restore both.
            const std::uint32_t flags = group->flags;
            // Record and subtype are in place before the forms module is called, so it sees the
            // group as a control already.
            g->object = object;
            setSubtype(1);
            // The forms module takes the control in (an option joins its
            // list); when it refuses, the group stays as it was.
            err = UmoForms_controlAdded(document, group);
            if (err != Err_none) {
                g->object = oldObject;
                group->flags = flags;
                Umo_writeUnlock(document);
                return err;
            }
        }
        break;
    case 2:
        // The forms module keeps the owner form (Umo_Form_setOwner).
        err = UmoForms_ownerChanged(document, group, static_cast<Umo_Node*>(object));
        // The subtype bits are written only after the forms module has agreed, so there are none
        // to restore here.
        if (err != Err_none) {
            Umo_writeUnlock(document);
            return err;
        }
        setSubtype(2);
        break;
    case 4:
        g->object = object;
        setSubtype(4);
        break;
    default:
        // The remaining subtypes carry no record; the object argument is ignored and an earlier
        // pointer is dropped without being freed.
        g->object = nullptr;
        setSubtype(subtype);
        break;
    }
    Umo_writeUnlock(document);
    // Asked for after the unlock, so the request does not run under this function's write lock.
    Umo_Manager_request(document, nullptr);
    return Err_none;
}

ErrorNumber Umo_Group_getKind(Umo_Document* document, Umo_Node* group, std::uint32_t* subtype, void** object)
{
    *subtype = 0;
    *object = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    *subtype = Umo_Node_getSubtype(group);
    // For subtype 2 the owner form is kept by the forms module, so the caller gets the subtype
    // with a null object.
    if (*subtype == 1 || *subtype == 4)
        *object = asGroup(group)->object;
    Umo_readUnlock(document);
    return Err_none;
}

// ---- Style ids ----

ErrorNumber Umo_Group_addStyleId(Umo_Document* document, Umo_Node* group, std::uint32_t id)
{
    // An id of 0 adds nothing and still returns Err_none.
    return Umo_Group_addStyleIds(document, group, &id, 1);
}

namespace {

// Appends the nonzero ids to the group's sorted list; no lock (the caller
// holds the write lock). On failure the list is unchanged.
ErrorNumber appendStyleIds(Umo_Node* group, const std::uint32_t* ids, std::uint32_t count, bool* changed)
{
    // Counting the usable ids first allows a single reallocation of the exact size, and leaves the
    // group unmarked when there is nothing to add.
    std::uint32_t adding = 0;
    for (std::uint32_t i = 0; ids != nullptr && i < count; ++i)
        adding += ids[i] != 0 ? 1 : 0;
    if (adding == 0)
        return Err_none;
    Umo_GroupNode* g = asGroup(group);
    const std::uint32_t n = styleIdCount(g->styleIds);
    // Room for the old ids, the new ones and the end mark. With the list 5, 9, 0 and the input 0,
    // 7 this gives n = 2, adding = 1 and 4 entries; the result is 5, 7, 9, 0.
    auto* list = static_cast<std::uint32_t*>(Heap_realloc(g->styleIds, (std::size_t{n} + adding + 1) * sizeof(std::uint32_t)));
    if (list == nullptr)
        return Err_outOfMemory;
    std::uint32_t end = n;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (ids[i] != 0)
            list[end++] = ids[i];
    }
    list[end] = 0;
    // The end mark stays outside the sorted range; sorted along, it would move to the front and
    // the list would read as empty.
    std::sort(list, list + end);
    // The reallocation may have moved the block, so the old pointer is dead by now. No step
    // between the two may return early.
    g->styleIds = list;
    markChanged(group);
    *changed = true;
    return Err_none;
}

// Stores a nonempty rule in the slot and takes it.
ErrorNumber putNonEmpty(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule** rule, bool* changed)
{
    // A missing or empty rule counts as success: the slot keeps its present rule and the caller
    // keeps the empty one.
    if (rule == nullptr || *rule == nullptr || Umo_Rule_isEmpty(*rule))
        return Err_none;
    ErrorNumber err = Umo_Group_putRuleSlot(document, group, slot, *rule);
    // Setting the caller's pointer to null shows that the group now owns the rule. A pointer still
    // set after the call is the caller's to free.
    if (err == Err_none) {
        *rule = nullptr;
        *changed = true;
    }
    return err;
}

}  // namespace

ErrorNumber Umo_Group_addStyleIds(Umo_Document* document, Umo_Node* group, const std::uint32_t* ids,
                                  std::uint32_t count)
{
    // Input holding nothing but zeros is answered here, without the lock and without an update
    // request.
    std::uint32_t adding = 0;
    for (std::uint32_t i = 0; ids != nullptr && i < count; ++i)
        adding += ids[i] != 0 ? 1 : 0;
    if (adding == 0)
        return Err_none;
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    bool changed = false;
    err = appendStyleIds(group, ids, count, &changed);
    Umo_writeUnlock(document);
    if (changed)
        Umo_Manager_request(document, nullptr);
    return err;
}

ErrorNumber Umo_Group_setParsedAttributes(Umo_Document* document, Umo_Node* element, Umo_Rule** attribute,
                                          Umo_Node* styleTarget, Umo_Rule** extra, const std::uint32_t* ids,
                                          std::uint32_t idCount)
{
    // Worked out before locking, so an element without useful attributes costs neither a lock nor
    // an update.
    const bool rules = (attribute != nullptr && *attribute != nullptr && !Umo_Rule_isEmpty(*attribute)) ||
                       (extra != nullptr && *extra != nullptr && !Umo_Rule_isEmpty(*extra));
    if (!rules && (ids == nullptr || idCount == 0))
        return Err_none;
    // Without a separate target the extra rule and the style ids go to the element itself.
    if (styleTarget == nullptr)
        styleTarget = element;
    ErrorNumber err = writeChecked(document, element);
    if (err != Err_none)
        return err;
    // writeChecked has looked at the element only; another target needs its own check under the
    // same lock.
    if (styleTarget != element)
        err = check(document, styleTarget);
    // Collects over the three steps. A later failure does not undo an earlier step, so the update
    // below is requested whenever something was stored, even if an error is returned.
    bool changed = false;
    if (err == Err_none)
        err = putNonEmpty(document, element, Umo_RuleSlot_attribute, attribute, &changed);
    if (err == Err_none)
        err = putNonEmpty(document, styleTarget, Umo_RuleSlot_extra, extra, &changed);
    if (err == Err_none)
        err = appendStyleIds(styleTarget, ids, idCount, &changed);
    Umo_writeUnlock(document);
    if (changed)
        Umo_Manager_request(document, nullptr);
    return err;
}

ErrorNumber Umo_Group_getStyleIds(Umo_Document* document, Umo_Node* group, std::uint32_t** ids)
{
    *ids = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    // The length is not handed out; the caller finds the end by the closing 0. The returned list
    // is a copy for the caller to free.
    std::uint32_t count = 0;
    err = Umo_Group_copyStyleIds(document, group, ids, &count);
    Umo_readUnlock(document);
    return err;
}

ErrorNumber Umo_Group_putStyleIds(Umo_Document*, Umo_Node* group, const std::uint32_t* ids, std::uint32_t count)
{
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    // Stays null for a null list or a count of 0, which removes the group's style ids.
    std::uint32_t* copy = nullptr;
    if (ids != nullptr && count != 0) {
        copy = static_cast<std::uint32_t*>(Heap_alloc(count * sizeof(std::uint32_t)));
        if (copy == nullptr)
            return Err_outOfMemory;
        std::copy(ids, ids + count, copy);
        // The count includes the end mark, as Umo_Group_copyStyleIds reports it. For 12, 40, 0 the
        // count is 3; passing 2 would overwrite the 40 with the end mark.
        copy[count - 1] = 0;
    }
    Umo_GroupNode* g = asGroup(group);
    // The old list goes only after the copy exists, so running out of memory leaves the group as
    // it was.
    Heap_free(g->styleIds);
    g->styleIds = copy;
    markChanged(group);
    return Err_none;
}

ErrorNumber Umo_Group_copyStyleIds(Umo_Document*, Umo_Node* group, std::uint32_t** ids, std::uint32_t* count)
{
    *ids = nullptr;
    *count = 0;
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    const std::uint32_t* from = asGroup(group)->styleIds;
    if (from == nullptr)
        return Err_none;
    // One more than the ids, so that the end mark is copied and counted too.
    std::uint32_t n = styleIdCount(from) + 1;
    auto* copy = static_cast<std::uint32_t*>(Heap_alloc(n * sizeof(std::uint32_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::copy(from, from + n, copy);
    *ids = copy;
    *count = n;
    return Err_none;
}

ErrorNumber Umo_Group_addClass(Umo_Document* document, Umo_Node* group, const char16_t* text)
{
    if (text == nullptr)
        return Err_nullArgument;
    // Class names are kept in the dictionary with a leading dot, so the text "wide" is looked up
    // as ".wide".
    char16_t* dot = UStr_dup(u".");
    char16_t* name = dot != nullptr ? UStr_append(dot, text) : nullptr;
    if (name == nullptr) {
        // When appending fails the first string is still ours to free; when it succeeds only the
        // joined one is freed.
        Heap_free(dot);
        return Err_outOfMemory;
    }
    std::uint16_t id = 0;
    // This only looks the name up. A class the document does not know gives id 0, and the group is
    // left unchanged.
    ErrorNumber err = Umo_Document_findName(document, name, &id);
    Heap_free(name);
    if (err != Err_none || id == 0)
        return err;
    return Umo_Group_addStyleId(document, group, id);
}

// ---- Class names ----

namespace {

// Whether id names a class (its name begins with "."); 1 without memory.
ErrorNumber isClassId(const NameDict* names, std::uint32_t id, bool* dotted)
{
    *dotted = false;
    // An id beyond the dictionary's names cannot be a class, so Umo_Group_setClasses keeps it. The
    // test also comes before the cast to 16 bits, which could otherwise turn a large id into a
    // different name's id.
    if (names == nullptr || id > names->keywordCount + names->addedCount)
        return Err_none;
    char16_t* name = NameDict_nameOf(names, static_cast<std::uint16_t>(id));
    if (name == nullptr)
        return Err_outOfMemory;
    *dotted = name[0] == u'.';
    Heap_free(name);
    return Err_none;
}

}  // namespace

// Finds the next word from *pos on and moves *pos behind it, so repeated calls walk through the
// text. With " big  red" and n = 9, the first call gives start 1, length 3 and pos 4, the second
// start 6, length 3 and pos 9, and the third false. The text needs no end mark, as n sets the
// limit.
bool Umo_ClassText_next(const char16_t* text, std::size_t n, std::size_t* pos, std::size_t* start,
                        std::size_t* length)
{
    std::size_t i = *pos;
    while (i < n) {
        while (i < n && UStr_isSpace(text[i]))
            ++i;
        const std::size_t from = i;
        while (i < n && !UStr_isSpace(text[i]))
            ++i;
        // A word that is too long is passed over whole, not shortened, and the search goes on with
        // the next one.
        if (i > from && i - from <= Umo_ClassName_longest) {
            *pos = i;
            *start = from;
            *length = i - from;
            return true;
        }
    }
    *pos = i;
    return false;
}

ErrorNumber Umo_Group_setClasses(Umo_Document* document, Umo_Node* group, const char16_t* text, std::size_t n)
{
    // Null text is accepted with length 0 and then removes the group's classes.
    if (text == nullptr && n != 0)
        return Err_nullArgument;
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    NameDict* names = document->names;
    Umo_GroupNode* g = asGroup(group);
    const std::uint32_t before = styleIdCount(g->styleIds);
    std::size_t pos = 0, start = 0, length = 0, words = 0;
    // The first pass only counts, to size the list once. The count is an upper bound, since the
    // second pass can leave words out.
    while (Umo_ClassText_next(text, n, &pos, &start, &length))
        ++words;
    // Three present ids and two words reserve 6 entries, the last for the end mark.
    auto* list = static_cast<std::uint32_t*>(Heap_alloc((before + words + 1) * sizeof(std::uint32_t)));
    if (list == nullptr) {
        Umo_writeUnlock(document);
        return Err_outOfMemory;
    }
    std::uint32_t end = 0;
    // Ids that do not name a class survive; the old class ids are left out, so the new text
    // replaces them instead of adding to them.
    for (std::uint32_t i = 0; i < before && err == Err_none; ++i) {
        bool dotted = false;
        err = isClassId(names, g->styleIds[i], &dotted);
        if (!dotted)
            list[end++] = g->styleIds[i];
    }
    // One place more than the longest word, for the dot. No end mark is needed because the length
    // is passed along.
    char16_t word[Umo_ClassName_longest + 1];
    // Back to the start for the second pass over the same text.
    pos = 0;
    while (names != nullptr && err == Err_none && Umo_ClassText_next(text, n, &pos, &start, &length)) {
        word[0] = u'.';
        std::copy(text + start, text + start + length, word + 1);
        // An id of 0 has two meanings. Below NameDict_maxNames it means that memory ran out and
        // the whole call fails; with a full dictionary the word is dropped and the others are
        // still handled.
        const std::uint16_t id = NameDict_addN(names, word, length + 1);
        if (id != 0)
            list[end++] = id;
        else if (names->keywordCount + names->addedCount < NameDict_maxNames)
            err = Err_outOfMemory;
    }
    // The group still has its old list here, so a failure changes none of its style ids. Names
    // already entered in the dictionary are not taken out again.
    if (err != Err_none) {
        Heap_free(list);
        Umo_writeUnlock(document);
        return err;
    }
    list[end] = 0;
    std::sort(list, list + end);
    Heap_free(g->styleIds);
    // An empty result is stored as null, the same state as a group that never had style ids.
    g->styleIds = end != 0 ? list : nullptr;
    if (end == 0)
        Heap_free(list);
    markChanged(group);
    Umo_writeUnlock(document);
    Umo_Manager_request(document, nullptr);
    return Err_none;
}

// ---- Rule slots ----

ErrorNumber Umo_Group_putRuleSlot(Umo_Document*, Umo_Node* group, int slot, Umo_Rule* rule)
{
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    if (slot < 0 || slot >= Umo_RuleSlot_count)
        return Err_badArgument;
    // Clearing a slot of a group without extras needs no block, so none is allocated just to hold
    // a null.
    if (rule == nullptr && asGroup(group)->extras == nullptr) {
        markChanged(group);
        return Err_none;
    }
    Umo_GroupExtras* x = extrasOf(group, true);
    if (x == nullptr)
        return Err_outOfMemory;
    // Putting back the rule that is already there must not free it, or the slot would keep a dead
    // pointer.
    if (x->ruleSlot[slot] != rule)
        Umo_Rule_free(x->ruleSlot[slot]);
    // From here the group owns the rule. On the error returns above, ownership stays with the
    // caller.
    x->ruleSlot[slot] = rule;
    markChanged(group);
    return Err_none;
}

ErrorNumber Umo_Group_setRuleSlot(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule* rule)
{
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    // The rule changes hands only on success; after an error from the lock, the check or the slot,
    // the caller still has to free it.
    err = Umo_Group_putRuleSlot(document, group, slot, rule);
    Umo_writeUnlock(document);
    if (err == Err_none)
        Umo_Manager_request(document, nullptr);
    return err;
}

ErrorNumber Umo_Group_setAttributeRule(Umo_Document* document, Umo_Node* group, Umo_Rule* rule)
{
    return Umo_Group_setRuleSlot(document, group, Umo_RuleSlot_attribute, rule);
}

ErrorNumber Umo_Group_setExtraRule(Umo_Document* document, Umo_Node* group, Umo_Rule* rule)
{
    return Umo_Group_setRuleSlot(document, group, Umo_RuleSlot_extra, rule);
}

ErrorNumber Umo_Group_copyRuleSlot(Umo_Document*, Umo_Node* group, int slot, Umo_Rule** rule)
{
    *rule = nullptr;
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    if (slot < 0 || slot >= Umo_RuleSlot_count)
        return Err_badArgument;
    Umo_GroupExtras* x = asGroup(group)->extras;
    // The caller gets a clone of its own, so the rule in the slot can later be replaced without
    // affecting it.
    return x != nullptr ? Umo_Rule_clone(rule, x->ruleSlot[slot]) : ErrorNumber{Err_none};
}

ErrorNumber Umo_Group_getRuleSlot(Umo_Document* document, Umo_Node* group, int slot, Umo_Rule** rule)
{
    *rule = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    err = Umo_Group_copyRuleSlot(document, group, slot, rule);
    Umo_readUnlock(document);
    return err;
}

ErrorNumber Umo_Group_getAttributeRule(Umo_Document* document, Umo_Node* group, Umo_Rule** rule)
{
    return Umo_Group_getRuleSlot(document, group, Umo_RuleSlot_attribute, rule);
}

ErrorNumber Umo_Group_getExtraRule(Umo_Document* document, Umo_Node* group, Umo_Rule** rule)
{
    return Umo_Group_getRuleSlot(document, group, Umo_RuleSlot_extra, rule);
}

ErrorNumber Umo_Group_getStyleRule(Umo_Document* document, Umo_Node* group, Umo_Rule** rule)
{
    return Umo_Group_getRuleSlot(document, group, Umo_RuleSlot_style, rule);
}

ErrorNumber Umo_Group_setRuleProperty(Umo_Document* document, Umo_Node* group, std::uint32_t propertyId,
                                      const char16_t* text)
{
    if (text == nullptr)
        return Err_nullArgument;
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    Umo_GroupExtras* x = extrasOf(group, true);
    Umo_Rule* fresh = nullptr;
    if (x == nullptr)
        err = Err_outOfMemory;
    else if (x->ruleSlot[Umo_RuleSlot_attribute] == nullptr)
        err = Umo_Rule_create(&fresh);
    if (err == Err_none) {
        // The rule keeps its own copy of the text.
        Umo_Property value{};
        Umo_Property_setString(&value, propertyId, const_cast<char16_t*>(text),
                               static_cast<std::uint32_t>(UStr_len(text)));
        // The existing attribute rule is changed in place; a fresh one is used only when the slot
        // was empty.
        Umo_Rule* rule = fresh != nullptr ? fresh : x->ruleSlot[Umo_RuleSlot_attribute];
        int changed = 0;
        err = Umo_Rule_setProperty(rule, &value, &changed);
        // The fresh rule enters the slot only once it holds the property, so a failure does not
        // leave an empty rule behind.
        if (err == Err_none && fresh != nullptr) {
            x->ruleSlot[Umo_RuleSlot_attribute] = fresh;
            fresh = nullptr;
        }
    }
    Umo_writeUnlock(document);
    // Frees a fresh rule that did not reach the slot; after success the pointer is null.
    Umo_Rule_free(fresh);
    return err;
}

namespace {

// A non-empty text of the attribute rule, or null.
const Umo_Property* attributeText(Umo_Node* group, std::uint32_t propertyId)
{
    Umo_GroupExtras* x = asGroup(group)->extras;
    Umo_Rule* rule = x != nullptr ? x->ruleSlot[Umo_RuleSlot_attribute] : nullptr;
    const Umo_Property* p = rule != nullptr ? Umo_Rule_findProperty(rule, propertyId) : nullptr;
    // For a text property data0 holds the address of the characters and data1 their number, so
    // both must be set for the text to count as non-empty.
    return p != nullptr && p->type == UmoType_text && p->data0 != 0 && p->data1 > 0 ? p : nullptr;
}

// Umo_Group_checkStyleRuleCb: stops at the first group whose style rule
// places it other than inline.
ErrorNumber checkStyleRuleCb(Umo_Node* node, int* stop, int*, void* data)
{
    Umo_GroupExtras* x = Umo_Node_isGroup(node) ? asGroup(node)->extras : nullptr;
    Umo_Rule* rule = x != nullptr ? x->ruleSlot[Umo_RuleSlot_style] : nullptr;
    const Umo_Property* p = rule != nullptr ? Umo_Rule_findProperty(rule, UmoProp_engine139) : nullptr;
    if (p != nullptr && p->type != UmoType_none && p->type != UmoKw_inline) {
        *static_cast<bool*>(data) = true;
        *stop = 1;
    }
    return Err_none;
}

}  // namespace

char16_t* Umo_Node_findStyleString(Umo_Document* document, Umo_Node* node, std::uint32_t propertyId)
{
    if (document == nullptr || node == nullptr)
        return nullptr;
    Umo_readLock(document);
    char16_t* text = nullptr;
    // A node that is not a group has no rule to search, so the walk starts at its parent. The
    // nearest group with a non-empty text wins over those further out.
    for (Umo_Node* n = Umo_Node_isGroup(node) ? node : Umo_Node_parentLink(node); n != nullptr;
         n = Umo_Node_parentLink(n)) {
        if (const Umo_Property* p = attributeText(n, propertyId); p != nullptr) {
            // Copied while the read lock still protects the rule. The caller frees the copy; null
            // can mean either that no text was found or that memory ran out.
            text = UStr_dupN(reinterpret_cast<const char16_t*>(p->data0), static_cast<std::size_t>(p->data1));
            break;
        }
    }
    Umo_readUnlock(document);
    return text;
}

// Looks below the group and not at its own style rule. It takes no lock, so the caller must keep
// the tree from changing meanwhile.
bool Umo_Group_anyChildStyled(Umo_Node* group)
{
    if (group == nullptr || !Umo_Node_isGroup(group))
        return false;
    bool found = false;
    // The callback sets found and stops its own walk; the loop condition then skips the remaining
    // children.
    for (Umo_Node* child = Umo_Node_firstChildLink(group); child != nullptr && !found;
         child = Umo_Node_nextLink(child))
        (void)Umo_Node_walkUnlocked(checkStyleRuleCb, nullptr, &found, 1, child);
    return found;
}

// ---- Keys and names ----

ErrorNumber Umo_Group_putValueSlot(Umo_Document*, Umo_Node* group, int slot, std::uint16_t value)
{
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    // Without extras both keys already read as 0, so storing 0 needs no block.
    if (asGroup(group)->extras == nullptr && value == 0)
        return Err_none;
    Umo_GroupExtras* x = extrasOf(group, true);
    if (x == nullptr)
        return Err_outOfMemory;
    // Slot 0 is the id key; any other number means the name key. Umo_Group_getValueSlotRaw uses
    // the same split.
    std::uint16_t* field = slot == 0 ? &x->idKey : &x->nameKey;
    bool differed = *field != value;
    *field = value;
    if (differed)
        group->flags |= Umo_NodeFlag_changed;
    else
        group->flags &= ~Umo_NodeFlag_changed;
    return Err_none;
}

std::uint16_t Umo_Group_getValueSlotRaw(Umo_Node* group, int slot)
{
    Umo_GroupExtras* x = group != nullptr && Umo_Node_isGroup(group) ? asGroup(group)->extras : nullptr;
    if (x == nullptr)
        return 0;
    return slot == 0 ? x->idKey : x->nameKey;
}

ErrorNumber Umo_Group_setKey(Umo_Document* document, Umo_Node* group, std::uint16_t id)
{
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    err = Umo_Group_putValueSlot(document, group, 0, id);
    Umo_writeUnlock(document);
    if (err == Err_none)
        Umo_Manager_request(document, nullptr);
    return err;
}

// Shared by the id and name getters. A 0 with Err_none means that the group has no such key.
static ErrorNumber readSlot(Umo_Document* document, Umo_Node* group, int slot, std::uint16_t* id)
{
    *id = 0;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    *id = Umo_Group_getValueSlotRaw(group, slot);
    Umo_readUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Group_getId(Umo_Document* document, Umo_Node* group, std::uint16_t* id)
{
    return readSlot(document, group, 0, id);
}

ErrorNumber Umo_Group_getName(Umo_Document* document, Umo_Node* group, std::uint16_t* id)
{
    return readSlot(document, group, 1, id);
}

ErrorNumber Umo_Group_setIdText(Umo_Document* document, Umo_Node* group, const char16_t* characters,
                                std::uint32_t length)
{
    if (document == nullptr || group == nullptr || characters == nullptr)
        return Err_badArgument;
    // Two places more than the text, for the "#" and the end mark: "top" with length 3 takes 5
    // places and is entered as "#top" with length 4.
    char16_t* name = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(length) + 2) * sizeof(char16_t)));
    if (name == nullptr)
        return Err_outOfMemory;
    name[0] = u'#';
    std::copy(characters, characters + length, name + 1);
    name[length + 1] = 0;
    std::uint16_t id = 0;
    // The "#" keeps ids apart from class names, which begin with a dot, in the one dictionary that
    // both share.
    ErrorNumber err = Umo_Document_addNameN(document, name, length + 1, &id);
    Heap_free(name);
    return err != Err_none ? err : Umo_Group_setKey(document, group, id);
}

ErrorNumber Umo_Group_getIdText(Umo_Document* document, Umo_Node* group, char16_t** text)
{
    *text = nullptr;
    if (group == nullptr)
        return Err_umoNullNode;
    std::uint16_t id = 0;
    ErrorNumber err = Umo_Group_getId(document, group, &id);
    // A group without an id is no error: the text stays null and Err_none is returned.
    if (err != Err_none || id == 0)
        return err;
    char16_t* name = nullptr;
    err = Umo_Document_nameOf(document, id, &name);
    if (err != Err_none || name == nullptr)
        return err;
    // Takes off the "#" that Umo_Group_setIdText put in front. The text returned is then a new
    // string and the looked-up name is freed; a name without "#" is handed over as it is.
    if (name[0] == u'#') {
        *text = UStr_dup(name + 1);
        Heap_free(name);
        return *text != nullptr ? Err_none : Err_outOfMemory;
    }
    *text = name;
    return Err_none;
}

namespace {

// Stores the document's name id of the text in one key of the group's
// extras (made when missing), under the write lock.
ErrorNumber setKey(Umo_Document* document, Umo_Node* group, const char16_t* characters, std::uint32_t length,
                   std::uint16_t Umo_GroupExtras::*key)
{
    std::uint16_t id = 0;
    // The name is entered before the group is locked and checked. If that check then fails, the
    // group has no new key, though the name has already been added.
    ErrorNumber err = Umo_Document_addNameN(document, characters, length, &id);
    if (err != Err_none)
        return err;
    if ((err = writeChecked(document, group)) != Err_none)
        return err;
    // The member pointer selects which key is written, so names and targets share this code.
    Umo_GroupExtras* x = extrasOf(group, true);
    if (x != nullptr)
        x->*key = id;
    Umo_writeUnlock(document);
    return x != nullptr ? Err_none : Err_outOfMemory;
}

}  // namespace

ErrorNumber Umo_Group_setName(Umo_Document* document, Umo_Node* group, const char16_t* characters,
                              std::uint32_t length)
{
    if (document == nullptr || group == nullptr || characters == nullptr)
        return Err_badArgument;
    return setKey(document, group, characters, length, &Umo_GroupExtras::nameKey);
}

// ---- Link URL ----

ErrorNumber Umo_Group_putLinkUrl(Umo_Document*, Umo_Node* group, const Url* url, std::uint32_t flag)
{
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    // Cloned before the old link is destroyed, so the given URL may even be the group's own, as
    // when a group's attributes are copied onto itself.
    Url* copy = nullptr;
    if (url != nullptr && (copy = Url_clone(url)) == nullptr)
        return Err_outOfMemory;
    Umo_GroupExtras* x = extrasOf(group, true);
    if (x == nullptr) {
        // The clone has no owner yet, so it must be released here.
        Url_destroy(copy);
        return Err_outOfMemory;
    }
    Url_destroy(x->linkUrl);
    x->linkUrl = copy;
    // Any nonzero answer is stored as 1, so a hook result of 5 reads back as 1.
    x->linkFlag = flag != 0 ? 1 : 0;
    markChanged(group);
    return Err_none;
}

ErrorNumber Umo_Group_setLinkUrl(Umo_Document* document, Umo_Node* group, const Url* url)
{
    if (document == nullptr)
        return Err_nullArgument;
    std::uint32_t flag = 0;
    EngineContext* ctx = document->engine;
    // The hook is asked before the write lock is taken, so application code does not run under it.
    // A null URL clears the link and skips the hook.
    if (url != nullptr && Engine_hasProviderHook(ctx)) {
        Url* resolved = nullptr;
        // The resolved URL is for the hook only; the group stores the URL as it was given. If
        // resolving or the hook fails, the link stays unchanged.
        ErrorNumber err = Umo_Document_resolveUrl(document, url, &resolved);
        if (err == Err_none)
            err = Engine_callProviderHook(ctx, resolved, &flag);
        Url_destroy(resolved);
        if (err != Err_none)
            return err;
    }
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none)
        return err;
    err = Umo_Group_putLinkUrl(document, group, url, flag);
    Umo_writeUnlock(document);
    if (err == Err_none)
        Umo_Manager_request(document, nullptr);
    return err;
}

ErrorNumber Umo_Group_copyLinkUrl(Umo_Document*, Umo_Node* group, Url** url)
{
    *url = nullptr;
    if (group == nullptr || !Umo_Node_isGroup(group))
        return Err_umoNotGroup;
    Umo_GroupExtras* x = asGroup(group)->extras;
    // No link is a normal result, told apart from lack of memory by Err_none with a null URL.
    if (x == nullptr || x->linkUrl == nullptr)
        return Err_none;
    *url = Url_clone(x->linkUrl);
    return *url != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber Umo_Group_getLinkUrl(Umo_Document* document, Umo_Node* group, Url** url)
{
    *url = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    err = Umo_Group_copyLinkUrl(document, group, url);
    Umo_readUnlock(document);
    return err;
}

std::uint32_t Umo_Group_getLinkFlagRaw(Umo_Node* group)
{
    Umo_GroupExtras* x = group != nullptr && Umo_Node_isGroup(group) ? asGroup(group)->extras : nullptr;
    return x != nullptr ? x->linkFlag : 0;
}

// A callback for a tree walk: data is the base URL, and nodes without a link are passed over. It
// takes no lock, so the walk's caller must hold one that allows changes.
ErrorNumber Umo_Group_rebaseUrlCb(Umo_Node* node, int*, int*, void* base)
{
    if (!Umo_Node_isGroup(node))
        return Err_none;
    Umo_GroupExtras* x = asGroup(node)->extras;
    if (x == nullptr || x->linkUrl == nullptr)
        return Err_none;
    // The old link is replaced only when resolving gave a result; otherwise it stays and the walk
    // goes on.
    if (Url* resolved = Url_resolve(static_cast<const Url*>(base), x->linkUrl); resolved != nullptr) {
        Url_destroy(x->linkUrl);
        x->linkUrl = resolved;
    }
    return Err_none;
}

// ---- Target and alternative text ----

ErrorNumber Umo_Group_setTarget(Umo_Document* document, Umo_Node* group, const char16_t* characters,
                                std::uint32_t length)
{
    return setKey(document, group, characters, length, &Umo_GroupExtras::targetKey);
}

// Returns the target key, the one Umo_Group_setTarget writes, and not the name key that
// Umo_Group_getName reads.
std::uint16_t Umo_Group_getNameKeyRaw(Umo_Node* group)
{
    Umo_GroupExtras* x = group != nullptr && Umo_Node_isGroup(group) ? asGroup(group)->extras : nullptr;
    return x != nullptr ? x->targetKey : 0;
}

ErrorNumber Umo_Group_getTargetText(Umo_Document* document, Umo_Node* group, char16_t** text)
{
    *text = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    std::uint16_t id = Umo_Group_getNameKeyRaw(group);
    // The key is a plain number copied out under the lock, so the name can be looked up after
    // releasing it.
    Umo_readUnlock(document);
    if (id == 0)
        return Err_none;
    err = Umo_Document_nameOf(document, id, text);
    // The key is known to be nonzero here, so a missing name is treated as lack of memory and not
    // as "no target".
    return err != Err_none ? err : (*text != nullptr ? Err_none : Err_outOfMemory);
}

ErrorNumber Umo_Group_setAltText(Umo_Document* document, Umo_Node* group, const char16_t* text)
{
    // Copied before locking, which keeps the lock short and leaves the old text in place if memory
    // runs out. Null text removes the old one.
    char16_t* copy = nullptr;
    if (text != nullptr && (copy = UStr_dup(text)) == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none) {
        Heap_free(copy);
        return err;
    }
    Umo_GroupExtras* x = extrasOf(group, true);
    if (x == nullptr) {
        Umo_writeUnlock(document);
        Heap_free(copy);
        return Err_outOfMemory;
    }
    Heap_free(x->altText);
    x->altText = copy;
    Umo_writeUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Group_getAltText(Umo_Document* document, Umo_Node* group, char16_t** text)
{
    *text = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    Umo_GroupExtras* x = asGroup(group)->extras;
    // Duplicated under the read lock, because a setter could free the stored text as soon as the
    // lock is gone.
    if (x != nullptr && x->altText != nullptr && (*text = UStr_dup(x->altText)) == nullptr)
        err = Err_outOfMemory;
    Umo_readUnlock(document);
    return err;
}

// ---- Handlers ----

namespace {

// The pair that parkHandlers passes on to sameTypeAndPhase through its untyped data pointer.
struct TypePhase {
    std::uint32_t eventType;
    std::uint32_t phase;
};

bool sameTypeAndPhase(const Umo_HandlerRecord* r, const void* data)
{
    auto* k = static_cast<const TypePhase*>(data);
    return r->eventType == k->eventType && r->phase == k->phase;
}

// Records whose value is 0 are never removed this way, not even with Umo_Handler_all, which only
// widens the choice of event types.
bool removable(const Umo_HandlerRecord* r, const void* data)
{
    std::uint32_t type = *static_cast<const std::uint32_t*>(data);
    return r->value != 0 && (type == Umo_Handler_all || r->eventType == type);
}

}  // namespace

ErrorNumber Umo_Group_addHandler(Umo_Document* document, Umo_Node* group, std::uint32_t eventType,
                                 std::uint32_t phase, void*, const char16_t* characters, std::uint32_t length,
                                 std::uintptr_t value, int mode)
{
    // A missing document or a node that is not a group is quietly ignored: the caller gets
    // Err_none although nothing was added.
    if (document == nullptr || group == nullptr || !Umo_Node_isGroup(group))
        return Err_none;
    // The record is completed before the lock is taken, so under the lock it only has to be
    // linked. Each failure from here on has to free it.
    auto* record = static_cast<Umo_HandlerRecord*>(Heap_calloc(1, sizeof(Umo_HandlerRecord)));
    if (record == nullptr)
        return Err_outOfMemory;
    if (characters != nullptr && (record->text = UStr_dupN(characters, length)) == nullptr) {
        Heap_free(record);
        return Err_outOfMemory;
    }
    record->eventType = eventType;
    record->phase = phase;
    record->value = value;
    ErrorNumber err = writeChecked(document, group);
    if (err != Err_none) {
        freeHandler(record);
        return err;
    }
    Umo_GroupExtras* x = extrasOf(group, true);
    if (x == nullptr) {
        Umo_writeUnlock(document);
        freeHandler(record);
        return Err_outOfMemory;
    }
    TypePhase key{eventType, phase};
    // Replacing parks the records with the same type and phase before the new one is added;
    // records that differ in either stay.
    if (mode == Umo_AddHandler_replace)
        parkHandlers(document, x, sameTypeAndPhase, &key);
    // Ends at the null link behind the last record, so a new handler is appended and the list
    // keeps the order of adding.
    Umo_HandlerRecord** link = &x->handlers;
    bool present = false;
    for (; *link != nullptr; link = &(*link)->next)
        present = present || sameTypeAndPhase(*link, &key);
    // The record is not needed when one with the same type and phase exists. This still counts as
    // success, so the caller cannot tell the two cases apart.
    if (mode == Umo_AddHandler_unlessPresent && present) {
        freeHandler(record);
    } else {
        *link = record;
    }
    Umo_writeUnlock(document);
    return Err_none;
}

void Umo_Group_removeHandlers(Umo_Document* document, Umo_Node* group, std::uint32_t eventType)
{
    if (document == nullptr || group == nullptr || !Umo_Node_isGroup(group))
        return;
    // The waiting form of the lock gives no error to handle, which suits a function without a
    // result.
    Umo_writeLockWait(document);
    if (Umo_GroupExtras* x = asGroup(group)->extras; x != nullptr)
        parkHandlers(document, x, removable, &eventType);
    Umo_writeUnlock(document);
}

bool Umo_Group_hasHandler(Umo_Document* document, Umo_Node* group, std::uintptr_t value)
{
    if (document == nullptr || group == nullptr || !Umo_Node_isGroup(group))
        return false;
    // Only the value is compared; the record's event type and phase do not matter.
    Umo_readLock(document);
    bool found = false;
    if (Umo_GroupExtras* x = asGroup(group)->extras; x != nullptr) {
        for (Umo_HandlerRecord* r = x->handlers; r != nullptr && !found; r = r->next)
            found = r->value == value;
    }
    Umo_readUnlock(document);
    return found;
}

namespace {

// Appends text (or its first length characters) to a growing buffer; false
// when memory runs short (the buffer is then freed).
struct TextBuilder {
    char16_t* text = nullptr;
    std::size_t length = 0;
    // Counted in characters and including the place for the end mark, while length leaves it out.
    std::size_t capacity = 0;

    bool append(const char16_t* add, std::size_t count)
    {
        // Even an empty append makes a buffer, so that a null text after success means that
        // nothing was appended at all.
        if (text == nullptr && count == 0)
            return grow(1);
        if (length + count + 1 > capacity && !grow(length + count + 1))
            return false;
        std::copy(add, add + count, text + length);
        length += count;
        text[length] = 0;
        return true;
    }
    bool appendAscii(const char* add)
    {
        for (; *add != 0; ++add) {
            // Going through unsigned char keeps a byte above 127 from becoming negative and then a
            // wrong 16-bit character.
            char16_t c = static_cast<unsigned char>(*add);
            if (!append(&c, 1))
                return false;
        }
        return true;
    }
    bool grow(std::size_t need)
    {
        // Starts at 64 and doubles until the need is met, so a need of 200 gives 64, 128, 256.
        // Adding single characters therefore seldom reallocates.
        std::size_t size = capacity < 64 ? 64 : capacity;
        while (size < need)
            size *= 2;
        auto* more = static_cast<char16_t*>(Heap_realloc(text, size * sizeof(char16_t)));
        if (more == nullptr) {
            // A failed reallocation leaves the old block alive, so it is freed here. Length and
            // capacity keep their old values, and the builder must not be used after a failure.
            Heap_free(text);
            text = nullptr;
            return false;
        }
        if (text == nullptr)
            more[0] = 0;
        text = more;
        capacity = size;
        return true;
    }
};

// The script text inside single quotes: "&" and "'" become references so
// that the attribute reads back as written.
bool appendQuoted(TextBuilder& out, const char16_t* script)
{
    // A null script adds nothing, which leaves an empty pair of quotes in the attribute.
    for (const char16_t* p = script; p != nullptr && *p != 0; ++p) {
        bool ok = *p == u'&' ? out.appendAscii("&amp;") : *p == u'\'' ? out.appendAscii("&#39;") : out.append(p, 1);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

char16_t* Umo_Group_formatHandlers(Umo_Document* document, Umo_Node* group)
{
    if (document == nullptr || group == nullptr || !Umo_Node_isGroup(group))
        return nullptr;
    TextBuilder out;
    bool ok = true;
    Umo_readLock(document);
    Umo_GroupExtras* x = asGroup(group)->extras;
    for (Umo_HandlerRecord* r = x != nullptr ? x->handlers : nullptr; r != nullptr && ok; r = r->next) {
        const char* name = Umo_Event_nameOf(r->eventType);
        // An event type without a name cannot be written as an attribute, so its handler is left
        // out of the text.
        if (name == nullptr)
            continue;
        // The leading space lets the result follow directly after other text. The chain stops at
        // the first failed append, so the freed buffer is not written to again.
        ok = out.appendAscii(" ") && out.appendAscii(name) && out.appendAscii("='") && appendQuoted(out, r->text) &&
             out.appendAscii("'");
    }
    Umo_readUnlock(document);
    if (!ok) {
        Heap_free(out.text);
        return nullptr;
    }
    // Null when there was no handler to write as well as when memory ran out; otherwise the caller
    // frees the text.
    return out.text;
}

void Umo_Document_freeParkedHandlers(Umo_Document* document)
{
    if (document == nullptr)
        return;
    Umo_writeLockWait(document);
    // The whole list is detached under the lock and freed after it, so records parked meanwhile
    // start a new list. Call this only when nobody can still be using a parked record.
    auto* r = static_cast<Umo_HandlerRecord*>(document->handlerFreeList);
    document->handlerFreeList = nullptr;
    Umo_writeUnlock(document);
    while (r != nullptr) {
        Umo_HandlerRecord* next = r->next;
        freeHandler(r);
        r = next;
    }
}

// ---- Copying ----

ErrorNumber Umo_Group_copyAttributes(Umo_Document* document, Umo_Node* from, Umo_Node* to)
{
    // One write lock covers both groups, since they belong to the same document; the calls below
    // therefore use the functions that take no lock.
    ErrorNumber err = writeChecked(document, from);
    if (err != Err_none)
        return err;
    if ((err = check(document, to)) != Err_none) {
        Umo_writeUnlock(document);
        return err;
    }
    for (int slot = 0; slot < Umo_RuleSlot_count && err == Err_none; ++slot) {
        Umo_Rule* clone = nullptr;
        err = Umo_Group_copyRuleSlot(document, from, slot, &clone);
        // The target group owns the clone once it is stored; if storing fails, the clone is still
        // ours to free.
        if (err == Err_none && (err = Umo_Group_putRuleSlot(document, to, slot, clone)) != Err_none)
            Umo_Rule_free(clone);
    }
    std::uint32_t* ids = nullptr;
    std::uint32_t count = 0;
    if (err == Err_none)
        err = Umo_Group_copyStyleIds(document, from, &ids, &count);
    if (err == Err_none) {
        // A source without style ids gives a null list, which clears those of the target. The list
        // is only a carrier between the two calls and is freed either way.
        err = Umo_Group_putStyleIds(document, to, ids, count);
        Heap_free(ids);
    }
    // Slots 0 and 1 are the id and name keys, so after copying both groups carry the same id.
    for (int slot = 0; slot < 2 && err == Err_none; ++slot)
        err = Umo_Group_putValueSlot(document, to, slot, Umo_Group_getValueSlotRaw(from, slot));
    Umo_GroupExtras* fromExtras = asGroup(from)->extras;
    Url* link = fromExtras != nullptr ? fromExtras->linkUrl : nullptr;
    // Runs without a source link too if the target has extras, because an old link there must be
    // cleared. Otherwise no block is made just to store nothing; the target key and the tab index
    // below follow the same rule.
    if (err == Err_none && (link != nullptr || asGroup(to)->extras != nullptr))
        err = Umo_Group_putLinkUrl(document, to, link, Umo_Group_getLinkFlagRaw(from));
    std::uint16_t target = Umo_Group_getNameKeyRaw(from);
    if (err == Err_none && (target != 0 || asGroup(to)->extras != nullptr)) {
        Umo_GroupExtras* x = extrasOf(to, true);
        if (x == nullptr)
            err = Err_outOfMemory;
        else
            x->targetKey = target;
    }
    std::int32_t tabIndex = fromExtras != nullptr ? fromExtras->tabIndex : 0;
    if (err == Err_none && (tabIndex != 0 || asGroup(to)->extras != nullptr)) {
        Umo_GroupExtras* x = extrasOf(to, true);
        if (x == nullptr)
            err = Err_outOfMemory;
        else
            x->tabIndex = tabIndex;
    }
    Umo_writeUnlock(document);
    // A failure part way leaves the attributes copied so far in the target and requests no update.
    // Alternative text, handlers and subtype are not part of the copy.
    if (err == Err_none)
        Umo_Manager_request(document, nullptr);
    return err;
}

// ---- Importer-backed operations ----

namespace {

Importer* importerOf(Umo_Document* document)
{
    return document->importer;
}

}  // namespace

ErrorNumber Umo_Group_serialise(Umo_Document* document, Umo_Node* group, char16_t** text)
{
    *text = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    // The lock was needed for the check only; the importer is called without it.
    Umo_readUnlock(document);
    Importer* imp = importerOf(document);
    // Without an importer, or without this slot, the result is Err_none with a null text.
    if (imp == nullptr || imp->serialiseGroup == nullptr)
        return Err_none;
    return imp->serialiseGroup(document->engine, imp, document, group, text);
}

ErrorNumber Umo_Group_serialiseInner(Umo_Document* document, Umo_Node* group, char16_t** text)
{
    *text = nullptr;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    Umo_readUnlock(document);
    Importer* imp = importerOf(document);
    if (imp == nullptr || imp->serialiseContent == nullptr)
        return Err_none;
    return imp->serialiseContent(document->engine, imp, document, group, text);
}

ErrorNumber Umo_Group_getAttribute(Umo_Document* document, Umo_Node* group, const char16_t* name,
                                   std::uint32_t flags, char16_t** value)
{
    if (value != nullptr)
        *value = nullptr;
    if (document == nullptr || group == nullptr || name == nullptr || value == nullptr)
        return Err_badArgument;
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none)
        return err;
    Importer* imp = importerOf(document);
    // Unlike in the serialising calls, the importer runs here with the read lock still held.
    if (imp != nullptr && imp->attribute != nullptr)
        err = imp->attribute(document, group, name, flags, value);
    Umo_readUnlock(document);
    return err;
}

static ErrorNumber replaceContent(Umo_Document* document, Umo_Node* group, char16_t* text, bool parse)
{
    // Takes over the text: it is freed on every path, failures included, so the caller must not
    // use it afterwards.
    ErrorNumber err = readChecked(document, group);
    if (err != Err_none) {
        Heap_free(text);
        return err;
    }
    Umo_readUnlock(document);
    Importer* imp = importerOf(document);
    auto slot = imp == nullptr ? nullptr : parse ? imp->parseInto : imp->setText;
    // If the importer cannot do the work, the old children stay and the call still returns
    // success.
    if (slot != nullptr) {
        // The old children go before the importer adds new content, so if the importer then fails
        // they are not brought back.
        err = Umo_Group_discardChildren(document, group);
        if (err == Err_none) {
            std::uint32_t length = text != nullptr ? static_cast<std::uint32_t>(UStr_len(text)) : 0;
            err = slot(document->engine, imp, document, group, text, length);
        }
    }
    Heap_free(text);
    return err;
}

ErrorNumber Umo_Document_prepareElement(Umo_Document* document, std::uint32_t tag)
{
    if (document == nullptr)
        return Err_nullArgument;
    Importer* imp = importerOf(document);
    // Preparing is optional, so a document whose importer has no such slot goes on as if it had
    // succeeded.
    if (imp == nullptr || imp->prepareElement == nullptr)
        return Err_none;
    return imp->prepareElement(document->engine, imp, document, tag);
}

ErrorNumber Umo_Group_setInnerText(Umo_Document* document, Umo_Node* group, char16_t* text)
{
    // The text goes through the importer's parseInto slot, while Umo_Group_setTextContent uses
    // setText.
    return replaceContent(document, group, text, true);
}

ErrorNumber Umo_Group_setTextContent(Umo_Document* document, Umo_Node* group, char16_t* text)
{
    return replaceContent(document, group, text, false);
}

// ---- Tab order ----

ErrorNumber Umo_Group_setTabIndex(Umo_Document* document, Umo_Node* group, std::int32_t value)
{
    // Values above the 16-bit maximum fall back to 0 and are not clamped: 32767 is kept, 40000
    // becomes 0. Negative values pass through.
    if (value > 32767)
        value = 0;
    ERR_TRY(writeChecked(document, group));
    ErrorNumber err = Err_none;
    // A 0 is written only over existing extras, since a group without them already reads as 0.
    if (value != 0 || asGroup(group)->extras != nullptr) {
        Umo_GroupExtras* x = extrasOf(group, true);
        if (x == nullptr)
            err = Err_outOfMemory;
        else
            x->tabIndex = value;
    }
    Umo_writeUnlock(document);
    return err;
}

// The caller holds the lock. A result of 0 does not tell a group with index 0 from one without
// extras or from a node that is not a group.
std::int32_t Umo_Group_tabIndexRaw(const Umo_Node* group)
{
    if (group == nullptr || !Umo_Node_isGroup(group))
        return 0;
    const Umo_GroupExtras* x = reinterpret_cast<const Umo_GroupNode*>(group)->extras;
    return x != nullptr ? x->tabIndex : 0;
}
