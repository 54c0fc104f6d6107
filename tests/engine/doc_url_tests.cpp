// Document URLs and base URLs, link URLs of groups with their flag, what the
// stream layer reports, the kept source, handler text and the frame that
// shows a document.
#include <fstream>
#include <string>

#include "tests/engine/document/docprops_fixture.h"
#include "tests/engine/document/engine_fixture.h"
#include "engine/document/doc_props.h"
#include "engine/engine.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node_ref.h"
#include "engine/document/document_internal.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/url_guard.h"
#include "net/doc_kind.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

UrlPtr url(const char16_t* text)
{
    return UrlPtr(Url_create(text));
}

std::string text(const Url* u)
{
    char* t = u != nullptr ? Url_toUtf8(u, 31) : nullptr;
    std::string out = t != nullptr ? t : "(null)";
    Heap_free(t);
    return out;
}

class DocUrlTest : public DocFixtureOn<EngineFixture> {
protected:
    Umo_Node* group(Umo_Node* parent = nullptr)
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent != nullptr ? parent : root, Umo_Insert_lastChild, 5, &g), 0u);
        return g;
    }
    std::string linkOf(Umo_Node* g)
    {
        Url* link = nullptr;
        EXPECT_EQ(Umo_Group_getLinkUrl(doc, g, &link), 0u);
        std::string out = text(link);
        Url_destroy(link);
        return out;
    }
    std::string resolved(const char16_t* relative)
    {
        Url* out = nullptr;
        UrlPtr rel = url(relative);
        EXPECT_EQ(Umo_Document_resolveUrl(doc, rel.get(), &out), 0u);
        std::string t = text(out);
        Url_destroy(out);
        return t;
    }
};

TEST_F(DocUrlTest, UrlAndBaseUrlRoundTrip)
{
    // Neither URL yet: the base is missing and resolving gives a clone.
    Url* got = reinterpret_cast<Url*>(1);
    EXPECT_EQ(Umo_Document_getBaseUrl(doc, &got), Err_outOfMemory);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(resolved(u"pics/a.png"), "pics/a.png");

    UrlPtr page = url(u"http://127.0.0.1:8080/docs/index.html?q=1");
    ASSERT_EQ(Umo_Document_setUrl(doc, page.get()), 0u);
    ASSERT_EQ(Umo_Document_getUrl(doc, &got), 0u);
    EXPECT_NE(got, page.get());
    EXPECT_TRUE(Url_equals(got, page.get()));
    Url_destroy(got);
    ASSERT_EQ(Umo_Document_getBaseUrl(doc, &got), 0u);  // the URL stands in for the base
    EXPECT_TRUE(Url_equals(got, page.get()));
    Url_destroy(got);
    EXPECT_EQ(resolved(u"pics/a.png"), "http://127.0.0.1:8080/docs/pics/a.png");

    UrlPtr base = url(u"http://127.0.0.1:8080/static/");
    ASSERT_EQ(Umo_Document_setBaseUrl(doc, base.get()), 0u);
    ASSERT_EQ(Umo_Document_getBaseUrl(doc, &got), 0u);
    EXPECT_TRUE(Url_equals(got, base.get()));
    Url_destroy(got);
    EXPECT_EQ(resolved(u"pics/a.png"), "http://127.0.0.1:8080/static/pics/a.png");
    ASSERT_EQ(Umo_Document_getUrl(doc, &got), 0u);  // the URL itself is unchanged
    EXPECT_TRUE(Url_equals(got, page.get()));
    Url_destroy(got);

    // A made URL carries the document as referrer with its load flags.
    Url* made = nullptr;
    UrlPtr rel = url(u"next.html");
    ASSERT_EQ(Umo_Document_makeUrl(doc, rel.get(), &made), 0u);
    EXPECT_EQ(text(made), "http://127.0.0.1:8080/static/next.html");
    ASSERT_NE(Url_getReferrer(made), nullptr);
    EXPECT_STREQ(Url_getReferrer(made), "http://127.0.0.1:8080/docs/index.html?q=1");
    Url_destroy(made);

    // Clearing both gives the empty state back.
    ASSERT_EQ(Umo_Document_setBaseUrl(doc, nullptr), 0u);
    ASSERT_EQ(Umo_Document_setUrl(doc, nullptr), 0u);
    EXPECT_EQ(Umo_Document_getBaseUrl(doc, &got), Err_outOfMemory);
    EXPECT_EQ(Umo_Document_getUrl(doc, &got), 0u);
    EXPECT_EQ(got, nullptr);
}

// URL setters and makers with the 1st, 2nd, ... allocation failing return 1
// and leave the heap as they found it.
TEST_F(DocUrlTest, UrlsUnderAllocationFailureLeaveNothing)
{
    UrlPtr page = url(u"http://127.0.0.1/a/b.html?x=1#top");
    UrlPtr rel = url(u"../c/d.html");
    Umo_Node* g = group();
    auto op = [&]() -> unsigned {
        ErrorNumber err = Umo_Document_setUrl(doc, page.get());
        Url* made = nullptr;
        if (err == 0)
            err = Umo_Document_makeUrl(doc, rel.get(), &made);
        Url_destroy(made);
        if (err == 0)
            err = Umo_Document_setBaseUrl(doc, page.get());
        if (err == 0)
            err = Umo_Group_putLinkUrl(doc, g, rel.get(), 1);
        // Back to the start whatever happened.
        (void)Umo_Group_putLinkUrl(doc, g, nullptr, 0);
        (void)Umo_Document_setBaseUrl(doc, nullptr);
        (void)Umo_Document_setUrl(doc, nullptr);
        return err;
    };
    ASSERT_EQ(op(), 0u);  // once without failures: lazily made records are in place
    long failing = AllocFailure_loop(op);
    EXPECT_GT(failing, 0);
    Umo_Node_release(doc, g);
}

TEST_F(DocUrlTest, ANewBaseResolvesStoredLinksAgain)
{
    Umo_Node* a = group();
    Umo_Node* b = group(a);  // nested: the walk reaches every group
    Umo_Node* c = group();
    UrlPtr relative = url(u"img/logo.png");
    UrlPtr absolute = url(u"http://127.0.0.1/fixed.html");
    ASSERT_EQ(Umo_Group_setLinkUrl(doc, b, relative.get()), 0u);
    ASSERT_EQ(Umo_Group_setLinkUrl(doc, c, absolute.get()), 0u);
    EXPECT_EQ(linkOf(b), "img/logo.png");
    EXPECT_EQ(linkOf(a), "(null)");

    UrlPtr base = url(u"http://127.0.0.1/site/");
    ASSERT_EQ(Umo_Document_setBaseUrl(doc, base.get()), 0u);
    EXPECT_EQ(linkOf(b), "http://127.0.0.1/site/img/logo.png");
    EXPECT_EQ(linkOf(c), "http://127.0.0.1/fixed.html");
    EXPECT_EQ(linkOf(a), "(null)");
    for (Umo_Node* g : {a, b, c})
        Umo_Node_release(doc, g);
}

// The link provider hook sees the link resolved against the document and
// decides the flag; copying attributes copies link and flag.
struct ProviderLog {
    static inline std::string seen;
    static ErrorNumber provide(EngineContext*, const Url* link, std::uint32_t* value)
    {
        seen = text(link);
        *value = seen.find("/video/") != std::string::npos ? 7 : 0;
        return 0;
    }
};

TEST_F(DocUrlTest, LinkUrlFlagAndCopy)
{
    Umo_Node* g = group();
    UrlPtr clip = url(u"video/clip.mp4");
    ASSERT_EQ(Umo_Group_setLinkUrl(doc, g, clip.get()), 0u);
    EXPECT_EQ(Umo_Group_getLinkFlagRaw(g), 0u);  // no hook: flag 0

    UrlPtr page = url(u"http://127.0.0.1/media/");
    ASSERT_EQ(Umo_Document_setUrl(doc, page.get()), 0u);
    ctx->providerHook = static_cast<EngineProviderHook*>(Heap_calloc(1, sizeof(EngineProviderHook)));
    ctx->providerHook->provide = ProviderLog::provide;
    g->flags &= ~Umo_NodeFlag_changed;
    ASSERT_EQ(Umo_Group_setLinkUrl(doc, g, clip.get()), 0u);
    EXPECT_EQ(ProviderLog::seen, "http://127.0.0.1/media/video/clip.mp4");
    EXPECT_EQ(Umo_Group_getLinkFlagRaw(g), 1u);
    EXPECT_TRUE(Umo_Node_isChanged(g));
    EXPECT_EQ(linkOf(g), "video/clip.mp4");  // stored as given

    Umo_Node* copy = group();
    ASSERT_EQ(Umo_Group_copyAttributes(doc, g, copy), 0u);
    EXPECT_EQ(linkOf(copy), "video/clip.mp4");
    EXPECT_EQ(Umo_Group_getLinkFlagRaw(copy), 1u);
    // A group without a link copied onto one with a link clears it.
    Umo_Node* plain = group();
    ASSERT_EQ(Umo_Group_copyAttributes(doc, plain, copy), 0u);
    EXPECT_EQ(linkOf(copy), "(null)");
    EXPECT_EQ(Umo_Group_getLinkFlagRaw(copy), 0u);

    Umo_Node* textNode = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &textNode, u"x", 1), 0u);
    Url* none = nullptr;
    EXPECT_EQ(Umo_Group_getLinkUrl(doc, textNode, &none), Err_umoNotGroup);
    EXPECT_EQ(Umo_Group_setLinkUrl(doc, textNode, clip.get()), Err_umoNotGroup);
    Engine_freeProviderHook(ctx);
    for (Umo_Node* n : {g, copy, plain, textNode})
        Umo_Node_release(doc, n);
}

TEST_F(DocUrlTest, HandlersFormatAsAttributes)
{
    Umo_Node* g = group();
    EXPECT_EQ(Umo_Group_formatHandlers(doc, g), nullptr);
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 20, 0, nullptr, u"go('a')", 7, 1, Umo_AddHandler_append), 0u);
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 8, 0, nullptr, u"x&&y", 4, 2, Umo_AddHandler_append), 0u);
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 0, 0, nullptr, nullptr, 0, 3, Umo_AddHandler_append), 0u);
    char16_t* out = Umo_Group_formatHandlers(doc, g);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out), u" onclick='go(&#39;a&#39;)' onfocus='x&amp;&amp;y' onload=''");
    Heap_free(out);
    Umo_Node_release(doc, g);
}

TEST_F(DocUrlTest, StreamInformationAndTheKeptSource)
{
    std::string path = folders.path("home") + "/page.txt";
    std::ofstream(path) << std::string(1234, 'z');
    Url* file = nullptr;
    ASSERT_EQ(Url_fromSystemPath(path.c_str(), &file), 0u);
    VfsHandle* stream = nullptr;
    ASSERT_EQ(Vfs_open(file, VfsOpen_read, &stream, nullptr, ctx), 0u);
    ASSERT_EQ(Umo_Document_setUrlFromStream(doc, stream), 0u);
    Url* got = nullptr;
    ASSERT_EQ(Umo_Document_getUrl(doc, &got), 0u);
    EXPECT_TRUE(Url_equals(got, file));
    Url_destroy(got);

    // The file scheme knows size and type but not the date (771: none).
    ASSERT_EQ(Umo_Document_takeStreamInfo(doc, stream), 0u);
    std::uint64_t size = 0;
    std::uint32_t date = 0;
    char16_t* mime = nullptr;
    std::uint32_t mimeKind = 0;
    ASSERT_EQ(Umo_Document_getContentSize(doc, &size), 0u);
    ASSERT_EQ(Umo_Document_getContentDate(doc, &date), 0u);
    ASSERT_EQ(Umo_Document_getMimeType(doc, &mime, &mimeKind), 0u);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(date, 0xFFFFFFFFu);
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(std::u16string(mime), u"text/plain");
    Heap_free(mime);
    // A file is no secure connection: the scheme's answer comes back.
    EXPECT_EQ(Umo_Document_takeSecurityInfo(doc, stream), Err_vfsBadControl);

    // A type the document already has stays.
    ASSERT_EQ(Umo_Document_setMimeType(doc, u"text/html", 3), 0u);
    ASSERT_EQ(Umo_Document_takeStreamInfo(doc, stream), 0u);
    ASSERT_EQ(Umo_Document_getMimeType(doc, &mime, &mimeKind), 0u);
    EXPECT_EQ(std::u16string(mime), u"text/html");
    EXPECT_EQ(mimeKind, 3u);
    Heap_free(mime);

    // The kept source is the document's: a second one closes the first, the
    // close closes the last (the leak checkers would see either left open).
    VfsHandle* copy = nullptr;
    ASSERT_EQ(Vfs_open(file, VfsOpen_read, &copy, nullptr, ctx), 0u);
    ASSERT_EQ(Umo_Document_keepSource(doc, copy), 0u);
    ASSERT_EQ(Umo_Document_keepSource(doc, stream), 0u);
    EXPECT_EQ(doc->keptSource, stream);
    Url_destroy(file);
}

// An import's start sets the URL, importer, MIME type, stream information,
// kind and flags in one step; what it is not given stays as it was.
TEST_F(DocUrlTest, TheImportStartSetsItsRecordWhole)
{
    std::string path = folders.path("home") + "/start.txt";
    std::ofstream(path) << std::string(321, 'q');
    Url* file = nullptr;
    ASSERT_EQ(Url_fromSystemPath(path.c_str(), &file), 0u);
    VfsHandle* stream = nullptr;
    ASSERT_EQ(Vfs_open(file, VfsOpen_read, &stream, nullptr, ctx), 0u);

    // The load job's part: URL, importer and type.
    Importer importer{};
    Umo_ImportStart job;
    job.url = file;
    job.importer = &importer;
    job.mimeType = u"text/html";
    ASSERT_EQ(Umo_Document_beginImport(doc, &job), 0u);
    Url* got = nullptr;
    ASSERT_EQ(Umo_Document_getUrl(doc, &got), 0u);
    EXPECT_TRUE(Url_equals(got, file));
    Url_destroy(got);
    EXPECT_EQ(doc->importer, &importer);
    char16_t* mime = nullptr;
    std::uint32_t mimeKind = 0;
    ASSERT_EQ(Umo_Document_getMimeType(doc, &mime, &mimeKind), 0u);
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(std::u16string(mime), u"text/html");
    EXPECT_EQ(mimeKind, Vfs_kindFromMimeType(u"text/html", 9));
    Heap_free(mime);

    // The importer's part: the stream's size, date and final URL, the kind
    // and flags; the document's type stays (the stream says text/plain).
    ASSERT_EQ(Umo_Document_setUrl(doc, nullptr), 0u);
    Umo_ImportStart import;
    import.stream = stream;
    import.urlFromStream = true;
    import.kind = Umo_DocKind_html;
    import.flags = Umo_DocFlag_reflowable;
    ASSERT_EQ(Umo_Document_beginImport(doc, &import), 0u);
    ASSERT_EQ(Umo_Document_getUrl(doc, &got), 0u);
    EXPECT_TRUE(Url_equals(got, file));
    Url_destroy(got);
    std::uint64_t size = 0;
    std::uint32_t date = 0;
    ASSERT_EQ(Umo_Document_getContentSize(doc, &size), 0u);
    ASSERT_EQ(Umo_Document_getContentDate(doc, &date), 0u);
    EXPECT_EQ(size, 321u);
    EXPECT_EQ(date, 0xFFFFFFFFu);
    EXPECT_EQ(Umo_Document_getKind(doc), Umo_DocKind_html);
    EXPECT_TRUE(Umo_Document_hasFlags(doc, Umo_DocFlag_reflowable));
    EXPECT_EQ(doc->importer, &importer);
    ASSERT_EQ(Umo_Document_getMimeType(doc, &mime, &mimeKind), 0u);
    EXPECT_EQ(std::u16string(mime), u"text/html");
    Heap_free(mime);

    // A document without a type takes the stream's.
    ASSERT_EQ(Umo_Document_setMimeType(doc, nullptr, 0), 0u);
    ASSERT_EQ(Umo_Document_beginImport(doc, &import), 0u);
    ASSERT_EQ(Umo_Document_getMimeType(doc, &mime, &mimeKind), 0u);
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(std::u16string(mime), u"text/plain");
    Heap_free(mime);
    EXPECT_EQ(Umo_Document_beginImport(nullptr, &import), Err_nullArgument);
    (void)Vfs_close(stream);
    Url_destroy(file);
}

TEST_F(DocUrlTest, TheFrameThatShowsADocument)
{
    // A top-level document has no frame node and no frame element.
    Umo_Node* node = reinterpret_cast<Umo_Node*>(1);
    Umo_Document* parent = reinterpret_cast<Umo_Document*>(1);
    ASSERT_EQ(Umo_Document_getFrameNode(doc, &node), 0u);
    EXPECT_EQ(node, nullptr);
    ASSERT_EQ(Umo_Document_getFrameElement(doc, &parent, &node), 0u);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(Umo_Document_getFrameElement(doc, nullptr, &node), Err_nullArgument);

    Umo_Document* child = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, nullptr), 0u);
    Umo_Node* iframe = group();
    Umo_Node* frame = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, iframe, Umo_Insert_lastChild, &frame, child, 0x10000, 0, 0, 0x10000, 0,
                                         0, 0, 0),
              0u);
    std::uint32_t frameRefs = Umo_Node_refCount(frame);
    ASSERT_EQ(Umo_Document_getFrameNode(child, &node), 0u);
    EXPECT_EQ(node, frame);
    EXPECT_EQ(Umo_Node_refCount(frame), frameRefs + 1);
    Umo_Node_release(doc, node);

    ASSERT_EQ(Umo_Document_getFrameElement(child, &parent, &node), 0u);
    EXPECT_EQ(parent, doc);
    EXPECT_EQ(node, iframe);
    Umo_Node_release(parent, node);
    Umo_Document_close(parent);

    // Once the frame shows another document, the child has no frame node.
    Umo_Document* other = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &other, nullptr), 0u);
    ASSERT_EQ(Umo_Document_setFrameDocument(ctx, doc, frame, other, 0, 0), 0u);
    ASSERT_EQ(Umo_Document_getFrameNode(child, &node), 0u);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(Umo_Node_refCount(frame), frameRefs);

    // A removed frame element gives 1537.
    NodeRef ref{};
    ASSERT_EQ(NodeRef_ofFrameElement(other, &ref), 0u);
    EXPECT_TRUE(NodeRef_isKind(&ref, NodeRef_node));
    NodeRef copy{};
    ASSERT_EQ(NodeRef_copy(&ref, &copy), 0u);
    EXPECT_EQ(copy.node, iframe);
    NodeRef_release(&copy);
    NodeRef_release(&ref);
    ASSERT_EQ(Umo_Node_remove(doc, iframe), 0u);  // drops our reference: the element dies
    EXPECT_EQ(NodeRef_ofFrameElement(other, &ref), Err_umoNodeDead);
    Umo_Node_release(doc, frame);

    // A frame element in the tree that nothing references (a count of 0, as
    // the parser leaves them) is still the frame's element: "_parent" and
    // "_self" targets of a framed page rely on it.
    Umo_Document* third = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &third, nullptr), 0u);
    Umo_Node* quiet = group();
    Umo_Node* quietFrame = nullptr;
    ASSERT_EQ(Umo_Node_createSubDocument(doc, quiet, Umo_Insert_lastChild, &quietFrame, third, 0x10000, 0, 0, 0x10000,
                                         0, 0, 0, 0),
              0u);
    Umo_Node_release(doc, quietFrame);
    Umo_Node_release(doc, quiet);
    ASSERT_EQ(Umo_Node_refCount(quiet), 0u);
    ASSERT_EQ(NodeRef_ofFrameElement(third, &ref), 0u);
    EXPECT_TRUE(NodeRef_isKind(&ref, NodeRef_node));
    EXPECT_EQ(ref.node, quiet);
    NodeRef_release(&ref);
    Umo_Document_close(third);
    Umo_Document_close(other);
    Umo_Document_close(child);
}

}  // namespace
