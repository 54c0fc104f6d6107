// The metafile player's context and the operations its two record loops
// (WMF and EMF) share: objects, saved states, mapping, paint, shapes, paths,
// clips, text and bitmaps. Coordinates given to the operations are picture
// units; everything they emit is in output units (16.16 inches, y up).
#pragma once

#include <cstdint>

#include "engine/render/recorded_paths.h"
#include "graphics/transform.h"
#include "office/metafile.h"
#include "platform/error.h"

struct GfxPath;
struct Umo_Document;
struct Umo_Node;

// Kinds of object-table entries.
enum : std::uint32_t {
    MetafileObject_free = 0,
    MetafileObject_pen = 1,
    MetafileObject_brush = 2,
    MetafileObject_region = 3,
    MetafileObject_font = 5,
    MetafileObject_other = 6,
};

// Fill rules (the document's keywords).
enum : std::uint32_t {
    Metafile_fillWinding = 198,
    Metafile_fillAlternate = 199,
};

struct MetafileObject {
    std::uint32_t kind;
    std::uint32_t style;       // pen and brush style
    std::int32_t width;        // pen width, output units
    std::uint8_t colour[4];    // R, G, B, A
    std::uint32_t hatch;       // brush hatch (kept, drawn solid)
    std::int32_t size;         // font size, output units
    char16_t* face;            // font face name (owned, NUL-terminated)
    std::uint32_t faceLength;  // code units
    std::int32_t weight;
    std::uint32_t italic;      // style keyword or 0
    std::uint32_t underline;   // decoration keyword or 0
    std::uint32_t charset;     // the font's charset byte
    std::int32_t escapement;   // tenths of a degree
};

struct MetafileSavedState;

// What a save copies and a restore brings back.
struct MetafileState {
    MetafileObject* pen;
    MetafileObject* brush;
    MetafileObject* font;
    MetafileObject stockPen;
    MetafileObject stockBrush;
    std::uint8_t textColour[4];
    std::uint32_t fillRule;
    std::uint32_t alignH;  // 0 left, 1 centre, 2 right
    std::uint32_t alignV;  // 0 top, 1 baseline, 2 bottom
    std::uint32_t updateCp;
    std::uint32_t rtl;
    std::int32_t bounds[4];  // picture units mapped onto the output rectangle
    std::int32_t output[4];  // 16.16 inches, y down
    std::int32_t keepAspect;
    std::int32_t mapMode;
    std::uint32_t mapFlags;
    std::int32_t windowOrg[2];
    std::int32_t windowExt[2];
    std::int32_t viewportOrg[2];  // value x 32
    std::int32_t viewportExt[2];  // value x 32
    GfxTransform world;
    GfxTransform combined;
    std::int32_t unitScale;  // 16.16 output units per picture unit
    std::int32_t clipCount;
    MetafileSavedState* link;
};

struct MetafileSavedState {
    MetafileState state;
};

// The text style last emitted, so that only changes become style nodes.
struct MetafileTextStyle {
    std::uint8_t colour[4];
    std::uint32_t style;
    std::int32_t weight;
    std::uint32_t decoration;
    char16_t* face;  // owned
    std::int32_t size;
    std::uint32_t alignH;
    std::uint32_t alignV;
    std::uint32_t rtl;
};

struct MetafileContext {
    EngineContext* ctx;
    const std::uint8_t* data;
    const std::uint8_t* cursor;
    std::uint32_t length;
    Umo_Document* document;
    Umo_Node* group;  // the picture group (a reference held)
    std::uint32_t emf;
    MetafileRuleCallback rule;
    void* ruleData;
    std::int32_t objectCount;
    MetafileObject* objects;
    MetafileState s;
    MetafileTextStyle last;
    bool positionEmitted;
    GfxPath* bracket;
    bool inBracket;
    GfxPath* path;  // the path being built (the bracket path inside a bracket)
    std::int32_t current[2];  // current position, output units
    RecordedPaths builder;
    RecordedPaint paint;
    std::int32_t savedDepth;  // saved states on the stack
};

// Most WMF and EMF objects a picture may ask for, and most saved states:
// enough for every real picture, and a bound on what hostile data can make
// the player allocate.
constexpr std::int32_t Metafile_maxObjects = 65535;
constexpr std::int32_t Metafile_maxSavedStates = 4096;

// ---- Core (metafile_player.cpp) ----

// The next n bytes of the data, or null (nothing taken) when they run past it.
const std::uint8_t* Metafile_take(MetafileContext* m, std::uint32_t n);
[[nodiscard]] ErrorNumber Metafile_begin(MetafileContext* m, std::int32_t count);
void Metafile_end(MetafileContext* m);
void Metafile_setTextColour(MetafileContext* m, std::uint32_t colorref);
[[nodiscard]] ErrorNumber Metafile_setPolyFillMode(MetafileContext* m, std::uint32_t mode);
[[nodiscard]] ErrorNumber Metafile_createPen(MetafileContext* m, std::int32_t index, std::uint32_t style,
                                             std::int32_t width, std::uint32_t colorref);
[[nodiscard]] ErrorNumber Metafile_createBrush(MetafileContext* m, std::int32_t index, std::uint32_t style,
                                               std::uint32_t colorref, std::uint32_t hatch);
[[nodiscard]] ErrorNumber Metafile_createFont(MetafileContext* m, std::int32_t index, const char16_t* face,
                                              std::uint32_t faceLength, std::int32_t height, std::int32_t weight,
                                              int italic, int underline, int strikeOut, std::uint32_t charset,
                                              std::int32_t escapement);
[[nodiscard]] ErrorNumber Metafile_createRegion(MetafileContext* m, std::int32_t index);
[[nodiscard]] ErrorNumber Metafile_createOther(MetafileContext* m, std::int32_t index);
void Metafile_selectObject(MetafileContext* m, std::uint32_t index);
[[nodiscard]] ErrorNumber Metafile_deleteObject(MetafileContext* m, std::uint32_t index);
[[nodiscard]] ErrorNumber Metafile_saveState(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_restoreState(MetafileContext* m, std::int32_t relative);
[[nodiscard]] ErrorNumber Metafile_moveTo(MetafileContext* m, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber Metafile_lineTo(MetafileContext* m, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber Metafile_bezierTo(MetafileContext* m, const std::int32_t* points);
// Curves from points[0] through each following group of three points (a
// start and n / 3 curves), not moving the current position: a figure of its
// own, in a path bracket or stroked with the pen.
[[nodiscard]] ErrorNumber Metafile_polyBezier(MetafileContext* m, std::uint32_t n, const std::int32_t* points);
[[nodiscard]] ErrorNumber Metafile_polyline(MetafileContext* m, std::uint32_t n, const std::int32_t* points,
                                            int continued);
[[nodiscard]] ErrorNumber Metafile_polygon(MetafileContext* m, std::uint32_t n, const std::int32_t* points);
[[nodiscard]] ErrorNumber Metafile_polyPolygon(MetafileContext* m, std::uint32_t count, const std::uint32_t* counts,
                                               const std::int32_t* points);
[[nodiscard]] ErrorNumber Metafile_rectangle(MetafileContext* m, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                             std::int32_t y1);
[[nodiscard]] ErrorNumber Metafile_ellipse(MetafileContext* m, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                           std::int32_t y1);
[[nodiscard]] ErrorNumber Metafile_pie(MetafileContext* m, std::int32_t l, std::int32_t t, std::int32_t r,
                                       std::int32_t b, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                       std::int32_t y2);
[[nodiscard]] ErrorNumber Metafile_patBlt(MetafileContext* m, std::int32_t x, std::int32_t y, std::int32_t w,
                                          std::int32_t h, std::uint32_t rop);
[[nodiscard]] ErrorNumber Metafile_beginPath(MetafileContext* m);
void Metafile_endPath(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_closeFigure(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_fillPath(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_strokePath(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_strokeAndFillPath(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_selectClipPath(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_intersectClipRect(MetafileContext* m, std::int32_t x0, std::int32_t y0,
                                                     std::int32_t x1, std::int32_t y1);
[[nodiscard]] ErrorNumber Metafile_flush(MetafileContext* m);
// A style node of the property (one data word) at the end of the picture group.
[[nodiscard]] ErrorNumber Metafile_appendStyle(MetafileContext* m, std::uint32_t id, std::uint16_t type,
                                               std::intptr_t a, std::intptr_t b);
// The same for a value that owns data (text, block, path): the node takes
// data once made; on failure data is freed by freeData.
[[nodiscard]] ErrorNumber Metafile_appendOwnedStyle(MetafileContext* m, Umo_Node* parent, std::uint32_t id,
                                                    std::uint16_t type, void* data, std::intptr_t b,
                                                    void (*freeData)(void*));
// The mapped point of (x, y).
void Metafile_map(const MetafileContext* m, std::int32_t x, std::int32_t y, std::int32_t out[2]);

// ---- Coordinate mapping (metafile_mapping.cpp) ----

void Metafile_setMapMode(MetafileContext* m, std::int32_t mode);
void Metafile_updateTransform(MetafileContext* m);
void Metafile_setWindowOrg(MetafileContext* m, std::int32_t x, std::int32_t y);
void Metafile_setWindowExt(MetafileContext* m, std::int32_t x, std::int32_t y);
void Metafile_setViewportOrg(MetafileContext* m, std::int32_t x, std::int32_t y);
void Metafile_setViewportExt(MetafileContext* m, std::int32_t x, std::int32_t y);
void Metafile_scaleViewportExt(MetafileContext* m, std::uint32_t yNum, std::uint32_t yDenom, std::uint32_t xNum,
                               std::uint32_t xDenom);
void Metafile_setWorldTransform(MetafileContext* m, const std::uint32_t* singles);
void Metafile_modifyWorldTransform(MetafileContext* m, std::uint32_t mode, const std::uint32_t* singles);
// An IEEE single (its bits) as a fixed-point number with f fraction bits,
// truncated; 0 when it does not fit.
std::int32_t Metafile_floatToFixed(std::uint32_t bits, std::int32_t f);

// ---- Text and bitmaps (metafile_text.cpp) ----

[[nodiscard]] ErrorNumber Metafile_textOut8(MetafileContext* m, std::int32_t x, std::int32_t y,
                                            const std::uint8_t* bytes, std::uint32_t count);
[[nodiscard]] ErrorNumber Metafile_drawText(MetafileContext* m, std::int32_t x, std::int32_t y, const char16_t* text,
                                            std::uint32_t length);
// The same at a point already mapped to output units: text that follows the
// current position is drawn there.
[[nodiscard]] ErrorNumber Metafile_textOut8At(MetafileContext* m, const std::int32_t* point,
                                              const std::uint8_t* bytes, std::uint32_t count);
[[nodiscard]] ErrorNumber Metafile_drawTextAt(MetafileContext* m, const std::int32_t* point, const char16_t* text,
                                              std::uint32_t length);
[[nodiscard]] ErrorNumber Metafile_applyTextStyle(MetafileContext* m);
[[nodiscard]] ErrorNumber Metafile_drawDib(MetafileContext* m, std::int32_t x, std::int32_t y, std::int32_t w,
                                           std::int32_t h, std::int32_t sourceW, std::int32_t sourceH,
                                           std::uint32_t bitsOffset, const std::uint8_t* dib, std::uint32_t length);

// The average colour (a COLORREF) of an uncompressed DIB of 1, 4, 8, 24 or 32
// bits per pixel whose pixel bits lie bitsOffset bytes from its start (0:
// right after its header and colour table); false when it cannot be read.
// A pattern brush paints as that colour: the grey of a dither pattern.
bool Metafile_dibAverage(const std::uint8_t* dib, std::uint32_t length, std::uint32_t bitsOffset,
                         std::uint32_t* colorref);

// ---- Record loops ----

// Plays the WMF whose header is at the cursor (metafile_wmf.cpp).
[[nodiscard]] ErrorNumber Metafile_playWmf(MetafileContext* m);
// Plays the EMF at the cursor; headerBounds takes the bounds from its header
// (metafile_emf.cpp).
[[nodiscard]] ErrorNumber Metafile_playEmf(MetafileContext* m, int headerBounds);
// The importer's score of the first 52 bytes of a stream (of size bytes when
// haveSize): 0, 50 or 100 (metafile.cpp).
int MetafileImport_sniffBytes(const std::uint8_t* p, std::size_t length, bool haveSize, std::uint64_t size);
// A WMF header at p (18 bytes).
bool Metafile_isWmfHeader(const std::uint8_t* p);

// Little-endian fields.
inline std::uint16_t Metafile_u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::int32_t Metafile_i16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(Metafile_u16(p));
}
inline std::uint32_t Metafile_u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::int32_t Metafile_i32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(Metafile_u32(p));
}
