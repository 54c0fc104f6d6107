// HTML loading to a document tree: every page of the English Apache manual
// (Debian's apache2-doc) loaded into its own document, and one generated
// 10 MB page. The peak resident size is reported as a counter; run one
// benchmark a process (--benchmark_filter) for a peak of its own.
// bench/html_load_vs_html5lib.py builds the same trees with html5lib.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/document/document.h"
#include "engine/engine.h"
#include "engine/document/node.h"
#include "html/html_load.h"
#include "platform/config.h"
#include "platform/ui_loop.h"
#include "runtime/charset.h"

namespace {

// Times building and closing document trees from HTML held in memory. The page sets are made once,
// on first use, and each load goes through LoadOnce, which creates a document in the one shared
// engine, parses into it and closes it again. The engine lives in a function-local static, so its
// state carries over between loads and between benchmarks. Both benchmarks stop at the first
// failed load and otherwise report bytes per second and the process's peak memory.
const char k_manual[] = "/usr/share/doc/apache2-doc/manual/en";

// Keeps the pages apart, sorted by path, since each becomes its own document. A missing folder
// yields an empty list, which the benchmark turns into a skip.
const std::vector<std::string>& ManualPages()
{
    static const std::vector<std::string> pages = [] {
        std::vector<std::filesystem::path> paths;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(k_manual, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".html")
                paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> out;
        for (const auto& path : paths) {
            std::ifstream f(path, std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return pages;
}

// About 10 MB of sections with headings, formatting, links, lists and tables.
const std::string& GeneratedPage()
{
    static const std::string page = [] {
        std::string s = "<!DOCTYPE html><html><head><meta charset=utf-8><title>Generated</title></head><body>\n";
        // The size is tested before a section is added, so the page ends up slightly over
        // 10,000,000 bytes. The running number keeps the section ids distinct.
        for (int n = 0; s.size() < 10 * 1000 * 1000; ++n) {
            std::string k = std::to_string(n);
            // The p, li, td and some tr elements have no end tags, so the tree builder must close
            // them implicitly; the two-byte UTF-8 letter keeps the input from being pure ASCII.
            s += "<div class=s id=s" + k + "><h2>Section " + k + "</h2><p>Text with <b>bold</b>, <i>italic " +
                 "caf\xC3\xA9</i>, a <a href=\"#a" + k + "\">link</a> &amp; an entity.<p>Second paragraph of " +
                 "plain words to lay out later.</p><ul><li>one<li>two<li>three</ul><table><tr><td>1<td>2" +
                 "</tr><tr><td>3<td>4</table><!-- note " + k + " --></div>\n";
        }
        return s + "</body></html>\n";
    }();
    return page;
}

// Owns the context and its loop. Construction follows a fixed order, because later calls use what
// earlier ones stored in the context, and any failure aborts, as no benchmark could run without an
// engine.
struct Engine {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    Engine()
    {
        std::string config = std::filesystem::temp_directory_path() / "nimbo-bench-config";
        std::filesystem::create_directories(config);
        // Set before the first engine call, so that a lookup of this variable during setup finds
        // the bench folder and not the user's own settings.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ctx = Engine_createContext();
        if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0)
            std::abort();
        ctx->uiLoop = loop;
        if (Engine_configure(ctx, nullptr) != 0)
            std::abort();
        ctx->config = PalConfig_open(ctx, u"Torvex Browser");
        // The chain stops at the first failure, so each step runs only after the ones before it
        // succeeded.
        if (ctx->config == nullptr || PalConfig_createListeners(ctx) != 0 ||
            Umo_Context_create(ctx, u"file://resource/", 0) != 0 || Charset_installTables(ctx) != 0)
            std::abort();
    }
    ~Engine()
    {
        // The loop goes last because the context still holds a pointer to it while the engine is
        // torn down.
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
        UiLoop_destroy(loop);
    }
};

// Built on the first call and destroyed at process exit; later calls return the same instance.
Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

// Loads bytes into a new document and closes it; false on failure.
bool LoadOnce(const std::string& bytes)
{
    EngineContext* ctx = TheEngine().ctx;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return false;
    // The source points into the caller's bytes without copying them, so bytes and this local must
    // outlive the parser run.
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    settings.autoDetect = 1;
    // The result is kept rather than returned at once, so that the root and the document are let
    // go after a failed parse too.
    ErrorNumber err = HtmlParser_run(ctx, &settings, &source, doc, root);
    // The root reference from the create call is given back while its document is still open;
    // closing comes after.
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    return err == 0;
}

// Linux gives ru_maxrss in kilobytes, so 204,800 becomes 200 MB. It is a high-water mark that
// never falls: a benchmark run second reports at least the first one's peak.
double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LoadManualPages(benchmark::State& state)
{
    const auto& pages = ManualPages();
    if (pages.empty()) {
        state.SkipWithError("apache2-doc is not installed");
        return;
    }
    std::size_t bytes = 0;
    // One iteration loads every page, so the bytes of a pass are the sum over the list, worked out
    // before timing starts.
    for (const auto& p : pages)
        bytes += p.size();
    for (auto _ : state) {
        for (const auto& p : pages) {
            if (!LoadOnce(p)) {
                state.SkipWithError("a load failed");
                // The benchmark library requires leaving the loop after an error is set; returning
                // also leaves the counters unset.
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["pages"] = static_cast<double>(pages.size());
    state.counters["peakMB"] = PeakMegabytes();
}
BENCHMARK(BM_LoadManualPages)->Unit(benchmark::kMillisecond);

void BM_LoadGenerated10MB(benchmark::State& state)
{
    // Fetched before the loop so that generating the text is not timed.
    const std::string& page = GeneratedPage();
    for (auto _ : state) {
        if (!LoadOnce(page)) {
            state.SkipWithError("the load failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["peakMB"] = PeakMegabytes();
}
BENCHMARK(BM_LoadGenerated10MB)->Unit(benchmark::kMillisecond);

}  // namespace
