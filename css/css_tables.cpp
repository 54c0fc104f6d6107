// The packed property and keyword tables, built at compile time from the
// document representation's own lists so that every id has one source.
#include "css/css_tables.h"

#include <iterator>

#include "engine/document/property.h"
#include "platform/heap.h"

namespace {

// ---------------------------------------------------------------------------
// Compile-time helpers

constexpr std::size_t textLength(const char* s)
{
    // Written out as a constexpr loop so that the pool sizes and the tables can be computed during
    // compilation.
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

constexpr bool sameText(const char* a, const char* b)
{
    std::size_t i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i)
        if (a[i] != b[i])
            return false;
    // At least one text has ended here; the units are equal only if both have, which keeps a
    // prefix from matching a longer name.
    return a[i] == b[i];
}

constexpr unsigned lowerAscii(unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Table order: ASCII case ignored, character by character, a prefix first.
constexpr int compareNames(const char* a, const char* b)
{
    // Must agree with the order PackedNames_find searches by, or its binary search would miss
    // rows. "border" comes before "border-top" because the shorter text is a prefix, and a hyphen
    // sorts before any letter.
    std::size_t la = textLength(a), lb = textLength(b);
    std::size_t n = la < lb ? la : lb;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned ca = lowerAscii(static_cast<unsigned char>(a[i]));
        unsigned cb = lowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// In the document's property list name may be null, which marks an id that has no CSS name; code
// that walks that list has to test for it.
struct NameId {
    const char* name;
    std::uint32_t id;
};

constexpr NameId kDocumentProperties[] = {
#define UMO_PROPERTY(ident, number, css) {css, number},
#include "engine/document/property_ids.def"
#undef UMO_PROPERTY
};

// The position in this list fixes the row: entry i becomes row i + 1 of the packed table, so
// inserting a name shifts every later row.
constexpr const char* kPropertyNames[] = {
#define CSS_PROPERTY(ident, name) name,
#include "css/css_properties.def"
#undef CSS_PROPERTY
};

constexpr NameId kDocumentKeywords[] = {
#define UMO_KEYWORD(ident, code, text) {text, code},
#include "engine/document/keywords.def"
#undef UMO_KEYWORD
};

// Keywords that stand where a magnitude stands.
constexpr const char* kMagnitudeKeywords[] = {
    "condensed",      "expanded", "extra-condensed", "extra-expanded", "medium",          "narrower", "semi-condensed",
    "semi-expanded",  "thick",    "thin",            "ultra-condensed", "ultra-expanded", "wider",
};

// Yields 0 for a name that no document property carries, as with the shorthands "margin" and
// "outline"; 0 therefore means "no property of its own" in the table.
constexpr std::uint32_t documentIdOf(const char* name)
{
    for (const NameId& entry : kDocumentProperties)
        if (entry.name != nullptr && sameText(entry.name, name))
            return entry.id;
    return 0;
}

constexpr bool inCssTable(const char* name)
{
    for (const char* row : kPropertyNames)
        if (sameText(row, name))
            return true;
    return false;
}

constexpr bool propertiesAgree()
{
    // Comparing neighbours is enough for the whole order, and refusing equality as well rules out
    // names that differ only in case.
    for (std::size_t i = 1; i < std::size(kPropertyNames); ++i)
        if (compareNames(kPropertyNames[i - 1], kPropertyNames[i]) >= 0)
            return false;
    // Every id with a CSS name is reachable by that name.
    for (const NameId& entry : kDocumentProperties)
        if (entry.name != nullptr && !inCssTable(entry.name))
            return false;
    return true;
}

constexpr bool keywordsAgree()
{
    for (std::size_t i = 0; i < std::size(kDocumentKeywords); ++i) {
        // The entry at index i must have code UmoType_firstKeyword + i, because buildKeywords uses
        // the code as the row number and lookups return the row as the id. A gap would leave an
        // empty row.
        if (kDocumentKeywords[i].id != UmoType_firstKeyword + i)
            return false;
        if (i > 0 && compareNames(kDocumentKeywords[i - 1].name, kDocumentKeywords[i].name) >= 0)
            return false;
    }
    return true;
}

// The extra row is row 0, which no CSS name occupies.
static_assert(std::size(kPropertyNames) + 1 == CssProperty_rowCount, "122 CSS properties and the placeholder");
static_assert(propertiesAgree(), "CSS property names sorted and covering every named property id");
static_assert(std::size(kDocumentKeywords) == 138, "keywords 22 to 159");
// With 22 as the first code and 138 keywords, the last real keyword is 159 and the end marker is
// 160.
static_assert(UmoType_firstKeyword + std::size(kDocumentKeywords) == CssKeyword_last);
static_assert(keywordsAgree(), "keyword codes consecutive from 22 and sorted by name");

constexpr bool isMagnitudeKeyword(const char* name)
{
    for (const char* m : kMagnitudeKeywords)
        if (sameText(m, name))
            return true;
    return false;
}

// Names lie end to end in one pool without terminators; a row finds its name by offset and length.
// The one extra character ends the pool as a whole.
template <std::size_t PoolSize, int Rows>
struct PackedTable {
    char pool[PoolSize + 1]{};
    PackedNameRow rows[Rows]{};
};

// Must add up the same names that buildProperties stores, row 0's "None" included, since the pool
// has no slack beyond its final NUL.
constexpr std::size_t propertyPoolSize()
{
    std::size_t n = textLength("None");
    for (const char* name : kPropertyNames)
        n += textLength(name);
    return n;
}

constexpr std::size_t keywordPoolSize()
{
    // "none" is counted once although many rows point to it, as the placeholder rows store no text
    // of their own.
    std::size_t n = textLength("none") + textLength("_last");
    for (const NameId& entry : kDocumentKeywords)
        n += textLength(entry.name);
    return n;
}

template <std::size_t PoolSize, int Rows>
constexpr void addRow(PackedTable<PoolSize, Rows>& table, std::size_t& used, int row, const char* name,
                      std::uint32_t kind, std::uint32_t id)
{
    std::size_t length = textLength(name);
    // The length is kept in 8 bits, so a name may have at most 255 characters. The first name,
    // "None", gets offset 0 and length 4, and used then stands at 4, the offset of the next row.
    table.rows[row] = {static_cast<std::uint32_t>(used), static_cast<std::uint8_t>(length), kind, id};
    for (std::size_t i = 0; i < length; ++i)
        table.pool[used + i] = name[i];
    used += length;
}

constexpr auto buildProperties()
{
    PackedTable<propertyPoolSize(), CssProperty_rowCount> table;
    std::size_t used = 0;
    addRow(table, used, 0, "None", 0, 0);
    // Real names start at row 1, which leaves 0 free to mean "not found" in Css_lookupProperty.
    // The kind is unused for properties and stays 0.
    for (std::size_t i = 0; i < std::size(kPropertyNames); ++i)
        addRow(table, used, static_cast<int>(i + 1), kPropertyNames[i], 0, documentIdOf(kPropertyNames[i]));
    return table;
}

constexpr auto buildKeywords()
{
    PackedTable<keywordPoolSize(), CssKeyword_rowCount> table;
    std::size_t used = 0;
    addRow(table, used, 0, "none", CssKeywordKind_plain, 0);
    // The placeholders share the name of row 0.
    for (int row = 1; row < UmoType_firstKeyword; ++row)
        table.rows[row] = {0, 4, CssKeywordKind_plain, static_cast<std::uint32_t>(row)};
    // The code serves as the row number, which the checks in keywordsAgree make valid.
    for (const NameId& entry : kDocumentKeywords)
        addRow(table, used, static_cast<int>(entry.id), entry.name,
               isMagnitudeKeyword(entry.name) ? CssKeywordKind_magnitude : CssKeywordKind_plain, entry.id);
    // The end marker has no kind, so asking for the kind of a failed lookup gives
    // CssKeywordKind_none without a special case.
    addRow(table, used, CssKeyword_last, "_last", CssKeywordKind_none, 0);
    return table;
}

constexpr auto kProperties = buildProperties();
constexpr auto kKeywords = buildKeywords();

// Names and ids the rest of the module relies on.
static_assert(kProperties.rows[34].id == UmoProp_color);
// Ties the CssProp constants to the rows: if a name is added to the list and the constants are not
// moved along, these checks stop the build.
static_assert(kProperties.rows[CssProp_outlineColor].id == UmoProp_outlineColor);
static_assert(kProperties.rows[CssProp_outline].id == 0 && kProperties.rows[CssProp_margin].id == 0);
static_assert(kKeywords.rows[UmoKw_medium].kind == CssKeywordKind_magnitude);
static_assert(kKeywords.rows[UmoKw_solid].kind == CssKeywordKind_plain);

// Folds ASCII letters only; other units are compared as they are, so the result does not depend on
// a locale.
inline unsigned lowerUnit(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32u : c; }

bool matchesId(const PackedNameRow* row, std::uint32_t key) { return row->id == key; }

}  // namespace

// These point into the constexpr tables above, which have static storage, so they stay valid for
// the whole run and need no set-up.
const PackedNameRow* const CssPropertyTable = kProperties.rows;
const char* const CssPropertyPool = kProperties.pool;
const PackedNameRow* const CssKeywordTable = kKeywords.rows;
const char* const CssKeywordPool = kKeywords.pool;

// ---------------------------------------------------------------------------
// Packed name tables

int PackedNames_find(const PackedNameRow* index, int low, int high, const char* pool, const char16_t* name,
                     std::size_t length)
{
    // Both bounds are exclusive: low 0 and high CssProperty_rowCount search from row 1 to the last
    // row. Callers use this to keep placeholder rows out.
    int lo = low + 1;
    int hi = high - 1;
    while (lo <= hi) {
        int middle = lo + (hi - lo) / 2;
        const PackedNameRow& row = index[middle];
        const char* rowName = pool + row.offset;
        // Only the common length is compared here, because the name in the pool has no terminator
        // and is followed directly by the next one.
        std::size_t n = length < row.length ? length : row.length;
        int direction = 0;
        for (std::size_t i = 0; i < n && direction == 0; ++i) {
            unsigned a = lowerUnit(name[i]);
            unsigned b = lowerAscii(static_cast<unsigned char>(rowName[i]));
            if (a != b)
                direction = a < b ? -1 : 1;
        }
        if (direction == 0) {
            if (length == row.length)
                return middle;
            // One text is a prefix of the other, and the shorter sorts first: "border" tried
            // against the row "border-top" continues in the lower half.
            direction = length < row.length ? -1 : 1;
        }
        if (direction < 0)
            hi = middle - 1;
        else
            lo = middle + 1;
    }
    return -1;
}

char16_t* PackedNames_findName(const PackedNameRow* index, int count, const char* pool, PackedNameMatch match,
                               std::uint32_t key)
{
    // A linear scan, since rows are sorted by name and not by key; the first matching row wins.
    for (int row = 0; row < count; ++row) {
        if (!match(&index[row], key))
            continue;
        std::size_t length = index[row].length;
        // One unit more than the name for the terminator that the pool does not hold. The text
        // belongs to the caller; null means either no memory or, at the end, no match.
        auto* text = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
        if (text == nullptr)
            return nullptr;
        for (std::size_t i = 0; i < length; ++i)
            text[i] = static_cast<unsigned char>(pool[index[row].offset + i]);
        text[length] = 0;
        return text;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Properties

std::uint32_t Css_lookupProperty(const char16_t* name, std::size_t length)
{
    if (name == nullptr || length == 0)
        return 0;
    // Row 0 lies outside the searched range, so the text "None" is not taken for a property and a
    // result of 0 always means failure.
    int row = PackedNames_find(CssPropertyTable, 0, CssProperty_rowCount, CssPropertyPool, name, length);
    return row < 0 ? 0 : static_cast<std::uint32_t>(row);
}

std::uint32_t Css_propertyKind(const char16_t* name)
{
    if (name == nullptr)
        return 0;
    std::size_t length = 0;
    while (name[length] != 0)
        ++length;
    // Goes from name to row to document id. A shorthand without an id gives 0, the same answer as
    // an unknown name.
    return Css_propertyIdOf(Css_lookupProperty(name, length));
}

char16_t* Css_propertyName(std::uint32_t id)
{
    // Id 0 is shared by the placeholder and the shorthand rows; without this test the scan would
    // stop at row 0 and return "None".
    if (id == 0)
        return nullptr;
    return PackedNames_findName(CssPropertyTable, CssProperty_rowCount, CssPropertyPool, matchesId, id);
}

std::uint32_t Css_propertyIdOf(std::uint32_t property)
{
    return property < CssProperty_rowCount ? CssPropertyTable[property].id : 0;
}

const char* Css_propertyText(std::uint32_t property, std::size_t* length)
{
    if (property >= CssProperty_rowCount) {
        *length = 0;
        return nullptr;
    }
    *length = CssPropertyTable[property].length;
    // Points into the shared pool, where the name is not terminated: callers must use the length
    // and must not free it.
    return CssPropertyPool + CssPropertyTable[property].offset;
}

// ---------------------------------------------------------------------------
// Keywords

std::uint32_t Css_lookupKeyword(const char16_t* text, std::size_t length)
{
    // Failure is CssKeyword_last and not 0, because 0 is the valid result for "none".
    if (text == nullptr || length == 0)
        return CssKeyword_last;
    // Answered by hand, as row 0 lies outside the sorted range searched below.
    if (length == 4 && lowerUnit(text[0]) == 'n' && lowerUnit(text[1]) == 'o' && lowerUnit(text[2]) == 'n' &&
        lowerUnit(text[3]) == 'e')
        return 0;
    // The exclusive bounds 21 and 160 leave rows 22 to 159, the real keywords, which are the only
    // ones in sorted order.
    int row = PackedNames_find(CssKeywordTable, UmoType_firstKeyword - 1, CssKeyword_last, CssKeywordPool, text,
                               length);
    return row < 0 ? CssKeyword_last : static_cast<std::uint32_t>(row);
}

std::uint32_t Css_keywordKind(std::uint32_t id)
{
    return id < CssKeyword_rowCount ? CssKeywordTable[id].kind : CssKeywordKind_none;
}

char16_t* Css_keywordName(std::uint32_t id)
{
    // The count stops short of the end marker, so "_last" is never returned as a name; an id from
    // CssKeyword_last on gives null.
    return PackedNames_findName(CssKeywordTable, CssKeyword_last, CssKeywordPool, matchesId, id);
}
