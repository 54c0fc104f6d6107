// The font engine's life cycle, instances and their shared entries, glyph
// runs, measuring, the spaces font and the fonts documents register.
#include "fonts/font_engine.h"

#include <algorithm>
#include <cstring>

#include "fonts/base14.h"
#include "fonts/font_map.h"
#include "fonts/font_match.h"
#include "fonts/glyph_cache.h"
#include "fonts/glyph_outline.h"
#include "fonts/sfnt.h"
#include "graphics/path.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/mathutil.h"
#include "runtime/ustr.h"

namespace {

// ---------------------------------------------------------------------------
// The spaces font: advances only, for the typographic spaces.

struct SpaceGlyph {
    char16_t code;
    std::uint16_t advance;
};

constexpr SpaceGlyph spaces[] = {
    {0x0000, 0},     {0x2000, 8192}, {0x2001, 16384}, {0x2002, 8192}, {0x2003, 16384}, {0x2004, 5461},
    {0x2005, 4096},  {0x2006, 2730}, {0x200B, 0},     {0x205F, 3640}, {0x2060, 0},     {0xFEFF, 0},
};
constexpr std::uint32_t spaceCount = sizeof spaces / sizeof spaces[0];

ErrorNumber spacesMap(Font*, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                      std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining)
{
    for (std::uint32_t i = 0; i < count && *remaining != 0; ++i) {
        if (glyphs[i] != 0)
            continue;
        const SpaceGlyph* p = std::lower_bound(spaces, spaces + spaceCount, characters[i],
                                               [](const SpaceGlyph& s, char16_t c) { return s.code < c; });
        if (p != spaces + spaceCount && p->code == characters[i] && p != spaces) {
            glyphs[i] = static_cast<std::uint16_t>(p - spaces);
            fontIndexBytes[i] = static_cast<std::uint8_t>((fontIndexBytes[i] & ~7u) | (fontIndex & 7u));
            --*remaining;
        }
    }
    return 0;
}

ErrorNumber spacesAdvance(Font*, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                          const std::uint8_t* fontIndexBytes, std::int16_t* sideBearings, std::uint16_t* advances)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((fontIndexBytes[i] & 7u) != fontIndex)
            continue;
        sideBearings[i] = 0;
        advances[i] = glyphs[i] < spaceCount ? spaces[glyphs[i]].advance : 0;
    }
    return 0;
}

ErrorNumber noOutline(Font*, std::uint32_t, GlyphOutline** out)
{
    *out = nullptr;
    return 0;
}

ErrorNumber makeSpacesFont(EngineContext* ctx, Font** out)
{
    Font* font;
    ERR_TRY(Font_create(ctx, FontKind_spaces, 0, nullptr, &font));
    font->unitsPerEm = 16384;
    font->glyphCount = spaceCount;
    font->map = spacesMap;
    font->advance = spacesAdvance;
    font->outline = noOutline;
    ErrorNumber e = Font_appendName(font, u"%TorvexFont{Spaces}%", FontStyle_regular);
    if (e != 0) {
        Font_destroy(font);
        return e;
    }
    Font_completeMetrics(font);
    *out = font;
    return 0;
}

// ---------------------------------------------------------------------------
// Holds on registered fonts

// Removes font from the registered list (nothing when it is not there).
void unregister(FontManager* m, Font* font)
{
    for (std::uint32_t i = 0; i < m->registeredFonts.count; ++i) {
        if (m->registeredFonts.fonts[i] == font) {
            std::memmove(&m->registeredFonts.fonts[i], &m->registeredFonts.fonts[i + 1],
                         (m->registeredFonts.count - i - 1) * sizeof(Font*));
            --m->registeredFonts.count;
            return;
        }
    }
}

// An entry or instance starts using font: the font and the font it was
// made from are held, so that releasing either while in use only retires it.
void holdFont(Font* font)
{
    if (font == nullptr)
        return;
    ++font->holdCount;
    if (font->base != nullptr)
        ++font->base->holdCount;
}

void letGo(FontManager* m, Font* font)
{
    if (font == nullptr || --font->holdCount > 0 || (font->flags & FontFlag_retired) == 0)
        return;
    unregister(m, font);
    Font_destroy(font);
}

// Ends a holdFont. The base is let go last: a retired font destroyed here
// still gives back its open count of the base.
void unholdFont(FontManager* m, Font* font)
{
    if (font == nullptr)
        return;
    Font* base = font->base;
    letGo(m, font);
    letGo(m, base);
}

// ---------------------------------------------------------------------------
// Entries

ErrorNumber acquireEntry(FontManager* m, Font* font, bool ownsFont, FontEntry** out)
{
    *out = nullptr;
    for (std::uint32_t i = 0; i < m->entryCount; ++i) {
        if (m->entries[i]->font == font) {
            Font_acquireFile(font);
            ++m->entries[i]->useCount;
            *out = m->entries[i];
            return 0;
        }
    }
    if (m->entryCount == m->entryCapacity) {
        std::uint32_t capacity = std::max<std::uint32_t>(8, m->entryCapacity * 2);
        FontEntry** grown = static_cast<FontEntry**>(Heap_realloc(m->entries, capacity * sizeof(FontEntry*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        m->entries = grown;
        m->entryCapacity = capacity;
    }
    FontEntry* entry = static_cast<FontEntry*>(Heap_calloc(1, sizeof(FontEntry)));
    if (entry == nullptr)
        return Err_outOfMemory;
    entry->font = font;
    entry->useCount = 1;
    entry->ownsFont = ownsFont ? 1 : 0;
    Font_acquireFile(font);
    holdFont(font);
    m->entries[m->entryCount++] = entry;
    *out = entry;
    return 0;
}

// Every acquisition raised the font's open count, so every release lowers
// it: the file closes when the last instance slot lets go. A
// synthesised-metrics font that matching made for an instance goes with its
// entry; fonts the caller gave stay the caller's.
void releaseEntry(FontManager* m, FontEntry* entry)
{
    if (entry == nullptr)
        return;
    Font_releaseFile(entry->font);
    if (--entry->useCount > 0)
        return;
    for (std::uint32_t i = 0; i < m->entryCount; ++i) {
        if (m->entries[i] == entry) {
            std::memmove(&m->entries[i], &m->entries[i + 1], (m->entryCount - i - 1) * sizeof(FontEntry*));
            --m->entryCount;
            break;
        }
    }
    GlyphCache_purge(m->pathCache, entry);
    GlyphCache_purge(m->clipMaskCache, entry);
    Font* font = entry->font;
    Font* base = font->base;
    if (entry->ownsFont && font->kind == FontKind_synthesised) {
        // The synthesised font goes with its entry; its base stays held
        // until then.
        FontMatch_releaseFont(m, font);
        letGo(m, base);
    } else {
        unholdFont(m, font);
    }
    Heap_free(entry);
}

// ---------------------------------------------------------------------------
// Runs

// Makes *buffer (of *capacity bytes) hold the arrays of a run of length
// characters: 9 bytes each, in steps of 128.
ErrorNumber growRunBuffer(std::uint8_t** buffer, std::size_t* capacity, std::uint32_t length)
{
    std::size_t need = (static_cast<std::size_t>(length) * 9 + 127) & ~static_cast<std::size_t>(127);
    if (need < 128)
        need = 128;
    if (need <= *capacity)
        return 0;
    Heap_free(*buffer);
    *buffer = static_cast<std::uint8_t*>(Heap_alloc(need));
    *capacity = *buffer != nullptr ? need : 0;
    return *buffer != nullptr ? ErrorNumber{0} : Err_outOfMemory;
}

bool isRunSpace(char16_t c)
{
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t';
}

std::int32_t runScale(std::int32_t size)
{
    std::int32_t scale = static_cast<std::int32_t>((static_cast<std::int64_t>(size) + 9) / 18);
    return scale > 0 ? scale : 1;
}

// Builds text into run with its arrays in p (9 bytes per character).
ErrorNumber buildRunInto(FontInstance* instance, std::uint32_t flags, const char16_t* text, std::uint32_t length,
                         std::uint8_t* p, GlyphRun* run);

// The limit of a run's width in the run's units (font units times 4 /
// the run scale) for maxWidth (0x7FFFFFFF: none).
std::int64_t runLimit(const FontInstance* instance, std::int32_t scale, std::int32_t maxWidth)
{
    if (maxWidth == 0x7FFFFFFF)
        return INT64_MAX;
    std::int64_t w = maxWidth;
    std::int32_t a = instance->transform.a;
    if (a != 0x10000 && a != 0)
        w = (w * 65536 + a / 2) / a;
    return 4 * ((w * 16384 + scale / 2) / scale);
}

// What a run may take, in run units: the spacing added after each
// character and after each space, and the width limit for maxWidth.
struct RunFit {
    std::int64_t letter;
    std::int64_t word;
    std::int64_t limit;
};

RunFit runFit(const FontInstance* instance, const TextRunStyle& style, std::int32_t maxWidth)
{
    const std::int32_t scale = runScale(style.size);
    return {static_cast<std::int64_t>(style.letterSpacing) * 65536 / scale,
            static_cast<std::int64_t>(style.wordSpacing) * 65536 / scale, runLimit(instance, scale, maxWidth)};
}

// The box of a measured run: sum its width in run units, usedMask the fonts
// its characters came from, firstEmpty whether its first character has no
// advance.
void runBox(const FontInstance* instance, const TextRunStyle& style, std::int64_t sum, std::uint32_t usedMask,
            bool firstEmpty, std::int32_t box[4])
{
    const std::int32_t size = style.size;
    const std::uint32_t flags = style.flags;
    const TextDecoration* decoration = style.decoration;
    std::int32_t scale = runScale(size);
    std::int32_t width = MathUtil_mulFixed(static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX)), scale);
    std::int32_t maxAscent = INT16_MIN, minDescent = 0;
    for (std::uint32_t k = 0; k < instance->entryCount; ++k) {
        if (!(usedMask & (1u << k)))
            continue;
        const Font* f = instance->entries[k]->font;
        maxAscent = std::max<std::int32_t>(maxAscent, static_cast<std::int16_t>(f->ascent));
        minDescent = std::min<std::int32_t>(minDescent, static_cast<std::int16_t>(f->descent));
    }
    if (maxAscent == INT16_MIN)
        maxAscent = 0;
    std::int32_t bottom = static_cast<std::int32_t>(static_cast<std::int64_t>(minDescent) * size / 0x120000);
    std::int32_t top = static_cast<std::int32_t>(static_cast<std::int64_t>(maxAscent) * size / 0x120000);
    const Font* first = instance->entries[0]->font;
    if (flags & (RunFlag_underline | RunFlag_overline | RunFlag_lineThrough)) {
        std::int32_t t = decoration != nullptr ? decoration->thickness : 0;
        if (t <= 0)
            t = MathUtil_mulFixed(first->lineThickness, scale);
        if (flags & RunFlag_overline)
            top = std::max(top, t + MathUtil_mulFixed(first->overlinePosition, scale));
        if ((flags & RunFlag_underline) && decoration != nullptr && decoration->underlineCount > 0) {
            std::int64_t low = MathUtil_mulFixed(first->underlinePosition, scale) -
                               static_cast<std::int64_t>(2 * decoration->underlineCount - 1) * t;
            bottom = static_cast<std::int32_t>(std::min<std::int64_t>(bottom, low));
        }
    }
    box[0] = firstEmpty ? -4096 : 0;
    box[1] = MathUtil_mulFixed(bottom, instance->transform.d);
    box[2] = MathUtil_mulFixed(width, instance->transform.a);
    box[3] = MathUtil_mulFixed(top, instance->transform.d);
    if (box[0] == box[2])
        box[2] = box[0] + 1;
    if (box[1] == box[3])
        box[3] = box[1] + 1;
}

// The width of runBox's box (at least 0) without its heights.
std::int32_t runWidth(const FontInstance* instance, std::int32_t size, std::int64_t sum, bool firstEmpty)
{
    const std::int32_t scale = runScale(size);
    const std::int32_t width =
        MathUtil_mulFixed(static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX)), scale);
    const std::int32_t x0 = firstEmpty ? -4096 : 0;
    std::int32_t x1 = MathUtil_mulFixed(width, instance->transform.a);
    if (x1 == x0)
        x1 = x0 + 1;
    return std::max(x1 - x0, 0);
}

// Measures a built run: what fits in maxWidth and its box.
void measureBuilt(const FontInstance* instance, const GlyphRun& run, const TextRunStyle& style, std::int32_t maxWidth,
                  std::uint32_t* fitCount, std::int32_t box[4], std::int64_t* units = nullptr)
{
    const RunFit fit = runFit(instance, style, maxWidth);
    const std::int64_t ls = fit.letter, ws = fit.word, limit = fit.limit;
    std::int64_t sum = 0;
    std::uint32_t walked = 0;
    for (; walked < run.count; ++walked) {
        if (run.advances[walked] == 0)
            continue;
        std::int64_t candidate = sum + run.advances[walked] + ls + (run.characters[walked] == u' ' ? ws : 0);
        if (candidate > limit)
            break;
        sum = candidate;
    }
    *fitCount = walked;
    if (units != nullptr)
        *units = sum;
    runBox(instance, style, sum, run.usedMask, run.count != 0 && run.advances[0] == 0, box);
}

// One measuring pass over the first count characters.
ErrorNumber measurePass(FontInstance* instance, const TextRunStyle& style, std::int32_t maxWidth, const char16_t* text,
                        std::uint32_t count, std::uint32_t* fitCount, std::int32_t box[4], std::int64_t* units)
{
    FontManager* m = instance->manager;
    PalLockGuard guard(&m->lock);
    GlyphRun run;
    ERR_TRY(FontEngine_buildRun(instance, style.flags, text, count, &run));
    measureBuilt(instance, run, style, maxWidth, fitCount, box, units);
    return 0;
}

// A row of kerned advances: that of one first character before each second
// one (its advance with the pair's kerning, within 0..0xFFFF), each read
// from the font on its first use; latinUnread until then.
constexpr std::int32_t latinUnread = -1;
struct LatinKerningRow {
    std::int32_t advances[256];
};

// The advances of the characters below 256 of an instance, each read from
// the fonts once: a character of this range maps to the same glyph and
// advance wherever it stands, so measuring such text needs no glyph run.
// The kerning of a pair is read once, on its first use.
struct FontLatinAdvancesRecord {
    std::uint16_t glyphs[256];
    std::uint16_t advances[256];
    std::uint8_t fonts[256];    // the instance's font that maps it
    std::uint32_t kerningMask;  // the instance's fonts that kern their pairs
    std::uint32_t fontsMask;    // every font some character of the table maps to
    LatinKerningRow* kerning[256]; // by first character, null until read
};

void freeLatinAdvances(FontLatinAdvances* latin)
{
    auto* table = reinterpret_cast<FontLatinAdvancesRecord*>(latin);
    if (table == nullptr)
        return;
    for (LatinKerningRow* row : table->kerning)
        Heap_free(row);
    Heap_free(table);
}

// The instance's table, made on its first use; null when it has none (an
// Alter font gives advances by character over whole runs) or it cannot be
// made: the runs are built then. Under the manager lock.
FontLatinAdvancesRecord* latinAdvances(FontInstance* instance)
{
    if (instance->latinState == 1)
        return reinterpret_cast<FontLatinAdvancesRecord*>(instance->latin);
    if (instance->latinState == 2)
        return nullptr;
    instance->latinState = 2;
    if (instance->alterFont != nullptr || instance->entryCount == 0)
        return nullptr;
    auto* table = static_cast<FontLatinAdvancesRecord*>(Heap_calloc(1, sizeof(FontLatinAdvancesRecord)));
    if (table == nullptr)
        return nullptr;
    char16_t characters[256];
    for (std::uint32_t c = 0; c < 256; ++c)
        characters[c] = static_cast<char16_t>(c);
    GlyphRun run;
    if (FontEngine_buildRun(instance, 0, characters, 256, &run) != 0) {
        Heap_free(table);
        return nullptr;
    }
    for (std::uint32_t c = 0; c < 256; ++c) {
        table->glyphs[c] = run.glyphs[c];
        table->advances[c] = run.advances[c];
        std::uint32_t k = run.fontIndex[c] & 7u;
        table->fonts[c] = static_cast<std::uint8_t>(k < instance->entryCount ? k : 0);
        table->fontsMask |= 1u << table->fonts[c];
    }
    for (std::uint32_t k = 0; k < instance->entryCount; ++k) {
        Font* font = instance->entries[k]->font;
        if (font->kerning != nullptr && font->kerning != Font_noKerning)
            table->kerningMask |= 1u << k;
    }
    instance->latin = reinterpret_cast<FontLatinAdvances*>(table);
    instance->latinState = 1;
    return table;
}

// The advance of first before second (both of the table, of one font)
// with the pair's kerning: what the font's kerning adds to the advance of
// first's glyph, read by giving it the pair with an advance of 0x8000,
// added to first's advance. False when it cannot be read.
bool readLatinKerning(FontInstance* instance, FontLatinAdvancesRecord* table, std::uint32_t first,
                      std::uint32_t second, std::int32_t* out)
{
    LatinKerningRow* row = table->kerning[first];
    if (row == nullptr) {
        row = static_cast<LatinKerningRow*>(Heap_alloc(sizeof(LatinKerningRow)));
        if (row == nullptr)
            return false;
        for (std::int32_t& a : row->advances)
            a = latinUnread;
        table->kerning[first] = row;
    }
    std::uint32_t k = table->fonts[first];
    std::uint16_t glyphs[2] = {table->glyphs[first], table->glyphs[second]};
    std::uint16_t advances[2] = {0x8000, 0x8000};
    std::uint8_t fonts[2] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)};
    Font* font = instance->entries[k]->font;
    if (font->kerning(font, glyphs, 2, k, fonts, advances) != 0)
        return false;
    const std::int32_t kerning = static_cast<std::int16_t>(static_cast<std::int32_t>(advances[0]) - 0x8000);
    row->advances[second] = std::clamp<std::int32_t>(table->advances[first] + kerning, 0, 0xFFFF);
    *out = row->advances[second];
    return true;
}

// The kerned advance of first before second, read on the pair's first use.
inline bool latinKerning(FontInstance* instance, FontLatinAdvancesRecord* table, std::uint32_t first,
                         std::uint32_t second, std::int32_t* out)
{
    const LatinKerningRow* row = table->kerning[first];
    if (row != nullptr && row->advances[second] != latinUnread) {
        *out = row->advances[second];
        return true;
    }
    return readLatinKerning(instance, table, first, second, out);
}

bool allLatin(const char16_t* text, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (text[i] >= 256)
            return false;
    return true;
}

// What each character of a text measured without a limit adds to its width
// in run units, so that a part of it is measured without walking it again:
// kerned with the next character as in the text, and as the last of a part
// (not kerned); empty bit 1: its kerned advance is 0, bit 2: its own is.
struct LatinParts {
    std::int64_t* kerned;
    std::int64_t* last;
    std::uint8_t* empty;
};

// latinPass's measuring from the instance's table (every character below
// 256) with the run's fit: false when a kerning value cannot be read.
// parts (null accepted; only without a limit) gets each character's share.
// Under the manager lock.
bool latinMeasure(FontInstance* instance, FontLatinAdvancesRecord* table, const TextRunStyle& style,
                  const RunFit& fit, const char16_t* text, std::uint32_t count, std::uint32_t* fitCount,
                  std::int32_t box[4], std::int64_t* units, const LatinParts* parts = nullptr)
{
    bool collapse = (style.flags & RunFlag_collapseSpace) != 0;
    std::uint32_t kerningMask = (style.flags & RunFlag_kerning) != 0 && count >= 2 ? table->kerningMask : 0;
    // A white-space character after another one is removed (no advance, no
    // font, no kerning); one that starts such a sequence is a space.
    auto effective = [&](std::uint32_t i) -> int {
        char16_t c = text[i];
        if (!collapse || !isRunSpace(c))
            return c;
        return i > 0 && isRunSpace(text[i - 1]) ? -1 : u' ';
    };
    // The advance of character i (c its effective one), kerned with the next.
    auto advanceOf = [&](std::uint32_t i, int c, std::uint16_t* out) -> bool {
        std::int32_t advance = table->advances[c];
        std::uint32_t font = table->fonts[c];
        if ((kerningMask & (1u << font)) != 0 && i + 1 < count) {
            int next = effective(i + 1);
            if (next >= 0 && table->fonts[next] == font) {
                if (!latinKerning(instance, table, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(next),
                                  &advance))
                    return false;
            }
        }
        *out = static_cast<std::uint16_t>(advance);
        return true;
    };
    const std::int64_t ls = fit.letter, ws = fit.word, limit = fit.limit;
    std::int64_t sum = 0;
    std::uint32_t used = 0;
    std::uint32_t walked = 0;
    bool fitting = true;
    bool firstEmpty = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        int c = effective(i);
        if (c < 0) {
            walked += fitting ? 1 : 0;
            if (parts != nullptr)
                parts->kerned[i] = parts->last[i] = 0;
            continue;
        }
        used |= 1u << table->fonts[c];
        if (!fitting) {
            // Past the fit only the fonts used are still gathered: once
            // they are all the table's fonts the rest adds nothing (a line
            // is measured over a step of up to a few hundred characters).
            if (used == table->fontsMask)
                break;
            continue;
        }
        std::uint16_t advance = 0;
        if (!advanceOf(i, c, &advance))
            return false;
        if (i == 0)
            firstEmpty = advance == 0;
        if (parts != nullptr) {
            const std::int64_t spacing = ls + (c == u' ' ? ws : 0);
            const std::uint16_t own = table->advances[c];
            parts->kerned[i] = advance != 0 ? advance + spacing : 0;
            parts->last[i] = own != 0 ? own + spacing : 0;
            parts->empty[i] = static_cast<std::uint8_t>((advance == 0 ? 1 : 0) | (own == 0 ? 2 : 0));
        }
        if (advance != 0) {
            std::int64_t candidate = sum + advance + ls + (c == u' ' ? ws : 0);
            if (candidate > limit) {
                fitting = false;
                continue;
            }
            sum = candidate;
        }
        ++walked;
    }
    *fitCount = walked;
    if (units != nullptr)
        *units = sum;
    runBox(instance, style, sum, used, firstEmpty, box);
    return true;
}

// One measuring pass over the first count characters as measurePass makes
// it (the run built, kerned and measured), from the instance's table: false
// (nothing measured) when some character lies outside the table or the
// table cannot be had.
bool latinPass(FontInstance* instance, const TextRunStyle& style, std::int32_t maxWidth, const char16_t* text,
               std::uint32_t count, std::uint32_t* fitCount, std::int32_t box[4], std::int64_t* units)
{
    if (!allLatin(text, count))
        return false;
    PalLockGuard guard(&instance->manager->lock);
    FontLatinAdvancesRecord* table = latinAdvances(instance);
    if (table == nullptr)
        return false;
    return latinMeasure(instance, table, style, runFit(instance, style, maxWidth), text, count, fitCount, box, units);
}

// One measuring pass: from the table when the text allows, else from a
// built run.
// *units (null accepted) gets the width of what fits in run units.
ErrorNumber anyPass(FontInstance* instance, const TextRunStyle& style, std::int32_t maxWidth, const char16_t* text,
                    std::uint32_t count, std::uint32_t* fitCount, std::int32_t box[4], std::int64_t* units = nullptr)
{
    if (latinPass(instance, style, maxWidth, text, count, fitCount, box, units))
        return 0;
    return measurePass(instance, style, maxWidth, text, count, fitCount, box, units);
}

// Whether a measure of length characters with style may be kept: a limit
// decides the fit by the whole width only without negative spacing (the
// width then only grows character by character).
bool mayKeep(const TextRunStyle& style, std::uint32_t length)
{
    return length > 0 && length <= FontKeptMeasure_maxLength && style.letterSpacing >= 0 && style.wordSpacing >= 0;
}

void keepMeasure(FontKeptMeasure* kept, FontInstance* instance, const TextRunStyle& style, const char16_t* text,
                 std::uint32_t length, std::int64_t units, const std::int32_t box[4])
{
    kept->instance = instance;
    kept->size = style.size;
    kept->flags = style.flags;
    kept->decoration = style.decoration != nullptr ? *style.decoration : TextDecoration{};
    kept->letterSpacing = style.letterSpacing;
    kept->wordSpacing = style.wordSpacing;
    kept->length = length;
    kept->units = units;
    std::memcpy(kept->box, box, sizeof kept->box);
    std::memcpy(kept->text, text, length * sizeof(char16_t));
}

bool sameDecoration(const TextDecoration* a, const TextDecoration& b)
{
    const TextDecoration none{};
    if (a == nullptr)
        a = &none;
    return a->underlineCount == b.underlineCount && a->thickness == b.thickness && a->continuous == b.continuous;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

ErrorNumber FontEngine_init(EngineContext* ctx)
{
    FontManager* m = static_cast<FontManager*>(Heap_calloc(1, sizeof(FontManager)));
    if (m == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = PalLock_init(ctx, &m->lock);
    if (e != 0) {
        Heap_free(m);
        return e;
    }
    ctx->fontManager = m;
    e = makeSpacesFont(ctx, &m->spacesFont);
    if (e == 0)
        e = FontMap_create(&m->fontMap);
    if (e != 0) {
        FontEngine_final(ctx);
        return e;
    }
    return 0;
}

void FontEngine_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return;
    FontManager* m = ctx->fontManager;
    Heap_free(m->scratch);
    for (std::uint32_t i = 0; i < m->entryCount; ++i) {
        for (std::int32_t k = 0; k < m->entries[i]->useCount; ++k)
            Font_releaseFile(m->entries[i]->font);
        if (m->entries[i]->ownsFont)
            FontMatch_releaseFont(m, m->entries[i]->font);
        Heap_free(m->entries[i]);
    }
    Heap_free(m->entries);
    GlyphCache_free(m->pathCache);
    GlyphCache_free(m->clipMaskCache);
    StandardMetrics_free(m->standardMetrics);
    for (std::uint32_t i = 0; i < m->registeredFonts.count; ++i)
        Font_destroy(m->registeredFonts.fonts[i]);
    Heap_free(m->registeredFonts.fonts);
    FontMap_destroy(m->fontMap);
    Url_destroy(m->fontDirectory);
    Font_destroy(m->spacesFont);
    PalLock_destroy(&m->lock);
    Heap_free(m);
    ctx->fontManager = nullptr;
}

ErrorNumber FontEngine_setCacheSizes(EngineContext* ctx, std::int64_t pathSize, std::int64_t maskSize)
{
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    GlyphCache_free(m->pathCache);
    GlyphCache_free(m->clipMaskCache);
    m->pathCache = m->clipMaskCache = nullptr;
    ERR_TRY(GlyphCache_create(GlyphCache_paths, pathSize, &m->pathCache));
    return GlyphCache_create(GlyphCache_masks, maskSize, &m->clipMaskCache);
}

void FontEngine_fixCacheSizes(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->fontManager != nullptr)
        ctx->fontManager->cachesFixed = 1;
}

ErrorNumber FontEngine_configureCaches(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    if (ctx->fontManager != nullptr && ctx->fontManager->cachesFixed != 0)
        return FontEngine_setCacheSizes(ctx, 256, 256);
    std::int32_t path = PalConfig_getInt(ctx, ctx->config, u"Font Engine", u"cache.path.size", 256);
    std::int32_t mask = PalConfig_getInt(ctx, ctx->config, u"Font Engine", u"cache.clipmask.size", 256);
    return FontEngine_setCacheSizes(ctx, path, mask);
}

void FontEngine_lock(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->fontManager != nullptr)
        PalLock_enter(&ctx->fontManager->lock);
}

void FontEngine_unlock(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->fontManager != nullptr)
        PalLock_leave(&ctx->fontManager->lock);
}

Font* FontEngine_spacesFont(EngineContext* ctx)
{
    return ctx != nullptr && ctx->fontManager != nullptr ? ctx->fontManager->spacesFont : nullptr;
}

// ---------------------------------------------------------------------------
// Instances

ErrorNumber FontEngine_openFontSet(EngineContext* ctx, Font* const* fonts, std::uint32_t count,
                                   const GfxTransform* transform, FontInstance** out)
{
    *out = nullptr;
    if (ctx == nullptr || ctx->fontManager == nullptr || fonts == nullptr)
        return Err_nullArgument;
    if (count == 0 || count > FontInstance_maxFonts)
        return Err_badArgument;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    FontInstance* instance = static_cast<FontInstance*>(Heap_calloc(1, sizeof(FontInstance)));
    if (instance == nullptr)
        return Err_outOfMemory;
    instance->manager = m;
    instance->refCount = 1;
    if (transform != nullptr)
        instance->transform = *transform;
    else
        GfxTransform_setIdentity(&instance->transform);
    for (std::uint32_t i = 0; i < count; ++i) {
        ErrorNumber e = fonts[i] != nullptr ? acquireEntry(m, fonts[i], false, &instance->entries[i]) : Err_nullArgument;
        if (e != 0) {
            for (std::uint32_t k = 0; k < i; ++k)
                releaseEntry(m, instance->entries[k]);
            Heap_free(instance);
            return e;
        }
        instance->entryCount = i + 1;
    }
    *out = instance;
    return 0;
}

ErrorNumber FontEngine_openFont(EngineContext* ctx, const char16_t* const* families, std::uint32_t familyCount,
                               std::uint32_t style, const GfxTransform* transform, FontInstance** out)
{
    *out = nullptr;
    if (ctx == nullptr || ctx->fontManager == nullptr || (families == nullptr && familyCount != 0))
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    FontMatch match;
    ERR_TRY(FontMatch_resolve(m, families, familyCount, style, transform, &match));
    FontInstance* instance = static_cast<FontInstance*>(Heap_calloc(1, sizeof(FontInstance)));
    ErrorNumber e = instance != nullptr ? ErrorNumber{0} : Err_outOfMemory;
    std::uint32_t held = 0;
    for (; e == 0 && held < match.count; ++held) {
        e = acquireEntry(m, match.fonts[held], true, &instance->entries[held]);
        if (e != 0)
            break;
    }
    if (e != 0) {
        // Entries made so far take their fonts with them; the rest of the
        // result goes back here.
        for (std::uint32_t k = 0; k < held; ++k)
            releaseEntry(m, instance->entries[k]);
        for (std::uint32_t k = held; k < match.count; ++k)
            FontMatch_releaseFont(m, match.fonts[k]);
        Heap_free(instance);
        return e;
    }
    instance->manager = m;
    instance->refCount = 1;
    instance->transform = match.transform;
    instance->entryCount = match.count;
    instance->alterFont = match.alterFont;
    holdFont(instance->alterFont);
    *out = instance;
    return 0;
}

void FontEngine_retainFont(FontInstance* instance)
{
    if (instance == nullptr)
        return;
    PalLockGuard guard(&instance->manager->lock);
    ++instance->refCount;
}

void FontEngine_closeFont(FontInstance* instance)
{
    if (instance == nullptr)
        return;
    FontManager* m = instance->manager;
    PalLockGuard guard(&m->lock);
    if (--instance->refCount > 0)
        return;
    for (std::uint32_t i = 0; i < instance->entryCount; ++i)
        releaseEntry(m, instance->entries[i]);
    unholdFont(m, instance->alterFont);
    freeLatinAdvances(instance->latin);
    Heap_free(instance);
}

ErrorNumber FontEngine_getMetrics(FontInstance* instance, std::int32_t size, std::int32_t* ascent,
                                  std::int32_t* descent)
{
    *ascent = *descent = 0;
    if (instance == nullptr)
        return Err_nullArgument;
    PalLockGuard guard(&instance->manager->lock);
    const Font* f = instance->entries[0]->font;
    *ascent = static_cast<std::int32_t>(static_cast<std::int64_t>(f->ascent) * size / 0x120000);
    *descent = static_cast<std::int32_t>(static_cast<std::int64_t>(f->descent) * size / 0x120000);
    return 0;
}

std::int32_t FontEngine_scriptMetric(FontInstance*, std::int32_t kind, std::int32_t value)
{
    std::int32_t f = 0x10000;
    if (kind == 0 || kind == 2)
        f = 39322;
    else if (kind == 1)
        f = 182;
    else if (kind == 3)
        f = 501;
    return MathUtil_mulFixed(value, f);
}

ErrorNumber FontEngine_buildRun(FontInstance* instance, std::uint32_t flags, const char16_t* text,
                                std::uint32_t length, GlyphRun* run)
{
    *run = {};
    FontManager* m = instance->manager;
    ERR_TRY(growRunBuffer(&m->scratch, &m->scratchCapacity, length));
    return buildRunInto(instance, flags, text, length, m->scratch, run);
}

namespace {

ErrorNumber buildRunInto(FontInstance* instance, std::uint32_t flags, const char16_t* text, std::uint32_t length,
                         std::uint8_t* p, GlyphRun* run)
{
    run->count = length;
    run->characters = reinterpret_cast<char16_t*>(p);
    run->glyphs = reinterpret_cast<std::uint16_t*>(p + 2 * length);
    run->sideBearings = reinterpret_cast<std::int16_t*>(p + 4 * length);
    run->advances = reinterpret_cast<std::uint16_t*>(p + 6 * length);
    run->fontIndex = p + 8 * length;
    if (length == 0)
        return 0;
    std::memcpy(run->characters, text, length * sizeof(char16_t));
    std::memset(p + 2 * length, 0, 7 * static_cast<std::size_t>(length));
    std::uint32_t remaining = length;
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t c = run->characters[i];
        bool remove = c == 0x200E || c == 0x200F;
        if ((flags & RunFlag_collapseSpace) && isRunSpace(c)) {
            if (i > 0 && isRunSpace(run->characters[i - 1]))
                remove = true;
            else
                run->characters[i] = u' ';
        }
        if (remove) {
            run->glyphs[i] = Glyph_removed;
            --remaining;
        }
    }
    // The collapse above compares with the character before it as given,
    // so a run of white space keeps only its first character.
    for (std::uint32_t k = 0; remaining > 0; ++k) {
        if (k >= instance->entryCount) {
            run->usedMask |= 1;
            break;
        }
        Font* font = instance->entries[k]->font;
        std::uint32_t before = remaining;
        ERR_TRY(font->map(font, run->characters, length, k, run->glyphs, run->fontIndex, &remaining));
        if (remaining != before)
            run->usedMask |= 1u << k;
    }
    // An Alter font gives the document's own width of every character,
    // whichever font maps it, in place of the fonts' own advances; its
    // callback reads characters, not glyphs. Kerning then applies to
    // whichever advances the run has.
    if (Font* alter = instance->alterFont; alter != nullptr && alter->advance != nullptr) {
        ERR_TRY(alter->advance(alter, reinterpret_cast<const std::uint16_t*>(run->characters), length, 0, run->fontIndex,
                               run->sideBearings, run->advances));
        for (std::uint32_t i = 0; i < length; ++i) {
            if (run->glyphs[i] == Glyph_removed) {
                run->advances[i] = 0;
                run->sideBearings[i] = 0;
            }
        }
    } else {
        for (std::uint32_t k = 0; k < instance->entryCount; ++k) {
            if (!(run->usedMask & (1u << k)))
                continue;
            Font* font = instance->entries[k]->font;
            ERR_TRY(font->advance(font, run->glyphs, length, k, run->fontIndex, run->sideBearings, run->advances));
        }
    }
    if ((flags & RunFlag_kerning) && length >= 2) {
        for (std::uint32_t k = 0; k < instance->entryCount; ++k) {
            if (!(run->usedMask & (1u << k)))
                continue;
            Font* font = instance->entries[k]->font;
            ERR_TRY(font->kerning(font, run->glyphs, length, k, run->fontIndex, run->advances));
        }
    }
    return 0;
}

}  // namespace

ErrorNumber FontEngine_buildMeasuredRun(FontInstance* instance, const TextRunStyle* style, const char16_t* text,
                                        std::uint32_t length, MeasuredRun* run)
{
    if (run == nullptr)
        return Err_nullArgument;
    run->instance = nullptr;
    run->run = {};
    if (instance == nullptr || style == nullptr)
        return Err_nullArgument;
    if (text == nullptr)
        length = 0;
    PalLockGuard guard(&instance->manager->lock);
    ERR_TRY(growRunBuffer(&run->storage, &run->capacity, length));
    GlyphRun built = {};
    ErrorNumber e = buildRunInto(instance, style->flags, text, length, run->storage, &built);
    if (e != 0)
        return e;
    run->instance = instance;
    run->style = *style;
    run->run = built;
    return 0;
}

ErrorNumber FontEngine_measureRun(const MeasuredRun* run, std::int32_t maxWidth, std::uint32_t* fitCount,
                                  std::int32_t box[4])
{
    if (fitCount != nullptr)
        *fitCount = 0;
    box[0] = box[1] = box[2] = box[3] = 0;
    if (run == nullptr || run->instance == nullptr)
        return Err_nullArgument;
    if (run->run.count == 0)
        return 0;
    std::uint32_t fit = 0;
    {
        PalLockGuard guard(&run->instance->manager->lock);
        measureBuilt(run->instance, run->run, run->style, maxWidth, &fit, box);
    }
    if (fitCount != nullptr)
        *fitCount = fit;
    return 0;
}

void FontEngine_releaseMeasuredRun(MeasuredRun* run)
{
    if (run == nullptr)
        return;
    Heap_free(run->storage);
    *run = {};
}

ErrorNumber FontEngine_measureText(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                   const TextDecoration* decoration, std::int32_t maxWidth, const char16_t* text,
                                   std::uint32_t length, std::int32_t letterSpacing, std::int32_t wordSpacing,
                                   std::uint32_t* fitCount, std::int32_t box[4])
{
    std::uint32_t fit = 0;
    if (fitCount != nullptr)
        *fitCount = 0;
    box[0] = box[1] = box[2] = box[3] = 0;
    if (instance == nullptr)
        return Err_nullArgument;
    if (text == nullptr || length == 0)
        return 0;
    const TextRunStyle style = {size, flags, decoration, letterSpacing, wordSpacing};
    ErrorNumber e;
    if (maxWidth == 0x7FFFFFFF || length <= 50) {
        e = anyPass(instance, style, maxWidth, text, length, &fit, box);
    } else {
        // Guess how much fits from the average advance, then double.
        std::int64_t w;
        {
            PalLockGuard guard(&instance->manager->lock);
            w = instance->entries[0]->font->averageAdvance;
        }
        std::uint64_t g = length;
        if (w > 0 && size > 0) {
            std::int64_t guess = static_cast<std::int64_t>(maxWidth) * 0x120000 / (w * size);
            guess = std::max<std::int64_t>(guess + guess / 4, 50);
            g = static_cast<std::uint64_t>(std::min<std::int64_t>(guess, length));
        }
        for (;;) {
            e = anyPass(instance, style, maxWidth, text, static_cast<std::uint32_t>(g), &fit, box);
            if (e != 0 || fit < g || g >= length)
                break;
            g = std::min<std::uint64_t>(g * 2, length);
        }
    }
    if (e != 0) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return e;
    }
    if (fitCount != nullptr)
        *fitCount = fit;
    return 0;
}

ErrorNumber FontEngine_measureAndKeep(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                     const TextDecoration* decoration, const char16_t* text, std::uint32_t length,
                                     std::int32_t letterSpacing, std::int32_t wordSpacing, std::int32_t box[4],
                                     FontKeptMeasure* kept)
{
    box[0] = box[1] = box[2] = box[3] = 0;
    if (kept != nullptr)
        kept->instance = nullptr;
    // Kept only where a limit decides the fit by the whole width: without
    // negative spacing the width only grows character by character, so the
    // text fits a limit exactly when its whole width does.
    const TextRunStyle style = {size, flags, decoration, letterSpacing, wordSpacing};
    const bool keep = kept != nullptr && instance != nullptr && text != nullptr && mayKeep(style, length);
    if (!keep)
        return FontEngine_measureText(instance, size, flags, decoration, 0x7FFFFFFF, text, length, letterSpacing,
                                      wordSpacing, nullptr, box);
    std::uint32_t fit = 0;
    std::int64_t units = 0;
    ErrorNumber e = anyPass(instance, style, 0x7FFFFFFF, text, length, &fit, box, &units);
    if (e != 0) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return e;
    }
    keepMeasure(kept, instance, style, text, length, units, box);
    return 0;
}

ErrorNumber FontEngine_measureSpans(FontInstance* instance, const TextRunStyle* style, const char16_t* text,
                                   const FontSpan* spans, std::uint32_t count, std::int32_t* widths,
                                   FontKeptMeasure* kept)
{
    for (std::uint32_t k = 0; k < count; ++k)
        widths[k] = 0;
    if (kept != nullptr)
        kept->instance = nullptr;
    if (instance == nullptr || style == nullptr)
        return Err_nullArgument;
    if (text == nullptr || count == 0)
        return 0;
    bool latin = true;
    for (std::uint32_t k = 0; k < count && latin; ++k)
        latin = spans[k].to <= spans[k].from || allLatin(text + spans[k].from, spans[k].to - spans[k].from);
    if (latin) {
        // One lock, one look at the table and one fit for every span.
        PalLockGuard guard(&instance->manager->lock);
        FontLatinAdvancesRecord* table = latinAdvances(instance);
        bool measured = table != nullptr;
        const RunFit fit = runFit(instance, *style, 0x7FFFFFFF);
        // The shares of the first span's characters, for the parts inside
        // it (a cell's words inside its text).
        constexpr std::uint32_t partsMax = 64;
        std::int64_t kerned[partsMax], last[partsMax];
        std::uint8_t empty[partsMax];
        const LatinParts shares = {kerned, last, empty};
        const std::uint32_t first = spans[0].from, firstEnd = spans[0].to;
        const bool byShares = count > 1 && firstEnd > first && firstEnd - first <= partsMax;
        for (std::uint32_t k = 0; k < count && measured; ++k) {
            if (spans[k].to <= spans[k].from)
                continue;
            const std::uint32_t from = spans[k].from, length = spans[k].to - from;
            // A part that starts with white space would measure it as a
            // space where the text removes it: measured by itself.
            if (k > 0 && byShares && from >= first && spans[k].to <= firstEnd && !isRunSpace(text[from])) {
                const std::uint32_t a = from - first, b = spans[k].to - 1 - first;
                std::int64_t sum = last[b];
                for (std::uint32_t i = a; i < b; ++i)
                    sum += kerned[i];
                widths[k] = runWidth(instance, style->size, sum, (empty[a] & (a < b ? 1 : 2)) != 0);
                continue;
            }
            std::uint32_t walked = 0;
            std::int32_t box[4] = {0, 0, 0, 0};
            std::int64_t units = 0;
            measured = latinMeasure(instance, table, *style, fit, text + from, length, &walked, box, &units,
                                    k == 0 && byShares ? &shares : nullptr);
            widths[k] = std::max(box[2] - box[0], 0);
            if (measured && k == 0 && kept != nullptr && mayKeep(*style, length))
                keepMeasure(kept, instance, *style, text + spans[k].from, length, units, box);
        }
        if (measured)
            return 0;
        if (kept != nullptr)
            kept->instance = nullptr;
    }
    // Text the table cannot measure: each span by itself.
    for (std::uint32_t k = 0; k < count; ++k) {
        widths[k] = 0;
        if (spans[k].to <= spans[k].from)
            continue;
        std::int32_t box[4] = {0, 0, 0, 0};
        const std::uint32_t length = spans[k].to - spans[k].from;
        ErrorNumber e = k == 0 && kept != nullptr
                            ? FontEngine_measureAndKeep(instance, style->size, style->flags, style->decoration,
                                                        text + spans[k].from, length, style->letterSpacing,
                                                        style->wordSpacing, box, kept)
                            : FontEngine_measureText(instance, style->size, style->flags, style->decoration,
                                                     0x7FFFFFFF, text + spans[k].from, length, style->letterSpacing,
                                                     style->wordSpacing, nullptr, box);
        if (e != 0) {
            for (std::uint32_t j = 0; j < count; ++j)
                widths[j] = 0;
            if (kept != nullptr)
                kept->instance = nullptr;
            return e;
        }
        widths[k] = std::max(box[2] - box[0], 0);
    }
    return 0;
}

bool FontEngine_useKept(const FontKeptMeasure* kept, FontInstance* instance, std::int32_t size, std::uint32_t flags,
                        const TextDecoration* decoration, std::int32_t maxWidth, const char16_t* text,
                        std::uint32_t length, std::int32_t letterSpacing, std::int32_t wordSpacing,
                        std::uint32_t* fitCount, std::int32_t box[4])
{
    if (kept == nullptr || kept->instance == nullptr || kept->instance != instance || kept->length != length ||
        kept->size != size || kept->flags != flags || kept->letterSpacing != letterSpacing ||
        kept->wordSpacing != wordSpacing || !sameDecoration(decoration, kept->decoration) || text == nullptr ||
        std::memcmp(kept->text, text, length * sizeof(char16_t)) != 0)
        return false;
    // The limit as a measuring pass compares it: the whole text fits when
    // its width in run units does (the instance's transform never changes).
    if (kept->units > runLimit(instance, runScale(size), maxWidth))
        return false;
    if (fitCount != nullptr)
        *fitCount = length;
    std::memcpy(box, kept->box, sizeof kept->box);
    return true;
}

ErrorNumber FontEngine_textBounds(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                  const TextDecoration* decoration, const char16_t* text, std::uint32_t length,
                                  std::int32_t letterSpacing, std::int32_t wordSpacing,
                                  const GfxTransform* transform, std::int32_t box[4])
{
    ERR_TRY(FontEngine_measureText(instance, size, flags, decoration, 0x7FFFFFFF, text, length, letterSpacing,
                               wordSpacing, nullptr, box));
    if (transform == nullptr)
        return 0;
    std::int32_t corners[8] = {box[0], box[1], box[2], box[1], box[2], box[3], box[0], box[3]};
    GfxTransform_applyPoints(corners, 4, corners, transform);
    box[0] = box[2] = corners[0];
    box[1] = box[3] = corners[1];
    for (int i = 1; i < 4; ++i) {
        box[0] = std::min(box[0], corners[2 * i]);
        box[2] = std::max(box[2], corners[2 * i]);
        box[1] = std::min(box[1], corners[2 * i + 1]);
        box[3] = std::max(box[3], corners[2 * i + 1]);
    }
    return 0;
}

ErrorNumber FontEngine_glyphPath(EngineContext* ctx, Font* font, std::uint32_t glyph, GfxPath** out)
{
    *out = nullptr;
    if (font == nullptr)
        return Err_nullArgument;
    FontEngine_lock(ctx);
    GlyphOutline* outline = nullptr;
    ErrorNumber e = font->outline != nullptr ? font->outline(font, glyph, &outline) : 0;
    if (e == 0)
        e = GlyphOutline_toPath(outline, out);
    GlyphOutline_free(outline);
    FontEngine_unlock(ctx);
    return e;
}

// ---------------------------------------------------------------------------
// Fonts made by documents

ErrorNumber FontEngine_registerFont(EngineContext* ctx, Font* font)
{
    if (ctx == nullptr || ctx->fontManager == nullptr || font == nullptr)
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    if (font->kind == FontKind_forge)
        ERR_TRY(ForgeFont_finish(font));
    for (std::uint32_t i = 0; i < m->registeredFonts.count; ++i)
        if (m->registeredFonts.fonts[i] == font)
            return 0;  // finishing again makes later glyphs visible
    if (m->registeredFonts.count == m->registeredFonts.capacity) {
        std::uint32_t capacity = std::max<std::uint32_t>(4, m->registeredFonts.capacity * 2);
        Font** grown = static_cast<Font**>(Heap_realloc(m->registeredFonts.fonts, capacity * sizeof(Font*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        m->registeredFonts.fonts = grown;
        m->registeredFonts.capacity = capacity;
    }
    m->registeredFonts.fonts[m->registeredFonts.count++] = font;
    return 0;
}

void FontEngine_releaseFont(EngineContext* ctx, Font* font)
{
    if (font == nullptr || ctx == nullptr || ctx->fontManager == nullptr)
        return;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    // Glyphs cached for the font's entries go now; the entries themselves
    // belong to instances still open and purge again when they go.
    for (std::uint32_t i = 0; i < m->entryCount; ++i) {
        const Font* f = m->entries[i]->font;
        if (f == font || f->base == font) {
            GlyphCache_purge(m->pathCache, m->entries[i]);
            GlyphCache_purge(m->clipMaskCache, m->entries[i]);
        }
    }
    if (font->holdCount > 0) {
        // Still drawn by an open instance: lookups no longer find it, and
        // the last holder destroys it.
        font->flags |= FontFlag_retired;
        return;
    }
    unregister(m, font);
    Font_destroy(font);
}

ErrorNumber FontEngine_createTrueTypeFont(void* data, std::size_t length, EngineContext* ctx, Font** out,
                                          std::int32_t cmapPreference, std::uint32_t flags)
{
    *out = nullptr;
    if (ctx == nullptr || ctx->fontManager == nullptr) {
        Heap_free(data);
        return Err_nullArgument;
    }
    PalLockGuard guard(&ctx->fontManager->lock);
    Font* font;
    ERR_TRY(Font_createTrueType(ctx, data, length, &font, cmapPreference, flags));
    ErrorNumber e = FontEngine_registerFont(ctx, font);
    if (e != 0) {
        Font_destroy(font);
        return e;
    }
    *out = font;
    return 0;
}

void FontEngine_setFontClientData(EngineContext* ctx, Font* font, void* data, std::size_t size,
                                  FontClientRelease release)
{
    if (font == nullptr)
        return;
    FontEngine_lock(ctx);
    if (font->clientRelease != nullptr && font->clientData != nullptr)
        font->clientRelease(font->clientData, font->clientDataSize);
    font->clientData = data;
    font->clientDataSize = size;
    font->clientRelease = release;
    FontEngine_unlock(ctx);
}

std::int32_t FontEngine_mappedCodeCount(const Font* font)
{
    if (font == nullptr)
        return -1;
    if (font->kind == FontKind_forge)
        return ForgeFont_mappedCodeCount(font);
    if (font->kind == FontKind_sfntMemory)
        return Sfnt_mappedCodeCount(font);
    return -1;
}

std::uint32_t FontEngine_mappedCodeAt(const Font* font, std::uint32_t index)
{
    if (font == nullptr)
        return 0;
    if (font->kind == FontKind_forge)
        return ForgeFont_mappedCodeAt(font, index);
    if (font->kind == FontKind_sfntMemory)
        return Sfnt_mappedCodeAt(font, index);
    return 0;
}

ErrorNumber FontEngine_configure(EngineContext* ctx, const Url* fontsDirectory)
{
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    ErrorNumber e = 0;
    {
        PalLockGuard guard(&m->lock);
        if (fontsDirectory != nullptr) {
            Url_destroy(m->fontDirectory);
            m->fontDirectory = Url_clone(fontsDirectory);
            e = m->fontDirectory != nullptr ? FontMap_read(ctx, m->fontMap, m->fontDirectory) : Err_outOfMemory;
            if (e == 0) {
                // One unreadable font file does not stop the engine.
                e = FontMap_scanDirectory(ctx, m->fontMap, m->fontDirectory);
                if (e == Err_fontTolerated || e == Err_fontUnsupported)
                    e = 0;
            }
        }
        if (e == 0) {
            StandardMetrics_free(m->standardMetrics);
            m->standardMetrics = nullptr;
            e = StandardMetrics_open(ctx, fontsDirectory, &m->standardMetrics);
        }
    }
    if (e == 0)
        e = FontEngine_configureCaches(ctx);
    if (e != 0)
        FontEngine_final(ctx);
    return e;
}

ErrorNumber FontEngine_scanDirectory(EngineContext* ctx, const Url* directoryUrl)
{
    if (ctx == nullptr || ctx->fontManager == nullptr || directoryUrl == nullptr)
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    PalLockGuard guard(&m->lock);
    return FontMap_scanDirectory(ctx, m->fontMap, directoryUrl);
}
