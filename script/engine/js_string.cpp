// Script strings: representation, dependent chains, concatenation with
// spare-room buffers, hashing, comparison, the 8-bit copy cache, value
// conversions and the runtime's empty string.
#include "script/engine/js_string.h"

#include "script/builtins/js_string_class.h"

#include "script/engine/js_char_info.h"
#include "script/engine/number.h"
#include "script/engine/object.h"

#include "script/engine/atom.h"
#include "script/engine/gc.h"
#include "script/engine/quote.h"

#include <cstring>

namespace {

// Bounds the recursion in JsString_resolveBase; longer chains are finished in a loop.
constexpr unsigned k_maxResolveDepth = 100;
// Shared static text, recognised by its address in JsString_finalize so that it is not freed.
const char16_t k_emptyText[1] = {0};

// Of the kind bits, value 2 says mutable and value 4 says that chars points into a spare-room
// buffer. Creating a string always sets value 1.
unsigned kindOf(const JsString* s)
{
    return *JsGc_getThingFlags(s) & JsGcFlag_kindMask;
}

// A spare-room buffer: a capacity word, then capacity + 1 units.
std::size_t roomCapacity(const char16_t* chars)
{
    // Valid only for a pointer that came from newRoomBuffer; for other units this would read in
    // front of their block.
    return reinterpret_cast<const std::uintptr_t*>(chars)[-1];
}

// Capacity 16 takes 8 + 17 * 2 = 42 bytes with 8-byte pointers; the extra unit is for the
// terminator.
std::size_t roomBufferBytes(std::size_t capacity)
{
    return sizeof(std::uintptr_t) + (capacity + 1) * sizeof(char16_t);
}

// The result points behind the capacity word, not at the start of the block, so it must be
// released through freeRoomBuffer.
char16_t* newRoomBuffer(JsContext* cx, std::size_t capacity)
{
    auto* block = static_cast<std::uintptr_t*>(Js_alloc(cx, roomBufferBytes(capacity)));
    if (block == nullptr)
        return nullptr;
    block[0] = capacity;
    return reinterpret_cast<char16_t*>(block + 1);
}

void freeRoomBuffer(JsRuntime* rt, char16_t* chars)
{
    Js_runtimeFree(rt, reinterpret_cast<std::uintptr_t*>(chars) - 1);
}

// Null when there are no tables or when the string slot is empty, which callers have to expect.
JsStringModuleBlock* stringBlock(ModuleTables* tables)
{
    return tables != nullptr ? static_cast<JsStringModuleBlock*>(tables->slots[ModuleSlot_string]) : nullptr;
}

JsHashNumber hashPointer(const void* key)
{
    return static_cast<JsHashNumber>(reinterpret_cast<std::uintptr_t>(key) >> 3);
}

// The cache is made on first use and only when create is set, so removing an entry does not build
// a table. Null means no block, no cache yet or no memory.
ChainedHashTable* bytesCache(ModuleTables* tables, bool create)
{
    JsStringModuleBlock* block = stringBlock(tables);
    if (block == nullptr)
        return nullptr;
    if (block->bytesCache == nullptr && create)
        block->bytesCache = JsHash_newTable(8, hashPointer, JsHash_compareIdentity, JsHash_compareIdentity, nullptr,
                                            tables);
    return block->bytesCache;
}

}  // namespace

bool JsString_isMutable(const JsString* s)
{
    return (kindOf(s) & 2) != 0;
}

// Clears only the mutable bit; the spare-room bit stays, because JsString_finalize needs it to
// free the buffer correctly.
void Js_makeStringImmutable(JsString* s)
{
    *JsGc_getThingFlags(s) &= static_cast<std::uint8_t>(~2u);
}

// For a dependent s, stores the flat string at the end of the chain in out and returns the offset
// of s in it. If s starts at 5 in a string that itself starts at 10 in the flat one, the result is
// 15.
std::size_t JsString_resolveBase(JsString* s, unsigned depth, JsString** out)
{
    JsString* base = s->base;
    std::size_t start = JsString_dependentStart(s);
    if (JsString_isDependent(base)) {
        // Each recursive level also shortens the chain of its own string. Past the limit the loop
        // only adds up the offsets and leaves the strings in between as they are.
        if (depth < k_maxResolveDepth) {
            start += JsString_resolveBase(base, depth + 1, &base);
        } else {
            while (JsString_isDependent(base)) {
                start += JsString_dependentStart(base);
                base = base->base;
            }
        }
        // Shorten the chain: point straight at the flat string when the
        // fields can say where.
        std::size_t length = JsString_length(s);
        // A total offset of 0 means that the length word already says 0, so only the base changes.
        if (start == 0) {
            // Offset and length share one word: start 3 and length 5 give 3 * 32768 + 5 = 98309
            // plus the dependent flag. If either does not fit its field, the longer chain stays
            // and still resolves correctly.
            s->base = base;
        } else if (start <= JsString_maxSubStart && length <= JsString_maxSubLength) {
            s->length = (start << 15) | JsString_dependentFlag | length;
            s->base = base;
        }
    }
    *out = base;
    return start;
}

// The result points into the base's buffer. What follows the last unit is more of the base, not
// necessarily a NUL, so it must be read by length.
const char16_t* JsString_getDependentChars(JsString* s)
{
    JsString* base = nullptr;
    std::size_t start = JsString_resolveBase(s, 0, &base);
    return base->chars + start;
}

// Allocates nothing and cannot fail, but may rewrite the length word and base of a dependent
// string on the way. Callers that need a terminator use JsString_undepend or
// JsString_getFlatChars.
const char16_t* JsString_chars(JsString* s)
{
    return JsString_isDependent(s) ? JsString_getDependentChars(s) : s->chars;
}

namespace {

// Flattens a dependent string into a buffer of its own: counted and
// reported on cx when report is set, else taken quietly from the tables of
// cx's runtime.
const char16_t* undepend(JsContext* cx, bool report, JsString* s)
{
    if (!JsString_isDependent(s))
        return s->chars;
    // Taken before the length word is overwritten below.
    std::size_t n = JsString_length(s);
    std::size_t bytes = (n + 1) * sizeof(char16_t);
    auto* buffer =
        static_cast<char16_t*>(report ? Js_alloc(cx, bytes) : Js_tablesAlloc(cx->runtime->moduleTables, bytes));
    if (buffer == nullptr)
        return nullptr;
    std::memcpy(buffer, JsString_getDependentChars(s), n * sizeof(char16_t));
    buffer[n] = 0;
    // A flattened string owns a plain buffer: drop the spare-room kind bit.
    std::uint8_t* flags = JsGc_getThingFlags(s);
    *flags &= static_cast<std::uint8_t>(~4u);
    // A plain length drops the dependent flag, so from here on s counts as flat and
    // JsString_finalize frees the new buffer.
    s->length = n;
    s->chars = buffer;
    return buffer;
}

}  // namespace

const char16_t* JsString_undepend(JsContext* cx, JsString* s)
{
    return undepend(cx, true, s);
}

// A null result is not reported, so the caller has to do that. s is marked immutable only when its
// flat text could be had.
const char16_t* JsString_getFlatChars(JsContext* cx, JsString* s)
{
    const char16_t* chars = undepend(cx, false, s);
    if (chars != nullptr)
        Js_makeStringImmutable(s);
    return chars;
}

// Takes over chars without copying. When it returns null, the buffer still belongs to the caller,
// which must free it.
JsString* JsString_newFromChars(JsContext* cx, char16_t* chars, std::size_t length, unsigned flags)
{
    // The dependent and prefix flags live in the same word as the length, so an unchecked length
    // could be mistaken for them.
    if (length > JsString_maxLength) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    auto* s = static_cast<JsString*>(JsGc_newThing(cx, flags | 1, sizeof(JsString)));
    if (s == nullptr)
        return nullptr;
    s->length = length;
    s->chars = chars;
    return s;
}

// May return an existing string instead of a new one: the shared empty string, or base itself when
// the range covers it whole. start and length must lie within base.
JsString* JsString_newDependent(JsContext* cx, JsString* base, std::size_t start, std::size_t length, unsigned flags)
{
    if (length == 0)
        return cx->runtime->emptyString;
    if (start == 0 && length == JsString_length(base))
        return base;
    // A prefix needs no room for an offset and may have any length. Other ranges must fit both
    // packed fields, otherwise the units are copied below.
    if (start <= JsString_maxSubStart && (start == 0 || length <= JsString_maxSubLength)) {
        auto* s = static_cast<JsString*>(JsGc_newThing(cx, flags | 3, sizeof(JsString)));
        if (s == nullptr)
            return nullptr;
        s->length = start == 0 ? (length | JsString_prefixFlag | JsString_dependentFlag)
                               : ((start << 15) | JsString_dependentFlag | length);
        s->base = base;
        return s;
    }
    return JsString_newCopyN(cx, JsString_chars(base) + start, length, flags);
}

// Inline units start right behind the string header and leave with the cell, so they must not be
// freed. Dependent strings are ruled out first, as they have no units of their own.
bool JsString_isInline(const JsString* s)
{
    return !JsString_isDependent(s) && s->chars == reinterpret_cast<const char16_t*>(s + 1);
}

// The units are left for the caller to fill; only the terminator is set. A length over the limit
// gives null without a report, so callers test it first.
JsString* JsString_newInline(JsContext* cx, std::size_t n, unsigned flags)
{
    if (n > JsString_maxInlineLength)
        return nullptr;
    // Kind bit 2 (a spare-room buffer) never applies: the units live in the
    // cell and leave with it.
    auto* s = static_cast<JsString*>(
        JsGc_newThing(cx, (flags & ~4u) | 1, sizeof(JsString) + (n + 1) * sizeof(char16_t)));
    if (s == nullptr)
        return nullptr;
    s->length = n;
    s->chars = reinterpret_cast<char16_t*>(s + 1);
    s->chars[n] = 0;
    return s;
}

JsString* JsString_newCopyN(JsContext* cx, const char16_t* chars, std::size_t n, unsigned flags)
{
    if (n <= JsString_maxInlineLength) {
        // Copied out first: making the cell may collect, and chars may lie
        // in a string nothing else holds.
        char16_t units[JsString_maxInlineLength];
        // Skipped for length 0, so chars may be null then.
        if (n != 0)
            std::memcpy(units, chars, n * sizeof(char16_t));
        JsString* s = JsString_newInline(cx, n, flags);
        if (s != nullptr && n != 0)
            std::memcpy(s->chars, units, n * sizeof(char16_t));
        return s;
    }
    if (n > JsString_maxLength) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    // As in the short case, the units are copied before the cell is made, which may collect.
    auto* buffer = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
    if (buffer == nullptr)
        return nullptr;
    if (n != 0)
        std::memcpy(buffer, chars, n * sizeof(char16_t));
    buffer[n] = 0;
    JsString* s = JsString_newFromChars(cx, buffer, n, flags);
    if (s == nullptr)
        Js_free(cx, buffer);
    return s;
}

// chars must be non-null and end in NUL.
JsString* JsString_newCopyZ(JsContext* cx, const char16_t* chars, unsigned flags)
{
    std::size_t n = 0;
    while (chars[n] != 0)
        ++n;
    return JsString_newCopyN(cx, chars, n, flags);
}

// Copies up to the first NUL, so a text of a, b, NUL, c gives a string of length 2. As a side
// effect s itself is flattened and made immutable.
JsString* JsString_newCopyOfString(JsContext* cx, JsString* s, unsigned flags)
{
    const char16_t* chars = JsString_getFlatChars(cx, s);
    if (chars == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    std::size_t n = 0;
    std::size_t length = JsString_length(s);
    while (n < length && chars[n] != 0)
        ++n;
    // Static units can be shared instead of copied, because JsString_finalize does not free them.
    if (JsGc_isStaticChars(cx->runtime, chars))
        return JsString_newFromChars(cx, const_cast<char16_t*>(chars), n, flags);
    return JsString_newCopyN(cx, chars, n, flags);
}

// The caller owns the result, which has a terminator beyond length.
char16_t* JsString_inflate(JsContext* cx, const char* bytes, std::size_t length)
{
    if (length > JsString_maxLength) {
        if (cx != nullptr)
            Js_reportOutOfMemory(cx);
        return nullptr;
    }
    std::size_t size = (length + 1) * sizeof(char16_t);
    auto* chars = static_cast<char16_t*>(Js_alloc(cx, size));
    if (chars == nullptr)
        return nullptr;
    // The unsigned cast keeps byte 0xE9 as unit 0x00E9; a signed char would be extended to 0xFFE9.
    for (std::size_t i = 0; i < length; ++i)
        chars[i] = static_cast<unsigned char>(bytes[i]);
    chars[length] = 0;
    return chars;
}

// Keeps the low byte of each unit, so 0x0141 becomes 0x41. The caller owns the copy.
char* JsString_deflate(JsContext* cx, const char16_t* chars, std::size_t length)
{
    auto* bytes = static_cast<char*>(Js_alloc(cx, length + 1));
    if (bytes == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(chars[i] & 0xFF);
    bytes[length] = 0;
    return bytes;
}

// Takes one unit per byte, zero bytes included, since the length decides. A short text needs only
// its cell; a longer one gets a buffer that is freed again if no cell can be made.
JsString* Js_newStringFromBytes(JsContext* cx, const char* bytes, std::size_t length)
{
    if (length <= JsString_maxInlineLength) {
        JsString* s = JsString_newInline(cx, length, 0);
        if (s != nullptr) {
            for (std::size_t i = 0; i < length; ++i)
                s->chars[i] = static_cast<unsigned char>(bytes[i]);
        }
        return s;
    }
    char16_t* chars = JsString_inflate(cx, bytes, length);
    if (chars == nullptr)
        return nullptr;
    JsString* s = JsString_newFromChars(cx, chars, length, 0);
    if (s == nullptr)
        Js_free(cx, chars);
    return s;
}

// ---------------------------------------------------------------------------

JsString* JsString_concat(JsContext* cx, JsString* left, JsString* right)
{
    // Null operands pass through, so the result of a failed conversion can be handed in unchecked.
    if (left == nullptr || right == nullptr)
        return nullptr;
    std::size_t rn = JsString_length(right);
    // An empty side gives the other string itself, so the result need not be a new string.
    if (rn == 0)
        return left;
    std::size_t ln = JsString_length(left);
    if (ln == 0)
        return right;
    if (static_cast<std::uint64_t>(ln) + rn > JsString_maxLength) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    std::size_t n = ln + rn;
    const char16_t* rc = JsString_chars(right);
    // Appending in place needs a flat left with its own room buffer and enough capacity: with
    // capacity 20, 10 + 5 units fit. Once something was appended, left is dependent and fails this
    // test, so appending to the old left a second time copies and cannot overwrite the units of
    // the first result.
    if (kindOf(left) == JsGcKind_mutableRoomString && !JsString_isDependent(left) && n <= roomCapacity(left->chars)) {
        // Append behind left in its own buffer: nothing moves, and the units
        // that left (and whatever points into it) reads stay as they are.
        char16_t* buffer = left->chars;
        // The right operand may lie in the same buffer, as when a string is appended to itself.
        std::memmove(buffer + ln, rc, rn * sizeof(char16_t));
        buffer[n] = 0;
        JsString* result = JsString_newFromChars(cx, buffer, n, JsGcKind_mutableRoomString);
        if (result == nullptr) {
            // left is still flat and keeps the buffer, so its terminator, overwritten by the
            // append, is put back.
            buffer[ln] = 0;
            return nullptr;
        }
        // The buffer now belongs to result, and left becomes a prefix of it. Were left to stay
        // flat, both strings would free the same buffer when finalized. The prefix form also
        // serves a left too long for the packed length field.
        left->length = ln | JsString_prefixFlag | JsString_dependentFlag;
        left->base = result;
        return result;
    }
    if (n <= JsString_maxInlineLength) {
        // A short result lives in its cell: no buffer to allocate or free.
        // Appending to it copies, which costs little at this length.
        // The units are gathered first: making the cell may collect, and
        // an operand nothing else holds would go with its units.
        char16_t units[JsString_maxInlineLength];
        std::memcpy(units, JsString_chars(left), ln * sizeof(char16_t));
        std::memcpy(units + ln, rc, rn * sizeof(char16_t));
        JsString* result = JsString_newInline(cx, n, 0);
        if (result != nullptr)
            std::memcpy(result->chars, units, n * sizeof(char16_t));
        return result;
    }
    // A fresh buffer with room for as much again, so that appending to the
    // result costs amortised linear time.
    std::size_t capacity = n < 8 ? 16 : n * 2;
    if (capacity > JsString_maxLength)
        capacity = JsString_maxLength;
    // Near the script heap's limit the room would make the concatenation
    // fail where the result alone fits: the result then gets half the room
    // left (appending still copies only a few times before the limit).
    if (!Js_heapHasRoom(cx->runtime, roomBufferBytes(capacity))) {
        const std::size_t room = Js_heapRoom(cx->runtime);
        const std::size_t need = roomBufferBytes(n);
        // Half of the spare bytes become units of two bytes. With 310 bytes left and n = 100, need
        // is 210, the spare 100 bytes give 25 units, and the capacity is 125. With no spare the
        // capacity is just n, and the allocation decides.
        capacity = room > need ? n + (room - need) / (2 * sizeof(char16_t)) : n;
    }
    char16_t* buffer = newRoomBuffer(cx, capacity);
    if (buffer == nullptr)
        return nullptr;
    std::memcpy(buffer, JsString_chars(left), ln * sizeof(char16_t));
    std::memcpy(buffer + ln, rc, rn * sizeof(char16_t));
    buffer[n] = 0;
    JsString* result = JsString_newFromChars(cx, buffer, n, JsGcKind_mutableRoomString);
    // The pointer lies behind the capacity word, so a plain free of it would be wrong.
    if (result == nullptr)
        freeRoomBuffer(cx->runtime, buffer);
    return result;
}

// Joins a string and n bytes, text in front when textFirst is set. A short result is built
// directly in its cell, without a string for the bytes in between.
JsString* JsString_concatBytes(JsContext* cx, JsString* s, const char* text, std::size_t n, bool textFirst)
{
    std::size_t sn = JsString_length(s);
    if (n == 0)
        return s;
    if (sn + n > JsString_maxInlineLength) {
        // Long results take the general way, spare room and all.
        JsString* t = Js_newStringFromBytes(cx, text, n);
        if (t == nullptr)
            return nullptr;
        // Nothing else holds t while JsString_concat allocates, so a collection could take it.
        // Here count -1 goes with the single value, not with an array.
        JsTempValueRoot root{};
        root.count = -1;
        root.value = JsValue_fromString(t);
        JsContext_pushTempRoot(cx, &root);
        JsString* result = textFirst ? JsString_concat(cx, t, s) : JsString_concat(cx, s, t);
        JsContext_popTempRoot(cx, &root);
        return result;
    }
    char16_t units[JsString_maxInlineLength];
    // For text "ab" in front of s "cde", s goes to units 2 to 4 and the text to units 0 and 1.
    char16_t* at = textFirst ? units + n : units;
    std::memcpy(at, JsString_chars(s), sn * sizeof(char16_t));
    at = textFirst ? units : units + sn;
    for (std::size_t i = 0; i < n; ++i)
        at[i] = static_cast<unsigned char>(text[i]);
    JsString* result = JsString_newInline(cx, sn + n, 0);
    if (result != nullptr)
        std::memcpy(result->chars, units, (sn + n) * sizeof(char16_t));
    return result;
}

// Rotates the hash left by four bits and mixes in each unit: "ab" gives 0x61, then 0x610 ^ 0x62 =
// 0x672. The rotation brings high bits back in at the bottom instead of losing them. An empty text
// hashes to 0.
std::uint32_t JsString_hashChars(const char16_t* chars, std::size_t n)
{
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < n; ++i)
        h = ((h << 4) | (h >> 28)) ^ chars[i];
    return h;
}

std::uint32_t JsString_hash(JsString* s)
{
    // Depends on the units alone, so a dependent and a flat string with equal text get the same
    // hash.
    return JsString_hashChars(JsString_chars(s), JsString_length(s));
}

// Negative, zero or positive by the first differing unit, else by length: "ab" against "abc" gives
// -1. The order is that of UTF-16 units, not of code points. A null on either side, or on both,
// gives -1.
std::intptr_t JsString_compare(JsString* a, JsString* b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    std::size_t la = JsString_length(a);
    std::size_t lb = JsString_length(b);
    const char16_t* ca = JsString_chars(a);
    const char16_t* cb = JsString_chars(b);
    std::size_t n = la < lb ? la : lb;
    for (std::size_t i = 0; i < n; ++i) {
        if (ca[i] != cb[i])
            return static_cast<std::int32_t>(ca[i]) - static_cast<std::int32_t>(cb[i]);
    }
    return static_cast<std::intptr_t>(la) - static_cast<std::intptr_t>(lb);
}

bool JsString_equal(JsString* a, JsString* b)
{
    // Identity and length are tested first, so strings of different lengths are told apart without
    // resolving a dependent chain.
    if (a == b)
        return true;
    std::size_t n = JsString_length(a);
    return n == JsString_length(b) && std::memcmp(JsString_chars(a), JsString_chars(b), n * sizeof(char16_t)) == 0;
}

// ---------------------------------------------------------------------------
// 8-bit copies

const char* JsString_getBytes(JsContext* cx, JsString* s)
{
    // The copy stays in the cache, keyed by the string's address, until the string is finalized or
    // the cache is freed, so callers must not free it. Null means no memory or no string block,
    // and nothing has been reported then.
    ModuleTables* tables = cx->runtime->moduleTables;
    ChainedHashTable* cache = bytesCache(tables, true);
    if (cache == nullptr)
        return nullptr;
    JsHashNumber h = hashPointer(s);
    // The slot is used again by the add below, so nothing in between may change the table.
    ChainedHashEntry** at = JsHash_lookupRaw(cache, h, s);
    if (*at != nullptr)
        return static_cast<const char*>((*at)->value);
    // The copy belongs to the cache: uncounted, like the cache itself.
    const std::size_t length = JsString_length(s);
    auto* copy = static_cast<char*>(Js_tablesAlloc(tables, length + 1));
    if (copy == nullptr)
        return nullptr;
    const char16_t* chars = JsString_chars(s);
    for (std::size_t i = 0; i < length; ++i)
        copy[i] = static_cast<char>(chars[i] & 0xFF);
    copy[length] = 0;
    // Without an entry nobody would own the copy, so it is freed here.
    if (JsHash_addRaw(cache, at, h, s, copy) == nullptr) {
        Js_tablesFree(tables, copy);
        return nullptr;
    }
    return copy;
}

// Spares callers the null check, at the price that a failure looks like an empty string.
const char* Js_getStringBytes(JsContext* cx, JsString* s)
{
    const char* bytes = JsString_getBytes(cx, s);
    return bytes != nullptr ? bytes : "";
}

// Must run when a string dies: a later string at the same address would otherwise be given the old
// bytes.
void JsString_removeCachedBytes(JsRuntime* rt, JsString* s)
{
    ChainedHashTable* cache = bytesCache(rt->moduleTables, false);
    if (cache == nullptr)
        return;
    JsHashNumber h = hashPointer(s);
    ChainedHashEntry** at = JsHash_lookupRaw(cache, h, s);
    if (ChainedHashEntry* entry = *at) {
        Js_tablesFree(rt->moduleTables, entry->value);
        JsHash_removeRaw(cache, at, entry);
    }
}

// Has to come before JsString_freeModuleBlock, which frees the block holding the only pointer to
// the cache. The copies are freed first, then the table. With the pointer cleared, a second call
// does nothing.
void JsString_freeBytesCache(ModuleTables* tables)
{
    JsStringModuleBlock* block = stringBlock(tables);
    if (block == nullptr || block->bytesCache == nullptr)
        return;
    JsHash_enumerateEntries(
        block->bytesCache,
        [](ChainedHashEntry* entry, int, void* owner) -> int {
            Js_tablesFree(static_cast<ModuleTables*>(owner), entry->value);
            return JsHash_next;
        },
        tables);
    JsHash_destroyTable(block->bytesCache);
    block->bytesCache = nullptr;
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

JsString* atomString(JsAtom* atom)
{
    return JsValue_toString(JsAtom_key(atom));
}

}  // namespace

// Strings come back as they are, not copied. An object is first reduced to a primitive with a
// string hint, and the tests below then apply to that result.
JsString* JsString_fromValue(JsContext* cx, JsValue v)
{
    JsAtomState& atoms = cx->runtime->atomState;
    if (JsValue_isObject(v) && v != JsValue_null) {
        JsObject* obj = JsValue_toObject(v);
        if (JsString* plain = JsString_plainObjectValue(cx, obj))
            return plain;
        if (!obj->map->ops->defaultValue(cx, obj, JsType_string, &v))
            return nullptr;
    }
    if (JsValue_isString(v))
        return JsValue_toString(v);
    if (JsValue_isNull(v))
        return atomString(atoms.nullAtom);
    if (JsValue_isVoid(v))
        return atomString(atoms.typeAtoms[JsType_void]);
    if (JsValue_isBoolean(v))
        return atomString(JsValue_toBoolean(v) ? atoms.trueAtom : atoms.falseAtom);
    if (JsValue_isInt(v)) {
        char text[24];
        std::intptr_t i = JsValue_toInt(v);
        std::size_t n = 0;
        std::uintptr_t magnitude = i < 0 ? static_cast<std::uintptr_t>(-i) : static_cast<std::uintptr_t>(i);
        char digits[24];
        // Digits come out lowest first and are turned round below: -42 collects "24" and gives
        // "-42". Testing at the end of the loop lets 0 produce one digit.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        std::size_t k = 0;
        if (i < 0)
            text[k++] = '-';
        while (n > 0)
            text[k++] = digits[--n];
        return Js_newStringFromBytes(cx, text, k);
    }
    if (JsValue_isDouble(v))
        return JsNumber_toString(cx, *JsValue_toDoublePointer(v));
    // An object whose default value is still an object has no text.
    Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 5);
    return nullptr;
}

JsString* JsString_valueToSource(JsContext* cx, JsValue v)
{
    if (JsValue_isString(v))
        return JsQuote_quoteString(cx, JsValue_toString(v), u'"');
    // Number conversion would show negative zero as "0" and lose the sign. The bits are compared
    // because -0.0 equals 0.0 in a floating-point test.
    if (JsValue_isDouble(v)) {
        double d = *JsValue_toDoublePointer(v);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        if (bits == 0x8000000000000000ull)
            return Js_newStringFromBytes(cx, "-0", 2);
    }
    if (JsValue_isObject(v) && v != JsValue_null) {
        // An object answers its own toSource method, so that nested labels
        // come from one pass; without one it shows as its string.
        JsObject* obj = JsValue_toObject(v);
        JsAtom* name = JsAtom_atomizeBytes(cx, "toSource", 8, 0);
        if (name == nullptr)
            return nullptr;
        JsValue method = JsValue_void;
        if (!obj->map->ops->readProperty(cx, obj, JsObject_checkStringIndex(JsId_fromAtom(name)), &method))
            return nullptr;
        // A toSource property that is no object is ignored. The method's result goes through the
        // ordinary conversion below, so a string it returns is used as it is, without quotes.
        if (JsValue_isObject(method) && method != JsValue_null) {
            JsValue result = JsValue_void;
            if (!Js_callFunctionValue(cx, obj, method, 0, nullptr, &result))
                return nullptr;
            v = result;
        }
    }
    return JsString_fromValue(cx, v);
}

const char* JsString_valueToPrintable(JsContext* cx, JsValue v)
{
    JsString* s = JsString_fromValue(cx, v);
    if (s == nullptr)
        return nullptr;
    JsString* quoted = JsQuote_quoteString(cx, s, 0);
    if (quoted == nullptr)
        return nullptr;
    // The bytes live in the cache under the quoted string, which nothing here keeps alive, so the
    // caller should use or copy them before a collection can take it.
    const char* bytes = JsString_getBytes(cx, quoted);
    // JsString_getBytes fails silently, so the report is made here.
    if (bytes == nullptr)
        Js_reportOutOfMemory(cx);
    return bytes;
}

// ---------------------------------------------------------------------------
// Life cycle

bool JsString_initEmptyString(JsContext* cx)
{
    // The locked flag keeps the string from being collected until JsString_finishEmptyString
    // unlocks it. The const_cast is fine because the text has no units and is not freed.
    JsString* s = JsString_newFromChars(cx, const_cast<char16_t*>(k_emptyText), 0, JsGcFlag_locked);
    if (s == nullptr)
        return false;
    JsAtom* atom = JsAtom_atomizeString(cx, s, JsAtom_pinned);
    if (atom == nullptr) {
        JsGc_unlockThing(cx->runtime, s);
        return false;
    }
    // Set only when both string and atom exist. JsString_newDependent returns this string for
    // empty ranges, so this must run before such strings are made.
    cx->runtime->emptyString = s;
    cx->runtime->emptyAtom = atom;
    return true;
}

bool JsString_finishEmptyString(JsContext* cx)
{
    // Undoes the lock from JsString_initEmptyString. After the pointers are cleared, a request for
    // an empty dependent string yields null.
    bool ok = JsGc_unlockThing(cx->runtime, cx->runtime->emptyString);
    cx->runtime->emptyString = nullptr;
    cx->runtime->emptyAtom = nullptr;
    return ok;
}

JsString* Js_getEmptyString(JsContext* cx)
{
    return cx->runtime->emptyString;
}

void JsString_finalize(JsRuntime* rt, JsString* s)
{
    unsigned kind = kindOf(s);
    // A dependent string owns no units, so only its cached bytes are released; the buffer belongs
    // to its base.
    if (JsString_isDependent(s)) {
        JsString_removeCachedBytes(rt, s);
        s->base = nullptr;
    } else if (s->chars != nullptr) {
        // The shared empty text, units inside the cell and static units are not heap blocks of
        // this string and must not be freed.
        if (s->chars != k_emptyText && !JsString_isInline(s) && !JsGc_isStaticChars(rt, s->chars)) {
            // A spare-room block starts one word before chars, so using the wrong one of these two
            // calls would pass a bad address to the allocator.
            if ((kind & 4) != 0)
                freeRoomBuffer(rt, s->chars);
            else
                Js_runtimeFree(rt, s->chars);
        }
        JsString_removeCachedBytes(rt, s);
        s->chars = nullptr;
    }
    s->length = 0;
}

void JsString_finalizeHook(JsContext* cx, void* thing)
{
    JsString_finalize(cx->runtime, static_cast<JsString*>(thing));
}

bool JsString_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsStringModuleBlock*>(alloc(sizeof(JsStringModuleBlock)));
    if (block == nullptr)
        return false;
    // Points at the shared static text, so the empty substring needs no allocation of its own.
    block->emptySubString = {0, k_emptyText};
    tables->slots[ModuleSlot_string] = block;
    return true;
}

// Frees the block alone, so the 8-bit cache must have been released by JsString_freeBytesCache
// before.
void JsString_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_string]);
    tables->slots[ModuleSlot_string] = nullptr;
}

// ---------------------------------------------------------------------------
// UTF-16 text helpers

std::size_t JsString_utf16Length(const char16_t* text)
{
    // A null text counts as empty.
    std::size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0)
            ++n;
    }
    return n;
}

int JsString_compareUtf16(const char16_t* a, const char16_t* b)
{
    // Testing a for the end is enough: while the units are equal, b has not ended either. If a
    // ends first, the difference below is negative. Both texts must be non-null.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

const char16_t* JsString_findUtf16Char(const char16_t* text, char16_t unit)
{
    // Unlike strchr, a search for unit 0 finds nothing instead of the terminator.
    if (text == nullptr || unit == 0)
        return nullptr;
    for (; *text != 0; ++text) {
        if (*text == unit)
            return text;
    }
    return nullptr;
}

// Searches up to but not including end and does not stop at a NUL, so unit 0 can be found here. An
// empty range gives null.
const char16_t* JsString_findCharInRange(const char16_t* first, char16_t unit, const char16_t* end)
{
    for (; first < end; ++first) {
        if (*first == unit)
            return first;
    }
    return nullptr;
}

const char16_t* JsString_skipWhiteSpace(const char16_t* text)
{
    // White space is what the character table calls it (the scanner's
    // test); the terminator is none.
    while (*text != 0 && JsChar_isSpace(*text))
        ++text;
    return text;
}

// The result points into the module block and is valid until JsString_freeModuleBlock; it is null
// when there is no block.
const JsSubString* JsString_getEmptySubString(JsContext* cx)
{
    JsStringModuleBlock* block = stringBlock(cx->runtime->moduleTables);
    return block != nullptr ? &block->emptySubString : nullptr;
}
