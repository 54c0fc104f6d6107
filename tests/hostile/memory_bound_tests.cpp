// Memory bounds measured on the engine's own heap: pictures whose headers
// announce more than their bytes hold, scripts that grow strings and arrays
// up to the script heap's limit, and style sheets with more rules than the
// document's name dictionary has room for. The heap's test hook sees every
// request, so a bound holds for each allocation, not only at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "css/css_parser.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine_fixture.h"
#include "graphics/bitmap.h"
#include "image/image_manager.h"
#include "image/png_decoder.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "script/compiler/emitter.h"
#include "script/engine/class_api.h"
#include "tests/support/script_engine.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The largest single request the engine heap saw while a guard lived.
std::atomic<std::size_t> g_largestRequest{0};

class LargestRequestGuard {
public:
    LargestRequestGuard()
    {
        g_largestRequest = 0;
        Heap_setFailHook([](std::size_t n) {
            std::size_t seen = g_largestRequest.load();
            while (n > seen && !g_largestRequest.compare_exchange_weak(seen, n)) {
            }
            return 0;
        });
    }
    ~LargestRequestGuard() { Heap_setFailHook(nullptr); }
    std::size_t largest() const { return g_largestRequest.load(); }
};

// ---------------------------------------------------------------------------
// PNG headers that end inside IHDR's CRC

// The PNG signature and a whole IHDR chunk but for its CRC (the fuzz
// target's seed): each cut from 29 to 32 bytes, in a block of exactly that
// size, reads as a header that needs more bytes and nothing past the block.
TEST(PngHeaderBounds, CutInsideIhdrCrcReadsNothingPastTheBytes)
{
    const std::string seed = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/image/png-cut-in-ihdr-crc");
    ASSERT_EQ(seed.size(), 31u);
    std::string whole = seed + std::string(1, '\0');
    for (std::size_t n = 29; n <= 32; ++n) {
        SCOPED_TRACE(n);
        auto exact = std::make_unique<std::uint8_t[]>(n);
        std::memcpy(exact.get(), whole.data(), n);
        const PngHeader h = PngHeader_parse(exact.get(), n);
        EXPECT_EQ(h.status, PngHeader_needMore);
        EXPECT_EQ(h.width, 32u);
        EXPECT_EQ(h.height, 32u);
    }
}

// ---------------------------------------------------------------------------
// BMP run-length files announcing a huge picture

class BmpBounds : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(ImageDecoders_registerBuiltIn(ctx), 0u);
    }

    // Decodes the bytes from a device-folder file in this thread.
    ErrorNumber decode(const std::string& bytes, const char* name, std::size_t* largest)
    {
        std::ofstream(folders.path("device") + "/" + name, std::ios::binary) << bytes;
        Url* url = nullptr;
        EXPECT_EQ(Url_fromPath(name, &url, 0), 0u);
        char16_t* text = Url_toString(url, UrlPart_whole);
        Url_destroy(url);
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        ErrorNumber err = 0;
        {
            LargestRequestGuard guard;
            err = Image_loadBitmaps(ctx, text, &colour, &mask);
            *largest = guard.largest();
        }
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        Heap_free(text);
        return err;
    }
};

// 16,777,220 x 6 pixels at 8 bits, run-length coded: a row needs at least
// 2 bytes for every 255 pixels. The 72-byte file (the fuzz target's seed)
// and a 900 KiB one, long enough for the rows but whose first row ends
// short, fail before the bitmaps (300 MB) are made.
TEST_F(BmpBounds, RunLengthFileAnnouncingHugeRowsFailsBeforeAllocating)
{
    const std::string small = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/image/rle8-announces-huge.bmp");
    ASSERT_EQ(small.size(), 72u);
    std::string padded = small.substr(0, 58);
    for (int k = 0; k < 10; ++k)
        padded += std::string("\xFF\x00", 2);  // 2,550 pixels, then the row ends
    padded += std::string(900 << 10, '\0');
    padded.replace(2, 4, std::string{static_cast<char>(padded.size()), static_cast<char>(padded.size() >> 8),
                                     static_cast<char>(padded.size() >> 16), 0});
    struct Case {
        const char* name;
        const std::string* bytes;
        ErrorNumber error;
    };
    for (const Case& c : {Case{"small.bmp", &small, Err_bmpTooLarge}, Case{"padded.bmp", &padded, Err_bmpTruncated}}) {
        SCOPED_TRACE(c.name);
        std::size_t largest = 0;
        EXPECT_EQ(decode(*c.bytes, c.name, &largest), c.error);
        EXPECT_LT(largest, std::size_t{4} << 20);
    }
}

// ---------------------------------------------------------------------------
// Scripts against the script heap's limit

// The script heap of the runtime under test, read at each engine heap
// request: its largest value is the peak the limit must hold.
JsRuntime* g_measured = nullptr;
std::atomic<std::size_t> g_peakScriptHeap{0};

std::vector<unsigned>* t_reports = nullptr;

void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

JsClass plainGlobal()
{
    JsClass c{};
    c.name = u"global";
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}
const JsClass kGlobal = plainGlobal();

// The script heap's limit in these runs: the setting "ScriptHeapLimit" at
// 16 MiB, which keeps the runs short under the sanitizers.
constexpr std::size_t k_limit = std::size_t{16} << 20;

// Runs text in a fresh runtime with the limit k_limit (and the branch
// callback, when given); true when it ran to the end. *peak: the script
// heap's largest size at any engine heap request; *start (when asked): its
// size when the text started.
bool runScript(const std::u16string& text, std::vector<unsigned>* reports, std::size_t* peak,
               JsBranchCallback onBranch = nullptr, std::size_t* start = nullptr)
{
    TestScriptEngine engine(k_limit);
    EXPECT_TRUE(engine.ok());
    if (!engine.ok())
        return false;
    JsRuntime* rt = engine.rt;
    JsContext* cx = engine.cx;
    JsCompiler_install(rt);
    Js_setErrorReporter(cx, recordReport);
    Js_setVersion(cx, 140);
    t_reports = reports;
    bool ok = false;
    JsObject* global = JsObject_create(cx, &kGlobal, nullptr, nullptr);
    if (global != nullptr && Js_initStandardClasses(cx, global)) {
        Js_setGlobalObject(cx, global);
        Js_setBranchCallback(cx, onBranch);
        if (start != nullptr)
            *start = Js_heapBytes(rt);
        g_measured = rt;
        g_peakScriptHeap = 0;
        Heap_setFailHook([](std::size_t) {
            const std::size_t now = Js_heapBytes(g_measured);
            if (now > g_peakScriptHeap)
                g_peakScriptHeap = now;
            return 0;
        });
        JsValue rval = JsValue_void;
        ok = Js_evaluateUtf16(cx, global, text.data(), text.size(), "bounds.js", 1, &rval);
        Heap_setFailHook(nullptr);
        g_measured = nullptr;
    }
    *peak = g_peakScriptHeap;
    t_reports = nullptr;
    return ok;
}

struct ScriptCase {
    const char* id;
    const char16_t* text;
    bool runs;  // false: stops with an out-of-memory report
};

class ScriptHeapBounds : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptHeapBounds, HeapStaysUnderItsLimit)
{
    const ScriptCase& c = GetParam();
    std::vector<unsigned> reports;
    std::size_t peak = 0;
    EXPECT_EQ(runScript(c.text, &reports, &peak), c.runs);
    if (!c.runs) {
        EXPECT_NE(std::find(reports.begin(), reports.end(), unsigned{JsError_outOfMemory}), reports.end());
    }
    // Tables the engine grows without a runtime at hand (atoms, scopes,
    // the stack's arenas) count but are not refused: the next request that
    // has a runtime is, so they pass the limit by a few pages at most.
    EXPECT_GT(peak, std::size_t{1} << 20);
    EXPECT_LE(peak, k_limit + (std::size_t{1} << 20));
}

const ScriptCase kScriptCases[] = {
    {"doubling", u"var s = 'x'; for (;;) s = s + s;", false},
    {"doublingIntoArray", u"var a = [], s = 'xy'; for (;;) { s += s; a.push(s + '!'); }", false},
    {"split", u"var s = 'ab'; while (s.length < (1 << 21)) s += s; var parts = s.split('');", false},
    {"replace",
     u"var r = 'x'; while (r.length < 4096) r += r; var s = 'ab'; while (s.length < (1 << 12)) s += s; "
     u"s = s.replace(/b/g, r);",
     false},
    {"join", u"var a = []; a.length = 1 << 22; var s = a.join('0123456789abcdef');", false},
    // Much more than the limit over the run, little of it alive at once.
    {"garbageIsCollected",
     u"var keep = ''; for (var i = 0; i < 40; i++) { var t = 'x'; while (t.length < (1 << 20)) t += t; keep += t.charAt(0); }",
     true},
};

std::string scriptCaseName(const testing::TestParamInfo<ScriptCase>& info)
{
    return info.param.id;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptHeapBounds, testing::ValuesIn(kScriptCases), scriptCaseName);

TEST(ScriptHeapGrowth, ShortLivedObjectsAreCollectedAsTheyGo)
{
    // A host checks the heap's growth at backward jumps: a loop making small
    // objects (a cell, a slot vector and a scope each) is collected once all
    // of that, not the cells alone, grew by the floor, so the heap stays
    // within a few floors of where it started.
    std::vector<unsigned> reports;
    std::size_t peak = 0;
    std::size_t start = 0;
    const auto collecting = [](JsContext* cx, void*) {
        Js_maybeGc(cx);
        return true;
    };
    EXPECT_TRUE(runScript(u"var t = 0; for (var i = 0; i < 100000; i++) {"
                          u"  var o = {x: i, y: i + 1, name: 'p', next: null}; t += o.y - o.x; }"
                          u"if (t != 100000) throw 'lost a property';",
                          &reports, &peak, collecting, &start));
    EXPECT_TRUE(reports.empty());
    EXPECT_LE(peak, start + 3 * Js_gcGrowthFloor) << start;
}

// ---------------------------------------------------------------------------
// Style sheets of many rules

class ManyRules : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        NameDict* names = NameDict_create(nullptr);
        ASSERT_NE(names, nullptr);
        ASSERT_EQ(Umo_Document_setNameDict(doc, names), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        EngineFixture::TearDown();
    }
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// Sheets of 20,000 and 100,000 rules whose selectors each bring new names
// (a class, and a compound key of a tag and that class). Every rule set is
// read; past the sheets' share of the document's 32,767 names a selector
// that needs a name the dictionary lacks is left out (no element can carry
// that name), and the markup still has room for its own classes and ids.
TEST_F(ManyRules, SheetsOfTensOfThousandsOfRulesLoad)
{
    for (int count : {20000, 100000}) {
        SCOPED_TRACE(count);
        std::string css;
        for (int k = 0; k < count; ++k)
            css += ".c" + std::to_string(k) + ", p.c" + std::to_string(k) + " { color: red; margin: " +
                   std::to_string(k % 7) + "px }\n";
        std::u16string text(css.begin(), css.end());
        Umo_StyleSheet* sheet = nullptr;
        ASSERT_EQ(Umo_StyleSheet_create(ctx, UmoOrigin_author, &sheet), 0u);
        EXPECT_EQ(Css_parseSheet(ctx, doc, nullptr, text.data(), text.size(), sheet), 0u);
        int rules = 0;
        Umo_StyleSheet_lock(sheet);
        for (Umo_Rule* r = Umo_StyleSheet_firstRule(sheet); r != nullptr; r = Umo_StyleSheet_nextRule(sheet, r))
            ++rules;
        Umo_StyleSheet_unlock(sheet);
        Umo_StyleSheet_release(sheet);
        // Two names per rule: the first 14,000 or so rules keep both selectors.
        EXPECT_GT(rules, 2 * 14000);
        EXPECT_LE(rules, 2 * count);
        std::uint16_t id = 0;
        EXPECT_EQ(Umo_Document_findNameN(doc, u".c0", 3, &id), 0u);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(Umo_Document_addNameN(doc, u".fromTheMarkup", 14, &id), 0u);
        EXPECT_NE(id, 0u);
    }
}

}  // namespace
