// The MIME parser: transfer encodings over whole buffers and as streams,
// header lines, values and parameters, encoded words, the incremental
// multipart parser fed in windows of every size, and the sample messages of
// python's email tests (read in place) parsed into their part trees.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/mime/mime.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "tests/net/http_test_servers.h"
#include "tests/support/strings.h"

namespace {

std::string str(const char* s)
{
    return s == nullptr ? "(null)" : s;
}

std::string take(char* s)
{
    std::string out = str(s);
    Heap_free(s);
    return out;
}

std::string bytes(const std::uint8_t* b, std::size_t n)
{
    return b == nullptr ? "(null)" : std::string(reinterpret_cast<const char*>(b), n);
}

const std::uint8_t* u8(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// ---------------------------------------------------------------------------
// Transfer encodings

TEST(MimeCodec, Base64WholeBuffersAndTheEncoder)
{
    struct Case {
        const char* text;
        const char* decoded;  // null: refused
    };
    const Case cases[] = {
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
        {"QUJD\r\nREVG", "ABCDEF"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QQ==QUJD", "A"},          // a padded group ends the decoding
        {"QUJ", nullptr},           // an incomplete last group
        {"Q=QQ", nullptr},          // a symbol after '='
        {"====", nullptr},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::size_t n = 0;
        std::uint8_t* out = Base64_decode(c.text, std::strlen(c.text), &n);
        EXPECT_EQ(bytes(out, n), str(c.decoded)) << c.text;
        Heap_free(out);
    }
    const std::vector<std::string> plains = {"", "A", "AB", "ABC", "Aladdin:open sesame", std::string("\xff\x00\x10", 3)};
    for (const std::string& plain : plains) {
        std::size_t n = 0;
        char* text = Base64_encodeLines(plain.data(), plain.size(), &n, 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(n, std::strlen(text));
        std::size_t back = 0;
        std::uint8_t* decoded = Base64_decode(text, n, &back);
        EXPECT_EQ(bytes(decoded, back), plain);
        Heap_free(decoded);
        Heap_free(text);
    }
    EXPECT_EQ(take(Base64_encodeLines("Aladdin:open sesame", 19, nullptr, 0)), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

// One rule decodes a quoted-printable body, whole or streamed: a part
// gives the same bytes alone and inside a multipart message.
TEST(MimeCodec, QuotedPrintableWholeAndStreamedAgree)
{
    struct Case {
        const char* encoded;
        const char* decoded;
    };
    const Case cases[] = {
        {"a=3Db", "a=b"},
        {"a =\r\n b", "a  b"},                     // the soft break goes, the spaces stay
        {"trailing   \r\nnext", "trailing\r\nnext"},  // the run goes, the line break stays
        {"tab\t\nx", "tab\nx"},
        {"caf=E9 =C3=A9", "caf\xE9 \xC3\xA9"},
        {"low=e9", "low\xE9"},                      // lower-case digits read too
        {"soft=\nbreak", "softbreak"},
        {"soft= \t\r\nbreak", "softbreak"},          // blanks the transport added before the break
        {"long line  ", "long line"},                // the data's end ends the line
        {"=G1 and =4G", "=G1 and =4G"},              // a malformed escape is kept as it is
        {"a=\rb", "a=b"},                            // '=' kept, the CR without LF dropped
        {"bare\rcr\r\n", "barecr\r\n"},
        {"ctl\x01\x1f\x7f\xff", "ctl\xff"},          // control bytes and DEL go, high bytes stay
        {"dots=\r\n..x", "dots..x"},
    };
    for (const Case& c : cases) {
        const std::string in = c.encoded;
        std::size_t n = 0;
        std::uint8_t* whole = QuotedPrintable_decode(u8(in), in.size(), &n);
        EXPECT_EQ(bytes(whole, n), c.decoded) << c.encoded;
        Heap_free(whole);
        // The stream decoder fed one byte at a time, holding back what it
        // did not use (an escape cut after its '=' is used by no call until
        // its end comes), gives the same.
        std::string out, pending;
        for (std::size_t i = 0; i <= in.size(); i++) {
            const bool last = i == in.size();
            if (!last)
                pending += in[i];
            std::uint8_t room[64];
            std::size_t used = 0, made = 0;
            ASSERT_EQ(QuotedPrintable_decodeStream(u8(pending), pending.size(), room, sizeof room, &used, &made), 0u);
            out.append(reinterpret_cast<const char*>(room), made);
            pending.erase(0, used);
        }
        EXPECT_EQ(out, c.decoded) << c.encoded;
    }
}

TEST(MimeCodec, Base64StreamUsesWholeGroupsThatFit)
{
    const std::string text = "QUJD\r\nREVG\r\nR0g=";
    std::uint8_t room[16];
    std::size_t used = 0, made = 0;
    ASSERT_EQ(Base64_decodeStream(u8(text), text.size(), room, sizeof room, &used, &made), 0u);
    EXPECT_EQ(bytes(room, made), "ABCDEFGH");
    EXPECT_EQ(used, text.size());
    // Room for four bytes: one group fits, the next waits from its first symbol.
    ASSERT_EQ(Base64_decodeStream(u8(text), text.size(), room, 4, &used, &made), 0u);
    EXPECT_EQ(bytes(room, made), "ABC");
    EXPECT_EQ(used, 6u);
    // An incomplete group waits; bytes outside the alphabet alone are taken.
    ASSERT_EQ(Base64_decodeStream(u8(text), 8, room, sizeof room, &used, &made), 0u);
    EXPECT_EQ(bytes(room, made), "ABC");
    EXPECT_EQ(used, 6u);
    ASSERT_EQ(Base64_decodeStream(u8(std::string("\r\n-- ")), 5, room, sizeof room, &used, &made), 0u);
    EXPECT_EQ(used, 5u);
    EXPECT_EQ(made, 0u);
}

// ---------------------------------------------------------------------------
// Header lines

TEST(MimeHeaders, LinesValuesAndParameters)
{
    const char* block =
        "content-type: text/html; charset=x\r\n"
        "Content-Location: a b.htm\r\n"
        "Content-Disposition: attachment; filename=\"f.txt\"; name=\"n.txt\"\r\n"
        "Content-ID:\r\n <folded@id>\r\n"
        "X-Last: no line break";
    EXPECT_EQ(take(Mime_findHeaderLine(block, "Content-Type")), "content-type: text/html; charset=x\r\n");
    EXPECT_EQ(take(Mime_findHeaderLine(block, "content-id")), "Content-ID:\r\n <folded@id>\r\n");
    EXPECT_EQ(take(Mime_findHeaderLine(block, "X-Last")), "(null)");
    EXPECT_EQ(take(Mime_findHeaderLine(block, "Content-Base")), "(null)");

    MimePart* part = MimePart_new(1);
    ASSERT_NE(part, nullptr);
    part->headers = static_cast<char*>(Heap_alloc(std::strlen(block) + 1));
    std::strcpy(part->headers, block);
    part->headersLength = std::strlen(block);
    EXPECT_EQ(take(Mime_getHeader(part, MimeHeader_contentType)), "text/html");
    EXPECT_EQ(take(Mime_getHeader(part, MimeHeader_contentLocation)), "a");
    EXPECT_EQ(take(Mime_getHeader(part, MimeHeader_contentId)), "<folded@id>");
    EXPECT_EQ(take(Mime_getParameter(part, MimeHeader_contentType, MimeParam_charset)), "x");
    // The first place the name stands counts: "name" inside "filename".
    EXPECT_EQ(take(Mime_getParameter(part, MimeHeader_contentDisposition, MimeParam_name)), "f.txt");
    // "type" stands first in the header's own name, with no '=' after it.
    EXPECT_EQ(take(Mime_getParameter(part, MimeHeader_contentType, MimeParam_type)), "(null)");
    MimePart_free(part);
    EXPECT_EQ(std::string(Mime_headerName(6)), "Content-Type");
    EXPECT_EQ(std::string(Mime_headerName(9)), "Unknown");
    EXPECT_EQ(std::string(Mime_parameterName(1)), "boundary");
}

TEST(MimeHeaders, EncodedWordsAtTheStartAndAfterOneAnother)
{
    struct Case {
        const char* text;
        const char* utf8;
    };
    const Case cases[] = {
        {"=?utf-8?B?w6lsw6h2ZQ==?=", "\xC3\xA9l\xC3\xA8ve"},
        {"=?iso-8859-1?q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
        {"=?utf-8?Q?a?==?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
        {"see =?utf-8?B?w6k=?=", "see =?utf-8?B?w6k=?="},  // after a plain prefix: literal
        {"=?utf-8?B?w6k=?= rest \xE9", "\xC3\xA9 rest \xC3\xA9"},
        {"=?utf-8?X?raw?=", "raw"},
        {"=?bad word?B?QQ==?=", "=?bad word?B?QQ==?="},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        char16_t* out = nullptr;
        EXPECT_EQ(Mime_decodeHeaderText(c.text, &out, nullptr), 0u) << c.text;
        EXPECT_EQ(TestStr_utf8(out), c.utf8) << c.text;
        Heap_free(out);
    }
    char16_t* none = nullptr;
    EXPECT_EQ(Mime_decodeHeaderText("", &none, nullptr), 0u);
    EXPECT_EQ(none, nullptr);
}

// ---------------------------------------------------------------------------
// The multipart parser

const char* const k_major[] = {"message", "multipart", "text", "tilq", "image", "application", "?", "?"};
const char* const k_sub[] = {"mixed", "alternative", "related", "octet-stream", "plain", "enriched", "html",
                             "png",   "gif",         "jpeg",    "bmp",          "?",     "?"};

// "N major/sub" with the encoding when not 7bit, children in brackets.
std::string tree(const MimePart* p)
{
    std::string s = std::to_string(p->number) + " " + k_major[p->majorType] + "/" + k_sub[p->subtype];
    if (p->encoding != 0)
        s += " e" + std::to_string(p->encoding);
    if (p->firstChild != nullptr) {
        s += " [";
        for (const MimePart* c = p->firstChild; c != nullptr; c = c->nextSibling)
            s += tree(c) + (c->nextSibling != nullptr ? ", " : "");
        s += "]";
    }
    return s;
}

struct Parsed {
    MimePart* root = nullptr;
    ErrorNumber error = 0;
    ~Parsed() { MimePart_free(root); }
};

// Feeds the message in windows of at most window bytes, handing again what
// the parser did not use together with the next window, as a stream reader
// does; the last window is final.
void parse(const std::string& message, std::size_t window, bool keepBodies, Parsed* out)
{
    MimeParser* parser = MimeParser_new(&out->root, keepBodies);
    ASSERT_NE(parser, nullptr);
    std::string carry;
    std::size_t at = 0, offset = 0;
    for (;;) {
        std::size_t n = std::min(window, message.size() - at);
        carry.append(message, at, n);
        at += n;
        const int final = at == message.size();
        std::size_t used = 0;
        out->error = MimeMultipart_parse(u8(carry), carry.size(), &used, offset, final, parser, nullptr);
        if (out->error != 0 || final)
            break;
        EXPECT_LE(used, carry.size());
        offset += used;
        carry.erase(0, used);
    }
    MimeParser_free(parser);
}

const MimePart* child(const MimePart* p, int index)
{
    const MimePart* c = p->firstChild;
    while (c != nullptr && index-- > 0)
        c = c->nextSibling;
    return c;
}

const std::string k_related =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"=_b1\"; type=\"text/html\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--=_b1\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Content-Location: http://h/page.htm\r\n"
    "\r\n"
    "<p>caf=C3=A9 =\r\n"
    "--not a boundary</p>\r\n"
    "--=_b1\r\n"
    "Content-Type: image/gif\r\n"
    "Content-Transfer-Encoding: BASE64\r\n"
    "Content-ID: <img1>\r\n"
    "\r\n"
    "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=\r\n"
    "--=_b1--\r\n"
    "epilogue\r\n";

// A quoted-printable part inside a multipart message, read in windows of
// any size, decodes to the bytes its body gives alone.
TEST(MimeParser, AQuotedPrintablePartDecodesAsItsBodyAlone)
{
    static const char* const k_qpSamples[] = {
        "a =\r\n b", "trailing   \r\nnext", "low=e9 =G1 =4G", "soft= \t\r\nbreak", "a=\rb", "bare\rcr",
        "ctl\x01\x7f\xff", "end=",
    };
    for (const char* encoded : k_qpSamples) {
        const std::string message = std::string("Content-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n") +
                                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + encoded + "\r\n--b--\r\n";
        // The line break before the boundary line belongs to the body.
        const std::string body = std::string(encoded) + "\r\n";
        std::size_t n = 0;
        std::uint8_t* whole = QuotedPrintable_decode(u8(body), body.size(), &n);
        const std::string alone = bytes(whole, n);
        Heap_free(whole);
        for (std::size_t window : {std::size_t{1}, std::size_t{7}, message.size()}) {
            Parsed p;
            parse(message, window, true, &p);
            ASSERT_EQ(p.error, 0u) << encoded;
            const MimePart* part = child(p.root, 0);
            ASSERT_NE(part, nullptr) << encoded;
            EXPECT_EQ(bytes(part->body, part->bodyLength), alone) << encoded << " in windows of " << window;
        }
    }
}

TEST(MimeParser, ArchiveInWindowsOfEverySizeGivesOneTree)
{
    Parsed whole;
    parse(k_related, k_related.size(), true, &whole);
    ASSERT_EQ(whole.error, 0u);
    EXPECT_EQ(tree(whole.root), "0 multipart/related [1 text/html e3, 2 image/gif e4]");
    const MimePart* html = child(whole.root, 0);
    const MimePart* gif = child(whole.root, 1);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(bytes(html->body, html->bodyLength), "<p>caf\xC3\xA9 --not a boundary</p>\r\n");
    std::size_t n = 0;
    std::uint8_t* expected = Base64_decode("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=", 48, &n);
    EXPECT_EQ(bytes(gif->body, gif->bodyLength), bytes(expected, n));
    Heap_free(expected);
    // Offsets and lengths: the body starts after the blank line and runs to
    // the boundary line.
    const std::size_t htmlBody = k_related.find("<p>");
    EXPECT_EQ(html->offset, htmlBody);
    EXPECT_EQ(html->length, k_related.find("--=_b1\r\nContent-Type: image") - htmlBody);
    EXPECT_EQ(whole.root->offset, k_related.find("preamble"));
    EXPECT_EQ(whole.root->length, k_related.find("epilogue") - k_related.find("preamble"));
    EXPECT_EQ(take(Mime_getHeader(gif, MimeHeader_contentId)), "<img1>");
    EXPECT_EQ(take(Mime_getParameter(whole.root, MimeHeader_contentType, MimeParam_type)), "text/html");
    for (std::size_t window = 1; window < 80; window++) {
        SCOPED_TRACE(window);
        Parsed p;
        parse(k_related, window, true, &p);
        ASSERT_EQ(p.error, 0u);
        EXPECT_EQ(tree(p.root), tree(whole.root));
        const MimePart* h = child(p.root, 0);
        const MimePart* g = child(p.root, 1);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(bytes(h->body, h->bodyLength), bytes(html->body, html->bodyLength));
        EXPECT_EQ(bytes(g->body, g->bodyLength), bytes(gif->body, gif->bodyLength));
        EXPECT_EQ(h->offset, html->offset);
        EXPECT_EQ(h->length, html->length);
    }
}

TEST(MimeParser, SinglePartsMissingBoundariesAndDepth)
{
    // Without headers a message is plain text with its whole body.
    Parsed bare;
    parse("\r\nhello\r\nworld", 4, false, &bare);
    ASSERT_EQ(bare.error, 0u);
    EXPECT_EQ(tree(bare.root), "0 text/plain");
    EXPECT_EQ(str(bare.root->headers), "Content-type: text/plain\n");
    EXPECT_EQ(bytes(bare.root->body, bare.root->bodyLength), "hello\r\nworld");
    // A base64 single part is decoded whole at the end.
    Parsed b64;
    parse("Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\nREVG\n", 7, false,
          &b64);
    ASSERT_EQ(b64.error, 0u);
    EXPECT_EQ(tree(b64.root), "0 application/octet-stream e4");
    EXPECT_EQ(bytes(b64.root->body, b64.root->bodyLength), "ABCDEF");
    // A multipart without a boundary parameter.
    Parsed none;
    parse("Content-Type: multipart/mixed\n\n--x\n\nbody\n", 100, false, &none);
    EXPECT_EQ(none.error, Err_mimeNoBoundary);
    // Nesting deeper than the limit is refused, not recursed into.
    std::string deep;
    for (int i = 0; i <= Mime_maxDepth + 1; i++)
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    Parsed tooDeep;
    parse(deep, 4096, false, &tooDeep);
    EXPECT_EQ(tooDeep.error, Err_mimeTooDeep);
}

// The sample messages of python's email tests (libpython3.11-testsuite),
// read in place, and the trees they parse into.
TEST(MimeParser, PythonEmailSamplesParseIntoTheirPartTrees)
{
    const std::string dir = "/usr/lib/python3.11/test/test_email/data/";
    if (!std::filesystem::exists(dir + "msg_02.txt"))
        GTEST_SKIP() << "libpython3.11-testsuite is not installed (scripts/install-deps.sh --tests)";
    // Types outside the parser's table ("digest", "report", "rfc822") read as
    // "?"; a boundary is a line that begins with "--" and the boundary (the
    // samples that hide boundaries in bodies show it); the parameter name
    // "boundary" is matched with its case (msg_36 writes "Boundary").
    struct Case {
        const char* file;
        const char* tree;
        ErrorNumber error;
    };
    const Case cases[] = {
        {"msg_01.txt", "0 text/plain", 0u},
        {"msg_02.txt", "0 multipart/mixed [1 text/plain, 2 text/plain, 3 multipart/? [4 ?/?, 5 ?/?, 6 ?/?, 7 ?/?, 8 ?/?], 9 text/plain]", 0u},
        {"msg_03.txt", "0 text/plain", 0u},
        {"msg_04.txt", "0 multipart/mixed [1 text/plain, 2 text/plain]", 0u},
        {"msg_05.txt", "0 multipart/? [1 text/plain, 2 ?/?, 3 message/?]", 0u},
        {"msg_06.txt", "0 text/plain", 0u},
        {"msg_07.txt", "0 multipart/mixed [1 text/plain, 2 image/gif e4]", 0u},
        {"msg_08.txt", "0 multipart/mixed [1 text/plain, 2 text/html, 3 text/plain, 4 text/plain]", 0u},
        {"msg_09.txt", "0 multipart/mixed [1 text/plain, 2 text/html, 3 text/plain, 4 text/plain]", 0u},
        {"msg_10.txt", "0 multipart/mixed [1 text/plain, 2 text/html e3, 3 text/plain e4, 4 text/plain e4, 5 text/plain]", 0u},
        {"msg_11.txt", "0 text/plain", 0u},
        {"msg_12.txt", "0 multipart/mixed [1 text/plain, 2 text/html, 3 multipart/mixed [4 text/plain, 5 text/plain], 6 text/plain, 7 text/plain]", 0u},
        {"msg_12a.txt", "0 multipart/mixed [1 text/plain, 2 text/html, 3 multipart/mixed [4 text/plain, 5 text/plain], 6 text/plain, 7 text/plain]", 0u},
        {"msg_13.txt", "0 multipart/mixed [1 text/plain, 2 multipart/mixed [3 text/plain, 4 image/gif e4]]", 0u},
        {"msg_14.txt", "0 text/plain", 0u},
        {"msg_15.txt", "0 multipart/mixed [1 multipart/alternative [2 text/plain e3, 3 text/html e3, 4 image/gif e4]]", 0u},
        {"msg_16.txt", "0 multipart/? [1 text/plain, 2 message/?, 3 message/?]", 0u},
        {"msg_17.txt", "0 multipart/mixed", 0u},
        {"msg_18.txt", "0 text/plain", 0u},
        {"msg_19.txt", "0 text/plain", 0u},
        {"msg_20.txt", "0 text/plain", 0u},
        {"msg_21.txt", "0 multipart/mixed [1 text/plain, 2 text/plain]", 0u},
        {"msg_22.txt", "0 multipart/mixed [1 text/plain, 2 image/jpeg e4, 3 image/jpeg e4, 4 text/plain]", 0u},
        {"msg_23.txt", "0 multipart/mixed [1 text/plain]", 0u},
        {"msg_24.txt", "0 multipart/mixed [1 ?/?]", 0u},
        {"msg_25.txt", "0 multipart/?", Err_mimeNoBoundary},
        {"msg_26.txt", "0 multipart/mixed [1 text/plain, 2 application/? e4]", 0u},
        {"msg_27.txt", "0 text/plain", 0u},
        {"msg_28.txt", "0 multipart/? [1 message/?, 2 message/?]", 0u},
        {"msg_29.txt", "0 text/plain", 0u},
        {"msg_30.txt", "0 multipart/? [1 ?/?, 2 ?/?]", 0u},
        {"msg_31.txt", "0 multipart/mixed", 0u},
        {"msg_32.txt", "0 text/plain", 0u},
        {"msg_33.txt", "0 multipart/?", Err_mimeNoBoundary},
        {"msg_34.txt", "0 multipart/? [1 text/plain, 2 ?/?]", 0u},
        {"msg_35.txt", "0 ?/?", 0u},
        {"msg_36.txt", "0 multipart/mixed", Err_mimeNoBoundary},
        {"msg_37.txt", "0 multipart/mixed [1 text/?, 2 ?/?, 3 text/?, 4 ?/?, 5 ?/?, 6 ?/?, 7 text/?]", 0u},
        {"msg_38.txt", "0 multipart/mixed [1 multipart/mixed [2 multipart/alternative [3 text/plain], 4 ?/?], 5 ?/?, 6 text/plain]", 0u},
        {"msg_39.txt", "0 multipart/mixed [1 multipart/mixed [2 multipart/alternative [3 application/octet-stream e4, 4 application/octet-stream e4, 5 multipart/alternative [6 application/octet-stream e4, 7 application/octet-stream e4, 8 multipart/alternative [9 application/octet-stream e4, 10 application/octet-stream e4]]]], 11 text/plain]", 0u},
        {"msg_40.txt", "0 text/html", 0u},
        {"msg_41.txt", "0 multipart/alternative", Err_mimeNoBoundary},
        {"msg_42.txt", "0 multipart/mixed [1 ?/?, 2 message/?]", 0u},
        {"msg_43.txt", "0 multipart/? [1 text/plain, 2 message/?, 3 text/?]", 0u},
        {"msg_44.txt", "0 multipart/mixed [1 text/plain, 2 text/plain]", 0u},
        {"msg_45.txt", "0 multipart/? [1 text/plain, 2 application/?]", 0u},
        {"msg_46.txt", "0 text/plain", 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string message = httptest::readFile(dir + c.file);
        ASSERT_FALSE(message.empty());
        Parsed whole;
        parse(message, message.size(), false, &whole);
        EXPECT_EQ(whole.error, c.error);
        EXPECT_EQ(tree(whole.root), c.tree);
        // The same tree from small windows, bodies kept.
        Parsed windows;
        parse(message, 61, true, &windows);
        EXPECT_EQ(windows.error, c.error);
        EXPECT_EQ(tree(windows.root), c.tree);
    }
}

}  // namespace
