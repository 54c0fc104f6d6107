// nimbo render: loads a URL or path through the engine's load job, lets it
// be laid out, and renders one page through the display manager into a view
// that writes a PNG file. The project's headless viewer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "engine/engine_api.h"
#include "engine/load_settle.h"
#include "engine/dispman/dispman.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/layout.h"
#include "engine/render/view_registry.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/error.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tools/nimbo/error_text.h"
#include "tools/nimbo/render_steps.h"
#include "tools/nimbo/page_scripts.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr std::uint32_t k_dpi = 96;
// The view of a browser window when --size is not given.
constexpr std::int32_t k_defaultWidth = 1024;
constexpr std::int32_t k_defaultHeight = 768;
constexpr int k_loadSeconds = 120;

bool parseSize(const char* text, std::int32_t* w, std::int32_t* h)
{
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return false;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != 0 || a < 0 || b < 0 || a > 1000000 || b > 1000000)
        return false;
    *w = static_cast<std::int32_t>(a);
    *h = static_cast<std::int32_t>(b);
    return true;
}

// The file of a part of a whole page: OUT.png for the first, then
// OUT-part-2.png, OUT-part-3.png...
std::string partPath(const char* out, std::int32_t part)
{
    if (part == 0)
        return out;
    std::string base = out;
    std::string ext = ".png";
    std::size_t dot = base.rfind('.');
    std::size_t slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        ext = base.substr(dot);
        base.resize(dot);
    }
    return base + "-part-" + std::to_string(part + 1) + ext;
}

// Releases the view holder and the display of one drawing.
void releaseDisplay(EngineContext* ctx, Umo_Document* host, Umo_Node** holder, DispmanDisplay** display)
{
    if (*holder != nullptr)
        Umo_Node_release(host, *holder);
    *holder = nullptr;
    Dispman_destroyDisplay(ctx, display);
}

// Releases them and the view.
void releaseShown(EngineContext* ctx, Umo_Document* host, Umo_Node** holder, DispmanDisplay** display, View** view)
{
    releaseDisplay(ctx, host, holder, display);
    View_destroy(*view);
    *view = nullptr;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What the command line asks for.
struct RenderArgs {
    const char* target = nullptr;
    const char* out = nullptr;
    long long pageNumber = 1, zoom = 100;
    // The view of a browser window: the first screen of the page.
    std::int32_t width = k_defaultWidth, height = k_defaultHeight;
    bool sized = false, timing = false, continuous = false, reflow = false, fullPage = false, scripts = true;
    const char* scriptPath = nullptr;
    const char* thumbsDir = nullptr;
    std::vector<RenderStep> steps;
};

// Reads the arguments and the script they name: 0, or the exit status of a
// bad argument (told on standard error).
int readArgs(int argc, char** argv, RenderArgs* r)
{
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool valued = std::strcmp(a, "-o") == 0 || std::strcmp(a, "--page") == 0 ||
                            std::strcmp(a, "--zoom") == 0 || std::strcmp(a, "--size") == 0 ||
                            std::strcmp(a, "--script") == 0 || std::strcmp(a, "--thumbs") == 0 ||
                            std::strcmp(a, "--drawings") == 0;
        if (valued && i + 1 >= argc)
            return NimboArg_bad("render", "%s needs a value", a);
        if (std::strcmp(a, "-o") == 0) {
            r->out = argv[++i];
        } else if (std::strcmp(a, "--page") == 0) {
            if (!NimboArg_integer("render", "--page", argv[++i], 1, 0x7FFFFFFF, &r->pageNumber))
                return 2;
        } else if (std::strcmp(a, "--zoom") == 0) {
            if (!NimboArg_integer("render", "--zoom", argv[++i], 1, 25600, &r->zoom))
                return 2;
        } else if (std::strcmp(a, "--size") == 0) {
            if (!parseSize(argv[++i], &r->width, &r->height) || r->width < 1 || r->height < 1 ||
                r->width > Dispman_maxViewSide || r->height > Dispman_maxViewSide)
                return NimboArg_bad("render", "--size '%s' is not WIDTHxHEIGHT in pixels: the size must be 1 to %d "
                                    "pixels a side", argv[i], Dispman_maxViewSide);
            if (std::int64_t{r->width} * r->height > GfxBitmap_maxPixels)
                return NimboArg_bad("render", "--size '%s' has more pixels than a picture may (%lld)", argv[i],
                                    static_cast<long long>(GfxBitmap_maxPixels));
            r->sized = true;
        } else if (std::strcmp(a, "--continuous") == 0) {
            r->continuous = true;
        } else if (std::strcmp(a, "--reflow") == 0) {
            r->reflow = true;
        } else if (std::strcmp(a, "--full-page") == 0) {
            r->fullPage = true;
        } else if (std::strcmp(a, "--time") == 0) {
            r->timing = true;
        } else if (std::strcmp(a, "--no-script") == 0) {
            r->scripts = false;
        } else if (std::strcmp(a, "--script") == 0) {
            r->scriptPath = argv[++i];
        } else if (std::strcmp(a, "--thumbs") == 0) {
            r->thumbsDir = argv[++i];
        } else if (std::strcmp(a, "--drawings") == 0) {
            // The former way to see a presentation's slide: now its page.
            if (!NimboArg_integer("render", "--drawings", argv[++i], 1, 0x7FFFFFFF, &r->pageNumber))
                return 2;
        } else if (a[0] == '-' && a[1] != '\0') {
            return NimboArg_bad("render", "unknown option '%s'", a);
        } else if (r->target == nullptr) {
            r->target = a;
        } else {
            return NimboArg_bad("render", "takes one URL or path, not also '%s'", a);
        }
    }
    if (r->target == nullptr)
        return NimboArg_bad("render", "give the URL or path of the page to render");
    if (r->out == nullptr)
        return NimboArg_bad("render", "give -o OUT.png, the file to write");
    if (r->continuous && r->reflow)
        return NimboArg_bad("render", "--continuous and --reflow are two reflow modes: give one");
    if (r->fullPage && (r->continuous || r->scriptPath != nullptr))
        return NimboArg_bad("render", "--full-page draws a whole page: no --continuous or --script with it");
    if ((r->continuous || r->reflow) && !r->sized) {
        // One column of the view's width: the view has no page to take its size from.
        r->width = 480;
        r->height = 640;
        r->sized = true;
    }
    if (r->continuous && (r->pageNumber != 1 || r->thumbsDir != nullptr))
        return NimboArg_bad("render", "--continuous shows one page: no --page or --thumbs with it");
    if (r->scriptPath != nullptr)
        return RenderScript_read(r->scriptPath, &r->steps);
    return 0;
}

// Loads the page into document and waits until it has settled as the
// arguments ask; a failure is told on standard error. Takes *url.
ErrorNumber loadPage(EngineContext* ctx, UiLoop* loop, const RenderArgs& r, EngineLoadWatch* watch,
                     Umo_Document* document, Umo_Node* root, Url** url)
{
    // The page is laid out at the view's width, as a browser window does,
    // unless a whole page at its own width is asked for. A sized view lays
    // a page out at the view's size, as a viewer does: the load options
    // carry it (margins -1: the document's own).
    const bool viewWidth = r.sized || !r.fullPage;
    Disposable* options = nullptr;
    ErrorNumber reflowErr = 0;
    if (viewWidth && r.width > 0 && (options = Disposable_newEmpty()) != nullptr) {
        std::int64_t inches = (static_cast<std::int64_t>(r.width) << 16) * 100 / (96 * r.zoom);
        std::int64_t tall = (static_cast<std::int64_t>(r.height) << 16) * 100 / (96 * r.zoom);
        options->word[0] = reinterpret_cast<void*>(std::intptr_t{-1});
        options->word[1] = reinterpret_cast<void*>(std::intptr_t{-1});
        options->word[2] = reinterpret_cast<void*>(static_cast<std::intptr_t>(inches));
        options->word[3] = reinterpret_cast<void*>(static_cast<std::intptr_t>(tall));
    }
    if (r.continuous || r.reflow) {
        // Reflow mode 3: the document is one continuous view as wide as
        // the view, laid out as it is scrolled; mode 1: pages as wide as
        // the view, with the reflow rules.
        std::int32_t inches = static_cast<std::int32_t>((static_cast<std::int64_t>(r.width) << 16) * 100 /
                                                        (static_cast<std::int64_t>(k_dpi) * r.zoom));
        reflowErr = Umo_setReflowMode(ctx, document, r.continuous ? 3 : 1, inches);
    }
    // Only the pages up to the one shown are laid out; it is shown as soon
    // as the page after it has begun (it is whole then), while the rest may
    // still be loading, or once the document has settled. Thumbnails are
    // made of every page; a script shows the pages it names, and may pan
    // anywhere in a continuous view: it waits for the whole document.
    const bool everyPage = r.thumbsDir != nullptr;
    EngineSettleRules rules;
    rules.seconds = k_loadSeconds;
    rules.pages = everyPage ? 0x7FFFFFFF
                            : std::max(static_cast<std::int32_t>(r.pageNumber), RenderScript_lastPage(r.steps));
    rules.wholePage = everyPage ? -1 : static_cast<std::int32_t>(r.pageNumber);
    // The view's height in page inches.
    if (r.continuous && r.steps.empty())
        rules.continuousView = static_cast<std::int32_t>((static_cast<std::int64_t>(r.height) << 16) * 100 /
                                                         (static_cast<std::int64_t>(k_dpi) * r.zoom));
    rules.continuous = r.continuous;
    rules.reflow = r.reflow;
    rules.pictures = true;
    EngineSettleStage stage = EngineSettle_done;
    bool picturesLate = false;
    ErrorNumber err = Err_none;
    if (reflowErr != 0) {
        Engine_loadDocument(ctx, document, root, nullptr, options);  // disposes of the options
        err = reflowErr;
        stage = EngineSettle_pages;
    } else {
        err = Engine_loadAndSettle(ctx, loop, watch, root, *url, options, &rules, &stage, &picturesLate);
        *url = nullptr;
    }
    if (picturesLate)
        std::fprintf(stderr, "nimbo render: %s: pictures still loading after %d seconds: shown as they are\n",
                     r.target, k_loadSeconds);
    if (stage == EngineSettle_pages) {
        NimboError_report("render", (std::string("asking for the pages of ") + r.target).c_str(), err);
    } else if (stage == EngineSettle_load) {
        // A file or URL that cannot be read is told as the other verbs
        // tell it; any other failure of the load by its error.
        NimboInput_reportLoad("render", r.target, err);
    } else if (stage == EngineSettle_late) {
        const std::string what = std::string(r.target) + ": not laid out within " + std::to_string(k_loadSeconds) +
                                 " seconds";
        NimboError_report("render", what.c_str(), err);
    }
    return err;
}

// What one drawing is made of: the view, its display, the display's host
// document and the holder that shows the page in it.
struct Shown {
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Node* holder = nullptr;
};

// Makes the view of one part of the page, width x partHeight pixels, the
// page's top-left corner at the screen's (a later part's top there),
// writing path; a failure is told on standard error.
ErrorNumber showPart(EngineContext* ctx, const RenderArgs& r, Umo_Document* document, std::int32_t page,
                     std::int32_t subIndex, const Rect& pageRect, std::int32_t part, std::int32_t partHeight,
                     const std::string& path, Shown* shown)
{
    const std::int32_t width = r.width;
    ErrorNumber err = PngView_create(ctx, width, partHeight, k_dpi, path.c_str(), &shown->view);
    if (err != 0) {
        char what[64];
        std::snprintf(what, sizeof what, "cannot make a %dx%d view", width, partHeight);
        NimboError_report("render", what, err);
        return err;
    }
    if ((err = Dispman_createDisplay(ctx, &shown->display, shown->view, nullptr, 0xFFFFFFFFu, nullptr)) != 0) {
        NimboError_report("render", "making a display", err);
        return err;
    }
    Dispman_getDisplayDocument(shown->display, &shown->host, &shown->hostRoot);
    // The view holder shows the page at the zoom, its top-left corner at
    // the screen's (a later part's top there); the page's own corner is
    // moved there.
    const auto zoomFixed = static_cast<std::int32_t>(r.zoom * 65536 / 100);
    GfxTransform t{zoomFixed, 0, 0, zoomFixed, 0, 0};
    GfxPoint corner = GfxTransform_applyPoint(pageRect.x0, pageRect.y1, &t);
    const auto down = static_cast<std::int32_t>((std::int64_t{r.height} * part << 16) / k_dpi);
    err = Umo_Node_createSubDocument(shown->host, shown->hostRoot, Umo_Insert_lastChild, &shown->holder, document,
                                     zoomFixed, 0, 0, zoomFixed, -corner.x, -corner.y + down, page, subIndex);
    std::int32_t w = static_cast<std::int32_t>((static_cast<std::int64_t>(width) << 16) / k_dpi);
    std::int32_t h = static_cast<std::int32_t>((static_cast<std::int64_t>(partHeight) << 16) / k_dpi);
    if (err == 0) {
        // The host is laid out for its screen; a pass that does not end in
        // time is not fatal, the host page is made below when missing.
        ErrorNumber sizeErr = Dispman_setScreenSize(ctx, shown->host, w, h);
        if (sizeErr != 0 && sizeErr != Err_wait)
            err = sizeErr;
    }
    if (err == 0)
        err = NimboDocument_ensureHostPage(shown->host, shown->holder, w, h);
    if (err != 0)
        NimboError_report("render", "showing the document", err);
    return err;
}

// Draws the display until no layout pass ran while it was drawn (a page
// with pictures is drawn again once the document has settled again), four
// times at most, and starts writing the file on a worker: its outcome is
// PngView_lastError's. *firstMs gets how long the first drawing took when
// asked.
ErrorNumber repaint(EngineContext* ctx, UiLoop* loop, EngineLoadWatch* watch, const Shown& shown, double* firstMs)
{
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(shown.display)};
    auto repaintStart = std::chrono::steady_clock::now();
    auto deadline = repaintStart + std::chrono::seconds(k_loadSeconds);
    // Shown in its holder, the document has an update due: it is laid out
    // before the first drawing, not after it at its relayout timer, which
    // would have the screen drawn a second time.
    (void)EngineLoadWatch_waitForUpdates(loop, watch, deadline);
    ErrorNumber err = Err_none;
    for (int round = 0; round < 4; ++round) {
        const int passes = EngineLoadWatch_passes(watch);
        err = Dispman_requestRepaint(ctx, DispmanKind_full, 1, area);
        if (err == 0)
            err = Dispman_waitIdle(ctx, 60000);
        if (round == 0 && firstMs != nullptr)
            *firstMs = msSince(repaintStart);
        if (err != 0 || EngineLoadWatch_waitForPictures(loop, watch, deadline) != EnginePictures::settled)
            break;
        // The notices of a pass that ended meanwhile are heard first.
        for (int turn = 0; turn < 100 && UiLoop_runOnce(loop, 0) > 0; ++turn) {
        }
        if (EngineLoadWatch_passes(watch) == passes)
            break;
    }
    if (err == 0)
        err = PngView_startWrite(shown.view);
    return err;
}

// What the importer left out of the document (a slide's drawing it could not
// read) is told on standard error as the notice comes.
struct SkipNotices {
    Umo_Document* document;
    const char* target;
};

void onSkipNotice(EngineContext*, EngineEvent* event, void* data, int*)
{
    const auto* n = static_cast<const SkipNotices*>(data);
    if (event->type != EventType_loadResult || event->payload == nullptr)
        return;
    const auto* r = static_cast<const Umo_LoadResult*>(event->payload);
    if (r->document != n->document || r->kind != Umo_LoadResult_contentSkipped)
        return;
    std::fprintf(stderr, "nimbo render: %s: %s (error %s)\n", n->target, NimboText_toUtf8(r->text).c_str(),
                 NimboError_text(r->error).c_str());
}

}  // namespace

int Verb_render(int argc, char** argv)
{
    RenderArgs r;
    if (int bad = readArgs(argc, argv, &r); bad != 0)
        return bad;
    auto start = std::chrono::steady_clock::now();
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("render", &ctx, &loop) != 0)
        return 1;
    NimboPageScripts pageScripts{"render", r.target};
    if (NimboPageScripts_start(ctx, &pageScripts, r.scripts) != 0) {
        NimboEngine_stop(ctx, loop);
        return 1;
    }
    // The same input gives the same pixels: an animated picture shows its
    // first frame for good instead of the frame on show when the render is
    // taken.
    ImageManager_setStillPictures(ctx, 1);

    int status = 1;
    bool reported = false;  // a failure already on standard error
    Url* url = nullptr;
    EngineLoadWatch watch;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    ErrorNumber err = NimboArg_toUrl(r.target, &url);
    if (err == 0)
        err = Umo_Document_createForApp(ctx, &document, &root);
    SkipNotices skips{document, r.target};
    bool skipsHeard = false;
    if (err == 0)
        err = EngineLoadWatch_listen(ctx, &watch, document);
    if (err == 0 && (err = Engine_addEventListener(ctx, EventType_loadResult, onSkipNotice, &skips)) == 0)
        skipsHeard = true;
    if (err != 0)
        NimboError_report("render", "starting the load", err);
    else
        err = loadPage(ctx, loop, r, &watch, document, root, &url);
    reported = err != 0;
    double loadedMs = msSince(start);
    // The settled document's thumbnails, made by the thumbnail thread before
    // a display shows anything.
    if (err == 0 && r.thumbsDir != nullptr && RenderThumbs_write(ctx, loop, document, r.thumbsDir) != 0) {
        err = Err_notFound;
        reported = true;
    }

    // The page to show.
    std::int32_t page = 0, subIndex = 0;
    Rect pageRect{};
    if (err == 0) {
        err = Umo_PageList_keyAt(&page, &subIndex, document, static_cast<std::int32_t>(r.pageNumber - 1));
        if (err == 0)
            err = Umo_PageList_getRect(document, page, subIndex, &pageRect);
        if (err != 0) {
            std::int32_t count = 0;
            (void)Umo_PageList_count(document, &count);
            std::fprintf(stderr, "nimbo render: %s has %d laid-out page%s; there is no page %lld\n", r.target, count,
                         count == 1 ? "" : "s", r.pageNumber);
            reported = true;
        }
    }
    // A whole page is drawn at its own size, in parts of at most a surface's
    // size (a side, and the pixels of a bitmap) one below the other.
    std::int32_t parts = 1, pageHeight = r.height;
    if (err == 0 && r.fullPage) {
        std::int64_t w = (static_cast<std::int64_t>(pageRect.x1 - pageRect.x0) * k_dpi * r.zoom / 100) >> 16;
        std::int64_t h = (static_cast<std::int64_t>(pageRect.y1 - pageRect.y0) * k_dpi * r.zoom / 100) >> 16;
        r.width = static_cast<std::int32_t>(std::clamp<std::int64_t>(w, 1, Dispman_maxViewSide));
        h = std::max<std::int64_t>(h, 1);
        const std::int64_t partMost = std::min<std::int64_t>(Dispman_maxViewSide, GfxBitmap_maxPixels / r.width);
        pageHeight = static_cast<std::int32_t>(std::min<std::int64_t>(h, 0x7FFFFFFF));
        parts = static_cast<std::int32_t>((h + partMost - 1) / partMost);
        r.height = static_cast<std::int32_t>(std::min<std::int64_t>(h, partMost));
    }

    Shown shown;
    auto renderStart = std::chrono::steady_clock::now();
    double engineMs = 0;
    std::vector<std::string> written;
    bool writtenLater = false;
    for (std::int32_t part = 0; err == 0 && part < parts; ++part) {
        const std::string path = partPath(r.out, part);
        // The last part holds what is left of the page.
        const std::int32_t partHeight =
            part + 1 < parts ? r.height : pageHeight - static_cast<std::int32_t>(std::int64_t{r.height} * part);
        if ((err = showPart(ctx, r, document, page, subIndex, pageRect, part, partHeight, path, &shown)) != 0) {
            reported = true;
            break;
        }
        err = repaint(ctx, loop, &watch, shown, part == 0 ? &engineMs : nullptr);
        // The last part of a render without steps is written while the
        // document closes (below); the others are waited for here.
        writtenLater = err == 0 && part + 1 == parts && r.steps.empty();
        if (err == 0 && !writtenLater)
            err = PngView_lastError(shown.view);
        if (err != 0) {
            NimboOutput_reportWrite("render", path.c_str(), err);
            reported = true;
            break;
        }
        written.push_back(path);
        if (!r.steps.empty()) {
            RenderStage stage{shown.display, shown.view, shown.host, shown.holder, document, pageRect, r.width,
                              r.height};
            if (RenderScript_run(ctx, r.steps, stage, r.out) != 0) {
                err = Err_notFound;
                reported = true;
            }
        }
        if (part + 1 < parts || err != 0)
            releaseShown(ctx, shown.host, &shown.holder, &shown.display, &shown.view);
    }
    // The document is closed while the last part's file is encoded on a
    // worker: neither needs the other, and the close (freeing the tree, its
    // boxes and its script context) takes about as long as the encoding.
    releaseDisplay(ctx, shown.host, &shown.holder, &shown.display);
    EngineLoadWatch_unlisten(&watch);
    if (skipsHeard)
        (void)Engine_removeEventListener(ctx, EventType_loadResult, onSkipNotice, &skips);
    Url_destroy(url);
    url = nullptr;
    Umo_Node_release(document, root);
    Engine_closeDocument(document);
    if (writtenLater && (err = PngView_lastError(shown.view)) != 0) {
        NimboOutput_reportWrite("render", written.back().c_str(), err);
        reported = true;
    }
    if (err == 0) {
        status = 0;
        if (parts > 1) {
            std::printf("%s: page %lld is %dx%d pixels, taller than one picture may be: written in %d parts of "
                        "at most %d pixels, one below the other:\n",
                        r.out, r.pageNumber, r.width, pageHeight, parts, r.height);
            for (const std::string& path : written)
                std::printf("  %s\n", path.c_str());
        } else {
            std::printf("%s: page %lld, %dx%d pixels at %lld%%\n", r.out, r.pageNumber, r.width, r.height, r.zoom);
        }
        if (r.timing)
            std::printf("time: load and layout %.1f ms, display %.1f ms, first full render %.1f ms, total %.1f ms\n",
                        loadedMs, msSince(renderStart) - engineMs, engineMs, msSince(start));
    } else if (!reported) {
        NimboError_report("render", r.target, err);
    }
    releaseShown(ctx, shown.host, &shown.holder, &shown.display, &shown.view);
    NimboEngine_stop(ctx, loop);
    return status;
}
