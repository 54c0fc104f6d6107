// What the image manager registers with the modules below it: the image
// nodes' payload class and handle creation (with the node's observers), the
// document's image hooks, the renderer's image service and the layout's
// handle release; and the built-in decoder hook (ImageManager_register,
// ImageDecoders_registerBuiltIn).
#include <algorithm>
#include <atomic>

#include "engine/dispman/dispman.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/background_image.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/layout_item.h"
#include "engine/render/render_item.h"
#include "image/bmp_decoder.h"
#include "image/gif.h"
#include "image/image_internal.h"
#include "image/image_jpeg.h"
#include "image/png_decoder.h"
#include "image/wbmp.h"
#include "platform/heap.h"

namespace {

// ---- Image nodes ----

Umo_ImageNode* nodeOf(void* data)
{
    return static_cast<Umo_ImageNode*>(data);
}

// The image's size became known: the node's height is kept for turning the
// image's rectangles and the document is laid out again.
void nodeSize(void* data, std::int32_t, std::int32_t height, std::int32_t)
{
    Umo_ImageNode* node = nodeOf(data);
    node->data = height;
    (void)Umo_Manager_request(node->document, nullptr);
}

ErrorNumber itemFound(RenderItem*, Umo_Page*, void*)
{
    return Err_none;
}

// The boxes of a page that paint a background picture of one image: the
// union of their areas in the page's coordinates (items of a continuous-view
// page lie in their chunks: the walk's offset moves them into the page).
struct PictureBoxes {
    ImageHandle* handle;
    Rect area;
    bool found;
};

ErrorNumber pictureBoxOf(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int*)
{
    auto* f = static_cast<PictureBoxes*>(data);
    if (!LayoutItem_is(item, &BoxItem_class) || (item->flags & ItemFlag_hidden) != 0)
        return Err_none;
    const Paint& paint = reinterpret_cast<const BoxItem*>(item)->background;
    const auto* record = paint.kind == Paint_image ? reinterpret_cast<const ImagePaintRecord*>(paint.value) : nullptr;
    if (record == nullptr || record->image == nullptr || Image_sameImage(record->image, f->handle) == 0)
        return Err_none;
    const Rect& b = item->box;
    const std::int32_t dx = item->dx + offset->x, dy = item->dy + offset->y;
    const Rect area{b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy};
    if (area.x0 >= area.x1 || area.y0 >= area.y1)
        return Err_none;
    if (!f->found) {
        f->area = area;
        f->found = true;
    } else {
        f->area = Rect{std::min(f->area.x0, area.x0), std::min(f->area.y0, area.y0), std::max(f->area.x1, area.x1),
                       std::max(f->area.y1, area.y1)};
    }
    return Err_none;
}

// A background picture (the image node of a numbered hidden group, never
// drawn itself) changed: every laid-out page whose boxes paint it is drawn
// again over those boxes.
void repaintPictureBoxes(Umo_ImageNode* node, Umo_PageEntry* first)
{
    Umo_Document* document = node->document;
    for (Umo_PageEntry* e = first; e != nullptr; e = Umo_PageList_next(e)) {
        PictureBoxes f{node->handle, {}, false};
        int stop = 0;
        if (Umo_Page_walkItems(Umo_PageList_pageOf(e), pictureBoxOf, &f, &stop, nullptr) != Err_none || !f.found)
            continue;
        DispmanTarget target{document, e->pageNumber, e->subIndex, f.area, 0};
        (void)Dispman_onAreaChanged(Umo_Document_getEngine(document), DispmanKind_full, 0, &target, 0, 1, nullptr);
    }
}

// The node's repaint waits for the manager's next pass: asked for once
// until that pass takes it.
void oweRepaint(Umo_ImageNode* node)
{
    if (std::atomic_ref<std::uint32_t>(node->repaintOwed).exchange(1, std::memory_order_acq_rel) == 0)
        (void)Umo_Manager_requestRepaints(node->document);
}

// The node's picture changed without changing its size (a frame went on
// show, rows were decoded): the display manager draws the area of its item
// again on the first laid-out page that shows it. A node that shows nowhere
// itself may be a background picture: the boxes that paint it are drawn
// again. A node that shows nowhere (not laid out yet, or in a hidden group
// no box names) asks for nothing.
//
// It runs in the picture's observer, which a writer of the document may be
// waiting for (destroying the node unlinks its handle, which waits for the
// observer's call to return): the document's locks are only tried, and a
// document a writer holds gets the repaint on the manager's next pass.
void repaintNode(Umo_ImageNode* node)
{
    Umo_Document* document = node->document;
    Umo_PageEntry* first = nullptr;
    if (document == nullptr)
        return;
    const ErrorNumber err = Umo_PageList_getAt(&first, document, 0, Umo_PageLock_tryRead);
    if (err == Err_pageListBusy)
        oweRepaint(node);
    if (err != Err_none)
        return;
    // Under the tree's lock: a node destroyed meanwhile shows nowhere.
    if (Umo_Node_isDestroying(&node->header)) {
        Umo_PageList_release(first, Umo_PageLock_tryRead);
        return;
    }
    DispmanTarget target{};
    bool found = false;
    for (Umo_PageEntry* e = first; e != nullptr && !found; e = Umo_PageList_next(e)) {
        int done = 0;
        if (Umo_Node_forEachItem(Umo_PageList_pageOf(e), &node->header, itemFound, nullptr, &done, 0) != Err_none ||
            done == 0)
            continue;
        target.document = document;
        target.page = e->pageNumber;
        target.subIndex = e->subIndex;
        found = true;
    }
    if (!found && node->handle != nullptr)
        repaintPictureBoxes(node, first);
    Umo_PageList_release(first, Umo_PageLock_tryRead);
    if (found)
        (void)Dispman_onNodeChanged(Umo_Document_getEngine(document), &target, &node->header, nullptr);
}

// The owed repaints, taken up to a batch at a time: the nodes of the tree
// whose flag is set, each with a reference, so that the repaints run
// outside the walk's lock. A node destroyed before is out of the tree and
// never met; one destroyed after is skipped by repaintNode.
constexpr int k_owedBatch = 32;

struct OwedRepaints {
    Umo_Document* document;
    Umo_ImageNode* nodes[k_owedBatch];
    int count;
    bool more;
};

ErrorNumber takeOwed(Umo_Node* node, int*, int*, void* data)
{
    auto* owed = static_cast<OwedRepaints*>(data);
    if (Umo_Node_getType(node) != Umo_Node_image || Umo_Node_isDestroying(node))
        return Err_none;
    auto* image = reinterpret_cast<Umo_ImageNode*>(node);
    std::atomic_ref<std::uint32_t> flag(image->repaintOwed);
    if (flag.load(std::memory_order_acquire) == 0)
        return Err_none;
    if (owed->count == k_owedBatch) {
        owed->more = true;
        return Err_none;
    }
    flag.store(0, std::memory_order_release);
    Umo_Node_addRef(owed->document, node);
    owed->nodes[owed->count++] = image;
    return Err_none;
}

void repaintOwed(Umo_Document* document)
{
    Umo_Node* root = nullptr;
    if (Umo_Document_getRoot(document, &root) != Err_none || root == nullptr)
        return;
    OwedRepaints owed{};
    owed.document = document;
    (void)Umo_Node_walkLocked(document, takeOwed, nullptr, &owed, 0, root);
    Umo_Node_release(document, root);
    for (int i = 0; i < owed.count; ++i) {
        repaintNode(owed.nodes[i]);
        Umo_Node_release(document, &owed.nodes[i]->header);
    }
    if (owed.more)
        (void)Umo_Manager_requestRepaints(document);
}

// A changed rectangle of the picture. Once the image is complete (decoded
// or failed) its load ends and the document is updated to show it. An
// animation's frames (load state 2) repaint the node at each frame; a still
// picture repaints as its rows arrive, in steps of at least 1024 pixels.
void nodeRect(void* data, std::int32_t, std::int32_t, std::int32_t width, std::int32_t height)
{
    Umo_ImageNode* node = nodeOf(data);
    std::uint32_t flags = 0;
    if (Image_getInfo(node->handle, nullptr, nullptr, &flags) != Err_none)
        return;
    const bool frames = (flags & ImageInfo_frames) != 0;
    if ((flags & ImageInfo_complete) != 0) {
        // The frames still queued when an animation ends go on show after
        // this: they repaint, and the update is asked for once.
        // The update is asked for before the load ends: whoever sees the
        // load ended (the last one starts the pass at once) finds the pass
        // that shows the picture already due.
        const bool ended =
            (std::atomic_ref<std::uint32_t>(node->loadState).load(std::memory_order_acquire) & 7) == 1;
        if (!frames || !ended)
            (void)Umo_Manager_request(node->document, nullptr);
        Umo_Image_setLoadState(&node->header, 1);
        if (!frames)
            return;
    } else if (frames) {
        Umo_Image_setLoadState(&node->header, 2);
    } else if (std::int64_t{width} * height < 1024) {
        return;
    }
    repaintNode(node);
}

ErrorNumber nodeProgress(void* data, std::uint64_t done, std::uint64_t total)
{
    const auto clamp = [](std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); };
    return Umo_Image_progressCb(&nodeOf(data)->header, clamp(done), clamp(total));
}

ErrorNumber createNodeHandle(Umo_Document* document, Umo_Node* node, ImageHandle** out)
{
    *out = nullptr;
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_image)
        return Err_badArgument;
    auto* image = reinterpret_cast<Umo_ImageNode*>(node);
    EngineContext* ctx = Umo_Document_getEngine(document);
    // The node's two extra words are the requester's info pair.
    auto info = reinterpret_cast<ImageInfoFn>(image->extra1);
    ERR_TRY(Image_createFromUrl(ctx, image->url, image->resolution, info, reinterpret_cast<void*>(image->extra2),
                                image->width, image->height, image->flags, out));
    // The observers read the handle through the node, and the load counts as
    // started before any of them can end it.
    image->handle = *out;
    if ((std::atomic_ref<std::uint32_t>(image->loadState).load(std::memory_order_acquire) & 7) != 1)
        Umo_Image_setLoadState(node, 4);
    Image_setObserver(*out, nodeRect, nodeSize, nodeProgress, node);
    return Err_none;
}

// An image node's handle leaves its image's list when the node is destroyed
// and loses its reference when the node's memory goes.
constexpr Umo_PayloadClass k_handleClass = {
    .destroy = [](Umo_Document*, void* payload) { Image_unlinkHandle(static_cast<ImageHandle*>(payload)); },
    .release = [](void* payload) { Image_release(static_cast<ImageHandle*>(payload)); },
    .clone = nullptr,
};

// An image node made over a handle opened elsewhere hears the same notices.
void adoptNodeHandle(Umo_Document*, Umo_Node* node, ImageHandle* handle)
{
    Image_setObserver(handle, nodeRect, nodeSize, nodeProgress, node);
}

constexpr Umo_ImageHooks k_imageHooks = {
    .suspendDecoding = ImageManager_suspendDecoding,
    .resumeDecoding = ImageManager_resumeDecoding,
    .abortQueued = Image_abortQueued,
    .abort = Image_abort,
    .createHandle = createNodeHandle,
    .adoptHandle = adoptNodeHandle,
    .repaintOwed = repaintOwed,
};

// ---- The renderer's image service ----

// The renderer's token: the image's, and copies in the surface's format when
// the image's differs.
struct RenderToken {
    ImageAccessToken* token;
    GfxBitmap* colour;
    GfxBitmap* mask;
};

ErrorNumber renderInfo(ImageHandle* image, std::uint32_t* resolution, std::uint32_t* state)
{
    ImageInfo info{};
    std::uint32_t flags = 0;
    ERR_TRY(Image_getInfo(image, &info, nullptr, &flags));
    *resolution = static_cast<std::uint32_t>(info.reportedResolution);
    *state = flags;
    return Err_none;
}

ErrorNumber renderLock(ImageHandle* image, PixelFormat format, RenderImageLock* record, std::int32_t width,
                       std::int32_t height, GfxBitmap** colour, GfxBitmap** mask, GfxBitmap** icon, void** token)
{
    *colour = *mask = *icon = nullptr;
    *token = nullptr;
    auto* t = static_cast<RenderToken*>(Heap_calloc(1, sizeof(RenderToken)));
    if (t == nullptr)
        return Err_outOfMemory;
    ImageShiftRange range{std::max(0, record->minimumLevel), -1, 0};
    const ImageScaleRequest request{width, height, 0, 0, 0, width, height};
    const bool scaled = width > 0 && height > 0;
    ErrorNumber err = Image_lockBitmaps(image, &range, nullptr, scaled ? ImageLock_uncached : 0u,
                                        scaled ? &request : nullptr, colour, mask, icon, &t->token);
    if (err != Err_none) {
        Heap_free(t);
        return err;
    }
    record->deliveredLevel = range.delivered;
    if (*colour != nullptr && PixelFormat_native((*colour)->format) != PixelFormat_native(format)) {
        err = GfxBitmap_convert(*colour, PixelFormat_native(format), &t->colour, nullptr);
        *colour = t->colour;
        if (err != Err_none) {
            Image_unlockBitmaps(image, t->token);
            GfxBitmap_release(t->colour);
            Heap_free(t);
            *colour = *mask = *icon = nullptr;
            return err;
        }
    }
    *token = t;
    return Err_none;
}

void renderUnlock(ImageHandle* image, void* token)
{
    auto* t = static_cast<RenderToken*>(token);
    if (t == nullptr)
        return;
    Image_unlockBitmaps(image, t->token);
    GfxBitmap_release(t->colour);
    GfxBitmap_release(t->mask);
    Heap_free(t);
}

constexpr RenderImageService k_renderService = {
    .touch = Image_prioritise,
    .getInfo = renderInfo,
    .lock = renderLock,
    .unlock = renderUnlock,
};

// ---- Background pictures ----

ErrorNumber cloneForLayout(ImageHandle* handle, ImageHandle** out)
{
    *out = nullptr;
    if (handle == nullptr)
        return Err_nullArgument;
    return Image_cloneHandle(handle->ctx, handle, out);
}

constexpr BackgroundImageService k_backgroundService = {
    .clone = cloneForLayout,
    .info = Image_layoutInfo,
    .usable = Image_isUsable,
};

}  // namespace

ErrorNumber ImageManager_register(EngineContext* ctx)
{
    ERR_TRY(Umo_registerPayloadClass(ctx, Umo_Payload_image, &k_handleClass));
    ERR_TRY(Umo_registerImages(ctx, &k_imageHooks));
    BackgroundImage_setService(ctx, &k_backgroundService);
    Dispman_setPictureLoader(ctx, Image_loadBitmaps);
    return Err_none;
}

void ImageManager_registerRenderer(EngineContext* ctx)
{
    Renderer_setImageService(ctx, &k_renderService);
}

ErrorNumber ImageDecoders_registerBuiltIn(EngineContext* ctx)
{
    // The application's order: GIF, JPEG, BMP, WBMP, PNG.
    ERR_TRY(ImageDecoder_register(ctx, GifDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, JpegImageDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, BmpDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, WbmpDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, PngDecoder_create()));
    return Err_none;
}

int Image_layoutSizeKnown(ImageHandle* handle)
{
    ImageInfo info{};
    if (Image_getInfo(handle, &info, nullptr, nullptr) != Err_none)
        return 0;
    return info.sizeFromDecoder != 0 ? 1 : 0;
}

ErrorNumber Image_layoutInfo(ImageHandle* handle, std::int32_t* width, std::int32_t* height, std::int32_t* resolution)
{
    ImageInfo info{};
    std::uint32_t flags = 0;
    ErrorNumber err = Image_getInfo(handle, &info, nullptr, &flags);
    if (err != Err_none)
        return Err_layoutNoItem;  // a picture that cannot be read is left out, not the page
    // Until the image's size is known the node's own size stands.
    if (info.width > 0 && info.height > 0) {
        *width = info.width;
        *height = info.height;
        *resolution = info.reportedResolution > 0 ? info.reportedResolution : 96;
    }
    return Err_none;
}
