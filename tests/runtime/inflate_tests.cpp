// Tests of the inflate glue on data made by gzip and python's zlib and gzip
// modules: the three modes, gzip framing checks, truncation and damage.
#include <gtest/gtest.h>

#include <zlib.h>

#include "runtime/inflate.h"
#include "tests/runtime/stream_test_util.h"

namespace {

struct InflateResult {
    Bytes bytes;
    ErrorNumber error = 0;
    int done = 0;
};

// Feeds input in pieces of `piece` bytes into an output space of `room`
// bytes per call, like a reader of a network body; stops at done, on an
// error, or when the input has ended and a call made no progress.
InflateResult inflateAll(int mode, const Bytes& input, std::size_t piece, std::size_t room)
{
    InflateResult r;
    Inflater* inf = nullptr;
    r.error = Inflater_create(&inf, mode);
    if (r.error != 0)
        return r;
    std::size_t at = 0;
    Bytes out(room);
    while (r.error == 0 && !r.done) {
        std::size_t offered = std::min(piece, input.size() - at);
        std::size_t inLeft = offered;
        std::size_t outLeft = room;
        r.error = Inflater_run(input.data() + at, &inLeft, out.data(), &outLeft, &r.done, inf);
        at += offered - inLeft;
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + std::ptrdiff_t(room - outLeft));
        if (offered == 0 && outLeft == room && r.error == 0 && !r.done)
            break;  // input ended inside the gzip framing: nothing more can come
    }
    EXPECT_EQ(Inflater_free(inf), 0u);
    return r;
}

// Feeds gzip data to its end, as a reader that wants every member does:
// past each member's end while input remains.
InflateResult inflateToTheEnd(const Bytes& input, std::size_t piece, std::size_t room)
{
    InflateResult r;
    Inflater* inf = nullptr;
    r.error = Inflater_createGzip(&inf);
    if (r.error != 0)
        return r;
    std::size_t at = 0;
    Bytes out(room);
    bool outputFull = false;
    while (r.error == 0 && (at < input.size() || outputFull)) {
        std::size_t offered = std::min(piece, input.size() - at);
        std::size_t inLeft = offered;
        std::size_t outLeft = room;
        r.error = Inflater_run(input.data() + at, &inLeft, out.data(), &outLeft, &r.done, inf);
        at += offered - inLeft;
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + std::ptrdiff_t(room - outLeft));
        outputFull = outLeft == 0;
    }
    EXPECT_EQ(Inflater_free(inf), 0u);
    return r;
}

struct ModeCase {
    const char* id;
    const char* sample;
    int mode;
    const char* expected;  // sample holding the decompressed bytes
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.id; }
};

class InflateModes : public testing::TestWithParam<ModeCase> {};

TEST_P(InflateModes, WholeDataInAnyPiecesAndRoom)
{
    const ModeCase& c = GetParam();
    const Bytes input = loadSample(c.sample);
    const Bytes expected = std::string(c.expected).empty() ? Bytes{} : loadSample(c.expected);
    ASSERT_FALSE(input.empty());
    // One byte at a time splits the gzip header, the deflate data and the
    // trailer at every possible place.
    for (auto [piece, room] : {std::pair<std::size_t, std::size_t>{input.size(), 1 << 20}, {1, 1024}, {977, 1}}) {
        SCOPED_TRACE(testing::Message() << "piece " << piece << " room " << room);
        InflateResult r = inflateAll(c.mode, input, piece, room);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.done, 1);
        EXPECT_TRUE(r.bytes == expected) << r.bytes.size() << " bytes of " << expected.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inflate, InflateModes,
    testing::Values(ModeCase{"gzipToolWithName", "text.gz", InflaterMode_gzip, "text.bin"},
                    ModeCase{"pythonGzip", "text.py.gz", InflaterMode_gzip, "text.bin"},
                    ModeCase{"gzipEveryHeaderField", "text.fields.gz", InflaterMode_gzip, "text.bin"},
                    ModeCase{"gzipEmpty", "empty.gz", InflaterMode_gzip, ""},
                    ModeCase{"rawDeflate", "text.deflate", InflaterMode_raw, "text.bin"},
                    ModeCase{"zlib", "text.zlib", InflaterMode_zlib, "text.bin"},
                    ModeCase{"zlibSyncFlushed", "text.sync.zlib", InflaterMode_zlib, "text.bin"},
                    ModeCase{"zlibEmpty", "empty.zlib", InflaterMode_zlib, ""},
                    ModeCase{"ghostscriptFlate", "text.fl", InflaterMode_zlib, "text.bin"}),
    [](const testing::TestParamInfo<ModeCase>& tp) { return std::string(tp.param.id); });

// ---- gzip framing ------------------------------------------------------------------

struct DamageCase {
    const char* id;
    std::ptrdiff_t offset;  // from the start, or from the end when negative
    std::uint8_t mask;      // XORed into the byte
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.id; }
};

class GzipDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(GzipDamage, IsADataError)
{
    const DamageCase& c = GetParam();
    Bytes input = loadSample("text.gz");
    ASSERT_GT(input.size(), 20u);
    std::size_t at = c.offset >= 0 ? std::size_t(c.offset) : input.size() - std::size_t(-c.offset);
    input[at] ^= c.mask;
    for (std::size_t piece : {input.size(), std::size_t(1)}) {
        InflateResult r = inflateAll(InflaterMode_gzip, input, piece, 4096);
        EXPECT_EQ(r.error, Err_inflateData);
        EXPECT_EQ(r.done, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Inflate, GzipDamage,
                         testing::Values(DamageCase{"magic0", 0, 0x01}, DamageCase{"magic1", 1, 0x80},
                                         DamageCase{"method", 2, 0x01}, DamageCase{"reservedFlag", 3, 0x20},
                                         DamageCase{"trailerCrc", -8, 0x01}, DamageCase{"trailerCrcHigh", -5, 0x80},
                                         DamageCase{"trailerLength", -4, 0x01},
                                         DamageCase{"trailerLengthHigh", -1, 0x10}),
                         [](const testing::TestParamInfo<DamageCase>& tp) { return std::string(tp.param.id); });

TEST(InflateGzip, CutShortInTheFramingWaitsAndInTheDataFails)
{
    const Bytes whole = loadSample("text.gz");
    // Inside the header: no error, nothing produced, waiting for more.
    for (std::size_t cut : {std::size_t(3), std::size_t(10), std::size_t(15)}) {
        InflateResult r = inflateAll(InflaterMode_gzip, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)), 1,
                                     4096);
        EXPECT_EQ(r.error, 0u) << cut;
        EXPECT_EQ(r.done, 0) << cut;
        EXPECT_TRUE(r.bytes.empty());
    }
    // Inside the trailer: every byte produced, still not done.
    InflateResult t = inflateAll(InflaterMode_gzip, Bytes(whole.begin(), whole.end() - 3), 4096, 4096);
    EXPECT_EQ(t.error, 0u);
    EXPECT_EQ(t.done, 0);
    EXPECT_TRUE(t.bytes == loadSample("text.bin"));
    // Inside the deflate data: a call that cannot go on is the data error.
    InflateResult d = inflateAll(InflaterMode_gzip, Bytes(whole.begin(), whole.begin() + 4000), 4096, 4096);
    EXPECT_EQ(d.error, Err_inflateData);
}

// gzip data is every member in turn (as `cat a.gz b.gz` makes), whatever the
// pieces; a piece may end exactly where a member ends.
TEST(InflateGzip, EveryMemberIsDecoded)
{
    const Bytes first = loadSample("text.gz");
    const Bytes second = loadSample("text.py.gz");
    const Bytes empty = loadSample("empty.gz");
    const Bytes text = loadSample("text.bin");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    both.insert(both.end(), empty.begin(), empty.end());
    Bytes twice = text;
    twice.insert(twice.end(), text.begin(), text.end());
    for (std::size_t piece : {both.size(), first.size(), std::size_t(1), std::size_t(977)}) {
        InflateResult r = inflateToTheEnd(both, piece, 4096);
        EXPECT_EQ(r.error, 0u) << piece;
        EXPECT_EQ(r.done, 1) << piece;
        EXPECT_TRUE(r.bytes == twice) << piece << ": " << r.bytes.size() << " bytes";
    }
    // Given all at once, one call decodes every member.
    InflateResult oneCall = inflateAll(InflaterMode_gzip, both, both.size(), 1 << 20);
    EXPECT_EQ(oneCall.done, 1);
    EXPECT_TRUE(oneCall.bytes == twice);
    // A damaged later member is damaged data.
    Bytes damaged = both;
    damaged[first.size() + second.size() - 8] ^= 1;  // the second member's CRC
    EXPECT_EQ(inflateToTheEnd(damaged, damaged.size(), 4096).error, Err_inflateData);
}

// Bytes after the last member that do not start another one are reported,
// after every member before them was decoded and checked.
TEST(InflateGzip, BytesAfterTheLastMemberAreReported)
{
    const Bytes member = loadSample("text.gz");
    const Bytes text = loadSample("text.bin");
    const std::pair<const char*, Bytes> tails[] = {
        {"text", Bytes{'j', 'u', 'n', 'k'}},
        {"zeros", Bytes(16, 0)},
        {"halfMagic", Bytes{0x1F, 0x00, 0x1F, 0x8B}},
    };
    for (const auto& [id, tail] : tails) {
        Bytes input = member;
        input.insert(input.end(), tail.begin(), tail.end());
        for (std::size_t piece : {input.size(), std::size_t(1)}) {
            InflateResult r = inflateToTheEnd(input, piece, 4096);
            EXPECT_EQ(r.error, Err_inflateTrailing) << id << " " << piece;
            EXPECT_EQ(r.done, 1) << id;
            EXPECT_TRUE(r.bytes == text) << id;
        }
    }
    // In one call: the bytes left are the tail, and the answer stays.
    Bytes input = member;
    input.insert(input.end(), {'x', 'y', 'z'});
    Inflater* inf = nullptr;
    ASSERT_EQ(Inflater_createGzip(&inf), 0u);
    Bytes out(text.size() + 16);
    std::size_t inLeft = input.size();
    std::size_t outLeft = out.size();
    int done = 0;
    EXPECT_EQ(Inflater_run(input.data(), &inLeft, out.data(), &outLeft, &done, inf), Err_inflateTrailing);
    EXPECT_EQ(inLeft, 3u);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(out.size() - outLeft, text.size());
    inLeft = 0;
    EXPECT_EQ(Inflater_run(input.data(), &inLeft, out.data(), &outLeft, &done, inf), Err_inflateTrailing);
    EXPECT_EQ(Inflater_free(inf), 0u);
}

// ---- zlib and raw data ----------------------------------------------------------------

TEST(InflateRun, TruncatedZlibDataFailsAfterItsBytesAndFailureIsSticky)
{
    const Bytes source = loadSample("text.bin");
    for (const char* name : {"text.truncated.zlib", "text.syncpart.zlib"}) {
        SCOPED_TRACE(name);
        InflateResult r = inflateAll(InflaterMode_zlib, loadSample(name), 4096, 4096);
        EXPECT_EQ(r.error, Err_inflateData);
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), source.begin()));
    }

    Inflater* inf = nullptr;
    ASSERT_EQ(Inflater_createZlib(&inf), 0u);
    const Bytes junk = bytesOf("not zlib data at all");
    std::uint8_t out[64];
    std::size_t inLeft = junk.size(), outLeft = sizeof out;
    int done = 0;
    EXPECT_EQ(Inflater_run(junk.data(), &inLeft, out, &outLeft, &done, inf), Err_inflateData);
    EXPECT_EQ(done, 1);
    const Bytes good = loadSample("text.zlib");
    inLeft = good.size();
    outLeft = sizeof out;
    EXPECT_EQ(Inflater_run(good.data(), &inLeft, out, &outLeft, &done, inf), Err_inflateData);
    EXPECT_EQ(Inflater_free(inf), 0u);
}

TEST(InflateRun, NoOutputRoomIsNotAFailure)
{
    Inflater* inf = nullptr;
    ASSERT_EQ(Inflater_createZlib(&inf), 0u);
    const Bytes good = loadSample("text.zlib");
    std::size_t inLeft = good.size(), outLeft = 0;
    int done = 1;
    std::uint8_t out[1];
    EXPECT_EQ(Inflater_run(good.data(), &inLeft, out, &outLeft, &done, inf), 0u);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Inflater_free(inf), 0u);
}

TEST(InflateRun, RawModeRefusesZlibFramingAndZlibModeRefusesRawData)
{
    EXPECT_EQ(inflateAll(InflaterMode_zlib, loadSample("text.deflate"), 4096, 4096).error, Err_inflateData);
    EXPECT_EQ(inflateAll(InflaterMode_gzip, loadSample("text.zlib"), 4096, 4096).error, Err_inflateData);
}

TEST(InflaterCreate, ChecksItsArguments)
{
    Inflater* inf = reinterpret_cast<Inflater*>(&inf);
    EXPECT_EQ(Inflater_create(&inf, 3), Err_badArgument);
    EXPECT_EQ(inf, nullptr);
    EXPECT_EQ(Inflater_create(nullptr, 0), Err_nullArgument);
    EXPECT_EQ(Inflater_free(nullptr), 0u);
    EXPECT_EQ(Inflater_start(nullptr), 0u);
    Inflater_stop(nullptr);
}

// ---- one-shot buffers -------------------------------------------------------------------

TEST(InflateBuffer, SucceedsOnlyWithTheWholeStreamAndTheExpectedSize)
{
    const Bytes source = loadSample("text.bin");
    const Bytes z = loadSample("text.zlib");
    Bytes out(source.size() + 10, 0xEE);

    EXPECT_EQ(Inflater_inflateBuffer(z.data(), z.size(), out.data(), source.size()), 0u);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), out.begin()));
    EXPECT_EQ(out[source.size()], 0xEE);  // nothing written past the capacity

    // A buffer larger than the data: the data is shorter than the caller expects.
    EXPECT_EQ(Inflater_inflateBuffer(z.data(), z.size(), out.data(), source.size() + 1), Err_inflateData);
    // Smaller: the data is longer.
    EXPECT_EQ(Inflater_inflateBuffer(z.data(), z.size(), out.data(), source.size() - 1), Err_inflateData);
    // Truncated and damaged streams.
    const Bytes cut = loadSample("text.truncated.zlib");
    EXPECT_EQ(Inflater_inflateBuffer(cut.data(), cut.size(), out.data(), source.size()), Err_inflateData);
    const Bytes part = loadSample("text.syncpart.zlib");
    EXPECT_EQ(Inflater_inflateBuffer(part.data(), part.size(), out.data(), source.size()), Err_inflateData);
    Bytes bad = z;
    bad[bad.size() - 2] ^= 0x40;
    EXPECT_EQ(Inflater_inflateBuffer(bad.data(), bad.size(), out.data(), source.size()), Err_inflateData);

    const Bytes empty = loadSample("empty.zlib");
    EXPECT_EQ(Inflater_inflateBuffer(empty.data(), empty.size(), nullptr, 0), 0u);
    EXPECT_EQ(Inflater_inflateBuffer(nullptr, 0, out.data(), 10), Err_inflateData);
}

TEST(InflateBuffer, SyncFlushedStreamsEndWhereTheyEnd)
{
    const Bytes source = loadSample("text.bin");
    const Bytes z = loadSample("text.sync.zlib");
    Bytes out(source.size());
    EXPECT_EQ(Inflater_inflateBuffer(z.data(), z.size(), out.data(), out.size()), 0u);
    EXPECT_TRUE(out == source);
}

}  // namespace
