// The whole-document layout pass: the root's style, each flow laid out into
// pages (paged flows cut by their height, continuous ones as one page that
// grows with its content), pages handed to the page list.
#include "engine/layout/layout.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/cascade.h"
#include "engine/layout/chunk_builder.h"
#include "engine/layout/column_frames.h"
#include "engine/layout/continuous_fill.h"
#include "engine/layout/continuous_page.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/float_pages.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/page_decor.h"
#include "engine/layout/rule_index.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/update_in_place.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/name_dict.h"

namespace {

// The observer of the engine of document, or null.
const LayoutObserver* observerOf(Umo_Document* document)
{
    EngineContext* ctx = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    return ctx != nullptr ? __atomic_load_n(&ctx->layoutObserver, __ATOMIC_ACQUIRE) : nullptr;
}

// Default page width (8.25 inches) and the height of an empty continuous page (11.69 inches).
constexpr std::int32_t defaultPageWidth = 0x84000;
constexpr std::int32_t emptyPageHeight = 766306;
// The bottom of a page without height.
constexpr std::int32_t unboundedBottom = FloatManager_planeMin;

std::uint32_t colourWord(Colour c)
{
    return static_cast<std::uint32_t>(c.r) << 24 | static_cast<std::uint32_t>(c.g) << 16 |
           static_cast<std::uint32_t>(c.b) << 8 | c.a;
}

void freePageItems(Umo_Document*, Umo_Page* page);

// Frees a page record not handed over, with the records chained after it
// (clip groups, sub-document views).
void freePage(Umo_Page* page)
{
    while (page != nullptr) {
        Umo_Page* next = page->next;
        freePageItems(nullptr, page);
        if (page->kind == Umo_Page_embeddedView)
            Heap_free(page->block);
        Heap_free(page);
        page = next;
    }
}

void freeList(ItemList* list)
{
    if (list != nullptr) {
        ItemList_freeItems(list);
        ItemList_free(list);
    }
}

// Frees what a context still owns of a page: its item lists, free space
// and (not handed over) record.
void dropPage(LayoutContext* ctx)
{
    freeList(ctx->items);
    ctx->items = nullptr;
    freeList(ctx->outOfFlow);
    ctx->outOfFlow = nullptr;
    FloatManager_free(ctx->floats);
    ctx->floats = nullptr;
    freePage(ctx->page);
    ctx->page = nullptr;
}

void enterSheets(Umo_StyleSheetList* list)
{
    Umo_StyleSheetList_lock(list);
}

void leaveSheets(Umo_StyleSheetList* list)
{
    Umo_StyleSheetList_unlock(list);
}

// A document shown inside another page (a frame, an inline frame, an
// object), not one a viewer shows: its holder gave it its size.
bool shownInPage(Umo_Document* document)
{
    Umo_Document* parent = nullptr;
    Umo_Document_getParentRef(&parent, document);
    bool inPage = parent != nullptr && Umo_Document_isDisplay(parent) == 0;
    Umo_Document_release(parent);
    return inPage;
}

struct Pass {
    Umo_Document* document;
    Umo_StyleSheetList* sheets;
    LayoutCache* cache;
    LayoutBox* root;
    std::uintptr_t stackStart;
    std::int32_t pageLimit;  // see LayoutFlow
    bool cut;                // a flow stopped at the limit: later flows wait
    std::int32_t reflowWidth;  // the narrow reflow layout's width, else 0
    std::uint32_t reflowMode;  // and its mode
};

// The canvas (the whole page, also below short content) takes the html
// element's background colour when it has one, else the body's, which the
// root section holds: the flow keeps the box of a page's html element (a
// child of the section) that has a background colour.
ErrorNumber takeHtmlBackground(Umo_Document* document, LayoutBox* flowBox, Umo_Node* flowNode, LayoutFlow* flow)
{
    flow->canvasBox = nullptr;
    flow->canvasNode = nullptr;
    const NameDict* names = Umo_Document_getNameDict(document);
    const auto* section = reinterpret_cast<const Umo_GroupNode*>(flowNode);
    if (names == nullptr || section->tag > 0xFFFF ||
        !NameDict_idIs(names, static_cast<std::uint16_t>(section->tag), "nimbosection"))
        return Err_none;
    Umo_Node* html = nullptr;
    for (Umo_Node* c = section->firstChild; c != nullptr && html == nullptr; c = c->next) {
        const std::uint32_t tag = Umo_Node_isGroup(c) ? reinterpret_cast<const Umo_GroupNode*>(c)->tag : 0;
        if (tag != 0 && tag <= 0xFFFF && NameDict_idIs(names, static_cast<std::uint16_t>(tag), "html"))
            html = c;
    }
    if (html == nullptr)
        return Err_none;
    // Computing the child must not tell the section's later children that
    // they are not its first.
    const std::uint16_t flags = flowBox->flags;
    LayoutBox* box = nullptr;
    ErrorNumber e = LayoutBox_create(document, &box, flowBox, html);
    flowBox->flags = flags;
    if (e == Err_none && LayoutBox_isOwn(box, UmoProp_backgroundColor) != 0 &&
        LayoutBox_getColour(box, UmoProp_backgroundColor, 0).a != 0) {
        flow->canvasBox = box;
        flow->canvasNode = html;
        // The section's built-in white is the page's colour, not the body's:
        // without a background of the body's own, the body's box shows the
        // canvas.
        if (LayoutBox_isOwnAboveLowest(flowBox, UmoProp_backgroundColor) == 0) {
            const Umo_PropertyValue clear{UmoProp_backgroundColor, UmoKw_transparent, CascadeLevel_default, {0, 0}};
            return LayoutBox_setOwnValue(flowBox, &clear);
        }
        return Err_none;
    }
    if (box != nullptr)
        LayoutBox_release(box);
    return e;
}

ErrorNumber layoutFlow(Pass& pass, std::int32_t index, Umo_Node* flowNode, int pagedKind, std::int32_t pagesBefore)
{
    Umo_Document* document = pass.document;
    LayoutContext* ctx = LayoutContext_create(document);
    if (ctx == nullptr)
        return Err_outOfMemory;
    ctx->layoutCache = pass.cache;
    ctx->word38 = 1;
    LayoutFlow flow{};
    flow.context = ctx;
    flow.document = document;
    flow.cache = pass.cache;
    flow.flowIndex = index;
    flow.pagesBefore = pagesBefore;
    flow.stackStart = pass.stackStart;
    flow.pageLimit = pagedKind != 0 ? pass.pageLimit : 0;
    LayoutRect_setEmpty(&flow.contentBounds);
    // The boxes of the flow and of all its content, blocks, inline content
    // and table parts alike, come from one pool.
    StylePool* pool = StylePool_create();
    ctx->stylePool = pool;
    // The pass holds the sheets while it computes boxes: it lets them go
    // only around the page list and the layout hook, where none is made.
    if (pool != nullptr)
        pool->sheetsHeld = pass.sheets;
    ErrorNumber e = pool != nullptr ? LayoutBox_createPooled(document, &flow.flowBox, pool, pass.root, flowNode)
                                    : Err_outOfMemory;
    if (e != Err_none) {
        LayoutContext_free(ctx);
        StylePool_free(pool);
        return e;
    }
    LayoutBox* box = flow.flowBox;
    e = takeHtmlBackground(document, box, flowNode, &flow);
    if (e != Err_none) {
        LayoutBox_release(box);
        LayoutContext_free(ctx);
        StylePool_free(pool);
        return e;
    }
    // The narrow reflow layout (the root box and so every box below it
    // carries the reflow flag): the engine's reflow width replaces the
    // flow's own, unless a negative width asks for a narrower page.
    bool reflow = pass.reflowWidth > 0;
    flow.reflow = reflow ? static_cast<std::int32_t>(pass.reflowMode) : 0;
    std::int32_t w = 0;
    bool negativeWidth = false;
    flow.width = defaultPageWidth;
    // A percentage width is one of the root's own width, when it has one
    // (a document view's group and the screen it fills).
    std::int32_t rootWidth = 0;
    const bool widthGiven = LayoutBox_getLength(box, UmoProp_width, &w) != 0 ||
                            (pass.root != nullptr && LayoutBox_getLength(pass.root, UmoProp_width, &rootWidth) != 0 &&
                             rootWidth > 0 &&
                             LayoutBox_getLengthOf(box, UmoProp_width, &w, rootWidth) != 0);
    if (widthGiven && w != 0) {
        negativeWidth = w < 0;
        flow.width = w < 0 ? -w : w;
    }
    if (reflow && !(negativeWidth && flow.width < pass.reflowWidth))
        flow.width = pass.reflowWidth;
    std::int32_t h = 0;
    bool hasHeight = LayoutBox_getLength(box, UmoProp_height, &h) != 0 && h != 0;
    const bool negativeHeight = hasHeight && h < 0;
    if (h < 0)
        h = -h;
    flow.paged = pagedKind != 0 && hasHeight ? 1 : 0;
    flow.height = flow.paged != 0 ? h : 0;
    if (flow.paged != 0) {
        // A paged flow's vertical margins are the margins of each of its
        // pages (a page break would otherwise lose them); they may not leave
        // less than a tenth of the page for content.
        std::int32_t top = 0, bottom = 0;
        if (LayoutBox_getLength(box, UmoProp_marginTop, &top) == 0 || top < 0)
            top = 0;
        if (LayoutBox_getLength(box, UmoProp_marginBottom, &bottom) == 0 || bottom < 0)
            bottom = 0;
        std::int64_t room = static_cast<std::int64_t>(flow.height) * 9 / 10;
        if (static_cast<std::int64_t>(top) + bottom > room) {
            top = static_cast<std::int32_t>(room / 2);
            bottom = top;
        }
        flow.pageTop = top;
        flow.pageBottom = bottom;
    }
    std::uint32_t kind = Umo_Document_getKind(document);
    flow.emergencyBreak = reflow || kind == Umo_DocKind_word || kind == Umo_DocKind_powerPoint ||
                                  kind == Umo_DocKind_excel || kind == Umo_DocKind_metafile
                              ? 1
                              : 0;
    // Office documents laid out as their pages place the drawings anchored
    // in each block's lines; a reflowed page keeps them in the line.
    ctx->anchored = !reflow && (kind == Umo_DocKind_word || kind == Umo_DocKind_powerPoint ||
                                kind == Umo_DocKind_excel || kind == Umo_DocKind_metafile)
                        ? Layout_anchoredObjects
                        : nullptr;
    ctx->rtl = LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl ? 1 : 0;
    ctx->pageSettings->root = box;
    ctx->pageSettings->paged = flow.paged;
    ctx->pageSettings->bodyHeight = flow.height;
    ctx->mode = flow.paged != 0 ? LayoutMode_paged : LayoutMode_continuous;

    e = Layout_newPage(&flow);
    if (e == Err_none) {
        MarginState margins{0, 0};
        Rect bounds;
        // A reflowed flow keeps a hair of room (a 128th of its width) on each side.
        std::int32_t inset = reflow ? flow.width / 128 : 0;
        flow.unloaded = Umo_Group_isUnloaded(document, flowNode) ? 1 : 0;
        bool columns = false;
        if (flow.unloaded == 0)
            e = Layout_columnFlow(&flow, box, flowNode, &margins, &columns);
        if (flow.unloaded == 0 && e == Err_none && !columns)
            e = Layout_child(&flow, box, flowNode, inset, inset, &margins, flow.paged != 0 ? 12 : 0, &bounds);
        if (e == Err_none)
            e = Layout_placeWaitingOnNextPages(&flow, &margins);
        if (e == Err_none && flow.paged == 0)
            e = PageDecor_layoutEnd(&flow);
        if (flow.cut != 0 && e == Err_stopped) {
            // Stopped at the page limit: the pages up to it are handed over;
            // the rest waits until a viewer asks for more.
            e = Err_none;
            pass.cut = true;
        }
        if (flow.paged == 0 && flow.page != nullptr) {
            // The continuous page takes the height of its content, a given
            // height being its least. A page shown in a frame of a given
            // size grows no wider than the frame; what lies below the frame
            // is clipped by it and scrolled into view inside it.
            Rect& r = flow.page->rect;
            bool framed = hasHeight && pagedKind == 0 && shownInPage(document);
            std::int32_t marginRight = 0;
            // A reflowed page keeps its width: what sticks out is cut off.
            if (!reflow && !negativeWidth && !framed && LayoutRect_isSet(&flow.contentBounds) &&
                LayoutBox_getLength(box, UmoProp_marginRight, &marginRight) != 0 &&
                flow.contentBounds.x1 + marginRight > r.x1)
                r.x1 = flow.contentBounds.x1 + marginRight;
            std::int32_t bottom = flow.cursor;
            if (LayoutRect_isSet(&flow.contentBounds) && flow.contentBounds.y0 < bottom)
                bottom = flow.contentBounds.y0;
            std::int32_t marginBottom = 0;
            if (LayoutBox_getLength(box, UmoProp_marginBottom, &marginBottom) == 0)
                marginBottom = 0;
            // In quirks mode the page keeps the bottom margin of its last
            // content too, collapsed with its own.
            if (!Umo_Document_isStandardsMode(document))
                marginBottom = std::max(marginBottom, margins.pending);
            bottom -= marginBottom;
            // A given height is the page's least; a negative one is its
            // height exactly.
            if (hasHeight && pagedKind == 0 && (bottom > -h || negativeHeight))
                bottom = -h;
            // A page without content (margins alone place nothing) and
            // without a height of its own is a sheet's height.
            const LayoutContext* pc = flow.pageContext;
            const bool nothingPlaced = flow.cursor >= 0 && pc != nullptr &&
                                       (pc->items == nullptr || ItemList_hasItems(pc->items) == 0) &&
                                       (pc->outOfFlow == nullptr || ItemList_hasItems(pc->outOfFlow) == 0);
            if (bottom >= 0 || (nothingPlaced && !(hasHeight && pagedKind == 0)))
                bottom = -emptyPageHeight;
            r.y0 = bottom;
        }
        // Pages held for blocks that broke across them go first.
        ErrorNumber held = Layout_outputHeldPages(&flow, e);
        ErrorNumber out = Layout_outputPage(&flow.pageContext, e);
        if (e == Err_none)
            e = held != Err_none ? held : out;
        // The document's layout hook hears of every flow laid out (a page
        // shown in another asks that one for a pass); the style sheets are
        // left around it as around every page-list call.
        leaveSheets(pass.sheets);
        Umo_LayoutHook hook = nullptr;
        Umo_Document_getLayoutHook(document, &hook);
        ErrorNumber told = hook != nullptr ? hook(document) : Err_none;
        enterSheets(pass.sheets);
        if (e == Err_none)
            e = told;
    }
    // The page contexts go; the flow's own context is left.
    Layout_freeContexts(ctx);
    flow.context = ctx;
    flow.flowContext = nullptr;
    flow.pageContext = nullptr;
    flow.page = nullptr;
    FloatPages_dropWaiting(&flow);
    LayoutBox_release(flow.flowBox);
    if (flow.canvasBox != nullptr)
        LayoutBox_release(flow.canvasBox);
    LayoutContext_free(ctx);
    StylePool_free(pool);
    return e;
}

void freePageItems(Umo_Document*, Umo_Page* page);

// Keeps the current page for the end of the flow: each open block records
// its part on it (from its top here down to the page's cut) and goes on at
// the next page's top.
ErrorNumber holdPage(LayoutFlow* flow)
{
    LayoutContext* held = flow->pageContext;
    if (held == nullptr || held->page == nullptr || held->items == nullptr)
        return Err_none;
    if (held->outOfFlow != nullptr) {
        ERR_TRY(ItemList_merge(held->items, held->outOfFlow));
        ItemList_free(held->outOfFlow);
        held->outOfFlow = nullptr;
    }
    // The page's context keeps its record and list; its free space is done with.
    FloatManager_free(held->floats);
    held->floats = nullptr;
    flow->page = nullptr;
    const std::int32_t cut = static_cast<std::int32_t>(std::max<std::int64_t>(
        -static_cast<std::int64_t>(flow->height) + flow->pageBottom, INT32_MIN));
    for (OpenBlock* b = flow->openBlocks; b != nullptr; b = b->outer) {
        if (b->draws == 0)
            continue;
        auto* piece = static_cast<BlockPiece*>(Heap_calloc(1, sizeof(BlockPiece)));
        if (piece == nullptr)
            return Err_outOfMemory;
        piece->page = held;
        piece->top = b->top;
        piece->bottom = cut;
        *b->tail = piece;
        b->tail = &piece->next;
    }
    return Err_none;
}

// The reader's place in the view of the continuous page shown now (none
// for any other page), and what it rests on. The display pans the page
// under the list's read lock, so both are read under its write lock.
void takePlace(Umo_Document* document, ContinuousPlace* place, ContinuousStamp* stamp)
{
    *place = ContinuousPlace{nullptr, -1, 0, 0, 0, DispmanScroller{}};
    *stamp = ContinuousStamp{};
    Umo_PageEntryHold old;
    if (Umo_PageList_get(&old, document, 0, 0, Umo_PageLock_listWrite) == Err_none) {
        ContinuousPage_stamp(Umo_PageList_pageOf(old.get()), stamp);
        ContinuousPage_place(Umo_PageList_pageOf(old.get()), place);
    }
}

bool viewMoved(const Umo_Page* old, void* stamp)
{
    return ContinuousPage_movedSince(old, static_cast<const ContinuousStamp*>(stamp));
}

// Shows the place on the new page and tells whether its view is filled.
// While the document loads, the passes follow the load closely until the
// view shows a line below its bottom edge: its screen is final then. The
// view's height is known once a display has shown the page; before, it is
// guessed from the registered views (a view may be far taller than wide).
// The mark is twice the height.
ErrorNumber placeOnPage(Umo_Document* document, std::int32_t width, Umo_Page* page, const ContinuousPlace* place,
                        bool* filled)
{
    *filled = true;
    ERR_TRY(ContinuousPage_restorePlace(page, place));
    ChunkTree* tree = ContinuousView_tree(page->scroller->chunk);
    const std::int64_t viewHeight = place->viewWidth > 0
                                        ? ChunkTree_viewHeight(tree)
                                        : ContinuousPage_guessViewHeight(Umo_Document_getEngine(document), width);
    const std::int64_t height = 2 * viewHeight;
    return ContinuousPage_fillsView(page, static_cast<std::int32_t>(std::min<std::int64_t>(height, INT32_MAX)),
                                   filled);
}

// The new page, about to replace the old under the page list's write lock,
// takes the place again when the view moved since the stamp: no pan can
// come between this and the put.
struct Replacement {
    Umo_Document* document;
    std::int32_t width;
    const ContinuousStamp* stamp;
    bool* filled;
};

ErrorNumber placeAgainIfMoved(const Umo_Page* old, Umo_Page* page, void* data)
{
    const auto* r = static_cast<const Replacement*>(data);
    if (!ContinuousPage_movedSince(old, r->stamp))
        return Err_none;
    ContinuousPlace place;
    ContinuousPage_place(const_cast<Umo_Page*>(old), &place);
    return placeOnPage(r->document, r->width, page, &place, r->filled);
}

// Reflow mode 3: the document's first flow becomes one continuous-view page
// (page 0, size word 3) whose content is laid out lazily as the display
// scrolls it; only the chunks that tell whether the view is filled are
// laid out here.
ErrorNumber continuousPass(Umo_Document* document, std::int32_t width)
{
    // The reader's place in the view the page replaces (a document that
    // grew as it loaded, a changed setting): the new page shows it again.
    ContinuousPlace place;
    ContinuousStamp stamp;
    takePlace(document, &place, &stamp);
    Umo_Page* page = nullptr;
    Umo_StyleSheetList* sheets = Umo_Document_getStyleSheets(document);
    enterSheets(sheets);
    ErrorNumber e = ContinuousPage_create(document, width, &page);
    leaveSheets(sheets);
    if (e != Err_none || page == nullptr)
        return e;
    bool filled = true;
    e = placeOnPage(document, width, page, &place, &filled);
    // The pages of an earlier layout in pages (the document laid out while
    // it loaded, before it was known to be reflowable) give way to the one
    // continuous-view page.
    std::int32_t count = 0;
    if (e == Err_none)
        (void)Umo_PageList_count(document, &count);
    for (std::int32_t n = 0; n < count && e == Err_none; ++n) {
        std::int32_t key = 0, subIndex = 0;
        if (Umo_PageList_keyAt(&key, &subIndex, document, n) == Err_none && subIndex == 0)
            e = Umo_PageList_markDirty(document, key);
    }
    // The reader may move the view while the page is laid out (the display
    // updater pans the old page meanwhile): the page goes in as it is only
    // if the view has not moved since its place was taken. Else it takes
    // the place again under the page list's write lock, which holds the
    // pans off until it is in, so that none is lost however fast the reader
    // pans. The page list takes the page, or frees it when it cannot.
    bool owned = e != Err_none;  // until the page list takes the page (or frees it)
    Umo_AreaTarget area{document, 0, 0, page->rect, 0};
    if (e == Err_none) {
        e = Umo_PageList_putUnlessChanged(document, 0, 0, 3, page, viewMoved, &stamp);
        if (e == Err_pageChanged) {
            Replacement again{document, width, &stamp, &filled};
            e = Umo_PageList_putPrepared(document, 0, 0, 3, page, placeAgainIfMoved, &again);
        }
    }
    if (owned) {
        freePageItems(document, page);
        Heap_free(page);
    }
    ERR_TRY(e);
    Umo_Document_setNewPageWord(document, 1);
    ERR_TRY(Umo_PageList_removeDirty(document));
    if (Umo_requestRepaint(&area, 1, 1) != Err_none)
        Umo_Document_setNewPageWord(document, 0);
    Umo_Document_setPagesShort(document, !filled);
    return Err_none;
}

ErrorNumber documentPass(Umo_Document* document)
{
    std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    Umo_Node* rootNode = Umo_Document_root(document);
    if (rootNode == nullptr)
        return Err_none;
    LayoutCache* cache = LayoutCache_get(document);
    if (cache == nullptr)
        return Err_outOfMemory;
    FontCache_clearMarks(cache);
    int sheetChanged = 0;
    Umo_StyleSheetList* sheets = Umo_Document_getStyleSheets(document);
    ERR_TRY(LayoutStyles_prepare(document, &sheetChanged));
    // Pages a viewer asked for, and one more: a page is known to be whole
    // once the page after it has begun.
    std::int32_t asked = Umo_Document_pagesWanted(document);
    Pass pass{document, sheets, cache, nullptr, here, asked > 0 && asked < INT32_MAX ? asked + 1 : 0, false, 0, 0};
    ErrorNumber e = LayoutBox_create(document, &pass.root, nullptr, rootNode);
    std::uint32_t kind = Umo_Document_getKind(document);
    int paged = kind != Umo_DocKind_html && kind != Umo_DocKind_other ? 1 : 0;
    std::int32_t reflowWidth = 0;
    std::uint32_t reflowMode = Layout_reflowMode(document, &reflowWidth);
    bool reflowChanged = cache->reflowMode != reflowMode || cache->reflowWidth != reflowWidth;
    if (e == Err_none && reflowMode == 3) {
        LayoutBox_release(pass.root);
        TextStyleCache_purge(cache);
        LayoutStyles_release(document);
        e = continuousPass(document, reflowWidth);
        if (e == Err_none) {
            cache->reflowMode = reflowMode;
            cache->reflowWidth = reflowWidth;
        }
        return e;
    }
    if (e == Err_none && reflowMode != 0) {
        // Every box of the document takes the reflow rules from the root.
        e = LayoutBox_makeOwn(&pass.root);
        if (e == Err_none) {
            LayoutBox_setFlags(pass.root, LayoutBoxFlag_reflow);
            pass.reflowWidth = reflowWidth;
            pass.reflowMode = reflowMode;
        }
    }
    std::int32_t index = 0;
    std::int32_t pagesBefore = 0;
    const bool stopAfterFirstFlow = Umo_Document_getImportWord(document) != 0;
    for (Umo_Node* n = Umo_Node_firstChildLink(rootNode); e == Err_none && !pass.cut && n != nullptr;
         n = Umo_Node_nextLink(n)) {
        std::uint32_t type = Umo_Node_getType(n);
        if (type == Umo_Node_style) {
            e = LayoutBox_makeOwn(&pass.root);
            if (e == Err_none)
                e = LayoutBox_setProperty(pass.root, Umo_Node_propertyPayload(n));
            continue;
        }
        if (type != Umo_Node_group)
            continue;
        bool wanted = Umo_Node_isChanged(n) || (sheetChanged != 0 && Umo_Document_pagesOnDemand(document) == 0) ||
                      reflowChanged;
        if (!wanted) {
            // A flow without a page yet is laid out whatever its mark.
            Rect r;
            leaveSheets(sheets);
            wanted = Umo_PageList_getRect(document, index, 0, &r) != Err_none;
            enterSheets(sheets);
        }
        if (wanted) {
            if (paged != 0) {
                leaveSheets(sheets);
                e = Umo_PageList_markDirty(document, index);
                enterSheets(sheets);
            }
            ++cache->flowsLaidOut;
            if (e == Err_none)
                e = layoutFlow(pass, index, n, paged, pagesBefore);
            if (paged != 0) {
                leaveSheets(sheets);
                ErrorNumber removed = Umo_PageList_removeDirty(document);
                enterSheets(sheets);
                if (e == Err_none)
                    e = removed;
            }
        }
        leaveSheets(sheets);
        pagesBefore = Umo_PageList_countBefore(document, index + 1);
        enterSheets(sheets);
        ++index;
        // A document whose import word is set shows its first flow only.
        if (stopAfterFirstFlow)
            break;
    }
    LayoutBox_release(pass.root);
    TextStyleCache_purge(cache);
    LayoutStyles_release(document);
    if (e == Err_none) {
        Umo_Document_setPagesShort(document, paged != 0 && pass.pageLimit > 0 && !pass.cut);  // continuous: one page
        cache->reflowMode = reflowMode;
        cache->reflowWidth = reflowWidth;
    }
    return e;
}

void freePageItems(Umo_Document*, Umo_Page* page)
{
    if (page == nullptr)
        return;
    // A view-holder record's items word is its sub-document node, and a
    // group's its child records (Umo_Page_freeList frees them), not items.
    if (page->kind != Umo_Page_group) {
        LayoutItem_freeChain(page->kind == Umo_Page_embeddedView ? nullptr : static_cast<RenderItem*>(page->items));
        page->items = nullptr;
    }
    LayoutItem_freeChain(static_cast<RenderItem*>(page->overlayItems));
    page->overlayItems = nullptr;
    ClipChain_free(static_cast<ClipRecord*>(page->clipChain));
    page->clipChain = nullptr;
    DispmanScroller_free(page->scroller);
    page->scroller = nullptr;
}

}  // namespace

ErrorNumber Layout_setFlowWidth(Umo_Document* document, Umo_Node* root, std::int32_t width)
{
    Umo_WriteLockGuard lock;
    ERR_TRY(lock.lock(document));
    ErrorNumber e = Err_none;
    for (Umo_Node* n = Umo_Node_firstChildLink(root); e == Err_none && n != nullptr; n = Umo_Node_nextLink(n)) {
        if (!Umo_Node_isGroup(n))
            continue;
        Umo_Rule* rule = nullptr;
        e = Umo_Group_copyRuleSlot(document, n, 2, &rule);
        if (e == Err_none && rule == nullptr)
            e = Umo_Rule_create(&rule);
        Umo_Property p{};
        Umo_Property_setLength(&p, UmoProp_width, width);
        int changed = 0;
        if (e == Err_none)
            e = Umo_Rule_setProperty(rule, &p, &changed);
        if (e == Err_none)
            e = Umo_Group_putRuleSlot(document, n, 2, rule);
        if (e != Err_none)
            Umo_Rule_free(rule);
    }
    return e;
}

std::uint32_t Layout_reflowMode(Umo_Document* document, std::int32_t* width)
{
    std::uint32_t mode = 0;
    *width = 0;
    Umo_getReflowMode(Umo_Document_getEngine(document), &mode, width);
    if (mode == 0 || *width <= 0 || Umo_Document_isDisplay(document) != 0 ||
        !Umo_Document_hasFlags(document, Umo_DocFlag_reflowable)) {
        *width = 0;
        return 0;
    }
    return mode;
}

void Layout_setObserver(EngineContext* ctx, const LayoutObserver* observer)
{
    __atomic_store_n(&ctx->layoutObserver, observer, __ATOMIC_RELEASE);
}

ErrorNumber LayoutStyles_prepare(Umo_Document* document, int* changed)
{
    if (changed != nullptr)
        *changed = 0;
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(document);
    if (list == nullptr)
        return Err_none;
    enterSheets(list);
    bool any = false;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        if (list->sheets[i]->changed != 0) {
            any = true;
            // Outside a pass the marks stay for the next pass, which lays
            // the flows out again for them.
            if (changed != nullptr)
                list->sheets[i]->changed = 0;
        }
    }
    if (changed != nullptr)
        *changed = any ? 1 : 0;
    if (any && list->ruleIndex != nullptr) {
        RuleIndex_free(list->ruleIndex);
        list->ruleIndex = nullptr;
    }
    return Err_none;
}

void LayoutStyles_release(Umo_Document* document)
{
    leaveSheets(Umo_Document_getStyleSheets(document));
}

ErrorNumber Layout_newPage(LayoutContext* flowContext, LayoutContext** pageContext, const PageDescriptor* descriptor)
{
    *pageContext = nullptr;
    ERR_TRY(PalThread_stopRequested(flowContext->engine));
    Rect rect = flowContext->frame;
    Umo_Page* page = Umo_Page_create(flowContext->document, descriptor->flowIndex, descriptor->pageNumber, &rect);
    ItemList* items = ItemList_create();
    auto* copy = static_cast<PageDescriptor*>(Heap_calloc(1, sizeof(PageDescriptor)));
    FloatManager* space = nullptr;
    LayoutContext* pc = nullptr;
    ErrorNumber e = page == nullptr || items == nullptr || copy == nullptr ? Err_outOfMemory
                                                                           : FloatManager_create(&rect, &space);
    if (e == Err_none)
        e = LayoutContext_addChild(flowContext, &pc, flowContext);
    if (e != Err_none) {
        FloatManager_free(space);
        Heap_free(copy);
        Heap_free(page);
        ItemList_free(items);
        return e;
    }
    const LayoutBox* canvas = descriptor->flow != nullptr && descriptor->flow->canvasBox != nullptr
                                  ? descriptor->flow->canvasBox
                                  : descriptor->flowBox;
    Colour bg = LayoutBox_getColour(canvas, UmoProp_backgroundColor, 0);
    if (bg.a == 0)
        bg = Colour{255, 255, 255, 255};
    page->background = colourWord(bg);
    page->kind = Umo_Page_content;
    *copy = *descriptor;
    copy->hold = 0;
    copy->pageContext = pc;
    pc->parent = flowContext;
    pc->page = page;
    pc->items = items;
    pc->outOfFlow = nullptr;
    pc->floats = space;
    pc->frame = rect;
    pc->contentBox = rect;
    pc->descriptor = copy;
    *pageContext = pc;
    return Err_none;
}

namespace {

// What block layout keeps in its context moves to the next page's context
// at a break: the block state with the block flag word, the wrap flag, the
// visibility default, the bounds accumulator and the deferral of blocks to
// the continuous view. The saved states of the enclosing blocks are in the
// record both contexts share. Line widths and the content box start afresh
// from the page's.
void carryBlockState(LayoutContext* to, const LayoutContext* from)
{
    to->block = from->block;
    to->flags = from->flags;
    to->word38 = from->word38;
    to->hiddenDefault = from->hiddenDefault;
    to->rtl = from->rtl;
    to->bounds = from->bounds;
    to->contentLayout = from->contentLayout;
    to->anchored = from->anchored;
}

}  // namespace

ErrorNumber Layout_newPage(LayoutFlow* flow)
{
    LayoutContext* fc = flow->flowContext != nullptr ? flow->flowContext : flow->context;
    // The flow's page rectangle; each page context takes a copy.
    Rect rect{0, flow->height > 0 ? -flow->height : unboundedBottom, flow->width, 0};
    fc->frame = rect;
    const PageDescriptor descriptor{flow->flowBox, flow->flowIndex, flow->pageNumber, flow->pagesBefore,
                                    flow->paged, 0, nullptr, flow};
    LayoutContext* pc = nullptr;
    ERR_TRY(Layout_newPage(fc, &pc, &descriptor));
    const LayoutNextFrameFn next = &Layout_nextPage, none = &Layout_noNextPage;
    pc->nextFrame = flow->paged != 0 && flow->height > 0 ? next : none;
    fc->nextFrame = pc->nextFrame;
    if (flow->pageContext != nullptr)
        carryBlockState(pc, flow->pageContext);
    pc->fullLineWidth = flow->width;
    // The flow's context names the current page's descriptor, so that its
    // area callback finds the flow; it owns no page.
    fc->descriptor = pc->descriptor;
    flow->flowContext = fc;
    flow->pageContext = pc;
    flow->context = pc;
    flow->page = pc->page;
    flow->cursor = -flow->pageTop;
    flow->pageEmpty = 1;
    flow->pageInset = 0;
    LayoutRect_setEmpty(&flow->contentBounds);
    return PageDecor_layout(flow);
}

// Puts the box item of box over rect under everything the page holds.
static ErrorNumber prependPageBox(LayoutFlow* flow, LayoutContext* pc, const LayoutBox* box, const Rect* rect, int pageBox)
{
    Rect r = *rect;
    RenderItem* item = nullptr;
    ERR_TRY(Layout_makeBoxItem(flow, nullptr, box, &r, pageBox, &item));
    if (item == nullptr)
        return Err_none;
    ErrorNumber e = ItemList_selectBottom(pc->items);
    if (e != Err_none) {
        LayoutBox_free(item);
        return e;
    }
    ItemList_prepend(pc->items, item);
    return Err_none;
}

ErrorNumber Layout_outputPage(LayoutContext** pageContext, ErrorNumber result)
{
    LayoutContext* pc = *pageContext;
    if (pc == nullptr || pc->page == nullptr || pc->items == nullptr || pc->descriptor == nullptr ||
        pc->descriptor->flow == nullptr)
        return Err_none;
    const PageDescriptor* d = pc->descriptor;
    LayoutFlow* flow = d->flow;
    Umo_Page* page = pc->page;
    // Frames made inside the page (columns, regions) finish into it.
    if (pc->children != nullptr)
        ERR_TRY(LayoutContext_finishChildren(pc->children));
    if (pc->outOfFlow != nullptr) {
        ERR_TRY(ItemList_merge(pc->items, pc->outOfFlow));
        ItemList_free(pc->outOfFlow);
        pc->outOfFlow = nullptr;
    }
    // The page's own box (the flow's borders and background) is drawn first;
    // under a canvas of the html element's colour, the flow's box fills only
    // what its margins enclose.
    if (page->rect.x0 < page->rect.x1 && page->rect.y0 < page->rect.y1) {
        Rect r = page->rect;
        if (flow->canvasBox != nullptr) {
            EdgeSet m{}, borders{}, paddings{};
            (void)LayoutBox_getEdges(d->flowBox, &m, &borders, &paddings, r.x1 - r.x0);
            Rect inner{r.x0 + std::max(m.left, 0), r.y0 + std::max(m.bottom, 0), r.x1 - std::max(m.right, 0),
                       r.y1 - std::max(m.top, 0)};
            if (inner.x0 < inner.x1 && inner.y0 < inner.y1)
                ERR_TRY(prependPageBox(flow, pc, d->flowBox, &inner, 0));
            ERR_TRY(prependPageBox(flow, pc, flow->canvasBox, &r, 1));
        } else {
            ERR_TRY(prependPageBox(flow, pc, d->flowBox, &r, 1));
        }
    }
    if (ItemList_isClipMode(pc->items) != 0) {
        // Clip levels of fixed-layout content: one record per clip group,
        // chained after the page's.
        ERR_TRY(ItemList_splitPages(pc->engine, pc->items, page));
    } else {
        ItemList_finishPage(pc->items, page);
    }
    pc->page = nullptr;
    if (flow->page == page)
        flow->page = nullptr;
    Umo_Document* document = pc->document;
    Umo_StyleSheetList* sheets = Umo_Document_getStyleSheets(document);
    leaveSheets(sheets);
    Umo_AreaTarget area{document, d->flowIndex, d->pageNumber, page->rect, 0};
    // The size word is the reflow mode the page was laid out in. The empty
    // page of a flow not loaded does not take over the picture cached for
    // the page it replaces (that showed content this page does not have).
    ErrorNumber e = Umo_PageList_put(document, d->flowIndex, d->pageNumber, static_cast<std::uint32_t>(flow->reflow),
                                     page, result != Err_none ? 1 : 0, flow->unloaded != 0 ? 1 : 0);
    // The page list owns a record it took; the page is drawn again where it
    // is shown, its thumbnail too when it has content, and the document's
    // new-page word tells that a page came. A repaint that cannot be asked
    // for leaves the old pixels until the next one and the word cleared; it
    // does not fail the pass.
    if (e == Err_none) {
        Umo_Document_setNewPageWord(document, 1);
        if (Umo_requestRepaint(&area, flow->unloaded != 0 ? 0 : 1, 1) != Err_none)
            Umo_Document_setNewPageWord(document, 0);
    }
    // The page list frees a page it cannot take.
    enterSheets(sheets);
    ItemList_free(pc->items);
    pc->items = nullptr;
    FloatManager_free(pc->floats);
    pc->floats = nullptr;
    return e;
}

void PageDescriptor_hold(LayoutContext* context)
{
    if (context != nullptr && context->descriptor != nullptr)
        ++context->descriptor->hold;
}

ErrorNumber Layout_outputHeldPages(LayoutFlow* flow, ErrorNumber result)
{
    LayoutContext* fc = flow->flowContext;
    if (fc == nullptr || fc->children == nullptr)
        return Err_none;
    ErrorNumber first = Err_none;
    for (LayoutContext* held = fc->children->first; held != nullptr; held = held->nextSibling) {
        // The current page goes last, by itself; a page held at a break
        // that made no next page (a pass cut at the pages asked for) is
        // handed over here.
        if (held->descriptor == nullptr || held->descriptor->pageContext != held || held->page == nullptr ||
            held == flow->pageContext)
            continue;
        LayoutContext* page = held;
        ErrorNumber e = Layout_outputPage(&page, result);
        if (first == Err_none)
            first = e;
        // What the page list did not take is freed.
        dropPage(held);
    }
    return first;
}

void Layout_freeContexts(LayoutContext* context)
{
    if (context == nullptr)
        return;
    // A context that names another's page (the flow's context names the
    // current page's descriptor) forgets it.
    if (context->descriptor != nullptr && context->descriptor->pageContext != context)
        context->descriptor = nullptr;
    if (context->children == nullptr)
        return;
    for (LayoutContext* c = context->children->first; c != nullptr;) {
        LayoutContext* next = c->nextSibling;
        Layout_freeContexts(c);
        // A page context owns its page and descriptor; another child (a
        // copy of one) does not.
        if (c->descriptor != nullptr && c->descriptor->pageContext == c) {
            dropPage(c);
            Heap_free(c->descriptor);
        }
        c->descriptor = nullptr;
        LayoutContext_free(c);
        c = next;
    }
    ChildList_free(context->children);
    context->children = nullptr;
}

ErrorNumber Layout_nextPage(LayoutContext** context, std::int32_t /*code*/, int* broken, void* margins)
{
    *broken = 0;
    LayoutContext* c = *context;
    PageDescriptor* d = c != nullptr ? c->descriptor : nullptr;
    if (d == nullptr || d->flow == nullptr)
        return Err_none;
    LayoutFlow* flow = d->flow;
    if (d->pageContext == c && c != flow->pageContext) {
        // A page context with a successor: that page's context.
        for (LayoutContext* next = c->nextSibling; next != nullptr; next = next->nextSibling) {
            if (next->descriptor != nullptr && next->descriptor->pageContext == next) {
                *context = next;
                *broken = 1;
                return Err_none;
            }
        }
    }
    MarginState none{0, 0};
    LayoutContext* before = flow->pageContext;
    ERR_TRY(Layout_nextPage(flow, margins != nullptr ? static_cast<MarginState*>(margins) : &none));
    if (flow->pageContext == before)
        return Err_none;
    *context = flow->pageContext;
    *broken = 1;
    return Err_none;
}

ErrorNumber Layout_noNextPage(LayoutContext** /*context*/, std::int32_t /*code*/, int* broken, void* /*margins*/)
{
    *broken = 0;
    return Err_none;
}

ErrorNumber Layout_nextArea(LayoutContext** context, Rect* area, std::int32_t direction, MarginState* margins)
{
    LayoutContext* c = *context;
    if (c == nullptr || c->nextFrame == nullptr)
        return Layout_lineFull;
    int broken = 0;
    LayoutContext* next = c;
    ERR_TRY(c->nextFrame(&next, LayoutContext_nextFrameRequest, &broken, margins));
    if (broken == 0 || next == nullptr)
        return Layout_lineFull;
    *context = next;
    MarginState_separate(margins);
    // The new page's first free area (floats that waited for the page may
    // already take its top); the empty rectangle when there is none.
    const Rect* free = nullptr;
    if (next->floats != nullptr)
        FloatManager_first(next->floats, &free, direction);
    if (free != nullptr)
        *area = *free;
    else
        LayoutRect_setEmpty(area);
    return Err_none;
}

ErrorNumber Layout_nextPage(LayoutFlow* flow, MarginState* margins)
{
    if (flow->paged == 0 || flow->height <= 0)
        return Err_none;
    // What clipping blocks drew on the page is closed into clip groups.
    ERR_TRY(FloatPages_closeClips(flow));
    // Every open block that draws a box holds the page for its part.
    for (OpenBlock* b = flow->openBlocks; b != nullptr; b = b->outer) {
        if (b->draws != 0)
            PageDescriptor_hold(flow->pageContext);
    }
    if (flow->pageContext != nullptr && flow->pageContext->descriptor != nullptr &&
        flow->pageContext->descriptor->hold > 0) {
        ERR_TRY(holdPage(flow));
    } else {
        ERR_TRY(Layout_outputPage(&flow->pageContext, Err_none));
    }
    // Each open block's part on the page left runs down to the page's cut.
    const std::int64_t cut = -static_cast<std::int64_t>(flow->height) + flow->pageBottom;
    for (OpenBlock* b = flow->openBlocks; b != nullptr; b = b->outer)
        b->shown += std::max<std::int64_t>(b->top - cut, 0);
    ++flow->pageNumber;
    ++flow->pageSerial;
    if (flow->pageLimit > 0 && static_cast<std::int64_t>(flow->pagesBefore) + flow->pageNumber >= flow->pageLimit) {
        flow->cut = 1;
        return Err_stopped;
    }
    // The new page's context takes the block state and becomes the one
    // block layout works in.
    ERR_TRY(Layout_newPage(flow));
    // The open blocks go on from the new page's top.
    for (OpenBlock* b = flow->openBlocks; b != nullptr; b = b->outer)
        b->top = -flow->pageTop;
    // The margin pending at the break is the new page's top inset (at most
    // the room the page has): its content starts below it.
    const std::int64_t room = static_cast<std::int64_t>(flow->height) - flow->pageTop - flow->pageBottom;
    flow->pageInset =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(margins->pending, 0, std::max<std::int64_t>(room, 0)));
    Layout_useTo(flow, flow->cursor - flow->pageInset);
    MarginState_separate(margins);
    ERR_TRY(FloatPages_reopenClips(flow));
    ERR_TRY(FloatPages_placeWaitingBoxes(flow));
    return FloatPages_placeWaiting(flow);
}

ErrorNumber Layout_placeWaitingOnNextPages(LayoutFlow* flow, MarginState* margins)
{
    while (flow->paged != 0 && (flow->waitingFloats != nullptr || flow->waitingBoxes != nullptr)) {
        Rect area;
        ErrorNumber e = Layout_nextArea(&flow->context, &area, FloatDirection_left, margins);
        if (e == Layout_lineFull)
            return Err_none;
        ERR_TRY(e);
    }
    return Err_none;
}

ErrorNumber Layout_document(Umo_Document* document)
{
    const LayoutObserver* o = observerOf(document);
    if (o != nullptr && o->fullPass != nullptr)
        return o->fullPass(o->data, document);
    return documentPass(document);
}

std::uint32_t Layout_flowsLaidOut(Umo_Document* document)
{
    LayoutCache* cache = document != nullptr ? LayoutCache_get(document) : nullptr;
    return cache != nullptr ? cache->flowsLaidOut : 0;
}

int Layout_updateInPlace(Umo_Document* document, const Umo_ManagerRequest* request)
{
    const LayoutObserver* o = observerOf(document);
    if (o != nullptr && o->inPlace != nullptr)
        return o->inPlace(o->data, document, request);
    return LayoutUpdate_inPlace(document, request);
}

ErrorNumber Umo_requestRepaint(const Umo_AreaTarget* area, std::uint32_t mode, std::uint32_t flag)
{
    if (area == nullptr)
        return Err_none;
    // Hold 1: the full pass brackets the area with its hold notices.
    const std::uintptr_t extra[4] = {1, 0, 0, 0};
    return Umo_Document_callAreaHook(area->document, 3, 0, area, mode, flag, extra);
}

ErrorNumber Layout_requestPages(Umo_Document* document, std::int32_t count)
{
    if (document == nullptr || count < 1)
        return Err_none;
    (void)Umo_Document_wantPages(document, count);
    // The page after the last one wanted shows that a pass went past it.
    std::int32_t page = 0, subIndex = 0;
    if (Umo_PageList_keyAt(&page, &subIndex, document, count) == Err_none)
        return Err_none;
    Umo_Document_setPagesShort(document, true);
    ERR_TRY(Umo_Manager_request(document, nullptr));
    Umo_Manager_runNow(document);
    return Err_none;
}

void Layout_freePageItems(Umo_Document* document, Umo_Page* page)
{
    freePageItems(document, page);
}
