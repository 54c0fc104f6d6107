// The document input glue: between the document view (pen and keys) and the
// engine's focus and event interface. It turns the view's pen presses,
// moves, characters and direction keys into focus changes and into the
// events pages see (onfocus, onblur, onmousedown, onmouseup, onmouseover,
// onmousemove, onmouseout, onkeydown, onkeypress, onkeyup), asks the display
// what lies under a point, and answers the view's questions about the focus.
// Everything runs on the application thread.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "runtime/rect.h"

struct AppObject;
struct DispmanDisplay;
struct Umo_Document;
struct Umo_Node;

// Focus states answered to the view.
enum : std::uint32_t {
    DocFocus_none = 0,
    DocFocus_focused = 1,
    DocFocus_editing = 2,
};

// Kinds of the view's input records.
enum : std::int32_t {
    DocInputKind_click = 0,     // a press and release at one place
    DocInputKind_press = 1,
    DocInputKind_captured = 2,  // a press the glue took
    DocInputKind_release = 3,
    DocInputKind_move = 4,
    DocInputKind_enter = 5,     // a move into the view
    DocInputKind_key = 7,       // word 2 the key code
    DocInputKind_focusMove = 8, // word 1 the direction, words 2-5 a rectangle
};

// Directions of a focus move.
enum : std::int32_t {
    DocDirection_left = 1,
    DocDirection_right = 2,
    DocDirection_up = 3,
    DocDirection_down = 4,
};

// Key codes the glue knows.
enum : std::int32_t {
    DocKey_tab = 10,
    DocKey_backTab = 11,
};

// A view input record: kind and words; pointer records give x and y in
// screen pixels with y upward.
struct DocInputRecord {
    std::int32_t kind;
    std::int32_t word[6];
};

struct DocInputContext {
    AppObject* application;
    std::int32_t lastX, lastY;
};

// *attempted is set to 1 first; null when out of memory.
DocInputContext* DocInput_create(std::int32_t* attempted, AppObject* app);
void DocInput_destroy(DocInputContext* input);
// 0, 1 or 2 (0 for a null document).
std::uint32_t DocInput_focusState(DocInputContext* input, Umo_Document* document);
// 1 when the focused element's rectangle (16.16 inches of the innermost
// focused document, y upward) is not empty; *page its page index, *inner
// the innermost focused document (opened; the caller closes it; may be null).
std::int32_t DocInput_focusRect(DocInputContext* input, Umo_Document* document, std::uint32_t* active, Rect* rect,
                                std::int32_t* page, Umo_Document** inner);
void DocInput_event(DispmanDisplay* display, Umo_Document* document, DocInputContext* input, DocInputRecord* record);
// on 1 enters (activates) the focused element, on 0 leaves editing or
// refreshes the focus.
void DocInput_activate(DocInputContext* input, DispmanDisplay* display, Umo_Document* document, std::int32_t on,
                       std::uint32_t code);
void DocInput_setFocusNode(DocInputContext* input, Umo_Node* node, Umo_Document* document);
