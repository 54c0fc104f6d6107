// The text dump of laid-out pages (used by "nimbo layout" and the tests).
#include "engine/layout/layout_dump.h"

#include <cstdio>
#include <string>

#include "engine/document/page_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/sheet_layout.h"

namespace {

// 16.16 inches as thousandths of an inch, rounded.
long milli(std::int32_t v)
{
    // Widened to 64 bits first, because a 32-bit product would overflow from about 33 inches up.
    std::int64_t t = static_cast<std::int64_t>(v) * 1000;
    // Negative values are negated, rounded and negated back, so halves go away from zero on both
    // sides: 4096 is 62.5 and prints as 63, and -4096 prints as -63, where adding and shifting
    // directly would give -62.
    return static_cast<long>(t >= 0 ? (t + 0x8000) >> 16 : -((-t + 0x8000) >> 16));
}

// Appends UTF-16 text as UTF-8, escaped so that it can stand between double quotes on a single
// dump line: quotes and backslashes get a backslash, and characters below 0x20, newlines included,
// become \x and two hex digits.
void appendUtf8(std::string& out, const char16_t* text, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t c = text[i];
        // The test of i + 1 comes before the reads of text[i + 1], as the text is bounded by its
        // length and not by a terminator.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// The writer gets a pointer into line, often a temporary string, so it has to copy whatever it
// wants to keep after it returns.
void emit(LayoutDumpWriter writer, void* data, const std::string& line)
{
    writer(data, line.data(), line.size());
}

// The offset is added before rounding, so a printed edge is the rounded sum and not the sum of two
// rounded values.
std::string rectText(const Rect& r, std::int32_t dx, std::int32_t dy)
{
    char b[96];
    std::snprintf(b, sizeof b, "%ld %ld %ld %ld", milli(r.x0 + dx), milli(r.y0 + dy), milli(r.x1 + dx),
                  milli(r.y1 + dy));
    return b;
}

// The lines of text items run on while items follow each other on one
// baseline.
struct DumpLine {
    LayoutDumpWriter writer;
    void* data;
    bool inLine;
    std::int32_t baseline;
    std::int32_t dx, dy;  // added to the items' own offsets (those a sheet makes on demand)
};

void dumpText(const RenderItem* item, DumpLine& d)
{
    const auto* t = reinterpret_cast<const TextItem*>(item);
    const std::int32_t dy = item->dy + d.dy;
    // Starts a new line when the baseline differs from the previous text's or another item came
    // between. Baselines are compared in exact 16.16 units, so two that print the same number can
    // still be two lines, and a return to an earlier baseline prints it again.
    if (!d.inLine || dy != d.baseline) {
        char b[96];
        d.baseline = dy;
        d.inLine = true;
        std::snprintf(b, sizeof b, "  line %ld", milli(d.baseline));
        emit(d.writer, d.data, b);
    }
    std::string line = "    text " + std::to_string(milli(item->dx + d.dx)) + " w " +
                       std::to_string(milli(item->box.x1 - item->box.x0));
    if ((item->flags & ItemFlag_hidden) != 0)
        line += " hidden";
    line += " \"";
    appendUtf8(line, t->text, t->length);
    line += '"';
    emit(d.writer, d.data, line);
}

// The callback for SheetCellsItem_walk. data is the DumpLine of dumpItems, so the running line
// carries over from call to call and cells on one baseline share one line heading.
void dumpMadeText(const RenderItem* item, void* data)
{
    if (LayoutItem_is(item, &TextItem_class))
        dumpText(item, *static_cast<DumpLine*>(data));
}

ErrorNumber dumpItems(RenderItem* item, LayoutDumpWriter writer, void* data)
{
    DumpLine d{writer, data, false, 0, 0, 0};
    for (; item != nullptr; item = item->next) {
        char b[96];
        if (LayoutItem_is(item, &TextItem_class)) {
            dumpText(item, d);
            continue;
        }
        if (LayoutItem_is(item, &SheetCellsItem_class)) {
            // The sheet's rows, all made, as the text items they are.
            d.dx = item->dx;
            d.dy = item->dy;
            ErrorNumber e = SheetCellsItem_walk(item, dumpMadeText, &d);
            // Back to zero, or the sheet's offset would also shift the text items that follow it
            // in the list.
            d.dx = d.dy = 0;
            ERR_TRY(e);
            continue;
        }
        // Whatever is neither text nor sheet cells ends the running line, so text after a box gets
        // a new heading even on the same baseline.
        d.inLine = false;
        if (LayoutItem_is(item, &BoxItem_class)) {
            const auto* box = reinterpret_cast<const BoxItem*>(item);
            std::string line = "  box " + rectText(item->box, item->dx, item->dy);
            // Only a solid background has a colour to print; for a gradient or an image the value
            // holds a pointer, which is no use in a dump that gets compared.
            if (box->background.kind == Paint_solid) {
                std::snprintf(b, sizeof b, " bg %08x", static_cast<unsigned>(box->background.value));
                line += b;
            }
            const BorderSide* sides[4] = {&box->left, &box->top, &box->bottom, &box->right};
            // Has to keep the order of sides, since one index reads both arrays.
            const char* names[4] = {"left", "top", "bottom", "right"};
            for (int i = 0; i < 4; ++i) {
                if (sides[i]->style == 0 || sides[i]->width == 0)
                    continue;
                std::snprintf(b, sizeof b, " %s %u/%ld", names[i], sides[i]->style, milli(sides[i]->width));
                line += b;
            }
            emit(writer, data, line);
            continue;
        }
        if (LayoutItem_is(item, &ClipItem_class)) {
            const auto* c = reinterpret_cast<const ClipItem*>(item);
            if (c->kind == ClipItem_end)
                emit(writer, data, "  clip end");
            else if (c->active == 0)
                emit(writer, data, "  clip none");
            else
                emit(writer, data, "  clip " + rectText(c->rect, item->dx, item->dy));
            continue;
        }
        emit(writer, data, "  item " + rectText(item->box, item->dx, item->dy));
    }
    return Err_none;
}

// A page's records. Only a content record holds display items: an
// embedded view's record holds the node of the document it shows, and a
// group's the first of its own records.
ErrorNumber dumpPages(const Umo_Page* page, LayoutDumpWriter writer, void* data)
{
    for (; page != nullptr; page = page->next) {
        char b[128];
        std::snprintf(b, sizeof b, "page %d.%d rect %s", page->page, page->subIndex,
                      rectText(page->rect, 0, 0).c_str());
        emit(writer, data, b);
        switch (page->kind) {
        case Umo_Page_content:
            ERR_TRY(dumpItems(static_cast<RenderItem*>(page->items), writer, data));
            break;
        case Umo_Page_embeddedView:
            emit(writer, data, "  embedded view");
            break;
        case Umo_Page_group:
            // A group's records print right after the group's own heading, at the same indent as
            // other pages.
            ERR_TRY(dumpPages(static_cast<const Umo_Page*>(page->items), writer, data));
            break;
        default:
            break;
        }
    }
    return Err_none;
}

}  // namespace

ErrorNumber LayoutDump_write(Umo_Document* document, LayoutDumpWriter writer, void* data)
{
    Umo_PageEntryHold first;
    ErrorNumber e = Umo_PageList_getAt(&first, document, 0, 0);
    // A document without a first page gives an empty dump, not a failure.
    if (e == Err_pageNotFound)
        return Err_none;
    if (e != Err_none)
        return e;
    for (Umo_PageEntry* entry = first.get(); entry != nullptr; entry = Umo_PageList_next(entry)) {
        ERR_TRY(dumpPages(entry->page, writer, data));
    }
    return Err_none;
}
