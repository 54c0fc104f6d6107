// nimbo render --drawings N: a presentation's slide drawing rendered by the
// Office drawing code onto one page. The "PowerPoint Document" stream is
// walked for its drawing group and the drawing of each slide; the top-level
// shapes are placed by their client anchors (master units, 576 an inch),
// grouped shapes by their groups.
#include "tools/nimbo/office_drawings.h"

#include <algorithm>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/office_art_draw.h"
#include "office/office_art_internal.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"

namespace {

// Loads a presentation as a document with a single page that holds one slide's drawing. The load
// walks the record stream with a callback that gathers the slide size, the drawing group and one
// shape list per slide drawing in a Walk. It then makes a page node of that size and renders the
// chosen list into it, while the style rules made by the shape renderer come back through addRule
// into the document's sheet. The slide number is a global that registering sets, so it must be set
// before a load. The load frees all that the walk gathered, on success and on failure.
constexpr std::uint16_t k_slide = 0x03EE;
constexpr std::uint16_t k_documentAtom = 0x03E9;
// Goes with k_names, where Page is the second name. The page node and the rule that sizes it both
// use this number, so it has to change together with the list.
constexpr std::uint32_t k_tagPage = 2;
constexpr char k_names[] = "Block\0Page\0";

// Counts from 1 and is shared by the whole process: registering again changes the slide for later
// loads in every context.
int g_slide = 1;

// What the record callback gathers during one load. The shape lists stand in the order their
// drawings come in the stream, and that order is what the slide number selects from.
struct Walk {
    CompoundFileStream* stream = nullptr;
    CompoundFileStream* pictures = nullptr;
    OfficeArtDrawingGroup* group = nullptr;
    std::vector<OfficeArtShapeList*> slides;
    std::uint16_t container = 0;  // the presentation container being walked
    // The defaults hold when no document atom is met: 5760 / 576 = 10 inches wide and 4320 / 576 =
    // 7.5 high.
    std::int32_t size[2] = {5760, 4320};  // the slide's size in master units
};

// Called for each record of a container, and calls itself through OfficeArt_forEachChild for
// nested ones. Records it has no use for return Err_none, so the walk goes on; an error ends it.
ErrorNumber record(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* w = static_cast<Walk*>(data);
    RecordStream* stream = walk->stream;
    if (header->type == k_documentAtom && header->length >= 8) {
        std::uint8_t b[8];
        ERR_TRY(RecordStream_read(stream, b, 8));
        // Two little-endian 32-bit numbers, width then height: the bytes 80 16 00 00 give 0x1680 =
        // 5760. The top byte is made unsigned before its shift so that it cannot run into the sign
        // bit of an int.
        for (int i = 0; i < 2; ++i)
            w->size[i] = static_cast<std::int32_t>(b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
                                                   static_cast<std::uint32_t>(b[4 * i + 3]) << 24);
        return Err_none;
    }
    if (header->type == OfficeArt_dggContainer || header->type == OfficeArt_dgContainer) {
        // The walk has already read this record's 8-byte header, but the drawing readers start at
        // the header, so the stream goes back over it.
        ERR_TRY(RecordStream_seek(stream, std::uint32_t(-8), 1));
        if (header->type == OfficeArt_dggContainer) {
            // Only the first drawing group is opened; a second one would overwrite the pointer and
            // lose the first.
            if (w->group != nullptr)
                return Err_none;
            return OfficeArt_openDrawingGroup(nullptr, w->stream, w->pictures, &w->group, nullptr, nullptr, nullptr,
                                              nullptr);
        }
        // A drawing needs the group to have been opened before it. One that lies outside a slide
        // container is passed over, so that it does not shift the slide numbers.
        if (w->group == nullptr || w->container != k_slide)
            return Err_none;
        OfficeArtShapeList* list = nullptr;
        ERR_TRY(OfficeArt_readDrawing(w->group, &list));
        w->slides.push_back(list);
        return Err_none;
    }
    // Version 0xF marks a record that holds other records.
    if (header->version == 0xF) {
        const std::uint16_t outer = w->container;
        // The container changes at the top level, directly inside a 0x03E8 container and on
        // entering a slide. Deeper containers leave it alone, so a drawing nested further down in
        // a slide still sees k_slide.
        if (header->type == k_slide || outer == 0 || outer == 0x03E8)
            w->container = header->type;
        ErrorNumber e = OfficeArt_forEachChild(stream, header->length, record, w);
        // Put back before returning, also after an error, so the next sibling is judged by its own
        // surroundings.
        w->container = outer;
        return e;
    }
    return Err_none;
}

struct Rules {
    Umo_Document* document;
    Umo_StyleSheet* sheet;
    std::uint32_t next;
};

// Gives each rule a class name of its own, made from the letter a and a running number, and
// returns that name's id so that the caller can tie a node to the rule. The rule is freed on every
// path; it was passed to the sheet by address, so what is freed is whatever the sheet left in the
// pointer.
ErrorNumber addRule(void* user, Umo_Rule* rule, std::uint32_t* id)
{
    auto* r = static_cast<Rules*>(user);
    std::uint16_t nameId = 0;
    ErrorNumber e = Umo_Document_addClassName(r->document, u'a', r->next++, &nameId);
    *id = nameId;
    if (e == Err_none)
        e = Umo_Rule_addIdPart(rule, *id);
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(r->sheet, &rule);
    Umo_Rule_free(rule);
    return e;
}

// Gives 16.16 inches: 576 units become 65536 and 288 become 32768. The 64-bit argument matters, as
// the product passes 32 bits from 32768 units on.
std::int32_t inches(std::int64_t masterUnits)
{
    return static_cast<std::int32_t>(masterUnits * 65536 / 576);
}

// A top-level shape's place on the slide from its client anchor.
bool anchorOf(const OfficeArtShape& shape, OfficeArtAnchor* a)
{
    // The anchor comes in a long form of four 32-bit numbers or a short one of four signed 16-bit
    // numbers, told apart by length alone. Top 576, left 1152, right 2304, bottom 1728 give a
    // place 2 inches across and 1 down, 2 wide and 2 high. The differences are taken in 64 bits so
    // that extreme edges do not overflow.
    const OfficeArtClientBytes& c = shape.clientAnchor;
    std::int32_t v[4];  // top, left, right, bottom
    if (c.length >= 16) {
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<std::int32_t>(OfficeArt_read32(c.data + 4 * i));
    } else if (c.length >= 8) {
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<std::int16_t>(c.data[2 * i] | c.data[2 * i + 1] << 8);
    } else {
        return false;
    }
    *a = OfficeArtAnchor{inches(v[1]), inches(v[0]), inches(std::int64_t{v[2]} - v[1]),
                         inches(std::int64_t{v[3]} - v[0])};
    return true;
}

ErrorNumber drawSlide(Umo_Document* document, Umo_Node* page, Walk* w, Rules* rules)
{
    // A slide number past the last drawing is no error: the page just stays empty.
    if (g_slide < 1 || static_cast<std::size_t>(g_slide) > w->slides.size())
        return Err_none;
    OfficeArtShapeList* list = w->slides[static_cast<std::size_t>(g_slide) - 1];
    // Set before the first shape is rendered, since rendering is what calls addRule. The rules
    // object lives on load's stack, so the callback may only run while load does.
    w->group->ruleCallback = addRule;
    w->group->user = rules;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        // The entries are read from index 1, while renderShape takes the count from 0; the two
        // must keep this distance.
        const OfficeArtShape& shape = list->entries[i + 1];
        OfficeArtAnchor a;
        // Only top-level shapes are started here; deeper ones are placed by their group. A shape
        // without a usable anchor is left out.
        if (shape.level != 1 || !anchorOf(shape, &a))
            continue;
        ERR_TRY(OfficeArt_renderShape(document, page, w->group, list, static_cast<std::int32_t>(i), &a, 0));
    }
    return Err_none;
}

// Makes no claim by MIME type, so the choice rests on the bytes seen by sniff.
ErrorNumber mimeScore(EngineContext*, Importer*, const char16_t*, std::int32_t* score)
{
    *score = 0;
    return Err_none;
}

ErrorNumber sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    *score = 0;
    ERR_TRY(Importer_sniffWindow(stream, 8, &window, &length));
    static constexpr std::uint8_t k_magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Compares the 8-byte signature of a compound file. It does not tell a presentation from other
    // compound files; a file without the presentation stream fails later, in load.
    if (length >= 8 && std::equal(k_magic, k_magic + 8, window)) {
        *score = 1000;
        *kind = DocKind_powerPoint;
    }
    return Vfs_consume(stream, 0);
}

// Each step runs only while e is still Err_none, so the first error falls through to the cleanup
// at the end and is the one returned.
ErrorNumber load(EngineContext* ctx, Importer*, void*, VfsHandle* stream, Umo_Document* document, Umo_Node* parent)
{
    Umo_StyleSheet* sheet = nullptr;
    Umo_Node* page = nullptr;
    CompoundFile* file = nullptr;
    Walk w;
    ErrorNumber e = Umo_Document_takeStreamInfo(document, stream);
    if (e == Err_none)
        e = Umo_Document_setKind(document, Umo_DocKind_powerPoint);
    if (e == Err_none) {
        NameDict* names = NameDict_create(k_names);
        e = names == nullptr ? Err_outOfMemory : Umo_Document_setNameDict(document, names);
        // The dictionary is destroyed here only when the document did not accept it.
        if (e != Err_none && names != nullptr)
            NameDict_destroy(names);
    }
    if (e == Err_none)
        e = Umo_StyleSheet_create(ctx, 2, &sheet);
    if (e == Err_none) {
        e = Umo_Document_addStyleSheet(document, sheet);
        if (e != Err_none) {
            // A sheet that was not added is released here; after a successful add this function no
            // longer releases it.
            Umo_StyleSheet_release(sheet);
            sheet = nullptr;
        }
    }
    if (e == Err_none)
        e = CompoundFile_open(stream, &file);
    if (e == Err_none)
        e = CompoundFile_openStream(file, &w.stream, 0, u"PowerPoint Document");
    if (e == Err_none) {
        // The Pictures stream is optional: failing to open it leaves e alone, and the slide is
        // drawn without that stream.
        if (CompoundFile_openStream(file, &w.pictures, 0, u"Pictures") != Err_none)
            w.pictures = nullptr;
        RecordStream records;
        RecordStream_initCompoundFile(&records, w.stream);
        e = OfficeArt_forEachChild(&records, CompoundFile_size(w.stream), record, &w);
    }
    Umo_Rule* rule = nullptr;
    if (e == Err_none)
        e = Umo_Rule_create(&rule);
    if (e == Err_none) {
        e = Umo_Rule_addClassPart(rule, k_tagPage);
        Umo_Property p{};
        Umo_Property_setLength(&p, UmoProp_width, inches(w.size[0]));
        if (e == Err_none)
            e = Umo_Rule_addProperty(rule, &p);
        Umo_Property_setLength(&p, UmoProp_height, inches(w.size[1]));
        if (e == Err_none)
            e = Umo_Rule_addProperty(rule, &p);
    }
    if (e == Err_none)
        e = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    if (e == Err_none)
        e = Umo_Node_create(document, parent, Umo_Insert_lastChild, k_tagPage, &page);
    // Without a drawing group there are no shapes, and the sized page remains empty.
    if (e == Err_none && w.group != nullptr) {
        Rules rules{document, sheet, 1};
        e = drawSlide(document, page, &w, &rules);
    }
    Umo_Node_release(document, page);
    // The lists go before the group, because freeing them needs it; the streams follow, and the
    // file they belong to is closed after them.
    for (OfficeArtShapeList* list : w.slides)
        OfficeArt_freeShapeListAndBlips(w.group, list);
    OfficeArt_dropDrawingGroup(w.group);
    (void)CompoundFile_closeStream(&w.pictures);
    (void)CompoundFile_closeStream(&w.stream);
    CompoundFile_close(&file);
    (void)Vfs_close(stream);
    return e;
}

void release(EngineContext*, Importer*) {}

ErrorNumber fill(EngineContext*, Importer* record, void*)
{
    record->mimeScore = mimeScore;
    record->sniff = sniff;
    record->load = load;
    record->release = release;
    record->enabled = 1;
    return Err_none;
}

}  // namespace

ErrorNumber NimboDrawings_register(EngineContext* ctx, int slide)
{
    // Stored before registering, so a load started afterwards finds the number.
    g_slide = slide;
    return Importer_register(ctx, fill);
}
