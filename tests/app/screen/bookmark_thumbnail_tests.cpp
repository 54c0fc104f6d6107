// The store's thumbnails with a real skin: a dirty picture is written as
// BMP beside the store and read back; an entry whose file is missing shows
// the empty picture; and with a skin that lacks even that, the entry stays
// in the list without a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_util.h"
#include "app/bookmark_store.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_skin.h"
#include "engine/engine.h"
#include "graphics/bitmap.h"
#include "graphics/png_file.h"
#include "net/url.h"
#include "platform/config.h"
#include "tests/app/ui/ui_test_support.h"

namespace {

class BookmarkThumbnailTest : public UiEngineTest {
protected:
    BookmarkList* makeList()
    {
        BookmarkList* list = nullptr;
        EXPECT_EQ(BookmarkList_createWithContext(ctx, skin, &list, u"nimbo_dir/bookmarks/bm", 4), 0u);
        return list;
    }
    std::string file(const std::string& name) const { return root + "/device/nimbo_dir/bookmarks/" + name; }
    static std::int32_t width(const BookmarkEntry* e)
    {
        std::int32_t w = -1;
        if (e->thumbnail != nullptr)
            UiImage_getGeometry(UiImageElement_image(e->thumbnail), &w, nullptr, nullptr, nullptr);
        return w;
    }
    void addTwo()
    {
        BookmarkList* list = makeList();
        UiElement* picture = Skin_createSolidElement(skin, nullptr, 20, 10, 0xFF0000);
        ASSERT_NE(picture, nullptr);
        Url* a = Url_create(u"http://a.example/");
        Url* b = Url_create(u"http://b.example/");
        ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, a, u"A", picture, 0, 0), 0u);
        ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, b, u"B", picture, 0, 0), 0u);
        UiElement_release(&picture);
        Url_destroy(a);
        Url_destroy(b);
        ASSERT_EQ(BookmarkList_save(nullptr, list), 0u);
        BookmarkList_destroy(&list);
    }
};

TEST_F(BookmarkThumbnailTest, PicturesAreWrittenAndReadBack)
{
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    SkinImageSet_setBitmapSaver(skin, App_saveBitmap);
    addTwo();
    ASSERT_TRUE(std::filesystem::exists(file("bm-1.bmp")));
    ASSERT_TRUE(std::filesystem::exists(file("bm-2.bmp")));
    std::filesystem::remove(file("bm-2.bmp"));

    BookmarkList* list = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, list, 1), 0u);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(width(list->entries[0]), 20);  // its own picture
    std::int32_t emptyWidth = 0;
    Skin_slotSize(skin, BookmarkSkin_noThumbnail, &emptyWidth, nullptr);
    EXPECT_EQ(width(list->entries[1]), emptyWidth);  // the empty picture
    EXPECT_FALSE(std::filesystem::exists(file("bm-2.bmp")));
    BookmarkList_destroy(&list);
}

// A skin without the empty picture: the entry whose file cannot be read is
// kept, without a picture, and so is the store's record of it.
TEST_F(BookmarkThumbnailTest, AnEntryWhosePictureFailsIsKept)
{
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
    SkinImageSet_setBitmapSaver(skin, App_saveBitmap);
    addTwo();
    std::ofstream(file("bm-2.bmp"), std::ios::binary) << "not a picture";
    SkinImageSet_destroy(skin);
    skin = nullptr;

    const std::string base = std::string(NIMBO_BUILD_RESOURCES_DIR) + "/test-skins/no-empty-picture";
    std::filesystem::create_directories(base);
    GfxBitmap* strip = nullptr;
    ASSERT_EQ(GfxBitmap_create(&strip, 8, 8, PixelFormat_rgb565, 96), 0u);
    ASSERT_EQ(GfxBitmap_writePng(ctx, strip, (base + "/a.png").c_str()), 0u);
    GfxBitmap_release(strip);
    std::ofstream(base + "/image-map.txt", std::ios::binary) << "a.png,192,8\n";
    PalConfig_setString(ctx, ctx->config, u"Paths", u"Img", u"test-skins/no-empty-picture/");
    ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);

    BookmarkList* list = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, list, 1), 0u);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(width(list->entries[0]), 20);
    EXPECT_EQ(list->entries[1]->thumbnail, nullptr);
    BookmarkList_destroy(&list);
    list = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, list, 0), 0u);
    EXPECT_EQ(list->count, 2u);
    BookmarkList_destroy(&list);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

}  // namespace
