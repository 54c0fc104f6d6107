// The MHTML importer: its sniff and MIME scores, and loads of the web archives
// made by Python's email package and headless Chromium through the engine's
// importer choice: the root page is built from the archive, the document
// keeps the archive's URL (the root part's bound URL is its base) and is not
// secure; archives without a root, or whose root is another archive, fail
// with their errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "html/html_dump.h"
#include "html/html_import.h"
#include "net/doc_kind.h"
#include "net/mime/mime_archive.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "tests/html/html_layer.h"
#include "tests/support/strings.h"
#include "tests/support/url_guard.h"

namespace {

// Tests the importer for web archives at two levels. Its sniff and MIME scores are called straight
// through a registered record without a context, while whole loads go through the engine's
// importer choice on a started HTML layer. A load returns one string, an error number if there was
// one and then the dump of the document tree, and the tests search that string. The archives are
// either stored test data or small texts written to the test's own folder.
void collect(void* data, const char* line, std::size_t length)
{
    auto* out = static_cast<std::string*>(data);
    out->append(line, length);
    out->push_back('\n');
}

// A missing URL and one whose text could not be made give different words, so a failed comparison
// shows which it was. The converted text is the caller's to free.
std::string urlText(const Url* url)
{
    if (url == nullptr)
        return "(none)";
    char* text = Url_toUtf8(url, UrlPart_whole);
    std::string out = text != nullptr ? text : "(null)";
    Heap_free(text);
    return out;
}

TEST(MhtmlSniff, ScoresTheFirstBytes)
{
    Importer record{};
    // Registration fills in the record's function pointers, which the test then calls directly.
    // The context is null here and in the calls below, so these functions have to work without
    // one.
    ASSERT_EQ(MhtmlImport_register(nullptr, &record, nullptr), 0u);
    struct Case {
        const char* id;
        std::string bytes;
        std::int32_t score;
    };
    // The strongest match decides: the first row also begins with From: but scores 100, not 25.
    // From: counts at offset 2 and no longer at offset 5. The 256 spaces put the whole header just
    // past the bytes that are looked at.
    const Case cases[] = {
        {"related in any case", "From: x\r\nContent-Type: Multipart/Related; boundary=b\r\n", 100},
        {"other multipart", "Content-Type: multipart/mixed; boundary=b\r\n", 80},
        {"a MIME header", "MIME-Version: 1.0\r\nSubject: s\r\n", 40},
        {"a mail that begins with From:", "From: someone\r\nSubject: s\r\n\r\nbody", 25},
        {"From: a little later", "  from: x", 25},
        {"From: too far in", "xxxxxFrom: x", 0},
        {"a page", "<!DOCTYPE html><html><body>multi part", 0},
        {"related beyond the first 256 bytes", std::string(256, ' ') + "Content-Type: multipart/related", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        VfsHandle* stream = nullptr;
        ASSERT_EQ(Vfs_openMemory(c.bytes.data(), c.bytes.size(), 0, VfsOpen_read, &stream, nullptr, nullptr), 0u);
        // Starting at -1 shows that a score of 0 was really written and not just left over.
        std::int32_t score = -1;
        std::uint32_t kind = 0;
        EXPECT_EQ(record.sniff(nullptr, &record, stream, &score, &kind), 0u);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(kind, c.score != 0 ? std::uint32_t{DocKind_mimeArchive} : 0u);
        // Nothing was consumed.
        std::uint64_t at = 1;
        // The position must be back at the start, because the stream that was sniffed is the one
        // later handed to the chosen importer's load.
        EXPECT_EQ(Vfs_tell(stream, &at), 0u);
        EXPECT_EQ(at, 0u);
        EXPECT_EQ(Vfs_close(stream), 0u);
    }
    // By MIME type only multipart/related counts, in any case. multipart/mixed gets 0 here
    // although the same type in a stream's first bytes scores 80.
    for (auto [type, score] : {std::pair{u"multipart/related", 100}, {u"MULTIPART/Related", 100},
                               {u"multipart/mixed", 0}, {u"text/html", 0}}) {
        std::int32_t got = -1;
        EXPECT_EQ(record.mimeScore(nullptr, &record, type, &got), 0u);
        EXPECT_EQ(got, score) << TestStr_utf8(type);
    }
    // The match at 0 fails on its third byte, so the search has to go on and find the one at 3.
    EXPECT_EQ(Bytes_find(reinterpret_cast<const std::uint8_t*>("abcabd"), 6, "abd") -
                  reinterpret_cast<const std::uint8_t*>("abcabd"),
              3);
    EXPECT_EQ(Bytes_find(reinterpret_cast<const std::uint8_t*>("ab"), 2, "abc"), nullptr);
}

class MhtmlLoad : public HtmlLayerFixture {
protected:
    // Opens path as the load job does, chooses its importer and loads it into
    // a new document; the dump of the tree or "error N".
    std::string load(const std::string& path, std::string* documentUrl = nullptr, std::string* baseUrl = nullptr,
                     bool* baseBound = nullptr, std::uint32_t* secure = nullptr)
    {
        // The URL needs an absolute path and the test data paths are relative. If the path can't
        // be resolved it is used as given, and opening it then reports the error. realpath
        // allocates with malloc, hence std::free and not Heap_free.
        char* real = ::realpath(path.c_str(), nullptr);
        std::string absolute = real != nullptr ? real : path;
        std::free(real);
        UrlPtr url = TestUrl_parse("file://root" + absolute);
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_open(url.get(), VfsOpen_read | VfsOpen_randomAccess, &stream, nullptr, ctx);
        if (err != 0)
            return "error " + std::to_string(err);
        const char16_t* mimeType = nullptr;
        Importer* importer = nullptr;
        // When no importer is chosen the stream is still this function's, so it is closed before
        // the error is returned.
        err = Importer_choose(ctx, stream, &mimeType, &importer);
        if (err != 0) {
            (void)Vfs_close(stream);
            return "error " + std::to_string(err);
        }
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        EXPECT_EQ(Umo_Document_setUrl(doc, url.get()), 0u);
        err = importer->load(ctx, importer, nullptr, stream, doc, root);
        // A failed load does not end the function: the dump of whatever is in the document follows
        // the error line. Callers therefore compare only the start of the string with the error
        // they expect.
        std::string out = err != 0 ? "error " + std::to_string(err) + "\n" : std::string();
        EXPECT_EQ(HtmlDump_write(doc, root, collect, &out), 0u);
        Url* u = nullptr;
        if (documentUrl != nullptr && Umo_Document_getUrl(doc, &u) == 0)
            *documentUrl = urlText(u);
        Url_destroy(u);
        // The variable is used again, so it is cleared first; otherwise a skipped or failed second
        // call would leave the destroyed URL to be destroyed twice.
        u = nullptr;
        // A caller that asks for the base URL must pass baseBound too, as it is written without a
        // check of its own.
        if (baseUrl != nullptr && Umo_Document_getBaseUrl(doc, &u) == 0) {
            *baseUrl = urlText(u);
            *baseBound = u != nullptr && MimeArchive_fromBinding(u->binding) != nullptr;
        }
        Url_destroy(u);
        // The 99 is a mark that no answer was written, so a 0 seen by the caller comes from the
        // call. The four texts are not wanted, but they are handed over and have to be freed.
        if (secure != nullptr) {
            char16_t* texts[4] = {};
            std::uint32_t values[2] = {};
            *secure = 99;
            (void)Umo_Document_getSecurityInfo(doc, secure, &texts[0], &texts[1], &texts[2], &texts[3], &values[0],
                                               &values[1]);
            for (char16_t* t : texts)
                Heap_free(t);
        }
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        return out;
    }

    std::string folder() { return folders.path("home"); }
};

TEST_F(MhtmlLoad, ToolArchivesLoadTheirPageWithTheArchiveAsOrigin)
{
    for (const char* file : {"testdata/net/mhtml/python-page.mht", "testdata/net/mhtml/chromium-page.mht"}) {
        SCOPED_TRACE(file);
        std::string documentUrl, baseUrl;
        bool bound = false;
        std::uint32_t secure = 99;
        const std::string dump = load(file, &documentUrl, &baseUrl, &bound, &secure);
        // The whole dump is searched, so the word must not occur in the archived page itself
        // either.
        EXPECT_EQ(dump.find("error"), std::string::npos) << dump;
        EXPECT_NE(dump.find("title: \"Archived page\""), std::string::npos) << dump;
        EXPECT_NE(dump.find("\"Styled from the archive: caf\xC3\xA9.\""), std::string::npos) << dump;
        EXPECT_NE(dump.find("style.css"), std::string::npos) << dump;
        // The document is the archive; the page's own address only resolves.
        EXPECT_EQ(documentUrl.substr(0, 11), "file://root");
        // The last nine characters are the part that both file names share.
        EXPECT_EQ(documentUrl.substr(documentUrl.size() - 9), "-page.mht");
        EXPECT_EQ(baseUrl.substr(0, 7), "http://");
        EXPECT_EQ(baseUrl.substr(baseUrl.size() - 10), "index.html");
        EXPECT_TRUE(bound);
        EXPECT_EQ(secure, 0u);
    }
}

TEST_F(MhtmlLoad, ArchivesWithoutAUsableRootFail)
{
    struct Case {
        const char* id;
        std::string bytes;
        const char* result;  // start of the dump
    };
    // In the second row the part is declared text/plain, but its body begins with a
    // multipart/related header, and that is enough for it to be refused as an archive. The last
    // row has no HTML part, so its plain text becomes the document.
    const Case cases[] = {
        {"no root part", "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: x/y\r\n\r\n?\r\n--b--\r\n",
         "error 831"},
        {"a root that is another archive",
         "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\nContent-ID: <in>\r\n\r\n"
         "Content-Type: multipart/related; boundary=c\r\n\r\n--b--\r\n",
         "error 16645"},
        {"no boundary", "Content-Type: multipart/related\r\n\r\n--b\r\n\r\n<p>\r\n", "error 16641"},
        {"without an HTML part the first usable part is the document",
         "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
         "Content-Location: http://h/notes.txt\r\n\r\nplain words\r\n--b--\r\n",
         "plain words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path = folder() + "/case.mht";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before load opens it. Binary mode keeps the line ends as written. Each case overwrites
        // the file of the one before.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const std::string dump = load(path);
        if (std::strncmp(c.result, "error", 5) == 0)
            EXPECT_EQ(dump.substr(0, std::strlen(c.result)), c.result) << dump;
        else
            EXPECT_NE(dump.find(c.result), std::string::npos) << dump;
    }
    // Ties the numbers written as text in the table to the named errors, so a renumbering shows up
    // here by name.
    EXPECT_EQ(Err_mimeArchiveInArchive, 16645u);
    EXPECT_EQ(Err_mimeNoBoundary, 16641u);
}

}  // namespace
