// Table layout speed and memory: generated tables of R rows by 8 columns
// (500 to 2,000 rows) and of N by N cells (25 to 100) with column and row
// spans and percentage widths, laid out again and again on the same tree.
// The cost should grow with the cells; items_per_second counts cells. The
// counters give the heap growth that the laid-out page holds, the largest
// heap growth seen during one layout, and the process's peak resident size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_engine.h"
#include "engine/engine.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/layout/layout.h"
#include "platform/ui_loop.h"

namespace {

struct Doc {
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ~Doc()
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }

    Umo_Node* element(Umo_Node* parent, std::initializer_list<Umo_Property> props)
    {
        Umo_Node* g = nullptr;
        if (Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g) != 0)
            std::abort();
        Umo_Rule* rule = nullptr;
        if (Umo_Rule_create(&rule) != 0)
            std::abort();
        for (const Umo_Property& p : props)
            if (Umo_Rule_addProperty(rule, &p) != 0)
                std::abort();
        if (Umo_writeLock(doc) != 0 || Umo_Group_putRuleSlot(doc, g, 2, rule) != 0)
            std::abort();
        Umo_writeUnlock(doc);
        return g;
    }
    void text(Umo_Node* parent, const std::u16string& s)
    {
        if (Umo_Node_createText(doc, parent, Umo_Insert_lastChild, nullptr, s.data(),
                                static_cast<std::uint32_t>(s.size())) != 0)
            std::abort();
    }
};

Umo_Node* makeTable(Doc& d)
{
    if (Umo_Document_create(BenchEngine_shared(), &d.doc, &d.root) != 0 || Umo_Document_setKind(d.doc, Umo_DocKind_html) != 0)
        std::abort();
    Umo_Node* flow = d.element(d.root, {BenchEngine_prop(UmoProp_display, UmoKw_block)});
    if (Umo_Group_setRuleProperty(d.doc, flow, UmoProp_fontFamily, u"DejaVu Sans") != 0)
        std::abort();
    Umo_Node* table = d.element(flow, {BenchEngine_prop(UmoProp_display, UmoKw_table),
                                       BenchEngine_prop(UmoProp_borderSpacingHorizontal, UmoType_length, 1365),
                                       BenchEngine_prop(UmoProp_borderSpacingVertical, UmoType_length, 1365)});
    Umo_Node_release(d.doc, flow);
    return table;
}

// rows x columns cells of short text; with spans, every 7th cell spans two
// columns, every 11th two rows, and every 10th cell of the first row has a
// width of 2 percent.
void buildTable(Doc& d, int rows, int columns, bool spans)
{
    Umo_Node* table = makeTable(d);
    static const char16_t* words[] = {u"cell", u"12.50", u"alpha beta", u"x", u"longer words here", u"7"};
    int n = 0;
    for (int r = 0; r < rows; ++r) {
        Umo_Node* row = d.element(table, {BenchEngine_prop(UmoProp_display, UmoKw_tableRow)});
        for (int c = 0; c < columns; ++c, ++n) {
            Umo_Node* cell = nullptr;
            if (spans && n % 7 == 3 && c + 1 < columns) {
                cell = d.element(row, {BenchEngine_prop(UmoProp_display, UmoKw_tableCell), BenchEngine_prop(97, UmoType_integer, 2)});
                ++c;
            } else if (spans && n % 11 == 5) {
                cell = d.element(row, {BenchEngine_prop(UmoProp_display, UmoKw_tableCell), BenchEngine_prop(98, UmoType_integer, 2)});
            } else if (spans && r == 0 && c % 10 == 0) {
                cell = d.element(row, {BenchEngine_prop(UmoProp_display, UmoKw_tableCell),
                                       BenchEngine_prop(UmoProp_width, UmoType_percent, 2 << 16)});
            } else {
                cell = d.element(row, {BenchEngine_prop(UmoProp_display, UmoKw_tableCell)});
            }
            d.text(cell, words[n % 6]);
            Umo_Node_release(d.doc, cell);
        }
        Umo_Node_release(d.doc, row);
    }
    Umo_Node_release(d.doc, table);
}

std::size_t heapInUse()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void layoutOnce(Umo_Document* doc)
{
    Umo_readLock(doc);
    ErrorNumber e = Layout_document(doc);
    Umo_readUnlock(doc);
    if (e != 0)
        std::abort();
}

void run(benchmark::State& state, int rows, int columns, bool spans)
{
    Doc d;
    buildTable(d, rows, columns, spans);
    if (Umo_Document_propagateChanges(d.doc) != 0)
        std::abort();
    std::size_t before = heapInUse();
    layoutOnce(d.doc);
    std::size_t held = heapInUse() - before;
    for (auto _ : state)
        layoutOnce(d.doc);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["page_heap_MB"] = static_cast<double>(held) / (1 << 20);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows) * columns);
}

void BM_TableRowsBy8(benchmark::State& state)
{
    run(state, static_cast<int>(state.range(0)), 8, false);
}
void BM_TableSquareWithSpansAndPercentages(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    run(state, n, n, true);
}

BENCHMARK(BM_TableRowsBy8)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableSquareWithSpansAndPercentages)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
