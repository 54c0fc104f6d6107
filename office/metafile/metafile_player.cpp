// The metafile player's core: recognising the data, the object table, saved
// states, paint, shapes, path brackets and clips. Shapes between two flushes
// are packed into one recorded-paths item; a flush happens before text,
// bitmaps and clips, so that paint order stays the picture's.
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "graphics/path.h"
#include "office/metafile/metafile_internal.h"
#include "platform/heap.h"

namespace {

// The document's keywords and engine properties the player emits.
constexpr std::uint16_t k_kwTop = 145;
constexpr std::uint16_t k_kwLeft = 85;
constexpr std::uint16_t k_kwPictureJoin = 201;  // property 129 of the picture group
constexpr std::uint16_t k_kwClipEnd = 205;      // ends the innermost clip
// Only these raster operations of a pattern fill draw: black, pattern copy, white.
constexpr std::uint32_t k_ropBlack = 0x00000042;
constexpr std::uint32_t k_ropPatCopy = 0x00F00021;
constexpr std::uint32_t k_ropWhite = 0x00FF0062;

// Packs the stored red, green, blue, alpha bytes with alpha on top: {255, 0, 0, 255} becomes
// 0xFFFF0000.
std::uint32_t itemColour(const std::uint8_t* c)
{
    return std::uint32_t{c[3]} << 24 | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
}

// The colour value has red in its lowest byte, so 0x000000FF gives {255, 0, 0, 255}. Its top byte
// is dropped and alpha is set to 255, so itemColour of a colour set here can't be 0, the value
// applyPaint uses for no paint.
void setColour(std::uint8_t* out, std::uint32_t colorref)
{
    out[0] = static_cast<std::uint8_t>(colorref);
    out[1] = static_cast<std::uint8_t>(colorref >> 8);
    out[2] = static_cast<std::uint8_t>(colorref >> 16);
    out[3] = 255;
}

// Gives GfxPath_free the untyped signature that Metafile_appendOwnedStyle takes for its free
// function.
void freePath(void* p)
{
    GfxPath_free(static_cast<GfxPath*>(p));
}

// The entry for a new object: index -1 takes the first free one.
ErrorNumber claimSlot(MetafileContext* m, std::int32_t index, bool mustBeFree, MetafileObject** out)
{
    *out = nullptr;
    if (index == -1) {
        for (std::int32_t i = 0; i < m->objectCount; ++i)
            if (m->objects[i].kind == MetafileObject_free) {
                *out = &m->objects[i];
                // The entry still reads as free until the caller sets its kind, so that has to
                // happen before another slot is claimed.
                return Err_none;
            }
        return Err_metaNoFreeObject;
    }
    if (index < 0 || index >= m->objectCount)
        return Err_metaBadObjectIndex;
    MetafileObject* o = &m->objects[index];
    // Brushes and fonts refuse an entry in use, while pens, regions and other objects may replace
    // what is there.
    if (mustBeFree && o->kind != MetafileObject_free)
        return Err_metaBadObjectIndex;
    // An entry overwritten in place lets go of what it held.
    if (m->s.pen == o)
        m->s.pen = nullptr;
    if (m->s.brush == o)
        m->s.brush = nullptr;
    if (m->s.font == o)
        m->s.font = nullptr;
    // Saved states are not searched here, so after a replacement they may point at an object of
    // another kind; applyPaint therefore checks the kind before it uses a pen or brush.
    Heap_free(o->face);
    *o = MetafileObject{};
    *out = o;
    return Err_none;
}

// Records the pending path (outside a bracket) and sets the paint for what
// follows.
ErrorNumber applyPaint(MetafileContext* m, bool fill)
{
    const MetafileObject* pen = m->s.pen;
    const MetafileObject* brush = m->s.brush;
    // A pen of style 5 or without a positive width strokes nothing, and a brush of style 1 fills
    // nothing. The kind test matters after a restore: a pen entry deleted since the save may have
    // been reused for a brush.
    bool penCounts = pen != nullptr && pen->kind == MetafileObject_pen && pen->style != 5 && pen->width > 0;
    bool fillCounts = fill && brush != nullptr && brush->kind == MetafileObject_brush && brush->style != 1;
    // The pending path belongs to the old paint, so it must be recorded before the paint words
    // below change. Inside a bracket the current path is the bracket's own and stays where it is.
    if (m->path != nullptr && !m->inBracket) {
        ErrorNumber e = RecordedPaths_addPath(&m->builder, m->path, &m->paint);
        // The path is let go before the error is looked at, so a failed recording neither leaks it
        // nor leaves a stale pointer for Metafile_end.
        GfxPath_free(m->path);
        m->path = nullptr;
        ERR_TRY(e);
    }
    // Zero stands for no fill or no stroke. The fill rule and width words keep their earlier
    // values when their paint is off.
    m->paint.words[RecordedPaint_fill] = fillCounts ? itemColour(brush->colour) : 0;
    m->paint.words[RecordedPaint_stroke] = penCounts ? itemColour(pen->colour) : 0;
    if (fillCounts)
        m->paint.words[RecordedPaint_fillRule] = m->s.fillRule == Metafile_fillAlternate ? 1 : 0;
    if (penCounts)
        m->paint.words[RecordedPaint_width] = static_cast<std::uint32_t>(pen->width);
    return Err_none;
}

// Outside a bracket each shape gets a path of its own, and the one before it is recorded with its
// own paint. Inside a bracket this does nothing, so the shape's points are added to the bracket
// path and the paint is left for fillPath or strokePath to choose.
ErrorNumber beginShape(MetafileContext* m, bool fill, bool fromCurrent)
{
    if (m->inBracket)
        return Err_none;
    ERR_TRY(applyPaint(m, fill));
    // applyPaint has just cleared m->path, so the new path overwrites no live pointer.
    ERR_TRY(GfxPath_create(&m->path, 0x10000));
    if (fromCurrent)
        return GfxPath_moveTo(m->path, m->current[0], m->current[1]);
    return Err_none;
}

// The current path, made when missing (a bracket's figure after endPath).
ErrorNumber currentPath(MetafileContext* m, GfxPath** out)
{
    if (m->path == nullptr)
        ERR_TRY(GfxPath_create(&m->path, 0x10000));
    *out = m->path;
    return Err_none;
}

// A segment from the current position needs a current point in the path: a
// new path, or one whose figure was just closed, starts at the position.
ErrorNumber startAtCurrent(MetafileContext* m, GfxPath** out)
{
    ERR_TRY(currentPath(m, out));
    // Inside a bracket beginShape adds no starting point, so this is where a line or curve gets
    // one.
    if ((*out)->state == GfxPathState_empty)
        return GfxPath_moveTo(*out, m->current[0], m->current[1]);
    return Err_none;
}

// Adds n x,y pairs after mapping them. A separate run starts a figure at its first point and
// leaves the current position alone; a continued run draws a line to its first point as well and
// carries the position along.
ErrorNumber addPoints(MetafileContext* m, std::uint32_t n, const std::int32_t* points, bool continued)
{
    GfxPath* path = nullptr;
    ERR_TRY(currentPath(m, &path));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t p[2];
        Metafile_map(m, points[2 * i], points[2 * i + 1], p);
        if (i == 0 && !continued) {
            ERR_TRY(GfxPath_moveTo(path, p[0], p[1]));
            continue;
        }
        // A continued run starts from the current position.
        if (i == 0)
            ERR_TRY(startAtCurrent(m, &path));
        ERR_TRY(GfxPath_lineTo(path, p[0], p[1]));
        // The position follows each point added, so if a later point fails it still matches the
        // end of what is in the path.
        if (continued) {
            m->current[0] = p[0];
            m->current[1] = p[1];
        }
    }
    return Err_none;
}

// Goes round from a by way of (a.x, b.y), b and (b.x, a.y): with a = (0,0) and b = (10,5) the
// corners are (0,0), (0,5), (10,5), (10,0). The corners are taken as already mapped, and the
// direction turns round if one axis is flipped.
ErrorNumber addRect(GfxPath* path, const std::int32_t* a, const std::int32_t* b)
{
    ERR_TRY(GfxPath_moveTo(path, a[0], a[1]));
    ERR_TRY(GfxPath_lineTo(path, a[0], b[1]));
    ERR_TRY(GfxPath_lineTo(path, b[0], b[1]));
    ERR_TRY(GfxPath_lineTo(path, b[0], a[1]));
    return GfxPath_close(path);
}

ErrorNumber appendPosition(MetafileContext* m)
{
    if (m->positionEmitted)
        return Err_none;
    ERR_TRY(Metafile_appendStyle(m, UmoProp_position, UmoType_pair, 0, 0));
    // Set after the style has been made, so a failed attempt is tried again by the next flush or
    // clip.
    m->positionEmitted = true;
    return Err_none;
}

// The bracket path's copy becomes the current path.
ErrorNumber takeBracketCopy(MetafileContext* m)
{
    if (m->bracket == nullptr)
        return Err_none;
    GfxPath* copy = nullptr;
    // A clone leaves the bracket path in place, so the same path can be filled, then stroked, then
    // used as a clip. The copy is merely pending: the next flush or paint change records it, with
    // the paint the caller has just set.
    ERR_TRY(GfxPath_clone(m->bracket, &copy));
    if (m->path != m->bracket)
        GfxPath_free(m->path);
    m->path = copy;
    return Err_none;
}

// Takes over the path whatever the outcome: it is freed here if the steps before the node fail,
// and by Metafile_appendOwnedStyle if the node can't be made. Callers must not touch it
// afterwards.
ErrorNumber appendClip(MetafileContext* m, GfxPath* path)
{
    // Shapes drawn so far must come before the clip in the group, or they would be clipped too.
    ErrorNumber e = Metafile_flush(m);
    if (e == Err_none)
        e = appendPosition(m);
    if (e != Err_none) {
        GfxPath_free(path);
        return e;
    }
    ERR_TRY(Metafile_appendOwnedStyle(m, m->group, UmoProp_clipPath, UmoType_clipPath, path, 0, freePath));
    // Metafile_restoreState appends one clip end for each clip counted here, so the count goes up
    // only when the clip is really in the document.
    ++m->s.clipCount;
    return Err_none;
}

// Initial values of the saved part and the last-emitted text style.
void initState(MetafileContext* m)
{
    MetafileState& s = m->s;
    setColour(s.textColour, 0);
    s.fillRule = Metafile_fillAlternate;
    s.mapMode = 1;
    s.windowExt[0] = s.windowExt[1] = 1;
    s.viewportExt[0] = s.viewportExt[1] = 32;
    GfxTransform_setIdentity(&s.world);
    GfxTransform_setIdentity(&s.combined);
    // Scales are 16.16 fixed point, so 0x10000 is 1: a pen of width 3 stays 3 until the scale
    // changes.
    s.unitScale = 0x10000;
    setColour(m->last.colour, 0);
    m->last.style = 85;
    m->last.weight = 999;
    m->last.decoration = 85;
}

}  // namespace

// ---------------------------------------------------------------------------
// Emitting

ErrorNumber Metafile_appendStyle(MetafileContext* m, std::uint32_t id, std::uint16_t type, std::intptr_t a,
                                 std::intptr_t b)
{
    Umo_PropertyValue value{id, type, 0, {a, b}};
    // Each style goes in as the group's last child, so the order of calls is the order in the
    // document.
    return Umo_Node_createStyle(m->document, m->group, Umo_Insert_lastChild, nullptr, &value);
}

// Owns data from the moment it is called: on failure freeData is run here, on success the node
// holds the pointer. The caller frees it in neither case.
ErrorNumber Metafile_appendOwnedStyle(MetafileContext* m, Umo_Node* parent, std::uint32_t id, std::uint16_t type,
                                      void* data, std::intptr_t b, void (*freeData)(void*))
{
    // The node is made without its data, which it owns once set: a node that
    // fails to be made frees nothing of the caller's.
    Umo_PropertyValue value{id, type, 0, {0, b}};
    Umo_Node* made = nullptr;
    ErrorNumber e = Umo_Node_createStyle(m->document, parent, Umo_Insert_lastChild, &made, &value);
    const Umo_NodeRef node(made, Umo_NodeReleaser{m->document});
    if (e != Err_none) {
        freeData(data);
        return e;
    }
    // The node is already in the document, so its payload is changed under the write lock. The
    // guard is declared after the node reference and is therefore destroyed before it.
    Umo_WriteLockGuard lock;
    lock.lockWait(m->document);
    Umo_Node_propertyPayload(node.get())->data[0] = reinterpret_cast<std::intptr_t>(data);
    return Err_none;
}

// The shape and clip code passes its picture coordinates through here, so the combined transform
// must be up to date before a shape is drawn. The result may be written straight into the current
// position, as Metafile_moveTo does.
void Metafile_map(const MetafileContext* m, std::int32_t x, std::int32_t y, std::int32_t out[2])
{
    GfxPoint p = GfxTransform_applyPoint(x, y, &m->s.combined);
    out[0] = p.x;
    out[1] = p.y;
}

// Hands out the next n bytes and moves the cursor past them, or returns null and leaves the cursor
// where it was when fewer remain.
const std::uint8_t* Metafile_take(MetafileContext* m, std::uint32_t n)
{
    // The sum is made in 64 bits so that a huge n can't wrap: with 98 bytes used of 100, n =
    // 0xFFFFFFFF is refused, while n = 2 takes exactly the rest.
    std::uint64_t used = static_cast<std::uint64_t>(m->cursor - m->data);
    if (used + n > m->length)
        return nullptr;
    const std::uint8_t* p = m->cursor;
    m->cursor += n;
    return p;
}

// ---------------------------------------------------------------------------
// Recognising the data

bool Metafile_isWmfHeader(const std::uint8_t* p)
{
    // Reads 18 bytes, so a caller must have checked that many from p on. The length limits in
    // Metafile_play are each prefix plus these 18: 22 + 18 = 40, 8 + 18 = 26, 16 + 18 = 34.
    return Metafile_u16(p) == 1 && Metafile_u16(p + 2) == 9 && Metafile_u16(p + 16) == 0 &&
           Metafile_u32(p + 12) >= 5;
}

// Tries the known layouts in turn, the ones with a signature first, and hands the context to the
// matching player. The group node is made before the data is recognised, so the unknown case has
// to release it too.
ErrorNumber Metafile_play(EngineContext* ctx, const std::uint8_t* data, std::uint32_t length, Umo_Document* document,
                          Umo_Node* parent, const std::int32_t output[4], const std::int32_t* window, int keepAspect,
                          MetafileRuleCallback rule, void* ruleData)
{
    // Without data the length is 0, so every test below fails before it reads a byte and the call
    // ends as an unknown format.
    if (data == nullptr)
        length = 0;
    MetafileContext m{};
    ERR_TRY(Umo_Node_create(document, parent, Umo_Insert_lastChild, 0, &m.group));
    m.ctx = ctx;
    m.data = data;
    m.cursor = data;
    m.length = length;
    m.document = document;
    m.rule = rule;
    m.ruleData = ruleData;
    initState(&m);
    static constexpr std::int32_t k_defaultBounds[4] = {0, 0, 1000, 1000};
    std::memcpy(m.s.bounds, window != nullptr ? window : k_defaultBounds, sizeof m.s.bounds);
    std::memcpy(m.s.output, output, sizeof m.s.output);
    m.s.keepAspect = keepAspect;
    RecordedPaths_init(&m.builder);
    // The starting paint is the builder's own, so words that applyPaint leaves alone hold the
    // builder's defaults.
    m.paint = m.builder.paint;

    const std::uint8_t* p = data;
    // The second argument tells the player whether the bounds are the default ones rather than a
    // window given by the caller.
    if (length >= 88 && Metafile_u32(p + 40) == 0x464D4520)
        return Metafile_playEmf(&m, window == nullptr);
    if (length >= 40 && Metafile_u32(p) == 0x9AC6CDD7 && Metafile_isWmfHeader(p + 22)) {
        // The eleventh word of the prefix is the exclusive or of the ten before it, so combining
        // all eleven gives 0 for an intact prefix. On a mismatch the tests below fail as well,
        // because the key can't pass for one of their small leading values.
        std::uint16_t sum = 0;
        for (int i = 0; i < 11; ++i)
            sum ^= Metafile_u16(p + 2 * i);
        if (sum == 0) {
            (void)Metafile_take(&m, 22);
            // The box in the prefix replaces the caller's window as well as the default bounds.
            m.s.bounds[0] = Metafile_i16(p + 6);
            m.s.bounds[1] = Metafile_i16(p + 8);
            m.s.bounds[2] = Metafile_i16(p + 10);
            m.s.bounds[3] = Metafile_i16(p + 12);
            return Metafile_playWmf(&m);
        }
    }
    // An 8-byte prefix with a small mode and two positive 16-bit extents. A bare header can begin
    // with such values too, so it is the header test at offset 8 that tells the two apart.
    if (length >= 26 && Metafile_u16(p) < 9 && Metafile_i16(p + 2) >= 1 && Metafile_i16(p + 4) >= 1 &&
        Metafile_isWmfHeader(p + 8)) {
        (void)Metafile_take(&m, 8);
        m.s.bounds[0] = m.s.bounds[1] = 0;
        m.s.bounds[2] = Metafile_i16(p + 2);
        m.s.bounds[3] = Metafile_i16(p + 4);
        return Metafile_playWmf(&m);
    }
    // The same kind of prefix with 32-bit fields, which makes it 16 bytes long.
    if (length >= 34 && Metafile_u32(p) < 9 && Metafile_i32(p + 4) > 0 && Metafile_i32(p + 8) > 0 &&
        Metafile_isWmfHeader(p + 16)) {
        (void)Metafile_take(&m, 16);
        m.s.bounds[0] = m.s.bounds[1] = 0;
        m.s.bounds[2] = Metafile_i32(p + 4);
        m.s.bounds[3] = Metafile_i32(p + 8);
        return Metafile_playWmf(&m);
    }
    // A bare header says nothing about size, so the caller's window or the default bounds stay in
    // force.
    if (length >= 18 && Metafile_isWmfHeader(p))
        return Metafile_playWmf(&m);
    // No player has taken the context on this route, so the group reference and the builder are
    // released here.
    Metafile_end(&m);
    return Err_metaUnknownFormat;
}

// ---------------------------------------------------------------------------
// Begin and end

ErrorNumber Metafile_begin(MetafileContext* m, std::int32_t count)
{
    // A larger count is cut down rather than refused; objects whose index lies past the end then
    // fail one by one in claimSlot. A count of zero or less leaves the table empty.
    if (count > Metafile_maxObjects)
        count = Metafile_maxObjects;
    if (count > 0) {
        // The entries come zeroed, and claimSlot depends on a zeroed entry reading as free.
        m->objects = static_cast<MetafileObject*>(Heap_calloc(static_cast<std::size_t>(count), sizeof(MetafileObject)));
        if (m->objects == nullptr)
            return Err_outOfMemory;
        m->objectCount = count;
    }
    ErrorNumber e = Metafile_appendStyle(m, UmoProp_verticalAlign, k_kwTop, 0, 0);
    if (e == Err_none)
        e = Metafile_appendStyle(m, UmoProp_textAlign, k_kwLeft, 0, 0);
    if (e == Err_none)
        e = Metafile_appendStyle(m, UmoProp_engine129, k_kwPictureJoin, 0, 0);
    // Only four colour bytes are copied into the wider integer, so it has to start at 0 for the
    // rest to be defined. The colour is the one initState noted as last emitted, which keeps that
    // note true.
    std::intptr_t colour = 0;
    std::memcpy(&colour, m->last.colour, 4);
    if (e == Err_none)
        e = Metafile_appendStyle(m, UmoProp_color, UmoType_colour, colour, 0);
    if (e == Err_none)
        e = Metafile_appendStyle(m, UmoProp_engine127, UmoType_colour, colour, 0);
    // The count is cleared along with the table so that Metafile_end, which still has to release
    // everything else, doesn't walk freed entries.
    if (e != Err_none) {
        Heap_free(m->objects);
        m->objects = nullptr;
        m->objectCount = 0;
    }
    return e;
}

void Metafile_end(MetafileContext* m)
{
    // Metafile_restoreState removes its block even when it can't emit the clip ends, so this loop
    // comes to an end and its errors can be ignored.
    while (m->s.link != nullptr)
        (void)Metafile_restoreState(m, -1);
    // An open bracket has both pointers on one path, which must be freed once. A path still
    // pending here is dropped unrecorded, so flush first if it is to be drawn.
    if (m->path != m->bracket)
        GfxPath_free(m->path);
    m->path = nullptr;
    GfxPath_free(m->bracket);
    m->bracket = nullptr;
    Heap_free(m->last.face);
    m->last.face = nullptr;
    for (std::int32_t i = 0; i < m->objectCount; ++i)
        Heap_free(m->objects[i].face);
    Heap_free(m->objects);
    m->objects = nullptr;
    m->objectCount = 0;
    RecordedPaths_free(&m->builder);
    Umo_Node_release(m->document, m->group);
    m->group = nullptr;
}

// ---------------------------------------------------------------------------
// State values and objects

void Metafile_setTextColour(MetafileContext* m, std::uint32_t colorref)
{
    setColour(m->s.textColour, colorref);
}

// Mode 1 is alternate and 2 is winding; another value reports an error and keeps the rule in
// force. The rule reaches the paint at the next filled shape, so a path already pending keeps its
// own.
ErrorNumber Metafile_setPolyFillMode(MetafileContext* m, std::uint32_t mode)
{
    if (mode == 1)
        m->s.fillRule = Metafile_fillAlternate;
    else if (mode == 2)
        m->s.fillRule = Metafile_fillWinding;
    else
        return Err_metaBadFillMode;
    return Err_none;
}

ErrorNumber Metafile_createPen(MetafileContext* m, std::int32_t index, std::uint32_t style, std::int32_t width,
                               std::uint32_t colorref)
{
    MetafileObject* o = nullptr;
    ERR_TRY(claimSlot(m, index, false, &o));
    o->kind = MetafileObject_pen;
    // Styles 0 to 6 are kept and larger ones become 0. Style 5 is the one that applyPaint doesn't
    // draw.
    o->style = style < 7 ? style : 0;
    // A width of 0 is the thinnest pen: one picture unit.
    std::int64_t w = static_cast<std::int64_t>(m->s.unitScale) * (width == 0 ? 1 : width) >> 16;
    // The product was scaled in 64 bits: at scale 0x18000, which is 1.5, a width of 3 gives
    // 0x48000 >> 16 = 4. Results too big for the field are capped.
    if (w > INT32_MAX)
        w = INT32_MAX;
    // A thin pen may scale down to 0, which applyPaint would take for no pen: width 1 at scale
    // 0x4000 gives 0 and is raised to 1.
    o->width = w == 0 ? 1 : static_cast<std::int32_t>(w);
    setColour(o->colour, colorref);
    return Err_none;
}

ErrorNumber Metafile_createBrush(MetafileContext* m, std::int32_t index, std::uint32_t style, std::uint32_t colorref,
                                 std::uint32_t hatch)
{
    // Checked before a slot is claimed, so a bad style leaves the table as it was.
    if (style > 2)
        return Err_metaBadBrushStyle;
    MetafileObject* o = nullptr;
    ERR_TRY(claimSlot(m, index, true, &o));
    o->kind = MetafileObject_brush;
    o->style = style;
    setColour(o->colour, colorref);
    o->hatch = hatch;
    return Err_none;
}

ErrorNumber Metafile_createFont(MetafileContext* m, std::int32_t index, const char16_t* face, std::uint32_t faceLength,
                                std::int32_t height, std::int32_t weight, int italic, int underline, int,
                                std::uint32_t charset, std::int32_t escapement)
{
    // The face is copied before the slot is claimed, so running out of memory changes no entry.
    // faceLength counts characters without the terminator, which is added here.
    auto* copy = static_cast<char16_t*>(Heap_alloc((faceLength + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, face, faceLength * sizeof(char16_t));
    copy[faceLength] = 0;
    MetafileObject* o = nullptr;
    ErrorNumber e = claimSlot(m, index, true, &o);
    if (e != Err_none) {
        Heap_free(copy);
        return e;
    }
    o->kind = MetafileObject_font;
    // The entry now owns the copy, which is freed when the entry is replaced or deleted, or by
    // Metafile_end.
    o->face = copy;
    o->faceLength = faceLength;
    // The height keeps its sign through the scaling: -12 at scale 0x20000 gives -24.
    std::int64_t size = static_cast<std::int64_t>(height) * m->s.unitScale >> 16;
    o->size = size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
    o->weight = weight;
    o->italic = italic != 0 ? UmoKw_italic : 0;
    o->underline = underline != 0 ? UmoKw_underline : 0;
    o->charset = charset;
    o->escapement = escapement;
    return Err_none;
}

ErrorNumber Metafile_createRegion(MetafileContext* m, std::int32_t index)
{
    MetafileObject* o = nullptr;
    ERR_TRY(claimSlot(m, index, false, &o));
    // The entry is held so that automatic numbering passes over it; selecting it changes nothing.
    o->kind = MetafileObject_region;
    return Err_none;
}

ErrorNumber Metafile_createOther(MetafileContext* m, std::int32_t index)
{
    MetafileObject* o = nullptr;
    ERR_TRY(claimSlot(m, index, false, &o));
    o->kind = MetafileObject_other;
    return Err_none;
}

void Metafile_selectObject(MetafileContext* m, std::uint32_t index)
{
    // Adding 1 gives the number whose top bit marks a stock object: index 0x7FFFFFFF becomes
    // 0x80000000, stock number 0. Index 0xFFFFFFFF wraps to 0, counts as a table index and is
    // turned away by the range check below.
    std::uint32_t stock = index + 1;
    if ((stock & 0x80000000u) != 0) {
        MetafileState& s = m->s;
        std::uint32_t n = stock & 0xFF;
        static constexpr std::uint8_t k_greys[5] = {255, 185, 175, 170, 0};
        if (n <= 4) {
            // Stock objects are built inside the state and selected by a pointer into that same
            // state. Any copy of the state therefore needs rebaseStock.
            s.stockBrush = MetafileObject{};
            s.stockBrush.kind = MetafileObject_brush;
            s.stockBrush.colour[0] = s.stockBrush.colour[1] = s.stockBrush.colour[2] = k_greys[n];
            s.stockBrush.colour[3] = 255;
            s.brush = &s.stockBrush;
        } else if (n == 5) {
            s.brush = nullptr;
        } else if (n == 6 || n == 7) {
            s.stockPen = MetafileObject{};
            s.stockPen.kind = MetafileObject_pen;
            s.stockPen.width = s.unitScale >> 16;
            std::uint8_t v = n == 6 ? 255 : 0;
            s.stockPen.colour[0] = s.stockPen.colour[1] = s.stockPen.colour[2] = v;
            s.stockPen.colour[3] = 255;
            s.pen = &s.stockPen;
        } else if (n == 8) {
            s.pen = nullptr;
        }
        return;
    }
    // An index out of range is ignored here, whereas Metafile_deleteObject reports it.
    if (index >= static_cast<std::uint32_t>(m->objectCount))
        return;
    MetafileObject* o = &m->objects[index];
    // The kind decides which selection changes; free, region and other entries leave all three
    // alone.
    if (o->kind == MetafileObject_pen)
        m->s.pen = o;
    else if (o->kind == MetafileObject_brush)
        m->s.brush = o;
    else if (o->kind == MetafileObject_font)
        m->s.font = o;
}

ErrorNumber Metafile_deleteObject(MetafileContext* m, std::uint32_t index)
{
    if (index >= static_cast<std::uint32_t>(m->objectCount))
        return Err_metaBadObjectIndex;
    MetafileObject* o = &m->objects[index];
    // The current selections are cleared first, as they would otherwise pick up whatever object is
    // put in this entry next.
    if (m->s.pen == o)
        m->s.pen = nullptr;
    if (m->s.brush == o)
        m->s.brush = nullptr;
    if (m->s.font == o)
        m->s.font = nullptr;
    // Saved states may still point at the entry: they see a free entry,
    // which paints nothing.
    Heap_free(o->face);
    *o = MetafileObject{};
    return Err_none;
}

// ---------------------------------------------------------------------------
// Saved states

namespace {

// Stock entries live inside the state: a restored state's pointers to the
// saved copy's stock entries are turned back to the context's own.
void rebaseStock(MetafileState* to, const MetafileState* from)
{
    // Without this a saved state would go on using the live stock pen, and the next stock
    // selection would change it; after a restore the pointer would lead into the freed block.
    if (to->pen == &from->stockPen)
        to->pen = &to->stockPen;
    if (to->brush == &from->stockBrush)
        to->brush = &to->stockBrush;
}

}  // namespace

ErrorNumber Metafile_saveState(MetafileContext* m)
{
    if (m->savedDepth >= Metafile_maxSavedStates)
        return Err_metaTooManyStates;
    auto* block = static_cast<MetafileSavedState*>(Heap_alloc(sizeof(MetafileSavedState)));
    if (block == nullptr)
        return Err_outOfMemory;
    // The copy includes the old link, so the blocks form a chain with the newest first. The
    // current position, the paint and the paths are outside the state and are not saved.
    block->state = m->s;
    rebaseStock(&block->state, &m->s);
    // Clips opened so far belong to the saved level. Counting from 0 lets the matching restore end
    // just those opened after the save; the older count comes back with the state.
    m->s.clipCount = 0;
    m->s.link = block;
    ++m->savedDepth;
    return Err_none;
}

// The level argument is ignored: one call goes back exactly one saved state.
ErrorNumber Metafile_restoreState(MetafileContext* m, std::int32_t)
{
    MetafileSavedState* block = m->s.link;
    if (block == nullptr)
        return Err_metaNoSavedState;
    ErrorNumber e = Err_none;
    if (m->s.clipCount > 0) {
        // Shapes still pending were drawn under these clips, so they must be in the document
        // before the clip ends.
        e = Metafile_flush(m);
        for (std::int32_t i = 0; e == Err_none && i < m->s.clipCount; ++i)
            e = Metafile_appendStyle(m, UmoProp_clipPath, k_kwClipEnd, 0, 0);
    }
    // The state is taken back even after an error above, so depth and chain stay in step. This
    // also brings back the link to the next older block and that level's clip count.
    m->s = block->state;
    rebaseStock(&m->s, &block->state);
    Heap_free(block);
    --m->savedDepth;
    return e;
}

// ---------------------------------------------------------------------------
// Shapes

ErrorNumber Metafile_moveTo(MetafileContext* m, std::int32_t x, std::int32_t y)
{
    // The position is stored after mapping, so a later change of the transform doesn't move it.
    Metafile_map(m, x, y, m->current);
    // Outside a bracket this records the pending path but starts none; the next line or curve
    // begins its own path at the position.
    ERR_TRY(applyPaint(m, false));
    if (m->inBracket)
        return GfxPath_moveTo(m->bracket, m->current[0], m->current[1]);
    return Err_none;
}

ErrorNumber Metafile_lineTo(MetafileContext* m, std::int32_t x, std::int32_t y)
{
    ERR_TRY(beginShape(m, false, true));
    std::int32_t p[2];
    Metafile_map(m, x, y, p);
    GfxPath* path = nullptr;
    // Outside a bracket beginShape has already started the path at the position; inside one, the
    // start is added here if the path has no current point.
    ERR_TRY(startAtCurrent(m, &path));
    ERR_TRY(GfxPath_lineTo(path, p[0], p[1]));
    m->current[0] = p[0];
    m->current[1] = p[1];
    return Err_none;
}

ErrorNumber Metafile_bezierTo(MetafileContext* m, const std::int32_t* points)
{
    ERR_TRY(beginShape(m, false, true));
    // Two control points and the end point. The position moves to the end point, p[4] and p[5],
    // once the curve has been added.
    std::int32_t p[6];
    for (int i = 0; i < 3; ++i)
        Metafile_map(m, points[2 * i], points[2 * i + 1], p + 2 * i);
    GfxPath* path = nullptr;
    ERR_TRY(startAtCurrent(m, &path));
    ERR_TRY(GfxPath_curveTo(path, p[0], p[1], p[2], p[3], p[4], p[5]));
    m->current[0] = p[4];
    m->current[1] = p[5];
    return Err_none;
}

ErrorNumber Metafile_polyBezier(MetafileContext* m, std::uint32_t n, const std::int32_t* points)
{
    if (n < 4)
        return Err_none;
    ERR_TRY(beginShape(m, false, false));
    GfxPath* path = nullptr;
    ERR_TRY(currentPath(m, &path));
    std::int32_t p[6];
    Metafile_map(m, points[0], points[1], p);
    ERR_TRY(GfxPath_moveTo(path, p[0], p[1]));
    // After the start point each curve takes three more, and a remainder is dropped: with n = 6
    // the first curve uses points 1 to 3, and points 4 and 5 go unused.
    for (std::uint32_t i = 1; i + 3 <= n; i += 3) {
        for (int k = 0; k < 3; ++k)
            Metafile_map(m, points[2 * (i + k)], points[2 * (i + k) + 1], p + 2 * k);
        ERR_TRY(GfxPath_curveTo(path, p[0], p[1], p[2], p[3], p[4], p[5]));
    }
    return Err_none;
}

ErrorNumber Metafile_polyline(MetafileContext* m, std::uint32_t n, const std::int32_t* points, int continued)
{
    // Runs even for an empty run, so the path before it is recorded all the same.
    ERR_TRY(beginShape(m, false, continued != 0));
    if (n == 0)
        return Err_none;
    return addPoints(m, n, points, continued != 0);
}

ErrorNumber Metafile_polygon(MetafileContext* m, std::uint32_t n, const std::int32_t* points)
{
    if (n < 2)
        return Err_none;
    ERR_TRY(beginShape(m, true, false));
    // Closing the path draws the last edge, so a repeated first point is left out: a square given
    // as five points adds four.
    if (n > 2 && points[0] == points[2 * (n - 1)] && points[1] == points[2 * (n - 1) + 1])
        --n;
    ERR_TRY(addPoints(m, n, points, false));
    return GfxPath_close(m->path);
}

ErrorNumber Metafile_polyPolygon(MetafileContext* m, std::uint32_t count, const std::uint32_t* counts,
                                 const std::int32_t* points)
{
    // All rings go into one path, so the fill rule decides where they overlap, for instance
    // whether an inner ring is a hole.
    ERR_TRY(beginShape(m, true, false));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t k = counts[i];
        const std::int32_t* p = points;
        // Moves on by the full count before k is reduced, or the next ring would start one point
        // early. The caller must supply as many points as the counts add up to.
        points += 2 * static_cast<std::size_t>(k);
        if (k > 2 && p[0] == p[2 * (k - 1)] && p[1] == p[2 * (k - 1) + 1])
            --k;
        // A ring needs three points after the repeated one is dropped: counts of 3 with equal ends
        // leave 2 and the ring is skipped.
        if (k > 2) {
            ERR_TRY(addPoints(m, k, p, false));
            ERR_TRY(GfxPath_close(m->path));
        }
    }
    return Err_none;
}

ErrorNumber Metafile_rectangle(MetafileContext* m, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    ERR_TRY(beginShape(m, true, false));
    std::int32_t a[2], b[2];
    Metafile_map(m, x0, y0, a);
    Metafile_map(m, x1, y1, b);
    // The position moves to the mapped first corner, so a line that follows starts there.
    m->current[0] = a[0];
    m->current[1] = a[1];
    GfxPath* path = nullptr;
    ERR_TRY(currentPath(m, &path));
    return addRect(path, a, b);
}

ErrorNumber Metafile_ellipse(MetafileContext* m, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    ERR_TRY(beginShape(m, true, false));
    std::int32_t a[2], b[2];
    Metafile_map(m, x0, y0, a);
    Metafile_map(m, x1, y1, b);
    m->current[0] = a[0];
    m->current[1] = a[1];
    // The corners may come in either order and the transform may flip an axis, so the box is
    // sorted after mapping.
    GfxRect box{a[0] < b[0] ? a[0] : b[0], a[1] < b[1] ? a[1] : b[1], a[0] < b[0] ? b[0] : a[0],
                a[1] < b[1] ? b[1] : a[1]};
    // An ellipse less than 3 units wide or high after mapping adds nothing: 0 to 2 is skipped, 0
    // to 3 is drawn. The 64-bit difference can't overflow for corners far apart.
    if (static_cast<std::int64_t>(box.x1) - box.x0 < 3 || static_cast<std::int64_t>(box.y1) - box.y0 < 3)
        return Err_none;
    GfxPath* path = nullptr;
    ERR_TRY(currentPath(m, &path));
    // The arc starts and ends at the same point, which asks for the whole way round.
    ERR_TRY(GfxPath_addArc(path, &box, a[0], a[1], a[0], a[1]));
    return GfxPath_close(path);
}

ErrorNumber Metafile_pie(MetafileContext* m, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
                         std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    if (l == r || t == b)
        return Err_none;
    std::int32_t cx = static_cast<std::int32_t>((static_cast<std::int64_t>(l) + r) / 2);
    std::int32_t cy = static_cast<std::int32_t>((static_cast<std::int64_t>(t) + b) / 2);
    // A point on the centre gives no direction for its side of the slice. This is tested before
    // beginShape, so a degenerate pie leaves the pending path and the paint alone.
    if ((x1 == cx && y1 == cy) || (x2 == cx && y2 == cy))
        return Err_none;
    ERR_TRY(beginShape(m, true, false));
    std::int32_t p0[2], p1[2], s[2], e[2];
    Metafile_map(m, l, t, p0);
    Metafile_map(m, r, b, p1);
    Metafile_map(m, x1, y1, s);
    Metafile_map(m, x2, y2, e);
    GfxRect box{p0[0] < p1[0] ? p0[0] : p1[0], p0[1] < p1[1] ? p0[1] : p1[1], p0[0] < p1[0] ? p1[0] : p0[0],
                p0[1] < p1[1] ? p1[1] : p0[1]};
    GfxPath* path = nullptr;
    ERR_TRY(currentPath(m, &path));
    // The centre is worked out again from the mapped box, because the one above is in picture
    // coordinates.
    std::int32_t mx = static_cast<std::int32_t>((static_cast<std::int64_t>(box.x0) + box.x1) / 2);
    std::int32_t my = static_cast<std::int32_t>((static_cast<std::int64_t>(box.y0) + box.y1) / 2);
    // Starting at the centre lets the close at the end draw the second straight side back to it.
    ERR_TRY(GfxPath_moveTo(path, mx, my));
    ERR_TRY(GfxPath_addArc(path, &box, s[0], s[1], e[0], e[1]));
    return GfxPath_close(path);
}

ErrorNumber Metafile_patBlt(MetafileContext* m, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::uint32_t rop)
{
    // Other operations are skipped without an error, so the picture plays on.
    if (rop != k_ropBlack && rop != k_ropPatCopy && rop != k_ropWhite)
        return Err_none;
    // The rectangle is painted by putting a local pen and brush into the state for a moment. Both
    // must be put back before returning, which is why errors are gathered in e rather than
    // returned at once.
    MetafileObject* oldPen = m->s.pen;
    MetafileObject* oldBrush = m->s.brush;
    MetafileObject pen{};
    pen.kind = MetafileObject_pen;
    // Style 5 keeps applyPaint from stroking an outline.
    pen.style = 5;
    MetafileObject brush{};
    brush.kind = MetafileObject_brush;
    brush.colour[3] = 255;
    // With no brush selected a pattern copy keeps the prepared brush, opaque black, just as the
    // black operation does. A selected brush of style 1 is copied with its style, so it fills
    // nothing.
    if (rop == k_ropPatCopy && oldBrush != nullptr && oldBrush->kind == MetafileObject_brush) {
        brush.style = oldBrush->style;
        std::memcpy(brush.colour, oldBrush->colour, 4);
        brush.hatch = oldBrush->hatch;
    } else if (rop == k_ropWhite) {
        brush.colour[0] = brush.colour[1] = brush.colour[2] = 255;
    }
    m->s.pen = &pen;
    m->s.brush = &brush;
    std::int32_t a[2], b[2];
    Metafile_map(m, x, y, a);
    Metafile_map(m, static_cast<std::int32_t>(static_cast<std::int64_t>(x) + w),
                 static_cast<std::int32_t>(static_cast<std::int64_t>(y) + h), b);
    ErrorNumber e = Err_none;
    if (m->inBracket) {
        e = addRect(m->bracket, a, b);
    } else {
        e = applyPaint(m, true);
        GfxPath* path = nullptr;
        if (e == Err_none)
            e = currentPath(m, &path);
        if (e == Err_none)
            e = addRect(path, a, b);
    }
    // The paint holds the colours by value, so the pending rectangle keeps them after the local
    // brush is gone.
    m->s.pen = oldPen;
    m->s.brush = oldBrush;
    return e;
}

// ---------------------------------------------------------------------------
// Path brackets and clips

ErrorNumber Metafile_beginPath(MetafileContext* m)
{
    if (m->bracket != nullptr) {
        GfxPath_reset(m->bracket);
    } else {
        ERR_TRY(GfxPath_create(&m->bracket, 0x10000));
    }
    // Comes before inBracket is set, since inside a bracket a flush returns without recording
    // anything.
    ERR_TRY(Metafile_flush(m));
    if (m->path != m->bracket)
        GfxPath_free(m->path);
    m->inBracket = true;
    // While the bracket is open both pointers share one path, owned through m->bracket; code that
    // frees m->path has to allow for that.
    m->path = m->bracket;
    return Err_none;
}

void Metafile_endPath(MetafileContext* m)
{
    if (!m->inBracket)
        return;
    m->inBracket = false;
    // Cleared, not freed: the finished path stays in m->bracket until the next beginPath or
    // Metafile_end, ready to be filled, stroked or used as a clip.
    m->path = nullptr;
    GfxPath_trim(m->bracket);
}

ErrorNumber Metafile_closeFigure(MetafileContext* m)
{
    if (!m->inBracket)
        return Err_none;
    return GfxPath_close(m->bracket);
}

ErrorNumber Metafile_fillPath(MetafileContext* m)
{
    if (m->inBracket)
        return Err_none;
    MetafileObject* pen = m->s.pen;
    // The pen is hidden while the paint is chosen so that the path gets no outline, and is put
    // back before the error is checked.
    m->s.pen = nullptr;
    ErrorNumber e = applyPaint(m, true);
    m->s.pen = pen;
    ERR_TRY(e);
    return takeBracketCopy(m);
}

ErrorNumber Metafile_strokePath(MetafileContext* m)
{
    if (m->inBracket)
        return Err_none;
    // Puts earlier shapes into their own item first, so the stroke starts a new one.
    ERR_TRY(Metafile_flush(m));
    ERR_TRY(applyPaint(m, false));
    return takeBracketCopy(m);
}

ErrorNumber Metafile_strokeAndFillPath(MetafileContext* m)
{
    if (m->inBracket)
        return Err_none;
    ERR_TRY(applyPaint(m, true));
    return takeBracketCopy(m);
}

ErrorNumber Metafile_selectClipPath(MetafileContext* m)
{
    if (m->inBracket || m->bracket == nullptr)
        return Err_none;
    GfxPath* copy = nullptr;
    // The clip node owns and later frees its path, so it gets a copy and the bracket path stays
    // usable.
    ERR_TRY(GfxPath_clone(m->bracket, &copy));
    return appendClip(m, copy);
}

ErrorNumber Metafile_intersectClipRect(MetafileContext* m, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                       std::int32_t y1)
{
    std::int32_t a[2], b[2];
    Metafile_map(m, x0, y0, a);
    Metafile_map(m, x1, y1, b);
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    ErrorNumber e = addRect(path, a, b);
    // appendClip hasn't been given the path yet, so it is freed here; after the call below it is
    // no longer this method's.
    if (e != Err_none) {
        GfxPath_free(path);
        return e;
    }
    return appendClip(m, path);
}

ErrorNumber Metafile_flush(MetafileContext* m)
{
    if (m->inBracket)
        return Err_none;
    if (m->path != nullptr) {
        ErrorNumber e = RecordedPaths_addPath(&m->builder, m->path, &m->paint);
        // The path is released whether or not recording worked, and the error is passed on after
        // that.
        if (m->path != m->bracket)
            GfxPath_free(m->path);
        m->path = nullptr;
        ERR_TRY(e);
    }
    // With nothing recorded no item is made, so repeated flushes add no empty nodes.
    if (m->builder.used == 0)
        return Err_none;
    ERR_TRY(appendPosition(m));
    return RecordedPaths_makeNode(m->ctx, m->document, m->group, &m->builder, 1);
}
