// The skin image set: the map file's parser, loading the strips into
// slots (each piece checked against its strip), and the image elements
// made from slots, bitmaps, URLs and boxes.
#include "app/ui/ui_skin.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/image_manager.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/format.h"
#include "runtime/ustr.h"

namespace {

// Bounds that keep a hostile map from taking unbounded memory: more lines
// than this are ignored, and a line with more pieces than there are slots
// is bad.
constexpr std::int32_t kMaxRecords = 1024;
// Records and pairs both grow by this many entries at a time, so a record's eleventh pair triggers
// its second reallocation.
constexpr std::int32_t kGrowth = 10;
// The size readMap passes to each Vfs_read. Map lines may straddle two windows, because the parser
// keeps the unfinished field between feeds.
constexpr std::size_t kWindow = 4096;

// ---------------------------------------------------------------------------
// Map parser

SkinMapRecord* currentRecord(SkinMapParser* p)
{
    // The line being parsed is the last record. This holds only while the line is not ignored:
    // past the limit, the last record belongs to an earlier line and must not be touched.
    return p->count > 0 ? &p->records[p->count - 1] : nullptr;
}

// Starts the record of a new line.
ErrorNumber beginLine(SkinMapParser* p)
{
    p->line++;
    p->lineOpen = 1;
    p->inName = 1;
    p->numbers = 0;
    p->fieldLength = 0;
    p->fieldOverflow = 0;
    if (p->count == kMaxRecords) {
        p->ignoring = 1;
        return Err_none;
    }
    p->ignoring = 0;
    // The new block is stored only once the reallocation has succeeded, so after a failure
    // records, count and capacity still agree and SkinMapParser_free can release them.
    if (p->count == p->capacity) {
        auto* grown = static_cast<SkinMapRecord*>(
            Heap_realloc(p->records, sizeof(SkinMapRecord) * static_cast<std::size_t>(p->capacity + kGrowth)));
        if (grown == nullptr)
            return Err_outOfMemory;
        p->records = grown;
        p->capacity += kGrowth;
    }
    SkinMapRecord* r = &p->records[p->count++];
    // Zeroing matters because reallocated memory is not cleared: pairs must be null and its counts
    // 0 before addNumber grows the array or SkinMapParser_free releases it.
    std::memset(r, 0, sizeof *r);
    r->line = p->line;
    return Err_none;
}

// Numbers alternate between slot and height. The first is parked in pendingSlot and the second
// completes the pair, so "a.png,5,20,7" gives {5, 20} and the lone 7 is dropped without marking
// the line bad.
ErrorNumber addNumber(SkinMapParser* p, SkinMapRecord* r)
{
    // An overlong number marks the whole line bad but is still parsed and counted, which keeps the
    // slot and height positions in step.
    if (p->fieldOverflow != 0)
        r->bad = 1;
    const std::int32_t value = SkinMap_number(p->field, p->fieldLength);
    // The count is taken before the increment: 0, 2, 4 are slots and 1, 3, 5 are heights.
    if (p->numbers++ % 2 == 0) {
        p->pendingSlot = value;
        return Err_none;
    }
    // One pair per slot is the most a line can use. The 244th pair is not stored, which bounds the
    // memory one line can take.
    if (r->pairCount == Skin_slotCount) {
        r->bad = 1;
        return Err_none;
    }
    if (r->pairCount == r->pairCapacity) {
        auto* grown = static_cast<SkinMapPair*>(
            Heap_realloc(r->pairs, sizeof(SkinMapPair) * static_cast<std::size_t>(r->pairCapacity + kGrowth)));
        if (grown == nullptr)
            return Err_outOfMemory;
        r->pairs = grown;
        r->pairCapacity += kGrowth;
    }
    r->pairs[r->pairCount++] = {p->pendingSlot, value};
    return Err_none;
}

// The field in progress ends at a comma (lineEnd false) or a line feed.
ErrorNumber endField(SkinMapParser* p, bool lineEnd)
{
    SkinMapRecord* r = currentRecord(p);
    ErrorNumber e = Err_none;
    // The first field is the name and is finished only by a comma. Fields after it are numbers,
    // and the last of them is finished by the line feed.
    if (p->inName != 0) {
        if (!lineEnd) {
            if (p->fieldOverflow != 0)
                r->bad = 1;
            // The field buffer carries no terminator. At most 127 bytes are copied, so the
            // terminator lands inside the 128-byte name.
            std::memcpy(r->name, p->field, static_cast<std::size_t>(p->fieldLength));
            r->name[p->fieldLength] = '\0';
            p->inName = 0;
        } else {
            r->bad = 1;  // no comma: the line names no strip
        }
    } else {
        e = addNumber(p, r);
    }
    // Every field starts afresh, overflow mark included; the damage already done to the line lives
    // on in the record's bad flag.
    p->fieldLength = 0;
    p->fieldOverflow = 0;
    return e;
}

}  // namespace

// A carriage return counts as white space at the front and as a stop at the end, so the last
// number of a line ending in CR LF reads correctly. An empty field gives 0: "a.png,3," becomes the
// pair {3, 0}, the whole strip.
std::int32_t SkinMap_number(const char* field, std::int32_t length)
{
    std::int32_t i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\t' || field[i] == '\r' || field[i] == '\v' ||
                          field[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < length && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    std::int64_t value = 0;
    // Capping at 2147483648 on each digit keeps the product far inside 64 bits however long the
    // field is. The cap is one above INT32_MAX so that, negated, it is exactly INT32_MIN; the
    // positive case is brought down to 2147483647 by the clamp below.
    for (; i < length && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (field[i] - '0'), std::int64_t{INT32_MAX} + 1);
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

void SkinMapParser_init(SkinMapParser* parser)
{
    std::memset(parser, 0, sizeof *parser);
    parser->inName = 1;
}

// A byte-by-byte state machine whose whole state is in the parser, so a window may end anywhere,
// even inside a number. Bytes are copied out, and the caller may drop the window as soon as this
// returns.
ErrorNumber SkinMapParser_feed(SkinMapParser* p, const std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = bytes[i];
        // A line opens on its first byte, not on the previous line feed, so a file ending in a
        // line feed gets no extra empty record. A blank line does open one, since its own line
        // feed is that first byte.
        if (p->lineOpen == 0) {
            const ErrorNumber e = beginLine(p);
            if (e != Err_none)
                return e;
        }
        if (c == '\n') {
            p->lineOpen = 0;
            // Calling endField for an ignored line would change the last kept record, which
            // belongs to another line.
            if (p->ignoring != 0)
                continue;
            const ErrorNumber e = endField(p, true);
            if (e != Err_none)
                return e;
            SkinMapRecord* r = currentRecord(p);
            // Checked after endField, because the line feed itself can finish the line's only
            // pair. "a.png,3" has a slot but no height and ends here as bad.
            if (r->pairCount == 0)
                r->bad = 1;
            r->complete = 1;
            continue;
        }
        if (p->ignoring != 0)
            continue;
        if (c == ',') {
            const ErrorNumber e = endField(p, false);
            if (e != Err_none)
                return e;
            continue;
        }
        // The 127th byte still fits. The 128th and later are dropped and only set the overflow
        // mark, which endField or addNumber turns into a bad line.
        if (p->fieldLength < SkinMap_fieldCapacity)
            p->field[p->fieldLength++] = static_cast<char>(c);
        else
            p->fieldOverflow = 1;
    }
    return Err_none;
}

void SkinMapParser_free(SkinMapParser* parser)
{
    if (parser == nullptr)
        return;
    // Each record owns its pairs array, so those go first, while the records are still readable.
    // The reset at the end leaves null pointers and zero counts, so a second call finds nothing to
    // free twice.
    for (std::int32_t i = 0; i < parser->count; ++i)
        Heap_free(parser->records[i].pairs);
    Heap_free(parser->records);
    SkinMapParser_init(parser);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// Returns a new terminated text that the caller frees with Heap_free, or null when memory runs
// out. Neither input may be null.
char16_t* concat(const char16_t* a, const char16_t* b)
{
    const std::size_t na = UStr_len(a), nb = UStr_len(b);
    auto* out = static_cast<char16_t*>(Heap_alloc((na + nb + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, a, na * sizeof(char16_t));
    std::memcpy(out + na, b, nb * sizeof(char16_t));
    out[na + nb] = 0;
    return out;
}

// Only A to Z in the text are folded, so the prefix must be given in lower case. A text shorter
// than the prefix fails at its terminator, before anything past it is read.
bool startsWithNoCase(const char16_t* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        char16_t c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != static_cast<unsigned char>(*prefix))
            return false;
    }
    return true;
}

ErrorNumber readMap(EngineContext* ctx, const char16_t* directory, SkinMapParser* parser)
{
    // The file name is appended directly, with no separator added, so the directory text has to
    // end in a slash. loadStrip joins strip names in the same way.
    char16_t* text = concat(directory, u"image-map.txt");
    Url* url = text != nullptr ? Url_create(text) : nullptr;
    Heap_free(text);
    if (url == nullptr)
        return Err_outOfMemory;
    VfsHandle* handle = nullptr;
    ErrorNumber e = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
    Url_destroy(url);
    if (e != Err_none)
        return e;
    while (e == Err_none) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        // A successful read of length 0 is the end of the file and leaves the loop with Err_none.
        e = Vfs_read(handle, kWindow, &window, &length);
        if (e != Err_none || length == 0)
            break;
        e = SkinMapParser_feed(parser, window, length);
        // The window is consumed even when parsing failed. The parser's error wins over one from
        // the consume, and either ends the loop so that the handle is closed below.
        const ErrorNumber c = Vfs_consume(handle, length);
        if (e == Err_none)
            e = c;
    }
    Vfs_close(handle);
    return e;
}

// Checks every piece of a strip's line against the slots and the strip's
// height; the line is used whole or not at all.
bool linePieces(const SkinImageSet* skin, const SkinMapRecord* r, std::int32_t stripHeight)
{
    // y is the top row of the next piece. It is 64-bit because a height taken from the map can be
    // close to INT32_MAX and adding it in 32 bits could overflow.
    std::int64_t y = 0;
    for (std::int32_t i = 0; i < r->pairCount; ++i) {
        const SkinMapPair& pair = r->pairs[i];
        if (pair.slot < 0 || pair.slot >= Skin_slotCount) {
            Format_printf("skin: image-map.txt line %d: slot %d is not one of the 243 slots; the line is skipped\n",
                          r->line, pair.slot);
            return false;
        }
        // Height 0 stands for all the rows, so it fits only as the line's single piece. With a
        // 60-row strip, 20,20,20 ends exactly at 60 and passes, while 20 followed by 0 needs 80
        // rows and drops the line.
        const std::int64_t height = pair.height == 0 ? stripHeight : pair.height;
        if (pair.height < 0 || y + height > stripHeight) {
            Format_printf("skin: image-map.txt line %d: slot %d runs past the bottom of %s (%d rows); the line is "
                          "skipped\n",
                          r->line, pair.slot, r->name, stripHeight);
            return false;
        }
        y += height;
    }
    (void)skin;
    return true;
}

// Appends the pair to two parallel arrays that share one count. On success the skin owns both
// bitmaps; on failure they stay with the caller. mask may be null, and its null entry keeps the
// indexes aligned.
ErrorNumber addSource(SkinImageSet* skin, GfxBitmap* colour, GfxBitmap* mask)
{
    SkinSources* s = &skin->sources;
    auto* c = static_cast<GfxBitmap**>(Heap_realloc(s->colour, sizeof(GfxBitmap*) * (s->count + 1u)));
    if (c == nullptr)
        return Err_outOfMemory;
    // Stored at once, since the old block may have moved. If the mask array then fails to grow,
    // count is unchanged and the spare colour entry is never looked at.
    s->colour = c;
    auto* m = static_cast<GfxBitmap**>(Heap_realloc(s->mask, sizeof(GfxBitmap*) * (s->count + 1u)));
    if (m == nullptr)
        return Err_outOfMemory;
    s->mask = m;
    s->colour[s->count] = colour;
    s->mask[s->count] = mask;
    s->count++;
    return Err_none;
}

// Turns one good map line into slots. The bitmaps belong to this function until addSource
// succeeds, and to the skin afterwards. A line that linePieces rejects returns Err_none, so the
// remaining strips still load.
ErrorNumber loadStrip(SkinImageSet* skin, const char16_t* directory, const SkinMapRecord* r)
{
    char16_t* name = nullptr;
    ErrorNumber e = Charset_toUtf16Str(r->name, &name, 0, skin->context);
    if (e != Err_none)
        return e;
    char16_t* url = concat(directory, name);
    Heap_free(name);
    if (url == nullptr)
        return Err_outOfMemory;
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    e = Image_loadBitmaps(skin->context, url, &colour, &mask);
    Heap_free(url);
    // A load that succeeds without a colour bitmap is turned into an error here, because the code
    // below reads the bitmap's size and pixels.
    if (e == Err_none && colour == nullptr)
        e = Err_nullArgument;
    if (e != Err_none) {
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return e;
    }
    // Colour and mask are cut at the same rows and widths, so a mask of another size cannot be
    // paired with the pieces.
    if (mask != nullptr && (mask->width != colour->width || mask->height != colour->height)) {
        Format_printf("skin: %s has a mask of another size; it is drawn without\n", r->name);
        GfxBitmap_release(mask);
        mask = nullptr;
    }
    // The pieces are checked before any slot is filled, so a bad line leaves no half-loaded strip
    // and the pixel offsets below stay within the bitmap.
    if (!linePieces(skin, r, colour->height)) {
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return Err_none;
    }
    if ((e = addSource(skin, colour, mask)) != Err_none) {
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return e;
    }
    const std::uint32_t resolution = Skin_resolution(skin);
    std::int32_t y = 0, used = 0;
    for (std::int32_t i = 0; i < r->pairCount; ++i) {
        const SkinMapPair& pair = r->pairs[i];
        const std::int32_t height = pair.height == 0 ? colour->height : pair.height;
        SkinSlot* slot = &skin->slots[pair.slot];
        if (slot->colour != nullptr) {
            Format_printf("skin: image-map.txt line %d: slot %d is already taken; the first piece stays\n", r->line,
                          pair.slot);
            // A skipped piece still takes up its rows. With 20-row pieces for slots 5, 5 and 6,
            // the second is passed over and slot 6 still starts at row 40.
            y += height;
            continue;
        }
        // The slot gets a view, not a copy: it starts y rows into the strip and keeps the strip's
        // stride. A piece below a 20-row one starts at pixels + 20 * stride, and the strip must
        // outlive it.
        e = GfxBitmap_wrap(&slot->colour, colour->width, height, static_cast<PixelFormat>(colour->format), resolution,
                           colour->pixels + static_cast<std::size_t>(y) * colour->stride, colour->stride);
        if (e == Err_none && mask != nullptr)
            e = GfxBitmap_wrap(&slot->mask, mask->width, height, static_cast<PixelFormat>(mask->format), resolution,
                               mask->pixels + static_cast<std::size_t>(y) * mask->stride, mask->stride);
        // Nothing is released here: the strip is already in sources and any finished views are in
        // slots, so SkinImageSet_destroy, which the creator calls on error, frees them all.
        if (e != Err_none)
            return e;
        ++used;
        y += height;
    }
    // addSource put this strip last, so lowering the count removes exactly this entry, and
    // releasing both bitmaps here does not clash with the destroy loop.
    if (used == 0) {
        // Every piece was taken already: the strip is not kept.
        skin->sources.count--;
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
    }
    return Err_none;
}

}  // namespace

char16_t* Skin_directoryUrl(const char16_t* setting)
{
    if (setting == nullptr)
        setting = u"nimbo_dir/img/";
    const bool network = startsWithNoCase(setting, "http:") || startsWithNoCase(setting, "https:");
    if (!network && (*setting == '/' || *setting == '\\'))
        ++setting;
    char16_t* out = concat(network ? u"" : u"file://resource/", setting);
    if (out != nullptr)
        for (char16_t* c = out; *c != 0; ++c)
            if (*c == '\\')
                *c = '/';
    return out;
}

ErrorNumber SkinImageSet_create(EngineContext* ctx, SkinImageSet** skin, PalConfig* configuration, UiScene* scene)
{
    if (skin == nullptr)
        return Err_appNull;
    *skin = nullptr;
    if (scene == nullptr)
        return Err_appNull;
    // Zeroed memory makes slots, sources and saver null from the start, so SkinImageSet_destroy
    // can take a skin that was abandoned at any later step.
    auto* s = static_cast<SkinImageSet*>(Heap_calloc(1, sizeof(SkinImageSet)));
    if (s == nullptr)
        return Err_outOfMemory;
    s->scene = scene;
    s->context = ctx;
    s->tones = UiToneSet_create(ctx);
    char16_t* setting = PalConfig_getString(ctx, configuration, u"Paths", u"Img", u"nimbo_dir/img/");
    char16_t* directory = Skin_directoryUrl(setting);
    Heap_free(setting);
    if (s->tones == nullptr || directory == nullptr) {
        Heap_free(directory);
        SkinImageSet_destroy(s);
        return Err_outOfMemory;
    }
    SkinMapParser parser;
    SkinMapParser_init(&parser);
    ErrorNumber e = readMap(ctx, directory, &parser);
    // Lines are loaded in file order, which is what makes the first line naming a slot win. The
    // first strip that fails to load ends the loop and the whole creation fails, unlike a
    // malformed line, which is only skipped.
    for (std::int32_t i = 0; e == Err_none && i < parser.count; ++i) {
        const SkinMapRecord* r = &parser.records[i];
        if (r->complete == 0)
            continue;
        if (r->bad != 0) {
            // A line without a comma, a blank one included, never got a name or a pair stored, so
            // it is passed over without a message.
            if (r->name[0] != '\0' || r->pairCount != 0)
                Format_printf("skin: image-map.txt line %d is malformed (no name, no piece or a field over 127 "
                              "bytes); it is skipped\n",
                              r->line);
            continue;
        }
        e = loadStrip(s, directory, r);
    }
    SkinMapParser_free(&parser);
    Heap_free(directory);
    if (e != Err_none) {
        SkinImageSet_destroy(s);
        return e;
    }
    *skin = s;
    return Err_none;
}

// The views in the slots are released before the strips whose pixels they point into. Empty slots
// and strips without a mask pass null to the release.
void SkinImageSet_destroy(SkinImageSet* skin)
{
    if (skin == nullptr)
        return;
    for (SkinSlot& slot : skin->slots) {
        GfxBitmap_release(slot.colour);
        GfxBitmap_release(slot.mask);
    }
    for (std::int32_t i = 0; i < skin->sources.count; ++i) {
        GfxBitmap_release(skin->sources.colour[i]);
        GfxBitmap_release(skin->sources.mask[i]);
    }
    Heap_free(skin->sources.colour);
    Heap_free(skin->sources.mask);
    UiToneSet_free(skin->tones);
    Heap_free(skin);
}

void SkinImageSet_setBitmapSaver(SkinImageSet* skin, SkinSaveBitmapFn save)
{
    if (skin != nullptr)
        skin->saveBitmap = save;
}

std::uint32_t Skin_resolution(const SkinImageSet* skin)
{
    return skin != nullptr ? UiScene_resolution(skin->scene) : 0;
}

// Either output pointer may be null when only the other size is wanted.
void Skin_slotSize(const SkinImageSet* skin, std::int32_t slot, std::int32_t* width, std::int32_t* height)
{
    const GfxBitmap* b =
        skin != nullptr && slot >= 0 && slot < Skin_slotCount ? skin->slots[slot].colour : nullptr;
    if (width != nullptr)
        *width = b != nullptr ? b->width : 0;
    if (height != nullptr)
        *height = b != nullptr ? b->height : 0;
}

// With slots 0 and 2 filled and 1 empty, asking for 1 gives 0. A filled slot is returned as it is,
// and the answer can still be an empty slot, so callers must check for that.
std::int32_t Skin_stateSlot(const SkinImageSet* skin, std::int32_t slot)
{
    if (skin == nullptr || slot < 0 || slot > 2 || skin->slots[slot].colour != nullptr)
        return slot;
    for (std::int32_t s = 0; s < 3; ++s)
        if (skin->slots[s].colour != nullptr)
            return s;
    return 2;
}

// ---------------------------------------------------------------------------
// Image elements

namespace {

// Installed by elementWithImage with the element as arg, so any change the image reports leads to
// a repaint of the element showing it.
void imageChanged(UiImage*, void* arg)
{
    UiElement_markDirty(static_cast<UiElement*>(arg));
}

// The element owns its image, and this hook frees it. Casting from UiElement works because base is
// the first member of UiImageElement.
void imageDestroy(UiElement* element)
{
    UiImage_free(&reinterpret_cast<UiImageElement*>(element)->image);
}

ErrorNumber imageDraw(UiElement* element, UiRepaint*, GfxSurface* surface, std::int32_t x, std::int32_t y,
                      const GfxRect* clip)
{
    const auto* e = reinterpret_cast<UiImageElement*>(element);
    return UiImage_draw(e->tones, e->image, surface, clip, x, y);
}

// x and y are passed on unshifted and so must be relative to the element; UiImageElement_hitAt
// does the shift for parent coordinates.
std::int32_t imageHit(UiElement* element, std::int32_t x, std::int32_t y)
{
    return UiImage_hitTest(reinterpret_cast<UiImageElement*>(element)->image, x, y);
}

void imageExtent(UiElement* element, std::int32_t* width, std::int32_t* height, std::int32_t* scaleX,
                 std::int32_t* scaleY)
{
    UiImage_getGeometry(reinterpret_cast<UiImageElement*>(element)->image, width, height, scaleX, scaleY);
}

// Any nonzero code greys the picture and 0 restores it; the other image flags are not named here.
void imageNotify(UiElement* element, std::int32_t code)
{
    UiImage* image = reinterpret_cast<UiImageElement*>(element)->image;
    if (code != 0)
        UiImage_setFlags(image, UiImageFlag_greyed);
    else
        UiImage_clearFlags(image, UiImageFlag_greyed);
}

bool isImageElement(const UiElement* element)
{
    // The draw hook serves as the type tag that permits the cast to UiImageElement. An element
    // whose draw hook is replaced is no longer recognised by the functions below.
    return element != nullptr && element->draw == imageDraw;
}

// An element over an image already made; the image is freed on failure.
UiElement* elementWithImage(UiToneSet* tones, UiElement* parent, UiImage* image)
{
    // A null image is accepted as an earlier failure, which lets callers pass the result of a
    // create call straight in.
    if (image == nullptr)
        return nullptr;
    auto* e = static_cast<UiImageElement*>(Heap_calloc(1, sizeof(UiImageElement)));
    // If UiElement_init fails, the hooks are not set yet, so the memory is freed directly instead
    // of releasing the element.
    if (e == nullptr || UiElement_init(&e->base, parent) != Err_none) {
        Heap_free(e);
        UiImage_free(&image);
        return nullptr;
    }
    e->base.context = image->context;
    e->base.destroy = imageDestroy;
    e->base.draw = imageDraw;
    e->base.hit = imageHit;
    e->base.extent = imageExtent;
    e->base.notify = imageNotify;
    e->tones = tones;
    e->image = image;
    // Set last, when the element is complete, because from here on the image can call back into
    // it.
    UiImage_setChangeCallback(image, imageChanged, &e->base);
    return &e->base;
}

// A 565 box of the colour, with a mask of alpha when translucent.
UiImage* boxImage(SkinImageSet* skin, std::int32_t width, std::int32_t height, std::uint32_t colour,
                  std::int32_t alpha)
{
    GfxBitmap* c = nullptr;
    GfxBitmap* m = nullptr;
    const std::uint32_t resolution = Skin_resolution(skin);
    if (GfxBitmap_create(&c, width, height, PixelFormat_rgb565, resolution) != Err_none)
        return nullptr;
    // A negative alpha means no mask at all. From 0 to 255 every mask byte gets the value; rows
    // are filled one by one because the stride may be larger than the width.
    if (alpha >= 0) {
        if (GfxBitmap_create(&m, width, height, PixelFormat_alpha8, resolution) != Err_none) {
            GfxBitmap_release(c);
            return nullptr;
        }
        for (std::int32_t y = 0; y < height; ++y)
            std::memset(m->pixels + static_cast<std::size_t>(y) * m->stride, alpha, static_cast<std::size_t>(width));
    }
    UiImage* image = UiImage_create(skin->context, c, m, 0);
    // A failed fill is reported as null: the return below counts on UiImage_free to clear the
    // pointer.
    if (image != nullptr && UiImage_fill(image, colour) != Err_none)
        UiImage_free(&image);
    return image;
}

// A borrowed image over a slot's bitmaps, or null.
UiImage* slotImage(SkinImageSet* skin, std::int32_t slot)
{
    if (skin == nullptr || slot < 0 || slot >= Skin_slotCount || skin->slots[slot].colour == nullptr)
        return nullptr;
    // The final 1 marks the bitmaps as borrowed, so freeing this temporary image leaves the slot's
    // bitmaps in place.
    return UiImage_create(skin->context, skin->slots[slot].colour, skin->slots[slot].mask, 1);
}

}  // namespace

UiElement* UiImageElement_create(UiToneSet* tones, UiElement* parent, GfxBitmap* colour, GfxBitmap* mask,
                                 std::int32_t borrowed)
{
    return elementWithImage(tones, parent, UiImage_create(UiToneSet_context(tones), colour, mask, borrowed));
}

UiImage* UiImageElement_image(const UiElement* element)
{
    return isImageElement(element) ? reinterpret_cast<const UiImageElement*>(element)->image : nullptr;
}

std::int32_t UiImageElement_hitAt(UiElement* element, std::int32_t x, std::int32_t y)
{
    if (!isImageElement(element))
        return 0;
    // For an element at (100, 50), the parent's point (110, 55) is tested as (10, 5) in the image.
    return UiImage_hitTest(UiImageElement_image(element), x - element->x, y - element->y);
}

ErrorNumber Skin_createSlotElement(SkinImageSet* skin, UiElement** element, std::int32_t slot, std::uint32_t flags,
                                   UiElement* parent)
{
    if (element == nullptr)
        return Err_appNull;
    *element = nullptr;
    if (skin == nullptr)
        return Err_appNull;
    if (slot < 0 || slot >= Skin_slotCount)
        return Err_appSkinSlotRange;
    if (skin->slots[slot].colour == nullptr)
        return Err_appSkinSlotEmpty;
    // The bitmaps belong to the skin and are only borrowed, so the element has to go before
    // SkinImageSet_destroy.
    UiElement* e = UiImageElement_create(skin->tones, parent, skin->slots[slot].colour, skin->slots[slot].mask, 1);
    if (e == nullptr)
        return Err_outOfMemory;
    UiImage_setFlags(UiImageElement_image(e), flags);
    *element = e;
    return Err_none;
}

UiElement* Skin_createSolidElement(SkinImageSet* skin, UiElement* parent, std::int32_t width, std::int32_t height,
                                   std::uint32_t colour)
{
    // Empty sizes are turned away here because boxImage does not check them.
    if (skin == nullptr || width <= 0 || height <= 0)
        return nullptr;
    return elementWithImage(skin->tones, parent, boxImage(skin, width, height, colour, -1));
}

UiElement* Skin_createTranslucentElement(SkinImageSet* skin, UiElement* parent, std::int32_t width,
                                         std::int32_t height, std::uint32_t colour, std::uint8_t alpha)
{
    if (skin == nullptr || width <= 0 || height <= 0)
        return nullptr;
    // alpha is unsigned, so it can never be the -1 that means no mask: even 255 gets one.
    return elementWithImage(skin->tones, parent, boxImage(skin, width, height, colour, alpha));
}

UiElement* Skin_createBitmapElement(SkinImageSet* skin, GfxBitmap* colour, GfxBitmap* mask, UiElement* parent)
{
    if (skin == nullptr || colour == nullptr) {
        // The function takes ownership on every path, so a refused call must release what it was
        // given.
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return nullptr;
    }
    // Written into the caller's bitmaps themselves, replacing whatever resolution they were loaded
    // with.
    colour->resolution = Skin_resolution(skin);
    if (mask != nullptr)
        mask->resolution = colour->resolution;
    return UiImageElement_create(skin->tones, parent, colour, mask, 0);
}

ErrorNumber Skin_createUrlElement(SkinImageSet* skin, EngineContext* ctx, UiElement* parent, UiElement** element,
                                  const char16_t* url)
{
    if (element == nullptr)
        return Err_appNull;
    *element = nullptr;
    if (skin == nullptr || url == nullptr)
        return Err_appNull;
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    ErrorNumber e = Image_loadBitmaps(ctx, url, &colour, &mask);
    if (e != Err_none) {
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return e;
    }
    *element = Skin_createBitmapElement(skin, colour, mask, parent);
    // The bitmaps were handed over even if no element came back, so nothing is released here. A
    // load that gave no colour bitmap also ends in this error.
    return *element != nullptr ? Err_none : Err_outOfMemory;
}

UiElement* UiImageElement_clone(const UiElement* element)
{
    if (!isImageElement(element))
        return nullptr;
    const auto* e = reinterpret_cast<const UiImageElement*>(element);
    UiImage* image = UiImage_clone(e->image);
    // Until elementWithImage installs the copy's own callback, a change to the copy must not be
    // reported to the source element.
    if (image != nullptr)
        UiImage_setChangeCallback(image, nullptr, nullptr);
    return elementWithImage(e->tones, nullptr, image);
}

ErrorNumber UiImageElement_scaledCopy(SkinImageSet* skin, const UiElement* element, UiElement** copy,
                                      const UiSizeRule* rule)
{
    if (copy == nullptr)
        return Err_appNull;
    *copy = nullptr;
    if (skin == nullptr || !isImageElement(element) || rule == nullptr)
        return Err_appNull;
    UiImage* image = nullptr;
    const ErrorNumber e = UiImage_scaledCopy(UiImageElement_image(element), &image, rule);
    if (e != Err_none)
        return e;
    *copy = elementWithImage(skin->tones, nullptr, image);
    return *copy != nullptr ? Err_none : Err_outOfMemory;
}

void Skin_paintSlot(SkinImageSet* skin, UiElement* element, std::int32_t slot, std::int32_t x, std::int32_t y)
{
    UiImage* picture = slotImage(skin, slot);
    if (picture == nullptr || !isImageElement(element)) {
        // The slot picture may exist while the element is of the wrong kind, so this exit has to
        // free it too.
        UiImage_free(&picture);
        return;
    }
    (void)UiImage_drawInto(UiImageElement_image(element), picture, x, y);
    UiImage_free(&picture);
    UiElement_markDirty(element);
}

void Skin_pasteSlot(SkinImageSet* skin, UiElement* element, std::int32_t slot, std::int32_t x, std::int32_t y)
{
    // Works on the slot's bitmaps directly, so unlike Skin_paintSlot it needs no temporary image
    // and has nothing to free.
    if (skin == nullptr || slot < 0 || slot >= Skin_slotCount || skin->slots[slot].colour == nullptr ||
        !isImageElement(element))
        return;
    (void)UiImage_pasteBitmaps(UiImageElement_image(element), skin->slots[slot].colour, skin->slots[slot].mask, x, y);
    UiElement_markDirty(element);
}

void Skin_drawBox(SkinImageSet* skin, UiElement* element, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::int32_t mode, std::uint32_t colour, std::uint8_t alpha)
{
    if (skin == nullptr || !isImageElement(element))
        return;
    UiImage* image = UiImageElement_image(element);
    if (mode == 1) {
        if (width <= 0 || height <= 0)
            return;
        // Alpha 255 is passed as -1: a fully opaque box needs no mask.
        UiImage* box = boxImage(skin, width, height, colour, alpha < 255 ? alpha : -1);
        if (box != nullptr)
            (void)UiImage_drawInto(image, box, x, y);
        UiImage_free(&box);
    } else if (mode == 0) {
        // The right and bottom edges are the last pixels inside the box: x 10 with width 5 puts
        // the right edge at 14.
        const std::int32_t r = x + width - 1, b = y + height - 1;
        (void)UiImage_drawLine(image, x, y, r, y, colour);
        (void)UiImage_drawLine(image, r, y, r, b, colour);
        (void)UiImage_drawLine(image, r, b, x, b, colour);
        (void)UiImage_drawLine(image, x, y, x, b, colour);
    } else {
        return;
    }
    // Reached by both drawing modes even if a drawing call failed; an unknown mode or an empty
    // filled box has already returned.
    UiElement_markDirty(element);
}

UiElement* Skin_createTiledElement(SkinImageSet* skin, UiElement* parent, std::int32_t slot, std::int32_t width,
                                   std::int32_t height, std::int32_t offsetX, std::int32_t offsetY)
{
    if (skin == nullptr || width <= 0 || height <= 0)
        return nullptr;
    UiElement* element = Skin_createSolidElement(skin, parent, width, height, 0);
    if (element == nullptr)
        return nullptr;
    UiImage* image = UiImageElement_image(element);
    UiImage* tile = slotImage(skin, Skin_stateSlot(skin, slot));
    // The slot is still empty after the fallback, or its image could not be made; a plain fill
    // then takes the place of the tiles.
    if (tile == nullptr) {
        if (UiImage_fill(image, 0xAF8288) != Err_none)
            UiElement_release(&element);
        return element;
    }
    const std::int64_t sw = tile->width, sh = tile->height;
    // Starting at or left of the edge leaves no gap there: with a 32-pixel tile and offset 70, the
    // remainder is 6 and tiles go to -6, 26, 58 and on. The sign of the offset is ignored, and
    // 64-bit values let even INT32_MIN be negated.
    const std::int64_t startX = -(std::abs(std::int64_t{offsetX}) % sw), startY = -(std::abs(std::int64_t{offsetY}) % sh);
    for (std::int64_t ty = startY; ty < height && element != nullptr; ty += sh)
        for (std::int64_t tx = startX; tx < width; tx += sw)
            if (UiImage_drawInto(image, tile, static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty)) != Err_none) {
                // The break leaves only the inner loop. Releasing the element also nulls the
                // pointer, which the outer loop tests in order to stop, and the function then
                // returns null.
                UiElement_release(&element);
                break;
            }
    UiImage_free(&tile);
    return element;
}

void UiImageElement_setOnTop(UiElement* element)
{
    if (element != nullptr)
        element->flags |= UiElementFlag_onTop;
}

ErrorNumber UiImageElement_saveAsBmp(SkinImageSet* skin, EngineContext* ctx, UiElement* element, std::int32_t format,
                                     const char16_t* url)
{
    GfxBitmap* colour = nullptr;
    // colour starts as null, so when no bitmap is delivered the check below answers Err_appNull.
    UiImage_getBitmaps(UiImageElement_image(element), &colour, nullptr);
    if (skin == nullptr || url == nullptr || colour == nullptr)
        return Err_appNull;
    // Checked after the arguments and before the saver, so a wrong format is reported even when no
    // saver is installed.
    if (format != 3)
        return Err_appBadArgument;
    if (skin->saveBitmap == nullptr)
        return Err_appNoService;
    return skin->saveBitmap(ctx, url, colour, format);
}
