// Objects, inline frames, frames and framesets of HTML pages: child
// documents (a new document under a sub-document node of the element that
// shows it, loaded through a navigation request), the object stack that
// collects object, embed and applet elements with their parameters and
// chooses which of nested objects is shown, and the frameset context that
// cuts the page into frame cells while a frameset document is parsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Disposable;
struct Umo_Document;
struct Umo_Node;
struct Url;

// Placement kinds of a child document.
enum : int {
    HtmlChild_object = 1,
    HtmlChild_frame = 2,
};

// Frame levels a page may nest: a document this deep makes no child.
constexpr std::uint32_t HtmlChild_maxDepth = 7;
// Default of the setting "Torvex_maxFrames": the most frame and object
// documents one page makes, its frames' frames included. The setting
// "Torvex_maxFrameDepth" (default and most HtmlChild_maxDepth) lowers the
// depth.
constexpr std::int32_t HtmlChild_defaultMaxFrames = 100;

// The load options of a child document (HtmlLoadOptions): a Disposable
// whose words 0 to 3 hold the horizontal margin, vertical margin, width and
// height (16.16 inches; a negative width or height is an absolute size).
// Null when memory fails.
Disposable* HtmlLoadOptions_create(std::int32_t horizontalMargin, std::int32_t verticalMargin, std::int32_t width,
                                   std::int32_t height);

// A child document shown by element of parent: a new document marked as
// frame content, under a sub-document node of element (placement kind 1 an
// object, 2 a frame), with a navigation request for a copy of url aimed at
// the element and the load options (margins: both negative give 9 px
// horizontally and 15 px vertically, one negative gives 0). border gives the
// element the frame border rule. Refused: 46 when the thread was asked to
// stop; Err_umoFramesTooDeep when parent is already "Torvex_maxFrameDepth"
// frames deep; Err_htmlTooManyFrames past "Torvex_maxFrames" frames in the
// page; Err_htmlFrameLoop when url (without its fragment) is parent's
// own address or that of a document containing it. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlChildDocument_create(EngineContext* ctx, Umo_Document* parent, int placement,
                                                   Umo_Node* element, std::int32_t width, std::int32_t height,
                                                   std::int32_t horizontalMargin, std::int32_t verticalMargin,
                                                   int border, const Url* url);

// ---- Object stack ----

enum : std::uint32_t {
    HtmlParam_src = 0,
    HtmlParam_movie = 1,
    HtmlParam_loop = 2,
    HtmlParam_wmode = 3,
    HtmlParam_bgcolor = 4,
    HtmlParam_flashvars = 5,
};

struct HtmlObjectParam {
    std::uint32_t kind;
    char16_t* value;          // owned
    HtmlObjectParam* next;
};

struct HtmlObject {
    Url* baseUrl;             // owned
    Umo_Node* node;           // a reference held
    std::int32_t width;
    std::int32_t widthUnit;   // 2 absolute 16.16 inches, 0 not given
    std::int32_t height;
    std::int32_t heightUnit;
    Url* classId;             // owned
    Url* codebase;            // owned
    std::uint32_t codeTypeKind;
    Url* data;                // owned
    std::uint32_t typeKind;   // DocKind; 0 or 31 unknown
    char16_t* archive;        // owned
    int declare;
    char16_t* standby;        // owned
    HtmlObjectParam* params;
    HtmlObject* next;         // the next (inner) record of the open list
    HtmlObject* previous;
};

struct HtmlObjectStack {
    Umo_Document* document;
    HtmlObject* bottom;       // the outermost open record
    HtmlObject* top;          // the innermost open record
    HtmlObject* pending;      // records chosen for placement, in order
    HtmlObject* pendingLast;
};

void HtmlObjectStack_init(Umo_Document* document, HtmlObjectStack* stack);
// A new open record with a copy of baseUrl (may be null). 1 out of memory.
[[nodiscard]] ErrorNumber HtmlObjectStack_push(HtmlObjectStack* stack, const Url* baseUrl);
// Ends the innermost record; ending the outermost chooses the first record
// (outermost first) with a known kind that is not declared for placement
// and frees the others. 1 out of memory (the records are freed all the same).
[[nodiscard]] ErrorNumber HtmlObjectStack_pop(HtmlObjectStack* stack);
// A param element's name and value for the innermost record (names other
// than src, movie, loop, wmode, bgcolor and flashvars are not kept).
[[nodiscard]] ErrorNumber HtmlObjectStack_setParam(HtmlObjectStack* stack, const char16_t* name,
                                                   std::size_t nameLength, const char16_t* value,
                                                   std::size_t valueLength);
// Places every pending record (child documents of document and image kinds,
// a placeholder picture for Flash) and frees all records. Errors of one
// object are ignored but out of memory and 46.
[[nodiscard]] ErrorNumber HtmlObjectStack_placeAll(HtmlObjectStack* stack, EngineContext* ctx);
// Frees every record without placing anything.
void HtmlObjectStack_free(HtmlObjectStack* stack);
// The innermost open record, or null.
HtmlObject* HtmlObjectStack_top(HtmlObjectStack* stack);

// Setters on a record; URL setters take the URL (the old one is destroyed).
void HtmlObject_setNode(HtmlObjectStack* stack, HtmlObject* object, Umo_Node* node);
void HtmlObject_setWidth(HtmlObject* object, std::int32_t value, std::int32_t unit);
void HtmlObject_setHeight(HtmlObject* object, std::int32_t value, std::int32_t unit);
void HtmlObject_setClassIdUrl(HtmlObject* object, Url* url);
void HtmlObject_setCodebaseUrl(HtmlObject* object, Url* url);
void HtmlObject_setDataUrl(HtmlObject* object, Url* url);
void HtmlObject_setCodeTypeKind(HtmlObject* object, const char16_t* mime, std::size_t length);
void HtmlObject_setTypeKind(HtmlObject* object, const char16_t* mime, std::size_t length);
// Copies; 1 out of memory.
[[nodiscard]] ErrorNumber HtmlObject_setArchive(HtmlObject* object, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber HtmlObject_setStandby(HtmlObject* object, const char16_t* text, std::size_t length);
void HtmlObject_setDeclare(HtmlObject* object, int declare);
// The kind a record is placed as: its type kind; else the kind of its data
// URL's extension; else 9 (Flash) for the Flash player's class id; else 31.
// 1 out of memory (*kind 31).
[[nodiscard]] ErrorNumber HtmlObject_kind(const HtmlObject* object, std::uint32_t* kind);

// ---- Framesets ----

// Multi-length entries of rows and cols.
enum : std::uint32_t {
    HtmlLength_percent = 0,
    HtmlLength_absolute = 1,
    HtmlLength_relative = 2,
};

struct HtmlMultiLength {
    std::uint32_t kind;
    std::int32_t value;  // after parsing: 16.16 inches
};

// Parses a rows or cols list dividing total (16.16 inches) into *entries
// (a heap array, caller frees) of *count lengths. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlMultiLength_parse(const char16_t* text, std::size_t length, std::size_t* count,
                                                HtmlMultiLength** entries, std::int32_t total);

struct HtmlFrameCell {
    std::int32_t height;
    std::int32_t width;
    std::int32_t y;
    std::int32_t x;
    std::int32_t verticalMargin;    // -1 not given
    std::int32_t horizontalMargin;  // -1 not given
    int border;
    Url* source;                    // owned
    Umo_Node* node;                 // a reference held
    Umo_Document* document;
    std::uint32_t columnKind;
    std::uint32_t rowKind;
    int fixedWidth;
    int fixedHeight;
    char16_t* name;                 // owned
    HtmlFrameCell* next;
    HtmlFrameCell* previous;
};

struct HtmlFrameset {
    HtmlFrameCell* firstCell;
    HtmlFrameCell* lastCell;
    HtmlFrameCell* cursor;          // the cell the next frame fills
    std::int32_t columns;
    std::int32_t placed;            // frames in the current row
    HtmlFrameset* next;
    HtmlFrameset* previous;
    HtmlFrameset* parent;
};

struct HtmlFrameContext {
    int bodySeen;
    int framesetMode;
    int loading;
    HtmlFrameCell* current;
    HtmlFrameCell* page;
    HtmlFrameset* first;
    HtmlFrameset* last;
    HtmlFrameset* currentFrameset;
};

// A context whose page cell is 8.25 by 6.8 inches, or the absolute width
// and height of options (a Disposable of HtmlLoadOptions; may be null).
// 1 out of memory.
[[nodiscard]] ErrorNumber HtmlFrameContext_create(const Disposable* options, HtmlFrameContext** context);
void HtmlFrameContext_free(HtmlFrameContext** context, Umo_Document* document);
// Frameset mode begins with the first frameset before any body; a body seen
// first keeps the page an ordinary one.
void HtmlFrameContext_markBody(HtmlFrameContext* context);
void HtmlFrameContext_enterFrameset(HtmlFrameContext* context);
// A new frameset record whose parent is the current one. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlFrameContext_pushFrameset(HtmlFrameContext* context);
// Divides the current cell by the rows and cols texts (either may be null)
// into cells of the current frameset. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlFrameContext_divide(HtmlFrameContext* context, const char16_t* rows,
                                                  std::size_t rowsLength, const char16_t* cols,
                                                  std::size_t colsLength);
// </frameset>: the parent becomes current and its cursor moves on.
void HtmlFrameContext_endFrameset(HtmlFrameContext* context);
// The frameset the next frame goes into, or null.
HtmlFrameset* HtmlFrameContext_frameset(HtmlFrameContext* context);
// After a frame element's attributes: the cursor moves to the next cell.
void HtmlFrameContext_nextCell(HtmlFrameContext* context);

// Setters on the current cell (nothing without one).
void HtmlFrame_setSource(HtmlFrameContext* context, Umo_Document* document, Umo_Node* node, Url* url);
[[nodiscard]] ErrorNumber HtmlFrame_setName(HtmlFrameContext* context, const char16_t* text, std::size_t length);
void HtmlFrame_setMargin(HtmlFrameContext* context, std::int32_t value, int horizontal);
void HtmlFrame_setBorder(HtmlFrameContext* context, int border);
void HtmlFrame_setNoResize(HtmlFrameContext* context);

// Creates the child document of every cell that has a source, framesets in
// creation order, cells in order. Out of memory and 46 stop; other failures
// are ignored.
[[nodiscard]] ErrorNumber HtmlFrameContext_loadFrames(EngineContext* ctx, Umo_Document* document,
                                                      HtmlFrameContext* context);
