// The image document importer: an image opened by itself (a file or URL that
// is a picture) becomes a small document around one image node. The load
// waits until the image is decoded, or for an animation until its first frame
// (with "ImageDA_WaitAnim", its first loop), so that the load's result is the
// image's own success or failure.
#include <algorithm>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/umo_event.h"
#include "image/image_decoder.h"
#include "image/image_manager.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/event.h"
#include "runtime/name_dict.h"
#include "runtime/ustr.h"

namespace {

// Request flags of the image: decode, keep the decoded bitmaps, threshold
// subsampling (and the two bits the document load always sets).
constexpr std::uint32_t k_requestFlags = 796;

// One load's wait, on the loading thread's stack.
struct ImportWait {
    std::uint32_t waitAnimation;  // 1: wait for the first loop of an animation
    PalSyncObject event;
    ImageHandle* handle;  // the watching handle
    bool done;
    ErrorNumber error;
    Umo_Node* node;
};

ErrorNumber mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    static constexpr const char16_t* k_types[] = {
        u"image/gif", u"image/jpeg", u"image/pjpeg", u"image/png", u"image/bmp", u"image/vnd.wap.wbmp",
        u"image/x-ms-bmp", u"video/x-msvideo",
    };
    *score = 0;
    if (mimeType == nullptr)
        return Err_none;
    for (const char16_t* t : k_types)
        if (UStr_compareNoCase(mimeType, t) == 0)
            *score = 100;
    return Err_none;
}

ErrorNumber sniff(EngineContext* ctx, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    return ImageManager_sniffStream(ctx, stream, score, kind);
}

void release(EngineContext*, Importer* record)
{
    Heap_free(record->privateData);
    record->privateData = nullptr;
}

// Any rectangle notice: is the image there (decoded, failed, or an animation
// far enough)? Nothing more once done.
void onRect(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    auto* w = static_cast<ImportWait*>(data);
    if (w->done)
        return;
    std::uint32_t flags = 0;
    std::int32_t lastFrame = 0;
    const ErrorNumber err = Image_getInfo(w->handle, nullptr, &lastFrame, &flags);
    if (err != Err_none) {
        w->error = err;
        w->done = true;
    } else if ((flags & (ImageInfo_complete | ImageInfo_loopDecoded)) != 0 ||
               ((flags & ImageInfo_frames) != 0 && (w->waitAnimation == 0 || lastFrame >= 1))) {
        w->error = Image_getError(w->handle);
        w->done = true;
    }
    if (w->done)
        PalSync_signal(&w->event);
}

ErrorNumber onProgress(void* data, std::uint64_t done, std::uint64_t total)
{
    auto* w = static_cast<ImportWait*>(data);
    if (w->node == nullptr)
        return Err_none;
    const auto clamp = [](std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); };
    return Umo_Image_progressCb(w->node, clamp(done), clamp(total));
}

// Opens the image over the stream (which it owns from here), puts its node
// under group and waits until the image is there.
ErrorNumber createAndAwait(EngineContext* ctx, std::uint32_t waitAnimation, VfsHandle* stream,
                           Umo_Document* document, Umo_Node* group)
{
    ImportWait w{};
    w.waitAnimation = waitAnimation;
    ErrorNumber err = PalSync_create(ctx, &w.event, 0, 1);
    if (err != Err_none) {
        (void)Vfs_close(stream);
        return err;
    }
    ImageHandle* first = nullptr;
    err = Image_createFromStream(ctx, stream, 0, nullptr, nullptr, 0, 0, k_requestFlags, &first);
    if (err == Err_none)
        err = Image_cloneHandle(ctx, first, &w.handle);
    if (err != Err_none) {
        Image_release(first);
        PalSync_destroy(&w.event);
        return err;
    }
    // The node owns the first handle from here, also when it cannot be made.
    err = Umo_Node_createImageFromHandle(document, group, Umo_Insert_lastChild, &w.node, first);
    // The replay of the present state makes the first check at once.
    Image_setObserver(w.handle, onRect, nullptr, onProgress, &w);
    if (err == Err_none)
        err = PalSync_waitOrStop(&w.event);
    // No notice may reach the record once it is gone.
    Image_setObserver(w.handle, nullptr, nullptr, nullptr, nullptr);
    Image_release(w.handle);
    if (w.node != nullptr)
        Umo_Node_release(document, w.node);
    PalSync_destroy(&w.event);
    return err != Err_none ? err : w.error;
}

// The document's one style: class ".screensize" (id 1) and its rule; a child
// document's load options (words 0 and 1: horizontal and vertical margins,
// negative for none) give the page its margins.
ErrorNumber addStyle(EngineContext* ctx, Umo_Document* document, const Disposable* options)
{
    static constexpr char names[] = ".screensize\0";
    ERR_TRY(Umo_Document_ensureNameDict(document, names));
    Umo_StyleSheet* sheet = nullptr;
    ERR_TRY(Umo_StyleSheet_create(ctx, 2, &sheet));
    Umo_Rule* rule = nullptr;
    ErrorNumber err = Umo_Rule_create(&rule);
    if (err == Err_none)
        err = Umo_Rule_addIdPart(rule, 1);
    if (err == Err_none) {
        // The smallest width: the page is as wide as the picture.
        Umo_Property p{};
        Umo_Property_setLength(&p, UmoProp_width, 1);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none) {
        static constexpr std::uint8_t grey[4] = {128, 128, 128, 255};
        Umo_Property p{};
        Umo_Property_setColour(&p, UmoProp_backgroundColor, grey);
        err = Umo_Rule_addProperty(rule, &p);
    }
    for (int i = 0; options != nullptr && err == Err_none && i < 2; ++i) {
        auto v = reinterpret_cast<std::intptr_t>(options->word[i]);
        if (v < 0 || v > INT32_MAX)
            continue;
        const std::uint32_t sides[2][2] = {{UmoProp_marginLeft, UmoProp_marginRight},
                                           {UmoProp_marginTop, UmoProp_marginBottom}};
        for (std::uint32_t id : sides[i]) {
            Umo_Property p{};
            Umo_Property_setLength(&p, id, static_cast<std::int32_t>(v));
            if (err == Err_none)
                err = Umo_Rule_addProperty(rule, &p);
        }
    }
    if (err == Err_none)
        err = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    if (err == Err_none)
        err = Umo_Document_addStyleSheet(document, sheet);  // the document takes the reference
    if (err != Err_none)
        Umo_StyleSheet_release(sheet);
    return err;
}

}  // namespace

ErrorNumber ImageImport_load(EngineContext* ctx, Importer* record, void* loadData, VfsHandle* stream,
                             Umo_Document* document, Umo_Node* node)
{
    Umo_Notification n{Umo_Notify_imageDocument, document, nullptr, 0};
    ErrorNumber err = ctx->mainQueue != nullptr ? Umo_postEvent(ctx->mainQueue, &n) : ErrorNumber{Err_none};
    Umo_Node* outer = nullptr;
    Umo_Node* inner = nullptr;
    if (err == Err_none)
        err = Umo_Node_create(document, node, Umo_Insert_lastChild, 0, &outer);
    if (err == Err_none)
        err = addStyle(ctx, document, static_cast<const Disposable*>(loadData));
    if (err == Err_none)
        err = Umo_Group_addStyleId(document, outer, 1);
    if (err == Err_none)
        err = Umo_Node_create(document, outer, Umo_Insert_lastChild, 0, &inner);
    if (err == Err_none)
        err = Umo_Document_takeStreamInfo(document, stream);
    if (outer != nullptr)
        Umo_Node_release(document, outer);
    if (err != Err_none) {
        if (inner != nullptr)
            Umo_Node_release(document, inner);
        (void)Vfs_close(stream);
        return err;
    }
    const std::uint32_t waitAnimation =
        record != nullptr && record->privateData != nullptr ? *static_cast<std::uint32_t*>(record->privateData) : 0;
    err = createAndAwait(ctx, waitAnimation, stream, document, inner);
    Umo_Node_release(document, inner);
    return err;
}

ErrorNumber ImageImport_register(EngineContext* ctx, Importer* record, void*)
{
    auto* word = static_cast<std::uint32_t*>(Heap_calloc(1, sizeof(std::uint32_t)));
    if (word == nullptr)
        return Err_outOfMemory;
    if (ctx != nullptr && ctx->config != nullptr)
        *word = PalConfig_getInt(ctx, ctx->config, nullptr, u"ImageDA_WaitAnim", 0) != 0 ? 1 : 0;
    record->mimeScore = mimeScore;
    record->sniff = sniff;
    record->load = ImageImport_load;
    record->release = release;
    record->privateData = word;
    record->enabled = 1;
    return Err_none;
}
