// Alter fonts: the width table of a document font drawn with a device face,
// its completion and registration, and the width lookup that supplies the
// advances of runs.
#include "fonts/alter_font.h"

#include <algorithm>
#include <cstring>

#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/font_match.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

namespace {

// Builds fonts whose advances come from a table of character widths instead of from a face.
// Creation resolves a family, walks down to the root face and hangs an empty table on the new
// font's metricsTable; the setters then give it a name, a default width and entries. Completion
// prefixes the name, installs the callbacks, trims the table and sorts it, after which the advance
// callback answers runs by binary search. Widths have to be added before completion, because
// adding appends without sorting.
struct AlterEntry {
    std::uint16_t code;
    std::uint16_t advance;      // font units
    std::int16_t sideBearing;   // font units
};

// entries is a block of its own with capacity slots, the first count of them in use. It stays null
// until a first width is added.
struct AlterWidths {
    std::uint32_t count, capacity;
    AlterEntry defaultEntry;
    AlterEntry* entries;
};

constexpr std::uint32_t initialCapacity = 256;

// The cast holds for Alter fonts, so the public functions test the kind before they come here.
AlterWidths* widthsOf(const Font* font)
{
    return static_cast<AlterWidths*>(font->metricsTable);
}

// 1/1000 em to font units, truncated toward 0 and clamped to the field.
AlterEntry entryFor(const AlterWidth& w)
{
    // An em is 16384 units, and the product is taken in 64 bits so that no width can overflow it.
    // A width of 500 gives 8192, 333 gives 5455 (from 5455.87), and a negative width ends as
    // advance 0.
    std::int64_t advance = static_cast<std::int64_t>(w.width) * 16384 / 1000;
    std::int64_t side = static_cast<std::int64_t>(w.sideBearing) * 16384 / 1000;
    return {w.code, static_cast<std::uint16_t>(std::clamp<std::int64_t>(advance, 0, UINT16_MAX)),
            static_cast<std::int16_t>(std::clamp<std::int64_t>(side, INT16_MIN, INT16_MAX))};
}

void alterDestroy(Font* font)
{
    // The table goes before the font, since it is reached through the font's metricsTable.
    if (AlterWidths* w = widthsOf(font); w != nullptr) {
        Heap_free(w->entries);
        Heap_free(w);
    }
    Heap_free(font);
}

// The advance callback: glyphs holds the run's characters. Every character
// is answered, whichever font maps it.
ErrorNumber alterAdvance(Font* font, const std::uint16_t* characters, std::uint32_t count, std::uint32_t,
                         const std::uint8_t*, std::int16_t* sideBearings, std::uint16_t* advances)
{
    const AlterWidths* w = widthsOf(font);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (w == nullptr) {
            advances[i] = 0;
            sideBearings[i] = 0;
            continue;
        }
        const AlterEntry* end = w->entries + w->count;
        // The search relies on the ascending order that Font_createAlter sets up. With no entries
        // it returns end at once, and the default entry answers.
        const AlterEntry* p = std::lower_bound(static_cast<const AlterEntry*>(w->entries), end, characters[i],
                                               [](const AlterEntry& e, std::uint16_t c) { return e.code < c; });
        const AlterEntry& e = p != end && p->code == characters[i] ? *p : w->defaultEntry;
        advances[i] = e.advance;
        sideBearings[i] = e.sideBearing;
    }
    return 0;
}

bool isAlter(const Font* font)
{
    return font != nullptr && font->kind == FontKind_alter;
}

}  // namespace

ErrorNumber FontEngine_createAlterForFamily(EngineContext* ctx, const char16_t* const* families,
                                            std::uint32_t familyCount, std::uint32_t style, Font** out)
{
    *out = nullptr;
    if (ctx == nullptr || ctx->fontManager == nullptr)
        return Err_nullArgument;
    FontManager* m = ctx->fontManager;
    // Held to the end of the function, so resolving, creating over the root and releasing the
    // match happen under one lock.
    PalLockGuard guard(&m->lock);
    FontMatch match;
    ErrorNumber e = FontMatch_resolve(m, families, familyCount, style, nullptr, &match);
    if (e != 0)
        return e;
    Font* root = match.count != 0 ? match.fonts[0] : nullptr;
    // A resolved font may itself stand on another one; following base to its end makes the Alter
    // font sit directly on the face.
    while (root != nullptr && root->base != nullptr)
        root = root->base;
    // The new font holds the root before the result, which may hold a
    // synthesised font over it, is released.
    Font* font = nullptr;
    e = root != nullptr ? Font_create(ctx, FontKind_alter, root->fillRule, root, &font) : Err_fontNoFaces;
    FontMatch_release(m, &match);
    if (e != 0)
        return e;
    // Zeroed memory is a valid empty table: no entries, and a default entry with advance 0 until
    // AlterFont_setDefaultWidth replaces it.
    AlterWidths* widths = static_cast<AlterWidths*>(Heap_calloc(1, sizeof(AlterWidths)));
    if (widths == nullptr) {
        Font_destroy(font);
        return Err_outOfMemory;
    }
    // From here on the table belongs to the font and alterDestroy frees both, even if the font is
    // dropped before it is completed.
    font->metricsTable = widths;
    font->destroy = alterDestroy;
    font->kerning = nullptr;
    *out = font;
    return 0;
}

ErrorNumber FontEngine_registerAlterFont(EngineContext* ctx, Font* font)
{
    if (ctx == nullptr || ctx->fontManager == nullptr || font == nullptr)
        return Err_nullArgument;
    if (!isAlter(font))
        return Err_badArgument;
    PalLockGuard guard(&ctx->fontManager->lock);
    // Completion comes before registration, so a font that fails to complete is not registered.
    ErrorNumber e = Font_createAlter(font);
    return e != 0 ? e : FontEngine_registerFont(ctx, font);
}

ErrorNumber AlterFont_setName(Font* font, const char16_t* name)
{
    if (!isAlter(font))
        return Err_badArgument;
    return Font_setNames(font, name);
}

ErrorNumber AlterFont_setDefaultWidth(Font* font, const AlterWidth* record)
{
    if (!isAlter(font) || widthsOf(font) == nullptr || record == nullptr)
        return Err_badArgument;
    widthsOf(font)->defaultEntry = entryFor(*record);
    return 0;
}

// When memory runs out part way, the records appended so far stay in the table.
ErrorNumber AlterFont_addWidths(Font* font, const AlterWidth* records, std::uint32_t n)
{
    if (!isAlter(font) || widthsOf(font) == nullptr || (records == nullptr && n != 0))
        return Err_badArgument;
    AlterWidths* w = widthsOf(font);
    for (std::uint32_t i = 0; i < n; ++i) {
        // A skipped code has no entry, so the lookup gives it the default width and not 0.
        if (records[i].width == 0)
            continue;
        if (w->count == w->capacity) {
            // Keeps both the doubled capacity and its size in bytes within 32 bits. Capacity runs
            // 0, 256, 512, 1024 and so on.
            if (w->capacity >= UINT32_MAX / 2 / sizeof(AlterEntry))
                return Err_outOfMemory;
            std::uint32_t capacity = w->capacity == 0 ? initialCapacity : w->capacity * 2;
            AlterEntry* grown =
                static_cast<AlterEntry*>(Heap_realloc(w->entries, static_cast<std::size_t>(capacity) * sizeof(AlterEntry)));
            if (grown == nullptr)
                return Err_outOfMemory;
            // Stored after the null check, so a failed reallocation leaves the old block and its
            // entries in use.
            w->entries = grown;
            w->capacity = capacity;
        }
        w->entries[w->count++] = entryFor(records[i]);
    }
    return 0;
}

ErrorNumber Font_createAlter(Font* font)
{
    if (!isAlter(font))
        return Err_badArgument;
    const char16_t* names = Font_names(font);
    // A name that holds a colon is left as it is, which also keeps a second completion from adding
    // the prefix again.
    if (UStr_findChar(names, u':') == nullptr) {
        char prefix[64];
        // The closing colon is written when a name follows it; an empty name list ends with the
        // address.
        Format_snprintf(prefix, sizeof prefix, names[0] == 0 ? "%s:Alter:%p" : "%s:Alter:%p:", "torvexEmbedded",
                        static_cast<void*>(font));
        char16_t* full = UStr_dupNarrow(prefix);
        // A successful append takes over full, so afterwards joined is the one string left to
        // free.
        char16_t* joined = full != nullptr ? UStr_append(full, names) : nullptr;
        if (joined == nullptr) {
            Heap_free(full);
            return Err_outOfMemory;
        }
        ErrorNumber e = Font_setNames(font, joined);
        Heap_free(joined);
        if (e != 0)
            return e;
    }
    font->advance = alterAdvance;
    font->destroy = alterDestroy;
    // The Alter font neither maps characters nor draws glyphs itself; it keeps the advance
    // callback and no kerning that would alter the document's widths.
    font->map = nullptr;
    font->outline = nullptr;
    font->kerning = nullptr;
    Font_completeMetrics(font);
    if (AlterWidths* w = widthsOf(font); w != nullptr && w->count < w->capacity) {
        if (w->count == 0) {
            Heap_free(w->entries);
            w->entries = nullptr;
        } else if (AlterEntry* trimmed = static_cast<AlterEntry*>(Heap_realloc(w->entries, w->count * sizeof(AlterEntry)));
                   trimmed != nullptr) {
            // If shrinking fails, the larger block stays. Lowering capacity to count is still
            // correct, as it merely understates the room: 300 entries in 512 slots become capacity
            // 300.
            w->entries = trimmed;
        }
        w->capacity = w->count;
    }
    // Puts the entries in the order that the binary search of alterAdvance depends on.
    if (AlterWidths* w = widthsOf(font); w != nullptr)
        std::sort(w->entries, w->entries + w->count,
                         [](const AlterEntry& a, const AlterEntry& b) { return a.code < b.code; });
    return 0;
}
