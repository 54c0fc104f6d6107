// Child documents, the object stack and the frameset context.
#include "html/html_objects.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "engine/document/property.h"
#include "platform/config.h"
#include "engine/document/style.h"
#include "html/html_default_style.h"
#include "net/doc_kind.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/event.h"

namespace {

// Copies n characters and adds a terminator, so text needs none of its own. A length of 0 gives an
// empty string, not null, which lets callers take null to mean out of memory.
char16_t* copyText(const char16_t* text, std::size_t n)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    // memcpy needs valid pointers even for zero bytes, and text may be null when n is 0.
    if (n > 0)
        std::memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
    return copy;
}

// Folds A to Z only; other characters come back unchanged, so matching does not depend on a
// locale.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Widening through intptr_t keeps the sign, so a negative size stored in a pointer-wide word reads
// back as the same negative number.
void* asWord(std::int32_t v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }

// The words of a load options record hold plain numbers, so there is nothing in them to release.
void disposeNothing(Disposable*) {}

// A flat copy is enough: the words are numbers and the two function pointers can be shared by both
// records.
Disposable* cloneOptions(const Disposable* record)
{
    auto* copy = static_cast<Disposable*>(Heap_alloc(sizeof(Disposable)));
    if (copy != nullptr)
        *copy = *record;
    return copy;
}

// Err_htmlFrameLoop when url names document (fragments aside) or one of the
// documents that contain it; out of memory when an address cannot be read,
// so a failed copy never lets a looping frame through.
ErrorNumber checkNotAncestor(Umo_Document* document, const Url* url)
{
    // The walk holds one reference at a time: it takes the parent's before it gives up the
    // child's, so the chain cannot vanish under it. A document without an address is passed over.
    Umo_Document* d = document;
    Umo_Document_addRef(d);
    ErrorNumber err = Err_none;
    for (int guard = 0; d != nullptr && err == Err_none && guard < 64; ++guard) {
        Url* own = nullptr;
        err = Umo_Document_getUrl(d, &own);
        if (err == Err_none && own != nullptr && Url_compare(own, url, 15) == 0)
            err = Err_htmlFrameLoop;
        Url_destroy(own);
        Umo_Document* parent = nullptr;
        Umo_Document_getParentRef(&parent, d);
        Umo_Document_release(d);
        d = parent;
    }
    // Gives back the reference to the next ancestor when the loop ended early, through a match, an
    // error or the guard.
    Umo_Document_release(d);
    return err;
}

// The frame levels above document, and its page's top document (a new
// reference in *top).
std::uint32_t frameDepthOf(Umo_Document* document, Umo_Document** top)
{
    // Counts the steps up until there is no parent or the parent is a display. For a page P with
    // frame A, which holds frame B, starting from B gives depth 2 and top P.
    std::uint32_t depth = 0;
    Umo_Document* d = document;
    Umo_Document_addRef(d);
    for (;;) {
        Umo_Document* parent = nullptr;
        Umo_Document_getParentRef(&parent, d);
        // The reference held on d goes to the caller through top, so only the parent is released
        // here. The depth test bounds the walk.
        if (parent == nullptr || Umo_Document_isDisplay(parent) != 0 || depth > 64) {
            Umo_Document_release(parent);
            *top = d;
            return depth;
        }
        Umo_Document_release(d);
        ++depth;
        d = parent;
    }
}

// A limit setting of the frames: its value within 1 and cap, the default
// when unset.
std::uint32_t frameSetting(EngineContext* ctx, const char16_t* name, std::int32_t fallback, std::uint32_t cap)
{
    // Without a context or a configuration the fallback is used, and it passes through the same
    // clamping as a configured value.
    std::int32_t value = ctx != nullptr && ctx->config != nullptr
                             ? PalConfig_getInt(ctx, ctx->config, nullptr, name, fallback)
                             : fallback;
    // The lower bound must come before the cast: a negative value turned unsigned would be huge
    // and end up at the cap.
    if (value < 1)
        value = 1;
    return static_cast<std::uint32_t>(value) > cap ? cap : static_cast<std::uint32_t>(value);
}

}  // namespace

// Packs the sizes in a fixed order: horizontal margin, vertical margin, width, height.
// HtmlFrameContext_create reads width and height back from words 2 and 3, so both places must
// change together. Signs are kept; null means out of memory.
Disposable* HtmlLoadOptions_create(std::int32_t horizontalMargin, std::int32_t verticalMargin, std::int32_t width,
                                   std::int32_t height)
{
    auto* options = static_cast<Disposable*>(Heap_calloc(1, sizeof(Disposable)));
    if (options == nullptr)
        return nullptr;
    options->dispose = disposeNothing;
    options->clone = cloneOptions;
    options->word[0] = asWord(horizontalMargin);
    options->word[1] = asWord(verticalMargin);
    options->word[2] = asWord(width);
    options->word[3] = asWord(height);
    return options;
}

// Runs all refusals first, while there is no child to undo, then creates the child, marks it as a
// frame, gives it the parent's address, hangs it below element and starts the load. The caller
// keeps url, as the load works on a clone.
ErrorNumber HtmlChildDocument_create(EngineContext* ctx, Umo_Document* parent, int placement, Umo_Node* element,
                                     std::int32_t width, std::int32_t height, std::int32_t horizontalMargin,
                                     std::int32_t verticalMargin, int border, const Url* url)
{
    ERR_TRY(PalThread_stopRequested(ctx));
    (void)placement;  // objects and frames hang their documents the same way
    if (parent == nullptr || element == nullptr || url == nullptr)
        return Err_badArgument;
    // Every way in counts the frame levels above the page and refuses a
    // frame that shows a page it is part of: such pages would nest without end.
    Umo_Document* top = nullptr;
    const std::uint32_t depth = frameDepthOf(parent, &top);
    // The parent's depth is tested, so a limit of 3 lets a parent at depth 2 hold a frame at depth
    // 3, while a parent at depth 3 is refused.
    if (depth >= frameSetting(ctx, u"Torvex_maxFrameDepth", HtmlChild_maxDepth, HtmlChild_maxDepth)) {
        Umo_Document_release(top);
        return Err_umoFramesTooDeep;
    }
    if (ErrorNumber loop = checkNotAncestor(parent, url); loop != Err_none) {
        Umo_Document_release(top);
        return loop;
    }
    // Frames are counted over the whole page, its frames' frames too: past
    // the limit a frame keeps its place but loads nothing.
    std::uint32_t made = 0;
    ErrorNumber counted = Umo_Document_countFrame(top, &made);
    // The top document is released before the result is looked at, so an early return does not
    // leak it.
    Umo_Document_release(top);
    ERR_TRY(counted);
    // Reaching the limit is still allowed: with a limit of 100, a count of 100 passes and 101 is
    // refused. HtmlObjectStack_placeAll and HtmlFrameContext_loadFrames do not stop at this error
    // but go on with the next item.
    if (made > frameSetting(ctx, u"Torvex_maxFrames", HtmlChild_defaultMaxFrames, UINT32_MAX))
        return Err_htmlTooManyFrames;
    if (border)
        ERR_TRY(HtmlDefaultStyle_addFrameBorder(parent, element));
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ERR_TRY(Umo_Document_create(ctx, &child, &childRoot));
    // Only the document is needed from here on, so the reference to its root goes back at once.
    Umo_Node_release(child, childRoot);
    // From here on errors are gathered in err instead of returning, because the child, the holder,
    // the frame reference and target must all reach the cleanup at the end.
    ErrorNumber err = Umo_Document_setFrameFlag(child);
    Url* target = nullptr;
    Url* parentUrl = nullptr;
    if (err == Err_none && (target = Url_clone(url)) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none) {
        err = Umo_Document_getUrl(parent, &parentUrl);
        if (err == Err_none && parentUrl != nullptr) {
            Url_setLoadFlags(target, Url_getLoadFlags(parentUrl));
            err = Umo_Document_setUrl(child, parentUrl);
        }
    }
    Url_destroy(parentUrl);
    Umo_Node* holder = nullptr;
    if (err == Err_none)
        err = Umo_Node_createSubDocument(parent, element, Umo_Insert_lastChild, &holder, child, 0x10000, 0, 0,
                                         0x10000, 0, 0, 0, 0);
    NodeRef frame{};
    NodeRef_clear(&frame);
    if (err == Err_none)
        err = NodeRef_ofFrameElement(child, &frame);
    // When the reference turns out to be top level, no load is started and the call still
    // succeeds.
    if (err == Err_none && !NodeRef_isKind(&frame, NodeRef_topLevel)) {
        // Negative margins mean not given. With both missing the defaults apply; with one given
        // the other becomes 0, so -1 and 2000 turn into 0 and 2000.
        if (horizontalMargin < 0 && verticalMargin < 0) {
            horizontalMargin = 6144;   // 9 px
            verticalMargin = 10240;    // 15 px
        } else {
            if (horizontalMargin < 0)
                horizontalMargin = 0;
            if (verticalMargin < 0)
                verticalMargin = 0;
        }
        Disposable* options = HtmlLoadOptions_create(horizontalMargin, verticalMargin, width, height);
        if (options == nullptr) {
            err = Err_outOfMemory;
        } else {
            // The new document asks for its own address: it carries the
            // parent's address, so the referrer rule sees the page that
            // holds the frame, and a javascript: source runs in the frame's
            // document instead of loading. XXX: script host (DOM bindings):
            // until the host serves runScript, such a source does nothing.
            Umo_navigate(ctx, child, target, &frame, 1, options);
            // The navigation has taken over target, and clearing the pointer keeps the cleanup
            // below from destroying it.
            target = nullptr;
        }
    }
    NodeRef_release(&frame);
    Url_destroy(target);
    // A failure after the holder was made takes it out of the parent again, so no empty
    // sub-document node stays behind. This needs the reference that is released just after.
    if (err != Err_none && holder != nullptr)
        (void)Umo_Node_remove(parent, holder);
    if (holder != nullptr)
        Umo_Node_release(parent, holder);
    // The sub-document node holds the child open now.
    Umo_Document_close(child);
    return err;
}

// ---------------------------------------------------------------------------
// Object stack

namespace {

// The Flash player's class id, compared over scheme, authority and path.
constexpr char16_t k_flashClassId[] = u"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000";

// Frees one record with all it owns. It does not unlink the record, so the caller must read next
// beforehand. The stack is passed because nodes are released through its document.
void freeObject(HtmlObjectStack* stack, HtmlObject* o)
{
    Url_destroy(o->baseUrl);
    Umo_Node_release(stack->document, o->node);
    Url_destroy(o->classId);
    Url_destroy(o->codebase);
    Url_destroy(o->data);
    Heap_free(o->archive);
    Heap_free(o->standby);
    for (HtmlObjectParam* p = o->params; p != nullptr;) {
        HtmlObjectParam* next = p->next;
        Heap_free(p->value);
        Heap_free(p);
        p = next;
    }
    Heap_free(o);
}

bool knownKind(std::uint32_t kind) { return kind != DocKind_unknownYet && kind != DocKind_unknown; }

// Returns the first match. Parameters are kept in the order they were set, so of two with the same
// name the earlier one counts.
const HtmlObjectParam* paramOf(const HtmlObject* o, std::uint32_t kind)
{
    for (const HtmlObjectParam* p = o->params; p != nullptr; p = p->next)
        if (p->kind == kind)
            return p;
    return nullptr;
}

}  // namespace

// The document is stored without a reference of its own, so it must outlive the stack, whose
// cleanup still releases nodes through it.
void HtmlObjectStack_init(Umo_Document* document, HtmlObjectStack* stack)
{
    *stack = HtmlObjectStack{};
    stack->document = document;
}

HtmlObject* HtmlObjectStack_top(HtmlObjectStack* stack) { return stack->top; }

// Opens a zeroed record, in which null pointers and unit 0 stand for values not given. The base
// address is cloned, so the caller keeps its own.
ErrorNumber HtmlObjectStack_push(HtmlObjectStack* stack, const Url* baseUrl)
{
    auto* o = static_cast<HtmlObject*>(Heap_calloc(1, sizeof(HtmlObject)));
    if (o == nullptr)
        return Err_outOfMemory;
    if (baseUrl != nullptr && (o->baseUrl = Url_clone(baseUrl)) == nullptr) {
        Heap_free(o);
        return Err_outOfMemory;
    }
    // A record nested in an open one follows it; records after the top
    // (closed inner objects) stay in the list until the outermost ends.
    HtmlObject* last = stack->bottom;
    // Goes to the tail of the list instead of linking after top, since that would cut off the
    // records of inner objects already closed.
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    if (last != nullptr) {
        last->next = o;
        o->previous = last;
    } else {
        stack->bottom = o;
    }
    stack->top = o;
    return Err_none;
}

// Tries three sources in turn: the declared type, the file extension of the data address, then the
// class id. An unknown kind is a normal result, told apart from failure by the return value.
ErrorNumber HtmlObject_kind(const HtmlObject* o, std::uint32_t* out)
{
    *out = DocKind_unknown;
    if (knownKind(o->typeKind)) {
        *out = o->typeKind;
        return Err_none;
    }
    // The copies made here fail only for memory: that is reported, never
    // taken for an object of unknown kind (which would silently show nothing).
    std::uint32_t kind = DocKind_unknown;
    char16_t* path = nullptr;
    if (o->data != nullptr) {
        // A return of 0 is the failure; success with a null path just leaves the kind unknown.
        if (Url_getPart(o->data, 4, &path) == 0)
            return Err_outOfMemory;
        if (path != nullptr)
            kind = Vfs_mimeFromExtension(path, nullptr);
        Heap_free(path);
    }
    // The class id only counts when the extension told nothing, so a data address ending in a
    // known picture extension stays a picture even with the Flash class id.
    if (!knownKind(kind) && o->classId != nullptr) {
        Url* flash = Url_create(k_flashClassId);
        if (flash == nullptr)
            return Err_outOfMemory;
        if (Url_compare(flash, o->classId, 1 | 2 | 4) == 0)
            kind = DocKind_flash;
        Url_destroy(flash);
    }
    *out = kind;
    return Err_none;
}

// Ending the outermost object settles the whole nest: one record at most moves to the pending list
// and the others are freed. Pointers got from HtmlObjectStack_top before that call may then be
// dangling.
ErrorNumber HtmlObjectStack_pop(HtmlObjectStack* stack)
{
    HtmlObject* top = stack->top;
    if (top == nullptr)
        return Err_none;
    if (top != stack->bottom) {
        // Only the top moves back to the enclosing open record.
        HtmlObject* p = top->previous;
        stack->top = p;
        return Err_none;
    }
    // The outermost object ended: choose the first that can be shown.
    HtmlObject* chosen = nullptr;
    ErrorNumber err = Err_none;
    // Records stand in the order they were opened, so an outer object is tried before the ones
    // nested in it. If the outer kind is unknown and an inner object is a PNG, the inner one is
    // chosen. Objects only declared are passed over.
    for (HtmlObject* o = stack->bottom; o != nullptr && chosen == nullptr && err == Err_none; o = o->next) {
        std::uint32_t kind = DocKind_unknown;
        err = HtmlObject_kind(o, &kind);
        if (err == Err_none && knownKind(kind) && !o->declare)
            chosen = o;
    }
    if (err != Err_none)
        chosen = nullptr;
    // The next pointer is read first, because the body either frees the record or clears its
    // links.
    for (HtmlObject* o = stack->bottom; o != nullptr;) {
        HtmlObject* next = o->next;
        if (o == chosen) {
            o->next = o->previous = nullptr;
            if (stack->pendingLast != nullptr)
                stack->pendingLast->next = o;
            else
                stack->pending = o;
            stack->pendingLast = o;
        } else {
            freeObject(stack, o);
        }
        o = next;
    }
    stack->bottom = stack->top = nullptr;
    return err;
}

// Stores a parameter on the open object. Without an open object, or for a name not in the table,
// the call succeeds and does nothing.
ErrorNumber HtmlObjectStack_setParam(HtmlObjectStack* stack, const char16_t* name, std::size_t nameLength,
                                     const char16_t* value, std::size_t valueLength)
{
    HtmlObject* o = stack->top;
    if (o == nullptr || name == nullptr)
        return Err_none;
    // The position in this table becomes the stored kind. resolveObjectUrl looks parameters up by
    // HtmlParam_src and HtmlParam_movie, so the order must agree with those constants.
    static const char* const k_names[] = {"src", "movie", "loop", "wmode", "bgcolor", "flashvars"};
    // 6, one past the last index, stands for no match and also keeps the search running.
    std::uint32_t kind = 6;
    for (std::uint32_t k = 0; k < 6 && kind == 6; ++k) {
        std::size_t n = std::strlen(k_names[k]);
        // The name comes with a length and need not be terminated, so lengths are compared first;
        // this also keeps src from matching a longer name that begins with it.
        if (n != nameLength)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = lower(name[i]) == static_cast<char16_t>(k_names[k][i]);
        if (same)
            kind = k;
    }
    if (kind == 6)
        return Err_none;
    auto* p = static_cast<HtmlObjectParam*>(Heap_calloc(1, sizeof(HtmlObjectParam)));
    if (p == nullptr || (p->value = copyText(value, valueLength)) == nullptr) {
        Heap_free(p);
        return Err_outOfMemory;
    }
    p->kind = kind;
    // Adding at the end keeps the given order, which paramOf relies on to let the first one count.
    HtmlObjectParam** link = &o->params;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = p;
    return Err_none;
}

// The record holds its own reference to the node until freeObject. HtmlObjectStack_placeAll skips
// a record that has no node.
void HtmlObject_setNode(HtmlObjectStack* stack, HtmlObject* o, Umo_Node* node)
{
    Umo_Node_release(stack->document, o->node);
    Umo_Node_addRef(stack->document, node);
    o->node = node;
}

// Lengths of unit 2 are raised to at least 682, about one pixel in 16.16 inches (65536 / 96 =
// 682.67), so 0 becomes 682. Unit 0 counts as no width given when the object is embedded.
void HtmlObject_setWidth(HtmlObject* o, std::int32_t value, std::int32_t unit)
{
    if (unit == 2 && value < 682)
        value = 682;
    o->width = value;
    o->widthUnit = unit;
}

void HtmlObject_setHeight(HtmlObject* o, std::int32_t value, std::int32_t unit)
{
    if (unit == 2 && value < 682)
        value = 682;
    o->height = value;
    o->heightUnit = unit;
}

// Takes ownership of url and destroys the address set before, so the caller must not use or free
// url afterwards.
void HtmlObject_setClassIdUrl(HtmlObject* o, Url* url)
{
    Url_destroy(o->classId);
    o->classId = url;
}

void HtmlObject_setCodebaseUrl(HtmlObject* o, Url* url)
{
    Url_destroy(o->codebase);
    o->codebase = url;
}

// Takes ownership of url. This address comes before the class id when the kind is worked out, and
// before the src and movie parameters when the object is loaded.
void HtmlObject_setDataUrl(HtmlObject* o, Url* url)
{
    Url_destroy(o->data);
    o->data = url;
}

void HtmlObject_setCodeTypeKind(HtmlObject* o, const char16_t* mime, std::size_t length)
{
    o->codeTypeKind = Vfs_kindFromMimeType(mime, length);
}

// A kind recognised here settles the matter: HtmlObject_kind then looks at neither the data
// address nor the class id.
void HtmlObject_setTypeKind(HtmlObject* o, const char16_t* mime, std::size_t length)
{
    o->typeKind = Vfs_kindFromMimeType(mime, length);
}

// A repeated call replaces the earlier text. If the copy fails the field is left null, so
// freeObject has no stale pointer to free.
ErrorNumber HtmlObject_setArchive(HtmlObject* o, const char16_t* text, std::size_t length)
{
    Heap_free(o->archive);
    o->archive = copyText(text, length);
    return o->archive == nullptr ? Err_outOfMemory : Err_none;
}

ErrorNumber HtmlObject_setStandby(HtmlObject* o, const char16_t* text, std::size_t length)
{
    Heap_free(o->standby);
    o->standby = copyText(text, length);
    return o->standby == nullptr ? Err_outOfMemory : Err_none;
}

// A nonzero value keeps the object from being chosen when the outermost one ends.
void HtmlObject_setDeclare(HtmlObject* o, int declare) { o->declare = declare; }

namespace {

// The object's address resolved against its base: its data URL, or for
// Flash the src or movie parameter. Null when it has none.
ErrorNumber resolveObjectUrl(HtmlObject* o, std::uint32_t kind, Url** out)
{
    *out = nullptr;
    // The address built from a parameter is stored in data, so freeObject releases it with the
    // record. src goes before movie, and a src that is present but empty is not replaced by movie.
    if (o->data == nullptr && kind == DocKind_flash) {
        const HtmlObjectParam* p = paramOf(o, HtmlParam_src);
        if (p == nullptr)
            p = paramOf(o, HtmlParam_movie);
        if (p != nullptr && p->value[0] != 0 && (o->data = Url_create(p->value)) == nullptr)
            return Err_outOfMemory;
    }
    // No address is a success with a null result; the caller then embeds nothing.
    if (o->data == nullptr)
        return Err_none;
    // Resolving fails only for memory.
    *out = o->baseUrl != nullptr ? Url_resolve(o->baseUrl, o->data) : Url_clone(o->data);
    return *out == nullptr ? Err_outOfMemory : Err_none;
}

// Puts a width and a height (16.16 inches, each when asked for) into the
// element's second attribute rule.
ErrorNumber setElementSize(Umo_Document* doc, Umo_Node* node, std::int32_t w, bool setW, std::int32_t h, bool setH)
{
    if (!setW && !setH)
        return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Group_getRuleSlot(doc, node, Umo_RuleSlot_extra, &rule));
    // A rule already in the slot is extended, not replaced, so the other properties it carries are
    // kept.
    ErrorNumber err = rule == nullptr ? Umo_Rule_create(&rule) : Err_none;
    Umo_Property p{};
    if (err == Err_none && setW) {
        Umo_Property_setLength(&p, UmoProp_width, w);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none && setH) {
        Umo_Property_setLength(&p, UmoProp_height, h);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none)
        err = Umo_Group_setRuleSlot(doc, node, Umo_RuleSlot_extra, rule);
    // The rule belongs to the element once it is set, so it is freed here only when a step failed.
    if (err != Err_none)
        Umo_Rule_free(rule);
    return err;
}

// Writes the size onto the element, then loads the object by kind. It is called only with an
// address, so a Flash object that names none gets no placeholder either.
ErrorNumber embed(EngineContext* ctx, Umo_Document* doc, HtmlObject* o, std::uint32_t kind, const Url* url)
{
    // Without a given width a Flash object gets 130389, just under two inches (130389 / 65536 =
    // 1.99). Other kinds get 0 and absoluteW stays false, so no width is written to the element.
    std::int32_t w = o->widthUnit != 0 ? o->width : kind == DocKind_flash ? 130389 : 0;
    std::int32_t h = o->heightUnit != 0 ? o->height : kind == DocKind_flash ? 130389 : 0;
    bool absoluteW = o->widthUnit != 0 || kind == DocKind_flash;
    bool absoluteH = o->heightUnit != 0 || kind == DocKind_flash;
    ERR_TRY(setElementSize(doc, o->node, w, absoluteW, h, absoluteH));
    switch (kind) {
    case DocKind_bmp:
    case DocKind_gif:
    case DocKind_jpeg:
    case DocKind_png:
        // Pictures fill their place with zero margins and no border. A known size is passed
        // negated, and HtmlFrameContext_create drops the sign when it reads such options; 0 leaves
        // its default page size in force.
        return HtmlChildDocument_create(ctx, doc, HtmlChild_object, o->node, absoluteW ? -w : 0,
                                        absoluteH ? -h : 0, 0, 0, 0, url);
    case DocKind_word:
    case DocKind_html:
    case DocKind_pdf:
    case DocKind_text:
        // Margins of -1 on both sides ask HtmlChildDocument_create for its defaults, and documents
        // get a border, unlike pictures.
        return HtmlChildDocument_create(ctx, doc, HtmlChild_object, o->node, absoluteW ? -w : 0,
                                        absoluteH ? -h : 0, -1, -1, 1, url);
    case DocKind_flash: {
        // Plug-ins are not run: a placeholder picture keeps the place.
        Url* empty = Url_create(u"");
        if (empty == nullptr)
            return Err_outOfMemory;
        Umo_Node* image = nullptr;
        ErrorNumber err = Umo_Node_createImageLazy(doc, o->node, Umo_Insert_lastChild, &image, empty, 96, nullptr, 0,
                                                   0, 0, 96 | 540);
        Umo_Node_release(doc, image);
        Url_destroy(empty);
        return err;
    }
    default:
        return Err_none;
    }
}

}  // namespace

// Loads the pending objects in the order they were chosen and then empties the stack, also after
// an error. The document stays set, so the stack can take new objects.
ErrorNumber HtmlObjectStack_placeAll(HtmlObjectStack* stack, EngineContext* ctx)
{
    ErrorNumber result = Err_none;
    for (HtmlObject* o = stack->pending; o != nullptr && result == Err_none; o = o->next) {
        if (o->node == nullptr)
            continue;
        std::uint32_t kind = DocKind_unknown;
        Url* url = nullptr;
        ErrorNumber err = HtmlObject_kind(o, &kind);
        if (err == Err_none)
            err = resolveObjectUrl(o, kind, &url);
        if (err == Err_none && url != nullptr) {
            // A page from the network never reads local files, whichever
            // attribute or parameter names them: the object shows nothing.
            Url* page = nullptr;
            err = Umo_Document_getUrl(stack->document, &page);
            if (err == Err_none && !Vfs_mayOpenFromDocument(page, url)) {
                Url_destroy(url);
                url = nullptr;
            }
            Url_destroy(page);
        }
        if (err == Err_none && url != nullptr)
            err = embed(ctx, stack->document, o, kind, url);
        Url_destroy(url);
        // Only lack of memory and a stop request end the run. Other errors, such as a frame loop
        // or too many frames, cost just the one object.
        if (err == Err_outOfMemory || err == Err_stopped)
            result = err;
    }
    HtmlObjectStack_free(stack);
    return result;
}

// Frees both lists. No record is in both, since the pop that makes an object pending also empties
// the open list.
void HtmlObjectStack_free(HtmlObjectStack* stack)
{
    for (HtmlObject* o = stack->bottom; o != nullptr;) {
        HtmlObject* next = o->next;
        freeObject(stack, o);
        o = next;
    }
    for (HtmlObject* o = stack->pending; o != nullptr;) {
        HtmlObject* next = o->next;
        freeObject(stack, o);
        o = next;
    }
    stack->bottom = stack->top = stack->pending = stack->pendingLast = nullptr;
}

// ---------------------------------------------------------------------------
// Framesets

ErrorNumber HtmlMultiLength_parse(const char16_t* text, std::size_t length, std::size_t* count,
                                  HtmlMultiLength** entries, std::int32_t total)
{
    *count = 0;
    *entries = nullptr;
    // The array starts with room for 4 entries and doubles when full.
    std::size_t capacity = 4;
    auto* e = static_cast<HtmlMultiLength*>(Heap_alloc(capacity * sizeof(HtmlMultiLength)));
    if (e == nullptr)
        return Err_outOfMemory;
    // There is one entry more than there are commas, so the first exists before any text is read.
    // Empty text gives one entry, and "1,,2" gives three with an absolute 0 in the middle.
    std::size_t n = 1;
    e[0] = HtmlMultiLength{HtmlLength_absolute, 0};
    std::int64_t number = 0;
    int digits = 0;
    bool skipping = false;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        if (c == u',') {
            // At most nine digits get this far, so the number fits 32 bits.
            if (!skipping)
                e[n - 1].value = static_cast<std::int32_t>(number);
            if (n == capacity) {
                auto* more = static_cast<HtmlMultiLength*>(Heap_realloc(e, capacity * 2 * sizeof(HtmlMultiLength)));
                if (more == nullptr) {
                    Heap_free(e);
                    return Err_outOfMemory;
                }
                e = more;
                capacity *= 2;
            }
            e[n++] = HtmlMultiLength{HtmlLength_absolute, 0};
            number = 0;
            digits = 0;
            skipping = false;
            continue;
        }
        if (skipping)
            continue;
        if (c >= u'0' && c <= u'9') {
            number = number * 10 + (c - u'0');
            if (++digits == 10) {
                // Too long a number: the entry takes the whole extent.
                skipping = true;
                e[n - 1] = HtmlMultiLength{HtmlLength_absolute, 0};
                // Absolute entries are held in pixels until the sums are done, so the extent is
                // turned into pixels: 540672 gives 540672 * 96 / 65536 = 792. The rest of the
                // entry is then skipped up to the comma.
                e[n - 1].value = static_cast<std::int32_t>((std::int64_t{total} * 96) >> 16);
            }
        } else if (c == u'%') {
            // The sign only sets the kind, and the digits are gathered apart from it. Spaces and
            // other characters are passed over, so " 50 % " reads as 50 percent.
            e[n - 1].kind = HtmlLength_percent;
        } else if (c == u'*') {
            e[n - 1].kind = HtmlLength_relative;
        }
    }
    if (!skipping)
        e[n - 1].value = static_cast<std::int32_t>(number > INT32_MAX ? INT32_MAX : number);
    *entries = e;
    *count = n;
    // A lone entry fills the extent whatever was written: "30%" gives the full total.
    if (n == 1) {
        e[0].value = total;
        return Err_none;
    }
    // A and P are the absolute and percent parts in units of total, pxS and pS the same entries as
    // plain pixels and percents, R the relative shares. A bare * has value 0 and counts as one
    // share.
    std::int64_t A = 0, P = 0, pS = 0, pxS = 0, R = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t v = e[i].value;
        switch (e[i].kind) {
        case HtmlLength_absolute: A += v * 65536 / 96; pxS += v; break;
        case HtmlLength_percent: P += v * total / 100; pS += v; break;
        default: R += v == 0 ? 1 : v; break;
        }
    }
    // Products are worked out in 64 bits and clamped here to what an entry can hold.
    auto set = [&](std::size_t i, std::int64_t v) {
        e[i].value = static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    };
    // With no relative entry to take the rest, percents that fall short are stretched over what
    // the absolute entries leave. For a total of 1000, "20%,30%" becomes 1000 * 20 / 50 = 400 and
    // 600.
    if (P > 0 && R == 0 && P < total - A) {
        for (std::size_t i = 0; i < n; ++i) {
            if (e[i].kind == HtmlLength_percent)
                set(i, pS > 0 ? (total - A) * e[i].value / pS : 0);
            else if (e[i].kind == HtmlLength_absolute)
                set(i, std::int64_t{e[i].value} * 65536 / 96);
        }
    } else if (P == 0 && R == 0 && A > 0 && A < total) {
        // Absolute entries alone that fall short are scaled up in proportion: "100,300" in 540672
        // becomes 135168 and 405504.
        for (std::size_t i = 0; i < n; ++i)
            set(i, pxS > 0 ? std::int64_t{total} * e[i].value / pxS : 0);
    } else {
        // In the remaining cases absolute entries keep their size, percents take their share and
        // relative entries split the rest. For a total of 1000, "50%,*,3*" has R = 4 and gives
        // 500, 125 and 375.
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t v = e[i].value;
            switch (e[i].kind) {
            case HtmlLength_percent:
                set(i, A + P < total ? v * total / 100 : A < total ? v * (total - A) / 100 : 0);
                // When everything together does not fit, the percent applies to what the absolute
                // entries leave. In a total of 65536, "48,80%" has A = 32768, so the second entry
                // gets 80 * 32768 / 100 = 26214.
                break;
            case HtmlLength_absolute:
                set(i, v * 65536 / 96);
                break;
            default:
                if (A + P < total)
                    set(i, (total - A - P) * (v == 0 ? 1 : v) / R);
                break;
            }
        }
    }
    return Err_none;
}

namespace {

void freeCell(HtmlFrameCell* cell, Umo_Document* document)
{
    if (cell == nullptr)
        return;
    Url_destroy(cell->source);
    Umo_Node_release(document, cell->node);
    Heap_free(cell->name);
    Heap_free(cell);
}

// Margins of -1 mean not given and reach HtmlChildDocument_create as such. A border is on until
// HtmlFrame_setBorder changes it.
HtmlFrameCell* newCell()
{
    auto* cell = static_cast<HtmlFrameCell*>(Heap_calloc(1, sizeof(HtmlFrameCell)));
    if (cell != nullptr) {
        cell->verticalMargin = cell->horizontalMargin = -1;
        cell->border = 1;
    }
    return cell;
}

// Drops the sign that embed and HtmlFrameContext_loadFrames put on some sizes, so -68266 reads as
// 68266, and clamps to 32 bits.
std::int32_t absolute(std::intptr_t v)
{
    if (v < 0)
        v = -v;
    return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

}  // namespace

// Starts with one cell for the whole page, which belongs to no frameset. Its default size holds
// unless the options carry a nonzero width or height.
ErrorNumber HtmlFrameContext_create(const Disposable* options, HtmlFrameContext** out)
{
    *out = nullptr;
    auto* c = static_cast<HtmlFrameContext*>(Heap_calloc(1, sizeof(HtmlFrameContext)));
    HtmlFrameCell* page = newCell();
    if (c == nullptr || page == nullptr) {
        // A fresh cell owns nothing yet, so a plain free is enough.
        Heap_free(c);
        Heap_free(page);
        return Err_outOfMemory;
    }
    page->height = 445644;
    page->width = 0x84000;
    if (options != nullptr) {
        std::int32_t w = absolute(reinterpret_cast<std::intptr_t>(options->word[2]));
        std::int32_t h = absolute(reinterpret_cast<std::intptr_t>(options->word[3]));
        if (w != 0)
            page->width = w;
        if (h != 0)
            page->height = h;
    }
    // While current is the page cell no frame is selected, and the HtmlFrame setters check for
    // this and ignore their values.
    c->page = c->current = page;
    *out = c;
    return Err_none;
}

// The page cell is in no frameset's list and is freed on its own. Nested framesets are in the same
// flat list as outer ones, so one pass reaches them all.
void HtmlFrameContext_free(HtmlFrameContext** context, Umo_Document* document)
{
    HtmlFrameContext* c = *context;
    if (c == nullptr)
        return;
    freeCell(c->page, document);
    for (HtmlFrameset* f = c->first; f != nullptr;) {
        HtmlFrameset* next = f->next;
        for (HtmlFrameCell* cell = f->firstCell; cell != nullptr;) {
            HtmlFrameCell* n = cell->next;
            freeCell(cell, document);
            cell = n;
        }
        Heap_free(f);
        f = next;
    }
    Heap_free(c);
    *context = nullptr;
}

// Together with HtmlFrameContext_enterFrameset this makes the first one seen win: after a body a
// frameset has no effect on the mode, and in frameset mode a body is not recorded.
void HtmlFrameContext_markBody(HtmlFrameContext* c)
{
    if (!c->framesetMode)
        c->bodySeen = 1;
}

void HtmlFrameContext_enterFrameset(HtmlFrameContext* c)
{
    if (!c->bodySeen)
        c->framesetMode = 1;
}

// Links the new frameset twice: parent gives the nesting that HtmlFrameContext_endFrameset goes
// back through, while previous and next keep all framesets in creation order for loading and
// freeing. It has no cells until HtmlFrameContext_divide.
ErrorNumber HtmlFrameContext_pushFrameset(HtmlFrameContext* c)
{
    auto* f = static_cast<HtmlFrameset*>(Heap_calloc(1, sizeof(HtmlFrameset)));
    if (f == nullptr)
        return Err_outOfMemory;
    f->parent = c->currentFrameset;
    f->previous = c->last;
    if (c->last != nullptr)
        c->last->next = f;
    else
        c->first = f;
    c->last = f;
    c->currentFrameset = f;
    return Err_none;
}

HtmlFrameset* HtmlFrameContext_frameset(HtmlFrameContext* c) { return c->currentFrameset; }

// Splits the current cell into a grid. For a nested frameset that is the cell of the outer one
// where its cursor stands, so the new cells start at that cell's corner and share out its size.
ErrorNumber HtmlFrameContext_divide(HtmlFrameContext* c, const char16_t* rows, std::size_t rowsLength,
                                    const char16_t* cols, std::size_t colsLength)
{
    HtmlFrameset* f = c->currentFrameset;
    HtmlFrameCell* cell = c->current;
    if (f == nullptr)
        return Err_none;
    std::int32_t width = cell != nullptr ? cell->width : 0, height = cell != nullptr ? cell->height : 0;
    std::int32_t x0 = cell != nullptr ? cell->x : 0, y0 = cell != nullptr ? cell->y : 0;
    HtmlMultiLength one{HtmlLength_relative, 0};
    HtmlMultiLength* rowEntries = nullptr;
    HtmlMultiLength* colEntries = nullptr;
    std::size_t rowCount = 0, colCount = 0;
    ErrorNumber err = Err_none;
    if (rows != nullptr && rowsLength > 0)
        err = HtmlMultiLength_parse(rows, rowsLength, &rowCount, &rowEntries, height);
    if (err == Err_none && cols != nullptr && colsLength > 0)
        err = HtmlMultiLength_parse(cols, colsLength, &colCount, &colEntries, width);
    const HtmlMultiLength* r = rowEntries;
    const HtmlMultiLength* k = colEntries;
    // A missing list stands for a single entry over the full extent. Its kind is relative, so
    // HtmlFrame_setNoResize does not fix that direction.
    HtmlMultiLength wholeRow{HtmlLength_relative, height}, wholeCol{HtmlLength_relative, width};
    if (rowCount == 0) {
        r = &wholeRow;
        rowCount = 1;
    }
    if (colCount == 0) {
        k = &wholeCol;
        colCount = 1;
    }
    (void)one;
    HtmlFrameCell* firstNew = nullptr;
    std::int32_t y = y0;
    // Cells are made row by row, the order in which HtmlFrameContext_nextCell hands them out. In
    // 1000 by 600 split in halves both ways, the second cell is at 500, 0 and the third at 0, 300.
    for (std::size_t i = 0; i < rowCount && err == Err_none; ++i) {
        std::int32_t x = x0;
        for (std::size_t j = 0; j < colCount && err == Err_none; ++j) {
            HtmlFrameCell* cellNew = newCell();
            if (cellNew == nullptr) {
                err = Err_outOfMemory;
                break;
            }
            cellNew->width = k[j].value;
            cellNew->height = r[i].value;
            cellNew->columnKind = k[j].kind;
            cellNew->rowKind = r[i].kind;
            cellNew->x = x;
            cellNew->y = y;
            // Each cell is linked as soon as it is made, so after a later failure
            // HtmlFrameContext_free still finds it.
            cellNew->previous = f->lastCell;
            if (f->lastCell != nullptr)
                f->lastCell->next = cellNew;
            else
                f->firstCell = cellNew;
            f->lastCell = cellNew;
            if (firstNew == nullptr)
                firstNew = cellNew;
            x += k[j].value;
        }
        y += r[i].value;
    }
    f->columns = static_cast<std::int32_t>(colCount);
    // The first new cell becomes current, ready for the attributes of the first frame inside.
    if (firstNew != nullptr)
        c->current = f->cursor = firstNew;
    Heap_free(rowEntries);
    Heap_free(colEntries);
    return err;
}

// After the last cell current becomes null, so frames beyond the grid have their attributes
// dropped by the setters.
void HtmlFrameContext_nextCell(HtmlFrameContext* c)
{
    HtmlFrameset* f = c->currentFrameset;
    if (f == nullptr)
        return;
    if (f->cursor != nullptr)
        f->cursor = f->cursor->next;
    c->current = f->cursor;
}

void HtmlFrameContext_endFrameset(HtmlFrameContext* c)
{
    HtmlFrameset* f = c->currentFrameset;
    if (f == nullptr)
        return;
    // The parent must be current before the step below, because HtmlFrameContext_nextCell moves
    // the cursor of the current frameset.
    c->currentFrameset = f->parent;
    if (f->parent != nullptr) {
        // The nested frameset used up one cell of its parent, so the parent moves on to the next.
        HtmlFrameContext_nextCell(c);
    } else {
        c->current = c->page;
    }
}

// Owns url on every path: it is kept in the cell, or destroyed when no frame cell is selected. The
// node gets a reference that lasts until the frame is loaded or the cell is freed.
void HtmlFrame_setSource(HtmlFrameContext* c, Umo_Document* document, Umo_Node* node, Url* url)
{
    HtmlFrameCell* cell = c->current;
    if (cell == nullptr || cell == c->page) {
        Url_destroy(url);
        return;
    }
    Url_destroy(cell->source);
    cell->source = url;
    Umo_Node_release(document, cell->node);
    Umo_Node_addRef(document, node);
    cell->node = node;
    cell->document = document;
}

ErrorNumber HtmlFrame_setName(HtmlFrameContext* c, const char16_t* text, std::size_t length)
{
    HtmlFrameCell* cell = c->current;
    // The first name given to a cell stays; later ones are ignored.
    if (cell == nullptr || cell == c->page || cell->name != nullptr)
        return Err_none;
    cell->name = copyText(text, length);
    return cell->name == nullptr ? Err_outOfMemory : Err_none;
}

// -1 means not given and leaves the margin as it was.
void HtmlFrame_setMargin(HtmlFrameContext* c, std::int32_t value, int horizontal)
{
    HtmlFrameCell* cell = c->current;
    if (cell == nullptr || cell == c->page || value == -1)
        return;
    (horizontal ? cell->horizontalMargin : cell->verticalMargin) = value;
}

void HtmlFrame_setBorder(HtmlFrameContext* c, int border)
{
    if (c->current != nullptr && c->current != c->page)
        c->current->border = border;
}

// Only directions with a pixel or percent size are fixed; a relative one still takes what is left
// over.
void HtmlFrame_setNoResize(HtmlFrameContext* c)
{
    HtmlFrameCell* cell = c->current;
    if (cell == nullptr || cell == c->page)
        return;
    if (cell->columnKind != HtmlLength_relative)
        cell->fixedWidth = 1;
    if (cell->rowKind != HtmlLength_relative)
        cell->fixedHeight = 1;
}

// Runs over the framesets in creation order and loads each cell that has both a source and a node.
// A cell filled by a nested frameset normally has neither and is passed over.
ErrorNumber HtmlFrameContext_loadFrames(EngineContext* ctx, Umo_Document* document, HtmlFrameContext* c)
{
    c->loading = 1;
    for (HtmlFrameset* f = c->first; f != nullptr; f = f->next) {
        for (HtmlFrameCell* cell = f->firstCell; cell != nullptr; cell = cell->next) {
            if (cell->border) {
                // The border takes 2730 off each direction, about four pixels (4 * 65536 / 96 =
                // 2730.67). A cell too small for that loses its border and keeps its size, so the
                // subtraction leaves at least 1.
                if (cell->width < 2731 || cell->height < 2731) {
                    cell->border = 0;
                } else {
                    cell->width -= 2730;
                    cell->height -= 2730;
                }
            }
            if (cell->source == nullptr || cell->node == nullptr)
                continue;
            std::int32_t w = cell->width, h = cell->height;
            // The frame keeps its cell's size whatever its page holds: the
            // page scrolls inside it.
            ErrorNumber sized = w > 0 && h > 0 ? setElementSize(document, cell->node, w, true, h, true) : Err_none;
            if (sized == Err_outOfMemory)
                return sized;
            // A fixed size is passed on as a negative number; the element above has already got
            // the positive one.
            if (cell->fixedWidth && f->columns > 0)
                w = -w;
            if (cell->fixedHeight && f->columns > 0)
                h = -h;
            // A size of 0 goes out as -1, because HtmlFrameContext_create takes 0 as not given and
            // would use its default page size, while -1 is read as 1.
            ErrorNumber err = HtmlChildDocument_create(ctx, document, HtmlChild_frame, cell->node, w == 0 ? -1 : w,
                                                       h == 0 ? -1 : h, cell->horizontalMargin,
                                                       cell->verticalMargin, cell->border, cell->source);
            // The node is given back whatever the outcome and cleared, so freeCell does not
            // release it again and a second run would skip the cell.
            Umo_Node_release(document, cell->node);
            cell->node = nullptr;
            // Any other error leaves this frame empty and the remaining frames still load.
            if (err == Err_outOfMemory || err == Err_stopped)
                return err;
        }
    }
    return Err_none;
}
