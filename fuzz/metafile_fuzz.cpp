// Fuzz target: the metafile player over WMF and EMF data, played into a
// fresh document. Option byte:
//   bit 0  keep the aspect ratio
//   bit 1  play over a window rectangle given by the caller (as the Office
//          importers do), not the picture's own bounds
//   bit 2  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
// Promises: every result is 0 or an error number (no crash, leak or
// overread); a failing allocation gives 1 or a clean result.
#include <cstdint>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "fuzz/fuzz_support.h"
#include "office/metafile.h"
#include "platform/heap.h"

namespace {

ErrorNumber takeRule(void*, Umo_Rule** rule, std::uint32_t* id)
{
    Umo_Rule_free(*rule);
    *rule = nullptr;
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
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_createForApp(ctx, &doc, &root) != 0)
        return 0;
    static constexpr std::int32_t k_output[4] = {0, 0, 557056, 412876};
    static constexpr std::int32_t k_window[4] = {-100, -50, 1900, 1200};
    Fuzz_failAfter(failAt);
    ErrorNumber e = Metafile_play(ctx, in.data, static_cast<std::uint32_t>(in.size), doc, root, k_output,
                                  (options & 2) != 0 ? k_window : nullptr, options & 1, takeRule, nullptr);
    Fuzz_failAfter(0);
    FUZZ_CHECK(failAt != 0 || e != 1);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
