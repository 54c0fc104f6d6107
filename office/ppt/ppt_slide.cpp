// PowerPoint slides converted: a slide becomes a top-level group of the
// slide's size holding its background, the master's objects and its own
// shapes, drawn by the Office drawing renderer; the text frames of shapes
// become positioned blocks of paragraph groups with bullets and runs. All
// formatting goes into one style sheet through two caches shared by the
// slides.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "graphics/transform.h"
#include "office/office_art_draw.h"
#include "office/office_art_internal.h"
#include "office/ppt/ppt_state.h"
#include "platform/heap.h"
#include "platform/pal_time.h"
#include "runtime/charset.h"

namespace {

// The names are listed in tag order, each ended by a zero: k_tagBlock (1) is the first and
// k_tagPage (2) the second. Reordering them without the constants would make groups and class
// rules use the wrong name.
constexpr char k_names[] = "Block\0Page\0";
constexpr std::uint32_t k_tagBlock = 1;
constexpr std::uint32_t k_tagPage = 2;
// Number of the class that all bullets share. PptImport_createStyles makes its rule and
// beginParagraph asks for the same prefix and number again, so newStyleId must not hand this
// number out.
constexpr std::uint32_t k_bulletNumber = 2;
// The default tab interval of a paragraph without a tab field: one inch, in
// master units.
constexpr std::int32_t k_defaultTab = 576;
constexpr std::uint16_t k_kwWhiteSpaceSlide = 206;

// Record types that readShapeText looks for in a shape's text box; the placeholder atom at the end
// is instead searched for in the shape's client data.
constexpr std::uint16_t k_outlineTextRef = 3998;
constexpr std::uint16_t k_textHeader = 3999;
constexpr std::uint16_t k_textChars = 4000;
constexpr std::uint16_t k_styleTextProp = 4001;
constexpr std::uint16_t k_textRuler = 4006;
constexpr std::uint16_t k_textBytes = 4008;
constexpr std::uint16_t k_slideNumberField = 4056;
constexpr std::uint16_t k_dateField = 4088;
constexpr std::uint16_t k_footerField = 4090;
constexpr std::uint16_t k_placeholderAtom = 3011;

// Master units (576 an inch) to 16.16 inches.
std::int32_t masterUnits(std::int64_t v)
{
    // 65536 / 576 reduces to 1024 / 9, so 576 gives 65536 and 216 gives 24576. The 64-bit
    // parameter keeps the product from overflowing before the division, which drops any fraction.
    return static_cast<std::int32_t>(v * 1024 / 9);
}

std::int32_t emus(std::int64_t v)
{
    return static_cast<std::int32_t>(v * 65536 / 914400);
}

// Points, 72 an inch, to 16.16 inches: 18 gives 16384, a quarter of an inch.
std::int32_t points(std::int64_t v)
{
    return static_cast<std::int32_t>(v * 65536 / 72);
}

ErrorNumber addProperty(Umo_Rule* rule, Umo_Property* p)
{
    return Umo_Rule_addProperty(rule, p);
}

ErrorNumber addKeyword(Umo_Rule* rule, std::uint32_t id, std::uint16_t keyword)
{
    Umo_Property p{};
    Umo_Property_set(&p, id, keyword);
    return Umo_Rule_addProperty(rule, &p);
}

ErrorNumber addLength(Umo_Rule* rule, std::uint32_t id, std::int32_t length)
{
    Umo_Property p{};
    Umo_Property_setLength(&p, id, length);
    return Umo_Rule_addProperty(rule, &p);
}

// A new style number's class name, the id that selects its rule.
ErrorNumber newStyleId(PptState* s, std::uint32_t* id)
{
    // The counter moves before the name is made, so nextStyle holds the last number used, not the
    // next free one.
    std::uint16_t nameId = 0;
    ERR_TRY(Umo_Document_addClassName(s->document, u'p', ++s->nextStyle, &nameId));
    *id = nameId;
    return Err_none;
}

// Makes room for one more entry, so callers run it before each insertion. When the reallocation
// fails, the array, its capacity and its entries stay as they were, and the caller reports the
// lack of memory.
template <typename T>
bool grow(T** array, std::uint32_t count, std::uint32_t* capacity, std::uint32_t step)
{
    if (count < *capacity)
        return true;
    auto* grown = static_cast<T*>(Heap_realloc(*array, sizeof(T) * (*capacity + step)));
    if (grown == nullptr)
        return false;
    *array = grown;
    *capacity += step;
    return true;
}

// Numbers from the file index the table only after being brought into range: an unknown text type
// counts as type 4 and a level that is too deep as the deepest one. The reference points into the
// state and is not a copy.
const PptMasterStyle& masterStyle(const PptState* s, std::uint32_t type, std::uint32_t level)
{
    if (type >= PptText_typeCount)
        type = 4;
    if (level >= PptText_levelCount)
        level = PptText_levelCount - 1;
    return s->masterStyles.styles[type][level];
}

// A font number beyond the list gives null, which faceIs takes as no match; other callers test for
// it themselves.
const PptFont* fontAt(const PptState* s, std::uint32_t index)
{
    return index < s->fontCount ? &s->fonts[index] : nullptr;
}

// An exact comparison, case included. A face shorter than the name differs at its ending zero, so
// the loop stops before reading past it, and the last test rejects a face that merely begins with
// the name.
bool faceIs(const PptFont* font, const char* name)
{
    if (font == nullptr)
        return false;
    std::size_t i = 0;
    for (; name[i] != 0; ++i)
        if (font->face[i] != char16_t(name[i]))
            return false;
    return font->face[i] == 0;
}

// A colour's bytes R, G, B with an index byte: scheme colours resolved.
std::uint32_t resolveColour(const PptState* s, std::uint32_t colour)
{
    // The top byte chooses the reading: with 0x02000000 the colour is entry 2 of the scheme, while
    // 0xFE332211 keeps its low three bytes, R 0x11, G 0x22, B 0x33. Both readings return R in the
    // lowest byte.
    const std::uint32_t index = colour >> 24;
    if (index < 8 && s->scheme != nullptr) {
        const std::uint8_t* c = s->scheme[index];
        return std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16;
    }
    return colour & 0xFFFFFF;
}

// ---- Rules ----

ErrorNumber characterTag(PptState* s, const PptCharProps& source, std::uint32_t* tag)
{
    // The key holds only what the rule will depend on. No property comes from the symbol font, so
    // runs that differ just there share a rule. The colour is resolved before the search because
    // the cache outlives a slide: the same scheme index can mean another colour on the next one.
    PptCharProps key = source;
    key.mask &= std::uint8_t(~PptChar_symbolFont);
    key.symbolFont = 0;
    if ((key.mask & PptChar_colour) != 0)
        key.colour = resolveColour(s, key.colour);
    else
        key.colour = 0;
    // The cache is sorted by the bytes of its keys, so a binary search finds an equal entry. When
    // there is none, lo ends at the place where the new key keeps the order.
    std::uint32_t lo = 0, hi = s->charCacheCount;
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi) / 2;
        const int c = std::memcmp(&s->charCache[mid].props, &key, sizeof key);
        if (c == 0) {
            *tag = s->charCache[mid].tag;
            return Err_none;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Room is made before the rule, so that running out of memory here leaves no rule in the sheet
    // that the cache doesn't know.
    if (!grow(&s->charCache, s->charCacheCount, &s->charCacheCapacity, 16))
        return Err_outOfMemory;
    ERR_TRY(newStyleId(s, tag));
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Umo_Rule_addIdPart(rule, *tag);
    const PptFont* font = (key.mask & PptChar_font) != 0 ? fontAt(s, key.font) : nullptr;
    if (e == Err_none && font != nullptr && font->face[0] != 0) {
        std::uint32_t n = 0;
        while (font->face[n] != 0)
            ++n;
        // The buffer includes the ending zero, though the length given to the property leaves it
        // out. From then on it is released through the property and not by itself.
        auto* face = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (face == nullptr) {
            e = Err_outOfMemory;
        } else {
            std::memcpy(face, font->face, (n + 1) * sizeof(char16_t));
            Umo_Property p{};
            Umo_Property_setString(&p, UmoProp_fontFamily, face, n);
            e = addProperty(rule, &p);
            Umo_Property_free(&p);
        }
    }
    if (e == Err_none && (key.mask & PptChar_colour) != 0) {
        const std::uint8_t rgba[4] = {std::uint8_t(key.colour), std::uint8_t(key.colour >> 8),
                                      std::uint8_t(key.colour >> 16), 255};
        Umo_Property p{};
        Umo_Property_setColour(&p, UmoProp_color, rgba);
        e = addProperty(rule, &p);
    }
    // The sign alone decides: below zero is subscript, above is superscript. Zero is written out
    // as baseline, since the run sits in a paragraph group that carries the master's character tag
    // and may say otherwise.
    if (e == Err_none && (key.mask & PptChar_position) != 0)
        e = addKeyword(rule, UmoProp_verticalAlign,
                       key.position == 0 ? UmoKw_baseline : key.position < 0 ? UmoKw_sub : UmoKw_super);
    if (e == Err_none && (key.mask & PptChar_size) != 0)
        e = addLength(rule, UmoProp_fontSize, points(key.size));
    if (e == Err_none && (key.mask & PptChar_style) != 0) {
        // Normal weight and normal style are written as well as bold and italic, so that a run can
        // switch off what the paragraph's master tag switched on.
        e = addKeyword(rule, UmoProp_fontWeight, (key.style & PptStyle_bold) != 0 ? UmoKw_bold : UmoKw_normal);
        if (e == Err_none)
            e = addKeyword(rule, UmoProp_fontStyle,
                           (key.style & PptStyle_italic) != 0 ? UmoKw_italic : UmoKw_normal);
        if (e == Err_none && (key.style & PptStyle_underline) != 0)
            e = addKeyword(rule, UmoProp_textDecoration, UmoKw_underline);
        if (e == Err_none && (key.style & PptStyle_shadow) != 0) {
            const std::uint8_t shadow[4] = {0, 0, 0, 128};
            Umo_Property p{};
            Umo_Property_setColour(&p, UmoProp_textShadow, shadow);
            e = addProperty(rule, &p);
        }
    }
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(s->sheet, &rule);
    Umo_Rule_free(rule);
    if (e != Err_none)
        return e;
    // The entry goes in only after the sheet has accepted the rule, so a tag found in the cache
    // has its rule. The later entries move up by one to keep the order the search relies on.
    std::memmove(&s->charCache[lo + 1], &s->charCache[lo], (s->charCacheCount - lo) * sizeof(PptCharCacheEntry));
    s->charCache[lo] = PptCharCacheEntry{*tag, key};
    ++s->charCacheCount;
    return Err_none;
}

// The rule of a bullet whose paragraph hangs its text at the left margin:
// one tab stop at the margin (the hanging width from the bullet's position),
// which the bullet's tab reaches when the bullet fits before it; a bullet
// wider than that sends the text on to the paragraph's next default stop
// (every interval from the line's start), as the text would go after any
// other tab.
ErrorNumber bulletTabRule(PptState* s, std::int32_t hanging, std::int32_t interval, std::uint32_t* id)
{
    ERR_TRY(newStyleId(s, id));
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Umo_Rule_addIdPart(rule, *id);
    // This property carries the default tab interval, as it does in paragraphRule; the single stop
    // set below carries the hanging width.
    if (e == Err_none)
        e = addLength(rule, UmoProp_engine102, interval);
    Umo_TabStops* stops = nullptr;
    if (e == Err_none)
        e = Umo_TabStops_create(&stops, 1);
    if (e == Err_none) {
        Umo_TabStops_setEntry(stops, 0, Umo_TabStop{hanging, 0});
        Umo_Property p{};
        Umo_Property_setTabStops(&p, stops);
        e = addProperty(rule, &p);
        Umo_Property_free(&p);
    }
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(s->sheet, &rule);
    Umo_Rule_free(rule);
    return e;
}

// The rule of a paragraph's properties, and the rule of its bullet when the
// paragraph hangs its text (0 otherwise); both made once for equal properties.
ErrorNumber paragraphRule(PptState* s, const PptParaProps& props, std::uint16_t masterSize, std::uint32_t* id,
                          std::uint32_t* bulletId)
{
    PptParaProps key = props;
    // The size is filled in before the search because spacing given in percent is worked out from
    // it. Paragraphs with equal spacing but different largest characters therefore get rules of
    // their own.
    if (key.largestSize == 0)
        key.largestSize = masterSize;
    std::uint32_t lo = 0, hi = s->paraCacheCount;
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi) / 2;
        const int c = std::memcmp(&s->paraCache[mid].props, &key, sizeof key);
        if (c == 0) {
            *id = s->paraCache[mid].styleId;
            *bulletId = s->paraCache[mid].bulletStyleId;
            return Err_none;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (!grow(&s->paraCache, s->paraCacheCount, &s->paraCacheCapacity, 16))
        return Err_outOfMemory;
    ERR_TRY(newStyleId(s, id));
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Umo_Rule_addIdPart(rule, *id);
    if (e == Err_none)
        e = addKeyword(rule, UmoProp_display, UmoKw_block);
    if (e == Err_none && (key.mask & PptPara_align) != 0) {
        static constexpr std::uint16_t k_align[4] = {UmoKw_left, UmoKw_center, UmoKw_right, UmoKw_justify};
        // Masking keeps the index inside the four entries whatever the file holds; a value of 5
        // would be taken as 1, centred.
        e = addKeyword(rule, UmoProp_textAlign, k_align[key.align & 3]);
    }
    if (e == Err_none && (key.mask & PptPara_leftMargin) != 0) {
        if (key.leftMargin != 0)
            e = addLength(rule, UmoProp_marginLeft, masterUnits(key.leftMargin));
        // The first line is placed relative to the margin, so a hanging paragraph gets a negative
        // indent: margin 216 and indent 0 give a left margin of 24576 and a text indent of -24576.
        // Equal values need no property.
        if (e == Err_none && key.indent != key.leftMargin)
            e = addLength(rule, UmoProp_textIndent, masterUnits(std::int32_t(key.indent) - key.leftMargin));
    }
    if (e == Err_none && (key.mask & PptPara_tab) != 0)
        e = addLength(rule, UmoProp_engine102, masterUnits(key.tab));
    // Negative spacings are absolute master units, others are percentages. An absolute v of -72
    // gives 8192. 50 percent of a line spacing of -576 gives -576 * 50 * -1024 / 900 = 32768, half
    // an inch. 20 percent at 100 percent line spacing and 18 points gives 100 * 20 * 16384 / 10000
    // = 3276.
    const std::int64_t spacing = key.lineSpacing;
    for (int side = 0; side < 2 && e == Err_none; ++side) {
        const std::uint16_t bit = side == 0 ? PptPara_spaceBefore : PptPara_spaceAfter;
        if ((key.mask & bit) == 0)
            continue;
        const std::int64_t v = side == 0 ? key.spaceBefore : key.spaceAfter;
        std::int64_t length = 0;
        if (v < 0)
            length = masterUnits(-v);
        else if (spacing < 0)
            length = spacing * v * -1024 / 900;
        else
            length = spacing * v * points(key.largestSize) / 10000;
        if (length != 0)
            e = addLength(rule, side == 0 ? UmoProp_marginTop : UmoProp_marginBottom,
                          static_cast<std::int32_t>(length));
    }
    if (e == Err_none && (key.mask & PptPara_lineSpacing) != 0) {
        Umo_LineSpacing* record = nullptr;
        // Zero or more is a percentage, passed as a 16.16 number with kind 1, so 90 becomes 90 *
        // 65536. A negative value is a fixed distance, passed with kind 0 as a 16.16 length.
        e = spacing >= 0 ? Umo_Property_newLineSpacing(&record, 1, static_cast<std::int32_t>(spacing * 65536),
                                                       100 << 16)
                         : Umo_Property_newLineSpacing(&record, 0, masterUnits(-spacing), 100 << 16);
        if (e == Err_none) {
            Umo_Property p{};
            Umo_Property_setLineSpacing(&p, record);
            e = addProperty(rule, &p);
            Umo_Property_free(&p);
        }
    }
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(s->sheet, &rule);
    Umo_Rule_free(rule);
    *bulletId = 0;
    // Only a margin to the right of the indent leaves a hanging width: 216 against 0 gives a stop
    // at 24576. A missing or zero tab falls back to one inch. The id stays 0 in other cases, and
    // that 0 is cached with the paragraph's id.
    if (e == Err_none && (key.mask & PptPara_leftMargin) != 0 && key.leftMargin > key.indent)
        e = bulletTabRule(s, masterUnits(std::int32_t(key.leftMargin) - key.indent),
                          masterUnits((key.mask & PptPara_tab) != 0 && key.tab > 0 ? key.tab : k_defaultTab),
                          bulletId);
    if (e != Err_none)
        return e;
    std::memmove(&s->paraCache[lo + 1], &s->paraCache[lo], (s->paraCacheCount - lo) * sizeof(PptParaCacheEntry));
    s->paraCache[lo] = PptParaCacheEntry{*id, *bulletId, key};
    ++s->paraCacheCount;
    return Err_none;
}

// ---- Text ----

char16_t convertThrough(CharsetConverter convert, EngineContext* ctx, std::uint8_t byte)
{
    // Each byte is converted by itself from a fresh state, and just the first unit produced is
    // kept. Failure and empty output both become U+FFFD, which bulletCharacter tests for in order
    // to use a plain bullet.
    char16_t out[2] = {};
    std::size_t consumed = 0, produced = 0;
    std::uint32_t state = 0;
    if (convert(&byte, 1, out, sizeof out, &consumed, &produced, &state, ctx) != Err_none || produced == 0)
        return u'\uFFFD';
    return out[0];
}

// Adds one piece of text with uniform properties. If any property is set, the text gets a group of
// its own with the tag from characterTag; otherwise it goes straight into the parent and takes the
// paragraph's look. An empty piece adds nothing, so callers may pass a length of 0.
ErrorNumber emitRun(PptState* s, Umo_Node* parent, const char16_t* text, std::uint32_t n, const PptCharProps& props)
{
    if (n == 0)
        return Err_none;
    // The conversions below rewrite characters, and the source belongs to the caller or to the
    // slide's text list, so they work on a copy.
    auto* copy = static_cast<char16_t*>(Heap_alloc(n * sizeof(char16_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, text, n * sizeof(char16_t));
    const PptFont* font = (props.mask & PptChar_font) != 0 ? fontAt(s, props.font) : nullptr;
    const PptFont* symbol = (props.mask & PptChar_symbolFont) != 0 ? fontAt(s, props.symbolFont) : nullptr;
    // With Symbol as the main font, each character below 256 is a code of that font and is
    // converted; higher ones are left as Unicode.
    if (faceIs(font, "Symbol")) {
        for (std::uint32_t i = 0; i < n; ++i)
            if (copy[i] < 256)
                copy[i] = convertThrough(Charset_symbolToUtf16, s->ctx, std::uint8_t(copy[i]));
    } else if ((props.mask & PptChar_symbolFont) != 0) {
        // Here just U+F000 to U+F0FF are converted, by their low byte: U+F0B7 goes through the
        // table as 0xB7. Wingdings has its own table and any other symbol font, even one missing
        // from the list, takes the Symbol table.
        const CharsetConverter convert = faceIs(symbol, "Wingdings") ? Charset_dingbatsToUtf16 : Charset_symbolToUtf16;
        for (std::uint32_t i = 0; i < n; ++i)
            if ((copy[i] & 0xFF00) == 0xF000)
                copy[i] = convertThrough(convert, s->ctx, std::uint8_t(copy[i]));
    }
    Umo_Node* group = nullptr;
    ErrorNumber e = Err_none;
    if (props.mask != 0) {
        std::uint32_t tag = 0;
        e = characterTag(s, props, &tag);
        if (e == Err_none)
            e = Umo_Node_create(s->document, parent, Umo_Insert_lastChild, 0, &group);
        if (e == Err_none)
            e = Umo_Group_addStyleId(s->document, group, tag);
    }
    Umo_Node* node = nullptr;
    if (e == Err_none)
        e = Umo_Node_createText(s->document, group != nullptr ? group : parent, Umo_Insert_lastChild, &node, copy, n);
    Umo_Node_release(s->document, node);
    Umo_Node_release(s->document, group);
    Heap_free(copy);
    return e;
}

// Chooses a character that can be shown without the bullet's font: Wingdings and Symbol codes are
// converted to Unicode, a few ASCII marks are kept, and the rest become U+2022.
char16_t bulletCharacter(PptState* s, const PptParaProps& props)
{
    const char16_t c = (props.mask & PptPara_bulletChar) != 0 ? props.bulletChar : u'\x2022';
    const PptFont* font = nullptr;
    // A font number out of range falls back to the first font, which exists because the count was
    // tested first.
    if ((props.bulletFlags & PptBullet_hasFont) != 0 && s->fontCount != 0)
        font = fontAt(s, props.bulletFont) != nullptr ? fontAt(s, props.bulletFont) : &s->fonts[0];
    if (faceIs(font, "Wingdings") && c < 256) {
        const char16_t r = convertThrough(Charset_dingbatsToUtf16, s->ctx, std::uint8_t(c));
        return r == u'\uFFFD' ? u'\x2022' : r;
    }
    if (faceIs(font, "Symbol") && c < 256) {
        const char16_t r = convertThrough(Charset_symbolToUtf16, s->ctx, std::uint8_t(c));
        return r == u'\uFFFD' ? u'\x2022' : r;
    }
    // The range test comes first because the cast would cut U+012D down to 0x2D, a hyphen. Zero
    // needs its own test, since strchr finds the zero that ends the list.
    if (c > 127 || std::strchr("-*#><", char(c)) == nullptr || c == 0)
        return u'\x2022';
    return c;
}

// Opens a paragraph group and, when asked, puts its bullet in first. The run's properties are
// merged with the master style of its text type and level, then turned into cached rules. Once the
// group is made it is in out even if a later step fails, so the caller has to release it on
// failure too.
ErrorNumber beginParagraph(PptState* s, const PptParaRun& run, const PptCharProps& chars, Umo_Node* parent,
                           std::uint32_t textType, bool withBullet, Umo_Node** out)
{
    const PptMasterStyle& master = masterStyle(s, textType, run.level);
    PptParaProps props = run.props;
    PptImport_mergeParaProps(&props, &master.para);
    std::uint32_t styleId = 0, tag = 0, bulletTabId = 0;
    // The master's character size, or 18 points if it has none, stands in when no run of the
    // paragraph names a size.
    ERR_TRY(paragraphRule(s, props, (master.chars.mask & PptChar_size) != 0 ? master.chars.size : 18, &styleId,
                          &bulletTabId));
    ERR_TRY(characterTag(s, master.chars, &tag));
    ERR_TRY(Umo_Node_create(s->document, parent, Umo_Insert_lastChild, 0, out));
    ERR_TRY(Umo_Group_addStyleId(s->document, *out, tag));
    ERR_TRY(Umo_Group_addStyleId(s->document, *out, styleId));
    if (!withBullet || (props.mask & PptPara_bulletFlags) == 0 || (props.bulletFlags & PptBullet_has) == 0)
        return Err_none;
    // The bullet starts from the look of the paragraph's first characters. The mask is then
    // replaced and the style cleared, so bold, italic or underline of that first run are not
    // carried over to the bullet.
    PptCharProps bullet = chars;
    PptImport_mergeCharProps(&bullet, &master.chars);
    bullet.mask = 0x33;
    bullet.style = 0;
    // Each override needs two signs: the flag that the bullet uses its own value, and the mask bit
    // that such a value was given. Without both, the value taken from the text stays.
    if ((props.bulletFlags & PptBullet_hasFont) != 0 && (props.mask & PptPara_bulletFont) != 0)
        bullet.font = props.bulletFont;
    if ((props.bulletFlags & PptBullet_hasColour) != 0 && (props.mask & PptPara_bulletColour) != 0)
        bullet.colour = props.bulletColour;
    // The bullet's size is a percentage of the text's size: 75 percent of 20 points gives 15.
    if ((props.bulletFlags & PptBullet_hasSize) != 0 && (props.mask & PptPara_bulletSize) != 0)
        bullet.size = std::uint16_t(std::uint32_t(bullet.size) * props.bulletSize / 100);
    std::uint32_t bulletTag = 0, bulletId = 0;
    ERR_TRY(characterTag(s, bullet, &bulletTag));
    std::uint16_t nameId = 0;
    ERR_TRY(Umo_Document_addClassName(s->document, u'p', k_bulletNumber, &nameId));
    bulletId = nameId;
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(s->document, *out, Umo_Insert_lastChild, 0, &group));
    ErrorNumber e = Umo_Group_addStyleId(s->document, group, bulletTag);
    if (e == Err_none)
        e = Umo_Group_addStyleId(s->document, group, bulletId);
    // Only a hanging paragraph has this rule, which puts the tab stop at the text's margin. Other
    // bullets have just the shared bullet rule, with its tab interval of 1/65536 inch.
    if (e == Err_none && bulletTabId != 0)
        e = Umo_Group_addStyleId(s->document, group, bulletTabId);
    const char16_t text[2] = {bulletCharacter(s, props), u'\t'};
    Umo_Node* node = nullptr;
    if (e == Err_none)
        e = Umo_Node_createText(s->document, group, Umo_Insert_lastChild, &node, text, 2);
    Umo_Node_release(s->document, node);
    Umo_Node_release(s->document, group);
    return e;
}

// The index of the run holding position pos, and where that run ends.
template <typename Run>
std::uint32_t runAt(const Run* runs, std::uint32_t count, std::uint32_t pos, std::uint64_t* end)
{
    // The last run is treated as endless, so a position beyond the counted characters still has
    // properties. With counts 5 and 3, position 4 is in run 0, which ends at 5, and position 9 is
    // in run 1. Sums are 64-bit so that large counts cannot wrap.
    std::uint64_t start = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t next = start + runs[i].count;
        if (pos < next || i + 1 == count) {
            *end = i + 1 == count ? ~std::uint64_t{0} : next;
            return i;
        }
        start = next;
    }
    *end = ~std::uint64_t{0};
    return 0;
}

// A piece of text, such as a slide number or a date, to be put in at a character position. The
// text is borrowed and must outlive the layoutText call.
struct Field {
    const char16_t* text;
    std::uint32_t length;
    std::uint32_t position;  // ~0 when there is none
};

// Splits the text into paragraphs at 0x0D and each paragraph into pieces with one set of
// properties. An empty text still makes one paragraph, and so does the end after a final 0x0D. The
// runs passed in are neither changed nor freed.
ErrorNumber layoutText(PptState* s, Umo_Node* parent, const char16_t* text, std::uint32_t length,
                       std::uint32_t textType, const PptRuns* given, const Field& field)
{
    PptRuns runs = *given;
    // Text without runs gets one run with nothing set, so the master's style decides. Its length
    // is one more than the text's, to cover the closing paragraph mark.
    PptParaRun wholePara{length + 1, 0, {}};
    PptCharRun wholeChars{length + 1, {}};
    if (runs.paraCount == 0) {
        runs.paraCount = 1;
        runs.paras = &wholePara;
    }
    if (runs.charCount == 0) {
        runs.charCount = 1;
        runs.chars = &wholeChars;
    }
    // Paragraph runs know the largest character size they hold.
    auto* paras = static_cast<PptParaRun*>(Heap_alloc(runs.paraCount * sizeof(PptParaRun)));
    if (paras == nullptr)
        return Err_outOfMemory;
    std::memcpy(paras, runs.paras, runs.paraCount * sizeof(PptParaRun));
    {
        std::uint64_t pStart = 0;
        for (std::uint32_t i = 0; i < runs.paraCount; ++i) {
            const std::uint64_t pEnd = pStart + paras[i].count;
            std::uint64_t cStart = 0;
            for (std::uint32_t j = 0; j < runs.charCount; ++j) {
                const std::uint64_t cEnd = cStart + runs.chars[j].count;
                const PptCharProps& c = runs.chars[j].props;
                // Both runs are half-open ranges, so a character run from 10 to 15 does not count
                // for a paragraph run from 0 to 10. Only sizes set on the runs are seen here;
                // paragraphRule supplies the master's size if none is.
                if (cStart < pEnd && cEnd > pStart && (c.mask & PptChar_size) != 0 && c.size > paras[i].props.largestSize)
                    paras[i].props.largestSize = c.size;
                cStart = cEnd;
            }
            pStart = pEnd;
        }
    }
    ErrorNumber e = Err_none;
    bool fieldDone = field.position == ~0u;
    std::uint32_t pos = 0;
    for (;;) {
        std::uint32_t end = pos;
        while (end < length && text[end] != 0x0D)
            ++end;
        std::uint64_t paraEnd = 0;
        const PptParaRun& para = paras[runAt(paras, runs.paraCount, pos, &paraEnd)];
        std::uint64_t charEnd = 0;
        const PptCharRun& first = runs.chars[runAt(runs.chars, runs.charCount, pos, &charEnd)];
        // A field may also stand right at the paragraph's end, behind its last character. An
        // otherwise empty paragraph with a field is thus laid out as a filled one, bullet
        // included.
        const bool hasField = !fieldDone && field.position >= pos && field.position <= end;
        Umo_Node* paragraph = nullptr;
        if (end == pos && !hasField) {
            e = beginParagraph(s, para, first.props, parent, textType, false, &paragraph);
            PptCharProps plain = first.props;
            // An empty paragraph holds a no-break space so that it keeps its line, without a
            // bullet. The underline is taken off because it would show under the space.
            plain.style &= std::uint8_t(~PptStyle_underline);
            if (e == Err_none)
                e = emitRun(s, paragraph, u"\u00A0", 1, plain);
        } else {
            e = beginParagraph(s, para, first.props, parent, textType, true, &paragraph);
            Umo_Node* line = paragraph;
            Umo_Node* nested = nullptr;
            bool lineHasText = false;
            std::uint32_t i = pos;
            // The second condition allows one more pass at the paragraph's end for a field that
            // stands there.
            while (e == Err_none && (i < end || (!fieldDone && field.position == i && i <= end))) {
                const PptCharRun& chars = runs.chars[runAt(runs.chars, runs.charCount, i, &charEnd)];
                if (!fieldDone && field.position == i) {
                    fieldDone = true;
                    e = emitRun(s, line, field.text, field.length, chars.props);
                    lineHasText = lineHasText || field.length != 0;
                    if (i < end && text[i] == u'*')
                        ++i;
                    continue;
                }
                if (text[i] == 0x0B) {
                    if (!lineHasText) {
                        PptCharProps plain = chars.props;
                        plain.style &= std::uint8_t(~PptStyle_underline);
                        e = emitRun(s, line, u"\u00A0", 1, plain);
                    }
                    Umo_Node_release(s->document, nested);
                    nested = nullptr;
                    // Lines alternate between the paragraph and a nested block, since a block
                    // begins a new line and so does whatever follows it. For three lines a, b and
                    // c split by 0x0B, a lies in the paragraph, b in a block and c in the
                    // paragraph again.
                    if (e == Err_none && line == paragraph) {
                        e = Umo_Node_create(s->document, paragraph, Umo_Insert_lastChild, k_tagBlock, &nested);
                        line = nested;
                    } else {
                        line = paragraph;
                    }
                    lineHasText = false;
                    ++i;
                    continue;
                }
                // A piece ends at the nearest of the paragraph's end, the end of either run, the
                // field and the next line break, so its properties hold for all its characters.
                std::uint64_t stop = end;
                runAt(paras, runs.paraCount, i, &paraEnd);
                stop = std::min<std::uint64_t>(stop, paraEnd);
                stop = std::min<std::uint64_t>(stop, charEnd);
                if (!fieldDone && field.position > i)
                    stop = std::min<std::uint64_t>(stop, field.position);
                std::uint32_t j = i;
                while (j < stop && text[j] != 0x0B)
                    ++j;
                if (j == i)
                    j = i + 1;
                // A space that opens a line is written as a no-break space to keep its width. The
                // rest of the piece follows on its own; for a lone space it is empty and emitRun
                // adds nothing.
                if (!lineHasText && text[i] == u' ') {
                    e = emitRun(s, line, u"\u00A0", 1, chars.props);
                    if (e == Err_none)
                        e = emitRun(s, line, text + i + 1, j - i - 1, chars.props);
                } else {
                    e = emitRun(s, line, text + i, j - i, chars.props);
                }
                lineHasText = true;
                i = j;
            }
            Umo_Node_release(s->document, nested);
        }
        Umo_Node_release(s->document, paragraph);
        if (e != Err_none || end >= length)
            break;
        // Steps over the 0x0D, so that the next paragraph begins at the character after it.
        pos = end + 1;
    }
    Heap_free(paras);
    return e;
}

// The slide's own settings count once they have been read; until then the document's apply.
const PptHeadersFooters& headersFooters(const PptState* s)
{
    return s->slide.headersFooters.unread == 0 ? s->slide.headersFooters : s->documentHeadersFooters;
}

}  // namespace

// Writes the current local time in one of the numbered formats and returns the length without the
// ending zero, or 0 when the time cannot be had. The buffer needs at least one byte. For 7 March
// 2024, format 1 gives "Thursday, 07 March 2024" and format 4 gives " 7-Mar-24". Unknown formats
// give day/month/year.
std::uint32_t PptImport_formatDate(const PptState* s, std::uint32_t format, char* out, std::size_t size)
{
    static constexpr const char* k_days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static constexpr const char* k_months[] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
    PalTm tm{};
    // A clock set in the state replaces the system's, so a caller can fix the date that is
    // printed.
    if (!PalTime_localTime(s->clock != nullptr ? s->clock() : PalTime_nowSeconds(), &tm))
        return 0;
    const int day = tm.dayOfMonth, month = tm.month + 1, year = tm.year + 1900;
    // The double remainder keeps the index within the table even for a negative month; the weekday
    // below is treated alike.
    const char* monthName = k_months[(tm.month % 12 + 12) % 12];
    int n = 0;
    switch (format) {
    case 1: n = std::snprintf(out, size, "%s, %02d %s %4d", k_days[(tm.weekday % 7 + 7) % 7], day, monthName, year); break;
    case 2: n = std::snprintf(out, size, "%2d %s, %4d", day, monthName, year); break;
    case 3: n = std::snprintf(out, size, "%02d %s %4d", day, monthName, year); break;
    case 4: n = std::snprintf(out, size, "%2d-%.3s-%02d", day, monthName, year % 100); break;
    case 5: n = std::snprintf(out, size, "%s %02d", monthName, year % 100); break;
    case 6: n = std::snprintf(out, size, "%.3s-%02d", monthName, year % 100); break;
    case 7: n = std::snprintf(out, size, "%02d/%02d/%04d %02d:%02d", day, month, year, tm.hour, tm.minute); break;
    case 8:
        n = std::snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d", day, month, year, tm.hour, tm.minute, tm.second);
        break;
    case 9: n = std::snprintf(out, size, "%02d:%02d", tm.hour, tm.minute); break;
    case 10: n = std::snprintf(out, size, "%02d:%02d:%02d", tm.hour, tm.minute, tm.second); break;
    case 11: n = std::snprintf(out, size, "%2d:%02d %s", tm.hour % 12, tm.minute, tm.hour < 12 ? "AM" : "PM"); break;
    default: n = std::snprintf(out, size, "%02d/%02d/%04d", day, month, year); break;
    }
    if (n < 0)
        return 0;
    // snprintf returns the length the whole text would have had, so a cut text is reported as size
    // - 1, the characters really in the buffer.
    return static_cast<std::uint32_t>(n) < size ? static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(size - 1);
}

namespace {

// Walks the records of a shape's text box, gathers text, runs, type and at most one field, and
// lays them out after the walk. A reference to the slide's outline text takes the place of all
// that. Text and runs gathered here are freed at the end on success and failure alike.
ErrorNumber readShapeText(PptState* s, Umo_Node* parent, const OfficeArtShape* shape)
{
    const std::uint8_t* data = shape->clientTextbox.data;
    const std::uint32_t size = shape->clientTextbox.length;
    std::uint32_t textType = 4;
    char16_t* text = nullptr;
    std::uint32_t length = 0;
    PptRuns runs{};
    const PptTextBlock* block = nullptr;
    std::uint16_t fieldType = 0;
    std::uint32_t fieldPosition = ~0u;
    ErrorNumber e = Err_none;
    // pos never passes size, because a record longer than what is left ends the walk with an
    // error. The unsigned subtraction therefore cannot wrap, and fewer than 8 bytes at the end are
    // ignored.
    for (std::uint32_t pos = 0; size - pos >= 8;) {
        OfficeArtRecordHeader header{};
        OfficeArt_parseHeader(data + pos, &header);
        pos += 8;
        if (header.length > size - pos) {
            e = Err_pptStructure;
            break;
        }
        const std::uint8_t* body = data + pos;
        pos += header.length;
        // The reference counts only as the very first record: pos equals one header plus this body
        // just then. It ends the walk, and an index beyond the slide's texts leaves the shape
        // without text.
        if (header.type == k_outlineTextRef && pos == 8 + header.length) {
            if (header.length >= 4) {
                const std::uint32_t index = OfficeArt_read32(body);
                if (index < s->slide.textCount)
                    block = &s->slide.texts[index];
            }
            break;
        }
        switch (header.type) {
        case k_textHeader:
            if (header.length >= 4)
                textType = OfficeArt_read32(body);
            break;
        case k_textChars:
        case k_textBytes: {
            const bool bytes = header.type == k_textBytes;
            // Two-byte text drops an odd last byte, so 7 bytes give 3 characters. One-byte text is
            // widened as it is, each byte becoming the code point of the same number.
            const std::uint32_t n = bytes ? header.length : header.length / 2;
            auto* t = static_cast<char16_t*>(Heap_alloc((std::size_t(n) + 1) * sizeof(char16_t)));
            if (t == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            for (std::uint32_t i = 0; i < n; ++i)
                t[i] = bytes ? char16_t(body[i]) : char16_t(OfficeArt_read16(body + 2 * i));
            t[n] = 0;
            // Should a second text record follow, it replaces the first, whose buffer is freed
            // here.
            Heap_free(text);
            text = t;
            length = n;
            break;
        }
        case k_styleTextProp:
            // Style runs are read against the length of the text, so they must come after it.
            // Without a text the walk stops here, quietly, and nothing is laid out.
            if (text == nullptr)
                pos = size;
            else
                e = PptImport_readStyleRuns(&runs, length, body, header.length);
            break;
        case k_textRuler:
            PptImport_applyRuler(&runs, body, header.length);
            break;
        case k_slideNumberField:
        case k_dateField:
        case k_footerField:
            // The first field wins and later ones are ignored, as layoutText places only one.
            if (fieldType == 0 && header.length >= 4) {
                fieldType = header.type;
                fieldPosition = OfficeArt_read32(body);
            }
            break;
        default:
            break;
        }
        if (e != Err_none)
            break;
    }
    if (e == Err_none && block != nullptr && block->text != nullptr)
        e = layoutText(s, parent, block->text, block->length, block->textType, &block->runs, Field{nullptr, 0, ~0u});
    if (e == Err_none && block == nullptr) {
        char16_t fieldText[40] = {};
        Field field{fieldText, 0, fieldType != 0 ? fieldPosition : ~0u};
        const PptHeadersFooters& hf = headersFooters(s);
        char bytes[40] = {};
        std::uint32_t n = 0;
        if (fieldType == k_slideNumberField) {
            n = static_cast<std::uint32_t>(std::snprintf(bytes, sizeof bytes, "%d", int(s->currentSlide)));
        } else if (fieldType == k_dateField && hf.hasUserDate == 0) {
            // 29 bytes hold the longest date of format 1 with its ending zero: "Wednesday, 10
            // September 2025" has 28 characters.
            n = PptImport_formatDate(s, hf.formatId, bytes, 29);
        }
        for (std::uint32_t i = 0; i < n && i < 39; ++i)
            fieldText[i] = char16_t(std::uint8_t(bytes[i]));
        field.length = n;
        // Footer and user date are strings held by the settings and are used in place. No text was
        // printed for them above, so their length is counted from 0.
        const char16_t* owned = fieldType == k_footerField ? hf.footer
                              : fieldType == k_dateField && hf.hasUserDate != 0 ? hf.userDate : nullptr;
        if (owned != nullptr) {
            field.text = owned;
            while (owned[field.length] != 0)
                ++field.length;
        }
        // An empty text box is laid out only if a field stands at position 0; otherwise it would
        // add an empty paragraph.
        if (text != nullptr && (length != 0 || field.position == 0))
            e = layoutText(s, parent, text, length, textType, &runs, field);
    }
    Heap_free(text);
    PptRuns_free(&runs);
    return e;
}

// Whether the client data of a shape hold a placeholder atom, and its type.
bool placeholderType(const OfficeArtShape& shape, std::uint8_t* type)
{
    const std::uint8_t* data = shape.clientData.data;
    const std::uint32_t size = shape.clientData.length;
    for (std::uint32_t pos = 0; size - pos >= 8;) {
        OfficeArtRecordHeader header{};
        OfficeArt_parseHeader(data + pos, &header);
        pos += 8;
        if (header.length > size - pos)
            return false;
        // The type is the byte at offset 4 of the atom, hence the least length of 5.
        if (header.type == k_placeholderAtom && header.length >= 5) {
            *type = data[pos + 4];
            return true;
        }
        pos += header.length;
    }
    return false;
}

// Reads four signed 16-bit numbers in the order top, left, right, bottom. With 288, 576, 1152 and
// 864 the result is x 65536, y 32768 and a width and height of 65536 each. Edges in reverse order
// give a negative size, which PptImport_shapeText turns round.
bool clientAnchor(const OfficeArtShape& shape, OfficeArtAnchor* a)
{
    if (shape.clientAnchor.length < 8)
        return false;
    const std::uint8_t* p = shape.clientAnchor.data;
    const std::int32_t top = std::int16_t(OfficeArt_read16(p)), left = std::int16_t(OfficeArt_read16(p + 2));
    const std::int32_t right = std::int16_t(OfficeArt_read16(p + 4)), bottom = std::int16_t(OfficeArt_read16(p + 6));
    a->x = left * 65536 / 576;
    a->y = top * 65536 / 576;
    a->width = (right - left) * 65536 / 576;
    a->height = (bottom - top) * 65536 / 576;
    return true;
}

// The property ids whose value may name a scheme colour; resolveSchemeColours changes no others.
constexpr std::uint16_t k_colourIds[] = {448, 385, 387};

// Scheme colours of a shape list's shapes made plain; recorded to be put back.
ErrorNumber resolveSchemeColours(PptState* s, OfficeArtShapeList* list, bool record, std::uint32_t first)
{
    if (list == nullptr)
        return Err_none;
    // Entry 0 is the background and entries 1 to count are the shapes, so the loop includes count
    // itself.
    for (std::uint32_t i = first; i <= list->count; ++i) {
        OfficeArtPropertyTable* table = list->entries[i].properties;
        if (table == nullptr)
            continue;
        for (std::uint16_t id : k_colourIds) {
            auto* p = const_cast<OfficeArtProperty*>(OfficeArt_getProperty(id, table));
            // This bit marks a scheme colour, whose index is in the low three bits. The plain
            // colour written below has the bit clear, so going over the same list again changes
            // nothing.
            if (p == nullptr || (p->op & 0x08000000) == 0)
                continue;
            // The master's shapes serve later slides with other schemes, so their old values are
            // kept for restoreColours. drawSlide passes false for the slide's own shapes.
            if (record) {
                if (!grow(&s->recorded, s->recordedCount, &s->recordedCapacity, 16))
                    return Err_outOfMemory;
                s->recorded[s->recordedCount++] = PptRecordedColour{p, p->op};
            }
            const std::uint8_t* c = s->scheme[p->op & 7];
            p->op = std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16;
        }
    }
    return Err_none;
}

void restoreColours(PptState* s)
{
    // Puts the values back from last to first and leaves the list empty, its memory kept for the
    // next slide. The recorded pointers lead into the master's property tables, which must stay in
    // place until this has run.
    while (s->recordedCount != 0) {
        const PptRecordedColour& r = s->recorded[--s->recordedCount];
        r.property->op = r.value;
    }
}

// Draws from back to front: background, master objects, then the slide's own shapes. The scheme
// has to be set beforehand. It may return midway with the master's colours still changed;
// PptImport_convertSlide restores them in either case.
ErrorNumber drawSlide(PptState* s, Umo_Node* flow, PptMaster* master)
{
    PptSlide& slide = s->slide;
    // Without a slide atom both the master's objects and its background are used; otherwise bit 1
    // of the flags asks for the objects and bit 4 for the background.
    const bool followObjects = !slide.hasAtom || (slide.flags & 1) != 0;
    const bool followBackground = !slide.hasAtom || (slide.flags & 4) != 0;
    ERR_TRY(resolveSchemeColours(s, master->shapes, true, 0));
    ERR_TRY(resolveSchemeColours(s, slide.shapes, false, 0));
    OfficeArtShapeList* backgroundList = followBackground && master->shapes != nullptr ? master->shapes : slide.shapes;
    if (backgroundList != nullptr && backgroundList->entries[0].shapeId != 0) {
        Umo_Node* background = nullptr;
        ERR_TRY(Umo_Node_create(s->document, flow, Umo_Insert_lastChild, 0, &background));
        OfficeArtAnchor a{0, 0, masterUnits(s->slideWidth), masterUnits(s->slideHeight)};
        // The renderer's index is one less than the entry's, so -1 means entry 0, the background.
        // It is drawn over the full slide size.
        ErrorNumber e = OfficeArt_renderShape(s->document, background, s->drawings, backgroundList, -1, &a, 0);
        Umo_Node_release(s->document, background);
        ERR_TRY(e);
    }
    if (followObjects && master->shapes != nullptr) {
        const PptHeadersFooters& hf = headersFooters(s);
        OfficeArtShapeList* list = master->shapes;
        for (std::uint32_t i = 0; i < list->count; ++i) {
            const OfficeArtShape& shape = list->entries[i + 1];
            OfficeArtAnchor a{};
            // Just top-level shapes with a readable anchor are started from here.
            if (shape.level != 1 || !clientAnchor(shape, &a))
                continue;
            std::uint8_t type = 0;
            if (placeholderType(shape, &type)) {
                if (s->omitTitlePlace != 0 && slide.layout == 0)
                    continue;
                // Of the master's placeholders only date (7), slide number (8), footer (9) and
                // header (10) are drawn, each if the settings in force ask for it. Shapes without
                // a placeholder atom are drawn regardless.
                const bool shown = (type == 7 && hf.hasDate != 0) || (type == 8 && hf.hasSlideNumber != 0) ||
                                   (type == 9 && hf.hasFooter != 0) || (type == 10 && hf.hasHeader != 0);
                if (!shown)
                    continue;
            }
            ERR_TRY(OfficeArt_renderShape(s->document, flow, s->drawings, list, std::int32_t(i), &a, 0));
        }
    }
    OfficeArtShapeList* list = slide.shapes;
    for (std::uint32_t i = 0; list != nullptr && i < list->count; ++i) {
        const OfficeArtShape& shape = list->entries[i + 1];
        OfficeArtAnchor a{};
        if (shape.level != 1 || shape.clientAnchor.length != 8 || !clientAnchor(shape, &a))
            continue;
        ERR_TRY(OfficeArt_renderShape(s->document, flow, s->drawings, list, std::int32_t(i), &a, 0));
    }
    return Err_none;
}

}  // namespace

// Empties the slide's texts for reuse: characters and runs are freed while the array of texts
// stays. With the count at 0, a second call finds no text to free again.
void PptImport_clearSlideText(PptSlide* slide)
{
    for (std::uint32_t i = 0; i < slide->textCount; ++i) {
        Heap_free(slide->texts[i].text);
        PptRuns_free(&slide->texts[i].runs);
    }
    slide->textCount = 0;
    PptHeadersFooters_clear(&slide->headersFooters);
}

// Gives a rule without a selector a new class and adds it to the sheet. It takes over the rule,
// which the caller must not use or free afterwards, even on failure. The user pointer is the
// PptState.
ErrorNumber PptImport_addRule(void* user, Umo_Rule* rule, std::uint32_t* id)
{
    auto* s = static_cast<PptState*>(user);
    ErrorNumber e = newStyleId(s, id);
    if (e == Err_none)
        e = Umo_Rule_addIdPart(rule, *id);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(s->sheet, &rule);
    Umo_Rule_free(rule);
    return e;
}

// Must succeed before a slide is converted: it sets up the names behind the tags, the sheet all
// rules go into, and the fixed rules for pages, blocks and bullets.
ErrorNumber PptImport_createStyles(PptState* s)
{
    ERR_TRY(Umo_Document_ensureNameDict(s->document, k_names));
    Umo_StyleSheet* sheet = nullptr;
    ERR_TRY(Umo_StyleSheet_create(s->ctx, 2, &sheet));
    ErrorNumber e = Umo_Document_addStyleSheet(s->document, sheet);
    if (e != Err_none) {
        Umo_StyleSheet_release(sheet);
        return e;
    }
    s->sheet = sheet;
    // Set as soon as the sheet belongs to the document, so it holds even if one of the rules below
    // fails.
    s->stylesMade = true;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    e = Umo_Rule_addClassPart(rule, k_tagPage);
    if (e == Err_none)
        e = addLength(rule, UmoProp_width, masterUnits(s->slideWidth));
    if (e == Err_none)
        e = addLength(rule, UmoProp_height, masterUnits(s->slideHeight));
    if (e == Err_none)
        e = addKeyword(rule, UmoProp_display, UmoKw_block);
    if (e == Err_none)
        e = addKeyword(rule, UmoProp_whiteSpace, k_kwWhiteSpaceSlide);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    // Cleared because the steps below are skipped after an error, and the next free would
    // otherwise meet the same rule again.
    rule = nullptr;
    if (e == Err_none)
        e = Umo_Rule_create(&rule);
    if (e == Err_none)
        e = Umo_Rule_addClassPart(rule, k_tagBlock);
    if (e == Err_none)
        e = addKeyword(rule, UmoProp_display, UmoKw_block);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    rule = nullptr;
    std::uint16_t bulletId = 0;
    if (e == Err_none)
        e = Umo_Document_addClassName(s->document, u'p', k_bulletNumber, &bulletId);
    if (e == Err_none)
        e = Umo_Rule_create(&rule);
    if (e == Err_none)
        e = Umo_Rule_addIdPart(rule, bulletId);
    // An interval of 1/65536 inch for the tab that follows each bullet; hanging paragraphs add a
    // rule with a real stop.
    if (e == Err_none)
        e = addLength(rule, UmoProp_engine102, 1);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    // Numbers up to 3 are kept out of use, among them the bullet's 2, so the first class from
    // newStyleId gets 4.
    s->nextStyle = 3;
    return e;
}

// Converts the slide held in the state, into the given node or into a new page under the parent.
// Around the drawing it lends the master's shapes and changed colours to shared structures and
// takes both back afterwards, whether or not the drawing worked.
ErrorNumber PptImport_convertSlide(PptState* s, Umo_Node* given)
{
    PptSlide& slide = s->slide;
    // The title master is used only if it was read and the slide names it; any other master id
    // leads to the main master.
    PptMaster* master = s->titleMaster.read != 0 && slide.masterId == s->titleMaster.slideId ? &s->titleMaster
                                                                                           : &s->mainMaster;
    // The scheme is copied into the slide, and the state points at that copy, so colours are
    // resolved the same way whether the scheme is the slide's or the master's.
    if ((slide.flags & 2) != 0 || !slide.hasAtom)
        std::memcpy(slide.scheme, master->scheme, sizeof slide.scheme);
    s->scheme = slide.scheme;
    Umo_Node* flow = given;
    Umo_Node* made = nullptr;
    if (flow == nullptr) {
        ERR_TRY(Umo_Node_create(s->document, s->parent, Umo_Insert_lastChild, k_tagPage, &made));
        flow = made;
    }
    // The renderer finds the master shapes that placeholders name
    // (hspMaster) in the drawing group's own list while this slide is drawn.
    if (s->drawings != nullptr)
        s->drawings->ownShapes = master->shapes;
    ErrorNumber e = Umo_Node_setPayload(s->document, flow, k_tagPage);
    // A slide whose drawing could not be read (or a presentation without a
    // drawing group) is still a page: the master's look, or a blank page.
    if (e == Err_none && s->drawings != nullptr)
        e = drawSlide(s, flow, master);
    if (s->drawings != nullptr)
        s->drawings->ownShapes = nullptr;
    restoreColours(s);
    Umo_Node_release(s->document, made);
    // Counted up after the drawing, because slide number fields print the current value.
    ++s->currentSlide;
    return e;
}

// Places a shape's text as a positioned block over the shape. It finds the text's direction in
// quarter turns, fits the frame to it, takes off the margins, moves the reference point for the
// vertical anchoring, and then has readShapeText fill the block.
ErrorNumber PptImport_shapeText(void* user, Umo_Node* node, OfficeArtShape* shape, OfficeArtAnchor* anchor,
                                std::int32_t rotation)
{
    auto* s = static_cast<PptState*>(user);
    if (shape->clientTextbox.length == 0 || (shape->flags & OfficeArtShape_hasAnchor) == 0)
        return Err_none;
    std::int32_t x = anchor->x, y = anchor->y, w = anchor->width, h = anchor->height;
    // A negative size means the anchor runs backwards; the origin moves to the other edge so that
    // the frame is the same with positive sizes.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    const OfficeArtPropertyTable* table = shape->properties;
    const OfficeArtShapeList* masters = s->drawings != nullptr ? s->drawings->ownShapes : nullptr;
    std::int32_t q = 0;
    if (const OfficeArtProperty* p = OfficeArt_getProperty(137, table))
        q = std::int32_t(p->op);
    // A flip turns the text by half, that is two quarters. With the text upright the vertical flip
    // matters, with the text on its side the horizontal one.
    const bool flipped = (q & 1) != 0 ? (shape->flags & OfficeArtShape_flipH) != 0
                                      : (shape->flags & OfficeArtShape_flipV) != 0;
    if (flipped)
        q -= 2;
    const OfficeArtProperty* flowProperty = OfficeArt_getProperty(136, table);
    if (flowProperty != nullptr) {
        const std::uint32_t f = flowProperty->op;
        if (f == 1 || f == 3 || f == 5)
            q -= 1;
        else if (f == 2)
            q += 1;
    }
    // Brings the turns into 0 to 3 even from below zero, as q indexes the margins: -1 becomes 3
    // and -2 becomes 2.
    q = ((q % 4) + 4) % 4;
    if ((q & 1) != 0) {
        // Width and height change places about the same centre. A frame at 0, 0 of 400 by 200 has
        // d = 100 and becomes 200 by 400 at 100, -100, with its centre still at 200, 100.
        const std::int32_t d = (w - h) / 2;
        y -= d;
        x += d;
        const std::int32_t t = w;
        w = h;
        h = t;
    }
    const std::int32_t textRotation = rotation - q * 90 * 65536;
    // The defaults are a tenth of an inch at the sides and a twentieth at top and bottom, in 16.16
    // inches. The four properties from 129 on follow the same order.
    std::int32_t margins[4] = {6553, 3276, 6553, 3276};  // left, top, right, bottom
    for (int i = 0; i < 4; ++i)
        if (const OfficeArtProperty* p = OfficeArt_getProperty(129 + std::uint32_t(i), table))
            margins[i] = emus(std::int32_t(p->op));
    // The margins are chosen as the turned text sees them. For q = 0, m1 to m4 are left, right,
    // bottom and top; for q = 1 they are top, bottom, left and right.
    const std::int32_t m1 = margins[q], m2 = margins[(q + 2) % 4], m3 = margins[(q + 3) % 4], m4 = margins[(q + 1) % 4];
    // Margins that would use up the whole width or height are left out, so the frame does not
    // shrink to nothing.
    if (m1 + m2 < w) {
        w -= m1 + m2;
        x += m1;
    }
    if (m3 + m4 < h) {
        h -= m3 + m4;
        y += m4;
    }
    std::uint16_t anchoring = UmoKw_top;
    if (const OfficeArtProperty* p = OfficeArt_getPropertyWithMaster(135, table, masters)) {
        const std::uint32_t v = p->op;
        if (v == 1 || v == 4) {
            // The y position becomes the point the text is aligned to, the middle or the bottom of
            // the frame, and the keyword passed with the rule must agree with it.
            y += h / 2;
            anchoring = UmoKw_middle;
        } else if (v == 2 || v == 5 || v == 7 || v == 9) {
            y += h;
            anchoring = UmoKw_bottom;
        }
    }
    Umo_PropertyValue position{UmoProp_position, UmoType_pair, 0, {x, y}};
    ERR_TRY(Umo_Node_createStyle(s->document, node, Umo_Insert_lastChild, nullptr, &position));
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(s->document, node, Umo_Insert_lastChild, k_tagBlock, &group));
    ErrorNumber e = readShapeText(s, group, shape);
    // Without a positive width the block keeps its text but gets no rule for width, anchoring or
    // rotation.
    if (e == Err_none && w > 0) {
        Umo_Rule* rule = nullptr;
        e = Umo_Rule_create(&rule);
        if (e == Err_none)
            e = addKeyword(rule, UmoProp_engine135, anchoring);
        if (e == Err_none && textRotation != 0) {
            auto* words = static_cast<GfxTransform*>(Heap_alloc(Umo_blockSize));
            if (words == nullptr) {
                e = Err_outOfMemory;
            } else {
                GfxTransform_setIdentity(words);
                // The matrix takes the angle with its sign reversed. The height is added to the
                // rule for turned text only.
                GfxTransform_rotate(words, -textRotation);
                Umo_Property p{};
                Umo_Property_setPointer(&p, UmoProp_engine134, words);
                e = addProperty(rule, &p);
                Umo_Property_free(&p);
            }
            if (e == Err_none)
                e = addLength(rule, UmoProp_height, h);
        }
        if (e == Err_none)
            e = addLength(rule, UmoProp_width, w);
        const OfficeArtProperty* wrap = OfficeArt_getPropertyWithMaster(133, table, masters);
        // A non-zero wrap value turns line wrapping off, but only where the shape sets no text
        // flow or sets it to 0.
        if (e == Err_none && wrap != nullptr && wrap->op != 0 && (flowProperty == nullptr || flowProperty->op == 0))
            e = addKeyword(rule, UmoProp_whiteSpace, UmoKw_pre);
        std::uint32_t id = 0;
        if (e == Err_none) {
            e = PptImport_addRule(s, rule, &id);
            // The call above has taken over the rule and freed it, so the pointer is cleared
            // before the free below, which is there for the paths that failed earlier.
            rule = nullptr;
        }
        Umo_Rule_free(rule);
        if (e == Err_none)
            e = Umo_Group_addStyleId(s->document, group, id);
    }
    Umo_Node_release(s->document, group);
    return e;
}
