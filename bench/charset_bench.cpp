// Decoding speed of the character-set converters against iconv(3) in the
// same binary: UTF-8 and Shift_JIS to UTF-16 over 10 MB of real text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/context.h"
#include "runtime/charset.h"

namespace {

// A lower bound, not a cap: Repeat stops at the first whole copy that reaches these 10,485,760
// bytes.
constexpr std::size_t k_size = 10u << 20;
const std::string k_samples = "/usr/lib/python3.11/test/cjkencodings/";

// A file that cannot be opened gives an empty string and no error, because the iterator of a
// failed stream is at its end from the start. Binary mode keeps the sample's bytes as they are.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Repeats real text (whole lines) up to about 10 MB.
std::string Repeat(const std::string& piece)
{
    // An empty piece would never make the output grow, so the loop below would not end.
    if (piece.empty()) {
        std::fprintf(stderr, "charset_bench: sample text missing (install libpython3.11-testsuite)\n");
        std::exit(1);
    }
    std::string out;
    // The last copy starts below k_size and can overshoot by less than one piece, so this reserve
    // rules out reallocation.
    out.reserve(k_size + piece.size());
    while (out.size() < k_size)
        out += piece;
    return out;
}

const std::string& Utf8Text()
{
    // Built on first use and then kept, so both converters read the same bytes and the file work
    // is done before their timed loops.
    static const std::string text =
        Repeat(ReadFile(k_samples + "shift_jis-utf8.txt") + ReadFile(k_samples + "gb18030-utf8.txt") +
               ReadFile(k_samples + "cp949-utf8.txt"));
    return text;
}

// Mostly ASCII markup around Japanese text, as web pages are.
const std::string& Utf8Markup()
{
    static const std::string text = [] {
        std::string page;
        std::string body = ReadFile(k_samples + "shift_jis-utf8.txt");
        // Each repeated unit carries eight runs of ASCII markup ahead of one copy of the Japanese
        // sample, which makes single-byte characters the common case.
        for (int k = 0; k < 8; k++)
            page +=
                "<div class=\"entry\"><a href=\"https://example.invalid/articles/2024/item.html\">link</a>\n"
                "<p style=\"margin: 0 auto; font-family: sans-serif\">";
        return Repeat(page + body + "</p></div>\n");
    }();
    return text;
}

const std::string& ShiftJisText()
{
    static const std::string text = Repeat(ReadFile(k_samples + "shift_jis.txt"));
    return text;
}

// Sets up a context of its own, then decodes the whole input in one call per iteration. The tables
// are installed before the decoder is looked up by its id.
void RunOurs(benchmark::State& state, const std::string& in, int id)
{
    EngineContext ctx;
    if (Charset_init(&ctx) != Err_none || Charset_installTables(&ctx) != Err_none) {
        state.SkipWithError("no charset module");
        return;
    }
    CharsetConverter convert = Charset_decoderForId(id);
    // One UTF-16 unit per input byte is enough: UTF-8 turns 1 to 3 bytes into one unit and 4 bytes
    // into two, and Shift_JIS turns 1 or 2 bytes into one.
    std::vector<char16_t> out(in.size() + 16);
    std::size_t units = 0;
    for (auto _ : state) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        std::uint32_t convState = 0;
        // The output capacity goes in as bytes, hence the doubling; produced comes back in bytes
        // too and is halved below for the unit count.
        ErrorNumber e = convert(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), out.data(), out.size() * 2,
                                &consumed, &produced, &convState, &ctx);
        // An incomplete tail is accepted if at most 4 bytes are left: of 100 bytes, 96 consumed
        // passes and 95 is reported.
        if ((e != Err_none && e != Err_charsetIncomplete) || consumed + 4 < in.size())
            state.SkipWithError("conversion stopped");
        units = produced / 2;
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts input bytes, as in RunIconv, so the two results compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["units"] = static_cast<double>(units);
    Charset_final(&ctx);
}

void RunIconv(benchmark::State& state, const std::string& in, const char* from)
{
    // Naming the byte order keeps iconv from writing a byte order mark, which would add a unit to
    // the count.
    iconv_t cd = iconv_open("UTF-16LE", from);
    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> out(in.size() * 2 + 32);
    std::size_t units = 0;
    for (auto _ : state) {
        // A call with null buffers puts the descriptor back in its initial state, as one
        // descriptor serves all iterations.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves both pointers and lowers both counts, so all four are set again for each
        // run. The cast only suits its signature; the input is not written to.
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out.data();
        std::size_t dstLeft = out.size();
        // Samples end on a character boundary; EINVAL would mean a cut sequence.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) && srcLeft > 4)
            state.SkipWithError("iconv stopped");
        units = (out.size() - dstLeft) / 2;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["units"] = static_cast<double>(units);
    iconv_close(cd);
}

void BM_Utf8ToUtf16_Nimbo(benchmark::State& state)
{
    RunOurs(state, Utf8Text(), Charset_utf8);
}
void BM_Utf8ToUtf16_Iconv(benchmark::State& state)
{
    RunIconv(state, Utf8Text(), "UTF-8");
}
void BM_Utf8MarkupToUtf16_Nimbo(benchmark::State& state)
{
    RunOurs(state, Utf8Markup(), Charset_utf8);
}
void BM_Utf8MarkupToUtf16_Iconv(benchmark::State& state)
{
    RunIconv(state, Utf8Markup(), "UTF-8");
}
void BM_ShiftJisToUtf16_Nimbo(benchmark::State& state)
{
    RunOurs(state, ShiftJisText(), Charset_shiftJis);
}
void BM_ShiftJisToUtf16_Iconv(benchmark::State& state)
{
    RunIconv(state, ShiftJisText(), "CP932");
}

}  // namespace

BENCHMARK(BM_Utf8ToUtf16_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8MarkupToUtf16_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8MarkupToUtf16_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJisToUtf16_Nimbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJisToUtf16_Iconv)->Unit(benchmark::kMillisecond);
