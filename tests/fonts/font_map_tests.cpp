// The font map file and directory scans: sections, line handling, hostile
// map files, supplements, the aliases given after a scan, buffered files.
#include "tests/fonts/font_map_support.h"


#include "fonts/font_stream.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"

using namespace fontmaptest;

namespace {

// Builds one [Library] line. The reader wants seven fields, so six commas; x, y and z only fill
// fields that these tests do not look at. lib("Foo", "", "Bold", "a.ttf") gives "Foo, , x, Bold,
// y, z, a.ttf" and a line feed.
std::string lib(const std::string& family, const std::string& slant, const std::string& weight,
                const std::string& file)
{
    return family + ", " + slant + ", x, " + weight + ", y, z, " + file + "\n";
}

// The path must be absolute: its leading slash is what ends the host name "root".
std::string fileUrl(const std::string& path)
{
    return "file://root" + path;
}

// One map text with the error and the list sizes expected after reading it. The sizes count after
// a failure too: "defaults-without-colon" fails on its second entry and still expects the first
// one to be in the map.
struct MapCase {
    const char* id;
    std::string text;
    ErrorNumber result;
    std::uint32_t faces, defaults, supplements, buffered;
};

class FontMapReadTest : public FontDirTest {};

// Each case expects its own totals, not sums over the cases, so the map that readMap fills has to
// start empty every time.
TEST_F(FontMapReadTest, LinesAndSections)
{
    const std::string font = fileUrl(dejavu);
    // The long line has a colon and would count as a second default if it were taken. A count of 1
    // therefore shows both that it is dropped and that reading goes on with the line after it.
    const std::string longLine = "[Defaults]\n" + std::string(300, 'k') + ":v\nA:B\n";
    // The error cases show what stops the reader: a missing separator in a known section. A
    // library entry whose file cannot be used is only passed over. The garbage text gives its
    // length, 9, because it begins with a zero byte that would otherwise end the string at once.
    const MapCase cases[] = {
        {"empty", "", 0, 0, 0, 0, 0},
        {"library-lower-case", "[library]\n" + lib("Foo", "", "", font), 0, 1, 0, 0, 0},
        {"section-with-trailing-blank-goes-to-reader", "[Defaults]\n[Library] \n", Err_fontMapSeparator, 0, 0, 0, 0},
        {"last-line-without-lf-ignored", "[Defaults]\nA:B\nC:D", 0, 0, 1, 0, 0},
        {"crlf", "[Defaults]\r\nA:B\r\n[Buffered]\r\nx.ttf\r\n", 0, 0, 1, 0, 1},
        {"comments-and-blank-lines", "# c\n\n[Defaults]\n#A:B\n\nA:B\n", 0, 0, 1, 0, 0},
        {"lines-before-first-section-ignored", "junk without colon\n[Defaults]\nA:B\n", 0, 0, 1, 0, 0},
        {"unknown-section-ignored", "[Other]\nno separator\n[Defaults]\nA:B\n", 0, 0, 1, 0, 0},
        {"defaults-without-colon", "[Defaults]\nA:B\nnothing\nC:D\n", Err_fontMapSeparator, 0, 1, 0, 0},
        {"supplements-without-colon", "[Supplements]\nx.ttf\n", Err_fontMapSeparator, 0, 0, 0, 0},
        {"library-five-commas", "[Library]\nFoo, , , , , " + font + "\n", Err_fontMapSeparator, 0, 0, 0, 0},
        {"library-missing-file-skipped",
         "[Library]\n" + lib("Foo", "", "", fileUrl("/nonexistent/x.ttf")) + lib("Bar", "", "", font), 0, 1, 0, 0, 0},
        {"library-not-a-font-skipped", "[Library]\n" + lib("Foo", "", "", "map.ttf") + lib("Bar", "", "", font), 0, 1,
         0, 0, 0},
        {"library-unknown-kind-skipped", "[Library]\n" + lib("Foo", "", "", "map") + "[Defaults]\nA:B\n", 0, 0, 1, 0, 0},
        {"library-foreign-host-skipped", "[Library]\n" + lib("Foo", "", "", "file://nowhere/x.ttf"), 0, 0, 0, 0, 0},
        {"library-escape-refused", "[Library]\n" + lib("Foo", "", "", "../../../../etc/x.ttf"), 0, 0, 0, 0, 0},
        {"overlong-line-skipped", longLine, 0, 0, 1, 0, 0},
        {"all-sections", "[Library]\n" + lib("Foo", "", "", font) + "[Defaults]\n*:Foo\n[Supplements]\nx.ttf:y\n" +
                             "[Buffered]\nx.ttf\n",
         0, 1, 1, 1, 1},
        {"binary-garbage", std::string("\x00\xff\xfe[\n]\x80\n\n", 9) + std::string(600, '\x01') + "\n", 0, 0, 0, 0, 0},
    };
    // Must exist before the loop: "library-not-a-font-skipped" needs a file that is found under a
    // font's extension but has no font in it.
    write("map.ttf", "not a font at all, only text that looks like nothing");
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.id);
        // These checks do not abort the test, so one bad case leaves the later ones running; the
        // trace names the case.
        EXPECT_EQ(readMap(c.text), c.result);
        EXPECT_EQ(map_->faces.count, c.faces);
        EXPECT_EQ(map_->defaults.count, c.defaults);
        EXPECT_EQ(map_->supplements.count, c.supplements);
        EXPECT_EQ(map_->buffered.count, c.buffered);
    }
}

// The style combines the slant (0x100 italic, 0x200 oblique) with the weight in the lowest digit
// (3 regular, 6 bold, 8 black). The words are matched without regard to case.
TEST_F(FontMapReadTest, LibraryLineGivesFamilyAndStyle)
{
    const std::string font = fileUrl(dejavu);
    ASSERT_EQ(readMap("[Library]\n" + lib("Foo", "Oblique", "Black", font) + lib("Bar", "italic", "bold", font) +
                      lib(" Baz ", "Slanted", "Heavy", font)),
              0u);
    ASSERT_EQ(map_->faces.count, 3u);
    const Font* foo = map_->faces.items[0].font;
    // The family from the map is appended, so it is the last name in the list.
    EXPECT_EQ(split(TestStr_utf8(Font_names(foo))).back(), "Foo");
    EXPECT_TRUE(hasName(foo, "DejaVu Sans"));  // the font's own names come first
    // Oblique 0x200 and Black 8 give 0x208.
    EXPECT_EQ(foo->style, 0x208u);
    EXPECT_EQ(map_->faces.items[1].font->style, 0x106u);
    // "Slanted" and "Heavy" are not known words; the face is still added, as upright and regular.
    EXPECT_EQ(map_->faces.items[2].font->style, 3u);
    EXPECT_TRUE(hasName(map_->faces.items[2].font, "Baz"));
    // Each face holds its own URL, taken as written when it is whole.
    EXPECT_NE(map_->faces.items[0].url, map_->faces.items[1].url);
    // The returned text belongs to the caller, who gives it back with Heap_free.
    char16_t* text = Url_toString(map_->faces.items[0].url, UrlPart_whole);
    EXPECT_EQ(TestStr_utf8(text), font);
    Heap_free(text);
}

// The blank in the file name has to survive the whole way from the map line through the URL to the
// local path.
TEST_F(FontMapReadTest, RelativeFilesResolveInTheFontDirectory)
{
    link("Sans Face.ttf", dejavu);
    ASSERT_EQ(readMap("[Library]\n" + lib("Foo", "", "", "Sans Face.ttf")), 0u);
    ASSERT_EQ(map_->faces.count, 1u);
    char* local = nullptr;
    ASSERT_EQ(FontMap_localPath(&ctx, map_->faces.items[0].url, &local), 0u);
    EXPECT_EQ(std::string(local), path("Sans Face.ttf"));
    Heap_free(local);
}

// One library line adds both faces of the collection, but its family name goes to the first face
// alone. The second can be found only by the names in the font itself.
TEST_F(FontMapReadTest, CollectionGivesEveryFaceTheFamilyOnlyOnTheFirst)
{
    ASSERT_EQ(readMap("[Library]\n" + lib("Hei", "", "Bold", fileUrl(wqy))), 0u);
    ASSERT_EQ(map_->faces.count, 2u);
    EXPECT_TRUE(hasName(map_->faces.items[0].font, "Hei"));
    EXPECT_EQ(map_->faces.items[0].font->style, 6u);
    EXPECT_FALSE(hasName(map_->faces.items[1].font, "Hei"));
    EXPECT_TRUE(hasName(map_->faces.items[1].font, "WenQuanYi Micro Hei Mono"));
}

TEST_F(FontMapReadTest, LongFamiliesKeepTheListShort)
{
    // The face's own list "DejaVu Sans:DejaVu Sans:DejaVuSans" has 34 units:
    // a family of 218 still fits, one of 219 does not.
    link("a.ttf", dejavu);
    // The second line is 245 characters long and is still read as a line; it is only the family
    // that gets refused.
    ASSERT_EQ(readMap("[Library]\n" + lib(std::string(218, 'F'), "", "", "a.ttf") +
                      lib(std::string(219, 'G'), "Italic", "", "a.ttf")),
              0u);
    ASSERT_EQ(map_->faces.count, 2u);
    // 34 units, a colon and 218 make 253, the longest list accepted here; a family of 219 would
    // make 254.
    EXPECT_EQ(UStr_len(Font_names(map_->faces.items[0].font)), 34u + 1 + 218);
    EXPECT_TRUE(hasName(map_->faces.items[0].font, std::string(218, 'F')));
    EXPECT_EQ(UStr_len(Font_names(map_->faces.items[1].font)), 34u);
    EXPECT_EQ(map_->faces.items[1].font->style, 0x103u);  // the style is set in any case
}

// Blanks around the key are part of it, while the value loses its outer blanks and keeps the one
// after the comma.
TEST_F(FontMapReadTest, DefaultsKeepTheKeyAndTrimTheValue)
{
    ASSERT_EQ(readMap("[Defaults]\n Sans :  A, B  \n*:Default Family\n"), 0u);
    ASSERT_EQ(map_->defaults.count, 2u);
    EXPECT_EQ(TestStr_utf8(map_->defaults.items[0].key), " Sans ");
    EXPECT_EQ(TestStr_utf8(map_->defaults.items[0].value), "A, B");
    EXPECT_EQ(TestStr_utf8(map_->defaults.items[1].value), "Default Family");
}

TEST_F(FontMapReadTest, MissingMapOrDirectoryIsNoError)
{
    // No map file has been written at this point, and the engine still comes up with an empty map.
    EXPECT_EQ(configure(), 0u);
    ASSERT_NE(engineMap(), nullptr);
    EXPECT_EQ(engineMap()->faces.count, 0u);
    Url* missing = nullptr;
    ASSERT_EQ(Url_fromSystemPath((dir_ + "/absent/").c_str(), &missing), 0u);
    EXPECT_EQ(FontEngine_scanDirectory(&ctx, missing), 0u);
    Url_destroy(missing);
}

// A malformed map is fatal to the configuration, unlike a missing map or a broken font file, which
// it tolerates.
TEST_F(FontMapReadTest, MalformedMapFailsConfiguration)
{
    write("map", "[Defaults]\nno separator\n");
    EXPECT_EQ(configure(), Err_fontMapSeparator);
    EXPECT_EQ(ctx.fontManager, nullptr);  // the engine was torn down
}

// ---------------------------------------------------------------------------
// Directory scans

class FontScanTest : public FontDirTest {};

// The skipped names are links to a good font, so nothing but the extension can rule them out. The
// extension is compared without case.
TEST_F(FontScanTest, ScanKeepsTrueTypeFilesOnly)
{
    link("Upper.TTF", dejavu);
    link("skipped.ffs", dejavuBold);
    link("skipped.qvx", dejavuBold);
    link("skipped.otf", dejavuBold);
    link("noextension", dejavuBold);
    write("map", "");
    // Configuring also scans the font directory, which is why no scan is called here.
    ASSERT_EQ(configure(), 0u);
    std::vector<std::string> names = namesOf(engineMap());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(split(names[0]).front(), "DejaVu Sans");
}

TEST_F(FontScanTest, UnreadableFileIsSkippedAndReported)
{
    write("broken.ttf", std::string("\x00\x01\x00\x00\x00\x09", 6) + std::string(100, '\x7f'));
    write("empty.ttf", "");
    link("good.ttf", dejavu);
    // The map is made by hand to see the result of the scan itself, which configure does not pass
    // on.
    ASSERT_EQ(FontMap_create(&map_), 0u);
    // The error is reported, yet the good file's face is in the map: a bad file does not end the
    // scan.
    EXPECT_EQ(FontMap_scanDirectory(&ctx, map_, folderUrl().get()), Err_fontUnsupported);
    EXPECT_EQ(map_->faces.count, 1u);
    // Configuration tolerates it.
    EXPECT_EQ(configure(), 0u);
    EXPECT_EQ(engineMap()->faces.count, 1u);
}

TEST_F(FontScanTest, SupplementsNameFilesWithoutCase)
{
    link("garuda.ttf", garuda);
    link("wqy.ttc", wqy);
    // The text after the first colon is added as names, here two for Garuda. The last line names
    // the same file again and has no effect, as the first match counts.
    write("map", "[Supplements]\nGARUDA.TTF:lang-th_th:thai\nwqy.ttc:lang-zh_cn\ngaruda.ttf:ignored\n");
    ASSERT_EQ(configure(), 0u);
    const FontMap* map = engineMap();
    // One face from Garuda and two from the collection.
    ASSERT_EQ(map->faces.count, 3u);
    for (std::uint32_t i = 0; i < map->faces.count; ++i) {
        const Font* f = map->faces.items[i].font;
        bool thai = hasName(f, "Garuda");
        EXPECT_EQ(hasName(f, "lang-th_th"), thai) << i;
        EXPECT_EQ(hasName(f, "thai"), thai) << i;
        EXPECT_EQ(hasName(f, "lang-zh_cn"), !thai) << i;  // every face of the collection
        EXPECT_FALSE(hasName(f, "ignored"));
    }
}

// After each scan the alias "unicode" belongs to the face with the most glyphs in the whole map,
// or to several when they tie. A scan that brings a larger face takes the alias away from the
// earlier holder.
TEST_F(FontScanTest, UnicodeGoesToTheLargestFacesAndMovesOnRescan)
{
    ::mkdir(path("one").c_str(), 0700);
    ::mkdir(path("two").c_str(), 0700);
    ::mkdir(path("three").c_str(), 0700);
    link("one/dejavu.ttf", dejavu);
    link("one/garuda.ttf", garuda);
    link("two/droid.ttf", droid);
    link("three/wqy.ttc", wqy);
    write("map", "");
    // Configuring does not descend into the subfolders; otherwise the collection would hold the
    // alias from the start.
    ASSERT_EQ(configure(), 0u);
    const FontMap* map = engineMap();
    // Gives the first name of each face holding the alias. It reads the live map, so it has to be
    // called anew after each scan.
    auto holders = [&] {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < map->faces.count; ++i)
            if (hasName(map->faces.items[i].font, "unicode"))
                out.push_back(split(TestStr_utf8(Font_names(map->faces.items[i].font))).front());
        return out;
    };
    ASSERT_EQ(FontEngine_scanDirectory(&ctx, folderUrl("one").get()), 0u);
    EXPECT_EQ(holders(), std::vector<std::string>({"DejaVu Sans"}));
    ASSERT_EQ(FontEngine_scanDirectory(&ctx, folderUrl("two").get()), 0u);
    EXPECT_EQ(holders(), std::vector<std::string>({"Droid Sans Fallback"}));
    // The two faces of the collection have the same glyph count.
    ASSERT_EQ(FontEngine_scanDirectory(&ctx, folderUrl("three").get()), 0u);
    EXPECT_EQ(holders(), std::vector<std::string>({"WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}));
    // Scanning again adds nothing already mapped.
    std::uint32_t count = map->faces.count;
    ASSERT_EQ(FontEngine_scanDirectory(&ctx, folderUrl("one").get()), 0u);
    EXPECT_EQ(map->faces.count, count);
}

// The cut looks for the text "unicode" anywhere in the list, even inside "xunicodex", and drops
// all that follows, so "after" is lost as well. It also happens to a face that does not receive
// the alias.
TEST_F(FontScanTest, AliasAssignmentCutsEverythingFromUnicodeOn)
{
    link("a.ttf", dejavu);
    link("b.ttf", garuda);
    write("map", "[Supplements]\nb.ttf:xunicodex:after\n");
    ASSERT_EQ(configure(), 0u);
    const FontMap* map = engineMap();
    ASSERT_EQ(map->faces.count, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Font* f = map->faces.items[i].font;
        if (hasName(f, "Garuda")) {
            EXPECT_FALSE(hasName(f, "after"));
            EXPECT_FALSE(hasName(f, "unicode"));
            // Searches the raw list, so a remnant inside a longer name would be found too.
            EXPECT_EQ(TestStr_utf8(Font_names(f)).find("unicode"), std::string::npos);
        } else {
            EXPECT_TRUE(hasName(f, "unicode"));
        }
    }
}

TEST_F(FontScanTest, BufferedFilesAreReadFromMemory)
{
    link("buffered.ttf", dejavu);
    link("plain.ttf", liberationSans);
    write("map", "[Buffered]\nbuffered.ttf\n");
    ASSERT_EQ(configure(), 0u);
    const FontMap* map = engineMap();
    ASSERT_EQ(map->faces.count, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        Font* f = map->faces.items[i].font;
        // DejaVu comes only from buffered.ttf here, so the name tells which file the face was read
        // from.
        bool buffered = hasName(f, "DejaVu Sans");
        // The memory pointer is looked at while the stream is open, before the close below.
        ASSERT_EQ(FontStream_open(f->stream), 0u);
        EXPECT_EQ(f->stream->memory != nullptr, buffered) << i;
        FontStream_close(f->stream);
        // Glyph data still reads the same.
        std::uint16_t glyph = 0;
        std::uint8_t index = 0;
        std::uint32_t remaining = 1;
        char16_t a = u'A';
        // The font's file is held around the map call and released after it.
        Font_acquireFile(f);
        ASSERT_EQ(f->map(f, &a, 1, 0, &glyph, &index, &remaining), 0u);
        Font_releaseFile(f);
        // Glyph 0 stands for a missing character, so a lookup that found nothing would fail here.
        EXPECT_NE(glyph, 0u);
    }
}

}  // namespace

namespace {

// Every allocation of reading a map and scanning a directory may fail: the
// failure comes back as 1 (or is absorbed), never as another error, and the
// map can still be destroyed (the sanitizer build checks for leaks).
TEST_F(FontScanTest, AllocationFailuresReturnOutOfMemory)
{
    link("a.ttf", dejavu);
    link("b.ttc", wqy);
    // Fills all four sections, so that failures can strike in the reading of each of them.
    write("map", "[Library]\nFoo, Italic, , Bold, , , a.ttf\n[Defaults]\n*:Foo\nsans:Foo, Bar\n"
                 "[Supplements]\nb.ttc:lang-zh_cn\n[Buffered]\nnone.ttf\n");
    UrlPtr folder = folderUrl();
    FontMap* map = nullptr;
    ASSERT_EQ(FontMap_create(&map), 0u);
    bool done = false;
    const long failing = AllocFailure_loop(
        [&] {
            ErrorNumber e = FontMap_read(&ctx, map, folder.get());
            // The scan runs only after a successful read; the first error is the result of the
            // step.
            return e != 0 ? e : FontMap_scanDirectory(&ctx, map, folder.get());
        },
        [&](const AllocFailureStep& step) {
            // A step ends in one of three ways: an error, which must be out of memory and
            // injected; success despite an injected failure, which was absorbed; or success with
            // none injected, where the full result is checked.
            if (step.error != 0) {
                EXPECT_EQ(step.error, Err_outOfMemory) << "n=" << step.n;
                EXPECT_TRUE(step.injected) << "n=" << step.n;
            } else if (!step.injected) {
                done = true;
                // One face from the library line and two from b.ttc; the scan does not add a.ttf a
                // second time.
                EXPECT_EQ(map->faces.count, 3u);
                EXPECT_EQ(map->defaults.count, 2u);
            }
            // The map may be half filled at this point and must still be destroyable. The next
            // step needs a new, empty one, or the counts would add up.
            FontMap_destroy(map);
            map = nullptr;
            ASSERT_EQ(FontMap_create(&map), 0u);
        },
        {5000});
    // The last step leaves a fresh map behind, which still has to be freed.
    FontMap_destroy(map);
    // Without a run free of injected failures, the counts above would not have been checked at
    // all.
    EXPECT_TRUE(done);
    EXPECT_GE(failing, 20);
}

}  // namespace
