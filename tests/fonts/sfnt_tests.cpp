// sfnt reading against fontTools: character maps, glyph locations, advances,
// glyph points and kerning pairs of the installed Debian fonts, the faces of
// a collection, and hostile fonts that must fail cleanly.
#include <array>
#include <map>
#include <random>
#include <sstream>

#include "font_test_support.h"
#include "graphics/path.h"
#include "net/vfs.h"
#include "platform/pal_thread.h"
#include "tests/support/strings.h"

using namespace fonttest;

namespace {

// One font line of the expected values together with the lines that follow it. Each cmap, adv,
// loca, pts or kern line adds one entry to the list of its kind until the next font line starts
// another entry.
struct ExpectedFont {
    std::string path;
    int upem = 0, glyphs = 0;
    // Character code, then glyph number. The test narrows the code to a single char16_t, so a code
    // above 0xFFFF cannot be stated here.
    std::vector<std::pair<int, int>> cmap;
    // Glyph, advance width and left side bearing, in the order of the adv line.
    std::vector<std::array<int, 3>> advances;
    // Glyph number, then the offset that Sfnt_glyphLocation must report for it.
    std::vector<std::pair<int, int>> locations;
    // The decoded outline of one glyph. The tolerance bounds the difference in each coordinate,
    // while the on-curve and contour-end flags must match exactly.
    struct Points {
        int glyph, tolerance;
        std::vector<OutlinePoint> points;
    };
    std::vector<Points> points;
    // Left glyph, right glyph and the signed change expected on the left glyph's advance, in the
    // unit the kerning call writes. The KerningTables test below shows that unit to be 1/16384 em,
    // not font units.
    std::vector<std::array<int, 3>> kerning;
};

// One face of the collection. Its place in the faces list is the face index that facecmap lines
// refer to.
struct ExpectedFace {
    int glyphs;
    std::string names;
    std::vector<std::pair<int, int>> cmap;
};

// Everything parsed from the data file. The order of fonts matters: the tests and the suite's
// instance names address them by position.
struct Expected {
    std::vector<ExpectedFont> fonts;
    std::string collection;
    std::vector<ExpectedFace> faces;
};

// Parses the data file on the first call and returns the same object afterwards, so the tests
// share one read. If the file cannot be opened, the lists stay empty, and the size check at the
// start of the InstalledFont test reports it.
const Expected& expected()
{
    static Expected e = [] {
        Expected x;
        std::ifstream in(dataFile("expected.txt"));
        std::string line;
        while (std::getline(in, line)) {
            // A stream for each line confines a short or malformed line: its failed state does not
            // carry over to the next one.
            std::istringstream s(line);
            std::string kind;
            // The first word selects the branch. A blank line or an unknown word matches none and
            // is skipped.
            s >> kind;
            if (kind == "font") {
                // The new entry becomes fonts.back(), which the per-font branches below append to,
                // so a font line has to precede its data lines.
                x.fonts.emplace_back();
                s >> x.fonts.back().path >> x.fonts.back().upem >> x.fonts.back().glyphs;
            } else if (kind == "cmap") {
                int c, g;
                s >> c >> g;
                x.fonts.back().cmap.push_back({c, g});
            } else if (kind == "adv") {
                int g, a, l;
                s >> g >> a >> l;
                x.fonts.back().advances.push_back({g, a, l});
            } else if (kind == "loca") {
                int g, o;
                s >> g >> o;
                x.fonts.back().locations.push_back({g, o});
            } else if (kind == "pts") {
                ExpectedFont::Points p;
                int n;
                // The count n tells how many groups of four numbers (x, y, on, end) follow on the
                // same line.
                s >> p.glyph >> p.tolerance >> n;
                for (int i = 0; i < n; ++i) {
                    int px, py, on, end;
                    s >> px >> py >> on >> end;
                    p.points.push_back({px, py, on != 0, end != 0});
                }
                x.fonts.back().points.push_back(std::move(p));
            } else if (kind == "kern") {
                int l, r, v;
                s >> l >> r >> v;
                x.fonts.back().kerning.push_back({l, r, v});
            } else if (kind == "collection") {
                int n;
                s >> x.collection >> n;
            } else if (kind == "face") {
                ExpectedFace f;
                int index;
                // The index is read to step past it; a face's position comes from the order of the
                // face lines.
                s >> index >> f.glyphs;
                // The names take the rest of the line, since reading with >> would stop at the
                // first space inside them.
                std::getline(s, f.names);
                // Reading the glyph count leaves the separating space in the stream, so the rest
                // of the line starts with it. A rest of " Name" becomes "Name"; erasing from an
                // empty string does nothing.
                f.names.erase(0, 1);
                x.faces.push_back(f);
            } else if (kind == "facecmap") {
                int index, c, g;
                s >> index >> c >> g;
                // The index is used directly, so the face lines must come first and be numbered
                // from 0 in file order.
                x.faces[index].cmap.push_back({c, g});
            }
        }
        return x;
    }();
    return e;
}

// ---------------------------------------------------------------------------
// Installed fonts

class InstalledFont : public EngineFixture, public ::testing::WithParamInterface<int> {};

// Compares one installed font with its expected entry, table by table. Error numbers are asserted
// because the outputs are meaningless after a failure; the values are only expected, so one wrong
// glyph does not hide the others.
TEST_P(InstalledFont, MatchesFontTools)
{
    // Stops before the index is used when the data file supplied fewer fonts than the suite has
    // instances.
    ASSERT_LT(static_cast<std::size_t>(GetParam()), expected().fonts.size());
    const ExpectedFont& x = expected().fonts[GetParam()];
    std::vector<Font*> faces;
    ASSERT_EQ(openFile(&ctx, x.path, &faces), 0u) << x.path;
    // A plain font file must give exactly one face, and the rest of the test works on faces[0].
    ASSERT_EQ(faces.size(), 1u);
    Font* font = faces[0];
    EXPECT_EQ(font->kind, FontKind_trueType);
    EXPECT_EQ(font->unitsPerEm, x.upem);
    EXPECT_EQ(static_cast<int>(Font_glyphCount(font)), x.glyphs);

    for (auto [c, g] : x.cmap) {
        std::uint16_t glyph;
        ASSERT_EQ(mapOne(font, static_cast<char16_t>(c), &glyph), 0u);
        EXPECT_EQ(glyph, g) << "code " << c;
    }
    for (auto [g, o] : x.locations) {
        std::uint32_t location;
        ASSERT_EQ(Sfnt_glyphLocation(font, g, &location), 0u);
        EXPECT_EQ(static_cast<int>(location), o) << "glyph " << g;
    }
    for (auto [g, a, l] : x.advances) {
        std::uint16_t advance;
        std::int16_t lsb;
        ASSERT_EQ(advanceOf(font, static_cast<std::uint16_t>(g), &advance, &lsb), 0u);
        EXPECT_EQ(advance, a) << "glyph " << g;
        EXPECT_EQ(lsb, l) << "glyph " << g;
    }
    for (const auto& p : x.points) {
        GlyphOutline* outline = nullptr;
        ASSERT_EQ(font->outline(font, p.glyph, &outline), 0u) << "glyph " << p.glyph;
        // The points are copied out and the outline freed before the size assertion, which would
        // otherwise leave the test early with the outline still allocated.
        std::vector<OutlinePoint> got = decodePoints(outline);
        GlyphOutline_free(outline);
        ASSERT_EQ(got.size(), p.points.size()) << "glyph " << p.glyph;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Coordinates may differ by the glyph's tolerance, but the flags below may not: a
            // changed flag would alter the shape of the contour.
            EXPECT_NEAR(got[i].x, p.points[i].x, p.tolerance) << "glyph " << p.glyph << " point " << i;
            EXPECT_NEAR(got[i].y, p.points[i].y, p.tolerance) << "glyph " << p.glyph << " point " << i;
            EXPECT_EQ(got[i].on, p.points[i].on) << "glyph " << p.glyph << " point " << i;
            EXPECT_EQ(got[i].end, p.points[i].end) << "glyph " << p.glyph << " point " << i;
        }
    }
    for (auto [l, r, v] : x.kerning) {
        std::uint16_t glyphs[2] = {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(r)};
        // The start value of 10000 leaves room for negative kerning in an unsigned field. A change
        // of -819 stores 9181, and 9181 - 10000 gives -819 again, as the subtraction is done in
        // int.
        std::uint16_t advances[2] = {10000, 10000};
        std::uint8_t index[2] = {0, 0};
        ASSERT_EQ(font->kerning(font, glyphs, 2, 0, index, advances), 0u);
        EXPECT_EQ(advances[0] - 10000, v) << "pair " << l << " " << r;
        // A pair's kerning goes on its left glyph. The last glyph of the run has no right
        // neighbour and keeps its advance.
        EXPECT_EQ(advances[1], 10000);
    }
    destroyAll(faces);
}

// Supplies the suffix of each instance's test name. The names must be unique and made of letters,
// digits or underscores, and their order has to follow the font lines of the data file.
std::string installedName(const ::testing::TestParamInfo<int>& p)
{
    static const char* names[] = {"DejaVuSans", "LiberationSans", "DroidSansFallback", "Garuda"};
    return names[p.param];
}

// The indices are written out, so registering the tests does not read the data file. A further
// font needs its index here and its name in installedName.
INSTANTIATE_TEST_SUITE_P(Debian, InstalledFont, ::testing::Values(0, 1, 2, 3), installedName);

// Checks that opening a collection yields its faces in file order, each with its own glyph count,
// names and character map.
TEST_F(EngineFixture, CollectionOpensEachFace)
{
    const Expected& x = expected();
    std::vector<Font*> faces;
    ASSERT_EQ(openFile(&ctx, x.collection, &faces), 0u);
    // Must hold before the loop, which indexes the expected faces with the positions of the opened
    // ones.
    ASSERT_EQ(faces.size(), x.faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(faces[i]->kind, FontKind_collectionFace);
        EXPECT_EQ(static_cast<int>(Font_glyphCount(faces[i])), x.faces[i].glyphs);
        EXPECT_EQ(TestStr_utf8(Font_names(faces[i])), x.faces[i].names);
        EXPECT_EQ(faces[i]->cmapChoice, CmapChoice_windowsUnicode);
        for (auto [c, g] : x.faces[i].cmap) {
            std::uint16_t glyph;
            ASSERT_EQ(mapOne(faces[i], static_cast<char16_t>(c), &glyph), 0u);
            EXPECT_EQ(glyph, g) << "face " << i << " code " << c;
        }
    }
    destroyAll(faces);
}

// The kind follows from the file name: upper and lower case are equal, the whole extension must
// match ("ttff" is no font), and a dot in a directory name does not count.
TEST_F(EngineFixture, FileKindsByExtension)
{
    EXPECT_EQ(Sfnt_fileKind("/a/b.ttf"), FontKind_trueType);
    EXPECT_EQ(Sfnt_fileKind("/a/B.TTC"), FontKind_collectionFace);
    EXPECT_EQ(Sfnt_fileKind("x.ffs"), FontKind_compressed);
    EXPECT_EQ(Sfnt_fileKind("x.qvx"), FontKind_sfntMapped);
    EXPECT_EQ(Sfnt_fileKind("x.ttff"), FontKind_notFont);
    EXPECT_EQ(Sfnt_fileKind("a.ttf/b"), FontKind_notFont);
    std::vector<Font*> faces;
    EXPECT_EQ(openFile(&ctx, "/etc/hostname.ffs", &faces), Err_fontUnsupported);
    EXPECT_EQ(openFile(&ctx, dataFile("expected.txt"), &faces), Err_fontUnsupported);
    // This extension is a supported kind, so the missing file is reported by the open itself, with
    // a different number from the two refusals above.
    EXPECT_EQ(openFile(&ctx, dataFile("missing.ttf"), &faces), Err_vfsCannotOpen);
    // The three failed openings share one list, and none of them may have left a face in it.
    EXPECT_TRUE(faces.empty());
}

// ---------------------------------------------------------------------------
// Hostile fonts

struct OpenCase {
    // Becomes the end of the test name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* id;
    const char* file;
    ErrorNumber open;  // the result of opening
};

class HostileOpen : public EngineFixture, public ::testing::WithParamInterface<OpenCase> {};

// Compares the exact error number and requires the face list to be empty exactly when opening
// failed. The base row, which opens, is the counterpart to the damaged files.
TEST_P(HostileOpen, FailsWithItsNumber)
{
    std::vector<Font*> faces;
    EXPECT_EQ(openFile(&ctx, dataFile(GetParam().file), &faces), GetParam().open);
    EXPECT_EQ(faces.empty(), GetParam().open != 0);
    destroyAll(faces);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileOpen,
                         ::testing::Values(OpenCase{"base", "base.ttf", 0},
                                           OpenCase{"upemZero", "upem-zero.ttf", Err_fontUnsupported},
                                           OpenCase{"numTablesHuge", "numtables-huge.ttf", Err_fontWindowBeyond},
                                           OpenCase{"signature", "signature.ttf", Err_fontUnsupported},
                                           OpenCase{"missingHhea", "missing-hhea.ttf", Err_fontTablesMissing},
                                           OpenCase{"noUsableCmap", "cmap-none.ttf", Err_fontNoCmap},
                                           OpenCase{"facesHuge", "faces-huge.ttc", Err_fontUnsupported},
                                           OpenCase{"faceBeyond", "faces-bad.ttc", Err_fontWindowBeyond}),
                         [](const ::testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.id); });

// Opens a one-face file of the data folder.
class Hostile : public EngineFixture {
protected:
    // Opens a file that must succeed and keeps the face for TearDown, so callers do not destroy
    // it. A failed expectation cannot stop the calling test; it gets null and has to assert on
    // that itself.
    Font* open(const char* file)
    {
        std::vector<Font*> list;
        ErrorNumber e = openFile(&ctx, dataFile(file), &list);
        EXPECT_EQ(e, 0u) << file;
        if (e != 0 || list.empty())
            return nullptr;
        faces.push_back(list[0]);
        return list[0];
    }
    // Reads one outline, hands its points over if asked, and frees it. The outline starts as null
    // and the points are decoded whatever the result, so after a failed read the decoder and the
    // free call may be given null.
    ErrorNumber outline(Font* font, std::uint32_t glyph, std::vector<OutlinePoint>* points = nullptr)
    {
        GlyphOutline* o = nullptr;
        ErrorNumber e = font->outline(font, glyph, &o);
        if (points != nullptr)
            *points = decodePoints(o);
        GlyphOutline_free(o);
        return e;
    }
    void TearDown() override
    {
        // The faces were opened with the fixture's context, so they are destroyed before the base
        // class tears down.
        destroyAll(faces);
        EngineFixture::TearDown();
    }
    // Faces opened through open(), held until TearDown even when an assertion ends the test early.
    std::vector<Font*> faces;
};

struct GlyphCase {
    const char* id;
    const char* file;
    std::uint32_t glyph;
    ErrorNumber result;
    int points;  // expected point count when the result is 0
};

class HostileGlyph : public Hostile, public ::testing::WithParamInterface<GlyphCase> {};

// Checks one glyph against its row, then reads the whole font from glyph 0 to one past the glyph
// count. Those extra reads may fail; they only have to return.
TEST_P(HostileGlyph, OutlineEndsCleanly)
{
    Font* font = open(GetParam().file);
    ASSERT_NE(font, nullptr);
    std::vector<OutlinePoint> points;
    EXPECT_EQ(outline(font, GetParam().glyph, &points), GetParam().result);
    // The point count means something only after a successful read. Success with 0 points is an
    // empty glyph.
    if (GetParam().result == 0) {
        EXPECT_EQ(static_cast<int>(points.size()), GetParam().points);
    }
    // Every other glyph still reads.
    for (std::uint32_t g = 0; g <= Font_glyphCount(font) + 1; ++g)
        (void)outline(font, g);
}

// Err_fontSelfReference covers real cycles as well as nesting that is too deep and components that
// fan out too far; seven nested levels are still accepted. Locations that are out of range or run
// backwards give an empty outline with result 0, not an error.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileGlyph,
    ::testing::Values(GlyphCase{"selfReference", "cycle-self.ttf", 3, Err_fontSelfReference, 0},
                      GlyphCase{"cycleOfTwo", "cycle-two.ttf", 3, Err_fontSelfReference, 0},
                      GlyphCase{"cycleOfTwoOther", "cycle-two.ttf", 4, Err_fontSelfReference, 0},
                      GlyphCase{"nestedTooDeep", "chain-deep.ttf", 1, Err_fontSelfReference, 0},
                      GlyphCase{"nestedSeven", "chain-shallow.ttf", 1, 0, 4},
                      GlyphCase{"sharedFanOut", "fan-out.ttf", 1, Err_fontSelfReference, 0},
                      GlyphCase{"pointMatchWithoutData", "point-match-empty.ttf", 3, Err_fontNoComponentData, 0},
                      GlyphCase{"pointMatchOutOfRange", "point-match-range.ttf", 3, Err_fontPointOverrun, 0},
                      GlyphCase{"flagsOverrun", "flag-overrun.ttf", 1, Err_fontPointOverrun, 0},
                      GlyphCase{"contourEndsUnordered", "ends-unordered.ttf", 1, Err_fontPointOverrun, 0},
                      GlyphCase{"locationBeyondGlyf", "loca-beyond.ttf", 1, 0, 0},
                      GlyphCase{"locationAfterBeyond", "loca-beyond.ttf", 2, 0, 0},
                      GlyphCase{"locationBackwards", "loca-backwards.ttf", 1, 0, 0},
                      GlyphCase{"locaShort", "loca-short.ttf", 3, 0, 0},
                      GlyphCase{"locaShortFirst", "loca-short.ttf", 0, 0, 4},
                      GlyphCase{"glyfBeyond16MB", "glyf-large.ttf", 2, 0, 4},
                      GlyphCase{"glyfPadding", "glyf-large.ttf", 1, 0, 0}),
    [](const ::testing::TestParamInfo<GlyphCase>& p) { return std::string(p.param.id); });

// Counts heap requests while the hook below is set. It lives outside the test because the hook
// captures nothing, and it is atomic so that a request from another thread could be counted
// without a race.
std::atomic<int> g_allocations{0};

// A loca table that cannot be read fails every look-up the same way, and is
// not read again for each of them.
TEST_F(Hostile, AnUnreadableLocationTableFailsOnceAndIsRemembered)
{
    Font* font = open("loca-unreadable.ttf");
    ASSERT_NE(font, nullptr);
    // The 7 is a marker: the failing look-up must overwrite it with 0.
    std::uint32_t location = 7;
    const ErrorNumber first = Sfnt_glyphLocation(font, 1, &location);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(location, 0u);
    // Reset after the first look-up, so that only work done by the repeated ones is counted.
    g_allocations = 0;
    Heap_setFailHook([](std::size_t) {
        ++g_allocations;
        return 0;
    });
    // Fifty rounds over glyphs 0 to 4, ten for each. The loop uses expectations, not assertions,
    // so the hook is always removed afterwards.
    for (std::uint32_t g = 0; g < 50; ++g) {
        EXPECT_EQ(Sfnt_glyphLocation(font, g % 5, &location), first);
        EXPECT_EQ(outline(font, g % 5), first);
    }
    // The hook outlasts the test unless it is removed here, and later tests would then run through
    // it.
    Heap_setFailHook(nullptr);
    EXPECT_EQ(g_allocations.load(), 0) << "the table was read again";
}

// A read stopped by a stop request is not a broken table: once the request
// is cleared, the same glyphs read. (A stop remembered as the table's
// failure left every later drawing of the font failing.)
TEST_F(EngineFixture, AStoppedReadIsNotRemembered)
{
    std::vector<Font*> faces;
    ASSERT_EQ(openFile(&ctx, expected().fonts[0].path, &faces), 0u);
    ASSERT_EQ(faces.size(), 1u);
    // Carries the font into the thread and the results out. It is a local of the test, so the
    // thread must be joined before the test reads it or returns.
    struct Run {
        Font* font;
        ErrorNumber stopped, location, outline;
    } run{faces[0], 0, 0, 0};
    PalThread* thread = nullptr;
    // The work runs on a thread of its own, which stops itself; the test's own thread gets no stop
    // request.
    ASSERT_EQ(PalThread_create(
                  &ctx, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      (void)PalThread_stop(PalThread_current(nullptr));
                      std::uint32_t location = 0;
                      // The font has just been opened, so this first look-up meets the pending
                      // stop. The same glyph is asked for again once the stop is cleared.
                      r->stopped = Sfnt_glyphLocation(r->font, 36, &location);
                      (void)PalThread_clearStop(nullptr);
                      r->location = Sfnt_glyphLocation(r->font, 36, &location);
                      GlyphOutline* o = nullptr;
                      r->outline = r->font->outline(r->font, 36, &o);
                      GlyphOutline_free(o);
                  },
                  &run, "fontStop"),
              0u);
    // The join comes before the checks, because the thread writes the fields they read.
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(run.stopped, Err_stopped);
    EXPECT_EQ(run.location, 0u);
    EXPECT_EQ(run.outline, 0u);
    destroyAll(faces);
}

TEST_F(Hostile, NestedCompositesAddTheirOffsets)
{
    Font* font = open("chain-shallow.ttf");
    ASSERT_NE(font, nullptr);
    std::vector<OutlinePoint> points;
    ASSERT_EQ(outline(font, 1, &points), 0u);
    // Seven levels of (10, 0) over a 100 x 100 square.
    std::vector<OutlinePoint> want = {{70, 0, true, false}, {70, 100, true, false}, {170, 100, true, false},
                                      {170, 0, true, true}};
    // The x values 0 and 100 move by 7 x 10 to 70 and 170, and y is untouched. The comparison is
    // exact, so point order and flags count too.
    EXPECT_EQ(points, want);
}

TEST_F(Hostile, PointMatchedComponentLandsOnItsPoint)
{
    Font* font = open("point-match.ttf");
    ASSERT_NE(font, nullptr);
    std::vector<OutlinePoint> points;
    ASSERT_EQ(outline(font, 3, &points), 0u);
    // Two contours of four points: 0 to 3 belong to the first component and 4 to 7 to the matched
    // one, whose first point must land on point 2.
    ASSERT_EQ(points.size(), 8u);
    EXPECT_EQ(points[4].x, points[2].x);
    EXPECT_EQ(points[4].y, points[2].y);
    EXPECT_EQ(points[6].x, 600);
    EXPECT_EQ(points[6].y, 400);
    // Each component keeps its own contour end, so moving the second one does not join the two.
    EXPECT_TRUE(points[3].end);
    EXPECT_TRUE(points[7].end);
}

// One look-up in a damaged map. Result 0 with glyph 0 means the code is unmapped; an error number
// means the map could not be used.
struct MapCase {
    const char* id;
    const char* file;
    char16_t code;
    ErrorNumber result;
    std::uint16_t glyph;
};

class HostileMap : public Hostile, public ::testing::WithParamInterface<MapCase> {};

TEST_P(HostileMap, LooksUpCleanly)
{
    Font* font = open(GetParam().file);
    ASSERT_NE(font, nullptr);
    std::uint16_t glyph;
    EXPECT_EQ(mapOne(font, GetParam().code, &glyph), GetParam().result);
    // The variable was not initialised, so the look-up must store a glyph even when it fails: 0 in
    // the failing rows.
    EXPECT_EQ(glyph, GetParam().glyph);
    // A failed load is tried again and fails the same way.
    EXPECT_EQ(mapOne(font, GetParam().code, &glyph), GetParam().result);
}

// Every file here must open, so damage to a map shows only at the first look-up. Entries that
// point outside a readable map count as unmapped, while a bad window, an unsupported format or a
// short table gives an error.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileMap,
    ::testing::Values(MapCase{"baseMaps", "base.ttf", u'C', 0, 3}, MapCase{"baseUnmapped", "base.ttf", u'E', 0, 0},
                      MapCase{"format2SingleByteBeyond", "cmap-format2.ttf", u'A', 0, 0},
                      MapCase{"format2HighByteBeyond", "cmap-format2.ttf", 0x8141, 0, 0},
                      MapCase{"format4RangeBeyond", "cmap-format4-range.ttf", u'A', 0, 0},
                      MapCase{"format4LastSegment", "cmap-format4-range.ttf", 0xFFFF, 0, 0},
                      MapCase{"lengthBeyondFile", "cmap-length-beyond.ttf", u'A', Err_fontWindowBeyond, 0},
                      MapCase{"offsetBeyondFile", "cmap-offset-beyond.ttf", u'A', Err_fontWindowBeyond, 0},
                      MapCase{"format12", "cmap-format12.ttf", u'A', Err_fontUnsupported, 0},
                      MapCase{"format6Short", "cmap-format6-short.ttf", u'A', Err_fontReadBeyond, 0}),
    [](const ::testing::TestParamInfo<MapCase>& p) { return std::string(p.param.id); });

TEST_F(Hostile, KerningTables)
{
    Font* bad = open("kern-count.ttf");
    Font* good = open("kern-unsorted.ttf");
    ASSERT_NE(bad, nullptr);
    ASSERT_NE(good, nullptr);
    // Three glyphs form two pairs, (1, 2) and (2, 1).
    std::uint16_t glyphs[3] = {1, 2, 1};
    std::uint16_t advances[3] = {1000, 1000, 1000};
    std::uint8_t index[3] = {};
    // The refused call gets the same advances as the good one, so the sums checked below also
    // require that it changed nothing.
    EXPECT_EQ(bad->kerning(bad, glyphs, 3, 0, index, advances), Err_fontKernSize);
    ASSERT_EQ(good->kerning(good, glyphs, 3, 0, index, advances), 0u);
    // -50 and 30 units of 1000 per em, in 1/16384 em; the pairs were stored
    // out of order.
    EXPECT_EQ(advances[0], 1000 - 819);
    // 30 x 16384 / 1000 is 491.52 and 50 x 16384 / 1000 is 819.2; the fraction is dropped, not
    // rounded.
    EXPECT_EQ(advances[1], 1000 + 491);
    EXPECT_EQ(advances[2], 1000);
}

// Every prefix of a small font and of a real one, opened from memory and
// used: open, map, advances and outlines end with a number or succeed.
void exercise(EngineContext* ctx, const std::vector<std::uint8_t>& bytes, std::size_t length)
{
    Font* font = nullptr;
    // The copy is exactly as long as the stated length, so a read past a shortened font leaves the
    // block instead of hitting the remaining bytes. Refusing to open is an acceptable end.
    if (Font_createTrueType(ctx, heapCopy(bytes.data(), length), length, &font, CmapChoice_unicode, 0) != 0)
        return;
    for (char16_t c : std::u16string(u"ABCDaeg\u00e9")) {
        std::uint16_t glyph;
        (void)mapOne(font, c, &glyph);
    }
    // The cap keeps thousands of rounds short, since a damaged font may claim a very large glyph
    // count.
    std::uint32_t n = std::min<std::uint32_t>(Font_glyphCount(font), 40);
    for (std::uint32_t g = 0; g < n; ++g) {
        std::uint16_t advance;
        std::int16_t lsb;
        (void)advanceOf(font, static_cast<std::uint16_t>(g), &advance, &lsb);
        GlyphOutline* o = nullptr;
        // Only an outline that was read is turned into a path. The path and the outline are freed
        // whether or not their calls succeeded.
        if (font->outline(font, g, &o) == 0) {
            GfxPath* path = nullptr;
            (void)GlyphOutline_toPath(o, &path);
            GfxPath_free(path);
        }
        GlyphOutline_free(o);
    }
    // Glyphs 1 and 2 are asked for even if the damaged font has fewer.
    std::uint16_t glyphs[2] = {1, 2}, advances[2] = {};
    std::uint8_t index[2] = {};
    (void)font->kerning(font, glyphs, 2, 0, index, advances);
    Font_destroy(font);
}

TEST_F(EngineFixture, TruncatedFontsEndCleanly)
{
    std::vector<std::uint8_t> small = readFile(dataFile("base.ttf"));
    ASSERT_GT(small.size(), 100u);
    // Starts with no bytes at all and ends with the complete font.
    for (std::size_t n = 0; n <= small.size(); ++n)
        exercise(&ctx, small, n);
    std::vector<std::uint8_t> real = readFile(expected().fonts[1].path);
    ASSERT_GT(real.size(), 10000u);
    // Trying every length of a large font would take too long. A step just above 1/97 of the size
    // gives at most 97 lengths: 400000 bytes give a step of 4124 and lengths from 0 to 395904.
    for (std::size_t n = 0; n <= real.size(); n += real.size() / 97 + 1)
        exercise(&ctx, real, n);
}

TEST_F(EngineFixture, MutatedFontsEndCleanly)
{
    std::vector<std::uint8_t> base = readFile(dataFile("base.ttf"));
    ASSERT_GT(base.size(), 100u);
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the intact font, so damage does not build up.
        std::vector<std::uint8_t> bytes = base;
        // Gives 1 to 8 writes. Two may hit the same byte, or write the value it already had, so
        // fewer bytes may really change.
        int changes = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < changes; ++k)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        exercise(&ctx, bytes, bytes.size());
    }
}

}  // namespace
