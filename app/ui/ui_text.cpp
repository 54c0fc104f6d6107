// UI text: measuring in pixels, drawing into image elements, the ellipsis,
// tooltip bubbles, labelled slot elements and the label element.
#include "app/ui/ui_text.h"

#include <algorithm>
#include <cstring>

#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "graphics/surface.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// The label element: its text, style and the size measured at creation.
struct UiLabel {
    // Must stay the first member: the callbacks get a UiElement pointer and cast it to UiLabel,
    // which the assertion below keeps valid.
    UiElement base;
    // Heap copy owned by the label, null while the label is empty; labelDestroy and
    // UiLabel_setText free it.
    char16_t* text;
    UiTextStyle style;
    // Pixels at the resolution below. UiLabel_setText leaves them as they were.
    std::int32_t width, height;
    // Pixels from the baseline, with descent negative below it, so the line height is ascent -
    // descent.
    std::int32_t ascent, descent;
    std::uint32_t resolution;
};
static_assert(offsetof(UiLabel, base) == 0);

namespace {

constexpr std::int32_t kNoLimit = 0x7FFFFFFF;

// The resolution r is pixels per 65536 units, and adding 32768 before the shift rounds to nearest.
// At r = 96, 1000 units give 96000 / 65536 = 1.46, so 1 pixel. The product is formed in 64 bits so
// that large sizes do not overflow.
std::int32_t toPixels(std::uint32_t r, std::int64_t units)
{
    return static_cast<std::int32_t>((std::int64_t{r} * units + 32768) >> 16);
}

// Units of a position in pixels (rounded) and of a width (truncated).
std::int32_t positionUnits(std::uint32_t r, std::int32_t pixels)
{
    // Adding r / 2 rounds to nearest: at r = 96, 10 pixels are 655408 / 96 = 6827 units. A zero
    // resolution gives 0 instead of dividing by zero.
    return r != 0 ? static_cast<std::int32_t>(((std::int64_t{pixels} << 16) + r / 2) / r) : 0;
}

std::int32_t widthUnits(std::uint32_t r, std::int32_t pixels)
{
    if (r == 0)
        return 0;
    // Truncating keeps a limit from growing past the pixels asked for: 10 pixels at r = 96 give
    // 6826 units, not 6827. Negative widths become 0, and the upper bound keeps the cast in range.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>((std::int64_t{pixels} << 16) / r, 0, kNoLimit));
}

// Copies length code units and adds the NUL itself, so the source may be a piece of a longer text.
// The caller frees the result with Heap_free; null means out of memory.
char16_t* copyOf(const char16_t* text, std::size_t length)
{
    auto* out = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, text, length * sizeof(char16_t));
    out[length] = 0;
    return out;
}

// The width of text in pixels, and how many of its leading characters fit
// in maxWidth pixels.
std::int32_t widthOf(std::uint32_t r, const UiTextStyle* style, const char16_t* text, std::int32_t length)
{
    std::int32_t w = 0;
    UiText_size(r, style, text, length, &w, nullptr, nullptr, nullptr);
    return w;
}

std::int32_t fitting(std::uint32_t r, const UiTextStyle* style, const char16_t* text, std::int32_t length,
                     std::int32_t maxWidth)
{
    if (length <= 0 || maxWidth <= 0)
        return 0;
    std::int32_t fit = 0;
    UiText_measure(r, style, text, length, nullptr, nullptr, nullptr, nullptr, maxWidth, &fit);
    // The callers use the count as an index and a copy length, so it is held within the text.
    return std::clamp(fit, 0, length);
}

// Fitting counts from the front of a text. Measuring a reversed copy therefore tells how many
// characters fit counted from the end. The caller frees the copy.
char16_t* reversed(const char16_t* text, std::int32_t length)
{
    char16_t* out = copyOf(text, static_cast<std::size_t>(length));
    if (out != nullptr)
        std::reverse(out, out + length);
    return out;
}

// ---------------------------------------------------------------------------
// Labels


ErrorNumber labelDraw(UiElement* element, UiRepaint*, GfxSurface* surface, std::int32_t x, std::int32_t y,
                      const GfxRect* clip)
{
    const auto* l = reinterpret_cast<UiLabel*>(element);
    if (l->text == nullptr || l->style.font == nullptr)
        return Err_none;
    // The point (x, y) is the anchor, and the alignment says which part of the text lies on it. A
    // centred text 40 wide at x = 100 starts at 80.
    const std::int32_t left = l->style.alignX == UiAlign_centre  ? x - l->width / 2
                              : l->style.alignX == UiAlign_right ? x - l->width
                                                                 : x;
    // Here y grows downward, so adding ascent moves from the top of the line to its baseline. With
    // ascent 12, descent -4 and y = 100, the baseline is 112 for top, 104 for middle and 96 for
    // bottom.
    const std::int32_t baseline = l->style.alignY == UiAlign_top      ? y + l->ascent
                                  : l->style.alignY == UiAlign_middle ? y + l->ascent - (l->ascent - l->descent) / 2
                                                                      : y + l->descent;
    // The paint target counts rows upward from the bottom of the surface, so the row is flipped:
    // baseline 112 on a surface 600 high becomes row 487.
    const std::int32_t row = surface->height - baseline - 1;
    // Skips text wholly outside the clip rectangle. The test uses the flipped rows, where ascent
    // reaches up to larger values; a text that only touches an edge is still drawn.
    if (clip != nullptr && (left + l->width < clip->x0 || left > clip->x1 || row + l->ascent < clip->y0 ||
                            row + l->descent > clip->y1))
        return Err_none;
    TextPaint paint;
    TextPaint_setSolid(&paint, surface, GfxColour_make((l->style.colour >> 16) & 0xFF, (l->style.colour >> 8) & 0xFF,
                                                       l->style.colour & 0xFF),
                       UiTextStyle_opacity(&l->style));
    // Text that is partly outside passes the test above, so the paint needs the rectangle as well.
    paint.target.clip = clip;
    paint.target.x = left;
    paint.target.y = row;
    GfxTransform identity;
    GfxTransform_setIdentity(&identity);
    // The position is carried by the paint target, so the transform stays the identity. The whole
    // text goes out as one run and is not cut at line feeds as in UiText_measure.
    return FontEngine_drawText(l->style.font, l->style.size, UiTextStyle_runFlags(&l->style), nullptr, l->text,
                               static_cast<std::uint32_t>(UStr_len(l->text)), 0, 0, &identity, nullptr, &paint);
}

// Takes x and y relative to the anchor and shifts them to the top left corner of the measured box.
// For a centred label 40 wide, x = -20 gives 0 and hits, while x = 20 gives 40 and misses, as the
// right and bottom edges are exclusive.
std::int32_t labelHit(UiElement* element, std::int32_t x, std::int32_t y)
{
    const auto* l = reinterpret_cast<UiLabel*>(element);
    if (l->text == nullptr)
        return 0;
    const std::int32_t px = l->style.alignX == UiAlign_right    ? x + l->width
                            : l->style.alignX == UiAlign_centre ? x + l->width / 2
                                                                : x;
    const std::int32_t py = l->style.alignY == UiAlign_bottom   ? y + l->height
                            : l->style.alignY == UiAlign_middle ? y + l->height / 2
                                                                : y;
    return px >= 0 && px < l->width && py >= 0 && py < l->height ? 1 : 0;
}

// The height reported is the font's line height, not the measured box height that labelHit uses.
// Both scales are 1 in 16.16.
void labelExtent(UiElement* element, std::int32_t* width, std::int32_t* height, std::int32_t* scaleX,
                 std::int32_t* scaleY)
{
    const auto* l = reinterpret_cast<UiLabel*>(element);
    *width = l->width;
    *height = l->ascent - l->descent;
    *scaleX = *scaleY = 0x10000;
}

// Frees the text only; the block of the UiLabel itself is not released here.
void labelDestroy(UiElement* element)
{
    Heap_free(reinterpret_cast<UiLabel*>(element)->text);
}

}  // namespace

UiTextStyle UiTextStyle_make(FontInstance* font, std::int32_t size, std::uint32_t colour, std::uint32_t resolution)
{
    UiTextStyle style{};
    style.font = font;
    style.size = size;
    style.colour = colour;
    // Opacity has to be set explicitly, since the zero left by the initialiser would mean fully
    // transparent.
    style.options[2] = 255;
    style.options[4] = resolution;
    return style;
}

std::uint32_t UiTextStyle_runFlags(const UiTextStyle* style)
{
    return style != nullptr ? style->options[0] : 0;
}

std::uint32_t UiTextStyle_opacity(const UiTextStyle* style)
{
    return style != nullptr ? style->options[2] & 0xFF : 255;
}

void UiText_measure(std::uint32_t r, const UiTextStyle* style, const char16_t* text, std::int32_t length,
                    std::int32_t* width, std::int32_t* height, std::int32_t* fracWidth, std::int32_t* fracHeight,
                    std::int32_t maxWidth, std::int32_t* fitCount)
{
    // Clearing the outputs first gives each early return below defined results, so callers can
    // read them without checking for failure.
    for (std::int32_t* out : {width, height, fracWidth, fracHeight, fitCount})
        if (out != nullptr)
            *out = 0;
    if (text == nullptr || length == 0 || style == nullptr || r == 0)
        return;
    const std::size_t whole = UStr_len(text);
    // A length beyond the NUL is cut back to the text, whereas UiText_drawInto refuses it.
    const std::size_t n = length < 0 ? whole : std::min<std::size_t>(whole, static_cast<std::size_t>(length));
    const std::int32_t maxUnits = widthUnits(r, maxWidth);
    std::int64_t widest = 0, sum = 0;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && text[end] != u'\n')
            ++end;
        // An empty line is not measured, so blank lines add no height.
        if (end > start) {
            std::uint32_t fit = 0;
            std::int32_t box[4] = {};
            // A missing font is handled like a failed measurement and leads to the same estimated
            // width.
            const ErrorNumber e =
                style->font != nullptr
                    ? FontEngine_measureText(style->font, style->size, 0, nullptr, maxUnits, text + start,
                                             static_cast<std::uint32_t>(end - start), 0, 0, &fit, box)
                    : Err_appNull;
            // One failing line discards the sizes gathered so far in favour of the estimate, 40
            // pixels for a text of 5 characters. The fractions stay 0, and fitCount keeps what an
            // earlier line stored.
            if (e != Err_none) {
                if (width != nullptr)
                    *width = static_cast<std::int32_t>(std::min<std::size_t>(8 * whole, INT32_MAX));
                if (height != nullptr)
                    *height = 0;
                return;
            }
            // Overwritten for each non-empty line, which is why the last one decides the count.
            if (fitCount != nullptr)
                *fitCount = static_cast<std::int32_t>(fit);
            widest = std::max<std::int64_t>(widest, std::int64_t{box[2]} - box[0]);
            sum += std::int64_t{box[3]} - box[1];
        }
        // Steps over the line feed. After the last line this is n + 1, which ends the loop.
        start = end + 1;
    }
    if (width != nullptr)
        *width = toPixels(r, widest);
    if (height != nullptr)
        *height = toPixels(r, sum);
    // The signed cast makes the fraction match the rounded width: width * 65536 + fracWidth is the
    // exact product. For 192000 the width is 3 and the fraction -4608; for 96000 they are 1 and
    // 30464.
    if (fracWidth != nullptr)
        *fracWidth = static_cast<std::int16_t>((std::int64_t{r} * widest) & 0xFFFF);
    if (fracHeight != nullptr)
        *fracHeight = static_cast<std::int16_t>((std::int64_t{r} * sum) & 0xFFFF);
}

void UiText_size(std::uint32_t r, const UiTextStyle* style, const char16_t* text, std::int32_t length,
                 std::int32_t* width, std::int32_t* height, std::int32_t* fracWidth, std::int32_t* fracHeight)
{
    UiText_measure(r, style, text, length, width, height, fracWidth, fracHeight, 32767, nullptr);
}

void UiText_drawInto(SkinImageSet* skin, const UiTextStyle* style, UiElement* imageElement, const char16_t* text,
                     std::int32_t length, std::int32_t x, std::int32_t y)
{
    UiImage* image = UiImageElement_image(imageElement);
    if (text == nullptr || text[0] == 0 || length == 0 || style == nullptr || style->font == nullptr ||
        image == nullptr)
        return;
    const std::size_t whole = UStr_len(text);
    // The length is checked against the NUL so that the draw call below cannot read beyond the
    // text.
    if (length > 0 && static_cast<std::size_t>(length) > whole)
        return;
    const std::int32_t n = length < 0 ? static_cast<std::int32_t>(whole) : length;
    const std::uint32_t r = Skin_resolution(skin);
    if (r == 0)
        return;
    std::int32_t w = 0;
    UiText_size(r, style, text, n, &w, nullptr, nullptr, nullptr);
    // Horizontal alignment is settled in pixels, before the conversion to units.
    if (style->alignX == UiAlign_centre)
        x -= w / 2;
    else if (style->alignX == UiAlign_right)
        x -= w;
    const std::int32_t xu = positionUnits(r, x);
    // Flips y, which counts downward, into a position counted from the bottom of the image: y = 10
    // in an image 20 high becomes row 9.
    const std::int32_t yu = positionUnits(r, image->height - y - 1);
    std::int32_t ascent = 0, descent = 0;
    if (FontEngine_getMetrics(style->font, style->size, &ascent, &descent) != Err_none)
        return;
    // Positions grow upward here, so ascent is subtracted, the reverse of labelDraw. With ascent
    // 800 and descent -200, middle puts the baseline at yu - 300, and the line spans yu - 500 to
    // yu + 500.
    const std::int32_t baseline = style->alignY == UiAlign_top      ? yu - ascent
                                  : style->alignY == UiAlign_middle ? yu + (ascent - descent) / 2 - ascent
                                                                    : yu;
    (void)UiImage_drawText(image, style, text, static_cast<std::uint32_t>(n), xu, baseline);
}

void UiText_ellipsize(std::uint32_t r, const UiTextStyle* style, char16_t** text, std::int32_t maxWidth,
                      const char16_t* ellipsis, std::int32_t mode)
{
    if (text == nullptr || *text == nullptr || ellipsis == nullptr)
        return;
    const auto n = static_cast<std::int32_t>(UStr_len(*text));
    const auto m = static_cast<std::int32_t>(UStr_len(ellipsis));
    // Text that already fits keeps its block, so the pointer changes only when something is cut or
    // dropped.
    if (widthOf(r, style, *text, -1) <= maxWidth)
        return;
    const std::int32_t e = widthOf(r, style, ellipsis, -1);
    // An ellipsis exactly as wide as the limit counts as not fitting, since no room would be left
    // for text. Callers must expect null afterwards.
    if (maxWidth <= e) {
        Heap_free(*text);
        *text = nullptr;
        return;
    }
    // The number of characters kept from the front and from the end of the text; the ellipsis goes
    // between them.
    std::int32_t head = 0, tail = 0;
    switch (mode) {
    case UiEllipsis_end: head = fitting(r, style, *text, n, maxWidth - e); break;
    case UiEllipsis_start: {
        char16_t* back = reversed(*text, n);
        if (back == nullptr)
            return;
        tail = fitting(r, style, back, n, maxWidth - e);
        Heap_free(back);
        break;
    }
    case UiEllipsis_middle: {
        // Each side gets the same share and an odd pixel is dropped: a limit of 101 with an
        // ellipsis of 10 leaves 45 per side.
        const std::int32_t half = (maxWidth - e) >> 1;
        head = fitting(r, style, *text, n, half);
        // The tail may only come from what remains after the head and m further characters, so the
        // result is never longer than the original. With n = 20, m = 3 and head = 8, at most 9
        // characters are left for it.
        const std::int32_t rest = std::max(n - m - head, 0);
        if (rest > 0) {
            char16_t* back = reversed(*text + (n - rest), rest);
            if (back == nullptr)
                return;
            tail = fitting(r, style, back, rest, half);
            Heap_free(back);
        }
        break;
    }
    // An unknown mode leaves the text as it is, even though it is too wide.
    default: return;
    }
    // Keeps the two copied parts from overlapping in the source.
    tail = std::min(tail, n - head);
    // The result is built in a new block while the old text is still intact. For "Document name"
    // with head 4, tail 4 and "...", it holds 12 code units including the NUL and reads
    // "Docu...name".
    auto* out = static_cast<char16_t*>(Heap_alloc(static_cast<std::size_t>(head + m + tail + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return;
    std::memcpy(out, *text, static_cast<std::size_t>(head) * sizeof(char16_t));
    std::memcpy(out + head, ellipsis, static_cast<std::size_t>(m) * sizeof(char16_t));
    std::memcpy(out + head + m, *text + (n - tail), static_cast<std::size_t>(tail) * sizeof(char16_t));
    out[head + m + tail] = 0;
    // The old block goes away here, so *text must come from the heap and other pointers to it
    // become invalid.
    Heap_free(*text);
    *text = out;
}

UiElement* UiText_createBubble(SkinImageSet* skin, UiElement* parent, std::uint32_t background, std::uint32_t border,
                               const char16_t* line1, const char16_t* line2, UiTextStyle* style)
{
    if (skin == nullptr || style == nullptr)
        return nullptr;
    // A lone second line takes the place of the first, so the code below only has to test line2.
    // With both null, the result is an empty box of 8 by 8 pixels.
    if (line1 == nullptr) {
        line1 = line2;
        line2 = nullptr;
    }
    // The lines are placed by their centre points below, so these alignments are required. They
    // are written into the caller's style and remain there after the call.
    style->alignX = UiAlign_centre;
    style->alignY = UiAlign_middle;
    const std::uint32_t r = Skin_resolution(skin);
    std::int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    UiText_size(r, style, line1, -1, &w1, &h1, nullptr, nullptr);
    w1 += 8;
    h1 += 8;
    if (line2 != nullptr) {
        UiText_size(r, style, line2, -1, &w2, &h2, nullptr, nullptr);
        w2 += 8;
        h2 += 8;
    }
    // The padded lines are stacked, so the heights add up while the wider line sets the width.
    const std::int32_t width = std::max(w1, w2), height = h1 + h2;
    UiElement* bubble = Skin_createSolidElement(skin, parent, width, height, background);
    if (bubble == nullptr)
        return nullptr;
    UiText_drawInto(skin, style, bubble, line1, -1, w1 / 2, h1 / 2);
    // The second line is centred in the band below the first: with both padded heights 20, the
    // centres lie at y = 10 and y = 30.
    if (line2 != nullptr)
        UiText_drawInto(skin, style, bubble, line2, -1, w2 / 2, h1 + h2 / 2);
    // Drawn after the text, so the frame ends up over anything that reaches the edge.
    Skin_drawBox(skin, bubble, 0, 0, width, height, 0, border, 255);
    UiImageElement_setOnTop(bubble);
    return bubble;
}

UiElement* UiText_createWrappedBubble(const std::int32_t* maxWidth, SkinImageSet* skin, UiElement* parent,
                                      std::uint32_t background, std::uint32_t border, const char16_t* text,
                                      UiTextStyle* style)
{
    if (text == nullptr || maxWidth == nullptr)
        return UiText_createBubble(skin, parent, background, border, text, nullptr, style);
    std::int32_t w = 0;
    UiText_size(Skin_resolution(skin), style, text, -1, &w, nullptr, nullptr, nullptr);
    // The 8 is the padding that UiText_createBubble adds, so the limit applies to the whole box.
    // With a limit of 200, text 191 wide stays on one line and text 192 wide is split.
    if (w + 8 < *maxWidth)
        return UiText_createBubble(skin, parent, background, border, text, nullptr, style);
    // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    auto isSpace = [](char16_t c) { return c == u' ' || (c >= 9 && c <= 13); };
    const std::size_t n = UStr_len(text);
    // The search runs only to the right from the middle, so the first line gets at least half of
    // the characters, rounded down. "Open recent file" starts at index 8, inside "recent", and
    // splits at 11.
    std::size_t split = n / 2;
    while (split < n && !isSpace(text[split]))
        ++split;
    if (split >= n)  // no space from the middle on: one line
        return UiText_createBubble(skin, parent, background, border, text, nullptr, style);
    // Drops the whole run of spaces at the split, so the second line does not begin with one.
    std::size_t rest = split;
    while (rest < n && isSpace(text[rest]))
        ++rest;
    char16_t* line1 = copyOf(text, split);
    char16_t* line2 = copyOf(text + rest, n - rest);
    UiElement* bubble = line1 != nullptr && line2 != nullptr
                            ? UiText_createBubble(skin, parent, background, border, line1, line2, style)
                            : nullptr;
    // The copies serve only for measuring and drawing the bubble, so they are freed whether or not
    // it was made.
    Heap_free(line1);
    Heap_free(line2);
    return bubble;
}

UiElement* Skin_createLabelledSlotElement(SkinImageSet* skin, std::int32_t slot, UiElement* parent,
                                          std::int32_t pressed, const char16_t* text, const UiTextStyle* style)
{
    UiElement* element = nullptr;
    if (Skin_createSlotElement(skin, &element, slot, 0, parent) != Err_none)
        return nullptr;
    // Without text or style the plain slot element is a valid result, not a failure.
    if (text == nullptr || style == nullptr)
        return element;
    std::int32_t w = 0, h = 0;
    Skin_slotSize(skin, slot, &w, &h);
    // The anchor is the middle of the slot, but the alignment comes from the caller's style. The
    // text is centred only if that style asks for it.
    std::int32_t x = w / 2, y = slot == 67 || slot == 68 ? h / 2 - 1 : h / 2;
    if (pressed != 0) {
        ++x;
        ++y;
    }
    // Works on a copy, so fixing the size at 7 points (7 * 65536) leaves the caller's style alone.
    UiTextStyle small = *style;
    small.size = 0x70000;
    UiText_drawInto(skin, &small, element, text, -1, x, y);
    return element;
}

UiElement* UiLabel_create(UiScene* scene, const char16_t* text, const UiTextStyle* style, UiElement* parent)
{
    if (scene == nullptr || style == nullptr)
        return nullptr;
    // Zeroed memory is what makes an empty label valid: its text is null and its sizes are 0.
    auto* l = static_cast<UiLabel*>(Heap_calloc(1, sizeof(UiLabel)));
    if (l == nullptr)
        return nullptr;
    // Until this succeeds there is no element to release, so the block is freed directly; later
    // failures go through UiElement_release.
    if (UiElement_init(&l->base, parent) != Err_none) {
        Heap_free(l);
        return nullptr;
    }
    l->base.context = scene->context;
    l->base.destroy = labelDestroy;
    // This pointer also marks the element as a label: UiLabel_setText compares it before casting.
    l->base.draw = labelDraw;
    l->base.hit = labelHit;
    l->base.extent = labelExtent;
    // The style is copied, but its font is still borrowed and must outlive the label, as each draw
    // uses it.
    l->style = *style;
    l->resolution = UiScene_resolution(scene);
    UiElement* element = &l->base;
    if (text != nullptr && text[0] != 0) {
        const std::size_t n = UStr_len(text);
        l->text = copyOf(text, n);
        std::int32_t box[4] = {};
        std::int32_t ascent = 0, descent = 0;
        // The order matters: the copy and the font are checked before the engine is given either.
        // A label that cannot be measured is not created at all.
        if (l->text == nullptr || style->font == nullptr ||
            FontEngine_measureText(style->font, style->size, 0, nullptr, kNoLimit, l->text,
                                   static_cast<std::uint32_t>(n), 0, 0, nullptr, box) != Err_none ||
            FontEngine_getMetrics(style->font, style->size, &ascent, &descent) != Err_none) {
            UiElement_release(&element);
            return nullptr;
        }
        // Converted once with the resolution read above; a later change of the scene's resolution
        // does not reach these values.
        l->width = toPixels(l->resolution, std::int64_t{box[2]} - box[0]);
        l->height = toPixels(l->resolution, std::int64_t{box[3]} - box[1]);
        l->ascent = toPixels(l->resolution, ascent);
        l->descent = toPixels(l->resolution, descent);
    }
    return element;
}

ErrorNumber UiLabel_setText(UiElement* label, const char16_t* text)
{
    if (label == nullptr || label->draw != labelDraw)
        return Err_appNull;
    auto* l = reinterpret_cast<UiLabel*>(label);
    // The copy is made before the old text is freed, so running out of memory leaves the label
    // showing its old text.
    char16_t* copy = nullptr;
    if (text != nullptr && text[0] != 0) {
        copy = copyOf(text, UStr_len(text));
        if (copy == nullptr)
            return Err_outOfMemory;
    }
    Heap_free(l->text);
    l->text = copy;
    // Only a redraw is requested. Alignment, clipping and hit testing go on using the sizes from
    // creation, so a label created empty stays 0 by 0 and cannot be hit.
    UiElement_markDirty(label);
    return Err_none;
}
