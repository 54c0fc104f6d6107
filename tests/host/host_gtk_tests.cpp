// The browser's desktop registration over temporary XDG folders: the
// desktop file, file types given and given back, the default browser made
// and undone, and failures reported as failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/gtk/xdg_integration.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every XDG folder and HOME in a temporary folder of its own, with an
// application "viewer.desktop" that handles PDF and JPEG files and one
// "other-browser.desktop" for http and https.
class XdgTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        char name[] = "/tmp/torvex-xdg-XXXXXX";
        root = mkdtemp(name);
        for (const char* folder : {"home", "config", "data/applications", "sysconfig", "sysdata"})
            fs::create_directories(root / folder);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "sysdata").c_str(), 1);
        std::ofstream(root / "data/applications/viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n";
        std::ofstream(root / "config/mimeapps.list")
            << "# kept\n[Default Applications]\napplication/pdf=viewer.desktop;\nimage/jpeg=viewer.desktop;\n"
               "x-scheme-handler/http=other-browser.desktop;\nx-scheme-handler/https=other-browser.desktop;\n"
               "[Added Associations]\ntext/plain=viewer.desktop;\n";
    }
    void TearDown() override { fs::remove_all(root); }
    std::string mimeapps() { return readFile(root / "config/mimeapps.list"); }
};

const FileTypeEntry* group(const FileTypeList* list, const char* extension)
{
    for (std::size_t i = 0; i < FileTypeList_count(list); ++i)
        if (FileTypeList_get(list, i)->extension == extension)
            return FileTypeList_get(list, i);
    return nullptr;
}

std::size_t indexOf(const FileTypeList* list, const char* extension)
{
    for (std::size_t i = 0; i < FileTypeList_count(list); ++i)
        if (FileTypeList_get(list, i)->extension == extension)
            return i;
    return SIZE_MAX;
}

}  // namespace

TEST_F(XdgTest, TypesWithoutAHandlerAreGivenAtOnceAndOthersWaitForTheUser)
{
    FileTypeList list;
    ASSERT_EQ(FileTypeList_build(&list, u"Torvex Browser"), 0);
    // Groups in reverse order of the list, each named by its first extension.
    ASSERT_EQ(FileTypeList_count(&list), 12u);
    EXPECT_EQ(FileTypeList_get(&list, 0)->extension, ".doc");
    EXPECT_EQ(FileTypeList_get(&list, 11)->extension, ".txt");
    EXPECT_EQ(FileTypeList_get(&list, 12), nullptr);
    // The desktop file names this program with its command.
    const std::string desktop = readFile(root / "data/applications/torvex.desktop");
    EXPECT_NE(desktop.find("MimeType="), std::string::npos);
    EXPECT_NE(desktop.find("x-scheme-handler/https;"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=\""), std::string::npos);
    EXPECT_NE(desktop.find("\" %u"), std::string::npos);

    const FileTypeEntry* pdf = group(&list, ".pdf");
    ASSERT_NE(pdf, nullptr);
    EXPECT_FALSE(pdf->checked);
    EXPECT_TRUE(pdf->changeable);
    EXPECT_EQ(pdf->currentClass, "viewer.desktop");
    EXPECT_EQ(pdf->description, "Viewer");
    EXPECT_EQ(pdf->openCommand, "viewer %f");
    const FileTypeEntry* gif = group(&list, ".gif");
    EXPECT_TRUE(gif->checked);
    EXPECT_FALSE(gif->changeable);
    EXPECT_EQ(Xdg_defaultHandler("image/gif"), "torvex.desktop");
    // What the file held besides is kept.
    const std::string after = mimeapps();
    EXPECT_NE(after.find("# kept"), std::string::npos);
    EXPECT_NE(after.find("text/plain=viewer.desktop;"), std::string::npos);
    EXPECT_EQ(Xdg_defaultHandler("application/pdf"), "viewer.desktop");
    FileTypeList_free(&list);
}

TEST_F(XdgTest, ACheckedGroupTakesEveryExtensionAndUncheckingGivesThemBack)
{
    FileTypeList list;
    ASSERT_EQ(FileTypeList_build(&list, nullptr), 0);
    FileTypeList_setChecked(&list, indexOf(&list, ".jpeg"), true);
    FileTypeList_setChecked(&list, indexOf(&list, ".pdf"), true);
    ASSERT_EQ(FileTypeList_apply(&list), 0);
    EXPECT_EQ(Xdg_defaultHandler("image/jpeg"), "torvex.desktop");
    EXPECT_EQ(Xdg_defaultHandler("application/pdf"), "torvex.desktop");
    const std::string cage = readFile(root / "config/torvex/FileClassCage");
    EXPECT_NE(cage.find(".jpeg=viewer.desktop"), std::string::npos);
    EXPECT_NE(cage.find(".jpg=viewer.desktop"), std::string::npos);
    FileTypeList_free(&list);

    // Opened again, the page shows them checked, with the earlier handler.
    ASSERT_EQ(FileTypeList_build(&list, nullptr), 0);
    const FileTypeEntry* jpeg = group(&list, ".jpeg");
    EXPECT_TRUE(jpeg->checked);
    EXPECT_TRUE(jpeg->changeable);
    EXPECT_EQ(jpeg->currentClass, "viewer.desktop");
    FileTypeList_setChecked(&list, indexOf(&list, ".jpeg"), false);
    ASSERT_EQ(FileTypeList_apply(&list), 0);
    EXPECT_EQ(Xdg_defaultHandler("image/jpeg"), "viewer.desktop");
    EXPECT_EQ(Xdg_defaultHandler("application/pdf"), "torvex.desktop");
    FileTypeList_free(&list);
}

TEST_F(XdgTest, DefaultBrowserTwiceKeepsTheFirstHandlerAndUndoRestoresIt)
{
    ASSERT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "torvex.desktop");
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/https"), "torvex.desktop");
    // A second switch must not keep the browser itself as "the one before".
    ASSERT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 1);
    const std::string cage = readFile(root / "config/torvex/FileClassCage");
    EXPECT_NE(cage.find("open=other-browser.desktop"), std::string::npos);
    EXPECT_EQ(cage.find("open=torvex.desktop"), std::string::npos);
    ASSERT_EQ(Host_setDefaultBrowser(0, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "other-browser.desktop");
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/https"), "other-browser.desktop");
    EXPECT_EQ(readFile(root / "config/torvex/FileClassCage").find("[http]"), std::string::npos);
    // Undo with nothing kept changes nothing.
    ASSERT_EQ(Host_setDefaultBrowser(0, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "other-browser.desktop");
}

TEST_F(XdgTest, WithoutAnEarlierBrowserUndoLeavesNoHandler)
{
    std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n";
    ASSERT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "torvex.desktop");
    ASSERT_EQ(Host_setDefaultBrowser(0, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "");
}

TEST_F(XdgTest, AFolderThatCannotBeWrittenIsReportedAsFailure)
{
    // The settings folder is a file: nothing can be written below it.
    fs::remove_all(root / "config");
    std::ofstream(root / "config") << "not a folder";
    EXPECT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 0);
    FileTypeList list;
    ASSERT_EQ(FileTypeList_build(&list, nullptr), 0);
    FileTypeList_setChecked(&list, 0, true);
    EXPECT_EQ(FileTypeList_apply(&list), 1);
    FileTypeList_free(&list);
}
