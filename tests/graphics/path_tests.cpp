// Paths: building, compaction round trips, walks, transformation, bounds,
// curve flattening, elliptical arcs and the vector helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "graphics/path.h"
#include "tests/support/guards.h"

namespace {

using PathPtr = TestOwned<GfxPath, GfxPath_free>;

// EXPECT is used because ASSERT needs a function returning void. The raw pointer goes straight
// into a PathPtr, so the test that receives it owns the path.
PathPtr newPath(std::uint32_t resolution = 72)
{
    GfxPath* p = nullptr;
    EXPECT_EQ(GfxPath_create(&p, resolution), 0u);
    return PathPtr(p);
}

// Copies the words out, so the result stays valid when the path is later changed, transformed in
// place or freed. The two pointers select the vector's iterator range constructor.
std::vector<std::int32_t> words(const GfxPath* p)
{
    return {GfxPath_data(p), GfxPath_data(p) + GfxPath_wordCount(p)};
}

// A walk that records every segment as {opcode, points..., previous?,
// start?} so that two paths can be compared segment by segment.
struct Recorder {
    // One entry per handler call, in walk order. Comparing two of these lists compares opcodes,
    // points, previous points and subpath starts at once.
    std::vector<std::vector<std::int64_t>> segments;
};

// A handler is not told its opcode, so the opcode is a template argument and the table gets one
// instance per slot.
template <int Op>
ErrorNumber record(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t* start)
{
    std::vector<std::int64_t> s = {Op};
    // The low two bits of an opcode are its number of points: 9 and 5 have one, 6 has two, 7 has
    // three, 4 and 0 have none. Each point is two words.
    for (int i = 0; i < 2 * (Op & 3); ++i)
        s.push_back(pts[i]);
    // LLONG_MIN lies outside the 32-bit range, so a null pointer can't be mistaken for a
    // coordinate, not even for INT32_MIN.
    s.push_back(prev ? prev[0] : LLONG_MIN);
    s.push_back(prev ? prev[1] : LLONG_MIN);
    s.push_back(start ? start[0] : LLONG_MIN);
    s.push_back(start ? start[1] : LLONG_MIN);
    static_cast<Recorder*>(ctx)->segments.push_back(s);
    return 0;
}

// The table is indexed by opcode. Value initialisation leaves the slots not set here null, and
// slot 0 receives the call that ends an open subpath.
GfxPathSegmentTable recordingTable()
{
    GfxPathSegmentTable t{};
    t.handlers[0] = record<0>;
    t.handlers[1] = record<1>;
    t.handlers[4] = record<4>;
    t.handlers[5] = record<5>;
    t.handlers[6] = record<6>;
    t.handlers[7] = record<7>;
    t.handlers[9] = record<9>;
    return t;
}

// When the walk fails, the EXPECT records it and the segments gathered so far are still returned.
std::vector<std::vector<std::int64_t>> walkRecord(const GfxPath* p)
{
    Recorder r;
    const GfxPathSegmentTable t = recordingTable();
    EXPECT_EQ(GfxPath_walk(p, &t, &r), 0u);
    return r.segments;
}

// ---------------------------------------------------------------------------
// Building

TEST(PathBuild, MoveToAfterMoveToOnlyReplacesThePoint)
{
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 1, 2), 0u);
    ASSERT_EQ(GfxPath_moveTo(p.get(), 3, 4), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 5, 6), 0u);
    EXPECT_EQ(p->count, 2u);
    // Read as 9 (3, 4) and 5 (5, 6): the point (1, 2) left no words behind, and the count is 2
    // rather than 3.
    EXPECT_EQ(words(p.get()), (std::vector<std::int32_t>{9, 3, 4, 5, 5, 6}));
    EXPECT_EQ(p->state, GfxPathState_line);
}

TEST(PathBuild, CloseRulesAndMissingCurrentPoint)
{
    PathPtr p = newPath();
    EXPECT_EQ(GfxPath_close(p.get()), 0u);  // empty: nothing
    EXPECT_EQ(GfxPath_wordCount(p.get()), 0u);
    // With no current point the drawing calls must fail without writing; the word count checked
    // after them proves that nothing was half appended.
    EXPECT_EQ(GfxPath_lineTo(p.get(), 1, 1), Err_gfxNoCurrentPoint);
    EXPECT_EQ(GfxPath_lineToVariant(p.get(), 1, 1), Err_gfxNoCurrentPoint);
    EXPECT_EQ(GfxPath_quadTo(p.get(), 1, 1, 2, 2), Err_gfxNoCurrentPoint);
    EXPECT_EQ(GfxPath_curveTo(p.get(), 1, 1, 2, 2, 3, 3), Err_gfxNoCurrentPoint);
    EXPECT_EQ(GfxPath_wordCount(p.get()), 0u);

    // A subpath made of a lone moveTo has nothing to close, so close removes it and the path is
    // empty again, both in words and in count.
    ASSERT_EQ(GfxPath_moveTo(p.get(), 1, 1), 0u);
    EXPECT_EQ(GfxPath_close(p.get()), 0u);  // the lone moveTo goes
    EXPECT_EQ(GfxPath_wordCount(p.get()), 0u);
    EXPECT_EQ(p->count, 0u);
    EXPECT_EQ(GfxPath_isEmpty(p.get()), 1);

    ASSERT_EQ(GfxPath_moveTo(p.get(), 1, 1), 0u);
    ASSERT_EQ(GfxPath_lineToVariant(p.get(), 2, 2), 0u);
    EXPECT_EQ(p->state, GfxPathState_hiddenLine);
    ASSERT_EQ(GfxPath_quadTo(p.get(), 3, 3, 4, 4), 0u);
    EXPECT_EQ(p->state, GfxPathState_quad);
    ASSERT_EQ(GfxPath_curveTo(p.get(), 5, 5, 6, 6, 7, 7), 0u);
    EXPECT_EQ(p->state, GfxPathState_curve);
    // The current point is the last end point, here the curve's (7, 7), not one of its control
    // points.
    GfxPoint cur;
    EXPECT_EQ(GfxPath_currentPoint(p.get(), &cur), 1);
    EXPECT_EQ(cur.x, 7);
    EXPECT_EQ(cur.y, 7);
    ASSERT_EQ(GfxPath_close(p.get()), 0u);
    // Closing ends the current point as well: a drawing call after it needs a new moveTo first, as
    // the failing lineTo below shows.
    EXPECT_EQ(GfxPath_currentPoint(p.get(), &cur), 0);
    EXPECT_EQ(GfxPath_currentPoint(nullptr, &cur), 0);
    EXPECT_EQ(GfxPath_lineTo(p.get(), 1, 1), Err_gfxNoCurrentPoint);
    EXPECT_EQ(words(p.get()), (std::vector<std::int32_t>{9, 1, 1, 1, 2, 2, 6, 3, 3, 4, 4, 7, 5, 5, 6, 6, 7, 7, 4}));
    EXPECT_EQ(p->count, 5u);

    GfxPath_reset(p.get());
    EXPECT_EQ(GfxPath_wordCount(p.get()), 0u);
    EXPECT_EQ(p->state, GfxPathState_empty);
}

// The path must outgrow its first buffer while holding on to its place in it. The 1000 curves take
// 7 words each, after 3 for the moveTo.
TEST(PathBuild, GrowsAndKeepsTheSubpathStart)
{
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), -1, -1), 0u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(GfxPath_curveTo(p.get(), i, i, i, i, i, i + 1), 0u);
    EXPECT_GE(p->capacity, 3u + 7000u);
    EXPECT_EQ(GfxPath_wordCount(p.get()), 3u + 7000u);
    // The subpath start moved with the buffer: a new moveTo right after one
    // replaces that point in place.
    ASSERT_EQ(GfxPath_moveTo(p.get(), 10, 20), 0u);
    // Had the second moveTo been appended instead of replacing the first, (10, 20) would remain in
    // the words before it.
    ASSERT_EQ(GfxPath_moveTo(p.get(), 30, 40), 0u);
    const std::vector<std::int32_t> w = words(p.get());
    EXPECT_EQ(w[w.size() - 3], 9);
    EXPECT_EQ(w[w.size() - 2], 30);
    EXPECT_EQ(w.back(), 40);
    GfxPath_trim(p.get());  // drops the lone moveTo and fits the buffer
    EXPECT_EQ(p->capacity, 7003u);
    EXPECT_EQ(GfxPath_wordCount(p.get()), 7003u);
    // The last word kept is the y of the final curve's end point, i + 1 for i = 999.
    EXPECT_EQ(GfxPath_data(p.get())[7002], 1000);
}

TEST(PathBuild, AddRect)
{
    PathPtr p = newPath();
    const GfxRect r = {1, 2, 3, 4};
    ASSERT_EQ(GfxPath_addRect(p.get(), &r), 0u);
    // The corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1). The fourth side has no line of its
    // own; the closing opcode 4 supplies it.
    EXPECT_EQ(words(p.get()), (std::vector<std::int32_t>{9, 1, 2, 5, 3, 2, 5, 3, 4, 5, 1, 4, 4}));
}

// ---------------------------------------------------------------------------
// Compaction

TEST(PathCompact, PacksTheSmallestWidths)
{
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 7, -8), 0u);
    ASSERT_EQ(GfxPath_compact(p.get()), 0u);
    EXPECT_EQ(p->state, GfxPathState_compacted);
    // 0x19 {0, 0} 0x15 {7, -8} fill the first word; the end code the next.
    EXPECT_EQ(words(p.get()), (std::vector<std::int32_t>{0x19001578, 0}));
    EXPECT_EQ(p->capacity, 2u);
    EXPECT_EQ(walkRecord(p.get()).size(), 3u);  // two segments and the open subpath's end call

    // A difference of 8 needs width 8; -8 still fits width 4.
    PathPtr q = newPath();
    // The first point is stored as a difference from (0, 0), so this one is (8, -8). The 8 exceeds
    // the 4-bit maximum of 7 and widens the field for -8 too, which becomes 0xF8.
    ASSERT_EQ(GfxPath_moveTo(q.get(), 8, -8), 0u);
    ASSERT_EQ(GfxPath_lineTo(q.get(), 0, -16), 0u);
    ASSERT_EQ(GfxPath_close(q.get()), 0u);
    ASSERT_EQ(GfxPath_compact(q.get()), 0u);
    // 0x29 0x08 0xF8 | 0x15 0x8 0x8 (-8, -8) | 0x04 | end 0x00
    EXPECT_EQ(words(q.get()), (std::vector<std::int32_t>{0x2908F815, static_cast<std::int32_t>(0x88040000)}));
}

// The x of 0x12345 is too big for 16 bits, and the next width up is 24. The trailing moveTo to
// (99, 99) must leave no trace in the count or in the words.
TEST(PathCompact, DropsATrailingMoveToAndFieldsNeverStraddle)
{
    PathPtr p = newPath();
    // Width 24: the code and x fill the first word, y starts the next, whose
    // last 8 bits take the line's code; the line's fields start the third.
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0x12345, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 0x12345, 1), 0u);
    ASSERT_EQ(GfxPath_moveTo(p.get(), 99, 99), 0u);
    ASSERT_EQ(GfxPath_compact(p.get()), 0u);
    EXPECT_EQ(p->count, 2u);
    // The line is stored as the difference (0, 1) in two 4-bit fields, giving 0x01 at the top of
    // the third word. The end code 0x00 follows, and zeros fill the rest.
    EXPECT_EQ(words(p.get()), (std::vector<std::int32_t>{0x69012345, 0x00000015, 0x01000000}));
}

// Paths of every kind survive compaction: walking the compacted path gives
// the same segments, previous points and subpath starts as the built one,
// and transforming it back gives the same words.
struct RoundTripCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* id;
    void (*build)(GfxPath*);
};

// Uses each drawing opcode once or more, in a closed subpath followed by an open one. The walk
// tests below depend on this exact sequence, so a change here changes their expected segments.
void buildMixed(GfxPath* p)
{
    (void)GfxPath_moveTo(p, 0, 0);
    (void)GfxPath_lineTo(p, 7, -8);
    (void)GfxPath_lineToVariant(p, 1000, -1000);
    (void)GfxPath_quadTo(p, 2000, 0, 100000, 3);
    (void)GfxPath_curveTo(p, -5000000, 5, 6, 7, 8, 9);
    (void)GfxPath_close(p);
    (void)GfxPath_moveTo(p, 50, 60);
    (void)GfxPath_lineTo(p, 51, 61);
}
// Steps from one end of the 32-bit range to the other. From INT32_MIN to INT32_MAX the difference
// is 2^32 - 1, which a signed 32-bit value can't hold, so such steps come back right only if they
// wrap modulo 2^32.
void buildExtremes(GfxPath* p)
{
    (void)GfxPath_moveTo(p, INT32_MIN, INT32_MAX);
    (void)GfxPath_lineTo(p, INT32_MAX, INT32_MIN);
    (void)GfxPath_lineTo(p, INT32_MIN, INT32_MIN);
    (void)GfxPath_curveTo(p, 0, 0, -1, -1, INT32_MAX, INT32_MAX);
    (void)GfxPath_close(p);
}
void buildEveryWidth(GfxPath* p)
{
    (void)GfxPath_moveTo(p, 0, 0);
    std::int32_t x = 0;
    // The steps sit at the limits of the signed widths 4, 8, 12, 16, 24 and 32: 7 and -8 are the
    // last to fit 4 bits, 8 is the first to need 8 bits, and so on up to 0x7FFFFFFF.
    for (std::int32_t d : {7, -8, 8, 127, -128, 128, 2047, -2048, 2048, 32767, -32768, 32768, 0x7FFFFF, -0x800000,
                           0x800000, 0x7FFFFFFF}) {
        // Added as unsigned, because x is 8423555 before the last step and adding 0x7FFFFFFF would
        // overflow a signed value. The sum wraps to -2139060094, which can still be negated for y.
        x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(d));
        (void)GfxPath_lineTo(p, x, -x);
    }
}
// A long mix of operations. Drawing calls made while there is no current point are refused and
// their errors dropped, so fewer than 2000 segments may result.
void buildRandom(GfxPath* p)
{
    // The fixed seed repeats the sequence from run to run. The order in which the arguments c()
    // are evaluated is up to the compiler, so the test compares paths built in the same run and
    // lists no expected words.
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> op(0, 9), shift(0, 31);
    for (int i = 0; i < 2000; ++i) {
        // Shifting a random 32-bit value right by 0 to 31 bits spreads the sizes evenly over the
        // bit lengths, so narrow fields turn up as often as wide ones. The arithmetic shift keeps
        // the sign.
        auto c = [&] { return static_cast<std::int32_t>(rng()) >> shift(rng); };
        switch (op(rng)) {
        case 0: (void)GfxPath_moveTo(p, c(), c()); break;
        case 1: (void)GfxPath_close(p); break;
        case 2: (void)GfxPath_lineToVariant(p, c(), c()); break;
        case 3: (void)GfxPath_quadTo(p, c(), c(), c(), c()); break;
        case 4: (void)GfxPath_curveTo(p, c(), c(), c(), c(), c(), c()); break;
        // Values 5 to 9 land here, so about half of the operations are plain lines.
        default: (void)GfxPath_lineTo(p, c(), c()); break;
        }
    }
}
void buildGlyphLike(GfxPath* p)
{
    // Small steps, as in a glyph outline in font units.
    (void)GfxPath_moveTo(p, 100, 0);
    (void)GfxPath_quadTo(p, 130, 0, 140, 20);
    (void)GfxPath_quadTo(p, 150, 40, 140, 60);
    (void)GfxPath_lineTo(p, 100, 60);
    (void)GfxPath_close(p);
    (void)GfxPath_moveTo(p, 110, 10);
    (void)GfxPath_lineTo(p, 120, 10);
    (void)GfxPath_lineTo(p, 120, 50);
    (void)GfxPath_close(p);
}
// The lone moveTo is dropped by the trim in the test, so this case takes an empty path through
// packing and expansion.
void buildEmpty(GfxPath* p)
{
    (void)GfxPath_moveTo(p, 5, 5);
}

const RoundTripCase kRoundTrips[] = {
    {"mixed", buildMixed},   {"extremes", buildExtremes},    {"every_width", buildEveryWidth},
    {"random", buildRandom}, {"glyph_like", buildGlyphLike}, {"only_a_moveto", buildEmpty},
};

class CompactRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The words and segments of the trimmed path are taken first and serve as the reference for the
// packed, expanded, re-expanded and block copies below.
TEST_P(CompactRoundTrip, WalksAndExpandsToTheSamePath)
{
    // The resolution of 600 differs from the 1 given to the expanded path, so the check further
    // down proves that the transformation carries it over.
    PathPtr built = newPath(600);
    GetParam().build(built.get());
    GfxPath_trim(built.get());  // no trailing moveTo, the buffer exactly full
    const std::vector<std::int32_t> original = words(built.get());
    const auto segments = walkRecord(built.get());

    // The clone comes back as a raw pointer. It moves into the PathPtr before the next ASSERT,
    // which returns from the test on failure and would otherwise leak it.
    PathPtr packed;
    {
        GfxPath* c = nullptr;
        ASSERT_EQ(GfxPath_clone(built.get(), &c), 0u);
        packed.reset(c);
    }
    ASSERT_EQ(GfxPath_compact(packed.get()), 0u);
    EXPECT_EQ(packed->state, GfxPathState_compacted);
    EXPECT_EQ(packed->count, built->count);
    // Compaction also fits the buffer: no spare words remain after the packed data.
    EXPECT_EQ(packed->capacity, GfxPath_wordCount(packed.get()));
    EXPECT_EQ(walkRecord(packed.get()), segments);

    // Into another path through reserveFor ...
    PathPtr expanded = newPath(1);
    // The room is reserved from the packed source, so the reserved size has to serve for the
    // expanded words, not for the shorter packed ones.
    ASSERT_EQ(GfxPath_reserveFor(expanded.get(), packed.get()), 0u);
    ASSERT_EQ(GfxPath_transform(expanded.get(), packed.get(), nullptr), 0u);
    EXPECT_EQ(words(expanded.get()), original);
    EXPECT_EQ(expanded->count, built->count);
    EXPECT_EQ(expanded->resolution, 600u);
    EXPECT_EQ(expanded->state, built->state);
    // ... and in place.
    ASSERT_EQ(GfxPath_transform(packed.get(), packed.get(), GfxTransform_identity()), 0u);
    EXPECT_EQ(words(packed.get()), original);
    EXPECT_EQ(packed->state, built->state);
    // Compacting twice is harmless; a packed copy in one block walks too.
    ASSERT_EQ(GfxPath_compact(packed.get()), 0u);
    ASSERT_EQ(GfxPath_compact(packed.get()), 0u);
    // Elements of 64 bits give the block 8-byte alignment, and adding 7 rounds the byte size up:
    // 41 bytes take 6 elements.
    std::vector<std::uint64_t> block((GfxPath_packedSize(packed.get()) + 7) / 8);
    // The returned path lives inside the block, which owns the memory, so it is not put into a
    // PathPtr.
    const GfxPath* inBlock = GfxPath_packInto(block.data(), packed.get());
    EXPECT_EQ(walkRecord(inBlock), segments);
}

INSTANTIATE_TEST_SUITE_P(Paths, CompactRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.id); });

// ---------------------------------------------------------------------------
// Walks

TEST(PathWalk, PassesPreviousPointAndSubpathStart)
{
    PathPtr p = newPath();
    buildMixed(p.get());
    const auto s = walkRecord(p.get());
    const std::int64_t none = LLONG_MIN;
    // Six segments in the closed subpath, two in the open one, and one end call for the open one.
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[0], (std::vector<std::int64_t>{9, 0, 0, none, none, none, none}));
    EXPECT_EQ(s[1], (std::vector<std::int64_t>{5, 7, -8, 0, 0, 0, 0}));
    // A curve's own three points come first, then the previous point (100000, 3), which is the end
    // of the quadratic, then the subpath start (0, 0).
    EXPECT_EQ(s[4], (std::vector<std::int64_t>{7, -5000000, 5, 6, 7, 8, 9, 100000, 3, 0, 0}));
    EXPECT_EQ(s[5], (std::vector<std::int64_t>{4, 8, 9, 0, 0}));                // close
    // Closing does not move the previous point back to the subpath start: the next moveTo still
    // sees the curve's end (8, 9).
    EXPECT_EQ(s[6], (std::vector<std::int64_t>{9, 50, 60, 8, 9, none, none}));  // no start after a close
    EXPECT_EQ(s[7], (std::vector<std::int64_t>{5, 51, 61, 50, 60, 50, 60}));
    EXPECT_EQ(s[8], (std::vector<std::int64_t>{0, 51, 61, 50, 60}));  // the open subpath's end call
}

// Counts its calls through ctx and returns a nonzero code that the walk has to hand back
// unchanged.
ErrorNumber stopAtLine(void* ctx, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    ++*static_cast<int*>(ctx);
    return 4242;
}

TEST(PathWalk, NullHandlersSkipAndErrorsStopTheWalk)
{
    PathPtr p = newPath();
    buildMixed(p.get());
    GfxPathSegmentTable t{};
    int calls = 0;
    // The only handler set. The mixed path holds two segments with opcode 5, so a count of 1 shows
    // that the walk stopped at the first; the moveTo before it was passed over without an error.
    t.handlers[5] = stopAtLine;
    EXPECT_EQ(GfxPath_walk(p.get(), &t, &calls), 4242u);
    EXPECT_EQ(calls, 1);

    // A closed last subpath gets no end call.
    PathPtr q = newPath();
    const GfxRect r = {0, 0, 1, 1};
    ASSERT_EQ(GfxPath_addRect(q.get(), &r), 0u);
    Recorder rec;
    const GfxPathSegmentTable all = recordingTable();
    ASSERT_EQ(GfxPath_walk(q.get(), &all, &rec), 0u);
    EXPECT_EQ(rec.segments.back()[0], 4);
}

TEST(PathWalk, InvalidOpcodesAndCorruptPackedDataGive259)
{
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 1, 1), 0u);
    const GfxPathSegmentTable t = recordingTable();
    Recorder rec;
    // Word 3 is the line's opcode, after the three words of the moveTo. Opcode 0 has a handler in
    // this table and must still be refused as a stored word, since it stands for the end call
    // alone.
    for (std::int32_t bad : {0, 2, 3, 8, 10, 15}) {
        p->buffer[3] = bad;
        EXPECT_EQ(GfxPath_walk(p.get(), &t, &rec), Err_gfxUnsupportedSegment) << bad;
    }
    // The valid opcode is put back before compacting, so that what fails from here on is the
    // damage done to the packed words.
    p->buffer[3] = 5;
    ASSERT_EQ(GfxPath_compact(p.get()), 0u);
    // A packed stream without its end code, then with a field width of 60.
    p->buffer[GfxPath_wordCount(p.get()) - 1] = -1;
    EXPECT_EQ(GfxPath_walk(p.get(), &t, &rec), Err_gfxUnsupportedSegment);
    // The high four bits 0xF mean 15 x 4 = 60 bits per field, more than a coordinate has.
    p->buffer[0] = static_cast<std::int32_t>(0xF9000000);
    EXPECT_EQ(GfxPath_walk(p.get(), &t, &rec), Err_gfxUnsupportedSegment);
    // Expanding reads the same packed stream, so the transformation must report the same error as
    // the walk.
    PathPtr out = newPath();
    EXPECT_EQ(GfxPath_transform(out.get(), p.get(), nullptr), Err_gfxUnsupportedSegment);
}

// ---------------------------------------------------------------------------
// Transformation, translation, copies

TEST(PathTransform, MapsEveryPointWithTheFloorRule)
{
    PathPtr p = newPath(96);
    buildMixed(p.get());
    // The factors have 16 fraction bits, so 0x8000 is one half, and the offsets are whole units: y
    // = -8 becomes -4 - 10 = -14. The second matrix has cross terms, so x and y depend on each
    // other.
    const GfxTransform m = {0x8000, 0, 0, 0x8000, 10, -10};          // scale path
    const GfxTransform g = {0x8000, 0x4000, -0x4000, 0x8000, 3, 4};  // general path
    for (const GfxTransform* t : {&m, &g}) {
        PathPtr out = newPath(1);
        ASSERT_EQ(GfxPath_transform(out.get(), p.get(), t), 0u);
        const std::vector<std::int32_t> in = words(p.get()), got = words(out.get());
        ASSERT_EQ(in.size(), got.size());
        // Steps from opcode to opcode: n points make a segment of 1 + 2n words, 7 for a curve and
        // 1 for a close. Stepping by a fixed amount would read coordinates as opcodes.
        for (std::size_t i = 0; i < in.size();) {
            EXPECT_EQ(got[i], in[i]);
            const int n = in[i] & 3;
            for (int k = 0; k < n; ++k) {
                // The expected point comes from the single-point function, so the path
                // transformation has to round exactly as that one does.
                const GfxPoint q = GfxTransform_applyPoint(in[i + 1 + 2 * k], in[i + 2 + 2 * k], t);
                EXPECT_EQ(got[i + 1 + 2 * k], q.x);
                EXPECT_EQ(got[i + 2 + 2 * k], q.y);
            }
            i += 1 + 2 * n;
        }
        // The output was created with resolution 1; 96 is the source's.
        EXPECT_EQ(out->resolution, 96u);
        EXPECT_EQ(out->count, p->count);
        // The copy can be extended from its own subpath start.
        ASSERT_EQ(GfxPath_moveTo(out.get(), 1, 2), 0u);
        ASSERT_EQ(GfxPath_lineTo(out.get(), 3, 4), 0u);
    }
}

// Moving the original must leave the clone alone, which shows that the two share no buffer. The
// clone's words then serve as the values before the move.
TEST(PathTransform, TranslateCloneReserveAndPack)
{
    PathPtr p = newPath();
    buildGlyphLike(p.get());
    GfxPath* c = nullptr;
    ASSERT_EQ(GfxPath_clone(p.get(), &c), 0u);
    PathPtr copy(c);
    GfxPath_translate(p.get(), 5, -5);
    const std::vector<std::int32_t> a = words(copy.get()), b = words(p.get());
    // Words 1 and 2 are the first moveTo's point, so (100, 0) becomes (105, -5), while the opcodes
    // before and after the points stay as they were.
    EXPECT_EQ(b[1], a[1] + 5);
    EXPECT_EQ(b[2], a[2] - 5);
    EXPECT_EQ(b[0], a[0]);
    EXPECT_EQ(b.back(), a.back());  // the closing opcode is no point

    PathPtr small = newPath();
    ASSERT_EQ(GfxPath_reserveFor(small.get(), p.get()), 0u);
    EXPECT_GE(small->capacity, GfxPath_wordCount(p.get()));

    std::vector<std::uint64_t> block((GfxPath_packedSize(p.get()) + 7) / 8);
    GfxPath* packed = GfxPath_packInto(block.data(), p.get());
    EXPECT_EQ(words(packed), b);
    // The path header sits at the very start of the block, so the block's address is also the
    // path's.
    EXPECT_EQ(static_cast<void*>(packed), static_cast<void*>(block.data()));

    PathPtr empty = newPath();
    // Reuses c, whose earlier pointer already belongs to copy.
    ASSERT_EQ(GfxPath_clone(empty.get(), &c), 0u);
    PathPtr emptyCopy(c);
    EXPECT_EQ(GfxPath_isEmpty(emptyCopy.get()), 1);
    // The clone of a path without words still gets room for one.
    EXPECT_EQ(emptyCopy->capacity, 1u);
}

// ---------------------------------------------------------------------------
// Bounds

TEST(PathBounds, LinesCurvesAndTheEmptyPath)
{
    PathPtr p = newPath();
    GfxRect r;
    // An empty path succeeds and gives an inverted rectangle, minimum above maximum. Callers have
    // to check for x0 > x1 before using it as an area.
    ASSERT_EQ(GfxPath_rawBounds(nullptr, p.get(), &r), 0u);
    EXPECT_EQ(r.x0, INT32_MAX);
    EXPECT_EQ(r.y0, INT32_MAX);
    EXPECT_EQ(r.x1, INT32_MIN);
    EXPECT_EQ(r.y1, INT32_MIN);

    const GfxRect box = {-10, 5, 30, 25};
    ASSERT_EQ(GfxPath_addRect(p.get(), &box), 0u);
    ASSERT_EQ(GfxPath_rawBounds(nullptr, p.get(), &r), 0u);
    EXPECT_EQ(r.x0, -10);
    EXPECT_EQ(r.y0, 5);
    EXPECT_EQ(r.x1, 30);  // upper bounds inclusive
    EXPECT_EQ(r.y1, 25);
    // Doubles and then adds 1, with 0x20000 as 2.0: -10 gives -19 and 30 gives 61.
    const GfxTransform twice = {0x20000, 0, 0, 0x20000, 1, 1};
    ASSERT_EQ(GfxPath_bounds(nullptr, p.get(), &twice, &r), 0u);
    EXPECT_EQ(r.x0, -19);
    EXPECT_EQ(r.x1, 61);

    // A cubic bulging to y = 0.75 x 40000 = 30000: tight, not the control box.
    PathPtr c = newPath();
    ASSERT_EQ(GfxPath_moveTo(c.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_curveTo(c.get(), 0, 40000, 40000, 40000, 40000, 0), 0u);
    ASSERT_EQ(GfxPath_rawBounds(nullptr, c.get(), &r), 0u);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 40000);
    EXPECT_EQ(r.y0, 0);
    EXPECT_NEAR(r.y1, 30000, 100);
    // The error is one-sided: the computed extreme may fall a little short of the true 30000 but
    // must not pass it. The quadratic below is checked the same way from the other side.
    EXPECT_LE(r.y1, 30000);
    // A quadratic bulging to y = 0.5 x 40000.
    PathPtr q = newPath();
    ASSERT_EQ(GfxPath_moveTo(q.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_quadTo(q.get(), 20000, -40000, 40000, 0), 0u);
    ASSERT_EQ(GfxPath_rawBounds(nullptr, q.get(), &r), 0u);
    EXPECT_NEAR(r.y0, -20000, 50);
    EXPECT_GE(r.y0, -20000);
    EXPECT_EQ(r.y1, 0);
    // Control points inside the box of the on-curve points add nothing.
    PathPtr in = newPath();
    ASSERT_EQ(GfxPath_moveTo(in.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(in.get(), 100, 100), 0u);
    // The curve runs from (100, 100) to (0, 100) with both control points inside the box already
    // spanned by the line.
    ASSERT_EQ(GfxPath_curveTo(in.get(), 50, 50, 60, 60, 0, 100), 0u);
    ASSERT_EQ(GfxPath_rawBounds(nullptr, in.get(), &r), 0u);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 100);
    // The same for a compacted path.
    ASSERT_EQ(GfxPath_compact(c.get()), 0u);
    ASSERT_EQ(GfxPath_rawBounds(nullptr, c.get(), &r), 0u);
    EXPECT_NEAR(r.y1, 30000, 100);
}

// ---------------------------------------------------------------------------
// Flattening and arcs

struct Polyline {
    // Holds the end point of each line. The curve's start is not reported, so a single line gives
    // one entry and a dropped curve gives none.
    std::vector<GfxPoint> pts;
};

ErrorNumber collect(void* ctx, std::int32_t x, std::int32_t y)
{
    static_cast<Polyline*>(ctx)->pts.push_back({x, y});
    return 0;
}

TEST(PathFlatten, CurvesBecomeLinesWithinTheTolerance)
{
    // A quadratic: its vertices stay on the curve up to the halving shifts'
    // rounding; a short closed one gives no line.
    const std::int32_t quad[6] = {0, 0, 50000, 80000, 100000, 0};
    Polyline q;
    ASSERT_EQ(GfxPath_flattenQuad(quad, collect, &q), 0u);
    ASSERT_GT(q.pts.size(), 8u);
    EXPECT_EQ(q.pts.back().x, 100000);
    for (const GfxPoint& p : q.pts) {
        // The control points' x values are evenly spaced, which makes x = 100000 t, so t can be
        // read back from x and y compared with the curve's formula 2t(1 - t) x 80000.
        const double t = p.x / 100000.0;
        EXPECT_NEAR(p.y, 2 * t * (1 - t) * 80000, 8) << p.x;
    }
    // Starts and ends at (5, 5) with its control point only 15 units away on each axis, so it
    // vanishes instead of giving a line of length zero.
    const std::int32_t loop[6] = {5, 5, 20, 20, 5, 5};
    Polyline none;
    ASSERT_EQ(GfxPath_flattenQuad(loop, collect, &none), 0u);
    EXPECT_TRUE(none.pts.empty());

    // A straight cubic is one line; a huge one is split without a test.
    const std::int32_t straight[8] = {0, 0, 10, 10, 20, 20, 30, 30};
    Polyline s;
    ASSERT_EQ(GfxPath_flattenCubic(straight, collect, &s), 0u);
    // The one point is the end (30, 30).
    EXPECT_EQ(s.pts.size(), 1u);
    const std::int32_t huge[8] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN,
                                  INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX};
    Polyline h;
    ASSERT_EQ(GfxPath_flattenCubic(huge, collect, &h), 0u);
    EXPECT_GT(h.pts.size(), 1000u);
    EXPECT_EQ(h.pts.back().x, INT32_MIN);
    EXPECT_EQ(h.pts.back().y, INT32_MAX);

    // A loop whose ends meet is not lost, nor a control point beyond the
    // chord's end.
    const std::int32_t closedLoop[8] = {0, 0, 40000, 40000, -40000, 40000, 0, 0};
    Polyline l;
    ASSERT_EQ(GfxPath_flattenCubic(closedLoop, collect, &l), 0u);
    std::int32_t top = 0;
    for (const GfxPoint& p : l.pts)
        top = std::max(top, p.y);
    EXPECT_NEAR(top, 30000, 100);
    // The four points lie on one line, so the distance from the chord's line is zero throughout.
    // At t = 0.5 x is 0.75 x 12000 + 1000 / 8 = 9125, far past the chord's end at 1000, and a test
    // of that distance alone would lose it.
    const std::int32_t overshoot[8] = {0, 0, 12000, 0, 12000, 0, 1000, 0};
    Polyline o;
    ASSERT_EQ(GfxPath_flattenCubic(overshoot, collect, &o), 0u);
    std::int32_t right = 0;
    for (const GfxPoint& p : o.pts)
        right = std::max(right, p.x);
    EXPECT_GT(right, 8000);  // the curve reaches x = 9250 before turning back
}

// Distance of (x, y) from the ellipse with centre (cx, cy) and radii rx, ry,
// measured along the ray from the centre.
double ellipseError(double x, double y, double cx, double cy, double rx, double ry)
{
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    const double n = std::hypot(u, v);
    return std::abs(n - 1) * std::hypot(x - cx, y - cy) / n;
}

struct ArcCase {
    const char* id;
    GfxRect rect;
    // In degrees on the circle before it is stretched to the ellipse, not angles measured in the
    // plane. Equal angles mean a full turn, not an empty arc.
    double startDeg, endDeg;  // angles of the start and end rays
    // Written out rather than derived, because the end may be below the start: from 300 to 45 it
    // is 45 + 360 - 300 = 105.
    double sweepDeg;          // expected counter-clockwise sweep
};

// Coordinates in 1/256 pixel, as the rasteriser sees them.
const ArcCase kArcs[] = {
    {"full_circle", {-51200, -51200, 51200, 51200}, 0, 0, 360},
    {"full_wide_ellipse", {0, 0, 102400, 51200}, 0, 0, 360},
    {"full_tall_ellipse", {-10000, -80000, 10000, 80000}, 90, 90, 360},
    {"quarter", {-51200, -51200, 51200, 51200}, 0, 90, 90},
    {"half_from_second_quadrant", {-51200, -51200, 51200, 51200}, 135, 315, 180},
    {"small_sweep", {-51200, -51200, 51200, 51200}, 10, 25, 15},
    {"almost_full", {-51200, -51200, 51200, 51200}, 30, 29, 359},
    {"ellipse_wraps_past_zero", {-90000, -30000, 90000, 30000}, 300, 45, 105},
    {"tiny_circle", {0, 0, 600, 600}, 45, 44, 359},
};

class Arc : public testing::TestWithParam<ArcCase> {};

TEST_P(Arc, FlattensOntoTheEllipseWithinHalfAPixel)
{
    const ArcCase& c = GetParam();
    // Integer divisions. They lose nothing here because the sums and differences in the table are
    // even; a new case has to keep that.
    const double cx = (c.rect.x0 + c.rect.x1) / 2, cy = (c.rect.y0 + c.rect.y1) / 2;
    const double rx = (c.rect.x1 - c.rect.x0) / 2, ry = (c.rect.y1 - c.rect.y0) / 2;
    // Rays given by points well outside the ellipse.
    const double s = c.startDeg * std::numbers::pi / 180, e = c.endDeg * std::numbers::pi / 180;
    // Truncation moves the point by less than one unit per axis. At the shortest distance used, 3
    // x 300 = 900 units, that turns the ray by less than 0.1 degree, the limit checked at the end.
    const std::int32_t sx = static_cast<std::int32_t>(cx + 3 * rx * std::cos(s));
    const std::int32_t sy = static_cast<std::int32_t>(cy + 3 * ry * std::sin(s));
    const std::int32_t ex = static_cast<std::int32_t>(cx + 3 * rx * std::cos(e));
    const std::int32_t ey = static_cast<std::int32_t>(cy + 3 * ry * std::sin(e));

    PathPtr arc = newPath();
    ASSERT_EQ(GfxPath_addArc(arc.get(), &c.rect, sx, sy, ex, ey), 0u);
    const std::vector<std::int32_t> w = words(arc.get());
    ASSERT_EQ(w[0], GfxPathOp_moveTo);
    const int curves = static_cast<int>(arc->count) - 1;
    // One curve for each quarter turn begun: 15 degrees give 1, 105 give 2, 359 give 4.
    // Subtracting 1e-9 keeps an exact multiple of 90 from being rounded up to one more.
    EXPECT_EQ(curves, static_cast<int>(std::ceil(c.sweepDeg / 90 - 1e-9)));

    PathPtr flat = newPath();
    ASSERT_EQ(GfxPath_flatten(flat.get(), arc.get(), nullptr), 0u);
    Recorder rec;
    const GfxPathSegmentTable t = recordingTable();
    ASSERT_EQ(GfxPath_walk(flat.get(), &t, &rec), 0u);
    std::vector<GfxPoint> pts;
    for (const auto& seg : rec.segments) {
        // Flattening must leave nothing but the moveTo and lines; a curve left over would fail in
        // the else branch.
        if (seg[0] == 9 || seg[0] == 5)
            pts.push_back({static_cast<std::int32_t>(seg[1]), static_cast<std::int32_t>(seg[2])});
        else
            EXPECT_EQ(seg[0], 0);  // only the open subpath's end call
    }
    ASSERT_GT(pts.size(), 2u);

    // Stated tolerance: vertices within 0.03 % of the radius plus rounding,
    // chords within half a pixel (128 units) plus that.
    const double rmax = std::max(rx, ry);
    // For a radius of 51200 this allows 15.36 + 4 = 19.36 units at a vertex and 143.36 at the
    // middle of a chord.
    const double vertexTol = 0.0003 * rmax + 4, chordTol = 0.0003 * rmax + 128;
    // Dividing by the radii measures angles on the unstretched circle, the same scale as the
    // table's degrees.
    double sweep = 0, prevAngle = std::atan2((pts[0].y - cy) / ry, (pts[0].x - cx) / rx);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_LE(ellipseError(pts[i].x, pts[i].y, cx, cy, rx, ry), vertexTol) << i;
        if (i == 0)
            continue;
        // The middle of a chord is tested because on a circle that is where it lies farthest from
        // the arc.
        const double mx = (pts[i].x + pts[i - 1].x) / 2.0, my = (pts[i].y + pts[i - 1].y) / 2.0;
        EXPECT_LE(ellipseError(mx, my, cx, cy, rx, ry), chordTol) << i;
        const double a = std::atan2((pts[i].y - cy) / ry, (pts[i].x - cx) / rx);
        double step = a - prevAngle;
        // atan2 jumps from pi to -pi: going from 179 to -179 degrees looks like -358 and becomes
        // 2. A small backward step from rounding stays negative and is tolerated down to -1e-3.
        if (step < -std::numbers::pi)
            step += 2 * std::numbers::pi;
        EXPECT_GE(step, -1e-3) << "runs counter-clockwise, point " << i;
        sweep += step;
        prevAngle = a;
    }
    // The total tells arcs apart that share both end rays, such as 359 degrees one way from 1
    // degree the other.
    EXPECT_NEAR(sweep * 180 / std::numbers::pi, c.sweepDeg, 0.5);
    // It starts and ends on the rays.
    const double a0 = std::atan2((pts.front().y - cy) / ry, (pts.front().x - cx) / rx) * 180 / std::numbers::pi;
    // remainder removes whole turns: atan2 gives -60 for a start of 300, and the difference of
    // -360 counts as 0.
    EXPECT_NEAR(std::remainder(a0 - c.startDeg, 360), 0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Arcs, Arc, testing::ValuesIn(kArcs),
                         [](const testing::TestParamInfo<ArcCase>& i) { return std::string(i.param.id); });

// Start and end are the same point, which asks for the whole ellipse. The centre is (100, 50) with
// radii 100 and 50, and the 31 words are one moveTo and four curves of 7 words.
TEST(PathArc, FullEllipseOfFourQuartersFromTheStartPoint)
{
    PathPtr p = newPath();
    const GfxRect r = {0, 0, 200, 100};
    ASSERT_EQ(GfxPath_addArc(p.get(), &r, 200, 50, 200, 50), 0u);
    const std::vector<std::int32_t> w = words(p.get());
    ASSERT_EQ(w.size(), 3u + 4 * 7);
    EXPECT_EQ(std::vector<std::int32_t>(w.begin(), w.begin() + 3), (std::vector<std::int32_t>{9, 200, 50}));
    // Quarter points: top, left, bottom, back to the start.
    const GfxPoint ends[4] = {{100, 100}, {0, 50}, {100, 0}, {200, 50}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w[3 + 7 * i], GfxPathOp_curveTo);
        // Curve i begins at word 3 + 7i with its opcode; two control points take the next four
        // words, so the end point is at offsets 5 and 6.
        EXPECT_EQ(w[3 + 7 * i + 5], ends[i].x) << i;
        EXPECT_EQ(w[3 + 7 * i + 6], ends[i].y) << i;
    }
    // First quarter's control points: (200, 50 + 0.5523 x 50) and (155, 100).
    EXPECT_EQ(w[4], 200);
    // 50 + 27.6 = 77.6 is stored as 77, so the fraction is dropped.
    EXPECT_EQ(w[5], 77);
    EXPECT_EQ(w[6], 155);
    EXPECT_EQ(w[7], 100);
}

TEST(PathArc, DegenerateInputsGiveLinesNotFaults)
{
    PathPtr p = newPath();
    // A height of zero leaves no ellipse to divide by; the arc collapses to a line between the two
    // given points.
    const GfxRect flat = {0, 10, 100, 10};
    ASSERT_EQ(GfxPath_addArc(p.get(), &flat, 100, 10, 0, 10), 0u);
    EXPECT_EQ(words(p.get()), (std::vector<std::int32_t>{9, 100, 10, 5, 0, 10}));
    // A start at the centre: a line on from the current point.
    const GfxRect r = {0, 0, 100, 100};
    // The centre gives no direction for a start ray. The path already holds a moveTo and a line,
    // and this call adds two segments to them.
    ASSERT_EQ(GfxPath_addArc(p.get(), &r, 50, 50, 100, 50), 0u);
    EXPECT_EQ(p->count, 4u);
    // The widest rectangle there is.
    PathPtr w = newPath();
    // The width of 2^32 - 1 does not fit a signed 32-bit value, so the radii and centre need wider
    // arithmetic. The arc covers about half a turn, hence a moveTo and two more segments.
    const GfxRect all = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    ASSERT_EQ(GfxPath_addArc(w.get(), &all, INT32_MAX, 0, INT32_MIN, 1), 0u);
    EXPECT_EQ(w->count, 3u);
    PathPtr f = newPath();
    ASSERT_EQ(GfxPath_flatten(f.get(), w.get(), nullptr), 0u);
    // An inverted rectangle draws the same ellipse.
    PathPtr a = newPath(), b = newPath();
    // Both corner pairs are swapped, and the words must match exactly, so the direction of travel
    // stays the same as well.
    const GfxRect fwd = {0, 0, 300, 100}, inv = {300, 100, 0, 0};
    ASSERT_EQ(GfxPath_addArc(a.get(), &fwd, 300, 50, 0, 50), 0u);
    ASSERT_EQ(GfxPath_addArc(b.get(), &inv, 300, 50, 0, 50), 0u);
    EXPECT_EQ(words(a.get()), words(b.get()));
}

// ---------------------------------------------------------------------------
// Vectors

TEST(PathVectors, RotatePointTowardsScaleAndRoots)
{
    // The first pair is the centre and the second the point that turns: the offset (10, 0) becomes
    // (0, 10) with flag 1 and (0, -10) with flag 0.
    GfxPoint p = GfxVec_rotate90(10, 10, 20, 10, 1);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    p = GfxVec_rotate90(10, 10, 20, 10, 0);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 0);

    p = GfxPath_pointTowards(5, 5, 5, -100, 10);  // exact along an axis
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, -5);
    // The distance is not limited by the target: 7 units towards a point 3 away goes beyond it.
    p = GfxPath_pointTowards(0, 0, -3, 0, 7);
    EXPECT_EQ(p.x, -7);
    EXPECT_EQ(p.y, 0);
    // Equal points have no direction, so the start comes back unmoved and no division by a zero
    // length takes place.
    p = GfxPath_pointTowards(1, 1, 1, 1, 7);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    p = GfxPath_pointTowards(0, 0, 3, 4, 10);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 8);
    p = GfxPath_pointTowards(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1000);  // difference beyond 32 bits
    // Each axis gets 1000 / sqrt 2 = 707.1, cut to 707.
    EXPECT_EQ(p.x, INT32_MIN + 707);
    EXPECT_EQ(p.y, INT32_MIN + 707);

    // Scaled in place, so each call starts from the previous result: (3, -4) of length 5 doubles
    // to (6, -8), and then -5 against length 10 halves and reverses it.
    std::int32_t v[2] = {3, -4};
    GfxVec_scaleTo(v, 10);
    EXPECT_EQ(v[0], 6);
    EXPECT_EQ(v[1], -8);
    GfxVec_scaleTo(v, -5);
    EXPECT_EQ(v[0], -3);
    EXPECT_EQ(v[1], 4);
    GfxVec_scaleTo(v, 0);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    std::int32_t one[2] = {1, 1};
    // The length is rounded down to 1 before dividing, so very short vectors overshoot: (10, 10)
    // is about 14 long, not 10.
    GfxVec_scaleTo(one, 10);  // 10 / floor(sqrt 2), truncated
    EXPECT_EQ(one[0], 10);

    EXPECT_EQ(GfxVec_length(3, 4), 5u);
    // 2^31 x sqrt 2 is just under 3037000500 and rounds down. The result is more than INT32_MAX,
    // so lengths have to stay unsigned.
    EXPECT_EQ(GfxVec_length(INT32_MIN, INT32_MIN), 3037000499u);
    EXPECT_EQ(GfxVec_distance(1, 1, 4, 5), 5u);
    EXPECT_EQ(Gfx_isqrt64(0, 0), 0u);
    EXPECT_EQ(Gfx_isqrt64(99, 0), 9u);
    EXPECT_EQ(Gfx_isqrt64(0x10000, 0), 256u);
    EXPECT_EQ(Gfx_isqrt64(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFFu);
    // The low word comes first and the high word second, so this is the root of 2^32.
    EXPECT_EQ(Gfx_isqrt64(0, 1), 65536u);

    // The quotient comes back in the low 32 bits and the remainder in the high 32. The high word
    // is below the divisor, so the quotient fits: dividing by 2^28 cuts off seven hex digits,
    // leaving 0x12345678 and the remainder 0x9ABCDEF.
    const std::uint64_t qr = Gfx_udiv64by32(0x89ABCDEF, 0x01234567, 0x10000000);
    const std::uint64_t n = 0x0123456789ABCDEFull;
    EXPECT_EQ(static_cast<std::uint32_t>(qr), static_cast<std::uint32_t>(n / 0x10000000));
    EXPECT_EQ(static_cast<std::uint32_t>(qr >> 32), static_cast<std::uint32_t>(n % 0x10000000));
    // 1000 = 142 x 7 + 6, so the low half is 142 and the high half 6.
    EXPECT_EQ(Gfx_udiv64by32(1000, 0, 7), (std::uint64_t{1000 % 7} << 32) | (1000 / 7));
    (void)Gfx_udiv64by32(1, 2, 0);  // a zero divisor answers without a fault
}

}  // namespace
