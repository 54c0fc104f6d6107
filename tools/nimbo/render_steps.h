// nimbo render's movement scripts (--script) and page thumbnails (--thumbs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/rect.h"

struct DispmanDisplay;
struct EngineContext;
struct UiLoop;
struct Umo_Document;
struct Umo_Node;
struct View;

enum RenderStepKind { RenderStep_pan, RenderStep_zoom, RenderStep_scroll, RenderStep_page, RenderStep_frame };

// One line of a script: "pan DX DY" (pixels, right and down), "zoom PERCENT
// [CX CY]" (around a view pixel, the view's centre by default), "scroll X Y"
// (the page point X, Y inches from its top-left corner to the view's
// top-left corner), "page N", "frame N DX DY" (pans the page shown in the
// page's N-th frame, inline frame or object inside its frame, in pixels);
// "#" starts a comment.
struct RenderStep {
    RenderStepKind kind;
    double a, b, c;
    bool centred;
    std::string text;
};

// What the steps move: the display, its host document with the view
// holder, the document shown and its first page's rectangle.
struct RenderStage {
    DispmanDisplay* display;
    View* view;
    Umo_Document* host;
    Umo_Node* holder;
    Umo_Document* document;
    Rect pageRect;
    std::int32_t width, height;
};

// Reads the steps of a script file: 0, 1 when it cannot be read, 2 (with the
// line named on standard error) for a line that is not a step.
int RenderScript_read(const char* path, std::vector<RenderStep>* steps);
// The highest page a script shows (0 when it shows none).
std::int32_t RenderScript_lastPage(const std::vector<RenderStep>& steps);
// Sends the steps one at a time, waits for the display manager after each
// and writes the view as OUT-NN.png (NN the step's number). 0, or 1 with the
// failure on standard error.
int RenderScript_run(EngineContext* ctx, const std::vector<RenderStep>& steps, const RenderStage& stage,
                     const char* out);
// Asks for the thumbnail of every page of the settled document, waits for
// their thumbnail-ready events and writes DIR/page-N.png. 0, or 1.
int RenderThumbs_write(EngineContext* ctx, UiLoop* loop, Umo_Document* document, const char* dir);
