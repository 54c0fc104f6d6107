// Recorded paths and text streams: the byte formats written by the
// builders and read back, their drawing, cost and bounds, and streams cut
// short or holding bad counts, refused without reading past their end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/document/node.h"
#include "engine/render/recorded_paths.h"
#include "engine/render/renderer.h"
#include "engine/render/text_stream.h"
#include "fonts/font_engine.h"
#include "graphics/surface.h"
#include "platform/heap.h"
#include "tools/nimbo/render_list.h"

namespace {

// Converts pixels at 96 to the inch into 16.16 fixed-point inches, truncating toward zero: 96
// gives 65536 and 10 gives 6826. The product is taken in 64 bits because px * 65536 no longer fits
// 32 bits from px = 32768 on.
constexpr std::int32_t inch(std::int32_t px)
{
    return static_cast<std::int32_t>(std::int64_t{px} * 65536 / 96);
}

// A compacted-or-not path of a rectangle in pixels (y up).
GfxPath* rectPath(int x, int y, int w, int h)
{
    GfxPath* p = nullptr;
    EXPECT_EQ(GfxPath_create(&p, 0x10000), 0u);
    // The rectangle takes two corners, not a corner and a size. The sum x + w is converted in one
    // go, so two rectangles that share an edge in pixels also share it exactly after rounding.
    GfxRect r{inch(x), inch(y), inch(x + w), inch(y + h)};
    EXPECT_EQ(GfxPath_addRect(p, &r), 0u);
    // The caller owns the path and must release it with GfxPath_free, even after a builder has
    // emptied it.
    return p;
}

// Starts from the default paint, so width, style and the other words stay at their defaults. Fill
// and stroke both end up different from the default, which makes the first record written with
// such a paint carry both colour words.
RecordedPaint fillPaint(std::uint32_t colour)
{
    RecordedPaint p = RecordedPaint_default();
    p.words[RecordedPaint_fill] = colour;
    p.words[RecordedPaint_stroke] = 0;
    return p;
}

// Words of a stream in a block of exactly their size, so that a read past
// the end is an address-sanitizer finding.
struct ExactWords {
    std::int32_t* words;
    std::uint32_t count;
    // The extra byte keeps the request above zero when n is 0. A four-byte read at index n still
    // overruns the block, because one byte of it at most is inside.
    ExactWords(const std::int32_t* from, std::uint32_t n) : words(static_cast<std::int32_t*>(std::malloc(n * 4 + 1))), count(n)
    {
        std::memcpy(words, from, n * 4);
    }
    ~ExactWords() { std::free(words); }
};

// Every record of a stream; the first error ends the walk.
ErrorNumber decodeAll(const std::int32_t* words, std::uint32_t count, std::vector<RecordedPaint>* paints,
                      std::vector<RecordedPathView>* views)
{
    RecordedPathsCursor c{words, words + count};
    // The paint is running state: a record holds just the words that changed, so decoding has to
    // start from the same default paint as the builder and pass one object through the whole walk.
    RecordedPaint paint = RecordedPaint_default();
    while (c.pos < c.end) {
        RecordedPathView v;
        // ERR_TRY returns the error from here, so the output vectors keep the records decoded
        // before the damaged one. A stream of no words skips the loop and counts as valid.
        ERR_TRY(RecordedPaths_nextRecord(&c, &v, &paint));
        // Either vector may be null when a caller wants just the error code. The paint is copied
        // after the record's changes were applied, so each entry is the complete paint for that
        // record.
        if (paints != nullptr)
            paints->push_back(paint);
        if (views != nullptr)
            views->push_back(v);
    }
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recorded paths: format

TEST(RecordedPathsFormat, SamePaintTwiceWritesNoColourWordsTheSecondTime)
{
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint red = fillPaint(0xFFC02020u);
    GfxPath* p1 = rectPath(0, 0, 10, 10);
    GfxPath* p2 = rectPath(20, 0, 10, 10);
    ASSERT_EQ(RecordedPaths_addPath(&b, p1, &red), 0u);
    EXPECT_NE(GfxPath_isEmpty(p1), 0) << "the caller's path is emptied";
    // The used count is also the index where the next record starts, so this is the position of
    // the second record's flag word.
    std::uint32_t second = b.used;
    ASSERT_EQ(RecordedPaths_addPath(&b, p2, &red), 0u);
    auto flags1 = static_cast<std::uint32_t>(b.buffer[0]);
    auto flags2 = static_cast<std::uint32_t>(b.buffer[second]);
    // Bits 0 and 1 announce a fill word and a stroke word. They compare against the builder's
    // running paint, which starts at the default and equals red after the first record.
    EXPECT_EQ(flags1 & 3u, 3u) << "fill and stroke both differ from the default paint";
    EXPECT_EQ(flags2 & 3u, 0u);
    EXPECT_EQ(flags2 & 4u, 0u) << "no stroke shows";
    // Flag, cell and the path's words only.
    EXPECT_EQ(b.used - second, 2 + (flags2 >> 23));

    std::vector<RecordedPaint> paints;
    std::vector<RecordedPathView> views;
    ASSERT_EQ(decodeAll(b.buffer, b.used, &paints, &views), 0u);
    ASSERT_EQ(views.size(), 2u);
    // The second record held no colour, so these values can only come from the paint carried over
    // from the first one.
    EXPECT_EQ(paints[1].words[RecordedPaint_fill], 0xFFC02020u);
    EXPECT_EQ(paints[1].words[RecordedPaint_stroke], 0u);
    // The recorded words are the compacted path.
    GfxPath* again = rectPath(20, 0, 10, 10);
    // Adding p2 emptied it, so an identical path is built and compacted here to give something to
    // compare the recorded words with.
    ASSERT_EQ(GfxPath_compact(again), 0u);
    ASSERT_EQ(views[1].wordCount, GfxPath_wordCount(again));
    EXPECT_EQ(std::memcmp(views[1].words, GfxPath_data(again), views[1].wordCount * 4), 0);
    GfxPath_free(again);
    GfxPath_free(p1);
    GfxPath_free(p2);
    RecordedPaths_free(&b);
}

TEST(RecordedPathsFormat, LargeCountsFollowTheOptionalWords)
{
    RecordedPaths b;
    RecordedPaths_init(&b);
    GfxPath* p = nullptr;
    ASSERT_EQ(GfxPath_create(&p, 0x10000), 0u);
    ASSERT_EQ(GfxPath_moveTo(p, 0, 0), 0u);
    // Wide steps so that the compacted form needs more than 511 words.
    for (int i = 1; i < 300; ++i)
        ASSERT_EQ(GfxPath_lineTo(p, i * 0x123457, (i % 7) * 0x234567), 0u);
    RecordedPaint red = fillPaint(0xFFFF0000u);
    ASSERT_EQ(RecordedPaths_addPath(&b, p, &red), 0u);
    auto flags = static_cast<std::uint32_t>(b.buffer[0]);
    // The segment count has eight bits, 15 to 22, and so tops out at 255. A zero there tells the
    // reader that the count stands in a word of its own, after the optional paint words.
    EXPECT_EQ(flags >> 15 & 0xFFu, 0u) << "300 segments do not fit the flag word";
    std::vector<RecordedPathView> views;
    ASSERT_EQ(decodeAll(b.buffer, b.used, nullptr, &views), 0u);
    ASSERT_EQ(views.size(), 1u);
    // The opening move counts as a segment: one move and 299 lines make 300.
    EXPECT_EQ(views[0].segmentCount, 300u);
    // The word count has the nine bits from 23 up, so 511 is the largest that fits. How many words
    // the path takes depends on its compaction, hence the check before expecting a zero field.
    if (views[0].wordCount > 511) {
        EXPECT_EQ(flags >> 23, 0u);
    }
    GfxPath_free(p);
    RecordedPaths_free(&b);
}

// Stroke fields are written only when they matter and read back the same.
struct StrokeCase {
    const char* name;
    // In the style word, bits 1 and 2 select the join, with zero for a miter. Bits 3 and 4 select
    // the start cap and bits 5 and 6 the end cap, where the value 3 means an arrow.
    std::uint32_t style, width, miter, half, length;
    std::uint32_t expectBits;  // of 4, 8, 13, 14 written
};

class RecordedPathsStroke : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(RecordedPathsStroke, FieldsRoundTrip)
{
    const StrokeCase& c = GetParam();
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint paint = RecordedPaint_default();
    paint.words[RecordedPaint_fill] = 0;
    paint.words[RecordedPaint_stroke] = 0x80102030u;
    paint.words[RecordedPaint_style] = c.style;
    paint.words[RecordedPaint_width] = c.width;
    paint.words[RecordedPaint_miterLimit] = c.miter;
    paint.words[RecordedPaint_arrowHalfWidth] = c.half;
    paint.words[RecordedPaint_arrowLength] = c.length;
    GfxPath* p = rectPath(1, 1, 5, 5);
    ASSERT_EQ(RecordedPaths_addPath(&b, p, &paint), 0u);
    auto flags = static_cast<std::uint32_t>(b.buffer[0]);
    // The mask isolates the bits for width (4), miter limit (8), arrow half width (13) and arrow
    // length (14), so the colour bits and the counts in the same word do not disturb the
    // comparison.
    EXPECT_EQ(flags & (1u << 4 | 1u << 8 | 1u << 13 | 1u << 14), c.expectBits) << c.name;
    // Bit 2 is set when the stroke shows; here its colour has a non-zero alpha.
    EXPECT_NE(flags & 4u, 0u);
    std::vector<RecordedPaint> paints;
    ASSERT_EQ(decodeAll(b.buffer, b.used, &paints, nullptr), 0u);
    const RecordedPaint& got = paints.at(0);
    EXPECT_EQ(got.words[RecordedPaint_stroke], 0x80102030u);
    EXPECT_EQ(got.words[RecordedPaint_style] & 0x7Fu, c.style & 0x7Fu);
    EXPECT_EQ(got.words[RecordedPaint_width], c.width);
    // Without a miter join the limit is not recorded, so a decoded paint keeps the running value.
    // In the round join case 0x30000 goes in but is not expected back.
    if ((c.style & 6u) == 0) {
        EXPECT_EQ(got.words[RecordedPaint_miterLimit], c.miter);
    }
    // An arrow at either end is enough for both arrow fields to count. A length of 0 is not
    // written, as in the arrow end cap case, and still reads back as 0 from the default paint.
    if (((c.style >> 3) & 3u) == 3 || ((c.style >> 5) & 3u) == 3) {
        EXPECT_EQ(got.words[RecordedPaint_arrowHalfWidth], c.half);
        EXPECT_EQ(got.words[RecordedPaint_arrowLength], c.length);
    }
    GfxPath_free(p);
    RecordedPaths_free(&b);
}

// A field is written when the style uses it and it differs from the running paint. In the first
// case the limit 0x10000 matches the default, so bit 8 stays clear, while 0x30000 in the second
// sets it. In the last case the caps are not arrows and the width is 0, so none of the four bits
// appears. Test names are built from the index because the descriptive names contain spaces, which
// GoogleTest does not accept there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedPathsStroke,
    ::testing::Values(StrokeCase{"width only", 0, 0x8000, 0x10000, 0, 0, 1u << 4},
                      StrokeCase{"miter join takes its limit", 0, 0x8000, 0x30000, 0, 0, 1u << 4 | 1u << 8},
                      StrokeCase{"round join ignores the limit", 2, 0x8000, 0x30000, 0, 0, 1u << 4},
                      StrokeCase{"arrow start cap", 2 | 3u << 3, 0x8000, 0x10000, 5, 9, 1u << 4 | 1u << 13 | 1u << 14},
                      StrokeCase{"arrow end cap", 4 | 3u << 5, 0, 0x10000, 5, 0, 1u << 13},
                      StrokeCase{"square caps keep no arrows", 2 | 2u << 3, 0, 0x10000, 5, 9, 0}),
    [](const ::testing::TestParamInfo<StrokeCase>& p) { return "case" + std::to_string(p.index); });

TEST(RecordedPathsFormat, FinishWritesBoundsAndCellsAndEqualityIgnoresCells)
{
    EngineContext* ctx = nullptr;  // shape bounds of plain fills need no engine state
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint red = fillPaint(0xFFFF0000u);
    GfxPath* a = rectPath(0, 0, 96, 96);
    GfxPath* c = rectPath(96, 96, 96, 96);
    ASSERT_EQ(RecordedPaths_addPath(&b, a, &red), 0u);
    std::uint32_t second = b.used;
    ASSERT_EQ(RecordedPaths_addPath(&b, c, &red), 0u);
    // Copied before the finishing step, which rewrites words of the buffer in place; the copy is
    // later compared with the finished stream.
    std::vector<std::int32_t> before(b.buffer, b.buffer + b.used);
    Rect bounds;
    ASSERT_EQ(RecordedPaths_finish(ctx, b.buffer, b.used, &bounds), 0u);
    EXPECT_NEAR(bounds.x0, 0, 2);
    EXPECT_NEAR(bounds.y0, 0, 2);
    // The two 96-pixel squares meet at a corner, so their union runs from 0 to 192 pixels on both
    // axes. The tolerance is two units of 1/65536 inch.
    EXPECT_NEAR(bounds.x1, inch(192), 2);
    EXPECT_NEAR(bounds.y1, inch(192), 2);
    // The second word of a record holds four bytes that place its box within the overall bounds on
    // a scale of 0 to 255. An edge at 96 of 192 pixels lands at 127.5, hence 127 give or take one;
    // the outer edges land on 0 and 255.
    auto cells1 = static_cast<std::uint32_t>(b.buffer[1]);
    auto cells2 = static_cast<std::uint32_t>(b.buffer[second + 1]);
    EXPECT_EQ(cells1 & 0xFF, 0u);
    EXPECT_NEAR(static_cast<int>(cells1 >> 8 & 0xFF), 127, 1);
    EXPECT_NEAR(static_cast<int>(cells2 & 0xFF), 127, 1);
    EXPECT_EQ(cells2 >> 24, 255u);
    // As with memcmp, 0 means equal and 1 means different.
    EXPECT_EQ(RecordedPaths_equal(before.data(), b.buffer, b.used), 0) << "cell words are not compared";
    // The last word of the stream belongs to the second path, not to a cell word, so flipping a
    // single bit of it has to be noticed.
    before[before.size() - 1] ^= 1;
    EXPECT_EQ(RecordedPaths_equal(before.data(), b.buffer, b.used), 1);

    // No record: the empty box.
    ASSERT_EQ(RecordedPaths_finish(ctx, b.buffer, 0, &bounds), 0u);
    // The empty box is inverted, with its low edge at the largest integer and its high edge at the
    // smallest. Growing it by minimum and maximum with a real box therefore yields that real box.
    EXPECT_EQ(bounds.x0, 0x7FFFFFFF);
    EXPECT_EQ(bounds.x1, INT32_MIN);
    GfxPath_free(a);
    GfxPath_free(c);
    RecordedPaths_free(&b);
}

TEST(RecordedPathsFormat, NullAndEmptyPathsRecordNothing)
{
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint red = fillPaint(0xFFFF0000u);
    ASSERT_EQ(RecordedPaths_addPath(&b, nullptr, &red), 0u);
    GfxPath* empty = nullptr;
    ASSERT_EQ(GfxPath_create(&empty, 0x10000), 0u);
    ASSERT_EQ(RecordedPaths_addPath(&b, empty, &red), 0u);
    // Both calls succeed without writing a flag word. The running paint must not move either: if
    // it did, the next record would leave out colours that no earlier record holds.
    EXPECT_EQ(b.used, 0u);
    EXPECT_EQ(b.paint.words[RecordedPaint_fill], 0xFF000000u) << "the running paint stays";
    GfxPath_free(empty);
    RecordedPaths_free(&b);
}

// ---------------------------------------------------------------------------
// Recorded paths: hostile streams

TEST(RecordedPathsHostile, EveryTruncationIsRefusedOrEndsAtARecord)
{
    RecordedPaths b;
    RecordedPaths_init(&b);
    // Three different paints make the records differ in which optional words they carry, so the
    // cuts below fall on colours, stroke fields, cell words and path words.
    RecordedPaint paints[3] = {fillPaint(0xFFFF0000u), RecordedPaint_default(), fillPaint(0x800000FFu)};
    paints[1].words[RecordedPaint_width] = 0x4000;
    for (int i = 0; i < 3; ++i) {
        GfxPath* p = rectPath(i * 10, i * 5, 30, 20);
        ASSERT_EQ(RecordedPaths_addPath(&b, p, &paints[i]), 0u);
        // The path can go at once, because the stream holds its own copy of the words.
        GfxPath_free(p);
    }
    // Word indices just past each record, gathered by decoding the whole stream; these are the
    // lengths at which a cut leaves complete records.
    std::vector<std::uint32_t> ends;
    {
        RecordedPathsCursor c{b.buffer, b.buffer + b.used};
        RecordedPaint paint = RecordedPaint_default();
        RecordedPathView v;
        while (c.pos < c.end && RecordedPaths_nextRecord(&c, &v, &paint) == Err_none)
            ends.push_back(static_cast<std::uint32_t>(c.pos - b.buffer));
    }
    ASSERT_EQ(ends.size(), 3u);
    for (std::uint32_t n = 0; n < b.used; ++n) {
        ExactWords cut(b.buffer, n);
        ErrorNumber e = decodeAll(cut.words, n, nullptr, nullptr);
        // An empty stream is valid too, so length 0 counts as a boundary although no record ends
        // there.
        bool atBoundary = n == 0 || std::find(ends.begin(), ends.end(), n) != ends.end();
        EXPECT_EQ(e, atBoundary ? Err_none : Err_renderBadRecordedPaths) << "cut at " << n;
        Rect bounds;
        // Finishing must reach the same verdict as plain decoding. It writes its cell words into
        // the cut copy, so the next round again starts from the untouched stream.
        EXPECT_EQ(RecordedPaths_finish(nullptr, cut.words, n, &bounds), e) << "cut at " << n;
    }
    RecordedPaths_free(&b);
}

TEST(RecordedPathsHostile, BadCountsAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> words;
    };
    // A flag word that promises three path words and one segment, both small enough for its own
    // fields, so no separate count words follow.
    const std::int32_t wordsInFlags = 3 << 23 | 1 << 15;
    // Where the word field is zero, the count is read from its own word after the cell. The count
    // of -1 becomes 0xFFFFFFFF when unsigned; adding that to a position could wrap round to an
    // address before the end, so a count has to be compared with the words that remain. In the
    // colours case two colour words are due and a single word is left. In the last case both
    // counts are due after the cell and just one is there.
    const std::vector<Case> cases = {
        {"a flag word alone", {wordsInFlags}},
        {"a word count past the end", {wordsInFlags, 0, 0x10, 0x20}},
        {"a counted word count past the end", {1 << 15, 0, 0x7FFFFFFF, 0x10}},
        {"a counted word count of zero", {1 << 15, 0, 0}},
        {"an unsigned wrap of the count", {1 << 15, 0, -1, 1, 2, 3}},
        {"colours announced but missing", {wordsInFlags | 3, 0, 0x10}},
        {"both counts announced, one present", {0, 0, 4}},
    };
    for (const Case& c : cases) {
        ExactWords w(c.words.data(), static_cast<std::uint32_t>(c.words.size()));
        EXPECT_EQ(decodeAll(w.words, w.count, nullptr, nullptr), Err_renderBadRecordedPaths) << c.name;
        // A damaged stream is reported as different even from itself, so a caller cannot take two
        // unreadable streams for a match.
        EXPECT_EQ(RecordedPaths_equal(w.words, w.words, w.count), 1) << c.name;
    }
    // Garbage path words inside the bounds are the path reader's to refuse.
    std::vector<std::int32_t> garbage = {1 << 23 | 1 << 15, 0, static_cast<std::int32_t>(0xF5F5F5F5u)};
    ExactWords g(garbage.data(), 3);
    Rect bounds;
    // The counts here are consistent, with one word and one segment, so the failure comes from
    // decoding the path itself. Any error will do, unlike the damaged counts above, which have one
    // fixed code.
    EXPECT_NE(RecordedPaths_finish(nullptr, g.words, 3, &bounds), Err_none);
    // A stroke paint whose style names no join the stroker knows (found by
    // fuzzing) is a damaged stream too.
    std::vector<std::int32_t> badJoin = {0x008800EE, 0x00000128, 0x15050000, 0x001C6405, 0x05156400,
                                         static_cast<std::int32_t>(0xD2001016u)};
    // The flag word 0x008800EE promises a single path word, since its value shifted right by 23 is
    // 1, and 16 segments. Bits 1 and 2 announce a stroke colour and a visible stroke, which is
    // what leads to the style being used.
    ExactWords j(badJoin.data(), 6);
    EXPECT_EQ(RecordedPaths_finish(nullptr, j.words, 6, &bounds), Err_renderBadRecordedPaths);
}

// ---------------------------------------------------------------------------
// Text streams: format

namespace {

struct ReadRun {
    // Pen position and spacing as they stood when the run was read, with y growing upward as the
    // reader reports it.
    std::int32_t x, y, word, letter;
    std::u16string text;
    bool operator==(const ReadRun& o) const
    {
        return x == o.x && y == o.y && word == o.word && letter == o.letter && text == o.text;
    }
};

ErrorNumber readAll(const std::uint8_t* bytes, std::uint32_t length, std::vector<ReadRun>* out)
{
    TextStreamReader r;
    TextStreamReader_init(&r, bytes, length, 0, 0);
    ErrorNumber e = Err_none;
    for (;;) {
        e = TextStream_nextRun(&r);
        // Success with a run length of 0 marks the end of the stream. Both endings leave by break,
        // so that the reader is freed below in either case.
        if (e != Err_none || r.runLength == 0)
            break;
        // The characters are copied into a string of their own, since the collected runs outlive
        // the reader.
        out->push_back({r.penX, r.penY, r.wordSpacing, r.letterSpacing, std::u16string(r.run, r.runLength)});
    }
    TextStreamReader_free(&r);
    return e;
}

std::vector<std::uint8_t> bytesOf(TextStream* b)
{
    return std::vector<std::uint8_t>(TextStream_bytes(b), TextStream_bytes(b) + TextStream_length(b));
}

}  // namespace

TEST(TextStreamFormat, FivePrintableCharactersAtThePen)
{
    TextStream b;
    TextStream_init(&b);
    ASSERT_EQ(TextStream_addText(&b, 0, 0, u"Hello", 5), 0u);
    // Opcode 17 is 16 + 1, a move with one x byte and no y byte; it is written even though the
    // distance is 0. Printable ASCII characters then stand for themselves, without a count.
    EXPECT_EQ(bytesOf(&b), (std::vector<std::uint8_t>{17, 0, 'H', 'e', 'l', 'l', 'o'}));
    std::vector<ReadRun> runs;
    ASSERT_EQ(readAll(TextStream_bytes(&b), TextStream_length(&b), &runs), 0u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"Hello");
    TextStream_free(&b);
}

TEST(TextStreamFormat, AHalfUnitBeforeAWideRunIsFilledByTheNextByte)
{
    TextStream b;
    TextStream_init(&b);
    // Opcode 17, move byte, opcode 0: three bytes; the character takes the
    // next whole unit and the fourth byte stays free.
    ASSERT_EQ(TextStream_addRun(&b, 5, 0, u"\u00e9", 1), 0u);
    // A unit is two bytes. Bytes 0 and 1 fill the first, byte 2 and the free byte the second, and
    // the character the third, while pos still points at the free byte 3.
    EXPECT_EQ(b.units, 3u);
    EXPECT_EQ(b.pos, 3u);
    // The next move's opcode fills byte 3, its parameter opens unit 3.
    ASSERT_EQ(TextStream_addText(&b, 105, -20, u"ok", 2), 0u);
    const std::uint8_t* p = TextStream_bytes(&b);
    EXPECT_EQ(p[0], 17);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 16 + 1 + 4);  // move with one x and one y byte
    // The character U+00E9 is stored low byte first, on a two-byte boundary.
    EXPECT_EQ(p[4], 0xE9);
    EXPECT_EQ(p[5], 0x00);
    // Moves are relative to the start of the previous run: 105 - 5 is 100, and the vertical step
    // of -20 fits one signed byte as well.
    EXPECT_EQ(p[6], 100);
    EXPECT_EQ(static_cast<std::int8_t>(p[7]), -20);
    std::vector<ReadRun> runs;
    ASSERT_EQ(readAll(p, TextStream_length(&b), &runs), 0u);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (ReadRun{5, 0, 0, 0, u"\u00e9"}));
    // The writer's y grows downward, the reader's upward.
    EXPECT_EQ(runs[1], (ReadRun{105, 20, 0, 0, u"ok"}));
    TextStream_free(&b);
}

TEST(TextStreamFormat, MixedStreamRoundTrips)
{
    TextStream b;
    TextStream_init(&b);
    // Longer than 255, so a one-byte count cannot hold the length; the run must still come back in
    // one piece.
    std::u16string longWide(300, u'\u0e01');
    std::u16string longAscii(700, u'x');
    struct Step {
        std::int32_t x, y, word, letter;
        std::u16string text;
    };
    // The positions make the relative moves need different numbers of bytes. The largest is from
    // -0x700000 to 40, a step of 7340072, which still fits a signed 24-bit value. The spacings
    // include 0x7FFFFF, the largest magnitude kept, and return to 0 so that a stale value would
    // show up.
    const std::vector<Step> steps = {
        {0, 0, 0, 0, u"plain"},
        {-3, 1000, 0, 0, u"\u65e5\u672c"},
        {70000, -70000, 100, -32768, u"spaced"},
        {70001, -70000, 0x7FFFFF, 5, u"\u0394"},
        {-0x700000, 12, 0, 0, longWide},
        {40, 40, 0, 0, longAscii},
        {41, 40, -1, 0, u"tab\tinside"},
    };
    std::vector<ReadRun> expect;
    for (const Step& s : steps) {
        ASSERT_EQ(TextStream_setSpacing(&b, s.word, s.letter), 0u);
        ASSERT_EQ(TextStream_addText(&b, s.x, s.y, s.text.data(), static_cast<std::uint32_t>(s.text.size())), 0u);
        expect.push_back({s.x, -s.y, s.word, s.letter, s.text});
    }
    // A move out of range is dropped with its text.
    ASSERT_EQ(TextStream_addText(&b, 0x7FFFFFFF, 0, u"lost", 4), 0u);
    TextStream_pad(&b);
    std::vector<std::uint8_t> bytes = bytesOf(&b);
    std::vector<ReadRun> runs;
    ASSERT_EQ(readAll(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &runs), 0u);
    // Equal sizes show that the out-of-range text left no run behind, although adding it reported
    // success, and that neither long text was split.
    ASSERT_EQ(runs.size(), expect.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].x, expect[i].x) << i;
        EXPECT_EQ(runs[i].y, expect[i].y) << i;
        EXPECT_EQ(runs[i].word, expect[i].word) << i;
        EXPECT_EQ(runs[i].letter, expect[i].letter) << i;
        EXPECT_TRUE(runs[i].text == expect[i].text) << i << " length " << runs[i].text.size();
    }
    TextStream_free(&b);
}

TEST(TextStreamFormat, SpacingOpcodes)
{
    struct Case {
        std::int32_t word, letter;
        std::vector<std::uint8_t> bytes;
    };
    // Spacing is written high byte first. Opcodes 3 and 4 set word spacing in two or three bytes,
    // 5 and 6 letter spacing likewise. The short form reaches down to -32767, so -32768 already
    // takes three bytes. In the last case the word spacing becomes 0, which is the current value,
    // so just the letter opcode is written.
    const std::vector<Case> cases = {
        {-32768, 0, {4, 0xFF, 0x80, 0x00}},
        {-32767, 0, {3, 0x80, 0x01}},
        {0, 32768, {6, 0x00, 0x80, 0x00}},
        {0x800000, 7, {5, 0x00, 0x07}},  // too large a magnitude becomes 0
    };
    for (const Case& c : cases) {
        TextStream b;
        TextStream_init(&b);
        ASSERT_EQ(TextStream_setSpacing(&b, c.word, c.letter), 0u);
        EXPECT_EQ(bytesOf(&b), c.bytes) << c.word << " " << c.letter;
        TextStream_free(&b);
    }
}

// ---------------------------------------------------------------------------
// Text streams: hostile bytes

TEST(TextStreamHostile, EveryTruncationReadsOrIsRefusedWithinTheBytes)
{
    TextStream b;
    TextStream_init(&b);
    ASSERT_EQ(TextStream_setSpacing(&b, 70000, -3), 0u);
    ASSERT_EQ(TextStream_addRun(&b, 5, 7, u"\u00e9", 1), 0u);
    ASSERT_EQ(TextStream_addText(&b, 100000, 9, u"abc", 3), 0u);
    ASSERT_EQ(TextStream_addRun(&b, -5, 0, u"\u4e00\u4e01\u4e02", 3), 0u);
    TextStream_pad(&b);
    std::vector<std::uint8_t> all = bytesOf(&b);
    // The range includes the full length, so the uncut stream passes through the same loop.
    for (std::size_t n = 0; n <= all.size(); ++n) {
        auto* exact = static_cast<std::uint8_t*>(std::malloc(n + 1));
        std::memcpy(exact, all.data(), n);
        std::vector<ReadRun> runs;
        ErrorNumber e = readAll(exact, static_cast<std::uint32_t>(n), &runs);
        // Both outcomes are accepted because a cut between two opcodes leaves a shorter but valid
        // stream. Any other error code fails the test.
        EXPECT_TRUE(e == Err_none || e == Err_renderBadTextStream) << n;
        std::free(exact);
    }
    TextStream_free(&b);
}

TEST(TextStreamHostile, BadLengthsAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Opcode 1 takes a two-byte count and opcode 16 a one-byte count, while opcode 0 announces a
    // single character. A count of zero has to be an error, because a run length of 0 is how the
    // reader signals the end. The move 16 + 3 + 12 asks for several bytes on each axis and gets
    // one in total.
    const std::vector<Case> cases = {
        {"a run of 65535 in a short stream", {1, 0xFF, 0xFF, 2}},
        {"a one-character run past the end", {0}},
        {"a counted run of none", {16, 0}},
        {"a move missing its bytes", {16 + 3 + 12, 1}},
        {"spacing missing a byte", {4, 1, 2}},
        {"a run count missing", {1}},
    };
    for (const Case& c : cases) {
        auto* exact = static_cast<std::uint8_t*>(std::malloc(c.bytes.size() + 1));
        std::memcpy(exact, c.bytes.data(), c.bytes.size());
        std::vector<ReadRun> runs;
        EXPECT_EQ(readAll(exact, static_cast<std::uint32_t>(c.bytes.size()), &runs), Err_renderBadTextStream)
            << c.name;
        std::free(exact);
    }
    // Padding and unused opcodes are skipped.
    const std::uint8_t padded[] = {2, 7, 15, 2, 17, 0, 'a'};
    std::vector<ReadRun> runs;
    // The first four bytes are each skipped alone, without taking parameters. If one of them
    // swallowed a byte, the move 17, 0 would be misread and the letter would not arrive as the
    // single run.
    ASSERT_EQ(readAll(padded, sizeof padded, &runs), 0u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"a");
}

// ---------------------------------------------------------------------------
// Drawing, cost and bounds

namespace {

class GraphicItems : public ::testing::Test {
protected:
    // One engine serves the whole suite, as starting it for each test is not needed; tests share
    // it and must leave it usable.
    static EngineContext* ctx;
    static void SetUpTestSuite()
    {
        ::setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        ctx = new EngineContext;
        ASSERT_EQ(RenderList_startEngine(ctx), 0u);
    }
    static void TearDownTestSuite()
    {
        RenderList_stopEngine(ctx);
        delete ctx;
        ctx = nullptr;
    }
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    RenderSettings settings = RenderSettings_defaults;

    // The surface draws into the bitmap, so the bitmap has to exist first. The white fill gives
    // untouched pixels the known value 0xFFFFFF.
    void makeSurface(int w, int h)
    {
        ASSERT_EQ(GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, 96), 0u);
        ASSERT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
        ASSERT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
    }
    void TearDown() override
    {
        // Released in the reverse order of creation, because the surface refers to the bitmap.
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
    }
    // Red, green and blue of the pixel at column x, row y from the top.
    std::uint32_t at(int x, int y) const
    {
        const auto p = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + y * bitmap->stride)[x];
        // Widens the 5, 6 and 5 bit channels to eight bits with truncating division. Full channels
        // map exactly to 255, so 0xF800 becomes 0xFF0000 and pure colours can be compared for
        // equality; middle values are rounded down.
        return ((p >> 11) * 255 / 31) << 16 | ((p >> 5 & 63) * 255 / 63) << 8 | (p & 31) * 255 / 31;
    }
};
EngineContext* GraphicItems::ctx = nullptr;

// A graphic-item body holding a stream.
struct Body {
    // The item is a variable-length structure laid over these bytes, with its words following the
    // fixed part. The item pointer refers into this vector, so the vector must not be resized
    // afterwards.
    std::vector<std::uint8_t> block;
    Umo_GraphicItem* item;
    Body(const std::int32_t* words, std::uint32_t count, const Rect& bounds)
        : block(offsetof(Umo_GraphicItem, words) + (count + 1) * 4)
    {
        item = reinterpret_cast<Umo_GraphicItem*>(block.data());
        // The bounds are stored as raw bytes in the item's header, where the bounds calculation
        // for an untransformed item finds them.
        std::memcpy(item->header, &bounds, sizeof bounds);
        item->wordCount = count;
        item->refCount = 1;
        std::memcpy(item->words, words, count * 4);
    }
};

}  // namespace

TEST_F(GraphicItems, RecordedPathsDrawCostAndBound)
{
    makeSurface(100, 100);
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint red = fillPaint(0xFFFF0000u);
    RecordedPaint blueStroke = RecordedPaint_default();
    blueStroke.words[RecordedPaint_fill] = 0;
    blueStroke.words[RecordedPaint_stroke] = 0xFF0000FFu;
    blueStroke.words[RecordedPaint_width] = inch(4);
    GfxPath* a = rectPath(10, 10, 30, 30);  // lower left, y up
    GfxPath* c = rectPath(60, 60, 30, 30);  // upper right
    ASSERT_EQ(RecordedPaths_addPath(&b, a, &red), 0u);
    ASSERT_EQ(RecordedPaths_addPath(&b, c, &blueStroke), 0u);
    Rect bounds;
    // Must come before the body is built, because the body copies the words and needs the finished
    // cell words and the bounds.
    ASSERT_EQ(RecordedPaths_finish(ctx, b.buffer, b.used, &bounds), 0u);
    Body body(b.buffer, b.used, bounds);
    RecordedPathsItem item{};
    item.header.cls = &RecordedPaths_class;
    item.body = body.item;
    ASSERT_EQ(RenderItem_updateBounds(ctx, &item.header), 0u);
    EXPECT_EQ(item.header.box.x0, bounds.x0);
    EXPECT_EQ(item.header.box.y1, bounds.y1);

    const RenderTarget target{surface, nullptr, 0, 0};
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    // Pixel rows count from the top while the path's y grows upward: the square from 10 to 40
    // covers rows 60 to 90 of 100, so row 75 is its middle.
    EXPECT_EQ(at(25, 75), 0xFF0000u) << "the filled square";
    EXPECT_EQ(at(60, 25) & 0xFF, 0xFFu) << "the stroked square's edge";
    EXPECT_EQ(at(75, 25), 0xFFFFFFu) << "the stroked square is not filled";

    std::uint32_t cost = 0;
    ASSERT_EQ(RecordedPaths_cost(ctx, &item.header, nullptr, nullptr, &target, &settings, &cost), 0u);
    // A filled path costs one unit of costPath and a stroked one costPathStroked, so the
    // stroke-only square adds nothing to the fill part.
    EXPECT_EQ(cost, settings.costPath + settings.costPathStroked);
    // A clip over the lower left only costs the filled square.
    Rect lowerLeft{0, 0, inch(45), inch(45)};
    ASSERT_EQ(RecordedPaths_cost(ctx, &item.header, &lowerLeft, nullptr, &target, &settings, &cost), 0u);
    // The clip ends at 45 pixels, and the stroked square starts at 58 even with half its 4-pixel
    // line outside, so it is left out of the sum.
    EXPECT_EQ(cost, settings.costPath);

    // Under a transform the bounds come from the records.
    GfxTransform half{0x8000, 0, 0, 0x8000, 0, 0};
    // The item keeps a pointer to the transform, so the matrix must live as long as the item uses
    // it. The value 0x8000 is one half in 16.16.
    item.header.transform = &half;
    Rect moved;
    ASSERT_EQ(RecordedPaths_bounds(ctx, &item.header, &moved), 0u);
    // With a right edge near 92 pixels the halved box ends near 46, while the expected value is
    // (92 + 2) / 2 = 47, which the tolerance of two pixels covers.
    EXPECT_NEAR(moved.x1, (bounds.x1 + inch(2)) / 2, inch(2));
    GfxPath_free(a);
    GfxPath_free(c);
    RecordedPaths_free(&b);
}

// A paint whose stroke colour shows but whose stroke has no width draws only
// its fill: the record's bounds are the fill's, or the item would be dropped
// as empty and the filled shape lost.
TEST_F(GraphicItems, RecordedPathsWithAStrokeOfNoWidthAreBoundedByTheirFill)
{
    makeSurface(100, 100);
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint both = RecordedPaint_default();  // fill and stroke black, width 0
    both.words[RecordedPaint_fill] = 0xFFFF0000u;
    // Checks the premise: if the default width were not 0, the stroke would widen the bounds and
    // the test would no longer cover this case.
    ASSERT_EQ(both.words[RecordedPaint_width], 0u);
    GfxPath* a = rectPath(10, 10, 30, 30);
    ASSERT_EQ(RecordedPaths_addPath(&b, a, &both), 0u);
    Rect bounds;
    ASSERT_EQ(RecordedPaths_finish(ctx, b.buffer, b.used, &bounds), 0u);
    EXPECT_NEAR(bounds.x0, inch(10), inch(1));
    EXPECT_NEAR(bounds.y0, inch(10), inch(1));
    EXPECT_NEAR(bounds.x1, inch(40), inch(1));
    EXPECT_NEAR(bounds.y1, inch(40), inch(1));
    Body body(b.buffer, b.used, bounds);
    RecordedPathsItem item{};
    item.header.cls = &RecordedPaths_class;
    item.body = body.item;
    ASSERT_EQ(RenderItem_updateBounds(ctx, &item.header), 0u);
    const RenderTarget target{surface, nullptr, 0, 0};
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_EQ(at(25, 75), 0xFF0000u) << "the filled square";
    // Under a transform the bounds come from the records the same way.
    GfxTransform half{0x8000, 0, 0, 0x8000, 0, 0};
    item.header.transform = &half;
    Rect moved;
    ASSERT_EQ(RecordedPaths_bounds(ctx, &item.header, &moved), 0u);
    // Half of the fill's right edge at 40 pixels.
    EXPECT_NEAR(moved.x1, inch(20), inch(1));
    GfxPath_free(a);
    RecordedPaths_free(&b);
}

TEST_F(GraphicItems, RecordedPathsRefuseABodyCutShort)
{
    makeSurface(20, 20);
    RecordedPaths b;
    RecordedPaths_init(&b);
    RecordedPaint red = fillPaint(0xFFFF0000u);
    GfxPath* a = rectPath(1, 1, 5, 5);
    ASSERT_EQ(RecordedPaths_addPath(&b, a, &red), 0u);
    Rect bounds{0, 0, inch(20), inch(20)};
    // Copies one word less than the record needs, and the item's word count says so too; the
    // missing word is the last of the path.
    Body body(b.buffer, b.used - 1, bounds);
    RecordedPathsItem item{};
    item.header.cls = &RecordedPaths_class;
    // The box is set by hand to cover the surface, so that the item is not skipped as empty or
    // outside before its words are read.
    item.header.box = bounds;
    item.body = body.item;
    const RenderTarget target{surface, nullptr, 0, 0};
    EXPECT_EQ(RecordedPaths_render(ctx, &item.header, &bounds, nullptr, &target, &settings, nullptr),
              Err_renderBadRecordedPaths);
    std::uint32_t cost = 0;
    EXPECT_EQ(RecordedPaths_cost(ctx, &item.header, &bounds, nullptr, &target, &settings, &cost),
              Err_renderBadRecordedPaths);
    GfxPath_free(a);
    RecordedPaths_free(&b);
}

TEST_F(GraphicItems, TextStreamDrawsMeasuresAndSkipsOutsideTheClip)
{
    makeSurface(200, 60);
    FontInstance* font = nullptr;
    const char16_t* family = u"DejaVu Sans";
    ASSERT_EQ(FontEngine_openFont(ctx, &family, 1, 0, nullptr, &font), 0u);
    TextFont textFont{0, 14 * 65536, font, nullptr, 0, 0};
    TextStream b;
    TextStream_init(&b);
    // The first run is plain ASCII and the second contains accented letters, so the stream holds
    // both character forms. The second starts 120 pixels to the right, far enough to be clipped
    // separately.
    ASSERT_EQ(TextStream_addText(&b, 0, 0, u"Left", 4), 0u);
    ASSERT_EQ(TextStream_addText(&b, inch(120), 0, u"\u00c9t\u00e9", 3), 0u);
    TextStream_pad(&b);
    std::vector<std::uint8_t> bytes = bytesOf(&b);
    TextStreamItem item{};
    item.header.cls = &TextStream_class;
    item.header.dx = inch(10);
    item.header.dy = inch(30);
    item.font = &textFont;
    item.colour = ItemColour_make(0, 0, 0);
    // The item points at the copied bytes without owning them, so the vector has to outlive its
    // last use.
    item.bytes = bytes.data();
    item.length = static_cast<std::uint32_t>(bytes.size());
    ASSERT_EQ(RenderItem_updateBounds(ctx, &item.header), 0u);
    // The left limit is 2 pixels although dx places the item at 10, so this box is compared with
    // the stream's own origin and not with the position on the surface.
    EXPECT_LT(item.header.box.x0, inch(2));
    EXPECT_GT(item.header.box.x1, inch(130));
    EXPECT_GT(item.header.box.y1, inch(8));

    const RenderTarget target{surface, nullptr, 0, 0};
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    // Counts the pixels that are no longer white in columns x0 up to but not including x1, over
    // the full height of 60 rows.
    auto inked = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = x0; x < x1; ++x)
                n += at(x, y) != 0xFFFFFFu ? 1 : 0;
        return n;
    };
    EXPECT_GT(inked(10, 50), 20) << "the first run";
    // The second run begins at 10 + 120 = 130 pixels from the left.
    EXPECT_GT(inked(130, 170), 20) << "the second run";

    std::uint32_t whole = 0, leftOnly = 0;
    ASSERT_EQ(TextStream_cost(ctx, &item.header, nullptr, nullptr, &target, &settings, &whole), 0u);
    // This clip ends at column 60, so it takes in the first run, which starts at 10, and excludes
    // the one starting at 130.
    Rect left{0, 0, inch(60), inch(60)};
    ASSERT_EQ(TextStream_cost(ctx, &item.header, &left, nullptr, &target, &settings, &leftOnly), 0u);
    EXPECT_GT(whole, leftOnly);
    EXPECT_GT(leftOnly, 0u);

    // Cut inside the wide run, the item refuses to bound itself.
    item.length = static_cast<std::uint32_t>(bytes.size() - 1);
    // The rectangle is reused as the output here; its earlier value as a clip no longer matters.
    EXPECT_EQ(TextStream_bounds(ctx, &item.header, &left), Err_renderBadTextStream);
    TextStream_free(&b);
    // Closed last, since the item refers to the font through textFont.
    FontEngine_closeFont(font);
}
