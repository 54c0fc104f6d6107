// Which nodes can take the focus, the engine's navigation mode, the requests
// by which scripts and form controls ask the application to move the focus,
// and the lock of a document's focus fields.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// Direction flags of focus moves; the low byte counts steps (0 counts as 1).
enum : std::uint32_t {
    Umo_FocusDir_steps = 0xFF,
    Umo_FocusDir_down = 0x100,   // forward in document order
    Umo_FocusDir_right = 0x200,  // forward in document order
    Umo_FocusDir_up = 0x400,     // backward in document order
    Umo_FocusDir_left = 0x800,   // backward in document order
    Umo_FocusDir_forward = Umo_FocusDir_down | Umo_FocusDir_right,
    Umo_FocusDir_backward = Umo_FocusDir_up | Umo_FocusDir_left,
    Umo_FocusDir_noWrap = 0x1000,  // stop at the end of the outermost document
};

// Whether a group can take the focus; any other node cannot. In a document
// that is not HTML only a group that carries a link can. In HTML: an area
// element; a button, nimbowidget, input, select or textarea element whose
// control is shown and enabled (0x100 and 0x200); any other group that
// carries a link or has a handler for focus, blur, a key, a pointer, a
// click, a double click or activation. The caller holds the read lock.
bool Umo_Node_isFocusable(Umo_Document* document, Umo_Node* node);

// The engine's navigation mode word (0 without a context); bit 0 asks the
// focus steps to move by direction on the screen.
std::uint32_t SpatialNav_getMode(EngineContext* ctx);
constexpr std::uint32_t SpatialNav_directional = 1;

// Asks the application to focus node (null: nothing) of document: a script
// notice (type 2) with code 3 {document, node} on the main queue. The
// caller holds a reference on node; the notice takes its own, given back
// with the notice, so whoever reads it finds the node alive (it checks that
// the node is still in the tree before it acts on it).
[[nodiscard]] ErrorNumber DocNav_requestFocus(Umo_Document* document, Umo_Node* node);
// Asks the application to take the focus away from document (code 4).
[[nodiscard]] ErrorNumber DocNav_requestBlur(Umo_Document* document);

// The lock of the document's focus fields (its view state). Null accepted.
void Umo_ViewState_lock(Umo_Document* document);
void Umo_ViewState_unlock(Umo_Document* document);
// Drops the focused node's reference and the focus fields, when the
// document is torn down (its highlight items go with its pages).
void Umo_ViewState_dropFocus(Umo_Document* document);
