// The folder view in the stepped application: a file: URL of a folder
// opens the folder view; a tap on an entry whose name holds "#" or begins
// with ".." opens that very file in the document view; going up and into
// folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/cmdline.h"
#include "app/folder_model.h"
#include "app/controls/scroll_pane.h"
#include "app/folder_view.h"
#include "app/headless_steps.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/app_events.h"
#include "platform/config.h"
#include "app/app_settings.h"
#include "app/host_entry.h"
#include "app/toolbar.h"
#include "engine/document/page_list.h"
#include "graphics/bitmap.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"

namespace {

// The screen's RGB565 pixels as an RGB test image.
TestImage screenImage(const GfxBitmap* bitmap)
{
    TestImage image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint16_t p;
            std::memcpy(&p, bitmap->pixels + static_cast<std::size_t>(y) * bitmap->stride + 2 * std::size_t(x), 2);
            std::uint8_t* o = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            o[0] = static_cast<std::uint8_t>((p >> 11) * 255 / 31);
            o[1] = static_cast<std::uint8_t>(((p >> 5) & 63) * 255 / 63);
            o[2] = static_cast<std::uint8_t>((p & 31) * 255 / 31);
        }
    return image;
}

class FolderViewApp : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string docs = host.path("home") + "/docs";
        std::filesystem::create_directories(docs + "/sub");
        for (const char* name : {"..x.txt", "x#1.txt", "\xc3\xbc" "ber.txt", "skipped.xyz"})
            std::ofstream(docs + "/" + name) << "The file " << name << "\n";
        std::ofstream(docs + "/sub/inner.html") << "<p>inner</p>\n";
        CmdLineOptions* options = CmdLine_parse(u"file://home/docs/");
        ASSERT_EQ(App_createChecked(nullptr, options, HeadlessHost_callback, 0, nullptr, 0, nullptr, nullptr, &app),
                  0u);
        app->clock = HeadlessSteps_clock;
        app->clockData = HeadlessSteps_clockData();
        App_runFirst(app);
    }
    void TearDown() override
    {
        if (app != nullptr)
            App_destroy(app);
    }
    template <typename Done>
    bool until(Done done, int limit = 3000)
    {
        for (int i = 0; i < limit; ++i) {
            HeadlessSteps_frame(app, host.loop);
            App_lock(app);
            const bool held = done();
            App_unlock(app);
            if (held)
                return true;
        }
        return false;
    }
    bool inFolderView()
    {
        // The identity page goes first; the frame after it shows the view.
        bool shown = until([&] {
            return app->currentView == AppView_folder && app->folderView != nullptr && app->identPage == nullptr;
        });
        HeadlessSteps_frame(app, host.loop);
        return shown;
    }
    // A tap on the list layout's entry i (the default layout).
    void tapEntry(std::uint32_t i)
    {
        std::int32_t x = 96 * app->screenWidth / 1024 + 8;
        std::int32_t y = 128 * app->screenHeight / 1024 + 32 * app->screenHeight / 1024 +
                         static_cast<std::int32_t>(i) * 18 + 8;
        for (int k = 0; k < 6; ++k)
            PenInput_setPosition(app, x, y);
        PenInput_setButtons(app, PenButton_down);
        HeadlessSteps_frame(app, host.loop);
        PenInput_setButtons(app, 0);
        for (int k = 0; k < 3; ++k)
            HeadlessSteps_frame(app, host.loop);
    }
    // Waits for the front document to be laid out; its URL text.
    std::string displayedUrl()
    {
        bool shown = until([&] {
            Umo_Document* front = AppDocuments_front(app);
            std::uint32_t status = 0;
            std::int32_t pages = 0;
            return app->currentView == AppView_document && front != nullptr &&
                   PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
                   status == PendingStatus_finished && Umo_PageList_count(front, &pages) == Err_none && pages > 0;
        });
        EXPECT_TRUE(shown);
        EXPECT_EQ(app->message.shown, 0u) << TestStr_utf8(app->message.text);
        App_lock(app);
        std::string url = TestStr_utf8(TestStr_take(App_currentUrlText(app)));
        App_unlock(app);
        return url;
    }

    RecordingHost host;
    AppObject* app = nullptr;
};

TEST_F(FolderViewApp, AFolderUrlOpensTheFolderView)
{
    ASSERT_TRUE(inFolderView());
    EXPECT_EQ(TestStr_utf8(FolderModel_current(app)), "file://home/docs/");
    EXPECT_EQ(FolderView_entryCount(app), 4u);  // sub and the three text files
    EXPECT_EQ(AppDocuments_front(app), nullptr);
    // The up button, the path bar "/docs/" and the list with its icons.
    EXPECT_TRUE(Golden_compare("folder-view", screenImage(HeadlessHost_bitmap(&host.host, 0)),
                               "testdata/app/folder-view.png", GoldenTolerance{0.5, 48, 0.002}));
    // Into "sub" and up again.
    App_lock(app);
    ASSERT_EQ(FolderView_open(app, 0), 0u);
    EXPECT_EQ(TestStr_utf8(FolderModel_current(app)), "file://home/docs/sub/");
    EXPECT_EQ(FolderView_entryCount(app), 1u);
    ASSERT_EQ(FolderView_open(app, -2), 0u);
    EXPECT_EQ(TestStr_utf8(FolderModel_current(app)), "file://home/");
    EXPECT_EQ(FolderView_entryCount(app), 1u);
    App_unlock(app);
}

// Name order: sub, "..x.txt", "x#1.txt", "über.txt".
TEST_F(FolderViewApp, ATapOpensTheFileWithAHash)
{
    ASSERT_TRUE(inFolderView());
    tapEntry(2);
    EXPECT_EQ(displayedUrl(), "file://home/docs/x%231.txt");
}

TEST_F(FolderViewApp, ATapOpensTheFileBeginningWithDots)
{
    ASSERT_TRUE(inFolderView());
    tapEntry(1);
    EXPECT_EQ(displayedUrl(), "file://home/docs/..x.txt");
}

// A folder of more entries than the view holds: the list is a scroll pane.
// The down arrow steps the focus through the entries and the pane follows
// it; the up arrow past the first entry focuses the up button, whose action
// goes up a folder. A pen drag over the list scrolls it.
TEST_F(FolderViewApp, ALongFolderScrollsUnderTheKeysAndThePen)
{
    ASSERT_TRUE(inFolderView());
    const std::string many = host.path("home") + "/many";
    std::filesystem::create_directories(many);
    for (int i = 0; i < 60; ++i)
        std::ofstream(many + "/f" + std::to_string(100 + i) + ".txt") << i << "\n";
    App_lock(app);
    ASSERT_EQ(FolderView_open(app, -1), 0u);
    ASSERT_EQ(FolderView_entryCount(app), 2u);  // docs, many
    ASSERT_EQ(FolderView_open(app, 1), 0u);
    ASSERT_EQ(TestStr_utf8(FolderModel_current(app)), "file://home/many/");
    ASSERT_EQ(FolderView_entryCount(app), 60u);
    App_unlock(app);
    for (int k = 0; k < 3; ++k)
        HeadlessSteps_frame(app, host.loop);
    const auto key = [&](std::uint32_t word) {
        App_lock(app);
        FolderView_sendKey(app, KeyFlag_arrow | KeyFlag_firstPress | KeyFlag_pressed | word);
        FolderView_sendKey(app, KeyFlag_arrow | KeyFlag_release | word);
        App_unlock(app);
        for (int k = 0; k < 3; ++k)
            HeadlessSteps_frame(app, host.loop);
    };
    const auto scrollY = [&] {
        App_lock(app);
        const std::int32_t y = ScrollPane_scrollYPixels(FolderView_listPane(app));
        App_unlock(app);
        return y;
    };
    const std::int32_t paneHeight = FolderView_listPane(app)->viewHeight;
    EXPECT_GT(FolderView_listPane(app)->contentY1, paneHeight);
    EXPECT_EQ(scrollY(), 0);
    for (int i = 0; i < 50; ++i)
        key(KeyFlag_down);
    // The focused entry is on show, so the content moved up.
    App_lock(app);
    ScrollPane* pane = FolderView_listPane(app);
    UiControl* focused = ScrollPane_focusedControl(pane);
    ASSERT_NE(focused, nullptr);
    std::int32_t fx = 0, fy = 0;
    for (std::int32_t i = 0; i < pane->itemCount; ++i)
        if (pane->items[i].control == focused)
            fy = pane->items[i].y, fx = pane->items[i].x;
    const std::int32_t y = ScrollPane_scrollYPixels(pane);
    App_unlock(app);
    (void)fx;
    EXPECT_LT(y, 0);
    EXPECT_GE(fy + y, 0);
    EXPECT_LT(fy + y, paneHeight);
    for (int i = 0; i < 60; ++i)
        key(KeyFlag_up);
    EXPECT_GT(scrollY(), y);
    // Past the first entry the up button has the focus: its action goes up.
    key(KeyFlag_up);
    key(KeyFlag_action);
    ASSERT_TRUE(until([&] { return TestStr_utf8(FolderModel_current(app)) == "file://home/"; }));

    // Back in, a drag of the list upwards (left of the entries) scrolls it.
    App_lock(app);
    ASSERT_EQ(FolderView_open(app, 1), 0u);
    App_unlock(app);
    HeadlessSteps_frame(app, host.loop);
    const std::int32_t x = 10;
    const std::int32_t top = app->screenHeight * 3 / 4;
    for (int k = 0; k < 6; ++k)
        PenInput_setPosition(app, x, top);
    PenInput_setButtons(app, PenButton_down);
    HeadlessSteps_frame(app, host.loop);
    for (int step = 1; step <= 10; ++step) {
        for (int k = 0; k < 6; ++k)
            PenInput_setPosition(app, x, top - 20 * step);
        HeadlessSteps_frame(app, host.loop);
    }
    PenInput_setButtons(app, 0);
    for (int k = 0; k < 40; ++k)
        HeadlessSteps_frame(app, host.loop);
    ASSERT_NE(FolderView_listPane(app), nullptr);
    EXPECT_LT(scrollY(), -100);
}

// A refresh that runs out of memory leaves no list: the next step goes
// back to the document view and shows the memory box.
TEST_F(FolderViewApp, AFailedRefreshGoesBackWithTheMemoryBox)
{
    ASSERT_TRUE(inFolderView());
    App_lock(app);
    AllocFailure_arm(1, true);
    const ErrorNumber err = FolderView_refresh(app);
    AllocFailure_disarm();
    App_unlock(app);
    ASSERT_EQ(err, Err_outOfMemory);
    ASSERT_EQ(FolderView_listPane(app), nullptr);
    EXPECT_TRUE(until([&] { return app->currentView == AppView_document; }));
    App_lock(app);
    EXPECT_EQ(app->message.shown, 1u);
    EXPECT_EQ(app->message.memoryBox, 1u);
    App_unlock(app);
}

// The toolbar's panel in the folder view holds the sort and layout
// buttons: sort by type is kept in "FileOrder"; large icons lays the
// entries out as icons and keeps the layout in the settings.
TEST_F(FolderViewApp, ThePanelSortsAndLaysOutTheEntries)
{
    ASSERT_TRUE(inFolderView());
    App_postKey(app, static_cast<std::uint32_t>(AppEvent_openToolbarKey));
    ASSERT_TRUE(until([&] { return App_isToolbarActive(app) != 0 && app->toolbar->panelState == ToolbarPanel_open; }));
    const std::int32_t W = app->screenWidth, H = app->screenHeight;
    const auto tapAt = [&](std::int32_t x, std::int32_t y) {
        for (int k = 0; k < 6; ++k)
            PenInput_setPosition(app, x, y);
        PenInput_setButtons(app, PenButton_down);
        HeadlessSteps_frame(app, host.loop);
        PenInput_setButtons(app, 0);
        for (int k = 0; k < 3; ++k)
            HeadlessSteps_frame(app, host.loop);
    };
    // Sort by type (slot 37, 16 pixels) at 250/1024 of the width.
    tapAt(W * 250 / 1024 + 8, H - Toolbar_panelHeight / 2);
    EXPECT_TRUE(until([&] {
        return PalConfig_getInt(app->engine, app->config, nullptr, u"FileOrder", 0) == FolderOrder_type;
    }));
    ASSERT_EQ(app->settings->ExploreList, 1);
    // Large icons (slot 38) at 500/1024.
    tapAt(W * 500 / 1024 + 8, H - Toolbar_panelHeight / 2);
    EXPECT_TRUE(until([&] { return app->settings->ExploreList == 0; }));
    EXPECT_EQ(PalConfig_getInt(app->engine, app->config, nullptr, u"ExploreList", 1), 0);
    EXPECT_EQ(FolderView_entryCount(app), 4u);
}

}  // namespace
