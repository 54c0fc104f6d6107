// Fuzz target: an embedded Type 1 font program (clear text, eexec part in
// binary or hexadecimal form, PFB segments) through the program scan and
// the charstring interpreter into a Forge font, whose glyphs are then
// converted to paths. Option byte:
//   bit 0  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
//   bit 1  ask for the code map
// Promises: a failed load leaves no font and no code map, a loaded font
// keeps its glyphs' outlines readable, a failing allocation gives 1 (or a
// clean result), nothing is left allocated once the font is released.
// Seed: fuzz/corpus/pdf_type1/seed.pfa, a small program with Subrs, flex,
// hint replacement and seac.
#include <cstdint>

#include "fuzz/font_program_fuzz.h"
#include "pdf/pdf_glyph_names.h"
#include "pdf/pdf_type1.h"
#include "platform/heap.h"
#include "runtime/stream.h"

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
    Fuzz_failAfter(failAt);
    PdfGlyphNameTable* names = PdfGlyphNameTable_create();
    Stream* s = Stream_memory(in.data, in.size);
    Font* font = nullptr;
    std::uint16_t* map = nullptr;
    ErrorNumber e = names == nullptr || s == nullptr
                        ? ErrorNumber{Err_outOfMemory}
                        : PdfType1_load(s, ctx, names, &font, (options & 2) != 0 ? &map : nullptr);
    FUZZ_CHECK(e == 0 ? font != nullptr : font == nullptr && map == nullptr);
    if (failAt != 0 && Fuzz_failCountdown() == 0)
        FUZZ_CHECK(e == 0 || e == Err_outOfMemory || e >= 2816);
    Stream_close(s);
    FuzzFont_walkAndRelease(ctx, font);
    Heap_free(map);
    PdfGlyphNameTable_free(names);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
