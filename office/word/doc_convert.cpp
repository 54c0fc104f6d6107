// Word conversion driver: the converter with its class names, default rules
// and style pool; sections with their page properties, headers and footers;
// paragraphs with their properties.
#include "office/word/doc_convert.h"

#include <bit>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/header_footer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/name_dict.h"

namespace {

// The class names, sorted as the dictionary keeps them: ids 1 to 15.
constexpr char k_classNames[] =
    "columnBreak\0columnSection\0document\0hardLineBreak\0pageBreak\0pageNumber\0paragraph\0picture\0section\0"
    "table\0tableCell\0tableRow\0tableRowGroup\0textBox\0textGroup\0";

// Engine keywords that layout reads from Word documents.
constexpr std::uint16_t k_kwColumnSection = 170;
constexpr std::uint16_t k_kwPageBreak = 178;
constexpr std::uint16_t k_kwColumnBreak = 179;
constexpr std::uint16_t k_kwLineBreak = 184;
constexpr std::uint16_t k_kwFixedLayout = 189;
// White space kept as typed (runs of spaces, leading spaces), the lines
// still wrapping.
constexpr std::uint16_t k_kwKeepSpaces = 206;

constexpr std::uint32_t k_growth = 50;

// Makes room for need more items after count, in steps of 50. With count 50, capacity 50 and need
// 1 the new capacity is 100; from an empty array a need of 120 gives 150. The pointer and capacity
// change only on success. The items may move, so nothing may hold a pointer into such an array
// across a call.
template <typename T>
bool grow(T** items, std::uint32_t count, std::uint32_t* capacity, std::uint32_t need)
{
    if (count + need <= *capacity)
        return true;
    std::uint32_t wanted = *capacity + k_growth;
    while (wanted < count + need)
        wanted += k_growth;
    auto* grown = static_cast<T*>(Heap_realloc(*items, std::size_t(wanted) * sizeof(T)));
    if (grown == nullptr)
        return false;
    *items = grown;
    *capacity = wanted;
    return true;
}

// The border style keyword of a border type.
std::uint16_t borderKeyword(std::uint32_t type)
{
    switch (type) {
    case 1: case 2: case 5: case 10: return UmoKw_solid;
    case 3: case 6: case 7: return UmoKw_double;
    case 8: case 22: case 23: return UmoKw_dashed;
    case 9: return UmoKw_dotted;
    case 24: return UmoKw_outset;
    case 25: return UmoKw_inset;
    // Types 11 to 21 share the double line; a type not listed at all, such as 0 or 4, has no
    // keyword and gives 0.
    default: return type >= 11 && type <= 21 ? UmoKw_double : 0;
    }
}

// A rule of one class part with properties, added to the sheet.
struct DefaultRule {
    Umo_Rule* rule = nullptr;
    // The first failure sticks: later adds do nothing and commit returns it, so a caller needs to
    // check only commit.
    ErrorNumber err = Err_none;

    explicit DefaultRule(std::uint32_t cls)
    {
        err = Umo_Rule_create(&rule);
        if (err == Err_none)
            err = Umo_Rule_addClassPart(rule, cls);
    }
    ~DefaultRule() { Umo_Rule_free(rule); }
    DefaultRule(const DefaultRule&) = delete;
    DefaultRule& operator=(const DefaultRule&) = delete;

    void add(const Umo_Property& p)
    {
        if (err == Err_none)
            err = Umo_Rule_addProperty(rule, &p);
    }
    void keyword(std::uint32_t id, std::uint16_t kw)
    {
        Umo_Property p{};
        Umo_Property_set(&p, id, kw);
        add(p);
    }
    void length(std::uint32_t id, std::int32_t value)
    {
        Umo_Property p{};
        Umo_Property_setLength(&p, id, value);
        add(p);
    }
    void colour(std::uint32_t id, std::uint32_t word)
    {
        // The word holds red in its top byte and alpha in its lowest: 0x000000FF becomes 0, 0, 0,
        // 255, which is opaque black.
        const std::uint8_t rgba[4] = {std::uint8_t(word >> 24), std::uint8_t(word >> 16), std::uint8_t(word >> 8),
                                      std::uint8_t(word)};
        Umo_Property p{};
        Umo_Property_setColour(&p, id, rgba);
        add(p);
    }
    ErrorNumber commit(Umo_StyleSheet* sheet)
    {
        if (err == Err_none)
            err = Umo_StyleSheet_addRule(sheet, &rule);
        return err;
    }
};

// Adds one base rule for every class but picture, each in a block of its own so that its rule is
// committed and cleaned up before the next one starts. The first error ends the function. The tab
// width and the default font come from the reader, so the document properties and fonts have to be
// loaded before the converter is created.
ErrorNumber addDefaultRules(DocConverter* c)
{
    const DocReader* reader = c->reader;
    {
        DefaultRule r(DocTag_pageNumber);
        r.keyword(UmoProp_engine123, UmoKw_decimal);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_columnSection);
        r.keyword(UmoProp_display, k_kwColumnSection);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_document);
        r.keyword(UmoProp_display, UmoKw_block);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_section);
        r.keyword(UmoProp_display, UmoKw_block);
        r.colour(UmoProp_backgroundColor, 0xFFFFFFFF);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        // Runs flow inside their paragraph.
        DefaultRule r(DocTag_textGroup);
        r.keyword(UmoProp_display, UmoKw_inline);
        r.length(UmoProp_engine102, Doc_twips(reader->dop.dxaTab));
        r.keyword(UmoProp_whiteSpace, k_kwKeepSpaces);
        r.length(UmoProp_fontSize, 9102);
        const std::uint16_t font = reader->defaultFonts[0];
        if (reader->fontCount > 0 && font < reader->fontCount && reader->fonts[font].name != nullptr) {
            const char16_t* name = reader->fonts[font].name;
            std::uint32_t n = 0;
            while (name[n] != 0)
                ++n;
            auto* text = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
            if (text == nullptr)
                return Err_outOfMemory;
            std::memcpy(text, name, (n + 1) * sizeof(char16_t));
            Umo_Property p{};
            Umo_Property_setString(&p, UmoProp_fontFamily, text, n);
            r.add(p);  // the rule holds a copy
            Heap_free(text);
        }
        ERR_TRY(r.commit(c->sheet));
    }
    {
        // Paragraphs are blocks whose runs flow inline.
        DefaultRule r(DocTag_paragraph);
        r.keyword(UmoProp_display, UmoKw_block);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_table);
        r.keyword(UmoProp_display, UmoKw_table);
        r.keyword(UmoProp_tableLayout, k_kwFixedLayout);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_tableRowGroup);
        r.keyword(UmoProp_display, UmoKw_tableRowGroup);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_tableRow);
        r.keyword(UmoProp_display, UmoKw_tableRow);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_tableCell);
        r.keyword(UmoProp_display, 0);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_hardLineBreak);
        r.keyword(UmoProp_engine112, k_kwLineBreak);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_pageBreak);
        r.keyword(UmoProp_engine112, k_kwPageBreak);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_columnBreak);
        r.keyword(UmoProp_engine112, k_kwColumnBreak);
        ERR_TRY(r.commit(c->sheet));
    }
    {
        DefaultRule r(DocTag_textBox);
        r.keyword(UmoProp_overflow, UmoKw_hidden);
        r.colour(UmoProp_color, 0x000000FF);
        r.keyword(UmoProp_display, UmoKw_block);
        r.keyword(UmoProp_engine135, UmoKw_top);
        r.length(UmoProp_textIndent, 0);
        ERR_TRY(r.commit(c->sheet));
    }
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// Converter

ErrorNumber DocConverter_create(Umo_Document* document, Umo_Node* root, DocReader* reader, DocConverter** out)
{
    *out = nullptr;
    auto* c = static_cast<DocConverter*>(Heap_alloc(sizeof(DocConverter)));
    if (c == nullptr)
        return Err_outOfMemory;
    // Zeroed memory lets DocConverter_free run on a converter that is only half built: the arrays
    // are null and their counts 0.
    std::memset(c, 0, sizeof *c);
    c->document = document;
    c->root = root;
    c->reader = reader;
    c->nextClassId = DocTag_count + 1;
    // Ids start at 1 because openSection takes 0 to mean that a slot has no header or footer.
    c->nextHeaderId = 1;
    c->visible = 1;
    ErrorNumber err = Err_none;
    NameDict* dict = NameDict_create(k_classNames);
    if (dict == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none) {
        // On success the document owns the dictionary; only a refused one is destroyed here. It
        // goes in before the root's class, the rules and the styles, which all refer to classes by
        // their id.
        err = Umo_Document_setNameDict(document, dict);
        if (err != Err_none)
            NameDict_destroy(dict);
    }
    if (err == Err_none)
        err = Umo_Node_setPayload(document, root, DocTag_document);
    Umo_StyleSheet* sheet = nullptr;
    if (err == Err_none)
        err = Umo_StyleSheet_create(reader != nullptr ? reader->ctx : nullptr, 2, &sheet);
    if (err == Err_none) {
        err = Umo_Document_addStyleSheet(document, sheet);  // the document takes the reference
        if (err != Err_none)
            Umo_StyleSheet_release(sheet);
        else
            c->sheet = sheet;
    }
    if (err == Err_none)
        err = addDefaultRules(c);
    // One exit for all failures past the allocation. A dictionary or sheet that the document has
    // already taken stays with it, as DocConverter_free touches neither.
    if (err != Err_none) {
        DocConverter_free(&c);
        return err;
    }
    *out = c;
    return Err_none;
}

void DocConverter_free(DocConverter** converter)
{
    if (converter == nullptr || *converter == nullptr)
        return;
    // The document, root node, reader and sheet are only borrowed, so they aren't freed here. The
    // pooled properties can own values such as strings and are freed one by one, while sets and
    // pool hold plain numbers.
    DocConverter* c = *converter;
    Doc_clearFields(c);
    Doc_freeDrawings(c);
    for (std::uint32_t i = 0; i < c->uniqueCount; ++i)
        Umo_Property_free(&c->unique[i]);
    Heap_free(c->unique);
    Heap_free(c->sets);
    Heap_free(c->pool);
    Heap_free(c);
    *converter = nullptr;
}

// ---------------------------------------------------------------------------
// Style pool

ErrorNumber DocStyle_addProperty(DocConverter* c, DocPropertyList* list, Umo_Property* record)
{
    // The record is taken over on every path: its content is either freed or moved into the pool,
    // so the caller has nothing left to free. A record with id 0 carries no property and is
    // dropped without an error.
    if (record->id == 0) {
        Umo_Property_free(record);
        return Err_none;
    }
    if (!grow(&list->indices, list->count, &list->capacity, 1)) {
        Umo_Property_free(record);
        return Err_outOfMemory;
    }
    // Equal properties share one pool entry, so a list is just indices and two lists can be
    // compared as numbers. If entry 4 already holds the same margin, the list gets 4 and the pool
    // doesn't grow. Indices also stay valid when the pool moves as it grows.
    for (std::uint32_t i = 0; i < c->uniqueCount; ++i) {
        if (Umo_Property_compare(&c->unique[i], record)) {
            Umo_Property_free(record);
            list->indices[list->count++] = i;
            return Err_none;
        }
    }
    if (!grow(&c->unique, c->uniqueCount, &c->uniqueCapacity, 1)) {
        Umo_Property_free(record);
        return Err_outOfMemory;
    }
    Umo_Property& slot = c->unique[c->uniqueCount];
    // The struct copy moves the owned value into the pool. The link is cut since the slot stands
    // alone, and the record is then reset so that the value has one owner.
    slot = *record;
    slot.next = nullptr;
    Umo_Property_init(record);
    record->id = 0;
    list->indices[list->count++] = c->uniqueCount++;
    return Err_none;
}

void DocStyle_freeList(DocPropertyList* list)
{
    Heap_free(list->indices);
    *list = DocPropertyList{};
}

ErrorNumber DocStyle_idOf(DocConverter* c, DocPropertyList* list, std::uint32_t* id)
{
    *id = 0;
    // An empty list needs no style: it gives id 0, which DocStyle_setNode skips.
    if (list->count == 0)
        return Err_none;
    // Looks for a style made earlier from the same indices in the same order. Order counts: 3, 7
    // and 7, 3 make two styles, so callers do best to add their properties in a fixed order. On a
    // match the list is emptied but keeps its memory for the next use.
    for (std::uint32_t s = 0; s < c->setCount; ++s) {
        const DocPropertySet& set = c->sets[s];
        if (set.count == list->count &&
            std::memcmp(c->pool + set.start, list->indices, list->count * sizeof(std::uint32_t)) == 0) {
            *id = set.styleId;
            list->count = 0;
            return Err_none;
        }
    }
    // A style id is a class name of the document's dictionary (".w16"...),
    // which the style matcher finds in the groups' style ids.
    std::uint16_t nameId = 0;
    ERR_TRY(Umo_Document_addClassName(c->document, u'w', c->nextClassId, &nameId));
    const std::uint32_t styleId = nameId;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber err = Umo_Rule_addIdPart(rule, styleId);
    for (std::uint32_t i = 0; err == Err_none && i < list->count; ++i) {
        const Umo_Property& p = c->unique[list->indices[i]];
        if (p.type > UmoType_marquee && p.type < UmoType_firstKeyword)
            err = Err_docBadPropertyValue;
        else
            err = Umo_Rule_addProperty(rule, &p);
    }
    // Both arrays are grown before the rule enters the sheet. After that nothing can fail, so a
    // rule in the sheet can't end up without its entry in sets, which would make the next equal
    // list build it again.
    if (err == Err_none && (!grow(&c->sets, c->setCount, &c->setCapacity, 1) ||
                            !grow(&c->pool, c->poolCount, &c->poolCapacity, list->count)))
        err = Err_outOfMemory;
    if (err == Err_none)
        err = Umo_StyleSheet_addRule(c->sheet, &rule);
    Umo_Rule_free(rule);
    if (err != Err_none)
        return err;
    // Records the style for later lookups. With poolCount 10 and a list of 3, the indices go to
    // places 10 to 12, the set becomes {3, 10, styleId} and poolCount 13. The class number moves
    // on only now, once the style exists.
    std::memcpy(c->pool + c->poolCount, list->indices, list->count * sizeof(std::uint32_t));
    c->sets[c->setCount++] = DocPropertySet{list->count, c->poolCount, styleId};
    c->poolCount += list->count;
    ++c->nextClassId;
    list->count = 0;
    *id = styleId;
    return Err_none;
}

ErrorNumber DocStyle_setNode(DocConverter* c, Umo_Node* node, std::uint32_t tag, std::uint32_t styleId)
{
    if (tag != 0)
        ERR_TRY(Umo_Node_setPayload(c->document, node, tag));
    if (styleId != 0)
        ERR_TRY(Umo_Group_addStyleId(c->document, node, styleId));
    return Err_none;
}

ErrorNumber DocStyle_addKeyword(DocConverter* c, DocPropertyList* list, std::uint32_t id, std::uint16_t keyword)
{
    // The property can live on the stack because DocStyle_addProperty moves or frees what it
    // holds; the helpers below rely on the same.
    Umo_Property p{};
    Umo_Property_set(&p, id, keyword);
    return DocStyle_addProperty(c, list, &p);
}

ErrorNumber DocStyle_addLength(DocConverter* c, DocPropertyList* list, std::uint32_t id, std::int32_t length)
{
    Umo_Property p{};
    Umo_Property_setLength(&p, id, length);
    return DocStyle_addProperty(c, list, &p);
}

ErrorNumber DocStyle_addInteger(DocConverter* c, DocPropertyList* list, std::uint32_t id, std::int32_t value)
{
    Umo_Property p{};
    Umo_Property_setInteger(&p, id, value);
    return DocStyle_addProperty(c, list, &p);
}

ErrorNumber DocStyle_addColour(DocConverter* c, DocPropertyList* list, std::uint32_t id, const std::uint8_t* rgba)
{
    Umo_Property p{};
    Umo_Property_setColour(&p, id, rgba);
    return DocStyle_addProperty(c, list, &p);
}

ErrorNumber DocStyle_addText(DocConverter* c, DocPropertyList* list, std::uint32_t id, const char16_t* text,
                             std::uint32_t length)
{
    // The property owns its string, so the caller's text is copied, with room for the terminator
    // that length leaves out. With length 0 the text isn't read and may be null.
    // DocStyle_addProperty then keeps or frees the copy.
    auto* copy = static_cast<char16_t*>(Heap_alloc((std::size_t(length) + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    if (length > 0)
        std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    Umo_Property p{};
    Umo_Property_setString(&p, id, copy, length);
    return DocStyle_addProperty(c, list, &p);
}

void Doc_icoColour(std::uint32_t ico, std::uint8_t rgba[4])
{
    static constexpr std::uint32_t k_colours[17] = {
        0x000000, 0x000000, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0xFFFF00, 0xFFFFFF,
        0x000080, 0x008080, 0x008000, 0x800080, 0x800000, 0x808000, 0x808080, 0xC0C0C0,
    };
    // Table entries are 0xRRGGBB: index 6 is 0xFF0000 and gives 255, 0, 0, 255. Indices 0 and 1
    // are both black, and so is anything past 16.
    const std::uint32_t rgb = ico < 17 ? k_colours[ico] : 0;
    rgba[0] = std::uint8_t(rgb >> 16);
    rgba[1] = std::uint8_t(rgb >> 8);
    rgba[2] = std::uint8_t(rgb);
    rgba[3] = 255;
}

ErrorNumber DocStyle_addBorder(DocConverter* c, const DocBrc& border, int side, DocPropertyList* list)
{
    // An all-zero border and types above 230 add no property at all. A type without a keyword
    // still passes and gets style 0 with its colour and width.
    if (border.type > 230 || (border.type == 0 && border.colour == 0 && border.width == 0 && border.space == 0))
        return Err_none;
    // The side indexes these three tables, so it has to be 0 to 3: top, left, bottom, right. The
    // width goes in as it stands, without Doc_twips, and the space is used only in the test above.
    static constexpr std::uint32_t styles[4] = {UmoProp_borderTopStyle, UmoProp_borderLeftStyle,
                                                UmoProp_borderBottomStyle, UmoProp_borderRightStyle};
    static constexpr std::uint32_t colours[4] = {UmoProp_borderTopColor, UmoProp_borderLeftColor,
                                                 UmoProp_borderBottomColor, UmoProp_borderRightColor};
    static constexpr std::uint32_t widths[4] = {UmoProp_borderTopWidth, UmoProp_borderLeftWidth,
                                                UmoProp_borderBottomWidth, UmoProp_borderRightWidth};
    ERR_TRY(DocStyle_addKeyword(c, list, styles[side], borderKeyword(border.type)));
    std::uint8_t rgba[4];
    Doc_icoColour(border.colour, rgba);
    ERR_TRY(DocStyle_addColour(c, list, colours[side], rgba));
    return DocStyle_addLength(c, list, widths[side], std::int32_t(border.width));
}

// ---------------------------------------------------------------------------
// Sections, headers and footers

namespace {

// Header and footer slots of a section: the header kind each one reads.
constexpr std::uint32_t k_slotKinds[6] = {0, 2, 1, 3, 4, 5};
// The property of each slot's id.
constexpr std::uint32_t k_slotProperties[6] = {UmoProp_engine117, UmoProp_engine120, UmoProp_engine118,
                                               UmoProp_engine121, UmoProp_engine116, UmoProp_engine119};

// Takes over the caller's reference to the group: it is released here if the allocation fails, and
// by Doc_closeStory otherwise. After this call the caller must not release it itself.
ErrorNumber makeStory(DocConverter* c, Umo_Node* group, DocStory** out)
{
    *out = nullptr;
    auto* story = static_cast<DocStory*>(Heap_alloc(sizeof(DocStory)));
    if (story == nullptr) {
        Umo_Node_release(c->document, group);
        return Err_outOfMemory;
    }
    std::memset(story, 0, sizeof *story);
    story->converter = c;
    story->group = group;
    DocSep_setDefaults(&story->sep);
    *out = story;
    return Err_none;
}

// Converts the six header and footer slots of a section and leaves their ids in the story. Even
// slots are headers and odd ones footers; 0 and 1 serve facing pages, 2 and 3 are the ordinary
// pair, 4 and 5 belong to the title page. The section's properties must already be read, since its
// margins, page number format and title page flag are used here.
ErrorNumber convertHeaders(DocStory* story, std::uint32_t section)
{
    DocConverter* c = story->converter;
    DocReader* reader = c->reader;
    if (section >= reader->sectionCount)
        return Err_docBadTables;
    // Paragraphs converted below test this to learn which story they are in, for instance before
    // adding a page break. It is set back to the main story at the end, after an error as well.
    reader->currentStory = DocStory_headers;
    reader->sectionHeaderBits = story->sep.grpfIhdt;
    ErrorNumber err = Err_none;
    for (std::uint32_t slot = 0; slot < 6 && err == Err_none; ++slot) {
        std::uint32_t first = 0, end = 0;
        Doc_headerRange(reader, section, k_slotKinds[slot], &first, &end);
        // An empty slot takes over the id from the last section that had something there. If
        // section 0 gave slot 2 the id 1, section 1 with nothing in slot 2 also gets 1. Before any
        // such section the id is 0, for none.
        if (end <= first) {
            story->headers[slot] = c->previousHeaders[slot];
            continue;
        }
        const std::uint32_t id = c->nextHeaderId++;
        story->headers[slot] = id;
        c->previousHeaders[slot] = id;
        Umo_Node* group = nullptr;
        const bool footer = (slot & 1) != 0;
        err = Umo_Document_getNamedGroups(c->document, id, footer ? 1 : 0, &group);
        if (err != Err_none)
            break;
        if (group == nullptr) {
            err = Err_docNoStoryWriter;
            break;
        }
        // The pages find their headers and footers by id in the document's table.
        if (Umo_WriteLockGuard lock; (err = lock.lock(c->document)) == Err_none)
            err = Umo_Document_addHeaderFooter(c->document, std::int32_t(id), footer ? nullptr : group,
                                               footer ? group : nullptr, nullptr);
        if (err != Err_none) {
            Umo_Node_release(c->document, group);
            break;
        }
        DocStory* inner = nullptr;
        err = makeStory(c, group, &inner);
        if (err != Err_none)
            break;
        // The inner story starts from default section values; only these three come from the
        // section being opened.
        inner->sep.nfcPgn = story->sep.nfcPgn;
        inner->sep.dyaHdrTop = story->sep.dyaHdrTop;
        inner->sep.dyaHdrBottom = story->sep.dyaHdrBottom;
        DocPropertyList list{};
        if ((slot & 1) == 0)
            err = DocStyle_addLength(c, &list, UmoProp_marginTop, Doc_twips(story->sep.dyaHdrTop));
        else
            err = DocStyle_addLength(c, &list, UmoProp_marginBottom, Doc_twips(story->sep.dyaHdrBottom));
        // Headers and footers run between the page's side margins, as the body
        // does, but the page lays them out from its own edges: the margins are
        // the group's padding (side margins of a page decoration would also be
        // taken as the insets it is laid out between, counting them twice).
        if (err == Err_none && story->sep.dxaLeft > 0)
            err = DocStyle_addLength(c, &list, UmoProp_paddingLeft, Doc_twips(story->sep.dxaLeft));
        if (err == Err_none && story->sep.dxaRight > 0)
            err = DocStyle_addLength(c, &list, UmoProp_paddingRight, Doc_twips(story->sep.dxaRight));
        std::uint32_t styleId = 0;
        if (err == Err_none)
            err = DocStyle_idOf(c, &list, &styleId);
        DocStyle_freeList(&list);
        if (err == Err_none)
            err = DocStyle_setNode(c, group, DocTag_section, styleId);
        // The last character of the range is left out. A range of just that one character converts
        // no paragraph, yet the slot keeps its own new id rather than the previous section's.
        if (err == Err_none)
            err = Doc_convertParagraphs(first, end - 1, inner);
        Doc_closeStory(inner);
    }
    if (err == Err_none) {
        // Without a title page its slots repeat the ordinary pair, and the same goes for facing
        // pages below. Only the story's ids change: previousHeaders keeps the ids each slot really
        // had, so a later section that has a title page can still inherit them.
        if (story->sep.titlePage == 0) {
            story->headers[4] = story->headers[2];
            story->headers[5] = story->headers[3];
        }
        if (reader->dop.fFacingPages == 0) {
            story->headers[0] = story->headers[2];
            story->headers[1] = story->headers[3];
        }
    }
    reader->currentStory = DocStory_main;
    return err;
}

ErrorNumber addColumns(DocConverter* c, const DocSep& sep, DocPropertyList* list)
{
    const std::int32_t count = std::int32_t(sep.ccolM1) + 1;
    Umo_Columns* columns = nullptr;
    ERR_TRY(Umo_Columns_create(&columns, count, (sep.fEvenlySpaced != 0 ? 1u : 0u) | (sep.fLBetween != 0 ? 2u : 0u),
                               0));
    if (sep.fEvenlySpaced != 0) {
        // Equal columns share what the margins and gaps leave, and ccolM1, the column count less
        // one, is the number of gaps. A page of 12240 with margins of 1800 and two columns 720
        // apart gives (12240 - 720 - 3600) / 2 = 3960 each. The last column gets spacing 0, as
        // nothing follows it.
        const std::int64_t width =
            (std::int64_t(sep.xaPage) - std::int64_t(sep.dxaColumns) * sep.ccolM1 - sep.dxaRight - sep.dxaLeft) /
            count;
        for (std::int32_t i = 0; i < count; ++i)
            Umo_Columns_setEntry(columns, i,
                                 Umo_Column{Doc_twips(width), i + 1 < count ? Doc_twips(sep.dxaColumns) : 0});
    } else {
        // The section record keeps widths and spacings of 45 columns; the
        // columns beyond share the last one's.
        for (std::int32_t i = 0; i < count; ++i) {
            const DocColumn& col = sep.columns[i < DocSep_maxColumns ? i : DocSep_maxColumns - 1];
            Umo_Columns_setEntry(columns, i, Umo_Column{Doc_twips(col.width), Doc_twips(col.spacing)});
        }
    }
    Umo_Property p{};
    Umo_Property_setColumns(&p, columns);
    return DocStyle_addProperty(c, list, &p);
}

// Creates the section's node and story, converts its headers and footers, then styles the node.
// The headers come before the style since their ids are properties of it. On success the caller
// has to close the story; on failure it is closed here.
ErrorNumber openSection(DocConverter* c, std::uint32_t index, DocStory** out)
{
    *out = nullptr;
    DocReader* reader = c->reader;
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(c->document, c->root, Umo_Insert_lastChild, 0, &group));
    DocStory* story = nullptr;
    ERR_TRY(makeStory(c, group, &story));
    ErrorNumber err = Doc_sectionPropertiesOf(reader, index, &story->sep);
    if (err == Err_none)
        err = DocList_sectionOutline(reader, story->sep);
    if (err == Err_none)
        err = convertHeaders(story, index);
    const DocSep& sep = story->sep;
    DocPropertyList list{};
    auto length = [&](std::uint32_t id, std::int32_t twips) {
        if (err == Err_none && twips != 0)
            err = DocStyle_addLength(c, &list, id, Doc_twips(twips));
    };
    length(UmoProp_width, sep.xaPage);
    length(UmoProp_height, sep.yaPage);
    length(UmoProp_marginLeft, sep.dxaLeft);
    length(UmoProp_marginRight, sep.dxaRight);
    length(UmoProp_marginTop, sep.dyaTop);
    length(UmoProp_marginBottom, sep.dyaBottom);
    for (int side = 0; side < 4 && err == Err_none; ++side)
        err = DocStyle_addBorder(c, sep.borders[side], side, &list);
    if (err == Err_none && sep.ccolM1 != 0)
        err = addColumns(c, sep, &list);
    static constexpr int k_order[6] = {0, 1, 2, 3, 4, 5};
    for (int slot : k_order)
        if (err == Err_none && story->headers[slot] != 0)
            err = DocStyle_addInteger(c, &list, k_slotProperties[slot], std::int32_t(story->headers[slot]));
    std::uint32_t styleId = 0;
    if (err == Err_none)
        err = DocStyle_idOf(c, &list, &styleId);
    DocStyle_freeList(&list);
    if (err == Err_none)
        err = DocStyle_setNode(c, group, sep.ccolM1 != 0 ? DocTag_columnSection : DocTag_section, styleId);
    if (err != Err_none) {
        Doc_closeStory(story);
        return err;
    }
    *out = story;
    return Err_none;
}

}  // namespace

// Walks the sections in order, and the order matters: empty header slots inherit from earlier
// sections, and for Word 6 headerBase has to count the headers of all the sections before the
// current one.
ErrorNumber Doc_convertSections(DocConverter* c)
{
    DocReader* reader = c->reader;
    reader->currentStory = DocStory_main;
    const std::uint32_t ccpText = reader->storyCp[1];
    for (std::uint32_t i = 0; i < reader->sectionCount; ++i) {
        const DocSection& section = reader->sections[i];
        if (section.endCp <= section.firstCp) {
            // A section without text (other writers put one before and
            // after a section of columns) makes no page; its headers, which
            // Word 6 stores one after another, are passed over.
            if (reader->version == DocVersion_word6) {
                DocSep sep{};
                DocSep_setDefaults(&sep);
                ERR_TRY(Doc_sectionPropertiesOf(reader, i, &sep));
                // Each of the low six bits that is set counts as one stored header or footer: 0x0A
                // has two set, so the base moves on by 2.
                reader->headerBase += std::uint32_t(std::popcount(std::uint32_t(sep.grpfIhdt & 0x3Fu)));
            }
            continue;
        }
        DocStory* story = nullptr;
        ERR_TRY(openSection(c, i, &story));
        // The text is cut at the end of the main story, but the story's sectionEnd keeps the
        // section's own end.
        const std::uint32_t end = section.endCp < ccpText ? section.endCp : ccpText;
        story->sectionEnd = section.endCp;
        ErrorNumber err = Doc_convertParagraphs(section.firstCp, end, story);
        // Copied out first because closing frees the story. The error, too, is returned only after
        // the close.
        const std::uint8_t bits = story->sep.grpfIhdt;
        Doc_closeStory(story);
        ERR_TRY(err);
        if (reader->version == DocVersion_word6)
            reader->headerBase += std::uint32_t(std::popcount(std::uint32_t(bits & 0x3Fu)));
    }
    return Err_none;
}

void Doc_closeStory(DocStory* story)
{
    // Ends a story after success and failure alike. An open table is ended while the group is
    // still held, and an error from that step is dropped.
    if (story == nullptr)
        return;
    (void)DocTable_end(story);
    Heap_free(story->table.kept);
    Umo_Node_release(story->converter->document, story->group);
    Heap_free(story);
}

// ---------------------------------------------------------------------------
// Paragraphs

namespace {

std::uint16_t alignKeyword(std::uint32_t jc)
{
    switch (jc) {
    case 0: return UmoKw_left;
    case 1: return UmoKw_center;
    case 2: return UmoKw_right;
    case 3: return UmoKw_justify;
    default: return 0;
    }
}

// Picks one of three forms. A multiple counts in 240ths of a line and becomes a percentage with 16
// fraction bits: 360 gives 360 * 65536 / 240 * 100 = 9830400, which is 150. Otherwise the sign
// chooses: a negative dyaLine is stored as its positive size with mode 0, while zero or more goes
// in with mode 2.
ErrorNumber addLineSpacing(DocConverter* c, const DocPap& pap, DocPropertyList* list)
{
    std::int32_t mode = 0, value = 0, base = 0;
    if (pap.fMultLinespace != 0) {
        const std::int32_t line = pap.dyaLine < 0 ? -std::int32_t(pap.dyaLine) : pap.dyaLine;
        mode = 1;
        value = std::int32_t(std::int64_t(line) * 65536 / 240 * 100);
        base = 0x690000;
    } else if (pap.dyaLine < 0) {
        mode = 0;
        value = Doc_twips(-std::int32_t(pap.dyaLine));
        base = 0x640000;
    } else {
        mode = 2;
        value = Doc_twips(pap.dyaLine);
        base = 0x690000;
    }
    Umo_LineSpacing* record = nullptr;
    ERR_TRY(Umo_Property_newLineSpacing(&record, mode, value, base));
    Umo_Property p{};
    Umo_Property_setLineSpacing(&p, record);
    return DocStyle_addProperty(c, list, &p);
}

// Turns the paragraph's properties into a style id. They are added in a fixed order so that
// paragraphs with the same layout end up with the same index list and share one style. The
// section's left margin must be in the properties before the call, as openParagraph sees to.
ErrorNumber paragraphStyle(DocParagraph* paragraph, std::uint32_t* styleId)
{
    DocConverter* c = paragraph->story->converter;
    const DocPap& pap = paragraph->pap;
    DocPropertyList list{};
    ErrorNumber err = Err_none;
    auto length = [&](std::uint32_t id, std::int32_t twips) {
        if (err == Err_none && twips != 0)
            err = DocStyle_addLength(c, &list, id, Doc_twips(twips));
    };
    length(UmoProp_width, pap.dxaWidth);
    if (err == Err_none)
        err = addLineSpacing(c, pap, &list);
    length(UmoProp_marginTop, pap.dyaBefore);
    length(UmoProp_marginBottom, pap.dyaAfter);
    length(UmoProp_marginRight, pap.dxaRight);
    length(UmoProp_marginLeft, pap.dxaLeft);
    length(UmoProp_textIndent, pap.dxaLeft1);
    // A right-to-left paragraph starts its lines at the right, and its
    // alignment is told from where its lines start: 0 there, 2 at the
    // other end.
    const std::uint32_t jc = pap.fBiDi != 0 && (pap.jc == 0 || pap.jc == 2) ? 2 - pap.jc : pap.jc;
    if (err == Err_none)
        err = DocStyle_addKeyword(c, &list, UmoProp_textAlign, alignKeyword(jc));
    if (err == Err_none && pap.fBiDi != 0)
        err = DocStyle_addKeyword(c, &list, UmoProp_direction, UmoKw_rtl);
    if (err == Err_none)
        err = DocStyle_addLength(c, &list, UmoProp_engine103, Doc_twips(pap.sectionLeftMargin));
    if (err == Err_none && pap.itbdMac > 0) {
        // The count is capped at DocPap_maxTabs before it is used as an index bound. Each stop
        // packs jc with tlc shifted up by three bits: jc 2 with tlc 1 gives 2 | 8 = 10.
        const std::int32_t n = pap.itbdMac < DocPap_maxTabs ? pap.itbdMac : DocPap_maxTabs;
        Umo_TabStops* stops = nullptr;
        err = Umo_TabStops_create(&stops, n);
        if (err == Err_none) {
            for (std::int32_t i = 0; i < n; ++i)
                Umo_TabStops_setEntry(stops, i,
                                      Umo_TabStop{Doc_twips(pap.rgdxaTab[i]),
                                                  std::uint32_t(pap.rgtbd[i].jc | pap.rgtbd[i].tlc << 3)});
            Umo_Property p{};
            Umo_Property_setTabStops(&p, stops);
            err = DocStyle_addProperty(c, &list, &p);
        }
    }
    if (err == Err_none)
        err = DocList_properties(c, pap, &list);
    if (err == Err_none)
        err = DocStyle_idOf(c, &list, styleId);
    DocStyle_freeList(&list);
    return err;
}

// May return with the paragraph half filled, after an error or at a row end. closeParagraph
// therefore has to run in each case: it tests the node and the number text for null and frees what
// is there.
ErrorNumber openParagraph(std::uint32_t cp, std::uint32_t end, DocStory* story, DocParagraph* paragraph)
{
    DocConverter* c = story->converter;
    DocReader* reader = c->reader;
    paragraph->story = story;
    DocPap_setDefaults(&paragraph->pap);
    DocChp_setDefaults(&paragraph->markChp);
    // The properties of the paragraph mark (its last character) hold for the
    // whole paragraph; the table modifiers go to the story's row record.
    const std::uint32_t mark = end > cp ? end - 1 : cp;
    ERR_TRY(Doc_paragraphProperties(reader, mark, &paragraph->pap, &story->table.tap));
    if (paragraph->pap.fTtp != 0)
        return Err_none;  // a row end: no node, closing it ends the row
    Umo_Node* parent = nullptr;
    ERR_TRY(DocTable_parentOf(paragraph, &parent));
    ERR_TRY(DocList_number(reader, &paragraph->pap, &paragraph->numberText, &paragraph->numberLength,
                           &paragraph->numberChp));
    // Gives the font and size for a paragraph that turns out empty: closeParagraph reads them from
    // markChp. The defaults stay when the style has no character properties.
    if (const DocChp* styleChp = Doc_styleChp(reader, paragraph->pap.istd); styleChp != nullptr)
        paragraph->markChp = *styleChp;
    // A paragraph that starts a page in the body follows a page break.
    if (paragraph->pap.fPageBreakBefore != 0 && paragraph->pap.fInTable == 0 &&
        reader->currentStory == DocStory_main && cp > reader->sections[0].firstCp) {
        Umo_Node* pageBreak = nullptr;
        ERR_TRY(Umo_Node_create(c->document, parent, Umo_Insert_lastChild, DocTag_pageBreak, &pageBreak));
        Umo_Node_release(c->document, pageBreak);
    }
    ERR_TRY(Umo_Node_create(c->document, parent, Umo_Insert_lastChild, 0, &paragraph->node));
    paragraph->pap.sectionLeftMargin = reader->currentStory >= DocStory_textBoxes ? 0 : story->sep.dxaLeft;
    std::uint32_t styleId = 0;
    ERR_TRY(paragraphStyle(paragraph, &styleId));
    paragraph->firstStyleId = styleId;
    return DocStyle_setNode(c, paragraph->node, DocTag_paragraph, styleId);
}

// Finishes in a fixed order: drawn object, table, list number, filler text, then cleanup. A
// failure skips the steps that remain, but the node and the number text are released regardless.
ErrorNumber closeParagraph(DocParagraph* paragraph)
{
    DocConverter* c = paragraph->story->converter;
    ErrorNumber err = Doc_closeDrawnObject(paragraph, false);
    if (err == Err_none)
        err = DocTable_paragraphClosed(paragraph);
    // A list paragraph without text still shows its number.
    if (err == Err_none && paragraph->node != nullptr && paragraph->numberText != nullptr &&
        paragraph->numberWritten == 0) {
        paragraph->numberWritten = 1;
        err = Doc_writeTextWithChp(paragraph->numberChp, paragraph, paragraph->numberText, paragraph->numberLength);
    }
    // Tested after the list number has had its turn. A paragraph that still has no text gets one
    // no-break space, so that it holds a character in the font and size taken from its style.
    if (err == Err_none && paragraph->node != nullptr && paragraph->textWritten == 0) {
        DocChp chp;
        DocChp_setDefaults(&chp);
        chp.ftc = paragraph->markChp.ftc;
        chp.hps = paragraph->markChp.hps;
        static constexpr char16_t k_space = u'\u00A0';
        err = Doc_writeTextWithChp(chp, paragraph, &k_space, 1);
    }
    if (paragraph->node != nullptr)
        Umo_Node_release(c->document, paragraph->node);
    paragraph->node = nullptr;
    Heap_free(paragraph->numberText);
    paragraph->numberText = nullptr;
    return err;
}

}  // namespace

ErrorNumber Doc_convertParagraphs(std::uint32_t cp, std::uint32_t end, DocStory* story)
{
    DocReader* reader = story->converter->reader;
    while (cp < end) {
        // Asked once for each paragraph, so that a long conversion can be stopped between two of
        // them. The error passes up to the callers, which close their stories before they return
        // it.
        ERR_TRY(PalThread_stopRequested(reader->ctx));
        std::uint32_t paragraphEnd = 0;
        ERR_TRY(Doc_paragraphEnd(reader, cp, &paragraphEnd));
        // Only text boxes cut their last paragraph at the end given. Elsewhere a paragraph that
        // starts before the end is converted whole, even if it runs past it.
        if (story->inTextBox != 0 && paragraphEnd > end)
            paragraphEnd = end;
        if (paragraphEnd <= cp)
            break;  // no progress: the tables are inconsistent
        DocParagraph paragraph{};
        ErrorNumber err = openParagraph(cp, paragraphEnd, story, &paragraph);
        if (err == Err_none)
            err = Doc_convertRuns(cp, paragraphEnd, &paragraph);
        // Closing runs even when opening the paragraph or converting its runs failed, because it
        // frees the node and the number text. If both fail, the earlier error is the one returned.
        ErrorNumber closed = closeParagraph(&paragraph);
        ERR_TRY(err);
        ERR_TRY(closed);
        cp = paragraphEnd;
    }
    return Err_none;
}
