// Fuzz target: the HTTP client's response reader (status line, header block,
// lengths, chunked and gzip bodies, redirects) over its real entry point: the
// input is what a server on 127.0.0.1 (a thread of this process) answers to
// every request, then it closes. All requests, redirects included, go there
// through the proxy setting, so no input reaches another machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/socket.h"

namespace {

std::mutex g_lock;
std::string g_answer;

void serve(int listener)
{
    for (;;) {
        int conn = accept(listener, nullptr, nullptr);
        if (conn < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(conn, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            answer = g_answer;
        }
        for (std::size_t at = 0; at < answer.size();) {
            ssize_t n = write(conn, answer.data() + at, answer.size() - at);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        shutdown(conn, SHUT_RDWR);
        close(conn);
    }
}

// The server's port, started on first use with the proxy variables that
// send every request to it.
int serverPort()
{
    static int port = [] {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        FUZZ_CHECK(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 16) == 0 &&
                   getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) == 0);
        std::thread(serve, listener).detach();
        const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        setenv("http_proxy", proxy.c_str(), 1);
        setenv("https_proxy", proxy.c_str(), 1);
        unsetenv("no_proxy");
        return ntohs(a.sin_port);
    }();
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int port = serverPort();
    EngineContext* ctx = Fuzz_engine();
    // The server always closes, so no wait may be long; this bounds the rest.
    PalSocket_setDefaultTimeout(ctx, 2000);
    FuzzInput in{data, size};
    const std::size_t window = 1 + in.byte() * 64u;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer.assign(reinterpret_cast<const char*>(in.data), in.size);
    }
    const std::string text = "http://127.0.0.1:" + std::to_string(port) + "/fuzz";
    std::u16string url16(text.begin(), text.end());
    Url* url = Url_create(url16.c_str());
    FUZZ_CHECK(url != nullptr);
    VfsHandle* handle = nullptr;
    if (Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx) == 0) {
        std::uint64_t total = 0;
        for (;;) {
            const std::uint8_t* bytes = nullptr;
            std::size_t length = 0;
            if (Vfs_read(handle, window, &bytes, &length) != 0)
                break;
            total += length;
            (void)Vfs_consume(handle, length);
            // Only a gzip body can outgrow its input, and not without bound
            // in a run this short.
            if (length == 0 || total > (std::uint64_t(64) << 20))
                break;
        }
        (void)Vfs_close(handle);
    }
    Url_destroy(url);
    return 0;
}
