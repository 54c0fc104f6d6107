// Source text of objects: Object.prototype.toSource with sharp variables.
// Objects reached more than once are written once as #n={...} and referred
// to afterwards as #n#, so the text rebuilds the same graph; a numbering
// pass over the graph at the outermost call decides which objects get n.
#include "script/engine/atom.h"
#include "script/engine/chained_hash.h"
#include "script/engine/class_api.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/quote.h"
#include "script/engine/runtime.h"

#include <cstring>
#include <string_view>

namespace {

// Sharp word of an object: number << 2, bit 0 once written with its label.
constexpr std::uintptr_t kPrinted = 1;

// The shift drops the low address bits, which differ little between aligned objects. A collision
// only costs time, because the table compares keys by identity.
JsHashNumber hashObject(const void* key)
{
    return static_cast<JsHashNumber>(reinterpret_cast<std::uintptr_t>(key) >> 3);
}

// Word 0 means the object was met but has no number. Object number 3 has word 12 before it is
// written and 13 afterwards.
std::uintptr_t wordOf(const ChainedHashEntry* e)
{
    return reinterpret_cast<std::uintptr_t>(e->value);
}

void freeIds(JsContext* cx, JsIdArray* ids)
{
    if (ids != nullptr)
        Js_free(cx, ids);
}

// Resetting sharpLast makes the next outermost call number from 1 again. Entry pointers handed out
// earlier are dead after this.
void destroyTable(JsContext* cx)
{
    JsHash_destroyTable(cx->sharpTable);
    cx->sharpTable = nullptr;
    cx->sharpLast = 0;
}

// Gives the entry of obj, adding one with word 0 if there is none; null comes back only after a
// memory report. The slot found by the lookup is passed on to the add, so the table must not
// change between the two calls.
ChainedHashEntry* findOrAdd(JsContext* cx, JsObject* obj, bool* added)
{
    JsHashNumber h = hashObject(obj);
    ChainedHashEntry** at = JsHash_lookupRaw(cx->sharpTable, h, obj);
    *added = false;
    if (*at != nullptr)
        return *at;
    ChainedHashEntry* e = JsHash_addRaw(cx->sharpTable, at, h, obj, nullptr);
    if (e == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    *added = true;
    return e;
}

// The numbering pass: every object met twice gets a number.
bool markSharp(JsContext* cx, JsObject* obj, JsIdArray** idsp)
{
    // The recursion goes one level deeper for each newly met object, so a long chain of nested
    // objects could exhaust the stack.
    if (!JsInterp_checkStackGuard(cx))
        return false;
    bool added = false;
    ChainedHashEntry* e = findOrAdd(cx, obj, &added);
    if (e == nullptr)
        return false;
    // A second meeting assigns the next number, the first being 1 (word 4); later meetings keep
    // it. Returning here without visiting the properties again is what ends the walk on cyclic
    // graphs.
    if (!added) {
        if (wordOf(e) == 0)
            e->value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(++cx->sharpLast) << 2);
        return true;
    }
    // With the depth raised, an enterSharp that runs during the enumeration counts as nested, and
    // its leave does not bring the depth to zero and destroy the table being filled here.
    ++cx->sharpDepth;
    JsIdArray* ids = Js_enumerate(cx, obj);
    --cx->sharpDepth;
    if (ids == nullptr)
        return false;
    for (std::intptr_t i = 0; i < ids->length; ++i) {
        JsValue v = JsValue_void;
        if (!obj->map->ops->readProperty(cx, obj, ids->ids[i], &v)) {
            freeIds(cx, ids);
            return false;
        }
        // Null passes the object test, so it is excluded separately. Nested objects pass no idsp,
        // since the caller wants only the id list of the object it started from.
        if (JsValue_isObject(v) && v != JsValue_null && !markSharp(cx, JsValue_toObject(v), nullptr)) {
            freeIds(cx, ids);
            return false;
        }
    }
    // On success the id list goes to the caller if it asked for one, which saves a second
    // enumeration of the same object.
    if (idsp != nullptr)
        *idsp = ids;
    else
        freeIds(cx, ids);
    return true;
}

// The label text of a sharp word, or null after a report.
JsString* labelOf(JsContext* cx, std::uintptr_t word)
{
    // The longest label is "#", ten digits, one sign and the NUL, 13 bytes, so it is not cut.
    char text[20];
    // Word 4 gives "#1=", the label in front of the object's text; word 5 gives "#1#", the
    // reference back to it.
    int n = JsPrintf_snprintf(text, sizeof text, "#%u%c", static_cast<unsigned>(word >> 2),
                              (word & kPrinted) != 0 ? '#' : '=');
    return Js_newStringFromBytes(cx, text, static_cast<std::size_t>(n));
}

// Enters obj: its entry (null after a report), its label when it has a
// number, and its ids when asked and it is not yet printed. The depth is
// raised only for an object not yet printed.
ChainedHashEntry* enterSharp(JsContext* cx, JsObject* obj, JsIdArray** idsp, JsString** labelp,
                             bool numbering = true)
{
    *labelp = nullptr;
    JsIdArray* ids = nullptr;
    // Read before anything raises the depth; it decides who runs the numbering pass and who cleans
    // up after a failure.
    bool outermost = cx->sharpDepth == 0;
    if (cx->sharpTable == nullptr) {
        cx->sharpTable = JsHash_newTable(8, hashObject, JsHash_compareIdentity, JsHash_compareIdentity, nullptr,
                                         cx->runtime->moduleTables);
        if (cx->sharpTable == nullptr) {
            Js_reportOutOfMemory(cx);
            return nullptr;
        }
    }
    // A nested call that fails leaves the table alone, because the calls around it still hold
    // entries in it.
    auto fail = [&]() -> ChainedHashEntry* {
        freeIds(cx, ids);
        if (outermost)
            destroyTable(cx);
        return nullptr;
    };
    ChainedHashEntry* e = nullptr;
    // Only the outermost call walks the graph. Nested calls, or a call without numbering, just
    // find or add the entry of obj, and a newly added one has no number.
    if (outermost && numbering) {
        if (!markSharp(cx, obj, idsp != nullptr ? &ids : nullptr))
            return fail();
        // markSharp added obj before anything else, so this lookup finds an entry.
        e = *JsHash_lookupRaw(cx->sharpTable, hashObject(obj), obj);
    } else {
        bool added = false;
        e = findOrAdd(cx, obj, &added);
        if (e == nullptr)
            return fail();
    }
    std::uintptr_t word = wordOf(e);
    if (word != 0) {
        *labelp = labelOf(cx, word);
        if (*labelp == nullptr)
            return fail();
    }
    if ((word & kPrinted) == 0) {
        // ids is already set when the numbering pass delivered it, so obj is enumerated here only
        // in the other cases.
        if (idsp != nullptr && ids == nullptr) {
            ids = Js_enumerate(cx, obj);
            if (ids == nullptr) {
                *labelp = nullptr;
                return fail();
            }
        }
        // Raised after the last step that can fail, so fail has no depth to undo. From here on the
        // caller owes one leaveSharp.
        ++cx->sharpDepth;
    }
    if (idsp != nullptr)
        *idsp = ids;
    return e;
}

// Balances one enterSharp that returned an entry not yet printed. The leave that brings the depth
// to zero destroys the table, so entries must not be used after it.
void leaveSharp(JsContext* cx, JsIdArray* ids)
{
    if (--cx->sharpDepth == 0)
        destroyTable(cx);
    freeIds(cx, ids);
}

// The words the text of a property name may not be without quotes.
bool isKeyword(const char16_t* chars, std::size_t n)
{
    static const char16_t* const kWords[] = {
        u"break", u"case",   u"catch",  u"const",  u"continue", u"default", u"delete", u"do",
        u"else",  u"export", u"false",  u"finally", u"for",     u"function", u"if",    u"import",
        u"in",    u"instanceof", u"new", u"null",  u"return",   u"switch",  u"this",   u"throw",
        u"true",  u"try",    u"typeof", u"var",    u"void",     u"while",   u"with",
    };
    // The whole text has to match: "new" is found here and gets quoted, "news" is not.
    std::u16string_view text(chars, n);
    for (const char16_t* w : kWords) {
        if (text == w)
            return true;
    }
    return false;
}

// A growing UTF-16 text in engine memory.
struct Text {
    JsContext* cx;
    // Owned by whoever uses the Text, as there is no destructor: it must be freed with Js_free or
    // handed to a string.
    char16_t* chars = nullptr;
    std::size_t length = 0;
    // Counted in units, including the one kept free for a terminator.
    std::size_t capacity = 0;

    // After a success at least one unit beyond length is free, so the caller can store the NUL
    // without a check. A failure is reported and leaves the text as it was. s must not point into
    // this text's own buffer, which may be freed before s is copied.
    bool append(const char16_t* s, std::size_t n)
    {
        // Written as a subtraction so that the test cannot wrap; it also keeps the sums below in
        // range.
        if (n > 0x7fffffffu - length) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        if (length + n + 1 > capacity) {
            // The first append gets 32 units. With 30 units stored, adding 5 needs 36 with the
            // terminator, so 32 grows to 64.
            std::size_t grown = capacity < 32 ? 32 : capacity * 2;
            while (grown < length + n + 1)
                grown *= 2;
            auto* bigger = static_cast<char16_t*>(Js_alloc(cx, grown * sizeof(char16_t)));
            if (bigger == nullptr) {
                Js_reportOutOfMemory(cx);
                return false;
            }
            if (length > 0)
                std::memcpy(bigger, chars, length * sizeof(char16_t));
            if (chars != nullptr)
                Js_free(cx, chars);
            chars = bigger;
            capacity = grown;
        }
        std::memcpy(chars + length, s, n * sizeof(char16_t));
        length += n;
        return true;
    }
    bool append(const char16_t* s) { return append(s, std::char_traits<char16_t>::length(s)); }
    bool append(JsString* s) { return append(JsString_chars(s), JsString_length(s)); }
};

// The text of a property name, quoted when it is no plain identifier.
JsString* idText(JsContext* cx, JsId id)
{
    // An integer id has the same form as the integer value, hence the plain cast. 7 stays 7, while
    // -1 becomes '-1', since a signed number is no property name in an object literal.
    if (JsId_isInt(id)) {
        JsString* s = JsString_fromValue(cx, static_cast<JsValue>(id));
        if (s == nullptr || static_cast<std::intptr_t>(id) >= 0)
            return s;
        return JsQuote_quoteString(cx, s, u'\'');
    }
    if (JsId_isAtom(id)) {
        JsString* s = JsValue_toString(JsAtom_key(JsId_toAtom(id)));
        // foo stays bare; "a b" is no identifier and "new" is a keyword, so both get single
        // quotes.
        if (Js_isIdentifier(s) && !isKeyword(JsString_chars(s), JsString_length(s)))
            return s;
        return JsQuote_quoteString(cx, s, u'\'');
    }
    JsString* s = JsString_fromValue(cx, JsValue_fromObject(JsId_toObject(id)));
    return s != nullptr ? JsQuote_quoteString(cx, s, u'\'') : nullptr;
}

}  // namespace

// If the returned entry is not yet printed, the caller must call JsObject_leaveSharp once; for a
// printed one it must not, as the depth was not raised.
ChainedHashEntry* JsObject_enterSharp(JsContext* cx, JsObject* obj, bool numbering, JsString** labelp)
{
    return enterSharp(cx, obj, nullptr, labelp, numbering);
}

void JsObject_leaveSharp(JsContext* cx)
{
    leaveSharp(cx, nullptr);
}

// The table knows objects by address alone. Marking its keys keeps them alive, so that no new
// object can take over the address, and with it the number, of a collected one.
void JsObject_markSharpTable(JsContext* marking, JsContext* acx)
{
    if (acx->sharpTable == nullptr)
        return;
    JsHash_enumerateEntries(
        acx->sharpTable,
        [](ChainedHashEntry* e, int, void* arg) {
            JsGc_markThing(static_cast<JsContext*>(arg), const_cast<void*>(e->key));
            return static_cast<int>(JsHash_next);
        },
        marking);
}

bool JsObject_toSource(JsContext* cx, JsObject* object, unsigned, JsValue* argv, JsValue* rval)
{
    if (!JsInterp_checkStackGuard(cx))
        return false;
    // The slot in front of the arguments names the object to write; if it holds no object, or
    // null, the object parameter is used.
    JsObject* self = JsValue_isObject(argv[-1]) && argv[-1] != JsValue_null ? JsValue_toObject(argv[-1]) : object;
    // Decides about the enclosing parentheses, without which a text starting with a brace would
    // read as a block. It must be computed before enterSharp raises the depth.
    bool outermost = (cx->version & 0xFFF) != 120 && cx->sharpDepth == 0;
    JsIdArray* ids = nullptr;
    JsString* label = nullptr;
    ChainedHashEntry* entry = enterSharp(cx, self, &ids, &label);
    if (entry == nullptr)
        return false;
    // The object was written earlier, or is being written further up, so "#n#" is its whole text.
    // The depth was not raised, hence no leaveSharp.
    if ((wordOf(entry) & kPrinted) != 0) {
        *rval = JsValue_fromString(label);
        return true;
    }
    // Values and texts made on the way stay rooted until the end.
    JsValue roots[4] = {label != nullptr ? JsValue_fromString(label) : JsValue_void, JsValue_void, JsValue_void,
                        JsValue_void};
    JsTempValueRoot root{};
    root.count = 4;
    root.array = roots;
    JsContext_pushTempRoot(cx, &root);
    Text text{cx};
    bool ok = true;
    // Marked as printed before the properties are written, so that a way back to this object ends
    // in a reference. For an object a with a.self = a the result is #1={self:#1#}. A labelled text
    // gets no parentheses.
    if (label != nullptr) {
        entry->value = reinterpret_cast<void*>(wordOf(entry) | kPrinted);
        ok = text.append(label);
        outermost = false;
    } else if (outermost) {
        ok = text.append(u"(");
    }
    ok = ok && text.append(u"{");
    for (std::intptr_t i = 0; ok && i < ids->length; ++i) {
        JsValue v = JsValue_void;
        ok = self->map->ops->readProperty(cx, self, ids->ids[i], &v);
        if (!ok)
            break;
        roots[1] = v;
        JsString* name = idText(cx, ids->ids[i]);
        ok = name != nullptr;
        if (!ok)
            break;
        roots[2] = JsValue_fromString(name);
        // Runs the value's own toSource, which comes back to this function for plain objects and
        // may already have put a label in front.
        JsString* valueText = JsString_valueToSource(cx, v);
        ok = valueText != nullptr;
        if (!ok)
            break;
        roots[3] = JsValue_fromString(valueText);
        JsString* valueLabel = nullptr;
        // A text starting with "#" carries its label already. For another object text the label is
        // added here; the length test guards the look at the first unit.
        if (JsValue_isObject(v) && v != JsValue_null &&
            (JsString_length(valueText) == 0 || JsString_chars(valueText)[0] != u'#')) {
            ChainedHashEntry* e = enterSharp(cx, JsValue_toObject(v), nullptr, &valueLabel);
            ok = e != nullptr;
            if (!ok)
                break;
            // A value written before is replaced by its reference. Otherwise its label goes in
            // front of the text and the entry is marked, so an object shared by a and b shows as
            // a:#1=... and then b:#1#.
            if ((wordOf(e) & kPrinted) != 0) {
                valueText = valueLabel;
                valueLabel = nullptr;
            } else {
                if (valueLabel != nullptr)
                    e->value = reinterpret_cast<void*>(wordOf(e) | kPrinted);
                leaveSharp(cx, nullptr);
            }
        }
        ok = (i == 0 || text.append(u", ")) && text.append(name) && text.append(u":") &&
             (valueLabel == nullptr || text.append(valueLabel)) && text.append(valueText);
    }
    ok = ok && text.append(u"}") && (!outermost || text.append(u")"));
    // Runs on success and failure alike, balancing enterSharp above and freeing ids. The outermost
    // call loses its table here, and entry with it.
    leaveSharp(cx, ids);
    JsContext_popTempRoot(cx, &root);
    if (!ok) {
        if (text.chars != nullptr)
            Js_free(cx, text.chars);
        return false;
    }
    // append kept this unit free.
    text.chars[text.length] = 0;
    // On success the string owns the buffer; on failure it is still ours to free.
    JsString* s = JsString_newFromChars(cx, text.chars, text.length, 0);
    if (s == nullptr) {
        Js_free(cx, text.chars);
        return false;
    }
    *rval = JsValue_fromString(s);
    return true;
}
