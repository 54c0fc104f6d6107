// MIME archives and the Mime scheme: the web archives made by Python's email
// package and by headless Chromium (tools/gen/gen_mhtml.py) serve their parts
// through bound URLs from every kind of source, part URLs and the root
// choice, URLs the archive lacks, a released source, and hostile archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "net/mime/mime.h"
#include "net/mime/mime_archive.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/ustr.h"
#include "tests/support/strings.h"
#include "tests/support/url_guard.h"

namespace {

// Opened in binary so the CRLF line ends that MIME parsing depends on arrive unchanged. A file
// that cannot be opened gives an empty string, not an error, so callers must check the content
// before relying on it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resolves the path against the working directory, because a file URL needs an absolute one.
// realpath allocates its result with malloc, so it goes back through std::free and not Heap_free.
// When the path does not resolve, the relative text is returned and the later open reports the
// failure.
std::string absolute(const char* relative)
{
    char* real = ::realpath(relative, nullptr);
    std::string out = real != nullptr ? real : relative;
    std::free(real);
    return out;
}

// Drops one reference instead of destroying the archive, so an ArchivePtr is one holder among
// possibly several. unique_ptr never calls this with null, which lets a failed open leave an empty
// pointer.
struct ArchiveDeleter {
    void operator()(MimeArchive* a) const { MimeArchive_release(a); }
};
using ArchivePtr = std::unique_ptr<MimeArchive, ArchiveDeleter>;

// Each test gets a fresh context with the platform layer, the file system and the Mime scheme set
// up in that order. The helpers open archives and turn results into strings, so an expectation can
// compare a success or an "error N" in the same way.
class MimeArchiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(Vfs_init(&ctx_), 0u);
        ASSERT_EQ(MimeArchive_registerScheme(&ctx_), 0u);
        ASSERT_EQ(MimeArchive_registerScheme(&ctx_), 0u);  // again: the same record
    }
    void TearDown() override
    {
        // Shut down in the reverse order of SetUp. Archives held in a test body's local pointers
        // are already released by then, since locals go out of scope before TearDown runs.
        Vfs_final(&ctx_);
        Pal_final(&ctx_);
    }

    // An archive over a copy of bytes in a memory stream (random access).
    ErrorNumber openBytes(const std::string& bytes, ArchivePtr* out)
    {
        // The extra byte keeps the allocation from being zero bytes long when the archive is
        // empty, a case the hostile table includes. The stream is still given the true size.
        void* copy = Heap_alloc(bytes.size() + 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_openMemory(copy, bytes.size(), 1, VfsOpen_read, &stream, nullptr, &ctx_);
        if (err != 0)
            return err;
        MimeArchive* a = nullptr;
        err = MimeArchive_open(&ctx_, stream, &a);
        // The pointer is handed over before the error is returned, so the caller sees what
        // MimeArchive_open left behind: null is expected on failure. The reset also releases any
        // archive *out held before, which lets a test reuse one pointer. When the stream itself
        // does not open, *out keeps its old value.
        out->reset(a);
        return err;
    }

    // An archive over a file opened with flags (17 seeks, 1 is read once).
    ErrorNumber openFile(const std::string& path, std::uint32_t flags, ArchivePtr* out)
    {
        UrlPtr url = TestUrl_parse("file://root" + absolute(path.c_str()));
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_open(url.get(), flags, &stream, nullptr, &ctx_);
        if (err != 0)
            return err;
        MimeArchive* a = nullptr;
        err = MimeArchive_open(&ctx_, stream, &a);
        out->reset(a);
        return err;
    }

    // The bytes of url bound to the archive, with the stream's MIME type and
    // character set as "type;charset" in *info; "error N" when it does not open.
    std::string read(MimeArchive* archive, const std::string& text, std::string* info = nullptr,
                     std::uint32_t* loadFlags = nullptr)
    {
        UrlPtr url = TestUrl_parse(text);
        // The binding is what ties the URL to this archive. Without it Vfs_open would treat the
        // text as an ordinary URL, and a "cid:" one would fail.
        Url_setBinding(url.get(), &archive->binding);
        VfsHandle* h = nullptr;
        ErrorNumber err = Vfs_open(url.get(), VfsOpen_read, &h, nullptr, &ctx_);
        if (err != 0)
            return "error " + std::to_string(err);
        // A missing answer becomes empty text, so a part with a type but no character set reads as
        // "image/png;". The semicolon is always there, and the expected strings must include it.
        if (info != nullptr) {
            VfsAnswer type{}, charset{};
            EXPECT_EQ(Vfs_control(h, VfsControl_mimeType, &type), 0u);
            EXPECT_EQ(Vfs_control(h, VfsControl_charset, &charset), 0u);
            *info = (type.text != nullptr ? TestStr_utf8(type.text) : "") + ";" +
                    (charset.text != nullptr ? TestStr_utf8(charset.text) : "");
        }
        // Pass loadFlags only for a URL the archive lacks: this branch also expects the final URL
        // to have lost its binding.
        if (loadFlags != nullptr) {
            const Url* final = nullptr;
            (void)Vfs_getFinalUrl(h, &final);
            *loadFlags = Url_getLoadFlags(final);
            EXPECT_EQ(final->binding, nullptr);
        }
        std::string out;
        // The window belongs to the stream, so its bytes are copied out before they are consumed.
        // Any length may come back, so the loop relies on n rather than on the requested count,
        // and only n of zero ends it.
        for (;;) {
            const std::uint8_t* window = nullptr;
            std::size_t n = 0;
            EXPECT_EQ(Vfs_read(h, 100, &window, &n), 0u);
            if (n == 0) {
                // Every read is paired with a consume, the empty one at the end included.
                EXPECT_EQ(Vfs_consume(h, 0), 0u);
                break;
            }
            out.append(reinterpret_cast<const char*>(window), n);
            EXPECT_EQ(Vfs_consume(h, n), 0u);
        }
        EXPECT_EQ(Vfs_close(h), 0u);
        return out;
    }

    // Gives the root's URL as text, or "error N" when no root is chosen. The URL comes back
    // already bound to the archive, so it could be opened as it is. The caller owns both the URL
    // and its text, hence the two releases.
    std::string rootUrl(MimeArchive* archive, const char* preferred = "text/html")
    {
        Url* url = nullptr;
        ErrorNumber err = MimeArchive_rootUrl(archive, &url, preferred, &ctx_);
        if (err != 0)
            return "error " + std::to_string(err);
        EXPECT_EQ(url->binding, &archive->binding);
        char* text = Url_toUtf8(url, UrlPart_whole);
        std::string out = text != nullptr ? text : "(null)";
        Heap_free(text);
        Url_destroy(url);
        return out;
    }

    EngineContext ctx_{};
};

// ---------------------------------------------------------------------------
// Archives made by real tools

struct ToolArchive {
    // A null URL field means the address is known only from the archive's own text, and the test
    // then builds it from the origin it finds there.
    const char* file;
    const char* root;
    const char* picture;  // the PNG's URL as the page names it
    const char* sheet;
    // In the "type;charset" form that read() puts in *info.
    const char* htmlInfo;
};

const ToolArchive k_toolArchives[] = {
    {"testdata/net/mhtml/python-page.mht", "http://archive.test/saved/index.html", "cid:picture@archive.test",
     "http://archive.test/saved/style.css", "text/html;utf-8"},
    {"testdata/net/mhtml/chromium-page.mht", nullptr, nullptr, nullptr, "text/html;"},
};

TEST_F(MimeArchiveTest, ToolArchivesServeTheirPartsFromEverySource)
{
    for (const ToolArchive& c : k_toolArchives) {
        SCOPED_TRACE(c.file);
        const std::string bytes = readFile(c.file);
        ASSERT_FALSE(bytes.empty());
        // Chromium names the parts by the address of the server that served the page.
        std::string origin = "http://archive.test/saved/";
        if (c.root == nullptr) {
            std::size_t at = bytes.find("Snapshot-Content-Location: ");
            ASSERT_NE(at, std::string::npos);
            at += std::strlen("Snapshot-Content-Location: ");
            origin = bytes.substr(at, bytes.find("index.html", at) - at);
        }
        const std::string root = c.root != nullptr ? c.root : origin + "index.html";
        const std::string picture = c.picture != nullptr ? c.picture : origin + "pic.png";
        const std::string sheet = c.sheet != nullptr ? c.sheet : origin + "style.css";

        // Lives outside the loop so that the bytes from the first source become the reference for
        // the other two.
        std::string pictureBytes;
        // Source 0 is a memory copy, 1 a file that can seek, and 2 a file read once from start to
        // end. All three must serve identical parts.
        for (int source = 0; source < 3; ++source) {
            SCOPED_TRACE(source);
            ArchivePtr archive;
            ErrorNumber err = source == 0   ? openBytes(bytes, &archive)
                              : source == 1 ? openFile(c.file, VfsOpen_read | VfsOpen_randomAccess, &archive)
                                            : openFile(c.file, VfsOpen_read, &archive);
            ASSERT_EQ(err, 0u);
            // A source that seeks is decoded when a part opens; one read once
            // keeps the decoded bodies.
            EXPECT_EQ(archive->decodeAtOpen, source == 2 ? 0 : 1);
            EXPECT_EQ(rootUrl(archive.get()), root);
            std::string info;
            const std::string html = read(archive.get(), root, &info);
            EXPECT_NE(html.find("<h1>Saved page</h1>"), std::string::npos) << html;
            EXPECT_NE(html.find("caf\xC3\xA9"), std::string::npos);  // quoted-printable decoded
            EXPECT_EQ(info, c.htmlInfo);
            const std::string png = read(archive.get(), picture, &info);
            // The eight-byte PNG signature holds both a CRLF and a lone LF, so a decoder that
            // altered line ends would already fail here.
            EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
            EXPECT_EQ(info, "image/png;");
            if (pictureBytes.empty())
                pictureBytes = png;
            EXPECT_EQ(png, pictureBytes);
            // Opening the same part twice gives the same bytes again.
            EXPECT_EQ(read(archive.get(), picture), png);
            EXPECT_NE(read(archive.get(), sheet, &info).find("p.note"), std::string::npos);
            // Only the nine characters of "text/css;" are compared, which leaves the character set
            // free to differ between the tools.
            EXPECT_EQ(info.substr(0, 9), "text/css;");
            // A fragment does not name another part.
            EXPECT_EQ(read(archive.get(), root + "#top"), html);
        }
    }
    // Both tools saved the same picture.
    ArchivePtr python, chromium;
    ASSERT_EQ(openBytes(readFile(k_toolArchives[0].file), &python), 0u);
    ASSERT_EQ(openBytes(readFile(k_toolArchives[1].file), &chromium), 0u);
    const std::string bytes = readFile(k_toolArchives[1].file);
    // This text also occurs inside a "Snapshot-Content-Location" header, and either match serves
    // because both values start with the same server address. The 18 used below is the length of
    // "Content-Location: ", so the origin starts right after it and stops before "index.html".
    std::size_t at = bytes.find("Content-Location: http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos);
    std::string origin = bytes.substr(at + 18, bytes.find("index.html", at) - at - 18);
    EXPECT_EQ(read(python.get(), "cid:picture@archive.test"), read(chromium.get(), origin + "pic.png"));
}

// ---------------------------------------------------------------------------
// Part URLs and the root

std::string message(const std::string& rootType, const std::string& parts)
{
    // The boundary is appended after rootType, so a caller can put more parameters in rootType,
    // such as "multipart/related; start=...". Every part must use the boundary b, as part() does.
    return "Content-Type: " + rootType + "; boundary=\"b\"\r\n\r\n" + parts + "--b--\r\n";
}

std::string part(const std::string& headers, const std::string& body)
{
    // Each header passed in must end with its own CRLF; the one added here is then the blank line
    // that closes the header block. The CRLF after the body is read back as part of it, so a body
    // "n3" comes out as "n3\r\n".
    return "--b\r\n" + headers + "\r\n" + body + "\r\n";
}

TEST_F(MimeArchiveTest, PartUrlsAndTheRootChoice)
{
    struct Case {
        const char* id;
        std::string bytes;
        // The type asked for when the archive does not decide by itself; null states no
        // preference.
        const char* preferred;
        const char* root;  // the root URL, or "error N"
    };
    // Left open at the end: each case adds its URL and the closing CRLF.
    const std::string loc = "Content-Type: text/html\r\nContent-Location: ";
    // The cases show what outranks what. A usable start parameter wins over part order, and a type
    // parameter wins over the preferred type: with type text/plain, the second part is chosen
    // although the first is HTML. That part has neither location nor Content-ID, so it is named by
    // its number, "cid:Nimbo2"; number 0 is the archive itself. A lone picture can still be the
    // root, but an unknown type or a location without a scheme gives an error.
    const Case cases[] = {
        {"first html part", message("multipart/related", part("Content-Type: image/png\r\n", "x") +
                                                            part(loc + "http://h/a.htm\r\n", "<p>a") +
                                                            part(loc + "http://h/b.htm\r\n", "<p>b")),
         "text/html", "http://h/a.htm"},
        {"start names the root by its Content-ID",
         message("multipart/related; start=\"<two>\"",
                 part(loc + "http://h/a.htm\r\n", "<p>a") +
                     part("Content-Type: text/html\r\nContent-ID: <two>\r\n", "<p>b")),
         "text/html", "cid:two"},
        {"start names the root by its location",
         message("multipart/related; start=\"http://h/b.htm\"",
                 part(loc + "http://h/a.htm\r\n", "<p>a") + part(loc + "http://h/b.htm\r\n", "<p>b")),
         "text/html", "http://h/b.htm"},
        {"type parameter", message("multipart/related; type=\"text/plain\"",
                                   part(loc + "http://h/a.htm\r\n", "<p>a") +
                                       part("Content-Type: text/plain\r\n", "plain")),
         "text/html", "cid:Nimbo2"},
        {"a start naming the archive itself is passed over",
         message("multipart/related; start=\"cid:Nimbo0\"", part(loc + "http://h/a.htm\r\n", "<p>a")), "text/html",
         "http://h/a.htm"},
        {"only a picture", message("multipart/related", part("Content-Type: image/gif\r\nContent-ID: <g>\r\n", "GIF")),
         "text/html", "cid:g"},
        {"a single part", "Content-Type: text/html\r\nContent-Location: http://h/one.htm\r\n\r\n<p>one", "text/html",
         "http://h/one.htm"},
        {"nested multipart", message("multipart/mixed",
                                     "--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n" + loc +
                                         "http://h/in.htm\r\n\r\n<p>in\r\n--c--\r\n"),
         nullptr, "http://h/in.htm"},
        {"no part of a known type", message("multipart/related", part("Content-Type: x/y\r\n", "?")), "text/html",
         "error 831"},
        {"a root without a scheme", message("multipart/related", part(loc + "page.htm\r\n", "<p>")), "text/html",
         "error 831"},
        {"a boundary the lines do not use", "Content-Type: multipart/related; boundary=zz\r\n\r\n" +
                                                part(loc + "http://h/a.htm\r\n", "<p>a") + "--b--\r\n",
         "text/html", "error 831"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ArchivePtr archive;
        // Opening succeeds for every case, even those without a usable root. That failure shows
        // only when the root is asked for.
        ASSERT_EQ(openBytes(c.bytes, &archive), 0u);
        EXPECT_EQ(rootUrl(archive.get(), c.preferred), c.root);
    }
    // Ties the number written in the table's "error 831" strings to the constant, so a renumbering
    // is noticed here.
    EXPECT_EQ(Err_vfsNoRootPart, 831u);

    // Part URLs: the location (encoded words decoded), the Content-ID without
    // its brackets, else the part number; a location with backslashes
    // matches forward slashes.
    ArchivePtr archive;
    ASSERT_EQ(openBytes(message("multipart/related",
                                part("Content-Location: =?utf-8?B?aHR0cDovL2gvw6kuaHRt?=\r\n", "e-acute") +
                                    part("Content-ID: <pic1>\r\n", "by id") + part("Content-Type: text/plain\r\n", "n3") +
                                    part("Content-Location: file:///C:\\saved\\a.gif\r\n", "gif")),
                        &archive),
              0u);
    // A body runs up to the boundary line: the line break before it is the body's.
    EXPECT_EQ(read(archive.get(), "http://h/\xC3\xA9.htm"), "e-acute\r\n");
    EXPECT_EQ(read(archive.get(), "cid:pic1"), "by id\r\n");
    EXPECT_EQ(read(archive.get(), "cid:Nimbo3"), "n3\r\n");
    EXPECT_EQ(read(archive.get(), "file:///C:/saved/a.gif"), "gif\r\n");
    char16_t* text = nullptr;
    // The first child is the first part in the archive. The text returned is the decoded location,
    // not the raw header, and the caller frees it.
    ASSERT_EQ(MimeArchive_partUrl(archive->root->firstChild, &text, &ctx_), 0u);
    EXPECT_EQ(TestStr_utf8(text), "http://h/\xC3\xA9.htm");
    Heap_free(text);
}

TEST_F(MimeArchiveTest, UrlsTheArchiveLacksOpenUnboundAndAReleasedSourceRefuses)
{
    ArchivePtr archive;
    ASSERT_EQ(openBytes(message("multipart/related", part("Content-Type: text/html\r\nContent-ID: <r>\r\n", "<p>r")),
                        &archive),
              0u);
    // Not in the archive: opened on its own scheme, marked to carry no cookies.
    std::uint32_t flags = 0;
    // The blank page is a single zero byte. It is built by count because a "\0" literal would
    // convert to a string of length zero.
    EXPECT_EQ(read(archive.get(), "about:blank", nullptr, &flags), std::string(1, '\0'));
    EXPECT_EQ(flags & UrlLoad_noCookies, UrlLoad_noCookies);
    // A "cid:" URL always goes to the archive; without one it cannot open.
    UrlPtr unbound = TestUrl_parse("cid:r");
    VfsHandle* h = nullptr;
    EXPECT_EQ(Vfs_open(unbound.get(), VfsOpen_read, &h, nullptr, &ctx_), Err_vfsCannotOpen);
    // Only reading is possible.
    UrlPtr bound = TestUrl_parse("cid:r");
    Url_setBinding(bound.get(), &archive->binding);
    EXPECT_EQ(Vfs_open(bound.get(), VfsOpen_write, &h, nullptr, &ctx_), Err_vfsNoOperation);
    // Binding checks, and the URL of the archive's source (a memory stream has none).
    EXPECT_EQ(MimeArchive_bindUrl(bound.get(), &ctx_), 1);
    UrlPtr other = TestUrl_parse("cid:nothing");
    Url_setBinding(other.get(), &archive->binding);
    EXPECT_EQ(MimeArchive_bindUrl(other.get(), &ctx_), 0);
    EXPECT_EQ(other->binding, nullptr);
    const Url* source = nullptr;
    EXPECT_EQ(Vfs_getBoundUrl(&ctx_, bound.get(), &source), 0u);
    EXPECT_EQ(source, nullptr);
    // A stream of a part outlives the opener's reference through its URL.
    ASSERT_EQ(Vfs_open(bound.get(), VfsOpen_read, &h, nullptr, &ctx_), 0u);
    MimeArchive* kept = archive.get();
    // This second reference keeps the archive alive after reset drops the first, so the open after
    // the source's release meets a live archive that refuses rather than a destroyed one. The
    // stream opened before the release must still close without error.
    MimeArchive_addRef(kept);
    archive.reset();
    Vfs_releaseSource(&ctx_, bound.get());
    EXPECT_EQ(Vfs_close(h), 0u);
    // Once the source is released no part opens, kept bodies included.
    EXPECT_EQ(Vfs_open(bound.get(), VfsOpen_read, &h, nullptr, &ctx_), Err_vfsCannotOpen);
    MimeArchive_release(kept);
}

TEST_F(MimeArchiveTest, FileArchiveKnowsItsSourceUrl)
{
    ArchivePtr archive;
    ASSERT_EQ(openFile(k_toolArchives[0].file, VfsOpen_read | VfsOpen_randomAccess, &archive), 0u);
    UrlPtr url = TestUrl_parse("cid:picture@archive.test");
    Url_setBinding(url.get(), &archive->binding);
    const Url* source = nullptr;
    ASSERT_EQ(Vfs_getBoundUrl(&ctx_, url.get(), &source), 0u);
    ASSERT_NE(source, nullptr);
    char* text = Url_toUtf8(source, UrlPart_whole);
    // An archive opened from a file reports that file's URL as its source, unlike the memory
    // stream above, which reports null.
    EXPECT_EQ(std::string(text), "file://root" + absolute(k_toolArchives[0].file));
    Heap_free(text);
}

// ---------------------------------------------------------------------------
// Hostile archives

TEST_F(MimeArchiveTest, HostileArchivesGiveClearErrors)
{
    std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    // The loop includes the limit itself, so it writes one part more than allowed. Each part has
    // an empty header block and a one-letter body.
    for (std::uint32_t i = 0; i <= MimeArchive_maxParts; ++i)
        many += "--b\r\n\r\nx\r\n";
    std::string deep;
    // Each round opens a multipart as the first part of the one before, with its own boundary b0,
    // b1 and so on, giving Mime_maxDepth + 2 levels. The lines end in a bare LF, so the parser has
    // to accept that as well as CRLF.
    for (int i = 0; i <= Mime_maxDepth + 1; i++)
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    std::string longLine = "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n"
                           "Content-ID: <l>\r\n\r\n" + std::string(300000, 'a') + "\r\n--b--\r\n";
    struct Case {
        const char* id;
        std::string bytes;
        ErrorNumber open;
    };
    const Case cases[] = {
        {"multipart without a boundary", "Content-Type: multipart/related\r\n\r\n--x\r\n\r\nbody\r\n",
         Err_mimeNoBoundary},
        {"more parts than the limit", many, Err_mimeTooManyParts},
        {"nested too deeply", deep, Err_mimeTooDeep},
        {"empty", "", 0},
        {"one very long line", longLine, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ArchivePtr archive;
        EXPECT_EQ(openBytes(c.bytes, &archive), c.open);
        // An archive must exist exactly when opening succeeded; even empty input gives one.
        EXPECT_EQ(archive == nullptr, c.open != 0);
    }
    ArchivePtr archive;
    ASSERT_EQ(openBytes(longLine, &archive), 0u);
    // The 300000 letters plus the CRLF before the boundary line, which counts as body.
    EXPECT_EQ(read(archive.get(), "cid:l").size(), 300002u);

    // Cut in the middle of a base64 part: the part ends with the input and
    // gives what was decoded; a cut boundary line leaves no root.
    const std::string python = readFile(k_toolArchives[0].file);
    const std::size_t image = python.find("iVBOR");
    ASSERT_NE(image, std::string::npos);
    // Keeps 41 base64 characters. The first 40 form ten groups of four, each giving three bytes,
    // so 30 bytes come out; the single character left over carries only six bits and adds nothing.
    ASSERT_EQ(openBytes(python.substr(0, image + 41), &archive), 0u);
    EXPECT_EQ(read(archive.get(), "cid:picture@archive.test").size(), 30u);
    // Adding 1 steps over the newline to the first dash of the boundary line. The cut five
    // characters later leaves a line too short to match the boundary declared in the header, so
    // the archive opens but has no part to be the root.
    const std::size_t firstBoundary = python.find("\n--=") + 1;
    ASSERT_EQ(openBytes(python.substr(0, firstBoundary + 5), &archive), 0u);
    EXPECT_EQ(rootUrl(archive.get()), "error 831");
}

}  // namespace
