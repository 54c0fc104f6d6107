// Fuzz target: OfficeArt records over memory, as Excel hands them over: a
// drawing-group container (Dgg clusters, BLIP store) followed by drawing
// containers read into shape lists (groups, anchors, property tables, client
// records), every BLIP loaded, properties looked up with the master shape.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "office/office_art.h"
#include "platform/heap.h"

namespace {

// Empty client records are filled, as Excel fills them from its own records.
ErrorNumber fillClient(void*, OfficeArtClientBytes* record)
{
    record->data = static_cast<std::uint8_t*>(Heap_alloc(4));
    if (record->data == nullptr)
        return 1;
    record->length = 4;
    for (int i = 0; i < 4; ++i)
        record->data[i] = std::uint8_t(i);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 0xFFFFFFFFu)
        return 0;
    OfficeArtDrawingGroup* group = nullptr;
    if (OfficeArt_openDrawingGroupMem(nullptr, data, std::uint32_t(size), &group, nullptr, nullptr, fillClient,
                                      nullptr) != 0) {
        FUZZ_CHECK(group == nullptr);
        return 0;
    }
    for (std::uint32_t i = 0; i < group->blipCount; ++i)
        (void)OfficeArt_loadBlip(group, &group->blips[i], 0);
    // Drawings follow until the bytes end or one fails.
    for (int drawings = 0; drawings < 64 && RecordStream_tell(&group->main) < size; ++drawings) {
        const std::uint32_t before = RecordStream_tell(&group->main);
        OfficeArtShapeList* list = nullptr;
        if (OfficeArt_readDrawing(group, &list) != 0) {
            FUZZ_CHECK(list == nullptr);
            break;
        }
        FUZZ_CHECK(list->count <= list->capacity && list->capacity >= 8 && list->capacity <= 4000);
        for (std::uint32_t s = 0; s <= list->count; ++s) {
            const OfficeArtShape& shape = list->entries[s];
            for (std::uint32_t id : {4u, 260u, 325u, 385u, 896u})
                (void)OfficeArt_getPropertyWithMaster(id, shape.properties, list);
            FUZZ_CHECK(shape.level <= OfficeArt_maxGroupDepth);
        }
        OfficeArt_freeShapeListAndBlips(group, list);
        if (RecordStream_tell(&group->main) <= before)
            break;
    }
    OfficeArt_dropDrawingGroup(group);
    return 0;
}
