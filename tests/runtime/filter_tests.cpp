// Tests of the decode filters: hand-made vectors of each format's corner
// cases, and files encoded by ghostscript's encode filters.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "runtime/filters.h"
#include "runtime/inflate.h"
#include "runtime/stream.h"
#include "tests/runtime/stream_test_util.h"

namespace {

// lzw and lzw0 are the same decoder with early change on and off.
enum class Filter { ascii85, asciiHex, flate, lzw, lzw0, runLength };

// Leaves the inner stream with the caller, who must keep it alive as long as the filter and close
// it separately. The final return is reached only for a value outside the enumeration.
ErrorNumber makeFilter(Filter f, Stream* inner, Stream** out)
{
    switch (f) {
    case Filter::ascii85: return Stream_ascii85(inner, out);
    case Filter::asciiHex: return Stream_asciiHex(inner, out);
    case Filter::flate: return Stream_flate(inner, out);
    case Filter::lzw: return Stream_lzw(inner, out, 1);
    case Filter::lzw0: return Stream_lzw(inner, out, 0);
    case Filter::runLength: return Stream_runLength(inner, out);
    }
    return Err_badArgument;
}

struct Decoded {
    Bytes bytes;
    ErrorNumber error;
};

// Decodes input through the filter over an inner stream with windows of
// `window` bytes; reads bytewise or by windows.
Decoded decode(Filter f, const Bytes& input, std::size_t window, bool bytewise)
{
    // The window size decides where the input is split, so small windows make the filter carry a
    // half-read group, code or run from one window to the next.
    TrickleStream inner(input, window);
    Stream* s = nullptr;
    EXPECT_EQ(makeFilter(f, inner.stream(), &s), 0u);
    if (s == nullptr)
        return {};
    Decoded d;
    d.bytes = bytewise ? readAllBytewise(s) : readAllWindows(s);
    // Reading again after the end must give the end again, before the error is taken as well as in
    // normal use.
    EXPECT_EQ(Stream_read(s), -1) << "a filter stays ended";
    d.error = Stream_takeError(s);
    Stream_close(s);
    EXPECT_EQ(inner.closes, 0) << "a filter never closes its inner stream";
    return d;
}

// Packs codes of the given widths most significant bit first.
Bytes packCodes(const std::vector<std::pair<unsigned, unsigned>>& codes)
{
    // The codes {256, 9} and {65, 9} make 18 bits, 100000000 001000001, which come out as 0x80,
    // 0x10 and, after padding, 0x40.
    Bytes out;
    std::uint64_t acc = 0;
    unsigned bits = 0;
    for (auto [code, width] : codes) {
        // Bits already written stay in acc above the pending ones; the cast to a byte cuts them
        // off. At most 7 bits are pending when a code is added, so the 64 bits are ample.
        acc = acc << width | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(std::uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    // The bits left over go to the top of a last byte, with zeros below them.
    if (bits != 0)
        out.push_back(std::uint8_t(acc << (8 - bits)));
    return out;
}

// Takes ints so that hex values and characters can be listed without casts; each keeps its low 8
// bits.
Bytes raw(std::initializer_list<int> b)
{
    Bytes out;
    for (int v : b)
        out.push_back(std::uint8_t(v));
    return out;
}

// ---- corner cases of each format ------------------------------------------------

struct VectorCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* id;
    Filter filter;
    Bytes input;
    Bytes output;
    ErrorNumber error;  // taken from the filter after its end
    // Makes googletest print the id of a failing case instead of the raw bytes of the struct.
    friend void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.id; }
};

class FilterVectors : public testing::TestWithParam<VectorCase> {};

// Each vector is decoded eight times, with four window sizes and two ways of reading. Window 1
// splits the input at every byte and 4096 holds any vector whole; bytes and error must not depend
// on either.
TEST_P(FilterVectors, DecodeAlikeInEveryWindowSize)
{
    const VectorCase& c = GetParam();
    for (std::size_t window : {1u, 2u, 7u, 4096u}) {
        for (bool bytewise : {true, false}) {
            SCOPED_TRACE(testing::Message() << "window " << window << (bytewise ? " bytewise" : " windows"));
            Decoded d = decode(c.filter, c.input, window, bytewise);
            EXPECT_EQ(d.bytes, c.output);
            EXPECT_EQ(d.error, c.error);
        }
    }
}

// In Ascii85 this is 87cURDZ: the group 87cUR gives "Hell" and the short group DZ the last byte.
// The damaged vectors below keep the first group intact, so "Hell" must still be delivered.
const Bytes k_hello = bytesOf("Hello");

// In LZW, 256 clears the table, 257 ends the data and 258 is the first free code. In
// lzw_codeStringItself, 258 is read while still being defined: it is the previous "A" plus its own
// first byte, so "AAA" results. In a85_groupOverflows, uuuuu stands for 85^5 - 1 = 4437053124,
// more than 32 bits hold. The run-length vectors all expect Err_filterRunLengthEnd, even the one
// with a proper end marker.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterVectors,
    testing::Values(
        VectorCase{"a85_oneByte", Filter::ascii85, raw({0x35, 0x6C, 0x7E, 0x3E}), raw({0x41}), 0},
        VectorCase{"a85_lastGroupOfFour", Filter::ascii85, bytesOf("87cURDZ~>"), k_hello, 0},
        VectorCase{"a85_spacesEverywhere", Filter::ascii85, raw({'8', ' ', '7', '\t', 'c', '\r', '\n', 'U', 0xA0, 'R',
                                                                 '\f', 'D', '\v', 'Z', '~', '>'}),
                   k_hello, 0},
        VectorCase{"a85_endOfInnerEndsData", Filter::ascii85, bytesOf("87cURDZ"), k_hello, 0},
        VectorCase{"a85_zOutsideGroup", Filter::ascii85, bytesOf("z5l~>"), raw({0, 0, 0, 0, 0x41}), 0},
        VectorCase{"a85_zInsideGroup", Filter::ascii85, bytesOf("87cUR5z~>"), bytesOf("Hell"),
                   Err_filterBadCharacter},
        VectorCase{"a85_badCharacter", Filter::ascii85, bytesOf("87cURv~>"), bytesOf("Hell"), Err_filterBadCharacter},
        VectorCase{"a85_groupOverflows", Filter::ascii85, bytesOf("87cURuuuuu~>"), bytesOf("Hell"),
                   Err_filterBadCharacter},
        VectorCase{"a85_lonelyDigitYieldsNothing", Filter::ascii85, bytesOf("87cURD~>"), bytesOf("Hell"), 0},
        VectorCase{"a85_afterTheEndIgnored", Filter::ascii85, bytesOf("5l~>garbage"), raw({0x41}), 0},
        VectorCase{"ahx_mixedCase", Filter::asciiHex,
                   raw({0x34, 0x38, 0x20, 0x36, 0x35, 0x0D, 0x0A, 0x36, 0x43, 0x36, 0x63, 0x20, 0x36, 0x46, 0x3E}),
                   k_hello, 0},
        VectorCase{"ahx_loneDigit", Filter::asciiHex, raw({0x34, 0x3E}), raw({0x40}), 0},
        VectorCase{"ahx_endOfInnerEndsData", Filter::asciiHex, bytesOf("48656c6c6"), raw({'H', 'e', 'l', 'l', 0x60}),
                   0},
        VectorCase{"ahx_badCharacter", Filter::asciiHex, bytesOf("4865g6c>"), bytesOf("He"), Err_filterBadCharacter},
        VectorCase{"lzw_repeatedPair", Filter::lzw, packCodes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}),
                   bytesOf("ABAB"), 0},
        VectorCase{"lzw_codeStringItself", Filter::lzw, packCodes({{256, 9}, {65, 9}, {258, 9}, {257, 9}}),
                   bytesOf("AAA"), 0},
        VectorCase{"lzw_noClearAtStart", Filter::lzw, packCodes({{65, 9}, {66, 9}, {258, 9}, {257, 9}}),
                   bytesOf("ABAB"), 0},
        VectorCase{"lzw_codeBeyondNextFree", Filter::lzw,
                   packCodes({{256, 9}, {65, 9}, {66, 9}, {300, 9}, {257, 9}}), bytesOf("AB"), Err_filterBadLzwCode},
        VectorCase{"lzw_tableCodeRightAfterClear", Filter::lzw, packCodes({{256, 9}, {65, 9}, {256, 9}, {258, 9}}),
                   bytesOf("A"), Err_filterBadLzwCode},
        VectorCase{"lzw_endOfInnerEndsData", Filter::lzw, packCodes({{256, 9}, {72, 9}, {105, 9}}), bytesOf("Hi"), 0},
        VectorCase{"rl_literalRepeatEnd", Filter::runLength, raw({0x02, 0x61, 0x62, 0x63, 0xFE, 0x78, 0x80}),
                   raw({0x61, 0x62, 0x63, 0x78, 0x78, 0x78}), Err_filterRunLengthEnd},
        VectorCase{"rl_endOfInnerEndsData", Filter::runLength, raw({0x01, 0x61, 0x62, 0x81, 0x7A}),
                   [] {
                       Bytes b = bytesOf("ab");
                       // A length byte above 128 repeats the next byte 257 minus length times:
                       // 0x81 is 129 and gives 128 copies of 0x7A, the letter z. In the same way
                       // 0xFE gives three.
                       b.insert(b.end(), 128, 'z');
                       return b;
                   }(),
                   Err_filterRunLengthEnd},
        VectorCase{"rl_literalCutShort", Filter::runLength, raw({0x05, 0x61, 0x62}), bytesOf("ab"),
                   Err_filterRunLengthEnd},
        VectorCase{"rl_repeatWithoutItsByte", Filter::runLength, raw({0x00, 0x61, 0xFF}), bytesOf("a"),
                   Err_filterRunLengthEnd},
        VectorCase{"fl_empty", Filter::flate, raw({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), Bytes{}, 0},
        VectorCase{"fl_notZlib", Filter::flate, bytesOf("plain text"), Bytes{}, Err_inflateData}),
    [](const testing::TestParamInfo<VectorCase>& tp) { return std::string(tp.param.id); });

TEST(LzwFilter, WidthGrowsOneCodeEarlyOnlyWithEarlyChange)
{
    // Codes 258..510 are assigned by 253 repetitions of "A"; the code that
    // follows the assignment of 510 is 10 bits wide with early change and
    // still 9 bits wide without it.
    auto build = [](unsigned widthOfB) {
        // The first A after a clear assigns nothing; each later one assigns a code. 253 of them
        // fill 258 to 258 + 252 = 510.
        std::vector<std::pair<unsigned, unsigned>> codes = {{256, 9}, {65, 9}};
        for (unsigned i = 0; i < 253; i++)
            codes.push_back({65, 9});
        codes.push_back({66, widthOfB});
        codes.push_back({257, 10});  // 511 is assigned after B in both cases
        return packCodes(codes);
    };
    // The first A and its 253 repetitions.
    Bytes expected(254, 'A');
    expected.push_back('B');
    // The two inputs differ only in the width of B's code. A filter that switched at the wrong
    // moment would misread B and everything after it.
    Decoded early = decode(Filter::lzw, build(10), 3, false);
    EXPECT_EQ(early.bytes, expected);
    EXPECT_EQ(early.error, 0u);
    Decoded late = decode(Filter::lzw0, build(9), 3, false);
    EXPECT_EQ(late.bytes, expected);
    EXPECT_EQ(late.error, 0u);
}

// ---- files encoded by ghostscript --------------------------------------------------

struct SampleCase {
    const char* source;     // sample name without extension
    const char* extension;  // encoded file's extension
    Filter filter;
    // Gives failing cases a readable name, such as text.lzw.
    friend void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.source << "." << c.extension; }
};

class GhostscriptSamples : public testing::TestWithParam<SampleCase> {};

TEST_P(GhostscriptSamples, DecodeToTheSourceFile)
{
    const SampleCase& c = GetParam();
    const Bytes source = loadSample(std::string(c.source) + ".bin");
    const Bytes encoded = loadSample(std::string(c.source) + "." + c.extension);
    // With an empty source, a filter that delivers nothing would pass the comparison below.
    ASSERT_FALSE(source.empty());
    // In one window, and in windows of 1 and 13 bytes (boundaries inside
    // every group, code and run); read by windows and bytewise.
    for (std::size_t window : {encoded.size(), std::size_t(1), std::size_t(13)}) {
        SCOPED_TRACE(window);
        // Only the 13-byte windows are read bytewise; the other two sizes are read by windows.
        Decoded d = decode(c.filter, encoded, window, window == 13);
        // Compared inside EXPECT_TRUE so that a mismatch reports two sizes instead of printing
        // both files.
        EXPECT_TRUE(d.bytes == source) << "decoded " << d.bytes.size() << " of " << source.size() << " bytes";
        // The run-length filter reports its end as an error even when the whole file was decoded,
        // so here that number means success.
        EXPECT_EQ(d.error, c.filter == Filter::runLength ? Err_filterRunLengthEnd : 0u);
    }
}

// Three sources in six encodings give 18 cases. Each needs a sample named after its source and
// extension, besides the source's .bin file; a new source must come with all six.
std::vector<SampleCase> allSamples()
{
    std::vector<SampleCase> cases;
    for (const char* source : {"text", "binary", "image"}) {
        cases.push_back({source, "lzw", Filter::lzw});
        cases.push_back({source, "lzw0", Filter::lzw0});
        cases.push_back({source, "rl", Filter::runLength});
        cases.push_back({source, "a85", Filter::ascii85});
        cases.push_back({source, "ahx", Filter::asciiHex});
        cases.push_back({source, "fl", Filter::flate});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Filters, GhostscriptSamples, testing::ValuesIn(allSamples()),
                         [](const testing::TestParamInfo<SampleCase>& tp) {
                             // Joined with an underscore because googletest allows no dot in a
                             // test name.
                             return std::string(tp.param.source) + "_" + tp.param.extension;
                         });

TEST(FilterChains, Ascii85AroundFlateDecodesInTwoLayers)
{
    const Bytes source = loadSample("text.bin");
    const Bytes encoded = loadSample("text.a85fl");
    // Windows of 5 bytes cut the encoded text without regard to how the Flate layer reads, so each
    // layer has to ask the one below for more.
    TrickleStream inner(encoded, 5);
    Stream* a85 = nullptr;
    Stream* fl = nullptr;
    ASSERT_EQ(Stream_ascii85(inner.stream(), &a85), 0u);
    ASSERT_EQ(Stream_flate(a85, &fl), 0u);
    EXPECT_TRUE(readAllWindows(fl) == source);
    EXPECT_EQ(Stream_takeError(fl), 0u);
    // The outer filter goes first because it reads from the other. Closing it does not close its
    // inner stream, so a85 needs a close of its own.
    Stream_close(fl);
    Stream_close(a85);
}

TEST(FilterChains, WrongEarlyChangeIsNoticed)
{
    const Bytes source = loadSample("text.bin");
    // Both variants agree until the first change of width. There the data goes to 10 bits one code
    // before this decoder does, and from then on it reads codes at the wrong bit positions until
    // one is invalid.
    Decoded d = decode(Filter::lzw0, loadSample("text.lzw"), 4096, false);
    EXPECT_FALSE(d.bytes == source);
    EXPECT_EQ(d.error, Err_filterBadLzwCode);
}

TEST(FilterCommon, ControlGoesToTheInnerStreamAndThereIsNoSeek)
{
    TrickleStream inner(loadSample("text.fl"), 512);
    Stream* fl = nullptr;
    ASSERT_EQ(Stream_flate(inner.stream(), &fl), 0u);
    // Decoding 3000 bytes makes the filter draw on its inner stream, so the position compared
    // below is no longer 0.
    for (int i = 0; i < 3000; i++)
        ASSERT_GE(Stream_read(fl), 0);
    std::uint32_t innerPosition = 0, filterPosition = 0;
    ASSERT_EQ(Stream_control(inner.stream(), StreamControl_position, &innerPosition), 0u);
    ASSERT_EQ(Stream_control(fl, StreamControl_position, &filterPosition), 0u);
    // The filter passes the request on, so it reports the position in the encoded data, not the
    // number of bytes decoded.
    EXPECT_EQ(filterPosition, innerPosition);
    EXPECT_GT(innerPosition, 0u);
    EXPECT_EQ(Stream_seek(fl, 0), Err_streamCannotSeek);
    EXPECT_EQ(Stream_size(fl), 0u);
    Stream_close(fl);

    Stream* none = nullptr;
    // A missing inner stream is refused and the output pointer stays null, so there is nothing to
    // close.
    EXPECT_EQ(Stream_lzw(nullptr, &none, 1), Err_nullArgument);
    EXPECT_EQ(none, nullptr);
}

// ---- damaged and truncated Flate data ---------------------------------------------

TEST(FlateFilter, TruncatedDataDeliversWhatInflatedThenFails)
{
    // Whatever comes out must be a true beginning of the source, and the missing end must still be
    // reported as a data error, also when no byte is missing.
    const Bytes source = loadSample("text.bin");
    for (const char* name : {"text.truncated.zlib", "text.syncpart.zlib"}) {
        SCOPED_TRACE(name);
        for (std::size_t window : {1u, 4096u}) {
            Decoded d = decode(Filter::flate, loadSample(name), window, false);
            // Fatal, because the comparison below reads as many bytes of source as were decoded
            // and would run past its end.
            ASSERT_LE(d.bytes.size(), source.size());
            EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), source.begin()));
            EXPECT_EQ(d.error, Err_inflateData);
        }
    }
    // Cut at its last sync point the stream holds every byte: all are delivered.
    EXPECT_TRUE(decode(Filter::flate, loadSample("text.syncpart.zlib"), 4096, false).bytes == source);
    // Only the bytes are compared here; the error left in the filter is not looked at.
    EXPECT_TRUE(decode(Filter::flate, loadSample("text.sync.zlib"), 3, false).bytes == source);
}

TEST(FlateFilter, DamagedDataEndsWithTheDataError)
{
    const Bytes source = loadSample("text.bin");
    Bytes damaged = loadSample("text.fl");
    ASSERT_GT(damaged.size(), 1000u);
    // Flips four bits of one byte in the middle, far from both the header and the checksum.
    damaged[damaged.size() / 2] ^= 0x55;
    Decoded d = decode(Filter::flate, damaged, 4096, false);
    EXPECT_EQ(d.error, Err_inflateData);
    // Damaged data may decode to something else before the error is noticed, so the content is
    // left open and only the length is bounded.
    EXPECT_LT(d.bytes.size(), source.size() + 1024);

    // A damaged checksum alone: every byte comes, the error after them.
    Bytes badSum = loadSample("text.fl");
    // A zlib stream ends with the checksum of its decoded data, so changing the last byte leaves
    // the compressed data itself intact.
    badSum.back() ^= 1;
    Decoded s = decode(Filter::flate, badSum, 4096, false);
    EXPECT_TRUE(s.bytes == source);
    EXPECT_EQ(s.error, Err_inflateData);
}

TEST(FlateFilter, AnInnerErrorWinsOverTheDataError)
{
    Bytes cut = loadSample("text.fl");
    // Ends the input in the middle of the data, where the filter alone would report
    // Err_inflateData. The inner stream fails at the same point, so both errors compete.
    cut.resize(cut.size() / 3);
    TrickleStream inner(cut, 100);
    inner.endError = 0x30A;  // the URL handle's read failed
    Stream* fl = nullptr;
    ASSERT_EQ(Stream_flate(inner.stream(), &fl), 0u);
    Bytes got = readAllWindows(fl);
    // The failure must not cost the bytes that were decoded before it.
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(Stream_takeError(fl), 0x30Au);
    Stream_close(fl);
}

// ---- hostile input ---------------------------------------------------------------------

TEST(FilterHostileInput, RandomAndMutatedDataEndsCleanly)
{
    // Random bytes, and real encoded files with a few bytes changed, through
    // every filter: each ends (data end or error) with bounded output.
    std::mt19937 rng(20261214);
    // The two arrays go together by index: samples[k] is encoded for filters[k], and the loop
    // below runs over exactly these five pairs.
    const Filter filters[] = {Filter::ascii85, Filter::asciiHex, Filter::flate, Filter::lzw, Filter::runLength};
    const char* samples[] = {"text.a85", "text.ahx", "text.fl", "text.lzw", "image.rl"};
    for (int round = 0; round < 40; round++) {
        for (std::size_t k = 0; k < 5; k++) {
            Bytes input;
            // Even rounds use random bytes, from none up to 2999; odd rounds damage a real file,
            // which gets further into the decoder than noise does.
            if (round % 2 == 0) {
                input.resize(rng() % 3000);
                for (auto& b : input)
                    b = std::uint8_t(rng());
            } else {
                input = loadSample(samples[k]);
                // At most four bytes change: a position can be drawn twice, or a byte replaced by
                // its own value.
                for (int m = 0; m < 4; m++)
                    input[rng() % input.size()] = std::uint8_t(rng());
            }
            // The generator has a fixed seed, so the round and filter number are enough to find
            // the same input again.
            SCOPED_TRACE(testing::Message() << "round " << round << " filter " << k);
            // Draws a window of 1 to 512 bytes, so that the input is also split at changing
            // places.
            TrickleStream inner(input, 1 + rng() % 512);
            Stream* s = nullptr;
            ASSERT_EQ(makeFilter(filters[k], inner.stream(), &s), 0u);
            // The limit of 16777216 bytes keeps a filter that never ends from hanging the test;
            // reaching it fails the next check.
            Bytes out = readAllWindows(s, std::size_t(1) << 24);
            EXPECT_LT(out.size(), std::size_t(1) << 24);
            // Only the end itself is required. Whether an error came with it depends on the random
            // data, so none is checked.
            EXPECT_EQ(Stream_read(s), -1);
            Stream_close(s);
        }
    }
}

}  // namespace
