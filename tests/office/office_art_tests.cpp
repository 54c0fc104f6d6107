// Record streams and OfficeArt records: headers, the child walk (also over
// children whose lengths run past their container or would wrap a 32-bit
// count), drawing groups with their Dgg clusters and BLIP stores, drawings
// read into shape lists (capacity, levels, child anchors, properties, client
// records, groups nested past the bound), and the drawings of a presentation
// made by LibreOffice, read through the compound-file reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "office/compound_file.h"
#include "office/office_art.h"
#include "office/record_stream.h"
#include "office_test_support.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"

using namespace office_test;

namespace {

// Starts from four zero bytes because put32 writes in place at an offset and needs the room to
// exist already.
std::string le32(std::uint32_t v)
{
    std::string out(4, '\0');
    put32(&out, 0, v);
    return out;
}

std::string le16(std::uint16_t v)
{
    std::string out(2, '\0');
    put16(&out, 0, v);
    return out;
}

// A record: header (version, instance, type, length of body) and body.
std::string rec(std::uint16_t type, std::uint16_t instance, const std::string& body, std::uint8_t version = 0)
{
    // The first word packs the instance above the 4-bit version: instance 0x123 with version 0xF
    // gives 0x123F, stored as 3F 12. Only 12 bits are left for the instance; higher ones fall off
    // in the cast. The length counts the body without the 8 header bytes, so a 3-byte body makes
    // an 11-byte record.
    return le16(std::uint16_t(instance << 4 | version)) + le16(type) + le32(std::uint32_t(body.size())) + body;
}

// Version 0xF marks a record whose body is itself records. pptRecord below decides by that value
// whether to walk into a record.
std::string container(std::uint16_t type, const std::string& children, std::uint16_t instance = 0)
{
    return rec(type, instance, children, 0xF);
}

// Only the shape count varies, since the list capacity is derived from it. The second word stays
// 1025 whatever ids the drawing really holds.
std::string fdg(std::uint32_t shapes)
{
    return rec(OfficeArt_fdg, 1, le32(shapes) + le32(1025));
}

// The shape type travels in the instance field of the header, not in the body, which holds just
// the id and the flags.
std::string fsp(std::uint16_t type, std::uint32_t id, std::uint32_t flags)
{
    return rec(OfficeArt_fsp, type, le32(id) + le32(flags));
}

// Serves two record types with the same body: the coordinate box a group sets up for its members
// (fspgr) and a member's place inside such a box (childAnchor). The order is left, top, right,
// bottom, and the casts keep the bits of negative values.
std::string box(std::uint16_t type, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
{
    return rec(type, 0, le32(std::uint32_t(l)) + le32(std::uint32_t(t)) + le32(std::uint32_t(r)) + le32(std::uint32_t(b)));
}

// The fsp record comes first in the shape's container; anchors, property tables and client records
// are passed in through more and follow it.
std::string shape(std::uint16_t type, std::uint32_t id, std::uint32_t flags, const std::string& more = "")
{
    return container(OfficeArt_spContainer, fsp(type, id, flags) + more);
}

// Opens a group and reads one drawing from the same bytes, and releases both when it goes out of
// scope. A test checks error first: after a failure list is null. The bytes are a member because
// the group is opened over their address and the drawing is read from it afterwards.
struct Drawing {
    OfficeArtDrawingGroup* group = nullptr;
    OfficeArtShapeList* list = nullptr;
    ErrorNumber error = 0;
    std::string bytes;

    // A drawing group container (with dgg) followed by one drawing container.
    Drawing(const std::string& dgContainer, OfficeArtClientCallback client = nullptr, void* user = nullptr,
            const std::string& dggChildren = rec(OfficeArt_fdgg, 0, le32(2000) + le32(1) + le32(0) + le32(0)))
        : bytes(container(OfficeArt_dggContainer, dggChildren) + dgContainer)
    {
        // Opening consumes the group container and leaves the reader at the drawing container
        // behind it. That is why readDrawing is given no position and has to come second.
        error = OfficeArt_openDrawingGroupMem(nullptr, bytes.data(), std::uint32_t(bytes.size()), &group, nullptr,
                                              nullptr, client, user);
        // Reading needs an open group, so the first failure is kept in error and the second step
        // is left out.
        if (error == 0)
            error = OfficeArt_readDrawing(group, &list);
    }
    ~Drawing()
    {
        // The list goes before the group it was read from. Either pointer can still be null here,
        // after a failed open or a refused drawing. The bytes member is destroyed only after this
        // body has run.
        OfficeArt_freeShapeList(list);
        OfficeArt_dropDrawingGroup(group);
    }
};

// ---------------------------------------------------------------------------
// Records and the child walk

TEST(OfficeArtRecords, HeaderFields)
{
    // The length has its top bit set, so a reader that assembled it as a signed number or dropped
    // the last byte would be noticed.
    const std::uint8_t bytes[8] = {0x3F, 0x12, 0x0B, 0xF0, 0x10, 0x00, 0x00, 0x80};
    OfficeArtRecordHeader header;
    OfficeArt_parseHeader(bytes, &header);
    EXPECT_EQ(header.version, 0xF);
    EXPECT_EQ(header.instance, 0x123);
    EXPECT_EQ(header.type, 0xF00B);
    EXPECT_EQ(header.length, 0x80000010u);
}

// Checks that a failed read or seek leaves the position where it was, and that the end itself is a
// valid position while one byte past it is not.
TEST(OfficeArtRecords, MemoryReaderEdges)
{
    const std::string bytes = "0123456789";
    RecordStream stream;
    RecordStream_initMemory(&stream, bytes.data(), 10);
    char buffer[16];
    EXPECT_EQ(RecordStream_seek(&stream, 4, 0), 0u);
    EXPECT_EQ(RecordStream_read(&stream, buffer, 6), 0u);  // ends exactly at the end
    EXPECT_EQ(RecordStream_tell(&stream), 10u);
    EXPECT_EQ(RecordStream_seek(&stream, 4, 0), 0u);
    // From position 4, 7 bytes would end at 11 in a 10-byte stream. The read is refused as a whole
    // instead of being shortened, and the position stays at 4.
    EXPECT_EQ(RecordStream_read(&stream, buffer, 7), Err_memReaderBounds);
    EXPECT_EQ(RecordStream_tell(&stream), 4u);
    EXPECT_EQ(RecordStream_seek(&stream, 11, 0), Err_memReaderBounds);
    EXPECT_EQ(RecordStream_tell(&stream), 4u);
    // With origin 1 the offset is relative to the current position, and the unsigned parameter
    // carries a negative step: 4 - 3 = 1. Origin 2, used next, counts from the end.
    EXPECT_EQ(RecordStream_seek(&stream, std::uint32_t(-3), 1), 0u);
    EXPECT_EQ(RecordStream_tell(&stream), 1u);
    EXPECT_EQ(RecordStream_seek(&stream, 0, 2), 0u);
    EXPECT_EQ(RecordStream_tell(&stream), 10u);
    RecordStream none;
    RecordStream_initNone(&none);
    EXPECT_EQ(RecordStream_read(&none, buffer, 1), Err_artNoStream);
    EXPECT_EQ(RecordStream_seek(&none, 0, 0), Err_artNoStream);
    EXPECT_EQ(RecordStream_tell(&none), 0u);
    RecordStream odd = none;
    // A stream type that the reader does not know has to behave like a stream with nothing behind
    // it.
    odd.type = 9;
    EXPECT_EQ(RecordStream_read(&odd, buffer, 1), Err_artNoStream);
}

struct Seen {
    std::vector<std::uint16_t> types;
    std::vector<std::uint64_t> used;
    // Higher than the number of children in any case here, so the default means that the walk is
    // not stopped early.
    std::size_t stopAfter = 1000;
};

// Notes the header and leaves the child's body unread. The walk must therefore move to the next
// child by itself, and not rely on how far the callback has read.
ErrorNumber collectChild(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header,
                         std::uint64_t used)
{
    auto* seen = static_cast<Seen*>(data);
    seen->types.push_back(header->type);
    seen->used.push_back(used);
    // Stopping is asked for through the walk while the callback still returns 0, so an early stop
    // is reported as success and not as an error.
    if (seen->types.size() == seen->stopAfter)
        OfficeArt_stopIteration(walk);
    return 0;
}

TEST(OfficeArtRecords, ChildWalk)
{
    // With their 8-byte headers the three records take 11, 8 and 13 bytes, 32 together, which is
    // where the 4 + 32 below comes from.
    const std::string three = rec(0xF001, 0, "abc") + rec(0xF002, 0, "") + rec(0xF003, 0, "12345");
    struct Case {
        const char* id;
        std::string bytes;    // the children, after a 4-byte lead-in
        std::uint32_t length; // the container's length
        std::size_t stopAfter;
        std::vector<std::uint16_t> types;
        std::uint32_t endsAt;  // the stream position afterwards
    };
    // The walk ends at the container's end in every case, also when it was stopped early or a
    // child claims more. With length 12 the first child uses 11 bytes, so the second still starts
    // inside and is reported. It brings the count to 19, past 12, so the third is not visited and
    // the stream is set to 4 + 12.
    const Case cases[] = {
        {"three children", three, std::uint32_t(three.size()), 1000, {0xF001, 0xF002, 0xF003}, 4 + 32},
        {"length 0 walks nothing", three, 0, 1000, {}, 4},
        {"stopped after the first", three, std::uint32_t(three.size()), 1, {0xF001}, 4 + 32},
        {"a child running past the container ends the walk", three, 12, 1000, {0xF001, 0xF002}, 4 + 12},
        // A child that claims almost 4 GB: 32-bit counting would wrap back
        // into the container and walk on; the walk ends after it.
        {"a child length that would wrap", rec(0xF001, 0, "") + three, 40, 1000, {0xF001}, 4 + 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The lead-in keeps the container away from position 0, so an end computed from the start
        // of the stream would show. The zeros behind it are readable, so a walk that went too far
        // would report extra children and not just hit the end of memory.
        std::string bytes = "lead" + c.bytes + std::string(64, '\0');
        // Offset 4 + 4 is the lead-in plus the version and type words, that is, the first child's
        // length field. Header and length add up to 8 + 0xFFFFFFF8 = 2^32, which is 0 in 32 bits:
        // the child would seem to take no space and the walk would go on.
        if (std::string(c.id).find("wrap") != std::string::npos)
            put32(&bytes, 4 + 4, 0xFFFFFFF8u);
        RecordStream stream;
        RecordStream_initMemory(&stream, bytes.data(), std::uint32_t(bytes.size()));
        ASSERT_EQ(RecordStream_seek(&stream, 4, 0), 0u);
        Seen seen;
        seen.stopAfter = c.stopAfter;
        EXPECT_EQ(OfficeArt_forEachChild(&stream, c.length, collectChild, &seen), 0u);
        EXPECT_EQ(seen.types, c.types);
        EXPECT_EQ(RecordStream_tell(&stream), c.endsAt);
    }
}

// ---------------------------------------------------------------------------
// Drawing groups: Dgg and BLIP store

std::string fbse(std::uint8_t type, std::uint32_t size, std::uint32_t delay)
{
    // The store entry's body is 36 bytes. The type is written at bytes 0 and 1 and again as the
    // record's instance, the BLIP's size at 20 and its delay offset at 28. A delay of 0xFFFFFFFF
    // is how the store test below marks an entry without a BLIP.
    std::string body(36, '\0');
    body[0] = char(type);
    body[1] = char(type);
    put32(&body, 20, size);
    put32(&body, 28, delay);
    return rec(OfficeArt_fbse, type, body, 2);
}

TEST(OfficeArtGroup, DggClustersAsFarAsTheRecordHoldsThem)
{
    struct Case {
        const char* id;
        std::uint32_t cidcl;
        std::uint32_t clustersInRecord;
        std::uint32_t expected;
    };
    // cidcl is one more than the number of clusters, so 3 announces two. For 0 the subtraction
    // must not wrap to a huge count, and for 1000000 the bytes in the record set the limit, not
    // the announced number.
    const Case cases[] = {
        {"cidcl 1: no clusters", 1, 0, 0},
        {"cidcl 0: no clusters", 0, 0, 0},
        {"cidcl 3, two clusters", 3, 2, 2},
        {"cidcl 1000000 but two clusters", 1000000, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string body = le32(3000) + le32(c.cidcl) + le32(7) + le32(2);
        // A cluster is 8 bytes, a drawing id and a shape id. The second one holds 2 and 1024 * 2 +
        // 5 = 2053, the values checked below.
        for (std::uint32_t i = 0; i < c.clustersInRecord; ++i)
            body += le32(i + 1) + le32(1024 * (i + 1) + 5);
        const std::string bytes = container(OfficeArt_dggContainer, rec(OfficeArt_fdgg, 0, body));
        OfficeArtDrawingGroup* group = nullptr;
        ASSERT_EQ(OfficeArt_openDrawingGroupMem(nullptr, bytes.data(), std::uint32_t(bytes.size()), &group, nullptr,
                                                nullptr, nullptr, nullptr),
                  0u);
        ASSERT_NE(group->dgg, nullptr);
        EXPECT_EQ(group->dgg->clusterCount, c.expected);
        EXPECT_EQ(group->dgg->largestShapeId, 3000u);
        EXPECT_EQ(group->dgg->shapesSaved, 7u);
        EXPECT_EQ(group->dgg->drawingCount, 2u);
        // The cases without clusters have no element 1 to look at.
        if (c.expected >= 2) {
            EXPECT_EQ(group->dgg->clusters[1].drawingId, 2u);
            EXPECT_EQ(group->dgg->clusters[1].currentShapeId, 2053u);
        }
        OfficeArt_dropDrawingGroup(group);
    }
}

TEST(OfficeArtGroup, OpenWithoutBytesOrStream)
{
    // Starts as a non-null junk value, so the check for null below shows that a failing open
    // clears the caller's pointer and does not merely leave it alone.
    OfficeArtDrawingGroup* group = reinterpret_cast<OfficeArtDrawingGroup*>(1);
    EXPECT_EQ(OfficeArt_openDrawingGroupMem(nullptr, nullptr, 10, &group, nullptr, nullptr, nullptr, nullptr),
              Err_artNoStream);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(OfficeArt_openDrawingGroupMem(nullptr, "x", 0, &group, nullptr, nullptr, nullptr, nullptr),
              Err_artNoStream);
    EXPECT_EQ(OfficeArt_openDrawingGroup(nullptr, nullptr, nullptr, &group, nullptr, nullptr, nullptr, nullptr),
              Err_artNoStream);
    // A truncated container fails and leaves nothing.
    const std::string cut = container(OfficeArt_dggContainer, rec(OfficeArt_fdgg, 0, std::string(16, '\0')))
                                .substr(0, 20);
    // The full record is 8 + 8 + 16 = 32 bytes. Cut at 20, both headers are whole but only 4 of
    // the 16 body bytes are left, so the failure comes while the Dgg is being read, after the
    // group has been started.
    EXPECT_EQ(OfficeArt_openDrawingGroupMem(nullptr, cut.data(), std::uint32_t(cut.size()), &group, nullptr, nullptr,
                                            nullptr, nullptr),
              Err_memReaderBounds);
    EXPECT_EQ(group, nullptr);
}

// A BLIP record: instance, one or two 16-byte identifiers, a tag byte for
// JPEG and PNG, then data.
std::string blip(std::uint16_t instance, int identifiers, bool tag, const std::string& data)
{
    // The record type is the same for JPEG and WMF here; the instance tells them apart and also
    // says how many identifiers to skip. After the 8-byte header, two identifiers and the tag put
    // the data at 8 + 32 + 1 = 41, and one identifier without a tag puts it at 8 + 16 = 24.
    return rec(0xF01D, instance, std::string(16 * identifiers, 'I') + (tag ? "T" : "") + data);
}

TEST(OfficeArtGroup, BlipStoreEntriesAndInlineBlips)
{
    const std::string jpegData = "JPEGDATA-JPEGDATA";
    const std::string jpeg2 = blip(0x46B, 2, true, jpegData);      // two identifiers: data at 41
    const std::string wrong = blip(0x46C, 1, true, jpegData);      // not a JPEG instance
    const std::string wmf = blip(0x216, 1, false, "WMFWMF");       // data at 24
    const std::string huge = blip(0x216, 1, false, "W");
    std::string store = fbse(5, std::uint32_t(jpeg2.size()), 0) + jpeg2;     // inline after the FBSE
    store += fbse(5, std::uint32_t(wrong.size()), 0) + wrong;
    // The size is close to 4 GB while the record behind it is 25 bytes long. The store is still
    // read to its end, and the entry fails only when its BLIP is loaded.
    store += fbse(3, 0xFFFFFF00u, 0) + huge;                                 // a size beyond its record
    store += fbse(3, std::uint32_t(wmf.size()), 0xFFFFFFFFu);                // foDelay: no BLIP
    store += fbse(3, std::uint32_t(wmf.size()), 0) + wmf;                    // a fifth: past the instance, kept
    // The instance announces 4 entries although five were appended above.
    const std::string bytes = container(OfficeArt_dggContainer, container(OfficeArt_bstoreContainer, store, 4));
    OfficeArtDrawingGroup* group = nullptr;
    ASSERT_EQ(OfficeArt_openDrawingGroupMem(nullptr, bytes.data(), std::uint32_t(bytes.size()), &group, nullptr,
                                            nullptr, nullptr, nullptr),
              0u);
    // Some writers count fewer entries in the instance than they write:
    // every FBSE the container holds is an entry.
    ASSERT_EQ(group->blipCount, 5u);
    EXPECT_EQ(group->blips[4].blipType, OfficeArtBlip_wmf);
    EXPECT_EQ(group->blips[0].blipType, OfficeArtBlip_jpeg);
    EXPECT_EQ(group->blips[0].kind, 1);
    // Counted from the start of the memory: the group container's header, the store's header, the
    // FBSE's header and its 36-byte body, 60 in all.
    EXPECT_EQ(group->blips[0].offset, 8u + 8 + 8 + 36);  // right after the first FBSE
    // The entry's type byte says WMF, but the delay offset of 0xFFFFFFFF overrides it.
    EXPECT_EQ(group->blips[3].blipType, OfficeArtBlip_none);
    EXPECT_EQ(group->blips[2].kind, 3);

    // Opening only records where a BLIP lies; its content is read here. Identifiers and tag are
    // skipped, so content holds the bare image data.
    ASSERT_EQ(OfficeArt_loadBlip(group, &group->blips[0], 0), 0u);
    ASSERT_NE(group->blips[0].content, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(group->blips[0].content), group->blips[0].contentSize), jpegData);
    // An instance that does not belong to the entry's type is refused, since the length of the
    // prefix before the data depends on it. The content stays null, so a caller can test the
    // pointer after a failure.
    EXPECT_EQ(OfficeArt_loadBlip(group, &group->blips[1], 0), Err_artBlipMismatch);
    EXPECT_EQ(group->blips[1].content, nullptr);
    EXPECT_EQ(OfficeArt_loadBlip(group, &group->blips[2], 0), Err_artBlipMismatch);
    EXPECT_EQ(group->blips[2].content, nullptr);
    EXPECT_EQ(OfficeArt_loadBlip(group, &group->blips[3], 0), 0u);  // no BLIP: nothing to do
    // Release takes the entry's index, whereas load takes a pointer to the entry. It gives up the
    // content but keeps the entry, which is why the load below can find the BLIP again.
    OfficeArt_releaseBlip(group, 0);
    EXPECT_EQ(group->blips[0].content, nullptr);
    ASSERT_EQ(OfficeArt_loadBlip(group, &group->blips[0], 0), 0u);  // loads again
    OfficeArt_dropDrawingGroup(group);
}

// ---------------------------------------------------------------------------
// Drawings

TEST(OfficeArtDrawing, CapacityFollowsTheFdgWithinBounds)
{
    struct Case {
        std::uint32_t announced;
        std::uint32_t shapes;
        std::uint32_t capacity;
        std::uint32_t count;
    };
    // The announced count is held between 8 and 4000: 3 and 0 both give 8, 10000 gives 4000. In
    // the last case 4005 shapes are present, and the five that find no room are dropped without an
    // error.
    const Case cases[] = {{3, 3, 8, 3}, {0, 2, 8, 2}, {10000, 4005, 4000, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        std::string members;
        for (std::uint32_t i = 0; i < c.shapes; ++i)
            members += shape(1, 1025 + i, 0x0A00);
        Drawing d(container(OfficeArt_dgContainer, fdg(c.announced) + container(OfficeArt_spgrContainer, members)));
        ASSERT_EQ(d.error, 0u);
        EXPECT_EQ(d.list->capacity, c.capacity);
        EXPECT_EQ(d.list->count, c.count);
        // Slot 0 is kept for the background shape, so the counted shapes sit at 1 to count. With
        // 4000 kept, the last one is entry 4000 with id 1025 + 3999 = 5024, and the array needs
        // one element more than its capacity.
        EXPECT_EQ(d.list->entries[c.count].shapeId, 1025 + c.count - 1);
    }
}

TEST(OfficeArtDrawing, LevelsAnchorsAndTheBackground)
{
    // The patriarch, a rectangle, a nested group (its own shape anchored in
    // the top group's box, its members in its own), and a background shape.
    const std::string nested = container(
        OfficeArt_spgrContainer,
        shape(0, 1027, OfficeArtShape_group | OfficeArtShape_child,
              box(OfficeArt_fspgr, 100, 100, 300, 200) + box(OfficeArt_childAnchor, 500, 0, 1000, 500)) +
            shape(3, 1028, OfficeArtShape_child, box(OfficeArt_childAnchor, 150, 100, 200, 200)));
    // The group's box has left and right both at 5, so scaling its member's x and width would
    // divide by zero. The height of 45 is still usable.
    const std::string zeroWidth = container(
        OfficeArt_spgrContainer, shape(0, 1029, OfficeArtShape_group, box(OfficeArt_fspgr, 5, 5, 5, 50)) +
                                     shape(1, 1030, 0, box(OfficeArt_childAnchor, 10, 5, 20, 50)));
    const std::string top = container(
        OfficeArt_spgrContainer,
        shape(0, 1024, OfficeArtShape_group | OfficeArtShape_patriarch, box(OfficeArt_fspgr, 0, 0, 1000, 1000)) +
            shape(1, 1025, OfficeArtShape_child | OfficeArtShape_flipH, box(OfficeArt_childAnchor, 250, 0, 750, 1000)) +
            nested + zeroWidth);
    // Besides the top group, the drawing has a second group container and a shape directly inside
    // the drawing container. The latter is the background, which does not go into the counted part
    // of the list.
    Drawing d(container(OfficeArt_dgContainer,
                        fdg(5) + top + container(OfficeArt_spgrContainer, shape(1, 2000, 0)) +
                            shape(1, 1031, OfficeArtShape_background)));
    ASSERT_EQ(d.error, 0u);
    ASSERT_EQ(d.list->count, 6u);  // the second group container is not read
    struct Want {
        std::uint32_t id;
        std::int32_t level;
        std::int32_t anchor[4];
    };
    // Anchors are x, y, width and height as fractions of the enclosing group's box, with 65536 for
    // the whole. Shape 1028 starts at 150 in a box from 100 to 300: 50 / 200 gives 16384, and its
    // width of 50 gives the same. A nested group's own shape has the level of its siblings, its
    // members one more. A shape without an anchor gets zeros.
    const Want want[] = {
        {1024, 0, {0, 0, 0, 0}},
        {1025, 1, {16384, 0, 32768, 65536}},
        {1027, 1, {32768, 0, 32768, 32768}},
        {1028, 2, {16384, 0, 16384, 65536}},
        {1029, 1, {0, 0, 0, 0}},
        {1030, 2, {0, 0, 0, 65536}},  // a box of width 0 gives x and width 0
    };
    for (std::uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const OfficeArtShape& s = d.list->entries[i + 1];
        EXPECT_EQ(s.shapeId, want[i].id);
        EXPECT_EQ(s.level, want[i].level);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(s.childAnchor[k], want[i].anchor[k]) << k;
    }
    EXPECT_EQ(d.list->entries[2].flags, std::uint32_t(OfficeArtShape_child | OfficeArtShape_flipH));
    EXPECT_EQ(d.list->entries[4].shapeType, 3);
    // The background goes to slot 0 with level -1 although it came last in the stream, and count
    // does not include it.
    EXPECT_EQ(d.list->entries[0].shapeId, 1031u);
    EXPECT_EQ(d.list->entries[0].level, -1);
}

TEST(OfficeArtDrawing, ShapesBeforeTheFdgAreRefusedAndNoFdgGivesAnEmptyList)
{
    // The fdg sets the size of the list, so a shape that comes before it has nowhere to go. The
    // read fails and hands out no list.
    Drawing a(container(OfficeArt_dgContainer, shape(1, 1, 0) + fdg(3)));
    EXPECT_EQ(a.error, Err_artNoDrawingRecord);
    EXPECT_EQ(a.list, nullptr);
    // Even a group container without shapes is refused when it precedes the fdg.
    Drawing b(container(OfficeArt_dgContainer, container(OfficeArt_spgrContainer, "") + fdg(3)));
    EXPECT_EQ(b.error, Err_artNoDrawingRecord);
    // No FDG at all, or not even a container: no shapes, but a list.
    for (const std::string& bytes : {container(OfficeArt_dgContainer, rec(0xF00B, 0, "xx")), rec(0xF00B, 0, "")}) {
        // The first input is a drawing container holding only a foreign record, the second is not
        // a drawing container at all. Both succeed with an empty list of the smallest capacity, so
        // callers need no null check after success.
        Drawing c(bytes);
        ASSERT_EQ(c.error, 0u);
        ASSERT_NE(c.list, nullptr);
        EXPECT_EQ(c.list->count, 0u);
        EXPECT_EQ(c.list->capacity, 8u);
    }
}

TEST(OfficeArtDrawing, GroupsNestedPastTheBoundAreSkipped)
{
    // 40 groups inside each other, each with one shape before its inner group.
    std::string inner;
    // Built from the innermost group outwards, so depth 1 is the outermost and the ids tell how
    // deep a shape lies.
    for (int depth = 40; depth >= 1; --depth)
        inner = container(OfficeArt_spgrContainer,
                          shape(0, 5000 + depth, OfficeArtShape_group) + shape(1, 6000 + depth, 0) + inner);
    // The announced 200 leaves room for all 80 shapes, so it is the depth bound and not the
    // capacity that cuts the list short.
    Drawing d(container(OfficeArt_dgContainer, fdg(200) + inner));
    ASSERT_EQ(d.error, 0u);
    // Two shapes for each group that is read. Deeper groups are skipped without an error, and the
    // last entry is the plain shape of the deepest group still read.
    EXPECT_EQ(d.list->count, 2u * OfficeArt_maxGroupDepth);
    EXPECT_EQ(d.list->entries[d.list->count].shapeId, 6000u + OfficeArt_maxGroupDepth);
    EXPECT_EQ(d.list->entries[d.list->count].level, OfficeArt_maxGroupDepth);
}

// The client callback fills empty client records (Excel keeps them outside).
ErrorNumber fillClient(void* user, OfficeArtClientBytes* record)
{
    // The count lets the test see for how many records the callback was asked.
    ++*static_cast<int*>(user);
    // The block comes from Heap_alloc because the shape record takes it over: the test does not
    // free it and leaves that to the release of the shape list.
    record->data = static_cast<std::uint8_t*>(Heap_alloc(3));
    if (record->data == nullptr)
        return Err_outOfMemory;
    std::memcpy(record->data, "XYZ", 3);
    record->length = 3;
    return 0;
}

TEST(OfficeArtDrawing, PropertiesAndClientRecords)
{
    // FOPT: ids 4 (plain), 192 (a text; both bit 14 and 15: complex), 260 (BLIP id),
    // 325 (pVertices, element size 0xFFF0), 896 (a name).
    std::string entries = le16(4) + le32(0x10000) + le16(0xC000 | 192) + le32(2) + le16(0x4000 | 260) + le32(1) +
                          le16(0x8000 | 325) + le32(6 + 8) + le16(0x8000 | 896) + le32(6);
    // The complex values follow the entries in the same order, without any separators: 2 bytes of
    // text, the array with its 6-byte header and two 4-byte elements, then 6 bytes of name. Each
    // start is found only by adding up the lengths before it.
    const std::string complexData = std::string("\xAA\xBB", 2) + le16(2) + le16(2) + le16(0xFFF0) +
                                    "ABCDEFGH" + std::string("N\0a\0m\0", 6);
    // The instance is the number of entries. At 6 bytes an entry, 5 of them put the start of the
    // complex data at byte 30.
    const std::string fopt = rec(OfficeArt_fopt, 5, entries + complexData, 3);
    const std::string tertiary = rec(OfficeArt_tertiaryFopt, 1, le16(0x3BF) + le32(0x00080008));
    // Only the anchor record is empty. The data and textbox records carry bytes of their own, so
    // the callback must not be asked for them, and calls ends at 1.
    const std::string sp = shape(1, 1025, 0,
                                 fopt + tertiary + rec(OfficeArt_clientAnchor, 0, "") +
                                     rec(OfficeArt_clientData, 0, "data") + rec(OfficeArt_clientTextbox, 0, "tb"));
    int calls = 0;
    Drawing d(container(OfficeArt_dgContainer, fdg(1) + container(OfficeArt_spgrContainer, sp)), fillClient, &calls);
    ASSERT_EQ(d.error, 0u);
    ASSERT_EQ(d.list->count, 1u);
    const OfficeArtShape& s = d.list->entries[1];
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.clientAnchor.data), s.clientAnchor.length), "XYZ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.clientData.data), s.clientData.length), "data");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.clientTextbox.data), s.clientTextbox.length), "tb");
    ASSERT_EQ(s.tertiaryCount, 1u);
    // Tertiary entries are kept in an array of their own with the raw id word, and are not merged
    // into the shape's property table.
    EXPECT_EQ(s.tertiary[0].idWord, 0x3BF);
    EXPECT_EQ(s.tertiary[0].value, 0x00080008u);

    const OfficeArtPropertyTable* table = s.properties;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 5u);
    EXPECT_EQ(OfficeArt_getProperty(4, table)->op, 0x10000u);
    // Bit 14 marks a BLIP id and bit 15 complex data. With both set, complex has to win, or the
    // two bytes of text would not be skipped and the later values would be read from the wrong
    // place.
    EXPECT_EQ(OfficeArt_getProperty(192, table)->kind, OfficeArtProperty_complex);
    // The stored text is a single 16-bit unit without an end mark. Building a string from the bare
    // pointer works only because the parser appends a terminator; the same goes for the name
    // below.
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(OfficeArt_getProperty(192, table)->complex)), u"\xBBAA");
    EXPECT_EQ(OfficeArt_getProperty(260, table)->kind, OfficeArtProperty_blipId);
    // Absent ids must give null and not a neighbour: 193 and 261 come right after ids that are
    // present, and 3 lies below the first one.
    EXPECT_EQ(OfficeArt_getProperty(193, table), nullptr);
    EXPECT_EQ(OfficeArt_getProperty(3, table), nullptr);
    EXPECT_EQ(OfficeArt_getProperty(261, table), nullptr);
    EXPECT_EQ(OfficeArt_getProperty(4, nullptr), nullptr);
    const auto* vertices = static_cast<const OfficeArtArray*>(OfficeArt_getProperty(325, table)->complex);
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->count, 2u);
    EXPECT_EQ(vertices->elementSize, 4u);  // 0xFFF0: 8-byte elements kept as their low 4 bytes
    const auto* name = static_cast<const char16_t*>(OfficeArt_getProperty(896, table)->complex);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"Nam");
}

TEST(OfficeArtDrawing, PropertyTablesThatDoNotFit)
{
    // An array whose elements run past the data, or past its own length,
    // is left out (the shape keeps its other properties); a string that does
    // not fit is left null.
    for (const std::string& array : {le16(50) + le16(50) + le16(4), le16(5) + le16(5) + le16(4) + std::string(20, 'x')}) {
        // The first array is just its header, with 50 * 4 bytes of elements claimed and a length
        // of 100 that the data does not hold. The second has its 20 bytes of elements present but
        // a stated length of 10, which is too short for them even if the header is not counted.
        std::string tooLong = le16(4) + le32(7) + le16(0x8000 | 325) + le32(array.size() > 6 ? 10 : 100) + array;
        OfficeArtPropertyTable* table = OfficeArt_parseProperties(
            reinterpret_cast<const std::uint8_t*>(tooLong.data()), std::uint32_t(tooLong.size()), 2);
        ASSERT_NE(table, nullptr);
        // A value that does not fit does not remove its entry: the id stays in the table with a
        // null complex pointer, so callers must check that pointer and not only the lookup.
        EXPECT_EQ(table->count, 2u);
        EXPECT_EQ(OfficeArt_getProperty(325, table)->complex, nullptr);
        EXPECT_EQ(OfficeArt_getProperty(4, table)->op, 7u);
        OfficeArt_freePropertyTable(table);
    }
    std::string shortName = le16(0x8000 | 896) + le32(100) + "ab";
    OfficeArtPropertyTable* table = OfficeArt_parseProperties(
        reinterpret_cast<const std::uint8_t*>(shortName.data()), std::uint32_t(shortName.size()), 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 1u);
    EXPECT_EQ(table->properties[0].complex, nullptr);
    OfficeArt_freePropertyTable(table);
    // More entries announced than the data holds: as many as fit.
    std::string two = le16(4) + le32(1) + le16(5) + le32(2);
    // Twelve bytes hold two 6-byte entries, so the announced 1000 is cut to 2.
    table = OfficeArt_parseProperties(reinterpret_cast<const std::uint8_t*>(two.data()), 12, 1000);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 2u);
    OfficeArt_freePropertyTable(table);
}

// Array lengths that count the elements only, without the 6-byte header (as
// LibreOffice writes its freeforms' vertices and segments): each array is
// read whole and the next complex value is found after it, so the second
// array is not read from the middle of the first.
TEST(OfficeArtDrawing, ArrayLengthsWithOrWithoutTheirHeader)
{
    auto word = [](const std::uint8_t* p) { return std::uint32_t(p[0] | p[1] << 8); };
    for (bool counted : {true, false}) {
        // The same data is parsed twice with different stated lengths: 18 and 10 when the header
        // is counted, 12 and 4 when it is not.
        const std::uint32_t extra = counted ? 6 : 0;
        std::string entries = le16(0x8000 | 325) + le32(3 * 4 + extra) + le16(0x8000 | 326) + le32(2 * 2 + extra);
        // Taking the 12 literally would end the first array after the word 3. The second would
        // then start at 4, 5, 6 and read those as its count, allocated count and element size,
        // where the real header is 2, 2, 2.
        std::string data = le16(3) + le16(3) + le16(0xFFF0) + le16(1) + le16(2) + le16(3) + le16(4) + le16(5) +
                           le16(6) + le16(2) + le16(2) + le16(2) + le16(0x4000) + le16(0x8000);
        std::string bytes = entries + data;
        OfficeArtPropertyTable* table = OfficeArt_parseProperties(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                  std::uint32_t(bytes.size()), 2);
        ASSERT_NE(table, nullptr) << counted;
        const auto* vertices = static_cast<const OfficeArtArray*>(OfficeArt_getProperty(325, table)->complex);
        const auto* segments = static_cast<const OfficeArtArray*>(OfficeArt_getProperty(326, table)->complex);
        ASSERT_NE(vertices, nullptr) << counted;
        ASSERT_NE(segments, nullptr) << counted;
        EXPECT_EQ(vertices->count, 3u);
        EXPECT_EQ(vertices->elementSize, 4u);
        // Byte 10 is the sixth word, the last of the three 4-byte vertices, so this shows that the
        // array was not cut short by the missing 6 bytes.
        EXPECT_EQ(word(vertices->elements + 10), 6u);
        EXPECT_EQ(segments->count, 2u);
        EXPECT_EQ(segments->elementSize, 2u);
        EXPECT_EQ(word(segments->elements), 0x4000u);
        EXPECT_EQ(word(segments->elements + 2), 0x8000u);
        OfficeArt_freePropertyTable(table);
    }
}

TEST(OfficeArtDrawing, MasterShapeFallback)
{
    const std::string master = shape(1, 1025, 0, rec(OfficeArt_fopt, 1, le16(385) + le32(0x123456), 3));
    // Property 769 holds the id of the master shape, here 1025. The orphan below names 4444, which
    // no shape in the drawing has.
    const std::string user = shape(1, 1026, OfficeArtShape_hasMaster, rec(OfficeArt_fopt, 1, le16(769) + le32(1025), 3));
    const std::string orphan = shape(1, 1027, 0, rec(OfficeArt_fopt, 1, le16(769) + le32(4444), 3));
    Drawing d(container(OfficeArt_dgContainer, fdg(3) + container(OfficeArt_spgrContainer, master + user + orphan)));
    ASSERT_EQ(d.error, 0u);
    // Entry 2 is the second shape. Its own table lacks 385, so the lookup takes the id from 769,
    // finds that shape in the list and returns the property from its table.
    const OfficeArtProperty* fill = OfficeArt_getPropertyWithMaster(385, d.list->entries[2].properties, d.list);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->op, 0x123456u);
    // Without a list there is nowhere to search for the master, so only the shape's own table
    // counts. An id that matches no shape ends the same way, with null.
    EXPECT_EQ(OfficeArt_getPropertyWithMaster(385, d.list->entries[2].properties, nullptr), nullptr);
    EXPECT_EQ(OfficeArt_getPropertyWithMaster(385, d.list->entries[3].properties, d.list), nullptr);
}

// ---------------------------------------------------------------------------
// A presentation made by LibreOffice

struct PptDrawings {
    // The record walk and the drawing group both read through this one stream, so reading in one
    // moves the position for the other.
    CompoundFileStream* stream = nullptr;
    OfficeArtDrawingGroup* group = nullptr;
    // Filled in the order in which the drawings occur in the stream, which is what the test's
    // indices rely on. The test frees the lists itself.
    std::vector<OfficeArtShapeList*> drawings;
    ErrorNumber error = 0;
};

ErrorNumber pptRecord(void* data, OfficeArtChildWalk* walk, const OfficeArtRecordHeader* header, std::uint64_t)
{
    auto* ppt = static_cast<PptDrawings*>(data);
    RecordStream* stream = walk->stream;
    if (header->type == OfficeArt_dggContainer || header->type == OfficeArt_dgContainer) {
        // The walk has already read the 8-byte header when it calls back, but the OfficeArt
        // readers want to read it themselves, so the stream goes back to the record's start.
        ERR_TRY(RecordStream_seek(stream, std::uint32_t(-8), 1));
        if (header->type == OfficeArt_dggContainer)
            return OfficeArt_openDrawingGroup(nullptr, ppt->stream, nullptr, &ppt->group, nullptr, nullptr, nullptr,
                                              nullptr);
        // A drawing is read through its group, so the group container has to come earlier in the
        // stream than any drawing.
        if (ppt->group == nullptr)
            return Err_artNoDrawingRecord;
        OfficeArtShapeList* list = nullptr;
        ERR_TRY(OfficeArt_readDrawing(ppt->group, &list));
        ppt->drawings.push_back(list);
        return 0;
    }
    // The presentation's own records share the header format: walk into its
    // containers (version 0xF).
    if (header->version == 0xF)
        return OfficeArt_forEachChild(stream, header->length, pptRecord, ppt);
    // Other records are left unread; the walk moves past them by their length.
    return 0;
}

TEST(OfficeArtPresentation, DrawingsOfEverySlideOverBothLoaders)
{
    const std::string bytes = readFile(std::string(OFFICE_TESTDATA) + "/sample.ppt");
    ASSERT_FALSE(bytes.empty());
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "forward only");
        OpenFile open(bytes, seekable);
        ASSERT_EQ(open.error, 0u);
        PptDrawings ppt;
        ASSERT_EQ(CompoundFile_openStream(open.file, &ppt.stream, 0, u"PowerPoint Document"), 0u);
        RecordStream stream;
        RecordStream_initCompoundFile(&stream, ppt.stream);
        // The stream has no record around it, so its full size stands in for a container's length
        // and its top-level records are walked as children.
        EXPECT_EQ(OfficeArt_forEachChild(&stream, CompoundFile_size(ppt.stream), pptRecord, &ppt), 0u);
        ASSERT_NE(ppt.group, nullptr);
        ASSERT_NE(ppt.group->dgg, nullptr);
        EXPECT_EQ(ppt.group->blipCount, 0u);
        // Two master drawings, the two slides, two notes pages.
        ASSERT_EQ(ppt.drawings.size(), 6u);
        // The first slide: the patriarch, the rectangle with its text, the
        // group of an ellipse and a rectangle.
        const OfficeArtShapeList* slide = ppt.drawings[2];
        ASSERT_EQ(slide->count, 5u);
        // In order: the patriarch, the rectangle, the inner group's own shape, then the ellipse
        // and rectangle inside that group. The group's own shape is on level 1 and its members on
        // level 2, and the group shapes have type 0.
        const std::int32_t levels[] = {0, 1, 1, 2, 2};
        const std::uint16_t types[] = {0, 2, 0, 3, 2};
        for (std::uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(slide->entries[i + 1].level, levels[i]) << i;
            EXPECT_EQ(slide->entries[i + 1].shapeType, types[i]) << i;
        }
        EXPECT_NE(slide->entries[2].clientTextbox.data, nullptr);
        // The ellipse spans 10-14 cm of the group's 10-19 cm, 2-6 cm of 2-6 cm
        // (within 0.1 %: the writer rounds its coordinates).
        const std::int32_t* ellipse = slide->entries[4].childAnchor;
        EXPECT_NEAR(ellipse[0], 0, 64);
        // 4 cm of the group's 9 cm is 65536 * 4 / 9 = 29127. The tolerance of 64 is about a
        // thousandth of 65536.
        EXPECT_NEAR(ellipse[2], 65536 * 4 / 9, 64);
        EXPECT_NEAR(ellipse[3], 65536, 64);
        const std::int32_t* rect = slide->entries[5].childAnchor;
        EXPECT_NEAR(rect[0], 65536 * 5 / 9, 64);
        EXPECT_NEAR(rect[1], 32768, 64);
        // The background shape and the line of the second slide.
        EXPECT_EQ(slide->entries[0].level, -1);
        EXPECT_EQ(ppt.drawings[3]->count, 2u);
        EXPECT_EQ(ppt.drawings[3]->entries[2].shapeType, 20);
        // The lists go first, because freeing them with their BLIPs needs the group, then the
        // group, and last the stream that the group reads from.
        for (OfficeArtShapeList* list : ppt.drawings)
            OfficeArt_freeShapeListAndBlips(ppt.group, list);
        OfficeArt_dropDrawingGroup(ppt.group);
        EXPECT_EQ(CompoundFile_closeStream(&ppt.stream), 0u);
    }
}

TEST(OfficeArtAllocation, DrawingReadsReportEveryFailure)
{
    std::string sp = shape(1, 1025, 0,
                           rec(OfficeArt_fopt, 2, le16(4) + le32(1) + le16(0x8000 | 896) + le32(4) + "a\0b\0", 3) +
                               rec(OfficeArt_clientData, 0, "data") +
                               rec(OfficeArt_tertiaryFopt, 0, le16(1) + le32(2)));
    // cidcl is 2, so one cluster follows and the cluster array has to be allocated too.
    const std::string dgg = rec(OfficeArt_fdgg, 0, le32(2000) + le32(2) + le32(1) + le32(1) + le32(1) + le32(2));
    const std::string jpeg = blip(0x46A, 1, true, "JJJJ");
    const std::string bytes =
        container(OfficeArt_dggContainer,
                  dgg + container(OfficeArt_bstoreContainer, fbse(5, std::uint32_t(jpeg.size()), 0) + jpeg, 1)) +
        container(OfficeArt_dgContainer,
                  fdg(2) + container(OfficeArt_spgrContainer, sp + container(OfficeArt_spgrContainer, sp)) + sp);
    // Everything the lambda creates is local and is released before it returns, so it can be run
    // repeatedly from the same start. The input bytes are built outside, so their own allocations
    // are not part of a run.
    AllocFailure_loop([&]() -> ErrorNumber {
        OfficeArtDrawingGroup* group = nullptr;
        ErrorNumber err = OfficeArt_openDrawingGroupMem(nullptr, bytes.data(), std::uint32_t(bytes.size()), &group,
                                                        nullptr, nullptr, nullptr, nullptr);
        OfficeArtShapeList* list = nullptr;
        if (err == 0)
            err = OfficeArt_readDrawing(group, &list);
        if (err == 0)
            err = OfficeArt_loadBlip(group, &group->blips[0], 0);
        // Runs whatever err says. After a failed open both pointers are null, and after a failed
        // read the list is, so the two release functions have to accept null.
        OfficeArt_freeShapeListAndBlips(group, list);
        OfficeArt_dropDrawingGroup(group);
        return err;
    });
}

}  // namespace

namespace {

TEST(OfficeArtInline, WordPictureShapeWithItsBlipInline)
{
    OpenFile open(fixture("inline-picture.cfb"), false);
    ASSERT_EQ(open.error, 0u);
    CompoundFileStream* data = nullptr;
    ASSERT_EQ(CompoundFile_openStream(open.file, &data, 0, u"Data"), 0u);
    // The shape's records do not begin at the start of the stream but 10 bytes in, and the reader
    // starts wherever the stream stands.
    ASSERT_EQ(CompoundFile_seek(data, 10, 0), 0u);
    OfficeArtDrawingGroup* group = nullptr;
    // There is no drawing group container around an inline shape. The reader makes a group of its
    // own, which carries the one shape in ownShapes and its BLIP in the store.
    ASSERT_EQ(OfficeArt_readInlineShape(nullptr, data, &group, nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(group->ownShapes, nullptr);
    EXPECT_EQ(group->ownShapes->capacity, 1u);
    ASSERT_EQ(group->ownShapes->count, 1u);
    // As in a drawing's list, slot 0 is left for a background, so the only shape is entry 1 even
    // with a capacity of 1.
    const OfficeArtShape& picture = group->ownShapes->entries[1];
    EXPECT_EQ(picture.shapeType, 75);
    EXPECT_EQ(picture.shapeId, 1025u);
    EXPECT_EQ(picture.level, 1);
    const OfficeArtProperty* pib = OfficeArt_getProperty(260, picture.properties);
    ASSERT_NE(pib, nullptr);
    // The BLIP number counts from one: 1 means blips[0].
    EXPECT_EQ(pib->op, 1u);
    ASSERT_EQ(group->blipCount, 1u);
    EXPECT_EQ(group->blips[0].blipType, OfficeArtBlip_png);
    // The content is read only now, from the same stream, so the stream must stay open until the
    // group is done with.
    ASSERT_EQ(OfficeArt_loadBlip(group, &group->blips[0], 0), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(group->blips[0].content), group->blips[0].contentSize),
              pattern(9, 300));
    // ownShapes is freed by the caller and before the group, since the pointer to it is lost once
    // the group is gone.
    OfficeArt_freeShapeList(group->ownShapes);
    OfficeArt_dropDrawingGroup(group);
    EXPECT_EQ(CompoundFile_closeStream(&data), 0u);
    // Without a stream.
    EXPECT_EQ(OfficeArt_readInlineShape(nullptr, nullptr, &group, nullptr, nullptr, nullptr), Err_artNoStream);
    // The variable still held the address of the dropped group before the call, so this shows that
    // a failure resets it.
    EXPECT_EQ(group, nullptr);
}

}  // namespace
