// Fuzz target: Office drawings drawn. The bytes after an option byte are a
// drawing-group container and drawing containers, as for office_art; every
// shape of each drawing is rendered into a fresh document (outlines of every
// preset, freeforms from vertex and segment arrays, shade fills, rotations,
// flips, groups, arrowheads, pictures of the BLIP store). Option byte:
//   bit 2  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
// Promises: no crash, leak, overread or unbounded work; without an injected
// failure no result is 1.
#include <cstdint>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "fuzz/fuzz_support.h"
#include "office/office_art_draw.h"
#include "platform/heap.h"

namespace {

ErrorNumber takeRule(void*, Umo_Rule* rule, std::uint32_t* id)
{
    Umo_Rule_free(rule);
    *id = 3;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return -1;
    EngineContext* ctx = Fuzz_engineFailing();
    FuzzInput in{data, size};
    const std::uint8_t options = in.byte();
    long failAt = 0;
    if ((options & 4) != 0) {
        failAt = in.byte();
        failAt = failAt * 256 + in.byte() + 1;
    }
    if (in.size == 0)
        return 0;
    OfficeArtDrawingGroup* group = nullptr;
    if (OfficeArt_openDrawingGroupMem(ctx, in.data, std::uint32_t(in.size), &group, takeRule, nullptr, nullptr,
                                      nullptr) != 0)
        return 0;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_createForApp(ctx, &doc, &root) != 0) {
        OfficeArt_dropDrawingGroup(group);
        return 0;
    }
    for (int drawings = 0; drawings < 16 && RecordStream_tell(&group->main) < in.size; ++drawings) {
        const std::uint32_t before = RecordStream_tell(&group->main);
        OfficeArtShapeList* list = nullptr;
        if (OfficeArt_readDrawing(group, &list) != 0)
            break;
        Fuzz_failAfter(failAt);
        ErrorNumber e = 0;
        for (std::int32_t i = -1; e == 0 && i < std::int32_t(list->count); ++i) {
            if (i >= 0 && list->entries[i + 1].level != 1)
                continue;
            // Anchors of the size of a slide, turned and mirrored by the shapes themselves.
            OfficeArtAnchor anchor{0x10000, 0x10000, 0x40000, 0x30000};
            e = OfficeArt_renderShape(doc, root, group, list, i, &anchor, 0);
        }
        Fuzz_failAfter(0);
        FUZZ_CHECK(failAt != 0 || e != 1);
        OfficeArt_freeShapeListAndBlips(group, list);
        if (RecordStream_tell(&group->main) <= before)
            break;
    }
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    OfficeArt_dropDrawingGroup(group);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
