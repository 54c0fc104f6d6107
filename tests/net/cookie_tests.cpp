// The cookie jar: the "Set-Cookie" and date parsers on tables of cases, the
// domain, path, secure, expiry and limit rules of the jar, and httpbin's
// cookie pages on 127.0.0.1 reached under other host names through httpbin
// used as the proxy (no system file changes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "net/http/cookie.h"
#include "net/http/http_auth.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/socket.h"
#include "tests/net/http_test_servers.h"
#include "tests/support/strings.h"
#include "tests/support/url_guard.h"

using httptest::freePort;
using httptest::ServerProcess;
using httptest::TempDir;

namespace {

std::string str(const char* s)
{
    return s == nullptr ? "(null)" : s;
}

// ---------------------------------------------------------------------------
// Parsers (pure functions of bytes)

TEST(CookieParse, ItemsAttributesAndRefusals)
{
    struct Case {
        const char* line;
        ErrorNumber error;
        const char* name;
        const char* value;
        const char* domain;
        const char* path;
        int secure;
        int httpOnly;
    };
    const Case cases[] = {
        {"Set-Cookie: a=1", 0, "a", "1", nullptr, nullptr, 0, 0},
        {"a=b=c; Path=/x; Secure; HttpOnly", 0, "a", "b=c", nullptr, "/x", 1, 1},
        {"  ;; a=1 ;domain=.Example.COM; domain=other.org", 0, "a", "1 ", "example.com", nullptr, 0, 0},
        {"flag", 0, "flag", nullptr, nullptr, nullptr, 0, 0},
        {"a=; path=", 0, "a", "", nullptr, nullptr, 0, 0},
        {"a=1; b=2", 0, "a", "1", nullptr, nullptr, 0, 0},  // later pairs are ignored
        {"a=1; Comment=hi; Version=1", 0, "a", "1", nullptr, nullptr, 0, 0},
        {"a=1; Version=0", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"Set-Cookie2: a=1", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"; Path=/; Secure", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"=1", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"", Err_cookieRefused, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        CookieRecord r;
        EXPECT_EQ(Cookie_parseSetCookie(c.line, std::strlen(c.line), 1000, &r), c.error) << c.line;
        if (c.error == 0) {
            EXPECT_EQ(str(r.name), str(c.name)) << c.line;
            EXPECT_EQ(str(r.value), str(c.value)) << c.line;
            EXPECT_EQ(str(r.domain), str(c.domain)) << c.line;
            EXPECT_EQ(str(r.path), str(c.path)) << c.line;
            EXPECT_EQ(r.secure, c.secure) << c.line;
            EXPECT_EQ(r.httpOnly, c.httpOnly) << c.line;
        }
        CookieRecord_clear(&r);
    }
    // A value over 4096 bytes refuses the cookie; 4096 is kept.
    for (std::size_t n : {std::size_t{4096}, std::size_t{4097}}) {
        std::string line = "a=" + std::string(n, 'v');
        CookieRecord r;
        EXPECT_EQ(Cookie_parseSetCookie(line.data(), line.size(), 0, &r), n == 4096 ? 0u : Err_cookieRefused);
        CookieRecord_clear(&r);
    }
    // Bytes after a NUL are still within the given length, never read past it.
    const char embedded[] = {'a', '=', '1', ';', 'x', '\0', 'y'};
    CookieRecord r;
    EXPECT_EQ(Cookie_parseSetCookie(embedded, 3, 0, &r), 0u);
    EXPECT_EQ(str(r.value), "1");
    CookieRecord_clear(&r);
}

TEST(CookieParse, ExpiresWinsOverMaxAgeInEitherOrder)
{
    struct Case {
        const char* line;
        std::uint32_t expiry;
    };
    const Case cases[] = {
        {"a=1; Max-Age=60", 1060},
        {"a=1; Max-Age=0", 1},          // expired now
        {"a=1; Max-Age=-5", 1},
        {"a=1; Max-Age=12x", 0},        // not a number: ignored
        {"a=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=60", 1623233894},
        {"a=1; Expires=nonsense; Max-Age=60", 1060},
    };
    for (const Case& c : cases) {
        CookieRecord r;
        ASSERT_EQ(Cookie_parseSetCookie(c.line, std::strlen(c.line), 1000, &r), 0u) << c.line;
        EXPECT_EQ(r.expiry, c.expiry) << c.line;
        CookieRecord_clear(&r);
    }
}

TEST(CookieDate, FormatsAreReadAsUtc)
{
    struct Case {
        const char* text;
        std::uint32_t seconds;
    };
    const Case cases[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
        {"Wed, 09-Jun-2021 10:18:14 GMT", 1623233894},
        {"Wed Jun  9 10:18:14 2021", 1623233894},
        {"Thu, 01-Jan-1970 00:00:00 GMT", 1},  // the usual deletion date: expired, not a session cookie
        {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Fri, 01 Jan 2100 00:00:00 GMT", 4102444800u},
        {"Sat, 01-Jan-69 00:00:00 GMT", 3124224000u},  // two-digit years below 70 are 20xx
        {"Wed, 09 Foo 2021 10:18:14 GMT", 0},
        {"Wed, 32 Jun 2021 10:18:14 GMT", 0},
        {"Wed,", 0},
        {"", 0},
    };
    // Whatever the machine's zone says.
    const char* old = std::getenv("TZ");
    std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    for (const Case& c : cases)
        EXPECT_EQ(Cookie_parseDate(c.text, std::strlen(c.text)), c.seconds) << c.text;
    if (old != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    std::string longText = "Wed, " + std::string(300, '1');
    EXPECT_EQ(Cookie_parseDate(longText.data(), longText.size()), 0u);
}

TEST(CookieDomain, MatchingNeedsADotBoundaryAndSharedSuffixesAreRefused)
{
    EXPECT_TRUE(Cookie_domainMatches("a.example.com", "example.com"));
    EXPECT_TRUE(Cookie_domainMatches("example.com", "example.com"));
    EXPECT_FALSE(Cookie_domainMatches("xa.example.com", "a.example.com"));
    EXPECT_FALSE(Cookie_domainMatches("badexample.com", "example.com"));
    EXPECT_FALSE(Cookie_domainMatches("1.2.3.4", "2.3.4"));
    for (const char* shared : {"com", "test", "co.uk", "com.au"})
        EXPECT_TRUE(Cookie_isPublicSuffix(shared)) << shared;
    for (const char* own : {"example.com", "example.test", "bbc.co.uk", "ab.cd"})
        EXPECT_FALSE(Cookie_isPublicSuffix(own)) << own;
}

// ---------------------------------------------------------------------------
// The jar without a server

class CookieJarTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(CookieJar_init(&ctx_), 0u);
    }
    void TearDown() override
    {
        CookieJar_final(&ctx_);
        Pal_final(&ctx_);
    }
    ErrorNumber store(const std::string& url, const std::string& line, int ask = 1)
    {
        UrlPtr u = TestUrl_parse(url);
        return CookieJar_storeResponse(&ctx_, u.get(), line.c_str(), ask);
    }
    std::string header(const std::string& url, int secure = 0, int ask = 1)
    {
        UrlPtr u = TestUrl_parse(url);
        char* value = nullptr;
        EXPECT_EQ(CookieJar_header(&ctx_, u.get(), secure, ask, &value), 0u);
        std::string out = value != nullptr ? value : "";
        Heap_free(value);
        return out;
    }
    std::size_t count()
    {
        std::size_t n = 0;
        CookieJar_forEach(&ctx_, [](void* data, const CookieRecord*) { ++*static_cast<std::size_t*>(data); }, &n);
        return n;
    }
    EngineContext ctx_;
};

TEST_F(CookieJarTest, DomainRulesKeepCookiesWithTheirSite)
{
    ASSERT_EQ(store("http://a.example.com/", "host=1"), 0u);
    ASSERT_EQ(store("http://a.example.com/", "wide=2; Domain=.example.com"), 0u);
    // Another site's domain stays with the host that sent it.
    ASSERT_EQ(store("http://a.example.com/", "other=3; Domain=evil.org"), 0u);
    // Shared suffixes and other addresses are refused.
    EXPECT_EQ(store("http://a.example.com/", "tld=4; Domain=com"), Err_cookieRefused);
    EXPECT_EQ(store("http://a.example.co.uk/", "tld=4; Domain=co.uk"), Err_cookieRefused);
    EXPECT_EQ(store("http://127.0.0.1/", "ip=5; Domain=127.0.0.2"), Err_cookieRefused);
    EXPECT_EQ(store("http://127.0.0.1/", "ip=6; Domain=0.0.1"), Err_cookieRefused);
    ASSERT_EQ(store("http://127.0.0.1/", "ip=7; Domain=127.0.0.1"), 0u);

    EXPECT_EQ(header("http://a.example.com/page"), "host=1; wide=2; other=3");
    EXPECT_EQ(header("http://b.example.com/"), "wide=2");
    EXPECT_EQ(header("http://example.com/"), "wide=2");
    EXPECT_EQ(header("http://xa.example.com/"), "wide=2");      // no dot boundary, no host cookie
    EXPECT_EQ(header("http://badexample.com/"), "");
    EXPECT_EQ(header("http://evil.org/"), "");
    EXPECT_EQ(header("http://sub.a.example.com/"), "wide=2");   // host-only cookies skip subdomains
    EXPECT_EQ(header("http://127.0.0.1/"), "ip=7");
    EXPECT_EQ(header("http://127.0.0.2/"), "");
}

TEST_F(CookieJarTest, PathSecureHttpOnlyAndExpiry)
{
    ASSERT_EQ(store("http://h.example.com/dir/page.html", "d=1"), 0u);  // default path "/dir/"
    ASSERT_EQ(store("http://h.example.com/", "p=2; Path=/other"), 0u);
    ASSERT_EQ(store("https://h.example.com/", "s=3; Secure"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "j=4; HttpOnly"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "n"), 0u);
    EXPECT_EQ(header("http://h.example.com/"), "j=4; n=");
    EXPECT_EQ(header("http://h.example.com/dir/x"), "d=1; j=4; n=");
    EXPECT_EQ(header("http://h.example.com/other/x"), "p=2; j=4; n=");
    EXPECT_EQ(header("https://h.example.com/", 1), "s=3; j=4; n=");
    // Scripts neither read nor set HttpOnly cookies.
    EXPECT_EQ(header("https://h.example.com/", 1, 0), "s=3; n=");
    EXPECT_EQ(store("http://h.example.com/", "j=5; HttpOnly", 0), Err_cookieRefused);
    EXPECT_EQ(store("http://h.example.com/", "j=5", 0), Err_cookieRefused);

    // Replacing and deleting by name, domain and path.
    ASSERT_EQ(store("http://h.example.com/", "n=again"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "j=4; Expires=Thu, 01-Jan-1970 00:00:00 GMT; HttpOnly"), 0u);
    ASSERT_EQ(store("http://h.example.com/", "future=1; Max-Age=3600"), 0u);
    EXPECT_EQ(header("http://h.example.com/"), "n=again; future=1");
    EXPECT_EQ(count(), 5u);

    CookieJar_clear(&ctx_, u"h.example.com");
    EXPECT_EQ(count(), 0u);
}

TEST_F(CookieJarTest, LimitsEvictTheLeastRecentlyUsed)
{
    for (int i = 0; i < 21; i++)
        ASSERT_EQ(store("http://one.example.com/", "c" + std::to_string(i) + "=1"), 0u);
    EXPECT_EQ(count(), 20u);
    std::string sent = header("http://one.example.com/");
    EXPECT_EQ(sent.find("c0="), std::string::npos) << sent;
    EXPECT_NE(sent.find("c20=1"), std::string::npos) << sent;
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(store("http://h" + std::to_string(i) + ".example.org/", "x=1"), 0u);
    EXPECT_EQ(count(), 300u);
    EXPECT_EQ(header("http://one.example.com/"), "");  // the oldest went first
    EXPECT_EQ(header("http://h299.example.org/"), "x=1");
}

TEST_F(CookieJarTest, PoliciesBlockAndConfirmRefuse)
{
    EXPECT_EQ(CookieJar_setPolicy(&ctx_, u"a.b", CookiePolicy_block), Err_cookieBadPolicy);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ads.example.com", CookiePolicy_block), 0u);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, u"ask.example.com", CookiePolicy_confirm), 0u);
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, u"x.ads.example.com"), CookiePolicy_block);
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, nullptr), CookiePolicy_accept);
    EXPECT_EQ(store("http://x.ads.example.com/", "a=1"), 0u);
    EXPECT_EQ(store("http://ask.example.com/", "a=1"), 0u);
    EXPECT_EQ(store("http://www.example.com/", "a=1"), 0u);
    EXPECT_EQ(count(), 1u);
    ASSERT_EQ(CookieJar_setPolicy(&ctx_, nullptr, CookiePolicy_block), 0u);
    EXPECT_EQ(CookieJar_getPolicy(&ctx_, u"www.example.com"), CookiePolicy_block);
    EXPECT_EQ(header("http://www.example.com/"), "");
}

// ---------------------------------------------------------------------------
// httpbin on 127.0.0.1, reached as other hosts through it as the proxy

class CookieHttpbinTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists("/usr/lib/python3/dist-packages/httpbin/core.py"))
            return;
        dir_ = new TempDir;
        port_ = freePort();
        server_ = new ServerProcess;
        if (!server_->start({"/usr/bin/python3", "-m", "httpbin.core", "--port", std::to_string(port_)}, port_,
                            dir_->path() + "/httpbin.log"))
            port_ = 0;
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (port_ == 0)
            GTEST_SKIP() << "python3-httpbin is not installed (scripts/install-deps.sh)";
        ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
        ::unsetenv("no_proxy");
        ok_ = Pal_init(&ctx_) == 0 && Vfs_init(&ctx_) == 0 && PalSocket_startup(&ctx_) == 0 &&
              NetHttp_registerSchemes() == 0 && NetHttp_start(&ctx_) == 0 && Navigator_init(&ctx_) == 0 &&
              CookieJar_init(&ctx_) == 0;
        ASSERT_TRUE(ok_);
    }
    void TearDown() override
    {
        if (port_ == 0)
            return;
        CookieJar_final(&ctx_);
        Navigator_final(&ctx_);
        NetHttp_stop(&ctx_);
        Vfs_final(&ctx_);
        PalSocket_cleanup(&ctx_);
        Pal_final(&ctx_);
        ::unsetenv("http_proxy");
    }
    std::string get(const std::string& url)
    {
        UrlPtr u = TestUrl_parse(url);
        VfsHandle* handle = nullptr;
        std::string body;
        if (Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, &ctx_) != 0)
            return "(open failed)";
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t length = 0;
            if (Vfs_read(handle, Vfs_maxWindow, &data, &length) != 0) {
                (void)Vfs_close(handle);
                return "(read failed)";
            }
            if (length == 0)
                break;
            body.append(reinterpret_cast<const char*>(data), length);
            (void)Vfs_consume(handle, length);
        }
        (void)Vfs_close(handle);
        return body;
    }
    static std::string compact(std::string s)
    {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n' && c != '\r')
                out += c;
        return out;
    }
    EngineContext ctx_;
    bool ok_ = false;
    static TempDir* dir_;
    static ServerProcess* server_;
    static int port_;
};

TempDir* CookieHttpbinTest::dir_ = nullptr;
ServerProcess* CookieHttpbinTest::server_ = nullptr;
int CookieHttpbinTest::port_ = 0;

TEST_F(CookieHttpbinTest, CookiesSetByOneHostReturnOnlyToIt)
{
    // /cookies/set answers with Set-Cookie and a redirect to /cookies, which
    // echoes what the request carried.
    std::string body = compact(get("http://a.example.test/cookies/set?k1=v1&k2=v2"));
    EXPECT_NE(body.find("\"k1\":\"v1\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"k2\":\"v2\""), std::string::npos) << body;
    body = compact(get("http://a.example.test/cookies"));
    EXPECT_NE(body.find("\"k1\":\"v1\""), std::string::npos) << body;
    // Neither a sibling nor a host that merely ends in the same letters.
    EXPECT_EQ(compact(get("http://b.example.test/cookies")), "{\"cookies\":{}}");
    EXPECT_EQ(compact(get("http://xa.example.test/cookies")), "{\"cookies\":{}}");
    // /cookies/delete expires the cookie in the past.
    body = compact(get("http://a.example.test/cookies/delete?k1"));
    EXPECT_EQ(body.find("k1"), std::string::npos) << body;
    EXPECT_NE(body.find("\"k2\":\"v2\""), std::string::npos) << body;
}

TEST_F(CookieHttpbinTest, ResponseHeadersCannotReachAnotherDomain)
{
    // httpbin's /response-headers sends any header we ask for.
    (void)get("http://a.example.test/response-headers?Set-Cookie=s%3D1%3B%20Domain%3Dother.test");
    (void)get("http://a.example.test/response-headers?Set-Cookie=t%3D2%3B%20Domain%3Dtest");
    (void)get("http://a.example.test/response-headers?Set-Cookie=u%3D3%3B%20Domain%3Dexample.test");
    EXPECT_EQ(compact(get("http://other.test/cookies")), "{\"cookies\":{}}");
    EXPECT_EQ(compact(get("http://z.test/cookies")), "{\"cookies\":{}}");
    EXPECT_EQ(compact(get("http://b.example.test/cookies")), "{\"cookies\":{\"u\":\"3\"}}");
    std::string own = compact(get("http://a.example.test/cookies"));
    EXPECT_NE(own.find("\"s\":\"1\""), std::string::npos) << own;
    EXPECT_EQ(own.find("\"t\""), std::string::npos) << own;
}

}  // namespace

// ---------------------------------------------------------------------------
// HTTP authentication

TEST(HttpAuthChallengeParse, SchemesParametersAndRefusals)
{
    struct Case {
        const char* text;
        ErrorNumber error;
        int scheme;
        const char* realm;
        const char* nonce;
        int algorithm;
        int qop;
        int stale;
    };
    const Case cases[] = {
        {"Basic realm=\"Fake Realm\"", 0, 0, "Fake Realm", nullptr, 0, 0, 0},
        {" basic realm=plain", 0, 0, "plain", nullptr, 0, 0, 0},
        {"Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\", algorithm=MD5, stale=TRUE", 0, 1, "r", "n1", 1, 1,
         1},
        {"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\",algorithm=MD5-sess", 0, 1, "r", "n", 2, 2, 0},
        {"Digest realm=\"a \\\"q\\\" b\", nonce=\"n\"", 0, 1, "a \"q\" b", "n", 0, 0, 0},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},
        {"Digest realm=\"r\"", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},  // no nonce
        {"Bearer realm=\"r\"", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},
        {"", Err_httpAuthFailed, 0, nullptr, nullptr, 0, 0, 0},
        {"Basic realm=\"unterminated", 0, 0, "unterminated", nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HttpAuthChallenge ch;
        EXPECT_EQ(HttpAuth_parseChallenge(c.text, std::strlen(c.text), &ch), c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(ch.scheme, c.scheme) << c.text;
            EXPECT_EQ(str(ch.realm), str(c.realm)) << c.text;
            EXPECT_EQ(str(ch.nonce), str(c.nonce)) << c.text;
            EXPECT_EQ(ch.algorithm, c.algorithm) << c.text;
            EXPECT_EQ(ch.qop, c.qop) << c.text;
            EXPECT_EQ(ch.stale, c.stale) << c.text;
        }
        HttpAuthChallenge_clear(&ch);
    }
    char* b = HttpAuth_base64("Aladdin:open sesame", 19);
    EXPECT_EQ(str(b), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    Heap_free(b);
}

class AuthHttpbinTest : public CookieHttpbinTest {};

TEST_F(AuthHttpbinTest, BasicFromTheUrlThenFromTheCacheKeyedByServer)
{
    ::unsetenv("http_proxy");
    const std::string base = "127.0.0.1:" + std::to_string(port_);
    // No credentials: the challenge cannot be answered.
    UrlPtr bare = TestUrl_parse("http://" + base + "/basic-auth/user/passwd");
    VfsHandle* handle = nullptr;
    ErrorNumber err = Vfs_open(bare.get(), VfsOpen_read, &handle, nullptr, &ctx_);
    if (err == 0) {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        err = Vfs_read(handle, Vfs_maxWindow, &data, &length);
        (void)Vfs_close(handle);
    }
    EXPECT_EQ(err, Err_httpAuthFailed);
    // Wrong then right credentials in the URL.
    EXPECT_EQ(get("http://user:wrong@" + base + "/basic-auth/user/passwd"), "(read failed)");
    std::string body = compact(get("http://user:passwd@" + base + "/basic-auth/user/passwd"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    // The same server now gets them before any challenge, on any path.
    body = compact(get("http://" + base + "/basic-auth/user/passwd"));
    EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << body;
    body = compact(get("http://" + base + "/headers"));
    EXPECT_NE(body.find("\"Authorization\":\"BasicdXNlcjpwYXNzd2Q=\""), std::string::npos) << body;
    // Another host name of the same server does not.
    body = compact(get("http://localhost:" + std::to_string(port_) + "/headers"));
    EXPECT_EQ(body.find("Authorization"), std::string::npos) << body;
}

TEST_F(AuthHttpbinTest, DigestWithQopAuthAndMd5)
{
    ::unsetenv("http_proxy");
    const std::string base = "127.0.0.1:" + std::to_string(port_);
    for (const char* path : {"/digest-auth/auth/user/passwd", "/digest-auth/auth/user/passwd/MD5"}) {
        std::string body = compact(get("http://user:passwd@" + base + path));
        EXPECT_NE(body.find("\"authenticated\":true"), std::string::npos) << path << " " << body;
    }
    EXPECT_EQ(get("http://user:bad@" + base + "/digest-auth/auth/user/passwd"), "(read failed)");
}
