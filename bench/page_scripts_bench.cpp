// Pages with scripts: a page of 1,000 inline scripts and 10,000 elements
// with handler attributes loaded with the script host installed, against
// the same page loaded with scripts off (the goal: within 1.5 times). The
// scripts are short statements, as pages have them; the handlers only
// become records of their elements until an event runs them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_engine.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/engine.h"
#include "html/html_load.h"
#include "script/dom/script_host.h"

namespace {

const std::string& ScriptPage()
{
    static const std::string page = [] {
        std::string s = "<!DOCTYPE html><html><head><title>Scripts</title></head><body>\n<script>var n = 0;</script>\n";
        for (int i = 0; i < 10000; ++i) {
            const std::string k = std::to_string(i);
            s += "<p id=p" + k + " onclick=\"n += " + k + "; return false\" onmouseover=\"status = 'p" + k +
                 "'\">Paragraph " + k + " with <b>some</b> text.</p>\n";
            if (i % 10 == 0)
                s += "<script>n = n + " + k + "; var s" + k + " = 'item ' + n;</script>\n";
        }
        return s + "</body></html>\n";
    }();
    return page;
}

constexpr HtmlScriptHost k_host = {ScriptHost_attachDocument, ScriptHost_runScript, ScriptHost_setWriteCallback,
                                   ScriptHost_clearWriteCallback};

void Load(benchmark::State& state, bool scripts)
{
    EngineContext* ctx = BenchEngine_shared();
    const std::string& page = ScriptPage();
    for (auto _ : state) {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        if (Umo_Document_create(ctx, &doc, &root) != 0) {
            state.SkipWithError("no document");
            return;
        }
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 0, 0, u"utf-8"};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        settings.scriptsEnabled = scripts ? 1 : 0;
        settings.scriptHost = scripts ? &k_host : nullptr;
        if (HtmlParser_run(ctx, &settings, &source, doc, root) != 0)
            state.SkipWithError("the page did not load");
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_PageScriptsOn(benchmark::State& state)
{
    Load(state, true);
}
BENCHMARK(BM_PageScriptsOn)->Unit(benchmark::kMillisecond);

void BM_PageScriptsOff(benchmark::State& state)
{
    Load(state, false);
}
BENCHMARK(BM_PageScriptsOff)->Unit(benchmark::kMillisecond);

}  // namespace
