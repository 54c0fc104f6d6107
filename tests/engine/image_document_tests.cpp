// Placeholder pictures and the image document importer through a started
// engine: the four placeholders load from the resource folder (or a
// setting's URL), failed images lock with the placeholder of their reason,
// and an image stream opens as a document of one image node whose load
// returns the image's own result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_folders.h"
#include "engine/engine.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/document/page_list.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_item.h"
#include "engine/render/render_item.h"
#include "graphics/bitmap.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace {

const std::string k_pages = std::string(NIMBO_IMAGE_TESTDATA) + "/pages";

std::u16string widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class ImageDocumentTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (ctx != nullptr) {
            Engine_destroy(ctx);
            Engine_freeContext(ctx);
        }
        UiLoop_destroy(loop);
    }
    // Starts the engine with the source tree's resource folder; setting, when
    // given, is stored first as the corrupt-image placeholder's URL.
    void start(const char16_t* corruptPlaceholder = nullptr)
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        if (corruptPlaceholder != nullptr) {
            // The product's settings as the engine reads them at start.
            PalConfig* config = PalConfig_open(ctx, u"Torvex Browser");
            ASSERT_NE(config, nullptr);
            PalConfig_setString(ctx, config, nullptr, u"Torvex_corruptImagePlaceholder", corruptPlaceholder);
            (void)PalConfig_flush(config);
            PalConfig_close(ctx, config);
        }
        resources_ = u"file://root" + widen(NIMBO_RESOURCES_DIR);
        EngineStart s{loop, nullptr, nullptr, nullptr, resources_.c_str(), ImageDecoders_registerBuiltIn};
        ASSERT_EQ(Engine_start(ctx, &s), 0u);
    }
    GfxBitmap* placeholder(int slot) { return ctx->imageManager->placeholders[slot]; }

    // Opens path as an image of a page and waits until it is decoded or failed.
    ImageHandle* open(const std::string& path)
    {
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        ImageHandle* h = nullptr;
        EXPECT_EQ(Image_createFromUrl(ctx, url, 0, nullptr, nullptr, 0, 0, ImageRequest_decode, &h), 0u);
        Url_destroy(url);
        for (int i = 0; h != nullptr && i < 20000; ++i) {
            std::uint32_t flags = 0;
            EXPECT_EQ(Image_getInfo(h, nullptr, nullptr, &flags), 0u);
            if ((flags & ImageInfo_complete) != 0 && h->image->state >= ImageState_decoded)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return h;
    }

    TempFolders folders_{"imagedoc", nullptr};
    std::u16string resources_;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
};

TEST_F(ImageDocumentTest, PlaceholdersLoadAndStandInForFailedImages)
{
    start();
    for (int slot = 0; slot < 4; ++slot) {
        ASSERT_NE(placeholder(slot), nullptr) << slot;
        EXPECT_EQ(placeholder(slot)->width, 16);
        EXPECT_EQ(placeholder(slot)->height, 16);
    }
    // The unloaded picture is grey; the failure pictures carry red.
    auto pixel = [](const GfxBitmap* b, int x, int y) {
        std::uint16_t v;
        std::memcpy(&v, b->pixels + static_cast<std::size_t>(y) * b->stride + 2 * x, 2);
        return v;
    };
    EXPECT_EQ(pixel(placeholder(1), 8, 0) >> 11, 204u >> 3);  // the crack reaches the top edge
    struct Case {
        const char* file;
        int slot;
        ErrorNumber error;
    };
    const Case cases[] = {
        {"gradient.png", 0, Err_none},
        {"corrupt.png", 1, Err_pngBadData},
        {"no-such-picture.png", 2, 0},  // the stream's error, whatever it is
        {"notapicture.png", 3, Err_imageNoDecoder},
    };
    for (const Case& c : cases) {
        ImageHandle* h = open(k_pages + "/" + c.file);
        ASSERT_NE(h, nullptr) << c.file;
        if (c.slot != 2)
            EXPECT_EQ(Image_getError(h), c.error) << c.file;
        else
            EXPECT_NE(Image_getError(h), 0u) << c.file;
        GfxBitmap* colour = nullptr;
        GfxBitmap* stand = nullptr;
        ImageAccessToken* token = nullptr;
        ASSERT_EQ(Image_lockBitmaps(h, nullptr, nullptr, 0, nullptr, &colour, nullptr, &stand, &token), 0u)
            << c.file;
        if (c.slot == 0) {
            EXPECT_NE(colour, nullptr) << c.file;
        } else {
            EXPECT_EQ(colour, nullptr) << c.file;
            EXPECT_EQ(stand, placeholder(c.slot)) << c.file;
        }
        Image_unlockBitmaps(h, token);
        Image_release(h);
    }
}

TEST_F(ImageDocumentTest, APlaceholderThatCannotBeReadLeavesItsSlotEmpty)
{
    start(u"file://root/no/such/broken-picture.png");
    EXPECT_EQ(placeholder(1), nullptr);
    EXPECT_NE(placeholder(0), nullptr);
    EXPECT_NE(placeholder(2), nullptr);
    EXPECT_NE(placeholder(3), nullptr);
}

TEST_F(ImageDocumentTest, MimeTypesScoreAsTheImporterReadsThem)
{
    start();
    Importer record{};
    ASSERT_EQ(ImageImport_register(ctx, &record, nullptr), 0u);
    const struct {
        const char16_t* type;
        std::int32_t score;
    } cases[] = {{u"IMAGE/PNG", 100},  {u"image/gif", 100},        {u"image/pjpeg", 100},
                 {u"image/x-ms-bmp", 100}, {u"image/vnd.wap.wbmp", 100}, {u"image/tiff", 0},
                 {u"text/html", 0},     {u"image/png2", 0}};
    for (const auto& c : cases) {
        std::int32_t score = -1;
        EXPECT_EQ(record.mimeScore(ctx, &record, c.type, &score), 0u);
        EXPECT_EQ(score, c.score);
    }
    record.release(ctx, &record);
    EXPECT_EQ(record.privateData, nullptr);
}

TEST_F(ImageDocumentTest, AnImageStreamLoadsAsADocumentOfOneImageNode)
{
    start();
    Importer record{};
    ASSERT_EQ(ImageImport_register(ctx, &record, nullptr), 0u);
    struct Case {
        const char* file;
        ErrorNumber error;
    };
    const Case cases[] = {
        {"gradient.png", Err_none},
        {"checker.bmp", Err_none},
        {"corrupt.png", Err_pngBadData},
        {"notapicture.png", Err_imageNoDecoder},
    };
    for (const Case& c : cases) {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath((k_pages + "/" + c.file).c_str(), &url), 0u);
        VfsHandle* stream = nullptr;
        ASSERT_EQ(Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx), 0u) << c.file;
        Url_destroy(url);
        std::int32_t score = 0;
        std::uint32_t kind = 0;
        ASSERT_EQ(record.sniff(ctx, &record, stream, &score, &kind), 0u);
        EXPECT_EQ(score, c.error == Err_imageNoDecoder ? 0 : 100) << c.file;
        EXPECT_EQ(record.load(ctx, &record, nullptr, stream, doc, root), c.error) << c.file;
        // group (the "screensize" style) > group > image node
        Umo_Node* outer = Umo_Node_firstChildLink(root);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(Umo_Node_nextLink(outer), nullptr);
        Umo_Node* inner = Umo_Node_firstChildLink(outer);
        ASSERT_NE(inner, nullptr);
        Umo_Node* image = Umo_Node_firstChildLink(inner);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Umo_Node_getType(image), static_cast<std::uint32_t>(Umo_Node_image));
        EXPECT_EQ(Umo_Node_nextLink(image), nullptr);
        EXPECT_EQ(Umo_StyleSheetList_count(Umo_Document_getStyleSheets(doc)), 1u) << c.file;
        auto* node = reinterpret_cast<Umo_ImageNode*>(image);
        std::uint32_t flags = 0;
        ImageInfo info{};
        ASSERT_EQ(Image_getInfo(node->handle, &info, nullptr, &flags), 0u);
        EXPECT_NE(flags & ImageInfo_complete, 0u) << c.file;
        if (c.error == Err_none) {
            EXPECT_GT(info.width, 0) << c.file;
            EXPECT_EQ(node->loadState & 7, 1u) << c.file;  // the node's load ended
        }
        Umo_Node_release(doc, image);
        Umo_Node_release(doc, inner);
        Umo_Node_release(doc, outer);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
    record.release(ctx, &record);
}

// A picture shown in a frame takes the margins of its load options (a
// frame's default 9 by 15 px); an object's (0 and 0) or a negative one none.
TEST_F(ImageDocumentTest, LoadOptionsGiveAChildPictureItsMargins)
{
    start();
    Importer record{};
    ASSERT_EQ(ImageImport_register(ctx, &record, nullptr), 0u);
    Disposable* options = Disposable_newEmpty();
    ASSERT_NE(options, nullptr);
    options->word[0] = reinterpret_cast<void*>(std::intptr_t{6144});
    options->word[1] = reinterpret_cast<void*>(std::intptr_t{-1});
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    Url* url = nullptr;
    ASSERT_EQ(Url_fromSystemPath((k_pages + "/gradient.png").c_str(), &url), 0u);
    VfsHandle* stream = nullptr;
    ASSERT_EQ(Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx), 0u);
    Url_destroy(url);
    EXPECT_EQ(record.load(ctx, &record, options, stream, doc, root), 0u);
    Disposable_release(&options);
    Umo_StyleSheet* sheet = nullptr;
    ASSERT_EQ(Umo_Document_getStyleSheet(doc, nullptr, &sheet), 0u);
    ASSERT_NE(sheet, nullptr);
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    ASSERT_NE(rule, nullptr);
    ASSERT_NE(Umo_Rule_findProperty(rule, UmoProp_marginLeft), nullptr);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginLeft)->data0, 6144);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginRight)->data0, 6144);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginTop), nullptr);
    Umo_StyleSheet_release(sheet);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    record.release(ctx, &record);
}

// The picture document's rule (".screensize": the smallest width and a grey
// background) reaches its outer group, and the picture still shows at its own
// size whatever its shape: the page is as wide and as high as the picture.
// Shrunk to the rule's width a wide picture would vanish and a square or tall
// one would be a dot (a page of no size).
TEST_F(ImageDocumentTest, APictureDocumentsPageIsThePictureOverItsGreyRule)
{
    struct Case {
        const char* file;
        std::int32_t pixelsWide, pixelsHigh;
    };
    static constexpr Case k_cases[] = {
        {"gradient.png", 0, 0},  // wider than high
        {"square.png", 24, 24},
        {"tall.gif", 16, 30},
        {"tall.jpg", 16, 30},
        {"tall.wbmp", 16, 30},
    };
    start();
    Importer record{};
    ASSERT_EQ(ImageImport_register(ctx, &record, nullptr), 0u);
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.file);
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath((k_pages + "/" + c.file).c_str(), &url), 0u);
        VfsHandle* stream = nullptr;
        ASSERT_EQ(Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx), 0u);
        Url_destroy(url);
        ASSERT_EQ(record.load(ctx, &record, nullptr, stream, doc, root), 0u);
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        Umo_readLock(doc);
        EXPECT_EQ(Layout_document(doc), 0u);
        Umo_readUnlock(doc);
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 0, 0, 0), 0u);
        ASSERT_NE(entry, nullptr);
        const Umo_Page* page = entry->page;
        const RenderItem* picture = nullptr;
        const RenderItem* grey = nullptr;
        for (auto* it = static_cast<const RenderItem*>(page->items); it != nullptr; it = it->next) {
            if (LayoutItem_is(it, &ImageItem_class) || LayoutItem_is(it, &CachedImageItem_class))
                picture = it;
            if (LayoutItem_is(it, &BoxItem_class) &&
                reinterpret_cast<const BoxItem*>(it)->background.value == ItemColour_make(128, 128, 128, 255))
                grey = it;
        }
        ASSERT_NE(picture, nullptr);
        EXPECT_NE(grey, nullptr);
        const std::int32_t w = picture->box.x1 - picture->box.x0, h = picture->box.y1 - picture->box.y0;
        EXPECT_EQ(page->rect.x1 - page->rect.x0, w);
        EXPECT_EQ(page->rect.y1 - page->rect.y0, h);
        if (c.pixelsWide != 0) {
            // At least a pixel of the page for each of the picture's, in its
            // own proportions.
            EXPECT_GE(w, c.pixelsWide * (65536 / 96));
            EXPECT_NEAR(static_cast<double>(h) / w, static_cast<double>(c.pixelsHigh) / c.pixelsWide, 0.01);
        } else {
            EXPECT_GT(w, 0);
        }
        Umo_PageList_release(entry, 0);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
    record.release(ctx, &record);
}

}  // namespace
