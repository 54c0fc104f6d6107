// The font record: creation from scratch or from a template, the metric
// defaults, the name list, the open count of the font file and destruction.
#include "fonts/font.h"

#include <cstring>

#include "fonts/font_stream.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// Builds, completes and tears down font records. Font_create starts a zeroed record, a font kind
// then installs its callbacks and names, and Font_completeMetrics replaces what is still unknown.
// A font made from a template holds one open count of it through base, which Font_destroy gives
// back. The open count decides when the font file closes, separately from the life of the record.
ErrorNumber Font_noKerning(Font*, const std::uint16_t*, std::uint32_t, std::uint32_t, const std::uint8_t*,
                           std::uint16_t*)
{
    return 0;
}

ErrorNumber Font_create(EngineContext* ctx, std::int32_t kind, std::int32_t fillRule, Font* templateFont, Font** out)
{
    *out = nullptr;
    // Zeroing matters: stream, names and the callbacks not set below stay null, and the box stays
    // empty until a kind fills it.
    Font* font = static_cast<Font*>(Heap_calloc(1, sizeof(Font)));
    if (font == nullptr)
        return Err_outOfMemory;
    font->kind = kind;
    font->fillRule = fillRule;
    // Run building calls kerning without a null test, and the Latin advance table compares against
    // this very function to skip fonts that don't kern.
    font->kerning = Font_noKerning;
    font->cmapChoice = CmapChoice_none;
    if (templateFont == nullptr) {
        font->ctx = ctx;
        // Zero is a legal metric, so a separate marker tells Font_completeMetrics what to fill in.
        font->ascent = font->descent = Font_unknown;
        font->underlinePosition = font->lineThickness = font->overlinePosition = Font_unknown;
    } else {
        font->base = templateFont;
        // Paired with the Font_releaseFile on base in Font_destroy.
        Font_acquireFile(templateFont);
        font->ctx = templateFont->ctx;
        font->cmapChoice = templateFont->cmapChoice;
        font->style = templateFont->style;
        font->headFlags = templateFont->headFlags;
        font->unitsPerEm = templateFont->unitsPerEm;
        font->glyphCount = templateFont->glyphCount;
        font->glyphSlots = templateFont->glyphSlots;
        font->underlinePosition = templateFont->underlinePosition;
        font->lineThickness = templateFont->lineThickness;
        font->overlinePosition = templateFont->overlinePosition;
        font->ascent = templateFont->ascent;
        font->descent = templateFont->descent;
        std::memcpy(font->bbox, templateFont->bbox, sizeof font->bbox);
    }
    *out = font;
    return 0;
}

void Font_completeMetrics(Font* font)
{
    // A line gap read from the font is already folded into its ascent.
    font->lineGap = 0;
    if (font->underlinePosition == Font_unknown)
        font->underlinePosition = -1784;
    if (font->lineThickness == Font_unknown)
        font->lineThickness = 800;
    if (font->overlinePosition == Font_unknown)
        font->overlinePosition = 14600;
    if (font->ascent == Font_unknown)
        font->ascent = 14600;
    if (font->descent == Font_unknown)
        font->descent = -3536;
    // A box left at zeros counts as empty (0 <= 0), and all four edges are replaced together.
    if (font->bbox[2] <= font->bbox[0] || font->bbox[3] <= font->bbox[1]) {
        font->bbox[0] = -9312;
        font->bbox[1] = -5024;
        font->bbox[2] = 33232;
        font->bbox[3] = 16496;
    }
    // Runs after the box repair, which guarantees bbox[3] > bbox[1], so the substitutes are in
    // order. The 64-bit subtraction avoids overflow with extreme metrics.
    if (static_cast<std::int64_t>(font->ascent) - font->descent < 1) {
        font->ascent = font->bbox[3];
        font->descent = font->bbox[1];
    }
}

void Font_destroy(Font* font)
{
    if (font == nullptr)
        return;
    // Leaves before the base count, client data and names are touched, because a shallow copy
    // doesn't own them.
    if (font->flags & FontFlag_shallowCopy) {
        Heap_free(font);
        return;
    }
    // The base is cleared before the destroy callback runs, so a caller that still needs it must
    // read it beforehand, as unholdFont does.
    if (font->base != nullptr) {
        Font_releaseFile(font->base);
        font->base = nullptr;
    }
    if (font->clientRelease != nullptr && font->clientData != nullptr)
        font->clientRelease(font->clientData, font->clientDataSize);
    font->clientData = nullptr;
    Heap_free(font->names);
    font->names = nullptr;
    // With a callback set, freeing the record is left to it.
    if (font->destroy != nullptr)
        font->destroy(font);
    else
        Heap_free(font);
}

void Font_acquireFile(Font* font)
{
    if (font != nullptr)
        ++font->openCount;
}

void Font_releaseFile(Font* font)
{
    // A surplus release is ignored, so the count never drops below zero here.
    if (font == nullptr || font->openCount <= 0)
        return;
    if (--font->openCount == 0 && font->stream != nullptr)
        FontStream_close(font->stream);
}

const char16_t* Font_names(const Font* font)
{
    return font != nullptr && font->names != nullptr ? font->names : u"";
}

void Font_getName(const Font* font, char16_t* buffer, std::size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;
    const char16_t* names = Font_names(font);
    std::size_t n = UStr_len(names);
    // Keeps one unit for the terminator: capacity 4 turns "Arial" into "Ari".
    if (n > capacity - 1)
        n = capacity - 1;
    std::memcpy(buffer, names, n * sizeof(char16_t));
    buffer[n] = 0;
}

ErrorNumber Font_appendNameWithin(Font* font, const char16_t* name, std::size_t limit)
{
    std::size_t have = UStr_len(font->names);
    std::size_t add = UStr_len(name);
    // Counts the separator but not the terminator: "Ab" plus "Cde" gives 2 + 3 + 1 = 6, and 7
    // units are allocated.
    std::size_t total = have + add + (have != 0 ? 1 : 0);
    // A name that doesn't fit is dropped whole and still reports success.
    if (limit != 0 && total >= limit)
        return 0;
    char16_t* grown = static_cast<char16_t*>(Heap_realloc(font->names, (total + 1) * sizeof(char16_t)));
    if (grown == nullptr)
        return Err_outOfMemory;
    if (have != 0)
        grown[have++] = u':';
    std::memcpy(grown + have, name, add * sizeof(char16_t));
    grown[total] = 0;
    font->names = grown;
    return 0;
}

ErrorNumber Font_appendName(Font* font, const char16_t* name, std::uint32_t style)
{
    font->style = style;
    return Font_appendNameWithin(font, name, Font_nameCapacity);
}

ErrorNumber Font_setNames(Font* font, const char16_t* names)
{
    char16_t* copy = nullptr;
    if (names != nullptr && names[0] != 0) {
        copy = UStr_dupN(names, Font_nameCapacity - 1);
        if (copy == nullptr)
            return Err_outOfMemory;
    }
    // Freed only after the copy succeeded, so running out of memory keeps the old list, and names
    // may point into that list.
    Heap_free(font->names);
    font->names = copy;
    return 0;
}

std::uint32_t Font_glyphCount(const Font* font)
{
    return font != nullptr ? font->glyphCount : 0;
}
