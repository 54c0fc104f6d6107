// nimbo render --script and --thumbs: the steps of a movement script (pan,
// zoom, scroll, page) sent to the display manager one by one, each written
// as a frame; and the page thumbnails the thumbnail thread makes.
#include "tools/nimbo/render_steps.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/engine_api.h"
#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/render/view_registry.h"
#include "graphics/png_file.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tools/nimbo/verb_support.h"

namespace {

// Moves a rendered view by script and saves a picture after each step, and separately saves page
// thumbnails. Script text is first turned into checked steps. Each step then goes to the display
// manager, and the view's bitmap is written only after the manager reports idle, so a frame is not
// taken in the middle of a step. Thumbnails work by events: a listener records finished page keys
// under a lock while the requesting function runs the UI loop until every requested key has
// arrived or 60 seconds have passed.
bool number(const std::string& text, double low, double high, double* out)
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Text left over after the number is refused, so "12px" fails. The range test is negated as a
    // whole because a NaN, which strtod accepts as "nan", compares false with both bounds and so
    // fails here too.
    if (end == text.c_str() || *end != 0 || !(v >= low && v <= high))
        return false;
    *out = v;
    return true;
}

// Puts the frame number before the extension: "shots/view.png" with 3 gives "shots/view-03.png",
// and "view" gives "view-03.png". Two digits is the minimum width, so frame 100 becomes "-100".
std::string framePath(const char* out, std::size_t n)
{
    std::string base = out;
    std::string ext;
    std::size_t dot = base.rfind('.');
    std::size_t slash = base.rfind('/');
    // A dot before the last slash belongs to a folder name: "run.1/view" has no extension and
    // becomes "run.1/view-03.png".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        ext = base.substr(dot);
        base.resize(dot);
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%02zu", n);
    return base + suffix + (ext.empty() ? ".png" : ext);
}

// Shared by the listener and the waiting loop. The lock guards ready; document is set before the
// listener is registered and only read after that.
struct ThumbWatch {
    std::mutex lock;
    std::condition_variable changed;
    Umo_Document* document = nullptr;
    std::set<std::pair<std::int32_t, std::int32_t>> ready;
};

void onThumbnail(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<ThumbWatch*>(data);
    const auto* t = static_cast<const Umo_ThumbnailReady*>(event->payload);
    std::lock_guard<std::mutex> guard(w->lock);
    // Events for other documents are ignored. The keys form a set, so a second event for the same
    // page changes nothing.
    if (t != nullptr && t->document == w->document)
        w->ready.insert({static_cast<std::int32_t>(t->value2), static_cast<std::int32_t>(t->value3)});
    w->changed.notify_all();
}

// The n-th sub-document node of the document's tree (from 1, in tree
// order), or null.
Umo_Node* frameUnder(Umo_Node* node, std::int32_t* n)
{
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
        // The count is shared through the pointer by all levels of the recursion and drops only at
        // sub-document nodes. With n = 2 the first one lowers it to 1 and the walk goes on, into
        // that node's own children if it is a group; the second reaches 0 and is returned.
        if (Umo_Node_isSubDocument(c) && --*n == 0)
            return c;
        if (!Umo_Node_isGroup(c))
            continue;
        if (Umo_Node* found = frameUnder(c, n))
            return found;
    }
    return nullptr;
}

// Held: the step uses it after the tree's lock is left.
Umo_NodeRef nthFrame(Umo_Document* document, std::int32_t n)
{
    Umo_NodeRef found(nullptr, Umo_NodeReleaser{document});
    Umo_NodeRef root;
    if (Umo_Document_getRoot(document, &root) != 0 || root == nullptr)
        return found;
    // Declared after both references, so it is released before root is: the root reference is
    // given back outside the lock.
    Umo_ReadLockGuard lock(document);
    if (Umo_Node* frame = frameUnder(root.get(), &n); frame != nullptr) {
        // The reference is taken while the lock is still held, so the node cannot be removed
        // between being found and being held.
        Umo_Node_addRef(document, frame);
        found.reset(frame);
    }
    return found;
}

// The number (from 1) of the page the view holder shows, as --page counts
// pages; 0 when it shows none.
int pageNumberShown(const RenderStage& stage)
{
    const auto* payload = Umo_Node_subDocumentPayload(stage.holder);
    std::int32_t index = 0;
    if (payload == nullptr ||
        Umo_PageList_indexOf(&index, stage.document, payload->page, payload->subIndex) != 0)
        return 0;
    // The list counts from 0 and the script from 1. Zero therefore stays free for a view without a
    // page or a page that is not in the list.
    return static_cast<int>(index) + 1;
}

}  // namespace

int RenderScript_read(const char* path, std::vector<RenderStep>* steps)
{
    std::ifstream in(path);
    if (!in.good())
        return NimboInput_reportOpen("render", path, Err_vfsCannotOpen);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (lineNumber > 10000 || steps->size() >= 1000) {
            std::fprintf(stderr, "nimbo render: %s: more than 1000 steps\n", path);
            return 2;
        }
        // The comment is cut before the line is split and stored, so "pan 10 5 # right" has three
        // words and the text printed later does not show the comment.
        std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < line.size()) {
            // A carriage return counts as a blank, so files with CRLF line ends read the same.
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
                ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                ++i;
            if (i > start)
                words.push_back(line.substr(start, i - start));
        }
        if (words.empty())
            continue;
        RenderStep s{};
        s.text = line;
        const std::string& verb = words[0];
        // Stays false for an unknown verb or a wrong number of words, so these end in the same
        // message as a bad number.
        bool ok = false;
        if (verb == "pan" && words.size() == 3) {
            s.kind = RenderStep_pan;
            ok = number(words[1], -100000, 100000, &s.a) && number(words[2], -100000, 100000, &s.b);
        } else if (verb == "zoom" && (words.size() == 2 || words.size() == 4)) {
            s.kind = RenderStep_zoom;
            s.centred = words.size() == 4;
            // The upper bound keeps the later fixed-point value inside 32 bits: 1000000 percent
            // becomes 655360000.
            ok = number(words[1], 1, 1000000, &s.a) &&
                 (!s.centred || (number(words[2], -100000, 100000, &s.b) && number(words[3], -100000, 100000, &s.c)));
        } else if (verb == "scroll" && words.size() == 3) {
            s.kind = RenderStep_scroll;
            ok = number(words[1], -10000, 10000, &s.a) && number(words[2], -10000, 10000, &s.b);
        } else if (verb == "frame" && words.size() == 4) {
            s.kind = RenderStep_frame;
            // The frame number goes into c, which leaves a and b for the distances as in a pan.
            // The floor test refuses a fraction such as 2.5.
            ok = number(words[1], 1, 1000000, &s.c) && s.c == std::floor(s.c) &&
                 number(words[2], -100000, 100000, &s.a) && number(words[3], -100000, 100000, &s.b);
        } else if (verb == "page" && words.size() == 2) {
            s.kind = RenderStep_page;
            ok = number(words[1], 1, 1000000, &s.a) && s.a == std::floor(s.a);
        }
        if (!ok) {
            std::fprintf(stderr,
                         "nimbo render: %s line %d: '%s' is not a step (pan DX DY, zoom PERCENT [CX CY], "
                         "scroll X Y, page N, frame N DX DY)\n",
                         path, lineNumber, line.c_str());
            return 2;
        }
        steps->push_back(s);
    }
    return 0;
}

// The reader admits only whole page numbers up to 1000000, so the cast loses nothing.
std::int32_t RenderScript_lastPage(const std::vector<RenderStep>& steps)
{
    std::int32_t last = 0;
    for (const RenderStep& s : steps)
        if (s.kind == RenderStep_page)
            last = std::max(last, static_cast<std::int32_t>(s.a));
    return last;
}

int RenderScript_run(EngineContext* ctx, const std::vector<RenderStep>& steps, const RenderStage& stage,
                     const char* out)
{
    // Frame 00 is the view before the first step.
    std::string first = framePath(out, 0);
    // Nothing waits before this write, so the caller must hand over a view that is already drawn.
    ErrorNumber written = GfxBitmap_writePng(ctx, PngView_bitmap(stage.view), first.c_str());
    if (written != 0)
        return NimboOutput_reportWrite("render", first.c_str(), written);
    std::printf("%s: before the first step (page %d)\n", first.c_str(), pageNumberShown(stage));
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const RenderStep& s = steps[n];
        // Read anew for each step, since a scroll needs the zoom that the steps before it left.
        auto* payload = Umo_Node_subDocumentPayload(stage.holder);
        ErrorNumber err = 0;
        switch (s.kind) {
        case RenderStep_pan:
            // One whole gesture: the move scrolls the pixels and draws the
            // uncovered strips, its end lets the full pass draw them again.
            // The view's y goes up, the script's down.
            err = Dispman_requestPan(ctx, 4, stage.display, stage.host, 0, 0, stage.holder,
                                     static_cast<std::int32_t>(s.a), -static_cast<std::int32_t>(s.b));
            break;
        case RenderStep_zoom: {
            std::int32_t cx = s.centred ? static_cast<std::int32_t>(s.b) : stage.width / 2;
            std::int32_t cy = s.centred ? static_cast<std::int32_t>(s.c) : stage.height / 2;
            // The zoom is sent as a 16.16 fixed-point factor: 150 percent becomes 98304, which is
            // 1.5 times 65536.
            err = Dispman_requestZoom(ctx, 11, stage.display, stage.host, 0, 0, stage.holder,
                                      static_cast<std::int32_t>(std::lround(s.a * 65536 / 100)), cx, cy);
            break;
        }
        case RenderStep_scroll: {
            // The page point X, Y inches from its top-left corner goes to the
            // view's top-left corner.
            double zoom = payload != nullptr && payload->zoom != 0 ? payload->zoom / 65536.0 : 1.0;
            // The page rectangle is in 1/65536 inch, so inches are scaled to match. With x0 = 0, X
            // = 2 at zoom 1.5 gives -196608.
            auto tx = static_cast<std::int32_t>(std::lround(-s.a * zoom * 65536 - stage.pageRect.x0 * zoom));
            // The page's y goes up, so its top edge is y1. With y1 at 11 inches (720896), Y = 3 at
            // zoom 1 gives 196608 - 720896 = -524288, or 8 inches down from the origin.
            auto ty = static_cast<std::int32_t>(std::lround(s.b * zoom * 65536 - stage.pageRect.y1 * zoom));
            err = Dispman_requestScrollTo(ctx, 1, stage.display, stage.host, 0, 0, stage.holder, tx, ty);
            break;
        }
        case RenderStep_frame: {
            // The frame's own view: its page moves inside the frame.
            const Umo_NodeRef frame = nthFrame(stage.document, static_cast<std::int32_t>(s.c));
            if (frame == nullptr) {
                std::fprintf(stderr, "nimbo render: step %zu: there is no frame %d\n", n + 1, static_cast<int>(s.c));
                return 1;
            }
            err = Engine_requestViewPan(ctx, stage.document, frame.get(), static_cast<std::int32_t>(s.a),
                                        -static_cast<std::int32_t>(s.b), 4);
            break;
        }
        case RenderStep_page: {
            std::int32_t page = 0, sub = 0;
            // The script's page 3 is index 2 in the list. A missing page ends the run here with
            // its own message, before anything is requested.
            err = Umo_PageList_keyAt(&page, &sub, stage.document, static_cast<std::int32_t>(s.a) - 1);
            if (err != 0) {
                std::fprintf(stderr, "nimbo render: step %zu: there is no page %d\n", n + 1,
                             static_cast<int>(s.a));
                return 1;
            }
            err = Dispman_requestShowPage(ctx, 1, stage.display, stage.host, 0, 0, stage.holder, nullptr, page, sub);
            break;
        }
        }
        // Waiting makes sense only for a request that was accepted; otherwise the request's own
        // error is kept for the report.
        if (err == 0)
            err = Dispman_waitIdle(ctx, 60000);
        std::string path = framePath(out, n + 1);
        if (err != 0) {
            std::string what = "step " + std::to_string(n + 1) + " (" + s.text + ")";
            return NimboError_report("render", what.c_str(), err);
        }
        if ((err = GfxBitmap_writePng(ctx, PngView_bitmap(stage.view), path.c_str())) != 0)
            return NimboOutput_reportWrite("render", path.c_str(), err);
        // Fetched again because the step may have changed the zoom or the page that the line below
        // prints.
        payload = Umo_Node_subDocumentPayload(stage.holder);
        std::printf("%s: step %zu: %s (zoom %.1f%%, page %d)\n", path.c_str(), n + 1, s.text.c_str(),
                    payload != nullptr ? payload->zoom * 100.0 / 65536 : 0.0, pageNumberShown(stage));
    }
    return 0;
}

int RenderThumbs_write(EngineContext* ctx, UiLoop* loop, Umo_Document* document, const char* dir)
{
    // The folder is made when missing, as for --frames of nimbo image.
    std::error_code made;
    // The error_code form reports failure without throwing, and a folder that already exists is
    // not an error.
    std::filesystem::create_directories(dir, made);
    if (made) {
        std::fprintf(stderr, "nimbo render: cannot make the folder %s: %s\n", dir, made.message().c_str());
        return 1;
    }
    std::int32_t count = 0;
    if (Umo_PageList_count(document, &count) != 0 || count <= 0) {
        std::fprintf(stderr, "nimbo render: the document has no pages for thumbnails\n");
        return 1;
    }
    // Lives on this stack frame while the listener holds its address, so the listener has to be
    // removed before the function returns.
    ThumbWatch watch;
    watch.document = document;
    // Registered before the first request, or a thumbnail finished early would go unrecorded and
    // the loop would run to its deadline.
    if (Engine_addEventListener(ctx, EventType_thumbnailReady, onThumbnail, &watch) != 0)
        return 1;
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t page = 0, sub = 0;
        if (Umo_PageList_keyAt(&page, &sub, document, i) != 0)
            break;
        keys.push_back({page, sub});
        DispmanTarget target{document, page, sub, {}, 0};
        (void)Dispman_requestThumbnail(ctx, &target, 0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool all = false;
    while (!all && std::chrono::steady_clock::now() < deadline) {
        (void)UiLoop_runOnce(loop, 5);
        // Taken only after the loop call has returned: a listener called from inside that call
        // needs the same lock and would otherwise block forever.
        std::lock_guard<std::mutex> guard(watch.lock);
        all = true;
        for (const auto& k : keys)
            all = all && watch.ready.count(k) != 0;
    }
    (void)Engine_removeEventListener(ctx, EventType_thumbnailReady, onThumbnail, &watch);
    if (!all) {
        std::fprintf(stderr, "nimbo render: the thumbnails were not made within 60 seconds\n");
        return 1;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Umo_PageEntryHold entry;
        // A page that can no longer be fetched is skipped, and the later files keep their page
        // numbers.
        if (Umo_PageList_get(&entry, document, keys[i].first, keys[i].second, 0) != 0)
            continue;
        GfxBitmap* raster = Umo_PageList_pageOf(entry.get())->raster;
        std::string path = std::string(dir) + "/page-" + std::to_string(i + 1) + ".png";
        ErrorNumber err = raster != nullptr ? GfxBitmap_writePng(ctx, raster, path.c_str()) : Err_notFound;
        // The size is copied while the entry is still held, because the raster must not be touched
        // after the reset below.
        std::int32_t w = raster != nullptr ? raster->width : 0, h = raster != nullptr ? raster->height : 0;
        entry.reset();
        if (err != 0)
            return NimboOutput_reportWrite("render", path.c_str(), err);
        std::printf("%s: page %zu thumbnail, %dx%d pixels\n", path.c_str(), i + 1, w, h);
    }
    return 0;
}
