// Office drawings: a drawing's group tree read into a flat shape list, the
// property tables and their lookups, and the one shape of a Word inline
// picture.
#include <cstdio>
#include <cstring>

#include "office/office_art.h"
#include "office/office_art_internal.h"
#include "platform/heap.h"

namespace {

// Walks the records of a drawing and flattens its tree of nested groups into one list of shapes,
// slot 0 for the background and the others from slot 1 in the order met. A walk over child records
// calls back for the drawing, for a group or for a shape, and each callback gets its state through
// a context pointer. Group contexts live on the stack and link to their parents, so a shape can be
// placed in the right coordinate box. Property tables are parsed separately from the record's
// bytes, then searched by id, optionally falling back to a master shape in the same list.
constexpr std::uint32_t k_minShapes = 8;
// Bounds on the capacity a drawing asks for, so a tiny or absurd count in the data still gives a
// workable allocation.
constexpr std::uint32_t k_maxShapes = 4000;
// The op of this property is a blip number counted from 1; zero means no blip.
constexpr std::uint32_t k_pib = 260;
// The op of this property is the shapeId of another shape in the list, from which absent
// properties are taken.
constexpr std::uint32_t k_hspMaster = 769;

// One group container being read (or the drawing itself, outside any group).
struct GroupContext {
    // Null for the drawing's own context and for the background; otherwise it points into a
    // calling frame that outlives this context.
    GroupContext* parent;
    OfficeArtShapeList* list;
    OfficeArtDrawingGroup* group;
    std::int32_t depth;  // of the group's members; -1 for the background shape
    // All zero until the group's own shape has delivered its box, so members met before that shape
    // get zero anchors.
    std::int32_t box[4]; // left, top, width, height of the group's coordinate space
};

// Carries both the group state and the slot being filled through the walk's single data pointer.
struct ShapeRead {
    GroupContext* context;
    OfficeArtShape* entry;
};

// Releases what a slot owns and resets it to empty, leaving no stale pointers behind. The slot
// itself belongs to the list's entries array.
void freeShape(OfficeArtShape* shape)
{
    OfficeArt_freePropertyTable(shape->properties);
    Heap_free(shape->clientTextbox.data);
    Heap_free(shape->clientData.data);
    Heap_free(shape->clientAnchor.data);
    Heap_free(shape->tertiaryData.data);
    Heap_free(shape->tertiary);
    *shape = OfficeArtShape{};
}

// Allocates one slot more than capacity, because slot 0 is kept for the background and is not
// counted. The slots start zeroed, which lets the free routine visit those that were never filled.
// On failure nothing stays allocated and the result is null.
[[nodiscard]] ErrorNumber newShapeList(std::uint32_t capacity, OfficeArtShapeList** out)
{
    *out = nullptr;
    auto* list = static_cast<OfficeArtShapeList*>(Heap_calloc(1, sizeof(OfficeArtShapeList)));
    if (list == nullptr)
        return Err_outOfMemory;
    list->entries = static_cast<OfficeArtShape*>(Heap_calloc(std::size_t(capacity) + 1, sizeof(OfficeArtShape)));
    if (list->entries == nullptr) {
        Heap_free(list);
        return Err_outOfMemory;
    }
    list->capacity = capacity;
    *out = list;
    return Err_none;
}

// Saturates instead of wrapping: a far-off anchor in a box one unit wide can give a quotient well
// beyond 32 bits.
std::int32_t clampFraction(std::int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return std::int32_t(value);
}

// A client record's bytes: copied whole, or asked of the importer when the
// record is empty.
[[nodiscard]] ErrorNumber readClientRecord(GroupContext* context, const OfficeArtRecordHeader& header,
                                           OfficeArtClientBytes* field)
{
    // A repeated record replaces the earlier one, so the old bytes go first. The field is cleared
    // before anything can fail, otherwise freeing the list after an error would free the same
    // bytes twice.
    Heap_free(field->data);
    *field = OfficeArtClientBytes{};
    OfficeArtDrawingGroup* group = context->group;
    if (header.length == 0)
        return group->clientCallback(group->user, field);
    ERR_TRY(OfficeArt_readData(&group->main, header.length, &field->data));
    field->length = header.length;
    return Err_none;
}

// Fills one slot from the children of a shape container. Order matters for the anchor: it needs
// the flags from the fsp record and the box from the fspgr record, so both must have been read by
// then. Record types not handled here are passed over without error.
ErrorNumber shapeRecord(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* read = static_cast<ShapeRead*>(data);
    GroupContext* context = read->context;
    OfficeArtShape* entry = read->entry;
    RecordStream* stream = &context->group->main;
    switch (header->type) {
    case OfficeArt_fspgr: {
        std::uint8_t bytes[16];
        ERR_TRY(RecordStream_read(stream, bytes, sizeof bytes));
        const std::int32_t left = std::int32_t(OfficeArt_read32(bytes));
        const std::int32_t top = std::int32_t(OfficeArt_read32(bytes + 4));
        const std::int32_t right = std::int32_t(OfficeArt_read32(bytes + 8));
        const std::int32_t bottom = std::int32_t(OfficeArt_read32(bytes + 12));
        context->box[0] = left;
        context->box[1] = top;
        // Subtracting as unsigned makes extreme corners wrap instead of overflowing a signed
        // value. If right lies left of left, the width comes out negative, and the anchor division
        // copes with that.
        context->box[2] = std::int32_t(std::uint32_t(right) - std::uint32_t(left));
        context->box[3] = std::int32_t(std::uint32_t(bottom) - std::uint32_t(top));
        return Err_none;
    }
    case OfficeArt_fsp: {
        std::uint8_t bytes[8];
        ERR_TRY(RecordStream_read(stream, bytes, sizeof bytes));
        // The shape's type is not in the record body; it travels in the instance field of the
        // header.
        entry->shapeType = header->instance;
        entry->shapeId = OfficeArt_read32(bytes);
        entry->flags = OfficeArt_read32(bytes + 4) & 0xFFF;
        return Err_none;
    }
    case OfficeArt_fopt: {
        OfficeArt_freePropertyTable(entry->properties);
        // Cleared before the read, so that an error on the way out does not leave a freed table in
        // the slot for the list's cleanup to free again.
        entry->properties = nullptr;
        std::uint8_t* bytes = nullptr;
        ERR_TRY(OfficeArt_readData(stream, header->length, &bytes));
        entry->properties = OfficeArt_parseProperties(bytes, header->length, header->instance);
        Heap_free(bytes);
        // The parser returns null solely when memory runs out; malformed properties still yield a
        // table.
        return entry->properties != nullptr ? Err_none : Err_outOfMemory;
    }
    case OfficeArt_childAnchor: {
        std::uint8_t bytes[16];
        ERR_TRY(RecordStream_read(stream, bytes, sizeof bytes));
        // A group's own shape is placed in its parent group's box; the
        // members in their group's.
        const std::int32_t* box = context->box;
        static const std::int32_t k_noBox[4] = {0, 0, 0, 0};
        if (entry->flags & OfficeArtShape_group)
            box = context->parent != nullptr ? context->parent->box : k_noBox;
        const std::int64_t left = std::int32_t(OfficeArt_read32(bytes));
        const std::int64_t top = std::int32_t(OfficeArt_read32(bytes + 4));
        const std::int64_t right = std::int32_t(OfficeArt_read32(bytes + 8));
        const std::int64_t bottom = std::int32_t(OfficeArt_read32(bytes + 12));
        const std::int64_t bw = box[2];
        const std::int64_t bh = box[3];
        // Position and size become 16.16 fractions of the box. With a box left of 1000 and width
        // of 2000, an anchor left of 1500 gives 500 * 65536 / 2000 = 16384, a quarter of the way
        // across. The 64-bit operands keep the product from overflowing, and a box with no extent
        // gives 0 rather than a division by zero.
        entry->childAnchor[0] = bw != 0 ? clampFraction((left - box[0]) * 65536 / bw) : 0;
        entry->childAnchor[1] = bh != 0 ? clampFraction((top - box[1]) * 65536 / bh) : 0;
        entry->childAnchor[2] = bw != 0 ? clampFraction((right - left) * 65536 / bw) : 0;
        entry->childAnchor[3] = bh != 0 ? clampFraction((bottom - top) * 65536 / bh) : 0;
        return Err_none;
    }
    case OfficeArt_clientTextbox:
        return readClientRecord(context, *header, &entry->clientTextbox);
    case OfficeArt_clientData:
        return readClientRecord(context, *header, &entry->clientData);
    case OfficeArt_clientAnchor:
        return readClientRecord(context, *header, &entry->clientAnchor);
    case OfficeArt_tertiaryFopt: {
        ERR_TRY(readClientRecord(context, *header, &entry->tertiaryData));
        const OfficeArtClientBytes& raw = entry->tertiaryData;
        // The raw bytes are kept in any case; they are decoded just when they divide into whole
        // 6-byte entries and no array exists yet. Twelve bytes, for example, make two entries of a
        // 16-bit id word and a 32-bit value.
        if (raw.length % 6 != 0 || entry->tertiary != nullptr || raw.length == 0)
            return Err_none;
        const std::uint32_t count = raw.length / 6;
        entry->tertiary =
            static_cast<OfficeArtTertiaryProperty*>(Heap_calloc(count, sizeof(OfficeArtTertiaryProperty)));
        if (entry->tertiary == nullptr)
            return Err_outOfMemory;
        for (std::uint32_t i = 0; i < count; ++i) {
            entry->tertiary[i].idWord = OfficeArt_read16(raw.data + 6 * i);
            entry->tertiary[i].value = OfficeArt_read32(raw.data + 6 * i + 2);
        }
        entry->tertiaryCount = count;
        return Err_none;
    }
    default:
        return Err_none;
    }
}

[[nodiscard]] ErrorNumber readShape(GroupContext* context, OfficeArtShape* entry, std::uint32_t length)
{
    ShapeRead read{context, entry};
    return OfficeArt_forEachChild(&context->group->main, length, shapeRecord, &read);
}

[[nodiscard]] ErrorNumber readGroupContainer(GroupContext* parent, std::uint32_t length);

// Handles one member of a group: a shape goes into the next free slot, a nested group recurses
// through readGroupContainer with this context as its parent.
ErrorNumber groupChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* context = static_cast<GroupContext*>(data);
    OfficeArtShapeList* list = context->list;
    if (header->type == OfficeArt_spContainer) {
        if (list->count >= list->capacity)
            return Err_none;  // a full list ignores the shape
        // Slot 0 belongs to the background, so with count at 0 the first shape lands in slot 1.
        // The count rises after a successful read, which keeps a half-read shape out of the
        // counted range.
        OfficeArtShape* entry = &list->entries[list->count + 1];
        ERR_TRY(readShape(context, entry, header->length));
        // A group's own shape sits inside its container but ranks with the group's siblings. In an
        // outermost group, depth is 1: its own shape gets level 0 and its members level 1.
        entry->level = (entry->flags & OfficeArtShape_group) ? context->depth - 1 : context->depth;
        list->count++;
        return Err_none;
    }
    if (header->type == OfficeArt_spgrContainer)
        return readGroupContainer(context, header->length);
    return Err_none;
}

ErrorNumber readGroupContainer(GroupContext* parent, std::uint32_t length)
{
    // The new group inherits the list and drawing group but starts with an empty box, one level
    // deeper than its parent.
    GroupContext context{parent, parent->list, parent->group, parent->depth + 1, {0, 0, 0, 0}};
    // Groups nested deeper than any drawing needs are skipped with their
    // shapes, so that a hostile file cannot recurse without end.
    if (context.depth > OfficeArt_maxGroupDepth)
        return Err_none;
    return OfficeArt_forEachChild(&parent->group->main, length, groupChild, &context);
}

// State for a whole drawing. The list stays null until the FDG record creates it, so it also tells
// whether that record has been seen.
struct DrawingRead {
    GroupContext top;
    bool groupRead;
};

// Dispatches the drawing's top-level records. The FDG record has to come before any shapes, since
// it creates the list they go into; a container met earlier ends the read with an error. Just the
// first group container is read, and later ones are ignored.
ErrorNumber drawingChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* read = static_cast<DrawingRead*>(data);
    GroupContext* top = &read->top;
    switch (header->type) {
    case OfficeArt_fdg: {
        std::uint8_t bytes[8];
        ERR_TRY(RecordStream_read(&top->group->main, bytes, sizeof bytes));
        if (top->list != nullptr)
            return Err_none;  // a drawing has one FDG: a second would drop the shapes read
        std::uint32_t capacity = OfficeArt_read32(bytes);
        // A count of 3 is raised to 8 and one of 100000 is cut to 4000; shapes beyond the capacity
        // are dropped by groupChild.
        capacity = capacity < k_minShapes ? k_minShapes : capacity > k_maxShapes ? k_maxShapes : capacity;
        return newShapeList(capacity, &top->list);
    }
    case OfficeArt_spgrContainer:
        if (top->list == nullptr)
            return Err_artNoDrawingRecord;
        if (read->groupRead)
            return Err_none;
        read->groupRead = true;
        return readGroupContainer(top, header->length);
    case OfficeArt_spContainer: {
        if (top->list == nullptr)
            return Err_artNoDrawingRecord;
        // The background belongs to no group, so it gets a context without parent or box, and its
        // child anchor comes out as zeros. It goes to slot 0 and leaves the count alone.
        GroupContext background{nullptr, top->list, top->group, -1, {0, 0, 0, 0}};
        OfficeArtShape* entry = &top->list->entries[0];
        ERR_TRY(readShape(&background, entry, header->length));
        entry->level = -1;
        return Err_none;
    }
    default:
        return Err_none;
    }
}

bool isUtf16Property(std::uint32_t id)
{
    return id == 192 || id == 197 || id == 261 || id == 272 || id == 391 || id == 454 || id == 896 || id == 897;
}

}  // namespace

// ---------------------------------------------------------------------------
// Drawings

ErrorNumber OfficeArt_readDrawing(OfficeArtDrawingGroup* group, OfficeArtShapeList** out)
{
    *out = nullptr;
    if (group == nullptr)
        return Err_nullArgument;
    // The context starts at depth 0 with no list. On success the caller receives the list and must
    // free it; on failure it is freed here and the caller's pointer stays null.
    DrawingRead read{{nullptr, nullptr, group, 0, {0, 0, 0, 0}}, false};
    OfficeArtRecordHeader header;
    ErrorNumber err = OfficeArt_readHeader(&group->main, &header);
    if (err == 0)
        err = OfficeArt_forEachChild(&group->main, header.length, drawingChild, &read);
    // A drawing without an FDG record holds no shapes: its list is empty
    // rather than missing, so that no caller meets a null list on success.
    if (err == 0 && read.top.list == nullptr)
        err = newShapeList(k_minShapes, &read.top.list);
    if (err != 0) {
        OfficeArt_freeShapeList(read.top.list);
        return err;
    }
    *out = read.top.list;
    return Err_none;
}

// Reads the data in two passes from the stream's current position: first past the shape container
// to load the picture entry behind it, then back to the start for the shape itself. The caller
// gets a drawing group that holds both.
ErrorNumber OfficeArt_readInlineShape(EngineContext* engine, CompoundFileStream* stream,
                                      OfficeArtDrawingGroup** out, OfficeArtRuleCallback rule,
                                      OfficeArtShapeCallback shape, void* user)
{
    *out = nullptr;
    if (stream == nullptr)
        return Err_artNoStream;
    RecordStream main;
    RecordStream_initCompoundFile(&main, stream);
    RecordStream none;
    RecordStream_initNone(&none);
    OfficeArtDrawingGroup* group = nullptr;
    ERR_TRY(OfficeArt_allocDrawingGroup(engine, &main, &none, &group, rule, shape, nullptr, user));
    OfficeArtShapeList* list = nullptr;
    const std::uint32_t start = RecordStream_tell(&group->main);
    OfficeArtRecordHeader container;
    OfficeArtRecordHeader fbse;
    ErrorNumber err = OfficeArt_readHeader(&group->main, &container);
    if (err == 0) {
        // The sum is made in 64 bits because a large length could wrap a 32-bit offset back into
        // earlier data. A container of 200 bytes starting at 68 ends at 68 + 8 + 200 = 276.
        const std::uint64_t after = std::uint64_t(start) + 8 + container.length;
        err = after > 0xFFFFFFFFu ? Err_cfbSeekPastEnd : RecordStream_seek(&group->main, std::uint32_t(after), 0);
    }
    // The FBSE after the shape is read as a store of one entry whose BLIP
    // follows it inline.
    if (err == 0)
        err = OfficeArt_readHeader(&group->main, &fbse);
    // Steps back over the 8-byte header just read, so that the store reader meets the entry's
    // header again as its first record.
    if (err == 0)
        err = RecordStream_seek(&group->main, std::uint32_t(-8), 1);
    if (err == 0) {
        fbse.instance = 1;
        err = OfficeArt_readBlipStore(group, fbse);
    }
    if (err == 0)
        err = RecordStream_seek(&group->main, start, 0);
    // Capacity 1 suffices for the single shape, which takes slot 1 behind the unused background
    // slot.
    if (err == 0)
        err = newShapeList(1, &list);
    if (err == 0)
        err = OfficeArt_readHeader(&group->main, &container);
    if (err == 0)
        err = RecordStream_seek(&group->main, std::uint32_t(-8), 1);
    if (err == 0) {
        GroupContext top{nullptr, list, group, 0, {0, 0, 0, 0}};
        // The stream again stands before the container's header, and the 8 extra bytes cover it.
        // The walk therefore sees the container as the one child of an imagined group, and
        // groupChild reads it like any other shape.
        const std::uint64_t length = std::uint64_t(container.length) + 8;
        err = readGroupContainer(&top, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(length));
    }
    if (err != 0) {
        OfficeArt_freeShapeList(list);
        OfficeArt_dropDrawingGroup(group);
        return err;
    }
    // From here on the group carries the list. Until this point the two are separate, which is why
    // the error path releases both.
    group->ownShapes = list;
    *out = group;
    return Err_none;
}

void OfficeArt_freeShapeList(OfficeArtShapeList* list)
{
    if (list == nullptr)
        return;
    // Every slot, not just the counted ones: a shape whose read failed part
    // way may hold records.
    for (std::uint32_t i = 0; i <= list->capacity; ++i)
        freeShape(&list->entries[i]);
    Heap_free(list->entries);
    Heap_free(list);
}

// Gives back the pictures the counted shapes refer to, then frees the list. The order is fixed:
// the blip numbers are stored in the property tables that the second step destroys. Without a
// group, just the list is freed.
void OfficeArt_freeShapeListAndBlips(OfficeArtDrawingGroup* group, OfficeArtShapeList* list)
{
    if (list == nullptr)
        return;
    for (std::uint32_t i = 1; group != nullptr && i <= list->count; ++i) {
        const OfficeArtProperty* pib = OfficeArt_getProperty(k_pib, list->entries[i].properties);
        // Numbers outside 1 to blipCount are ignored; op 3 releases the blip at index 2.
        if (pib != nullptr && pib->op >= 1 && pib->op <= group->blipCount)
            OfficeArt_releaseBlip(group, pib->op - 1);
    }
    OfficeArt_freeShapeList(list);
}

// ---------------------------------------------------------------------------
// Properties

const OfficeArtProperty* OfficeArt_getProperty(std::uint32_t id, const OfficeArtPropertyTable* table)
{
    // Binary search, which requires the table's ids to be in ascending order. An empty table must
    // be turned away first, as the range test below reads its first and last entries.
    if (table == nullptr || table->count == 0)
        return nullptr;
    const OfficeArtProperty* properties = table->properties;
    if (id < properties[0].id || id > properties[table->count - 1].id)
        return nullptr;
    std::uint32_t low = 0;
    std::uint32_t high = table->count;
    // The id, if present, lies in the half-open range from low to high, so high can start at count
    // and the loop ends once the range is empty.
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (properties[middle].id == id)
            return &properties[middle];
        if (properties[middle].id < id)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

// The shape's own property wins; failing that, the one of its master shape is returned. The lookup
// goes one step: a master's own master is not followed. A null list limits the search to the given
// table.
const OfficeArtProperty* OfficeArt_getPropertyWithMaster(std::uint32_t id, const OfficeArtPropertyTable* table,
                                                         const OfficeArtShapeList* list)
{
    const OfficeArtProperty* found = OfficeArt_getProperty(id, table);
    if (found != nullptr || list == nullptr)
        return found;
    const OfficeArtProperty* master = OfficeArt_getProperty(k_hspMaster, table);
    if (master == nullptr)
        return nullptr;
    // Starts at 1, so the background cannot serve as a master. The first shape with the matching
    // id decides the result, even when it lacks the property.
    for (std::uint32_t i = 1; i <= list->count; ++i) {
        if (list->entries[i].shapeId == master->op)
            return OfficeArt_getProperty(id, list->entries[i].properties);
    }
    return nullptr;
}

// Builds a table in two passes: first the fixed 6-byte entries, then the variable data that
// complex entries point to. A null result means memory ran out; a record without entries gives a
// valid table with count 0. The caller keeps the input bytes and owns the table.
OfficeArtPropertyTable* OfficeArt_parseProperties(const std::uint8_t* data, std::uint32_t length,
                                                  std::uint32_t count)
{
    auto* table = static_cast<OfficeArtPropertyTable*>(Heap_calloc(1, sizeof(OfficeArtPropertyTable)));
    if (table == nullptr)
        return nullptr;
    // The announced count is not trusted beyond the data: 20 bytes with a count of 5 hold 20 / 6 =
    // 3 whole entries, so 3 are read.
    const std::uint32_t fit = length / 6;
    const std::uint32_t n = count < fit ? count : fit;
    if (n == 0)
        return table;
    table->properties = static_cast<OfficeArtProperty*>(Heap_calloc(n, sizeof(OfficeArtProperty)));
    if (table->properties == nullptr) {
        Heap_free(table);
        return nullptr;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint16_t opid = OfficeArt_read16(data + 6 * i);
        OfficeArtProperty& property = table->properties[i];
        property.id = opid & 0x3FFF;
        // The top two bits of the id word give the kind and the other 14 the id. For 0xC145 the id
        // is 0x145 and the kind 3, which is stored as complex so that later tests need compare
        // with one value.
        const std::uint8_t kind = std::uint8_t(opid >> 14);
        property.kind = kind == 3 ? std::uint8_t(OfficeArtProperty_complex) : kind;
        property.op = OfficeArt_read32(data + 6 * i + 2);
    }
    // Set before any complex data are attached, because freePropertyTable walks this count when an
    // allocation below fails.
    table->count = n;
    // The complex data follow the whole array, in the order of the complex
    // entries; each takes op bytes of what is left.
    std::uint64_t at = std::uint64_t(count) * 6;
    // The offset comes from the announced count, not the entries that fit. If the array alone is
    // longer than the record, nothing is left for complex data and the cursor rests at the end.
    std::uint32_t left = at < length ? std::uint32_t(length - at) : 0;
    const std::uint8_t* cursor = data + (at < length ? at : length);
    for (std::uint32_t i = 0; i < n; ++i) {
        OfficeArtProperty& property = table->properties[i];
        if (property.kind != OfficeArtProperty_complex || property.op == 0)
            continue;
        const std::uint32_t op = property.op;
        // What the cursor will move by, held to the bytes left. It is applied even when a value is
        // rejected, so the following complex entries still find their own data.
        std::uint32_t taken = op < left ? op : left;
        if (isUtf16Property(property.id) || property.id == 193) {
            // A string that runs past the data is left out, and its property keeps a null complex
            // pointer.
            if (op <= left) {
                if (property.id == 193) {
                    auto* text = static_cast<char*>(Heap_alloc(std::size_t(op) + 1));
                    if (text == nullptr) {
                        OfficeArt_freePropertyTable(table);
                        return nullptr;
                    }
                    std::memcpy(text, cursor, op);
                    text[op] = 0;
                    property.complex = text;
                } else {
                    // Half the byte length, rounded down: an op of 7 gives 3 units plus the
                    // terminator, while the cursor still moves 7 bytes.
                    const std::uint32_t units = op / 2;
                    auto* text = static_cast<char16_t*>(Heap_alloc((std::size_t(units) + 1) * sizeof(char16_t)));
                    if (text == nullptr) {
                        OfficeArt_freePropertyTable(table);
                        return nullptr;
                    }
                    for (std::uint32_t u = 0; u < units; ++u)
                        text[u] = char16_t(OfficeArt_read16(cursor + 2 * u));
                    text[units] = 0;
                    property.complex = text;
                }
            }
        } else {
            // An array whose header or elements run past the data is left
            // out (the property keeps no array): a broken property is no
            // reason to lose the shape, let alone the drawing.
            if (left < 6) {
                cursor += taken;
                left -= taken;
                continue;
            }
            const std::uint32_t elements = OfficeArt_read16(cursor);
            const std::uint32_t allocated = OfficeArt_read16(cursor + 2);
            const std::uint16_t size = OfficeArt_read16(cursor + 4);
            // 0xFFF0: elements of 8 bytes kept as their low 4 bytes.
            std::uint64_t elementSize = size == 0xFFF0 ? 4 : size;
            // The size field gives no usable element size here, so it is worked out from the
            // length. With op 46 and 5 allocated elements, the body is 46 - 6 = 40 bytes and each
            // element 8. With none allocated, the whole body counts as one element's size.
            if (size == 0 || ((size & 0x8000) != 0 && size != 0xFFF0)) {
                const std::uint32_t body = op > 6 ? op - 6 : op;
                elementSize = allocated != 0 ? body / allocated : body;
            }
            // Computed in 64 bits, since a 16-bit count times a derived 32-bit size can exceed 32
            // bits. Four elements of 6 bytes make 24: an op of 24 then omits the header and 30
            // bytes are taken, whereas an op of 30 already includes it.
            const std::uint64_t bytes = elements * elementSize;
            // The length counts the array's 6-byte header and its elements;
            // some writers count the elements only, and their next complex
            // value follows the header and elements all the same.
            if (bytes == op && std::uint64_t(op) + 6 <= left)
                taken = op + 6;
            // The elements must fit both the remaining data and this property's share of it. At
            // least 6 bytes are known to be left, so the subtraction cannot wrap.
            if (bytes > left - 6 || bytes + 6 > taken) {
                cursor += taken;
                left -= taken;
                continue;
            }
            // Header and elements share one block, with elements pointing just behind the header.
            // A single free of the complex pointer thus releases both, as it does for the strings.
            auto* array = static_cast<OfficeArtArray*>(Heap_alloc(sizeof(OfficeArtArray) + std::size_t(bytes)));
            if (array == nullptr) {
                OfficeArt_freePropertyTable(table);
                return nullptr;
            }
            array->count = elements;
            array->elementSize = std::uint32_t(elementSize);
            array->elements = reinterpret_cast<std::uint8_t*>(array + 1);
            if (bytes > 0)
                std::memcpy(array->elements, cursor + 6, std::size_t(bytes));
            property.complex = array;
        }
        cursor += taken;
        left -= taken;
    }
    return table;
}

// Also used on tables abandoned halfway through parsing, where entries not yet reached still have
// null complex pointers from the zeroed allocation.
void OfficeArt_freePropertyTable(OfficeArtPropertyTable* table)
{
    if (table == nullptr)
        return;
    for (std::uint32_t i = 0; i < table->count; ++i)
        Heap_free(table->properties[i].complex);
    Heap_free(table->properties);
    Heap_free(table);
}
