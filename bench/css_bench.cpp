// CSS speed: parsing a 1 MB style sheet made of Debian's apache2-doc and
// python3.11-doc sheets (each copy gives every rule set one more selector of
// its own class, so names keep arriving), and the cascade's matching step:
// 1,000 rules tested against every element of a 5,000-element tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "css/css_match.h"
#include "css/css_parser.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/engine.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "platform/config.h"
#include "platform/ui_loop.h"
#include "runtime/name_dict.h"

namespace {

const char* const k_sheets[] = {
    "/usr/share/doc/apache2-doc/manual/style/css/manual.css",
    "/usr/share/doc/apache2-doc/manual/style/css/prettify.css",
    "/usr/share/doc/python3.11/html/_static/basic.css",
    "/usr/share/doc/python3.11/html/_static/pydoctheme.css",
};

// Maps each byte to one UTF-16 unit without decoding, so only ASCII keeps its meaning. The result
// has as many units as the input has bytes, which BM_ParseSheet relies on for its byte rate.
std::u16string widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

const std::u16string& BigSheet()
{
    static const std::u16string text = [] {
        std::string base;
        for (const char* path : k_sheets) {
            std::ifstream in(path, std::ios::binary);
            base.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::string all;
        // Adds whole copies of the joined sheets until the text reaches 1,048,576 characters, so
        // the last copy is never cut inside a rule.
        for (int copy = 0; all.size() < (1u << 20); ++copy) {
            // In copy 3, "h1 {" becomes "h1 , .v3 {": the selector list grows by one class that no
            // other copy adds.
            std::string variant = ", .v" + std::to_string(copy) + " {";
            for (char c : base) {
                if (c == '{')
                    all += variant;
                else
                    all += c;
            }
        }
        return widen(all);
    }();
    return text;
}

// An engine with one document and a name dictionary.
struct Engine {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    Engine()
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/torvex-cssbench-XXXXXX";
        std::string dir = mkdtemp(pattern);
        for (const char* sub : {"config", "device", "resource", "home"})
            std::filesystem::create_directories(dir + "/" + sub);
        // The variables are set before the context is created, so start-up code that reads them
        // finds the scratch directories and not the user's own.
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("NIMBO_DIRECTORY", (dir + "/device").c_str(), 1);
        setenv("NIMBO_DIRECTORY_RO", (dir + "/resource").c_str(), 1);
        setenv("NIMBO_FSROOT", (dir + "/home").c_str(), 1);
        ctx = Engine_createContext();
        if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0)
            std::abort();
        // The loop is attached to the context before Engine_configure runs; the configuration is
        // opened only after that call.
        ctx->uiLoop = loop;
        ctx->config = nullptr;
        if (Engine_configure(ctx, nullptr) != 0)
            std::abort();
        ctx->config = PalConfig_open(ctx, u"Torvex Browser");
        // The steps run from left to right, each only if the one before succeeded. The dictionary
        // is set last, once the document exists, and before Name or the parser uses that document.
        if (ctx->config == nullptr || PalConfig_createListeners(ctx) != 0 ||
            Umo_Context_create(ctx, u"file://resource/", 0) != 0 || Umo_Document_create(ctx, &doc, &root) != 0 ||
            Umo_Document_setNameDict(doc, NameDict_create(nullptr)) != 0)
            std::abort();
    }
};

// Created on first use and kept until the process ends. Both benchmarks work on the same document
// and name dictionary, so names added by one are still there for the other.
Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

void BM_ParseSheet(benchmark::State& state)
{
    // The engine and the text are fetched before the loop, so building them on first use is not
    // timed.
    Engine& e = TheEngine();
    const std::u16string& text = BigSheet();
    std::int64_t rules = 0;
    for (auto _ : state) {
        Umo_StyleSheet* sheet = nullptr;
        if (Umo_StyleSheet_create(e.ctx, UmoOrigin_author, &sheet) != 0 ||
            Css_parseSheet(e.ctx, e.doc, nullptr, text.data(), text.size(), sheet) != 0)
            std::abort();
        // Only creating and parsing the sheet are measured; counting its rules and releasing it
        // happen with the clock stopped.
        state.PauseTiming();
        // Starts again for each sheet, so the counter shows the rules of one sheet and not a sum
        // over the iterations.
        rules = 0;
        for (Umo_Rule* r = Umo_StyleSheet_firstRule(sheet); r != nullptr; r = Umo_StyleSheet_nextRule(sheet, r))
            ++rules;
        Umo_StyleSheet_release(sheet);
        state.ResumeTiming();
    }
    // The size is in UTF-16 units, which equals the bytes of the source text because widen maps
    // them one to one. The rate is therefore per source byte, not per byte of memory read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["kB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_ParseSheet)->Unit(benchmark::kMillisecond);

const char* const k_tags[] = {"div", "p", "span", "a", "ul", "li", "table", "td", "h2", "em"};

// Registers the name with the document and returns its id. Class names are passed with their
// leading dot, as in ".c7".
std::uint16_t Name(Umo_Document* doc, const std::string& s)
{
    std::u16string w = widen(s);
    std::uint16_t id = 0;
    if (Umo_Document_addNameN(doc, w.data(), static_cast<std::uint32_t>(w.size()), &id) != 0)
        std::abort();
    return id;
}

void BM_MatchRules(benchmark::State& state)
{
    Engine& e = TheEngine();
    // The seed is fixed and the standard defines this generator's sequence, so each call makes the
    // same rules and the same tree shape, and results can be compared between runs.
    std::mt19937 random(5000);
    // 1,000 rules of the shapes real sheets use.
    std::string css;
    for (int i = 0; i < 1000; ++i) {
        std::string tag = k_tags[random() % 10];
        std::string other = k_tags[random() % 10];
        std::string cls = ".c" + std::to_string(random() % 60);
        // Each of the eight shapes gets 125 of the 1,000 rules. For i = 10, 10 % 8 is 2, which
        // gives a tag with a class, such as "p.c7".
        switch (i % 8) {
        case 0: css += tag; break;
        case 1: css += cls; break;
        case 2: css += tag + cls; break;
        case 3: css += other + " " + tag; break;
        case 4: css += other + cls + " " + tag; break;
        case 5: css += "#id" + std::to_string(random() % 200); break;
        case 6: css += other + " + " + tag; break;
        // The longest shape, such as "div .c7 p:first-child": two descendant steps, so a match has
        // to be sought among the ancestors twice.
        default: css += "div " + cls + " " + tag + ":first-child"; break;
        }
        css += " { color: red }\n";
    }
    std::u16string text = widen(css);
    Umo_StyleSheet* sheet = nullptr;
    if (Umo_StyleSheet_create(e.ctx, UmoOrigin_author, &sheet) != 0 ||
        Css_parseSheet(e.ctx, e.doc, nullptr, text.data(), text.size(), sheet) != 0)
        std::abort();
    // Collected ahead of the loop so that walking the sheet is not timed. The sheet is released
    // only after the last use of these pointers.
    std::vector<Umo_Rule*> rules;
    for (Umo_Rule* r = Umo_StyleSheet_firstRule(sheet); r != nullptr; r = Umo_StyleSheet_nextRule(sheet, r))
        rules.push_back(r);

    // 5,000 elements: each joins a random earlier element (or the root), so
    // the tree is broad at the top and a dozen or so levels deep.
    std::vector<Umo_Node*> elements;
    for (int i = 0; i < 5000; ++i) {
        // One element in eight goes under the root, the others under one of the latest 20. With
        // 100 elements the index runs from 99 down to 80; with 3 the minimum limits it to 2 down
        // to 0, so the subtraction cannot wrap.
        Umo_Node* parent = elements.empty() || random() % 8 == 0 ? e.root
                                                                : elements[elements.size() - 1 - random() % std::min<std::size_t>(elements.size(), 20)];
        Umo_Node* node = nullptr;
        if (Umo_Node_create(e.doc, parent, Umo_Insert_lastChild, Name(e.doc, k_tags[random() % 10]), &node) != 0)
            std::abort();
        // Gives the element 0, 1 or 2 classes out of the same 60 names the rules use, so class
        // rules find matches. The same class can be drawn twice.
        for (unsigned c = random() % 3; c > 0; --c)
            (void)Umo_Group_addStyleId(e.doc, node, Name(e.doc, ".c" + std::to_string(random() % 60)));
        // About one element in ten gets an id, from the same 200 as the "#id" rules. The text is
        // given without the "#".
        if (random() % 10 == 0) {
            std::u16string id = widen("id" + std::to_string(random() % 200));
            (void)Umo_Group_setIdText(e.doc, node, id.data(), static_cast<std::uint32_t>(id.size()));
        }
        elements.push_back(node);
    }
    std::int64_t matches = 0;
    for (auto _ : state) {
        // The matcher is set up and finished within each iteration, so its cost is part of the
        // time and it carries nothing over to the next run.
        CssMatcher matcher;
        if (CssMatcher_init(&matcher, e.doc) != 0)
            std::abort();
        // Counts one pass only. With 1,000 rules a pass makes 5,000,000 tests, and the total also
        // keeps their results in use.
        matches = 0;
        for (Umo_Node* node : elements)
            for (Umo_Rule* rule : rules)
                matches += CssMatcher_matches(&matcher, rule, node, 0);
        CssMatcher_final(&matcher);
    }
    state.counters["rules"] = static_cast<double>(rules.size());
    state.counters["elements"] = static_cast<double>(elements.size());
    state.counters["matches"] = static_cast<double>(matches);
    // Gives back the references from Umo_Node_create, which the loop above needed to reach the
    // elements.
    for (Umo_Node* node : elements)
        Umo_Node_release(e.doc, node);
    Umo_StyleSheet_release(sheet);
}
BENCHMARK(BM_MatchRules)->Unit(benchmark::kMillisecond);

}  // namespace
