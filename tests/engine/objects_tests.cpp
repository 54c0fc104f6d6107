// Objects, frames and image maps of HTML pages: multi-length lists, the
// child documents of framesets and inline frames with the sizes and margins
// their load options carry, the frame nesting limit and frames that name
// their own page, area coordinates and hit tests, and the serialiser (the
// escaping table and markup that parses back into the same tree).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node_events.h"
#include "engine/engine_api.h"
#include "engine/document/group_attrs.h"
#include "engine/document/engine_events.h"
#include "engine/document/property.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/focus.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout.h"
#include "engine/render/render_item.h"
#include "html/html_import.h"
#include "engine/document/node.h"
#include "html/html_attrs.h"
#include "html/html_dump.h"
#include "html/html_load.h"
#include "graphics/path.h"
#include "html/html_maps.h"
#include "html/html_objects.h"
#include "platform/config.h"
#include "html/html_serialise.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "tests/engine/document/engine_fixture.h"

#include "tests/html/page_test_util.h"
#include "tests/net/http_test_servers.h"

namespace {

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string narrow(const char16_t* s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += *s < 128 ? static_cast<char>(*s) : '?';
    return out;
}

constexpr std::int32_t px(std::int32_t pixels) { return pixels * 65536 / 96; }

// ---------------------------------------------------------------------------
// Multi-length lists

struct LengthCase {
    const char* text;
    std::int32_t total;
    std::vector<std::int32_t> expected;
};

TEST(MultiLength, DividesTheExtent)
{
    const std::int32_t w240 = px(240);
    const LengthCase cases[] = {
        // 100 px and the rest
        {"100,*", w240, {px(100), w240 - px(100)}},
        // two halves
        {"50%,50%", w240, {w240 / 2, w240 / 2}},
        // percentages that do not fill stretch to 40 % and 60 %
        {"20%,30%", w240, {w240 * 20 / 50, w240 * 30 / 50}},
        // three equal rows
        {"*,*,*", px(300), {px(100), px(100), px(100)}},
        // weights
        {"*,2*", px(300), {px(100), px(200)}},
        // pixels alone stretch to fill
        {"100,300", px(800), {px(200), px(600)}},
        // one entry takes the whole
        {"37", w240, {w240}},
        // a number of ten digits takes the whole extent as pixels
        {"1234567890123,*", px(96), {px(96), 0}},
    };
    for (const LengthCase& c : cases) {
        std::u16string text = u16(c.text);
        std::size_t count = 0;
        HtmlMultiLength* entries = nullptr;
        ASSERT_EQ(HtmlMultiLength_parse(text.data(), text.size(), &count, &entries, c.total), 0u) << c.text;
        ASSERT_EQ(count, c.expected.size()) << c.text;
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_NEAR(entries[i].value, c.expected[i], 2) << c.text << " entry " << i;
        Heap_free(entries);
    }
}

// ---------------------------------------------------------------------------
// Image maps

TEST(ImageMap, CoordinatesParse)
{
    struct {
        const char* text;
        std::vector<std::uint16_t> values;
    } cases[] = {
        {"10,20,30,40", {10, 20, 30, 40}},
        {" 1 2\t3\n4 ", {1, 2, 3, 4}},
        {"1,,3", {1, 0, 3}},
        {"5, x, 7", {5, 0, 7}},
        {"0,0,99999,99999", {0, 0, 65535, 65535}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::u16string text = u16(c.text);
        std::uint16_t* values = nullptr;
        std::size_t count = 0;
        ASSERT_EQ(HtmlCoords_parse(text.data(), text.size(), &values, &count), 0u);
        EXPECT_EQ(std::vector<std::uint16_t>(values, values + count), c.values) << c.text;
        Heap_free(values);
    }
}

TEST(ImageMap, AreasHitTest)
{
    const std::vector<std::uint16_t> rect = {10, 10, 50, 30};
    const std::vector<std::uint16_t> reversed = {50, 30, 10, 10};
    const std::vector<std::uint16_t> circle = {100, 100, 20};
    const std::vector<std::uint16_t> triangle = {0, 0, 10, 0, 10, 10};
    const std::vector<std::uint16_t> concave = {0, 0, 30, 0, 30, 30, 20, 30, 20, 10, 10, 10, 10, 30, 0, 30};
    const std::vector<std::uint16_t> bad = {10, 10, 20};
    struct {
        std::uint32_t shape;
        const std::vector<std::uint16_t>* values;
        std::int32_t x, y;
        bool inside;
    } cases[] = {
        {HtmlArea_rect, &rect, 10, 10, true},    {HtmlArea_rect, &rect, 50, 30, true},
        {HtmlArea_rect, &rect, 51, 20, false},   {HtmlArea_rect, &rect, 30, 9, false},
        {HtmlArea_rect, &reversed, 30, 20, true}, {HtmlArea_circle, &circle, 100, 100, true},
        {HtmlArea_circle, &circle, 120, 100, true}, {HtmlArea_circle, &circle, 115, 115, false},
        {HtmlArea_poly, &triangle, 8, 2, true},  {HtmlArea_poly, &triangle, 2, 8, false},
        {HtmlArea_poly, &concave, 15, 20, false}, {HtmlArea_poly, &concave, 25, 20, true},
        {HtmlArea_poly, &concave, 5, 25, true},  {HtmlArea_poly, &rect, 20, 20, true},
        {HtmlArea_rect, &bad, 15, 15, false},    {HtmlArea_circle, &rect, 20, 20, false},
        {HtmlArea_default, &bad, 5000, 5000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlArea_contains(c.shape, c.values->data(), c.values->size(), c.x, c.y), c.inside)
            << "shape " << c.shape << " at " << c.x << "," << c.y;
    EXPECT_TRUE(HtmlArea_contains(HtmlArea_default, nullptr, 0, 12345, 7));
    // Paths: the wrong count is refused, a triangle is made.
    GfxPath* path = nullptr;
    EXPECT_EQ(HtmlArea_path(HtmlArea_rect, bad.data(), bad.size(), &path), Err_htmlBadMapCoords);
    EXPECT_EQ(path, nullptr);
    // The same from an area's coordinate text, by shape.
    using PathFn = ErrorNumber (*)(GfxPath**, const char16_t*, std::size_t);
    const struct {
        PathFn make;
        const char* coords;
        ErrorNumber expected;
    } shapes[] = {
        {HtmlArea_rectPath, "10,10,50,30", Err_none},     {HtmlArea_rectPath, "10,10,20", Err_htmlBadMapCoords},
        {HtmlArea_circlePath, "100 100 20", Err_none},    {HtmlArea_circlePath, "1,2,3,4", Err_htmlBadMapCoords},
        {HtmlArea_polyPath, "0,0,10,0,10,10", Err_none},  {HtmlArea_polyPath, "0,0,10,0,10", Err_htmlBadMapCoords},
        {HtmlArea_polyPath, "0,0,10,10", Err_none},       {HtmlArea_polyPath, "", Err_htmlBadMapCoords},
    };
    for (const auto& c : shapes) {
        std::u16string text = u16(c.coords);
        EXPECT_EQ(c.make(&path, text.data(), text.size()), c.expected) << c.coords;
        EXPECT_EQ(path != nullptr, c.expected == Err_none) << c.coords;
        GfxPath_free(path);
        path = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Pages through the load driver

class Objects : public EngineFixture {
protected:
    struct Request {
        std::string url;
        std::int32_t words[4];
        bool extra;
        std::string referrer;
    };

    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_EQ(Charset_installTables(ctx), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_navigationRequest, onRequest, this), 0u);
    }
    void TearDown() override
    {
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_navigationRequest, onRequest, this);
        EngineFixture::TearDown();
    }

    static void onRequest(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* self = static_cast<Objects*>(data);
        const auto* r = static_cast<const Umo_NavigationRequest*>(event->payload);
        Request seen{};
        char16_t* text = Url_toString(r->url, 31);
        seen.url = narrow(text);
        Heap_free(text);
        seen.extra = r->extra != nullptr;
        for (int i = 0; i < 4 && r->extra != nullptr; ++i)
            seen.words[i] = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(r->extra->word[i]));
        const char* referrer = Url_getReferrer(r->url);
        seen.referrer = referrer != nullptr ? referrer : "";
        if (self->loadFrames) {
            // As an application does: the frame's page loads into it.
            Umo_Document* loaded = nullptr;
            EXPECT_EQ(Engine_loadFrameRequest(self->ctx, r, &loaded), 0u);
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->requests.push_back(seen);
    }

    // The requests posted so far, once the main queue has delivered them.
    std::vector<Request> drained(std::size_t expected)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            (void)UiLoop_runOnce(loop, 5);
            std::lock_guard<std::mutex> guard(lock);
            if (requests.size() >= expected)
                break;
        }
        // Let anything more arrive.
        for (int i = 0; i < 10; ++i)
            (void)UiLoop_runOnce(loop, 5);
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }

    // Parses html into doc (whose URL becomes url) and gives the tree dump.
    std::string parse(Umo_Document* doc, const std::string& html, const char* url, const HtmlLoadSettings* given = nullptr)
    {
        Umo_Node* root = nullptr;
        EXPECT_EQ(Umo_Document_getRoot(doc, &root), 0u);
        Url* address = Url_create(u16(url).c_str());
        EXPECT_EQ(Umo_Document_setUrl(doc, address), 0u);
        Url_destroy(address);
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(html.data()), html.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        if (given != nullptr)
            settings = *given;
        EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        std::string out;
        EXPECT_EQ(HtmlDump_write(doc, root, collectLine, &out), 0u);
        Umo_Node_release(doc, root);
        return out;
    }

    static void collectLine(void* data, const char* line, std::size_t length)
    {
        static_cast<std::string*>(data)->append(line, length).push_back('\n');
    }

    // A layout pass over doc, as the document manager runs it.
    static ErrorNumber layout(Umo_Document* doc)
    {
        EXPECT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        return e;
    }

    // A new document whose root stays referenced until the test ends.
    Umo_Document* newDocument()
    {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        documents.push_back({doc, root});
        return doc;
    }
    void closeAll()
    {
        for (std::size_t i = documents.size(); i-- > 0;) {
            Umo_Node_release(documents[i].first, documents[i].second);
            Umo_Document_close(documents[i].first);
        }
        documents.clear();
    }

    std::mutex lock;
    std::vector<Request> requests;
    bool loadFrames = false;
    std::vector<std::pair<Umo_Document*, Umo_Node*>> documents;
};

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(Objects, FramesetCellsBecomeChildDocumentsWithTheirSizesAndMargins)
{
    Umo_Document* doc = newDocument();
    // A 480 x 360 px page: rows of 100 px and the rest; the rest in two
    // columns, 30 % and the rest; the first frame with its own margins and
    // noresize, the last without border.
    HtmlLoadSettings settings{};
    settings.bodyBox = 1;
    settings.horizontalMargin = settings.verticalMargin = -1;
    settings.width = px(480);
    settings.height = px(360);
    std::string dump = parse(doc,
                             "<html><frameset rows='100,*'>"
                             "<frame src=top.html marginwidth=4 marginheight=6 noresize>"
                             "<frameset cols='30%,*'><frame src=left.html><frame src=right.html frameborder=0>"
                             "</frameset></frameset><body><p>ignored</p></body></html>",
                             "file:///srv/pages/frames.html", &settings);
    EXPECT_EQ(countOf(dump, "(node)"), 3u) << dump;
    EXPECT_EQ(dump.find("ignored"), std::string::npos) << "a frameset page keeps no body text";
    EXPECT_EQ(countOf(dump, "nimbofh"), 3u) << dump;
    std::vector<Request> seen = drained(3);
    ASSERT_EQ(seen.size(), 3u);
    const std::int32_t border = 2730;
    // top: fixed height (noresize), full width, its margins
    EXPECT_EQ(seen[0].url, "file:///srv/pages/top.html");
    EXPECT_EQ(seen[0].words[0], px(4));
    EXPECT_EQ(seen[0].words[1], px(6));
    EXPECT_EQ(seen[0].words[2], px(480) - border);  // a relative column stays resizable
    EXPECT_EQ(seen[0].words[3], -(px(100) - border));
    // left: 30 % of the width, the remaining height, default frame margins
    EXPECT_EQ(seen[1].url, "file:///srv/pages/left.html");
    EXPECT_EQ(seen[1].words[0], 6144);
    EXPECT_EQ(seen[1].words[1], 10240);
    EXPECT_EQ(seen[1].words[2], px(480) * 30 / 100 - border);
    EXPECT_EQ(seen[1].words[3], px(360) - px(100) - border);
    // right: no border, so nothing is taken off
    EXPECT_EQ(seen[2].url, "file:///srv/pages/right.html");
    EXPECT_EQ(seen[2].words[2], px(480) - px(480) * 30 / 100);
    EXPECT_EQ(seen[2].words[3], px(360) - px(100));
    closeAll();
}

// The sub-document nodes under node, in tree order.
void subDocumentsOf(Umo_Node* node, std::vector<Umo_Node*>* out)
{
    for (Umo_Node* n = Umo_Node_firstChildLink(node); n != nullptr; n = Umo_Node_nextLink(n)) {
        if (Umo_Node_isSubDocument(n))
            out->push_back(n);
        subDocumentsOf(n, out);
    }
}

// Each frame keeps the size its cell gives it, however much content its
// page holds: the page is as wide as the frame and as long as its content
// (the frame clips it, and the page scrolls inside the frame), and the
// frameset places each frame in its cell: the 100 px row stays 100 px.
TEST_F(Objects, FramedPagesKeepTheSizeTheirFrameGives)
{
    Umo_Document* doc = newDocument();
    HtmlLoadSettings settings{};
    settings.bodyBox = 1;
    settings.horizontalMargin = settings.verticalMargin = -1;
    settings.width = px(480);
    settings.height = px(360);
    parse(doc,
          "<frameset rows='100,*'><frame src=top.html noresize>"
          "<frameset cols='30%,*'><frame src=left.html><frame src=right.html frameborder=0></frameset>"
          "</frameset>",
          "file:///srv/pages/frames.html", &settings);
    ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
    std::vector<Request> seen = drained(3);
    ASSERT_EQ(seen.size(), 3u);
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(doc, &root), 0u);
    std::vector<Umo_Node*> holders;
    subDocumentsOf(root, &holders);
    Umo_Node_release(doc, root);
    ASSERT_EQ(holders.size(), 3u);
    // As an application does: a new document in each frame, loaded with the
    // request's options; every page's content is far taller and wider than
    // its frame (boxes without text: this engine has no fonts).
    std::string tall = "<hr width=900>";
    for (int i = 0; i < 100; ++i)
        tall += "<hr>";
    std::vector<Umo_Document*> children;
    for (std::size_t i = 0; i < 3; ++i) {
        Umo_Document* child = newDocument();
        ASSERT_EQ(Umo_Document_setFrameDocument(ctx, doc, holders[i], child, 0, 0), 0u);
        ASSERT_EQ(Umo_Document_setKind(child, Umo_DocKind_html), 0u);
        HtmlLoadSettings options{};
        options.bodyBox = 1;
        options.horizontalMargin = seen[i].words[0];
        options.verticalMargin = seen[i].words[1];
        options.width = seen[i].words[2];
        options.height = seen[i].words[3];
        parse(child, "<body>" + tall + "</body>", seen[i].url.c_str(), &options);
        ASSERT_EQ(layout(child), 0u);
        children.push_back(child);
    }
    ASSERT_EQ(layout(doc), 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        Rect r{};
        ASSERT_EQ(Umo_PageList_getRect(children[i], 0, 0, &r), 0u);
        SCOPED_TRACE(seen[i].url);
        EXPECT_EQ(r.x1 - r.x0, std::abs(seen[i].words[2]));
        EXPECT_GT(r.y1 - r.y0, std::abs(seen[i].words[3])) << "the page keeps all its content";
    }
    // The frameset page's records: each page inset by its 2 px border in
    // its cell; the top row with its border is 100 px high.
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    std::vector<Rect> records;
    for (const Umo_Page* rec = entry->page->next; rec != nullptr; rec = rec->next)
        if (rec->kind == Umo_Page_embeddedView)
            records.push_back(rec->rect);
    Umo_PageList_release(entry, 0);
    ASSERT_EQ(records.size(), 3u);
    const std::int32_t border = px(2);
    const std::int32_t top = records[0].y1 + border;
    EXPECT_EQ(records[0].y1 - records[0].y0, std::abs(seen[0].words[3]));
    EXPECT_NEAR(records[1].y1 + border, top - px(100), 2);  // the second row starts 100 px down
    EXPECT_EQ(records[1].y1, records[2].y1 - border);        // the borderless frame sits flush
    EXPECT_EQ(records[1].x1 - records[1].x0, seen[1].words[2]);
    closeAll();
}

// An inline frame and an object showing a page draw their 2 px frame
// border around the document, which keeps the size the element asks for
// (the object's size is not lost when its border is added).
TEST_F(Objects, InlineFramesAndObjectsDrawTheirBorderAroundTheDocument)
{
    Umo_Document* doc = newDocument();
    parse(doc,
          "<body><iframe src=a.html width=200 height=100></iframe><br>"
          "<object data=b.html width=240 height=120></object><br>"
          "<iframe src=c.html width=50 height=40 frameborder=0></iframe></body>",
          "file:///srv/pages/inline.html");
    ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
    ASSERT_EQ(drained(3).size(), 3u);
    ASSERT_EQ(layout(doc), 0u);
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
    ASSERT_NE(entry, nullptr);
    struct Placed {
        const RenderItem* holder = nullptr;  // the hidden placeholder
        const BoxItem* border = nullptr;
        const Umo_Page* record = nullptr;
    };
    std::vector<Umo_Node*> nodes;
    std::vector<Placed> placed;
    for (auto* it = static_cast<RenderItem*>(entry->page->items); it != nullptr; it = it->next) {
        if (it->cls != &BoxItem_class || it->node == nullptr || !Umo_Node_isSubDocument(it->node))
            continue;
        std::size_t i = 0;
        while (i < nodes.size() && nodes[i] != it->node)
            ++i;
        if (i == nodes.size()) {
            nodes.push_back(it->node);
            placed.emplace_back();
        }
        if ((it->flags & RenderItem_skip) != 0)
            placed[i].holder = it;
        else
            placed[i].border = reinterpret_cast<const BoxItem*>(it);
    }
    for (const Umo_Page* rec = entry->page->next; rec != nullptr; rec = rec->next)
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (rec->kind == Umo_Page_embeddedView && rec->items == nodes[i])
                placed[i].record = rec;
    ASSERT_EQ(placed.size(), 3u);
    const std::int32_t sizes[3][2] = {{200, 100}, {240, 120}, {50, 40}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(placed[i].holder, nullptr);
        ASSERT_NE(placed[i].record, nullptr);
        const Rect& r = placed[i].record->rect;
        EXPECT_EQ(r.x1 - r.x0, px(sizes[i][0]));
        EXPECT_EQ(r.y1 - r.y0, px(sizes[i][1]));
        if (i == 2) {
            EXPECT_EQ(placed[i].border, nullptr) << "frameborder=0 draws none";
            continue;
        }
        EXPECT_NE(placed[i].border, nullptr);
        if (placed[i].border == nullptr)
            continue;
        const BoxItem* b = placed[i].border;
        for (const BorderSide* side : {&b->left, &b->top, &b->right, &b->bottom})
            EXPECT_EQ(side->width, px(2));
        // The border's box holds the document's rectangle 2 px inside it.
        Rect outer{b->header.box.x0 + b->header.dx, b->header.box.y0 + b->header.dy,
                   b->header.box.x1 + b->header.dx, b->header.box.y1 + b->header.dy};
        EXPECT_EQ(r.x0 - outer.x0, px(2));
        EXPECT_EQ(outer.x1 - r.x1, px(2));
        EXPECT_EQ(r.y0 - outer.y0, px(2));
        EXPECT_EQ(outer.y1 - r.y1, px(2));
    }
    Umo_PageList_release(entry, 0);
    closeAll();
}

// A framed page zoomed to 200 % inside its frame (its node's matrix, as a
// zoom request aimed at the frame leaves it) and scrolled: the frame walks
// place the page at the frame's corner moved by the scroll, in the outer
// page's units, and scale what lies in it by the zoom; the focus box the
// walk of focus items gives and the focus rectangle of the frame's focused
// control are twice as far from the corner and twice as large as at 100 %.
TEST_F(Objects, FrameWalksScaleTheFramesZoom)
{
    Umo_Document* doc = newDocument();
    HtmlLoadSettings settings{};
    settings.bodyBox = 1;
    settings.width = px(480);
    settings.height = px(360);
    parse(doc, "<body><iframe src=a.html width=300 height=200></iframe></body>", "file:///srv/zoom/page.html",
          &settings);
    ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
    std::vector<Request> seen = drained(1);
    ASSERT_EQ(seen.size(), 1u);
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(doc, &root), 0u);
    std::vector<Umo_Node*> holders;
    subDocumentsOf(root, &holders);
    Umo_Node_release(doc, root);
    ASSERT_EQ(holders.size(), 1u);
    Umo_Document* child = newDocument();
    ASSERT_EQ(Umo_Document_setFrameDocument(ctx, doc, holders[0], child, 0, 0), 0u);
    ASSERT_EQ(Umo_Document_setKind(child, Umo_DocKind_html), 0u);
    HtmlLoadSettings options{};
    options.bodyBox = 1;
    options.width = seen[0].words[2];
    options.height = seen[0].words[3];
    parse(child, "<body><hr><a href=next.html style='display:block;width:40px;height:20px;background-color:red'></a></body>", seen[0].url.c_str(), &options);
    ASSERT_EQ(layout(child), 0u);
    ASSERT_EQ(layout(doc), 0u);

    struct Walked {
        Umo_Document* child;
        std::vector<Umo_FramePlace> places;
        std::vector<Rect> boxes;  // of the framed page's focus items
        Umo_Node* control = nullptr;
        RenderItem* item = nullptr;
    } walked{child, {}, {}};
    auto walk = [&](Umo_FramePlace* place, Rect* box) {
        walked.places.clear();
        walked.boxes.clear();
        ASSERT_EQ(Umo_Document_walkFrames(
                      [](Umo_Document* d, const Umo_FramePlace* p, void* data, int*) -> ErrorNumber {
                          auto* w = static_cast<Walked*>(data);
                          if (d == w->child)
                              w->places.push_back(*p);
                          return Err_none;
                      },
                      &walked, doc),
                  0u);
        ASSERT_EQ(Umo_Document_walkFocusItems(
                      doc,
                      [](Umo_Document* d, Umo_Node* node, RenderItem* item, const Rect* b, void* data, int,
                         std::int32_t) -> ErrorNumber {
                          auto* w = static_cast<Walked*>(data);
                          if (d == w->child) {
                              w->boxes.push_back(*b);
                              w->control = node;
                              w->item = item;
                          }
                          return Err_none;
                      },
                      -1, &walked),
                  0u);
        ASSERT_EQ(walked.places.size(), 1u);
        ASSERT_EQ(walked.boxes.size(), 1u) << "the framed page's link";
        *place = walked.places[0];
        *box = walked.boxes[0];
    };
    Umo_FramePlace atSize{}, zoomed{};
    Rect box1{}, box2{};
    walk(&atSize, &box1);
    EXPECT_EQ(atSize.scaleX, 0x10000);
    // The page shown by a host, as a display shows it (a document without a
    // parent takes no focus); the focus on the link in the frame (the frame
    // element takes the page's focus with it).
    Umo_Document* host = newDocument();
    Umo_Node* hostRoot = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(host, &hostRoot), 0u);
    Umo_Node* view = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &view, doc, 0x10000, 0, 0, 0x10000, 0,
                                         0, 0, 0),
              0u);
    Umo_Node_release(host, view);
    Umo_Node_release(host, hostRoot);
    ASSERT_EQ(Umo_Focus_setNode(child, walked.control, walked.item, 0), 0u);
    Rect focus1{};
    Umo_Focus_get(doc, nullptr, &focus1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_LT(focus1.x0, focus1.x1) << "a focus rectangle in the frame";

    const std::int32_t scroll = -px(10);
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    Umo_SubDocumentNode* payload = Umo_Node_subDocumentPayload(holders[0]);
    payload->zoom = payload->zoom2 = 0x20000;
    payload->yOffset = scroll;
    Umo_writeUnlock(doc);
    walk(&zoomed, &box2);
    Rect focus2{};
    Umo_Focus_get(doc, nullptr, &focus2, nullptr, nullptr, nullptr, nullptr);

    EXPECT_EQ(zoomed.scaleX, 0x20000);
    EXPECT_EQ(zoomed.scaleY, 0x20000);
    EXPECT_EQ(zoomed.origin.x, atSize.origin.x) << "the zoom keeps the frame's corner";
    EXPECT_EQ(zoomed.origin.y, atSize.origin.y + scroll) << "the scroll is in the outer page's units";
    auto twice = [](const Rect& a, const Rect& b, const Umo_FramePlace& p1, const Umo_FramePlace& p2) {
        EXPECT_NEAR(b.x0 - p2.origin.x, 2 * (a.x0 - p1.origin.x), 2);
        EXPECT_NEAR(b.y1 - p2.origin.y, 2 * (a.y1 - p1.origin.y), 2);
        EXPECT_NEAR(b.x1 - b.x0, 2 * (a.x1 - a.x0), 2);
        EXPECT_NEAR(b.y1 - b.y0, 2 * (a.y1 - a.y0), 2);
    };
    {
        SCOPED_TRACE("the walk of focus items");
        twice(box1, box2, atSize, zoomed);
    }
    {
        SCOPED_TRACE("the focus rectangle");
        twice(focus1, focus2, atSize, zoomed);
    }
    closeAll();
}

TEST_F(Objects, ThreeFramesInTwoColumnsOpenASecondRowAndABodyFirstKeepsThePage)
{
    Umo_Document* doc = newDocument();
    std::string dump = parse(doc, "<frameset cols='*,*'><frame src=a.html><frame src=b.html><frame src=c.html>"
                                  "</frameset>",
                             "file:///srv/p.html");
    // The third frame lands in a new holder after the first row.
    EXPECT_EQ(dump, "title: (none)\ncharset: ISO-8859-1\nnimbosection\n  frameset\n    nimbofh\n      frame\n"
                    "        (node)\n      frame\n        (node)\n    nimbofh\n      frame\n");
    doc = newDocument();
    dump = parse(doc, "<body><p>text</p><frameset cols='*,*'><frame src=a.html></frameset></body>",
                 "file:///srv/q.html");
    EXPECT_NE(dump.find("\"text\""), std::string::npos);
    EXPECT_EQ(dump.find("frame"), std::string::npos) << dump;
    closeAll();
}

TEST_F(Objects, InlineFramesAndObjectsMakeChildDocuments)
{
    Umo_Document* doc = newDocument();
    std::string dump = parse(doc,
                             "<p><iframe src=inner.html width=200 height=100></iframe>"
                             "<object data=doc.pdf><embed src=movie.swf></object>"
                             "<object declare data=x.html></object>"
                             "<object data=unknown.xyz>fallback</object>"
                             "<object classid='clsid:D27CDB6E-AE6D-11CF-96B8-444553540000'>"
                             "<param name=movie value=x.swf></object></p>",
                             "file:///srv/o.html");
    std::vector<Request> seen = drained(2);
    ASSERT_EQ(seen.size(), 2u);
    // The inline frame: its absolute size, margins 0 and 0.
    EXPECT_EQ(seen[0].url, "file:///srv/inner.html");
    EXPECT_EQ(seen[0].words[0], 0);
    EXPECT_EQ(seen[0].words[1], 0);
    EXPECT_EQ(seen[0].words[2], -px(200));
    EXPECT_EQ(seen[0].words[3], -px(100));
    // The outer PDF object is chosen over the embed; default margins.
    EXPECT_EQ(seen[1].url, "file:///srv/doc.pdf");
    EXPECT_EQ(seen[1].words[0], 6144);
    EXPECT_EQ(seen[1].words[1], 10240);
    // Declared and unknown objects place nothing (the fallback text stays);
    // the Flash object gets a placeholder picture.
    EXPECT_NE(dump.find("\"fallback\""), std::string::npos);
    EXPECT_EQ(countOf(dump, "(node)"), 3u) << dump;
    closeAll();
}

TEST_F(Objects, FramesNestAtMostSevenLevelsAndNeverShowTheirOwnPage)
{
    // A chain of documents, each a frame of the one before.
    std::vector<Umo_Document*> chain;
    Umo_Document* top = newDocument();
    chain.push_back(top);
    for (int level = 1; level <= 7; ++level) {
        Umo_Document* child = newDocument();
        Umo_Node* root = nullptr;
        ASSERT_EQ(Umo_Document_getRoot(chain.back(), &root), 0u);
        Umo_Node* holder = nullptr;
        ASSERT_EQ(Umo_Node_createSubDocument(chain.back(), root, Umo_Insert_lastChild, &holder, child, 0x10000, 0, 0,
                                             0x10000, 0, 0, 0, 0),
                  0u);
        Umo_Node_release(chain.back(), holder);
        Umo_Node_release(chain.back(), root);
        chain.push_back(child);
    }
    // Level 6 may still show a frame; level 7 (the eighth document) may not.
    std::string six = parse(chain[6], "<iframe src=deeper.html></iframe>", "file:///srv/level6.html");
    // (each document of the chain already holds the next one's node)
    EXPECT_EQ(countOf(six, "(node)"), 2u) << six;
    std::string seven = parse(chain[7], "<iframe src=deeper.html></iframe>", "file:///srv/level7.html");
    EXPECT_EQ(countOf(seven, "(node)"), 0u) << seven;
    Url* url = Url_create(u"file:///srv/deeper.html");
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(chain[7], &root), 0u);
    EXPECT_EQ(HtmlChildDocument_create(ctx, chain[7], HtmlChild_frame, root, 0, 0, 0, 0, 0, url),
              Err_umoFramesTooDeep);
    Umo_Node_release(chain[7], root);
    Url_destroy(url);
    // A frame of the page itself, or of a page that contains it, stops at
    // once, fragment or not.
    Umo_Document* mid = chain[2];
    Url* own = Url_create(u"file:///srv/top.html");
    ASSERT_EQ(Umo_Document_setUrl(top, own), 0u);
    Url_destroy(own);
    std::string self = parse(mid, "<iframe src='mid.html#x'></iframe><iframe src=other.html></iframe>",
                             "file:///srv/mid.html");
    EXPECT_EQ(countOf(self, "(node)"), 2u) << "the chain's and other.html's only: " << self;
    std::string frames = parse(chain[3], "<frameset><frame src=top.html></frameset>", "file:///srv/c3.html");
    EXPECT_EQ(countOf(frames, "(node)"), 1u) << "the chain's only: " << frames;
    closeAll();
}

// Frames are counted over the whole page, its frames' pages included: past
// "Torvex_maxFrames" (100 by default) a frame keeps its element but no
// document; "Torvex_maxFrameDepth" lowers the depth.
TEST_F(Objects, FramesOfAPageAreCountedAndTheirDepthLimited)
{
    std::string many;
    for (int i = 0; i < 150; ++i)
        many += "<iframe src=f" + std::to_string(i) + ".html></iframe>";
    Umo_Document* page = newDocument();
    EXPECT_EQ(countOf(parse(page, many, "file:///srv/many.html"), "(node)"), 100u);
    Url* url = Url_create(u"file:///srv/more.html");
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(page, &root), 0u);
    EXPECT_EQ(HtmlChildDocument_create(ctx, page, HtmlChild_frame, root, 0, 0, 0, 0, 0, url), Err_htmlTooManyFrames);
    Umo_Node_release(page, root);
    Url_destroy(url);

    PalConfig_setInt(ctx, ctx->config, nullptr, u"Torvex_maxFrames", 4);
    PalConfig_setInt(ctx, ctx->config, nullptr, u"Torvex_maxFrameDepth", 2);
    std::vector<Umo_Document*> chain{newDocument()};
    for (int level = 1; level <= 2; ++level) {
        Umo_Document* child = newDocument();
        ASSERT_EQ(Umo_Document_getRoot(chain.back(), &root), 0u);
        Umo_Node* holder = nullptr;
        ASSERT_EQ(Umo_Node_createSubDocument(chain.back(), root, Umo_Insert_lastChild, &holder, child, 0x10000, 0, 0,
                                             0x10000, 0, 0, 0, 0),
                  0u);
        Umo_Node_release(chain.back(), holder);
        Umo_Node_release(chain.back(), root);
        chain.push_back(child);
    }
    const std::string three = "<iframe src=a.html></iframe><iframe src=b.html></iframe><iframe src=c.html></iframe>";
    // (each document of the chain holds the next one's node)
    EXPECT_EQ(countOf(parse(chain[0], three, "file:///srv/top.html"), "(node)"), 4u);
    EXPECT_EQ(countOf(parse(chain[1], three, "file:///srv/one.html"), "(node)"), 2u);  // one left for the page
    EXPECT_EQ(countOf(parse(chain[2], three, "file:///srv/two.html"), "(node)"), 0u);  // two levels down
    closeAll();
}

// The allocation the test thread makes that is failed (0: none), and the
// count so far.
std::atomic<int> g_failAt{0};
std::atomic<int> g_allocations{0};
thread_local bool t_counted = false;

TEST_F(Objects, AFailedAddressCopyNeverLetsALoopingFrameThrough)
{
    // Each allocation of the call is failed in turn: the frame of the page
    // itself is refused as a loop or the call runs out of memory, never
    // created because an address could not be read for the comparison.
    Umo_Document* page = newDocument();
    Url* own = Url_create(u"file:///srv/self.html");
    ASSERT_EQ(Umo_Document_setUrl(page, own), 0u);
    Url* url = Url_create(u"file:///srv/self.html#part");
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(page, &root), 0u);
    Heap_setFailHook([](std::size_t) {
        if (!t_counted)
            return 0;
        const int n = ++g_allocations;
        return n == g_failAt.load() ? 1 : 0;
    });
    ErrorNumber err = Err_outOfMemory;
    for (int n = 1; n < 200 && err == Err_outOfMemory; ++n) {
        g_failAt = n;
        g_allocations = 0;
        t_counted = true;
        err = HtmlChildDocument_create(ctx, page, HtmlChild_frame, root, 0, 0, 0, 0, 0, url);
        t_counted = false;
        EXPECT_TRUE(err == Err_outOfMemory || err == Err_htmlFrameLoop) << "allocation " << n << ": " << err;
    }
    Heap_setFailHook(nullptr);
    EXPECT_EQ(err, Err_htmlFrameLoop);
    Umo_Node_release(page, root);
    Url_destroy(url);
    Url_destroy(own);
    closeAll();
}

// What the script host is asked to run while a page with frames loads.
struct ScriptLog {
    std::mutex lock;
    std::vector<std::pair<std::string, Umo_Document*>> scripts;
};
ScriptLog* g_scripts = nullptr;

ErrorNumber recordScript(EngineContext*, const char16_t* text, std::uint32_t length, Umo_Document* document)
{
    std::lock_guard<std::mutex> guard(g_scripts->lock);
    g_scripts->scripts.emplace_back(narrow(std::u16string(text, length).c_str()), document);
    return Err_none;
}

constexpr Umo_ScriptHooks k_recordingHost = {
    .detachDocument = nullptr, .runHandler = nullptr, .runScript = recordScript, .runTimer = nullptr};

// The node events a document's queue delivers (its own listener runs them).
struct NodeEventLog {
    std::mutex lock;
    std::vector<Umo_NodeEvent> seen;
    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* log = static_cast<NodeEventLog*>(data);
        std::lock_guard<std::mutex> guard(log->lock);
        log->seen.push_back(*static_cast<const Umo_NodeEvent*>(event->payload));
    }
};

// A page from a real server on 127.0.0.1 with an inline frame and a frame
// whose source is a script: the frame's request goes through the
// navigation rules, so the server sees the page's address as the referrer;
// the frame's element gets its load event in the page once the framed page
// has loaded; the script source runs in the frame's own document and loads
// nothing.
TEST_F(Objects, FramesAskForTheirPageAsTheDocumentTheyShow)
{
    httptest::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/www/dir");
    std::ofstream(dir.path() + "/www/dir/frame.html") << "<p>framed</p>";
    const int port = httptest::freePort();
    httptest::ServerProcess server;
    const std::string log = dir.path() + "/requests.log";
    ASSERT_TRUE(server.start({NIMBO_PYTHON3, NIMBO_REFERRER_SERVER_SCRIPT, std::to_string(port), dir.path() + "/www",
                              log},
                             port, dir.path() + "/server.log"))
        << httptest::readFile(dir.path() + "/server.log");
    ScriptLog scripts;
    g_scripts = &scripts;
    ASSERT_EQ(Umo_registerScript(ctx, &k_recordingHost), 0u);
    loadFrames = true;

    Umo_Document* doc = newDocument();
    NodeEventLog events;
    ASSERT_EQ(EventQueue_addListener(ctx, doc->events, EventType_nodeEvent, NodeEventLog::listener, &events), 0u);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/dir/";
    std::string dump = parse(doc, "<p><iframe src=frame.html></iframe><iframe src='javascript:frameRan(1)'></iframe>",
                             (base + "page.html").c_str());
    EXPECT_EQ(countOf(dump, "(node)"), 2u) << dump;
    {
        std::lock_guard<std::mutex> guard(scripts.lock);
        ASSERT_EQ(scripts.scripts.size(), 1u);
        EXPECT_EQ(scripts.scripts[0].first, "frameRan(1)");
        EXPECT_NE(scripts.scripts[0].second, doc) << "the script runs in the frame's document";
        EXPECT_NE(scripts.scripts[0].second, nullptr);
    }
    std::vector<Request> seen = drained(1);
    ASSERT_EQ(seen.size(), 1u) << "a script source asks for no page";
    EXPECT_EQ(seen[0].url, base + "frame.html");
    EXPECT_EQ(seen[0].referrer, base + "page.html");

    // The framed page loads from the server, which saw the referrer, and its
    // element hears of it.
    Umo_Node* frameElement = nullptr;
    bool heard = false;
    for (int i = 0; i < 1000 && !heard; ++i) {
        (void)UiLoop_runOnce(loop, 10);
        std::lock_guard<std::mutex> guard(events.lock);
        for (const Umo_NodeEvent& e : events.seen)
            if (e.input.word[Umo_Input_class] == Umo_InputClass_control &&
                e.input.word[Umo_Input_code] == Umo_Event_onload) {
                heard = true;
                frameElement = e.target;
            }
    }
    EXPECT_TRUE(heard) << "the frame element's load event";
    ASSERT_NE(frameElement, nullptr);
    EXPECT_NE(Umo_Group_subDocumentLink(frameElement), nullptr) << "the event is the frame element's";
    EXPECT_EQ(httptest::readFile(log), "/dir/frame.html " + base + "page.html\n");
    (void)EventQueue_removeListener(doc->events, EventType_nodeEvent, NodeEventLog::listener, &events);
    loadFrames = false;
    closeAll();
    g_scripts = nullptr;
}

TEST_F(Objects, UsemapPlacesAreasUnderTheImageFirstAreaOnTop)
{
    Umo_Document* doc = newDocument();
    std::string dump = parse(doc,
                             "<img src=pic.png usemap='#M'><img src=b.png usemap=m2>"
                             "<map name=m><area shape=rect coords='0,0,10,10' href=one.html title=One>"
                             "<area shape=default href=all.html><area shape=rect coords='10,10,20'>"
                             "<area shape=poly coords='0,0,10,0,10,10' href=tri.html></map>",
                             "file:///srv/map.html");
    // Four areas under the first image (default first, then the others from
    // the last to the first); the rectangle of three values has no path.
    std::size_t first = dump.find("img");
    std::size_t second = dump.find("img", first + 1);
    std::string firstImage = dump.substr(first, second - first);
    EXPECT_EQ(countOf(firstImage, "?"), 4u) << firstImage;
    EXPECT_EQ(countOf(firstImage, "(node)\n"), 1u + 3u) << firstImage;
    EXPECT_LT(firstImage.find("all.html"), firstImage.find("tri.html"));
    EXPECT_LT(firstImage.find("tri.html"), firstImage.find("one.html"));
    EXPECT_EQ(dump.substr(second).find(".html"), std::string::npos) << "m2 names no map";
    closeAll();
}

// ---------------------------------------------------------------------------
// Serialiser

TEST_F(Objects, SerialiserEscapesTextAndAttributes)
{
    Umo_Document* doc = newDocument();
    parse(doc, "<p title=\"a'b&amp;c\">x &lt;b&gt; &amp; y</p><p>a<b>b</b></p><div></div><br>",
          "file:///srv/s.html");
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(doc, &root), 0u);
    Umo_Node* section = Umo_Node_firstChildLink(root);
    char16_t* text = nullptr;
    ASSERT_EQ(HtmlSerialise_markup(doc, section, &text), 0u);
    EXPECT_EQ(narrow(text), "<p title='a&#39;b&amp;c'>x &lt;b&gt; &amp; y</p><p>a<b>b</b></p><div></div><br />");
    Heap_free(text);
    ASSERT_EQ(HtmlSerialise_text(doc, section, &text), 0u);
    EXPECT_EQ(narrow(text), "x <b> & yab");
    Heap_free(text);
    // From the second p: its content only.
    Umo_Node* second = Umo_Node_nextLink(Umo_Node_firstChildLink(section));
    ASSERT_EQ(HtmlSerialise_markup(doc, second, &text), 0u);
    EXPECT_EQ(narrow(text), "a<b>b</b>");
    Heap_free(text);
    // Attribute queries: title as stored, href and unknown names never.
    Umo_Node* p = Umo_Node_firstChildLink(section);
    char16_t* value = nullptr;
    ASSERT_EQ(HtmlImport_attribute(doc, p, u"TITLE", 5, &value), 0u);
    EXPECT_EQ(narrow(value), "a'b&c");
    Heap_free(value);
    ASSERT_EQ(HtmlImport_attribute(doc, p, u"href", 4, &value), 0u);
    EXPECT_EQ(value, nullptr);
    ASSERT_EQ(HtmlImport_attribute(doc, p, u"nonsense", 8, &value), 0u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(HtmlImport_attribute(doc, nullptr, u"title", 5, &value), Err_badArgument);
    // Markup parsed into the first p through the importer's slot replaces
    // nothing by itself: it is appended, and written back the same.
    Importer record{};
    ASSERT_EQ(HtmlImport_register(ctx, &record, nullptr), 0u);
    Umo_Node_addRef(doc, p);  // closed elements hold no reference of their own
    ASSERT_EQ(Umo_Group_discardChildren(doc, p), 0u);
    const char16_t fragment[] = u"x<i>&lt;y</i>";
    ASSERT_EQ(record.parseInto(ctx, &record, doc, p, fragment, 13), 0u);
    ASSERT_EQ(HtmlSerialise_markup(doc, p, &text), 0u);
    EXPECT_EQ(narrow(text), "x<i>&lt;y</i>");
    Heap_free(text);
    ASSERT_EQ(record.setText(ctx, &record, doc, p, u"<z>", 3), 0u);
    ASSERT_EQ(HtmlSerialise_markup(doc, p, &text), 0u);
    EXPECT_EQ(narrow(text), "x<i>&lt;y</i>&lt;z&gt;");
    Heap_free(text);
    Umo_Node_release(doc, p);
    record.release(ctx, &record);
    Umo_Node_release(doc, root);
    closeAll();
}

// Attribute properties written back as text: through the document's
// property formatter, the attribute keyword table, and a flag by its name.
TEST(HtmlAttrWriteBack, PropertiesBecomeAttributeText)
{
    struct Case {
        std::uint32_t id;
        std::uint16_t type;
        std::intptr_t data;
        const char* text;  // null: none
    };
    const Case cases[] = {
        {HtmlAttrId_colspan, UmoType_integer, 2, "2"},
        {HtmlAttrId_width, UmoType_length, (120 << 16) / 96, "120px"},
        {HtmlAttrId_width, UmoType_percent, 50 << 16, "50.00%"},
        {HtmlAttrId_width, UmoType_em, 5 << 15, "2.50Em"},
        {HtmlAttrId_bgcolor, UmoType_colour, 0xFF0000FF, "#ff0000"},
        {HtmlAttrId_checked, HtmlAttrId_checked, 0, "checked"},     // a flag: its own id as type
        {HtmlAttrId_align, HtmlAttrId_align, 0, "align"},
        {HtmlAttrId_align, 45, 0, "left"},                           // a keyword of the table
        {HtmlAttrId_frame, 22, 0, "1"},
        {HtmlAttrId_width, UmoType_inches, 3 << 15, "1.50in"},
        {HtmlAttrId_frame, UmoType_none, 0, nullptr},                // a placeholder row
        {HtmlAttrId_frame, 6, 0, nullptr},
        {HtmlAttrId_frame, 18, 0, nullptr},                          // no row
        {HtmlAttrId_valign, HtmlAttrId_valign, 0, "valign"},
    };
    for (const Case& c : cases) {
        Umo_Property p{};
        Umo_Property_setValue(&p, c.id, c.type, c.data);
        char16_t* text = HtmlAttr_valueText(&p);
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr) << c.id << " " << c.type;
        else
            EXPECT_EQ(narrow(text), c.text) << c.id << " " << c.type;
        Heap_free(text);
    }
    Umo_Property href{};
    Umo_Property_set(&href, HtmlAttrId_href, 0);
    char16_t* name = HtmlAttr_nameOfProperty(&href);
    EXPECT_EQ(narrow(name), "href");
    Heap_free(name);
    Umo_Property none{};
    Umo_Property_set(&none, 0, 0);
    EXPECT_EQ(HtmlAttr_nameOfProperty(&none), nullptr);
    EXPECT_EQ(HtmlAttr_keywordOfProperty(nullptr), nullptr);
    Umo_Property placeholder{};
    Umo_Property_set(&placeholder, HtmlAttrId_frame, 5);
    char16_t* word = HtmlAttr_keywordOfProperty(&placeholder);
    EXPECT_EQ(narrow(word), "None");
    Heap_free(word);
}

// Real pages: parsed, written back and parsed again give the same tree.
class RoundTrip : public Objects, public ::testing::WithParamInterface<PageCase> {};

TEST_P(RoundTrip, SerialisedPageParsesIntoTheSameTree)
{
    std::string page;
    ASSERT_TRUE(readFile(GetParam().path, &page)) << GetParam().path;
    Umo_Document* doc = newDocument();
    HtmlLoadSettings settings{};
    settings.defaultCharset = Charset_utf8;
    std::string first = parse(doc, page, "file:///srv/page.html", &settings);
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_getRoot(doc, &root), 0u);
    char16_t* markup = nullptr;
    ASSERT_EQ(HtmlSerialise_markup(doc, Umo_Node_firstChildLink(root), &markup), 0u);
    ASSERT_NE(markup, nullptr);
    // As UTF-8 bytes.
    std::string bytes;
    for (const char16_t* c = markup; *c != 0; ++c) {
        char32_t u = *c;
        if (u >= 0xD800 && u < 0xDC00 && c[1] >= 0xDC00 && c[1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (*++c - 0xDC00);
        if (u < 0x80) {
            bytes += static_cast<char>(u);
        } else if (u < 0x800) {
            bytes += static_cast<char>(0xC0 | (u >> 6));
            bytes += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            bytes += static_cast<char>(0xE0 | (u >> 12));
            bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (u >> 18));
            bytes += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    Heap_free(markup);
    Umo_Node_release(doc, root);
    Umo_Document* again = newDocument();
    std::string second = parse(again, bytes, "file:///srv/page.html", &settings);
    // The title and character set are not markup of the section; text
    // split in two by a comment (comments are not kept) reads back as one.
    auto body = [](const std::string& dump) {
        std::istringstream in(dump.substr(dump.find("nimbosection")));
        std::string line, out, previous;
        while (std::getline(in, line)) {
            std::size_t indent = line.find_first_not_of(' ');
            bool text = indent != std::string::npos && line[indent] == '"';
            std::size_t previousIndent = previous.find_first_not_of(' ');
            if (text && previousIndent == indent && !previous.empty() && previous[indent] == '"') {
                previous = previous.substr(0, previous.size() - 1) + line.substr(indent + 1);
                continue;
            }
            if (!previous.empty())
                out += previous + "\n";
            previous = line;
        }
        return out + previous + "\n";
    };
    if (body(second) != body(first)) {
        std::string base = std::string("/tmp/") + GetParam().id + "-roundtrip";
        std::ofstream(base + "-first.tree", std::ios::binary) << body(first);
        std::ofstream(base + "-second.tree", std::ios::binary) << body(second);
        std::ofstream(base + ".html", std::ios::binary) << bytes;
        ADD_FAILURE() << "the page written back parses into another tree; see " << base << "-*.tree";
    }
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RoundTrip,
    ::testing::Values(PageCase{"apache-bind", "/usr/share/doc/apache2-doc/manual/en/bind.html"},
                      PageCase{"apache-htaccess", "/usr/share/doc/apache2-doc/manual/en/howto/htaccess.html"},
                      PageCase{"apache-index", "/usr/share/doc/apache2-doc/manual/index.html"},
                      PageCase{"python-tutorial-introduction",
                               "/usr/share/doc/python3.11/html/tutorial/introduction.html"},
                      PageCase{"python-index", "/usr/share/doc/python3.11/html/index.html"}),
    pageCaseName);

}  // namespace
