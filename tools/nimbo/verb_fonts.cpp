// nimbo fonts: the faces the font engine finds (the program's font map and
// the system font folders), or the fonts a family list resolves to and the
// font that draws each character of a text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_engine.h"
#include "fonts/font_map.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/pal.h"
#include "tools/nimbo/verbs.h"

namespace {

std::string narrow(const char16_t* s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s) {
        char32_t c = *s;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to UTF-16 (characters of the basic plane; others become U+FFFD).
std::u16string widen(const char* s)
{
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0;) {
        char32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            c = c << 6 | (*p++ & 0x3F);
        out += c > 0xFFFF || more > 0 ? u'\uFFFD' : static_cast<char16_t>(c);
    }
    return out;
}

void listFaces(EngineContext* ctx)
{
    const FontMap* map = ctx->fontManager->fontMap;
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        const FontFace& face = map->faces.items[i];
        char* url = Url_toUtf8(face.url, UrlPart_whole);
        std::printf("%3u  style %#05x  glyphs %5u  %s\n       %s\n", i, face.font->style, face.font->glyphCount,
                    narrow(Font_names(face.font)).c_str(), url != nullptr ? url : "?");
        std::free(url);
    }
}

int resolve(EngineContext* ctx, const std::vector<std::u16string>& families, std::uint32_t style,
            const std::u16string& text)
{
    std::vector<const char16_t*> names;
    for (const auto& f : families)
        names.push_back(f.c_str());
    FontInstance* instance = nullptr;
    ErrorNumber e = FontEngine_openFont(ctx, names.data(), static_cast<std::uint32_t>(names.size()), style, nullptr,
                                        &instance);
    if (e != 0) {
        std::fprintf(stderr, "nimbo fonts: no font (error %u)\n", static_cast<unsigned>(e));
        return 1;
    }
    for (std::uint32_t i = 0; i < instance->entryCount; ++i) {
        const Font* f = instance->entries[i]->font;
        std::printf("%u  style %#05x  %s\n", i, f->style, narrow(Font_names(f)).c_str());
    }
    if (!text.empty()) {
        FontEngine_lock(ctx);
        GlyphRun run;
        e = FontEngine_buildRun(instance, 0, text.data(), static_cast<std::uint32_t>(text.size()), &run);
        for (std::uint32_t i = 0; e == 0 && i < run.count; ++i) {
            char16_t c[2] = {run.characters[i], 0};
            if (run.glyphs[i] == 0)
                std::printf("U+%04X %s  no font\n", c[0], narrow(c).c_str());
            else
                std::printf("U+%04X %s  font %u glyph %u advance %u\n", c[0], narrow(c).c_str(),
                            run.fontIndex[i] & 7u, run.glyphs[i], run.advances[i]);
        }
        FontEngine_unlock(ctx);
    }
    FontEngine_closeFont(instance);
    return e == 0 ? 0 : 1;
}

}  // namespace

int Verb_fonts(int argc, char** argv)
{
    std::vector<std::u16string> families;
    std::uint32_t style = 3;
    std::u16string text;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--style") == 0 && i + 1 < argc) {
            style = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
            text = widen(argv[++i]);
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: nimbo fonts [FAMILY...] [--style N] [--text TEXT]\n");
            return 2;
        } else {
            families.push_back(widen(argv[i]));
        }
    }
    EngineContext ctx;
    if (Pal_init(&ctx) != 0 || Vfs_init(&ctx) != 0 || FontEngine_init(&ctx) != 0) {
        std::fprintf(stderr, "nimbo fonts: the font engine did not start\n");
        return 1;
    }
    Url* directory = Url_create(u"file://resource/fonts/");
    ErrorNumber e = directory != nullptr ? FontEngine_configure(&ctx, directory) : 1;
    Url_destroy(directory);
    if (e == 0)
        e = FontEngine_scanSystemFonts(&ctx);
    int status = 1;
    if (e != 0)
        std::fprintf(stderr, "nimbo fonts: reading the fonts failed (error %u)\n", static_cast<unsigned>(e));
    else if (families.empty() && text.empty())
        listFaces(&ctx), status = 0;
    else
        status = resolve(&ctx, families, style, text);
    FontEngine_final(&ctx);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}
