// Client-side image maps: map and area records collected while a page is
// parsed, images that name a map with usemap, and the areas placed as
// clickable regions (a group with a path, an invisible style, a link and a
// title) under each image that uses their map once the page has ended.
// Also the hit test of one area's shape, for the point queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct GfxPath;
struct Umo_Document;
struct Umo_Node;
struct Umo_StyleSheet;
struct Url;

enum : std::uint32_t {
    HtmlArea_default = 1,
    HtmlArea_rect = 2,
    HtmlArea_circle = 3,
    HtmlArea_poly = 4,
};

struct HtmlArea {
    std::uint32_t shape;     // HtmlArea_*; 1 when no shape was named
    int placed;
    int shapeGiven;          // the area carried a shape attribute
    Url* link;               // owned, or null
    char16_t* title;         // owned, or null
    char16_t* coords;        // owned coordinate text, or null
    std::size_t coordsLength;
    HtmlArea* next;
    HtmlArea* previous;
};

struct HtmlMap {
    int closed;
    char16_t* name;          // owned
    std::size_t nameLength;
    HtmlArea* firstArea;
    HtmlArea* lastArea;
    HtmlMap* older;
    HtmlMap* newer;
};

struct HtmlUsemapRef {
    Umo_Node* image;         // a node reference held
    char16_t* name;          // owned, as written (maybe with a leading '#')
    std::size_t nameLength;
    HtmlUsemapRef* next;
};

// The maps and usemap references of one parse.
struct HtmlMapState {
    HtmlMap* first;
    HtmlMap* current;
    HtmlUsemapRef* firstRef;
    HtmlUsemapRef* lastRef;
    std::uint32_t nextStyleId;  // generated style ids (5000 at the start)
};

// A new map named by a copy of name, newest in the list; the previous one
// is closed. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlMap_begin(HtmlMapState* state, const char16_t* name, std::size_t length);
// A zeroed area appended to the current map, or null (and 0) when there is
// no open map. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlMap_addArea(HtmlMapState* state, HtmlArea** area);
// Closes the current map (</map>).
void HtmlMap_end(HtmlMapState* state);
// Appends a reference holding image (a new node reference) and a copy of
// the map name. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlUsemap_add(HtmlMapState* state, Umo_Document* document, Umo_Node* image,
                                         const char16_t* name, std::size_t length);

// Coordinates: values separated by commas and/or white space (TAB, LF, VT,
// FF, CR, space), each a decimal 16-bit number (0 when it does not parse;
// an empty field between two commas is 0). *values is a heap array the
// caller frees (null and count 0 for no values). 1 out of memory.
[[nodiscard]] ErrorNumber HtmlCoords_parse(const char16_t* text, std::size_t length, std::uint16_t** values,
                                           std::size_t* count);

// The path of a shape from its pixel coordinates in 16.16 inches (value x
// 65536 / 96), y downward from the image's top-left corner, closed: a
// rectangle of exactly 4 values, a circle of exactly 3 (the inscribed
// ellipse of its square), a polygon or default of an even count of at least
// 4 (4 values give the rectangle). Err_htmlBadMapCoords for another count
// or shape. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlArea_path(std::uint32_t shape, const std::uint16_t* values, std::size_t count,
                                        GfxPath** path);
// The paths of the three shapes from an area's coordinate text
// (HtmlCoords_parse, then HtmlArea_path): a rectangle, a circle, a polygon
// (also the shape of a default area). Err_htmlBadMapCoords for a wrong
// count of values. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlArea_rectPath(GfxPath** path, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber HtmlArea_circlePath(GfxPath** path, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber HtmlArea_polyPath(GfxPath** path, const char16_t* text, std::size_t length);

// Whether the point (x, y) in pixels from the image's top-left corner lies
// in the area of shape over values (pixels): a default area holds every
// point; a rectangle holds its edges (corners in any order); a circle the
// points at most r from the centre; a polygon the points inside by the
// even-odd rule. A shape whose values are of the wrong count holds nothing.
bool HtmlArea_contains(std::uint32_t shape, const std::uint16_t* values, std::size_t count, std::int32_t x,
                       std::int32_t y);

// Places the areas of every map an image names (map names compared ignoring
// case, a leading '#' of the reference ignored): for each match, the default
// areas first, then the others, each pass from the last area to the first,
// so the first area in the map is the topmost child of the image. Each area
// takes the next style id, with a rule (transparent colour, no paint) added
// to sheet. 1 out of memory; bad coordinates skip the area.
[[nodiscard]] ErrorNumber HtmlMap_resolveAll(HtmlMapState* state, Umo_Document* document, Umo_StyleSheet* sheet);
// Places one area under the image's element: marks it placed and appends a
// group with the next style id; when the area's coordinates make a path of
// its shape, the group gets the invisible rule (added to sheet), a path node,
// the area's link and its title (the area's text passes to the group). A
// shape without a path leaves the empty group. 1 out of memory.
[[nodiscard]] ErrorNumber HtmlArea_place(Umo_Document* document, Umo_Node* image, HtmlArea* area,
                                         std::uint32_t* styleId, Umo_StyleSheet* sheet);
// Frees every usemap reference (releasing the image references).
void HtmlUsemap_freeAll(HtmlMapState* state, Umo_Document* document);
// Frees every map and area, then the usemap references.
void HtmlMap_freeAll(HtmlMapState* state, Umo_Document* document);
