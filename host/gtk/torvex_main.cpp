// torvex: the browser. With a display it opens the browser's window on the
// document of its command line (or the start page); "--headless" runs it
// without a window (see app/torvex_headless.h). GTK is not linked here: the
// window's backend is loaded from the module beside the executable only when
// a window is opened, so a headless run starts without loading it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/torvex_headless.h"
#include "host/gtk/gtk_backend.h"
#include "host/host.h"
#include "platform/heap.h"

namespace {

// The window module's entry point, or null with a message on stderr.
TorvexGtkOpenFn loadWindowModule()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "torvex: cannot find the executable's folder for the window module\n");
        return nullptr;
    }
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    path += TorvexGtk_moduleName;
    // Never closed: GTK cannot be unloaded once initialised.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "torvex: cannot load the window module: %s\n", dlerror());
        return nullptr;
    }
    auto open = reinterpret_cast<TorvexGtkOpenFn>(dlsym(module, TorvexGtk_openSymbol));
    if (!open)
        std::fprintf(stderr, "torvex: the window module %s has no %s\n", path.c_str(), TorvexGtk_openSymbol);
    return open;
}

}  // namespace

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
    TorvexGtkOpenFn open = loadWindowModule();
    if (!open)
        return 2;
    const HostBackend* backend = open(&argc, &argv);
    if (!backend) {
        std::fprintf(stderr, "torvex: no display to open a window on (set DISPLAY, or run torvex --headless)\n");
        return 2;
    }
    // gtk_init_check may have taken its own options out of argv.
    char16_t* text = Torvex_commandText(argc, argv, first < argc ? first : argc);
    HostState* h = Host_state();
    h->workAreaWidth = width;
    h->workAreaHeight = height;
    const int code = Host_main(backend, text);
    Heap_free(text);
    return code;
}
