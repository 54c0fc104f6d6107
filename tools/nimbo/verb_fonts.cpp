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
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Prints two lines per face of the font map, the number in front being the face's place in that
// map. A face whose URL can't be turned into text is still listed, with "?" in the place of its
// address.
void listFaces(EngineContext* ctx)
{
    const FontMap* map = ctx->fontManager->fontMap;
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        const FontFace& face = map->faces.items[i];
        char* url = Url_toUtf8(face.url, UrlPart_whole);
        std::printf("%3u  style %#05x  glyphs %5u  %s\n       %s\n", i, face.font->style, face.font->glyphCount,
                    NimboText_toUtf8(Font_names(face.font)).c_str(), url != nullptr ? url : "?");
        std::free(url);
    }
}

// Opens one font instance for the whole family list, prints its entries in order, then shows which
// entry draws each character of text. Returns the verb's exit status: 0, or 1 when the run could
// not be built.
int resolve(EngineContext* ctx, const std::vector<std::u16string>& families, std::uint32_t style,
            const std::u16string& text)
{
    // These pointers borrow the strings in families, which must stay unchanged until the font is
    // open.
    std::vector<const char16_t*> names;
    for (const auto& f : families)
        names.push_back(f.c_str());
    FontInstance* instance = nullptr;
    ErrorNumber e = FontEngine_openFont(ctx, names.data(), static_cast<std::uint32_t>(names.size()), style, nullptr,
                                        &instance);
    if (e != 0)
        return NimboError_report("fonts", "opening a font of the families", e);
    for (std::uint32_t i = 0; i < instance->entryCount; ++i) {
        const Font* f = instance->entries[i]->font;
        std::printf("%u  style %#05x  %s\n", i, f->style, NimboText_toUtf8(Font_names(f)).c_str());
    }
    if (!text.empty()) {
        // The font engine stays locked from building the run until its last glyph has been
        // printed.
        FontEngine_lock(ctx);
        GlyphRun run;
        e = FontEngine_buildRun(instance, 0, text.data(), static_cast<std::uint32_t>(text.size()), &run);
        // The test of e sits in the loop's condition, so a failed build prints no glyphs but still
        // reaches the unlock and the close below.
        for (std::uint32_t i = 0; e == 0 && i < run.count; ++i) {
            char16_t c[2] = {run.characters[i], 0};
            // Glyph 0 counts as no font having the character. Otherwise the low three bits of
            // fontIndex are printed, so a stored 10 would show as font 2.
            if (run.glyphs[i] == 0)
                std::printf("U+%04X %s  no font\n", c[0], NimboText_toUtf8(c).c_str());
            else
                std::printf("U+%04X %s  font %u glyph %u advance %u\n", c[0], NimboText_toUtf8(c).c_str(),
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
        // Checked before either option reads argv[++i], so the index can't run past the last
        // argument.
        if ((std::strcmp(argv[i], "--style") == 0 || std::strcmp(argv[i], "--text") == 0) && i + 1 >= argc)
            return NimboArg_bad("fonts", "%s needs a value", argv[i]);
        if (std::strcmp(argv[i], "--style") == 0) {
            long long value = 0;
            if (!NimboArg_integer("fonts", "--style", argv[++i], 0, 0xFFFF, &value))
                return 2;
            style = static_cast<std::uint32_t>(value);
        } else if (std::strcmp(argv[i], "--text") == 0) {
            text = NimboText_toUtf16(argv[++i]);
        } else if (argv[i][0] == '-') {
            // A lone "-" is refused here too, so no family name can start with a dash.
            return NimboArg_bad("fonts", "unknown option '%s'", argv[i]);
        } else {
            families.push_back(NimboText_toUtf16(argv[i]));
        }
    }
    EngineContext ctx;
    // The three parts start in this order, each after the one before it succeeded, and are ended
    // in reverse at the bottom.
    if (ErrorNumber err = Pal_init(&ctx); err != 0 || (err = Vfs_init(&ctx)) != 0 ||
                                          (err = FontEngine_init(&ctx)) != 0)
        return NimboError_report("fonts", "starting the font engine", err);
    // Without families and text the faces are listed. A text alone also goes to resolve, with an
    // empty family list.
    ErrorNumber e = NimboFonts_configure(&ctx);
    int status = 1;
    if (e != 0)
        NimboError_report("fonts", "reading the font map and the system font folders", e);
    else if (families.empty() && text.empty())
        listFaces(&ctx), status = 0;
    else
        status = resolve(&ctx, families, style, text);
    FontEngine_final(&ctx);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}
