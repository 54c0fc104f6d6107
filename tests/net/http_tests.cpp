// The HTTP client against real servers on 127.0.0.1 (nginx, tinyproxy,
// openssl s_server, httpbin and a script for what real servers never send),
// with bodies compared byte for byte with curl; the request text, chunk
// sizes and the navigator identity without a server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http/http_client.h"
#include "net/http/http_prompt.h"
#include "net/http/http_scheme.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "platform/socket.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "runtime/ustr.h"
#include "tests/net/http_test_servers.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"
#include "tests/support/url_guard.h"

using httptest::curlFetch;
using httptest::findProgram;
using httptest::freePort;
using httptest::readFile;
using httptest::ServerProcess;
using httptest::TempDir;
using httptest::writeFile;

namespace {

// An engine context with what the HTTP client needs: platform, stream layer,
// sockets, the client and the navigator.
class HttpEngine {
public:
    explicit HttpEngine(const std::string& caFile = {})
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
        // The chain stops at the first step that fails and leaves ok_ false, so later steps do not
        // run on a half-started engine. The platform comes first and the navigator after the
        // client. The CA file is handed over only when one was named, so a default engine knows
        // nothing of the test authority.
        ok_ = Pal_init(&ctx) == 0 && Vfs_init(&ctx) == 0 && PalSocket_startup(&ctx) == 0 &&
              NetHttp_registerSchemes(&ctx) == 0 && NetHttp_start(&ctx) == 0 && Navigator_init(&ctx) == 0 &&
              (caFile.empty() || PalSocket_setExtraCaFile(&ctx, caFile.c_str()) == 0);
    }
    ~HttpEngine()
    {
        // Teardown runs whether or not the set-up succeeded. The navigator and the client go
        // first, while the stream layer, the sockets and the platform they were started on are
        // still there; the platform, started first, is ended last.
        Navigator_final(&ctx);
        NetHttp_stop(&ctx);
        Vfs_final(&ctx);
        PalSocket_cleanup(&ctx);
        Pal_final(&ctx);
    }
    // A constructor has no return value, so callers must check this before using ctx.
    bool ok() const { return ok_; }

    EngineContext ctx;

private:
    bool ok_ = false;
};

// An error of 0 means the body was read to its end and the close succeeded as well. After a
// failure, body still holds the bytes gathered before it, so check error before comparing body.
struct Fetched {
    ErrorNumber error = 0;
    std::string body;
};

// Opens url and reads it to its end in windows of at most window bytes.
Fetched fetch(EngineContext* ctx, const std::string& url, std::size_t window = Vfs_maxWindow,
              std::uint32_t flags = VfsOpen_read)
{
    Fetched result;
    UrlPtr u = TestUrl_parse(url);
    VfsHandle* handle = nullptr;
    // A failed open returns at once, without a close; from here on the handle is closed on each
    // way out.
    result.error = Vfs_open(u.get(), flags, &handle, nullptr, ctx);
    if (result.error != 0)
        return result;
    // A read of length zero with no error marks the end of the body. The loop tests for it after
    // the consume, so the last consume is one of zero bytes. A read error leaves the loop with the
    // error kept in result.
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        result.error = Vfs_read(handle, window, &data, &length);
        if (result.error != 0)
            break;
        // The bytes are copied before Vfs_consume gives them back, since data points at memory of
        // the stream and not of this function.
        result.body.append(reinterpret_cast<const char*>(data), length);
        (void)Vfs_consume(handle, length);
        if (length == 0)
            break;
    }
    // The handle is closed after a read error too. The first error wins: a close error is reported
    // only when the reads went well, so a test sees the cause and not what followed from it.
    ErrorNumber closed = Vfs_close(handle);
    if (result.error == 0)
        result.error = closed;
    return result;
}

// Keeps the low byte of each UTF-16 unit, which is right for ASCII only: U+00E9 would become the
// single byte E9, not UTF-8. A null pointer gives an empty string, so optional texts can be passed
// without a check.
std::string narrow(const char16_t* text)
{
    std::string s;
    for (; text != nullptr && *text != 0; text++)
        s += static_cast<char>(*text);
    return s;
}

// The 6000 lines come to 244890 bytes: 37 fixed characters per line plus 22890 digits. That is
// well above the gzip_min_length of 100 in the nginx configuration, so the file is sent
// compressed, and above the 100000 bytes up to which bodies are also read one byte at a time.
std::string compressibleText()
{
    std::string text;
    for (int i = 0; i < 6000; i++)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
}

// A xorshift generator with a fixed start value, so each run serves the same bytes and a mismatch
// can be repeated. The start value must not be zero, because shifts and exclusive-ors of zero stay
// zero. The output has no pattern, so a body shifted or cut by even one byte shows up in a
// comparison.
std::string randomBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Without a server

TEST(HttpChunkSize, ReadsLeadingHexDigitsOnly)
{
    // The number must start the line and be followed by its end, a blank or a semicolon:
    // "1A;name=value" is 1 * 16 + 10 = 26, while "1g" is refused and not read as 1. The largest
    // accepted value is the largest signed 64-bit number, since sizes are added to signed offsets.
    struct Case {
        const char* line;
        ErrorNumber error;
        std::uint64_t size;
    } cases[] = {
        {"1a", 0, 26},
        {"1A;name=value", 0, 26},
        {"5 ; ext", 0, 5},
        {"0", 0, 0},
        {"7fffffffffffffff", 0, 0x7fffffffffffffffull},
        {"", Err_badArgument, 0},
        {";5", Err_badArgument, 0},
        {"1g", Err_badArgument, 0},          // no longer read "wherever it stands"
        {"a-b-c", Err_badArgument, 0},
        {"10000000000000000", Err_badArgument, 0},  // 65 bits
        {"8000000000000000", Err_badArgument, 0},   // beyond a signed 64-bit offset
    };
    for (const Case& c : cases) {
        // The start value differs from each expected size, so a success that forgets to write the
        // result is noticed. After an error the value is not looked at, so nothing is promised
        // about it.
        std::uint64_t size = 12345;
        EXPECT_EQ(HttpResponse_parseChunkSize(c.line, std::strlen(c.line), &size), c.error) << c.line;
        if (c.error == 0) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
}

TEST(HttpTarget, PercentEncodesControlSpaceAndHighBytes)
{
    // A missing leading slash is added, so both "x" and the empty text give a valid target.
    // Non-ASCII text is encoded as UTF-8 first: U+00E9 is the two bytes C3 A9 and becomes %C3%A9.
    // A percent sign already there is left alone, or "%41" would be encoded twice.
    struct Case {
        const char16_t* text;
        const char* target;
    } cases[] = {
        {u"/a b", "/a%20b"},
        {u"x", "/x"},
        {u"", "/"},
        {u"/p?q=1&r=\u00e9", "/p?q=1&r=%C3%A9"},
        {u"/tab\there\r\n", "/tab%09here%0D%0A"},
        {u"/del\u007f", "/del%7F"},
        {u"/ok/%41~", "/ok/%41~"},
    };
    for (const Case& c : cases) {
        // The returned text is a heap block owned by the caller, hence the Heap_free in each
        // round.
        char* target = HttpRequest_encodeTarget(c.text);
        ASSERT_NE(target, nullptr);
        EXPECT_STREQ(target, c.target);
        Heap_free(target);
    }
    // A bare line feed is refused as well as the pair CR LF, because a receiver may take either as
    // the end of the header line and read what follows as a header of its own.
    EXPECT_TRUE(HttpRequest_headerValueSafe("text/plain; a=b"));
    EXPECT_FALSE(HttpRequest_headerValueSafe("a\r\nInjected: 1"));
    EXPECT_FALSE(HttpRequest_headerValueSafe("a\nb"));
}

// Builds requests and looks at their text without opening a connection, so host names here need
// not exist. Each test gets a new fixture and so a new engine; TearDown removes the proxy
// variables a test has set, because the environment is shared by the whole process and would reach
// later tests.
class HttpRequestTextTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine_.ok()); }
    void TearDown() override
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
    }

    // The request text for url, or the creation error in *error.
    std::string text(const std::string& url, ErrorNumber* error = nullptr, std::int64_t position = 0)
    {
        // Creation gets the address of this pointer and may take the Url over. The Url_destroy at
        // the end therefore works on whatever creation left in u, and the same two destroy calls
        // serve success and failure.
        Url* u = TestUrl_parse(url).release();
        HttpRequest* request = nullptr;
        ErrorNumber err = HttpRequest_create(&u, VfsOpen_read, nullptr, &engine_.ctx, &request);
        if (error != nullptr)
            *error = err;
        std::string result;
        if (err == 0) {
            // The position must be set between creation and HttpRequest_text, because the text is
            // built from it: 0 gives a request for the whole resource, 100 gives a Range line that
            // starts at byte 100.
            request->readerPosition = position;
            std::size_t length = 0;
            char* t = HttpRequest_text(request, 0, &length);
            if (t != nullptr)
                result.assign(t, length);
            Heap_free(t);
        }
        // Also reached when creation failed; request is then null, which the tests with a refused
        // proxy or header depend on.
        HttpRequest_destroy(request);
        Url_destroy(u);
        return result;
    }

    HttpEngine engine_;
};

TEST_F(HttpRequestTextTest, RequestLineAndHostCarryThePortOnlyWhenNotTheDefault)
{
    // The port that may be left out depends on the scheme: 80 disappears from an http Host line
    // but stays in an https one, where 443 is the default. Leaving it out in the wrong case would
    // name a different server.
    struct Case {
        const char* url;
        const char* first;
        const char* host;
    } cases[] = {
        {"https://host/", "GET / HTTP/1.1\r\n", "Host: host\r\n"},
        {"https://host:443/", "GET / HTTP/1.1\r\n", "Host: host\r\n"},
        {"http://host:8080/a b", "GET /a%20b HTTP/1.1\r\n", "Host: host:8080\r\n"},
        {"http://host:80/x?y=1", "GET /x?y=1 HTTP/1.1\r\n", "Host: host\r\n"},
        {"https://host:80/", "GET / HTTP/1.1\r\n", "Host: host:80\r\n"},
    };
    for (const Case& c : cases) {
        std::string t = text(c.url);
        // rfind with position 0 can match only at the very start, so this is a prefix test that
        // does not search the rest of the text.
        EXPECT_EQ(t.rfind(c.first, 0), 0u) << t;
        EXPECT_NE(t.find(c.host), std::string::npos) << t;
    }
    std::string t = text("http://server/index.html");
    // The whole text is compared here, so the order of the header lines and the empty line that
    // ends them are fixed too. A new default header has to be added to this expectation.
    EXPECT_EQ(t,
              "GET /index.html HTTP/1.1\r\nHost: server\r\nUser-Agent: Torvex/1.0 (Windows NT 5.1; U)\r\n"
              "Accept-Encoding: gzip\r\nAccept-Language: en-us, en;q=0.5, *;q=0.1\r\n"
              "Accept: text/html, */*;q=0.9\r\n\r\n");
}

TEST_F(HttpRequestTextTest, RangeReplacesCompressionAfterTheStart)
{
    // The offset counts bytes of the plain content. In a compressed answer byte 100 would be
    // another place, so a request with a position must not offer gzip. The open end of "100-" asks
    // for everything from there on.
    std::string t = text("http://host/f", nullptr, 100);
    EXPECT_NE(t.find("Range: bytes=100-\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Accept-Encoding"), std::string::npos) << t;
    EXPECT_EQ(text("http://host/f").find("Range:"), std::string::npos);
}

TEST_F(HttpRequestTextTest, ProxyFromTheEnvironmentAndItsExceptions)
{
    ::setenv("http_proxy", "proxy.example:3128", 1);
    // A proxy needs the absolute URL in the request line to know where to go, with the port kept
    // when it is not the default. A direct request carries the path alone, and this difference is
    // how the checks below tell the two ways apart.
    EXPECT_EQ(text("http://host:8080/path").rfind("GET http://host:8080/path HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(text("http://host/path").rfind("GET http://host/path HTTP/1.1\r\n", 0), 0u);
    // An https request through a proxy travels in a tunnel: the target alone.
    EXPECT_EQ(text("https://host/path").rfind("GET /path HTTP/1.1\r\n", 0), 0u);
    ::setenv("no_proxy", "localhost; .intra", 1);
    // Entries of the exception list are separated by a semicolon and may have a blank after it.
    // One that starts with a dot matches the end of a host name, so ".intra" covers a.intra, while
    // b.example matches neither entry and still goes through the proxy.
    EXPECT_EQ(text("http://a.intra/p").rfind("GET /p HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(text("http://localhost/p").rfind("GET /p HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(text("http://b.example/p").rfind("GET http://b.example/p HTTP/1.1\r\n", 0), 0u);
    ::setenv("http_proxy", ":3128", 1);
    ErrorNumber error = 0;
    (void)text("http://b.example/p", &error);
    // A proxy value of a port without a host stops the request at its creation; going to the
    // server directly would bypass the proxy the user asked for without telling anyone.
    EXPECT_EQ(error, Err_httpNoHost);
}

TEST_F(HttpRequestTextTest, PostDataIsSentWholeAndHeaderInjectionIsRefused)
{
    Url* u = TestUrl_parse("http://host/form").release();
    // Seven bytes with a zero in the middle, and an eighth that ends the literal. Lengths are
    // therefore taken from sizeof minus one: strlen would stop after "a=1" and the checks for
    // Content-Length 7 and for the last seven bytes would fail.
    const char body[] = "a=1\0b=2";
    // The body and the type line are heap blocks because Url_setPostData takes them over; the test
    // does not free them afterwards. The type line needs 50 bytes with its closing zero, so 64 are
    // enough.
    auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(sizeof body - 1));
    std::memcpy(bytes, body, sizeof body - 1);
    char* type = static_cast<char*>(Heap_alloc(64));
    std::strcpy(type, "Content-Type: application/x-www-form-urlencoded\r\n");
    ASSERT_EQ(Url_setPostData(u, UrlPart_body, type, bytes, sizeof body - 1), 1);
    HttpRequest* request = nullptr;
    ASSERT_EQ(HttpRequest_create(&u, VfsOpen_read, nullptr, &engine_.ctx, &request), 0u);
    std::size_t length = 0;
    char* t = HttpRequest_text(request, 0, &length);
    ASSERT_NE(t, nullptr);
    // The length must be passed on, since the request text contains the zero byte of the body and
    // a plain C string would end there.
    std::string s(t, length);
    Heap_free(t);
    EXPECT_EQ(s.rfind("POST /form HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(s.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 7), std::string(body, 7));
    HttpRequest_destroy(request);
    Url_destroy(u);

    u = TestUrl_parse("http://host/form").release();
    type = static_cast<char*>(Heap_alloc(64));
    // The line feed inside the value would make "X-Injected: 1" a header line of its own. There is
    // no body this time, so the refusal can come only from the type line.
    std::strcpy(type, "Content-Type: text/plain\nX-Injected: 1\r\n");
    ASSERT_EQ(Url_setPostData(u, UrlPart_body, type, nullptr, 0), 1);
    // request still holds its value from the first half, so the null found next shows that a
    // refused creation clears the result. The Url stays with the caller, who destroys it.
    EXPECT_EQ(HttpRequest_create(&u, VfsOpen_read, nullptr, &engine_.ctx, &request), Err_badArgument);
    EXPECT_EQ(request, nullptr);
    Url_destroy(u);
}

TEST(Navigator, ModesUserAgentsAndSiteExceptions)
{
    HttpEngine engine;
    ASSERT_TRUE(engine.ok());
    EngineContext* ctx = &engine.ctx;
    // With no settings opened for the engine, the mode falls back to 3, the browser's own
    // identity.
    EXPECT_EQ(Navigator_getCompatMode(ctx, nullptr), 3u);
    struct Case {
        const char* url;
        const char* agent;
    } cases[] = {
        {"http://www.example.org/", "Torvex/1.0 (Windows NT 5.1; U)"},
        {"http://www.legacy-portal.example/", "Mozilla/5.0 (Windows NT 5.1; U) Torvex-Nimbo-Browser/1.0"},
        {"http://WWW.Legacy-Portal.Example/a", "Mozilla/5.0 (Windows NT 5.1; U) Torvex-Nimbo-Browser/1.0"},
        // The authority is matched whole: a port keeps the suffix from matching.
        {"http://www.legacy-portal.example:8080/", "Torvex/1.0 (Windows NT 5.1; U)"},
        {"http://legacy-portal.example/", "Torvex/1.0 (Windows NT 5.1; U)"},  // a leading "." needs a subdomain
        {"http://start.torvex.example/", "Torvex/1.0 (Windows NT 5.1; U)"},
    };
    for (const Case& c : cases) {
        UrlPtr u = TestUrl_parse(c.url);
        // The site exceptions replace the agent text for one URL without changing the mode, so the
        // cases can be asked in any order. The returned text belongs to the caller.
        char16_t* agent = Navigator_userAgentForUrl(ctx, u.get());
        EXPECT_EQ(narrow(agent), c.agent) << c.url;
        Heap_free(agent);
    }
    // The agent text is made of these facts: code name, a slash, the version. Mode 3 gives
    // "Torvex" and "1.0 (Windows NT 5.1; U)", which is the agent expected above; the site
    // exceptions show the facts of mode 2 followed by the product name. The mode is passed in, so
    // nothing has to be set first.
    struct Facts {
        std::uint32_t mode;
        const char* codeName;
        const char* name;
        const char* version;
    } facts[] = {
        {0, "Mozilla", "Microsoft Internet Explorer", "4.0 (compatible; MSIE 5.01; Windows NT)"},
        {1, "Mozilla", "Microsoft Internet Explorer", "4.0 (compatible; MSIE 6.0; Windows NT)"},
        {2, "Mozilla", "Netscape", "5.0 (Windows NT 5.1; U)"},
        {3, "Torvex", "Torvex Nimbo Browser", "1.0 (Windows NT 5.1; U)"},
    };
    for (const Facts& f : facts) {
        char16_t* a = Navigator_appCodeName(ctx, f.mode);
        char16_t* n = Navigator_appName(ctx, f.mode);
        char16_t* v = Navigator_appVersion(ctx, f.mode);
        EXPECT_EQ(narrow(a), f.codeName);
        EXPECT_EQ(narrow(n), f.name);
        EXPECT_EQ(narrow(v), f.version);
        Heap_free(a);
        Heap_free(n);
        Heap_free(v);
    }
    // The list is one block of zero-terminated strings laid end to end, closed by an empty string.
    // The loop steps over each string and its zero, and stops where a string would begin with
    // zero. The block is constant and stays with the navigator, so it is not freed.
    const char16_t* types = Navigator_mimeTypes(ctx);
    int count = 0;
    for (const char16_t* p = types; *p != 0; p += UStr_len(p) + 1)
        count++;
    EXPECT_EQ(count, 17);
}

TEST(Navigator, SettingsChooseTheModeAndTheCustomText)
{
    // Settings are written in this test, so the configuration directory is moved to a temporary
    // one before PalConfig_open. Otherwise the test would change the settings of the person who
    // runs it.
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    HttpEngine engine;
    ASSERT_TRUE(engine.ok());
    EngineContext* ctx = &engine.ctx;
    ctx->config = PalConfig_open(ctx, u"Torvex Browser");
    ASSERT_NE(ctx->config, nullptr);
    PalConfig_setInt(ctx, ctx->config, u"Navigator", u"compatmode.default", 7);  // counts as 3
    // The first start of the navigator ran before there was a configuration. It is ended and
    // started again so that the default mode is taken from the settings; the engine's destructor
    // then ends this second start.
    Navigator_final(ctx);
    ASSERT_EQ(Navigator_init(ctx), 0u);
    EXPECT_EQ(Navigator_getCompatMode(ctx, nullptr), 3u);
    PalConfig_setInt(ctx, ctx->config, nullptr, u"NavCompatMode", 5);  // counts as the default
    // No restart comes between the setting and this call, so the user's mode is looked up when it
    // is asked for, unlike the default above. A value out of range falls back to the default and
    // is not an error.
    EXPECT_EQ(Navigator_getCompatMode(ctx, nullptr), 3u);
    Navigator_setMode(ctx, 1, nullptr);
    UrlPtr u = TestUrl_parse("http://www.legacy-portal.example/");
    char16_t* agent = Navigator_userAgentForUrl(ctx, u.get());  // the user's pick beats the site list
    EXPECT_EQ(narrow(agent), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT) Torvex-Nimbo-Browser/1.0");
    Heap_free(agent);
    // A custom text is sent exactly as given, without the product name that follows the agent of
    // mode 1 above.
    Navigator_setMode(ctx, 4, u"Custom/2.0");
    agent = Navigator_userAgentForUrl(ctx, u.get());
    EXPECT_EQ(narrow(agent), "Custom/2.0");
    Heap_free(agent);
    // Mode 4 without a text: requests carry no User-Agent line.
    PalConfig_setString(ctx, ctx->config, nullptr, u"UserAgent", u"");
    Url* url = TestUrl_parse("http://host/").release();
    HttpRequest* request = nullptr;
    ASSERT_EQ(HttpRequest_create(&url, VfsOpen_read, nullptr, ctx, &request), 0u);
    // The length is not asked for. Reading the text as a C string works here because a request
    // without a body contains no zero byte.
    char* text = HttpRequest_text(request, 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).find("User-Agent"), std::string::npos) << text;
    Heap_free(text);
    HttpRequest_destroy(request);
    Url_destroy(url);
    // Language and character-set settings shape the Accept lines.
    PalConfig_setString(ctx, ctx->config, u"Core", u"DefaultLanguage", u"fr");
    PalConfig_setString(ctx, ctx->config, u"Core", u"DefaultCharacterSet", u"ISO-8859-1");
    // A new request is created after the settings change, since the last one has been destroyed.
    // The chosen language replaces the built-in list, and UTF-8 is added after the chosen
    // character set, so a server can still answer in it.
    url = TestUrl_parse("http://host/").release();
    ASSERT_EQ(HttpRequest_create(&url, VfsOpen_read, nullptr, ctx, &request), 0u);
    text = HttpRequest_text(request, 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Accept-Language: fr, *;q=0.1\r\n"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("Accept-Charset: ISO-8859-1,UTF-8, *;q=0.8\r\n"), std::string::npos) << text;
    Heap_free(text);
    HttpRequest_destroy(request);
    Url_destroy(url);
    // The test opened the configuration, so it also closes it. The pointer is cleared because the
    // engine is destroyed after this point and must not find a closed configuration in its
    // context.
    PalConfig_close(ctx, ctx->config);
    ctx->config = nullptr;
    ::unsetenv("XDG_CONFIG_HOME");
}

// ---------------------------------------------------------------------------
// nginx, plain and TLS, and the odd-behaviour script

class HttpServerTest : public testing::Test {
protected:
    // Starts the servers once per suite, since starting them for each test would be slow. The
    // derived fixtures inherit this, so each of their suites starts its own set and puts it in the
    // same static members. Tests share the servers and the files they serve, while each test has
    // its own engine.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        nginx_ = new ServerProcess;
        odd_ = new sockettest::LoopbackServer;
        // The script server is started first because it needs neither openssl nor nginx, so its
        // tests also run on a machine where both are absent.
        ASSERT_TRUE(odd_->start({})) << odd_->error();
        oddPort_ = odd_->port("http");
        const std::string d = dir_->path();
        certificates_ = !findProgram("openssl").empty() && httptest::makeCertificates(d);
        std::string nginx = findProgram("nginx");
        // The configuration below names the server certificate, so nginx is of no use without it.
        // Leaving here keeps port_ at 0, which is what needNginx looks at.
        if (nginx.empty() || !certificates_)
            return;
        std::filesystem::create_directories(d + "/www/dir");
        std::filesystem::create_directories(d + "/tmp");
        // The page is 50 bytes long, below the gzip_min_length of 100. It is therefore sent as it
        // is, with a Content-Length, and the header checks expect exactly 50. Changing this text
        // means changing them too.
        writeFile(d + "/www/page.html", "<html><body><p>Hello from nginx</p></body></html>\n");
        writeFile(d + "/www/big.bin", randomBytes(300000));
        writeFile(d + "/www/text.txt", compressibleText());
        writeFile(d + "/www/dir/a.txt", "a");
        // The blank in the name shows how a listing gives names back: as the link of the page
        // writes them, "b%20c.txt", not as the file is called.
        writeFile(d + "/www/dir/b c.txt", "b");
        // nginx's workers may run as another user.
        std::filesystem::permissions(d, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec);
        // "user:secret" with the salted MD5 form nginx reads.
        writeFile(d + "/htpasswd", "user:$apr1$Zp4bV1gM$vnFWqxZg7iTDYoMrDPtRC1\n");
        // The ports were free when picked; another process may take one
        // first, and nginx then ends: it is started again on new ports.
        bool started = false;
        // Each attempt picks both ports anew and writes the whole configuration again, because the
        // ports stand in it, also in the redirect from the TLS server to the plain one.
        for (int attempt = 0; attempt < 5 && !started; attempt++) {
            port_ = freePort();
            tlsPort_ = freePort();
            // With "daemon off" nginx stays the process that was spawned. ServerProcess looks for
            // the listening socket in that process and stops it by pid, and a server that went
            // into the background would look as if it had ended. The temporary paths lie in the
            // test directory, so no system directory has to be writable.
            writeFile(d + "/nginx.conf",
                      "daemon off; pid " + d + "/nginx.pid; error_log " + d + "/error.log; events {}\n"
                      "http { access_log off; types { text/html html; text/plain txt; }\n"
                      " client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;\n"
                      " fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp; scgi_temp_path " + d + "/tmp;\n"
                      " gzip on; gzip_types text/plain; gzip_min_length 100;\n"
                      " server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + d + "/www;\n"
                      "  location = /r1 { return 301 /r2; } location = /r2 { return 302 /r3; }\n"
                      "  location = /r3 { return 307 /page.html; } location = /loop { return 302 /loop; }\n"
                      "  location /dir/ { autoindex on; }\n"
                      "  location = /protected.html { auth_basic \"test\"; auth_basic_user_file " + d + "/htpasswd;\n"
                      "   alias " + d + "/www/page.html; } }\n"
                      " server { listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl; root " + d + "/www;\n"
                      "  ssl_certificate " + d + "/server.pem; ssl_certificate_key " + d + "/server.key;\n"
                      "  location = /down { return 302 http://127.0.0.1:" + std::to_string(port_) + "/page.html; } }\n"
                      "}\n");
            // ServerProcess waits for the plain port only, so the TLS port is tried with a
            // connection of its own. A start that fails may leave a running process behind, which
            // is stopped before the next attempt overwrites the record of it.
            started = nginx_->start({nginx, "-c", d + "/nginx.conf", "-p", d}, port_, d + "/nginx.log") &&
                      httptest::accepts(tlsPort_);
            if (!started)
                nginx_->stop();
        }
        // An installed nginx that does not start is reported as a failure with its logs and not
        // passed over in silence. Setting port_ to 0 then makes the tests that need it skip, so
        // they do not add errors of their own.
        if (!started) {
            ADD_FAILURE() << readFile(d + "/nginx.log") << readFile(d + "/error.log");
            port_ = 0;
        }
    }
    // The servers are deleted before the directory, because their destructors end processes that
    // still serve from it and write logs to it. The pointers are cleared since the next suite
    // built on this fixture fills them again.
    static void TearDownTestSuite()
    {
        delete nginx_;
        delete odd_;
        delete dir_;
        nginx_ = nullptr;
        odd_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(engine_.ok());
        // The engine member is built without a CA file, so the test authority is added here.
        // Without it each https test would end with a refused certificate.
        if (certificates_) {
            ASSERT_EQ(PalSocket_setExtraCaFile(&engine_.ctx, (dir_->path() + "/ca.pem").c_str()), 0u);
        }
    }
    // A port of 0 stands for all the reasons nginx may be absent: it is not installed, the
    // certificates could not be made, or it did not start.
    bool needNginx()
    {
        if (port_ != 0)
            return true;
        return false;
    }
    std::string plain(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string secure(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
    }
    std::string odd(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(oddPort_) + path; }
    // The fetched file has one fixed name that each call overwrites, so calls must not run side by
    // side. The result is a copy, and later calls do not change it.
    std::string curl(const std::string& url) const
    {
        return curlFetch(url, dir_->path() + "/curl.out", dir_->path() + "/ca.pem");
    }

    static TempDir* dir_;
    static ServerProcess* nginx_;
    static sockettest::LoopbackServer* odd_;
    static int port_;
    static int tlsPort_;
    static int oddPort_;
    static bool certificates_;
    HttpEngine engine_;
};

TempDir* HttpServerTest::dir_ = nullptr;
ServerProcess* HttpServerTest::nginx_ = nullptr;
sockettest::LoopbackServer* HttpServerTest::odd_ = nullptr;
int HttpServerTest::port_ = 0;
int HttpServerTest::tlsPort_ = 0;
int HttpServerTest::oddPort_ = 0;
bool HttpServerTest::certificates_ = false;

// GTEST_SKIP returns from the function it stands in, so it has to be expanded in the test body
// itself; inside needNginx it would leave only that helper and the test would go on. The do-while
// makes the macro one statement that takes a semicolon.
#define NEED_NGINX()                                              \
    do {                                                          \
        if (!needNginx())                                         \
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh)"; \
    } while (0)

TEST_F(HttpServerTest, BodiesMatchCurlByteForByte)
{
    NEED_NGINX();
    if (findProgram("curl").empty())
        GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh)";
    // Identity, gzip (nginx compresses text with chunked framing) and TLS,
    // read in full windows and in odd ones.
    for (const std::string& url : {plain("/page.html"), plain("/big.bin"), plain("/text.txt"),
                                   secure("/big.bin"), secure("/text.txt")}) {
        std::string expected = curl(url);
        for (std::size_t window : {std::size_t{4096}, std::size_t{1000}, std::size_t{1}}) {
            // Reading byte by byte would take hundreds of thousands of calls for the large files,
            // so the window of 1 is used for page.html only: big.bin has 300000 bytes and text.txt
            // 244890.
            if (window == 1 && expected.size() > 100000)
                continue;
            Fetched got = fetch(&engine_.ctx, url, window);
            ASSERT_EQ(got.error, 0u) << url;
            // Compared with == inside EXPECT_TRUE on purpose: EXPECT_EQ would print both bodies on
            // a mismatch, hundreds of kilobytes of binary data. The two sizes are usually enough
            // to see what went wrong.
            EXPECT_TRUE(got.body == expected) << url << " window " << window << ": " << got.body.size() << " vs "
                                             << expected.size();
        }
    }
}

TEST_F(HttpServerTest, KeptAliveConnectionsServeTheNextRequests)
{
    NEED_NGINX();
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(fetch(&engine_.ctx, plain("/page.html")).error, 0u);
    ASSERT_EQ(fetch(&engine_.ctx, plain("/text.txt")).error, 0u);
    std::uint32_t idle = 0, busy = 0;
    ConnectionPool_counts(&engine_.ctx, &idle, &busy);
    // Six fetches one after the other leave a single idle connection, so each found the one before
    // it in the pool. The last fetch was the compressed text, so a chunked body also has to be
    // read past its final chunk before its connection can be used again.
    EXPECT_EQ(idle, 1u);
    EXPECT_EQ(busy, 0u);
    // A handle closed before the end of its body closes its connection.
    UrlPtr u = TestUrl_parse(plain("/big.bin"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(handle, 100, &data, &length), 0u);
    ASSERT_EQ(Vfs_consume(handle, length), 0u);
    ConnectionPool_counts(&engine_.ctx, &idle, &busy);
    EXPECT_EQ(busy, 1u);
    EXPECT_EQ(Vfs_close(handle), 0u);
    ConnectionPool_counts(&engine_.ctx, &idle, &busy);
    // Of the 300000 bytes only a first part was consumed. The rest is still on its way on that
    // connection and would be taken for the start of the next answer, so the connection must leave
    // the pool and not become idle.
    EXPECT_EQ(idle + busy, 0u);
    // A purge closes idle connections at the next get.
    ASSERT_EQ(fetch(&engine_.ctx, plain("/page.html")).error, 0u);
    // The request only sets a mark; the closing happens when the next connection is asked for. The
    // https fetch supplies that: it cannot use the plain connection, so without the purge two idle
    // connections would be counted.
    ConnectionPool_requestPurge(&engine_.ctx);
    ASSERT_EQ(fetch(&engine_.ctx, secure("/page.html")).error, 0u);
    ConnectionPool_counts(&engine_.ctx, &idle, &busy);
    EXPECT_EQ(idle, 1u);  // the https one; the plain one was purged
}

TEST_F(HttpServerTest, SeeksUseRangesAndTheHeldBytes)
{
    NEED_NGINX();
    const std::string whole = readFile(dir_->path() + "/www/big.bin");
    UrlPtr u = TestUrl_parse(plain("/big.bin"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    // Seeks, checks the reported position, reads and then consumes just 10 bytes. After readAt(0,
    // 4096) the position is 10 and the rest of that window is still held, so the next seek to 100
    // can be answered from memory. EXPECT is used because ASSERT cannot leave a lambda that
    // returns a value.
    auto readAt = [&](std::uint64_t at, std::size_t n) {
        EXPECT_EQ(Vfs_seek(handle, static_cast<std::uint32_t>(at), 0), 0u);
        std::uint64_t position = 0;
        EXPECT_EQ(Vfs_tell(handle, &position), 0u);
        EXPECT_EQ(position, at);
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        EXPECT_EQ(Vfs_read(handle, n, &data, &length), 0u);
        std::string got(reinterpret_cast<const char*>(data), length);
        EXPECT_EQ(Vfs_consume(handle, 10), 0u);  // keep the rest of the window held
        return got;
    };
    EXPECT_TRUE(readAt(0, 4096) == whole.substr(0, 4096));
    EXPECT_TRUE(readAt(100, 50) == whole.substr(100, 50));       // within the held bytes
    EXPECT_TRUE(readAt(200000, 4096) == whole.substr(200000, 4096));  // a range request
    EXPECT_TRUE(readAt(10, 4096) == whole.substr(10, 4096));     // back: a new range request
    // Only 10 bytes are left from here, so a read of 4096 has to come back short and not fail, and
    // consuming 10 ends exactly at the end of the file.
    EXPECT_TRUE(readAt(299990, 4096) == whole.substr(299990));   // the last bytes
    const VfsAnswer* none = nullptr;
    (void)none;
    EXPECT_EQ(Vfs_close(handle), 0u);
}

TEST_F(HttpServerTest, RangeListsReadEachPart)
{
    NEED_NGINX();
    const std::string whole = readFile(dir_->path() + "/www/big.bin");
    struct Case {
        // Starts and lengths follow each other in one flat array. The first case asks for 50 +
        // 5000 + 1000 = 6050 bytes; the second leaves out bytes 10 to 19, so reading straight
        // through would not give the expected text.
        std::vector<std::int64_t> pairs;  // start, length, ...
    } cases[] = {
        {{100, 50, 200000, 5000, 299000, 1000}},  // parts of a multipart answer
        {{0, 10, 20, 10}},
        {{1234, 4321}},  // one range: a plain 206 answer
    };
    for (const Case& c : cases) {
        std::string expected;
        for (std::size_t i = 0; i < c.pairs.size(); i += 2)
            expected += whole.substr(static_cast<std::size_t>(c.pairs[i]), static_cast<std::size_t>(c.pairs[i + 1]));
        UrlPtr u = TestUrl_parse(plain("/big.bin"));
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
        // The option takes the address of two words: the number of ranges, which is half the
        // number of values, and the address of the values themselves. Both arrays stay alive until
        // the handle is closed. The list is set before the first read, while no request for the
        // whole file is under way.
        std::uintptr_t list[2] = {c.pairs.size() / 2, reinterpret_cast<std::uintptr_t>(c.pairs.data())};
        ASSERT_EQ(Vfs_setOption(handle, 14, reinterpret_cast<std::uintptr_t>(list)), 0u);
        std::string got;
        // The reads run on from part to part without a mark between them: the body is the ranges
        // joined together, and zero length comes after the last one. A window of 1000 does not fit
        // the part sizes, so the borders between parts fall inside the reading loop.
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t length = 0;
            ASSERT_EQ(Vfs_read(handle, 1000, &data, &length), 0u);
            got.append(reinterpret_cast<const char*>(data), length);
            ASSERT_EQ(Vfs_consume(handle, length), 0u);
            if (length == 0)
                break;
        }
        EXPECT_TRUE(got == expected) << got.size() << " vs " << expected.size();
        EXPECT_EQ(Vfs_close(handle), 0u);
    }
}

TEST_F(HttpServerTest, BoundedRangesAndTheDataCallback)
{
    NEED_NGINX();
    const std::string whole = readFile(dir_->path() + "/www/big.bin");
    UrlPtr u = TestUrl_parse(plain("/big.bin"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    // Sums what the callback is told. Three reads of 700 bytes must give three calls and 2100
    // pending bytes in total.
    struct Announced {
        std::uint64_t pending = 0;
        std::uint64_t expected = 0;
        int calls = 0;
    } announced;
    ASSERT_EQ(Vfs_setCallback(
                  handle,
                  [](void* data, std::uint64_t pending, std::uint64_t expected) -> ErrorNumber {
                      auto* a = static_cast<Announced*>(data);
                      a->pending += pending;
                      a->expected += expected;
                      a->calls++;
                      return 0;
                  },
                  &announced),
              0u);
    // Each read asks for exactly its bytes on the kept-alive connection.
    ASSERT_EQ(Vfs_setOption(handle, 13, 1), 0u);
    std::string sent;
    // The trace is put on the request behind the handle. Opening does not send the request yet, so
    // a trace set before the first read still sees its text. The handler keeps what was sent and
    // leaves out the answers.
    HttpRequest* request = HttpScheme_request(handle);
    ASSERT_NE(request, nullptr);
    request->traceData = &sent;
    request->trace = [](void* data, int response, const char* text, std::size_t length) {
        if (!response)
            static_cast<std::string*>(data)->append(text, length);
    };
    // The positions go forward, back and far forward, so no read can be answered from bytes held
    // since the one before. Range ends are inclusive: 700 bytes from 5000 are 5000-5699.
    for (std::uint64_t at : {5000u, 100u, 250000u}) {
        ASSERT_EQ(Vfs_seek(handle, static_cast<std::uint32_t>(at), 0), 0u);
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(Vfs_read(handle, 700, &data, &length), 0u);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), length) == whole.substr(at, 700)) << at;
        ASSERT_EQ(Vfs_consume(handle, length), 0u);
    }
    EXPECT_NE(sent.find("Range: bytes=5000-5699\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Range: bytes=250000-250699\r\n"), std::string::npos) << sent;
    EXPECT_EQ(announced.calls, 3);
    EXPECT_EQ(announced.pending, 2100u);
    std::uint32_t idle = 0, busy = 0;
    ConnectionPool_counts(&engine_.ctx, &idle, &busy);
    // Each bounded answer is read to its end, so one connection can carry all three requests. The
    // sum is checked because the open handle may still hold that connection, and this check does
    // not depend on which it is.
    EXPECT_EQ(idle + busy, 1u);
    EXPECT_EQ(Vfs_close(handle), 0u);
}

TEST_F(HttpServerTest, HeaderFactsAndConditionalRequests)
{
    NEED_NGINX();
    UrlPtr u = TestUrl_parse(plain("/page.html"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    VfsAnswer answer{};
    ASSERT_EQ(Vfs_control(handle, VfsControl_mimeType, &answer), 0u);
    EXPECT_EQ(narrow(answer.text), "text/html");
    ASSERT_EQ(Vfs_control(handle, VfsControl_size, &answer), 0u);
    EXPECT_EQ(*answer.size, 50u);
    ASSERT_EQ(Vfs_control(handle, VfsControl_modified, &answer), 0u);
    EXPECT_GT(*answer.word, 1600000000u);
    ASSERT_EQ(Vfs_control(handle, VfsControl_entityTag, &answer), 0u);
    // The tag is copied into a string because the answer points at memory of the handle, which is
    // closed before the tag is sent back. Its quotes belong to the value and must be sent along.
    std::string tag = static_cast<const char*>(answer.pointer);
    EXPECT_EQ(tag.front(), '"');
    ASSERT_EQ(Vfs_control(handle, VfsControl_secure, &answer), 0u);
    EXPECT_EQ(*answer.word, 0u);
    EXPECT_EQ(Vfs_control(handle, 99, &answer), Err_vfsBadControl);
    const char* value = nullptr;
    // The name is given with its colon, and the value is what follows it, with the leading blank
    // still there. A header the answer does not have is not an error: the call returns 0 and a
    // null value.
    ASSERT_EQ(Vfs_getHeader(handle, "Content-Length:", &value), 0u);
    EXPECT_STREQ(value, " 50");
    ASSERT_EQ(Vfs_getHeader(handle, "X-Unknown:", &value), 0u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(Vfs_close(handle), 0u);

    // The server answers 304 to the entity tag: reads then answer 823.
    std::uint32_t modified = 9;
    // The last argument receives whether the resource has changed. It starts at 9, a value that is
    // neither answer, so the 0 here and the 1 for the tag that does not match are both known to be
    // written by the call.
    ASSERT_EQ(Vfs_openWithData(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx, static_cast<std::uintptr_t>(-1),
                               reinterpret_cast<std::uintptr_t>(tag.c_str()),
                               reinterpret_cast<std::uintptr_t>(&modified)),
              0u);
    EXPECT_EQ(modified, 0u);
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(Vfs_read(handle, 100, &data, &length), Err_httpNotModified);
    EXPECT_EQ(Vfs_close(handle), 0u);
    ASSERT_EQ(Vfs_openWithData(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx, static_cast<std::uintptr_t>(-1),
                               reinterpret_cast<std::uintptr_t>("\"other\""),
                               reinterpret_cast<std::uintptr_t>(&modified)),
              0u);
    EXPECT_EQ(modified, 1u);
    EXPECT_EQ(Vfs_close(handle), 0u);

    // A HEAD request knows the size and has no body.
    Fetched head = fetch(&engine_.ctx, plain("/big.bin"), 4096, VfsOpen_read | VfsOpen_headersOnly);
    EXPECT_EQ(head.error, 0u);
    EXPECT_EQ(head.body, "");
}

TEST_F(HttpServerTest, RedirectsAreFollowedBoundedAndNeverDowngradedSilently)
{
    NEED_NGINX();
    // The path goes from /r1 to /r2, /r3 and then /page.html, through the statuses 301, 302 and
    // 307. Asking for the type brings in the final answer, so the URL read afterwards is that of
    // the page. That URL belongs to the handle and is used before the close.
    UrlPtr u = TestUrl_parse(plain("/r1"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    VfsAnswer answer{};
    ASSERT_EQ(Vfs_control(handle, VfsControl_mimeType, &answer), 0u);
    const Url* final = nullptr;
    ASSERT_EQ(Vfs_getFinalUrl(handle, &final), 0u);
    char* text = Url_toUtf8(final, UrlPart_whole);
    EXPECT_EQ(std::string(text), plain("/page.html"));
    Heap_free(text);
    EXPECT_EQ(Vfs_close(handle), 0u);
    EXPECT_EQ(fetch(&engine_.ctx, plain("/r1")).body, readFile(dir_->path() + "/www/page.html"));
    // /loop points at itself, so only the limit on the number of redirects ends this load.
    EXPECT_EQ(fetch(&engine_.ctx, plain("/loop")).error, Err_httpBadResponse);
    // Leaving https for http asks the user; with nobody to answer, it is refused.
    EXPECT_EQ(fetch(&engine_.ctx, secure("/down")).error, Err_httpBadResponse);
}

TEST_F(HttpServerTest, ChallengesNeedCredentials)
{
    NEED_NGINX();
    // Nobody answers the prompt: the challenge ends the load.
    UrlPtr u = TestUrl_parse(plain("/protected.html"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    const char* value = nullptr;
    // Opening succeeds because the answer is not there yet; the challenge shows up with the first
    // call that needs the headers.
    EXPECT_EQ(Vfs_getHeader(handle, "Content-Type:", &value), Err_httpAuthFailed);
    EXPECT_EQ(Vfs_close(handle), 0u);
    EXPECT_EQ(fetch(&engine_.ctx, plain("/protected.html")).error, Err_httpAuthFailed);
    // The URL's user and password answer it; the page comes, not the challenge.
    std::string withUser = plain("/protected.html");
    withUser.insert(withUser.find("//") + 2, "user:secret@");
    Fetched page = fetch(&engine_.ctx, withUser);
    EXPECT_EQ(page.error, 0u);
    EXPECT_EQ(page.body, readFile(dir_->path() + "/www/page.html"));
    // The cached credentials go out at once; the trace stars them.
    u = TestUrl_parse(plain("/protected.html"));
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    std::string sent;
    HttpRequest* request = HttpScheme_request(handle);
    ASSERT_NE(request, nullptr);
    request->traceData = &sent;
    request->trace = [](void* data, int response, const char* text, std::size_t length) {
        if (!response)
            static_cast<std::string*>(data)->append(text, length);
    };
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(Vfs_read(handle, 4096, &data, &length), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), readFile(dir_->path() + "/www/page.html"));
    (void)Vfs_consume(handle, length);
    (void)Vfs_close(handle);
    // "user:secret" has 11 bytes, which Base64 writes as 16 characters, hence 16 stars. The line
    // after it makes sure the encoded pair does not also appear somewhere else in the trace. The
    // page itself did arrive, so the request on the wire had the real value.
    EXPECT_NE(sent.find("Authorization: Basic ****************\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("dXNlcjpzZWNyZXQ="), std::string::npos) << sent;
}

TEST_F(HttpServerTest, LinksOfADirectoryPage)
{
    NEED_NGINX();
    UrlPtr u = TestUrl_parse(plain("/dir/"));
    VfsHandle* handle = nullptr;
    // Opened as a directory, the page is read through Vfs_readDir, which gives one link target at
    // a time. The end is a null name with no error. The names come in the order of the page and
    // include the link to the parent.
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read | VfsOpen_directory, &handle, nullptr, &engine_.ctx), 0u);
    std::vector<std::string> names;
    for (;;) {
        const char16_t* name = nullptr;
        ASSERT_EQ(Vfs_readDir(handle, &name), 0u);
        if (name == nullptr)
            break;
        names.push_back(narrow(name));
    }
    EXPECT_EQ(Vfs_close(handle), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"../", "a.txt", "b%20c.txt"}));
}

TEST_F(HttpServerTest, CertificatesAreCheckedOnEveryHandshake)
{
    NEED_NGINX();
    UrlPtr u = TestUrl_parse(secure("/page.html"));
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    VfsAnswer answer{};
    ASSERT_EQ(Vfs_control(handle, VfsControl_secure, &answer), 0u);
    EXPECT_EQ(*answer.word, 1u);
    ASSERT_EQ(Vfs_control(handle, VfsControl_certificate, &answer), 0u);
    const auto* summary = static_cast<const HttpCertSummary*>(answer.pointer);
    ASSERT_NE(summary, nullptr);
    EXPECT_NE(narrow(summary->detail[0]).find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(Vfs_close(handle), 0u);
    // A request on the kept-alive connection reports what its handshake found.
    ASSERT_EQ(fetch(&engine_.ctx, secure("/page.html")).error, 0u);
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx), 0u);
    ASSERT_EQ(Vfs_control(handle, VfsControl_secure, &answer), 0u);
    EXPECT_EQ(*answer.word, 1u);
    std::uint32_t idle = 0, busy = 0;
    ConnectionPool_counts(&engine_.ctx, &idle, &busy);
    EXPECT_EQ(idle + busy, 1u);
    EXPECT_EQ(Vfs_close(handle), 0u);
    // An engine that does not trust the test authority refuses the server.
    HttpEngine untrusting;
    ASSERT_TRUE(untrusting.ok());
    EXPECT_EQ(fetch(&untrusting.ctx, secure("/page.html")).error, Err_httpCertRefused);
    EXPECT_EQ(fetch(&untrusting.ctx, secure("/page.html")).error, Err_httpCertRefused);  // asked again
}

TEST_F(HttpServerTest, WhatRealServersNeverSend)
{
    // A null body means that the content is not compared: some of these answers break off after
    // part of the body, and how much arrives before the error is not fixed.
    struct Case {
        const char* path;
        ErrorNumber error;
        const char* body;
    } cases[] = {
        {"/chunkext", 0, "hello world"},
        {"/split", 0, "split reply"},
        {"/lieslong", 0, "hello"},
        {"/truncgzip", Err_inflateData, nullptr},  // the inflater's verdict: truncated data
        {"/liesshort", Err_httpTruncated, nullptr},
        {"/hugeheaders", Err_httpHeaderTooLarge, nullptr},
        {"/badchunk", Err_httpBadResponse, nullptr},
        {"/hugechunk", Err_httpBadResponse, nullptr},
        {"/badstatus", Err_httpBadResponse, nullptr},
        {"/closed", Err_httpPeerClosed, nullptr},
    };
    for (const Case& c : cases) {
        Fetched got = fetch(&engine_.ctx, odd(c.path));
        EXPECT_EQ(got.error, c.error) << c.path;
        if (c.body != nullptr) {
            EXPECT_EQ(got.body, c.body) << c.path;
        }
    }
    // A kept-alive connection the server closed silently: sent again on a new one.
    EXPECT_EQ(fetch(&engine_.ctx, odd("/silentclose")).body, "first answer");
    // The first fetch leaves a connection in the pool that the server has closed without a word.
    // This one has to notice that and send the request again, so the caller gets the same body and
    // not an error.
    EXPECT_EQ(fetch(&engine_.ctx, odd("/silentclose")).body, "first answer");
    // The chunked answer's trailer does not spoil the kept-alive connection.
    EXPECT_EQ(fetch(&engine_.ctx, odd("/chunkext")).body, "hello world");
    Fetched echo = fetch(&engine_.ctx, odd("/echo"));
    EXPECT_EQ(echo.body.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << echo.body;
}

// A redirect whose Location names no host ends the load with an error, and
// every later call on the same stream (another read, a header asked for)
// gives an error too, also when the requests go through a proxy, which
// would otherwise be sent a request line for a host the request does not
// have. The odd server is the proxy here too: it answers absolute request
// lines by their path.
TEST_F(HttpServerTest, RedirectsToNoHostEndWithAnError)
{
    struct Case {
        const char* location;  // percent-encoded for the query
        ErrorNumber error;
    } cases[] = {
        {"http:%2F%2F:80%2Fx", Err_httpNoHost},
        {"http:%2F%2Fuser@:8080%2Fx", Err_httpNoHost},
        {"http:%2F%2F", Err_httpBadResponse},  // no authority at all
        {"%2F%2F", Err_httpBadResponse},
    };
    // The direct round comes first, because the variable set for the proxied round stays set until
    // the end of the test, where one more fetch through the proxy needs it.
    for (bool proxied : {false, true}) {
        if (proxied)
            ::setenv("http_proxy", ("127.0.0.1:" + std::to_string(oddPort_)).c_str(), 1);
        for (const Case& c : cases) {
            // Through the proxy the first host needs no name service.
            const std::string url = proxied ? "http://origin.example/locate?" + std::string(c.location)
                                            : odd("/locate?" + std::string(c.location));
            SCOPED_TRACE(url + (proxied ? " through the proxy" : ""));
            UrlPtr u = TestUrl_parse(url);
            VfsHandle* handle = nullptr;
            ErrorNumber err = Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &engine_.ctx);
            // The bad location may be reported by the open or by the first read; both are accepted
            // as long as the error is the expected one.
            if (err == 0) {
                const std::uint8_t* data = nullptr;
                std::size_t length = 0;
                EXPECT_EQ(Vfs_read(handle, 100, &data, &length), c.error);
                // After the failure any error will do, but not 0: a zero with no bytes would look
                // like a normal end of the body. The question for the type in between must not
                // bring the failed request back to life either.
                EXPECT_NE(Vfs_read(handle, 100, &data, &length), 0u);
                VfsAnswer answer{};
                (void)Vfs_control(handle, VfsControl_mimeType, &answer);
                EXPECT_NE(Vfs_read(handle, 100, &data, &length), 0u);
                (void)Vfs_close(handle);
            } else {
                EXPECT_EQ(err, c.error);
            }
        }
    }
    // The proxy still serves a redirect that names a host.
    EXPECT_EQ(fetch(&engine_.ctx, "http://origin.example/locate?http:%2F%2Fother.example%2Fscript").body, "net script");
    ::unsetenv("http_proxy");
}

// Every allocation of a whole fetch (request, pool, connection, chunked body)
// failed in turn: the fetch fails or copes, and nothing is left behind.
TEST_F(HttpServerTest, AllocationFailuresLeaveNothingBehind)
{
    // Stopping the client drops its pool and whatever else it keeps between requests. The block
    // counts are then taken in the same state before and after, and each round has to make a new
    // connection, so its allocations are covered too.
    auto restart = [&] {
        NetHttp_stop(&engine_.ctx);
        ASSERT_EQ(NetHttp_start(&engine_.ctx), 0u);
    };
    long failed = 0;
    // Round n lets the n-th allocation fail. Once n is greater than the number of allocations a
    // whole fetch makes, nothing is injected, and that round must succeed and end the loop. The
    // 2000 only bounds the loop.
    for (long n = 1; n < 2000; n++) {
        restart();
        std::size_t before = AllocFailure_liveBlocks();
        AllocFailure_arm(n);
        Fetched got = fetch(&engine_.ctx, odd("/chunkext"));
        // The injection is switched off before the restart, so the restart cannot fail by it. The
        // restart comes before the count because an idle connection in the pool would otherwise be
        // counted as a leak.
        bool injected = AllocFailure_disarm();
        restart();
        EXPECT_EQ(AllocFailure_liveBlocks(), before) << "allocation " << n;
        if (!injected) {
            EXPECT_EQ(got.error, 0u);
            EXPECT_EQ(got.body, "hello world");
            break;
        }
        failed++;
        // A fetch may get over a failed allocation, but then the body must be complete: a success
        // with missing bytes would be worse than an error.
        if (got.error == 0) {
            EXPECT_EQ(got.body, "hello world") << "allocation " << n;
        }
    }
    // Guards against a loop that ends at once because the injection never reached the client.
    EXPECT_GT(failed, 5);
}

TEST_F(HttpServerTest, AServerThatNeverAnswersEndsWithTheStopRequest)
{
    // Shared with the thread by address, so it must live until the join. The error is atomic
    // because the thread writes it while this function holds the same object.
    struct Run {
        EngineContext* ctx;
        std::string url;
        std::atomic<ErrorNumber> error{0};
    } run{&engine_.ctx, odd("/silent")};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  &engine_.ctx, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      r->error = fetch(r->ctx, r->url).error;
                  },
                  &run, "httptest"),
              0u);
    // Gives the fetch time to send its request and start waiting for the answer, so that the stop
    // has to wake a blocked wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto stoppedAt = std::chrono::steady_clock::now();
    PalThread_stop(thread);
    ASSERT_EQ(PalThread_join(thread), 0u);
    // The bound shows that the stop itself ended the wait, and Err_stopped tells it apart from a
    // connection that broke or timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(2));
    EXPECT_EQ(run.error.load(), Err_stopped);
}

TEST_F(HttpServerTest, WithTheLimitReachedARequestWaitsForAConnection)
{
    // Set before the first request, so the pool may hold one connection in all.
    HttpClient_state(&engine_.ctx)->pool->limit = 1;
    UrlPtr u = TestUrl_parse(odd("/echo"));
    VfsHandle* first = nullptr;
    ASSERT_EQ(Vfs_open(u.get(), VfsOpen_read, &first, nullptr, &engine_.ctx), 0u);
    VfsAnswer answer{};
    // Asking for the size sends the request and reads the headers. The body is left unread, so the
    // connection stays taken until the handle is closed.
    ASSERT_EQ(Vfs_control(first, VfsControl_size, &answer), 0u);  // holds the one connection
    struct Run {
        EngineContext* ctx;
        std::string url;
        std::atomic<bool> done{false};
        std::atomic<ErrorNumber> error{0};
    } run{&engine_.ctx, odd("/chunkext")};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  &engine_.ctx, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      r->error = fetch(r->ctx, r->url).error;
                      // Set after the error is stored, so whoever sees done also sees the final
                      // error.
                      r->done = true;
                  },
                  &run, "httpwaiter"),
              0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The second request must still be waiting: neither failing because the limit is reached nor
    // going past it. Closing the first handle makes room, and if that did not wake the waiter, the
    // join below would hang.
    EXPECT_FALSE(run.done.load());
    EXPECT_EQ(Vfs_close(first), 0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_TRUE(run.done.load());
    EXPECT_EQ(run.error.load(), 0u);
}

// ---------------------------------------------------------------------------
// Through tinyproxy

class HttpProxyTest : public HttpServerTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: it gives the engine the test authority, and port_ tells
        // whether there is a server behind the proxy. A skip from here also keeps the test body
        // from running.
        HttpServerTest::SetUp();
        std::string tinyproxy = findProgram("tinyproxy");
        if (tinyproxy.empty() || !needNginx())
            GTEST_SKIP() << "tinyproxy or nginx is not installed (scripts/install-deps.sh)";
        // The port was free when picked; another test may take it first, so
        // a start that fails is tried again on a new port.
        const std::string conf = dir_->path() + "/tinyproxy.conf";
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; attempt++) {
            proxyPort_ = freePort();
            // The file is written again in each attempt because the port stands in it. ConnectPort
            // names the TLS port alone, so the proxy opens tunnels to that port and refuses the
            // others, which the test uses. With "-d" tinyproxy stays in the foreground, as
            // ServerProcess needs.
            writeFile(conf, "Port " + std::to_string(proxyPort_) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                            "MaxClients 20\nLogLevel Error\nLogFile \"" + dir_->path() + "/tinyproxy.log\"\n"
                            "ConnectPort " + std::to_string(tlsPort_) + "\n");
            started = proxy_.start({tinyproxy, "-d", "-c", conf}, proxyPort_, dir_->path() + "/tinyproxy.out");
        }
        ASSERT_TRUE(started) << readFile(dir_->path() + "/tinyproxy.out");
    }
    void TearDown() override
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
        // The test may have stopped the proxy already; a second stop finds no pid and does
        // nothing.
        proxy_.stop();
    }
    ServerProcess proxy_;
    int proxyPort_ = 0;
};

TEST_F(HttpProxyTest, PlainRequestsAndTunnelsGoThroughTheProxy)
{
    // The file on disk is the reference, so the comparison also covers the unpacking of the
    // compressed answer on both the plain and the tunnelled way.
    std::string expected = readFile(dir_->path() + "/www/text.txt");
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxyPort_)).c_str(), 1);
    Fetched got = fetch(&engine_.ctx, plain("/text.txt"));
    EXPECT_EQ(got.error, 0u);
    EXPECT_TRUE(got.body == expected);
    got = fetch(&engine_.ctx, secure("/text.txt"));  // http_proxy serves https too
    EXPECT_EQ(got.error, 0u);
    EXPECT_TRUE(got.body == expected);
    // The proxy allows tunnels only to the TLS port: others are refused.
    ::setenv("https_proxy", ("127.0.0.1:" + std::to_string(proxyPort_)).c_str(), 1);
    // The port of the plain server is not on the proxy's list, so the refusal comes from the proxy
    // before any TLS handshake. The client has to report that and not show the proxy's error page
    // as the answer.
    EXPECT_EQ(fetch(&engine_.ctx, "https://127.0.0.1:" + std::to_string(port_) + "/page.html").error,
              Err_httpTunnelRefused);
    // With the proxy stopped, the exception list still reaches the server.
    proxy_.stop();
    // This must fail, or the requests above might have gone past the proxy unnoticed. The same URL
    // then succeeds once its host is on the exception list, with the same engine.
    EXPECT_NE(fetch(&engine_.ctx, plain("/page.html")).error, 0u);
    ::setenv("no_proxy", "127.0.0.1", 1);
    EXPECT_EQ(fetch(&engine_.ctx, plain("/page.html")).error, 0u);
}

// ---------------------------------------------------------------------------
// openssl s_server with a self-signed certificate

class HttpSelfSignedTest : public HttpServerTest {};

TEST_F(HttpSelfSignedTest, OnlyTheAcceptedCertificateOfTheServerIsLetThrough)
{
    std::string openssl = findProgram("openssl");
    if (openssl.empty() || !certificates_)
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh)";
    const std::string d = dir_->path();
    ServerProcess server;
    // The arguments are built by a function because the port is part of them and changes when a
    // start is repeated. The server ends by itself after the 10 connections given by -naccept, so
    // a test with more handshakes needs a higher number.
    const int port = httptest::startOnFreePort(
        server,
        [&](int p) {
            return std::vector<std::string>{openssl, "s_server", "-accept", std::to_string(p), "-cert",
                                            d + "/self.pem", "-key", d + "/self.key", "-www", "-naccept", "10"};
        },
        d + "/s_server.log");
    ASSERT_NE(port, 0) << readFile(d + "/s_server.log");
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(fetch(&engine_.ctx, url).error, Err_httpCertRefused);
    // An exception for another certificate does not help.
    ASSERT_EQ(HttpClient_acceptCertificate(&engine_.ctx, "127.0.0.1", static_cast<std::uint32_t>(port), "AB:CD"), 0u);
    EXPECT_EQ(fetch(&engine_.ctx, url).error, Err_httpCertRefused);
    // The fingerprint the user accepted does.
    std::string print = d + "/print.txt";
    ASSERT_EQ(std::system(("openssl x509 -noout -fingerprint -sha256 -in " + d + "/self.pem > " + print).c_str()), 0);
    std::string line = readFile(print);
    // The tool prints a label, an equals sign and the fingerprint. The part after the sign is kept
    // and its line break cut off, since the text is to be compared with a fingerprint that has
    // none.
    std::string fingerprint = line.substr(line.find('=') + 1);
    fingerprint.erase(fingerprint.find_last_not_of("\r\n") + 1);
    ASSERT_EQ(HttpClient_acceptCertificate(&engine_.ctx, "127.0.0.1", static_cast<std::uint32_t>(port),
                                           fingerprint.c_str()),
              0u);
    Fetched got = fetch(&engine_.ctx, url);
    EXPECT_EQ(got.error, 0u);
    EXPECT_NE(got.body.find("s_server"), std::string::npos) << got.body.substr(0, 200);
    // Accepted for this port only.
    EXPECT_EQ(fetch(&engine_.ctx, "https://localhost:" + std::to_string(port) + "/").error, Err_httpCertRefused);
}

// The suites the client offers: openssl s_server with an RSA certificate
// of the test authority, limited to one TLS 1.2 suite or protocol each. A
// server that has only static RSA key exchange, CBC with SHA-1 or a
// protocol before TLS 1.2 is refused; forward-secret AEAD suites and TLS 1.3
// are accepted. Offered both, the server (which follows the client's order)
// picks the forward-secret one.
TEST_F(HttpSelfSignedTest, OnlyForwardSecretAeadSuitesAreOffered)
{
    std::string openssl = findProgram("openssl");
    if (openssl.empty() || !certificates_)
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh)";
    const std::string d = dir_->path();
    // Suites with static RSA key exchange need an RSA key, and the shared server certificate has
    // an elliptic-curve one, so a certificate is made for this test. It is signed by the authority
    // engine_ already trusts, so that a refusal below comes from the suite or protocol and not
    // from the certificate.
    ASSERT_EQ(httptest::runTool({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                 "-keyout", d + "/rsa.key", "-out", d + "/rsa.csr"}),
              0);
    ASSERT_EQ(httptest::runTool({"openssl", "x509", "-req", "-in", d + "/rsa.csr", "-CA", d + "/ca.pem", "-CAkey",
                                 d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/san.ext", "-out",
                                 d + "/rsa.pem"}),
              0);
    // The case with the library's defaults has to stay last, because the list of common suites
    // checked after the loop is taken from the page of the last accepted case. A case with two
    // static RSA suites ahead of the forward-secret one shows that the server's own order does not
    // decide.
    struct Case {
        std::vector<std::string> limits;  // s_server's options
        const char* shown;                // what the page says was chosen, null when refused
    } cases[] = {
        {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, nullptr},             // static RSA
        {{"-tls1_2", "-cipher", "AES256-SHA256"}, nullptr},                 // static RSA, CBC
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, nullptr},          // CBC with SHA-1
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, nullptr},       // CBC
        {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, nullptr},            // an old protocol
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, "TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, "TLSv1.2, Cipher is ECDHE-RSA-AES256-GCM-SHA384"},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2, Cipher is ECDHE-RSA-CHACHA20-POLY1305"},
        {{"-tls1_2", "-cipher", "AES128-GCM-SHA256:AES128-SHA:ECDHE-RSA-AES256-GCM-SHA384"},
         "TLSv1.2, Cipher is ECDHE-RSA-AES256-GCM-SHA384"},
        {{"-tls1_3"}, "TLSv1.3, Cipher is TLS_"},
        // A server of the library's defaults: its page lists the suites both
        // sides have, which are then the client's whole TLS 1.2 offer.
        {{"-tls1_2"}, "TLSv1.2, Cipher is ECDHE-RSA-"},
    };
    std::string offered;
    for (const Case& c : cases) {
        std::string options;
        for (const std::string& o : c.limits)
            options += o + " ";
        SCOPED_TRACE(options);
        ServerProcess server;
        const int port = httptest::startOnFreePort(
            server,
            [&](int p) {
                std::vector<std::string> argv = {openssl, "s_server", "-accept", std::to_string(p), "-cert",
                                                 d + "/rsa.pem", "-key", d + "/rsa.key", "-www", "-naccept", "4"};
                argv.insert(argv.end(), c.limits.begin(), c.limits.end());
                return argv;
            },
            d + "/s_server.log");
        ASSERT_NE(port, 0) << readFile(d + "/s_server.log");
        // Has idle connections to earlier servers closed at the next get, so that each case makes
        // its own handshake.
        ConnectionPool_requestPurge(&engine_.ctx);
        Fetched got = fetch(&engine_.ctx, "https://127.0.0.1:" + std::to_string(port) + "/");
        if (c.shown == nullptr) {
            // Any error counts as a refusal: which side ends the handshake, and with what error,
            // depends on the case.
            EXPECT_NE(got.error, 0u);
        } else {
            EXPECT_EQ(got.error, 0u);
            EXPECT_NE(got.body.find(c.shown), std::string::npos) << got.body.substr(0, 1500);
            // Overwritten by each accepted case, so it ends up with the page of the last one.
            offered = got.body;
        }
    }
    // The common suites of the last page: every one forward-secret and AEAD
    // (the TLS 1.3 ones, "TLS_...", are all of that kind).
    const std::string heading = "Ciphers common between both SSL end points:\n";
    const std::size_t from = offered.find(heading);
    ASSERT_NE(from, std::string::npos) << offered.substr(0, 1500);
    // The list runs from the end of the heading to the next section of the page. Its names are
    // separated by blanks and line breaks, which the stream operator skips, so the column layout
    // does not matter.
    const std::size_t start = from + heading.size();
    std::istringstream common(offered.substr(start, offered.find("Signature Algorithms", start) - start));
    int suites = 0;
    for (std::string name; common >> name; suites++) {
        // DHE and ECDHE names carry the key exchange as a prefix; TLS 1.3 names do not, because
        // that protocol has no static RSA exchange. The cipher mode has to be looked for inside
        // the name.
        const bool forwardSecret =
            name.rfind("ECDHE-", 0) == 0 || name.rfind("DHE-", 0) == 0 || name.rfind("TLS_", 0) == 0;
        const bool aead = name.find("GCM") != std::string::npos || name.find("CHACHA20") != std::string::npos;
        EXPECT_TRUE(forwardSecret && aead) << name;
    }
    // Without this, an empty or misread list would pass, as the loop would then check nothing.
    EXPECT_GT(suites, 2);
}

namespace {

// Answers the certificate questions in order from a list of yes/no answers
// (no past its end) and notes what each question showed.
struct CertAnswers {
    // Used up in order through next. An empty list means no to every question.
    std::vector<bool> answers;
    std::size_t next = 0;
    std::vector<std::string> shown;  // "kind|host|common name|problem" per question
};

void answerCertificate(EngineContext*, EngineEvent* event, void* data, int*)
{
    std::uint32_t kind = 0;
    // Other deferred calls arrive through the same event type. They give no prompt record and are
    // left alone, so they neither use up an answer nor appear in the notes.
    HttpPromptRequest* record = HttpPrompt_fromEvent(event, &kind);
    if (record == nullptr)
        return;
    auto* script = static_cast<CertAnswers*>(data);
    script->shown.push_back(std::to_string(kind) + "|" + (record->host != nullptr ? record->host : "") + "|" +
                            narrow(record->commonName) + "|" + narrow(record->problem));
    // Once the answers run out the reply is no, so an unexpected extra question refuses the
    // connection and does not slip through. next still counts on. Exactly one of accept and refuse
    // is called on the record.
    bool yes = script->next < script->answers.size() && script->answers[script->next];
    script->next++;
    if (yes)
        record->accept(record);
    else
        record->refuse(record);
}

}  // namespace

TEST_F(HttpSelfSignedTest, CertificateQuestionsComeInOrderAndAllMustBeAccepted)
{
    std::string openssl = findProgram("openssl");
    if (openssl.empty() || !certificates_)
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh)";
    EngineContext* ctx = &engine_.ctx;
    // The engine does not set up a worker pool or an event queue itself. Without a listener there
    // is nobody to answer, and the certificate questions end in refusal as in the tests above, so
    // both are made here and taken down at the end.
    ASSERT_EQ(WorkerPool_create(ctx), 0u);
    ASSERT_EQ(EventQueue_create(ctx, &ctx->mainQueue), 0u);
    CertAnswers script;
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_deferredCall, answerCertificate, &script), 0u);
    const std::string d = dir_->path();
    ServerProcess server;
    const int port = httptest::startOnFreePort(
        server,
        [&](int p) {
            return std::vector<std::string>{openssl, "s_server", "-accept", std::to_string(p), "-cert",
                                            d + "/self.pem", "-key", d + "/self.key", "-www", "-naccept", "10"};
        },
        d + "/s_server.log");
    ASSERT_NE(port, 0) << readFile(d + "/s_server.log");
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    // The certificate names another host and its issuer is unknown: the name
    // question comes first, with the host; refusing the issuer question
    // refuses the connection.
    script.answers = {true, false};
    EXPECT_EQ(fetch(ctx, url).error, Err_httpCertRefused);
    // Each entry is the kind, the host that was connected to, the common name in the certificate
    // and the problem text, which is empty here. The host differs from the common name, which is
    // why there is a name question at all.
    const std::vector<std::string> asked = {"4|127.0.0.1|self-signed.example|", "5|127.0.0.1|self-signed.example|"};
    EXPECT_EQ(script.shown, asked);
    // Refused before: asked again, from the first question.
    script = CertAnswers{};
    script.answers = {false};
    EXPECT_EQ(fetch(ctx, url).error, Err_httpCertRefused);
    // One question, not two: after a no to the first, the second is not asked.
    EXPECT_EQ(script.shown.size(), 1u);
    // Both accepted: the page loads, and this certificate is not asked about
    // again on this server.
    script = CertAnswers{};
    script.answers = {true, true};
    Fetched got = fetch(ctx, url);
    EXPECT_EQ(got.error, 0u);
    EXPECT_NE(got.body.find("s_server"), std::string::npos) << got.body.substr(0, 200);
    EXPECT_EQ(script.shown, asked);
    script = CertAnswers{};
    ConnectionPool_requestPurge(ctx);  // a new connection, a new handshake
    EXPECT_EQ(fetch(ctx, url).error, 0u);
    // A new handshake with no question shows that the acceptance is kept by the client and not
    // just with the old connection.
    EXPECT_TRUE(script.shown.empty());
    (void)EventQueue_removeListener(ctx->mainQueue, EventType_deferredCall, answerCertificate, &script);
    // The listener has been removed by now, because it points at script on this stack. The queue
    // pointer is cleared so that the engine's teardown does not find a destroyed queue, and the
    // workers are joined before their pool is destroyed.
    EventQueue_destroy(ctx->mainQueue);
    ctx->mainQueue = nullptr;
    WorkerPool_join(ctx);
    WorkerPool_destroy(ctx);
}

// ---------------------------------------------------------------------------
// httpbin

class HttpbinTest : public HttpServerTest {
protected:
    static void SetUpTestSuite()
    {
        // The base set-up comes first because the log of this server goes into the directory made
        // there.
        HttpServerTest::SetUpTestSuite();
        // Looks for the package's file, so a machine without it skips the tests; httpbinPort_
        // stays 0, as it also does after a failed start.
        if (!std::filesystem::exists("/usr/lib/python3/dist-packages/httpbin/core.py"))
            return;
        httpbinPort_ = freePort();
        httpbin_ = new ServerProcess;
        if (!httpbin_->start({"/usr/bin/python3", "-m", "httpbin.core", "--port", std::to_string(httpbinPort_)},
                             httpbinPort_, dir_->path() + "/httpbin.log"))
            httpbinPort_ = 0;
    }
    static void TearDownTestSuite()
    {
        // Stopped before the base teardown removes the directory it writes its log to.
        delete httpbin_;
        httpbin_ = nullptr;
        HttpServerTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        HttpServerTest::SetUp();
        if (httpbinPort_ == 0)
            GTEST_SKIP() << "python3-httpbin is not installed (scripts/install-deps.sh)";
    }
    std::string bin(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(httpbinPort_) + path;
    }
    static ServerProcess* httpbin_;
    static int httpbinPort_;
};

ServerProcess* HttpbinTest::httpbin_ = nullptr;
int HttpbinTest::httpbinPort_ = 0;

TEST_F(HttpbinTest, RedirectChainsStatusesAndStreams)
{
    // Eight redirects pass and nine fail, which fixes the limit from both sides; a change of the
    // default has to change both lines.
    Fetched got = fetch(&engine_.ctx, bin("/redirect/8"));  // eight hops: the default limit
    EXPECT_EQ(got.error, 0u);
    EXPECT_NE(got.body.find("\"url\""), std::string::npos);
    EXPECT_EQ(fetch(&engine_.ctx, bin("/redirect/9")).error, Err_httpBadResponse);
    EXPECT_EQ(fetch(&engine_.ctx, bin("/relative-redirect/3")).error, 0u);
    // An error status is not a failed load: the fetch returns 0 and the body the server sent,
    // which a browser shows as the page.
    got = fetch(&engine_.ctx, bin("/status/418"));
    EXPECT_EQ(got.error, 0u);
    EXPECT_NE(got.body.find("teapot"), std::string::npos);
    got = fetch(&engine_.ctx, bin("/stream/20"));
    EXPECT_EQ(got.error, 0u);
    // The answer is one line per object, so twenty line breaks mean that nothing was lost or
    // doubled between chunks.
    EXPECT_EQ(std::count(got.body.begin(), got.body.end(), '\n'), 20);
    got = fetch(&engine_.ctx, bin("/gzip"));
    EXPECT_EQ(got.error, 0u);
    EXPECT_NE(got.body.find("\"gzipped\":true"), std::string::npos);
    // The seed makes the server produce the same bytes for both requests; without it the client
    // and curl would get different ones.
    got = fetch(&engine_.ctx, bin("/bytes/5000?seed=7"));
    EXPECT_EQ(got.error, 0u);
    EXPECT_TRUE(got.body == curl(bin("/bytes/5000?seed=7")));
    // The server echoes the header it received, so this checks what really went over the wire and
    // not just the built text.
    got = fetch(&engine_.ctx, bin("/user-agent"));
    EXPECT_NE(got.body.find("Torvex/1.0 (Windows NT 5.1; U)"), std::string::npos);
}

}  // namespace
