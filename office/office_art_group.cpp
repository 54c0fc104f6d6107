// Office drawings: record headers, the child walk, the drawing group with its
// drawing-group record and BLIP store, and loading BLIPs.
#include <cstring>

#include "engine/document/style.h"
#include "image/image_manager.h"
#include "net/vfs.h"
#include "office/office_art.h"
#include "office/office_art_internal.h"
#include "platform/heap.h"

// ---------------------------------------------------------------------------
// Records

void OfficeArt_parseHeader(const std::uint8_t bytes[8], OfficeArtRecordHeader* header)
{
    // The first two bytes pack a 4-bit version below a 12-bit instance, low byte first: bytes A0
    // 46 give version 0 and instance 0x46A.
    header->version = bytes[0] & 0x0F;
    header->instance = std::uint16_t(bytes[1] << 4 | bytes[0] >> 4);
    header->type = std::uint16_t(bytes[3] << 8 | bytes[2]);
    header->length = OfficeArt_read32(bytes + 4);
}

// Leaves the stream just after the 8 header bytes, at the record's data. When the read fails, the
// header stays zeroed.
ErrorNumber OfficeArt_readHeader(RecordStream* stream, OfficeArtRecordHeader* header)
{
    *header = OfficeArtRecordHeader{};
    std::uint8_t bytes[8];
    ERR_TRY(RecordStream_read(stream, bytes, sizeof bytes));
    OfficeArt_parseHeader(bytes, header);
    return Err_none;
}

void OfficeArt_stopIteration(OfficeArtChildWalk* walk)
{
    // Only raises a flag. OfficeArt_forEachChild tests it after the callback returns, still moves
    // to the container's end and returns the callback's own result.
    walk->stop = true;
}

// Expects the stream just after the container's header, at its first child. The callback may leave
// the stream anywhere, since each next child is found from start and used. A nonzero callback
// result ends the walk and is returned, whereas a failed header read or seek returns at once
// without moving to the container's end.
ErrorNumber OfficeArt_forEachChild(RecordStream* stream, std::uint32_t length, OfficeArtChildCallback callback,
                                   void* data)
{
    const std::uint32_t start = RecordStream_tell(stream);
    if (length == 0)
        return RecordStream_seek(stream, start, 0);
    OfficeArtChildWalk walk{stream, false};
    // Counted in 64 bits: a child's length cannot wrap the count back into
    // the container.
    std::uint64_t used = 0;
    ErrorNumber result = Err_none;
    while (used < length) {
        OfficeArtRecordHeader header;
        ERR_TRY(OfficeArt_readHeader(stream, &header));
        // The 8 bytes are the child's own header, which its length leaves out: children of 10 and
        // 20 bytes bring used to 18 and then 46.
        used += std::uint64_t(header.length) + 8;
        result = callback(data, &walk, &header, used);
        // After the last child no seek is needed here, as the stream is placed at the container's
        // end below.
        if (result != 0 || walk.stop || used >= length)
            break;
        ERR_TRY(RecordStream_seek(stream, std::uint32_t(start + used), 0));
    }
    // The container's end; one that claims more than the stream holds ends
    // with the stream.
    if (std::uint64_t(start) + length > 0xFFFFFFFFu || RecordStream_seek(stream, start + length, 0) != 0)
        (void)RecordStream_seek(stream, 0, 2);
    return result;
}

// ---------------------------------------------------------------------------
// Reading record data

ErrorNumber OfficeArt_readData(RecordStream* stream, std::uint32_t length, std::uint8_t** data)
{
    *data = nullptr;
    // An empty record succeeds with null data, so callers have to test the length or the pointer
    // before reading bytes. Otherwise the buffer belongs to the caller, who frees it with
    // Heap_free.
    if (length == 0)
        return Err_none;
    // Nothing is allocated for bytes the stream does not hold.
    ERR_TRY(RecordStream_checkLeft(stream, length));
    auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(length));
    if (bytes == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = RecordStream_read(stream, bytes, length);
    if (err != 0) {
        Heap_free(bytes);
        return err;
    }
    *data = bytes;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Drawing groups

namespace {

// Stands in when no rule callback was given. It has to free the rule, since the code calling it
// has handed it over, and it reports an error because no style was made.
ErrorNumber defaultRule(void*, Umo_Rule* rule, std::uint32_t* styleId)
{
    Umo_Rule_free(rule);  // the callback takes the rule over
    if (styleId != nullptr)
        *styleId = 0;
    return Err_artNoRuleCallback;
}

ErrorNumber defaultShape(void*, Umo_Node*, OfficeArtShape*, OfficeArtAnchor*, std::int32_t)
{
    return Err_none;
}

ErrorNumber defaultClient(void*, OfficeArtClientBytes*)
{
    return Err_none;
}

void freeDgg(OfficeArtDggTable* dgg)
{
    if (dgg == nullptr)
        return;
    // Each cluster owns its shape list, so the lists go before the array that points to them.
    for (std::uint32_t i = 0; i < dgg->clusterCount; ++i)
        OfficeArt_freeShapeList(dgg->clusters[i].shapes);
    Heap_free(dgg->clusters);
    Heap_free(dgg);
}

// The Dgg record: its 16-byte head, then cidcl - 1 clusters of 8 bytes, as
// many as the record holds.
ErrorNumber readDgg(OfficeArtDrawingGroup* group, const OfficeArtRecordHeader& header)
{
    // A further record replaces the table of an earlier one. Clearing the pointer first means that
    // a failure below leaves the group with no table rather than a freed one.
    freeDgg(group->dgg);
    group->dgg = nullptr;
    if (header.length == 0)
        return Err_none;
    std::uint8_t* data = nullptr;
    ERR_TRY(OfficeArt_readData(&group->main, header.length, &data));
    auto* dgg = static_cast<OfficeArtDggTable*>(Heap_calloc(1, sizeof(OfficeArtDggTable)));
    if (dgg == nullptr) {
        Heap_free(data);
        return Err_outOfMemory;
    }
    std::uint8_t head[16] = {};
    // A record shorter than 16 bytes fills only the front of the zeroed head, and the remaining
    // fields read as 0.
    std::memcpy(head, data, header.length < 16 ? header.length : 16);
    dgg->largestShapeId = OfficeArt_read32(head);
    const std::uint32_t cidcl = OfficeArt_read32(head + 4);
    dgg->shapesSaved = OfficeArt_read32(head + 8);
    dgg->drawingCount = OfficeArt_read32(head + 12);
    std::uint32_t clusters = cidcl > 0 ? cidcl - 1 : 0;
    const std::uint32_t room = header.length > 16 ? (header.length - 16) / 8 : 0;
    // The stated count is cut to what the record holds, which keeps the reads below inside data. A
    // 40-byte record claiming 8 clusters has room for (40 - 16) / 8 = 3.
    if (clusters > room)
        clusters = room;
    if (clusters > 0) {
        dgg->clusters = static_cast<OfficeArtDggCluster*>(Heap_calloc(clusters, sizeof(OfficeArtDggCluster)));
        if (dgg->clusters == nullptr) {
            Heap_free(data);
            Heap_free(dgg);
            return Err_outOfMemory;
        }
        for (std::uint32_t i = 0; i < clusters; ++i) {
            dgg->clusters[i].drawingId = OfficeArt_read32(data + 16 + 8 * i);
            dgg->clusters[i].currentShapeId = OfficeArt_read32(data + 20 + 8 * i);
        }
    }
    dgg->clusterCount = clusters;
    Heap_free(data);
    // Handed to the group only when complete, so the failure paths above need to free just the
    // local pieces.
    group->dgg = dgg;
    return Err_none;
}

// Adds one entry to the store for each FBSE record and passes over other record types. Nothing of
// the picture itself is read here; the entry only notes where OfficeArt_loadBlip will find it.
ErrorNumber fbseChild(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* group = static_cast<OfficeArtDrawingGroup*>(data);
    if (header->type != OfficeArt_fbse)
        return Err_none;
    std::uint8_t fbse[36];
    ERR_TRY(RecordStream_read(&group->main, fbse, sizeof fbse));
    if (group->blipCount == group->blipCapacity) {
        // Writers do not all count their entries in the container's instance:
        // the store grows to the entries the container holds.
        const std::uint32_t capacity = group->blipCapacity < 8 ? 8 : group->blipCapacity * 2;
        // Doubling has wrapped round. The walk stops without an error, so the entries read so far
        // are kept.
        if (capacity <= group->blipCapacity) {
            OfficeArt_stopIteration(walk);
            return Err_none;
        }
        auto* grown = static_cast<OfficeArtBlip*>(Heap_realloc(group->blips, capacity * sizeof(OfficeArtBlip)));
        if (grown == nullptr)
            return Err_outOfMemory;
        group->blips = grown;
        group->blipCapacity = capacity;
    }
    const std::uint8_t type = fbse[0];
    const std::uint32_t size = OfficeArt_read32(fbse + 20);
    const std::uint32_t delay = OfficeArt_read32(fbse + 28);
    // Taken only after any growth, because reallocating may move the array.
    OfficeArtBlip& blip = group->blips[group->blipCount++];
    blip = OfficeArtBlip{};
    blip.size = size;
    // An entry without a picture still takes its place in the store: shapes name BLIPs by
    // position, counted from 1, and leaving it out would shift every later id.
    if (size == 0 || delay == 0xFFFFFFFF) {
        blip.blipType = OfficeArtBlip_none;
        blip.source = group->main;
        blip.offset = delay;
    } else {
        blip.blipType = type;
        // With a separate BLIP stream the stored delay is the picture's offset in it. Without one
        // the picture follows its entry in the main stream, and the 36 bytes just read leave the
        // stream exactly there.
        if (group->blipStream.type != RecordStream_none) {
            blip.source = group->blipStream;
            blip.offset = delay;
        } else {
            blip.source = group->main;
            blip.offset = RecordStream_tell(&group->main);
        }
    }
    blip.kind = blip.blipType == OfficeArtBlip_jpeg ? 1 : blip.blipType == OfficeArtBlip_png ? 2 : 3;
    return Err_none;
}

}  // namespace

ErrorNumber OfficeArt_readBlipStore(OfficeArtDrawingGroup* group, const OfficeArtRecordHeader& header)
{
    // Drops any store read earlier, so a second container replaces the first instead of adding to
    // it.
    OfficeArt_freeBlipStore(group);
    if (header.instance == 0)
        return Err_none;
    // The instance is the writer's entry count and only sizes the first allocation; fbseChild
    // grows the array when more entries turn up. An instance of 0 leaves the store empty without
    // looking at the children.
    group->blips = static_cast<OfficeArtBlip*>(Heap_calloc(header.instance, sizeof(OfficeArtBlip)));
    if (group->blips == nullptr)
        return Err_outOfMemory;
    group->blipCapacity = header.instance;
    ErrorNumber err = OfficeArt_forEachChild(&group->main, header.length, fbseChild, group);
    // A store is kept whole or not at all: an error in one entry discards those before it.
    if (err != 0)
        OfficeArt_freeBlipStore(group);
    return err;
}

namespace {

// Both readers move the group's main stream, the BLIP store with a nested walk of its own. The
// outer walk seeks to the next child afterwards, so they need not restore the position.
ErrorNumber groupChild(void* data, OfficeArtChildWalk*, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* group = static_cast<OfficeArtDrawingGroup*>(data);
    if (header->type == OfficeArt_bstoreContainer)
        return OfficeArt_readBlipStore(group, *header);
    if (header->type == OfficeArt_fdgg)
        return readDgg(group, *header);
    return Err_none;
}

}  // namespace

ErrorNumber OfficeArt_allocDrawingGroup(EngineContext* engine, const RecordStream* main,
                                        const RecordStream* blipStream, OfficeArtDrawingGroup** out,
                                        OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                        OfficeArtClientCallback client, void* user)
{
    *out = nullptr;
    // The zeroed group has no store and no table, which lets OfficeArt_dropDrawingGroup free it at
    // any later stage of a failed load.
    auto* group = static_cast<OfficeArtDrawingGroup*>(Heap_calloc(1, sizeof(OfficeArtDrawingGroup)));
    if (group == nullptr)
        return Err_outOfMemory;
    group->engine = engine;
    group->main = *main;
    if (blipStream != nullptr)
        group->blipStream = *blipStream;
    else
        RecordStream_initNone(&group->blipStream);
    // Missing callbacks are replaced by defaults, so all three pointers are set from here on.
    group->ruleCallback = rule != nullptr ? rule : defaultRule;
    group->shapeCallback = shape != nullptr ? shape : defaultShape;
    group->clientCallback = client != nullptr ? client : defaultClient;
    group->user = user;
    *out = group;
    return Err_none;
}

ErrorNumber OfficeArt_newDrawingGroup(EngineContext* engine, const RecordStream* main,
                                      const RecordStream* blipStream, OfficeArtDrawingGroup** out,
                                      OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                      OfficeArtClientCallback client, void* user)
{
    *out = nullptr;
    OfficeArtDrawingGroup* group = nullptr;
    ERR_TRY(OfficeArt_allocDrawingGroup(engine, main, blipStream, &group, rule, shape, client, user));
    OfficeArtRecordHeader header;
    ErrorNumber err = OfficeArt_readHeader(&group->main, &header);
    if (err == 0)
        err = OfficeArt_forEachChild(&group->main, header.length, groupChild, group);
    if (err != 0) {
        // Frees whatever the walk had already attached, such as a BLIP store read before a later
        // record failed.
        OfficeArt_dropDrawingGroup(group);
        return err;
    }
    *out = group;
    return Err_none;
}

ErrorNumber OfficeArt_openDrawingGroup(EngineContext* engine, CompoundFileStream* stream,
                                       CompoundFileStream* blipStream, OfficeArtDrawingGroup** group,
                                       OfficeArtRuleCallback rule, OfficeArtShapeCallback shape,
                                       OfficeArtClientCallback client, void* user)
{
    *group = nullptr;
    // Checked before any stream is set up; a missing blipStream, by contrast, is allowed and means
    // that pictures are read from the main stream.
    if (stream == nullptr)
        return Err_artNoStream;
    RecordStream main;
    RecordStream_initCompoundFile(&main, stream);
    RecordStream blips;
    if (blipStream != nullptr)
        RecordStream_initCompoundFile(&blips, blipStream);
    else
        RecordStream_initNone(&blips);
    return OfficeArt_newDrawingGroup(engine, &main, &blips, group, rule, shape, client, user);
}

ErrorNumber OfficeArt_openDrawingGroupMem(EngineContext* engine, const void* buffer, std::uint32_t size,
                                          OfficeArtDrawingGroup** group, OfficeArtRuleCallback rule,
                                          OfficeArtShapeCallback shape, OfficeArtClientCallback client, void* user)
{
    *group = nullptr;
    if (buffer == nullptr || size == 0)
        return Err_artNoStream;
    RecordStream main;
    RecordStream_initMemory(&main, buffer, size);
    RecordStream blips;
    // A memory buffer has no separate picture stream, so each BLIP is expected right after its
    // entry in the buffer.
    RecordStream_initNone(&blips);
    return OfficeArt_newDrawingGroup(engine, &main, &blips, group, rule, shape, client, user);
}

void OfficeArt_dropDrawingGroup(OfficeArtDrawingGroup* group)
{
    if (group == nullptr)
        return;
    // The store and table have to go before the group that holds their pointers.
    OfficeArt_freeBlipStore(group);
    freeDgg(group->dgg);
    Heap_free(group);
}

// ---------------------------------------------------------------------------
// BLIPs

namespace {

// The BLIP record instance that belongs to each BLIP type (one identifier).
std::uint16_t expectedInstance(std::uint8_t type)
{
    switch (type) {
    case OfficeArtBlip_emf:
        return 0x3D4;
    case OfficeArtBlip_wmf:
        return 0x216;
    case OfficeArtBlip_pict:
        return 0x542;
    case OfficeArtBlip_jpeg:
        return 0x46A;
    case OfficeArtBlip_png:
        return 0x6E0;
    case OfficeArtBlip_dib:
        return 0x7A8;
    default:
        return 0;
    }
}

}  // namespace

ErrorNumber OfficeArt_loadBlip(OfficeArtDrawingGroup* group, OfficeArtBlip* blip, int makeImage)
{
    // An entry without a BLIP (foDelay 0xFFFFFFFF) has nothing to load: its
    // shapes show no picture.
    if (blip->size == 0 || blip->content != nullptr ||
        (blip->blipType == OfficeArtBlip_none && blip->offset == 0xFFFFFFFF))
        return Err_none;
    // blip->source is the entry's own copy of the stream, so seeking in it starts from the offset
    // noted by fbseChild.
    ERR_TRY(RecordStream_seek(&blip->source, blip->offset, 0));
    OfficeArtRecordHeader header;
    ERR_TRY(OfficeArt_readHeader(&blip->source, &header));
    const std::uint16_t expected = expectedInstance(blip->blipType);
    std::uint32_t start = 0;
    // The data starts after the 8-byte header and one 16-byte identifier, at 24. An instance with
    // its lowest bit flipped marks a second identifier, which moves the start to 40: a JPEG has
    // 0x46A with one and 0x46B with two.
    if (header.instance == expected)
        start = 24;
    else if (header.instance == (expected ^ 1))
        start = 40;
    else
        return Err_artBlipMismatch;
    const bool bitmap = blip->blipType == OfficeArtBlip_jpeg || blip->blipType == OfficeArtBlip_png;
    // Bitmap records have one more byte between the identifiers and the image, so their data
    // starts at 25 or 41. For other types, everything after the identifiers stays in the content.
    if (bitmap)
        ++start;
    // The FBSE's size is the record's: it must cover the identifiers and fit
    // the record the stream holds.
    if (blip->size <= start || blip->size > std::uint64_t(header.length) + 8)
        return Err_artBlipMismatch;
    // A PNG entry of size 1000 with one identifier has 1000 - 25 = 975 bytes of image.
    const std::uint32_t length = blip->size - start;
    ERR_TRY(RecordStream_seek(&blip->source, blip->offset + start, 0));
    std::uint8_t* data = nullptr;
    ERR_TRY(OfficeArt_readData(&blip->source, length, &data));
    if (makeImage && bitmap) {
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_openMemory(data, length, 1, VfsOpen_read, &stream, nullptr, group->engine);
        ImageHandle* image = nullptr;
        if (err == 0)
            err = Image_createFromStream(group->engine, stream, 0, nullptr, nullptr, 0, 0, 796, &image);
        if (err != 0)
            return err;  // the bytes went with the stream
        // A set image also tells OfficeArt_releaseBlip that the bytes belong to the image's stream
        // and must not be freed on their own.
        blip->image = image;
    }
    // Set only after everything has succeeded, so a failed load leaves the entry unloaded and can
    // be tried again. Once set, later calls return at once, with or without an image, until the
    // entry is released.
    blip->content = data;
    blip->contentSize = length;
    return Err_none;
}

// Undoes OfficeArt_loadBlip for one entry, whose index counts from 0, unlike the BLIP ids. Source,
// offset and size stay, so the picture can be loaded again.
void OfficeArt_releaseBlip(OfficeArtDrawingGroup* group, std::uint32_t index)
{
    if (group == nullptr || index >= group->blipCount)
        return;
    OfficeArtBlip& blip = group->blips[index];
    if (blip.content == nullptr)
        return;
    // The bytes are freed through exactly one owner: the image when there is one, otherwise the
    // entry itself.
    if (blip.image != nullptr)
        Image_release(blip.image);
    else
        Heap_free(blip.content);
    blip.content = nullptr;
    blip.contentSize = 0;
    blip.image = nullptr;
}

void OfficeArt_freeBlipStore(OfficeArtDrawingGroup* group)
{
    if (group == nullptr)
        return;
    // Loaded pictures are released while the array still exists, since their pointers are held
    // only in its entries.
    for (std::uint32_t i = group->blipCount; i > 0; --i)
        OfficeArt_releaseBlip(group, i - 1);
    Heap_free(group->blips);
    // Resetting the pointer and both counts leaves an empty store that can be filled or freed
    // again.
    group->blips = nullptr;
    group->blipCount = 0;
    group->blipCapacity = 0;
}
