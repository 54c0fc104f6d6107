// The document input glue (see doc_input.h).
#include "app/doc_input.h"

#include "app/app.h"
#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_point.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/document/node_focus.h"
#include "engine/layout/focus.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// Turns the view's input records into focus changes and into events for the focused document.
// DocInput_event sorts the records: pointer kinds go on to a hit test that may move the focus,
// while keys and direction moves become key events or focus steps. Most branches hang on the focus
// mode, which is read from the document when needed and not stored here; non-zero means the
// focused element has been entered. The context keeps just the application and the last pointer
// position. Nodes and documents obtained from a hit test are given back here, the node before its
// document.
constexpr std::uint32_t k_onmouseover = 16;
constexpr std::uint32_t k_onmouseout = 19;
constexpr std::uint32_t k_onkeypress = 13;
// Sent for both local coordinates when no node was hit, so that a real local point of 0, 0 stays
// distinct.
constexpr std::int32_t k_noLocalPoint = 0x7FFFFFFF;
constexpr std::uint32_t k_inputFocus = 4;

// 0 also stands for a null document and for one without a focus, so callers may test the mode
// without checking either first.
std::uint32_t focusMode(Umo_Document* document)
{
    std::uint32_t mode = 0;
    if (document != nullptr && Umo_Focus_exists(document))
        Umo_Focus_getMode(document, &mode);
    return mode;
}

void send(Umo_Document* document, std::uint32_t category, std::uint32_t type, const std::uintptr_t* data,
          int count)
{
    // Words not filled below stay zero. The values start at word 3, so the five of a pointer event
    // take words 3 to 7; the limit of 11 ends at word 13.
    Umo_InputRecord r{};
    r.word[Umo_Input_class] = category;
    r.word[Umo_Input_code] = type;
    for (int i = 0; i < count && i < 11; ++i)
        r.word[3 + i] = data[i];
    (void)Umo_Focus_sendEvent(document, &r);
}

// The pointer event of a pointer kind; false for kinds that make none.
bool pointerType(std::int32_t kind, std::uint32_t* type)
{
    // The case numbers are DocInputKind values: a press (1) and a captured press (2) both map to
    // onmousedown, while a click (0) has no single event and gives false.
    switch (kind) {
    case 1:
    case 2: *type = Umo_Event_onmousedown; return true;
    case 3: *type = Umo_Event_onmouseup; return true;
    case 4: *type = Umo_Event_onmousemove; return true;
    case 5: *type = k_onmouseover; return true;
    case 6: *type = k_onmouseout; return true;
    default: return false;
    }
}

void sendPointer(Umo_Document* document, std::uint32_t type, std::int32_t x, std::int32_t y, const RectPoint* local)
{
    // Going through 32 bits keeps a negative coordinate from being sign-extended where uintptr_t
    // is wider: -1 is stored as 0xFFFFFFFF.
    const std::uintptr_t data[5] = {
        static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
        static_cast<std::uint32_t>(local != nullptr ? local->x : k_noLocalPoint),
        static_cast<std::uint32_t>(local != nullptr ? local->y : k_noLocalPoint), 1};
    send(document, Umo_InputClass_pointer, type, data, 5);
}

// One key record stands for the whole stroke, so down, press and up go out together, in that order
// and with the same three words.
void sendKeyEvents(Umo_Document* document, std::uintptr_t w1, std::uintptr_t w2, std::uintptr_t w3)
{
    const std::uintptr_t data[3] = {w1, w2, w3};
    send(document, Umo_InputClass_key, Umo_Event_onkeydown, data, 3);
    send(document, Umo_InputClass_key, k_onkeypress, data, 3);
    send(document, Umo_InputClass_key, Umo_Event_onkeyup, data, 3);
}

void blur(Umo_Document* document)
{
    // An element that was not entered gets no onblur. The events below go out before the focus is
    // deactivated, while the mode is still non-zero.
    if (focusMode(document) == 0)
        return;
    sendPointer(document, k_onmouseout, 0, 0, nullptr);
    send(document, k_inputFocus, Umo_Event_onblur, nullptr, 0);
    (void)Umo_Focus_activate(document, 0);
}

// The focused element gets focus (when not yet entered) and, with click, the
// pointer's over, down and up at the point.
void focusAndClick(Umo_Document* document, bool click, DispmanDisplay* display, const std::int32_t* point)
{
    if (document == nullptr || !Umo_Focus_exists(document))
        return;
    // Only the first entry sends onfocus; another click on an element already entered goes
    // straight to the pointer events.
    if (focusMode(document) == 0) {
        send(document, k_inputFocus, Umo_Event_onfocus, nullptr, 0);
        (void)Umo_Focus_activate(document, 1);
    }
    if (!click)
        return;
    // Declared outside the block below because localPoint may point to it until the last event is
    // sent. Without a display or a point the events carry 0, 0 and no local point.
    RectPoint local{};
    const RectPoint* localPoint = nullptr;
    std::int32_t x = 0, y = 0;
    if (display != nullptr && point != nullptr) {
        x = point[0];
        y = point[1];
        Umo_Node* node = nullptr;
        Umo_Document* hit = nullptr;
        if (Dispman_hitTest(&node, &hit, &local, nullptr, nullptr, nullptr, display, x, y, 0) == Err_none &&
            node != nullptr)
            localPoint = &local;
        Umo_Node_release(hit, node);
        Umo_Document_close(hit);
    }
    sendPointer(document, k_onmouseover, x, y, localPoint);
    sendPointer(document, Umo_Event_onmousedown, x, y, localPoint);
    sendPointer(document, Umo_Event_onmouseup, x, y, localPoint);
}

// The node under a screen point, or its nearest ancestor, that can take the
// focus takes it; true when one did.
bool focusAt(DispmanDisplay* display, std::int32_t x, std::int32_t y)
{
    Umo_Node* hitNode = nullptr;
    Umo_Document* hit = nullptr;
    const ErrorNumber err = Dispman_hitTest(&hitNode, &hit, nullptr, nullptr, nullptr, nullptr, display, x, y, 0);
    // Declared before the node references so that it is destroyed after them: the nodes are
    // released while their document is still open.
    const Umo_DocumentOpen open(hit);
    const Umo_NodeRef node(hitNode, Umo_NodeReleaser{hit});
    if (err != Err_none || node == nullptr)
        return false;
    Umo_NodeRef target(nullptr, Umo_NodeReleaser{hit});
    {
        // The lock covers just the walk up the parent links and ends with this block, before the
        // focus is changed.
        Umo_ReadLockGuard lock(hit);
        for (Umo_Node* n = node.get(); n != nullptr; n = Umo_Node_parentLink(n))
            if (Umo_Node_isFocusable(hit, n)) {
                // The walk yields plain links, so the node found needs its own reference before
                // the lock goes.
                Umo_Node_addRef(hit, n);
                target.reset(n);
                break;
            }
    }
    // Setting the focus without an error is not enough; the result is true only if the focus then
    // really sits on the target.
    return target != nullptr && Umo_Focus_setNode(hit, target.get(), nullptr, 0) == Err_none &&
           Umo_Focus_isNode(hit, target.get(), nullptr);
}

void pointer(DocInputContext* input, DispmanDisplay* display, Umo_Document* document, std::int32_t x,
             std::int32_t y, DocInputRecord* record)
{
    const std::int32_t point[2] = {x, y};
    if (record->kind == DocInputKind_click) {
        // A press asked for to pick an image goes to the host with the
        // image's address, and nowhere else.
        AppObject* app = input != nullptr ? input->application : nullptr;
        if (app != nullptr && app->imagePick != 0) {
            // Cleared before the lookup, so the request is used up by one click even when no image
            // lies there.
            app->imagePick = 0;
            Url* url = nullptr;
            if (Dispman_imageUrlAt(display, x, y, &url) != 0) {
                HostImagePick pick{{0, 0, 0, 0}, url};
                (void)App_callHost(HostCode_imagePicked, &pick, app);
            }
            // The address is given up as soon as the host call returns, so the pointer in the pick
            // record serves only during that call.
            Url_destroy(url);
            return;
        }
        // Takes the focus first, since focusAndClick acts on whatever is focused. If nothing there
        // can take it, the entered element is left and the display gets the point instead.
        if (focusAt(display, x, y)) {
            focusAndClick(document, true, display, point);
        } else {
            blur(document);
            Dispman_activateAt(display, document, x, y, DispmanHit_focusable, 0);
        }
        return;
    }
    if (record->kind == DocInputKind_enter) {
        if (!focusAt(display, x, y))
            blur(document);
        focusAndClick(document, false, nullptr, nullptr);
        if (document != nullptr)
            sendPointer(document, k_onmouseover, x, y, nullptr);
        return;
    }
    // The remaining kinds matter only while an element is entered; otherwise the record goes back
    // to the view unchanged.
    if (focusMode(document) == 0)
        return;
    std::uint32_t type = 0;
    if (!pointerType(record->kind, &type))
        return;
    // Only whether a node lies under the point is wanted, so both results are released at once.
    // The answer returns through the caller's own record, whose kind changes from 1 to 2.
    Umo_Node* node = nullptr;
    Umo_Document* hit = nullptr;
    const bool over = Dispman_hitTest(&node, &hit, nullptr, nullptr, nullptr, nullptr, display, x, y, 0) == Err_none &&
                      node != nullptr;
    Umo_Node_release(hit, node);
    Umo_Document_close(hit);
    // A press on the page while a control is edited belongs to the control.
    if (over && record->kind == DocInputKind_press)
        record->kind = DocInputKind_captured;
}

}  // namespace

DocInputContext* DocInput_create(std::int32_t* attempted, AppObject* app)
{
    // Set before the allocation, so it reads 1 even when null is returned.
    if (attempted != nullptr)
        *attempted = 1;
    auto* input = static_cast<DocInputContext*>(Heap_calloc(1, sizeof(DocInputContext)));
    if (input != nullptr) {
        input->application = app;
        // A start outside the usual positions, so that a first move to 0, 0 is not dropped as a
        // repeat.
        input->lastX = input->lastY = -1;
    }
    return input;
}

void DocInput_destroy(DocInputContext* input)
{
    Heap_free(input);
}

std::uint32_t DocInput_focusState(DocInputContext*, Umo_Document* document)
{
    if (document == nullptr || !Umo_Focus_exists(document))
        return DocFocus_none;
    return focusMode(document) != 0 ? DocFocus_editing : DocFocus_focused;
}

std::int32_t DocInput_focusRect(DocInputContext*, Umo_Document* document, std::uint32_t* active, Rect* rect,
                                std::int32_t* page, Umo_Document** inner)
{
    // Cleared ahead of the argument checks, so an early return leaves null here; *active and *page
    // are then left untouched.
    if (inner != nullptr)
        *inner = nullptr;
    if (document == nullptr || rect == nullptr)
        return 0;
    *rect = {};
    std::int32_t p = 0;
    std::uint32_t activated = 0;
    Umo_Document* innermost = nullptr;
    Umo_Focus_get(document, &p, rect, &innermost, nullptr, nullptr, &activated);
    if (active != nullptr)
        *active = activated;
    if (page != nullptr)
        *page = p;
    // The document passes to the caller still open, or is closed here when not asked for. The
    // return line merely compares the pointer with null, which is fine after closing.
    if (inner != nullptr)
        *inner = innermost;
    else
        Umo_Document_close(innermost);
    return innermost != nullptr && rect->x0 < rect->x1 && rect->y0 < rect->y1 ? 1 : 0;
}

void DocInput_event(DispmanDisplay* display, Umo_Document* document, DocInputContext* input, DocInputRecord* record)
{
    if (display == nullptr || input == nullptr || record == nullptr)
        return;
    const std::uint32_t mode = focusMode(document);
    switch (record->kind) {
    case DocInputKind_click:
    case DocInputKind_press:
    case DocInputKind_release:
        pointer(input, display, document, record->word[0], record->word[1], record);
        break;
    case DocInputKind_move:
    case DocInputKind_enter:
        // Moves and enters share one stored position: after a move to 100, 200 an enter at 100,
        // 200 does nothing. Clicks, presses and releases neither check nor update it.
        if (record->word[0] == input->lastX && record->word[1] == input->lastY)
            break;
        input->lastX = record->word[0];
        input->lastY = record->word[1];
        pointer(input, display, document, record->word[0], record->word[1], record);
        break;
    case DocInputKind_key:
        // Tested before the mode, so Tab and back Tab move the focus even out of an entered
        // element. A non-zero low half of word 0 makes them ordinary keys.
        if ((record->word[0] & 0xFFFF) == 0 && (record->word[1] == DocKey_tab || record->word[1] == DocKey_backTab)) {
            Umo_Document* inner = nullptr;
            Umo_Node* node = nullptr;
            Umo_Focus_get(document, nullptr, nullptr, &inner, &node, nullptr, nullptr);
            if (node != nullptr)
                (void)DocNav_moveFocusByTabIndex(inner, node, record->word[1] == DocKey_tab ? 1 : 0);
            Umo_Node_release(inner, node);
            Umo_Document_close(inner);
        } else if (mode != 0) {
            sendKeyEvents(document, static_cast<std::uint32_t>(record->word[0]),
                          static_cast<std::uint32_t>(record->word[1]), static_cast<std::uint32_t>(record->word[2]));
        }
        break;
    case DocInputKind_focusMove: {
        const std::int32_t direction = record->word[0];
        if (mode != 0) {
            // An entered element receives the direction as a key code. Word 0 is that direction
            // too, so masking off its low half turns 2 into 0.
            sendKeyEvents(document, static_cast<std::uint32_t>(record->word[0]) & 0xFFFF0000u,
                          static_cast<std::uint32_t>(direction), static_cast<std::uint32_t>(record->word[2]) & 0xFFFF0000u);
            break;
        }
        // An unknown direction leaves the flags at 0, and the move is still requested.
        std::uint32_t flags = 0;
        switch (direction) {
        case DocDirection_left: flags = Umo_FocusDir_left | 1; break;
        case DocDirection_right: flags = Umo_FocusDir_right | 1; break;
        case DocDirection_up: flags = Umo_FocusDir_up | 1; break;
        case DocDirection_down: flags = Umo_FocusDir_down | 1; break;
        default: break;
        }
        const Rect area{record->word[1], record->word[2], record->word[3], record->word[4]};
        EngineContext* ctx = input->application != nullptr ? input->application->engine : nullptr;
        // The record's rectangle is handed on only when bit 2 of the navigation mode is set;
        // otherwise the engine gets null.
        const bool withArea = (SpatialNav_getMode(ctx) & 2) != 0;
        (void)Umo_Focus_moveNext(document, flags, withArea ? &area : nullptr);
        break;
    }
    default: break;
    }
}

void DocInput_activate(DocInputContext*, DispmanDisplay* display, Umo_Document* document, std::int32_t on,
                       std::uint32_t code)
{
    if (document == nullptr)
        return;
    if (on != 0) {
        // Three cases: no focus yet, so the display chooses; an element already entered, which
        // gets key events; a focus not yet entered, which is entered and clicked without a point.
        if (!Umo_Focus_exists(document))
            // Without a focus the display focuses what it shows, picked
            // from the view's centre by the code.
            Dispman_activateAt(display, document, -1, -1, code, 0);
        else if (focusMode(document) != 0)
            sendKeyEvents(document, 0, 9, 0);
        else
            focusAndClick(document, true, nullptr, nullptr);
        return;
    }
    // Nothing is entered, so there is nothing to leave and no onblur is due; the focus is just
    // refreshed.
    if (focusMode(document) == 0) {
        (void)Umo_Focus_refresh(document);
        return;
    }
    sendPointer(document, k_onmouseout, 0, 0, nullptr);
    send(document, k_inputFocus, Umo_Event_onblur, nullptr, 0);
    (void)Umo_Focus_activate(document, 0);
}

void DocInput_setFocusNode(DocInputContext*, Umo_Node* node, Umo_Document* document)
{
    if (document == nullptr)
        return;
    // Comes before the change of node, so that onblur goes out while the old node still has the
    // focus.
    blur(document);
    (void)Umo_Focus_setNode(document, node, nullptr, 0);
    // The result of setting the node is not used, so this check decides: only a node that really
    // took the focus is entered, without a click.
    if (node != nullptr && Umo_Focus_isNode(document, node, nullptr))
        focusAndClick(document, false, nullptr, nullptr);
}
