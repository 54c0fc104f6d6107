// Office drawings drawn: the outlines of the preset shapes (tables, polygons,
// stars, freeforms and the shapes computed in code), gradient fills made
// into gradient values, and the rendering of a drawing's shapes, groups and
// pictures into document nodes.
#pragma once

#include <cstdint>

#include "office/office_art.h"
#include "platform/error.h"

struct GfxPath;
struct Umo_Document;
struct Umo_Gradient;
struct Umo_Node;

// ---------------------------------------------------------------------------
// Gradient values

// A gradient stop as the fill code builds it: a 16.16 position along the
// gradient and the colour's bytes R, G, B, A.
struct OfficeArtStop {
    std::int32_t position;
    std::uint8_t colour[4];
};

// A fill description, zeroed by the caller; its colour list is taken over
// and freed by OfficeArt_makeGradient.
struct OfficeArtFill {
    std::int32_t fillType;       // 5, 6 and 7 make gradients
    std::uint8_t fillColour[4];  // the start colour
    std::uint8_t backColour[4];  // the end colour
    std::uint32_t modifier;      // fillBackColor of a one-colour gradient
    std::int32_t focus;          // percent
    OfficeArtStop* colours;      // a heap list, or null
    std::int32_t colourCount;
    std::int32_t presetOrCount;  // with a list its count; else a preset id, or 0 for two colours
    std::uint32_t shadeType;     // bit 3: one colour
    std::int32_t toRight;        // 16.16, centre gradients
    std::int32_t toBottom;
    std::int32_t angleClass;     // |fillAngle| in whole multiples of 45 degrees
    std::int32_t angle;          // fillAngle itself, 16.16 degrees; 0 draws at the class's angle
};

// Sets stop index of gradient, its position clamped to 0..0x10000. 5124 for
// an index outside the gradient.
[[nodiscard]] ErrorNumber Umo_Gradient_setStop(Umo_Gradient* gradient, std::int32_t index,
                                               const OfficeArtStop& stop);
// Reads a shape's fill properties into fill, whose fill type and colour are
// set already. 1 when the colour list cannot be had.
[[nodiscard]] ErrorNumber OfficeArt_readFill(OfficeArtFill* fill, const OfficeArtPropertyTable* table);
// Builds the gradient of fill (null for fill types other than 5, 6 and 7)
// and frees its colour list on every path. 5123 for fewer than 2 or more
// than 20 stops, 5124, 1.
[[nodiscard]] ErrorNumber OfficeArt_makeGradient(OfficeArtFill* fill, Umo_Gradient** out);

// ---------------------------------------------------------------------------
// Preset shape geometry

// A path drawn over the main outline: kind 0 filled with the fill colour
// times factor (16.16), kind 1 stroked only, kind 2 with the shape's own
// styles. Lists are built by pushing at the front.
struct OfficeArtExtraPath {
    std::int32_t kind;
    std::int32_t factor;
    GfxPath* path;
    OfficeArtExtraPath* next;
};

// A new item pushed at the front of *list, and its new empty path; null when
// memory runs out.
GfxPath* OfficeArt_addExtraPath(OfficeArtExtraPath** list, std::int32_t kind, std::int32_t factor);
void OfficeArt_freeExtraPaths(OfficeArtExtraPath* list);

// Builds the outline of the shape's type into path for a shape of width by
// height (16.16 inches; both negated by the shape's flips here), in the
// frame whose origin is the shape's lower-left corner with y up. Shaded
// faces and callout leaders come out as extra paths. 0 and an empty path for
// types without an outline; path errors.
[[nodiscard]] ErrorNumber OfficeArt_drawPreset(OfficeArtDrawingGroup* group, GfxPath* path, const OfficeArtShape* shape,
                                               std::int32_t width, std::int32_t height, OfficeArtExtraPath** extras);
// The outline of a freeform (shape type 0) from its vertices and segments.
[[nodiscard]] ErrorNumber OfficeArt_drawFreeform(GfxPath* path, const OfficeArtShape* shape, std::int32_t width,
                                                 std::int32_t height);
// Maps a path built in a box onto 0..width, 0..height: box mode 0 the path's
// own bounds, 1 the box -10800..10800, 2 the box 0..21600; flip exchanges the
// box's top and bottom.
[[nodiscard]] ErrorNumber OfficeArt_fitPath(OfficeArtDrawingGroup* group, GfxPath* path, std::int32_t width,
                                            std::int32_t height, int boxMode, int flip);
// The arc of the ellipse in box {left, bottom, right, top} from the ray
// through the first point to the ray through the second; flip mirrors it in y.
[[nodiscard]] ErrorNumber OfficeArt_addArc(GfxPath* path, const std::int32_t box[4], std::int32_t x1, std::int32_t y1,
                                           std::int32_t x2, std::int32_t y2, int flip);

// ---------------------------------------------------------------------------
// Rendering

// Renders shape index of list (-1 for the background shape) and, for a group,
// its members under parent. anchor is in and out (the callback sees it as
// drawn); rotation is the one inherited from the enclosing groups. Nesting
// deeper than OfficeArt_maxGroupDepth renders nothing more.
[[nodiscard]] ErrorNumber OfficeArt_renderShape(Umo_Document* document, Umo_Node* parent, OfficeArtDrawingGroup* group,
                                                OfficeArtShapeList* list, std::int32_t index, OfficeArtAnchor* anchor,
                                                std::int32_t rotation);
// The style and path nodes of one shape in the anchor x, y, width, height.
[[nodiscard]] ErrorNumber OfficeArt_drawShape(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node,
                                              const OfficeArtShape* shape, std::int32_t x, std::int32_t y,
                                              std::int32_t width, std::int32_t height);
// BLIP blipId (from 1) drawn over the rectangle; nothing for an id outside the
// store or an entry without data.
[[nodiscard]] ErrorNumber OfficeArt_drawPicture(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node,
                                                std::uint32_t blipId, std::int32_t x, std::int32_t y,
                                                std::int32_t width, std::int32_t height);
// The extra paths under node, after the shape's own path; they are taken
// (added or freed) in every case.
[[nodiscard]] ErrorNumber OfficeArt_drawExtras(OfficeArtExtraPath* list, OfficeArtDrawingGroup* group,
                                               Umo_Document* document, Umo_Node* node, const std::uint8_t fill[4],
                                               std::int32_t startLength, std::int32_t endLength,
                                               std::uint32_t paintMode);
// Moves the two ends of path's last open subpath back by the arrowheads'
// lengths. 259 for a segment the path should not hold.
[[nodiscard]] ErrorNumber OfficeArt_shortenForArrows(GfxPath* path, std::int32_t startLength, std::int32_t endLength);
