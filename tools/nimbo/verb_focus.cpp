// nimbo focus: loads a URL or path, lays it out, shows it through the
// display manager and plays focus steps on it as the application's keys
// would: tab and back (document order), up, down, left and right (by
// direction with --spatial, else in document order), next and previous
// (tab index), tap:X:Y (the focus target under a pixel, through the item
// tapped), activate and leave, and the page events a focused control takes:
// type:TEXT (a key down per character sent to the focused node), key:CODE
// (a key's down, press and up) and press:X:Y (a pointer press and release
// at a pixel, which only the focused node takes). Frames the page holds are
// loaded as an application loads them; --continuous shows the document as
// one continuous view. After each step it prints the focused node (and
// whether it lies in a frame), the highlight's box, a control's value and a
// request of the page to take the focus away; at the end it writes the page
// with the focus outline as a PNG file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "engine/load_settle.h"
#include "engine/dispman/dispman.h"
#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_focus.h"
#include "engine/document/page_list.h"
#include "engine/document/node_events.h"
#include "engine/document/umo_event.h"
#include "engine/dispman/dispman_point.h"
#include "engine/layout/focus.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout.h"
#include "engine/render/view_registry.h"
#include "forms/form_controls.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/error.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr std::uint32_t k_dpi = 96;
constexpr int k_loadSeconds = 120;
constexpr char k_verb[] = "focus";

// The page's focus and blur requests, heard on the main queue's thread.
struct Watch {
    std::mutex lock;
    EngineLoadWatch* load = nullptr;  // the load, its frames among them
    // The last focus request of the page (a tab-index move asks for one),
    // with a reference on its node.
    bool requested = false;
    Umo_NodeRef requestedNode{nullptr, Umo_NodeReleaser{}};
    // Blur requests (a select list's Enter key asks for its dialog) not yet reported.
    int blurRequests = 0;
};

void onScriptNotice(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<Watch*>(data);
    const auto* n = static_cast<const Umo_ScriptNotice*>(event->payload);
    Umo_Document* document = w->load->document;
    const bool blur = n->code == 4 && (n->document == document || EngineLoadWatch_isFrame(w->load, n->document));
    // The notice holds a reference on its node: the watch takes its own, and
    // gives back the one it replaces after leaving its lock.
    Umo_NodeRef node(nullptr, Umo_NodeReleaser{document});
    if (n->code == 3 && n->document == document && n->value1 != 0) {
        Umo_Node_addRef(document, reinterpret_cast<Umo_Node*>(n->value1));
        node.reset(reinterpret_cast<Umo_Node*>(n->value1));
    }
    std::lock_guard<std::mutex> guard(w->lock);
    if (n->code == 3 && n->document == document) {
        w->requested = true;
        w->requestedNode.swap(node);
    }
    if (blur)
        ++w->blurRequests;
}

// The engine's main queue is drained by a deferred call posted after what
// a step caused (the page's requests to the application among them): it
// runs once the events before it have been handled, and stores its mark.
constexpr int k_drainSeconds = 60;
std::atomic<std::uintptr_t> g_drainedUpTo{0};
std::uintptr_t g_drainMarks = 0;

void markDrained(EngineEvent* event, void*)
{
    const auto* words = static_cast<const EventPayloadWords*>(event->payload);
    const auto mark = reinterpret_cast<std::uintptr_t>(words != nullptr ? words->word[0] : nullptr);
    std::uintptr_t seen = g_drainedUpTo.load();
    while (seen < mark && !g_drainedUpTo.compare_exchange_weak(seen, mark)) {
    }
}

// Waits until the main queue has handled every event posted to it before
// this call, running the UI loop meanwhile; Err_wait after k_drainSeconds.
ErrorNumber drainMainQueue(EngineContext* ctx, UiLoop* loop)
{
    const std::uintptr_t mark = ++g_drainMarks;
    void* const arguments[2] = {reinterpret_cast<void*>(mark), nullptr};
    ERR_TRY(EventQueue_postDeferredCall(ctx->mainQueue, arguments, markDrained, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(k_drainSeconds);
    while (g_drainedUpTo.load() < mark) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Err_wait;
        (void)UiLoop_runOnce(loop, 2);
    }
    return Err_none;
}

// Brings the focus outline of a continuous view into the view, as the
// application does after a focus move: the view is panned to put the
// outline's top at the view's top (as far as the content reaches), then the
// focus is applied again at the view's new place. The place does not depend
// on where the view was, so a layout pass that puts a continuous view back
// at its top between two steps changes nothing that is printed.
ErrorNumber showFocus(EngineContext* ctx, Umo_Document* document, const NimboShownPage& shown)
{
    // A layout pass of the document (its timer runs passes while a page is
    // shown) makes the continuous view again at its top: the pan is made
    // again until the outline stands still.
    std::int64_t last = INT64_MIN;
    for (int tries = 0; tries < 8; ++tries) {
        Umo_Document* inner = nullptr;
        Rect rect{};
        Umo_Focus_getRect(document, &inner, nullptr, &rect);
        const bool focused = inner != nullptr;
        Umo_Document_close(inner);
        if (!focused)
            return Err_none;
        // Page y is 0 at the view's top and goes up; pixels go down.
        const std::int64_t pan = -((static_cast<std::int64_t>(rect.y1) * k_dpi) >> 16);
        if (pan == 0 || pan == last)
            return Err_none;  // at the top, or as far as the content goes
        // A positive pan shows what lies further down.
        ERR_TRY(Dispman_requestPan(ctx, 4, shown.display, shown.host, 0, 0, shown.holder, 0,
                                   static_cast<std::int32_t>(pan)));
        ERR_TRY(Dispman_waitIdle(ctx, 60000));
        ERR_TRY(Umo_Focus_refresh(document));
        Umo_Focus_getRect(document, &inner, nullptr, &rect);
        Umo_Document_close(inner);
        last = -((static_cast<std::int64_t>(rect.y1) * k_dpi) >> 16);
    }
    return Err_none;
}

bool parseSize(const char* text, std::int32_t* w, std::int32_t* h)
{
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

struct Step {
    std::string word;
    long x = 0, y = 0;
    std::string text;
};

// The steps of --steps: words separated by spaces or commas.
bool parseSteps(const char* text, std::vector<Step>* steps, std::string* bad)
{
    static const char* const k_words[] = {"tab",  "back",     "up",    "down", "left",
                                          "right", "next", "previous", "activate", "leave"};
    std::string all(text);
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find_first_of(" ,", at);
        if (end == std::string::npos)
            end = all.size();
        std::string w = all.substr(at, end - at);
        at = end + 1;
        if (w.empty())
            continue;
        Step s;
        s.word = w;
        bool known = false;
        for (const char* k : k_words)
            known = known || w == k;
        if (!known && w.rfind("key:", 0) == 0 && w.size() > 4) {
            char* stop = nullptr;
            s.x = std::strtol(w.c_str() + 4, &stop, 10);
            known = *stop == 0 && s.x >= 0 && s.x <= 0xFFFF;
            s.word = "key";
        }
        if (!known && w.rfind("type:", 0) == 0 && w.size() > 5) {
            s.word = "type";
            s.text = w.substr(5);
            known = true;
        }
        if (!known && (w.rfind("tap:", 0) == 0 || w.rfind("press:", 0) == 0)) {
            const std::size_t skip = w[0] == 't' ? 4 : 6;
            char* stop = nullptr;
            s.x = std::strtol(w.c_str() + skip, &stop, 10);
            known = stop != w.c_str() + skip && *stop == ':';
            const char* second = stop + 1;
            if (known) {
                s.y = std::strtol(second, &stop, 10);
                known = stop != second && *stop == 0 && s.x >= 0 && s.y >= 0 && s.x <= Dispman_maxViewSide &&
                        s.y <= Dispman_maxViewSide;
            }
            s.word = skip == 4 ? "tap" : "press";
        }
        if (!known) {
            *bad = w;
            return false;
        }
        steps->push_back(s);
    }
    return !steps->empty();
}

std::string clip(std::string s)
{
    std::string out;
    for (char c : s)
        out += c == '\n' || c == '\t' || c == '\r' ? ' ' : c;
    while (out.find("  ") != std::string::npos)
        out.erase(out.find("  "), 1);
    if (out.size() > 40)
        out = out.substr(0, 37) + "...";
    return out;
}

// The text under node, in document order.
void textOf(Umo_Document* document, Umo_Node* node, std::string* out)
{
    if (Umo_Node_isText(node)) {
        Umo_HeapText text;
        (void)Umo_Text_getString(document, node, &text);
        *out += NimboText_toUtf8(text.get());
        return;
    }
    if (!Umo_Node_isGroup(node))
        return;
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr && out->size() < 80; c = Umo_Node_nextLink(c))
        textOf(document, c, out);
}

// "<a#id> "text"" for a group.
std::string describe(Umo_Document* document, Umo_Node* node)
{
    if (!Umo_Node_isGroup(node))
        return "a node of type " + std::to_string(Umo_Node_getType(node));
    std::uint32_t tag = 0;
    (void)Umo_Group_getTag(document, node, &tag);
    const char* name = HtmlTag_name(tag);
    std::string s = "<";
    if (name != nullptr)
        s += name;
    else
        s.append("group ").append(std::to_string(tag));
    char16_t* id = nullptr;
    if (Umo_Group_getIdText(document, node, &id) == Err_none && id != nullptr && id[0] != 0)
        s.append("#").append(NimboText_toUtf8(id));
    Heap_free(id);
    s += ">";
    std::string text;
    textOf(document, node, &text);
    text = clip(text);
    if (!text.empty() && text != " ")
        s += " \"" + text + "\"";
    return s;
}

void report(const std::string& step, Umo_Document* document, const Rect& pageRect)
{
    Umo_Document* inner = nullptr;
    Umo_Node* node = nullptr;
    std::uint32_t activated = 0;
    Rect rect{};
    Umo_Focus_get(document, nullptr, &rect, &inner, &node, nullptr, &activated);
    if (node == nullptr) {
        std::printf("%s: nothing focused\n", step.c_str());
    } else {
        // The highlight in pixels from the page's top-left corner.
        Rect r{rect.x0 - pageRect.x0, rect.y0 - pageRect.y1, rect.x1 - pageRect.x0, rect.y1 - pageRect.y1};
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        Umo_Rect_toCssPixels(&r, &x, &y, &w, &h);
        std::string value;
        if (Umo_Node_isFormControl(node)) {
            char16_t* text = nullptr;
            auto* control = static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
            if (control != nullptr && FormCtl_getValue(control, &text) == Err_none && text != nullptr)
                value = " value \"" + NimboText_toUtf8(text) + "\"";
            Heap_free(text);
        }
        std::printf("%s: %s%s at %d,%d size %dx%d%s%s\n", step.c_str(), describe(inner, node).c_str(),
                    inner != document ? " in a frame" : "", x, y, w, h, value.c_str(),
                    activated != 0 ? " (entered)" : "");
    }
    Umo_Node_release(inner, node);
    Umo_Document_close(inner);
}

// The focused node of document, referenced, or null.
Umo_Node* focusedNode(Umo_Document* document)
{
    Umo_Node* node = nullptr;
    Umo_Focus_getNode(document, &node, nullptr, nullptr);
    return node;
}

// Waits until the document's queue has handled what was posted to it: a
// nameless event raised on the root comes after them.
ErrorNumber flush(Umo_Document* document)
{
    Umo_InputRecord nothing{};
    nothing.word[Umo_Input_code] = Umo_Event_codeCount;
    return Umo_Document_raiseAndWait(document, Umo_Document_root(document), &nothing);
}

ErrorNumber play(const Step& s, Umo_Document* document, UiLoop* loop, Watch* watch, const Rect& pageRect,
                 std::int32_t page, std::int32_t subIndex, DispmanDisplay* display, std::int32_t height,
                 std::string* note)
{
    if (s.word == "type") {
        const std::u16string text = NimboText_toUtf16(s.text.c_str());
        for (char16_t ch : text) {
            Umo_InputRecord key{};
            key.word[Umo_Input_class] = Umo_InputClass_key;
            key.word[Umo_Input_code] = Umo_Event_onkeydown;
            key.word[4] = ch;
            ERR_TRY(Umo_Focus_sendEvent(document, &key));
        }
        return flush(document);
    }
    if (s.word == "key") {
        // A device key: down (12), press (13) and up (14) with its code.
        Umo_InputRecord key{};
        key.word[Umo_Input_class] = Umo_InputClass_key;
        key.word[4] = static_cast<std::uintptr_t>(s.x);
        for (std::uint32_t code = Umo_Event_onkeydown; code <= Umo_Event_onkeyup; ++code) {
            key.word[Umo_Input_code] = code;
            ERR_TRY(Umo_Focus_sendEvent(document, &key));
        }
        return flush(document);
    }
    if (s.word == "press") {
        // The surface is addressed with y upward.
        const auto sx = static_cast<std::int32_t>(s.x), sy = height - 1 - static_cast<std::int32_t>(s.y);
        Umo_InputRecord pointer{};
        pointer.word[Umo_Input_class] = Umo_InputClass_pointer;
        pointer.word[Umo_Input_code] = Umo_Event_onmousedown;
        int taken = Dispman_sendEventAt(display, sx, sy, &pointer, nullptr);
        pointer.word[Umo_Input_code] = Umo_Event_onmouseup;
        if (taken != 0)
            (void)Dispman_sendEventAt(display, sx, sy, &pointer, nullptr);
        else
            *note = " (not the focused node)";
        return flush(document);
    }
    if (s.word == "tab" || s.word == "back")
        return Umo_Focus_moveInOrder(document, s.word == "tab" ? Umo_FocusDir_right : Umo_FocusDir_left, nullptr,
                                     nullptr, nullptr);
    if (s.word == "up" || s.word == "down" || s.word == "left" || s.word == "right") {
        std::uint32_t d = s.word == "up"     ? Umo_FocusDir_up
                          : s.word == "down" ? Umo_FocusDir_down
                          : s.word == "left" ? Umo_FocusDir_left
                                             : Umo_FocusDir_right;
        return Umo_Focus_moveNext(document, d, nullptr);
    }
    if (s.word == "activate" || s.word == "leave") {
        // A control entered with the Tab key handles it on its page's queue.
        ERR_TRY(Umo_Focus_activate(document, s.word == "activate" ? 1 : 0));
        return flush(document);
    }
    if (s.word == "next" || s.word == "previous") {
        Umo_Node* current = focusedNode(document);
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            watch->requested = false;
        }
        ErrorNumber err = DocNav_moveFocusByTabIndex(document, current, s.word == "next" ? 1 : 0);
        Umo_Node_release(document, current);
        if (err == Err_umoNullNode) {
            *note = " (no tab-index candidate)";
            return Err_none;
        }
        ERR_TRY(err);
        // The page asks the application to focus the node (a notice on the
        // main queue, posted before the move returned); this tool is the
        // application and does.
        ERR_TRY(drainMainQueue(Umo_Document_getEngine(document), loop));
        Umo_NodeRef wanted(nullptr, Umo_NodeReleaser{document});
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            if (watch->requested)
                wanted.swap(watch->requestedNode);
        }
        if (wanted == nullptr)
            return Err_wait;
        return Umo_Focus_setNode(document, wanted.get(), nullptr, 0);
    }
    // tap: the focus target under the pixel, reached through the item hit.
    RectPoint p{pageRect.x0 + static_cast<std::int32_t>((static_cast<std::int64_t>(s.x) << 16) / k_dpi),
                pageRect.y1 - static_cast<std::int32_t>((static_cast<std::int64_t>(s.y) << 16) / k_dpi)};
    // One step: a layout pass between the hit test and the focus does not
    // leave the focus with an item of the old page.
    Umo_Node* target = nullptr;
    ErrorNumber err = Umo_Focus_tapAt(document, page, subIndex, &p, &target);
    if (err == Err_none && target == nullptr)
        *note = " (nothing to focus there)";
    Umo_Node_release(document, target);
    return err;
}

}  // namespace

int Verb_focus(int argc, char** argv)
{
    const char* target = nullptr;
    const char* out = nullptr;
    const char* stepsText = nullptr;
    bool spatial = false, continuous = false;
    std::int32_t width = 0, height = 0;
    bool sized = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        bool more = i + 1 < argc;
        if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--steps") == 0 || std::strcmp(a, "--size") == 0) {
            if (!more)
                return NimboArg_bad(k_verb, "%s needs a value", a);
            const char* v = argv[++i];
            if (a[1] == 'o') {
                out = v;
            } else if (a[2] == 's' && a[3] == 't') {
                stepsText = v;
            } else {
                if (!parseSize(v, &width, &height))
                    return NimboArg_bad(k_verb, "--size '%s' is not WIDTHxHEIGHT in pixels from 1 to %d", v,
                                        Dispman_maxViewSide);
                sized = true;
            }
        } else if (std::strcmp(a, "--spatial") == 0) {
            spatial = true;
        } else if (std::strcmp(a, "--continuous") == 0) {
            continuous = true;
        } else if (a[0] == '-' && a[1] != 0) {
            return NimboArg_bad(k_verb, "unknown option '%s'", a);
        } else if (target == nullptr) {
            target = a;
        } else {
            return NimboArg_bad(k_verb, "takes one URL or path, not also '%s'", a);
        }
    }
    if (target == nullptr)
        return NimboArg_bad(k_verb, "give a URL or path of a page");
    if (stepsText == nullptr)
        return NimboArg_bad(k_verb, "give the keys with --steps \"tab down ...\"");
    if (continuous && !sized)
        return NimboArg_bad(k_verb, "--continuous needs --size WIDTHxHEIGHT (the view it scrolls)");
    std::vector<Step> steps;
    std::string bad;
    if (!parseSteps(stepsText, &steps, &bad))
        return NimboArg_bad(k_verb, "--steps: '%s' is not a step (tab, back, up, down, left, right, next, previous, "
                                    "tap:X:Y, activate, leave, type:TEXT, key:CODE, press:X:Y)",
                            bad.empty() ? stepsText : bad.c_str());

    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start(k_verb, &ctx, &loop) != 0)
        return 1;
    if (spatial)
        ctx->navigationMode |= SpatialNav_directional;
    int status = 1;
    Url* url = nullptr;
    Watch watch;
    EngineLoadWatch load;
    watch.load = &load;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    ErrorNumber err = NimboArg_toUrl(target, &url);
    if (err == 0)
        err = Umo_Document_createForApp(ctx, &document, &root);
    bool listening = false;
    if (err == 0 && (err = EngineLoadWatch_listen(ctx, &load, document)) == 0 &&
        (err = Engine_addEventListener(ctx, EventType_scriptNotice, onScriptNotice, &watch)) == 0)
        listening = true;
    if (err != 0) {
        NimboError_report(k_verb, "starting the load", err);
    } else {
        Disposable* options = nullptr;
        if (sized && (options = Disposable_newEmpty()) != nullptr) {
            std::int64_t inches = (static_cast<std::int64_t>(width) << 16) / k_dpi;
            options->word[0] = reinterpret_cast<void*>(std::intptr_t{-1});
            options->word[1] = reinterpret_cast<void*>(std::intptr_t{-1});
            options->word[2] = reinterpret_cast<void*>(static_cast<std::intptr_t>(inches));
        }
        if (continuous) {
            // Reflow mode 3: the document is one continuous view as wide as
            // the view, laid out as it is scrolled.
            const auto inches = static_cast<std::int32_t>((static_cast<std::int64_t>(width) << 16) / k_dpi);
            err = Umo_setReflowMode(ctx, document, 3, inches);
        }
        // The document settles, then its frames, and the page is laid out
        // again for their sizes. A document becomes reflowable when its
        // import ends: one more pass, waited for, has the continuous view
        // made before any step.
        EngineSettleRules rules;
        rules.seconds = k_loadSeconds;
        rules.continuous = continuous;
        EngineSettleStage stage = EngineSettle_done;
        bool picturesLate = false;
        if (err == 0) {
            err = Engine_loadAndSettle(ctx, loop, &load, root, url, options, &rules, &stage, &picturesLate);
            url = nullptr;
        } else {
            Engine_loadDocument(ctx, document, root, nullptr, options);  // disposes of the options
        }
        if (err != 0)
            NimboError_report(k_verb, target, err);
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
    if (err == 0 && !sized) {
        std::int64_t w = (static_cast<std::int64_t>(pageRect.x1 - pageRect.x0) * k_dpi) >> 16;
        std::int64_t h = (static_cast<std::int64_t>(pageRect.y1 - pageRect.y0) * k_dpi) >> 16;
        width = static_cast<std::int32_t>(w < 1 ? 1 : w > Dispman_maxViewSide ? Dispman_maxViewSide : w);
        height = static_cast<std::int32_t>(h < 1 ? 1 : h > Dispman_maxViewSide ? Dispman_maxViewSide : h);
    }

    // The document is shown in a display's host before it can take the
    // focus: a document without a parent takes none.
    NimboShownPage shown;
    if (err == 0) {
        const char* step = nullptr;
        err = NimboShownPage_create(ctx, document, page, subIndex, pageRect, width, height, k_dpi,
                                    out != nullptr ? out : "/dev/null", &shown, &step);
        if (err != 0)
            NimboError_report(k_verb, step, err);
    }
    DispmanDisplay* display = shown.display;
    // A continuous view is set up for its display when first drawn.
    if (err == 0 && continuous && (err = NimboShownPage_draw(ctx, &shown)) != 0)
        NimboError_report(k_verb, "drawing the view", err);
    if (err == 0) {
        for (const Step& s : steps) {
            std::string name = s.word == "tap" || s.word == "press"
                                   ? s.word + " " + std::to_string(s.x) + "," + std::to_string(s.y)
                               : s.word == "type" ? "type " + s.text
                               : s.word == "key"  ? "key " + std::to_string(s.x)
                                                  : s.word;
            std::string note;
            err = play(s, document, loop, &watch, pageRect, page, subIndex, display, height, &note);
            // What the step asked of the application (a select list's blur
            // request) is on the main queue by now: handled before the
            // report.
            if (err == 0)
                err = drainMainQueue(ctx, loop);
            {
                // The application takes the focus from the page while its
                // own dialog is up; this tool only says so.
                std::lock_guard<std::mutex> guard(watch.lock);
                if (watch.blurRequests != 0)
                    note += " (the page asks for the focus to leave it)";
                watch.blurRequests = 0;
            }
            if (err == 0 && continuous)
                err = showFocus(ctx, document, shown);
            if (err != 0) {
                NimboError_report(k_verb, ("the step " + name).c_str(), err);
                break;
            }
            report(name + note, document, pageRect);
        }
    }
    if (err == 0) {
        err = NimboShownPage_draw(ctx, &shown);
        if (err != 0)
            NimboError_report(k_verb, out != nullptr ? out : "rendering", err);
        else
            status = 0;
    }
    // The page stops being shown before the focus is dropped: the display
    // repaints what changes while it shows the page, and each repaint
    // writes the picture again, so dropping the focus first could still
    // replace the picture by one without its outline.
    NimboShownPage_free(ctx, &shown);
    // The focus holds a node reference and highlight items: dropped before
    // the document goes.
    if (document != nullptr)
        (void)Umo_Focus_setLocked(document, nullptr, nullptr, 0);
    if (listening)
        (void)Engine_removeEventListener(ctx, EventType_scriptNotice, onScriptNotice, &watch);
    watch.requestedNode.reset();  // a request no step took, given back before the document goes
    EngineLoadWatch_unlisten(&load);
    Url_destroy(url);
    Umo_Node_release(document, root);
    Engine_closeDocument(document);
    NimboEngine_stop(ctx, loop);
    return status;
}
