// The minimum and maximum content widths of an element: the widest part
// that cannot be broken (a word, an image, a control, a nested table's
// minimum) and the widest line when lines break only where the content
// forces them. Tables size their columns from them.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <sched.h>

#include "engine/document/node.h"
#include "engine/layout/item_list.h"
#include "engine/layout/line_box.h"
#include "engine/layout/table_layout.h"
#include "engine/layout/text_case.h"
#include "engine/layout/text_style.h"
#include "fonts/line_break.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

void newLine(ContentWidths* m)
{
    m->line = 0;
    m->run = 0;
    m->afterSpace = true;
    m->caseBefore = 0;
}

// The width property as an absolute length (or integer pixels).
bool widthOf(const LayoutBox* box, std::int32_t* out)
{
    std::uint32_t type = 0;
    std::intptr_t v[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_width, &type, v);
    if (type == UmoType_integer) {
        *out = sat(static_cast<std::int64_t>(v[0]) * 65536 / 96);
        return true;
    }
    return LayoutBox_getLength(box, UmoProp_width, out) != 0;
}

bool isNowrapCell(const ContentWidths* m)
{
    return m->whiteSpace == UmoKw_nowrap && m->cellWidth == 0;
}

ErrorNumber measure(const TextStyle& style, const char16_t* text, std::uint32_t length, std::int32_t* width)
{
    *width = 0;
    if (length == 0)
        return Err_none;
    std::int32_t box[4] = {0, 0, 0, 0};
    ERR_TRY(FontEngine_measureText(style.instance, style.size, style.runFlags, &style.decoration, 0x7FFFFFFF, text,
                                   length, style.letterSpacing, style.wordSpacing, nullptr, box));
    *width = std::max(box[2] - box[0], 0);
    return Err_none;
}

// The spans of a text measured together, with whether each breaks the run
// after it: on the stack for a few words, on the heap past them.
struct WordSpans {
    static constexpr std::uint32_t inPlace = 16;
    FontSpan local[inPlace];
    bool localBreaks[inPlace];
    std::int32_t localWidths[inPlace];
    FontSpan* spans = local;
    bool* breaks = localBreaks;
    std::int32_t* heapWidths = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = inPlace;

    WordSpans() = default;
    WordSpans(const WordSpans&) = delete;
    WordSpans& operator=(const WordSpans&) = delete;
    ~WordSpans()
    {
        if (spans != local) {
            Heap_free(spans);
            Heap_free(breaks);
        }
        Heap_free(heapWidths);
    }
    ErrorNumber add(std::uint32_t from, std::uint32_t to, bool breaksAfter)
    {
        if (count == capacity) {
            const std::uint32_t grown = capacity * 2;
            auto* s = static_cast<FontSpan*>(Heap_alloc(grown * sizeof(FontSpan)));
            auto* b = static_cast<bool*>(Heap_alloc(grown * sizeof(bool)));
            if (s == nullptr || b == nullptr) {
                Heap_free(s);
                Heap_free(b);
                return Err_outOfMemory;
            }
            std::memcpy(s, spans, count * sizeof(FontSpan));
            std::memcpy(b, breaks, count * sizeof(bool));
            if (spans != local) {
                Heap_free(spans);
                Heap_free(breaks);
            }
            spans = s;
            breaks = b;
            capacity = grown;
        }
        spans[count] = {from, to};
        breaks[count] = breaksAfter;
        ++count;
        return Err_none;
    }
    // Room for a width of each span.
    ErrorNumber widthsFor(std::int32_t** out)
    {
        *out = localWidths;
        if (count <= inPlace)
            return Err_none;
        heapWidths = static_cast<std::int32_t*>(Heap_alloc(count * sizeof(std::int32_t)));
        *out = heapWidths;
        return heapWidths != nullptr ? Err_none : Err_outOfMemory;
    }
};

ErrorNumber measureText(ContentWidths* m, Umo_Node* node, const LayoutBox* box)
{
    auto* t = reinterpret_cast<Umo_TextNode*>(node);
    if (t->chars == nullptr || t->length == 0)
        return Err_none;
    std::uint32_t ws = LayoutBox_getKeyword(box, UmoProp_whiteSpace);
    bool pre = ws == UmoKw_pre || ws == LayoutKw_reflowPre;
    bool nowrap = ws == UmoKw_nowrap;
    bool collapsible = !pre;
    m->whiteSpace = pre ? UmoKw_pre : nowrap ? UmoKw_nowrap : UmoKw_normal;

    // A terminated copy: line breaking reads up to the terminator, and
    // text-transform works on it in place.
    // A cell's text is mostly short: copied on the stack.
    std::uint32_t n = t->length;
    char16_t local[64];
    char16_t* text = local;
    if (n >= std::size(local)) {
        text = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
        if (text == nullptr)
            return Err_outOfMemory;
    }
    std::memcpy(text, t->chars, n * sizeof(char16_t));
    text[n] = 0;
    struct Guard {
        char16_t* p;
        const char16_t* local;
        ~Guard()
        {
            if (p != local)
                Heap_free(p);
        }
    } guard{text, local};
    const char16_t* view = text;
    char16_t* copy = nullptr;
    // Transformed as the lines show it: a word another run began goes on.
    ERR_TRY(Text_transform(box, 0, &view, n, &copy, m->caseBefore));
    m->caseBefore = TextCase_carry(m->caseBefore, t->chars, n);

    TextStyle style;
    ERR_TRY(TextStyleSeed_get(m->flow->tableCarry != nullptr ? &m->flow->tableCarry->seed : nullptr,
                              m->flow->context, box, &style));
    if (pre)
        style.runFlags &= ~static_cast<std::uint32_t>(RunFlag_collapseSpace);

    std::uint32_t from = 0;
    if (collapsible && m->afterSpace)
        while (from < n && UStr_isSpace(text[from]))
            ++from;
    if (from == n)
        return Err_none;
    std::uint32_t to = n;
    if (collapsible)
        while (to > from && UStr_isSpace(text[to - 1]))
            --to;
    bool endsWithSpace = to < n;

    if (pre) {
        // Segments are the lines; the longest line is also the maximum.
        std::uint32_t i = from;
        while (i <= to) {
            std::uint32_t j = i;
            while (j < to && text[j] != u'\n' && text[j] != u'\r')
                ++j;
            std::int32_t w = 0;
            ERR_TRY(measure(style, text + i, j - i, &w));
            ContentWidths_addToRun(m, w);
            ContentWidths_addToLine(m, w);
            if (j >= to)
                break;
            m->run = 0;
            m->line = 0;
            i = j + 1;
            if (text[j] == u'\r' && i < to && text[i] == u'\n')
                ++i;
        }
        m->afterSpace = endsWithSpace;
        return Err_none;
    }

    // The parts measured, in one call: the whole text (span 0), each word
    // the lines may break after (a word that is the whole text is span 0),
    // and the space the text ends with. breaks[k]: word k breaks the run.
    WordSpans words;
    ERR_TRY(words.add(from, to, false));
    const bool wraps = !(nowrap && m->cellWidth == 0);
    if (wraps) {
        std::uint32_t i = from;
        std::uint32_t steps = 0;
        while (i < to) {
            if (++steps % 4096 == 0)
                sched_yield();
            std::uint32_t j = i;
            int more = LineBreak_next(text, to, &j);
            if (more == 0)
                j = to;
            if (j <= i)
                j = i + 1;
            std::uint32_t end = j;
            while (end > i && UStr_isSpace(text[end - 1]))
                --end;
            const bool breaks = j < to || endsWithSpace;
            if (i == from && end == to)
                words.breaks[0] = breaks;
            else
                ERR_TRY(words.add(i, end, breaks));
            i = j;
            while (i < to && UStr_isSpace(text[i]))
                ++i;
        }
    }
    // The ending space as a lone " " measures: a space of the text when it
    // is one, else the string.
    const bool spaceInText = endsWithSpace && text[to] == u' ';
    if (spaceInText)
        ERR_TRY(words.add(to, to + 1, false));
    std::int32_t* widths = nullptr;
    ERR_TRY(words.widthsFor(&widths));
    const TextRunStyle runStyle = {style.size, style.runFlags, &style.decoration, style.letterSpacing,
                                   style.wordSpacing};
    ERR_TRY(FontEngine_measureSpans(style.instance, &runStyle, text, words.spans, words.count, widths, nullptr));
    ContentWidths_addToLine(m, widths[0]);
    const std::uint32_t wordsEnd = words.count - (spaceInText ? 1 : 0);
    if (!wraps) {
        ContentWidths_addToRun(m, widths[0]);
    } else {
        for (std::uint32_t k = 0; k < wordsEnd; ++k) {
            // Span 0 is a word only when it is the whole text's one word.
            if (k == 0 && wordsEnd > 1)
                continue;
            ContentWidths_addToRun(m, widths[k]);
            if (words.breaks[k])
                ContentWidths_breakRun(m);
        }
    }
    if (endsWithSpace) {
        std::int32_t space = 0;
        if (spaceInText)
            space = widths[words.count - 1];
        else
            ERR_TRY(measure(style, u" ", 1, &space));
        ContentWidths_addToLine(m, space);
    }
    m->afterSpace = endsWithSpace;
    return Err_none;
}

ErrorNumber measureNestedTable(ContentWidths* m, Umo_Node* node, LayoutBox* box, bool floated)
{
    TableGrid grid{};
    ErrorNumber e = Table_prepare(&grid, m->flow, node, box);
    std::int32_t minimum = grid.minWidth, maximum = grid.maxWidth;
    std::int32_t w = 0;
    if (widthOf(box, &w) && w > 0) {
        minimum = std::max(minimum, w);
        maximum = std::max(maximum, w);
    }
    bool tooDeep = grid.tooDeep;
    TableGrid_free(&grid);
    Table_releaseRecords(m->flow, node);
    ERR_TRY(e);
    if (tooDeep) {
        m->stopped = true;
        return Err_none;
    }
    if (!floated)
        newLine(m);
    ContentWidths_addToRun(m, minimum);
    ContentWidths_addToLine(m, maximum);
    if (!floated)
        newLine(m);
    else
        ContentWidths_breakRun(m);
    return Err_none;
}

// The width a form control element takes by itself; *shown false for a
// control with nothing to show.
ErrorNumber controlWidth(LayoutFlow* flow, Umo_Node* node, LayoutBox* box, std::int32_t* width, bool* shown)
{
    *width = 0;
    *shown = false;
    Rect placed{0, 0, 0, 0};
    ItemList* scratch = ItemList_create();
    if (scratch == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = FormItem_createTree(flow->context, node, box, &placed, 0x7FFFFFFF, 0x7FFFFFFF, scratch, 0);
    ItemList_freeItems(scratch);
    ItemList_free(scratch);
    if (e == Err_layoutNoItem)
        return Err_none;
    ERR_TRY(e);
    *width = placed.x1 - placed.x0;
    *shown = true;
    return Err_none;
}

ErrorNumber measureElement(ContentWidths* m, Umo_Node* node, LayoutBox* box)
{
    std::uint32_t display = LayoutBox_getKeyword(box, UmoProp_display);
    if (display == 0)
        return Err_none;
    if (LayoutBox_getKeyword(box, UmoProp_engine112) == 184) {
        m->run = 0;
        m->line = 0;
        m->afterSpace = true;
        m->caseBefore = 0;
        return Err_none;
    }
    bool floated = LayoutBox_isEither(box, UmoProp_float, UmoKw_left, UmoKw_right) != 0;
    switch (display) {
    case UmoKw_inline: {
        // The inline box's margins, borders and paddings take room in the
        // line before its first word and after its last, as the line
        // layout draws them.
        EdgeSet margins{}, borders{}, paddings{};
        (void)LayoutBox_getHorizontalEdges(box, &margins, &borders, &paddings, LayoutBox_noBase);
        std::int32_t start = sat(static_cast<std::int64_t>(margins.left) + borders.left + paddings.left);
        std::int32_t end = sat(static_cast<std::int64_t>(margins.right) + borders.right + paddings.right);
        if (start != 0) {
            ContentWidths_addToLine(m, start);
            ContentWidths_addToRun(m, start);
        }
        ERR_TRY(ContentWidths_walk(m, node, box));
        if (end != 0) {
            ContentWidths_addToLine(m, end);
            ContentWidths_addToRun(m, end);
        }
        return Err_none;
    }
    case UmoKw_runIn:
    case UmoKw_block:
    case UmoKw_compact:
    case UmoKw_listItem: {
        if (std::int32_t w = 0; floated && widthOf(box, &w) && w > 0) {
            // A float of a given width takes that width (its border box)
            // and its margins, whatever it holds, beside what went before
            // on the line.
            std::int32_t ml = 0, mr = 0;
            (void)LayoutBox_getLength(box, UmoProp_marginLeft, &ml);
            (void)LayoutBox_getLength(box, UmoProp_marginRight, &mr);
            w = sat(static_cast<std::int64_t>(w) + std::max(ml, 0) + std::max(mr, 0));
            ContentWidths_breakRun(m);
            ContentWidths_addToLine(m, w);
            ContentWidths_addToRun(m, w);
            ContentWidths_breakRun(m);
            m->afterSpace = false;
            return Err_none;
        }
        if (floated)
            ContentWidths_breakRun(m);
        else
            newLine(m);
        EdgeSet margins{}, borders{}, paddings{};
        (void)LayoutBox_getHorizontalEdges(box, &margins, &borders, &paddings, LayoutBox_noBase);
        std::int64_t extra = static_cast<std::int64_t>(margins.left) + margins.right + borders.left + borders.right +
                             paddings.left + paddings.right;
        std::int32_t saved = m->indent;
        m->indent = sat(m->indent + extra);
        // A block's text starts its own words; beside a float the text
        // around it goes on as if the float were not there.
        char16_t caseBefore = m->caseBefore;
        m->caseBefore = 0;
        ErrorNumber e = ContentWidths_walk(m, node, box);
        m->indent = saved;
        m->caseBefore = caseBefore;
        ERR_TRY(e);
        if (floated)
            ContentWidths_breakRun(m);
        else
            newLine(m);
        return Err_none;
    }
    case UmoKw_table:
    case UmoKw_inlineTable:
        return measureNestedTable(m, node, box, floated);
    case 173:
    case 174: {
        std::int32_t w = 0;
        bool breaks = floated || m->cellWidth != 0;
        if (breaks)
            ContentWidths_breakRun(m);
        if (widthOf(box, &w) && w > 0) {
            if (display == 173) {
                // A picture's margins, borders and paddings lie around it.
                EdgeSet margins{}, borders{}, paddings{};
                (void)LayoutBox_getHorizontalEdges(box, &margins, &borders, &paddings, LayoutBox_noBase);
                w = sat(static_cast<std::int64_t>(w) + margins.left + margins.right + borders.left + borders.right +
                        paddings.left + paddings.right);
            }
            ContentWidths_addToLine(m, w);
            ContentWidths_addToRun(m, w);
            m->afterSpace = false;
        } else {
            ERR_TRY(ContentWidths_walk(m, node, box));
        }
        if (breaks)
            ContentWidths_breakRun(m);
        return Err_none;
    }
    case 175: {
        std::int32_t w = 0;
        bool shown = false;
        ERR_TRY(controlWidth(m->flow, node, box, &w, &shown));
        if (!shown)
            return Err_none;
        std::int32_t ml = 0, mr = 0;
        (void)LayoutBox_getLength(box, UmoProp_marginLeft, &ml);
        (void)LayoutBox_getLength(box, UmoProp_marginRight, &mr);
        w = sat(static_cast<std::int64_t>(w) + ml + mr);
        ContentWidths_breakRun(m);
        ContentWidths_addToLine(m, w);
        ContentWidths_addToRun(m, w);
        if (m->whiteSpace == UmoKw_normal || m->cellWidth != 0)
            ContentWidths_breakRun(m);
        m->afterSpace = false;
        return Err_none;
    }
    default:
        return Err_none;
    }
}

}  // namespace

int ContentWidths_init(ContentWidths* m, LayoutFlow* flow, const LayoutBox* box)
{
    *m = ContentWidths{};
    m->flow = flow;
    m->document = flow->document;
    m->whiteSpace = UmoKw_normal;
    m->afterSpace = true;
    std::int32_t w = 0;
    bool hasWidth = widthOf(box, &w) && w > 0;
    if (hasWidth && LayoutBox_getKeyword(box, UmoProp_display) == UmoKw_tableCell)
        m->cellWidth = 1;
    return hasWidth ? 1 : 0;
}

void ContentWidths_addToLine(ContentWidths* m, std::int32_t w)
{
    m->line = sat(static_cast<std::int64_t>(m->line) + w);
    m->maximum = std::max(m->maximum, sat(static_cast<std::int64_t>(m->indent) + m->line));
}

void ContentWidths_addToRun(ContentWidths* m, std::int32_t w)
{
    m->run = sat(static_cast<std::int64_t>(m->run) + w);
    m->minimum = std::max(m->minimum, sat(static_cast<std::int64_t>(m->indent) + m->run));
}

void ContentWidths_breakRun(ContentWidths* m)
{
    if (!isNowrapCell(m))
        m->run = 0;
}

ErrorNumber ContentWidths_walk(ContentWidths* m, Umo_Node* node, LayoutBox* box)
{
    if (m->stopped)
        return Err_none;
    if (Layout_stackGuard(m->flow)) {
        m->stopped = true;
        return Err_none;
    }
    // The element's own width: with visible overflow it counts and the
    // content is still measured; otherwise it stands for the content.
    std::int32_t w = 0;
    if (widthOf(box, &w) && w > 0 && LayoutBox_getKeyword(box, UmoProp_display) != UmoKw_tableCell) {
        std::int32_t at = sat(static_cast<std::int64_t>(m->indent) + w);
        m->minimum = std::max(m->minimum, at);
        m->maximum = std::max(m->maximum, at);
        std::uint32_t overflow = LayoutBox_getKeyword(box, UmoProp_overflow);
        if (overflow != 0 && overflow != UmoKw_visible)
            return Err_none;
    }
    LayoutBox* level = box;
    LayoutBox_addRef(level);
    ErrorNumber e = Err_none;
    for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr && e == Err_none && !m->stopped;
         child = Umo_Node_nextLink(child)) {
        std::uint32_t type = Umo_Node_getType(child);
        if (type == Umo_Node_text) {
            e = measureText(m, child, level);
        } else if (type == Umo_Node_style) {
            // A style node changes the style of the siblings after it.
            e = LayoutBox_cloneForWrite(&level, LayoutFlow_stylePool(m->flow));
            if (e == Err_none)
                e = LayoutBox_setProperty(level, Umo_Node_propertyPayload(child));
        } else if (type == Umo_Node_image || type == Umo_Node_reference) {
            MaxCounter lo{}, hi{};
            TableMeasureState state{m->flow->context, &lo, &hi};
            InlineEntry entry{};
            entry.box = level;
            entry.node = child;
            e = ImageItem_measureForTable(&state, &entry);
            std::int32_t iw = MaxCounter_max(&hi);
            if (e == Err_none && iw > 0) {
                ContentWidths_addToLine(m, iw);
                ContentWidths_addToRun(m, iw);
                m->afterSpace = false;
            }
        } else if (type == Umo_Node_group) {
            LayoutBox* childBox = nullptr;
            e = LayoutBox_createPooled(m->document, &childBox, LayoutFlow_stylePool(m->flow), level, child);
            if (e == Err_none)
                e = measureElement(m, child, childBox);
            LayoutBox_release(childBox);
        }
    }
    LayoutBox_release(level);
    ERR_TRY(e);
    if (LayoutBox_getKeyword(box, UmoProp_whiteSpace) == UmoKw_nowrap && widthOf(box, &w) && w > 0)
        m->minimum = std::max(m->minimum, w);
    return Err_none;
}

ErrorNumber Layout_measureBlock(LayoutFlow* flow, Umo_Node* node, LayoutBox* box, std::int32_t* minimum,
                                std::int32_t* maximum)
{
    if (LayoutBox_getKeyword(box, UmoProp_display) == 175) {
        // A form control laid out as a block (floated): its own width.
        std::int32_t w = 0;
        bool shown = false;
        ERR_TRY(controlWidth(flow, node, box, &w, &shown));
        *minimum = *maximum = std::max(w, 0);
        return Err_none;
    }
    ContentWidths m;
    (void)ContentWidths_init(&m, flow, box);
    ERR_TRY(ContentWidths_walk(&m, node, box));
    *minimum = std::max(m.minimum, 0);
    *maximum = std::max(std::max(m.maximum, m.minimum), 0);
    return Err_none;
}
