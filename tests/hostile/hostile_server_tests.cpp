// The HTTP client against a hostile server on 127.0.0.1 (hostile_server.py):
// trickled bytes, truncated bodies, endless headers and redirects, bad
// chunks, lying lengths, silence, a TLS handshake that stalls. Every load
// ends with an error or the complete page within a stated time, and the
// client closes cleanly afterwards with nothing left on the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "net/http/http_client.h"
#include "net/http/http_scheme.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "platform/socket.h"
#include "tests/platform/socket_test_support.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/url_guard.h"

namespace {

// Longest wait without progress of the client's sockets in this suite. A
// load still running after k_hangLimit is reported as a hang: no answer here
// takes more than a few socket timeouts, so the limit only catches a load
// that would never end, however loaded the machine.
constexpr std::uint32_t k_socketTimeoutMs = 800;
constexpr auto k_hangLimit = std::chrono::seconds(120);

struct Load {
    EngineContext* ctx = nullptr;
    std::string url;
    std::atomic<bool> done{false};
    ErrorNumber error = 0;
    std::string body;
};

// Opens the load's URL and reads it to its end (the body is dropped past
// 1 MiB: no hostile answer here may make it longer).
void runLoad(void* arg)
{
    Load* load = static_cast<Load*>(arg);
    UrlPtr u = TestUrl_parse(load->url);
    VfsHandle* handle = nullptr;
    ErrorNumber err = Vfs_open(u.get(), VfsOpen_read, &handle, nullptr, load->ctx);
    while (err == 0) {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        err = Vfs_read(handle, Vfs_maxWindow, &data, &length);
        if (err != 0)
            break;
        if (load->body.size() < (1u << 20))
            load->body.append(reinterpret_cast<const char*>(data), length);
        (void)Vfs_consume(handle, length);
        if (length == 0)
            break;
    }
    if (handle != nullptr) {
        ErrorNumber closed = Vfs_close(handle);
        if (err == 0)
            err = closed;
    }
    load->error = err;
    load->done = true;
}

class HostileServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new sockettest::LoopbackServer;
        if (!server_->start({}))
            ADD_FAILURE() << "the hostile server did not start: " << server_->error();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ::unsetenv("http_proxy");
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
        ASSERT_NE(server_->port("http"), 0);
        blocksBefore_ = AllocFailure_liveBlocks();
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(Vfs_init(&ctx_), 0u);
        ASSERT_EQ(PalSocket_startup(&ctx_), 0u);
        PalSocket_setDefaultTimeout(&ctx_, k_socketTimeoutMs);
        ASSERT_EQ(NetHttp_registerSchemes(&ctx_), 0u);
        ASSERT_EQ(NetHttp_start(&ctx_), 0u);
        ASSERT_EQ(Navigator_init(&ctx_), 0u);
        started_ = true;
    }
    void TearDown() override
    {
        if (!started_)
            return;
        // The engine closes cleanly after whatever the server did.
        Navigator_final(&ctx_);
        NetHttp_stop(&ctx_);
        Vfs_final(&ctx_);
        PalSocket_cleanup(&ctx_);
        Pal_final(&ctx_);
        EXPECT_EQ(AllocFailure_liveBlocks(), blocksBefore_);
    }

    std::string url(const char* scheme, const char* port, const std::string& path) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_->port(port)) + path;
    }

    // Loads url on a thread of its own; a load still running after
    // k_hangLimit is a hang: reported, then stopped.
    void load(Load& l, const std::string& target)
    {
        l.ctx = &ctx_;
        l.url = target;
        auto start = std::chrono::steady_clock::now();
        PalThread* thread = nullptr;
        ASSERT_EQ(PalThread_create(&ctx_, &thread, 1, runLoad, &l, "hostileload"), 0u);
        while (!l.done && std::chrono::steady_clock::now() - start < k_hangLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!l.done) {
            ADD_FAILURE() << target << " still loading after " << k_hangLimit.count() << " s";
            PalThread_stop(thread);
        }
        ASSERT_EQ(PalThread_join(thread), 0u);
        elapsed_ = std::chrono::steady_clock::now() - start;
    }

    // How often the server was asked for path.
    int served(const std::string& path)
    {
        Load count;
        load(count, url("http", "http", "/count" + path));
        EXPECT_EQ(count.error, 0u);
        return std::atoi(count.body.c_str());
    }

    static sockettest::LoopbackServer* server_;
    EngineContext ctx_;
    bool started_ = false;
    std::size_t blocksBefore_ = 0;
    std::chrono::steady_clock::duration elapsed_{};
};

sockettest::LoopbackServer* HostileServer::server_ = nullptr;

const char k_page[] = "<html><body><p>a page that came a byte at a time</p></body></html>";

TEST_F(HostileServer, EveryAnswerEndsWithAnErrorOrTheWholePage)
{
    struct Case {
        const char* path;
        ErrorNumber error;
        const char* body;  // the whole page when the load succeeds
    } cases[] = {
        {"/trickle", 0, k_page},
        {"/truncated", Err_httpTruncated, nullptr},
        {"/truncchunk", Err_httpTruncated, nullptr},
        {"/endlessheaders", Err_httpHeaderTooLarge, nullptr},
        {"/redirect/0", Err_httpBadResponse, nullptr},
        {"/selfredirect", Err_httpBadResponse, nullptr},
        {"/badchunk", Err_httpBadResponse, nullptr},
        {"/chunknocrlf", Err_httpBadResponse, nullptr},
        {"/negchunk", Err_httpBadResponse, nullptr},
        {"/liesshort", Err_httpTruncated, nullptr},
        {"/lieslong", 0, "hello"},
        {"/garbage", Err_httpPeerClosed, nullptr},  // no answer at all, tried three times
        {"/closed", Err_httpPeerClosed, nullptr},
        {"/silent", Err_socketTimeout, nullptr},       // one attempt: a silent server is not asked again
        {"/slowheaders", Err_socketTimeout, nullptr},  // every byte in time, the block never
        {"/stallbody", Err_socketTimeout, nullptr},
        // Transfer codings are undone in the order they were applied, or refused.
        {"/gzipchunked", 0, k_page},
        {"/gzipclose", 0, k_page},  // ends with the connection, whatever the length said
        {"/brchunked", Err_httpUnsupportedCoding, nullptr},
        {"/chunkedgzip", Err_httpUnsupportedCoding, nullptr},
        {"/gzipgzip", Err_httpUnsupportedCoding, nullptr},
        // A status line is three digits and then a space or the line's end.
        {"/status/overflow", Err_httpBadResponse, nullptr},
        {"/status/glued", Err_httpBadResponse, nullptr},
        {"/status/short", Err_httpBadResponse, nullptr},
        {"/status/zero", Err_httpBadResponse, nullptr},
        {"/status/bare", 0, "hello"},
        {"/login", Err_httpAuthFailed, nullptr},
        // Control bytes split the tokens of a "Connection" value.
        {"/ctlconnection", 0, "hello"},
    };
    for (const Case& c : cases) {
        Load l;
        load(l, url("http", "http", c.path));
        EXPECT_EQ(l.error, c.error) << c.path << " took "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count()
                                    << " ms";
        if (c.body != nullptr) {
            EXPECT_EQ(l.body, c.body) << c.path;
        }
    }
}

std::atomic<std::uint64_t> g_loadClock{0};

// A server that drips its body, each byte well within the socket's timeout,
// is ended by the whole load's time limit. The clock moves a minute each
// time the client reads it, so the limit (five minutes by default) comes
// after a few reads whatever the real time.
TEST_F(HostileServer, ADrippingBodyEndsAtTheLoadTimeLimit)
{
    HttpClient_setClock(&ctx_, [] { return g_loadClock += 60000; });
    Load l;
    load(l, url("http", "http", "/drip"));
    EXPECT_EQ(l.error, Err_loadTimeLimit);
    EXPECT_LT(l.body.size(), 4000u);
    HttpClient_setClock(&ctx_, nullptr);
}

// A page whose body the server cuts short is asked for once: the importers'
// sniffs share the first bytes the stream read, and its error ends the load,
// instead of each sniff asking the server again from the start.
TEST_F(HostileServer, ABodyCutShortIsRequestedOnce)
{
    const std::string command = std::string(NIMBO_TOOL) + " dump " + url("http", "http", "/cutshort") +
                                " >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    Load count;
    load(count, url("http", "http", "/count/cutshort"));
    EXPECT_EQ(count.error, 0u);
    EXPECT_EQ(count.body, "1");
}

// A login the server asks for and nobody gives has an error of its own, in
// words that say so, not those of a malformed answer.
TEST_F(HostileServer, AFailedLoginIsNoMalformedAnswer)
{
    Load l;
    load(l, url("http", "http", "/login"));
    EXPECT_NE(l.error, Err_httpBadResponse);
    const char* name = nullptr;
    const char* meaning = nullptr;
    ASSERT_TRUE(Error_describe(l.error, &name, &meaning));
    EXPECT_STREQ(name, "Err_httpAuthFailed");
    EXPECT_NE(std::string(meaning).find("login"), std::string::npos) << meaning;
}

// A server that says yes to the connection and then stalls the handshake,
// after a few bytes of its first record or before any: the socket's
// timeout ends it (load reports a load that never ends).
TEST_F(HostileServer, ATlsHandshakeThatStallsTimesOut)
{
    for (const char* port : {"tls", "tlsmute"}) {
        Load l;
        load(l, url("https", port, "/page.html"));
        EXPECT_NE(l.error, 0u) << port;
    }
}

// A load the user gives up on while the server is silent ends then with
// Err_stopped, not at the socket's timeout (two minutes here, after which
// a stop not heeded shows as Err_socketTimeout): the stop comes once the
// server has the request.
TEST_F(HostileServer, AStopRequestEndsASilentLoad)
{
    const int before = served("/silent");
    Load l;
    l.ctx = &ctx_;
    l.url = url("http", "http", "/silent");
    PalSocket_setDefaultTimeout(&ctx_, 120 * 1000);
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(&ctx_, &thread, 1, runLoad, &l, "hostileload"), 0u);
    for (int i = 0; i < 2000 && served("/silent") == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(served("/silent"), before) << "the server never had the request";
    EXPECT_FALSE(l.done) << "the silent load ended by itself";
    PalThread_stop(thread);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(l.error, Err_stopped);
}

}  // namespace
