// Word pictures, drawn objects and text boxes. Drawn objects (character 0x08)
// are shapes of the document's Office drawing group placed by their anchors
// (FSPA) as floating objects of the paragraph; inline pictures (character
// 0x01) are a picture header in the data stream followed by a metafile, a
// one-bit bitmap or an Office drawing shape with its own picture store; text
// boxes are shapes whose text is a range of the text-box stories, converted
// when the drawing renderer reaches the shape.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "graphics/path.h"
#include "image/image_manager.h"
#include "net/vfs.h"
#include "graphics/transform.h"
#include "office/compound_file.h"
#include "office/metafile.h"
#include "office/office_art_draw.h"
#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"

namespace {

// The (fc, lcb) pairs of the drawing tables in the Word 97 FIB.
enum : std::uint8_t {
    // These values index both fib.fc and fib.lcb, so one number gives a table's offset and its
    // length. Main-document and header variants sit side by side because DocDrawings keeps them in
    // slots 0 and 1 of the same arrays.
    k_pairSpaMom = 40,
    k_pairSpaHdr = 41,
    k_pairDggInfo = 50,
    k_pairTxbxTxt = 56,
    k_pairHdrTxbxTxt = 58,
    k_pairTxbxBkd = 75,
    k_pairTxbxHdrBkd = 76,
};

// Shape properties read here.
enum : std::uint32_t {
    // The text id holds two 16-bit halves that shapeClient splits; the four insets are signed EMU
    // values that emuLength converts.
    k_lTxid = 128,
    k_dxTextLeft = 129,
    k_dyTextTop = 130,
    k_dxTextRight = 131,
    k_dyTextBottom = 132,
    k_txflTextFlow = 136,
    k_pib = 260,
    k_posRelV = 914,
};

// Keywords of floating objects: anchoring, wrapping and the wrap side.
enum : std::uint16_t {
    // k_kwWrapBoth starts a run of consecutive keywords: drawnObject adds the wrap side 0 to 3 to
    // it, so its value and the ones after it must stay in step.
    k_kwInline = 73,
    k_kwPictureBox = 173,
    k_kwSquare = 128,
    k_kwStroke = 195,
    k_kwTight = 207,
    k_kwBehind = 208,
    k_kwInFront = 209,
    k_kwTopBottom = 210,
    k_kwThrough = 211,
    k_kwWrapBoth = 212,
    k_kwAnchorPage = 216,
    k_kwAnchorColumn = 217,
    k_kwAnchorLine = 218,
    k_kwAnchorLineAlso = 220,
};

// Of the 26 bytes of an anchor, drawnObject reads the shape id at 0, the four edges at 4 to 19 and
// the flags at 20. The size must still be exact, because both the entry count and the entry
// addresses are computed from it.
constexpr std::uint32_t k_fspaSize = 26;
// Pictures decoded on the image threads, their bitmaps kept.
constexpr std::uint32_t k_imageRequestFlags = 796;
constexpr std::uint32_t k_txbxSize = 22;
constexpr std::uint32_t k_bkdSize = 6;
// Ninety degrees as a 16.16 fixed-point number: 90 × 65536.
constexpr std::int32_t k_quarterTurn = 0x5A0000;
// Word writes one drawing for the main document and one for the headers;
// more are read, up to this many.
constexpr std::uint32_t k_maxDrawings = 8;

// Reads little-endian byte by byte, so the pointer needs no alignment. Table entries of 26, 22 or
// 6 bytes do not keep 32-bit values on 4-byte boundaries.
std::uint32_t rd32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t rd16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// A position table of the table stream: count + 1 CPs, then count entries.
struct DocPlc {
    // Null when count is 0; callers must check count before they use plcCp or plcEntry.
    std::uint8_t* bytes;  // owned
    std::uint32_t count;
    std::uint32_t entrySize;
};

// Valid for i from 0 to count inclusive: the extra position closes the last entry, which is why
// callers may ask for i + 1.
std::uint32_t plcCp(const DocPlc& plc, std::uint32_t i)
{
    return rd32(plc.bytes + 4 * i);
}

// Entries start after the count + 1 positions. With count 3 and 26-byte entries, entry 1 lies at 4
// × 4 + 26 = 42.
const std::uint8_t* plcEntry(const DocPlc& plc, std::uint32_t i)
{
    return plc.bytes + 4 * (plc.count + 1) + i * plc.entrySize;
}

}  // namespace

// What Doc_readDrawings loaded for one converter. Slot 0 of the table arrays serves the main
// document and slot 1 the headers, and anchors found in these tables point straight into their
// bytes, so they are valid until Doc_freeDrawings.
struct DocDrawings {
    DocPlc anchors[2];  // main story, header story
    DocPlc boxes[2];    // text-box stories of the main document and of the headers
    DocPlc breaks[2];
    // Null when the file has no drawing group or it could not be opened; drawnObject then places
    // nothing, although the anchor tables may be filled.
    OfficeArtDrawingGroup* group;
    // The first listCount slots are filled, without gaps, because a drawing that fails to load
    // does not use up a slot.
    OfficeArtShapeList* lists[k_maxDrawings];
    std::uint32_t listCount;
};

namespace {

// Reads the table of pair; a table that is absent or does not fit its stream
// is an empty one.
ErrorNumber readPlc(DocReader* r, std::uint8_t pair, std::uint32_t entrySize, DocPlc* out)
{
    *out = DocPlc{nullptr, 0, entrySize};
    const std::uint32_t lcb = r->fib.lcb[pair];
    // The smallest useful table has two positions and one entry, which is 34 bytes for anchors.
    // Anything shorter stays the empty table set above.
    if (lcb < 4 + 4 + entrySize)
        return Err_none;
    std::uint8_t* bytes = nullptr;
    const ErrorNumber e = Doc_readTable(r->tableStream, r->fib.fc[pair], lcb, &bytes);
    if (e == Err_outOfMemory)
        return e;
    // A table that cannot be read counts as absent, so the text still converts; running out of
    // memory is the one failure passed up.
    if (e != Err_none)
        return Err_none;
    out->bytes = bytes;
    // A table of n entries takes 4 × (n + 1) + n × entrySize bytes, solved here for n. With 64
    // bytes and 26-byte entries this gives 60 / 30 = 2. The division drops an incomplete trailing
    // entry, so plcEntry stays inside the buffer.
    out->count = (lcb - 4) / (4 + entrySize);
    return Err_none;
}

// Hands a rule made by the drawing or metafile code to the document's style
// sheet under the next class id of the conversion.
ErrorNumber takeRule(DocConverter* c, Umo_Rule* rule, std::uint32_t* id)
{
    *id = 0;
    // This function owns the rule from the moment it is called, so it is freed here too and
    // callers must not touch it after any result.
    if (c == nullptr) {
        Umo_Rule_free(rule);
        return Err_docNoConverter;
    }
    std::uint16_t nameId = 0;
    ErrorNumber e = Umo_Document_addClassName(c->document, u'w', c->nextClassId, &nameId);
    if (e == Err_none)
        e = Umo_Rule_addIdPart(rule, nameId);
    // The class part has to be on the rule before it enters the sheet, since the returned name id
    // is how nodes refer to it.
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(c->sheet, &rule);
    // Runs on success and failure alike. The sheet was given the address of the local pointer, so
    // this call deals with whatever the variable still holds.
    Umo_Rule_free(rule);
    if (e != Err_none)
        return e;
    // The counter moves on after success, so a failed attempt leaves the number for the next rule.
    // The same counter numbers the style pool's rules, which keeps the names of both kinds apart.
    ++c->nextClassId;
    *id = nameId;
    return Err_none;
}

// Callback form for the Office drawing reader; user is the converter passed as the last argument
// when the drawing group or inline shape is opened.
ErrorNumber artRule(void* user, Umo_Rule* rule, std::uint32_t* id)
{
    return takeRule(static_cast<DocConverter*>(user), rule, id);
}

ErrorNumber metafileRule(void* user, Umo_Rule** rule, std::uint32_t* id)
{
    // The player's pointer is cleared before the rule is handed on, because takeRule frees the
    // rule even when it fails and a pointer left behind would be freed twice.
    Umo_Rule* taken = *rule;
    *rule = nullptr;
    return takeRule(static_cast<DocConverter*>(user), taken, id);
}

// The property value is stored unsigned but means a signed number, hence the inner cast. There are
// 914400 EMU to the inch and 65536 length units, so 91440 EMU becomes 6553, rounded toward zero.
// The product is formed in 64 bits to avoid overflow.
std::int32_t emuLength(std::uint32_t emu)
{
    return std::int32_t(std::int64_t(std::int32_t(emu)) * 65536 / 914400);
}

// Limits a sum formed in 64 bits to the range of a length, so extreme coordinates stop at the edge
// instead of wrapping.
std::int32_t clampLength(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : std::int32_t(v);
}

// The errors a drawing passes on: everything else only leaves it out.
ErrorNumber passedOn(ErrorNumber e)
{
    // Err_none here means that the caller carries on without the drawing. Memory exhaustion and a
    // stop request must get through, as they end the whole conversion.
    return e == Err_outOfMemory || e == Err_stopped ? e : Err_none;
}

ErrorNumber addPairStyle(Umo_Document* document, Umo_Node* parent, std::uint32_t id, std::int32_t a, std::int32_t b)
{
    Umo_PropertyValue value{id, UmoType_pair, 0, {a, b}};
    return Umo_Node_createStyle(document, parent, Umo_Insert_lastChild, nullptr, &value);
}

ErrorNumber addValueStyle(Umo_Document* document, Umo_Node* parent, std::uint32_t id, std::uint16_t type,
                          std::intptr_t a)
{
    Umo_PropertyValue value{id, type, 0, {a, 0}};
    return Umo_Node_createStyle(document, parent, Umo_Insert_lastChild, nullptr, &value);
}

// Converts the text-box text [first, last) into group: paragraph by
// paragraph in a story of its own, in the middle of a run of another story.
ErrorNumber textBoxText(DocConverter* c, std::uint32_t first, std::uint32_t last, Umo_Node* group)
{
    DocReader* r = c->reader;
    auto* story = static_cast<DocStory*>(Heap_alloc(sizeof(DocStory)));
    if (story == nullptr)
        return Err_outOfMemory;
    // Zero is the right start for the rest of the story: no open table, no header ids and a
    // sectionEnd of 0, the value for text outside the main story.
    std::memset(story, 0, sizeof *story);
    story->converter = c;
    // Doc_closeStory releases the story's group, so the story needs a reference of its own besides
    // the one shapeClient holds.
    Umo_Node_addRef(c->document, group);
    story->group = group;
    story->inTextBox = 1;
    // A text box has no section of its own, so the paragraph code gets default section properties
    // instead of the zeros left by memset.
    DocSep_setDefaults(&story->sep);
    const std::uint32_t savedStory = r->currentStory;
    // The paragraph and run code finds its characters and field marks through currentStory. The
    // value also tells shapeClient that a text box is already being converted.
    r->currentStory = savedStory == DocStory_headers ? DocStory_headerTextBoxes : DocStory_textBoxes;
    // The run being written reads its characters from the text cache.
    const DocTextCache savedCache = r->cache;
    // The nested conversion starts with an empty cache and so makes a buffer of its own. Reusing
    // the outer one would overwrite the characters of the run that is still being written.
    r->cache = DocTextCache{};
    const ErrorNumber e = Doc_convertParagraphs(first, last, story);
    // The cache at this point is the nested one; it must be freed before the saved one is put
    // back, or its buffer would be lost.
    Heap_free(r->cache.buffer);
    r->cache = savedCache;
    // Restored on failure as well, because the outer run continues with this story whenever the
    // error is not passed on.
    r->currentStory = savedStory;
    Doc_closeStory(story);
    return e;
}

// The shape callback: text boxes of shapes with an anchor and a text id.
ErrorNumber shapeClient(void* user, Umo_Node* parent, OfficeArtShape* shape, OfficeArtAnchor* anchor,
                        std::int32_t rotation)
{
    // Places the text frame inside the shape, creates a node for it and then looks up which
    // characters belong to it. A shape without an anchor or a text id gets no node.
    auto* c = static_cast<DocConverter*>(user);
    if (c == nullptr || (shape->flags & OfficeArtShape_hasAnchor) == 0)
        return Err_none;
    const OfficeArtProperty* txid = OfficeArt_getProperty(k_lTxid, shape->properties);
    if (txid == nullptr)
        return Err_none;
    DocReader* r = c->reader;
    DocDrawings* d = c->drawings;
    // A text box met while the text of a text box is converted (through an
    // inline shape there) is not entered again.
    if (d == nullptr || r->currentStory == DocStory_textBoxes || r->currentStory == DocStory_headerTextBoxes)
        return Err_none;
    // Gives one inset as a length, or the default when the shape does not set it. The defaults
    // 6553 and 3276 are 91440 and 45720 EMU, a tenth and a twentieth of an inch.
    auto inset = [&](std::uint32_t id, std::int32_t absent) {
        const OfficeArtProperty* p = OfficeArt_getProperty(id, shape->properties);
        return p != nullptr ? emuLength(p->op) : absent;
    };
    const std::int32_t left = inset(k_dxTextLeft, 6553), top = inset(k_dyTextTop, 3276);
    const std::int32_t right = inset(k_dxTextRight, 6553), bottom = inset(k_dyTextBottom, 3276);
    std::int32_t x = anchor->x, y = anchor->y, w = anchor->width, h = anchor->height;
    // Insets are applied when they leave some width, otherwise the full width is kept. A width of
    // 65536 with default insets becomes 52430 and x moves right by 6553. Height is treated
    // separately in the same way.
    if (std::int64_t(w) > std::int64_t(left) + right) {
        w = clampLength(std::int64_t(w) - left - right);
        x = clampLength(std::int64_t(x) + left);
    }
    if (std::int64_t(h) > std::int64_t(top) + bottom) {
        h = clampLength(std::int64_t(h) - top - bottom);
        y = clampLength(std::int64_t(y) + top);
    }
    std::int32_t turn = rotation;
    if (const OfficeArtProperty* flow = OfficeArt_getProperty(k_txflTextFlow, shape->properties)) {
        // A text flow property replaces the shape's rotation altogether, so a rotated shape with
        // flow 0 has upright text. Flows 1, 3 and 5 turn the text one way and 2 the other.
        turn = 0;
        if (flow->op == 1 || flow->op == 3 || flow->op == 5)
            turn = k_quarterTurn;
        else if (flow->op == 2)
            turn = -k_quarterTurn;
    }
    if (turn == k_quarterTurn || turn == -k_quarterTurn) {
        // A quarter turn swaps the sides about the centre, so the origin moves by half their
        // difference. With w 400 and h 200, x grows by 100 and y falls by 100; the box is then 200
        // by 400 and its centre is still at x + 200, y + 100 of the old origin. Other angles keep
        // the box as it is.
        const std::int64_t half = (std::int64_t(w) - h) / 2;
        x = clampLength(x + half);
        y = clampLength(y - half);
        std::swap(w, h);
    }
    Umo_Document* document = c->document;
    // The position style and then the box are appended as last children of the parent, in that
    // order.
    ERR_TRY(addPairStyle(document, parent, UmoProp_position, x, y));
    Umo_Node* box = nullptr;
    ERR_TRY(Umo_Node_create(document, parent, Umo_Insert_lastChild, 0, &box));
    // From here errors are collected instead of returned, because the box reference must be
    // released at the end.
    ErrorNumber e = Err_none;
    std::uint32_t styleId = 0;
    // Without a positive width the box gets no size and no turn: styleId stays 0 and the node
    // receives its tag alone.
    if (w > 0) {
        DocPropertyList list{};
        e = DocStyle_addLength(c, &list, UmoProp_width, w);
        if (e == Err_none)
            e = DocStyle_addLength(c, &list, UmoProp_height, h);
        if (e == Err_none && turn != 0) {
            // The transform lives on the heap because the property carries a pointer to it.
            // DocStyle_addProperty takes over the value, so it is not freed here.
            auto* t = static_cast<GfxTransform*>(Heap_alloc(sizeof(GfxTransform)));
            if (t == nullptr) {
                e = Err_outOfMemory;
            } else {
                GfxTransform_setIdentity(t);
                GfxTransform_rotate(t, -turn);
                Umo_Property p{};
                Umo_Property_setPointer(&p, UmoProp_engine134, t);
                e = DocStyle_addProperty(c, &list, &p);
            }
        }
        if (e == Err_none)
            e = DocStyle_idOf(c, &list, &styleId);
        // Needed for the paths where an error came before DocStyle_idOf, which otherwise empties
        // the list itself.
        DocStyle_freeList(&list);
    }
    if (e == Err_none)
        e = DocStyle_setNode(c, box, DocTag_textBox, styleId);
    // The story range of the box: its entry of the text-box table, or for
    // linked boxes sharing one story, its part through the break table.
    const bool header = r->currentStory == DocStory_headers;
    const DocPlc& boxes = d->boxes[header ? 1 : 0];
    const DocPlc& breaks = d->breaks[header ? 1 : 0];
    // The high half of the text id is the box number counted from 1, the low half the part within
    // a chain. 0x00020001 gives index 1 and sequence 1. A high half of 0 wraps to 65535 and
    // normally fails the range check below.
    const std::uint16_t index = std::uint16_t((txid->op >> 16) - 1);
    const std::uint32_t sequence = txid->op & 0xFFFF;
    std::uint32_t start = 0, end = 0;
    bool found = false;
    if (e == Err_none && index < boxes.count) {
        // These positions count from the start of the text-box story; the story's base is added
        // further down.
        start = plcCp(boxes, index);
        end = plcCp(boxes, index + 1);
        found = true;
        // The break table is consulted when the entry's first value is 2 or more; otherwise the
        // whole range of the entry belongs to this box.
        if (rd32(plcEntry(boxes, index)) >= 2 && sequence < 65535) {
            // The chain's first part is the break with the same start position as the box; later
            // parts follow it directly. If no break starts there, the range of the text-box entry
            // is kept.
            for (std::uint32_t b = 0; b < breaks.count; ++b) {
                if (plcCp(breaks, b) != start)
                    continue;
                // A part beyond the break table has no text.
                if (std::uint64_t(b) + sequence + 1 <= breaks.count) {
                    // With the chain starting at break 4 and sequence 2, the text runs from
                    // position 6 to position 7. The check above allows this up to b + sequence + 1
                    // equal to count, since the table has one closing position.
                    start = plcCp(breaks, b + sequence);
                    end = plcCp(breaks, b + sequence + 1);
                } else {
                    // The box node stays in the tree with its size and tag but gets no text.
                    found = false;
                }
                break;
            }
        }
    }
    if (e == Err_none && found) {
        // The range stays inside its text-box story, whatever the tables say.
        const std::uint32_t kind = header ? DocStory_headerTextBoxes : DocStory_textBoxes;
        // Each story ends where the next begins, so the following entry of storyCp is this story's
        // limit.
        const std::uint32_t base = r->storyCp[kind], limit = r->storyCp[kind + 1];
        const std::uint64_t first = std::uint64_t(base) + start, last = std::uint64_t(base) + end;
        // The last character of the range is left out: with base 1000, start 10 and end 25,
        // characters 1010 up to but not including 1024 are converted. A range of a single
        // character therefore yields nothing. Testing start < end first keeps last - 1 from
        // wrapping.
        if (start < end && last - 1 <= limit && first < last - 1)
            e = textBoxText(c, std::uint32_t(first), std::uint32_t(last - 1), box);
    }
    Umo_Node_release(document, box);
    return e;
}

// The shape of spid in the drawings, in their order.
bool findShape(DocDrawings* d, std::uint32_t spid, OfficeArtShapeList** list, std::int32_t* index)
{
    // Shape ids are searched across all the drawings, because the lists are not tied to a story.
    // If an id occurs twice, the first one found wins.
    for (std::uint32_t k = 0; k < d->listCount; ++k) {
        OfficeArtShapeList* l = d->lists[k];
        for (std::uint32_t i = 0; l != nullptr && i < l->count; ++i) {
            // Slot 0 of entries is outside the count, so shape i sits at i + 1. The index handed
            // back is i, the form OfficeArt_renderShape expects; code that reads entries with it
            // must add 1 itself.
            if (l->entries[i + 1].shapeId == spid) {
                *list = l;
                *index = std::int32_t(i);
                return true;
            }
        }
    }
    return false;
}

// The anchor entry of the character at cp of the current story.
ErrorNumber anchorAt(DocReader* r, DocDrawings* d, std::uint32_t cp, const std::uint8_t** fspa)
{
    // Anchor tables exist for these two stories alone, so a drawn object in a text box, footnote
    // or other story ends here and is left out by Doc_drawnObject.
    const std::uint32_t story = r->currentStory;
    if (story != DocStory_main && story != DocStory_headers)
        return Err_docNoDrawingSource;
    const DocPlc& plc = d->anchors[story == DocStory_headers ? 1 : 0];
    // Anchors are stored relative to their story. The subtraction wraps if cp lies before the
    // story, which the next check catches before rel is used.
    const std::uint32_t rel = cp - r->storyCp[story];
    if (plc.count == 0 || cp < r->storyCp[story])
        return Err_docNoAnchor;
    // The last entry whose CP is not after rel, by bisection.
    std::uint32_t low = 0, high = plc.count;
    // Entries from high on start after rel, and low has been tested unless it is still 0. For
    // starts 5, 40, 90 and rel 50, mid 1 moves low to 1, mid 2 moves high to 2, and entry 1 is the
    // result.
    while (high - low > 1) {
        const std::uint32_t mid = low + (high - low) / 2;
        if (plcCp(plc, mid) <= rel)
            low = mid;
        else
            high = mid;
    }
    // The first half covers entry 0, which the loop does not test; the second rejects a position
    // at or after the table's closing CP.
    if (plcCp(plc, low) > rel || rel >= plcCp(plc, low + 1))
        return Err_docNoAnchor;
    *fspa = plcEntry(plc, low);
    // The result points into the anchor table and is not a copy; it must not be freed.
    return Err_none;
}

ErrorNumber drawnObject(DocParagraph* paragraph, std::uint32_t cp)
{
    // Builds two nested groups at the end of the paragraph, draws the shape into the inner one and
    // leaves both open in the paragraph. Tag, style and wrap rule follow in Doc_closeDrawnObject,
    // because a later inline picture may still take the object over through frameOpenObject.
    DocConverter* c = paragraph->story->converter;
    DocReader* r = c->reader;
    DocDrawings* d = c->drawings;
    if (d == nullptr || d->group == nullptr || paragraph->node == nullptr)
        return Err_none;
    const std::uint8_t* fspa = nullptr;
    ERR_TRY(anchorAt(r, d, cp, &fspa));
    OfficeArtShapeList* list = nullptr;
    std::int32_t index = 0;
    // An anchor whose shape is in none of the loaded drawings is passed over without an error.
    if (!findShape(d, rd32(fspa), &list, &index))
        return Err_none;
    const auto xaLeft = std::int32_t(rd32(fspa + 4)), yaTop = std::int32_t(rd32(fspa + 8));
    const auto xaRight = std::int32_t(rd32(fspa + 12)), yaBottom = std::int32_t(rd32(fspa + 16));
    const std::uint16_t flags = rd16(fspa + 20);
    // In headers and footers, an object whose top lies below the section's dyaHdrTop is left out.
    if (r->currentStory == DocStory_headers && yaTop > paragraph->story->sep.dyaHdrTop)
        return Err_none;
    const std::int32_t left = Doc_twips(xaLeft), top = Doc_twips(yaTop);
    // Edges may come in either order, so the absolute difference is used, taken in 64 bits because
    // two 32-bit edges can be further apart than 32 bits hold. Edges 1440 and 2880 give 1440
    // twips, a length of 65536.
    const std::int32_t width = Doc_twips(std::llabs(std::int64_t(xaRight) - xaLeft));
    const std::int32_t height = Doc_twips(std::llabs(std::int64_t(yaBottom) - yaTop));
    // Packed fields: two bits each for the horizontal and vertical reference, then four for the
    // wrap kind and four for its side. Flags 0x004A give bx 1, by 1, wr 2 and wrk 0: anchored to
    // the page both ways, square wrap, text on both sides.
    const std::uint32_t bx = (flags >> 1) & 3, by = (flags >> 3) & 3, wr = (flags >> 5) & 15, wrk = (flags >> 9) & 15;
    const bool below = (flags & 0x4000) != 0;
    const OfficeArtShape* shape = &list->entries[index + 1];

    Umo_Document* document = c->document;
    Umo_Node* outer = nullptr;
    Umo_Node* inner = nullptr;
    ERR_TRY(Umo_Node_create(document, paragraph->node, Umo_Insert_lastChild, 0, &outer));
    // Past this point failures are collected in e, so that one exit can release both nodes and the
    // wrap rule.
    ErrorNumber e = Umo_Node_create(document, outer, Umo_Insert_lastChild, 0, &inner);
    DocPropertyList props{};
    if (e == Err_none)
        e = DocStyle_addKeyword(c, &props, UmoProp_engine141,
                                bx == 0 ? k_kwAnchorColumn : bx == 1 ? k_kwAnchorPage : k_kwAnchorLineAlso);
    if (e == Err_none) {
        std::uint16_t down = by == 0 ? k_kwAnchorColumn : by == 1 ? k_kwAnchorPage : k_kwAnchorLine;
        // A vertical reference of 2 or 3 means the line, unless the shape's own property says 1,
        // which moves the anchor to the page.
        if (by >= 2) {
            const OfficeArtProperty* rel = OfficeArt_getProperty(k_posRelV, shape->properties);
            if (rel != nullptr && rel->op == 1)
                down = k_kwAnchorPage;
        }
        e = DocStyle_addKeyword(c, &props, UmoProp_engine142, down);
    }
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_left, left);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_top, top);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_width, width);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_height, height);
    // A wrap side has a meaning just for the kinds where text runs beside the object. Side 2 gives
    // keyword 212 + 2 = 214; values above 3 have no keyword and are dropped.
    if (e == Err_none && (wr == 0 || wr == 2 || wr == 4 || wr == 5) && wrk <= 3)
        e = DocStyle_addKeyword(c, &props, UmoProp_engine140, std::uint16_t(k_kwWrapBoth + wrk));
    // The shape id makes the property list distinct, so two shapes of equal size and place still
    // get separate pool styles.
    if (e == Err_none)
        e = DocStyle_addInteger(c, &props, UmoProp_listStyleImageGroup, std::int32_t(rd32(fspa)));
    std::uint32_t styleId = 0;
    if (e == Err_none)
        e = DocStyle_idOf(c, &props, &styleId);
    DocStyle_freeList(&props);
    // Wrapping is kept in a rule of its own and not in the pool style, so that frameOpenObject can
    // drop it without changing the rest.
    Umo_Rule* wrap = nullptr;
    if (e == Err_none)
        e = Umo_Rule_create(&wrap);
    if (e == Err_none) {
        // Kind 3 does not displace text, and the 0x4000 flag decides whether it lies behind or in
        // front. Kind 1 and anything above 5 fall through to text above and below.
        const std::uint16_t kw = wr == 0 || wr == 2 ? k_kwSquare
                                 : wr == 4          ? k_kwTight
                                 : wr == 3          ? (below ? k_kwBehind : k_kwInFront)
                                 : wr == 5          ? k_kwThrough
                                                    : k_kwTopBottom;
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_engine139, kw);
        e = Umo_Rule_addProperty(wrap, &p);
    }
    if (e == Err_none) {
        // The shape is drawn from the origin at the anchor's size; its place on the page comes
        // from the left and top properties of the style.
        OfficeArtAnchor box{0, 0, width, height};
        e = OfficeArt_renderShape(document, inner, d->group, list, index, &box, 0);
    }
    // The previous object is closed after the new one is complete. If building the new one fails,
    // the previous one stays open and can still be closed normally.
    if (e == Err_none)
        e = Doc_closeDrawnObject(paragraph, false);
    if (e != Err_none) {
        Umo_Rule_free(wrap);
        Umo_Node_release(document, inner);
        Umo_Node_release(document, outer);
        return e;
    }
    // The paragraph takes over both node references and the wrap rule here; Doc_closeDrawnObject
    // gives them up again.
    paragraph->floatOuter = outer;
    paragraph->floatInner = inner;
    paragraph->floatStyleId = styleId;
    paragraph->floatWrap = wrap;
    // Same box as the one drawn above, kept because frameOpenObject builds its outline from it.
    paragraph->floatBox[0] = 0;
    paragraph->floatBox[1] = 0;
    paragraph->floatBox[2] = width;
    paragraph->floatBox[3] = height;
    return Err_none;
}

// The outline of the open drawn object, for an inline drawing without a
// picture; the object is then closed without its wrap rule.
ErrorNumber frameOpenObject(DocParagraph* paragraph, std::uint32_t styleId)
{
    if (paragraph->floatOuter == nullptr)
        return Err_none;
    DocConverter* c = paragraph->story->converter;
    Umo_Document* document = c->document;
    // Borrowed from the paragraph and valid until Doc_closeDrawnObject at the end, so the outline
    // must be complete before that call.
    Umo_Node* node = paragraph->floatInner;
    const std::int32_t x = paragraph->floatBox[0], y = paragraph->floatBox[1];
    const std::int32_t w = paragraph->floatBox[2], h = paragraph->floatBox[3];
    // The outer group takes the inline picture's tag and style, and with them its place in the
    // line. The inner group gets the object's own style when it is closed.
    ErrorNumber e = DocStyle_setNode(c, paragraph->floatOuter, DocTag_picture, styleId);
    if (e == Err_none)
        e = addPairStyle(document, node, UmoProp_position, x, clampLength(std::int64_t(y) + h));
    if (e == Err_none)
        e = addValueStyle(document, node, UmoProp_engine125, k_kwStroke, 0);
    if (e == Err_none)
        e = addValueStyle(document, node, UmoProp_engine127, UmoType_colour, 0);
    // A length of 1000 is 1000/65536 inch, about 1.1 points.
    if (e == Err_none)
        e = addValueStyle(document, node, UmoProp_engine128, UmoType_length, 1000);
    GfxPath* path = nullptr;
    if (e == Err_none)
        e = GfxPath_create(&path, 0x10000);
    if (e == Err_none) {
        const std::int32_t r = clampLength(std::int64_t(x) + w), b = clampLength(std::int64_t(y) + h);
        // The outline runs down the left side, along the bottom, up the right side and back to the
        // start. Each step is skipped once an earlier one has failed.
        e = GfxPath_moveTo(path, x, y);
        if (e == Err_none)
            e = GfxPath_lineTo(path, x, b);
        if (e == Err_none)
            e = GfxPath_lineTo(path, r, b);
        if (e == Err_none)
            e = GfxPath_lineTo(path, r, y);
        if (e == Err_none)
            e = GfxPath_lineTo(path, x, y);
        if (e == Err_none)
            e = GfxPath_close(path);
        if (e == Err_none) {
            e = Umo_Node_createPath(document, node, Umo_Insert_lastChild, nullptr, path);
            // The node owns the path after success, so the pointer is cleared and the free below
            // acts just on a path that was not handed over.
            if (e == Err_none)
                path = nullptr;
        }
        GfxPath_free(path);
    }
    // The object is closed even if the outline failed, so the paragraph is not left holding it;
    // the earlier error takes precedence.
    const ErrorNumber closed = Doc_closeDrawnObject(paragraph, true);
    return e != Err_none ? e : closed;
}

// A group for an inline picture appended to the paragraph: inline, sized,
// with the picture's data position.
ErrorNumber pictureGroup(DocParagraph* paragraph, std::uint32_t fcPic, std::int32_t width, std::int32_t height,
                         bool inlineKeyword, std::uint32_t* styleId, Umo_Node** out)
{
    DocConverter* c = paragraph->story->converter;
    DocPropertyList props{};
    ErrorNumber e = Err_none;
    if (inlineKeyword)
        e = DocStyle_addKeyword(c, &props, UmoProp_engine139, k_kwInline);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_width, width);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_height, height);
    // The picture's stream position is part of the style, so two pictures of equal size get
    // different style ids while repeated uses of one picture share an id.
    if (e == Err_none)
        e = DocStyle_addInteger(c, &props, UmoProp_listStyleImageGroup, std::int32_t(fcPic));
    if (e == Err_none)
        e = DocStyle_idOf(c, &props, styleId);
    DocStyle_freeList(&props);
    ERR_TRY(e);
    // The node is created after the style id is known, so a failure in the property list leaves no
    // stray group in the paragraph.
    ERR_TRY(Umo_Node_create(c->document, paragraph->node, Umo_Insert_lastChild, 0, out));
    e = DocStyle_setNode(c, *out, DocTag_picture, *styleId);
    // On success the caller owns one reference to the group; on failure it is released here and
    // the caller sees null.
    if (e != Err_none) {
        Umo_Node_release(c->document, *out);
        *out = nullptr;
    }
    return e;
}

// An Office drawing shape with its own picture store, after the header.
ErrorNumber inlineShape(DocParagraph* paragraph, std::uint32_t fcPic, std::uint32_t cbHeader, std::int32_t width,
                        std::int32_t height)
{
    DocConverter* c = paragraph->story->converter;
    DocReader* r = c->reader;
    std::uint32_t styleId = 0;
    Umo_Node* group = nullptr;
    ERR_TRY(pictureGroup(paragraph, fcPic, width, height, true, &styleId, &group));
    OfficeArtDrawingGroup* art = nullptr;
    // The shape's records start directly behind the picture header.
    ErrorNumber e = CompoundFile_seek(r->dataStream, fcPic + cbHeader, 0);
    if (e == Err_none)
        e = OfficeArt_readInlineShape(r->ctx, r->dataStream, &art, artRule, shapeClient, c);
    OfficeArtShapeList* list = art != nullptr ? art->ownShapes : nullptr;
    // The open drawn object, framed, may stand for the picture instead: it
    // then takes the picture's place in the line and the group goes.
    bool framed = false;
    if (e == Err_none && list != nullptr && list->count > 0) {
        // Entry 1 is the first shape, the one at index 0 for OfficeArt_renderShape. Its picture
        // property decides whether there is a picture to draw at all.
        auto* pib = const_cast<OfficeArtProperty*>(OfficeArt_getProperty(k_pib, list->entries[1].properties));
        if (pib != nullptr) {
            // The picture number is set to 1, counted from 1, so the shape draws the first picture
            // of the store read along with it, whatever number the file holds.
            pib->op = 1;
            OfficeArtAnchor box{0, 0, width, height};
            e = OfficeArt_renderShape(c->document, group, art, list, 0, &box, 0);
        } else {
            // Must be noted before frameOpenObject runs, because closing the object clears
            // floatOuter.
            framed = paragraph->floatOuter != nullptr;
            e = frameOpenObject(paragraph, styleId);
        }
    } else if (e != Err_none && e != Err_outOfMemory && e != Err_stopped && paragraph->floatOuter != nullptr) {
        // If the shape cannot be read but a drawn object is open, its frame replaces the picture
        // and the read error is overwritten by the result of framing. Without an open object the
        // error stays in e.
        framed = true;
        e = frameOpenObject(paragraph, styleId);
    }
    if (art != nullptr) {
        // The shape list is freed first and its pointer cleared, so dropping the group does not
        // meet a freed list. This also runs after a failed read that had already created art.
        OfficeArt_freeShapeList(art->ownShapes);
        art->ownShapes = nullptr;
        OfficeArt_dropDrawingGroup(art);
    }
    if (framed) {
        const ErrorNumber removed = Umo_Node_remove(c->document, group);
        return e != Err_none ? e : removed;
    }
    const ErrorNumber text = Umo_Node_createText(c->document, group, Umo_Insert_lastChild, nullptr, u"", 0);
    Umo_Node_release(c->document, group);
    return e != Err_none ? e : text;
}

// A one-bit picture: xExt × yExt bits packed row after row without padding,
// most significant bit first, a set bit white. The rows are laid out as a
// two-colour bitmap file that the image manager decodes like any picture;
// bits the data do not hold are black.
ErrorNumber oneBitPicture(DocParagraph* paragraph, std::uint32_t fcPic, std::uint32_t cbHeader,
                          std::uint32_t dataSize, std::uint32_t columns, std::uint32_t rows, std::int32_t width,
                          std::int32_t height)
{
    DocConverter* c = paragraph->story->converter;
    DocReader* r = c->reader;
    if (columns == 0 || rows == 0)
        return Err_none;
    const std::uint32_t streamSize = CompoundFile_size(r->dataStream);
    const std::uint64_t start = std::uint64_t(fcPic) + cbHeader;
    // Number of bytes for the packed bits, rounded up: 10 × 3 = 30 bits need 4 bytes. The two
    // limits that follow cut it to the picture's data and to the rest of the stream, so short data
    // shorten the read instead of failing it.
    std::uint64_t want = (std::uint64_t(columns) * rows + 7) / 8;
    want = std::min<std::uint64_t>(want, dataSize);
    want = start < streamSize ? std::min<std::uint64_t>(want, streamSize - start) : 0;
    // Bitmap file rows are padded to four bytes, unlike the source rows: 10 columns take 4 bytes,
    // 33 columns take 8.
    const std::uint32_t stride = (columns + 31) / 32 * 4;
    const std::uint32_t pixels = stride * rows;  // at most 8 KB × 65535
    // File header, info header and a palette of two entries come to 62 bytes, the pixel offset
    // written below. Both dimensions are 16-bit values in the picture header, so the total fits in
    // 32 bits.
    const std::uint32_t fileSize = 14 + 40 + 8 + pixels;
    // Zero-filled memory matters twice: header fields not set below must be 0, and pixels not set
    // stay at palette entry 0, black.
    auto* bmp = static_cast<std::uint8_t*>(Heap_calloc(1, fileSize));
    auto* bits = static_cast<std::uint8_t*>(Heap_alloc(want > 0 ? std::size_t(want) : 1));
    if (bmp == nullptr || bits == nullptr) {
        Heap_free(bmp);
        Heap_free(bits);
        return Err_outOfMemory;
    }
    std::uint32_t got = 0;
    ErrorNumber e = want > 0 ? CompoundFile_readAt(r->dataStream, std::uint32_t(start), std::uint32_t(want), &got, bits)
                             : Err_none;
    // Writes the bytes in little-endian order, as the bitmap format requires, whatever the
    // machine's own order.
    auto put32 = [&](std::uint32_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bmp[at + k] = std::uint8_t(v >> (8 * k));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, fileSize);
    put32(10, 14 + 40 + 8);
    put32(14, 40);
    put32(18, columns);
    put32(22, rows);
    bmp[26] = 1;   // planes
    bmp[28] = 1;   // bits per pixel
    put32(46, 2);  // palette entries
    put32(58, 0xFFFFFF);  // entry 1 white; entry 0 stays black
    for (std::uint32_t y = 0; e == Err_none && y < rows; ++y) {
        // A bitmap with a positive height stores its bottom row first, so source row 0 goes to the
        // end of the pixel data.
        std::uint8_t* row = bmp + 62 + std::size_t(rows - 1 - y) * stride;  // bottom row first
        for (std::uint32_t x = 0; x < columns; ++x) {
            // Source bits run on from row to row. With 10 columns, the first pixel of row 1 is bit
            // 10: byte 1, shifted right by 5. It is written to the top bit of its own padded row.
            const std::uint64_t bit = std::uint64_t(y) * columns + x;
            if (bit / 8 < got && ((bits[bit / 8] >> (7 - bit % 8)) & 1) != 0)
                row[x / 8] = std::uint8_t(row[x / 8] | 0x80 >> (x % 8));
        }
        // A large picture keeps this loop busy for long, so other work gets a turn after every 15
        // rows.
        if (y % 15 == 14)
            Pal_yield(r->ctx);
    }
    Heap_free(bits);
    if (e != Err_none) {
        Heap_free(bmp);
        return e;
    }
    VfsHandle* stream = nullptr;
    ERR_TRY(Vfs_openMemory(bmp, fileSize, 1, VfsOpen_read, &stream, nullptr, r->ctx));  // frees bmp on failure
    ImageHandle* image = nullptr;
    ERR_TRY(Image_createFromStream(r->ctx, stream, 0, nullptr, nullptr, std::int32_t(columns), std::int32_t(rows),
                                   k_imageRequestFlags, &image));
    std::uint32_t styleId = 0;
    Umo_Node* group = nullptr;
    DocPropertyList props{};
    // The style is built here and not by pictureGroup, because this kind uses the display property
    // with the picture-box keyword where pictureGroup sets the inline keyword.
    e = DocStyle_addKeyword(c, &props, UmoProp_display, k_kwPictureBox);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_width, width);
    if (e == Err_none)
        e = DocStyle_addLength(c, &props, UmoProp_height, height);
    if (e == Err_none)
        e = DocStyle_addInteger(c, &props, UmoProp_listStyleImageGroup, std::int32_t(fcPic));
    if (e == Err_none)
        e = DocStyle_idOf(c, &props, &styleId);
    DocStyle_freeList(&props);
    if (e == Err_none)
        e = Umo_Node_create(c->document, paragraph->node, Umo_Insert_lastChild, 0, &group);
    if (e == Err_none)
        e = DocStyle_setNode(c, group, DocTag_picture, styleId);
    if (e == Err_none) {
        // The node owns the handle from here, also when it cannot be made.
        e = Umo_Node_createImageFromHandle(c->document, group, Umo_Insert_lastChild, nullptr, image);
        image = nullptr;
    }
    // Releases the image if a step before the hand-over failed; after it the pointer is null.
    Image_release(image);
    Umo_Node_release(c->document, group);
    return e;
}

ErrorNumber inlinePicture(DocParagraph* paragraph, const DocChp& chp)
{
    DocConverter* c = paragraph->story->converter;
    DocReader* r = c->reader;
    // This and the other picture errors below are turned into success by Doc_inlinePicture, which
    // just leaves the picture out.
    if (r->dataStream == nullptr)
        return Err_docNoDrawingSource;
    if (paragraph->node == nullptr)
        return Err_none;
    const std::uint32_t fcPic = chp.fcPic;
    const std::uint32_t streamSize = CompoundFile_size(r->dataStream);
    std::uint8_t header[68] = {};
    std::uint32_t got = 0;
    // The first 6 bytes hold the total size and the header size. The sum is made in 64 bits so
    // that a large fcPic cannot wrap past the check.
    if (std::uint64_t(fcPic) + 6 > streamSize)
        return Err_docPictureHeaderShort;
    ERR_TRY(CompoundFile_readAt(r->dataStream, fcPic + 4, 2, &got, header));
    if (got != 2)
        return Err_docPictureHeaderShort;
    const std::uint32_t cbHeader = rd16(header);
    // The header size is fixed by the file version. Requiring it also keeps the read below within
    // the 68-byte buffer.
    if (cbHeader != (r->version == DocVersion_word6 ? 58u : 68u))
        return Err_docPictureHeaderSize;
    if (std::uint64_t(fcPic) + cbHeader > streamSize)
        return Err_docPictureHeaderShort;
    ERR_TRY(CompoundFile_readAt(r->dataStream, fcPic, cbHeader, &got, header));
    if (got != cbHeader)
        return Err_docPictureHeaderShort;
    const std::uint32_t lcb = rd32(header);
    // The stored length includes the header; a length no greater than the header means no data
    // instead of a wrapped difference.
    const std::uint32_t dataSize = lcb > cbHeader ? lcb - cbHeader : 0;
    const std::uint16_t mm = rd16(header + 6);
    const auto dxaGoal = std::int16_t(rd16(header + 28)), dyaGoal = std::int16_t(rd16(header + 30));
    const std::uint16_t mx = rd16(header + 32), my = rd16(header + 34);
    // The goal size is in signed twips and the scale in thousandths. A goal of 2880 with scale 500
    // gives 1440 twips, a length of 65536 or one inch.
    const std::int32_t width = Doc_twips(std::int64_t(dxaGoal) * mx / 1000);
    const std::int32_t height = Doc_twips(std::int64_t(dyaGoal) * my / 1000);
    if (mm == 98)
        return Err_docPictureKind;
    if (mm == 100)
        return inlineShape(paragraph, fcPic, cbHeader, width, height);
    // Handled before the length check below, since oneBitPicture accepts data that end early.
    if (mm == 99)
        return oneBitPicture(paragraph, fcPic, cbHeader, dataSize, rd16(header + 8), rd16(header + 10), width,
                             height);
    // A metafile: no more data than the stream holds is read.
    if (std::uint64_t(fcPic) + cbHeader + dataSize > streamSize)
        return Err_docPictureHeaderShort;
    auto* data = static_cast<std::uint8_t*>(Heap_alloc(dataSize > 0 ? dataSize : 1));
    if (data == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = CompoundFile_readAt(r->dataStream, fcPic + cbHeader, dataSize, &got, data);
    if (e == Err_none && got != dataSize)
        e = Err_docPictureHeaderShort;
    // The group is made after the data have been read in full, so a short read leaves no empty
    // picture in the paragraph.
    std::uint32_t styleId = 0;
    Umo_Node* group = nullptr;
    if (e == Err_none)
        e = pictureGroup(paragraph, fcPic, width, height, true, &styleId, &group);
    if (e == Err_none) {
        // The metafile is scaled to a box at the group's own origin; rules it creates on the way
        // enter the style sheet through metafileRule.
        const std::int32_t output[4] = {0, 0, width, height};
        e = Metafile_play(r->ctx, data, dataSize, c->document, group, output, nullptr, 0, metafileRule, c);
        Umo_Node_release(c->document, group);
    }
    Heap_free(data);
    return e;
}

}  // namespace

ErrorNumber Doc_readDrawings(DocConverter* c)
{
    DocReader* r = c->reader;
    if (r->version != DocVersion_word97)
        return Err_none;
    auto* d = static_cast<DocDrawings*>(Heap_alloc(sizeof(DocDrawings)));
    if (d == nullptr)
        return Err_outOfMemory;
    std::memset(d, 0, sizeof *d);
    // Stored before anything is read, so whatever an early return leaves behind is still freed by
    // Doc_freeDrawings. The zero fill above makes that work for tables not yet reached.
    c->drawings = d;
    ERR_TRY(readPlc(r, k_pairSpaMom, k_fspaSize, &d->anchors[0]));
    ERR_TRY(readPlc(r, k_pairSpaHdr, k_fspaSize, &d->anchors[1]));
    ERR_TRY(readPlc(r, k_pairTxbxTxt, k_txbxSize, &d->boxes[0]));
    ERR_TRY(readPlc(r, k_pairHdrTxbxTxt, k_txbxSize, &d->boxes[1]));
    ERR_TRY(readPlc(r, k_pairTxbxBkd, k_bkdSize, &d->breaks[0]));
    ERR_TRY(readPlc(r, k_pairTxbxHdrBkd, k_bkdSize, &d->breaks[1]));
    const std::uint32_t lcb = r->fib.lcb[k_pairDggInfo];
    const std::int32_t fc = r->fib.fc[k_pairDggInfo];
    const std::uint32_t tableSize = CompoundFile_size(r->tableStream);
    // Without a drawing group the tables remain loaded but group stays null, which drawnObject
    // takes as having nothing to place.
    if (lcb == 0 || fc < 0 || std::uint32_t(fc) >= tableSize)
        return Err_none;
    // The declared length is cut to the end of the stream, and the loop below measures each
    // drawing against this limit.
    const std::uint64_t end = std::uint64_t(fc) + lcb < tableSize ? std::uint64_t(fc) + lcb : tableSize;
    ErrorNumber e = CompoundFile_seek(r->tableStream, std::uint32_t(fc), 0);
    if (e == Err_none)
        e = OfficeArt_openDrawingGroup(r->ctx, r->tableStream, r->mainStream, &d->group, artRule, shapeClient,
                                       nullptr, c);
    if (e != Err_none) {
        // Cleared so that neither drawnObject nor Doc_freeDrawings works with a group that failed
        // to open.
        d->group = nullptr;
        return passedOn(e);
    }
    // Each drawing: a byte naming its story (main document or headers), then
    // its container. One that cannot be read is stepped over by its length.
    while (d->listCount < k_maxDrawings && RecordStream_tell(&d->group->main) + 9 <= end) {
        ERR_TRY(PalThread_stopRequested(r->ctx));
        // The byte is read to step over it. Its value is not needed, as findShape looks through
        // the drawings of both kinds.
        std::uint8_t kind = 0;
        if (RecordStream_read(&d->group->main, &kind, 1) != Err_none)
            break;
        const std::uint32_t at = RecordStream_tell(&d->group->main);
        std::uint8_t bytes[8];
        if (RecordStream_read(&d->group->main, bytes, 8) != Err_none)
            break;
        OfficeArtRecordHeader h{};
        OfficeArt_parseHeader(bytes, &h);
        // Start of the next drawing: with at 100 and length 50 it is 158. The 64-bit sum lets the
        // check below catch lengths that would wrap.
        const std::uint64_t next = std::uint64_t(at) + 8 + h.length;
        // The header was read just to learn type and length, so the stream goes back to at and
        // OfficeArt_readDrawing starts on the container itself.
        if (h.type != OfficeArt_dgContainer || next > end || RecordStream_seek(&d->group->main, at, 0) != Err_none)
            break;
        OfficeArtShapeList* list = nullptr;
        e = OfficeArt_readDrawing(d->group, &list);
        if (e == Err_outOfMemory || e == Err_stopped)
            return e;
        if (e == Err_none)
            d->lists[d->listCount++] = list;
        // The position is set from the header's length and not from where reading stopped, so a
        // drawing that was read in part does not upset the ones after it.
        if (RecordStream_seek(&d->group->main, std::uint32_t(next), 0) != Err_none)
            break;
    }
    return Err_none;
}

void Doc_freeDrawings(DocConverter* c)
{
    DocDrawings* d = c->drawings;
    if (d == nullptr)
        return;
    // The shape lists go first, because freeing them with their pictures still needs the group.
    for (std::uint32_t k = 0; k < d->listCount; ++k)
        OfficeArt_freeShapeListAndBlips(d->group, d->lists[k]);
    OfficeArt_dropDrawingGroup(d->group);
    for (int k = 0; k < 2; ++k) {
        Heap_free(d->anchors[k].bytes);
        Heap_free(d->boxes[k].bytes);
        Heap_free(d->breaks[k].bytes);
    }
    Heap_free(d);
    // Makes a second call harmless and lets shapeClient and drawnObject see that there are no
    // drawings.
    c->drawings = nullptr;
}

ErrorNumber Doc_drawnObject(DocParagraph* paragraph, std::uint32_t cp)
{
    // An error such as Err_docNoAnchor from anchorAt ends here, and the run goes on without the
    // object.
    return passedOn(drawnObject(paragraph, cp));
}

ErrorNumber Doc_inlinePicture(DocParagraph* paragraph, const DocChp& chp)
{
    return passedOn(inlinePicture(paragraph, chp));
}

ErrorNumber Doc_closeDrawnObject(DocParagraph* paragraph, bool dropWrap)
{
    if (paragraph->floatOuter == nullptr)
        return Err_none;
    DocConverter* c = paragraph->story->converter;
    Umo_Document* document = c->document;
    Umo_Rule* wrap = paragraph->floatWrap;
    ErrorNumber e = Err_none;
    if (!dropWrap && wrap != nullptr) {
        e = Umo_Group_setStyleRule(document, paragraph->floatInner, wrap);
        // The group owns the rule after success, so the free below is left with a rule that was
        // dropped or refused.
        if (e == Err_none)
            wrap = nullptr;
    }
    Umo_Rule_free(wrap);
    // The inner group gets its picture tag and pool style whether or not the wrap rule was
    // dropped.
    if (e == Err_none)
        e = DocStyle_setNode(c, paragraph->floatInner, DocTag_picture, paragraph->floatStyleId);
    Umo_Node_release(document, paragraph->floatInner);
    Umo_Node_release(document, paragraph->floatOuter);
    // The references are released and the fields reset after a failure too, so the same object
    // cannot be closed twice.
    paragraph->floatOuter = nullptr;
    paragraph->floatInner = nullptr;
    paragraph->floatWrap = nullptr;
    paragraph->floatStyleId = 0;
    return e;
}
