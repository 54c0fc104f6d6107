// Typed property values: setters, deep copy, comparison, release, text form,
// the structured value records and the basic palette.
#include "engine/document/property.h"

#include <cstring>

#include "engine/document/umo_gradient.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

// ---------------------------------------------------------------- name tables

namespace {

// Stores, copies, compares, frees and prints property values made of an id, a type, flags and two
// data words, where the type decides whether the first word is a plain number, four colour bytes
// or a pointer to a heap record. The setters store pointers as given, without copying them or
// freeing what was there before. Umo_Property_copy makes a value with records of its own, and
// Umo_Property_free releases them by type, so the type must match what the word holds. The record
// functions create and copy single flat blocks for those pointer types, and the name tables and
// palette serve lookups by number.
constexpr auto kPropertyNames = [] {
    struct Table {
        const char* css[UmoProp_count] = {};
    } t;
// Each name is stored at its own number, so the order of the list does not matter and a number
// without an entry stays null.
#define UMO_PROPERTY(ident, number, css_) t.css[number] = css_;
#include "engine/document/property_ids.def"
#undef UMO_PROPERTY
    return t;
}();

// The code of each entry is ignored and only its position counts, so the list must stay in code
// order without gaps.
constexpr const char* kKeywordTexts[] = {
#define UMO_KEYWORD(ident, code, text) text,
#include "engine/document/keywords.def"
#undef UMO_KEYWORD
};
constexpr std::uint32_t kKeywordCount = sizeof(kKeywordTexts) / sizeof(kKeywordTexts[0]);
// Codes 22 to 159 make 138 entries. This catches an added or lost keyword, but not two that have
// changed places.
static_assert(kKeywordCount == 159 - 22 + 1);

// Indexed by the Palette_ numbers, so the rows must keep that order. Colour_fromPalette replaces
// an index past the end with Palette_transparent.
constexpr Colour kPalette[Palette_count] = {
    {0, 255, 255, 255},   {0, 0, 0, 255},       {0, 0, 255, 255},     {255, 0, 255, 255},
    {128, 128, 128, 255}, {0, 128, 0, 255},     {0, 255, 0, 255},     {128, 0, 0, 255},
    {0, 0, 128, 255},     {128, 128, 0, 255},   {255, 165, 0, 255},   {128, 0, 128, 255},
    {255, 0, 0, 255},     {192, 192, 192, 255}, {0, 128, 128, 255},   {255, 255, 0, 255},
    {255, 255, 255, 255}, {0, 0, 0, 0},
};

// The low 32 bits of a data word: the stored words are 32-bit quantities
// unless they hold a pointer.
std::uint32_t word32(std::intptr_t w)
{
    // A stored -1 gives 0xFFFFFFFF here, whatever the width of the word, and a cast to int32_t
    // brings back -1.
    return static_cast<std::uint32_t>(static_cast<std::uintptr_t>(w));
}

template <typename T>
T* ptr(std::intptr_t w)
{
    return reinterpret_cast<T*>(w);
}

template <typename T>
std::intptr_t word(T* p)
{
    return reinterpret_cast<std::intptr_t>(p);
}

template <typename T>
ErrorNumber dupRecord(T** out, const T* record)
{
    *out = nullptr;
    // A null record is a valid absent value: the result is null with no error.
    if (record == nullptr)
        return Err_none;
    auto* copy = static_cast<T*>(Heap_alloc(sizeof(T)));
    if (copy == nullptr)
        return Err_outOfMemory;
    // A byte copy is enough only while the record owns no pointers; one that did would end up
    // shared by both copies.
    std::memcpy(copy, record, sizeof(T));
    *out = copy;
    return Err_none;
}

// Counts are capped so that every record stays far below the heap's largest
// request; a larger count is malformed input.
constexpr std::int32_t kMaxEntries = 1 << 24;

std::size_t tabStopsBytes(std::int32_t count)
{
    // The count must be checked before this: a negative one would turn into a huge size_t.
    return sizeof(Umo_TabStops) + static_cast<std::size_t>(count) * sizeof(Umo_TabStop);
}

std::size_t columnsBytes(std::int32_t count)
{
    // Takes a checked count, as tabStopsBytes does.
    return sizeof(Umo_Columns) + static_cast<std::size_t>(count) * sizeof(Umo_Column);
}

// The text of a type-9 value: length units, a null text reading as empty.
bool textsEqual(const Umo_Property* a, const Umo_Property* b)
{
    if (word32(a->data1) != word32(b->data1))
        return false;
    // The comparison runs over the full length, not up to a terminator, so both buffers must hold
    // that many units. Umo_Property_copy allocates its texts to fit this.
    std::size_t n = word32(a->data1);
    const auto* ta = ptr<const char16_t>(a->data0);
    const auto* tb = ptr<const char16_t>(b->data0);
    if (ta == tb)
        return true;
    if (ta == nullptr || tb == nullptr)
        return n == 0;
    return std::memcmp(ta, tb, n * sizeof(char16_t)) == 0;
}

bool tabStopsEqual(const Umo_TabStops* a, const Umo_TabStops* b)
{
    // Two null lists are equal; a null list and an empty one are not.
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->count != b->count)
        return false;
    for (std::int32_t i = 0; i < a->count; ++i) {
        // Only the low six bits of the style take part, so styles 0x41 and 0x01 compare equal.
        if (a->entries[i].position != b->entries[i].position ||
            (a->entries[i].style & 0x3F) != (b->entries[i].style & 0x3F))
            return false;
    }
    return true;
}

bool columnsEqual(const Umo_Columns* a, const Umo_Columns* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Equal counts are established first, so the loop below can index both lists with one bound.
    if (a->count != b->count || a->flags != b->flags || a->third != b->third)
        return false;
    for (std::int32_t i = 0; i < a->count; ++i) {
        if (a->entries[i].width != b->entries[i].width || a->entries[i].gap != b->entries[i].gap)
            return false;
    }
    return true;
}

template <typename T>
bool recordsEqual(const T* a, const T* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Raw bytes are compared, so each field counts, and so would padding if a record type had any.
    return std::memcmp(a, b, sizeof(T)) == 0;
}

// A copy of a list record whose size follows its count (null gives null).
template <class List, std::size_t (*Bytes)(std::int32_t)>
ErrorNumber copyCounted(List** out, const List* list)
{
    *out = nullptr;
    if (list == nullptr)
        return Err_none;
    // Checked before Bytes is called, because the size is computed from this count.
    if (list->count < 0 || list->count > kMaxEntries)
        return Err_badArgument;
    std::size_t n = Bytes(list->count);
    auto* copy = static_cast<List*>(Heap_alloc(n));
    if (copy == nullptr)
        return Err_outOfMemory;
    // Header and entries are one block, so the count in the copy always matches the room allocated
    // for it.
    std::memcpy(copy, list, n);
    *out = copy;
    return Err_none;
}

}  // namespace

const char* Umo_Property_cssName(std::uint32_t id)
{
    // Null comes back both for a number out of range and for one without a name.
    return id < UmoProp_count ? kPropertyNames.css[id] : nullptr;
}

const char* Umo_Keyword_text(std::uint32_t code)
{
    // The first keyword code maps to entry 0 and the last accepted one to entry 137; anything
    // outside gives null.
    if (code < UmoType_firstKeyword || code >= UmoType_firstKeyword + kKeywordCount)
        return nullptr;
    return kKeywordTexts[code - UmoType_firstKeyword];
}

// ---------------------------------------------------------------- setters

void Umo_Property_init(Umo_Property* value)
{
    // Gives all five fields a value without reading the old ones, so it suits uninitialised
    // memory.
    value->id = 0;
    value->type = 0;
    value->flags = 0;
    value->data0 = 0;
    value->data1 = 0;
}

// Leaves both data words as they are and frees nothing. If the value owns a record,
// Umo_Property_free has to come first, since the type needed to release it is lost here.
void Umo_Property_clear(Umo_Property* value)
{
    value->id = 0;
    value->type = 0;
    value->flags = 0;
}

// Resets the flags, so Umo_Property_setFlags must be called after a setter, not before. The data
// words keep their old contents.
void Umo_Property_set(Umo_Property* value, std::uint32_t id, std::uint16_t type)
{
    value->id = id;
    value->type = type;
    value->flags = 0;
}

// Overwrites the first word without releasing a record it may point to; the second word is left
// unchanged.
void Umo_Property_setValue(Umo_Property* value, std::uint32_t id, std::uint16_t type, std::intptr_t word0)
{
    Umo_Property_set(value, id, type);
    value->data0 = word0;
}

void Umo_Property_setValue2(Umo_Property* value, std::uint32_t id, std::uint16_t type, std::intptr_t word0,
                            std::intptr_t word1)
{
    Umo_Property_set(value, id, type);
    value->data0 = word0;
    value->data1 = word1;
}

void Umo_Property_setInteger(Umo_Property* value, std::uint32_t id, std::int32_t integer)
{
    Umo_Property_setValue(value, id, UmoType_integer, integer);
}

void Umo_Property_setLength(Umo_Property* value, std::uint32_t id, std::int32_t length)
{
    Umo_Property_setValue(value, id, UmoType_length, length);
}

// The text is not copied. Umo_Property_free would pass this very pointer to Heap_free, so a value
// holding borrowed text must not be freed through it.
void Umo_Property_setString(Umo_Property* value, std::uint32_t id, char16_t* text, std::uint32_t length)
{
    Umo_Property_setValue2(value, id, UmoType_text, word(text), static_cast<std::intptr_t>(length));
}

void Umo_Property_setColour(Umo_Property* value, std::uint32_t id, const std::uint8_t* rgba)
{
    Umo_Property_set(value, id, UmoType_colour);
    // Only four bytes are copied in, so the word is cleared first to give the rest of a 64-bit
    // word a known value.
    value->data0 = 0;
    std::memcpy(&value->data0, rgba, 4);
}

// The block must span at least Umo_blockSize bytes, because Umo_Property_copy reads that many
// whatever was allocated.
void Umo_Property_setPointer(Umo_Property* value, std::uint32_t id, void* block)
{
    Umo_Property_setValue(value, id, UmoType_block, word(block));
}

// The type is passed in because two types carry a path, UmoType_clipPath and UmoType_clipPathAlt;
// copy and free treat them alike.
void Umo_Property_setClipPath(Umo_Property* value, std::uint16_t type, GfxPath* path)
{
    Umo_Property_setValue(value, UmoProp_clipPath, type, word(path));
}

void Umo_Property_setTabStops(Umo_Property* value, Umo_TabStops* list)
{
    Umo_Property_setValue(value, UmoProp_tabStops, UmoType_tabStops, word(list));
}

void Umo_Property_setGradient(Umo_Property* value, Umo_Gradient* gradient)
{
    Umo_Property_setValue(value, UmoProp_gradient, UmoType_gradient, word(gradient));
}

void Umo_Property_setColumns(Umo_Property* value, Umo_Columns* list)
{
    Umo_Property_setValue(value, UmoProp_columns, UmoType_columns, word(list));
}

void Umo_Property_setLineSpacing(Umo_Property* value, Umo_LineSpacing* record)
{
    Umo_Property_setValue(value, UmoProp_lineSpacing, UmoType_lineSpacing, word(record));
}

void Umo_Property_setMarquee(Umo_Property* value, Umo_Marquee* record)
{
    Umo_Property_setValue(value, UmoProp_marquee, UmoType_marquee, word(record));
}

void Umo_Property_setFlags(Umo_Property* value, std::uint16_t bits, std::uint16_t mask)
{
    // The mask only clears; bits are added unmasked. Flags 5 with mask 3 and bits 2 become 4, then
    // 6, and a bit outside the mask would be set as well.
    value->flags = static_cast<std::uint16_t>((value->flags & ~mask) | bits);
}

bool Umo_Property_hasFlag(const Umo_Property* value, std::uint16_t mask)
{
    // One matching bit is enough when the mask has several.
    return (value->flags & mask) != 0;
}

// ---------------------------------------------------------------- getters

std::uint32_t Umo_Property_getId(const Umo_Property* value)
{
    return value->id;
}

std::uint16_t Umo_Property_getType(const Umo_Property* value)
{
    return value->type;
}

std::intptr_t Umo_Property_getValue(const Umo_Property* value)
{
    return value->data0;
}

Colour Umo_Property_getColour(const Umo_Property* value)
{
    Colour c;
    // Reads the bytes in the memory order Umo_Property_setColour stored them. This is not the
    // layout of Colour_toWord, which fixes the order by shifts, so the two must not be mixed.
    std::memcpy(&c, &value->data0, 4);
    return c;
}

char16_t* Umo_Property_getString(const Umo_Property* value)
{
    // Any other type gives null, since its first word is not a text pointer.
    if (value->type != UmoType_text || value->data0 == 0)
        return nullptr;
    return UStr_dupN(ptr<const char16_t>(value->data0), word32(value->data1));
}

// ---------------------------------------------------------------- copy, compare, free

namespace {

// Deep copy of a value whose first data word owns a record with its own copy
// function; the destination word is the copy, or null when it failed.
template <class T>
ErrorNumber copyRecord(Umo_Property* destination, const Umo_Property* source, ErrorNumber (*copy)(T**, const T*))
{
    T* record = nullptr;
    // Cleared first so that the destination never shares the source's record, even while the copy
    // is being made.
    destination->data0 = 0;
    ErrorNumber err = copy(&record, ptr<const T>(source->data0));
    destination->data0 = word(record);
    return err;
}

}  // namespace


// Makes the destination independent of the source for all types that own a record. Whatever the
// destination held before is overwritten without being freed, so it should be empty or already
// released. Id, type and flags are set before any allocation; when one fails in the text, block or
// clip path case, the first word is left 0.
ErrorNumber Umo_Property_copy(Umo_Property* destination, const Umo_Property* source)
{
    // Copying a value onto itself would replace its own pointer and lose the record.
    if (destination == source)
        return Err_none;
    destination->id = source->id;
    destination->type = source->type;
    destination->flags = source->flags;
    ErrorNumber err = Err_none;
    switch (source->type) {
    case UmoType_integer:
    case UmoType_length:
    case UmoType_em:
    case UmoType_ex:
    case UmoType_inches:
    case UmoType_percent:
    case UmoType_colour:
        // These types use one word; the destination's second word is not touched.
        destination->data0 = source->data0;
        break;
    case UmoType_pair:
        destination->data0 = source->data0;
        destination->data1 = source->data1;
        break;
    case UmoType_text: {
        // The copy always holds length units (zeros past an early
        // terminator), so that comparisons over the length stay in bounds.
        std::uint32_t length = word32(source->data1);
        destination->data1 = source->data1;
        destination->data0 = 0;
        const auto* text = ptr<const char16_t>(source->data0);
        if (text == nullptr)
            break;
        // One unit more than the length leaves room for a terminator, and the zeroed memory
        // supplies it.
        auto* copy = static_cast<char16_t*>(Heap_calloc(std::size_t(length) + 1, sizeof(char16_t)));
        if (copy == nullptr) {
            err = Err_outOfMemory;
            break;
        }
        std::size_t n = 0;
        // A source may end before its stated length. With length 5 and the text ab, two units are
        // copied and the other four of the six allocated stay zero.
        while (n < length && text[n] != 0)
            ++n;
        std::memcpy(copy, text, n * sizeof(char16_t));
        destination->data0 = word(copy);
        break;
    }
    case UmoType_block: {
        destination->data0 = 0;
        if (source->data0 == 0)
            break;
        // Blocks carry no size of their own; each is copied at the fixed Umo_blockSize.
        void* block = Heap_alloc(Umo_blockSize);
        if (block == nullptr) {
            err = Err_outOfMemory;
            break;
        }
        std::memcpy(block, ptr<const void>(source->data0), Umo_blockSize);
        destination->data0 = word(block);
        break;
    }
    case UmoType_clipPath:
    case UmoType_clipPathAlt: {
        destination->data0 = 0;
        if (source->data0 == 0)
            break;
        GfxPath* path = nullptr;
        err = GfxPath_clone(ptr<const GfxPath>(source->data0), &path);
        // The path is stored only after a successful clone, so on an error the word stays 0.
        if (err == Err_none) {
            GfxPath_trim(path);
            destination->data0 = word(path);
        }
        break;
    }
    case UmoType_tabStops:
        err = copyRecord(destination, source, Umo_TabStops_copy);
        break;
    case UmoType_gradient:
        err = copyRecord(destination, source, Umo_Gradient_copy);
        break;
    case UmoType_columns:
        err = copyRecord(destination, source, Umo_Columns_copy);
        break;
    case UmoType_lineSpacing:
        err = copyRecord(destination, source, Umo_LineSpacing_copy);
        break;
    case UmoType_marquee:
        err = copyRecord(destination, source, Umo_Marquee_copy);
        break;
    // A keyword is expressed by the type alone, so nothing more is copied and the destination's
    // data words keep their old contents.
    default:  // no value, a value without data, keywords
        break;
    }
    return err;
}

// Flags take no part in the result. Types must match exactly and units are never converted, so a
// length and an inches value are unequal even when they describe the same distance.
bool Umo_Property_compare(const Umo_Property* a, const Umo_Property* b)
{
    if (a->id != b->id || a->type != b->type)
        return false;
    switch (a->type) {
    case UmoType_integer:
    case UmoType_length:
    case UmoType_em:
    case UmoType_ex:
    case UmoType_inches:
    case UmoType_percent:
        // Only the low 32 bits count, so two words that differ just in how the upper half was
        // filled are still equal.
        return word32(a->data0) == word32(b->data0);
    case UmoType_colour: {
        Colour ca = Umo_Property_getColour(a), cb = Umo_Property_getColour(b);
        return Colour_equal(&ca, &cb);
    }
    case UmoType_pair:
        return word32(a->data0) == word32(b->data0) && word32(a->data1) == word32(b->data1);
    case UmoType_text:
        return textsEqual(a, b);
    case UmoType_block:
    case UmoType_clipPath:
    case UmoType_clipPathAlt:
    case UmoType_gradient:
        // The contents of these records are not examined, and the answer is unequal even for a
        // value compared with itself. Callers must read false as possibly different.
        return false;
    case UmoType_tabStops:
        return tabStopsEqual(ptr<const Umo_TabStops>(a->data0), ptr<const Umo_TabStops>(b->data0));
    case UmoType_columns:
        return columnsEqual(ptr<const Umo_Columns>(a->data0), ptr<const Umo_Columns>(b->data0));
    case UmoType_lineSpacing:
        return recordsEqual(ptr<const Umo_LineSpacing>(a->data0), ptr<const Umo_LineSpacing>(b->data0));
    case UmoType_marquee:
        // Compared word by word: a marquee whose settings change must replace
        // the declaration it is set over.
        return recordsEqual(ptr<const Umo_Marquee>(a->data0), ptr<const Umo_Marquee>(b->data0));
    default:
        // The types already matched, and for keywords and values without data that is the whole
        // value.
        return true;
    }
}

// Picks the release by type and then resets both the word and the type, so a second call finds
// nothing to free. The id and flags survive.
void Umo_Property_free(Umo_Property* value)
{
    if (value == nullptr)
        return;
    switch (value->type) {
    case UmoType_text:
    case UmoType_block:
    case UmoType_tabStops:
    case UmoType_gradient:
    case UmoType_columns:
    case UmoType_lineSpacing:
    case UmoType_marquee:
        // One call covers these types because each record is a single heap block.
        Heap_free(ptr<void>(value->data0));
        value->data0 = 0;
        break;
    case UmoType_clipPath:
    case UmoType_clipPathAlt:
        // A path has its own release function, so it must not go to Heap_free like the others.
        GfxPath_free(ptr<GfxPath>(value->data0));
        value->data0 = 0;
        break;
    default:
        break;
    }
    value->type = UmoType_none;
}

char16_t* Umo_Property_formatLength(const Umo_Property* value)
{
    // The widest fixed-point value is -32768.00 plus a short unit, well within 64 characters.
    char buffer[64];
    auto v = static_cast<std::int32_t>(word32(value->data0));
    const char* unit = nullptr;
    switch (value->type) {
    case UmoType_integer:
        Format_snprintf(buffer, sizeof buffer, "%d", v);
        break;
    case UmoType_length: {
        std::int64_t s = v >= 0 ? 1 : -1;
        // 65536 units make 96 pixels. The 48 units added away from zero lift values just short of
        // a whole pixel: 682 alone would truncate to 0, but 730 * 96 / 65536 gives 1, and -682
        // gives -1. The 64-bit product keeps large lengths from overflowing.
        std::int64_t px = (std::int64_t(v) + 48 * s) * 96 / 65536;
        Format_snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(px));
        unit = "px";
        break;
    }
    case UmoType_em:
        unit = "Em";
        break;
    case UmoType_ex:
        unit = "Ex";
        break;
    case UmoType_inches:
        unit = "in";
        break;
    case UmoType_percent:
        unit = "%";
        break;
    case UmoType_colour: {
        Colour c = Umo_Property_getColour(value);
        // Alpha is left out. Padding to six digits keeps leading zeros: 255, 165, 0 prints as
        // #ffa500 and pure blue as #0000ff.
        Format_snprintf(buffer, sizeof buffer, "#%.6x", (unsigned(c.r) << 16) | (unsigned(c.g) << 8) | c.b);
        break;
    }
    case UmoType_text: {
        const auto* text = ptr<const char16_t>(value->data0);
        // Empty text gives null, the same result as a type that has no text form.
        if (text == nullptr || word32(value->data1) == 0 || text[0] == 0)
            return nullptr;
        return UStr_dupN(text, word32(value->data1));
    }
    default:
        return nullptr;
    }
    // The remaining types hold 16.16 fixed point and have not written the buffer yet: 98304 in an
    // em value prints as 1.50Em. Integer, length and colour are already printed, and only length
    // still needs its unit.
    if (value->type != UmoType_integer && value->type != UmoType_length && value->type != UmoType_colour)
        Format_snprintf(buffer, sizeof buffer, "%.*f%s", 2, v / 65536.0, unit);
    else if (unit != nullptr)
        std::strcat(buffer, unit);
    return buffer[0] != 0 ? UStr_dupNarrow(buffer) : nullptr;
}

// ---------------------------------------------------------------- records

ErrorNumber Umo_TabStops_create(Umo_TabStops** out, std::int32_t count)
{
    *out = nullptr;
    if (count < 0 || count > kMaxEntries)
        return Err_badArgument;
    // The entries start out zeroed, so any that are never set still have defined contents.
    auto* list = static_cast<Umo_TabStops*>(Heap_calloc(1, tabStopsBytes(count)));
    if (list == nullptr)
        return Err_outOfMemory;
    list->count = count;
    *out = list;
    return Err_none;
}

void Umo_TabStops_setEntry(Umo_TabStops* list, std::int32_t index, Umo_TabStop entry)
{
    // A null list or an index out of range is ignored without an error, so the caller is not told
    // that the entry was dropped.
    if (list != nullptr && index >= 0 && index < list->count)
        list->entries[index] = entry;
}

ErrorNumber Umo_TabStops_copy(Umo_TabStops** out, const Umo_TabStops* list)
{
    return copyCounted<Umo_TabStops, tabStopsBytes>(out, list);
}

void Umo_TabStops_free(Umo_TabStops* list)
{
    Heap_free(list);
}

ErrorNumber Umo_Columns_create(Umo_Columns** out, std::int32_t count, std::uint32_t flags, std::int32_t third)
{
    *out = nullptr;
    // The same bound as in copyCounted, so a list that can be created can also be copied.
    if (count < 0 || count > kMaxEntries)
        return Err_badArgument;
    auto* list = static_cast<Umo_Columns*>(Heap_calloc(1, columnsBytes(count)));
    if (list == nullptr)
        return Err_outOfMemory;
    list->count = count;
    list->flags = flags;
    list->third = third;
    *out = list;
    return Err_none;
}

void Umo_Columns_setEntry(Umo_Columns* list, std::int32_t index, Umo_Column entry)
{
    // Entries out of range are dropped silently, as for tab stops.
    if (list != nullptr && index >= 0 && index < list->count)
        list->entries[index] = entry;
}

bool Umo_Columns_getEntry(const Umo_Columns* list, std::int32_t index, Umo_Column* entry)
{
    // The entry is written in both cases, zeroed on failure, so it must not be null, but its
    // contents are defined even if the result is ignored.
    if (list == nullptr || index < 0 || index >= list->count) {
        *entry = Umo_Column{};
        return false;
    }
    *entry = list->entries[index];
    return true;
}

void Umo_Columns_getHeader(const Umo_Columns* list, std::int32_t* count, std::uint32_t* flags, std::int32_t* third)
{
    // Each output may be null, but the list itself is read without a check and must exist.
    if (count != nullptr)
        *count = list->count;
    if (flags != nullptr)
        *flags = list->flags;
    if (third != nullptr)
        *third = list->third;
}

ErrorNumber Umo_Columns_copy(Umo_Columns** out, const Umo_Columns* list)
{
    return copyCounted<Umo_Columns, columnsBytes>(out, list);
}

void Umo_Columns_free(Umo_Columns* list)
{
    Heap_free(list);
}

ErrorNumber Umo_Property_newLineSpacing(Umo_LineSpacing** out, std::int32_t mode, std::int32_t value,
                                        std::int32_t base)
{
    // Built on the stack and then duplicated, so the caller receives a heap block that
    // Umo_Property_free can release, or null with an error.
    Umo_LineSpacing record{mode, value, base};
    return dupRecord(out, &record);
}

ErrorNumber Umo_LineSpacing_copy(Umo_LineSpacing** out, const Umo_LineSpacing* record)
{
    return dupRecord(out, record);
}

void Umo_LineSpacing_free(Umo_LineSpacing* record)
{
    Heap_free(record);
}

ErrorNumber Umo_Marquee_create(Umo_Marquee** out)
{
    // The defaults are given by position, so reordering the fields of Umo_Marquee would silently
    // assign them to the wrong ones.
    Umo_Marquee record{0, 1, 6, 85, 0};
    return dupRecord(out, &record);
}

ErrorNumber Umo_Marquee_copy(Umo_Marquee** out, const Umo_Marquee* record)
{
    return dupRecord(out, record);
}

void Umo_Marquee_free(Umo_Marquee* record)
{
    Heap_free(record);
}

// ---------------------------------------------------------------- colours

void Colour_fromPalette(Colour* out, std::uint32_t index)
{
    *out = kPalette[index < Palette_count ? index : Palette_transparent];
}

void Colour_fromWord(Colour* out, std::uint32_t word0)
{
    // Red sits in the top byte and alpha in the lowest: 0xFFA500FF gives 255, 165, 0, 255 on any
    // byte order.
    out->r = static_cast<std::uint8_t>(word0 >> 24);
    out->g = static_cast<std::uint8_t>(word0 >> 16);
    out->b = static_cast<std::uint8_t>(word0 >> 8);
    out->a = static_cast<std::uint8_t>(word0);
}

std::uint32_t Colour_toWord(const Colour* colour)
{
    // The exact inverse of Colour_fromWord. The casts come before the shifts because a byte
    // promotes to int, where 255 << 24 does not fit.
    return (std::uint32_t(colour->r) << 24) | (std::uint32_t(colour->g) << 16) | (std::uint32_t(colour->b) << 8) |
           colour->a;
}

bool Colour_equal(const Colour* a, const Colour* b)
{
    // Alpha counts too, so opaque black and the all-zero transparent colour differ.
    return a->r == b->r && a->g == b->g && a->b == b->b && a->a == b->a;
}
