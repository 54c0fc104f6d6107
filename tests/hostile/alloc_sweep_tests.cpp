// The allocation-failure sweep: every importer and parser entry point of
// outside bytes runs with its 1st, 2nd, ... heap allocation failing. Each
// failed run returns the out-of-memory error and leaves nothing allocated
// (the leak sanitizer checks the system-heap build), and a document it
// loaded into is still usable: a clean load afterwards gives the same tree.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "css/css_parser.h"
#include "css/css_tokenizer.h"
#include "engine/document/choices.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/render/recorded_paths.h"
#include "engine/render/text_stream.h"
#include "engine_fixture.h"
#include "fonts/font.h"
#include "fonts/font_map.h"
#include "fonts/glyph_outline.h"
#include "fonts/sfnt.h"
#include "graphics/path.h"
#include "html/html_dump.h"
#include "html/html_import.h"
#include "html/html_load.h"
#include "html/html_tokens.h"
#include "graphics/bitmap.h"
#include "image/gif.h"
#include "image/image_manager.h"
#include "image/jpeg/jpeg_decode.h"
#include "net/http/cookie.h"
#include "net/mime/mime.h"
#include "net/mime/mime_archive.h"
#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_internal.h"
#include "platform/config_internal.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/filters.h"
#include "runtime/inflate.h"
#include "runtime/name_dict.h"
#include "runtime/stream.h"
#include "script/engine/js_string.h"
#include "tests/support/script_engine.h"
#include "script/engine/regexp.h"
#include "script/engine/runtime.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

namespace {

// Binary mode keeps the bytes of archives, fonts and pictures as they are. A file that can't be
// opened gives an empty string, not an error, so most callers check the size or emptiness before
// they use the bytes.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A seed of the fuzz targets, without its option bytes.
std::string seed(const char* name, std::size_t optionBytes)
{
    // The corpus folder comes from the build as a macro. Callers that need the leading option
    // bytes themselves, as the character set and regular expression tests do, use readFile
    // instead.
    std::string bytes = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/" + name);
    EXPECT_GT(bytes.size(), optionBytes) << name;
    // A seed that is too short is recorded as a test failure, but the test goes on with an empty
    // string. The size check also keeps substr from throwing when optionBytes is past the end.
    return bytes.size() > optionBytes ? bytes.substr(optionBytes) : std::string();
}

// Line callback shared by the dump writers. data is the std::string to append to, and the newline
// put back after each line keeps "ab" + "c" different from "a" + "bc" when two dumps are compared.
void collect(void* data, const char* line, std::size_t length)
{
    auto* out = static_cast<std::string*>(data);
    out->append(line, length);
    out->push_back('\n');
}

// Runs op with each allocation failing in turn. op returns its error and
// puts what it produced into *result. A failed run returns the out-of-memory
// error, or (when the failure was absorbed, as caches that are only an aid
// do) succeeds with the result of a clean run; either way it leaves the heap
// as it found it. Returns the number of failed runs.
template <typename Op>
long sweep(Op op)
{
    // The clean run comes first. It shows that op works when nothing fails, and it gives the text
    // that a run which absorbed its failure has to match.
    std::string clean;
    EXPECT_EQ(op(&clean), 0u);
    std::string result;
    // Many ops append to their string, so it is emptied before each run. Otherwise the partial
    // output of a failed run would stay in front of the next one and break the comparison with
    // clean.
    return AllocFailure_loop([&] { result.clear(); return op(&result); },
                             [&](const AllocFailureStep& step) {
                                 SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
                                 // Checked for failed and successful runs alike, so op must
                                 // release whatever it allocated on each of its paths, early
                                 // returns included.
                                 EXPECT_EQ(step.blocksAfter, step.blocksBefore);
                                 if (step.error != 0) {
                                     // An error is accepted only in a run where a failure was
                                     // really injected. An error that turns up by itself fails the
                                     // test even if its number is the right one.
                                     EXPECT_TRUE(step.injected);
                                     EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
                                 } else {
                                     // Success means either that no allocation failed or that the
                                     // failure was absorbed. In both cases the output has to be
                                     // complete, so a result that was silently cut short is caught
                                     // here.
                                     EXPECT_EQ(result, clean);
                                 }
                             });
}

// The page is built to reach many allocating paths in one load: misnested b and i, cells and list
// items without end tags, a tag inside a textarea, a two-byte UTF-8 letter, an entity, form
// controls, image maps, an object and an iframe.
const std::string k_page =
    "<!DOCTYPE html><html><head><meta charset=utf-8><title>caf\xC3\xA9 &amp; t\xC3\xA9</title>"
    "<style>p { color: red }</style></head><body><p class=a id=b>a<b>b<i>c</b>d</i>"
    "<table><tr><td>e<td>f</table><ul><li>g<li>h</ul><!-- c --><textarea><b></textarea>"
    "<form><input type=text value=v><select><option>1<option>2</select></form><img src=a.png alt=x>"
    "<noscript><p>n</noscript><img src=m.png usemap=#m><map name=m><area shape=rect coords='0,0,5,5' "
    "href=x.html title=t><area shape=circle coords='3,3,2'></map><object data=o.html><param name=src value=p>"
    "</object><iframe src=i.html width=20 height=10></iframe></body></html>";

// Adds nothing to the engine fixture. It gives the tests their suite name and access to ctx and
// folders.
class AllocSweep : public EngineFixture {};

// ---------------------------------------------------------------------------
// HTML

TEST_F(AllocSweep, HtmlImporterLoadsOrFailsCleanlyAndTheDocumentStaysUsable)
{
    // The importer record belongs to the test and is used by each load below, so it is released
    // last, after the document is closed.
    Importer record{};
    ASSERT_EQ(HtmlImport_register(ctx, &record, nullptr), 0u);
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    // Opens a new stream for each run, because load uses it up. Once record.load has been called
    // the stream is no longer the caller's, whatever error comes back, so there is no close here.
    auto load = [&]() -> ErrorNumber {
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_openMemory(k_page.data(), k_page.size(), 0, VfsOpen_read, &stream, nullptr, ctx);
        if (err != 0)
            return err;
        return record.load(ctx, &record, nullptr, stream, doc, root);  // closes the stream
    };
    auto dump = [&] {
        std::string out;
        EXPECT_EQ(HtmlDump_write(doc, root, collect, &out), 0u);
        return out;
    };
    // A clean load gives the reference dump. The root is then emptied so that the first swept run
    // starts from the same state as the later ones.
    ASSERT_EQ(load(), 0u);
    const std::string whole = dump();
    ASSERT_EQ(Umo_Group_discardChildren(doc, root), 0u);

    // The loop is used directly, not through sweep, because the nodes are built into a document
    // that outlives the run. The block counts before and after a load therefore can't be expected
    // to match.
    long failing = AllocFailure_loop(load, [&](const AllocFailureStep& step) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
        if (step.error != 0) {
            // ASSERT in this lambda leaves only the lambda, not the test. The loop goes on with
            // the next failing allocation.
            EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
            // What was built stays; after clearing it the same document loads whole.
            ASSERT_EQ(Umo_Group_discardChildren(doc, root), 0u);
            ASSERT_EQ(load(), 0u);
        }
        // Reading the settings absorbs a failure (they fall back to their
        // defaults, which this page does not depend on).
        EXPECT_EQ(dump(), whole);
        // Empties the root again for the next run. Without this the next load would add its nodes
        // to the ones already there, and the dump would differ from whole.
        ASSERT_EQ(Umo_Group_discardChildren(doc, root), 0u);
    });
    // The lower bound keeps the test from passing without testing anything. If the loads stopped
    // reaching the counted heap, the loop would end at once with few or no failures. The same
    // check closes the other sweeps.
    EXPECT_GT(failing, 20);
    // The root reference is given back before the document that owns the tree is closed.
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    record.release(ctx, &record);
}

// Keeps the text of each line and counts nothing, so an absorbed failure is judged by the whole
// token dump and not just by the number of tokens.
void countToken(void* data, const char* line, std::size_t length)
{
    collect(data, line, length);
}

TEST_F(AllocSweep, HtmlTokenizer)
{
    long failing = sweep([&](std::string* tokens) -> ErrorNumber {
        HtmlTokenDump* dump = nullptr;
        ErrorNumber err = HtmlTokenDump_create(ctx, Charset_utf8, countToken, tokens, &dump);
        // The page is fed in pieces of 37 bytes, so tags, attributes and text get split between
        // calls and the tokenizer has to carry unfinished input over. A page of 100 bytes would go
        // in as 37, 37 and 26.
        for (std::size_t at = 0; err == 0 && at < k_page.size(); at += 37)
            err = HtmlTokenDump_feed(dump, reinterpret_cast<const std::uint8_t*>(k_page.data()) + at,
                                     std::min<std::size_t>(37, k_page.size() - at));
        if (err == 0)
            err = HtmlTokenDump_finish(dump);
        // Reached on each path, also with a null dump when the create call itself ran out of
        // memory.
        HtmlTokenDump_destroy(dump);
        return err;
    });
    EXPECT_GT(failing, 2);
}

// ---------------------------------------------------------------------------
// CSS

TEST_F(AllocSweep, CssSheetStyleAttributeAndTokenizer)
{
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    // The dictionary is created once, outside the runs, and attached to the document. Names
    // interned by one run are therefore still there in the next.
    NameDict* names = NameDict_create(nullptr);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(Umo_Document_setNameDict(doc, names), 0u);
    // The parser and the tokenizer take UTF-16, so the seed is converted once here and both sweeps
    // share the text.
    const std::u16string css = TestStr_u16(seed("css_parser/sheet", 1));

    long failing = AllocFailure_loop(
        [&]() -> ErrorNumber {
            // The sheet is new in each run and released even when creating or parsing it failed,
            // so only what the document holds can outlast a run.
            Umo_StyleSheet* sheet = nullptr;
            ErrorNumber err = Umo_StyleSheet_create(ctx, UmoOrigin_default, &sheet);
            if (err == 0)
                err = Css_parseSheet(ctx, doc, nullptr, css.data(), css.size(), sheet);
            Umo_StyleSheet_release(sheet);
            return err;
        },
        [](const AllocFailureStep& step) {
            // The document's name dictionary keeps what it interned before the failure.
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            // Stricter than sweep: a run with an injected failure has to report it, so absorbing
            // one is not accepted here. A run without one has to succeed.
            EXPECT_EQ(step.error, step.injected ? ErrorNumber{Err_outOfMemory} : ErrorNumber{0});
        });
    EXPECT_GT(failing, 20);

    // Shorthands that expand into several properties, a three-digit colour, a font size with line
    // height and a quoted URL with a space, so that one short text makes the parser allocate for
    // different kinds of value.
    const std::u16string declarations = u"margin: 1px 2px; color: #f0a; font: italic bold 12pt/1.5 serif; "
                                        u"background: url(\"a b.png\") no-repeat";
    // The op writes nothing to its string, so the comparison with the clean run is between two
    // empty texts. This sweep checks the error number and the block count only.
    failing = sweep([&](std::string*) -> ErrorNumber {
        Umo_Rule* rule = nullptr;
        ErrorNumber err = Umo_Rule_create(&rule);
        if (err == 0)
            err = Css_parseStyleAttribute(declarations.data(), declarations.size(), rule);
        Umo_Rule_free(rule);
        return err;
    });
    EXPECT_GT(failing, 2);

    failing = sweep([&](std::string* tokens) -> ErrorNumber {
        // Zeroed first, because CssTokenizer_final below also runs when CssTokenizer_initText has
        // failed.
        CssTokenizer tokenizer{};
        ErrorNumber err = CssTokenizer_initText(&tokenizer, ctx, css.data(), css.size(), 1, nullptr);
        // Css_nextToken's return value is ignored. A failure while scanning shows in
        // tokenizer.error, so the loop tests that field too, and it would not see such a failure
        // otherwise.
        while (err == 0 && !CssTokenizer_atEnd(&tokenizer) && tokenizer.error == 0) {
            (void)Css_nextToken(&tokenizer, 1);
            *tokens += std::to_string(tokenizer.token) + " ";
        }
        // Turns the error kept in the tokenizer into the op's result, without hiding an earlier
        // one from initText.
        if (err == 0)
            err = tokenizer.error;
        CssTokenizer_final(&tokenizer);
        return err;
    });
    EXPECT_GT(failing, 0);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
}

// ---------------------------------------------------------------------------
// URLs

TEST_F(AllocSweep, UrlParseResolveAndFileMapping)
{
    // Url_create, Url_resolveText and Url_toString report failure only as null. The input is well
    // formed, as the clean run confirms, so a null in the sweep is taken to mean out of memory.
    long failing = sweep([&](std::string* out) -> ErrorNumber {
        Url* base = Url_create(u"file://localhost/a/b/c.html?q#f");
        if (base == nullptr)
            return Err_outOfMemory;
        // The base path is /a/b/c.html, so "../d/%41e.html" resolves to /a/d/ plus the file name.
        // %41 is an escaped "A", which gives the file mapping something to decode.
        Url* url = Url_resolveText(ctx, u"../d/%41e.html?x=1#top", base);
        // The base is destroyed before the resolved URL is used, so the result has to stand on its
        // own and must not point into the base.
        Url_destroy(base);
        if (url == nullptr)
            return Err_outOfMemory;
        char16_t* path = nullptr;
        // Two results are compared: the path of the file and the text of the whole URL. Both are
        // built only if the steps before them succeeded.
        ErrorNumber err = FileScheme_mapHost(url, &path, ctx);
        char16_t* text = err == 0 ? Url_toString(url, UrlPart_whole) : nullptr;
        if (err == 0 && text == nullptr)
            err = Err_outOfMemory;
        if (err == 0)
            *out = TestStr_utf8(path) + " " + TestStr_utf8(text);
        // One cleanup for success and failure. path and text start as null or are set to null, so
        // freeing them is right even if the mapping failed.
        Heap_free(path);
        Heap_free(text);
        Url_destroy(url);
        return err;
    });
    EXPECT_GT(failing, 4);
}

// ---------------------------------------------------------------------------
// Character sets, decode filters, inflate

TEST_F(AllocSweep, CharacterSetDecoders)
{
    // The tables are installed before the sweep. They stay in the context, so installing them
    // inside a run would upset the block count.
    ASSERT_EQ(Charset_installTables(ctx), 0u);
    for (const char* name : {"charset/id01", "charset/id31", "charset/id32", "charset/id34", "charset/id35",
                             "charset/id30"}) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/" + name);
        ASSERT_GT(bytes.size(), 3u);
        // The first byte of these seeds is the character set number and the text starts at byte 3.
        // This is why the whole file is read, not seed(), and why more than 3 bytes are required.
        const int id = static_cast<unsigned char>(bytes[0]);
        long failing = sweep([&](std::string* out) -> ErrorNumber {
            char16_t* text = nullptr;
            ErrorNumber err = Charset_toUtf16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 3,
                                              bytes.size() - 3, &text, id, ctx);
            if (err == 0)
                *out = TestStr_utf8(text);
            // Freed on failure too; text is null unless the decoder set it.
            Heap_free(text);
            return err;
        });
        EXPECT_GT(failing, 0);
    }
}

TEST_F(AllocSweep, DecodeFiltersAndInflate)
{
    // The seed's name selects the filter below. Its first two bytes are options and are dropped.
    for (const char* name : {"filters/flate", "filters/a85-flate", "filters/lzw", "filters/rl", "filters/hex"}) {
        SCOPED_TRACE(name);
        const std::string bytes = seed(name, 2);
        const bool chained = std::strcmp(name, "filters/a85-flate") == 0;
        long failing = sweep([&](std::string* out) -> ErrorNumber {
            // The streams form a chain: memory holds the encoded bytes, first decodes them, and
            // for the chained seed second decodes what first gives.
            Stream* memory = Stream_memory(bytes.data(), bytes.size());
            if (memory == nullptr)
                return Err_outOfMemory;
            Stream* first = nullptr;
            Stream* second = nullptr;
            ErrorNumber err = 0;
            if (std::strcmp(name, "filters/flate") == 0)
                err = Stream_flate(memory, &first);
            else if (chained)
                err = Stream_ascii85(memory, &first);
            else if (std::strcmp(name, "filters/lzw") == 0)
                err = Stream_lzw(memory, &first, 1);
            else if (std::strcmp(name, "filters/rl") == 0)
                err = Stream_runLength(memory, &first);
            else
                err = Stream_asciiHex(memory, &first);
            // Only "filters/a85-flate" has a second stage: the ASCII85 text is turned into bytes,
            // and those are then inflated.
            if (err == 0 && chained)
                err = Stream_flate(first, &second);
            // Reading takes place at the outermost stream, which pulls its data through the ones
            // below it.
            Stream* outer = second != nullptr ? second : first;
            if (err == 0) {
                // A negative value ends the loop both at the end of the data and on an error. Only
                // Stream_takeError afterwards tells the two apart, so an allocation that fails in
                // the middle of decoding isn't mistaken for the end.
                for (int c; (c = Stream_read(outer)) >= 0;)
                    out->push_back(static_cast<char>(c));
                err = Stream_takeError(outer);
                if (err == Err_filterRunLengthEnd)  // the normal end of RunLength data
                    err = 0;
            }
            // Closed from the outside in, so that no stream outlives the one it reads from. Each
            // layer is closed on its own, and those that were never created are null.
            Stream_close(second);
            Stream_close(first);
            Stream_close(memory);
            return err;
        });
        EXPECT_GT(failing, 0);
    }

    const std::string gzip = seed("inflate/gzip", 4);
    long failing = sweep([&](std::string* result) -> ErrorNumber {
        Inflater* inflater = nullptr;
        ErrorNumber err = Inflater_create(&inflater, InflaterMode_gzip);
        std::vector<std::uint8_t> out(4096);
        std::size_t position = 0;
        // Runs until the input is used up or an error comes back. With a 4096-byte output buffer,
        // long output takes several rounds.
        while (err == 0 && position < gzip.size()) {
            std::size_t left = gzip.size() - position, room = out.size();
            int done = 0;
            err = Inflater_run(reinterpret_cast<const std::uint8_t*>(gzip.data()) + position, &left, out.data(),
                               &room, &done, inflater);
            // left and room go in as what is available and come back as what is still unused. With
            // 100 input bytes and left returned as 40, position becomes 60. With room returned as
            // 96, 4000 output bytes are appended.
            position = gzip.size() - left;
            result->append(reinterpret_cast<const char*>(out.data()), out.size() - room);
        }
        (void)Inflater_free(inflater);
        return err;
    });
    EXPECT_GT(failing, 0);
}

// ---------------------------------------------------------------------------
// Fonts and the font map

TEST_F(AllocSweep, FontFromBytesMapsAndOutlines)
{
    const std::string bytes = seed("font/garuda.ttf", 1);
    long failing = sweep([&](std::string* out) -> ErrorNumber {
        // Font_createTrueType takes over the bytes, so each run needs a heap copy of its own. The
        // copy is not freed here, not even when the call fails. The block count in sweep would
        // show it if the font code left it behind.
        void* copy = Heap_alloc(bytes.size());
        if (copy == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, bytes.data(), bytes.size());
        Font* font = nullptr;
        ErrorNumber err = Font_createTrueType(ctx, copy, bytes.size(), &font, CmapChoice_unicode, 0);
        if (err != 0)
            return err;
        // One Latin letter and five Thai characters, so the character map is searched in two
        // separate ranges.
        const std::u16string text = u"A\u0e01\u0e02\u0e44\u0e17\u0e22";
        std::vector<std::uint16_t> glyphs(text.size());
        std::vector<std::uint8_t> indexes(text.size());
        std::uint32_t remaining = static_cast<std::uint32_t>(text.size());
        // The glyph numbers are part of the output, so an absorbed failure that mapped a character
        // to a different glyph would show in the comparison.
        err = font->map(font, text.data(), remaining, 0, glyphs.data(), indexes.data(), &remaining);
        for (std::uint16_t g : glyphs)
            *out += std::to_string(g) + " ";
        // Goes through all glyphs of the font, so the failing allocation can fall in any outline
        // or in its conversion to a path. A glyph may succeed without an outline, and then no path
        // is made.
        for (std::uint32_t g = 0; err == 0 && g < Font_glyphCount(font); ++g) {
            GlyphOutline* outline = nullptr;
            err = font->outline(font, g, &outline);
            GfxPath* path = nullptr;
            if (err == 0 && outline != nullptr)
                err = GlyphOutline_toPath(outline, &path);
            *out += "/" + std::to_string(GlyphOutline_length(outline));
            // Freed in each turn of the loop, also when the path or the outline failed and the
            // pointers are still null.
            GfxPath_free(path);
            GlyphOutline_free(outline);
        }
        Font_destroy(font);
        return err;
    });
    EXPECT_GT(failing, 5);
}

TEST_F(AllocSweep, FontMapFile)
{
    std::filesystem::create_directories(folders.path("device/fonts"));
    // The temporary stream is destroyed at the end of the statement. This flushes and closes the
    // file before the font map reads it.
    std::ofstream(folders.path("device/fonts/map"), std::ios::binary) << seed("font_map/map", 0);
    // The directory URL is made once, outside the runs, and must stay alive until the sweep has
    // ended.
    Url* directory = Url_create(u"file://localhost/fonts/");
    ASSERT_NE(directory, nullptr);
    long failing = sweep([&](std::string* out) -> ErrorNumber {
        FontMap* map = nullptr;
        ErrorNumber err = FontMap_create(&map);
        if (err == 0)
            err = FontMap_read(ctx, map, directory);
        if (err == 0)
            err = FontMap_assignAliases(map);
        // The result is the length of the four lists of the map. A map that lost entries for want
        // of memory but reported success would give other numbers than the clean run.
        if (map != nullptr)
            *out = std::to_string(map->faces.count) + " " + std::to_string(map->defaults.count) + " " +
                   std::to_string(map->supplements.count) + " " + std::to_string(map->buffered.count);
        FontMap_destroy(map);
        return err;
    });
    EXPECT_GT(failing, 5);
    Url_destroy(directory);
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(AllocSweep, SettingsStoreReader)
{
    const std::string folder = folders.path("store");
    std::filesystem::create_directories(folder);
    // Written and closed in one statement, before the sweep, so that each run reads the same file.
    std::ofstream(folder + "/settings", std::ios::binary) << seed("settings/store", 1);
    const char16_t* product = u"software\\Torvex Technologies Ltd\\Torvex Browser";
    const char16_t* section = u"software\\Torvex Technologies Ltd\\Torvex Browser\\Core";
    long failing = sweep([&](std::string* out) -> ErrorNumber {
        // Zeroed so that value.bytes can be freed below even if the lookup failed before setting
        // it.
        SettingValue value{};
        bool productFound = false, sectionFound = false;
        ErrorNumber err = Store_lookup(folder.c_str(), product, section, u"DefaultCharacterSet", &value,
                                       &productFound, &sectionFound);
        // The raw bytes of the value are compared, with the length given by size, so zero bytes
        // inside it count as well.
        if (err == 0)
            out->assign(reinterpret_cast<const char*>(value.bytes), value.size);
        Heap_free(value.bytes);
        return err;
    });
    EXPECT_GT(failing, 0);
}

TEST_F(AllocSweep, ChoicesFile)
{
    // Each run reads values of its own, so a run that succeeds must have
    // stored them all: a value the settings store dropped for want of memory
    // fails the load instead of passing unnoticed. A failing run returns the
    // out-of-memory error and leaks nothing.
    int run = 0;
    // Run 3, for example, writes EnableJS=3 and a Name ending in "3". A value left over from run 2
    // then can't pass for one that was stored now.
    auto load = [&]() -> ErrorNumber {
        ++run;
        std::ofstream(folders.path("device/choices.txt"), std::ios::binary)
            << "[Core]\nEnableJS=" << run << "\nCacheSize=4M\n[Network]\nName=text with = sign " << run << "\n";
        return ChoicesFile_load(ctx, ctx->config, nullptr);
    };
    // sweep would compare with one fixed clean result, but here the expected values change with
    // the run, so they are checked directly against run.
    long failing = AllocFailure_loop(load, [&](const AllocFailureStep& step) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
        EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        if (step.error != 0) {
            EXPECT_EQ(step.error, Err_outOfMemory);
            // After a failed load some of the values may have been stored and others not, so none
            // of them are checked.
            return;
        }
        // The default of -1 can't be a run number, so a missing key shows as a mismatch.
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableJS", -1), run);
        // The suffix M multiplies by 1048576, so "4M" has to be read back as 4194304.
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"Core", u"CacheSize", -1), 4 * 1048576);
        char16_t* name = PalConfig_getString(ctx, ctx->config, u"Network", u"Name", u"");
        ASSERT_NE(name, nullptr);
        const std::string digits = std::to_string(run);
        // Only the first "=" separates key and value. The second belongs to the text, so run 3
        // gives "text with = sign 3".
        EXPECT_EQ(std::u16string(name), u"text with = sign " + std::u16string(digits.begin(), digits.end()));
        Heap_free(name);
    });
    EXPECT_GT(failing, 2);
}

// ---------------------------------------------------------------------------
// MIME messages and the cookie files

std::string mimeTree(const MimePart* p)
{
    // Writes a part as number:major/subtype/encoding/length/body, followed by each child in
    // brackets. The brackets show the nesting, so two trees with the same parts but a different
    // shape give different texts. A part without a body adds nothing for it.
    std::string s = std::to_string(p->number) + ":" + std::to_string(p->majorType) + "/" + std::to_string(p->subtype) +
                    "/" + std::to_string(p->encoding) + "/" + std::to_string(p->length) + "/" +
                    std::string(reinterpret_cast<const char*>(p->body), p->body != nullptr ? p->bodyLength : 0);
    for (const MimePart* c = p->firstChild; c != nullptr; c = c->nextSibling)
        s += "(" + mimeTree(c) + ")";
    return s;
}

TEST_F(AllocSweep, MimeParserAndDecoders)
{
    for (const char* name : {"mime/related-qp-base64", "mime/encoded-words"}) {
        SCOPED_TRACE(name);
        const std::string message = seed(name, 1);
        // Each message is swept with both settings of the parser's keep argument.
        for (bool keep : {true, false}) {
            long failing = sweep([&](std::string* out) -> ErrorNumber {
                MimePart* root = nullptr;
                MimeParser* parser = MimeParser_new(&root, keep);
                if (parser == nullptr)
                    return Err_outOfMemory;
                // Two windows: the first ends inside a line.
                const std::size_t half = message.size() / 2;
                std::size_t used = 0;
                // used comes back as the number of bytes the parser took, which can be less than
                // half because the window stops inside a line.
                ErrorNumber err = MimeMultipart_parse(reinterpret_cast<const std::uint8_t*>(message.data()), half,
                                                      &used, 0, 0, parser, ctx);
                if (err == 0) {
                    // The second window starts at used, not at half, so the unfinished line is
                    // offered again in full. If 480 bytes of a 500-byte window were taken, it
                    // starts at 480. The call passes used as the position of the window in the
                    // message.
                    const std::string rest = message.substr(used);
                    std::size_t more = 0;
                    err = MimeMultipart_parse(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), &more,
                                              used, 1, parser, ctx);
                }
                // The parser goes before the tree is read, so the parts can't depend on it.
                MimeParser_free(parser);
                if (err == 0) {
                    *out = mimeTree(root);
                    // Follows the first child at each level, so the header is read from the root
                    // down one branch and not from the siblings.
                    for (const MimePart* p = root; p != nullptr; p = p->firstChild) {
                        char* location = nullptr;
                        char16_t* text = nullptr;
                        // The error is returned apart from the text, so a failed allocation is
                        // reported as such, and text is appended only if one was produced.
                        err = Mime_getHeaderChecked(p, MimeHeader_contentLocation, &location);
                        if (err == 0)
                            err = Mime_decodeHeaderText(location, &text, ctx);
                        if (text != nullptr)
                            *out += TestStr_utf8(text);
                        Heap_free(text);
                        Heap_free(location);
                        if (err != 0)
                            break;
                    }
                }
                // Frees the tree on failure too: a parse that stopped halfway may already have
                // hung parts on root.
                MimePart_free(root);
                return err;
            });
            EXPECT_GT(failing, 2);
        }
    }
}

// A web archive opened from a memory stream (parts decoded as they open) and
// from a file read once (bodies kept), its root URL and two parts read
// through URLs bound to it; then the MHTML importer loading it into a
// document through the importer choice and the HTML importer.
TEST_F(AllocSweep, MimeArchiveAndMhtmlImporter)
{
    const std::string archiveBytes = readFile("testdata/net/mhtml/python-page.mht");
    ASSERT_FALSE(archiveBytes.empty());
    // A file URL needs an absolute path. realpath allocates with malloc, so its result goes back
    // through std::free and not Heap_free.
    char* real = ::realpath("testdata/net/mhtml/python-page.mht", nullptr);
    ASSERT_NE(real, nullptr);
    const std::string fileUrl = std::string("file://root") + real;
    std::free(real);
    auto readPart = [&](MimeArchive* archive, const char* text, std::string* out) -> ErrorNumber {
        Url* url = Url_create(TestStr_u16(text).c_str());
        if (url == nullptr)
            return Err_outOfMemory;
        // The binding ties the URL to this archive, so that opening it finds the part stored
        // there. That goes for the cid: address as well as for the http: one.
        Url_setBinding(url, &archive->binding);
        VfsHandle* h = nullptr;
        ErrorNumber err = Vfs_open(url, VfsOpen_read, &h, nullptr, ctx);
        // The handle doesn't need the URL once it is open, and destroying it here covers a failed
        // open too.
        Url_destroy(url);
        while (err == 0) {
            const std::uint8_t* window = nullptr;
            std::size_t n = 0;
            // Vfs_read lends a window of the stream's data and Vfs_consume moves past it. A window
            // of 0 bytes without an error is the end of the part.
            if ((err = Vfs_read(h, 4096, &window, &n)) != 0 || (err = Vfs_consume(h, n)) != 0 || n == 0)
                break;
            out->append(reinterpret_cast<const char*>(window), n);
        }
        // The handle is closed whatever happened before. An error from closing is returned only if
        // reading went well, so the first failure is the one reported.
        ErrorNumber closed = Vfs_close(h);
        return err != 0 ? err : closed;
    };
    // 0 opens the archive from memory, 1 through a file URL.
    for (int source = 0; source < 2; ++source) {
        SCOPED_TRACE(source);
        long failing = sweep([&](std::string* out) -> ErrorNumber {
            VfsHandle* stream = nullptr;
            ErrorNumber err = 0;
            if (source == 0) {
                err = Vfs_openMemory(archiveBytes.data(), archiveBytes.size(), 0, VfsOpen_read, &stream, nullptr, ctx);
            } else {
                Url* url = Url_create(TestStr_u16(fileUrl).c_str());
                err = url == nullptr ? Err_outOfMemory : Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx);
                Url_destroy(url);
            }
            if (err != 0)
                return err;
            MimeArchive* archive = nullptr;
            // The stream belongs to the archive from this call on, even when it fails, so it isn't
            // closed on this early return.
            if ((err = MimeArchive_open(ctx, stream, &archive)) != 0)
                return err;
            Url* root = nullptr;
            err = MimeArchive_rootUrl(archive, &root, "text/html", ctx);
            if (err == 0) {
                // The root URL is written first, by assignment, and the contents of the two parts
                // are appended to it. One comparison then covers all three.
                char* text = Url_toUtf8(root, UrlPart_whole);
                err = text == nullptr ? Err_outOfMemory : 0;
                *out = text != nullptr ? text : "";
                Heap_free(text);
            }
            Url_destroy(root);
            if (err == 0)
                err = readPart(archive, "cid:picture@archive.test", out);
            if (err == 0)
                err = readPart(archive, "http://archive.test/saved/style.css", out);
            // Released last, after the URLs and handles that refer to it are gone.
            MimeArchive_release(archive);
            return err;
        });
        EXPECT_GT(failing, 10);
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    auto load = [&]() -> ErrorNumber {
        VfsHandle* stream = nullptr;
        ErrorNumber err =
            Vfs_openMemory(archiveBytes.data(), archiveBytes.size(), 0, VfsOpen_read, &stream, nullptr, ctx);
        if (err != 0)
            return err;
        const char16_t* type = nullptr;
        Importer* chosen = nullptr;
        // Choosing only looks at the stream and does not take it over, so a failure here has to
        // close it. After chosen->load the importer has closed it.
        if ((err = Importer_choose(ctx, stream, &type, &chosen)) != 0) {
            (void)Vfs_close(stream);
            return err;
        }
        std::int32_t score = 0;
        // Checked in each run that gets this far. A failure while choosing must therefore come
        // back as an error and must not lead to a different importer.
        EXPECT_EQ(chosen->mimeScore(ctx, chosen, u"multipart/related", &score), 0u);
        EXPECT_EQ(score, 100);  // the MHTML importer
        return chosen->load(ctx, chosen, nullptr, stream, doc, root);  // closes the stream
    };
    auto dump = [&] {
        std::string out;
        EXPECT_EQ(HtmlDump_write(doc, root, collect, &out), 0u);
        return out;
    };
    ASSERT_EQ(load(), 0u);
    const std::string whole = dump();
    // Makes sure that the page inside the archive was really loaded. Otherwise two empty documents
    // would compare equal in all runs.
    EXPECT_NE(whole.find("Saved page"), std::string::npos);
    ASSERT_EQ(Umo_Group_discardChildren(doc, root), 0u);
    long failing = AllocFailure_loop(load, [&](const AllocFailureStep& step) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
        // As with the plain HTML page, what a failed load left in the document is cleared, and the
        // same document must then load whole.
        if (step.error != 0) {
            EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
            ASSERT_EQ(Umo_Group_discardChildren(doc, root), 0u);
            ASSERT_EQ(load(), 0u);
        }
        EXPECT_EQ(dump(), whole);
        ASSERT_EQ(Umo_Group_discardChildren(doc, root), 0u);
    });
    EXPECT_GT(failing, 20);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
}

TEST_F(AllocSweep, CookieFilesReader)
{
    // The seed holds an index of two entries and a data file of their chains.
    const std::string bytes = seed("cookie_files/two-cookies", 0);
    ASSERT_GT(bytes.size(), 2u);
    // The first two bytes give the length of the index, high byte first. 0x01 0x2C means 300, so
    // the index is bytes 2 to 301 and the data file starts at byte 302.
    const std::size_t indexLength = static_cast<std::uint8_t>(bytes[0]) << 8 | static_cast<std::uint8_t>(bytes[1]);
    const std::string folder = folders.path("device/nimbo_dir");
    std::filesystem::create_directories(folder);
    // Shuts down the cookie jar the fixture's context already has, so that start can open it again
    // on the files written here.
    CookieJar_final(ctx);
    auto start = [&](std::string* out) -> ErrorNumber {
        // Both files are written anew for each run, so that none depends on what an earlier one
        // left. The temporaries close them before CookieJar_init reads them.
        std::ofstream(folder + "/cindex.dat", std::ios::binary) << bytes.substr(2, indexLength);
        std::ofstream(folder + "/cdata.dat", std::ios::binary) << bytes.substr(2 + indexLength);
        ErrorNumber err = CookieJar_init(ctx);
        if (err == 0) {
            // The lambda captures nothing, so it can be passed as a plain function pointer. The
            // output string travels through the data argument instead.
            CookieJar_forEach(ctx, [](void* data, const CookieRecord* c) {
                *static_cast<std::string*>(data) += std::string(c->name) + ";";
            }, out);
            // Closing the jar inside the run gives back what init allocated, which the block count
            // relies on. After a failed init there is no final, so init has to clean up by itself.
            CookieJar_final(ctx);
        }
        return err;
    };
    std::string clean;
    ASSERT_EQ(start(&clean), 0u);
    EXPECT_EQ(clean, "session;long;");
    // A run that loses memory keeps fewer cookies for itself but never
    // fails the start otherwise, leaks nothing, and leaves the files as they
    // were (they are not damaged).
    std::string result;
    // Not done through sweep, because a run that succeeds may hold fewer cookies than the clean
    // one. result is therefore collected but not compared.
    long failing = AllocFailure_loop([&] { result.clear(); return start(&result); },
                                     [&](const AllocFailureStep& step) {
                                         SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
                                         EXPECT_EQ(step.blocksAfter, step.blocksBefore);
                                         // Read after the jar has been closed again, so this
                                         // covers both starting and shutting down. A jar that lost
                                         // entries for want of memory must not write its shorter
                                         // list back.
                                         EXPECT_EQ(readFile(folder + "/cindex.dat"), bytes.substr(2, indexLength));
                                         EXPECT_EQ(readFile(folder + "/cdata.dat"), bytes.substr(2 + indexLength));
                                         if (step.error != 0) {
                                             EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
                                         }
                                     });
    EXPECT_GT(failing, 5);
    // Starts the jar again, so the fixture gets its context back with a running jar, as it was at
    // the beginning.
    ASSERT_EQ(CookieJar_init(ctx), 0u);
}

// ---------------------------------------------------------------------------
// JPEG

ErrorNumber decodeJpeg(const std::string& bytes, const JpegDecodeOptions& options, std::string* out)
{
    JpegImage image;
    ErrorNumber err = JpegDecode_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), options,
                                        &image);
    // The pixels are taken as one block without gaps between rows. The first factor is a
    // std::size_t, so the product isn't computed in a narrower type.
    if (err == 0)
        out->assign(reinterpret_cast<const char*>(image.pixels),
                    std::size_t(image.width) * image.height * image.bytesPerPixel);
    // Also runs after a failed decode, when part of the image may already have been allocated.
    JpegImage_free(&image);
    return err;
}

TEST_F(AllocSweep, JpegDecompressor)
{
    for (const char* name : {"text-444-q3.jpg", "sheet-420-restart.jpg"}) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(std::string(NIMBO_JPEG_TESTDATA) + "/" + name);
        ASSERT_FALSE(bytes.empty());
        JpegDecodeOptions options;
        options.window = 1000;
        long failing = sweep([&](std::string* out) { return decodeJpeg(bytes, options, out); });
        EXPECT_GT(failing, 2);
    }
    const std::string progressive = seed("jpeg/prog.jpg.seed", 2);
    // The progressive picture is swept in both row modes, each with its own set of allocations.
    for (int rowMode : {0, 1}) {
        JpegDecodeOptions options;
        options.progressiveRowMode = rowMode;
        long failing = sweep([&](std::string* out) { return decodeJpeg(progressive, options, out); });
        EXPECT_GT(failing, 2);
    }
}

// ---------------------------------------------------------------------------
// GIF (every composed frame of a small interlaced animation with
// transparency and the "previous" disposal, which keeps a saved canvas)

ErrorNumber appendFrame(void* data, const GifFrame* frame)
{
    // Keeps the whole canvas with 4 bytes per pixel, not just the rectangle the frame changed, so
    // an error in disposal or transparency shows in the frames after it too. Returning 0 reports
    // no error to the decoder.
    auto* out = static_cast<std::string*>(data);
    out->append(reinterpret_cast<const char*>(frame->canvas),
                std::size_t(frame->screenWidth) * frame->screenHeight * 4);
    return 0;
}

TEST_F(AllocSweep, GifFrames)
{
    const std::string bytes = seed("image/anim.gif", 0);
    long failing = sweep([&](std::string* out) {
        out->clear();
        return GifFile_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, appendFrame, out);
    });
    EXPECT_GE(failing, 2);
}

// ---------------------------------------------------------------------------
// PNG and BMP through the image manager: a whole load by URL (open, sniff,
// decode, copy out). A failed run reports out of memory, never "cannot be
// opened", and leaves nothing behind for the URL: the next clean load of the
// same picture gives the same pixels.

ErrorNumber loadPicture(EngineContext* ctx, const std::u16string& url, std::string* out)
{
    // Both start as null, because the release loop below also runs after a failed load, and a
    // picture may come without a mask.
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    const ErrorNumber err = Image_loadBitmaps(ctx, url.c_str(), &colour, &mask);
    for (GfxBitmap* b : {colour, mask}) {
        if (err == 0 && b != nullptr) {
            *out += std::to_string(b->width) + "x" + std::to_string(b->height) + ":";
            // Rows are copied one at a time, since stride can be larger than the pixels of a row.
            // With 9 bytes of pixels and a stride of 12, the last 3 bytes are padding, whose
            // content means nothing and must not enter the comparison.
            for (std::int32_t y = 0; y < b->height; ++y)
                out->append(reinterpret_cast<const char*>(b->pixels) + std::size_t(y) * b->stride,
                            std::size_t(b->width) * PixelFormat_bytesPerPixel(b->format));
        }
        GfxBitmap_release(b);
    }
    return err;
}

TEST_F(AllocSweep, PngAndBmpPicturesByUrl)
{
    // The decoders are registered once, before the sweep, because they stay in the context after
    // the runs.
    ASSERT_EQ(ImageDecoders_registerBuiltIn(ctx), 0u);
    for (const char* name : {"gradient.png", "checker.bmp"}) {
        SCOPED_TRACE(name);
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath((std::string(NIMBO_IMAGE_PAGES) + "/" + name).c_str(), &url), 0u);
        char16_t* text = Url_toString(url, UrlPart_whole);
        Url_destroy(url);
        ASSERT_NE(text, nullptr);
        // Copied into a string of the test's own, so the engine's text can be freed before blocks
        // are counted.
        const std::u16string address(text);
        Heap_free(text);
        long failing = sweep([&](std::string* out) { return loadPicture(ctx, address, out); });
        EXPECT_GT(failing, 5);
        // Once more after the sweep: nothing of a failed run was kept.
        std::string again;
        // This load needs only to succeed and give some pixels. The pixels themselves are compared
        // inside the sweep.
        EXPECT_EQ(loadPicture(ctx, address, &again), 0u);
        EXPECT_FALSE(again.empty());
    }
}

// ---------------------------------------------------------------------------
// Regular expressions (the fuzz target's seeds: flags byte, pattern, NUL,
// subject), each run in a script runtime of its own

ErrorNumber matchRegExp(const std::string& input, std::string* out)
{
    // Each call builds a script engine and tears it down on return, so the allocations of setting
    // up the runtime are swept too. A null cx means that the setup ran out of memory.
    TestScriptEngine engine;
    JsContext* cx = engine.cx;
    bool ok = cx != nullptr;
    if (ok) {
        // A reporter that does nothing keeps the error reports of the failing runs out of the test
        // output.
        Js_setErrorReporter(cx, [](JsContext*, const char*, JsErrorReport*) {});
        auto flags = static_cast<unsigned char>(input[0]);
        std::size_t split = input.find('\0', 1);
        // For the flags byte followed by "ab", NUL and "xab", split is 3, the pattern is the 2
        // characters from index 1, and the subject starts at index 4. Without a NUL, split is npos
        // and the pattern takes the rest of the input, with an empty subject.
        std::u16string pattern = TestStr_u16(input.substr(1, split - 1));
        std::u16string subject = TestStr_u16(split == std::string::npos ? "" : input.substr(split + 1));
        JsString* p = JsString_newCopyN(cx, pattern.data(), pattern.size(), 0);
        JsString* t = p != nullptr ? JsString_newCopyN(cx, subject.data(), subject.size(), 0) : nullptr;
        ok = t != nullptr;
        if (ok) {
            JsValue both[2] = {JsValue_fromString(p), JsValue_fromString(t)};
            JsTempValueRoot root{};
            root.count = 2;
            root.array = both;
            // The two strings are rooted while the expression is compiled and run, so a garbage
            // collection in between can't free them. The root points at a local array, so it must
            // be popped before this block ends.
            JsContext_pushTempRoot(cx, &root);
            // The low three bits of the flags byte are the expression's flags and the fourth is
            // passed as a separate switch: 0x0A gives 2 and true.
            JsRegExp* re = JsRegExp_compile(cx, nullptr, p, flags & 7, (flags & 8) != 0);
            ok = re != nullptr;
            for (std::size_t index = 0; ok && index <= subject.size();) {
                JsValue result = JsValue_null;
                // Moves index past the match. ok turns false on an error, while a subject without
                // a further match gives a result other than true; both end the loop.
                ok = JsRegExp_execute(cx, re, t, &index, true, &result);
                if (!ok || result != JsValue_true)
                    break;
                const JsRegExpStatics* res = &cx->regExpStatics;
                *out += std::to_string(res->lastMatch.start) + "+" + std::to_string(res->lastMatch.length) + ";";
                // An empty match leaves index where it was, so it is moved by hand or the loop
                // would find the same match for ever. An expression that matches nothing at each
                // place in "ab" gives 0+0;1+0;2+0; and stops when index reaches 3.
                if (res->lastMatch.length == 0)
                    ++index;
            }
            JsRegExp_release(cx, re);
            JsContext_popTempRoot(cx, &root);
        }
    }
    // Any failure is reported as out of memory. This holds because the clean run has to return 0
    // first, which rules out a seed whose pattern doesn't compile.
    return ok ? 0 : Err_outOfMemory;
}

TEST_F(AllocSweep, RegularExpressionCompilerAndMatcher)
{
    for (const char* name : {"regexp/r01", "regexp/r03", "regexp/r06"}) {
        SCOPED_TRACE(name);
        const std::string input = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/" + name);
        // Needs at least three bytes, since matchRegExp reads the flags byte without checking that
        // it is there.
        ASSERT_GT(input.size(), 2u);
        long failing = sweep([&](std::string* out) { return matchRegExp(input, out); });
        EXPECT_GT(failing, 2);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Recorded paths and text streams: the builders leave their stream as it
// was when memory runs out, and the readers of a built stream read it whole.

TEST_F(AllocSweep, RecordedPathsAndTextStreams)
{
    long failing = sweep([&](std::string* out) -> ErrorNumber {
        RecordedPaths b;
        RecordedPaths_init(&b);
        ErrorNumber e = Err_none;
        for (int i = 0; i < 3 && e == Err_none; ++i) {
            GfxPath* p = nullptr;
            e = GfxPath_create(&p, 0x10000);
            // The rectangles overlap and move to the right: i = 2 starts at 2000 and reaches 7000.
            GfxRect r{i * 1000, 0, i * 1000 + 5000, 7000};
            if (e == Err_none)
                e = GfxPath_addRect(p, &r);
            RecordedPaint paint = RecordedPaint_default();
            // Each path gets a fill colour of its own, from 0xFF000000 to 0xFF000002, so the three
            // records differ in their paint as well as in their place.
            paint.words[RecordedPaint_fill] = 0xFF000000u | static_cast<std::uint32_t>(i);
            // Noted before the path is added, for comparison if adding fails: used must not have
            // moved, or a reader would run into half a record.
            std::uint32_t before = b.used;
            if (e == Err_none) {
                e = RecordedPaths_addPath(&b, p, &paint);
                if (e != Err_none) {
                    EXPECT_EQ(b.used, before) << "a failed record leaves the stream as it was";
                }
            }
            // The path is freed right after it was recorded, so the stream must hold a copy of
            // what it needs. p is null if creating it failed.
            GfxPath_free(p);
        }
        Rect bounds{};
        // Walks the finished stream and works out its bounds, which shows that the records can be
        // read back whole.
        if (e == Err_none)
            e = RecordedPaths_finish(ctx, b.buffer, b.used, &bounds);
        if (e == Err_none)
            *out += std::to_string(b.used) + " " + std::to_string(bounds.x1) + "\n";
        // The first half releases its buffer before the early return, so a failure there leaves
        // nothing behind for the block count.
        RecordedPaths_free(&b);
        if (e != Err_none)
            return e;

        TextStream t;
        TextStream_init(&t);
        // 400 Thai characters for addRun and 900 ASCII ones for addText, long enough to make the
        // stream grow.
        std::u16string wide(400, u'\u0e01');
        std::string ascii(900, 'a');
        std::u16string ascii16(ascii.begin(), ascii.end());
        e = TextStream_addRun(&t, 10, 20, wide.data(), static_cast<std::uint32_t>(wide.size()));
        // The length after the first run is what the stream must still have if adding the second
        // text fails.
        std::uint32_t length = TextStream_length(&t);
        if (e == Err_none) {
            e = TextStream_addText(&t, 30, 40, ascii16.data(), static_cast<std::uint32_t>(ascii16.size()));
            if (e != Err_none) {
                EXPECT_EQ(TextStream_length(&t), length);
            }
        }
        if (e == Err_none) {
            // Padding comes after the last run and before the bytes and the length are handed to
            // the reader, so that the reader sees the padded stream.
            TextStream_pad(&t);
            TextStreamReader r;
            TextStreamReader_init(&r, TextStream_bytes(&t), TextStream_length(&t), 0, 0);
            for (;;) {
                // A run of length 0 without an error marks the end of the stream. The reader can
                // also run out of memory, which ends the loop with an error.
                e = TextStream_nextRun(&r);
                if (e != Err_none || r.runLength == 0)
                    break;
                *out += std::to_string(r.runLength) + "@" + std::to_string(r.penX) + "\n";
            }
            // The reader is freed before the stream whose bytes it reads, also when nextRun
            // failed.
            TextStreamReader_free(&r);
        }
        TextStream_free(&t);
        return e;
    });
    EXPECT_GT(failing, 3);
}
