// Office drawings rendered into the document: each shape becomes a run of
// style nodes (fill rule, joins, arrowheads, paint mode, colours, position)
// and a path node with its outline, then its shaded faces and its picture;
// groups hand their box, rotation and flips down to their members; turned
// shapes sit in a group node whose transform turns them about their centre.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/umo_gradient.h"
#include "graphics/path.h"
#include "image/image_manager.h"
#include "office/metafile.h"
#include "office/office_art_draw.h"
#include "office/office_art_internal.h"
#include "platform/heap.h"
#include "runtime/inflate.h"
#include "runtime/mathutil.h"

namespace {

// Ids passed to OfficeArt_getProperty. The two "Booleans" entries are packed switch words and must
// be read through applySwitches; the others are read as plain values.
enum : std::uint32_t {
    k_rotation = 4,
    k_pib = 260,
    k_fillType = 384,
    k_fillColor = 385,
    k_fillOpacity = 386,
    k_fillBlip = 390,
    k_fillBooleans = 447,
    k_lineColor = 448,
    k_lineOpacity = 449,
    k_lineWidth = 459,
    k_lineStartArrowhead = 464,
    k_lineEndArrowhead = 465,
    k_lineStartArrowWidth = 466,
    k_lineStartArrowLength = 467,
    k_lineEndArrowWidth = 468,
    k_lineEndArrowLength = 469,
    k_lineBooleans = 511,
    k_hspMaster = 769,
};

// Keywords of the drawing styles.
enum : std::uint32_t {
    k_paintFill = 193,
    k_paintGradient = 194,
    k_paintStroke = 195,
    k_paintFillStroke = 196,
    k_paintGradientStroke = 197,
    k_fillWinding = 198,
    k_fillAlternate = 199,
    k_joinRound = 202,
    k_markerNone = 203,
    k_markerArrow = 204,
    k_kwInline = 39,
    k_kwTop = 145,
    k_kwPictureBox = 173,
};

// Angles are degrees in 16.16 fixed point: 0x168 is 360 and 0x2D is 45, each shifted up by 16
// bits.
constexpr std::int32_t k_fullTurn = 0x1680000;
constexpr std::int32_t k_eighthTurn = 0x2D0000;
// In the scale drawShape converts to, where 914400 EMU become 65536, this is close to 9525 EMU, or
// three quarters of a point.
constexpr std::int32_t k_defaultLineWidth = 683;

// Appends the style as the last child, so the order of calls is the order of the nodes. Callers
// rely on this to put a path's styles ahead of the path itself.
ErrorNumber addStyle(Umo_Document* document, Umo_Node* node, std::uint32_t id, std::uint16_t type, std::intptr_t a,
                     std::intptr_t b = 0)
{
    Umo_PropertyValue value{id, type, 0, {a, b}};
    return Umo_Node_createStyle(document, node, Umo_Insert_lastChild, nullptr, &value);
}

// A keyword travels in the type field of the value, with both data words left at zero.
ErrorNumber addKeyword(Umo_Document* document, Umo_Node* node, std::uint32_t id, std::uint32_t keyword)
{
    return addStyle(document, node, id, static_cast<std::uint16_t>(keyword), 0);
}

// A style whose value is a heap block the node then owns; freed when the
// node cannot be made.
ErrorNumber addOwnedStyle(Umo_Document* document, Umo_Node* node, std::uint32_t id, std::uint16_t type, void* data,
                          void (*freeData)(void*))
{
    // The node is made with empty data and the block is attached only afterwards, so the node
    // never refers to a block that a failed creation has freed. On either outcome the caller has
    // given the block up and must not free it.
    Umo_PropertyValue value{id, type, 0, {0, 0}};
    Umo_Node* made = nullptr;
    ErrorNumber e = Umo_Node_createStyle(document, node, Umo_Insert_lastChild, &made, &value);
    const Umo_NodeRef style(made, Umo_NodeReleaser{document});
    if (e != Err_none) {
        freeData(data);
        return e;
    }
    // The payload is written under the document's write lock. The guard is declared after the node
    // reference, so the lock is released before the reference is dropped.
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    Umo_Node_propertyPayload(style.get())->data[0] = reinterpret_cast<std::intptr_t>(data);
    return Err_none;
}

// Copies the bytes in memory order, so red stays the first byte in memory. Going through an
// unsigned word keeps an alpha of 128 or more from being sign-extended in a wider intptr_t.
std::intptr_t colourWord(const std::uint8_t rgba[4])
{
    std::uint32_t word = 0;
    std::memcpy(&word, rgba, 4);
    return static_cast<std::intptr_t>(word);
}

const OfficeArtProperty* property(const OfficeArtShape* shape, std::uint32_t id)
{
    return OfficeArt_getProperty(id, shape->properties);
}

// Whether the shape type is drawn at all.
bool drawnType(std::uint32_t t)
{
    return t <= 13 || t == 15 || t == 16 || (t >= 19 && t <= 23) || (t >= 32 && t <= 128) ||
           (t >= 130 && t <= 135) || (t >= 176 && t <= 202);
}

// Gives only the starting state of the fill bit. Types 32 to 40, 75 and 201 start unfilled, but
// the switch words of the master or the shape can still turn the fill on.
bool filledByDefault(std::uint32_t t)
{
    return !((t >= 32 && t <= 40) || t == 75 || t == 201);
}

bool lineByDefault(std::uint32_t t)
{
    return t != 75 && t != 201;
}

bool hasArrowheads(std::uint32_t t)
{
    return t == 0 || t == 19 || t == 20 || (t >= 32 && t <= 52) || (t >= 178 && t <= 181);
}

// A switch word: the default bit, then each bit whose use bit is set.
std::uint32_t applySwitches(std::uint32_t bits, const OfficeArtProperty* p)
{
    if (p == nullptr)
        return bits;
    const std::uint32_t use = p->op >> 16;
    return (bits & ~use) | (p->op & use & 0xFFFF);
}

// Opacity is a 16.16 fraction: 0x8000 gives 128. A missing value, 65536 (fully opaque) and
// anything larger give 255, so the shift cannot wrap a full opacity round to 0.
std::uint8_t alphaOf(const OfficeArtProperty* p)
{
    if (p == nullptr)
        return 255;
    return p->op <= 65535 ? static_cast<std::uint8_t>(p->op >> 8) : 255;
}

// Red is in the low byte, then green, then blue. The top byte is dropped and out[3] is left
// untouched, so the caller has to set alpha itself.
void colourOf(std::uint32_t value, std::uint8_t out[4])
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
}

// Finds the shape named as this one's master in the group's own list. The result points into that
// list and is not a copy; null means there is no list, no master id or no match.
const OfficeArtShape* masterOf(const OfficeArtDrawingGroup* group, const OfficeArtShape* shape)
{
    const OfficeArtShapeList* list = group != nullptr ? group->ownShapes : nullptr;
    const OfficeArtProperty* id = property(shape, k_hspMaster);
    if (list == nullptr || id == nullptr)
        return nullptr;
    if (list->entries[0].shapeId == id->op)
        return &list->entries[0];
    // The list holds count + 1 entries: entry 0 stands outside the count, which is why the loop
    // starts at 1 and includes count.
    for (std::uint32_t i = 1; i <= list->count; ++i)
        if (list->entries[i].shapeId == id->op)
            return &list->entries[i];
    return nullptr;
}

// The shape's own value wins whenever it is present, even if it is zero; the master is asked only
// for a property the shape lacks.
const OfficeArtProperty* ownOrMaster(const OfficeArtShape* shape, const OfficeArtShape* master, std::uint32_t id)
{
    const OfficeArtProperty* p = property(shape, id);
    return p == nullptr && master != nullptr ? property(master, id) : p;
}

// Sizes 0, 1 and 2 give multipliers 2, 3 and 5. A missing or out-of-range size counts as the
// middle one, 3.
std::int32_t arrowFactor(const OfficeArtShape* shape, std::uint32_t id)
{
    const OfficeArtProperty* p = property(shape, id);
    const std::uint32_t index = p != nullptr && p->op <= 2 ? p->op : 1;
    static constexpr std::int32_t factors[3] = {2, 3, 5};
    return factors[index];
}

// Kinds 1, 2 and 5 are all drawn with the same arrow marker. The other kinds, a missing property
// and values above 5 give no arrowhead.
bool arrowKind(const OfficeArtShape* shape, std::uint32_t id)
{
    const OfficeArtProperty* p = property(shape, id);
    const std::uint32_t kind = p != nullptr && p->op <= 5 ? p->op : 0;
    return kind == 1 || kind == 2 || kind == 5;
}

void freeGradient(void* g)
{
    Heap_free(g);
}

// The division truncates toward zero, so the sign survives: 370 degrees becomes 10 and -370
// becomes -10. The result always lies strictly between minus and plus one full turn and fits 32
// bits.
std::int32_t reduced(std::int64_t r)
{
    return static_cast<std::int32_t>(r - r / k_fullTurn * k_fullTurn);
}

// The rotation a flipped entry hands on.
std::int32_t handedOn(std::int32_t rho, std::int32_t inherited, std::uint32_t flags)
{
    std::int64_t u = std::int64_t{rho} - inherited;
    if ((flags & OfficeArtShape_flipH) != 0)
        u = std::int64_t{inherited} - rho + k_fullTurn;
    if ((flags & OfficeArtShape_flipV) != 0)
        u = k_fullTurn - u;
    return reduced(u + inherited);
}

// Negates the x or y result of the transform built so far. The mirror line runs through the
// origin, so the box centre must already have been moved there.
void mirror(GfxTransform* t, std::uint32_t flags)
{
    if ((flags & OfficeArtShape_flipH) != 0) {
        t->a = -t->a;
        t->c = -t->c;
        t->tx = -t->tx;
    }
    if ((flags & OfficeArtShape_flipV) != 0) {
        t->b = -t->b;
        t->d = -t->d;
        t->ty = -t->ty;
    }
}

ErrorNumber drawBlipMetafile(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node,
                             OfficeArtBlip* blip, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    // The header and data are read from the blip's content, so the blip has to be loaded before
    // any of the checks below.
    ERR_TRY(OfficeArt_loadBlip(group, blip, 0));
    // The picture header: the uncompressed size, the bounds, the compression.
    if (blip->content == nullptr || blip->contentSize < 34)
        return Err_artBlipMismatch;
    const std::uint8_t* p = blip->content;
    const std::uint32_t size = OfficeArt_read32(p);
    // Each bound takes four bytes in the header, but only its first two are read, as a signed
    // 16-bit value.
    std::int32_t bounds[4];
    for (int i = 0; i < 4; ++i)
        bounds[i] = static_cast<std::int16_t>(OfficeArt_read16(p + 4 + 4 * i));
    const std::int32_t output[4] = {x, y, x + w, y + h};
    const std::uint8_t* data = p + 34;
    std::uint32_t length = blip->contentSize - 34;
    std::uint8_t* inflated = nullptr;
    // A zero at byte 32 marks deflated data. Any other value means the bytes after the header are
    // played as they stand, and the size field is not used.
    if (p[32] == 0) {
        // A picture that claims to grow past any real metafile is refused
        // before its buffer is asked for.
        if (size == 0 || size > 64u * 1024 * 1024)
            return Err_artBlipMismatch;
        inflated = static_cast<std::uint8_t*>(Heap_alloc(size));
        if (inflated == nullptr)
            return Err_outOfMemory;
        ErrorNumber e = Inflater_inflateBuffer(data, length, inflated, size);
        if (e != Err_none) {
            Heap_free(inflated);
            return e;
        }
        data = inflated;
        length = size;
    }
    // Adapts the group's rule callback to the form Metafile_play calls. The player's pointer is
    // cleared before the call, so the rule has passed to the group even when the callback reports
    // an error.
    struct Rules {
        OfficeArtDrawingGroup* group;
        static ErrorNumber call(void* user, Umo_Rule** rule, std::uint32_t* id)
        {
            auto* g = static_cast<OfficeArtDrawingGroup*>(user);
            Umo_Rule* r = *rule;
            *rule = nullptr;
            return g->ruleCallback(g->user, r, id);
        }
    };
    ErrorNumber e = Metafile_play(group->engine, data, length, document, node, output, bounds, 0, Rules::call, group);
    // When the picture was compressed, data points into this buffer, so it can only go after
    // playback. It is null when nothing was inflated.
    Heap_free(inflated);
    return e;
}

// Builds a rule from the properties, registers it through the group's callback and links the node
// to the id that comes back. The rule is freed here only if it fails before the callback is
// reached.
ErrorNumber addRule(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node, const Umo_Property* props,
                    int count)
{
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = Err_none;
    for (int i = 0; e == Err_none && i < count; ++i)
        e = Umo_Rule_addProperty(rule, &props[i]);
    if (e != Err_none) {
        Umo_Rule_free(rule);
        return e;
    }
    std::uint32_t id = 0;
    // The callback takes the rule over.
    ERR_TRY(group->ruleCallback(group->user, rule, &id));
    return Umo_Group_addStyleId(document, node, id);
}

ErrorNumber drawBlipImage(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node, OfficeArtBlip* blip,
                          std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    ERR_TRY(OfficeArt_loadBlip(group, blip, 1));
    // A blip that loads without yielding an image counts as success and adds no nodes.
    if (blip->image == nullptr)
        return Err_none;
    // Members of flipped groups can arrive with negative sizes. The box is turned into the same
    // area with positive ones: x 100 with width -40 becomes x 60 with width 40. The image itself
    // is not mirrored here.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    ERR_TRY(addStyle(document, node, UmoProp_position, UmoType_pair, x, y));
    Umo_Node* outer = nullptr;
    Umo_Node* inner = nullptr;
    // The image sits in two nested nodes: an inline outer one that carries the width, and an inner
    // picture box with the full size.
    ErrorNumber e = Umo_Node_create(document, node, Umo_Insert_lastChild, 0, &outer);
    if (e == Err_none)
        e = Umo_Node_create(document, outer, Umo_Insert_lastChild, 0, &inner);
    if (e == Err_none) {
        Umo_Property p[3]{};
        Umo_Property_set(&p[0], UmoProp_display, k_kwInline);
        Umo_Property_setLength(&p[1], UmoProp_width, w);
        Umo_Property_set(&p[2], UmoProp_engine135, k_kwTop);
        e = addRule(group, document, outer, p, 3);
    }
    if (e == Err_none) {
        Umo_Property p[3]{};
        Umo_Property_set(&p[0], UmoProp_display, k_kwPictureBox);
        Umo_Property_setLength(&p[1], UmoProp_width, w);
        Umo_Property_setLength(&p[2], UmoProp_height, h);
        e = addRule(group, document, inner, p, 3);
    }
    if (e == Err_none) {
        // The node gets a clone, so the blip keeps its own handle and the same picture can be
        // drawn again for another shape.
        ImageHandle* clone = nullptr;
        e = Image_cloneHandle(group->engine, blip->image, &clone);
        if (e == Err_none)
            e = Umo_Node_createImageFromHandle(document, inner, Umo_Insert_lastChild, nullptr, clone);
    }
    Umo_Node_release(document, inner);
    Umo_Node_release(document, outer);
    return e;
}

ErrorNumber render(Umo_Document* document, Umo_Node* parent, OfficeArtDrawingGroup* group, OfficeArtShapeList* list,
                   std::int32_t index, OfficeArtAnchor* anchor, std::int32_t rotation, int depth);

}  // namespace

// Blip ids count from 1. An id of 0 or past the end, and an empty blip, return success with
// nothing drawn, so Err_none does not prove that a picture was added.
ErrorNumber OfficeArt_drawPicture(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node,
                                  std::uint32_t blipId, std::int32_t x, std::int32_t y, std::int32_t width,
                                  std::int32_t height)
{
    if (group == nullptr || blipId < 1 || blipId > group->blipCount)
        return Err_none;
    OfficeArtBlip* blip = &group->blips[blipId - 1];
    if (blip->size == 0 || blip->blipType == OfficeArtBlip_none)
        return Err_none;
    // Kinds 1 and 2 are drawn as images; the remaining kinds are played as metafiles.
    if (blip->kind == 1 || blip->kind == 2)
        return drawBlipImage(group, document, node, blip, x, y, width, height);
    return drawBlipMetafile(group, document, node, blip, x, y, width, height);
}

// Moves the first and last points of an open line inwards by the arrowhead lengths, editing the
// path in place. If either length is negative, or both are zero, the path is left as it is.
ErrorNumber OfficeArt_shortenForArrows(GfxPath* path, std::int32_t startLength, std::int32_t endLength)
{
    if (startLength < 0 || endLength < 0 || (startLength == 0 && endLength == 0) || path == nullptr ||
        GfxPath_isEmpty(path) != 0)
        return Err_none;
    // Pointers to the words of the first point of the last open subpath, the
    // point after it, the last point and the point before it.
    std::int32_t* s = nullptr;
    std::int32_t* t = nullptr;
    std::int32_t* e = nullptr;
    std::int32_t* u = nullptr;
    std::int32_t* p = path->buffer;
    std::int32_t* end = path->writePos;
    while (p < end) {
        const std::int32_t op = *p++;
        // The low two bits of an operation word give the number of points after it. Each point is
        // two words, hence the step of 2 * n at the end of the loop.
        const int n = op & 3;
        switch (op & 15) {
        case GfxPathOp_moveTo:
            // Starting a subpath forgets the one before, so only the last one is shortened. The
            // move point is also the last point so far, which makes it the predecessor of the
            // first segment's point.
            s = p;
            t = nullptr;
            u = nullptr;
            e = p;
            break;
        case GfxPathOp_lineTo:
        case GfxPathOp_hiddenLine:
        case GfxPathOp_curveTo:
            // Control points count like any others. For a curve, t is therefore its first control
            // point and u its second, and the ends are pulled along the curve's tangents.
            for (int i = 0; i < n; ++i) {
                if (s != nullptr && t == nullptr)
                    t = p + 2 * i;
                u = e;
                e = p + 2 * i;
            }
            break;
        case GfxPathOp_close:
            // A closed outline has no ends; if the path finishes with one, neither pull below
            // runs.
            s = t = e = u = nullptr;
            break;
        default:
            // The points are moved only after the whole scan, so a path with an unknown operation
            // is returned unchanged.
            return Err_gfxUnsupportedSegment;
        }
        p += 2 * n;
    }
    // Moves from towards its neighbour by length. From (0,0) towards (3000,4000) with length 1000,
    // the distance is 5000 and the point moves to (600,800).
    auto pull = [](std::int32_t* from, std::int32_t* toward, std::int32_t length) {
        const double dx = static_cast<double>(toward[0]) - from[0];
        const double dy = static_cast<double>(toward[1]) - from[1];
        const auto d = static_cast<std::int64_t>(std::sqrt(dx * dx + dy * dy));
        // Coinciding points have no direction, and the divisions below would divide by zero.
        if (d <= 0)
            return;
        std::int64_t ox = static_cast<std::int64_t>(length * dx) / d;
        std::int64_t oy = static_cast<std::int64_t>(length * dy) / d;
        from[0] = static_cast<std::int32_t>(from[0] + ox);
        from[1] = static_cast<std::int32_t>(from[1] + oy);
        if (d <= length) {
            // The segment is shorter than the arrowhead: its far end moves
            // just past the new start so the direction survives.
            while (std::llabs(ox) + std::llabs(oy) >= 1001) {
                ox /= 2;
                oy /= 2;
            }
            toward[0] = static_cast<std::int32_t>(from[0] + ox);
            toward[1] = static_cast<std::int32_t>(from[1] + oy);
        }
    };
    // In a path with a single line, s is also u and t is also e, so the second pull measures from
    // the start already moved. A line of length 5000 with 1000 taken at both ends keeps its middle
    // 3000.
    if (startLength > 0 && s != nullptr && t != nullptr)
        pull(s, t, startLength);
    if (endLength > 0 && e != nullptr && u != nullptr)
        pull(e, u, endLength);
    return Err_none;
}

// Adds the extra outlines after the shape's main path: kind 1 as strokes, kind 0 as shaded faces.
// It takes over the list and frees it on success and on error, so the caller must drop its
// pointer.
ErrorNumber OfficeArt_drawExtras(OfficeArtExtraPath* list, OfficeArtDrawingGroup* group, Umo_Document* document,
                                 Umo_Node* node, const std::uint8_t fill[4], std::int32_t startLength,
                                 std::int32_t endLength, std::uint32_t paintMode)
{
    (void)group;
    // Faces are painted in their own shade, so a gradient mode is swapped for its plain-colour
    // counterpart. For other modes mapped stays 0 and no mode is written for a face.
    std::uint32_t mapped = 0;
    if (paintMode == k_paintGradient)
        mapped = k_paintFill;
    else if (paintMode == k_paintGradientStroke)
        mapped = k_paintFillStroke;
    ErrorNumber e = Err_none;
    OfficeArtExtraPath* item = list;
    for (; e == Err_none && item != nullptr; item = item->next) {
        if (item->kind == 1) {
            if (startLength != 0 || endLength != 0)
                e = OfficeArt_shortenForArrows(item->path, startLength, endLength);
            if (e == Err_none)
                e = addKeyword(document, node, UmoProp_engine125, k_paintStroke);
        } else if (item->kind == 0) {
            if (mapped != 0)
                e = addKeyword(document, node, UmoProp_engine125, mapped);
            std::uint8_t c[4];
            // The factor is a 16.16 fraction applied to red, green and blue. A channel of 200 with
            // factor 0x8000 gives 100; with 0x18000 it would give 300 and is held at 255. Alpha is
            // carried over unchanged.
            for (int i = 0; i < 3; ++i) {
                const std::int64_t v = std::int64_t{fill[i]} * item->factor >> 16;
                c[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            c[3] = fill[3];
            if (e == Err_none)
                e = addStyle(document, node, UmoProp_color, UmoType_colour, colourWord(c));
        }
        mapped = 0;
        if (e == Err_none) {
            e = Umo_Node_createPath(document, node, Umo_Insert_lastChild, nullptr, item->path);
            if (e != Err_none)
                GfxPath_free(item->path);
            // The path now belongs to the node, or was freed just above. Clearing the pointer
            // keeps the cleanup loop from freeing it a second time.
            item->path = nullptr;
        }
    }
    // What was not added goes with the list.
    for (OfficeArtExtraPath* rest = list; rest != nullptr;) {
        OfficeArtExtraPath* next = rest->next;
        GfxPath_free(rest->path);
        Heap_free(rest);
        rest = next;
    }
    return e;
}

// Adds one shape's styles, outlines and picture under node. The styles must precede the path, and
// the extras must follow it, since they build on the paint mode set for the main outline.
ErrorNumber OfficeArt_drawShape(OfficeArtDrawingGroup* group, Umo_Document* document, Umo_Node* node,
                                const OfficeArtShape* shape, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height)
{
    const std::uint32_t type = shape->shapeType;
    const OfficeArtShape* master = masterOf(group, shape);
    // Fill.
    std::uint32_t fillBits = filledByDefault(type) ? 16 : 0;
    // The type's default comes first, then the master's switches, then the shape's. The later word
    // wins for each bit it marks as used.
    if (master != nullptr)
        fillBits = applySwitches(fillBits, property(master, k_fillBooleans));
    fillBits = applySwitches(fillBits, property(shape, k_fillBooleans));
    // Alpha stays 0 unless the fill bit is on, and a zero alpha is what later marks the shape as
    // unfilled.
    std::uint8_t fill[4] = {255, 255, 255, 0};
    Umo_Gradient* gradient = nullptr;
    bool gradientFill = false;
    if ((fillBits & 16) != 0) {
        if (const OfficeArtProperty* c = ownOrMaster(shape, master, k_fillColor))
            colourOf(c->op, fill);
        fill[3] = alphaOf(ownOrMaster(shape, master, k_fillOpacity));
        // Unlike the colour and opacity, the fill type is taken from the shape alone and never
        // from its master.
        if (const OfficeArtProperty* ft = property(shape, k_fillType)) {
            OfficeArtFill f{};
            f.fillType = static_cast<std::int32_t>(ft->op);
            std::memcpy(f.fillColour, fill, 4);
            ErrorNumber e = OfficeArt_readFill(&f, shape->properties);
            if (e == Err_none)
                e = OfficeArt_makeGradient(&f, &gradient);
            else
                Heap_free(f.colours);
            if (e != Err_none)
                return e;
            // Only fill types 5 to 7 keep their gradient. For other types it is freed and the
            // shape is painted in the plain colour.
            gradientFill = gradient != nullptr && f.fillType >= 5 && f.fillType <= 7;
            if (!gradientFill) {
                Heap_free(gradient);
                gradient = nullptr;
            }
        }
        // For type 1 a picture fill stands in for the whole shape: success returns before the
        // outline, the line and the separate picture. If drawing it fails, the shape goes on with
        // its plain colour.
        if (!gradientFill && type == 1) {
            if (const OfficeArtProperty* blip = property(shape, k_fillBlip)) {
                if (OfficeArt_drawPicture(group, document, node, blip->op, x, y, width, height) == Err_none)
                    return Err_none;
            }
        }
    }
    // Line.
    std::uint32_t lineBits = lineByDefault(type) ? 8 : 0;
    if (master != nullptr)
        lineBits = applySwitches(lineBits, property(master, k_lineBooleans));
    lineBits = applySwitches(lineBits, property(shape, k_lineBooleans));
    std::uint8_t line[4] = {0, 0, 0, 0};
    std::int32_t lineWidth = k_defaultLineWidth;
    if ((lineBits & 8) != 0) {
        if (const OfficeArtProperty* c = ownOrMaster(shape, master, k_lineColor))
            colourOf(c->op, line);
        line[3] = alphaOf(ownOrMaster(shape, master, k_lineOpacity));
        const OfficeArtProperty* lw = ownOrMaster(shape, master, k_lineWidth);
        // Converts EMU, 914400 to the inch, to lengths of 65536 to the inch: 12700 becomes 910.
        // Zero and negative widths keep the default, and the 64-bit product avoids overflow.
        if (lw != nullptr && static_cast<std::int32_t>(lw->op) > 0)
            lineWidth = static_cast<std::int32_t>(std::int64_t{static_cast<std::int32_t>(lw->op)} * 65536 / 914400);
    }

    ErrorNumber e = Err_none;
    // Visibility follows alpha alone, so a paint that is switched on with an opacity below 256 of
    // 65536 rounds to 0 and is left out.
    const bool filled = fill[3] != 0, stroked = line[3] != 0;
    std::int32_t startLength = 0, endLength = 0;
    if (filled || stroked) {
        const std::uint32_t mode = !stroked ? (gradientFill ? std::uint32_t{k_paintGradient} : std::uint32_t{k_paintFill})
                                   : !filled ? std::uint32_t{k_paintStroke}
                                   : gradientFill ? std::uint32_t{k_paintGradientStroke}
                                                  : std::uint32_t{k_paintFillStroke};
        // The alternate rule fills by parity of crossings, so overlapping contours leave holes
        // whichever way they run; under the winding rule the direction matters.
        const bool alternate = type == 23 || type == 57 || type == 99;
        e = addKeyword(document, node, UmoProp_engine126, alternate ? k_fillAlternate : k_fillWinding);
        if (e == Err_none)
            e = addKeyword(document, node, UmoProp_engine129, k_joinRound);
        bool markers = false;
        if (e == Err_none && stroked && hasArrowheads(type)) {
            // Arrowheads grow with the line but never start from less than 683 + 1365 = 2048. At
            // that base the middle size, factor 3, gives a length of 6144 and a half width of
            // 3072.
            const std::int32_t base = std::max(lineWidth, k_defaultLineWidth) + 1365;
            if (arrowKind(shape, k_lineStartArrowhead)) {
                startLength = arrowFactor(shape, k_lineStartArrowLength) * base;
                e = addKeyword(document, node, UmoProp_engine130, k_markerArrow);
                if (e == Err_none)
                    e = addStyle(document, node, UmoProp_engine133, UmoType_length, startLength);
                if (e == Err_none)
                    e = addStyle(document, node, UmoProp_engine132, UmoType_length,
                                 arrowFactor(shape, k_lineStartArrowWidth) * base / 2);
                markers = true;
            }
            if (e == Err_none && arrowKind(shape, k_lineEndArrowhead)) {
                endLength = arrowFactor(shape, k_lineEndArrowLength) * base;
                e = addKeyword(document, node, UmoProp_engine131, k_markerArrow);
                if (e == Err_none)
                    e = addStyle(document, node, UmoProp_engine133, UmoType_length, endLength);
                if (e == Err_none)
                    e = addStyle(document, node, UmoProp_engine132, UmoType_length,
                                 arrowFactor(shape, k_lineEndArrowWidth) * base / 2);
                markers = true;
            }
        }
        GfxPath* path = nullptr;
        OfficeArtExtraPath* extras = nullptr;
        if (e == Err_none)
            e = GfxPath_create(&path, 0x10000);
        if (e == Err_none)
            e = addKeyword(document, node, UmoProp_engine125, mode);
        if (e == Err_none) {
            if (gradientFill) {
                e = addOwnedStyle(document, node, UmoProp_gradient, UmoType_gradient, gradient, freeGradient);
                // addOwnedStyle has taken the gradient whether or not it succeeded; keeping the
                // pointer would free it twice at the end.
                gradient = nullptr;
            } else {
                e = addStyle(document, node, UmoProp_color, UmoType_colour, colourWord(fill));
            }
        }
        if (e == Err_none && stroked) {
            e = addStyle(document, node, UmoProp_engine127, UmoType_colour, colourWord(line));
            if (e == Err_none)
                e = addStyle(document, node, UmoProp_engine128, UmoType_length, lineWidth);
        }
        if (e == Err_none)
            e = OfficeArt_drawPreset(group, path, shape, width, height, &extras);
        // The outline is shortened by the same lengths the markers were given, so both must come
        // from the same base.
        if (e == Err_none)
            e = OfficeArt_shortenForArrows(path, startLength, endLength);
        if (e == Err_none) {
            // The path is placed at the x edge and the y + height edge of the box, and each flip
            // moves it to the opposite edge. With x 100 and width 50, a horizontal flip places it
            // at 150.
            const std::int32_t px = MathUtil_saturateSymmetric32(
                std::int64_t{x} + ((shape->flags & OfficeArtShape_flipH) != 0 ? width : 0));
            const std::int32_t py = MathUtil_saturateSymmetric32(
                std::int64_t{y} + ((shape->flags & OfficeArtShape_flipV) != 0 ? 0 : height));
            e = addStyle(document, node, UmoProp_position, UmoType_pair, px, py);
        }
        if (e == Err_none) {
            e = Umo_Node_createPath(document, node, Umo_Insert_lastChild, nullptr, path);
            if (e == Err_none) {
                // The node owns the path from here, so it is cleared before the shared cleanup
                // below. The extras are cleared too because drawExtras frees the list even when it
                // fails.
                path = nullptr;
                e = OfficeArt_drawExtras(extras, group, document, node, fill, startLength, endLength, mode);
                extras = nullptr;
            }
        }
        GfxPath_free(path);
        OfficeArt_freeExtraPaths(extras);
        // An unturned shape writes straight into its parent, so the arrowheads are switched off
        // again before later siblings add their paths there.
        if (e == Err_none && markers) {
            e = addKeyword(document, node, UmoProp_engine130, k_markerNone);
            if (e == Err_none)
                e = addKeyword(document, node, UmoProp_engine131, k_markerNone);
        }
    }
    Heap_free(gradient);
    if (e != Err_none)
        return e;
    // The picture; one that cannot be drawn leaves the shape without it.
    if (const OfficeArtProperty* pib = property(shape, k_pib))
        (void)OfficeArt_drawPicture(group, document, node, pib->op, x, y, width, height);
    return Err_none;
}

namespace {

ErrorNumber render(Umo_Document* document, Umo_Node* parent, OfficeArtDrawingGroup* group, OfficeArtShapeList* list,
                   std::int32_t index, OfficeArtAnchor* anchor, std::int32_t rotation, int depth)
{
    // Index -1 names entry 0, and index i names entry i + 1. With a count of 3, indexes -1 to 2
    // reach entries 0 to 3; anything else is skipped as success.
    if (list == nullptr || index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= list->count))
        return Err_none;
    // Caps the recursion through nested groups; anything deeper is left out without an error.
    if (depth > OfficeArt_maxGroupDepth)
        return Err_none;
    OfficeArtShape* entry = &list->entries[index + 1];
    if ((entry->flags & OfficeArtShape_deleted) != 0)
        return Err_none;
    std::int32_t r0 = 0;
    if (const OfficeArtProperty* p = property(entry, k_rotation))
        r0 = static_cast<std::int32_t>(p->op);
    if (r0 != 0) {
        // Turns from 45 up to 135 degrees and from 225 up to 315, in either direction, swap the
        // box's sides about its centre. A box at (0,0) of 100 by 40 becomes one at (30,-30) of 40
        // by 100, still centred on (50,20). The caller's anchor is changed, and the callback later
        // sees the new box.
        const std::int64_t k = std::llabs(std::int64_t{r0}) / k_eighthTurn;
        if (k % 4 == 1 || k % 4 == 2) {
            const std::int32_t w = anchor->width, h = anchor->height;
            anchor->x = MathUtil_saturateSymmetric32(std::int64_t{anchor->x} + w / 2 - h / 2);
            anchor->y = MathUtil_saturateSymmetric32(std::int64_t{anchor->y} + h / 2 - w / 2);
            anchor->width = h;
            anchor->height = w;
        }
    }
    // The swap above looks at the entry's own angle alone; from here on the angle includes what
    // the enclosing groups handed down.
    const std::int32_t rho = reduced(std::int64_t{r0} + rotation);
    const std::uint32_t flips = entry->flags & (OfficeArtShape_flipH | OfficeArtShape_flipV);
    const std::int32_t x = MathUtil_saturateSymmetric32(anchor->x), y = MathUtil_saturateSymmetric32(anchor->y),
                       w = MathUtil_saturateSymmetric32(anchor->width),
                       h = MathUtil_saturateSymmetric32(anchor->height);
    if ((entry->flags & OfficeArtShape_group) == 0) {
        if (!drawnType(entry->shapeType))
            return Err_none;
        Umo_Node* turnedNode = nullptr;
        std::int32_t handed = rho;
        ErrorNumber e = Err_none;
        if (rho != 0) {
            GfxTransform t;
            GfxTransform_setIdentity(&t);
            // Rotation and mirroring act about the origin, so the centre is moved there first and
            // back afterwards. It is measured from the box's own corner, whereas the group
            // transform below uses the centre in the parent's coordinates.
            GfxTransform_translate(&t, -(w / 2), -(h / 2));
            GfxTransform_rotate(&t, -rho);
            mirror(&t, flips);
            GfxTransform_translate(&t, w / 2, h / 2);
            handed = handedOn(rho, rotation, flips);
            e = Umo_Node_create(document, parent, Umo_Insert_lastChild, 0, &turnedNode);
            if (e == Err_none) {
                // The style node outlives this call, so the transform goes into a heap block of
                // its own. The block is six 32-bit words and must match the size of GfxTransform.
                auto* words = static_cast<std::int32_t*>(Heap_alloc(6 * sizeof(std::int32_t)));
                if (words == nullptr) {
                    e = Err_outOfMemory;
                } else {
                    std::memcpy(words, &t, sizeof t);
                    e = addOwnedStyle(document, turnedNode, UmoProp_engine134, UmoType_block, words, Heap_free);
                }
            }
            // The transform already mirrors the shape, so the flags are hidden from drawShape,
            // which would otherwise apply them again. They are put back right after the call, even
            // on error, because the entry belongs to the shared list.
            entry->flags &= ~flips;
        }
        if (e == Err_none)
            e = OfficeArt_drawShape(group, document, turnedNode != nullptr ? turnedNode : parent, entry, x, y, w, h);
        entry->flags |= flips;
        // The callback gets the turned node when there is one, so whatever it adds there falls
        // under the same transform. It also gets the angle after the flips have been accounted
        // for.
        if (e == Err_none && group->shapeCallback != nullptr)
            e = group->shapeCallback(group->user, turnedNode != nullptr ? turnedNode : parent, entry, anchor,
                                     handed);
        if (turnedNode != nullptr)
            Umo_Node_release(document, turnedNode);
        return e;
    }
    // A group: its members in its box.
    GfxTransform t;
    GfxTransform_setIdentity(&t);
    std::int32_t handed = rho;
    std::int32_t gx = x, gy = y, gw = w, gh = h;
    // A turned group makes no node of its own. Its transform is used below to move each member's
    // centre, and the members take the angle with them.
    if (rho != 0) {
        const std::int32_t mx = MathUtil_saturateSymmetric32(std::int64_t{x} + w / 2),
                           my = MathUtil_saturateSymmetric32(std::int64_t{y} + h / 2);
        GfxTransform_translate(&t, -mx, -my);
        GfxTransform_rotate(&t, rho);
        mirror(&t, flips);
        GfxTransform_translate(&t, mx, my);
        handed = handedOn(rho, rotation, flips);
    } else {
        // An unturned flip becomes a box with a negative size measured from the far edge. With x
        // 100 and width 200, gx is 300 and gw -200, so a member a quarter of the way in starts at
        // 250.
        if ((flips & OfficeArtShape_flipH) != 0) {
            gx = MathUtil_saturateSymmetric32(std::int64_t{gx} + gw);
            gw = -gw;
        }
        if ((flips & OfficeArtShape_flipV) != 0) {
            gy = MathUtil_saturateSymmetric32(std::int64_t{gy} + gh);
            gh = -gh;
        }
    }
    // Child anchors are 16.16 fractions of the group's box: 16384 of a size of 200 is 50. The
    // product is taken in 64 bits before it is narrowed.
    auto part = [](std::int32_t f, std::int32_t size) {
        return MathUtil_saturateSymmetric32(std::int64_t{f} * size / 65536);
    };
    ErrorNumber e = Err_none;
    // The list is flat, with members following their group. The first entry at the group's level
    // or above ends it, and deeper entries are passed over because the nested group's own call
    // draws them.
    for (std::int32_t i = index + 1; e == Err_none && static_cast<std::uint32_t>(i) < list->count; ++i) {
        const OfficeArtShape& member = list->entries[i + 1];
        if (member.level <= entry->level)
            break;
        if (member.level != entry->level + 1)
            continue;
        OfficeArtAnchor a{MathUtil_saturateSymmetric32(std::int64_t{gx} + part(member.childAnchor[0], gw)),
                          MathUtil_saturateSymmetric32(std::int64_t{gy} + part(member.childAnchor[1], gh)),
                          part(member.childAnchor[2], gw), part(member.childAnchor[3], gh)};
        if (handed != 0) {
            // Only the member's centre goes through the transform; its size is not rotated. A flip
            // makes the size negative, so the corner lands on the far side: centre 500 and width
            // 80 give x 540 and width -80.
            GfxPoint m = GfxTransform_applyPoint(MathUtil_saturateSymmetric32(std::int64_t{a.x} + a.width / 2),
                                                 MathUtil_saturateSymmetric32(std::int64_t{a.y} + a.height / 2), &t);
            if ((flips & OfficeArtShape_flipH) != 0)
                a.width = -a.width;
            if ((flips & OfficeArtShape_flipV) != 0)
                a.height = -a.height;
            a.x = MathUtil_saturateSymmetric32(std::int64_t{m.x} - a.width / 2);
            a.y = MathUtil_saturateSymmetric32(std::int64_t{m.y} - a.height / 2);
        }
        e = render(document, parent, group, list, i, &a, handed, depth + 1);
    }
    // A group is reported after all its members have been drawn, and not at all if one of them
    // failed.
    if (e == Err_none && group->shapeCallback != nullptr)
        e = group->shapeCallback(group->user, parent, entry, anchor, handed);
    return e;
}

}  // namespace

// Draws one entry and everything below it, starting at depth 0; index -1 starts from entry 0. The
// anchor is read and may be rewritten when the entry is turned, so a caller that needs the
// original box must keep a copy.
ErrorNumber OfficeArt_renderShape(Umo_Document* document, Umo_Node* parent, OfficeArtDrawingGroup* group,
                                  OfficeArtShapeList* list, std::int32_t index, OfficeArtAnchor* anchor,
                                  std::int32_t rotation)
{
    return render(document, parent, group, list, index, anchor, rotation, 0);
}
