// TCP connections, buffered reads, sends, stop requests and TLS certificate
// findings, against loopback servers started by the tests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "platform/socket.h"
#include "tests/platform/socket_test_support.h"
#include "tests/support/strings.h"
#include "tests/support/guards.h"

using sockettest::LoopbackServer;
using sockettest::runTool;
using sockettest::TempDir;

namespace {

// 43 characters, and they must equal what the server script's "trickle" service sends: the tests
// take the length to ask for from here and compare the received bytes with it.
constexpr char k_trickleText[] = "The quick brown fox jumps over the lazy dog";

using ConnectionPtr = TestOwned<PalConnection, PalConnection_close>;

// Runs fn on a platform thread, asks the thread to stop after delayMs and
// joins it; the milliseconds from the stop request to the return of fn.
template <class Fn>
std::uint64_t runAndStop(EngineContext* ctx, Fn fn, int delayMs)
{
    // This record lives on the caller's stack while the platform thread writes to it, so the join
    // below has to come before the function returns. The end time is atomic because two threads
    // touch it.
    struct Run {
        Fn* fn;
        std::atomic<std::uint64_t> endedAt{0};
    } run{&fn};
    PalThread* thread = nullptr;
    // The lambda captures nothing, which lets it convert to the plain function pointer the thread
    // call takes; fn travels through the void* argument instead.
    auto trampoline = [](void* arg) {
        auto* r = static_cast<Run*>(arg);
        (*r->fn)();
        r->endedAt = Pal_tickCount64();
    };
    EXPECT_EQ(PalThread_create(ctx, &thread, 1, trampoline, &run, "sockettest"), 0u);
    // EXPECT_EQ records a failure and goes on, so a thread that was not made has to be caught
    // here, before the stop and the join.
    if (thread == nullptr)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::uint64_t stoppedAt = Pal_tickCount64();
    PalThread_stop(thread);
    EXPECT_EQ(PalThread_join(thread), 0u);
    // A stop at tick 5400 and an end at 5430 give 30. If fn had already returned before the
    // request, the unsigned difference would wrap to a huge number, so 0 is returned; a caller
    // must therefore check fn's own result to know that the stop ended it.
    return run.endedAt > stoppedAt ? run.endedAt - stoppedAt : 0;
}

// ---------------------------------------------------------------------------
// Plain TCP

class PlainSocketTest : public ::testing::Test {
protected:
    // One server process serves the whole suite, while the context below is new for each test.
    // StopTest inherits these two functions and so starts a server of its own through the same
    // static pointer.
    static void SetUpTestSuite()
    {
        server_ = new LoopbackServer;
        ASSERT_TRUE(server_->start({"trickle:trickle", "bye:bye", "silent:silent", "sum:sum"}))
            << server_->error();
    }
    static void TearDownTestSuite()
    {
        // Deleting the object ends the script, because its destructor calls stop(). The pointer is
        // cleared so that a later suite starts from null.
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(PalSocket_startup(&ctx_), 0u); }
    void TearDown() override { PalSocket_cleanup(&ctx_); }

    ConnectionPtr open(const char* service, int buffered, const char* host = "127.0.0.1")
    {
        PalConnection* c = nullptr;
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // recorded here and callers check the returned pointer for null before they use it.
        EXPECT_EQ(PalConnection_open(&ctx_, host, server_->port(service), 0, buffered, 0, &c), 0u) << service;
        return ConnectionPtr(c);
    }

    static LoopbackServer* server_;
    EngineContext ctx_;
};

LoopbackServer* PlainSocketTest::server_ = nullptr;

TEST_F(PlainSocketTest, TrickledBytesFillTheWholeRead)
{
    for (int buffered = 0; buffered <= 1; buffered++) {
        ConnectionPtr c = open("trickle", buffered);
        ASSERT_NE(c, nullptr);
        // Zero-filled and longer than the 43 characters expected, so the received text is
        // terminated for the string comparison.
        char got[64] = {};
        std::size_t count = std::strlen(k_trickleText);
        // The count goes in as the bytes wanted and comes back as the bytes delivered. One call
        // has to gather the slowly arriving pieces until the whole count is there, with a buffer
        // and without one.
        ASSERT_EQ(PalConnection_read(c.get(), got, &count), 0u);
        EXPECT_EQ(count, std::strlen(k_trickleText)) << "buffered " << buffered;
        EXPECT_STREQ(got, k_trickleText);
        // The server closed: a read past the end delivers nothing, again and again.
        for (int i = 0; i < 2; i++) {
            // The count is set again on each turn because the previous call overwrote it; a 0 left
            // in it would ask for nothing and prove nothing.
            count = 1;
            ASSERT_EQ(PalConnection_read(c.get(), got, &count), 0u);
            EXPECT_EQ(count, 0u);
        }
    }
}

TEST_F(PlainSocketTest, ReadEndsAtTheEndOfTheData)
{
    // By name: "localhost" is looked up in the hosts file.
    ConnectionPtr c = open("bye", 1, "localhost");
    ASSERT_NE(c, nullptr);
    char got[16] = {};
    std::size_t count = sizeof got;
    // 16 bytes are asked for and 3 exist: the end of the data shows as a smaller count with result
    // 0, not as an error.
    ASSERT_EQ(PalConnection_read(c.get(), got, &count), 0u);
    EXPECT_EQ(std::string(got, count), "bye");
    count = 1;
    ASSERT_EQ(PalConnection_read(c.get(), got, &count), 0u);
    EXPECT_EQ(count, 0u);

    // The bare socket reports the end for one-byte requests as well.
    ConnectionPtr d = open("bye", 0);
    ASSERT_NE(d, nullptr);
    std::string text;
    for (;;) {
        count = 1;
        // The turns deliver 'b', 'y' and 'e', and the fourth leaves a count of 0, which ends the
        // loop. A further call after the loop checks that the end is reported again.
        ASSERT_EQ(PalSocket_recv(d->socket, got, &count), 0u);
        if (count == 0)
            break;
        text += got[0];
    }
    EXPECT_EQ(text, "bye");
    count = 1;
    EXPECT_EQ(PalSocket_recv(d->socket, got, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(PlainSocketTest, SendDeliversEverythingWhileTheReceiverLags)
{
    // 4 MB against a receiver that starts reading late: the sender's buffers
    // fill and the send has to wait for room several times.
    std::vector<unsigned char> data(4u << 20);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i++) {
        // The bytes vary with their position: index 1 gives 7919 >> 3 = 989, cut to 221. The sum
        // cannot overflow 32 bits, since 4194304 bytes of at most 255 stay below 1.07 billion. It
        // reveals lost or altered bytes but not a changed order.
        data[i] = static_cast<unsigned char>((i * 7919u) >> 3);
        sum += data[i];
    }
    ConnectionPtr c = open("sum", 1);
    ASSERT_NE(c, nullptr);
    // The service is told the length first, as decimal digits and a newline ("4194304\n"), and the
    // data follows on the same connection.
    std::string header = std::to_string(data.size()) + "\n";
    ASSERT_EQ(PalConnection_send(c.get(), header.data(), header.size()), 0u);
    ASSERT_EQ(PalConnection_send(c.get(), data.data(), data.size()), 0u);
    char reply[64] = {};
    // 63 bytes are asked for, more than the reply has, so the read goes on until the server closes
    // and the reply cannot be cut short by an early return.
    std::size_t count = sizeof reply - 1;
    ASSERT_EQ(PalConnection_read(c.get(), reply, &count), 0u);
    EXPECT_EQ(std::string(reply, count), std::to_string(data.size()) + " " + std::to_string(sum) + "\n");
}

TEST_F(PlainSocketTest, BufferedOneByteReadsAreServedFromTheBuffer)
{
    ConnectionPtr c = open("trickle", 1);
    ASSERT_NE(c, nullptr);
    char got[8];
    // Fewer bytes than the text has: whatever else this read brought into the buffer must be kept
    // for the next one.
    std::size_t count = 3;
    ASSERT_EQ(PalConnection_read(c.get(), got, &count), 0u);
    ASSERT_EQ(std::string(got, count), "The");
    // Wait for the rest of the text, then take what the buffer holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // 43 characters less the 3 already taken. Asking for exactly the rest means that the read need
    // not wait for the server to close.
    count = 40;
    char rest[48];
    ASSERT_EQ(PalConnection_read(c.get(), rest, &count), 0u);
    ASSERT_EQ(std::string(rest, count), std::string(k_trickleText + 3));
}

TEST_F(PlainSocketTest, SilenceEndsWithATimeoutThatIsNotSticky)
{
    ConnectionPtr c = open("silent", 0);
    ASSERT_NE(c, nullptr);
    PalSocket_setTimeout(c->socket, 300);
    char got[4];
    for (int i = 0; i < 2; i++) {
        std::size_t count = sizeof got;
        std::uint64_t start = Pal_tickCount64();
        // Both turns have to wait out the timeout: if the first one left an error on the socket,
        // the second would return at once and miss the lower time limit. That limit is 250 rather
        // than 300 to leave room for coarse clock ticks.
        EXPECT_EQ(PalSocket_recv(c->socket, got, &count), Err_socketTimeout);
        EXPECT_EQ(count, 0u);
        EXPECT_GE(Pal_tickCount64() - start, 250u);
    }
    // Sending still works: nothing stuck on the socket.
    EXPECT_EQ(PalConnection_send(c.get(), "x", 1), 0u);
}

TEST_F(PlainSocketTest, RefusedConnectionAndBadArguments)
{
    // A port with no listener.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one; getsockname reads it
    // back. Closing the socket then leaves a port number that nobody listens on.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(s);
    // Starts as a non-null value, so the null check after the failed open proves that the call
    // wrote to its output.
    PalConnection* c = reinterpret_cast<PalConnection*>(1);
    EXPECT_EQ(PalConnection_open(&ctx_, "127.0.0.1", ntohs(address.sin_port), 0, 1, 0, &c), Err_socketConnectWait);
    EXPECT_EQ(c, nullptr);

    // This local name hides the system's socket() function from here on, which is why the
    // listener's socket is made earlier in the test.
    PalSocket* socket = nullptr;
    // Ports outside 1 to 65535 are refused as bad arguments. A null host and an empty one give two
    // different errors: the first is an argument error, the second counts as a host that was not
    // found.
    EXPECT_EQ(PalSocket_connect(&ctx_, "127.0.0.1", 0, 0, &socket), Err_badArgument);
    EXPECT_EQ(PalSocket_connect(&ctx_, "127.0.0.1", 70000, 0, &socket), Err_badArgument);
    EXPECT_EQ(PalSocket_connect(&ctx_, nullptr, 80, 0, &socket), Err_nullArgument);
    EXPECT_EQ(PalSocket_connect(&ctx_, "", 80, 0, &socket), Err_socketHostNotFound);
    // A context that never went through PalSocket_startup is refused with an error of its own. The
    // null check below covers the five failed connects together.
    EngineContext unstarted;
    EXPECT_EQ(PalSocket_connect(&unstarted, "127.0.0.1", 80, 0, &socket), Err_socketStartup);
    EXPECT_EQ(socket, nullptr);
}

TEST_F(PlainSocketTest, ConnectionsWithoutSocket)
{
    EXPECT_EQ(PalConnection_send(nullptr, "x", 1), Err_connectionNoSocket);
    EXPECT_EQ(PalConnection_startTls(nullptr, "a", nullptr), Err_connectionNoSocket);
    std::size_t count = 1;
    char byte;
    EXPECT_EQ(PalConnection_read(nullptr, &byte, &count), Err_connectionNoSocket);
    PalConnection* c = nullptr;
    // A connection may exist before it has a socket. It already has its buffer size, here the
    // default because 0 was asked for, but sending, reading and starting TLS report the same error
    // as a null connection.
    ASSERT_EQ(PalConnection_create(&ctx_, 1, 0, &c), 0u);
    EXPECT_EQ(c->bufferSize, PalConnection_defaultBufferSize);
    EXPECT_EQ(PalConnection_send(c, "x", 1), Err_connectionNoSocket);
    EXPECT_EQ(PalConnection_startTls(c, "a", nullptr), Err_connectionNoSocket);
    count = 1;
    EXPECT_EQ(PalConnection_read(c, &byte, &count), Err_connectionNoSocket);
    PalConnection_close(c);
    PalConnection_close(nullptr);
    PalSocket_close(nullptr);
    count = 1;
    // The socket layer has its own error for a missing socket, distinct from the one the
    // connection layer gives above.
    EXPECT_EQ(PalSocket_recv(nullptr, &byte, &count), Err_socketNone);
    EXPECT_EQ(PalSocket_send(nullptr, "x", 1), Err_socketNone);
}

TEST(PalConnectionBuffer, SizeComesFromTheSettingWhenNotGiven)
{
    TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    // Set before the configuration is opened, so that it is looked up in the temporary folder and
    // the user's own settings stay out of the test.
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    EngineContext ctx;
    ctx.config = PalConfig_open(&ctx, u"Torvex Browser");
    ASSERT_NE(ctx.config, nullptr);
    struct Case {
        std::int32_t setting;
        std::uint32_t asked;
        std::uint32_t expected;
    };
    // A size asked for wins over the setting: 100 is used although 4096 is set. With 0 asked, the
    // setting counts; a negative one falls back to the default and a huge one is cut to the
    // maximum.
    for (const Case& c : {Case{4096, 0, 4096}, Case{4096, 100, 100}, Case{-5, 0, PalConnection_defaultBufferSize},
                          Case{0x7FFFFFFF, 0, PalConnection_maxBufferSize}}) {
        // The setting changes on an open configuration and the next connection has to follow it,
        // so the size is looked up when a connection is created, not once per context.
        PalConfig_setInt(&ctx, ctx.config, nullptr, u"Torvex_tcpBufferSize", c.setting);
        PalConnection* connection = nullptr;
        ASSERT_EQ(PalConnection_create(&ctx, 1, c.asked, &connection), 0u);
        EXPECT_EQ(connection->bufferSize, c.expected) << "setting " << c.setting << ", asked " << c.asked;
        PalConnection_close(connection);
    }
    PalConfig_close(&ctx, ctx.config);
    unsetenv("XDG_CONFIG_HOME");
}

// A transport that delivers its text three bytes per call.
struct Trickle {
    std::string text;
    std::size_t at = 0;
    int calls = 0;
    static ErrorNumber read(void* context, void* buffer, std::size_t* count)
    {
        auto* self = static_cast<Trickle*>(context);
        self->calls++;
        // The smallest of the bytes asked for, three, and what is left. At the end of the text
        // this is 0, and a count of 0 with result 0 is how a transport reports the end.
        std::size_t n = std::min({*count, std::size_t{3}, self->text.size() - self->at});
        std::memcpy(buffer, self->text.data() + self->at, n);
        self->at += n;
        *count = n;
        return 0;
    }
};

TEST(PalConnectionCustom, BufferedReadsFillFromTheTransport)
{
    EngineContext ctx;
    Trickle source{"abcdefghijklmnopqrstuvwxyz0123456789"};
    PalConnection* c = nullptr;
    ASSERT_EQ(PalConnection_createCustom(&ctx, Trickle::read, &source, 1, 8, &c), 0u);
    char got[64];
    // At three bytes per call, five bytes take two calls, which bring six. The extra 'f' has to
    // wait in the 8-byte buffer, so the next one-byte read must leave the call counter unchanged.
    std::size_t count = 5;
    ASSERT_EQ(PalConnection_read(c, got, &count), 0u);
    EXPECT_EQ(std::string(got, count), "abcde");
    int calls = source.calls;
    count = 1;
    ASSERT_EQ(PalConnection_read(c, got, &count), 0u);
    EXPECT_EQ(std::string(got, count), "f");
    EXPECT_EQ(source.calls, calls) << "a buffered byte must not touch the transport";
    // 64 bytes are asked for, while 30 of the 36 are left. The read has to refill the buffer
    // several times and then return short at the end, without an error.
    count = sizeof got;  // more than the buffer and more than is left
    ASSERT_EQ(PalConnection_read(c, got, &count), 0u);
    EXPECT_EQ(std::string(got, count), "ghijklmnopqrstuvwxyz0123456789");
    count = 1;
    ASSERT_EQ(PalConnection_read(c, got, &count), 0u);
    EXPECT_EQ(count, 0u);
    PalConnection_close(c);

    // Unbuffered: each read is one call of the transport.
    Trickle raw{"xyz123"};
    ASSERT_EQ(PalConnection_createCustom(&ctx, Trickle::read, &raw, 0, 0, &c), 0u);
    // Six bytes are asked for and three come back. A custom transport without a buffer does not
    // gather pieces, unlike an unbuffered socket connection, which filled the whole count in
    // TrickledBytesFillTheWholeRead.
    count = 6;
    ASSERT_EQ(PalConnection_read(c, got, &count), 0u);
    EXPECT_EQ(std::string(got, count), "xyz");
    PalConnection_close(c);
}

// ---------------------------------------------------------------------------
// Stop requests

// A loopback listener whose accept queue is full: a further connect to it
// stays pending, as to a host that does not answer.
class FullListener {
public:
    FullListener()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // On a failure here the constructor returns with full_ still false, so a user has to check
        // full() before relying on the port. Even a backlog of 0 lets the system queue a
        // connection, hence the loop below.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 64; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Stored before the connect, so the destructor closes the descriptor whatever the
            // outcome. The fillers must stay open, because they are what occupies the queue.
            fillers_.push_back(c);
            if (connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd p = {c, POLLOUT, 0};
            // Nothing happened on this connect within 300 ms, so the queue takes no more. Any
            // other poll result means the attempt was settled, and the loop tries the next socket,
            // up to 64 of them.
            if (poll(&p, 1, 300) == 0) {
                full_ = true;
                return;
            }
        }
    }
    ~FullListener()
    {
        for (int c : fillers_)
            close(c);
        close(listener_);
    }
    bool full() const { return full_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

// One row per blocking operation. The id becomes part of the test's name, so gtest needs it to be
// unique and made of letters, digits and underscores.
struct StopCase {
    const char* id;
    const char* service;  // server service, or null for the full listener
    enum { connectPlain, connectSecure, read, send, handshake } what;
};

class StopTest : public PlainSocketTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopRequestEndsABlockedOperationPromptly)
{
    const StopCase& c = GetParam();
    // Held for the whole test, because the pending connect needs the full queue until the stop
    // arrives. It stays null for the rows that use a server service.
    std::unique_ptr<FullListener> full;
    int port;
    if (c.service == nullptr) {
        full = std::make_unique<FullListener>();
        ASSERT_TRUE(full->full()) << "could not fill the listener's accept queue";
        port = full->port();
    } else {
        port = server_->port(c.service);
    }
    // Load the trusted certificates now: the wait for the stop should be
    // the only thing the operation does on its thread.
    ASSERT_EQ(PalSocket_setExtraCaFile(&ctx_, nullptr), 0u);
    PalConnection* connection = nullptr;
    // The read, send and handshake rows get their connection here, on the test's own thread, so
    // that the operation under test is what blocks the platform thread. The handshake row opens it
    // prepared for TLS but does not start TLS yet.
    if (c.what != StopCase::connectPlain && c.what != StopCase::connectSecure) {
        ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", port, c.what == StopCase::handshake, 1, 0, &connection), 0u);
    }
    // 64 MB for the send row, far more than socket buffers usually hold, so that the send has to
    // wait for a receiver; the other rows get an empty vector.
    std::vector<unsigned char> big(c.what == StopCase::send ? 64u << 20 : 0);
    std::atomic<ErrorNumber> result{0};
    std::uint64_t elapsed = runAndStop(
        &ctx_,
        [&] {
            switch (c.what) {
            case StopCase::connectPlain:
            case StopCase::connectSecure: {
                PalConnection* made = nullptr;
                // A stopped connect leaves made null, and PalConnection_close accepts null, so the
                // close after it needs no check.
                result = PalConnection_open(&ctx_, "127.0.0.1", port, c.what == StopCase::connectSecure, 1, 0, &made);
                PalConnection_close(made);
                break;
            }
            case StopCase::read: {
                char byte;
                std::size_t count = 1;
                result = PalConnection_read(connection, &byte, &count);
                break;
            }
            case StopCase::send:
                result = PalConnection_send(connection, big.data(), big.size());
                break;
            case StopCase::handshake: {
                PalCertResult findings{};
                result = PalConnection_startTls(connection, "www.torvex.test", &findings);
                // The findings are cleared although the handshake was stopped, so anything already
                // stored in them is released on this path too.
                PalCertResult_clear(&findings);
                break;
            }
            }
        },
        400);
    // This is the check that proves the stop worked: an operation that returned by itself during
    // the 400 ms before the request gives an elapsed time of 0 and would pass the time limit
    // alone.
    EXPECT_EQ(result.load(), Err_stopped);
    EXPECT_LT(elapsed, 1000u);
    // Closed after the helper has joined its thread, so nothing uses the connection any more. It
    // is null for the two connect rows.
    PalConnection_close(connection);
}

INSTANTIATE_TEST_SUITE_P(Blocked, StopTest,
                         ::testing::Values(StopCase{"Connect", nullptr, StopCase::connectPlain},
                                           StopCase{"SecureConnect", nullptr, StopCase::connectSecure},
                                           StopCase{"Read", "silent", StopCase::read},
                                           StopCase{"Send", "silent", StopCase::send},
                                           StopCase{"Handshake", "silent", StopCase::handshake}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return p.param.id; });

// The layer's default timeout bounds the sockets connected after it is set:
// a connect to a host that does not answer, and a read of a silent server,
// give up after it (0 restores the long default).
TEST_F(PlainSocketTest, DefaultTimeoutBoundsConnectAndReads)
{
    FullListener full;
    ASSERT_TRUE(full.full()) << "could not fill the listener's accept queue";
    // Has to come before the connects, since a socket takes its timeout when it is connected. The
    // time limits below accept 250 ms for coarse ticks and up to 5 seconds for a busy machine.
    PalSocket_setDefaultTimeout(&ctx_, 300);
    PalConnection* made = nullptr;
    std::uint64_t start = Pal_tickCount64();
    EXPECT_EQ(PalConnection_open(&ctx_, "127.0.0.1", full.port(), 0, 1, 0, &made), Err_socketTimeout);
    EXPECT_EQ(made, nullptr);
    std::uint64_t elapsed = Pal_tickCount64() - start;
    EXPECT_GE(elapsed, 250u);
    EXPECT_LT(elapsed, 5000u);

    ConnectionPtr silent = open("silent", 0);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->socket->timeoutMs, 300u);
    // Restores the default for sockets made from here on; the next connection shows it in its
    // timeoutMs field.
    PalSocket_setDefaultTimeout(&ctx_, 0);
    ConnectionPtr later = open("silent", 0);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->socket->timeoutMs, PalSocket_defaultTimeoutMs);
}

// ---------------------------------------------------------------------------
// TLS

// Certificates made with the openssl tool: a test CA and server
// certificates signed by it or by themselves. Every test runs in a process of
// its own, so the set is made once per build folder and day and shared.
class Certificates {
public:
    bool make()
    {
        const std::string root = std::string(NIMBO_TEST_CACHE_DIR) + "/certificates";
        // Set to the final folder, not the work folder, because services() and caFile() build
        // their paths from it after the rename.
        dir_ = root;
        std::filesystem::create_directories(NIMBO_TEST_CACHE_DIR);
        // The lock file stands beside the certificate folder, since that folder is deleted and
        // replaced while the lock is held. Its parent folder is created first because open() makes
        // only the file.
        int lock = open((root + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0)
            return fail("cache lock");
        // Checked after the lock is held: a process that waited while another one made the set
        // finds it complete and does not make it again. Closing the descriptor then releases the
        // lock.
        bool ok = fresh(root) || remake(root);
        close(lock);
        return ok;
    }

private:
    // Whether a complete set less than a day old is there.
    static bool fresh(const std::string& root)
    {
        struct stat st;
        // Only the marker file's age counts. The leaf certificates made with default dates last 30
        // days, so a set of at most one day is far from its expiry.
        return stat((root + "/complete").c_str(), &st) == 0 && st.st_mtime + 86400 > time(nullptr);
    }

    bool remake(const std::string& root)
    {
        const std::string work = root + ".new";
        std::error_code ignored;
        // An earlier run that failed or was interrupted may have left a half-made work folder; its
        // old database and keys must not mix with the new ones.
        std::filesystem::remove_all(work, ignored);
        std::filesystem::create_directories(work);
        if (!generate(work))
            return false;
        // The marker is written last, after generate() has succeeded, so that fresh() cannot
        // accept a partial set.
        std::ofstream(work + "/complete").close();
        // A folder cannot be renamed onto one that still has files in it, so the old set goes
        // first. The rename resets the error code, so the return value below judges the rename
        // alone.
        std::filesystem::remove_all(root, ignored);
        std::filesystem::rename(work, root, ignored);
        return !ignored || fail("cache rename");
    }

    bool generate(const std::string& d)
    {
        // "openssl ca" wants its database and its serial file to exist before the first signing,
        // even when the database is empty.
        std::ofstream(d + "/index.txt").close();
        std::ofstream(d + "/serial") << "1000\n";
        std::ofstream config(d + "/openssl.cnf");
        // Several leaves share one subject, which the CA would refuse without "unique_subject =
        // no". The policy makes the common name optional because two leaves have only an
        // organization. Alternative names come from the section named at signing, not from the
        // request. The paths point into the work folder, so this file serves only until the
        // rename.
        config << "[ req ]\ndistinguished_name = dn\nprompt = no\n[ dn ]\nCN = unused\n"
               << "[ ca ]\ndefault_ca = testca\n"
               << "[ testca ]\ndatabase = " << d << "/index.txt\nnew_certs_dir = " << d << "\nserial = " << d
               << "/serial\ncertificate = " << d << "/ca.crt\nprivate_key = " << d << "/ca.key\n"
               << "default_md = sha256\npolicy = anything\nunique_subject = no\nemail_in_dn = no\n"
               << "copy_extensions = none\n"
               << "[ anything ]\ncommonName = optional\norganizationName = optional\n"
               << "[ ca_ext ]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
               << "subjectKeyIdentifier = hash\n"
               << "[ www ]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:www.torvex.test\n"
               << "[ san ]\nbasicConstraints = CA:FALSE\n"
               << "subjectAltName = DNS:san.torvex.test, DNS:other-san.torvex.test\n"
               << "[ wild ]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:*.wild.torvex.test\n"
               << "[ ip ]\nbasicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1\n"
               << "[ plain ]\nbasicConstraints = CA:FALSE\n";
        config.close();
        const std::string cnf = d + "/openssl.cnf";
        // Shared by the CA and the leaves: P-256 keys, quick to make, and "-nodes" to store them
        // without a password, which nobody could type during a test.
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto req = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = {"openssl", "req", "-config", cnf};
            argv.insert(argv.end(), ec.begin(), ec.end());
            argv.insert(argv.end(), args.begin(), args.end());
            return runTool(argv) == 0;
        };
        if (!req({"-x509", "-new", "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-days", "3650", "-subj",
                  "/CN=Torvex Test CA", "-extensions", "ca_ext"}))
            return fail("CA");
        // Null dates mean 30 days from now; otherwise both dates are given as year, month, day and
        // time in UTC.
        struct Leaf {
            const char* name;
            const char* subject;
            const char* extensions;
            const char* start;
            const char* end;
        };
        // "san" and "ip" have no common name, while "cnonly" has no alternative name, so a host
        // match must come from the one source present. The bytes in "utf8" are U+00F8 and U+1F512,
        // which NamesOutsideAsciiReachTheDetails expects back.
        const Leaf leaves[] = {
            {"good", "/CN=www.torvex.test", "www", nullptr, nullptr},
            {"expired", "/CN=www.torvex.test", "www", "20200101000000Z", "20210101000000Z"},
            {"future", "/CN=www.torvex.test", "www", "20900101000000Z", "20910101000000Z"},
            {"san", "/O=Torvex Tests", "san", nullptr, nullptr},
            {"wild", "/CN=*.wild.torvex.test", "wild", nullptr, nullptr},
            {"ip", "/O=Torvex Tests", "ip", nullptr, nullptr},
            {"cnonly", "/CN=cn.torvex.test", "plain", nullptr, nullptr},
            {"utf8", "/CN=www.torvex.test/O=T\xc3\xb8rvex \xf0\x9f\x94\x92", "www", nullptr, nullptr},
        };
        for (const Leaf& leaf : leaves) {
            std::string base = d + "/" + leaf.name;
            if (!req({"-new", "-utf8", "-keyout", base + ".key", "-out", base + ".csr", "-subj", leaf.subject}))
                return fail(leaf.name);
            std::vector<std::string> sign = {"openssl", "ca", "-batch", "-notext", "-utf8", "-config", cnf,
                                             "-extensions", leaf.extensions, "-in", base + ".csr", "-out",
                                             base + ".crt"};
            // A number of days counts from now and cannot place a certificate wholly in the past
            // or the future, so those two leaves get explicit dates.
            if (leaf.start != nullptr)
                sign.insert(sign.end(), {"-startdate", leaf.start, "-enddate", leaf.end});
            else
                sign.insert(sign.end(), {"-days", "30"});
            if (runTool(sign) != 0)
                return fail(std::string("signing ") + leaf.name);
        }
        // Signed with its own key and never passed to the CA, so trusting the test CA does not
        // make it trusted.
        if (!req({"-x509", "-new", "-keyout", d + "/self.key", "-out", d + "/self.crt", "-days", "30", "-subj",
                  "/CN=www.torvex.test", "-extensions", "www"}))
            return fail("self-signed");
        // Has to follow the loop, since it starts from the finished "good" certificate. That one's
        // key is copied as it is: the public key inside does not change, so the server can still
        // prove that it holds the private key.
        return corruptSignature(d + "/good.crt", d + "/badsig.crt") &&
               std::filesystem::copy_file(d + "/good.key", d + "/badsig.key");
    }

public:

    std::vector<std::string> services() const
    {
        std::vector<std::string> out;
        for (const char* name : {"good", "expired", "future", "san", "wild", "ip", "cnonly", "utf8", "self", "badsig"})
            out.push_back(std::string(name) + ":tls:" + file(std::string(name) + ".crt") + ":" +
                          file(std::string(name) + ".key"));
        return out;
    }
    std::string caFile() const { return file("ca.crt"); }
    const std::string& error() const { return error_; }

private:
    // Returns false so that a caller can store the reason and leave in one statement, as in
    // "return ok || fail(...)".
    bool fail(const std::string& what)
    {
        error_ = "could not make certificate: " + what;
        return false;
    }

    // Copies the certificate with the last byte of its signature changed.
    bool corruptSignature(const std::string& from, const std::string& to)
    {
        FILE* in = std::fopen(from.c_str(), "r");
        X509* certificate = in != nullptr ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
        if (in != nullptr)
            std::fclose(in);
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_X509 allocates the output itself, so it must be released with
        // OPENSSL_free. A certificate that could not be read arrives as null and turns into the
        // length -1.
        int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
        X509_free(certificate);
        if (length <= 0)
            return fail("reading the good certificate");
        // The signature is the last element of an encoded certificate, and for these keys its
        // final byte is the low end of a number. Flipping one bit keeps the lengths intact, so the
        // file still parses while the signature no longer matches the unchanged contents.
        der[length - 1] ^= 0x01;
        const unsigned char* p = der;
        // Parsing moves p forward; der keeps the start of the block, which the release needs.
        X509* changed = d2i_X509(nullptr, &p, length);
        OPENSSL_free(der);
        FILE* out = std::fopen(to.c_str(), "w");
        bool ok = changed != nullptr && out != nullptr && PEM_write_X509(out, changed) == 1;
        if (out != nullptr)
            std::fclose(out);
        X509_free(changed);
        return ok || fail("corrupting the signature");
    }

    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::string error_;
};

// The flags are compared as a whole, so a row fails on an additional finding as well as on a
// missing one. trustTestCa decides whether the test CA is loaded into that test's context.
struct TlsCase {
    const char* id;
    const char* service;
    const char* host;
    bool trustTestCa;
    std::uint32_t flags;
    const char16_t* name;  // the certificate name reported with flag 8
};

// Serves both the table rows and the plain TEST_F tests, which gtest counts as separate suites, so
// the set-up runs for each. GetParam() can be used only in the TEST_P body.
class TlsTest : public ::testing::TestWithParam<TlsCase> {
protected:
    static void SetUpTestSuite()
    {
        certificates_ = new Certificates;
        // The certificates come before the server, because its service list names their files. The
        // plain "bye" service is added for the tests in which the other side speaks no TLS.
        ASSERT_TRUE(certificates_->make()) << certificates_->error();
        server_ = new LoopbackServer;
        std::vector<std::string> services = certificates_->services();
        services.push_back("bye:bye");
        ASSERT_TRUE(server_->start(services)) << server_->error();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete certificates_;
        server_ = nullptr;
        certificates_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(PalSocket_startup(&ctx_), 0u); }
    void TearDown() override { PalSocket_cleanup(&ctx_); }

    static Certificates* certificates_;
    static LoopbackServer* server_;
    EngineContext ctx_;
};

Certificates* TlsTest::certificates_ = nullptr;
LoopbackServer* TlsTest::server_ = nullptr;

TEST_P(TlsTest, HandshakeReportsTheFindings)
{
    const TlsCase& c = GetParam();
    if (c.trustTestCa) {
        ASSERT_EQ(PalSocket_setExtraCaFile(&ctx_, certificates_->caFile().c_str()), 0u);
    }
    PalConnection* raw = nullptr;
    // Opened with the secure argument set, the connection still speaks in clear until
    // PalConnection_startTls is called; the tests below rely on this gap.
    ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", server_->port(c.service), 1, 1, 0, &raw), 0u);
    ConnectionPtr connection(raw);
    PalCertResult result{};
    // The result is 0 even for the expired, untrusted and badly signed rows: a finding does not
    // fail the handshake. Code that calls this must look at the flags before it trusts the other
    // side.
    ASSERT_EQ(PalConnection_startTls(connection.get(), c.host, &result), 0u);
    EXPECT_EQ(result.flags, c.flags);
    EXPECT_EQ(TestStr_copy(result.name), TestStr_copy(c.name));
    // A message accompanies the invalid finding alone; expired, untrusted and wrongly named
    // certificates leave it empty.
    EXPECT_EQ(TestStr_copy(result.message), (c.flags & PalCert_invalid) ? u"Unknown or invalid certificate" : u"");
    // Details of the server's certificate.
    EXPECT_NE(result.subject, nullptr);
    // A self-signed certificate names itself as its issuer; the others carry the test CA's name,
    // the one with the damaged signature included.
    EXPECT_EQ(TestStr_utf8(result.issuer), std::strcmp(c.service, "self") == 0 ? "CN=www.torvex.test" : "CN=Torvex Test CA");
    // 32 values of two digits with a separator between them: 64 + 31 = 95 characters.
    EXPECT_EQ(TestStr_utf8(result.fingerprint).size(), 32u * 3 - 1);
    EXPECT_NE(result.serial, nullptr);
    EXPECT_LT(result.notBefore, result.notAfter);
    // The secured connection carries data both ways.
    ASSERT_EQ(PalConnection_send(connection.get(), "ping\n", 5), 0u);
    char reply[16] = {};
    // Exactly the length of "pong ping\n", so the next read, for one byte, has to meet the
    // server's close and return a count of 0 without an error.
    std::size_t count = 10;
    ASSERT_EQ(PalConnection_read(connection.get(), reply, &count), 0u);
    EXPECT_EQ(std::string(reply, count), "pong ping\n");
    count = 1;
    ASSERT_EQ(PalConnection_read(connection.get(), reply, &count), 0u);
    EXPECT_EQ(count, 0u);
    PalCertResult_clear(&result);
}

// For a wrong host the reported name is the certificate's first DNS alternative name, else its
// common name, else "Unknown Host", as for the address certificate. A wildcard covers one label:
// "a.wild.torvex.test" matches, while "b.a.wild.torvex.test" and the bare "wild.torvex.test" do
// not. Letter case and a trailing dot in the host make no difference.
INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsTest,
    ::testing::Values(
        TlsCase{"Good", "good", "www.torvex.test", true, 0, nullptr},
        TlsCase{"GoodOtherCase", "good", "WWW.Torvex.TEST", true, 0, nullptr},
        TlsCase{"GoodAbsoluteName", "good", "www.torvex.test.", true, 0, nullptr},
        TlsCase{"Expired", "expired", "www.torvex.test", true, PalCert_validity, nullptr},
        TlsCase{"NotYetValid", "future", "www.torvex.test", true, PalCert_validity, nullptr},
        TlsCase{"WrongHost", "good", "other.torvex.test", true, PalCert_nameDiffers, u"www.torvex.test"},
        TlsCase{"ExpiredWrongHost", "expired", "www2.torvex.test", true, PalCert_validity | PalCert_nameDiffers,
                u"www.torvex.test"},
        TlsCase{"SelfSigned", "self", "www.torvex.test", true, PalCert_untrusted, nullptr},
        TlsCase{"UntrustedCa", "good", "www.torvex.test", false, PalCert_untrusted, nullptr},
        TlsCase{"BadSignature", "badsig", "www.torvex.test", true, PalCert_invalid, nullptr},
        TlsCase{"SanOnly", "san", "san.torvex.test", true, 0, nullptr},
        TlsCase{"SanOnlySecondName", "san", "other-san.torvex.test", true, 0, nullptr},
        TlsCase{"SanOnlyWrongHost", "san", "www.torvex.test", true, PalCert_nameDiffers, u"san.torvex.test"},
        TlsCase{"Wildcard", "wild", "a.wild.torvex.test", true, 0, nullptr},
        TlsCase{"WildcardOtherCase", "wild", "A.WILD.Torvex.test", true, 0, nullptr},
        TlsCase{"WildcardTwoLabels", "wild", "b.a.wild.torvex.test", true, PalCert_nameDiffers,
                u"*.wild.torvex.test"},
        TlsCase{"WildcardBareDomain", "wild", "wild.torvex.test", true, PalCert_nameDiffers, u"*.wild.torvex.test"},
        TlsCase{"IpAddress", "ip", "127.0.0.1", true, 0, nullptr},
        TlsCase{"IpAddressWrong", "ip", "127.0.0.2", true, PalCert_nameDiffers, u"Unknown Host"},
        TlsCase{"CommonNameOnly", "cnonly", "cn.torvex.test", true, 0, nullptr},
        TlsCase{"CommonNameOnlyWrongHost", "cnonly", "cn2.torvex.test", true, PalCert_nameDiffers,
                u"cn.torvex.test"}),
    [](const ::testing::TestParamInfo<TlsCase>& p) { return p.param.id; });

TEST_F(TlsTest, DetailsOfAnExpiredCertificate)
{
    ASSERT_EQ(PalSocket_setExtraCaFile(&ctx_, certificates_->caFile().c_str()), 0u);
    PalConnection* raw = nullptr;
    ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", server_->port("expired"), 1, 1, 0, &raw), 0u);
    ConnectionPtr connection(raw);
    PalCertResult result{};
    ASSERT_EQ(PalConnection_startTls(connection.get(), "www.torvex.test", &result), 0u);
    EXPECT_EQ(TestStr_utf8(result.subject), "CN=www.torvex.test");
    EXPECT_EQ(TestStr_utf8(result.issuer), "CN=Torvex Test CA");
    // These match the explicit dates given to the "expired" leaf. They lie 31622400 seconds apart,
    // which is 366 days, 2020 being a leap year.
    EXPECT_EQ(result.notBefore, 1577836800);  // 2020-01-01 00:00:00 UTC
    EXPECT_EQ(result.notAfter, 1609459200);   // 2021-01-01 00:00:00 UTC
    PalCertResult_clear(&result);
    // Clearing also resets the fields, so the record holds no stale pointers. The flags check
    // means something here because an expired certificate had set one.
    EXPECT_EQ(result.subject, nullptr);
    EXPECT_EQ(result.flags, 0u);
}

TEST_F(TlsTest, NamesOutsideAsciiReachTheDetails)
{
    ASSERT_EQ(PalSocket_setExtraCaFile(&ctx_, certificates_->caFile().c_str()), 0u);
    PalConnection* raw = nullptr;
    ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", server_->port("utf8"), 1, 1, 0, &raw), 0u);
    ConnectionPtr connection(raw);
    PalCertResult result{};
    ASSERT_EQ(PalConnection_startTls(connection.get(), "www.torvex.test", &result), 0u);
    EXPECT_EQ(result.flags, 0u);
    // The request gave the common name first and the organization second; the text lists them in
    // reverse.
    EXPECT_EQ(TestStr_copy(result.subject), u"O=T\u00f8rvex \U0001F512,CN=www.torvex.test");
    PalCertResult_clear(&result);
}

TEST_F(TlsTest, HandshakeWithAServerThatSpeaksNoTlsFails)
{
    PalConnection* raw = nullptr;
    ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", server_->port("bye"), 1, 1, 0, &raw), 0u);
    ConnectionPtr connection(raw);
    PalCertResult result{};
    // The server sends plain text where a TLS answer is due, so this is an error of the call, not
    // a finding in the flags.
    EXPECT_EQ(PalConnection_startTls(connection.get(), "www.torvex.test", &result), Err_socketSetup);
    EXPECT_EQ(connection->socket->secureActive, 0);
    // The failure stays on the socket.
    EXPECT_EQ(PalConnection_send(connection.get(), "x", 1), Err_socketSetup);
    PalCertResult_clear(&result);
}

TEST_F(TlsTest, BytesReadInClearBlockTheHandshake)
{
    // What arrived before the handshake must not be mistaken for protected data.
    PalConnection* raw = nullptr;
    ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", server_->port("bye"), 1, 1, 0, &raw), 0u);
    ConnectionPtr connection(raw);
    char byte;
    std::size_t count = 1;
    // One byte of "bye" read in clear is enough to rule out a later handshake on this connection.
    ASSERT_EQ(PalConnection_read(connection.get(), &byte, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(PalConnection_startTls(connection.get(), "www.torvex.test", nullptr), Err_socketSetup);
}

TEST_F(TlsTest, ExtraCaFileThatCannotBeLoaded)
{
    EXPECT_EQ(PalSocket_setExtraCaFile(&ctx_, "/nonexistent/ca.pem"), Err_socketSetup);
    EngineContext unstarted;
    EXPECT_EQ(PalSocket_setExtraCaFile(&unstarted, certificates_->caFile().c_str()), Err_socketStartup);
    // The environment name is read at start-up.
    PalSocket_cleanup(&ctx_);
    setenv("NIMBO_EXTRA_CA_FILE", "/nonexistent/ca.pem", 1);
    EXPECT_EQ(PalSocket_startup(&ctx_), Err_socketSetup);
    setenv("NIMBO_EXTRA_CA_FILE", certificates_->caFile().c_str(), 1);
    ASSERT_EQ(PalSocket_startup(&ctx_), 0u);
    // The file was taken in during start-up, so the variable can go before the connection is made.
    // The handshake below finds the CA trusted without a call to PalSocket_setExtraCaFile on the
    // restarted context.
    unsetenv("NIMBO_EXTRA_CA_FILE");
    PalConnection* raw = nullptr;
    ASSERT_EQ(PalConnection_open(&ctx_, "127.0.0.1", server_->port("good"), 1, 1, 0, &raw), 0u);
    ConnectionPtr connection(raw);
    PalCertResult result{};
    ASSERT_EQ(PalConnection_startTls(connection.get(), "www.torvex.test", &result), 0u);
    EXPECT_EQ(result.flags, 0u);
    PalCertResult_clear(&result);
}

}  // namespace
