// A click and a pan through the whole host: the browser runs over the
// host's in-memory window at 1024x768 on the start page; a tap on its link
// band is timed until the window's pixels show the green page it opens;
// then a pen drags that long page up and down for three seconds (a move
// every 8 ms), and the frames the screen driver flushed meanwhile are
// counted. The goal is 60 frames a second; the window's own paint of a
// frame is host_present_bench's.
// Usage: host_pan_bench [START-PAGE]   (default the source tree's
// testdata/host/start.html, found from any folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/headless_backend.h"
#include "host/host.h"
#include "host/screen_driver.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t flushes()
{
    HostScreen* s = Host_state()->screen;
    if (s == nullptr)
        return 0;
    HostScreen_lockImage(s);
    const std::uint32_t n = s->flushes;
    HostScreen_unlockImage(s);
    return n;
}

// Whether the screen's pixel at x, y is the green page's background.
bool green(int x, int y)
{
    HostScreen* s = Host_state()->screen;
    if (s == nullptr)
        return false;
    HostScreen_lockImage(s);
    bool is = false;
    if (s->image != nullptr && x < s->imageWidth && y < s->imageHeight) {
        const std::uint16_t p = reinterpret_cast<const std::uint16_t*>(
            reinterpret_cast<const std::uint8_t*>(s->image) + s->imageStride * y)[x];
        const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        is = r <= 6 && g >= 36 && g <= 44 && b >= 6 && b <= 10;  // #20a040
    }
    HostScreen_unlockImage(s);
    return is;
}

std::uintptr_t at(int x, int y)
{
    return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string page = argc > 1 ? argv[1] : NIMBO_SOURCE_DIR "/testdata/host/start.html";
    char folder[] = "/tmp/torvex-pan-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    ::setenv("NIMBO_DIRECTORY", (std::string(folder) + "/device").c_str(), 1);
    char* absolute = ::realpath(page.c_str(), nullptr);
    if (absolute == nullptr) {
        std::fprintf(stderr, "host_pan_bench: no page %s\n", page.c_str());
        return 2;
    }
    char16_t* text = UStr_dupNarrow(absolute);
    std::free(absolute);

    HeadlessWindowBackend window;
    HeadlessWindowBackend_init(&window);
    window.width = 1024;
    window.height = 768;
    HostState* h = Host_state();
    h->workAreaWidth = 1024;
    h->workAreaHeight = 768;
    enum { settling, clicked, settlingAgain, idle, dragging, done } phase = settling;
    Clock::time_point begun = Clock::now(), lastFlush = begun, dragStart{}, lastMove{}, tapped{};
    std::uint32_t seen = 0, startFlushes = 0, moves = 0;
    // The document holder is at the screen's top: the pen drags inside it.
    int y = 120, dy = -4;
    double fps = 0, idleFps = 0, clickMs = -1;
    window.idle = [&] {
        const Clock::time_point now = Clock::now();
        const std::uint32_t n = flushes();
        if (n != seen) {
            seen = n;
            lastFlush = now;
        }
        switch (phase) {
        case settling:
            // Shown and quiet for half a second (or 30 s gone): tap the link.
            if ((seen > 0 && now - lastFlush > std::chrono::milliseconds(500)) || now - begun > std::chrono::seconds(30)) {
                Host_wndProc(HostMsg_penDown, 1, at(150, 70));
                Host_wndProc(HostMsg_penUp, 0, at(150, 70));
                tapped = now;
                phase = clicked;
            }
            break;
        case clicked:
            if (green(150, 70)) {
                clickMs = std::chrono::duration<double, std::milli>(now - tapped).count();
                phase = settlingAgain;
            } else if (now - tapped > std::chrono::seconds(30)) {
                phase = settlingAgain;
            }
            break;
        case settlingAgain:
            if (now - lastFlush > std::chrono::milliseconds(500)) {
                phase = idle;
                dragStart = now;
                startFlushes = seen;
            }
            break;
        case idle:
            // A second without input: the frames flushed with nothing to show.
            if (now - dragStart >= std::chrono::seconds(1)) {
                idleFps = (seen - startFlushes) / std::chrono::duration<double>(now - dragStart).count();
                Host_wndProc(HostMsg_penDown, 1, at(400, y));
                phase = dragging;
                dragStart = lastMove = now;
                startFlushes = seen;
            }
            break;
        case dragging:
            if (now - lastMove >= std::chrono::milliseconds(8)) {
                y += dy;
                if (y < 20 || y > 140)
                    dy = -dy;
                Host_wndProc(HostMsg_penMove, 1, at(400, y));
                lastMove = now;
                ++moves;
            }
            if (now - dragStart >= std::chrono::seconds(3)) {
                const double seconds = std::chrono::duration<double>(now - dragStart).count();
                fps = (seen - startFlushes) / seconds;
                Host_wndProc(HostMsg_penUp, 0, at(400, y));
                Host_wndProc(HostMsg_close, 0, 0);
                phase = done;
            }
            break;
        case done: break;
        }
    };
    const int code = Host_main(&window.backend, text);
    Heap_free(text);
    for (const std::u16string& box : window.boxes) {
        char* narrow = UStr_dupToNarrowN(box.c_str(), box.size());
        std::fprintf(stderr, "host_pan_bench: the browser said: %s\n", narrow != nullptr ? narrow : "?");
        Heap_free(narrow);
    }
    if (clickMs >= 0)
        std::printf("click on a link to the new page in the window: %.0f ms\n", clickMs);
    else
        std::printf("click on a link: the new page did not show within 30 s\n");
    std::printf("pan at 1024x768: %.1f frames a second over 3 s (%u pen moves; goal 60); %.1f a second idle\n", fps,
                moves, idleFps);
    return code;
}
