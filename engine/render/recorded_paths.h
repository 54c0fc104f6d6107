// Recorded paths: many small paths of a fixed-layout page (a PDF page, a
// metafile picture, a slide) kept as one stream of 32-bit records, each a
// compacted path with only the paint fields that differ from the record
// before it and a coarse cell box that lets a partial repaint skip it. The
// stream is the body of a graphic-item node; the render item drawn from it
// has the class RecordedPaths_class.
//
// A record: a flag word, a cell word, the optional words the flag word
// announces (fill colour, stroke colour, stroke word 4, stroke word 5,
// stroke word 7, stroke word 6, segment count, word count) and the path's
// compacted words. Readers check every count against the stream's end: a
// stream that runs short is refused with Err_renderBadRecordedPaths.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "graphics/path.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct Umo_Document;
struct Umo_GraphicItem;
struct Umo_Node;

// The running paint of a stream: colours are 0xAARRGGBB, alpha 0 paints
// nothing. Words 3 to 8 are the stroke style's six words in order (flags,
// width, miter limit, arrow half width, arrow length, dashes).
struct RecordedPaint {
    std::uint32_t words[9];
};

enum : std::uint32_t {
    RecordedPaint_fill = 0,
    RecordedPaint_stroke = 1,
    RecordedPaint_fillRule = 2,
    RecordedPaint_style = 3,
    RecordedPaint_width = 4,
    RecordedPaint_miterLimit = 5,
    RecordedPaint_arrowHalfWidth = 6,
    RecordedPaint_arrowLength = 7,
    RecordedPaint_dashes = 8,
};

// The default running paint: black fill and stroke, non-zero rule, width 0,
// miter limit 1.
RecordedPaint RecordedPaint_default();
// The stroke style of a paint (no dashes).
GfxStrokeStyle RecordedPaint_strokeStyle(const RecordedPaint* paint);

// The builder of a stream.
struct RecordedPaths {
    RecordedPaint paint;
    std::uint32_t used;      // words
    std::uint32_t capacity;  // words
    std::int32_t* buffer;
};

void RecordedPaths_init(RecordedPaths* builder);
void RecordedPaths_free(RecordedPaths* builder);
// Records the path with the paint; the caller's path is emptied in every
// case. A null or empty path records nothing. A path not yet compacted is
// copied and the copy compacted. 1 out of memory (nothing recorded, the
// running paint unchanged).
[[nodiscard]] ErrorNumber RecordedPaths_addPath(RecordedPaths* builder, GfxPath* path, const RecordedPaint* paint);

// A reading position in a stream of words.
struct RecordedPathsCursor {
    const std::int32_t* pos;
    const std::int32_t* end;
};

// One decoded record's path: its compacted words.
struct RecordedPathView {
    const std::int32_t* words;
    std::uint32_t wordCount;
    std::uint32_t segmentCount;
    std::uint32_t cells;  // the cell word
};

// A path record over a view's words (it borrows them; not to be freed or
// extended).
GfxPath RecordedPathView_path(const RecordedPathView* view);

// Decodes the record at the cursor into the running paint and the view and
// moves the cursor past it. Err_renderBadRecordedPaths (nothing moved) when
// the record runs past the end or announces an empty path.
[[nodiscard]] ErrorNumber RecordedPaths_nextRecord(RecordedPathsCursor* cursor, RecordedPathView* view,
                                                   RecordedPaint* paint);

// Decodes every record, unites their shape bounds into *bounds (the empty
// box {0x7FFFFFFF, 0x7FFFFFFF, -0x80000000, -0x80000000} when none has
// bounds) and writes each record's cell word against it.
[[nodiscard]] ErrorNumber RecordedPaths_finish(EngineContext* ctx, std::int32_t* words, std::uint32_t count,
                                               Rect* bounds);

// A graphic-item node under parent holding the builder's stream, its cell
// words written and its bounds stored in the body; nothing for an empty
// builder. With reset the builder is emptied afterwards.
[[nodiscard]] ErrorNumber RecordedPaths_makeNode(EngineContext* ctx, Umo_Document* document, Umo_Node* parent,
                                                 RecordedPaths* builder, int reset);

// 0 when the two streams of count words hold the same records (cell words
// aside), else 1 (also for a malformed stream).
int RecordedPaths_equal(const std::int32_t* a, const std::int32_t* b, std::uint32_t count);

// The item of a graphic-item body: its first four words are the bounding
// box, then the word count and the stream.
struct RecordedPathsItem {
    RenderItem header;
    const Umo_GraphicItem* body;
};

extern const RenderItemClass RecordedPaths_class;

ErrorNumber RecordedPaths_render(EngineContext* ctx, RenderItem* item, const Rect* visible,
                                 const GfxTransform* transform, const RenderTarget* target,
                                 const RenderSettings* settings, std::uint32_t* reducedQuality);
ErrorNumber RecordedPaths_cost(EngineContext* ctx, RenderItem* item, const Rect* visible,
                               const GfxTransform* transform, const RenderTarget* target,
                               const RenderSettings* settings, std::uint32_t* cost);
ErrorNumber RecordedPaths_bounds(EngineContext* ctx, RenderItem* item, Rect* rect);
