// Layout speed: a plain-text document (one preformatted flow of 80-column
// lines, 256 KB to 2 MB) and documents of 1,250 to 10,000 wrapped paragraphs,
// laid out cold (a new document: fonts, styles and pages made) and again
// (relayout of the same tree). The counters give, for the first layout in
// the process, the resident memory the laid-out pages still hold after it
// (held_MB) and the most the pass had resident at once above what the
// document took before it (layout_peak_MB), besides the process's peak
// resident size. Freed memory is reused by later passes, so the memory
// figures are only a case's own when the case runs in a process of its own:
// bench/layout_bench.sh runs every case that way.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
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

void setStyle(Umo_Document* doc, Umo_Node* g, std::initializer_list<Umo_Property> props)
{
    Umo_Rule* rule = nullptr;
    if (Umo_Rule_create(&rule) != 0)
        std::abort();
    for (const Umo_Property& p : props)
        if (Umo_Rule_addProperty(rule, &p) != 0)
            std::abort();
    if (Umo_writeLock(doc) != 0 || Umo_Group_putRuleSlot(doc, g, 2, rule) != 0)
        std::abort();
    Umo_writeUnlock(doc);
}

struct Doc {
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    Umo_Node* flow = nullptr;
    ~Doc()
    {
        Umo_Node_release(doc, flow);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
};

Umo_Node* makeFlow(Doc& d, bool pre)
{
    if (Umo_Document_create(BenchEngine_shared(), &d.doc, &d.root) != 0 || Umo_Document_setKind(d.doc, Umo_DocKind_html) != 0)
        std::abort();
    Umo_Node* flow = nullptr;
    if (Umo_Node_create(d.doc, d.root, Umo_Insert_lastChild, 1, &flow) != 0)
        std::abort();
    if (pre)
        setStyle(d.doc, flow, {BenchEngine_prop(UmoProp_display, UmoKw_block), BenchEngine_prop(UmoProp_whiteSpace, UmoKw_pre)});
    else
        setStyle(d.doc, flow, {BenchEngine_prop(UmoProp_display, UmoKw_block)});
    if (Umo_Group_setRuleProperty(d.doc, flow, UmoProp_fontFamily, pre ? u"DejaVu Sans Mono" : u"DejaVu Sans") != 0)
        std::abort();
    d.flow = flow;
    return flow;
}

// One flow with bytes of 80-column text lines (ASCII: one byte a character).
void buildPlainText(Doc& d, std::size_t bytes)
{
    Umo_Node* flow = makeFlow(d, true);
    static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    std::u16string text;
    text.reserve(bytes);
    std::size_t line = 0;
    for (unsigned i = 0; text.size() < bytes; ++i) {
        const char* w = words[i % 8];
        std::size_t n = std::char_traits<char>::length(w);
        if (line + n + 1 > 79) {
            text += u'\n';
            line = 0;
        }
        for (std::size_t k = 0; k < n; ++k)
            text += static_cast<char16_t>(w[k]);
        text += u' ';
        line += n + 1;
    }
    if (Umo_Node_createText(d.doc, flow, Umo_Insert_lastChild, nullptr, text.data(),
                            static_cast<std::uint32_t>(text.size())) != 0)
        std::abort();
}

// paragraphs blocks of about 200 characters each.
void buildParagraphs(Doc& d, int paragraphs)
{
    Umo_Node* flow = makeFlow(d, false);
    const std::u16string text =
        u"The quick brown fox jumps over the lazy dog while the sphinx of black quartz judges my vow; pack my box "
        u"with five dozen liquor jugs and watch the jaunty zebras vex the quick wizards of the night.";
    for (int i = 0; i < paragraphs; ++i) {
        Umo_Node* p = nullptr;
        if (Umo_Node_create(d.doc, flow, Umo_Insert_lastChild, 1, &p) != 0)
            std::abort();
        setStyle(d.doc, p, {BenchEngine_prop(UmoProp_display, UmoKw_block), BenchEngine_prop(UmoProp_marginBottom, UmoType_length, 6553)});
        if (Umo_Node_createText(d.doc, p, Umo_Insert_lastChild, nullptr, text.data(),
                                static_cast<std::uint32_t>(text.size())) != 0)
            std::abort();
        Umo_Node_release(d.doc, p);
    }
}

void layoutOnce(Umo_Document* doc)
{
    Umo_readLock(doc);
    ErrorNumber e = Layout_document(doc);
    Umo_readUnlock(doc);
    if (e != 0)
        std::abort();
}

// Resident bytes now (/proc/self/statm), and the peak since the last
// resetPeak (VmHWM, which writing 5 to /proc/self/clear_refs brings down to
// the present size). The engine heap takes its blocks from the system, not
// from malloc, so only the process's resident size sees it.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t peakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) << 10;
    return 0;
}

struct FirstPass {
    bool done = false;
    std::size_t held = 0, peak = 0;
};
FirstPass g_first;

// The layout, measured when it is the first in the process.
void layoutMeasured(Umo_Document* doc)
{
    if (g_first.done) {
        layoutOnce(doc);
        return;
    }
    resetPeak();
    std::size_t before = residentBytes();
    layoutOnce(doc);
    std::size_t after = residentBytes(), peak = std::max(peakBytes(), after);
    g_first = {true, after > before ? after - before : 0, peak > before ? peak - before : 0};
}

void report(benchmark::State& state)
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["held_MB"] = static_cast<double>(g_first.held) / (1 << 20);
    state.counters["layout_peak_MB"] = static_cast<double>(g_first.peak) / (1 << 20);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

template <typename Build>
void cold(benchmark::State& state, Build build)
{
    for (auto _ : state) {
        state.PauseTiming();
        Doc d;
        build(d);
        state.ResumeTiming();
        layoutMeasured(d.doc);
        state.PauseTiming();
        // Closing the document is not part of the layout.
        d.~Doc();
        new (&d) Doc;
        state.ResumeTiming();
    }
    report(state);
}

// The first layout of the tree is measured; the timed ones lay it out again.
template <typename Build>
void relayout(benchmark::State& state, Build build)
{
    Doc d;
    build(d);
    layoutMeasured(d.doc);
    for (auto _ : state)
        layoutOnce(d.doc);
    report(state);
}

void BM_PlainTextCold(benchmark::State& state)
{
    cold(state, [&](Doc& d) { buildPlainText(d, static_cast<std::size_t>(state.range(0)) << 10); });
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 10));
}
void BM_PlainTextRelayout(benchmark::State& state)
{
    relayout(state, [&](Doc& d) { buildPlainText(d, static_cast<std::size_t>(state.range(0)) << 10); });
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 10));
}
void BM_ParagraphsCold(benchmark::State& state)
{
    cold(state, [&](Doc& d) { buildParagraphs(d, static_cast<int>(state.range(0))); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_ParagraphsRelayout(benchmark::State& state)
{
    relayout(state, [&](Doc& d) { buildParagraphs(d, static_cast<int>(state.range(0))); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_PlainTextCold)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextRelayout)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphsCold)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphsRelayout)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
