// Client-side image maps: map, area and usemap records, coordinate lists,
// area paths and hit tests, and the placing of areas under their images.
#include "html/html_maps.h"

#include <cstring>
#include <string>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "graphics/gfx.h"
#include "graphics/path.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Returns a terminated heap copy that the caller owns. A length of 0 still allocates and gives an
// empty string, so null means only that memory ran out.
char16_t* copyText(const char16_t* text, std::size_t n)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    // With n 0 the text pointer is never read, so it may be null.
    if (n > 0)
        std::memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
    return copy;
}

// Folds ASCII letters only, so any other letter in a map name must match exactly.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Pixels at 96 to the inch become 16.16 inches: 96 gives 65536, 48 gives 32768, and 1 gives 682
// because the fraction is cut. The 64-bit step keeps the shift from overflowing for large pixel
// values.
std::int32_t toInches(std::int32_t pixels) { return static_cast<std::int32_t>((std::int64_t{pixels} << 16) / 96); }

// Frees the area with the link and texts it still owns, without unlinking it from its neighbours.
// The caller must read next beforehand and must not use the list through this area again.
void freeArea(HtmlArea* area)
{
    Url_destroy(area->link);
    Heap_free(area->title);
    Heap_free(area->coords);
    Heap_free(area);
}

// The name of a usemap reference without its leading '#' matches a map name.
bool namesMatch(const HtmlUsemapRef* ref, const HtmlMap* map)
{
    const char16_t* name = ref->name;
    std::size_t n = ref->nameLength;
    // Drops one '#' only: "#Nav" matches a map named "nav", while "##nav" matches one named
    // "#nav". A lone "#" becomes empty and matches a map with an empty name.
    if (n > 0 && name[0] == u'#')
        ++name, --n;
    if (n != map->nameLength || map->name == nullptr)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lower(name[i]) != lower(map->name[i]))
            return false;
    return true;
}

}  // namespace

// The map joins the list only after its name has been copied, so a failure leaves the state as it
// was.
ErrorNumber HtmlMap_begin(HtmlMapState* state, const char16_t* name, std::size_t length)
{
    auto* map = static_cast<HtmlMap*>(Heap_calloc(1, sizeof(HtmlMap)));
    if (map == nullptr)
        return Err_outOfMemory;
    map->name = copyText(name, length);
    if (map->name == nullptr) {
        Heap_free(map);
        return Err_outOfMemory;
    }
    map->nameLength = length;
    // A new map closes the previous one even when no end tag was seen, so areas never go to two
    // open maps at once.
    if (state->current != nullptr) {
        state->current->closed = 1;
        state->current->newer = map;
        map->older = state->current;
    } else {
        state->first = map;
    }
    state->current = map;
    return Err_none;
}

ErrorNumber HtmlMap_addArea(HtmlMapState* state, HtmlArea** out)
{
    *out = nullptr;
    HtmlMap* map = state->current;
    // An area outside an open map is not an error: the caller gets Err_none with a null area and
    // must test for it before filling in attributes.
    if (map == nullptr || map->closed)
        return Err_none;
    auto* area = static_cast<HtmlArea*>(Heap_calloc(1, sizeof(HtmlArea)));
    if (area == nullptr)
        return Err_outOfMemory;
    // The record starts zeroed, but 0 is no HtmlArea_* value, so the shape has to be set here for
    // areas that never name one.
    area->shape = HtmlArea_default;
    area->previous = map->lastArea;
    if (map->lastArea != nullptr)
        map->lastArea->next = area;
    else
        map->firstArea = area;
    map->lastArea = area;
    *out = area;
    return Err_none;
}

// The closed map stays current, because HtmlMap_begin links the next map from it. Only the flag
// makes HtmlMap_addArea refuse further areas.
void HtmlMap_end(HtmlMapState* state)
{
    if (state->current != nullptr)
        state->current->closed = 1;
}

// Only records the pair. An image may come before the map it names, so matching waits for
// HtmlMap_resolveAll.
ErrorNumber HtmlUsemap_add(HtmlMapState* state, Umo_Document* document, Umo_Node* image, const char16_t* name,
                           std::size_t length)
{
    auto* ref = static_cast<HtmlUsemapRef*>(Heap_calloc(1, sizeof(HtmlUsemapRef)));
    if (ref == nullptr)
        return Err_outOfMemory;
    ref->name = copyText(name, length);
    if (ref->name == nullptr) {
        Heap_free(ref);
        return Err_outOfMemory;
    }
    ref->nameLength = length;
    // The node reference is taken after both allocations have succeeded, so the failure paths
    // above have nothing to release. HtmlUsemap_freeAll gives it back.
    Umo_Node_addRef(document, image);
    ref->image = image;
    if (state->lastRef != nullptr)
        state->lastRef->next = ref;
    else
        state->firstRef = ref;
    state->lastRef = ref;
    return Err_none;
}

// Each turn of the loop reads one field, then at most one separator and one empty field after it.
// For example "10,,20" gives 10, 0, 20, and ",5" gives 0, 5, but the trailing comma in "1,2," adds
// nothing. On failure the partial array is freed and both outputs are reset.
ErrorNumber HtmlCoords_parse(const char16_t* text, std::size_t length, std::uint16_t** values, std::size_t* count)
{
    *values = nullptr;
    *count = 0;
    std::size_t capacity = 0;
    std::size_t i = 0;
    // Appends one value, doubling the room from 8 to 16, 32 and so on. When growing fails, *values
    // and *count are unchanged, so the code below still has the old array to free.
    auto push = [&](std::uint16_t v) {
        if (*count == capacity) {
            std::size_t grown = capacity == 0 ? 8 : capacity * 2;
            auto* more = static_cast<std::uint16_t*>(Heap_realloc(*values, grown * sizeof(std::uint16_t)));
            if (more == nullptr)
                return false;
            *values = more;
            capacity = grown;
        }
        (*values)[(*count)++] = v;
        return true;
    };
    while (i < length) {
        while (i < length && UStr_isSpace(text[i]))
            ++i;
        if (i >= length)
            break;
        // One field: up to a comma or white space.
        std::size_t start = i;
        while (i < length && text[i] != u',' && !UStr_isSpace(text[i]))
            ++i;
        std::uint32_t v = 0;
        // An empty field, as before a leading comma, has no digits and is stored as 0.
        bool digits = start < i;
        // A number too large for 16 bits stays at the largest.
        for (std::size_t k = start; k < i && digits; ++k) {
            // One character that is not a digit turns the whole field into 0, so "12px", "-5" and
            // "1.5" all give 0.
            if (text[k] < u'0' || text[k] > u'9')
                digits = false;
            else if ((v = v * 10 + (text[k] - u'0')) > 0xFFFF)
                v = 0xFFFF;
        }
        if (!push(static_cast<std::uint16_t>(digits ? v : 0))) {
            Heap_free(*values);
            *values = nullptr;
            *count = 0;
            return Err_outOfMemory;
        }
        while (i < length && UStr_isSpace(text[i]))
            ++i;
        if (i < length && text[i] == u',')
            ++i;
        // An empty field between two commas counts as 0.
        while (i < length && UStr_isSpace(text[i]))
            ++i;
        // Reached just after a comma, so a second comma here means an empty field: in "10,,20"
        // this pushes the 0.
        if (i < length && text[i] == u',' && !push(0)) {
            Heap_free(*values);
            *values = nullptr;
            *count = 0;
            return Err_outOfMemory;
        }
        if (i < length && text[i] == u',')
            ++i;
    }
    return Err_none;
}

// Checks the count against the shape before creating anything, then builds one closed outline.
// *out is set only on success, and a half-built path is freed on failure. A default area without
// coordinates gets Err_htmlBadMapCoords here, although HtmlArea_contains accepts every point for
// it.
ErrorNumber HtmlArea_path(std::uint32_t shape, const std::uint16_t* v, std::size_t count, GfxPath** out)
{
    *out = nullptr;
    // Four values under a polygon or default shape are two opposite corners, not a two-point
    // polygon.
    bool rect = (shape == HtmlArea_rect && count == 4) ||
                ((shape == HtmlArea_poly || shape == HtmlArea_default) && count == 4);
    bool circle = shape == HtmlArea_circle && count == 3;
    bool poly = (shape == HtmlArea_poly || shape == HtmlArea_default) && count > 4 && count % 2 == 0;
    if (!rect && !circle && !poly)
        return Err_htmlBadMapCoords;
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    // y grows upward in documents: the image's top edge is y 0.
    auto x = [&](std::int32_t px) { return toInches(px); };
    // Negating turns the downward pixel y into the upward document y: 48 pixels below the top edge
    // becomes -32768.
    auto y = [&](std::int32_t py) { return -toInches(py); };
    ErrorNumber err = Err_none;
    if (rect) {
        err = GfxPath_moveTo(path, x(v[0]), y(v[1]));
        if (err == Err_none)
            err = GfxPath_lineTo(path, x(v[2]), y(v[1]));
        if (err == Err_none)
            err = GfxPath_lineTo(path, x(v[2]), y(v[3]));
        if (err == Err_none)
            err = GfxPath_lineTo(path, x(v[0]), y(v[3]));
    } else if (circle) {
        std::int32_t cx = v[0], cy = v[1], r = v[2];
        // The box is the square around the circle. For centre 50,40 and radius 10 it spans 40 to
        // 60 pixels across, and after the sign change its y edges are -50 and -30 pixels.
        GfxRect box{x(cx - r), y(cy + r), x(cx + r), y(cy - r)};
        // The arc starts and ends at the same rightmost point, so it runs round the whole ellipse.
        err = GfxPath_addArc(path, &box, x(cx + r), y(cy), x(cx + r), y(cy));
    } else {
        err = GfxPath_moveTo(path, x(v[0]), y(v[1]));
        // Starts at the second point, since the first was the move. The closing edge back to the
        // start comes from GfxPath_close, so the last point need not repeat the first.
        for (std::size_t i = 2; err == Err_none && i + 1 < count; i += 2)
            err = GfxPath_lineTo(path, x(v[i]), y(v[i + 1]));
    }
    if (err == Err_none)
        err = GfxPath_close(path);
    if (err != Err_none) {
        GfxPath_free(path);
        return err;
    }
    *out = path;
    return Err_none;
}

namespace {

// Parses the text into a temporary array, which is freed whether or not a path comes out. Empty
// text gives no values and so ends as Err_htmlBadMapCoords.
ErrorNumber shapePath(std::uint32_t shape, GfxPath** path, const char16_t* text, std::size_t length)
{
    *path = nullptr;
    std::uint16_t* values = nullptr;
    std::size_t count = 0;
    ERR_TRY(HtmlCoords_parse(text, length, &values, &count));
    ErrorNumber err = HtmlArea_path(shape, values, count, path);
    Heap_free(values);
    return err;
}

}  // namespace

ErrorNumber HtmlArea_rectPath(GfxPath** path, const char16_t* text, std::size_t length)
{
    return shapePath(HtmlArea_rect, path, text, length);
}

ErrorNumber HtmlArea_circlePath(GfxPath** path, const char16_t* text, std::size_t length)
{
    return shapePath(HtmlArea_circle, path, text, length);
}

// Also serves default areas in HtmlArea_place, since HtmlArea_path treats the two shapes alike.
ErrorNumber HtmlArea_polyPath(GfxPath** path, const char16_t* text, std::size_t length)
{
    return shapePath(HtmlArea_poly, path, text, length);
}

// Works on raw pixels with y downward, without the sign change of HtmlArea_path. The count rules
// must stay in step with that function, or the hit area and the placed region would differ.
bool HtmlArea_contains(std::uint32_t shape, const std::uint16_t* v, std::size_t count, std::int32_t x,
                       std::int32_t y)
{
    if (shape == HtmlArea_default && count == 0)
        return true;
    if ((shape == HtmlArea_rect || shape == HtmlArea_poly || shape == HtmlArea_default) && count == 4) {
        // Sorts the corners so that the rectangle may be given from any corner; 30,40,10,20 covers
        // x 10 to 30 and y 20 to 40.
        std::int32_t x0 = v[0] < v[2] ? v[0] : v[2], x1 = v[0] < v[2] ? v[2] : v[0];
        std::int32_t y0 = v[1] < v[3] ? v[1] : v[3], y1 = v[1] < v[3] ? v[3] : v[1];
        return x >= x0 && x <= x1 && y >= y0 && y <= y1;
    }
    if (shape == HtmlArea_circle && count == 3) {
        // The squares need 64 bits: 65535 squared is already beyond a 32-bit signed integer.
        std::int64_t dx = x - std::int32_t{v[0]}, dy = y - std::int32_t{v[1]}, r = v[2];
        return dx * dx + dy * dy <= r * r;
    }
    if ((shape == HtmlArea_poly || shape == HtmlArea_default) && count > 4 && count % 2 == 0) {
        // Even-odd rule: count the edges a ray to the right crosses.
        bool inside = false;
        std::size_t n = count / 2;
        // j trails i by one point and starts at the last, so the closing edge is tested too.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            std::int64_t xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
            // Counts an edge only when its ends lie on different sides of y, with an end exactly
            // at y taken as not below it. Horizontal edges are thus skipped, yj - yi is never 0
            // here, and a vertex shared by two edges is not counted twice when the outline passes
            // through it.
            if ((yi > y) != (yj > y)) {
                // x < xi + (y - yi) * (xj - xi) / (yj - yi), without division.
                std::int64_t lhs = (x - xi) * (yj - yi);
                std::int64_t rhs = (y - yi) * (xj - xi);
                // Multiplying by a negative yj - yi reverses the comparison. In the square 0,0
                // 10,0 10,10 0,10 the point 5,5 crosses the right edge, where yj - yi is -10, lhs
                // 50 and rhs 0, and misses the left one, so it is inside.
                if (yj - yi > 0 ? lhs < rhs : lhs > rhs)
                    inside = !inside;
            }
        }
        return inside;
    }
    return false;
}

// Runs as a chain on err: after the first failure the later steps are skipped, but control still
// reaches the frees and releases at the end.
ErrorNumber HtmlArea_place(Umo_Document* doc, Umo_Node* image, HtmlArea* area, std::uint32_t* styleId,
                           Umo_StyleSheet* sheet)
{
    area->placed = 1;
    Umo_Node* group = nullptr;
    ERR_TRY(Umo_Node_create(doc, image, Umo_Insert_lastChild, 0, &group));
    ErrorNumber err = Umo_Group_addStyleId(doc, group, *styleId);
    GfxPath* path = nullptr;
    if (err == Err_none) {
        // Starting from the error makes an unknown shape behave like bad coordinates.
        ErrorNumber made = Err_htmlBadMapCoords;
        switch (area->shape) {
        case HtmlArea_rect: made = HtmlArea_rectPath(&path, area->coords, area->coordsLength); break;
        case HtmlArea_circle: made = HtmlArea_circlePath(&path, area->coords, area->coordsLength); break;
        case HtmlArea_poly:
        case HtmlArea_default: made = HtmlArea_polyPath(&path, area->coords, area->coordsLength); break;
        default: break;
        }
        // Only running out of memory is passed on. Any other path error leaves err clear and path
        // null, which skips the rule, link and title.
        if (made == Err_outOfMemory)
            err = made;
        else if (made != Err_none)
            path = nullptr;  // the empty group stays; nothing more is placed
    }
    if (err == Err_none && path != nullptr) {
        // An invisible region: transparent, never painted.
        Umo_Rule* rule = nullptr;
        err = Umo_Rule_create(&rule);
        Umo_Property p{};
        Colour transparent{};
        Colour_fromPalette(&transparent, Palette_transparent);
        std::uint8_t rgba[4] = {transparent.r, transparent.g, transparent.b, transparent.a};
        Umo_Property_setColour(&p, UmoProp_color, rgba);
        if (err == Err_none)
            err = Umo_Rule_addProperty(rule, &p);
        Umo_Property_init(&p);
        Umo_Property_set(&p, 125, 193);
        if (err == Err_none)
            err = Umo_Rule_addProperty(rule, &p);
        if (err == Err_none)
            err = Umo_Rule_addIdPart(rule, *styleId);
        if (err == Err_none && sheet != nullptr)
            err = Umo_StyleSheet_addRule(sheet, &rule);
        Umo_Rule_free(rule);
        // The id is used up only when a path was made, so after an empty group the next area gets
        // the same number.
        ++*styleId;
        Umo_Node* pathNode = nullptr;
        if (err == Err_none) {
            err = Umo_Node_createPath(doc, group, Umo_Insert_lastChild, &pathNode, path);
            if (err == Err_none)
                path = nullptr;  // the node owns it
            Umo_Node_release(doc, pathNode);
        }
        if (err == Err_none && area->link != nullptr)
            err = Umo_Group_setLinkUrl(doc, group, area->link);
        if (err == Err_none && area->title != nullptr) {
            // The title as the group's title property; the rule keeps a copy.
            Umo_Property t{};
            Umo_Property_setString(&t, 142, area->title,
                                   static_cast<std::uint32_t>(std::char_traits<char16_t>::length(area->title)));
            Umo_Rule* attributes = nullptr;
            err = Umo_Rule_create(&attributes);
            if (err == Err_none)
                err = Umo_Rule_addProperty(attributes, &t);
            Umo_Property_free(&t);
            // The text was handed to the property, so the area gives up its pointer and freeArea
            // will not free it again.
            area->title = nullptr;
            if (err == Err_none)
                err = Umo_Group_setRuleSlot(doc, group, 0, attributes);
            // The group holds the rule once the slot is set; clearing the pointer keeps the free
            // below from touching it.
            if (err == Err_none)
                attributes = nullptr;
            Umo_Rule_free(attributes);
        }
    }
    // Still set only when no node took the path over, for example after a failed rule.
    GfxPath_free(path);
    Umo_Node_release(doc, group);
    return err;
}

// An area is placed once for each image that names its map, and maps sharing a name all apply.
// Nothing here tests placed, so a second call would add the groups again.
ErrorNumber HtmlMap_resolveAll(HtmlMapState* state, Umo_Document* document, Umo_StyleSheet* sheet)
{
    // A zeroed state is enough to start with; a counter already in use simply continues.
    if (state->nextStyleId == 0)
        state->nextStyleId = 5000;
    for (HtmlMap* map = state->first; map != nullptr; map = map->newer) {
        for (HtmlUsemapRef* ref = state->firstRef; ref != nullptr; ref = ref->next) {
            if (!namesMatch(ref, map))
                continue;
            // Pass 0 takes default areas and pass 1 the rest, both backwards. For areas rect,
            // default, circle the order is default, circle, rect, each added as the last child, so
            // the specific shapes end up above the default one.
            for (int pass = 0; pass < 2; ++pass) {
                for (HtmlArea* a = map->lastArea; a != nullptr; a = a->previous) {
                    bool isDefault = a->shape == HtmlArea_default;
                    if (isDefault != (pass == 0))
                        continue;
                    ErrorNumber err = HtmlArea_place(document, ref->image, a, &state->nextStyleId, sheet);
                    // Other errors drop just this area and the loop goes on.
                    if (err == Err_outOfMemory)
                        return err;
                }
            }
        }
    }
    return Err_none;
}

// Needs the document still alive, because the usemap references release their image nodes through
// it. The lists are left empty, so a repeated call finds nothing to free; nextStyleId is kept.
void HtmlMap_freeAll(HtmlMapState* state, Umo_Document* document)
{
    for (HtmlMap* map = state->first; map != nullptr;) {
        // Read before the map is freed, as the link lives inside it.
        HtmlMap* newer = map->newer;
        for (HtmlArea* a = map->firstArea; a != nullptr;) {
            HtmlArea* next = a->next;
            freeArea(a);
            a = next;
        }
        Heap_free(map->name);
        Heap_free(map);
        map = newer;
    }
    state->first = state->current = nullptr;
    HtmlUsemap_freeAll(state, document);
}

void HtmlUsemap_freeAll(HtmlMapState* state, Umo_Document* document)
{
    for (HtmlUsemapRef* ref = state->firstRef; ref != nullptr;) {
        HtmlUsemapRef* next = ref->next;
        Umo_Node_release(document, ref->image);
        Heap_free(ref->name);
        Heap_free(ref);
        ref = next;
    }
    state->firstRef = state->lastRef = nullptr;
}
