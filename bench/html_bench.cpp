// HTML tokenizing speed over the concatenated English Apache manual (Debian's
// apache2-doc, about 6 MB): the whole token dump driver (UTF-8 decoding in
// 4096-byte windows, tokenizing, entity decoding, tokens counted), and the
// tokenizer alone over decoded UTF-16. bench/html_vs_python.py times
// Python's html.parser and html5lib over the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "html/html_tokenizer.h"
#include "html/html_tokens.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

// Two benchmarks read one in-memory string, built once by Manual() on first use, so disk reads
// stay out of the timed loops. BM_TokenDump pushes the raw UTF-8 through a fresh HtmlTokenDump per
// iteration. BM_TokenizerOnly decodes the string once to UTF-16 and then runs the tokenizer with
// hooks that count tags and drop text. Both report throughput against the UTF-8 size, so their
// byte rates can be compared, and both skip with an error when no page was found.
const char k_manual[] = "/usr/share/doc/apache2-doc/manual/en";

// The manual's pages in path order, concatenated.
const std::string& Manual()
{
    static const std::string text = [] {
        std::vector<std::filesystem::path> pages;
        std::error_code ec;
        // With the error code overload a missing folder gives an end iterator instead of an
        // exception, so the text stays empty and the callers can skip.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(k_manual, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".html")
                pages.push_back(entry.path());
        // Directory iteration order is unspecified; sorting keeps the concatenated input the same
        // from run to run.
        std::sort(pages.begin(), pages.end());
        std::string all;
        for (const auto& page : pages) {
            std::ifstream f(page, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    }();
    return text;
}

void BM_TokenDump(benchmark::State& state)
{
    const std::string& manual = Manual();
    if (manual.empty()) {
        state.SkipWithError("apache2-doc is not installed");
        return;
    }
    std::uint64_t tokens = 0;
    for (auto _ : state) {
        HtmlTokenDump* dump = nullptr;
        if (HtmlTokenDump_create(nullptr, 1, nullptr, nullptr, &dump) != 0) {
            state.SkipWithError("no dump");
            return;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(manual.data());
        // The last window takes what is left: 10,000 bytes are fed as 4096, 4096 and 1808. A
        // window may end inside a character or a tag.
        for (std::size_t at = 0; at < manual.size(); at += 4096)
            (void)HtmlTokenDump_feed(dump, bytes + at, std::min<std::size_t>(4096, manual.size() - at));
        (void)HtmlTokenDump_finish(dump);
        // The count is read after finish and before destroy, which ends the dump's life.
        tokens = HtmlTokenDump_count(dump);
        HtmlTokenDump_destroy(dump);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manual.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
    // The value is one pass's count; this flag multiplies it by the iterations and divides by the
    // time, so 1,000 tokens over 20 iterations in 2 s shows 10,000 a second.
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TokenDump)->Unit(benchmark::kMillisecond);

std::uint64_t g_tags = 0;
// Counts the tag, then moves textStart and tagStart to tagEnd so that both lie just past it; 0
// reports success.
ErrorNumber countTag(EngineContext*, HtmlParser*, HtmlInput* in, int)
{
    ++g_tags;
    in->textStart = in->tagStart = in->tagEnd;
    return 0;
}
ErrorNumber skipText(HtmlParser*, char16_t*, std::size_t) { return 0; }
constexpr HtmlParserHooks k_countHooks = {.handleTag = countTag,
                                          .flushText = skipText,
                                          .comment = nullptr,
                                          .restart = nullptr,
                                          .startTag = nullptr,
                                          .endTag = nullptr};

void BM_TokenizerOnly(benchmark::State& state)
{
    const std::string& manual = Manual();
    if (manual.empty()) {
        state.SkipWithError("apache2-doc is not installed");
        return;
    }
    // UTF-8 never needs more UTF-16 units than it has bytes (four bytes make two units), so the
    // byte count is enough room.
    std::u16string text(manual.size() + 2, u'\0');
    std::size_t consumed = 0;
    std::size_t produced = 0;
    (void)Charset_utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(manual.data()), manual.size(), text.data(),
                              text.size() * 2, &consumed, &produced, nullptr, nullptr);
    // Capacity and result are in bytes, two per unit: five input bytes holding four characters of
    // the basic plane produce 8, hence 4 units.
    text.resize(produced / 2);
    std::u16string work;
    for (auto _ : state) {
        // The tokenizer changes its buffer, so each iteration needs a fresh copy; the copy and the
        // parser setup are kept out of the time.
        state.PauseTiming();
        work = text;  // C1 units are mapped in place
        HtmlParser parser{};
        parser.hooks = &k_countHooks;
        (void)HtmlTokenizer_init(&parser);
        parser.input.buffer = work.data();
        parser.input.capacity = work.size();
        // The write end equals the capacity: the whole text is present before the single run call.
        // The parser borrows work's storage, so work must not be resized until the run is over.
        parser.input.writeEnd = work.size();
        parser.input.commentRecovery = HtmlInput_noPosition;
        // Reset per iteration, so the reported counter is the tag count of the last pass and not a
        // sum.
        g_tags = 0;
        state.ResumeTiming();
        int exhausted = 0;
        (void)HtmlTokenizer_run(nullptr, &parser.input, &parser, &exhausted);
        HtmlTokenizer_free(&parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manual.size()));
    state.counters["tags"] = static_cast<double>(g_tags);
}
BENCHMARK(BM_TokenizerOnly)->Unit(benchmark::kMillisecond);

}  // namespace
