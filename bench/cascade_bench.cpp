// Cascade speed on a large real page (Python's library manual page of the
// built-in types, about 700 KB with its three linked style sheets): the
// computed style of every element, with each element's rules looked up by its
// id, class and tag keys, and with every rule of the sheets tested against
// every element (the lookup before rule keys). The counter gives the
// elements styled per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_engine.h"
#include "engine/engine.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/layout/cascade.h"
#include "engine/layout/layout_box.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/ui_loop.h"

namespace {

constexpr char k_page[] = "/usr/share/doc/python3.11/html/library/stdtypes.html";

EngineContext* g_ctx = nullptr;
Umo_Document* g_doc = nullptr;
Umo_Node* g_root = nullptr;

void start()
{
    if (g_ctx != nullptr)
        return;
    g_ctx = BenchEngine_start("torvex-cascade-bench");
    Url* url = nullptr;
    VfsHandle* stream = nullptr;
    const char16_t* mime = nullptr;
    Importer* importer = nullptr;
    if (Umo_Document_create(g_ctx, &g_doc, &g_root) != 0 || Url_fromSystemPath(k_page, &url) != 0 ||
        Vfs_open(url, VfsOpen_read, &stream, nullptr, g_ctx) != 0 ||
        Importer_choose(g_ctx, stream, &mime, &importer) != 0 ||
        importer->load(g_ctx, importer, nullptr, stream, g_doc, g_root) != 0)
        std::abort();
    Url_destroy(url);
}

// Computes the style of node's element subtree under parent; counts elements.
void styleTree(Umo_Node* node, LayoutBox* parent, long* elements)
{
    if (!Umo_Node_isGroup(node))
        return;
    LayoutBox* box = nullptr;
    if (LayoutBox_create(g_doc, &box, parent, node) != 0)
        std::abort();
    ++*elements;
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c))
        styleTree(c, box, elements);
    LayoutBox_release(box);
}

void cascade(benchmark::State& state, int linear)
{
    start();
    LayoutStyle_setLinearScan(linear);
    long elements = 0;
    for (auto _ : state) {
        elements = 0;
        Umo_readLock(g_doc);
        styleTree(g_root, nullptr, &elements);
        Umo_readUnlock(g_doc);
    }
    LayoutStyle_setLinearScan(0);
    state.counters["elements"] = static_cast<double>(elements);
}

void BM_CascadeKeyed(benchmark::State& state)
{
    cascade(state, 0);
}
void BM_CascadeFullScan(benchmark::State& state)
{
    cascade(state, 1);
}

BENCHMARK(BM_CascadeKeyed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeFullScan)->Unit(benchmark::kMillisecond);

}  // namespace
