// One unbreakable word of 2, 4 and 8 million characters laid out in a
// wrapped paragraph (line filling) and in a table cell (the width pass
// first): the time per character stays flat as the word grows, since finding
// the word's end looks no further than the run at hand.
#include <benchmark/benchmark.h>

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
    Doc()
    {
        if (Umo_Document_create(BenchEngine_shared(), &doc, &root) != 0 || Umo_Document_setKind(doc, Umo_DocKind_html) != 0)
            std::abort();
    }
    ~Doc()
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
    Umo_Node* element(Umo_Node* parent, std::initializer_list<Umo_Property> props)
    {
        Umo_Node* g = nullptr;
        Umo_Rule* rule = nullptr;
        if (Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1, &g) != 0 || Umo_Rule_create(&rule) != 0)
            std::abort();
        for (const Umo_Property& p : props)
            if (Umo_Rule_addProperty(rule, &p) != 0)
                std::abort();
        if (Umo_writeLock(doc) != 0 || Umo_Group_putRuleSlot(doc, g, 2, rule) != 0)
            std::abort();
        Umo_writeUnlock(doc);
        return g;
    }
};

// A flow holding the word, in a table cell when inTable is set.
void build(Doc& d, std::size_t characters, bool inTable)
{
    Umo_Node* flow = d.element(d.root, {BenchEngine_prop(UmoProp_display, UmoKw_block)});
    if (Umo_Group_setRuleProperty(d.doc, flow, UmoProp_fontFamily, u"DejaVu Sans") != 0)
        std::abort();
    Umo_Node* holder = flow;
    Umo_Node* table = nullptr;
    Umo_Node* row = nullptr;
    if (inTable) {
        table = d.element(flow, {BenchEngine_prop(UmoProp_display, UmoKw_table)});
        row = d.element(table, {BenchEngine_prop(UmoProp_display, UmoKw_tableRow)});
        holder = d.element(row, {BenchEngine_prop(UmoProp_display, UmoKw_tableCell)});
    }
    const std::u16string word(characters, u'x');
    if (Umo_Node_createText(d.doc, holder, Umo_Insert_lastChild, nullptr, word.data(),
                            static_cast<std::uint32_t>(word.size())) != 0)
        std::abort();
    if (inTable) {
        Umo_Node_release(d.doc, holder);
        Umo_Node_release(d.doc, row);
        Umo_Node_release(d.doc, table);
    }
    Umo_Node_release(d.doc, flow);
    if (Umo_Document_propagateChanges(d.doc) != 0)
        std::abort();
}

void run(benchmark::State& state, bool inTable)
{
    const std::size_t characters = static_cast<std::size_t>(state.range(0)) << 20;
    Doc d;
    build(d, characters, inTable);
    for (auto _ : state) {
        Umo_readLock(d.doc);
        ErrorNumber e = Layout_document(d.doc);
        Umo_readUnlock(d.doc);
        if (e != 0)
            std::abort();
    }
    // Characters per second: flat when the layout is linear in the word.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(characters));
}

void BM_LongWordInParagraph(benchmark::State& state)
{
    run(state, false);
}
void BM_LongWordInTableCell(benchmark::State& state)
{
    run(state, true);
}

BENCHMARK(BM_LongWordInParagraph)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongWordInTableCell)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
