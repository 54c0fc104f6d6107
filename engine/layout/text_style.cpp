// Text styles: the layout cache of a document (font records and interned
// text styles), text styles of boxes, text-transform, generated text, list
// marker items and tab stops.
#include "engine/layout/text_style.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/line_box.h"
#include "engine/layout/list_marker.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_case.h"
#include "graphics/fixed_math.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// One point in 16.16 fixed point: 16 * points16 is 0x100000, sixteen points.
constexpr std::int32_t points16 = 0x10000;

// Counts UTF-16 units up to the terminator, which is not included. s must not be null: callers
// handle a missing family before they ask.
std::uint32_t length16(const char16_t* s)
{
    std::uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Two null texts are equal, but null and an empty text are not: a font record without a family
// stays apart from one whose family list is empty.
bool sameText(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of a, so the units here are equal just
    // when both texts ended together. "Arial" against "Ari" compares 'a' with 0 and fails.
    return *a == *b;
}

// Strips surrounding white space and one pair of matching quotes in place
// over [*first, *last).
void strip(char16_t** first, char16_t** last)
{
    // White space goes before the quotes and is not looked at again after them, so blanks inside
    // the quotes stay. Just the two pointers move; no terminator is written, which is left to the
    // caller.
    while (*first < *last && UStr_isSpace(**first))
        ++*first;
    while (*last > *first && UStr_isSpace((*last)[-1]))
        --*last;
    // The length test keeps a lone quote from being taken for both the opening and the closing
    // one, which would move first past last.
    if (*last - *first >= 2 && (**first == u'"' || **first == u'\'') && (*last)[-1] == **first) {
        ++*first;
        --*last;
    }
}

// Undoes the placement new of TextStyleCache_intern: the entry lives in a heap block, so its
// destructor is called by hand before the block goes back. The entry must already be out of the
// list, or the list must be going away as a whole.
void freeEntry(TextStyleEntry* e)
{
    e->~TextStyleEntry();
    Heap_free(e);
}

// The weight as a step for the low four bits of the font flags: w100 gives 0, and the subtraction
// relies on the weight keywords being numbered in sequence. Bold is step 6; other keywords, and no
// keyword, give step 3.
std::uint32_t weightStep(std::uint32_t keyword)
{
    if (keyword >= UmoKw_w100 && keyword <= UmoKw_w900)
        return keyword - UmoKw_w100;
    if (keyword == UmoKw_bold)
        return 6;
    return 3;
}

// The layout cache of a context: its own, else its document's (made on
// first use); null when out of memory.
LayoutCache* contextCache(LayoutContext* context)
{
    if (context == nullptr)
        return nullptr;
    if (context->layoutCache != nullptr)
        return static_cast<LayoutCache*>(context->layoutCache);
    return context->document != nullptr ? LayoutCache_get(context->document) : nullptr;
}

}  // namespace

// Returns the one cache of a document, making it on the first call. Threads may call this at the
// same time: the slot changes from null to a cache once, by compare and exchange, and all of them
// end up with the same pointer.
LayoutCache* LayoutCache_get(Umo_Document* document)
{
    void** slot = Umo_Document_layoutCacheSlot(document);
    if (slot == nullptr)
        return nullptr;
    // Made by the first of the threads laying the document out; a thread
    // that loses the race frees its own and takes the winner's.
    std::atomic_ref<void*> shared(*slot);
    // The acquire pairs with the release of the exchange below, so a thread that sees the pointer
    // also sees the initialised lock and the zeroed lists behind it.
    if (void* made = shared.load(std::memory_order_acquire))
        return static_cast<LayoutCache*>(made);
    LayoutCache* cache = LayoutCache_create();
    if (cache == nullptr)
        return nullptr;
    void* expected = nullptr;
    // On failure the exchange writes the winner's pointer into expected, which is what the losing
    // thread returns.
    if (!shared.compare_exchange_strong(expected, cache, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // The losing cache was never visible to another thread and has no fonts or styles yet, so
        // destroying its lock and freeing the block is enough.
        PalLock_destroy(&cache->lock);
        Heap_free(cache);
        return static_cast<LayoutCache*>(expected);
    }
    return cache;
}

// The zeroed block is already a valid empty cache: both list heads are null. Only the lock needs
// real initialisation, and a failure there is reported as null, just like a lack of memory.
LayoutCache* LayoutCache_create()
{
    auto* cache = static_cast<LayoutCache*>(Heap_calloc(1, sizeof(LayoutCache)));
    if (cache == nullptr)
        return nullptr;
    if (PalLock_init(nullptr, &cache->lock) != Err_none) {
        Heap_free(cache);
        return nullptr;
    }
    return cache;
}

// Frees the entries whatever their use counts say and takes no lock. No other thread may be using
// the cache, and no item may still point at one of its styles, when this is called.
void LayoutCache_free(void* record)
{
    auto* cache = static_cast<LayoutCache*>(record);
    if (cache == nullptr)
        return;
    for (TextStyleEntry* e = cache->styles; e != nullptr;) {
        TextStyleEntry* next = e->next;
        freeEntry(e);
        e = next;
    }
    FontCache_free(cache);
    PalLock_destroy(&cache->lock);
    Heap_free(cache);
}

// Closes every font instance of the cache, used mark or not. Interned styles hold bare pointers to
// these instances, so none may be measured or drawn with afterwards. No lock is taken: the caller
// must have the cache to itself.
void FontCache_free(LayoutCache* cache)
{
    if (cache == nullptr)
        return;
    for (FontCacheRecord* r = cache->fonts; r != nullptr;) {
        FontCacheRecord* next = r->next;
        FontEngine_closeFont(r->instance);
        Heap_free(r->family);
        Heap_free(r);
        r = next;
    }
    // An empty list head makes a second call harmless and lets new fonts be opened in the same
    // cache.
    cache->fonts = nullptr;
}

// Cuts a comma-separated family list into at most 8 names and returns their count. The names point
// into buffer, which must hold the length of family plus one units and must outlive them. family
// must not be null; a list of nothing but commas and blanks gives 0.
std::uint32_t FontCache_splitFamilies(const char16_t* family, char16_t* buffer, const char16_t* names[8])
{
    while (*family == u',' || UStr_isSpace(*family))
        ++family;
    std::uint32_t n = length16(family);
    std::memcpy(buffer, family, (n + 1) * sizeof(char16_t));
    char16_t* first = buffer;
    char16_t* last = buffer + n;
    // A list quoted as a whole loses its quotes; a list whose first and
    // last names are quoted ("A", "B") keeps them for each name.
    while (first < last && UStr_isSpace(*first))
        ++first;
    while (last > first && UStr_isSpace(last[-1]))
        --last;
    // The search finds the next quote equal to the first one; only when that is the closing one
    // does a single pair enclose the whole list. "A, B" in one pair becomes A, B and then two
    // names, while in "A", "B" the search stops right after A.
    if (last - first >= 2 && (*first == u'"' || *first == u'\'') && last[-1] == *first &&
        std::find(first + 1, last - 1, *first) == last - 1)
        strip(&first, &last);
    std::uint32_t count = 0;
    char16_t* p = first;
    // p may equal last, which gives an empty name that is dropped. The step past the final name
    // puts p at last + 1 and ends the loop.
    while (p <= last && count < 8) {
        char16_t* end = p;
        while (end < last && *end != u',')
            ++end;
        char16_t* a = p;
        char16_t* b = end;
        strip(&a, &b);
        // Empty names are skipped, so A,,B gives two names. The terminator lands on the comma,
        // blank or quote after the name, or at last, which is still inside the buffer because the
        // copy included the terminator.
        if (b > a) {
            *b = 0;
            names[count++] = a;
        }
        // Goes on from end and not from b: the terminator just written may have replaced the comma
        // itself, so the text can't be searched for it again.
        p = end + 1;
    }
    return count;
}

namespace {

// A hash of a family list's text (never 0), or 0 for none.
std::uint32_t familyHash(const char16_t* family)
{
    if (family == nullptr)
        return 0;
    // FNV-1a, taken a 16-bit unit at a time instead of a byte; the unsigned multiplication is
    // meant to wrap.
    std::uint32_t h = 2166136261u;
    for (const char16_t* c = family; *c != 0; ++c)
        h = (h ^ *c) * 16777619u;
    // 0 is kept for a null family, so a text that happens to hash to 0 gets 1.
    return h != 0 ? h : 1;
}

// The record of a family list and flags, marked used; null when none. Cache
// lock held. Every text style of a layout asks here, and a page has a few
// dozen families and flags: the hashes are compared before any text.
FontCacheRecord* findFont(LayoutCache* cache, const char16_t* family, std::uint32_t hash, std::uint32_t flags)
{
    // A null family matches the record opened without one, and the flags play no part in that
    // case. Otherwise hash and flags must agree before the texts are compared, and the text
    // comparison settles hash collisions.
    for (FontCacheRecord* r = cache->fonts; r != nullptr; r = r->next) {
        bool hit = family != nullptr
                       ? r->familyHash == hash && r->flags == flags && sameText(r->family, family)
                       : r->family == nullptr;
        if (hit) {
            r->used = 1;
            return r;
        }
    }
    return nullptr;
}

}  // namespace

// Finds or opens the font for a family list and flags. The instance belongs to the cache until
// FontCache_free closes it, so callers must not close it. On failure *out is null and the cache is
// unchanged.
ErrorNumber FontCache_open(EngineContext* ctx, LayoutCache* cache, const char16_t* family, std::uint32_t flags,
                           FontInstance** out)
{
    *out = nullptr;
    // Taken before the lock, since it reads nothing but the caller's text; it then serves both
    // lookups and the new record.
    std::uint32_t hash = familyHash(family);
    {
        PalLockGuard guard(&cache->lock);
        if (FontCacheRecord* r = findFont(cache, family, hash, flags)) {
            *out = r->instance;
            return Err_none;
        }
    }
    // The font is opened outside the lock (the font engine takes its own);
    // another thread may open the same one meanwhile, and the first record
    // put in stays.
    auto* record = static_cast<FontCacheRecord*>(Heap_calloc(1, sizeof(FontCacheRecord)));
    if (record == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    if (family == nullptr) {
        e = FontEngine_openFont(ctx, nullptr, 0, flags, nullptr, &record->instance);
    } else {
        std::uint32_t n = length16(family);
        // Two copies are needed: FontCache_splitFamilies writes terminators into work, while
        // record->family keeps the whole list for later comparisons in findFont.
        auto* work = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
        record->family = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
        if (work == nullptr || record->family == nullptr) {
            e = Err_outOfMemory;
        } else {
            std::memcpy(record->family, family, (n + 1) * sizeof(char16_t));
            const char16_t* names[8];
            std::uint32_t count = FontCache_splitFamilies(family, work, names);
            // A list that yields no names is opened like a null family, but its record keeps the
            // list's text and is found by it next time. The names point into work, so work is
            // freed only after this call.
            e = FontEngine_openFont(ctx, count != 0 ? names : nullptr, count, flags, nullptr, &record->instance);
        }
        Heap_free(work);
    }
    if (e != Err_none) {
        Heap_free(record->family);
        Heap_free(record);
        return e;
    }
    // The record is filled completely before it is linked, because other threads can read it as
    // soon as the lock is released.
    record->flags = flags;
    record->familyHash = hash;
    record->used = 1;
    FontCacheRecord* first = nullptr;
    {
        PalLockGuard guard(&cache->lock);
        // The second lookup and the insertion share one hold of the lock. Without it two threads
        // that both missed at first would each add a record for the same font.
        first = findFont(cache, family, hash, flags);
        if (first == nullptr) {
            record->next = cache->fonts;
            cache->fonts = record;
            first = record;
            // Null now means that the list owns the record. A record still set below lost to
            // another thread's, and is closed and freed outside the lock.
            record = nullptr;
        }
        *out = first->instance;
    }
    if (record != nullptr) {
        FontEngine_closeFont(record->instance);
        Heap_free(record->family);
        Heap_free(record);
    }
    return Err_none;
}

// Takes the used mark off every font. findFont sets it again on a hit and FontCache_open on a new
// record, so the marks then tell which fonts have been looked up since.
void FontCache_clearMarks(LayoutCache* cache)
{
    if (cache == nullptr)
        return;
    PalLockGuard guard(&cache->lock);
    for (FontCacheRecord* r = cache->fonts; r != nullptr; r = r->next)
        r->used = 0;
}

// Finds or adds the entry equal to style and counts one use for the caller, who gives it back with
// TextStyleCache_unref on the entry's font. An entry whose count has dropped to 0 can still be
// found and used again until TextStyleCache_purge removes it.
ErrorNumber TextStyleCache_intern(LayoutCache* cache, const TextStyle* style, TextStyleEntry** out)
{
    PalLockGuard guard(&cache->lock);
    TextStyleEntry* before = nullptr;
    TextStyleEntry* beforeBefore = nullptr;
    // Compared field by field; continuous counts just as zero or non-zero, so 1 and 2 are the same
    // style.
    for (TextStyleEntry* e = cache->styles; e != nullptr; e = e->next) {
        const TextFont& f = e->font;
        if (e->fontFlags == style->fontFlags && f.flags == style->runFlags && f.size == style->size &&
            f.instance == style->instance && f.letterSpacing == style->letterSpacing &&
            f.wordSpacing == style->wordSpacing && e->decoration.underlineCount == style->decoration.underlineCount &&
            e->decoration.thickness == style->decoration.thickness &&
            (e->decoration.continuous != 0) == (style->decoration.continuous != 0)) {
            // Atomic even under the lock, because TextStyleCache_unref lowers the count without
            // taking it.
            std::int32_t uses = e->uses.fetch_add(1) + 1;
            // Frequent styles drift to the front.
            if (before != nullptr && uses > before->uses.load()) {
                // Swaps the entry with the one before it, one place per lookup. With counts of 3
                // and 3, a hit on the second makes it 4 and moves it ahead. The walk ends here, so
                // the changed links don't disturb it.
                before->next = e->next;
                e->next = before;
                if (beforeBefore != nullptr)
                    beforeBefore->next = e;
                else
                    cache->styles = e;
            }
            *out = e;
            return Err_none;
        }
        beforeBefore = before;
        before = e;
    }
    void* block = Heap_calloc(1, sizeof(TextStyleEntry));
    if (block == nullptr)
        return Err_outOfMemory;
    // The entry holds an atomic count, so it is constructed in the block and not just left zeroed.
    auto* e = new (block) TextStyleEntry{};
    e->decoration = style->decoration;
    // The font points at the decoration inside the entry itself, as the caller's style is often a
    // local variable. An entry must therefore never be copied or moved to another address.
    e->font = TextFont{style->runFlags, style->size, style->instance, &e->decoration, style->letterSpacing,
                       style->wordSpacing};
    e->fontFlags = style->fontFlags;
    e->uses.store(1);
    e->next = cache->styles;
    cache->styles = e;
    *out = e;
    return Err_none;
}

// Gives back one use and frees nothing; that is left to TextStyleCache_purge. Null is accepted.
void TextStyleCache_unref(const TextFont* font)
{
    if (font == nullptr)
        return;
    // Works only while font is the first member of TextStyleEntry, and only for a font that came
    // from TextStyleCache_intern.
    auto* e = reinterpret_cast<TextStyleEntry*>(const_cast<TextFont*>(font));
    std::int32_t uses = e->uses.load();
    // A plain decrement could go below 0; this loop stops there. A failed exchange reloads uses,
    // so the test is made again with the current count.
    while (uses > 0 && !e->uses.compare_exchange_weak(uses, uses - 1)) {
    }
}

// Frees the entries nobody uses. Holding the lock keeps TextStyleCache_intern from handing out an
// entry between the test of its count and its removal.
void TextStyleCache_purge(LayoutCache* cache)
{
    if (cache == nullptr)
        return;
    PalLockGuard guard(&cache->lock);
    // link is the pointer that leads to the current entry, the list head or a next field, so
    // removing the first entry needs no special case. After a removal link stays put, as it
    // already leads to the following entry.
    TextStyleEntry** link = &cache->styles;
    while (*link != nullptr) {
        TextStyleEntry* e = *link;
        if (e->uses.load() <= 0) {
            *link = e->next;
            freeEntry(e);
        } else {
            link = &e->next;
        }
    }
}

namespace {

// Every value TextStyle_fromBox reads: keep the two in step.
constexpr std::uint32_t textStyleIds[] = {
    UmoProp_fontSize,  UmoProp_fontWeight,    UmoProp_fontStyle,     UmoProp_fontVariant,   UmoProp_engine138,
    UmoProp_textDecoration, UmoProp_engine95, UmoProp_engine137,    UmoProp_direction,     UmoProp_fontFamily,
    UmoProp_verticalAlign, UmoProp_letterSpacing, UmoProp_wordSpacing,
};

bool sameValue(const Umo_PropertyValue* a, const Umo_PropertyValue* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // The two data words are compared as they are, and nothing they may point to is read. Equal
    // texts at different addresses count as different, which costs a shared style but never gives
    // a wrong one.
    return a->type == b->type && a->data[0] == b->data[0] && a->data[1] == b->data[1];
}

}  // namespace

// Tells whether TextStyle_fromBox would give both boxes the same style, without computing either.
// False is the cautious answer: it may be given for boxes whose styles would turn out equal.
bool TextStyle_sameSource(const LayoutBox* a, const LayoutBox* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    if (a == b)
        return true;
    // A box answering from an override rule reads no slot.
    if (a->overrideRule != nullptr || b->overrideRule != nullptr)
        return false;
    // Reflow changes the text size in TextStyle_fromBox, so equal slots are not enough when just
    // one of the boxes is reflowed.
    if (LayoutBox_isReflow(a) != LayoutBox_isReflow(b))
        return false;
    for (std::uint32_t id : textStyleIds) {
        if (!sameValue(a->slots[id], b->slots[id]))
            return false;
    }
    return true;
}

// Computes the text style of a box from its properties. The font instance in out is borrowed from
// the layout cache. The order matters: the flags choose the font, and the font must be open before
// the size of sub- and superscripts can be asked for. After an error out may be partly filled.
ErrorNumber TextStyle_fromBox(LayoutContext* context, const LayoutBox* box, TextStyle* out)
{
    // The zeroes are relied on below: a null instance means the font is still to be found, and the
    // spacings stay 0 when the box sets none.
    std::memset(out, 0, sizeof *out);
    LayoutCache* cache = contextCache(context);
    if (cache == nullptr)
        return Err_outOfMemory;
    // context may be read from here on: contextCache returns null for a null context, which has
    // already returned.
    EngineContext* ctx = context->engine;
    std::int32_t fontSize = 0;
    // Sixteen points when the box has no font size.
    std::int32_t size = 16 * points16;
    if (LayoutBox_getLength(box, UmoProp_fontSize, &fontSize) != 0) {
        // Turns inches into points, both 16.16: 0x10000, one inch, becomes 72 points. The product
        // is made in 64 bits, since 32 would overflow for lengths above 29826161, and is then
        // clamped.
        std::int64_t s = static_cast<std::int64_t>(fontSize) * 72;
        size = static_cast<std::int32_t>(std::clamp<std::int64_t>(s, 0, INT32_MAX));
    }
    // Zero, and negative sizes that the clamp turned into zero, become eight points.
    if (size < 1)
        size = 8 * points16;
    if (LayoutBox_isReflow(box) != 0) {
        // Reflowed text stays near the engine's text size: a larger size
        // keeps only the logarithm of its excess.
        std::int32_t limit = Umo_getTextSize(ctx);
        // The second test also keeps the argument of the logarithm above zero.
        if (limit > 0 && size > limit)
            size = limit + FixedMath_log2(size - limit);
    }

    // Layout of the font flags: weight step in bits 0 to 3, variant in bits 4 and 5, italic in bit
    // 8, oblique in bit 9, engine property 138 in bit 12. Bold italic is 6 | 0x100 = 0x106. The
    // flags are part of the key of both the font cache and the style cache.
    std::uint32_t flags = weightStep(LayoutBox_getKeyword(box, UmoProp_fontWeight));
    std::uint32_t style = LayoutBox_getKeyword(box, UmoProp_fontStyle);
    if (style == UmoKw_italic)
        flags |= 1u << 8;
    else if (style == UmoKw_oblique)
        flags |= 1u << 9;
    std::uint32_t variant = LayoutBox_getKeyword(box, UmoProp_fontVariant);
    if (variant == UmoKw_smallCaps)
        flags |= 3u << 4;
    else if (variant == 191)
        flags |= 2u << 4;
    if (LayoutBox_getKeyword(box, UmoProp_engine138) == 192)
        flags |= 1u << 12;

    std::uint32_t run = RunFlag_kerning | RunFlag_collapseSpace;
    std::uint32_t decoration = LayoutBox_getKeyword(box, UmoProp_textDecoration);
    if (decoration == UmoKw_underline)
        run |= RunFlag_underline;
    else if (decoration == UmoKw_overline)
        run |= RunFlag_overline;
    else if (decoration == UmoKw_lineThrough)
        run |= RunFlag_lineThrough;
    out->decoration = TextDecoration{1, 0, 1};
    // This property adds to text-decoration and takes nothing away: overline there and solid here
    // set both run flags.
    std::uint32_t underline = LayoutBox_getKeyword(box, UmoProp_engine95);
    if (underline == UmoKw_double || underline == UmoKw_solid || underline == 160 || underline == 165 ||
        underline == 166)
        run |= RunFlag_underline;
    if (underline == UmoKw_double || underline == 166)
        out->decoration.underlineCount = 2;
    if (underline == 160)
        out->decoration.continuous = 0;
    if (LayoutBox_getKeyword(box, UmoProp_engine137) == UmoKw_hidden)
        run |= RunFlag_skipUnmapped;
    if (LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl)
        run |= RunFlag_rightToLeft;

    const char16_t* family = LayoutBox_getText(box, UmoProp_fontFamily);
    // A pass holding its sheets asks for the fonts of a few families over
    // and over: its pool keeps them by the family text's address, which
    // the font cache would hash and compare each time.
    auto* pool = static_cast<StylePool*>(context->stylePool);
    StylePool::KeptFont* kept = nullptr;
    if (pool != nullptr && pool->sheetsHeld != nullptr && family != nullptr) {
        const auto address = reinterpret_cast<std::uintptr_t>(family);
        // Each address and flags pair has a single slot, and a later font with the same slot
        // overwrites it. That costs no more than another trip to FontCache_open, as the full key
        // is compared before a slot is believed.
        kept = &pool->fonts[((address >> 3) ^ (address >> 9) ^ flags) % (sizeof pool->fonts / sizeof pool->fonts[0])];
        // The cache is part of the key because an instance belongs to the cache that opened it.
        // The address can stand for the text only while the text stays where it is, hence the test
        // of sheetsHeld above.
        if (kept->family == family && kept->flags == flags && kept->cache == cache)
            out->instance = static_cast<FontInstance*>(kept->instance);
    }
    if (out->instance == nullptr) {
        ERR_TRY(FontCache_open(ctx, cache, family, flags, &out->instance));
        if (kept != nullptr)
            *kept = StylePool::KeptFont{family, flags, cache, out->instance};
    }
    std::uint32_t valign = LayoutBox_getKeyword(box, UmoProp_verticalAlign);
    // The font itself supplies the size for sub- and superscript, starting from the size already
    // limited for reflow.
    if (valign == UmoKw_sub || valign == UmoKw_super)
        size = FontEngine_scriptMetric(out->instance, valign == UmoKw_sub ? 0 : 2, size);
    out->fontFlags = flags;
    out->runFlags = run;
    out->size = size;
    std::int32_t spacing = 0;
    if (LayoutBox_getLength(box, UmoProp_letterSpacing, &spacing) != 0)
        out->letterSpacing = spacing;
    spacing = 0;
    if (LayoutBox_getLength(box, UmoProp_wordSpacing, &spacing) != 0)
        out->wordSpacing = spacing;
    return Err_none;
}

// The metrics are for style->size, which already includes any sub- or superscript change. If the
// font can't give them both results are 0, even when the failed call wrote one of them.
void TextStyle_metrics(const TextStyle* style, std::int32_t* ascent, std::int32_t* descent)
{
    *ascent = *descent = 0;
    if (FontEngine_getMetrics(style->instance, style->size, ascent, descent) != Err_none)
        *ascent = *descent = 0;
}

// Applies the box's text-transform. When shared is non-zero the text is left alone and a changed
// copy is made: *text then points to it and the caller frees *copy. In all other cases *copy is
// null. before carries the word across runs: when capitalizing "llo" after "he", before is 'e' and
// the l stays small.
ErrorNumber Text_transform(const LayoutBox* box, int shared, const char16_t** text, std::uint32_t length,
                           char16_t** copy, char16_t before)
{
    *copy = nullptr;
    std::uint32_t mode = LayoutBox_getKeyword(box, UmoProp_textTransform);
    TextCaseMode caseMode = TextCaseMode::upper;
    if (mode == UmoKw_capitalize)
        caseMode = TextCaseMode::capitalize;
    else if (mode == UmoKw_lowercase)
        caseMode = TextCaseMode::lower;
    else if (mode != UmoKw_uppercase)
        return Err_none;
    if (length == 0 || *text == nullptr)
        return Err_none;
    char16_t* target = nullptr;
    if (shared != 0) {
        target = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(length) + 1) * sizeof(char16_t)));
        if (target == nullptr)
            return Err_outOfMemory;
        std::memcpy(target, *text, length * sizeof(char16_t));
        target[length] = 0;
        *copy = target;
        *text = target;
    } else {
        // The caller's own buffer (generated text, or a copy it made).
        target = const_cast<char16_t*>(*text);
    }
    TextCase_apply(caseMode, target, length, before);
    return Err_none;
}

// Formats a page number in the style named by engine property 123. The caller owns *chars and
// releases it with Heap_free; on failure neither output is written.
ErrorNumber TextItem_pageNumberText(std::int32_t number, const LayoutBox* box, char16_t** chars,
                                    std::uint32_t* length)
{
    std::uint32_t style = LayoutBox_getKeyword(box, UmoProp_engine123);
    auto* buffer = static_cast<char16_t*>(Heap_alloc((ListMarker_maxLength + 1) * sizeof(char16_t)));
    if (buffer == nullptr)
        return Err_outOfMemory;
    std::uint32_t n = ListMarker_format(number, style, buffer);
    buffer[n] = 0;
    *chars = buffer;
    *length = n;
    return Err_none;
}

// Sets the item's box from its font, text and length, which must be filled in first. The box
// starts at x 0, and its vertical extent is taken over from the font engine unchanged.
ErrorNumber TextItem_measure(TextItem* item)
{
    const TextFont* f = item->font;
    std::uint32_t fit = 0;
    std::int32_t box[4] = {0, 0, 0, 0};
    ERR_TRY(FontEngine_measureText(f->instance, f->size, f->flags, f->decoration, 0x7FFFFFFF, item->text,
                                   item->length, f->letterSpacing, f->wordSpacing, &fit, box));
    // The width limit is the largest there is, so fewer fitting units than the text has means the
    // width can't be held in 32 bits, and it is pinned to the maximum.
    item->header.box = Rect{0, box[1], fit < item->length ? 0x7FFFFFFF : box[2] - box[0], box[3]};
    return Err_none;
}

// Gives the part of a text node that an inline entry still has to lay out, and returns 0 when
// there is none. Any output pointer may be null. start and payload are set in either case, so a
// caller can learn the node even when nothing remains.
int TextNode_text(const InlineEntry* item, std::int32_t* start, const char16_t** chars, std::uint32_t* remaining,
                  const Umo_TextNode** payload)
{
    std::int32_t offset = item != nullptr ? std::max(item->offset, 0) : 0;
    const Umo_TextNode* node = item != nullptr && item->node != nullptr &&
                                       Umo_Node_getType(item->node) == Umo_Node_text
                                   ? reinterpret_cast<const Umo_TextNode*>(item->node)
                                   : nullptr;
    if (start != nullptr)
        *start = offset;
    if (payload != nullptr)
        *payload = node;
    if (chars != nullptr)
        *chars = nullptr;
    if (remaining != nullptr)
        *remaining = 0;
    // An offset at or past the end leaves nothing. Neither does a box with engine property 123,
    // whose text is the page number and not the node's. With 10 units and offset 4 the result is
    // chars + 4 with 6 remaining.
    if (node == nullptr || node->chars == nullptr || static_cast<std::uint32_t>(offset) >= node->length ||
        (item->box != nullptr && LayoutBox_getKeyword(item->box, UmoProp_engine123) != 0))
        return 0;
    if (chars != nullptr)
        *chars = node->chars + offset;
    if (remaining != nullptr)
        *remaining = node->length - static_cast<std::uint32_t>(offset);
    return 1;
}

// Makes a text item placed at a point, from a page number or a node's text. With no text it
// returns Err_none and leaves *out null, so callers must test both. On success the caller owns the
// item.
ErrorNumber TextItem_makeGenerated(LayoutContext* context, const InlineEntry* item, RenderItem** out,
                                   const GfxTransform* transform, std::int32_t x, std::int32_t y)
{
    *out = nullptr;
    if (context == nullptr || item == nullptr || item->box == nullptr)
        return Err_badArgument;
    LayoutCache* cache = contextCache(context);
    if (cache == nullptr)
        return Err_outOfMemory;
    const LayoutBox* box = item->box;
    const char16_t* text = nullptr;
    std::uint32_t length = 0;
    char16_t* generated = nullptr;
    if (LayoutBox_getKeyword(box, UmoProp_engine123) != 0) {
        // The page's number counting the pages of the earlier flows; the
        // first page when the context lays out no page of its own.
        const PageDescriptor* page = context->descriptor;
        // pageNumber counts from 0, hence the 1: with 10 pages before and pageNumber 2 the text is
        // 13.
        std::int32_t number = page != nullptr ? page->pagesBefore + page->pageNumber + 1 : 1;
        ERR_TRY(TextItem_pageNumberText(number, box, &generated, &length));
        text = generated;
    } else {
        (void)TextNode_text(item, nullptr, &text, &length, nullptr);
    }
    if (text == nullptr || length == 0) {
        Heap_free(generated);
        return Err_none;
    }
    TextStyle style;
    TextStyleEntry* entry = nullptr;
    ErrorNumber e = TextStyle_fromBox(context, box, &style);
    if (e == Err_none)
        e = TextStyleCache_intern(cache, &style, &entry);
    auto* t = e == Err_none ? LayoutItem_new<TextItem>(&TextItem_class) : nullptr;
    if (t == nullptr) {
        // The item doesn't exist yet, so the use counted by the intern call and the generated text
        // must be given back by hand.
        if (entry != nullptr)
            TextStyleCache_unref(&entry->font);
        Heap_free(generated);
        return e != Err_none ? e : Err_outOfMemory;
    }
    // From here the item holds the style and the text, and the failure paths below call
    // LayoutBox_free alone. The flags must therefore be right first: ItemFlag_ownsChars is set for
    // generated text, never for text that still belongs to the node.
    t->font = &entry->font;
    t->header.flags |= ItemFlag_sharedStyle;
    if (generated != nullptr)
        t->header.flags |= ItemFlag_ownsChars;
    if (LayoutBox_isHidden(box, 1, context->hiddenDefault) != 0)
        t->header.flags |= ItemFlag_hidden;
    t->text = text;
    t->length = length;
    t->header.node = item->node;
    t->colour = LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_color, 0));
    e = TextItem_measure(t);
    if (e != Err_none) {
        LayoutBox_free(&t->header);
        return e;
    }
    const Rect& b = t->header.box;
    std::int32_t shiftX = 0, shiftY = 0;
    // The shift moves the item so that the chosen edge or middle lies on the given point. A width
    // of 600 gives -300 for center and -600 for right; other values leave the left edge there.
    std::uint32_t align = LayoutBox_getKeyword(box, UmoProp_textAlign);
    if (align == UmoKw_center)
        shiftX = -((b.x1 - b.x0) / 2);
    else if (align == UmoKw_right)
        shiftX = -(b.x1 - b.x0);
    std::uint32_t valign = LayoutBox_getKeyword(box, UmoProp_verticalAlign);
    // Bottom puts the y0 edge on the point and top the y1 edge. For y0 = -200 and y1 = 800, middle
    // shifts by -300. The sum is made in 64 bits so that it can't overflow; other values keep the
    // shift at 0.
    if (valign == UmoKw_bottom)
        shiftY = -b.y0;
    else if (valign == UmoKw_middle)
        shiftY = static_cast<std::int32_t>(-((std::int64_t{b.y0} + b.y1) / 2));  // midway between top and bottom
    else if (valign == UmoKw_top)
        shiftY = -b.y1;
    t->header.dx = x;
    // The item's vertical offset runs the other way from the y passed in.
    t->header.dy = -y;
    if (transform != nullptr) {
        // The shift goes through the matrix alone; the offset joins the
        // transform's translation, which the item then carries whole.
        GfxTransform matrix = *transform;
        // Without a translation the matrix only turns and scales the shift; leaving it in would
        // add it a second time when the full matrix is built below.
        matrix.tx = 0;
        matrix.ty = 0;
        GfxPoint shift = GfxTransform_applyPoint(shiftX, shiftY, &matrix);
        matrix = *transform;
        matrix.tx += t->header.dx + shift.x;
        matrix.ty += t->header.dy + shift.y;
        // The matrix now carries the position, so an offset left here would count twice.
        t->header.dx = t->header.dy = 0;
        e = LayoutBox_setTransform(context->engine, &t->header, &matrix);
        if (e != Err_none) {
            LayoutBox_free(&t->header);
            return e;
        }
    } else {
        t->header.dx += shiftX;
        t->header.dy += shiftY;
    }
    *out = &t->header;
    return Err_none;
}

// Makes the marker of a list item. Err_none means that *out holds an item, which the caller owns:
// a picture, a counted label or a bullet.
ErrorNumber ListMarker_make(LayoutContext* context, const LayoutBox* box, RenderItem** out)
{
    *out = nullptr;
    LayoutCache* cache = contextCache(context);
    if (cache == nullptr)
        return Err_outOfMemory;
    // A list-style-image: the picture preloaded into the numbered group of
    // engine property 145 is the marker, once its size is known (its size
    // notice lays the page out again); until then, and for a picture that
    // cannot be had, the list-style-type marker.
    std::int32_t group = 0;
    if (context->document != nullptr && LayoutBox_getInteger(box, UmoProp_listStyleImageGroup, &group) != 0 &&
        group > 0 && LayoutBox_getText(box, UmoProp_listStyleImage) != nullptr) {
        Umo_Node* holder = Umo_Document_findNumberedGroupLocked(context->document, static_cast<std::uint32_t>(group));
        Umo_Node* picture = holder != nullptr ? Umo_Node_firstChildLink(holder) : nullptr;
        if (picture != nullptr && Umo_Node_getType(picture) == Umo_Node_image) {
            InlineEntry entry{};
            entry.box = const_cast<LayoutBox*>(box);
            entry.node = picture;
            RenderItem* image = nullptr;
            ErrorNumber e = ImageItem_createForImage(context, &image, &entry);
            // An empty box means the size is not known yet; such an item is freed below and the
            // text marker made instead.
            if (e == Err_none && image->box.x1 > image->box.x0 && image->box.y1 > image->box.y0) {
                *out = image;
                return Err_none;
            }
            if (image != nullptr)
                LayoutBox_free(image);
            // Err_layoutNoItem just means there is no picture to show and falls through to the
            // text marker; other errors end the call.
            if (e != Err_none && e != Err_layoutNoItem)
                return e;
        }
    }
    std::uint32_t type = LayoutBox_getKeyword(box, UmoProp_listStyleType);
    // The two range tests rely on the order of the keywords: one added between lowerAlpha and
    // lowerRoman, or upperAlpha and upperRoman, would count as well.
    bool counting = (type >= UmoKw_lowerAlpha && type <= UmoKw_lowerRoman) ||
                    (type >= UmoKw_upperAlpha && type <= UmoKw_upperRoman) || type == UmoKw_decimal ||
                    type == UmoKw_decimalLeadingZero || type == UmoKw_armenian || type == UmoKw_georgian ||
                    type == UmoKw_hebrew || type == UmoKw_cjkIdeographic || type == UmoKw_hiragana ||
                    type == UmoKw_hiraganaIroha || type == UmoKw_katakana || type == UmoKw_katakanaIroha;
    char16_t* chars = nullptr;
    std::uint32_t length = 0;
    TextStyle style{};
    if (counting) {
        chars = ListMarker_label(context, type);
        if (chars == nullptr)
            return Err_outOfMemory;
        while (chars[length] != 0)
            ++length;
        // Counted labels take the list item's own text style, while the bullets below use a fixed
        // font and size.
        ErrorNumber e = TextStyle_fromBox(context, box, &style);
        if (e != Err_none) {
            Heap_free(chars);
            return e;
        }
    } else {
        chars = static_cast<char16_t*>(Heap_alloc(2 * sizeof(char16_t)));
        if (chars == nullptr)
            return Err_outOfMemory;
        // With no keyword the marker is a no-break space, so there is still an item to measure.
        // Keywords that are neither counted nor circle or square get the round bullet.
        chars[0] = type == 0 ? u'\u00A0' : type == UmoKw_circle ? u'\u25E6' : type == UmoKw_square ? u'\u25AA' : u'\u2022';
        chars[1] = 0;
        length = 1;
        // Step 3 is the weight that weightStep gives by default. It must equal the flags passed to
        // FontCache_open below, since the style cache compares fontFlags and instance together.
        style.fontFlags = 3;
        style.runFlags = RunFlag_kerning;
        style.size = 15 * points16;
        style.decoration = TextDecoration{1, 0, 1};
        ErrorNumber e = FontCache_open(context->engine, cache, u"courier", 3, &style.instance);
        if (e != Err_none) {
            Heap_free(chars);
            return e;
        }
    }
    TextStyleEntry* entry = nullptr;
    ErrorNumber e = TextStyleCache_intern(cache, &style, &entry);
    auto* item = e == Err_none ? LayoutItem_new<TextItem>(&TextItem_class) : nullptr;
    if (item == nullptr) {
        if (entry != nullptr)
            TextStyleCache_unref(&entry->font);
        Heap_free(chars);
        return e != Err_none ? e : Err_outOfMemory;
    }
    // Both branches allocated chars, so the item owns them whichever was taken. Set before
    // measuring, as a failure there frees the item.
    item->header.flags |= ItemFlag_ownsChars | ItemFlag_sharedStyle;
    if (LayoutBox_isHidden(box, 0, context->hiddenDefault) != 0)
        item->header.flags |= ItemFlag_hidden;
    item->font = &entry->font;
    item->text = chars;
    item->length = length;
    item->colour = LayoutColour_toItem(LayoutBox_getColour(box, UmoProp_color, 0));
    e = TextItem_measure(item);
    if (e != Err_none) {
        LayoutBox_free(&item->header);
        return e;
    }
    *out = &item->header;
    return Err_none;
}

// Reads the tab settings of a box. Returns 0 and leaves out untouched when engine property 102
// gives no interval, even if the box has tab stops. out->stops points at the property's own record
// and is valid only as long as that is.
int TabStops_fromBox(const LayoutBox* box, TabStopsRecord* out, std::int32_t lineWidth, int reflow)
{
    std::int32_t interval = 0;
    if (LayoutBox_getLength(box, UmoProp_engine102, &interval) == 0)
        return 0;
    out->interval = interval;
    out->origin = 0;
    std::int32_t origin = 0;
    if (LayoutBox_getLength(box, UmoProp_engine103, &origin) != 0)
        out->origin = origin;
    // The stops are a value of their own type (14), not a block record.
    std::uint32_t type = 0;
    std::intptr_t value[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_tabStops, &type, value);
    out->stops = type == UmoType_tabStops ? reinterpret_cast<const Umo_TabStops*>(value[0]) : nullptr;
    out->spread = 0;
    if (reflow != 0) {
        out->origin = 0;
        if (out->interval > lineWidth / 4)
            out->interval = lineWidth / 4;
        // Stops made for a wider page would push the text past the narrow
        // line: they are spread evenly over it instead.
        const Umo_TabStops* stops = out->stops;
        if (stops != nullptr && stops->count > 0 && stops->entries[stops->count - 1].position > lineWidth)
            out->spread = lineWidth / stops->count;
    }
    return 1;
}

// Returns how far a tab at x moves along the line, at least 1 in either direction; on a
// right-to-left line the caller takes it leftward. lineEnd serves only to tell the direction. The
// differences are made in 64 bits because two 32-bit positions can lie further apart than 32 bits
// hold.
std::int32_t TabStops_advance(const TabStopsRecord* r, std::int32_t x, std::int32_t lineStart, std::int32_t lineEnd)
{
    // Distances along the line: from its left edge rightward, or on a
    // right-to-left line from its right edge leftward.
    const bool rightToLeft = lineStart > lineEnd;
    std::int64_t at = rightToLeft ? std::int64_t{lineStart} - x : std::int64_t{x} - lineStart;
    // Before the start of the line the tab goes just to the start: x 400 with the line starting at
    // 1000 gives 600.
    if (at < 0)
        return static_cast<std::int32_t>(std::min<std::int64_t>(-at, INT32_MAX));
    // Where the stops count from: the origin is a page position (a text
    // document's left margin), so it only places the stops of left-to-right
    // lines; other lines count from their start.
    std::int64_t base = !rightToLeft && r->origin != 0 ? std::int64_t{r->origin} - lineStart : 0;
    const Umo_TabStops* stops = r->stops;
    if (stops != nullptr) {
        for (std::int32_t i = 0; i < stops->count; ++i) {
            std::int64_t position = r->spread != 0 ? std::int64_t{i + 1} * r->spread : stops->entries[i].position;
            std::int64_t stop = position + base;
            // The stop must lie strictly beyond the position, so text that ends exactly on a stop
            // goes on to the next one.
            if (stop > at) {
                // The last stop gives a fixed advance instead of its distance when any of its low
                // three style bits is set.
                if (i == stops->count - 1 && (stops->entries[i].style & 7) != 0)
                    return 4096;
                std::int64_t advance = stop - at;
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(advance, 1, INT32_MAX));
            }
        }
    }
    // Reached when there are no stops or all of them are passed. The lower bound of 1 keeps the
    // divisions below from dividing by zero.
    std::int64_t interval = r->interval < 1 ? 1 : r->interval;
    // The next multiple of the interval beyond at, counted from the base
    // (which may lie beyond at): floor division, also below zero.
    std::int64_t from = at - base;
    // C++ division rounds toward zero, so the negative case rounds up the magnitude instead. With
    // interval 200, base 300 and at 0, from is -300, below is -2 and the advance is 100, which
    // lands on 300 - 200. A position exactly on a multiple moves a whole interval.
    std::int64_t below = from >= 0 ? from / interval : -((-from + interval - 1) / interval);
    std::int64_t advance = (below + 1) * interval - from;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(advance, 1, INT32_MAX));
}
