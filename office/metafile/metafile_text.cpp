// Metafile text and bitmaps: a text output becomes a text node placed by a
// position style node, with only the changed text style emitted before it
// (rotated text inside a group with its transform); a device-independent
// bitmap becomes an image node over an in-memory BMP file, inside two groups
// whose rules give its box.
#include <cmath>
#include <cstring>

#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "image/image_manager.h"
#include "net/vfs.h"
#include "office/metafile/metafile_internal.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

// Request flags of a bitmap's image: decode it and keep the decoded bitmap.
constexpr std::uint32_t k_imageRequestFlags = 796;
// The display keyword of a bitmap's inner group.
constexpr std::uint16_t k_kwPictureBox = 173;

// Takes the alignment codes that setTextAlign in the WMF player stores: 0 is top and 2 is bottom.
// Code 1, like any other value, falls through to the baseline.
std::uint16_t verticalKeyword(std::uint32_t align)
{
    return align == 0 ? UmoKw_top : align == 2 ? UmoKw_bottom : UmoKw_baseline;
}

// An empty text counts as blank too. Only the six ASCII white space characters are tested, so a
// no-break space makes the text worth drawing.
bool blank(const char16_t* text, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        if (c != u' ' && c != u'\t' && c != u'\n' && c != 0x0B && c != 0x0C && c != u'\r')
            return false;
    }
    return true;
}

// Translates the charset number of a font record into the number the charset converter takes. A
// value without a case, 0 included, is read as windows-1252, so conversion always has a charset to
// work with.
int charsetOf(std::uint32_t charset)
{
    switch (charset) {
    case 2: return Charset_symbol;
    case 161: return 11;
    case 162: return 12;
    case 163: return 16;
    case 177: return 13;
    case 178: return 14;
    case 186: return 15;
    case 204: return 9;
    case 222: return 7;
    case 238: return 8;
    default: return Charset_windows1252;
    }
}

// Goes along with blocks handed to Metafile_appendOwnedStyle, so that memory from Heap_alloc is
// given back through the matching Heap_free.
void freeBlock(void* p)
{
    Heap_free(p);
}

// Adds a rule of the properties to group through the caller's callback.
ErrorNumber addRule(MetafileContext* m, Umo_Node* group, const Umo_Property* properties, int count)
{
    // Without a callback there is nowhere to register a rule. That is no error: the group simply
    // stays without one.
    if (m->rule == nullptr)
        return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Err_none;
    for (int i = 0; e == Err_none && i < count; ++i)
        e = Umo_Rule_addProperty(rule, &properties[i]);
    std::uint32_t id = 0;
    // The callback gets the address of the pointer, so it can change what the pointer holds;
    // whatever it leaves there is what gets freed below. The id it returns is the group's only
    // link to the rule.
    if (e == Err_none)
        e = m->rule(m->ruleData, &rule, &id);
    Umo_Rule_free(rule);
    if (e == Err_none)
        e = Umo_Group_addStyleId(m->document, group, id);
    return e;
}

// The image of a BMP file in buffer (taken in every case) under group.
ErrorNumber appendImage(MetafileContext* m, Umo_Node* group, std::uint8_t* buffer, std::uint32_t size,
                        std::int32_t w, std::int32_t h)
{
    VfsHandle* stream = nullptr;
    ERR_TRY(Vfs_openMemory(buffer, size, 1, VfsOpen_read, &stream, nullptr, m->ctx));
    ImageHandle* image = nullptr;
    ERR_TRY(Image_createFromStream(m->ctx, stream, 0, nullptr, nullptr, w, h, k_imageRequestFlags, &image));
    // The node owns the handle from here, also when it cannot be made.
    return Umo_Node_createImageFromHandle(m->document, group, Umo_Insert_lastChild, nullptr, image);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

namespace {

// The bytes in the selected font's charset as a new NUL-terminated UTF-16
// text and its length.
ErrorNumber convert8(MetafileContext* m, const std::uint8_t* bytes, std::uint32_t count, char16_t** text,
                     std::uint32_t* length)
{
    // The charset belongs to the selected font, so the same bytes give different text after
    // another font is selected. With no font selected they are read as windows-1252.
    int charset = m->s.font != nullptr ? charsetOf(m->s.font->charset) : Charset_windows1252;
    ERR_TRY(Charset_toUtf16(bytes, count, text, charset, m->ctx));
    *length = 0;
    // The length is counted up to the first zero unit, so a zero inside the converted text ends it
    // there. The caller owns the text and frees it with Heap_free.
    while ((*text)[*length] != 0)
        ++*length;
    return Err_none;
}

}  // namespace

// Takes a point in the metafile's own coordinates and maps it first. Use Metafile_textOut8At for a
// point that is already mapped, or the mapping would be applied twice.
ErrorNumber Metafile_textOut8(MetafileContext* m, std::int32_t x, std::int32_t y, const std::uint8_t* bytes,
                              std::uint32_t count)
{
    std::int32_t p[2];
    Metafile_map(m, x, y, p);
    return Metafile_textOut8At(m, p, bytes, count);
}

// The point is used as it is, without mapping. The WMF player relies on this when it passes the
// current position.
ErrorNumber Metafile_textOut8At(MetafileContext* m, const std::int32_t* point, const std::uint8_t* bytes,
                                std::uint32_t count)
{
    if (count == 0)
        return Err_none;
    char16_t* text = nullptr;
    std::uint32_t length = 0;
    ERR_TRY(convert8(m, bytes, count, &text, &length));
    // The result is held back until the converted text is freed, so a failed drawing does not leak
    // it.
    ErrorNumber e = Metafile_drawTextAt(m, point, text, length);
    Heap_free(text);
    return e;
}

// The UTF-16 counterpart of Metafile_textOut8: it needs no charset, and the text stays the
// caller's.
ErrorNumber Metafile_drawText(MetafileContext* m, std::int32_t x, std::int32_t y, const char16_t* text,
                              std::uint32_t length)
{
    std::int32_t p[2];
    Metafile_map(m, x, y, p);
    return Metafile_drawTextAt(m, p, text, length);
}

// The point is already mapped. All text output ends here, whether it came in as bytes or as
// UTF-16.
ErrorNumber Metafile_drawTextAt(MetafileContext* m, const std::int32_t* p, const char16_t* text,
                                std::uint32_t length)
{
    // Leaving before the style step matters: a blank text emits no style and leaves m->last alone,
    // so a pending style change waits for the next visible text.
    if (text == nullptr || length == 0 || blank(text, length))
        return Err_none;
    ERR_TRY(Metafile_applyTextStyle(m));
    // Mapped y grows upwards while the position style counts downwards, hence the minus sign.
    // Widening to 64 bits first keeps the negation of the smallest 32-bit value from overflowing.
    ERR_TRY(Metafile_appendStyle(m, UmoProp_position, UmoType_pair, p[0], -static_cast<std::int64_t>(p[1])));
    // The position just appended belongs to this text alone, so the flag is cleared rather than
    // set.
    m->positionEmitted = false;
    const MetafileObject* font = m->s.font;
    if (font == nullptr || font->escapement == 0)
        return Umo_Node_createText(m->document, m->group, Umo_Insert_lastChild, nullptr, text, length);

    // The escapement is in tenths of a degree and the factor is pi / 1800, so 900 gives about
    // 1.5708, a quarter turn.
    double theta = font->escapement * 0.0017453292519888888;
    // Sine and cosine become 16.16 fixed point, where 65536 stands for 1. The angle is negated
    // because the y axis is flipped. An escapement of 900 gives u = 0 and v = -65536, and so the
    // matrix 0, 65536, -65536, 0 with no translation.
    auto u = static_cast<std::int32_t>(std::cos(-theta) * 65536);
    auto v = static_cast<std::int32_t>(std::sin(-theta) * 65536);
    Umo_Node* turned = nullptr;
    ERR_TRY(Umo_Node_create(m->document, m->group, Umo_Insert_lastChild, 0, &turned));
    ErrorNumber e = Err_none;
    // The style value is a block of Umo_blockSize bytes, of which the six matrix numbers fill the
    // first 24.
    auto* block = static_cast<std::int32_t*>(Heap_alloc(Umo_blockSize));
    if (block == nullptr) {
        e = Err_outOfMemory;
    } else {
        const std::int32_t t[6] = {u, -v, v, u, 0, 0};
        std::memcpy(block, t, sizeof t);
        // The block changes hands with this call, whether or not it succeeds: it is not freed here
        // afterwards.
        e = Metafile_appendOwnedStyle(m, turned, UmoProp_engine134, UmoType_block, block, 0, freeBlock);
    }
    // The vertical alignment is written into the group for each rotated text, without asking
    // m->last, since Metafile_applyTextStyle puts its own styles in m->group and not in this one.
    if (e == Err_none) {
        Umo_PropertyValue value{UmoProp_verticalAlign, verticalKeyword(m->s.alignV), 0, {0, 0}};
        e = Umo_Node_createStyle(m->document, turned, Umo_Insert_lastChild, nullptr, &value);
    }
    if (e == Err_none)
        e = Umo_Node_createText(m->document, turned, Umo_Insert_lastChild, nullptr, text, length);
    // Drops the reference that Umo_Node_create returned. It runs after a failure as well, so no
    // step in between may return early.
    Umo_Node_release(m->document, turned);
    return e;
}

// Compares the current state with m->last, which mirrors the styles already emitted, and appends
// just the differences. Each remembered value is updated only after its style was appended, so a
// failed append is never taken for an emitted one.
ErrorNumber Metafile_applyTextStyle(MetafileContext* m)
{
    ERR_TRY(Metafile_flush(m));
    const MetafileObject* font = m->s.font;
    // Without a font nothing is emitted, not even colour or alignment; the text is still drawn,
    // with the styles in force.
    if (font == nullptr)
        return Err_none;
    MetafileTextStyle& last = m->last;
    if (std::memcmp(last.colour, m->s.textColour, 4) != 0) {
        // The value is wider than four bytes on 64-bit platforms, so it starts at zero to leave no
        // undefined bytes beside the copied colour.
        std::intptr_t colour = 0;
        std::memcpy(&colour, m->s.textColour, 4);
        ERR_TRY(Metafile_appendStyle(m, UmoProp_color, UmoType_colour, colour, 0));
        std::memcpy(last.colour, m->s.textColour, 4);
    }
    const char16_t* face = font->face != nullptr ? font->face : u"";
    // A null last.face means that no face has been emitted yet. The first text therefore emits one
    // even when the font's face is empty.
    bool sameFace = last.face != nullptr;
    // Both names must end in a zero unit, since the loop stops only at a difference or at a common
    // end.
    for (std::uint32_t i = 0; sameFace; ++i) {
        if (last.face[i] != face[i])
            sameFace = false;
        else if (face[i] == 0)
            break;
    }
    if (!sameFace) {
        std::uint32_t n = font->faceLength;
        // Two copies are needed because they live apart: one goes to the style node, the other
        // stays in m->last for the next comparison.
        auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        auto* remembered = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (copy == nullptr || remembered == nullptr) {
            Heap_free(copy);
            Heap_free(remembered);
            return Err_outOfMemory;
        }
        std::memcpy(copy, face, n * sizeof(char16_t));
        copy[n] = 0;
        std::memcpy(remembered, copy, (n + 1) * sizeof(char16_t));
        ErrorNumber e = Metafile_appendOwnedStyle(m, m->group, UmoProp_fontFamily, UmoType_text, copy, n, freeBlock);
        // The style's copy was given away with the call, so only the remembered one is left to
        // free.
        if (e != Err_none) {
            Heap_free(remembered);
            return e;
        }
        Heap_free(last.face);
        last.face = remembered;
    }
    if (last.size != font->size) {
        ERR_TRY(Metafile_appendStyle(m, UmoProp_fontSize, UmoType_length, font->size, 0));
        last.size = font->size;
    }
    // Rounds the weight to the nearest hundred and turns it into a step from 0 to 8 that is added
    // to UmoKw_w100. So 400 gives 350 / 100 = 3, 700 gives 6, an unset weight of 0 gives 0, and
    // 1000 gives 9, which is cut to 8. m->last.weight holds this step, not the weight.
    std::int32_t step = (font->weight - 50) / 100;
    step = step < 0 ? 0 : step > 8 ? 8 : step;
    if (last.weight != step) {
        ERR_TRY(Metafile_appendStyle(m, UmoProp_fontWeight, static_cast<std::uint16_t>(UmoKw_w100 + step), 0, 0));
        last.weight = step;
    }
    if (last.style != font->italic) {
        // The font object keeps italic, and underline below, as keywords, so they go into the
        // style without translation.
        ERR_TRY(Metafile_appendStyle(m, UmoProp_fontStyle, static_cast<std::uint16_t>(font->italic), 0, 0));
        last.style = font->italic;
    }
    if (last.decoration != font->underline) {
        ERR_TRY(Metafile_appendStyle(m, UmoProp_textDecoration, static_cast<std::uint16_t>(font->underline), 0, 0));
        last.decoration = font->underline;
    }
    if (last.alignH != m->s.alignH) {
        std::uint16_t k = m->s.alignH == 0 ? UmoKw_left : m->s.alignH == 1 ? UmoKw_center : UmoKw_right;
        ERR_TRY(Metafile_appendStyle(m, UmoProp_textAlign, k, 0, 0));
        last.alignH = m->s.alignH;
    }
    if (last.alignV != m->s.alignV) {
        ERR_TRY(Metafile_appendStyle(m, UmoProp_verticalAlign, verticalKeyword(m->s.alignV), 0, 0));
        last.alignV = m->s.alignV;
    }
    if (last.rtl != m->s.rtl) {
        ERR_TRY(Metafile_appendStyle(m, UmoProp_direction, m->s.rtl != 0 ? UmoKw_rtl : UmoKw_ltr, 0, 0));
        last.rtl = m->s.rtl;
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// Bitmaps

ErrorNumber Metafile_drawDib(MetafileContext* m, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                             std::int32_t, std::int32_t, std::uint32_t bitsOffset, const std::uint8_t* dib,
                             std::uint32_t length)
{
    // Width and height may be negative in a mirrored bitmap, and mapping can flip an axis as well.
    // Two opposite corners are therefore mapped and then sorted; top is the larger y, as mapped y
    // grows upwards.
    std::int32_t a[2], b[2];
    Metafile_map(m, x, y, a);
    Metafile_map(m, static_cast<std::int32_t>(static_cast<std::int64_t>(x) + w),
                 static_cast<std::int32_t>(static_cast<std::int64_t>(y) + h), b);
    std::int32_t left = a[0] < b[0] ? a[0] : b[0];
    std::int32_t right = a[0] < b[0] ? b[0] : a[0];
    std::int32_t top = a[1] < b[1] ? b[1] : a[1];
    std::int32_t bottom = a[1] < b[1] ? a[1] : b[1];
    // The header size takes the first four bytes. A bitmap too short or of an unknown header kind
    // is skipped without an error, so the rest of the picture still plays.
    if (length < 4)
        return Err_none;

    // The pixel bits' offset in the DIB, from its information header.
    std::uint32_t headerSize = Metafile_u32(dib);
    // Sizes are kept in 64 bits so that negating the smallest 32-bit height, or multiplying out
    // the rows, does not overflow.
    std::int64_t width = 0, height = 0;
    std::uint32_t bitCount = 0, compression = 0, imageSize = 0;
    // The 12-byte header has 16-bit unsigned dimensions and no compression field, so compression
    // stays 0 and the size is worked out below.
    if (headerSize == 12 && length >= 12) {
        width = Metafile_u16(dib + 4);
        height = Metafile_u16(dib + 6);
        bitCount = Metafile_u16(dib + 10);
    } else if ((headerSize == 40 || headerSize == 108) && length >= headerSize) {
        width = Metafile_i32(dib + 4);
        height = Metafile_i32(dib + 8);
        bitCount = Metafile_u16(dib + 14);
        compression = Metafile_u32(dib + 16);
        imageSize = Metafile_u32(dib + 20);
    } else {
        return Err_none;
    }
    // Zero means that the caller does not know the offset, as for all WMF records. The pixel bits
    // are then taken to be the last bytes of the DIB, which avoids working out the colour table's
    // size.
    if (bitsOffset == 0) {
        std::int64_t size = imageSize;
        if (compression == 0 || compression == 3) {
            // Rows are padded to four bytes. At 24 bits and 5 pixels a row has 15 bytes, stored as
            // 16; with a height of 10 or -10 the size is 160.
            std::int64_t row = (bitCount * (width < 0 ? -width : width) + 7) / 8;
            size = (row + 3) / 4 * 4 * (height < 0 ? -height : height);
        }
        // A size the DIB cannot hold names no pixel bits: the bitmap is skipped.
        if (size > length)
            return Err_none;
        // In a DIB of 200 bytes with 160 bytes of pixels the offset is 40, right behind a 40-byte
        // header.
        bitsOffset = length - static_cast<std::uint32_t>(size);
    }
    // The second test keeps length + 14 within 32 bits; as the offset is at most the length, its
    // sum then fits too.
    if (bitsOffset > length || length > UINT32_MAX - 14)
        return Err_none;

    auto* buffer = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(length) + 14));
    if (buffer == nullptr)
        return Err_outOfMemory;
    std::uint32_t fileSize = length + 14;
    std::uint32_t offset = bitsOffset + 14;
    // The BMP file header is little-endian, so size and offset are written byte by byte, whatever
    // the byte order of the host.
    const std::uint8_t header[14] = {'B',
                                     'M',
                                     static_cast<std::uint8_t>(fileSize),
                                     static_cast<std::uint8_t>(fileSize >> 8),
                                     static_cast<std::uint8_t>(fileSize >> 16),
                                     static_cast<std::uint8_t>(fileSize >> 24),
                                     0,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(offset),
                                     static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(offset >> 16),
                                     static_cast<std::uint8_t>(offset >> 24)};
    std::memcpy(buffer, header, 14);
    std::memcpy(buffer + 14, dib, length);

    ErrorNumber e = Metafile_flush(m);
    if (e == Err_none)
        e = Metafile_appendStyle(m, UmoProp_position, UmoType_pair, left, -static_cast<std::int64_t>(top));
    // Cleared even after a failure, as the position appended here is meant for this bitmap alone.
    m->positionEmitted = false;
    Umo_Node* outer = nullptr;
    Umo_Node* inner = nullptr;
    if (e == Err_none)
        e = Umo_Node_create(m->document, m->group, Umo_Insert_lastChild, 0, &outer);
    if (e == Err_none)
        e = Umo_Node_create(m->document, outer, Umo_Insert_lastChild, 0, &inner);
    if (e == Err_none) {
        // The image gets the record's own width and height, sign included, while the mapped box
        // reaches the page through the rules below.
        e = appendImage(m, inner, buffer, fileSize, w, h);
        // appendImage has taken the buffer, so the pointer is cleared. The Heap_free that follows
        // releases it only when an earlier step failed.
        buffer = nullptr;
    }
    Heap_free(buffer);
    std::int32_t boxWidth = static_cast<std::int32_t>(static_cast<std::int64_t>(right) - left);
    std::int32_t boxHeight = static_cast<std::int32_t>(static_cast<std::int64_t>(top) - bottom);
    if (e == Err_none) {
        Umo_Property p[3]{};
        Umo_Property_set(&p[0], UmoProp_display, k_kwPictureBox);
        Umo_Property_setLength(&p[1], UmoProp_width, boxWidth);
        Umo_Property_setLength(&p[2], UmoProp_height, boxHeight);
        // The inner group fixes both width and height; the outer one is a block with the width
        // alone.
        e = addRule(m, inner, p, 3);
    }
    if (e == Err_none) {
        Umo_Property p[3]{};
        Umo_Property_set(&p[0], UmoProp_display, UmoKw_block);
        Umo_Property_setLength(&p[1], UmoProp_width, boxWidth);
        Umo_Property_set(&p[2], UmoProp_engine135, UmoKw_top);
        e = addRule(m, outer, p, 3);
    }
    // Reached on failure too, when either node may still be null.
    Umo_Node_release(m->document, inner);
    Umo_Node_release(m->document, outer);
    return e;
}

// ---------------------------------------------------------------------------
// Pattern brushes

bool Metafile_dibAverage(const std::uint8_t* dib, std::uint32_t length, std::uint32_t bitsOffset,
                         std::uint32_t* colorref)
{
    if (length < 12)
        return false;
    std::uint32_t header = Metafile_u32(dib);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, colours = 0, entry = 4;
    // The older header is followed by colour entries of three bytes, the later ones by entries of
    // four.
    if (header == 12) {
        width = Metafile_u16(dib + 4);
        height = Metafile_u16(dib + 6);
        bits = Metafile_u16(dib + 10);
        entry = 3;
    } else if (header >= 40 && length >= 40) {
        width = static_cast<std::int32_t>(Metafile_u32(dib + 4));
        height = static_cast<std::int32_t>(Metafile_u32(dib + 8));
        bits = Metafile_u16(dib + 14);
        if (Metafile_u32(dib + 16) != 0)  // compressed or bit fields
            return false;
        colours = Metafile_u32(dib + 32);
    } else {
        return false;
    }
    // A negative height means rows stored from the top down. The order of rows does not change an
    // average, so only the amount is kept.
    if (height < 0)
        height = -height;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    // A count of 0 stands for a full table, and a count too large is cut to it: 2, 16 or 256
    // entries.
    if (bits <= 8 && (colours == 0 || colours > (1u << bits)))
        colours = 1u << bits;
    if (bits > 8)
        colours = 0;
    std::uint64_t palette = header;
    std::uint64_t start = bitsOffset != 0 ? bitsOffset : palette + static_cast<std::uint64_t>(colours) * entry;
    std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // The colour table and all rows must lie inside the DIB. The loops below read without further
    // checks on the strength of this test.
    if (width <= 0 || height <= 0 || palette + static_cast<std::uint64_t>(colours) * entry > length ||
        start + stride * static_cast<std::uint64_t>(height) > length)
        return false;
    // A pattern is a few pixels wide; a large one is sampled on a grid of at
    // most 64 x 64 points.
    std::int64_t stepX = width / 64 + 1, stepY = height / 64 + 1;
    std::uint64_t sum[3] = {0, 0, 0}, count = 0;
    // A height of 200 gives a step of 200 / 64 + 1 = 4 and so 50 rows; below 64 the step is 1 and
    // every row is read.
    for (std::int64_t y = 0; y < height; y += stepY) {
        const std::uint8_t* row = dib + start + stride * static_cast<std::uint64_t>(y);
        for (std::int64_t x = 0; x < width; x += stepX) {
            const std::uint8_t* bgr = nullptr;
            if (bits <= 8) {
                // The leftmost pixel sits in the highest bits of a byte. With 4 bits and x = 3 the
                // pixel starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
                std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
                std::uint32_t index = row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                // A pixel pointing past a shortened colour table is left out of the average
                // instead of reading pixel data as a colour.
                if (index >= colours)
                    continue;
                bgr = dib + palette + static_cast<std::uint64_t>(index) * entry;
            } else {
                bgr = row + static_cast<std::uint64_t>(x) * (bits / 8);
            }
            // Bytes are stored as blue, green, red, so sum[0] collects red, which ends up in the
            // low byte of the colour. A fourth byte is ignored.
            sum[0] += bgr[2];
            sum[1] += bgr[1];
            sum[2] += bgr[0];
            ++count;
        }
    }
    // Happens when every sampled index lay outside the colour table; the division below needs at
    // least one sample.
    if (count == 0)
        return false;
    *colorref = static_cast<std::uint32_t>(sum[0] / count | sum[1] / count << 8 | sum[2] / count << 16);
    return true;
}
