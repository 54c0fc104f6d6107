// Shared set-up of the font tests: the folder of fontTools-made expectations
// and hostile fonts (made once per build by make_font_data.py), an engine
// context with the font engine, and decoding of point-coded outlines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fonts/font_engine.h"
#include "fonts/font_stream.h"
#include "fonts/glyph_outline.h"
#include "fonts/sfnt.h"
#include "platform/context.h"
#include "platform/heap.h"

namespace fonttest {

// The data folder, made at build time by make_font_data.py.
inline const std::string& dataDir()
{
    static const std::string dir = FONT_TEST_DATA;
    return dir;
}

inline std::string dataFile(const std::string& name)
{
    return dataDir() + "/" + name;
}

inline std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A heap copy of bytes, as Font_createTrueType takes over its data.
inline void* heapCopy(const std::uint8_t* bytes, std::size_t n)
{
    void* p = Heap_alloc(n != 0 ? n : 1);
    if (n != 0)
        std::memcpy(p, bytes, n);
    return p;
}

struct OutlinePoint {
    std::int32_t x, y;
    bool on, end;
    bool operator==(const OutlinePoint&) const = default;
};

// Absolute points of a point-coded outline.
inline std::vector<OutlinePoint> decodePoints(const GlyphOutline* o)
{
    std::vector<OutlinePoint> out;
    if (o == nullptr)
        return out;
    std::uint32_t n = GlyphOutline_length(o);
    std::int32_t x = 0, y = 0;
    for (std::uint32_t i = 0; i < n;) {
        std::uint8_t f = o->data[i];
        std::int32_t px, py;
        if (f & GlyphPoint_long) {
            px = static_cast<std::int16_t>(o->data[i + 1] | o->data[i + 2] << 8);
            py = static_cast<std::int16_t>(o->data[i + 3] | o->data[i + 4] << 8);
            i += 5;
        } else {
            px = static_cast<std::int8_t>(o->data[i + 1]);
            py = static_cast<std::int8_t>(o->data[i + 2]);
            i += 3;
        }
        if (f & GlyphPoint_absolute) {
            x = px;
            y = py;
        } else {
            x += px;
            y += py;
        }
        out.push_back({x, y, (f & GlyphPoint_onCurve) != 0, (f & GlyphPoint_endContour) != 0});
        if (f & GlyphPoint_last)
            break;
    }
    return out;
}

inline ErrorNumber mapOne(Font* font, char16_t c, std::uint16_t* glyph)
{
    *glyph = 0;
    std::uint8_t index = 0;
    std::uint32_t remaining = 1;
    return font->map(font, &c, 1, 0, glyph, &index, &remaining);
}

inline ErrorNumber advanceOf(Font* font, std::uint16_t glyph, std::uint16_t* advance, std::int16_t* lsb)
{
    std::uint8_t index = 0;
    return font->advance(font, &glyph, 1, 0, &index, lsb, advance);
}

// An engine context with the font engine started.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(FontEngine_init(&ctx), 0u); }
    void TearDown() override { FontEngine_final(&ctx); }
    EngineContext ctx;
};

// Opens a font file; the fonts come back in a vector the caller destroys.
inline ErrorNumber openFile(EngineContext* ctx, const std::string& path, std::vector<Font*>* faces)
{
    Font** list = nullptr;
    std::uint32_t count = 0;
    ErrorNumber e = Sfnt_openFile(ctx, path.c_str(), &list, &count);
    faces->assign(list, list + count);
    Heap_free(list);
    return e;
}

inline void destroyAll(std::vector<Font*>& faces)
{
    for (Font* f : faces)
        Font_destroy(f);
    faces.clear();
}

}  // namespace fonttest
