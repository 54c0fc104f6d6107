// Fuzz target: the running browser's side of a hand-over. The bytes arrive
// on a socket as a second start would send them; what is taken is posted to
// the window, whose procedure parses the command line. A hand-over is taken
// only when it is whole and well formed, and the window frees what it gets.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/headless_backend.h"
#include "host/host.h"
#include "host/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > HostHandOver_maxBytes + 16)
        return 0;
    static HeadlessWindowBackend* window = [] {
        auto* w = new HeadlessWindowBackend();
        HeadlessWindowBackend_init(w);
        (void)w->backend.createWindow(w->backend.data, "fuzz", 480, 640);
        Host_state()->backend = &w->backend;
        return w;
    }();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // The whole input fits the socket's buffer; the writer then hangs up.
    const ssize_t written = size > 0 ? ::send(fds[0], data, size, MSG_NOSIGNAL) : 0;
    ::shutdown(fds[0], SHUT_WR);
    const ErrorNumber err = HostInstance_serve(Host_state(), fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    FUZZ_CHECK(written == static_cast<ssize_t>(size));
    std::size_t posted = 0;
    for (;;) {
        HeadlessWindowBackend::Message m{};
        {
            std::lock_guard<std::mutex> guard(window->lock);
            if (window->queue.empty())
                break;
            m = window->queue.front();
            window->queue.pop_front();
        }
        ++posted;
        FUZZ_CHECK(m.message == HostMsg_handOver || m.message == HostMsg_repaint);
        (void)Host_wndProc(m.message, m.wParam, m.lParam);
    }
    FUZZ_CHECK(posted == (err == Err_none ? 1u : 0u));
    if (err == Err_none) {
        std::uint32_t header[2];
        FUZZ_CHECK(size >= sizeof header);
        std::memcpy(header, data, sizeof header);
        FUZZ_CHECK(header[0] == HostHandOver_wakeup || (header[1] % 2 == 0 && header[1] <= size - sizeof header));
    }
    return 0;
}
