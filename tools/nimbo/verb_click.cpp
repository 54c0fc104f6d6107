// nimbo click: loads a URL or path, lays it out, renders it through the
// display manager and taps it at a pixel: reports the node under the point
// (with the character inside a text), its link, and the navigation the tap
// requests once the press and release have gone through the page's events.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/engine_api.h"
#include "engine/load_settle.h"
#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_point.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout.h"
#include "engine/render/view_registry.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/error.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Loads a page into a document, draws its first page through a display, asks that display what
// lies under one pixel, and sends a press and a release to the node found. A navigation listener
// on the engine shares a locked record with the verb: it ignores requests until the verb marks the
// tap as begun, and the verb reads the record after running the UI loop for a while. One error
// value is carried through the stages, so a failure skips the later ones and falls through to the
// common cleanup. The order matters: the display must be drawn before the hit test, and the
// listener removed before its record goes away.
constexpr std::uint32_t k_dpi = 96;
constexpr int k_loadSeconds = 120;
constexpr char k_verb[] = "click";

// The tap's navigation request, heard on the main queue's thread.
struct Watch {
    // Guards the fields below, which the listener writes and the verb sets or reads.
    std::mutex lock;
    bool tapping = false;  // navigation requests from here on are the tap's
    bool navigated = false;
    std::string navigationUrl;
    std::string navigationReferrer;
    std::string navigationTarget;
};

// Copies what it needs out of the event, since the strings are printed later. If the tap raises
// several requests, the last one overwrites the others.
void onNavigation(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<Watch*>(data);
    std::lock_guard<std::mutex> guard(w->lock);
    if (!w->tapping)
        return;
    // Before the tap, requests load the page's frames (EngineLoadWatch).
    const auto* r = static_cast<const Umo_NavigationRequest*>(event->payload);
    w->navigated = true;
    char* text = Url_toUtf8(r->url, 31);
    w->navigationUrl = text != nullptr ? text : "";
    Heap_free(text);
    const char* referrer = Url_getReferrer(r->url);
    // A missing referrer and an empty one are both reported as none.
    w->navigationReferrer = referrer != nullptr && referrer[0] != 0 ? referrer : "none";
    w->navigationTarget = r->target.kind == NodeRef_topLevel ? "the top-level window"
                          : r->target.kind == NodeRef_node ? "a frame element"
                                                           : "nowhere";
}

bool parseSize(const char* text, std::int32_t* w, std::int32_t* h)
{
    // For 640x480 the first strtol stops at the x and the second must stop at the end of the text,
    // so 640x480px is refused. The outputs are written only once both numbers have passed.
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return false;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != 0 || a < 1 || b < 1 || a > Dispman_maxViewSide || b > Dispman_maxViewSide)
        return false;
    *w = static_cast<std::int32_t>(a);
    *h = static_cast<std::int32_t>(b);
    return true;
}

// "<p>", "text \"...\" in <p>", "the document root" and the like.
std::string describe(Umo_Document* document, Umo_Node* node, Umo_Node* root)
{
    // Tested before the kinds below, so that the root is named as such whatever type of node it
    // is.
    if (node == root)
        return "the document root";
    auto tagOf = [&](Umo_Node* group) {
        std::uint32_t tag = 0;
        (void)Umo_Group_getTag(document, group, &tag);
        // A tag without a known name is shown by number, as in <group 300>.
        const char* name = HtmlTag_name(tag);
        std::string text = "<";
        if (name != nullptr)
            text += name;
        else
            text.append("group ").append(std::to_string(tag));
        text += '>';
        return text;
    };
    if (Umo_Node_isGroup(node))
        return tagOf(node);
    if (Umo_Node_isText(node)) {
        Umo_HeapText text;
        (void)Umo_Text_getString(document, node, &text);
        std::string raw = NimboText_toUtf8(text.get());
        std::string s;
        // Line breaks and tabs are spelled out to keep the report on one line. This comes before
        // the cut, so the limit counts the escaped text.
        for (char c : raw)
            s += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : c == '\t' ? std::string("\\t")
                                                                                          : std::string(1, c);
        // Keeps 57 and adds three dots, so a shortened text is again 60 long.
        if (s.size() > 60)
            s = s.substr(0, 57) + "...";
        Umo_Node* parent = Umo_Node_parentLink(node);
        return "text \"" + s + "\"" + (parent != nullptr ? " in " + tagOf(parent) : "");
    }
    if (Umo_Node_getType(node) == Umo_Node_image)
        return "an image";
    return "a node of type " + std::to_string(Umo_Node_getType(node));
}

}  // namespace

int Verb_click(int argc, char** argv)
{
    const char* target = nullptr;
    const char* out = nullptr;
    long long px = -1, py = -1;
    int numbers = 0;
    std::int32_t width = 0, height = 0;
    bool sized = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // An option that needs a value but comes last matches neither branch and ends as an
        // unexpected argument.
        bool more = i + 1 < argc;
        if (std::strcmp(a, "-o") == 0 && more) {
            out = argv[++i];
        } else if (std::strcmp(a, "--size") == 0 && more) {
            if (!parseSize(argv[++i], &width, &height))
                return NimboArg_bad(k_verb, "--size wants WIDTHxHEIGHT, 1 to %d pixels a side", Dispman_maxViewSide);
            sized = true;
        } else if (target == nullptr && a[0] != '-') {
            target = a;
        } else if (target != nullptr && numbers < 2 && a[0] != '-') {
            // The first number after the target is X, the second Y. Negative numbers never get
            // here, because a leading - is refused.
            long long* slot = numbers == 0 ? &px : &py;
            if (!NimboArg_integer(k_verb, numbers == 0 ? "X" : "Y", a, 0, Dispman_maxViewSide, slot))
                return 2;
            ++numbers;
        } else {
            return NimboArg_bad(k_verb, "unexpected argument '%s'", a);
        }
    }
    if (target == nullptr || numbers != 2)
        return NimboArg_bad(k_verb, "wants a URL or path and the pixel X Y to tap");

    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start(k_verb, &ctx, &loop) != 0)
        return 1;
    // Stays 1 unless the tap is carried through or the point turns out to be off every page, so
    // the error paths need not set it.
    int status = 1;
    Url* url = nullptr;
    Watch watch;
    EngineLoadWatch load;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    ErrorNumber err = NimboArg_toUrl(target, &url);
    if (err == 0)
        err = Umo_Document_createForApp(ctx, &document, &root);
    // Remembers whether onNavigation was registered, so that cleanup removes only a listener that
    // was added.
    bool listening = false;
    if (err == 0 && (err = EngineLoadWatch_listen(ctx, &load, document)) == 0 &&
        (err = Engine_addEventListener(ctx, EventType_navigationRequest, onNavigation, &watch)) == 0)
        listening = true;
    if (err != 0) {
        NimboError_report(k_verb, "starting the load", err);
    } else {
        Disposable* options = nullptr;
        if (sized && (options = Disposable_newEmpty()) != nullptr) {
            // Pixels to inches in 16.16 fixed point: 960 pixels at 96 dpi give 10 inches, or
            // 655360. Only the width goes into the options; the height is used for the view alone.
            // The shift is done in 64 bits to leave room for large widths.
            std::int64_t inches = (static_cast<std::int64_t>(width) << 16) / k_dpi;
            options->word[0] = reinterpret_cast<void*>(std::intptr_t{-1});
            options->word[1] = reinterpret_cast<void*>(std::intptr_t{-1});
            options->word[2] = reinterpret_cast<void*>(static_cast<std::intptr_t>(inches));
        }
        // The first page is shown once the second has begun (it is whole
        // then), or once the document has settled; frames load after their
        // page and lay it out again, as render has them.
        EngineSettleRules rules;
        rules.seconds = k_loadSeconds;
        rules.wholePage = 1;
        EngineSettleStage stage = EngineSettle_done;
        bool picturesLate = false;
        err = Engine_loadAndSettle(ctx, loop, &load, root, url, options, &rules, &stage, &picturesLate);
        // The load has taken over the URL, whether or not it succeeded; clearing the pointer keeps
        // the cleanup from destroying it again.
        url = nullptr;
        if (err != 0)
            NimboInput_reportLoad(k_verb, target, err);
    }

    std::int32_t page = 0, subIndex = 0;
    Rect pageRect{};
    if (err == 0) {
        err = Umo_PageList_keyAt(&page, &subIndex, document, 0);
        if (err == 0)
            err = Umo_PageList_getRect(document, page, subIndex, &pageRect);
        if (err != 0)
            NimboError_report(k_verb, "the first page", err);
    }
    // Without --size the view takes the size of the first page: 8.5 by 11 inches becomes 816 by
    // 1056 pixels. The product is 64-bit because a side above about 341 inches would overflow 32
    // bits. The result is held between 1 and the largest view side.
    if (err == 0 && !sized) {
        std::int64_t w = (static_cast<std::int64_t>(pageRect.x1 - pageRect.x0) * k_dpi) >> 16;
        std::int64_t h = (static_cast<std::int64_t>(pageRect.y1 - pageRect.y0) * k_dpi) >> 16;
        width = static_cast<std::int32_t>(w < 1 ? 1 : w > Dispman_maxViewSide ? Dispman_maxViewSide : w);
        height = static_cast<std::int32_t>(h < 1 ? 1 : h > Dispman_maxViewSide ? Dispman_maxViewSide : h);
    }

    NimboShownPage shown;
    if (err == 0) {
        // Creation fills this in to name the step that failed; it is set by hand before drawing,
        // so the report below fits either failure.
        const char* step = nullptr;
        // The view is made and drawn even when no picture is wanted, with the output going to
        // /dev/null, because the hit test works on the display.
        err = NimboShownPage_create(ctx, document, page, subIndex, pageRect, width, height, k_dpi,
                                    out != nullptr ? out : "/dev/null", &shown, &step);
        if (err == 0) {
            step = "showing the document";
            err = NimboShownPage_draw(ctx, &shown);
        }
        if (err != 0)
            NimboError_report(k_verb, step, err);
    }
    DispmanDisplay* display = shown.display;
    const Umo_Document* host = shown.host;

    if (err == 0) {
        // The surface is addressed with y upward; X Y count from the top-left
        // corner as in the picture.
        std::int32_t sx = static_cast<std::int32_t>(px);
        // In a view 600 high, row 0 from the top becomes 599 and row 599 becomes 0.
        std::int32_t sy = height - 1 - static_cast<std::int32_t>(py);
        Umo_Node* node = nullptr;
        Umo_Document* hit = nullptr;
        RectPoint point{};
        // Stays negative when the hit is not inside a text, and then no character line is printed.
        std::int32_t part = -1;
        err = Dispman_hitTest(&node, &hit, &point, &part, nullptr, nullptr, display, sx, sy, 0);
        if (err != 0) {
            NimboError_report(k_verb, "the hit test", err);
        } else if (node == nullptr) {
            // A tap that meets no page is a valid answer, so the verb succeeds without sending any
            // events.
            std::printf("tap %lld,%lld: nothing (off every page)\n", px, py);
            status = 0;
        } else {
            std::printf("tap %lld,%lld\n", px, py);
            std::printf("document: %s\n", hit == host ? "the display's host" : target);
            std::printf("node: %s\n", describe(hit, node, Umo_Document_root(hit)).c_str());
            // The point is in 16.16 inches, so 98304 prints as 1.500. The same point, not the
            // pixel, goes into the input record.
            std::printf("point: %.3f %.3f inches\n", point.x / 65536.0, point.y / 65536.0);
            if (part >= 0)
                std::printf("character: %d\n", part);
            char16_t* link = nullptr;
            if (Dispman_linkAt(0, &link, display, sx, sy) == 0 && link != nullptr)
                std::printf("link: %s\n", NimboText_toUtf8(link).c_str());
            Heap_free(link);
            Url* image = nullptr;
            // Here nonzero means that an image was found, whereas Dispman_linkAt above returns
            // zero for success.
            if (Dispman_imageUrlAt(display, sx, sy, &image) != 0) {
                char* text = Url_toUtf8(image, 31);
                std::printf("image: %s\n", text != nullptr ? text : "");
                Heap_free(text);
            }
            Url_destroy(image);
            // The tap: a press and a release of the pointer on the node, as the
            // application sends them; the page's events make the click. What
            // it asks for is the tap's navigation, not a frame to load.
            EngineLoadWatch_stopFrameLoads(&load);
            {
                // The inner scope releases the lock before the events are raised. onNavigation
                // takes the same mutex, so holding it across the waiting calls below could block
                // both sides.
                std::lock_guard<std::mutex> guard(watch.lock);
                watch.tapping = true;
            }
            Umo_InputRecord input{};
            input.word[Umo_Input_class] = Umo_InputClass_pointer;
            // Going through a 32-bit unsigned value keeps a negative coordinate from being
            // sign-extended over the upper half of a 64-bit word.
            input.word[3] = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(point.x));
            input.word[4] = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(point.y));
            input.word[Umo_Input_code] = Umo_Event_onmousedown;
            // Waits for the press to be handled before the release goes out. The record is used
            // again with only its event code changed, and a failed press sends no release.
            err = Umo_Document_raiseAndWait(hit, node, &input);
            input.word[Umo_Input_code] = Umo_Event_onmouseup;
            if (err == 0)
                err = Umo_Document_raiseAndWait(hit, node, &input);
            // Gives requests queued by the tap a chance to reach onNavigation. One that arrives
            // after these 20 rounds is not seen, and the report says none.
            for (int i = 0; i < 20 && err == 0; ++i)
                (void)UiLoop_runOnce(loop, 5);
            if (err != 0) {
                NimboError_report(k_verb, "sending the tap", err);
            } else {
                // The listener is still registered here, so the record is read under the lock.
                std::lock_guard<std::mutex> guard(watch.lock);
                if (watch.navigated)
                    std::printf("navigation: %s into %s, referrer %s\n", watch.navigationUrl.c_str(),
                                watch.navigationTarget.c_str(), watch.navigationReferrer.c_str());
                else
                    std::printf("navigation: none\n");
                status = 0;
            }
            // The node is released through the document that the hit test returned, so this must
            // come before that document is closed.
            Umo_Node_release(hit, node);
        }
        Umo_Document_close(hit);
    }
    // The display shows the document, so it is taken down first. The listener goes next, because
    // it holds the address of the local watch.
    NimboShownPage_free(ctx, &shown);
    if (listening)
        (void)Engine_removeEventListener(ctx, EventType_navigationRequest, onNavigation, &watch);
    EngineLoadWatch_unlisten(&load);
    // Non-null only when the run stopped before the load took the URL.
    Url_destroy(url);
    Umo_Node_release(document, root);
    Engine_closeDocument(document);
    // Comes last, since the cleanup above still uses the engine context.
    NimboEngine_stop(ctx, loop);
    return status;
}
