// The memory cache: reads through the Cache scheme over files and over real
// servers on 127.0.0.1 (nginx and httpbin, whose access logs tell which
// requests were made), freshness from the answers' headers, revalidation with
// conditional requests, shared fetches, the memory budget's eviction order,
// and allocation failures on the cache's paths.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/http/cache.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_time.h"
#include "platform/socket.h"
#include "runtime/str.h"
#include "tests/net/http_test_servers.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/url_guard.h"

using httptest::findProgram;
using httptest::freePort;
using httptest::readFile;
using httptest::ServerProcess;
using httptest::TempDir;
using httptest::writeFile;

namespace {

// The cache's clock runs this many seconds ahead of the real one.
std::atomic<std::int64_t> g_clockOffset{0};

std::int64_t testNow()
{
    return PalTime_nowSeconds() + g_clockOffset.load();
}

// An engine context with the stream layer, sockets, the HTTP client and the
// cache (on a clock the test moves), and a settings store in a private folder.
class CacheEngine {
public:
    CacheEngine()
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ::setenv("NIMBO_FSROOT", home_.path().c_str(), 1);
        // Spill files go to the device folder: a private one.
        ::setenv("NIMBO_DIRECTORY", (home_.path() + "/device").c_str(), 1);
        g_clockOffset = 0;
        ok_ = Pal_init(&ctx) == 0 && Vfs_init(&ctx) == 0 && PalSocket_startup(&ctx) == 0 &&
              NetHttp_registerSchemes(&ctx) == 0 && (ctx.config = PalConfig_open(&ctx, u"Torvex Browser")) != nullptr &&
              NetHttp_start(&ctx) == 0 && Navigator_init(&ctx) == 0 && CacheManager_of(&ctx) != nullptr;
        if (ok_)
            CacheManager_of(&ctx)->now = testNow;
    }
    ~CacheEngine()
    {
        Navigator_final(&ctx);
        NetHttp_stop(&ctx);
        Vfs_final(&ctx);
        PalSocket_cleanup(&ctx);
        if (ctx.config != nullptr)
            PalConfig_close(&ctx, ctx.config);
        Pal_final(&ctx);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    bool ok() const { return ok_; }
    std::string home() const { return home_.path(); }
    void setLimit(std::int32_t bytes)
    {
        PalConfig_setInt(&ctx, ctx.config, nullptr, u"Torvex_CacheMaxSize", bytes);
        CacheManager_setMaxSize(&ctx);
    }
    std::uint32_t listed()
    {
        std::uint32_t n = 0;
        CacheManager_counts(CacheManager_of(&ctx), &n, nullptr);
        return n;
    }

    EngineContext ctx;

private:
    TempDir config_;
    TempDir home_;
    bool ok_ = false;
};

struct Got {
    ErrorNumber error = 0;
    std::string body;
};

VfsHandle* openCached(EngineContext* ctx, const std::string& url, ErrorNumber* error, std::uint32_t loadFlags = 0,
                      std::uint32_t flags = VfsOpen_read)
{
    UrlPtr u = TestUrl_parse(url);
    Url_setLoadFlags(u.get(), loadFlags);
    VfsHandle* h = nullptr;
    *error = Vfs_openCached(u.get(), flags, &h, nullptr, ctx, 0);
    return h;
}

// Reads h to its end (an empty window) in windows of at most window bytes.
Got drain(VfsHandle* h, std::size_t window = Vfs_maxWindow)
{
    Got got;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        got.error = Vfs_read(h, window, &data, &length);
        if (got.error != 0)
            break;
        got.body.append(reinterpret_cast<const char*>(data), length);
        (void)Vfs_consume(h, length);
        if (length == 0)
            break;
    }
    return got;
}

// Opens url through the cache and reads it whole.
Got fetchCached(EngineContext* ctx, const std::string& url, std::uint32_t loadFlags = 0,
                std::size_t window = Vfs_maxWindow)
{
    Got got;
    VfsHandle* h = openCached(ctx, url, &got.error, loadFlags);
    if (got.error != 0)
        return got;
    got = drain(h, window);
    ErrorNumber closed = Vfs_close(h);
    if (got.error == 0)
        got.error = closed;
    return got;
}

std::string randomBytes(std::size_t n, std::uint32_t seed)
{
    std::string bytes(n, '\0');
    std::uint32_t x = seed;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Without a server: the File scheme as the source

class CacheFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine_.ok()); }
    void TearDown() override { Vfs_setReadHook(&engine_.ctx, nullptr); }
    std::string put(const std::string& name, const std::string& bytes)
    {
        writeFile(engine_.home() + "/" + name, bytes);
        return "file://home/" + name;
    }
    CacheEngine engine_;
};

// Every window of a File handle (the cache's source) holds at most 100 bytes.
ErrorNumber shortFileWindows(VfsHandle* handle, std::size_t, std::size_t* length)
{
    if (handle->schemeIndex == VfsScheme_file && *length > 100)
        *length = 100;
    return 0;
}

TEST_F(CacheFileTest, ShortSourceWindowsDoNotEndTheData)
{
    const std::string bytes = randomBytes(9000, 7);
    const std::string url = put("short.bin", bytes);
    Vfs_setReadHook(&engine_.ctx, shortFileWindows);
    ErrorNumber err = 0;
    VfsHandle* h = openCached(&engine_.ctx, url, &err);
    ASSERT_EQ(err, 0u);
    Got got = drain(h, 4096);
    EXPECT_EQ(got.error, 0u);
    EXPECT_EQ(got.body.size(), bytes.size());
    EXPECT_TRUE(got.body == bytes);
    VfsAnswer answer{};
    ASSERT_EQ(Vfs_control(h, VfsControl_size, &answer), 0u);
    EXPECT_EQ(*answer.size, bytes.size());
    EXPECT_EQ(Vfs_close(h), 0u);
    // Also when the reader's own windows are small and odd.
    got = fetchCached(&engine_.ctx, url, 0, 333);
    EXPECT_EQ(got.error, 0u);
    EXPECT_TRUE(got.body == bytes);
}

TEST_F(CacheFileTest, WindowsSeeksOptionsAndControls)
{
    const std::string bytes = randomBytes(5000, 11);
    const std::string url = put("w.bin", bytes);
    ErrorNumber err = 0;
    std::uint32_t effective = 0;
    UrlPtr u = TestUrl_parse(url);
    VfsHandle* h = nullptr;
    ASSERT_EQ(Vfs_openCached(u.get(), VfsOpen_read | VfsOpen_randomAccess, &h, &effective, &engine_.ctx, 0), 0u);
    EXPECT_EQ(h->schemeIndex, static_cast<std::uint32_t>(VfsScheme_cache));
    EXPECT_EQ(effective, 0x40000011u);
    CacheEntry* e = CacheScheme_entry(h);
    ASSERT_NE(e, nullptr);
    // A read of 100 bytes pulls the source to the next 1024.
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(h, 100, &window, &length), 0u);
    EXPECT_EQ(e->used, 1024u);
    EXPECT_GE(length, 100u);  // a single reader sees everything held
    EXPECT_EQ(std::memcmp(window, bytes.data(), 100), 0);
    EXPECT_EQ(Vfs_read(h, 100, &window, &length), Err_vfsWindowOut);
    std::uint64_t position = 0;
    EXPECT_EQ(Vfs_tell(h, &position), Err_vfsWindowOut);
    EXPECT_EQ(Vfs_seek(h, 0, 0), Err_vfsWindowOut);
    EXPECT_EQ(Vfs_consume(h, 100), 0u);
    EXPECT_EQ(Vfs_consume(h, 1), Err_vfsNoWindow);
    ASSERT_EQ(Vfs_tell(h, &position), 0u);
    EXPECT_EQ(position, 100u);
    // Seeks: within what is held, to the exact end, one byte beyond, past 4 GiB.
    EXPECT_EQ(Vfs_seek(h, 4000, 0), 0u);
    ASSERT_EQ(Vfs_read(h, 16, &window, &length), 0u);
    EXPECT_EQ(std::memcmp(window, bytes.data() + 4000, 16), 0);
    EXPECT_EQ(Vfs_consume(h, 0), 0u);
    EXPECT_EQ(Vfs_seek(h, 5000, 0), 0u);
    EXPECT_EQ(Vfs_seek(h, 5001, 0), Err_fileSeek);
    EXPECT_EQ(Vfs_seek(h, 0, 1), Err_fileSeek);
    EXPECT_EQ(e->source, nullptr);  // the source ended
    VfsAnswer answer{};
    EXPECT_EQ(Vfs_control(h, VfsControl_entityTag, &answer), Err_vfsNoOperation);
    ASSERT_EQ(Vfs_control(h, VfsControl_fullSize, &answer), 0u);
    EXPECT_EQ(*answer.size, 5000u);
    std::uint64_t left = 0;
    ASSERT_EQ(Vfs_seek(h, 1000, 0), 0u);
    EXPECT_EQ(CacheScheme_bytesAvailable(h, &left), 0u);
    EXPECT_EQ(left, 4000u);
    EXPECT_EQ(CacheScheme_stateBits(h), 15u);
    EXPECT_EQ(Vfs_setOption(h, 99, 0), Err_vfsBadOption);
    EXPECT_EQ(Vfs_close(h), 0u);

    // A stop asked with a window out takes effect at the consume: the source
    // closes with what was read, and that partial entry is not kept.
    ASSERT_EQ(Vfs_openCached(u.get(), VfsOpen_read, &h, nullptr, &engine_.ctx, 0), 0u);
    e = CacheScheme_entry(h);
    ASSERT_EQ(Vfs_read(h, 100, &window, &length), 0u);
    EXPECT_EQ(Vfs_setOption(h, 3, 0), 0u);
    EXPECT_NE(e->source, nullptr);
    EXPECT_EQ(Vfs_consume(h, length), 0u);
    EXPECT_EQ(e->source, nullptr);
    EXPECT_EQ(e->declaredSize, 1024u);
    Got rest = drain(h);
    EXPECT_EQ(rest.error, 0u);
    EXPECT_TRUE(rest.body.empty());
    EXPECT_EQ(Vfs_close(h), 0u);
    // The first entry was superseded by this fetch, which is not kept.
    EXPECT_EQ(engine_.listed(), 0u);

    // Flags other than read (and the ignored bits) are refused; a closed
    // window out is reported but the handle is freed.
    h = openCached(&engine_.ctx, url, &err, 0, VfsOpen_read | VfsOpen_write);
    EXPECT_EQ(err, Err_vfsNoOperation);
    EXPECT_EQ(h, nullptr);
    h = openCached(&engine_.ctx, url, &err, 0, VfsOpen_read | VfsOpen_readAhead | VfsOpen_cachedAsIs | 0x100000u);
    ASSERT_EQ(err, 0u);
    ASSERT_EQ(Vfs_read(h, 10, &window, &length), 0u);
    EXPECT_EQ(Vfs_close(h), Err_vfsWindowOut);
    h = openCached(&engine_.ctx, "file://home/missing.bin", &err);
    EXPECT_EQ(err, Err_vfsCannotOpen);
    EXPECT_EQ(h, nullptr);
}

TEST_F(CacheFileTest, MoreThanTheDeclaredSizeEndsWith827AfterTheDeclaredBytes)
{
    const std::string bytes = randomBytes(3000, 3);
    const std::string url = put("grows.bin", bytes);
    ErrorNumber err = 0;
    VfsHandle* h = openCached(&engine_.ctx, url, &err);
    ASSERT_EQ(err, 0u);
    // The size was taken at the open; the file grows before it is read.
    writeFile(engine_.home() + "/grows.bin", bytes + "more bytes than declared");
    Got got = drain(h, 1000);
    EXPECT_EQ(got.error, Err_vfsMoreThanDeclared);
    EXPECT_TRUE(got.body == bytes);
    EXPECT_EQ(Vfs_close(h), 0u);
    EXPECT_EQ(engine_.listed(), 0u);  // not kept
}

TEST_F(CacheFileTest, FileEntriesAreNeverFreshButAreListedUntilReplaced)
{
    const std::string url = put("f.txt", "first");
    EXPECT_EQ(fetchCached(&engine_.ctx, url).body, "first");
    EXPECT_EQ(engine_.listed(), 1u);
    writeFile(engine_.home() + "/f.txt", "second");
    // A file has no lifetime: the next open reads it again and the new entry
    // replaces the old one. Mode 1 takes the cached copy whatever its age.
    EXPECT_EQ(fetchCached(&engine_.ctx, url).body, "second");
    EXPECT_EQ(engine_.listed(), 1u);
    writeFile(engine_.home() + "/f.txt", "third");
    EXPECT_EQ(fetchCached(&engine_.ctx, url, UrlLoad_cachedAsIs).body, "second");
}

// Evicted entries move to spill files when they fit the file budget, whose
// limit is 0: only an empty entry moves, one with data leaves the cache. With
// a limit raised by hand an entry with data is written to its file, read
// back from it, and its file is deleted when the entry goes.
TEST_F(CacheFileTest, EvictedEntriesMoveToSpillFilesWithinTheFileBudget)
{
    CacheManager* m = CacheManager_of(&engine_.ctx);
    PalConfig_setString(&engine_.ctx, engine_.ctx.config, u"Paths", u"File.cache", u"file://home/spill");
    const std::string spill = engine_.home() + "/spill/";
    engine_.setLimit(3000);
    const std::string empty = put("empty.txt", "");
    const std::string a = put("a.bin", randomBytes(2000, 1));
    const std::string b = put("b.bin", randomBytes(2000, 2));
    EXPECT_EQ(fetchCached(&engine_.ctx, empty).body, "");
    EXPECT_EQ(fetchCached(&engine_.ctx, a).body.size(), 2000u);
    EXPECT_EQ(engine_.listed(), 2u);
    // b pushes the budget over: the oldest go, the empty one to "1.dat".
    EXPECT_EQ(fetchCached(&engine_.ctx, b).body.size(), 2000u);
    EXPECT_EQ(engine_.listed(), 2u);
    EXPECT_TRUE(std::filesystem::exists(spill + "1.dat"));
    EXPECT_EQ(std::filesystem::file_size(spill + "1.dat"), 0u);
    EXPECT_FALSE(std::filesystem::exists(spill + "2.dat"));
    EXPECT_EQ(m->file.used, 0u);
    EXPECT_EQ(fetchCached(&engine_.ctx, empty, UrlLoad_cachedAsIs).body, "");

    // A file budget with room takes entries with data: one of at least half
    // the memory limit is filled straight into its file, and an evicted one
    // is written to its file.
    PalLock_enter(&m->lock);
    m->file.limit = 1u << 20;
    PalLock_leave(&m->lock);
    const std::string c = put("c.bin", randomBytes(2000, 3));
    EXPECT_EQ(fetchCached(&engine_.ctx, c).body.size(), 2000u);
    EXPECT_TRUE(readFile(spill + "2.dat") == randomBytes(2000, 3));
    EXPECT_EQ(m->file.used, 2000u);
    EXPECT_EQ(fetchCached(&engine_.ctx, put("d.bin", randomBytes(1200, 4))).body.size(), 1200u);
    EXPECT_TRUE(readFile(spill + "3.dat") == randomBytes(2000, 2));  // b, evicted
    EXPECT_EQ(m->file.used, 4000u);
    // Mode 1 reads them back from their files, in windows of any size.
    writeFile(engine_.home() + "/b.bin", "changed");
    writeFile(engine_.home() + "/c.bin", "changed");
    for (auto [url, seed] : {std::pair{b, 2u}, {c, 3u}}) {
        Got got = fetchCached(&engine_.ctx, url, UrlLoad_cachedAsIs, 333);
        EXPECT_EQ(got.error, 0u);
        EXPECT_TRUE(got.body == randomBytes(2000, seed));
    }
    // A new fetch replaces the entry, and its file goes with it.
    EXPECT_EQ(fetchCached(&engine_.ctx, c).body, "changed");
    EXPECT_FALSE(std::filesystem::exists(spill + "2.dat"));
    EXPECT_EQ(m->file.used, 2000u);
    // A name that exists is skipped, never overwritten.
    writeFile(spill + "4.dat", "kept");
    EXPECT_EQ(fetchCached(&engine_.ctx, put("e.bin", randomBytes(1500, 5))).body.size(), 1500u);
    EXPECT_EQ(readFile(spill + "4.dat"), "kept");
    EXPECT_TRUE(std::filesystem::exists(spill + "5.dat"));
}

TEST_F(CacheFileTest, DuplicateSharesTheEntryWithCopiedWindows)
{
    const std::string bytes = randomBytes(20000, 5);
    const std::string url = put("dup.bin", bytes);
    ErrorNumber err = 0;
    VfsHandle* a = openCached(&engine_.ctx, url, &err);
    ASSERT_EQ(err, 0u);
    VfsHandle* b = nullptr;
    ASSERT_EQ(Vfs_duplicate(a, &b), 0u);
    EXPECT_EQ(CacheScheme_entry(a), CacheScheme_entry(b));
    EXPECT_EQ(CacheScheme_entry(a)->shared, 1u);
    // Interleaved reads: each window is a copy of at most the asked count.
    std::string fromA, fromB;
    for (bool doneA = false, doneB = false; !doneA || !doneB;) {
        for (auto [h, out, done, n] : {std::tuple{a, &fromA, &doneA, std::size_t{700}},
                                       std::tuple{b, &fromB, &doneB, std::size_t{1500}}}) {
            if (*done)
                continue;
            const std::uint8_t* window = nullptr;
            std::size_t length = 0;
            ASSERT_EQ(Vfs_read(h, n, &window, &length), 0u);
            EXPECT_LE(length, n);
            out->append(reinterpret_cast<const char*>(window), length);
            ASSERT_EQ(Vfs_consume(h, length), 0u);
            *done = length == 0;
        }
    }
    EXPECT_TRUE(fromA == bytes);
    EXPECT_TRUE(fromB == bytes);
    EXPECT_EQ(Vfs_close(a), 0u);
    EXPECT_EQ(Vfs_close(b), 0u);
}

TEST_F(CacheFileTest, AllocationFailuresLeaveNothingBehind)
{
    const std::string bytes = randomBytes(6000, 9);
    const std::string url = put("oom.bin", bytes);
    UrlPtr u = TestUrl_parse(url);
    auto op = [&]() -> ErrorNumber {
        VfsHandle* h = nullptr;
        ErrorNumber err = Vfs_openCached(u.get(), VfsOpen_read, &h, nullptr, &engine_.ctx, 0);
        if (err != 0)
            return err;
        VfsHandle* twin = nullptr;
        err = Vfs_duplicate(h, &twin);
        Got got = drain(h, 1000);
        if (err == 0 && got.error == 0)
            got = drain(twin, 3000);
        (void)Vfs_close(twin);
        (void)Vfs_close(h);
        if (err == 0)
            err = got.error;
        if (err == 0 && got.body != bytes)
            err = Err_badArgument;
        return err;
    };
    // A failed allocation fails the run with 1, or is absorbed (a buffer not
    // made smaller) and the bytes are still right.
    AllocFailure_loop(op, [](const AllocFailureStep& step) {
        if (step.injected && step.error != 0) {
            EXPECT_EQ(step.error, Err_outOfMemory) << "allocation " << step.n;
        } else {
            EXPECT_EQ(step.error, 0u) << "allocation " << step.n;
        }
    });
    EXPECT_EQ(op(), 0u);
}

// ---------------------------------------------------------------------------
// Freshness facts, without a source

TEST(CacheFreshness, HeaderValuesGiveDatesAgeMaxAgeAndNoCache)
{
    struct Case {
        const char* date;
        const char* expires;
        const char* age;
        const char* cacheControl;
        const char* pragma;
        std::int64_t wantDate, wantExpires, wantAge, wantMaxAge;
        std::uint32_t wantNoCache;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1, 0},
        {"  Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "30", nullptr, nullptr, 784111777,
         784111777, 30, -1, 0},
        {"garbage", "0", "", "public", nullptr, -1, 0, INT32_MAX, -1, 0},
        {nullptr, nullptr, "99999999999", "Max-Age = 60, private", nullptr, -1, -1, INT32_MAX, 60, 0},
        {nullptr, nullptr, "x", "max-age=", nullptr, -1, -1, INT32_MAX, 0, 0},
        {nullptr, nullptr, nullptr, "max-age=4294967296", nullptr, -1, -1, -1, INT32_MAX, 0},
        {nullptr, nullptr, nullptr, "max-age=60, no-store", nullptr, -1, -1, -1, 0, 1},
        {nullptr, nullptr, nullptr, "NO-CACHE", nullptr, -1, -1, -1, 0, 1},
        {nullptr, nullptr, nullptr, "s-maxage=60", "No-Cache", -1, -1, -1, 0, 1},
    };
    for (const Case& c : cases) {
        HttpFreshnessHeaders h{};
        HttpFreshness_readHeaders(c.date, c.expires, c.age, c.cacheControl, c.pragma, &h);
        std::string name = std::string(c.cacheControl != nullptr ? c.cacheControl : "-") + " / " +
                           (c.age != nullptr ? c.age : "-");
        EXPECT_EQ(h.date, c.wantDate) << name;
        EXPECT_EQ(h.expires, c.wantExpires) << name;
        EXPECT_EQ(h.age, c.wantAge) << name;
        EXPECT_EQ(h.maxAge, c.wantMaxAge) << name;
        EXPECT_EQ(h.noCache, c.wantNoCache) << name;
    }
}

TEST(CacheFreshness, LifetimeFromMaxAgeExpiresOrLastModified)
{
    constexpr std::int64_t date = 1700000000;
    constexpr std::int64_t day = 86400;
    struct Case {
        std::int64_t maxAge, expires, lastModified;
        int hasQuery, heuristic;
        std::int64_t lifetime;
        std::uint32_t noCache;
    } cases[] = {
        {0, date + 100, date - day, 0, 1, 0, 0},         // max-age 0 wins over everything
        {60, -1, -1, 1, 1, 60, 0},                       // also with a query
        {-1, date + 100, -1, 0, 1, 100, 0},              // Expires - Date
        {-1, date - 100, -1, 0, 1, 0, 0},                // never below 0
        {-1, -1, -1, 1, 1, 0, 1},                        // a query without dates: never fresh
        {-1, -1, -1, 0, 1, 900, 0},                      // nothing to go by
        {-1, -1, date - 10 * day, 0, 1, day, 0},         // 10% of the age of the content
        {-1, -1, date + 5, 0, 1, 0, 0},                  // modified after its Date
        {-1, -1, date - 10 * day, 0, 0, 0, 0},           // no guess for an error answer
        {120, -1, -1, 0, 0, 120, 0},                     // which may still say how long
    };
    for (const Case& c : cases) {
        CacheEntry e{};
        e.date = date;
        HttpFreshness_lifetime(&e, c.maxAge, c.expires, c.lastModified, c.hasQuery, c.heuristic);
        EXPECT_EQ(e.lifetime, c.lifetime) << c.maxAge << " " << c.expires << " " << c.lastModified;
        EXPECT_EQ(e.noCache, c.noCache) << c.maxAge << " " << c.expires << " " << c.lastModified;
    }
}

TEST(CacheFreshness, ModesAndCurrentAge)
{
    CacheManager m{};
    m.now = testNow;
    g_clockOffset = 0;
    CacheEntry e{};
    e.declaredSize = 10;
    e.responseTime = testNow();
    e.ageAtResponse = 20;
    e.lifetime = 60;
    int fresh = -1, usable = -1;
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, 0);
    EXPECT_EQ(fresh, 1);
    g_clockOffset = 41;  // 20 + 41 > 60
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, 0);
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(usable, 1);
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, UrlLoad_cachedAsIs);
    EXPECT_EQ(fresh, 1);
    g_clockOffset = 0;
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, UrlLoad_revalidate);
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(usable, 1);
    e.noCache = 1;
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, UrlLoad_revalidate);
    EXPECT_EQ(usable, 0);
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, 0);
    EXPECT_EQ(fresh + usable, 0);
    e.noCache = 0;
    e.declaredSize = 0;  // an empty answer is never fresh
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, 0);
    EXPECT_EQ(fresh, 0);
    e.declaredSize = 10;
    e.ageAtResponse = -1;  // unknown age
    CacheEntry_checkFresh(&m, &e, &fresh, &usable, 0);
    EXPECT_EQ(fresh, 0);
}

// ---------------------------------------------------------------------------
// nginx and httpbin

class CacheServerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const std::string d = dir_->path();
        std::string nginx = findProgram("nginx");
        if (!nginx.empty()) {
            std::filesystem::create_directories(d + "/www/fresh");
            std::filesystem::create_directories(d + "/www/plain");
            std::filesystem::create_directories(d + "/tmp");
            for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
                writeFile(d + "/www/fresh/" + name + ".txt", randomBytes(4000, static_cast<std::uint32_t>(name[0])));
            writeFile(d + "/www/fresh/big.bin", randomBytes(300000, 17));
            writeFile(d + "/www/fresh/big2.bin", randomBytes(20000, 19));
            writeFile(d + "/www/plain/page.html", "<html><body><p>Kept by the cache</p></body></html>\n");
            writeFile(d + "/www/plain/other.html", "<p>other</p>\n");
            std::filesystem::permissions(d, std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
            port_ = freePort();
            writeFile(d + "/nginx.conf",
                      "daemon off; pid " + d + "/nginx.pid; error_log " + d + "/error.log; events {}\n"
                      "http { types { text/html html; text/plain txt; }\n"
                      " log_format cachelog '$request $status $http_if_none_match|$http_if_modified_since';\n"
                      " access_log " + d + "/access.log cachelog;\n"
                      " client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;\n"
                      " fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp; scgi_temp_path " + d + "/tmp;\n"
                      " server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + d + "/www;\n"
                      "  location /fresh/ { add_header Cache-Control \"max-age=60\"; }\n"
                      "  location = /moved { return 302 /fresh/i.txt; } } }\n");
            if (!nginx_.start({nginx, "-c", d + "/nginx.conf", "-p", d}, port_, d + "/nginx.log")) {
                ADD_FAILURE() << readFile(d + "/nginx.log") << readFile(d + "/error.log");
                port_ = 0;
            }
        }
        if (std::filesystem::exists("/usr/lib/python3/dist-packages/httpbin/core.py")) {
            binPort_ = freePort();
            if (!httpbin_.start({"/usr/bin/python3", "-m", "httpbin.core", "--port", std::to_string(binPort_)},
                                binPort_, d + "/httpbin.log"))
                binPort_ = 0;
        }
    }
    static void TearDownTestSuite()
    {
        nginx_.stop();
        httpbin_.stop();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(engine_.ok()); }
    void TearDown() override { Vfs_setReadHook(&engine_.ctx, nullptr); }

    std::string plain(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string bin(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(binPort_) + path; }
    static std::string file(const std::string& path) { return readFile(dir_->path() + "/www" + path); }

    // The access log lines of requests for path, as "STATUS VALIDATORS".
    // nginx writes a line after the answer has gone out: the log is read
    // again until it holds at least expected lines (3 s at most), and once
    // more a moment later so that a line too many shows.
    static std::vector<std::string> nginxRequests(const std::string& path, std::size_t expected = 1)
    {
        std::vector<std::string> lines = nginxLines(path);
        for (int i = 0; i < 300 && lines.size() < expected; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = nginxLines(path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return nginxLines(path);
    }
    static std::vector<std::string> nginxLines(const std::string& path)
    {
        std::vector<std::string> out;
        std::string log = readFile(dir_->path() + "/access.log");
        std::string start = "GET " + path + " HTTP/1.1 ";
        for (std::size_t at = 0; at < log.size();) {
            std::size_t end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(at, end - at);
            if (line.compare(0, start.size(), start) == 0)
                out.push_back(line.substr(start.size()));
            at = end + 1;
        }
        return out;
    }
    // The statuses httpbin logged for path (read as nginxRequests reads).
    static std::vector<std::string> httpbinRequests(const std::string& path, std::size_t expected = 1,
                                                    const std::string& method = "GET")
    {
        std::vector<std::string> lines = httpbinLines(path, method);
        for (int i = 0; i < 300 && lines.size() < expected; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = httpbinLines(path, method);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return httpbinLines(path, method);
    }
    static std::vector<std::string> httpbinLines(const std::string& path, const std::string& method)
    {
        std::vector<std::string> out;
        std::string log = readFile(dir_->path() + "/httpbin.log");
        std::string key = "\"" + method + " " + path + " HTTP/1.1\" ";
        for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            out.push_back(log.substr(at + key.size(), 3));
        return out;
    }

    static TempDir* dir_;
    static ServerProcess nginx_;
    static ServerProcess httpbin_;
    static int port_;
    static int binPort_;
    CacheEngine engine_;
};

TempDir* CacheServerTest::dir_ = nullptr;
ServerProcess CacheServerTest::nginx_;
ServerProcess CacheServerTest::httpbin_;
int CacheServerTest::port_ = 0;
int CacheServerTest::binPort_ = 0;

#define NEED_NGINX()                                                                    \
    do {                                                                                \
        if (port_ == 0)                                                                 \
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh)";         \
    } while (0)
#define NEED_HTTPBIN()                                                                  \
    do {                                                                                \
        if (binPort_ == 0)                                                              \
            GTEST_SKIP() << "python3-httpbin is not installed (scripts/install-deps.sh)"; \
    } while (0)

TEST_F(CacheServerTest, SecondOpenOfAFreshResourceMakesNoRequest)
{
    NEED_NGINX();
    Got first = fetchCached(&engine_.ctx, plain("/fresh/a.txt"));
    ASSERT_EQ(first.error, 0u);
    EXPECT_TRUE(first.body == file("/fresh/a.txt"));
    Got second = fetchCached(&engine_.ctx, plain("/fresh/a.txt"), 0, 999);
    EXPECT_EQ(second.error, 0u);
    EXPECT_TRUE(second.body == first.body);
    EXPECT_EQ(nginxRequests("/fresh/a.txt", 1).size(), 1u);

    // The facts of the answer come with the cached copy.
    ErrorNumber err = 0;
    VfsHandle* h = openCached(&engine_.ctx, plain("/fresh/a.txt"), &err);
    ASSERT_EQ(err, 0u);
    VfsAnswer answer{};
    ASSERT_EQ(Vfs_control(h, VfsControl_mimeType, &answer), 0u);
    EXPECT_EQ(std::u16string(answer.text), u"text/plain");
    ASSERT_EQ(Vfs_control(h, VfsControl_size, &answer), 0u);
    EXPECT_EQ(*answer.size, 4000u);
    EXPECT_EQ(CacheScheme_entry(h)->lifetime, 60);
    EXPECT_EQ(Vfs_close(h), 0u);
    EXPECT_EQ(nginxRequests("/fresh/a.txt", 1).size(), 1u);

    // Opened while the first fetch still runs, a URL gets a fetch of its own:
    // only entries whose source ended are found.
    VfsHandle* running = openCached(&engine_.ctx, plain("/fresh/b.txt"), &err);
    ASSERT_EQ(err, 0u);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(running, 10, &window, &length), 0u);
    ASSERT_EQ(Vfs_consume(running, length), 0u);
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/b.txt")).body == file("/fresh/b.txt"));
    EXPECT_EQ(Vfs_close(running), 0u);
    EXPECT_EQ(nginxRequests("/fresh/b.txt", 2).size(), 2u);

    // A redirected URL leaves the handle with the final URL, and the final
    // URL's entry serves the next open of it.
    h = openCached(&engine_.ctx, plain("/moved"), &err);
    ASSERT_EQ(err, 0u);
    const Url* finalUrl = nullptr;
    ASSERT_EQ(Vfs_getFinalUrl(h, &finalUrl), 0u);
    EXPECT_EQ(TestUrl_text(finalUrl), plain("/fresh/i.txt"));
    EXPECT_TRUE(drain(h).body == file("/fresh/i.txt"));
    EXPECT_EQ(Vfs_close(h), 0u);
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/i.txt")).body == file("/fresh/i.txt"));
    EXPECT_EQ(nginxRequests("/fresh/i.txt", 1).size(), 1u);
}

TEST_F(CacheServerTest, MaxAgeRunsOutThenAn304KeepsTheBytes)
{
    NEED_NGINX();
    const std::string bytes = file("/fresh/c.txt");
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/c.txt")).body == bytes);
    // Well inside the 60 seconds: the server's Date has whole seconds and a
    // loaded machine takes real ones between the requests.
    g_clockOffset = 50;
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/c.txt")).body == bytes);
    EXPECT_EQ(nginxRequests("/fresh/c.txt", 1).size(), 1u);
    g_clockOffset = 61;  // the 60 seconds are over
    Got again = fetchCached(&engine_.ctx, plain("/fresh/c.txt"));
    EXPECT_EQ(again.error, 0u);
    EXPECT_TRUE(again.body == bytes);
    std::vector<std::string> log = nginxRequests("/fresh/c.txt", 2);
    ASSERT_EQ(log.size(), 2u);
    // Sent with both validators; answered 304.
    EXPECT_EQ(log[1].substr(0, 4), "304 ") << log[1];
    EXPECT_NE(log[1].find("\\x22|"), std::string::npos) << log[1];  // the tag, quoted
    EXPECT_NE(log[1].find("GMT"), std::string::npos) << log[1];
    // The 304 restarted the lifetime: the kept entry has the new answer's
    // times (looked at in mode 1, which asks nothing).
    ErrorNumber err = 0;
    VfsHandle* h = openCached(&engine_.ctx, plain("/fresh/c.txt"), &err, UrlLoad_cachedAsIs);
    ASSERT_EQ(err, 0u);
    CacheEntry* e = CacheScheme_entry(h);
    EXPECT_GE(e->responseTime, PalTime_nowSeconds() + 60);
    EXPECT_EQ(e->lifetime, 60);
    EXPECT_TRUE(drain(h).body == bytes);
    EXPECT_EQ(Vfs_close(h), 0u);
    EXPECT_EQ(nginxRequests("/fresh/c.txt", 2).size(), 2u);
    EXPECT_EQ(engine_.listed(), 1u);
}

TEST_F(CacheServerTest, EntityTagRevalidationWithoutMaxAge)
{
    NEED_NGINX();
    // A page just written has a Last-Modified at its Date: a lifetime of 0,
    // so every open asks nginx, which answers 304 while the file is the same.
    const std::string page = file("/plain/page.html");
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/plain/page.html")).body == page);
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/plain/page.html")).body == page);
    std::vector<std::string> log = nginxRequests("/plain/page.html", 2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 4), "200 ");
    EXPECT_EQ(log[1].substr(0, 4), "304 ");
    // Changed on the server: the conditional request gets the new bytes, and
    // the new entry replaces the old one.
    writeFile(dir_->path() + "/www/plain/page.html", "<p>changed, and longer than before</p>\n");
    EXPECT_EQ(fetchCached(&engine_.ctx, plain("/plain/page.html")).body, "<p>changed, and longer than before</p>\n");
    log = nginxRequests("/plain/page.html", 3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].substr(0, 4), "200 ");
    EXPECT_EQ(engine_.listed(), 1u);
}

TEST_F(CacheServerTest, DuplicateHandlesShareOneFetch)
{
    NEED_NGINX();
    const std::string bytes = file("/fresh/big.bin");
    ErrorNumber err = 0;
    VfsHandle* a = openCached(&engine_.ctx, plain("/fresh/big.bin"), &err);
    ASSERT_EQ(err, 0u);
    VfsHandle* b = nullptr;
    ASSERT_EQ(Vfs_duplicate(a, &b), 0u);
    Got fromB = drain(b, 4096);
    Got fromA = drain(a, 512);
    EXPECT_EQ(fromA.error, 0u);
    EXPECT_EQ(fromB.error, 0u);
    EXPECT_TRUE(fromA.body == bytes);
    EXPECT_TRUE(fromB.body == bytes);
    EXPECT_EQ(Vfs_close(a), 0u);
    EXPECT_EQ(Vfs_close(b), 0u);
    EXPECT_EQ(nginxRequests("/fresh/big.bin", 1).size(), 1u);
}

// Every window of an Http handle (the cache's source) holds at most 100 bytes.
ErrorNumber shortHttpWindows(VfsHandle* handle, std::size_t, std::size_t* length)
{
    if (handle->schemeIndex == VfsScheme_http && *length > 100)
        *length = 100;
    return 0;
}

TEST_F(CacheServerTest, ShortHttpWindowsDoNotEndTheData)
{
    NEED_NGINX();
    Vfs_setReadHook(&engine_.ctx, shortHttpWindows);
    Got got = fetchCached(&engine_.ctx, plain("/fresh/d.txt"));
    Vfs_setReadHook(&engine_.ctx, nullptr);
    EXPECT_EQ(got.error, 0u);
    EXPECT_EQ(got.body.size(), 4000u);
    EXPECT_TRUE(got.body == file("/fresh/d.txt"));
    // And the entry is whole: the next open is served from it.
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/d.txt")).body == file("/fresh/d.txt"));
    EXPECT_EQ(nginxRequests("/fresh/d.txt", 1).size(), 1u);
}

TEST_F(CacheServerTest, MemoryBudgetEvictsTheLeastRecentlyUsedFirst)
{
    NEED_NGINX();
    engine_.setLimit(10000);  // two entries of 4000 bytes fit, three do not
    auto requests = [&](const char* path, std::size_t expected = 1) { return nginxRequests(path, expected).size(); };
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/e.txt")).error, 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/f.txt")).error, 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/e.txt")).error, 0u);  // e becomes the newest
    EXPECT_EQ(requests("/fresh/e.txt", 1), 1u);
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/g.txt")).error, 0u);  // evicts f
    std::uint64_t charged = 0;
    CacheManager_counts(CacheManager_of(&engine_.ctx), nullptr, &charged);
    EXPECT_EQ(charged, 8000u);
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/e.txt")).body == file("/fresh/e.txt"));
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/g.txt")).body == file("/fresh/g.txt"));
    EXPECT_EQ(requests("/fresh/e.txt", 1), 1u);
    EXPECT_EQ(requests("/fresh/g.txt", 1), 1u);
    EXPECT_TRUE(fetchCached(&engine_.ctx, plain("/fresh/f.txt")).body == file("/fresh/f.txt"));
    EXPECT_EQ(requests("/fresh/f.txt", 2), 2u);

    // An entry larger than the limit is not kept.
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/big2.bin")).error, 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/big2.bin")).error, 0u);
    EXPECT_EQ(requests("/fresh/big2.bin", 2), 2u);

    // With a limit of 0 nothing survives its last reader.
    engine_.setLimit(0);
    EXPECT_EQ(engine_.listed(), 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/h.txt")).error, 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, plain("/fresh/h.txt")).error, 0u);
    EXPECT_EQ(requests("/fresh/h.txt", 2), 2u);
}

TEST_F(CacheServerTest, HttpbinMaxAgeAndConditionalAnswers)
{
    NEED_HTTPBIN();
    // max-age=60: the second open asks nothing.
    Got first = fetchCached(&engine_.ctx, bin("/cache/60"));
    ASSERT_EQ(first.error, 0u);
    EXPECT_NE(first.body.find("\"url\""), std::string::npos);
    EXPECT_TRUE(fetchCached(&engine_.ctx, bin("/cache/60")).body == first.body);
    EXPECT_EQ(httpbinRequests("/cache/60", 1).size(), 1u);

    // /cache answers with Last-Modified and ETag at its Date, so it is stale
    // at once; the conditional request gets 304 and the first bytes stay.
    first = fetchCached(&engine_.ctx, bin("/cache"));
    ASSERT_EQ(first.error, 0u);
    EXPECT_NE(first.body.find("\"url\""), std::string::npos);
    Got second = fetchCached(&engine_.ctx, bin("/cache"));
    EXPECT_EQ(second.error, 0u);
    EXPECT_TRUE(second.body == first.body);
    std::vector<std::string> statuses = httpbinRequests("/cache", 2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "200");
    EXPECT_EQ(statuses[1], "304");
    // httpbin's 304 carries no tag: the stored one is kept and sent again.
    EXPECT_TRUE(fetchCached(&engine_.ctx, bin("/cache")).body == first.body);
    statuses = httpbinRequests("/cache", 3);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[2], "304");

    // A fresh entry with a tag, opened in mode 2 (reload): a conditional
    // request all the same, answered 304.
    first = fetchCached(&engine_.ctx, bin("/etag/v1"));
    ASSERT_EQ(first.error, 0u);
    EXPECT_TRUE(fetchCached(&engine_.ctx, bin("/etag/v1")).body == first.body);
    EXPECT_EQ(httpbinRequests("/etag/v1", 1).size(), 1u);  // 900 s without dates to go by
    EXPECT_TRUE(fetchCached(&engine_.ctx, bin("/etag/v1"), UrlLoad_revalidate).body == first.body);
    statuses = httpbinRequests("/etag/v1", 2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1], "304");

    // An error answer (418 has a body) is fresh only for as long as it says:
    // asked again.
    ASSERT_EQ(fetchCached(&engine_.ctx, bin("/status/418")).error, 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, bin("/status/418")).error, 0u);
    EXPECT_EQ(httpbinRequests("/status/418", 2).size(), 2u);
    // A URL with a query and no lifetime of its own is never taken from the cache.
    ASSERT_EQ(fetchCached(&engine_.ctx, bin("/get?x=1")).error, 0u);
    ASSERT_EQ(fetchCached(&engine_.ctx, bin("/get?x=1")).error, 0u);
    EXPECT_EQ(httpbinRequests("/get?x=1", 2).size(), 2u);
    // A request with a body is never looked up, and its answer is not kept.
    std::uint32_t listed = engine_.listed();
    for (int i = 0; i < 2; i++) {
        UrlPtr u = TestUrl_parse(bin("/post"));
        char* type = Str_dup("application/x-www-form-urlencoded");
        auto* body = static_cast<std::uint8_t*>(Heap_alloc(3));
        std::memcpy(body, "a=1", 3);
        ASSERT_EQ(Url_setPostData(u.get(), UrlPart_body, type, body, 3), 1);
        VfsHandle* h = nullptr;
        ASSERT_EQ(Vfs_openCached(u.get(), VfsOpen_read, &h, nullptr, &engine_.ctx, 0), 0u);
        Got got = drain(h);
        EXPECT_EQ(got.error, 0u);
        EXPECT_NE(got.body.find("\"form\":{\"a\":\"1\"}"), std::string::npos) << got.body;
        EXPECT_EQ(Vfs_close(h), 0u);
    }
    EXPECT_EQ(httpbinRequests("/post", 2, "POST").size(), 2u);
    EXPECT_EQ(engine_.listed(), listed);
}

TEST_F(CacheServerTest, AllocationFailuresOnAFetchAndARevalidation)
{
    NEED_NGINX();
    const std::string page = file("/plain/other.html");
    // Each run: a fetch of a stale page, then its revalidation (a 304).
    UrlPtr u = TestUrl_parse(plain("/plain/other.html"));
    auto fetch = [&]() {
        Got got;
        VfsHandle* h = nullptr;
        got.error = Vfs_openCached(u.get(), VfsOpen_read, &h, nullptr, &engine_.ctx, 0);
        if (got.error != 0)
            return got;
        got = drain(h);
        (void)Vfs_close(h);
        return got;
    };
    auto op = [&]() -> ErrorNumber {
        Got got = fetch();
        if (got.error == 0)
            got = fetch();
        if (got.error == 0 && got.body != page)
            return Err_badArgument;
        return got.error;
    };
    // A failed allocation fails the run with 1, or is absorbed (a buffer not
    // made smaller) and the bytes are still right.
    AllocFailure_loop(op, [](const AllocFailureStep& step) {
        if (step.injected && step.error != 0) {
            EXPECT_EQ(step.error, Err_outOfMemory) << "allocation " << step.n;
        } else {
            EXPECT_EQ(step.error, 0u) << "allocation " << step.n;
        }
    });
    EXPECT_EQ(op(), 0u);
}

}  // namespace
