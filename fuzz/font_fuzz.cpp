// Fuzz target: font files. The bytes are opened as sfnt data in memory
// (and, by the first byte, also as a ".ttf" or ".ttc" file, which reads
// collections); every character of the Basic Multilingual Plane is mapped,
// and every glyph is measured, kerned and outlined into a path.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fonts/font.h"
#include "fonts/glyph_outline.h"
#include "fonts/sfnt.h"
#include "fuzz/fuzz_support.h"
#include "graphics/path.h"
#include "platform/heap.h"

namespace {

void exercise(Font* font)
{
    // Map every character in one call, then again one by one for a sample.
    std::vector<char16_t> characters(0xFFFF);
    for (std::uint32_t c = 0; c < characters.size(); ++c)
        characters[c] = static_cast<char16_t>(c + 1);
    std::vector<std::uint16_t> glyphs(characters.size());
    std::vector<std::uint8_t> indexes(characters.size());
    std::uint32_t remaining = static_cast<std::uint32_t>(characters.size());
    if (font->map != nullptr)
        (void)font->map(font, characters.data(), static_cast<std::uint32_t>(characters.size()), 0, glyphs.data(),
                        indexes.data(), &remaining);

    const std::uint32_t count = Font_glyphCount(font);
    std::vector<std::uint16_t> ids(count);
    for (std::uint32_t g = 0; g < count; ++g)
        ids[g] = static_cast<std::uint16_t>(g);
    std::vector<std::uint8_t> fontIndexes(count);
    std::vector<std::int16_t> bearings(count);
    std::vector<std::uint16_t> advances(count);
    if (font->advance != nullptr && count != 0)
        (void)font->advance(font, ids.data(), count, 0, fontIndexes.data(), bearings.data(), advances.data());
    if (font->kerning != nullptr && count != 0)
        (void)font->kerning(font, ids.data(), count, 0, fontIndexes.data(), advances.data());
    for (std::uint32_t g = 0; g < count; ++g) {
        GlyphOutline* outline = nullptr;
        if (font->outline != nullptr && font->outline(font, g, &outline) == 0 && outline != nullptr) {
            GfxPath* path = nullptr;
            if (GlyphOutline_toPath(outline, &path) == 0)
                GfxPath_free(path);
        }
        GlyphOutline_free(outline);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    static const std::int32_t k_choices[] = {CmapChoice_unicode, CmapChoice_symbol, CmapChoice_mac, CmapChoice_none};

    void* copy = Heap_alloc(in.size != 0 ? in.size : 1);
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, in.data, in.size);
    Font* font = nullptr;
    if (Font_createTrueType(ctx, copy, in.size, &font, k_choices[mode & 3], (mode & 4) ? TrueTypeFlag_symbolTable : 0) ==
        0) {
        exercise(font);
        Font_destroy(font);
    }

    if (mode & 8) {
        const std::string path = Fuzz_path((mode & 16) ? "face.ttc" : "face.ttf");
        Fuzz_writeFile(path, in.data, in.size);
        Font** faces = nullptr;
        std::uint32_t count = 0;
        if (Sfnt_openFile(ctx, path.c_str(), &faces, &count) == 0) {
            for (std::uint32_t k = 0; k < count; ++k) {
                Font_acquireFile(faces[k]);
                exercise(faces[k]);
                Font_releaseFile(faces[k]);
                Font_destroy(faces[k]);
            }
            Heap_free(faces);
        }
    }
    return 0;
}
