// Pages that scripts build: 10,000 appendChild calls and 1,000 innerHTML
// writes of a 1 KB fragment, then one layout, against the same content
// loaded as static HTML and laid out once (the goal: within 2 times).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_engine.h"
#include "engine/document/document.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/engine.h"
#include "engine/layout/layout.h"
#include "html/html_load.h"
#include "script/dom/script_host.h"

namespace {

// Both page builders take their sizes from these two constants, which keeps the scripted and the
// static content equal.
constexpr int k_appends = 10000;
constexpr int k_writes = 1000;

// About 1 KB of markup: a heading line and paragraphs with inline elements.
const std::string& Fragment()
{
    static const std::string fragment = [] {
        // ScriptPage puts this text inside a single-quoted script string, so it must hold no
        // apostrophe, backslash or line break.
        std::string s = "<b>Section</b> of the page with a <i>little</i> markup and a <a href=x.html>link</a>.";
        while (s.size() < 1000)
            s += "<span>Some words of running text in a span.</span> ";
        return s;
    }();
    return fragment;
}

// Writes out the tree that ScriptPage's script builds: each paragraph holds its index as text, and
// each fragment sits in a div of its own. A change to one builder needs the same change in the
// other.
std::string StaticPage()
{
    std::string s = "<html><body><div id=list>";
    for (int i = 0; i < k_appends; ++i)
        s += "<p>" + std::to_string(i) + "</p>";
    s += "</div><div id=blocks>";
    for (int i = 0; i < k_writes; ++i)
        s += "<div>" + Fragment() + "</div>";
    return s + "</div></body></html>";
}

// The script element comes after both containers, so they already exist when it looks them up.
// Each new div is appended before its innerHTML is set, so every write goes to a node that is
// already in the document.
std::string ScriptPage()
{
    return "<html><body><div id=list></div><div id=blocks></div><script>"
           "var list = document.getElementById('list'), blocks = document.getElementById('blocks');"
           "for (var i = 0; i < " + std::to_string(k_appends) + "; i++) {"
           " var p = document.createElement('p'); p.appendChild(document.createTextNode('' + i));"
           " list.appendChild(p); }"
           "var fragment = '" + Fragment() + "';"
           "for (var j = 0; j < " + std::to_string(k_writes) + "; j++) {"
           " var d = document.createElement('div'); blocks.appendChild(d); d.innerHTML = fragment; }"
           "</script></body></html>";
}

// Initialised by position, so the order must follow the fields of HtmlScriptHost. It has static
// lifetime because the load settings keep only a pointer to it.
constexpr HtmlScriptHost k_host = {ScriptHost_attachDocument, ScriptHost_runScript, ScriptHost_setWriteCallback,
                                   ScriptHost_clearWriteCallback};

// Visitor for the tree walk: data points to the caller's std::size_t, which goes up by one per
// call. It always returns Err_none, so it never ends the walk with an error.
ErrorNumber countGroup(Umo_Node*, int*, int*, void* data)
{
    ++*static_cast<std::size_t*>(data);
    return Err_none;
}

// The elements of the document: both pages must hold the same content.
std::size_t elementCount(Umo_Document* doc)
{
    std::size_t count = 0;
    (void)Umo_Node_walkLocked(doc, countGroup, nullptr, &count, 1, Umo_Document_root(doc));
    return count;
}

// Each iteration takes a new document through parsing, any scripts, the element count, one layout
// and closing, all of it timed. The engine context is shared, so its start-up is not repeated.
void LoadAndLayout(benchmark::State& state, const std::string& page, bool scripts)
{
    EngineContext* ctx = BenchEngine_shared();
    for (auto _ : state) {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        if (Umo_Document_create(ctx, &doc, &root) != 0) {
            state.SkipWithError("no document");
            return;
        }
        // The document keeps its importer, as the engine's loads record it:
        // innerHTML parses through it.
        if (Umo_Document_setImporter(doc, ctx->scriptHost->htmlImporter) != 0)
            state.SkipWithError("no importer");
        // The source is made anew for each run, so reading starts at the beginning of the page. It
        // points into the page string, which the callers keep in a static.
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 0, 0, u"utf-8"};
        HtmlSource source = HtmlMemorySource_make(&memory);
        // The empty braces zero all other settings. The static page gets neither the script flag
        // nor a host.
        HtmlLoadSettings settings{};
        settings.scriptsEnabled = scripts ? 1 : 0;
        settings.scriptHost = scripts ? &k_host : nullptr;
        if (HtmlParser_run(ctx, &settings, &source, doc, root) != 0)
            state.SkipWithError("the page did not load");
        state.counters["elements"] = static_cast<double>(elementCount(doc));
        // Layout runs under the document's read lock, which is released before the root reference
        // and the document are given up.
        Umo_readLock(doc);
        if (Layout_document(doc) != 0)
            state.SkipWithError("the layout failed");
        Umo_readUnlock(doc);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
}

// The page text is built once, before the timed loop, so joining strings does not count as load
// time.
void BM_DomBuiltPage(benchmark::State& state)
{
    static const std::string page = ScriptPage();
    LoadAndLayout(state, page, true);
}
BENCHMARK(BM_DomBuiltPage)->Unit(benchmark::kMillisecond);

void BM_StaticPage(benchmark::State& state)
{
    static const std::string page = StaticPage();
    LoadAndLayout(state, page, false);
}
BENCHMARK(BM_StaticPage)->Unit(benchmark::kMillisecond);

}  // namespace
