// HTML attributes, their vocabulary and values: the tables of names,
// keywords and the tags each attribute applies to, the value readers and
// parsers (lengths, character set names), conditional comments and the
// DOCTYPE's document mode.
#include "html/html_attrs.h"
#include "html/html_maps.h"
#include "html/html_objects.h"

#include <array>
#include <atomic>
#include <initializer_list>
#include <string>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "html/html_default_style.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/name_dict.h"
#include "html/html_attr_text.h"

using namespace HtmlAttrText;

namespace {

// Maps attribute names to small ids, tells which tags an id applies to, and reads and interprets
// attribute values. An id indexes k_attrs directly and k_tagRows at id minus one; id 0 means no
// attribute, so a failed lookup returns it. The name hash table is built at compile time, while
// the two tag tables fill on first use, the per-tag lists from the bit table. The value readers go
// through HtmlAttr_getValue, which walks a span array and hands back pointers into the tag text,
// not copies. The length, charset, condition and doctype parsers keep no state between calls.
struct AttrRow {
    const char* name;
    int valueClass;
};

// Row 0 is a filler that makes the index equal the id, so the order of html_attrs.def must match
// the id numbering. A missing row would leave a null name, and measuring it in k_nameLengths would
// stop the build.
constexpr AttrRow k_attrs[HtmlAttrId_count] = {
    {"None", 0},
#define HTML_ATTR(id, ident, name, valueClass) {name, valueClass},
#include "html/html_attrs.def"
#undef HTML_ATTR
};

// The length of each name, so that a lookup compares lengths first.
constexpr std::array<std::uint8_t, HtmlAttrId_count> k_nameLengths = [] {
    std::array<std::uint8_t, HtmlAttrId_count> lengths{};
    for (std::size_t id = 0; id < lengths.size(); ++id)
        lengths[id] = static_cast<std::uint8_t>(std::char_traits<char>::length(k_attrs[id].name));
    return lengths;
}();

// The tags each attribute is applied on, in id order: names separated by
// spaces; "@" stands for the tags that take event handlers, "-name" takes
// a tag out again. Names that are not tags of the vocabulary are skipped.
struct TagRow {
    // This name is for the reader only: byTag() ties a row to its attribute by position.
    const char* attribute;
    const char* tags;
};
// Row id - 1 belongs to attribute id. A row inserted or moved out of step shifts the tags of the
// attributes after it, and the array size catches only surplus rows.
constexpr TagRow k_tagRows[HtmlAttrId_count - 1] = {
    {"abbr", "td th"},
    {"above", "ilayer layer"},
    {"accept", "input"},
    {"accept-charset", "form"},
    {"accesskey", "a area button input label legend textarea"},
    {"action", "form isindex"},
    {"align", "abbr acronym applet b big blink caption center cite code col colgroup dfn div em embed h1 h2 h3 h4 h5 h6 hr i iframe image img input kbd legend marquee object p pre s samp small strike strong sub sup table tbody td tfoot th thead tr tt u var"},
    {"alink", "body"},
    {"alt", "applet area image img input"},
    {"archive", "applet object"},
    {"axis", "td th"},
    {"background", "body ilayer layer table td th"},
    {"behavior", "marquee"},
    {"below", "ilayer layer"},
    {"bgcolor", "body ilayer layer marquee table td th tr"},
    {"blink", ""},
    {"border", "embed frameset image img input object table"},
    {"bordercolor", "frame frameset table td th tr"},
    {"bordercolordark", "table td th tr"},
    {"bordercolorlight", "table td th tr"},
    {"cellpadding", "table"},
    {"cellspacing", "table"},
    {"char", "col colgroup tbody td tfoot th thead tr"},
    {"charoff", "col colgroup tbody td tfoot th thead tr"},
    {"charset", "a link meta script"},
    {"checked", "input"},
    {"cite", "blockquote q"},
    {"class", "@ applet bdo body br font frame frameset iframe ilayer isindex layer multicol"},
    {"classid", "object"},
    {"clear", "br"},
    {"clip", "ilayer layer"},
    {"code", "applet"},
    {"codebase", "applet object"},
    {"codetype", "object"},
    {"color", "basefont font hr"},
    {"cols", "frameset multicol table textarea"},
    {"colspan", "td th"},
    {"compact", "dd dl dt ol ul"},
    {"content", "meta"},
    {"controls", "image img"},
    {"coords", "a area"},
    {"data", "object"},
    {"datetime", ""},
    {"declare", "object"},
    {"defer", "script"},
    {"dir", "@ bdo body font html isindex meta style -area -form -hr"},
    {"direction", "marquee"},
    {"disabled", "button input optgroup option select textarea"},
    {"dynsrc", "image img"},
    {"encoding", "?xml"},
    {"enctype", "form"},
    {"event", "script"},
    {"face", "basefont font"},
    {"for", "label script"},
    {"frame", "table"},
    {"frameborder", "frame frameset iframe"},
    {"frames", ""},
    {"framespacing", "frameset"},
    {"gutter", "multicol"},
    {"headers", "td th"},
    {"height", "applet embed iframe image img input marquee object table td th tr"},
    {"hidden", "embed"},
    {"href", "a area base link"},
    {"hreflang", "a link"},
    {"hspace", "applet embed image img marquee object table"},
    {"http-equiv", "meta"},
    {"id", "@ applet basefont bdo body br font frame frameset iframe isindex param"},
    {"ie", "!--[if ![if"},
    {"ismap", "image img"},
    {"label", "optgroup option"},
    {"lang", "@ bdo font html isindex meta style"},
    {"language", "script"},
    {"left", "ilayer layer"},
    {"leftmargin", "body"},
    {"link", "body"},
    {"longdesc", "frame iframe image img"},
    {"loop", "image img marquee"},
    {"lowsrc", "image img"},
    {"marginheight", "body frame iframe"},
    {"marginwidth", "body frame iframe"},
    {"maxlength", "input"},
    {"mayscript", "applet"},
    {"media", "link style"},
    {"method", "form"},
    {"multiple", "select"},
    {"n", "nextid"},
    {"name", "a applet basefont button embed form frame iframe ilayer image img input layer map meta object param select textarea"},
    {"nohref", "area"},
    {"noresize", "frame"},
    {"noshade", "hr"},
    {"notab", "area input object"},
    {"nowrap", "div hr object table td th tr"},
    {"object", "applet"},
    {"onabort", "image img"},
    {"onblur", "a area button input label select textarea"},
    {"onchange", "input select textarea"},
    {"onclick", "@"},
    {"ondblclick", "@"},
    {"onerror", "image img"},
    {"onfocus", "a button input label select textarea"},
    {"onkeydown", "@"},
    {"onkeypress", "@"},
    {"onkeyup", "@"},
    {"onload", "body frameset"},
    {"onmousedown", "@"},
    {"onmousemove", "@"},
    {"onmouseout", "@"},
    {"onmouseover", "@"},
    {"onmouseup", "@"},
    {"onreset", "form"},
    {"onselect", "input optgroup option select textarea"},
    {"onsubmit", "form"},
    {"onunload", "body frameset"},
    {"palette", "embed"},
    {"pluginspace", "embed"},
    {"profile", ""},
    {"prompt", "isindex"},
    {"readonly", "input textarea"},
    {"rel", "a link"},
    {"rev", "a link"},
    {"rows", "frameset textarea"},
    {"rowspan", "td th"},
    {"rules", "table"},
    {"scheme", "meta"},
    {"scope", "td th"},
    {"scrollamount", "marquee"},
    {"scrolldelay", "marquee"},
    {"scrolling", "frame iframe"},
    {"selected", "option"},
    {"shape", "a area object"},
    {"size", "basefont font hr input select"},
    {"span", "col colgroup"},
    {"src", "embed frame iframe ilayer image img input layer script"},
    {"standby", "object"},
    {"start", "image img ol"},
    {"style", "@ applet body br font frame frameset html iframe ilayer isindex layer multicol"},
    {"summary", "table"},
    {"tabindex", "a area button input select textarea"},
    {"taborder", "area input"},
    {"target", "a area base form input link"},
    {"text", "body"},
    {"title", "@ applet bdo body br font frame frameset iframe isindex style"},
    {"top", "ilayer layer"},
    {"topmargin", "body"},
    {"type", "a applet button embed input li link object ol param script style ul"},
    {"units", "embed"},
    {"usemap", "image img input object"},
    {"valign", "caption col colgroup table tbody td tfoot th thead tr"},
    {"value", "button input li option param"},
    {"valuetype", "param"},
    {"version", "?xml"},
    {"visible", "ilayer layer"},
    {"vlink", "body"},
    {"vspace", "applet embed image img marquee object table"},
    {"width", "applet col colgroup embed hr iframe ilayer image img input layer marquee multicol object pre table td th"},
    {"wrap", "textarea"},
    {"zindex", "ilayer layer"},
};

// Expansion of "@" in the rows above. It must not contain "@" itself, since markTags would then
// call itself without end.
constexpr const char* k_eventTags =
    "a abbr acronym address area b big blink blockquote button caption center cite code col colgroup dd dfn dir "
    "div dl dt em fieldset form h1 h2 h3 h4 h5 h6 hr i image img input kbd label legend li link map menu noframes "
    "noscript object ol optgroup option p pre q s samp select small span strike strong sub sup table tbody td "
    "textarea tfoot th thead tr tt u ul var";

struct ByTag {
    // One bit per tag: tag 10 sits in byte 1, bit 2. Fifteen bytes hold tags 0 to 119, so the
    // array has to widen if HtmlTag_count passes 120.
    std::uint8_t bits[HtmlAttrId_count][15];
};

// Walks the list from left to right and sets or clears one bit per name, so a later entry
// overrides an earlier one. In "@ bdo -area" the "@" sets the area bit and "-area" clears it
// again; written the other way round, area would stay set.
void markTags(std::uint8_t* row, const char* list, bool on)
{
    while (*list != 0) {
        while (*list == ' ')
            ++list;
        const char* start = list;
        while (*list != 0 && *list != ' ')
            ++list;
        std::size_t n = static_cast<std::size_t>(list - start);
        if (n == 0)
            continue;
        // The shared list goes into the same row through a nested call, and the walk then resumes
        // after the "@".
        if (n == 1 && *start == '@') {
            markTags(row, k_eventTags, on);
            continue;
        }
        bool off = *start == '-';
        char16_t name[24];
        std::size_t k = 0;
        // The tag lookup takes 16-bit text, so the name is widened here without its leading "-".
        // Copying stops at 23 units to stay within the buffer.
        for (std::size_t i = off ? 1 : 0; i < n && k < 23; ++i)
            name[k++] = static_cast<unsigned char>(start[i]);
        std::uint32_t tag = HtmlTag_lookup(name, k);
        // Besides skipping unknown names, this keeps the byte index below inside the range the row
        // is sized for.
        if (tag == 0 || tag >= HtmlTag_count)
            continue;
        if (on && !off)
            row[tag >> 3] = static_cast<std::uint8_t>(row[tag >> 3] | 1u << (tag & 7));
        else
            row[tag >> 3] = static_cast<std::uint8_t>(row[tag >> 3] & ~(1u << (tag & 7)));
    }
}

const ByTag& byTag()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together; afterwards the table is only read.
    static const ByTag table = [] {
        ByTag t{};
        for (std::uint32_t id = 1; id < HtmlAttrId_count; ++id)
            markTags(t.bits[id], k_tagRows[id - 1].tags, true);
        return t;
    }();
    return table;
}


// Names are found through an open-addressed hash table built at compile
// time over the length and the first two and last units, folded to lower
// case: one probe nearly always settles a lookup.
constexpr std::size_t k_nameSlots = 512;  // a power of two, several times the names

// Serves both the char names at compile time and the char16_t names at run time, so the two must
// give equal results for equal text. The length must be at least 1, because the last unit is read.
// For "n" and "N" alike the sum comes to 4011851, and after the shift and mask the slot is 293.
template <typename Text>
constexpr std::size_t hashName(const Text& text, std::size_t length)
{
    auto fold = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    std::uint32_t h = static_cast<std::uint32_t>(length) * 131u;
    h = h * 31u + fold(static_cast<std::uint32_t>(text[0]));
    // A one-unit name has no second unit, so the first is used again rather than reading past the
    // end.
    h = h * 31u + fold(static_cast<std::uint32_t>(text[length > 1 ? 1 : 0]));
    h = h * 31u + fold(static_cast<std::uint32_t>(text[length - 1]));
    h ^= h >> 7;
    return h & (k_nameSlots - 1);
}

// Longest real name, used to turn away longer input before it is hashed. The filler in row 0 is
// left out.
constexpr std::size_t k_longestName = [] {
    std::size_t longest = 0;
    for (std::size_t id = 1; id < HtmlAttrId_count; ++id)
        longest = k_nameLengths[id] > longest ? k_nameLengths[id] : longest;
    return longest;
}();

// Collisions go to the next free slot, wrapping at the end. HtmlAttr_lookupName repeats the same
// steps, so a change to the probing must be made in both places.
constexpr std::array<std::uint8_t, k_nameSlots> k_nameTable = [] {
    std::array<std::uint8_t, k_nameSlots> slots{};
    // Starts at 1 because 0 in a slot marks it as empty.
    for (std::size_t id = 1; id < HtmlAttrId_count; ++id) {
        std::size_t at = hashName(k_attrs[id].name, k_nameLengths[id]);
        while (slots[at] != 0)
            at = (at + 1) & (k_nameSlots - 1);
        slots[at] = static_cast<std::uint8_t>(id);
    }
    return slots;
}();
static_assert(HtmlAttrId_count < 256 && HtmlAttrId_count < k_nameSlots / 2, "ids fit a byte, the table stays sparse");

}  // namespace

// ---------------------------------------------------------------------------
// Vocabulary

std::uint32_t HtmlAttr_lookupName(const char16_t* name, std::size_t length)
{
    // The zero-length test also protects hashName, which reads the first and last units.
    if (name == nullptr || length == 0 || length > k_longestName)
        return 0;
    // The loop has no bound of its own: it ends at a match or an empty slot, and the table is kept
    // less than half full so an empty slot exists.
    for (std::size_t at = hashName(name, length);; at = (at + 1) & (k_nameSlots - 1)) {
        std::uint8_t id = k_nameTable[at];
        if (id == 0)
            return 0;
        // Different names can share a hash, so the stored id is only a candidate until its length
        // and its text, ignoring case, both agree.
        if (k_nameLengths[id] == length && equalsNoCase(name, length, k_attrs[id].name))
            return id;
    }
}

const char* HtmlAttr_name(std::uint32_t id)
{
    // Id 0 gives null rather than the filler text "None", so callers can tell that there is no
    // name.
    return id >= 1 && id < HtmlAttrId_count ? k_attrs[id].name : nullptr;
}

namespace {

// The attribute keyword table: the names attribute values are written back
// with, by keyword id. The ids 0 to 21 (but 18) are placeholders.
struct AttrKeyword {
    const char* name;
    // Rows are found by this value, not by position: 18 has no row and 23 stands before 22, so
    // indexing the table by id would return wrong names.
    std::uint32_t id;
};
constexpr AttrKeyword k_attrKeywords[] = {
    {"None", 0},      {"None", 1},     {"None", 2},       {"None", 3},        {"None", 4},       {"None", 5},
    {"None", 6},      {"None", 7},     {"None", 8},       {"None", 9},        {"None", 10},      {"None", 11},
    {"None", 12},     {"None", 13},    {"None", 14},      {"None", 15},       {"None", 16},      {"None", 17},
    {"None", 19},     {"None", 20},    {"None", 21},      {"0", 23},          {"1", 22},         {"above", 24},
    {"all", 25},      {"auto", 26},    {"baseline", 27},  {"below", 28},      {"border", 29},    {"bottom", 30},
    {"box", 31},      {"button", 32},  {"center", 33},    {"char", 34},       {"checked", 35},   {"compact", 36},
    {"data", 37},     {"declare", 38}, {"defer", 39},     {"disabled", 40},   {"get", 41},       {"hsides", 42},
    {"ismap", 43},    {"justify", 44}, {"left", 45},      {"lhs", 46},        {"ltr", 47},       {"middle", 48},
    {"multiple", 49}, {"no", 50},      {"nohref", 51},    {"noresize", 52},   {"noshade", 53},   {"nowrap", 54},
    {"object", 55},   {"post", 56},    {"readonly", 57},  {"ref", 58},        {"reset", 59},     {"rhs", 60},
    {"right", 61},    {"rtl", 62},     {"submit", 63},    {"top", 64},        {"void", 65},      {"vsides", 66},
    {"yes", 67},
};
static_assert(sizeof k_attrKeywords / sizeof k_attrKeywords[0] == 67, "67 attribute keywords");

// Returns a new zero-terminated block from Heap_alloc that nothing here keeps, so it belongs to
// the caller. Null comes back both for a null name and for a failed allocation.
char16_t* widenName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    std::size_t n = std::strlen(name);
    auto* out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    // Runs to n inclusive so the terminating zero is copied too. The cast to unsigned char stops a
    // byte above 127 from being sign-extended.
    for (std::size_t i = 0; i <= n; ++i)
        out[i] = static_cast<unsigned char>(name[i]);
    return out;
}

}  // namespace

// Here the property's id is the attribute id; its keyword, read by the next function, is in the
// type field. An id outside the vocabulary gives null.
char16_t* HtmlAttr_nameOfProperty(const Umo_Property* property)
{
    return property != nullptr ? widenName(HtmlAttr_name(property->id)) : nullptr;
}

// Searches by the property's type. A placeholder id yields the text "None", whereas an id without
// a row, such as 18 or 68, yields null.
char16_t* HtmlAttr_keywordOfProperty(const Umo_Property* property)
{
    if (property == nullptr)
        return nullptr;
    for (const AttrKeyword& k : k_attrKeywords)
        if (k.id == property->type)
            return widenName(k.name);
    return nullptr;
}

// An id out of range gets class 0, the same as the filler row.
int HtmlAttr_valueClass(std::uint32_t id)
{
    return id < HtmlAttrId_count ? k_attrs[id].valueClass : 0;
}

// Both ids are checked before the bit is read, so unknown ones simply give false instead of
// indexing outside the table.
bool HtmlAttr_appliesTo(std::uint32_t id, std::uint32_t tag)
{
    if (id == 0 || id >= HtmlAttrId_count || tag == 0 || tag >= HtmlTag_count)
        return false;
    return ((byTag().bits[id][tag >> 3] >> (tag & 7)) & 1) != 0;
}

// Returns the attribute ids for a tag in ascending order and writes how many there are to count,
// which must not be null. The list belongs to a static table and must not be freed; entries beyond
// the count are zero.
const std::uint8_t* HtmlAttr_idsFor(std::uint32_t tag, std::uint32_t* count)
{
    // Every element's attributes are dispatched through its tag's list: a
    // walk of all the ids asking each whether it applies cost more than the
    // handlers of the few that do.
    struct IdsByTag {
        std::uint8_t ids[HtmlTag_count][HtmlAttrId_count];
        std::uint8_t counts[HtmlTag_count];
    };
    static_assert(HtmlAttrId_count <= 256, "ids fit a byte");
    static const IdsByTag table = [] {
        IdsByTag t{};
        // Built by asking HtmlAttr_appliesTo about each pair, so this table cannot disagree with
        // the bit table, and its first use also triggers the building of that one.
        for (std::uint32_t g = 1; g < HtmlTag_count; ++g)
            for (std::uint32_t id = 1; id < HtmlAttrId_count; ++id)
                if (HtmlAttr_appliesTo(id, g))
                    t.ids[g][t.counts[g]++] = static_cast<std::uint8_t>(id);
        return t;
    }();
    // An unknown tag still gets a valid pointer, with a count of 0, so a caller can loop without a
    // null check.
    if (tag == 0 || tag >= HtmlTag_count) {
        *count = 0;
        return table.ids[0];
    }
    *count = table.counts[tag];
    return table.ids[tag];
}

// Decides what HtmlAttr_getValue reports for an attribute written without a value: for these ids
// its own name, for others an empty value.
bool HtmlAttr_isBoolean(std::uint32_t id)
{
    switch (id) {
    // Border may also carry a number; being listed here matters only when it stands bare, so that
    // "<table border>" reads as the value "border".
    case HtmlAttrId_border:
    case HtmlAttrId_checked:
    case HtmlAttrId_compact:
    case HtmlAttrId_declare:
    case HtmlAttrId_defer:
    case HtmlAttrId_disabled:
    case HtmlAttrId_ismap:
    case HtmlAttrId_multiple:
    case HtmlAttrId_nohref:
    case HtmlAttrId_noresize:
    case HtmlAttrId_noshade:
    case HtmlAttrId_nowrap:
    case HtmlAttrId_readonly:
    case HtmlAttrId_selected:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Values

const char16_t* HtmlAttr_getValue(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id,
                                  std::size_t* length)
{
    *length = 0;
    // The length was already set to 0 above, so the null return for missing input leaves no stale
    // count behind.
    if (spans == nullptr || tagText == nullptr || id == 0 || id >= HtmlAttrId_count)
        return nullptr;
    const char* name = k_attrs[id].name;
    std::size_t nameLength = k_nameLengths[id];
    // Entry 0 is passed over and the walk ends at a nameOffset of -1, so the array needs both that
    // first entry and the end marker. When an attribute is repeated, its first occurrence wins.
    for (const HtmlAttrSpan* s = spans + 1; s->nameOffset != -1; ++s) {
        if (static_cast<std::size_t>(s->nameLength) != nameLength ||
            !equalsNoCase(tagText + s->nameOffset, nameLength, name))
            continue;
        // A negative valueOffset means the name stood alone, without a value.
        if (s->valueOffset < 0) {
            if (HtmlAttr_isBoolean(id)) {
                *length = nameLength;
                return tagText + s->nameOffset;
            }
            // The pointer must be non-null although the length is 0: null is reserved for an
            // absent attribute, and HtmlAttr_isPresent relies on that difference.
            return tagText + s->nameOffset;  // an empty value
        }
        *length = static_cast<std::size_t>(s->valueLength);
        // Points into tagText, so it lasts only as long as that text and is not zero-terminated at
        // the value's end; use the length.
        return tagText + s->valueOffset;
    }
    return nullptr;
}

const char16_t* HtmlAttr_getTrimmedValue(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id,
                                         std::size_t* length)
{
    // Trimming only moves the start and shortens the length; the tag text itself is not changed.
    const char16_t* v = HtmlAttr_getValue(tagText, spans, id, length);
    if (v == nullptr)
        return nullptr;
    // The length is tested before each read, so a value made up of spaces ends as a non-null
    // pointer with length 0.
    while (*length > 0 && isSpace(*v))
        ++v, --*length;
    while (*length > 0 && isSpace(v[*length - 1]))
        --*length;
    return v;
}

// True for an attribute with an empty value too, since the test is on the pointer and not on the
// length.
bool HtmlAttr_isPresent(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id)
{
    std::size_t n = 0;
    return HtmlAttr_getValue(tagText, spans, id, &n) != nullptr;
}

// Returns 0 for an absent attribute, for text that does not parse and for a real 0; a caller that
// must tell them apart needs HtmlAttr_isPresent or the value itself.
std::uint32_t HtmlAttr_getUnsigned(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id)
{
    std::size_t n = 0;
    const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, id, &n);
    std::uint32_t value = 0;
    return v != nullptr && parseUnsigned(v, n, &value) ? value : 0;
}

// Gives the length in 1/65536 inch at 96 pixels to the inch: "96" becomes 65536 and "10" becomes
// 6826. Unlike HtmlAttr_getUnsigned it reports failure as -1, so 0 remains a usable length.
std::int32_t HtmlAttr_getPixels(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id)
{
    std::size_t n = 0;
    const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, id, &n);
    std::uint32_t value = 0;
    // The limit of 32767 keeps the shift by 16 within 32 unsigned bits.
    if (v == nullptr || !parseUnsigned(v, n, &value) || value >= 32768)
        return -1;
    return static_cast<std::int32_t>((value << 16) / 96);
}

// Parses a number and unit into 16.16 fixed point: inches for absolute lengths, or the plain
// number for em and percent, as told by type, which must not be null. Thus "1in" gives 65536 as a
// length and "50%" gives 3276800 as a percentage. For mode HtmlTag_Font the text is a font size
// step instead and units are not read.
std::int32_t HtmlLength_parse(const char16_t* text, std::size_t length, std::uint16_t* type, std::uint32_t mode)
{
    std::size_t i = 0;
    while (i < length && isSpace(text[i]))
        ++i;
    bool minus = false, plus = false;
    if (i < length && text[i] == u'-')
        minus = true, ++i;
    if (i < length && text[i] == u'+')
        plus = true, ++i;
    std::size_t count = 0;
    // Takes the whole run of digits and dots first, so the unit is looked for after all of it; in
    // "1.2.3px" the second dot ends the fraction but not the run.
    while (i + count < length && (isDigit(text[i + count]) || text[i + count] == u'.'))
        ++count;
    std::int64_t integer = 0;
    std::size_t j = i;
    while (j < i + count && isDigit(text[j])) {
        // Further digits are passed over once the value reaches the limit, so a very long number
        // cannot overflow; the clamp below then brings it down to 32767.
        if (integer < 32767)
            integer = integer * 10 + (text[j] - u'0');
        ++j;
    }
    if (integer > 32767)
        integer = 32767;
    std::int64_t fraction = 0;
    std::size_t digits = 0;
    if (j < i + count && text[j] == u'.') {
        std::size_t k = j + 1;
        while (k < i + count && isDigit(text[k]) && digits < 4) {
            fraction = fraction * 10 + (text[k] - u'0');
            ++digits, ++k;
        }
    }
    // Indexed by the number of fraction digits: 65536 divided by 10, 100, 1000 and 10000, rounded.
    // For "1.5" that gives 65536 + 5 * 6554 = 98306. Digits after the fourth are ignored.
    static constexpr std::int64_t k_fractionScale[5] = {0, 6554, 655, 66, 7};
    std::int64_t number = integer * 65536 + fraction * k_fractionScale[digits];
    std::size_t end = i + count;
    *type = UmoType_length;
    if (mode == HtmlTag_Font) {
        static constexpr std::int32_t k_steps[7] = {10, 13, 16, 18, 24, 32, 48};
        // A signed size is relative to step 3, and a nonzero fraction counts as one more step.
        // "+1" gives 4, hence 18 pixels, and "-1" gives 3 - 1 = 2, hence 13 pixels.
        std::int64_t n = integer + (fraction != 0 ? 1 : 0) + (plus ? 3 : 0);
        if (minus)
            n = 3 - n;
        // Keeps the step between 1 and 7 so that the table index is valid; empty text gives 0 and
        // therefore ends up at step 1.
        n = n < 1 ? 1 : n > 7 ? 7 : n;
        return (k_steps[n - 1] << 16) / 96;
    }
    while (end < length && isSpace(text[end]))
        ++end;
    const char16_t* unit = text + end;
    std::size_t unitLength = length - end;
    // Only the start of the remaining text is compared, so whatever follows the unit is ignored.
    auto unitIs = [&](const char* u) { return startsWithNoCase(unit, unitLength, u); };
    if (unitIs("pt"))
        return static_cast<std::int32_t>(number / 72);
    if (unitIs("px"))
        return static_cast<std::int32_t>(number / 96);
    if (unitIs("pc"))
        return static_cast<std::int32_t>(number / 6);
    // Em and ex are both returned as UmoType_em with the number unscaled, as nothing here knows
    // the font.
    if (unitIs("em") || unitIs("ex")) {
        *type = UmoType_em;
        return static_cast<std::int32_t>(number);
    }
    if (unitIs("%")) {
        *type = UmoType_percent;
        return static_cast<std::int32_t>(number);
    }
    if (unitIs("mm")) {
        // Caps the whole part at 3276 but keeps the fraction bits. An inch is 25.4 mm, hence the
        // 10 / 254: "25.4mm" is 1664616, which comes out as 65536, one inch.
        if (integer > 3276)
            number = 3276 * 65536 + (number & 0xFFFF);
        return static_cast<std::int32_t>(number * 10 / 254);
    }
    if (unitIs("cm")) {
        // The same cap, ten times smaller for centimetres.
        if (integer > 327)
            number = 327 * 65536 + (number & 0xFFFF);
        return static_cast<std::int32_t>(number * 100 / 254);
    }
    if (unitIs("in"))
        return static_cast<std::int32_t>(number);
    // A number with no unit, or with one not listed above, counts as pixels.
    return static_cast<std::int32_t>(number / 96);
}

// Reduces a charset label to its bare name: leading characters that are neither printable ASCII
// nor a space are skipped, an "x-" prefix and a "-19dd" year ending are dropped, and the name
// stops at the next such character. "x-abc-1987" becomes "abc". Case is left as it was.
char16_t* HtmlCharset_normaliseName(const char16_t* text, std::size_t length)
{
    auto kept = [](char16_t c) { return c > 0x20 && c < 0x7F; };  // letters, digits, punctuation
    std::size_t i = 0;
    while (i < length && !(kept(text[i]) || text[i] == u' '))
        ++i;
    // Checks that two units remain before looking at the second, so a lone "x" is kept as the
    // name.
    if (i + 1 < length && lower(text[i]) == u'x' && text[i + 1] == u'-')
        i += 2;
    std::size_t start = i;
    while (i < length && (kept(text[i]) || text[i] == u' '))
        ++i;
    std::size_t n = i - start;
    // The length is taken after the prefix is gone, so the five units tested belong to the name
    // itself. The first two year digits must be 19, which leaves "windows-1252" whole.
    if (n >= 5 && text[start + n - 5] == u'-' && text[start + n - 4] == u'1' && text[start + n - 3] == u'9' &&
        isDigit(text[start + n - 2]) && isDigit(text[start + n - 1]))
        n -= 5;
    return copyText(text + start, n);
}

// ---------------------------------------------------------------------------
// Conditional comments and document mode

void HtmlCondition_parse(HtmlCondition* c, const char16_t* tagText, const HtmlAttrSpan* spans)
{
    *c = HtmlCondition{};
    // The condition was reset above, so without spans it stays empty and HtmlCondition_holds
    // answers false.
    if (spans == nullptr)
        return;
    // The words of the condition arrive as attribute names, so this is the same walk as in
    // HtmlAttr_getValue: skip entry 0, stop at -1. A later operator replaces an earlier one.
    for (const HtmlAttrSpan* s = spans + 1; s->nameOffset != -1; ++s) {
        const char16_t* w = tagText + s->nameOffset;
        auto n = static_cast<std::size_t>(s->nameLength);
        while (n > 0 && w[n - 1] == u']')
            --n;  // "IE]" before the tag's end
        // A word that was nothing but "]" is now empty, and w[0] below must not be read for it.
        if (n == 0)
            continue;
        auto is = [&](const char* word) { return equalsNoCase(w, n, word); };
        if (is("ie"))
            c->subject = 1;
        else if (is("!vml"))
            c->subject = 4;
        else if (is("lte") || is("!gt"))
            c->op = 2;
        else if (is("lt") || is("!gte"))
            c->op = 1;
        else if (is("gte") || is("!lt"))
            c->op = 4;
        else if (is("gt") || is("!lte"))
            c->op = 3;
        else if (isDigit(w[0])) {
            // Versions become ranks that can be compared as integers: major 4 has rank 5, 5 has
            // rank 7 and 6 has rank 10. The gaps leave room for the minor versions added below.
            static constexpr std::uint32_t k_index[10] = {0, 1, 2, 3, 5, 7, 10, 0, 0, 0};
            std::uint32_t v = k_index[w[0] - u'0'];
            if (v != 0)
                c->version = v;
            if (n > 1 && w[1] == u'.') {
                // A ".01" release ranks just above its major version, so "5.01" goes from 7 to 8,
                // while "5.5" goes to 9, still below the 10 of version 6. Other minor digits
                // change nothing, so "5.0" stays at 7.
                if (n >= 4 && w[2] == u'0' && w[3] == u'1' && (c->version == 3 || c->version == 5 || c->version == 7))
                    ++c->version;
                else if (n >= 3 && w[2] == u'5' && c->version == 7)
                    c->version = 9;
            }
        }
    }
}

// Subject 4, the "!vml" test, holds in whatever mode. Otherwise the condition must name "ie" and
// the mode must be 0 or 1.
bool HtmlCondition_holds(const HtmlCondition* c, std::uint32_t compatMode)
{
    if (c->subject == 4)
        return true;
    if (c->subject != 1 || compatMode > 1)
        return false;
    // These are ranks from the scale in HtmlCondition_parse: mode 0 answers as version 5 and mode
    // 1 as version 6. So "lt IE 6" holds in mode 0, as 7 < 10, but not in mode 1.
    std::uint32_t browser = compatMode == 0 ? 7 : 10;
    std::uint32_t v = c->version;
    if (v == 0 && c->op == 0)
        return true;  // no version: every version matches
    switch (c->op) {
    case 0: return browser == v;
    case 1: return browser < v;
    case 2: return browser <= v;
    case 3: return browser > v;
    case 4: return browser >= v;
    default: return false;
    }
}

// Returns 0 for standards mode, 1 for quirks mode and -1 when the text is too short or breaks off
// before a decision. It reads the root name, then the public identifier, then looks for a system
// identifier after it.
int HtmlDoctype_quirksMode(const char16_t* t, std::size_t n)
{
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < n && isSpace(t[i]))
            ++i;
    };
    auto skipWord = [&] {
        while (i < n && !isSpace(t[i]) && t[i] != u'>')
            ++i;
    };
    // The opening "<" is optional, so the text may be passed with or without it.
    if (i < n && t[i] == u'<')
        ++i;
    skipWord();  // "!doctype"
    skipSpace();
    std::size_t root = i;
    skipWord();  // the root name
    std::size_t rootEnd = i;
    skipSpace();
    // "<!DOCTYPE html>", the short doctype of current pages, asks for
    // standards mode as a strict one does.
    if (rootEnd - root == 4 && startsWithNoCase(t + root, 4, "html") && (i >= n || t[i] == u'>'))
        return 0;
    // Both keywords tested below are six letters long, so less text than that cannot name an
    // identifier.
    if (n - i < 6)
        return -1;
    bool html = false, version4 = false, loose = false, dtd = false;
    // Requires the word to end at a space, quote, ">" or the end of the text, so a longer word
    // that merely begins with it does not match.
    auto wordIs = [&](const char* word) {
        std::size_t k = std::strlen(word);
        return n - i >= k && startsWithNoCase(t + i, n - i, word) && (n - i == k || isSpace(t[i + k]) ||
                                                                       t[i + k] == u'"' || t[i + k] == u'>');
    };
    if (wordIs("public") || wordIs("system")) {
        i += 6;
        skipSpace();
        if (i >= n || t[i] == u'>')
            return -1;
        if (t[i] == u'"') {
            std::size_t open = i + 1;
            std::size_t close = open;
            while (close < n && t[close] != u'"')
                ++close;
            if (close >= n)
                return -1;
            // The public identifier: "-//OWNER//DTD HTML 4.01 Transitional//EN".
            std::size_t fieldStart = open, separators = 0, third = 0, thirdEnd = 0;
            // Finds the third field by counting "//" pairs: it starts after the second and ends at
            // the third. In the example above that is "DTD HTML 4.01 Transitional".
            for (std::size_t k = open; k + 1 < close; ++k) {
                if (t[k] == u'/' && t[k + 1] == u'/') {
                    ++separators;
                    if (separators == 2)
                        third = k + 2;
                    if (separators == 3)
                        thirdEnd = k;
                    fieldStart = k + 2;
                    // Steps over the second slash so that three slashes in a row are not counted
                    // as two separators.
                    ++k;
                }
            }
            (void)fieldStart;
            if (separators >= 3) {
                std::size_t k = third;
                while (k < thirdEnd && isSpace(t[k]))
                    ++k;
                while (k < thirdEnd && !isSpace(t[k]))
                    ++k;  // "DTD"
                while (k < thirdEnd && isSpace(t[k]))
                    ++k;
                // The word after "DTD" must begin with "html". "XHTML" does not, so such a doctype
                // leaves html false and the result is 0.
                if (thirdEnd - k >= 5 && startsWithNoCase(t + k, thirdEnd - k, "html")) {
                    html = true;
                    while (k < thirdEnd && !isSpace(t[k]))
                        ++k;
                    while (k < thirdEnd && isSpace(t[k]))
                        ++k;
                    if (thirdEnd - k >= 3 && isDigit(t[k])) {
                        char16_t first = t[k], second = t[k + 1];
                        // True for a major version of 4 to 9 before a dot, or for any number
                        // starting with two digits: "4.01" passes and "3.2" does not.
                        version4 = isDigit(second) || (second == u'.' && first >= u'4' && first <= u'9');
                        while (k < thirdEnd && !isSpace(t[k]))
                            ++k;
                        while (k < thirdEnd && isSpace(t[k]))
                            ++k;
                    }
                    // Read after the version has been skipped, or directly after "HTML" when there
                    // is none. Both variants count as loose.
                    if (thirdEnd - k >= 8 && startsWithNoCase(t + k, thirdEnd - k, "frameset"))
                        loose = true;
                    else if (thirdEnd - k >= 12 && startsWithNoCase(t + k, thirdEnd - k, "transitional"))
                        loose = true;
                }
            }
            i = close + 1;
            skipSpace();
            // No system identifier follows. Version 4 strict then gives 0, while 4.01
            // Transitional, or an HTML version below 4, gives 1.
            if (i >= n || t[i] == u'>')
                return html && (!version4 || loose) ? 1 : 0;
            if (t[i] == u'"') {
                std::size_t k = i + 1;
                while (k < n && t[k] != u'"')
                    ++k;
                if (k < n) {
                    // Only the ".dtd" ending matters, not which address it belongs to.
                    for (std::size_t m = i; m + 4 <= n; ++m) {
                        if (startsWithNoCase(t + m, n - m, ".dtd")) {
                            dtd = true;
                            break;
                        }
                    }
                }
            }
        }
    }
    // With a ".dtd" found, a loose version 4 doctype moves to standards mode, so 4.01 Transitional
    // gives 0 here but 1 without it. HTML 3.2 gives 1 either way, and a doctype not recognised as
    // HTML gives 0.
    return html && (!version4 || (loose && !dtd)) ? 1 : 0;
}
