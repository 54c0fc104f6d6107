// The form controls' text element: edit buffer, selection, mask, one-line
// and wrapped layout, scrolling, hit testing, caret and drawing.
//
// Lengths and indices are 16-bit: an insertion is cut to what keeps the
// text within 65,535 code units, never inside a surrogate pair. Selection
// indices never fall inside a surrogate pair; deleting steps over a pair as
// one character; hit testing and scrolling land on cluster boundaries (a
// base character with its combining marks).
#include "forms/form_text.h"

#include <algorithm>
#include <cstring>

#include "fonts/glyph_run.h"
#include "forms/form_visual.h"
#include "platform/heap.h"

namespace {

bool isHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// The second half of a surrogate pair. A unit in this range belongs to a pair here when a high
// half stands directly before it, so callers test both units.
bool isLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Tests one code unit, so marks written as surrogate pairs, or lying outside these blocks, count
// as base characters and form clusters of their own.
bool isCombining(char16_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// index moved back off the second half of a surrogate pair.
std::uint32_t codePointStart(const char16_t* t, std::uint32_t n, std::uint32_t i)
{
    // An index of 0 or n is already a boundary, and the two range tests also keep t[i - 1] and
    // t[i] inside the text.
    if (i > 0 && i < n && isLow(t[i]) && isHigh(t[i - 1]))
        --i;
    return i;
}

// index moved back to the start of its cluster.
std::uint32_t clusterStart(const char16_t* t, std::uint32_t n, std::uint32_t i)
{
    // Each turn steps back over one mark and then realigns on a surrogate pair, so a run of
    // several marks leads to its base. With a base at 4 and marks at 5 and 6, index 6 goes to 5,
    // then to 4. A mark at index 0 has no base and is returned as it is.
    for (;;) {
        std::uint32_t j = codePointStart(t, n, i);
        if (j > 0 && j < n && isCombining(t[j]))
            i = j - 1;
        else
            return j;
    }
}

// The boundary after the cluster that starts at i.
std::uint32_t clusterEnd(const char16_t* t, std::uint32_t n, std::uint32_t i)
{
    if (i >= n)
        return n;
    // At least one unit is taken, even for a lone surrogate or a leading mark, so loops that step
    // by this function move forward. For e followed by U+0301 at index 0 the result is 2.
    i += (isHigh(t[i]) && i + 1 < n && isLow(t[i + 1])) ? 2 : 1;
    while (i < n && isCombining(t[i]))
        ++i;
    return i;
}

// The characters to measure and draw. rebuildMask writes one mask character per code unit, so an
// index into the text means the same place in its mask.
const char16_t* shownText(const FormText* t)
{
    return t->maskChar != 0 && t->masked != nullptr ? t->masked : t->text;
}

// The result of one measurement: how many code units fit the given width, and the bounding box as
// left, bottom, right, top. The y axis points up, so the height is box[3] - box[1].
struct Measure {
    std::uint32_t fit;
    std::int32_t box[4];
    std::int32_t width() const { return box[2] - box[0]; }
    std::int32_t height() const { return box[3] - box[1]; }
};

// Wraps the font engine call for a style. Callers that want the box of a whole run pass 0x7FFFFFFF
// as maxWidth; those that want to know where to cut read fit.
ErrorNumber measure(const FormTextStyle& s, const char16_t* text, std::uint32_t length, std::int32_t maxWidth,
                    Measure* m)
{
    m->fit = 0;
    return FontEngine_measureText(s.font, s.size, s.flags, &s.options, maxWidth, text, length, 0, 0, &m->fit,
                                  m->box);
}

// Lines of a masked text point into this buffer, so the layouts drop their lines before they call
// this. With no mask character set, it just frees the old mask.
ErrorNumber rebuildMask(FormText* t)
{
    Heap_free(t->masked);
    t->masked = nullptr;
    if (t->maskChar == 0)
        return Err_none;
    t->masked = static_cast<char16_t*>(Heap_alloc((t->length + 1u) * sizeof(char16_t)));
    if (t->masked == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < t->length; ++i)
        t->masked[i] = t->maskChar;
    t->masked[t->length] = 0;
    return Err_none;
}

// The line borrows text, which is the whole shown buffer and not the line's first character; start
// and count pick out its part. The pointer lasts until the buffer is reallocated or the mask
// rebuilt, after which a new layout is needed. The layout owns the record itself.
ErrorNumber addLine(FormTextLayout* layout, const char16_t* text, std::uint32_t start, std::uint32_t count,
                    const Rect& row, const Rect& box)
{
    FormTextLine* line = nullptr;
    ERR_TRY(FormTextLine_create(&line));
    line->text = text;
    line->start = static_cast<std::uint16_t>(start);
    line->count = static_cast<std::uint16_t>(count);
    line->row = row;
    line->box = box;
    FormTextLayout_append(layout, line);
    return Err_none;
}

// The low byte of the alignment holds the horizontal choice and the next byte the vertical one, so
// the two combine in one value. room is the free space left over: with 60 units, centre gives 30
// and right gives 60.
std::int32_t horizontalOffset(std::uint32_t alignment, std::int32_t room)
{
    switch (alignment & 0xFF) {
    case FormAlign_centre: return room / 2;
    case FormAlign_right: return room;
    default: return 0;
    }
}

std::int32_t verticalOffset(std::uint32_t alignment, std::int32_t room)
{
    switch (alignment & 0xFF00) {
    case FormAlign_bottom: return room;
    case FormAlign_middle: return room / 2;
    default: return 0;
    }
}

std::int32_t absolute(std::int32_t v)
{
    return v < 0 ? -v : v;
}

// The style to lay out with: the caller's, its size shrunk so that the first
// character fits the element's height. false when the size falls below 1.
bool fittedStyle(const FormText* t, const FormVisual* visual, const FormTextStyle& style, FormTextStyle* out)
{
    *out = style;
    const std::int32_t W = visual->rect.x1 - visual->rect.x0;
    const std::int32_t H = absolute(visual->rect.y1 - visual->rect.y0);
    // An empty text has no first character to measure, so the caller's size stands.
    if (t->length == 0)
        return true;
    const char16_t* text = shownText(t);
    Measure m{};
    std::uint32_t first = clusterEnd(text, t->length, 0);
    // A failed measurement is not passed on: the caller's style is used unchanged.
    if (measure(style, text, first, W, &m) != Err_none)
        return true;
    const std::int32_t h = m.height();
    // Size 20 with a character 16 high in an element 12 high becomes 20 * 12 / 16 = 15. The
    // product is taken in 64 bits so that a large size cannot overflow, and h > 0 keeps the
    // division from a zero height.
    if (h > 0 && H < h) {
        std::int64_t size = static_cast<std::int64_t>(style.size) * H / h;
        if (size < 1)
            return false;
        out->size = static_cast<std::int32_t>(size);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

ErrorNumber FormTextLayout_create(FormTextLayout** out)
{
    *out = static_cast<FormTextLayout*>(Heap_calloc(1, sizeof(FormTextLayout)));
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

// Drops the lines but keeps the style, firstLine and firstChar, so a new layout starts from the
// same scroll position. A null layout is accepted.
void FormTextLayout_clearLines(FormTextLayout* layout)
{
    if (layout == nullptr)
        return;
    for (FormTextLine* l = layout->first; l != nullptr;) {
        // The link is read before its record is freed.
        FormTextLine* next = l->next;
        Heap_free(l);
        l = next;
    }
    layout->first = layout->last = nullptr;
    layout->lineCount = 0;
}

void FormTextLayout_free(FormTextLayout* layout)
{
    FormTextLayout_clearLines(layout);
    Heap_free(layout);
}

ErrorNumber FormTextLine_create(FormTextLine** out)
{
    *out = static_cast<FormTextLine*>(Heap_calloc(1, sizeof(FormTextLine)));
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

// Takes over the line. Keeping a pointer to the last line makes each append a constant step,
// whatever the number of lines.
void FormTextLayout_append(FormTextLayout* layout, FormTextLine* line)
{
    line->next = nullptr;
    if (layout->last != nullptr)
        layout->last->next = line;
    else
        layout->first = line;
    layout->last = line;
    ++layout->lineCount;
}

// Copies the caller's characters, so the caller keeps its own buffer. A null text gives an empty
// element, whatever length says. On failure *out is null and nothing stays allocated.
ErrorNumber FormText_create(const char16_t* text, std::uint32_t length, FormText** out)
{
    *out = nullptr;
    if (text == nullptr)
        length = 0;
    if (length > FormText_maxLength)
        length = codePointStart(text, length, FormText_maxLength);
    auto* t = static_cast<FormText*>(Heap_calloc(1, sizeof(FormText)));
    if (t == nullptr)
        return Err_outOfMemory;
    // One unit more than the length, for the terminating zero that each edit also maintains.
    t->text = static_cast<char16_t*>(Heap_alloc((length + 1u) * sizeof(char16_t)));
    if (t->text == nullptr || FormTextLayout_create(&t->layout) != Err_none) {
        // The record came zeroed, so members not yet allocated are null when the half-built
        // element is taken apart.
        FormText_free(t);
        return Err_outOfMemory;
    }
    if (length > 0)
        std::memcpy(t->text, text, length * sizeof(char16_t));
    t->text[length] = 0;
    t->length = static_cast<std::uint16_t>(length);
    *out = t;
    return Err_none;
}

void FormText_free(FormText* text)
{
    if (text == nullptr)
        return;
    Heap_free(text->text);
    Heap_free(text->masked);
    FormTextLayout_free(text->layout);
    Heap_free(text);
}

// Gives null for a missing visual, missing content or content of another kind. The functions below
// that take a visual start with it, which is why calling them on an element that is not text does
// nothing.
FormText* FormText_of(const FormVisual* visual)
{
    if (visual == nullptr || visual->content == nullptr || visual->content->kind != FormContent_text)
        return nullptr;
    return static_cast<FormText*>(visual->content->data);
}

// ---------------------------------------------------------------------------
// Buffer and selection

void FormText_setSelectionStart(FormVisual* visual, std::uint32_t index)
{
    if (FormText* t = FormText_of(visual))
        t->selStart = static_cast<std::uint16_t>(codePointStart(t->text, t->length, std::min<std::uint32_t>(index, t->length)));
}

void FormText_setSelectionEnd(FormVisual* visual, std::uint32_t index)
{
    if (FormText* t = FormText_of(visual))
        t->selEnd = static_cast<std::uint16_t>(codePointStart(t->text, t->length, std::min<std::uint32_t>(index, t->length)));
}

std::uint16_t FormText_getSelectionStart(const FormVisual* visual)
{
    const FormText* t = FormText_of(visual);
    return t != nullptr ? t->selStart : 0;
}

std::uint16_t FormText_getSelectionEnd(const FormVisual* visual)
{
    const FormText* t = FormText_of(visual);
    return t != nullptr ? t->selEnd : 0;
}

std::uint16_t FormText_getLength(const FormVisual* visual)
{
    const FormText* t = FormText_of(visual);
    return t != nullptr ? t->length : 0;
}

// Counts up to the terminating zero. A null text leaves the element alone, while an empty string
// deletes the selection.
ErrorNumber FormText_replaceSelection(FormVisual* visual, const char16_t* text)
{
    std::uint32_t n = 0;
    if (text != nullptr)
        while (text[n] != 0 && n < 0x7FFFFFFF)
            ++n;
    return FormText_replaceSelectionN(visual, text, n);
}

// The single path for changes to the buffer after creation: typing, pasting and deleting all end
// here. It removes the selected range, inserts n units in its place, puts the caret after them and
// lays the text out again if it had been laid out before.
ErrorNumber FormText_replaceSelectionN(FormVisual* visual, const char16_t* text, std::uint32_t n)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr || text == nullptr)
        return Err_none;
    std::uint32_t s = std::min<std::uint32_t>(t->selStart, t->length);
    std::uint32_t e = std::min<std::uint32_t>(t->selEnd, t->length);
    // Puts a selection made backwards in order; the unsigned differences below rely on s <= e.
    if (s > e)
        std::swap(s, e);
    // What the text can take: the rest is cut, never half a surrogate pair.
    const std::uint32_t kept = t->length - (e - s);
    // With 65,530 units and 3 of them selected, kept is 65,527 and room is 8.
    const std::uint32_t room = FormText_maxLength - kept;
    // If the last unit that would fit is a high half, it is dropped too. The test on room comes
    // first because text[room - 1] does not exist for a full buffer.
    if (n > room)
        n = room > 0 && isHigh(text[room - 1]) ? room - 1 : room;
    // An insertion cut to nothing still goes on when there is a selection, since that has to be
    // deleted.
    if (n == 0 && s == e)
        return Err_none;
    const std::uint32_t L = kept + n;
    const std::uint32_t tail = t->length - e;
    if (n < e - s) {
        // When the text shrinks, the tail moves down before the block is cut, or its end would be
        // lost. For abcdef with 1 to 4 selected and one unit inserted, the tail ef moves from 4 to
        // 2 and L is 4. If the block cannot be made smaller, the larger one serves on.
        std::memmove(t->text + s + n, t->text + e, tail * sizeof(char16_t));
        if (auto* smaller = static_cast<char16_t*>(Heap_realloc(t->text, (L + 1u) * sizeof(char16_t))))
            t->text = smaller;
    } else {
        // When the text grows or keeps its length, the block is enlarged first, so that the tail
        // has somewhere to go and a failure leaves length, text and selection untouched.
        auto* bigger = static_cast<char16_t*>(Heap_realloc(t->text, (L + 1u) * sizeof(char16_t)));
        if (bigger == nullptr)
            return Err_outOfMemory;  // the text stays as it was
        t->text = bigger;
        std::memmove(t->text + s + n, t->text + e, tail * sizeof(char16_t));
    }
    if (n > 0)
        std::memcpy(t->text + s, text, n * sizeof(char16_t));
    t->text[L] = 0;
    t->length = static_cast<std::uint16_t>(L);
    const std::uint32_t caret = std::min<std::uint32_t>(std::min<std::uint32_t>(s + n, 65535), L);
    t->selStart = t->selEnd = static_cast<std::uint16_t>(caret);
    // The font is null until a layout has stored its style; before that there are no lines to
    // renew, only the mask. After it, the existing lines still point at the old buffer, so they
    // must be rebuilt here.
    if (t->layout != nullptr && t->layout->style.font != nullptr) {
        FormTextStyle style = t->layout->style;
        return FormText_layout(visual, &style);
    }
    if (t->maskChar != 0)
        return rebuildMask(t);
    return Err_none;
}

// Key 6 deletes backwards and key 5 forwards; other keys are ignored. With a selection, either key
// removes just the selection. Without one, the characters to go are first selected and then
// replaced by nothing. For e with U+0301, key 5 before it removes both units, while key 6 after it
// takes only the accent.
ErrorNumber FormText_deleteChar(FormVisual* visual, std::uint32_t key)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr || t->length == 0 || (key != 5 && key != 6))
        return Err_none;
    if (t->selStart == t->selEnd) {
        std::uint32_t s = t->selStart;
        if (key == 6) {
            if (s == 0)
                return Err_none;
            // One code point back: the low half of a pair takes its high half.
            s -= (s >= 2 && isLow(t->text[s - 1]) && isHigh(t->text[s - 2])) ? 2 : 1;
            t->selStart = static_cast<std::uint16_t>(s);
        } else {
            if (s >= t->length)
                return Err_none;
            t->selEnd = static_cast<std::uint16_t>(clusterEnd(t->text, t->length, s));
        }
    }
    // The empty string matters: a null text would return without deleting.
    return FormText_replaceSelectionN(visual, u"", 0);
}

// Stores the flag without a new layout. Hit testing, caret placement and drawing read it at once
// while the lines still come from the old mode, so a call to FormText_layout should follow before
// they are used.
void FormText_setMultiLine(FormVisual* visual, std::uint32_t flag)
{
    if (FormText* t = FormText_of(visual))
        t->multiLine = flag;
}

// The mask buffer is not made here; the next layout or edit builds it. Lines already laid out go
// on showing the characters they point to.
void FormText_setMaskChar(FormVisual* visual, char16_t maskChar)
{
    if (FormText* t = FormText_of(visual))
        t->maskChar = maskChar;
}

// Takes effect on the lines with the next layout, though caret placement reads the new value
// immediately.
void FormText_setAlignment(FormVisual* visual, std::uint32_t alignment)
{
    if (FormText* t = FormText_of(visual))
        t->alignment = alignment;
}

// ---------------------------------------------------------------------------
// Layout

ErrorNumber FormText_layout(FormVisual* visual, FormTextStyle* style)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr)
        return Err_none;
    return t->multiLine != 0 ? FormText_layoutLines(visual, style) : FormText_layoutSingleLine(visual, style);
}

// Puts the whole text in one line record and works out which part, firstChar to lastChar, is
// visible at the current scroll position. Without a usable style it returns early and leaves the
// earlier lines in place.
ErrorNumber FormText_layoutSingleLine(FormVisual* visual, FormTextStyle* style)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr || style == nullptr || style->font == nullptr || style->size == 0)
        return Err_none;
    FormTextLayout* layout = t->layout;
    if (layout == nullptr)
        ERR_TRY(FormTextLayout_create(&t->layout));
    layout = t->layout;
    const std::int32_t W = visual->rect.x1 - visual->rect.x0;
    const std::int32_t H = absolute(visual->rect.y1 - visual->rect.y0);
    FormTextStyle s;
    // Must come before the mask is rebuilt, because the old lines may point into the buffer that
    // is freed there. From here on, an early return leaves the element with no lines and nothing
    // to draw.
    FormTextLayout_clearLines(layout);
    if (!fittedStyle(t, visual, *style, &s))
        return Err_none;
    layout->style = s;
    layout->visibleLines = 1;
    // Without its mask the text gets no line, as shownText would otherwise hand out the plain
    // characters.
    if (rebuildMask(t) != Err_none)
        return Err_none;
    const char16_t* text = shownText(t);
    const std::uint32_t n = t->length;
    if (layout->firstChar >= n && n > 0)
        layout->firstChar = 0;  // the text shrank while scrolled: show it from its start
    if (n == 0)
        layout->firstChar = 0;
    Measure m{};
    std::int32_t w = 0, h = 0;
    if (n > layout->firstChar) {
        // The first measurement finds what fits from the scroll position; the second, without a
        // width limit, gives the size of the whole text for alignment. With firstChar 4 and 10
        // units fitting out of 20, lastChar is 14, or 13 if a single combining mark stands at 14.
        ERR_TRY(measure(s, text + layout->firstChar, n - layout->firstChar, W, &m));
        std::uint32_t last = layout->firstChar + m.fit;
        if (last < n)
            last = std::max<std::uint32_t>(clusterStart(text, n, last), layout->firstChar);
        layout->lastChar = static_cast<std::uint16_t>(last);
        ERR_TRY(measure(s, text, n, 0x7FFFFFFF, &m));
        w = m.width();
        h = m.height();
    } else {
        // An empty text keeps the height of one line for the caret and hits.
        layout->lastChar = layout->firstChar;
        ERR_TRY(measure(s, u"A", 1, 0x7FFFFFFF, &m));
        h = m.height();
    }
    // A text wider than the element has negative room; the clamp keeps it at the left edge, from
    // where scrolling works.
    const std::int32_t dx = std::max(horizontalOffset(t->alignment, W - w), 0);
    const std::int32_t dy = std::max(verticalOffset(t->alignment, H - h), 0);
    const Rect row{dx, -h - dy, dx + std::min(w, W), -dy};
    const Rect box{dx, -h - dy, dx + w, -dy};
    return addLine(layout, text, 0, n, row, box);
}

// Breaks the text into lines at CR and LF and wherever the width runs out. i is the start of the
// next line, end the next hard break or the text's end, and top the upper edge of the next line,
// falling with each one. An empty text gets no line at all, unlike in the one-line layout.
ErrorNumber FormText_layoutLines(FormVisual* visual, FormTextStyle* style)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr || style == nullptr || style->font == nullptr || style->size == 0)
        return Err_none;
    if (t->layout == nullptr)
        ERR_TRY(FormTextLayout_create(&t->layout));
    FormTextLayout* layout = t->layout;
    const std::int32_t W = visual->rect.x1 - visual->rect.x0;
    const std::int32_t H = absolute(visual->rect.y1 - visual->rect.y0);
    FormTextStyle s;
    FormTextLayout_clearLines(layout);
    layout->visibleLines = 0;
    if (!fittedStyle(t, visual, *style, &s))
        return Err_none;
    layout->style = s;
    if (rebuildMask(t) != Err_none)
        return Err_none;
    const char16_t* text = shownText(t);
    const std::uint32_t n = t->length;
    auto segmentEnd = [&](std::uint32_t from) {
        while (from < n && text[from] != 13 && text[from] != 10)
            ++from;
        return from;
    };
    std::uint32_t i = 0;
    std::uint32_t end = segmentEnd(0);
    std::int32_t top = 0;
    std::int32_t lastHeight = 0;
    bool afterBreak = false;
    // afterBreak allows one more turn when i has reached n, for the empty line after a final
    // break.
    while ((i < n || afterBreak) && layout->lineCount < 65535) {
        Measure m{};
        std::uint32_t k = 0;
        if (i == end) {
            ERR_TRY(measure(s, u"A", 1, W, &m));
            m.box[2] = m.box[0];  // an empty line: the height of A, no width
        } else {
            ERR_TRY(measure(s, text + i, end - i, W, &m));
            k = m.fit;
            if (i + k < end && k > 0) {
                // A soft wrap goes after the last space that fits, else at
                // the last cluster boundary that does.
                std::uint32_t cut = clusterStart(text, n, i + k);
                // The search runs back from the last unit that fits and stops short of the line's
                // first character, so a leading space is no place to wrap. If 8 units of hello
                // world fit, the space at 5 gives a cut of 6: the first line keeps its space and
                // the next starts with world.
                for (std::uint32_t p = i + k; p > i + 1; --p) {
                    if (text[p - 1] == u' ' || text[p - 1] == u'\t') {
                        cut = p;
                        break;
                    }
                }
                // The line became shorter, so its box is measured again; alignment and the width
                // test below use the box of what the line really holds.
                if (cut > i && cut < i + k)
                    ERR_TRY(measure(s, text + i, cut - i, 0x7FFFFFFF, &m));
                // When even the first cluster does not fit whole, the cut falls on i, and k stays
                // as measured so that the loop still advances.
                if (cut > i)
                    k = cut - i;
            }
            // Ends the layout with the lines made so far. A k of 0 would otherwise repeat the same
            // line, as i would not move.
            if (k == 0 || m.width() > W || m.width() < 2)
                break;
        }
        const std::int32_t lh = m.height();
        const std::int32_t bw = m.width();
        const std::int32_t dx = horizontalOffset(t->alignment, W - bw);
        const std::int32_t dy = verticalOffset(t->alignment, H - lh);
        const Rect row{dx, top - lh - dy, dx + W, top - dy};
        const Rect box{dx, top - lh - dy, dx + bw, top - dy};
        ERR_TRY(addLine(layout, text, i, k, row, box));
        top -= lh;
        lastHeight = lh;
        afterBreak = false;
        // The line used up its segment, so the break itself is skipped and belongs to no line. In
        // a CR LF b, i goes from 1 to 3. After a soft wrap, by contrast, the next line starts
        // exactly where this one ended.
        if (i + k == end) {
            i = end;
            if (i < n) {
                // A CR LF pair, a lone CR or a lone LF ends the line.
                if (text[i] == 13)
                    ++i;
                if (i < n && text[i] == 10)
                    ++i;
                afterBreak = i >= n;  // a text ending in a break has an empty last line
            }
            end = segmentEnd(i);
        } else {
            i += k;
        }
    }
    // Whole lines only, judged by the height of the last one: an element 100 high with lines of 16
    // shows 6.
    layout->visibleLines = lastHeight > 0 ? static_cast<std::uint16_t>(std::min<std::int32_t>(H / lastHeight, 65535)) : 0;
    return Err_none;
}

// Moves firstLine so that the line holding index is visible; for a one-line element it then moves
// firstChar as well. The horizontal part follows selStart and not index.
ErrorNumber FormText_scrollToCaret(FormVisual* visual, std::uint32_t index)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr || t->layout == nullptr)
        return Err_none;
    FormTextLayout* layout = t->layout;
    std::uint32_t line = layout->lineCount;
    std::uint32_t number = 0;
    for (FormTextLine* l = layout->lineCount != 0 ? layout->first : nullptr; l != nullptr; l = l->next, ++number) {
        // Both ends count, so an index on a soft wrap belongs to the earlier line.
        if (index >= l->start && index <= static_cast<std::uint32_t>(l->start) + l->count) {
            line = number;
            break;
        }
    }
    const std::uint32_t visible = std::max<std::uint32_t>(layout->visibleLines, 1);
    if (line < layout->firstLine)
        layout->firstLine = static_cast<std::uint16_t>(line);
    else if (line >= layout->firstLine + visible)
        layout->firstLine = static_cast<std::uint16_t>(std::min<std::uint32_t>(line - visible + 1, 65535));
    if (t->multiLine != 0)
        return Err_none;
    const char16_t* text = shownText(t);
    const std::uint32_t p = t->selStart;
    std::uint32_t F = layout->firstChar;
    const std::uint32_t G = layout->lastChar;
    // A caret exactly at firstChar does not count as visible, so that moving left brings up some
    // characters before it.
    if (p > F && p <= G)
        return Err_none;
    if (p > G) {
        // A few characters at a time while typing; a jump (a paste, the
        // End key) brings the caret to the right edge at once.
        F = p - G <= 3 ? F + (p - G) : F + (p - G) + std::min<std::uint32_t>(3, G - F);
        F = std::min<std::uint32_t>(F, p);
    } else {
        // Going left, the view moves back 3 units, or as far as the caret if that is further: from
        // F 10, a caret at 10 gives 7 and one at 4 gives 4.
        F -= std::min<std::uint32_t>(F, 3);
        F = std::min(F, p);
    }
    layout->firstChar = static_cast<std::uint16_t>(clusterStart(text, t->length, F));
    FormTextStyle style = layout->style;
    // lastChar depends on firstChar, so the line is laid out anew.
    return FormText_layoutSingleLine(visual, &style);
}

// Turns a point into a text index. The point uses the same coordinates as the lines, relative to
// the element's upper left corner. A point on no line gives the text's length.
ErrorNumber FormText_hitTest(FormVisual* visual, std::uint32_t* index, RectPoint point)
{
    *index = 0;
    FormText* t = FormText_of(visual);
    if (t == nullptr)
        return Err_none;
    *index = t->length;
    FormTextLayout* layout = t->layout;
    if (layout == nullptr || layout->lineCount == 0 || layout->style.font == nullptr)
        return Err_none;
    const bool oneLine = t->multiLine == 0;
    std::int32_t offset = 0;
    std::uint32_t number = 0;
    FormTextLine* l = layout->first;
    for (; l != nullptr && number < layout->firstLine; l = l->next, ++number)
        offset += l->row.y1 - l->row.y0;
    for (; l != nullptr; l = l->next) {
        const std::int32_t y0 = l->row.y0 + offset, y1 = l->row.y1 + offset;
        // A one-line element takes any x, so a point left or right of the text still lands on its
        // nearest visible end.
        if (point.y >= y0 && point.y <= y1 && (oneLine || (point.x >= l->row.x0 && point.x <= l->row.x1)))
            break;
    }
    if (l == nullptr)
        return Err_none;
    const std::uint32_t from = l->start + (oneLine ? layout->firstChar : 0);
    const std::uint32_t limit = oneLine ? layout->lastChar : static_cast<std::uint32_t>(l->start) + l->count;
    const char16_t* text = l->text;
    // Walk the boundaries from the left edge: the nearer of the two around
    // the point wins, a tie going to the earlier one.
    std::int32_t previousRight = l->row.x0;
    std::uint32_t previous = from;
    for (std::uint32_t k = from; k < limit;) {
        std::uint32_t next = std::min(clusterEnd(text, t->length, k), limit);
        Measure m{};
        // Each step measures from the line's first visible unit and not just the one cluster, so
        // the boundary is the right edge of the whole run so far.
        ERR_TRY(measure(layout->style, text + from, next - from, 0x7FFFFFFF, &m));
        const std::int32_t right = l->box.x0 + m.box[2];
        // Between boundaries at 10 and 20, a point at 16 gives the later one and a point at 15 the
        // earlier.
        if (point.x < right) {
            *index = (right - point.x) < (point.x - previousRight) ? next : previous;
            return Err_none;
        }
        previousRight = right;
        previous = next;
        k = next;
    }
    *index = oneLine ? limit : static_cast<std::uint32_t>(l->start) + l->count;
    return Err_none;
}

// Gives the ends of the caret in the coordinates of visual->rect, not relative to the element as
// in hit testing. Both points stay at zero when there is no layout or the index is not found.
ErrorNumber FormText_caretPosition(FormVisual* visual, std::uint32_t index, RectPoint* top, RectPoint* bottom,
                                   int nextLineAtBoundary)
{
    *top = {0, 0};
    *bottom = {0, 0};
    FormText* t = FormText_of(visual);
    if (t == nullptr || t->layout == nullptr || t->layout->style.size == 0 || t->layout->style.font == nullptr)
        return Err_none;
    FormTextLayout* layout = t->layout;
    if (layout->lineCount == 0 || index > t->length)
        return Err_none;
    const FormTextStyle& s = layout->style;
    const std::int32_t H = absolute(visual->rect.y1 - visual->rect.y0);
    std::int32_t b = visual->rect.y1;
    std::int32_t above = 0;  // heights of the lines above firstLine
    std::uint32_t number = 0;
    FormTextLine* found = nullptr;
    for (FormTextLine* l = layout->first; l != nullptr; l = l->next, ++number) {
        const std::int32_t lh = l->row.y1 - l->row.y0;
        b -= lh;
        if (number < layout->firstLine)
            above += lh;
        if (t->multiLine == 0) {
            found = l;
            break;
        }
        const std::uint32_t end = static_cast<std::uint32_t>(l->start) + l->count;
        if (index >= l->start && index <= end) {
            // At a soft wrap one index is both the end of a line and the start of the next; a
            // nonzero flag picks the next. After a hard break the next line starts beyond end, so
            // the flag has no effect there.
            if (nextLineAtBoundary != 0 && index == end && l->next != nullptr && l->next->start == end)
                continue;
            found = l;
            break;
        }
    }
    if (found == nullptr)
        return Err_none;
    const char16_t* text = found->text;
    Measure m{};
    std::int32_t x = 0;
    if (t->multiLine == 0) {
        const std::uint32_t F = layout->firstChar;
        // Right of firstChar, the caret stands at the right edge of the run up to index. At or
        // before it, one unit is measured for its left edge.
        const std::uint32_t count = index > F ? index - F : 1;
        ERR_TRY(measure(s, text + F, std::min<std::uint32_t>(count, t->length - std::min<std::uint32_t>(F, t->length)),
                        0x7FFFFFFF, &m));
        if (found->box.x1 - found->box.x0 < 1)
            x = found->row.x1;
        else
            x = found->box.x0 + (index <= F ? m.box[0] : m.box[2]);
        if (t->length == 0)
            return Err_none;
    } else {
        if (index == found->start) {
            if (found->count > 0)
                ERR_TRY(measure(s, text + found->start, clusterEnd(text, t->length, found->start) - found->start,
                                0x7FFFFFFF, &m));
            else
                ERR_TRY(measure(s, u"A", 1, 0x7FFFFFFF, &m));
            x = found->box.x0 + m.box[0];
        } else {
            ERR_TRY(measure(s, text + found->start, index - found->start, 0x7FFFFFFF, &m));
            x = found->box.x0 + m.box[2];
        }
        if (t->length == 0)
            return Err_none;
    }
    // A run without height would give a caret without height, so A lends its vertical extent. x is
    // already fixed and does not change.
    if (m.box[1] == m.box[3])
        ERR_TRY(measure(s, u"A", 1, 0x7FFFFFFF, &m));
    const std::int32_t lh = found->row.y1 - found->row.y0;
    // b was summed from line heights alone, so the vertical alignment still has to be taken off.
    const std::int32_t dy = verticalOffset(t->alignment, H - lh);
    std::int32_t ascent = 0, descent = 0;
    ERR_TRY(FontEngine_getMetrics(s.font, s.size, &ascent, &descent));
    const std::int32_t d = descent / 2;
    x += visual->rect.x0;
    *bottom = {x, b + m.box[1] + above - dy - d};
    *top = {x, b + m.box[3] + above - dy - d};
    return Err_none;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// Draws one run with its origin at x, y. The order of the transform matters: the run is placed
// first, then the item's own transform is applied, and the item's offset is added last.
ErrorNumber drawRun(const FormDrawContext* dc, const FormVisual* visual, const FormTextStyle& s, const char16_t* text,
                    std::uint32_t count, std::int32_t x, std::int32_t y)
{
    if (count == 0)
        return Err_none;
    const RenderItem* item = dc->item != nullptr ? &dc->item->header : nullptr;
    GfxTransform m;
    GfxTransform_setIdentity(&m);
    GfxTransform_translate(&m, x, y);
    if (item != nullptr) {
        if (item->transform != nullptr)
            GfxTransform_concat(&m, item->transform);
        GfxTransform_translate(&m, item->dx, item->dy);
    }
    const GfxColour colour = visual->hasColour != 0 ? visual->colour : GfxColour_make(0, 0, 0, 255);
    TextPaint paint;
    // The colour's top byte is set to 255, whatever the visual's colour holds there; without a
    // colour of its own the text is black.
    TextPaint_setSolid(&paint, dc->target->surface, colour | 0xFF000000u, 255);
    paint.target = *dc->target;
    paint.extra = dc->transform;
    return FontEngine_drawText(s.font, s.size, s.flags, &s.options, text, count, 0, 0, &m, nullptr, &paint);
}

}  // namespace

// Draws from the stored lines and does not lay out, so a layout must have run since the last
// change of style or mode. Selection and caret are not drawn here.
ErrorNumber FormText_draw(FormVisual* visual, const FormDrawContext* dc)
{
    FormText* t = FormText_of(visual);
    if (t == nullptr || t->length == 0 || t->layout == nullptr || t->layout->lineCount == 0 || dc == nullptr ||
        dc->target == nullptr)
        return Err_none;
    FormTextLayout* layout = t->layout;
    const FormTextStyle& s = layout->style;
    if (s.font == nullptr || s.size == 0)
        return Err_none;
    std::int32_t ascent = 0, descent = 0;
    ERR_TRY(FontEngine_getMetrics(s.font, s.size, &ascent, &descent));
    const std::int32_t left = visual->rect.x0, topEdge = visual->rect.y1;
    const RenderItem* item = dc->item != nullptr ? &dc->item->header : nullptr;
    if (t->multiLine == 0) {
        const FormTextLine* l = layout->first;
        // Nothing is visible, and the unsigned count below relies on lastChar being greater.
        if (layout->lastChar <= layout->firstChar)
            return Err_none;
        std::int32_t x = left + l->box.x0;
        // For right-to-left text the origin is set one cluster in from the right edge: with box.x1
        // at 150 and a first cluster 8 wide, x is 142 plus left. An item with its own transform
        // keeps the left edge.
        if ((s.flags & RunFlag_rightToLeft) != 0 && (item == nullptr || item->transform == nullptr)) {
            Measure m{};
            ERR_TRY(measure(s, l->text, clusterEnd(l->text, t->length, 0), 0x7FFFFFFF, &m));
            x = left + l->box.x1 - m.width();
        }
        return drawRun(dc, visual, s, l->text + layout->firstChar, layout->lastChar - layout->firstChar, x,
                       topEdge + l->box.y0 - descent);
    }
    const std::int32_t H = absolute(visual->rect.y1 - visual->rect.y0);
    std::int32_t shift = 0, used = 0;
    std::uint32_t number = 0;
    for (const FormTextLine* l = layout->first; l != nullptr; l = l->next, ++number) {
        const std::int32_t lh = l->row.y1 - l->row.y0;
        if (number < layout->firstLine) {
            shift += lh;
            continue;
        }
        // A line that does not fit whole is left out together with those after it. In a height of
        // 50 with lines of 16, three are drawn, as the fourth would reach 64.
        used += lh;
        if (used > H)
            break;
        ERR_TRY(drawRun(dc, visual, s, l->text + l->start, l->count, left + l->box.x0,
                        topEdge + l->box.y0 + shift - descent));
    }
    return Err_none;
}
