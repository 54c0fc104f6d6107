// Font matching and fallback: scoring faces for a family and a style, the
// [Defaults] table, the fallback families, override faces, the spaces font,
// standard metrics and the synthesised slant.
#include "fonts/font_match.h"

#include "fonts/base14.h"
#include "fonts/font_map.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

constexpr std::uint32_t noMatch = 0xF000;

// Tried in this order after the requested families.
constexpr const char16_t* fallbackFamilies[] = {
    u"language",   u"lang-vi_vn", u"lang-th_th", u"lang-ar_ar", u"lang-bn_in", u"lang-gu_in",
    u"lang-hi_in", u"lang-kn_in", u"lang-pa_in", u"lang-ta_in", u"unicode",    u"addition",
};

constexpr char16_t embeddedPrefix[] = u"torvexEmbedded";
constexpr std::size_t embeddedPrefixLength = sizeof embeddedPrefix / sizeof embeddedPrefix[0] - 1;

// The skew of a synthesised slant: about 12 degrees.
constexpr GfxTransform slantSkew = {0x10000, 0, 0x366A, 0x10000, 0, 0};

std::uint32_t distance(std::uint32_t a, std::uint32_t b, std::uint32_t mask)
{
    std::uint32_t x = a & mask, y = b & mask;
    return x > y ? x - y : y - x;
}

std::uint32_t styleDistance(std::uint32_t faceStyle, std::uint32_t style)
{
    // An oblique face stands nearer an italic request than an upright one
    // does (and an italic face nearer an oblique request): families such as
    // DejaVu Sans have only oblique faces.
    std::uint32_t slant = distance(faceStyle, style, 0xF00);
    if ((faceStyle & 0x300) != 0 && (style & 0x300) != 0 && slant != 0)
        slant = 0x80;
    return slant + distance(faceStyle, style, 0xF0) + distance(faceStyle, style, 0xF);
}

bool holds(const FontMatch* r, const Font* font)
{
    for (std::uint32_t i = 0; i < r->count; ++i)
        if (r->fonts[i] == font)
            return true;
    return false;
}

void add(FontMatch* r, Font* font)
{
    if (r->count < FontInstance_maxFonts)
        r->fonts[r->count++] = font;
}

// FontMatch_lookup; when no face holds the name, the face nearest in style
// is found only when nearest is set (else *font is null).
ErrorNumber lookup(FontManager* m, const char16_t* name, std::uint32_t style, bool nearest, Font** font,
                   std::uint32_t* score)
{
    *font = nullptr;
    *score = noMatch;
    if (m == nullptr || name == nullptr)
        return Err_nullArgument;
    if (UStr_compareN(name, embeddedPrefix, embeddedPrefixLength) == 0) {
        for (std::uint32_t i = 0; i < m->registeredFonts.count; ++i) {
            Font* f = m->registeredFonts.fonts[i];
            if ((f->flags & FontFlag_retired) == 0 && UStr_compare(Font_names(f), name) == 0) {
                *font = f;
                *score = 0;
                return 0;
            }
        }
        return 0;
    }
    FontMap* map = m->fontMap;
    if (map == nullptr || map->faces.count == 0)
        return Err_fontNoFaces;
    std::size_t length = UStr_len(name);
    std::uint32_t best = UINT32_MAX;
    const std::uint32_t* named = nullptr;
    std::uint32_t namedCount = 0;
    if (!FontMap_facesNamed(map, name, length, &named, &namedCount)) {
        for (std::uint32_t i = 0; i < map->faces.count; ++i) {
            Font* f = map->faces.items[i].font;
            std::uint32_t s =
                (FontMap_namesHold(f->names, name, length) ? 0 : noMatch) + styleDistance(f->style, style);
            if (s < best) {
                best = s;
                *font = f;
            }
        }
    } else if (namedCount != 0) {
        // A face holding the name scores below every other face.
        for (std::uint32_t k = 0; k < namedCount; ++k) {
            Font* f = map->faces.items[named[k]].font;
            std::uint32_t s = styleDistance(f->style, style);
            if (s < best) {
                best = s;
                *font = f;
            }
        }
    } else if (nearest) {
        for (std::uint32_t i = 0; i < map->faces.count; ++i) {
            Font* f = map->faces.items[i].font;
            std::uint32_t s = noMatch + styleDistance(f->style, style);
            if (s < best) {
                best = s;
                *font = f;
            }
        }
    }
    *score = best;
    return 0;
}

// Looks name up and gives the matched font, or null when nothing matches.
ErrorNumber matchName(FontManager* m, const char16_t* name, std::uint32_t style, Font** out)
{
    *out = nullptr;
    Font* font;
    std::uint32_t score;
    ErrorNumber e = lookup(m, name, style, false, &font, &score);
    if (e != 0)
        return e;
    if (font != nullptr && score < noMatch)
        *out = font;
    return 0;
}

// The first name of a font's name list (at most 256 units) into buffer.
void firstName(const Font* font, char16_t (&buffer)[Font_nameCapacity + 1])
{
    const char16_t* names = Font_names(font);
    std::size_t n = 0;
    while (n < Font_nameCapacity && names[n] != 0 && names[n] != u':') {
        buffer[n] = names[n];
        ++n;
    }
    buffer[n] = 0;
}

// Step 4b: a face holding the first font's first name and "override" goes
// to the front. Gives whether such a face now leads the result.
bool applyOverride(FontManager* m, FontMatch* r)
{
    char16_t name[Font_nameCapacity + 1];
    firstName(r->fonts[0], name);
    std::size_t length = UStr_len(name);
    FontMap* map = m->fontMap;
    Font* face = nullptr;
    const std::uint32_t* overrides = nullptr;
    std::uint32_t overrideCount = 0;
    if (map != nullptr && FontMap_facesNamed(map, u"override", 8, &overrides, &overrideCount)) {
        for (std::uint32_t k = 0; k < overrideCount; ++k) {
            Font* f = map->faces.items[overrides[k]].font;
            if (FontMap_namesHold(f->names, name, length)) {
                face = f;
                break;
            }
        }
    } else {
        for (std::uint32_t i = 0; map != nullptr && i < map->faces.count; ++i) {
            const char16_t* names = map->faces.items[i].font->names;
            if (FontMap_namesHold(names, name, length) && FontMap_namesHold(names, u"override", 8)) {
                face = map->faces.items[i].font;
                break;
            }
        }
    }
    if (face == nullptr)
        return false;
    std::uint32_t at = 0;
    while (at < r->count && r->fonts[at] != face)
        ++at;
    if (at == r->count) {
        if (r->count == FontInstance_maxFonts)
            return false;
        r->fonts[r->count++] = face;
    }
    if (at == 0)
        return false;
    for (std::uint32_t k = at; k > 0; --k)
        r->fonts[k] = r->fonts[k - 1];
    r->fonts[0] = face;
    // The requested face keeps the override face's line metrics, so that
    // lines keep their height whichever of the two draws a character.
    r->fonts[1]->ascent = face->ascent;
    r->fonts[1]->descent = face->descent;
    return true;
}

// The 14 standard PostScript font names.
bool isStandardName(const char16_t* name)
{
    static constexpr const char* names[] = {
        "Courier",      "Courier-Bold",  "Courier-Oblique",   "Courier-BoldOblique",
        "Helvetica",    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Roman",  "Times-Bold",    "Times-Italic",      "Times-BoldItalic",
        "Symbol",       "ZapfDingbats",
    };
    for (const char* n : names)
        if (UStr_compareNarrow(name, n) == 0)
            return true;
    return false;
}

}  // namespace

ErrorNumber FontMatch_lookup(FontManager* m, const char16_t* name, std::uint32_t style, Font** font,
                             std::uint32_t* score)
{
    return lookup(m, name, style, true, font, score);
}

ErrorNumber FontMatch_resolve(FontManager* m, const char16_t* const* families, std::uint32_t count,
                              std::uint32_t style, const GfxTransform* transform, FontMatch* out)
{
    *out = {};
    GfxTransform_setIdentity(&out->transform);
    if (m == nullptr || (families == nullptr && count != 0))
        return Err_nullArgument;
    FontMatch r = {};
    if (transform != nullptr)
        r.transform = *transform;
    else
        GfxTransform_setIdentity(&r.transform);

    // 1. The families as named.
    for (std::uint32_t i = 0; i < count && r.count < FontInstance_maxFonts - 1; ++i) {
        Font* font;
        ERR_TRY(matchName(m, families[i], style, &font));
        if (font == nullptr)
            continue;
        if (font->kind == FontKind_alter) {
            r.alterFont = font;
            font = font->base;
        }
        if (font != nullptr && !holds(&r, font))
            add(&r, font);
    }
    // 2. The [Defaults] replacements of the families, when none was found.
    const FontMap* map = m->fontMap;
    bool nothingNamed = r.count == 0;
    for (std::uint32_t i = 0; nothingNamed && map != nullptr && i < count; ++i) {
        for (std::uint32_t d = 0; d < map->defaults.count; ++d) {
            const FontMapPair& pair = map->defaults.items[d];
            if (UStr_compareNoCase(families[i], pair.key) != 0)
                continue;
            // The value lists families to try in order; the first that
            // matches is taken.
            char16_t name[Font_nameCapacity];
            const char16_t* p = pair.value;
            Font* found = nullptr;
            while (found == nullptr && *p != 0) {
                const char16_t* end = p;
                while (*end != 0 && *end != u',')
                    ++end;
                const char16_t* b = p;
                const char16_t* e = end;
                while (b < e && (*b == u' ' || *b == u'\t'))
                    ++b;
                while (e > b && (e[-1] == u' ' || e[-1] == u'\t'))
                    --e;
                std::size_t n = static_cast<std::size_t>(e - b);
                if (n > 0 && n < Font_nameCapacity) {
                    UStr_copyN(name, b, n);
                    name[n] = 0;
                    ERR_TRY(matchName(m, name, style, &found));
                }
                p = *end != 0 ? end + 1 : end;
            }
            if (found != nullptr)
                add(&r, found);
            break;
        }
    }
    // 3. The default family, whatever its score.
    if (r.count == 0) {
        const char16_t* family = u"sans-serif";
        for (std::uint32_t d = 0; map != nullptr && d < map->defaults.count; ++d) {
            if (map->defaults.items[d].key[0] == u'*') {
                family = map->defaults.items[d].value;
                break;
            }
        }
        Font* font;
        std::uint32_t score;
        ERR_TRY(FontMatch_lookup(m, family, style, &font, &score));
        if (font != nullptr) {
            if (font->kind == FontKind_alter) {
                r.alterFont = font;
                font = font->base;
            }
            if (font != nullptr)
                add(&r, font);
        }
    }
    // 4. Fallback families and the override face, except behind a font
    // that a document built.
    bool overridden = false;
    if (r.count != 0 && r.fonts[0]->kind != FontKind_forge) {
        for (const char16_t* family : fallbackFamilies) {
            if (r.count == FontInstance_maxFonts)
                break;
            Font* font;
            ERR_TRY(matchName(m, family, style, &font));
            if (font != nullptr && font->kind != FontKind_alter && !holds(&r, font))
                add(&r, font);
        }
        overridden = applyOverride(m, &r);
    }
    // 6. The spaces font last.
    if (r.count < FontInstance_maxFonts && m->spacesFont != nullptr && !holds(&r, m->spacesFont))
        add(&r, m->spacesFont);
    // 7. Standard metrics over the requested family's face.
    std::uint32_t requested = overridden ? 1 : 0;
    // The engine's own standard metrics answer unless a service was
    // installed in their place.
    if ((style & FontStyle_standardMetrics) && count != 0 && requested < r.count &&
        isStandardName(families[0])) {
        Font* synthesised = nullptr;
        Font* base = r.fonts[requested];
        if (m->standardHooks.make != nullptr)
            ERR_TRY(m->standardHooks.make(base->ctx, families[0], style, base, &synthesised));
        else
            ERR_TRY(StandardMetrics_synthesise(base->ctx, families[0], base, &synthesised));
        if (synthesised != nullptr)
            r.fonts[requested] = synthesised;
    }
    // 8. A slant the face does not have is drawn skewed.
    if (transform != nullptr && (style & (FontStyle_italic | FontStyle_oblique)) && r.count != 0 &&
        !(r.fonts[0]->style & (FontStyle_italic | FontStyle_oblique)))
        GfxTransform_concat(&r.transform, &slantSkew);
    *out = r;
    return 0;
}

void FontMatch_releaseFont(FontManager* m, Font* font)
{
    if (m == nullptr || font == nullptr || font->kind != FontKind_synthesised)
        return;
    if (m->standardHooks.release != nullptr)
        m->standardHooks.release(font->ctx, font);
    else
        Font_destroy(font);
}

void FontMatch_release(FontManager* m, FontMatch* match)
{
    if (match == nullptr)
        return;
    for (std::uint32_t i = 0; i < match->count; ++i)
        FontMatch_releaseFont(m, match->fonts[i]);
    match->count = 0;
    match->alterFont = nullptr;
}

void FontEngine_setStandardHooks(EngineContext* ctx, const FontStandardHooks* hooks)
{
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    m->standardHooks = hooks != nullptr ? *hooks : FontStandardHooks{};
}
