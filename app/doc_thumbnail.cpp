// Page pictures of the document set: a page's cached raster (made by the
// display manager's thumbnail thread) scaled into a new image element, with
// the document type icon or a blank page in its place when the page has
// none, and an optional frame.
#include <cstdint>

#include "app/doc_icons.h"
#include "app/doc_set.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_skin.h"
#include "engine/document/page_list.h"
#include "graphics/bitmap.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

// The slot used when a document's type is unknown or its icon cannot be
// made.
constexpr std::int32_t k_unknownTypeIcon = 69;

// The page's raster scaled by the rule: 5393 without a document or page
// entry (the page list's 4097 for a page index above 0 passes up), 5396
// when the page has no raster yet, errors of scaling.
ErrorNumber pagePicture(SkinImageSet* skin, DocumentSet* set, const DocThumbnailRequest* request,
                        std::int32_t page, UiElement** image)
{
    Umo_Document* document = DocumentSet_getDocument(set, request->slot);
    if (document == nullptr)
        return Err_appNoPage;
    Umo_PageEntryHold entry;
    ErrorNumber err = Umo_PageList_getAt(&entry, document, page, 0);
    if (err == Err_pageNotFound && page > 0)
        return err;
    if (err != Err_none)
        return Err_appNoPage;
    // The raster is read under the page list's read lock: the thumbnail
    // thread replaces it only under the write lock.
    const Umo_Page* record = Umo_PageList_pageOf(entry.get());
    GfxBitmap* copy = nullptr;
    if (record == nullptr || record->raster == nullptr)
        err = Err_appEmptyBitmap;
    else
        err = Bitmap_scaledCopy(set->engine, record->raster, &copy, &request->rule);
    entry.reset();
    if (err != Err_none)
        return err;
    *image = Skin_createBitmapElement(skin, copy, nullptr, nullptr);
    return *image != nullptr ? Err_none : Err_outOfMemory;
}

// The type icon of the slot's URL (scheme, authority and path).
ErrorNumber typeIcon(SkinImageSet* skin, const DocumentSet* set, std::int32_t slot, UiElement** image)
{
    std::uint32_t type = DocType_none;
    if (const Url* url = DocumentSet_getUrl(set, slot); url != nullptr) {
        char16_t* text = Url_toString(url, UrlPart_scheme | UrlPart_authority | UrlPart_path);
        if (text == nullptr)
            return Err_outOfMemory;
        type = DocType_fromName(text);
        Heap_free(text);
    }
    const std::int32_t icon = type != DocType_none ? DocType_icon(type, 1, 0) : k_unknownTypeIcon;
    if (Skin_createSlotElement(skin, image, icon, 0, nullptr) == Err_none)
        return Err_none;
    return Skin_createSlotElement(skin, image, k_unknownTypeIcon, 0, nullptr);
}

// A white picture with the page's proportions under the rule; without a
// page size one of the rule's maximum box (a square of the one maximum it
// has). 5395 when the rule gives no size either.
ErrorNumber blankPage(SkinImageSet* skin, const DocumentSet* set, const DocThumbnailRequest* request,
                      std::int32_t page, UiElement** image)
{
    const UiSizeRule& rule = request->rule;
    std::int32_t w = 0, h = 0;
    DocumentSet_getPageSize(set, request->slot, page, &w, &h, 0);
    if (w > 0 && h > 0) {
        std::int32_t cropW = 0, cropH = 0;
        Bitmap_fitToRule(&rule, &w, &h, &cropW, &cropH);
        w -= cropW;
        h -= cropH;
        if (w > 0 && h > 0 && (*image = Skin_createSolidElement(skin, nullptr, w, h, 0xFFFFFF)) != nullptr)
            return Err_none;
    }
    const bool hasW = (rule.flags & UiSizeRule_maxWidth) != 0 && rule.maxWidth > 0;
    const bool hasH = (rule.flags & UiSizeRule_maxHeight) != 0 && rule.maxHeight > 0;
    if (hasW && hasH) {
        w = rule.maxWidth;
        h = rule.maxHeight;
    } else if (hasW || hasH) {
        w = h = hasW ? rule.maxWidth : rule.maxHeight;
    } else {
        return Err_appNoPicture;
    }
    *image = Skin_createSolidElement(skin, nullptr, w, h, 0xFFFFFF);
    return *image != nullptr ? Err_none : Err_outOfMemory;
}

// A one-pixel frame in colour 0 along the picture's edge.
ErrorNumber drawFrame(UiElement* element)
{
    UiImage* image = UiImageElement_image(element);
    std::int32_t w = 0, h = 0;
    UiImage_getGeometry(image, &w, &h, nullptr, nullptr);
    if (w <= 0 || h <= 0)
        return Err_none;
    ERR_TRY(UiImage_drawLine(image, 0, 0, w - 1, 0, 0));
    ERR_TRY(UiImage_drawLine(image, w - 1, 0, w - 1, h - 1, 0));
    ERR_TRY(UiImage_drawLine(image, w - 1, h - 1, 0, h - 1, 0));
    return UiImage_drawLine(image, 0, h - 1, 0, 0, 0);
}

}  // namespace

ErrorNumber DocumentSet_pageThumbnail(SkinImageSet* skin, DocumentSet* set, const DocThumbnailRequest* request,
                                      UiElement** image)
{
    if (image == nullptr)
        return Err_appNull;
    *image = nullptr;
    if (skin == nullptr || set == nullptr || request == nullptr)
        return Err_appNull;
    const std::int32_t page =
        (request->flags & DocThumb_pageGiven) != 0 ? request->page : DocumentSet_getCurrentPage(set, request->slot);
    ErrorNumber err = pagePicture(skin, set, request, page, image);
    if (err == Err_pageNotFound)
        return err;  // a page past the end: the caller has reached the last one
    if (err != Err_none) {
        if ((request->flags & DocThumb_typeIcon) != 0)
            err = typeIcon(skin, set, request->slot, image);
        else if ((request->flags & DocThumb_blankPage) != 0)
            err = blankPage(skin, set, request, page, image);
        if (err != Err_none)
            return err;
    }
    if ((request->flags & DocThumb_frame) != 0 && (err = drawFrame(*image)) != Err_none)
        UiElement_release(image);
    return err;
}
