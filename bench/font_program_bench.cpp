// Embedded font programs: all 35 Type 1 programs of fonts-urw-base35 (.t1)
// and the CFF tables of its OpenType files loaded into Forge fonts with every
// glyph converted to a path, against FreeType loading the same files and
// decomposing every glyph's outline (unscaled, unhinted).
#include <benchmark/benchmark.h>
#include <ft2build.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "bench/bench_engine.h"
#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_outline.h"
#include "graphics/path.h"
#include "pdf/pdf_cff.h"
#include "pdf/pdf_glyph_names.h"
#include "pdf/pdf_type1.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// FreeType and the Type 1 loader read the whole file from bytes, while the engine's CFF loader
// gets only cff, which stays empty for .t1 files.
struct FontFile {
    std::string path;
    std::string bytes;
    std::string cff;  // the CFF table of an OpenType file
};

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks the OpenType table directory: a 12-byte header with the table count at offset 4, then
// 16-byte records holding the tag, a checksum, the offset at 8 and the length at 12. Without a CFF
// table the result is empty.
std::string cffTable(const std::string& otf)
{
    auto u16 = [&](std::size_t at) {
        // The cast to uint8_t stops bytes above 0x7F from being sign-extended: 0x01 0x80 must give
        // 0x0180.
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(otf[at]) << 8 | static_cast<std::uint8_t>(otf[at + 1]));
    };
    auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    // The size test comes first, so the table count is not read from a file shorter than the
    // header.
    for (std::uint32_t i = 0; otf.size() >= 12 && i < u16(4); ++i) {
        // Record 2, for example, starts at 12 + 32 = 44.
        std::size_t r = 12 + 16 * i;
        // Tags are four characters long, so the trailing space is part of the name.
        if (otf.compare(r, 4, "CFF ") == 0)
            return otf.substr(u32(r + 8), u32(r + 12));
    }
    return {};
}

// Reads the files once and keeps them for the whole process, so disk access stays out of the timed
// loops. The cache is chosen by extension alone: once a list is filled, dir is no longer looked
// at. An empty list is scanned for again on the next call.
const std::vector<FontFile>& files(const char* dir, const char* extension)
{
    static std::vector<FontFile> t1, otf;
    std::vector<FontFile>& list = std::string(extension) == ".t1" ? t1 : otf;
    if (list.empty()) {
        // With an error_code a missing directory yields no entries instead of throwing; the
        // benchmarks then see a list that is not 35 long and skip.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().extension() == extension) {
                FontFile f{entry.path().string(), readFile(entry.path().string()), {}};
                if (&list == &otf)
                    f.cff = cffTable(f.bytes);
                list.push_back(std::move(f));
            }
        // Directory order is unspecified; sorting makes each run load the fonts in the same order.
        std::sort(list.begin(), list.end(), [](const FontFile& a, const FontFile& b) { return a.path < b.path; });
    }
    return list;
}

const std::vector<FontFile>& type1Files()
{
    return files("/usr/share/fonts/type1/urw-base35", ".t1");
}

const std::vector<FontFile>& otfFiles()
{
    return files("/usr/share/fonts/opentype/urw-base35", ".otf");
}

// Every glyph of the font to a path; the font is released.
std::size_t convertAll(EngineContext* ctx, Font* font)
{
    // Counts only glyphs that gave both an outline and a path, so failures show up as a lower
    // glyphs counter.
    std::size_t glyphs = 0;
    for (std::uint32_t g = 0; g < font->glyphCount; ++g) {
        GlyphOutline* o = nullptr;
        if (font->outline(font, g, &o) != 0)
            continue;
        GfxPath* path = nullptr;
        if (GlyphOutline_toPath(o, &path) == 0) {
            ++glyphs;
            GfxPath_free(path);
        }
        GlyphOutline_free(o);
    }
    // Released here, so the caller must not touch the font afterwards, and the release is part of
    // the measured time.
    FontEngine_releaseFont(ctx, font);
    return glyphs;
}

void BM_EngineType1AllGlyphs(benchmark::State& state)
{
    EngineContext* ctx = BenchEngine_shared();
    const auto& list = type1Files();
    // Insisting on the full set keeps the engine and FreeType figures about the same fonts.
    if (list.size() != 35) {
        state.SkipWithError("fonts-urw-base35 is not installed");
        return;
    }
    std::size_t glyphs = 0;
    for (auto _ : state) {
        // Starts again at each pass, so the counter reports the glyphs of one pass however many
        // iterations run.
        glyphs = 0;
        for (const FontFile& f : list) {
            PdfGlyphNameTable* names = PdfGlyphNameTable_create();
            Stream* s = Stream_memory(f.bytes.data(), f.bytes.size());
            Font* font = nullptr;
            // A font that fails to load adds nothing to the count. Stream and name table are kept
            // until the conversion is done.
            if (PdfType1_load(s, ctx, names, &font, nullptr) == 0)
                glyphs += convertAll(ctx, font);
            Stream_close(s);
            PdfGlyphNameTable_free(names);
        }
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_EngineType1AllGlyphs)->Unit(benchmark::kMillisecond);

void BM_EngineCffAllGlyphs(benchmark::State& state)
{
    EngineContext* ctx = BenchEngine_shared();
    const auto& list = otfFiles();
    if (list.size() != 35) {
        state.SkipWithError("fonts-urw-base35 is not installed");
        return;
    }
    std::size_t glyphs = 0;
    for (auto _ : state) {
        glyphs = 0;
        for (const FontFile& f : list) {
            PdfGlyphNameTable* names = PdfGlyphNameTable_create();
            // These start as null because the cleanup below runs whether or not opening and
            // loading succeed.
            PdfCff* cff = nullptr;
            Font* font = nullptr;
            std::uint16_t* map = nullptr;
            if (PdfCff_open(reinterpret_cast<const std::uint8_t*>(f.cff.data()), f.cff.size(), &cff) == 0 &&
                PdfCff_load(cff, 0, ctx, names, &font, &map, PdfCffKeys_byName) == 0)
                glyphs += convertAll(ctx, font);
            Heap_free(map);
            PdfCff_free(cff);
            PdfGlyphNameTable_free(names);
        }
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_EngineCffAllGlyphs)->Unit(benchmark::kMillisecond);

// FreeType: open each file from memory and decompose every glyph's outline.
void freeTypeAll(benchmark::State& state, const std::vector<FontFile>& list)
{
    // Checked before the library starts, so this early return has nothing to release.
    if (list.size() != 35) {
        state.SkipWithError("fonts-urw-base35 is not installed");
        return;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        state.SkipWithError("FreeType cannot start");
        return;
    }
    // Value-initialising also zeroes shift and delta, so coordinates reach the callbacks
    // unchanged.
    FT_Outline_Funcs funcs{};
    // Each callback bumps the counter passed as user data and returns 0, since a non-zero value
    // would make FreeType stop decomposing. One move and three cubics add 4.
    funcs.move_to = [](const FT_Vector*, void* n) { return ++*static_cast<long*>(n), 0; };
    funcs.line_to = [](const FT_Vector*, void* n) { return ++*static_cast<long*>(n), 0; };
    funcs.conic_to = [](const FT_Vector*, const FT_Vector*, void* n) { return ++*static_cast<long*>(n), 0; };
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* n) {
        return ++*static_cast<long*>(n), 0;
    };
    std::size_t glyphs = 0;
    for (auto _ : state) {
        glyphs = 0;
        long segments = 0;
        for (const FontFile& f : list) {
            FT_Face face = nullptr;
            // FreeType does not copy this buffer, so the bytes must outlive the face; the cached
            // list sees to that.
            if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(f.bytes.data()),
                                   static_cast<FT_Long>(f.bytes.size()), 0, &face) != 0)
                continue;
            for (FT_Long g = 0; g < face->num_glyphs; ++g)
                if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
                    FT_Outline_Decompose(&face->glyph->outline, &funcs, &segments) == 0)
                    ++glyphs;
            FT_Done_Face(face);
        }
        // Keeps the compiler from treating the segment count as unused.
        benchmark::DoNotOptimize(segments);
    }
    FT_Done_FreeType(library);
    state.counters["glyphs"] = static_cast<double>(glyphs);
}

void BM_FreeTypeType1AllGlyphs(benchmark::State& state)
{
    freeTypeAll(state, type1Files());
}
BENCHMARK(BM_FreeTypeType1AllGlyphs)->Unit(benchmark::kMillisecond);

// FreeType opens the whole OpenType file here, whereas the engine's counterpart is handed the CFF
// table alone.
void BM_FreeTypeCffAllGlyphs(benchmark::State& state)
{
    freeTypeAll(state, otfFiles());
}
BENCHMARK(BM_FreeTypeCffAllGlyphs)->Unit(benchmark::kMillisecond);

}  // namespace
