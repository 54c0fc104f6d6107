// Fuzz target: an embedded CFF font program (INDEXes, DICTs with real
// numbers, charsets, encodings, FDSelect, CID-keyed fonts) and its Type 2
// charstrings into a Forge font, whose glyphs are then converted to paths.
// Option byte:
//   bit 0  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
//   bit 1  key glyphs by number (as composite fonts do), else by name with
//          a code map
// Promises: no read outside the data, a failed load leaves no font and no
// code map, a failing allocation gives 1 (or a clean result), nothing is
// left allocated once the font is released.
// Seed: fuzz/corpus/pdf_cff/nimbus-sans-subset.cff, the CFF table of a
// five-glyph subset of NimbusSans-Regular.otf (fontTools' subsetter).
#include <cstdint>
#include <cstring>

#include "fuzz/font_program_fuzz.h"
#include "pdf/pdf_cff.h"
#include "pdf/pdf_glyph_names.h"
#include "platform/heap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return -1;
    EngineContext* ctx = Fuzz_engineFailing();
    FuzzInput in{data, size};
    const std::uint8_t options = in.byte();
    long failAt = 0;
    if ((options & 1) != 0) {
        failAt = in.byte();
        failAt = failAt * 256 + in.byte() + 1;
    }
    // An exact-size copy, so that any read past the data is caught.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(in.size != 0 ? in.size : 1));
    if (in.size != 0)
        std::memcpy(copy, in.data, in.size);
    Fuzz_failAfter(failAt);
    bool byNumber = (options & 2) != 0;
    PdfGlyphNameTable* names = byNumber ? nullptr : PdfGlyphNameTable_create();
    PdfCff* cff = nullptr;
    Font* font = nullptr;
    std::uint16_t* map = nullptr;
    ErrorNumber e = PdfCff_open(copy, in.size, &cff);
    if (e == 0)
        e = PdfCff_load(cff, 0, ctx, names, &font, byNumber ? nullptr : &map,
                        byNumber ? PdfCffKeys_byNumber : PdfCffKeys_byName);
    FUZZ_CHECK(e == 0 ? font != nullptr : font == nullptr && map == nullptr);
    if (failAt != 0 && Fuzz_failCountdown() == 0)
        FUZZ_CHECK(e == 0 || e == Err_outOfMemory || (e >= 3328 && e <= 3376));
    PdfCff_free(cff);
    FuzzFont_walkAndRelease(ctx, font);
    Heap_free(map);
    PdfGlyphNameTable_free(names);
    std::free(copy);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
