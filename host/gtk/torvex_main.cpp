// torvex: the browser. With a display it opens the browser's window on the
// document of its command line (or the start page); "--headless" runs it
// without a window (see app/torvex_headless.h).
#include <cstdio>
#include <cstring>

#include "app/torvex_headless.h"
#include "host/gtk/gtk_backend.h"
#include "host/host.h"
#include "platform/heap.h"

int main(int argc, char** argv)
{
    std::int32_t width = 800, height = 600;
    int first = 1;
    for (; first < argc; ++first) {
        const char* a = argv[first];
        if (std::strcmp(a, "--headless") == 0)
            return Torvex_headlessMain(argc, argv);
        if (std::strcmp(a, "--size") == 0 && first + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++first], "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 4096 || h > 4096) {
                std::fprintf(stderr, "torvex: --size wants WIDTHxHEIGHT, 64 to 4096 pixels a side\n");
                return 2;
            }
            width = w;
            height = h;
        } else if (std::strcmp(a, "--landscape") == 0) {
            // The same as the command line's "-landscape".
            Host_state()->landscapeOption = 1;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::printf("usage: torvex [--size WxH] [--landscape] [DOCUMENT] [-libs V] [-fonts V] [-start V] [-img V] "
                        "[-gx] [-landscape]\n"
                        "  opens the browser's window (800x600 unless --size says) on DOCUMENT, a path or a URL,\n"
                        "  or on the start page; a running browser of the same user opens it instead.\n"
                        "  --landscape (or -landscape) shows the pages turned a quarter, as on a device held\n"
                        "  sideways, when the window is taller than wide.\n"
                        "  In the window: Ctrl+L (or F6) an address, Ctrl+comma the preferences, F1 help.\n"
                        "       torvex --headless --help   for the run without a window\n");
            return 0;
        } else {
            break;
        }
    }
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return Torvex_headlessMain(argc, argv);
    }
    if (!GtkBackend_init(&argc, &argv)) {
        std::fprintf(stderr, "torvex: no display to open a window on (set DISPLAY, or run torvex --headless)\n");
        return 2;
    }
    // gtk_init_check may have taken its own options out of argv.
    char16_t* text = Torvex_commandText(argc, argv, first < argc ? first : argc);
    HostState* h = Host_state();
    h->workAreaWidth = width;
    h->workAreaHeight = height;
    const int code = Host_main(GtkBackend_get(), text);
    Heap_free(text);
    return code;
}
