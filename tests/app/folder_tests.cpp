// Document type icons, and the folder model over a temporary folder of the
// file scheme holding files of every kind and odd names: listing, sorting,
// the escaped URLs opening the right file, entering and leaving folders,
// the fall-backs of a folder that cannot be listed, and out-of-memory runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/doc_icons.h"
#include "app/folder_model.h"
#include "app/folder_view.h"
#include "app/identity_page.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/engine_settle.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"

namespace {

// ---- Document type icons ----

TEST(DocType, ByExtension)
{
    struct Row {
        const char16_t* name;
        std::uint32_t type;
    };
    const Row rows[] = {
        {u"a.xls", 11},  {u"a.wbmp", 20},  {u"a.bmp", 1},   {u"a.gif", 3},    {u"a.jpeg", 6},  {u"a.jpg", 6},
        {u"a.png", 8},   {u"a.html", 4},   {u"a.htm", 4},   {u"a.mhtml", 14}, {u"a.mht", 14},  {u"a.pdf", 7},
        {u"a.ppt", 9},   {u"a.txt", 12},   {u"a.wmf", 13},  {u"a.emf", 13},   {u"a.doc", 10},
        {u"REPORT.PDF", 7},  // case is ignored
        {u"a.tar.gz", 0},    // only the text after the last point
        {u"pdf", 0},         // no point
        {u"a.pdf.txt", 12},
        {u"a.", 0},
        {u"a.docx", 0},
        {u".htm", 4},
        {nullptr, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DocType_fromName(r.name), r.type) << (r.name != nullptr ? TestStr_utf8(r.name) : "null");
}

TEST(DocType, IconsBySizeColumn)
{
    struct Row {
        std::uint32_t type;
        std::int32_t small, large, thumbnail;
    };
    const Row rows[] = {
        {1, 47, 53, 60},   {3, 47, 53, 60},   {6, 47, 53, 60},    {8, 47, 53, 60},   {13, 47, 53, 60},
        {20, 47, 53, 60},  {4, 46, 52, 59},   {14, 46, 52, 59},   {7, 48, 54, 61},   {9, 49, 55, 62},
        {10, 50, 56, 63},  {11, 140, 141, 64}, {12, 119, 120, 65}, {21, 119, 120, 65}, {0, 42, 44, 57},
        {2, 42, 44, 57},   {5, 42, 44, 57},   {999, 42, 44, 57},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DocType_icon(r.type, 0, 0), r.small) << r.type;
        EXPECT_EQ(DocType_icon(r.type, 0, 1), r.large) << r.type;
        EXPECT_EQ(DocType_icon(r.type, 1, 0), r.thumbnail) << r.type;
        EXPECT_EQ(DocType_icon(r.type, 1, 1), r.thumbnail) << r.type;  // thumbnail wins
    }
    EXPECT_EQ(DocType_icon(DocType_fromName(u"x.htm"), 0, 1), DocType_icon(DocType_fromName(u"x.html"), 0, 1));
    const std::int32_t sortSlots[] = {238, 238, 239, 240, 241, 238};
    for (std::uint32_t key = 0; key < 6; ++key)
        EXPECT_EQ(DocType_sortIcon(key), sortSlots[key]) << key;
    void* image = reinterpret_cast<void*>(1);
    EXPECT_EQ(DocType_fileThumbnail(u"/a.pdf", &image), 0u);
    EXPECT_EQ(image, nullptr);
}

// ---- Sorting ----

struct SortEntry {
    const char16_t* name;
    std::uint32_t flags;
    std::uint64_t size;
    std::uint32_t date;
};

std::vector<std::string> sorted(const std::vector<SortEntry>& input, std::int32_t order)
{
    std::vector<FolderEntry> entries;
    for (const SortEntry& e : input)
        entries.push_back(FolderEntry{const_cast<char16_t*>(e.name), e.flags, static_cast<std::uint32_t>(e.size),
                                      static_cast<std::uint32_t>(e.size >> 32), e.date});
    FolderView_sort(entries.data(), static_cast<std::uint32_t>(entries.size()), order);
    std::vector<std::string> names;
    for (const FolderEntry& e : entries)
        names.push_back(TestStr_utf8(e.name));
    return names;
}

TEST(FolderSort, Orders)
{
    const std::vector<SortEntry> entries = {
        {u"b.pdf", 0, 300, 5},        {u"Zeta", FolderEntry_directory, 0, 9}, {u"a.TXT", 0, 0x100000000ull, 1},
        {u"..", FolderEntry_up, 0, 0}, {u"alpha", FolderEntry_directory, 0, 2}, {u"C.htm", 0, 20, 3},
        {u"noext", 0, 10, 4},          {u"A.pdf", 0, 300, 8},
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted(entries, FolderOrder_name),
              (V{"..", "alpha", "Zeta", "A.pdf", "a.TXT", "b.pdf", "C.htm", "noext"}));
    EXPECT_EQ(sorted(entries, 9), sorted(entries, FolderOrder_name));  // any other value: name
    EXPECT_EQ(sorted(entries, FolderOrder_type),
              (V{"..", "alpha", "Zeta", "noext", "C.htm", "A.pdf", "b.pdf", "a.TXT"}));
    EXPECT_EQ(sorted(entries, FolderOrder_date),
              (V{"alpha", "Zeta", "..", "a.TXT", "C.htm", "noext", "b.pdf", "A.pdf"}));
    EXPECT_EQ(sorted(entries, FolderOrder_size),
              (V{"..", "alpha", "Zeta", "noext", "C.htm", "A.pdf", "b.pdf", "a.TXT"}));
}

// ---- The folder model over the file scheme ----

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class FolderModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        home = host.path("home");
        docs = home + "/docs";
        std::filesystem::create_directories(docs + "/sub/deeper");
        std::filesystem::create_directories(docs + "/..x");
        std::filesystem::create_directories(docs + "/with space#1");
        // One file of every known kind, each holding its own name.
        for (const char* name : {"a.html", "b.HTM", "c.pdf", "d.doc", "e.xls", "f.ppt", "g.txt", "h.wmf", "i.emf",
                                 "j.png", "k.jpg", "l.gif", "m.bmp", "n.wbmp", "o.mht", "p.mhtml", "q.jpeg",
                                 "odd name.txt", "x#1.txt", "50%.txt", "why?.txt", "\xc3\xbc" "ber.txt", "..x.txt",
                                 "unknown.xyz", "noext"})
            writeFile(docs + "/" + name, name);
        writeFile(docs + "/sub/inner.pdf", "inner.pdf");
        CmdLineOptions* none = nullptr;
        ASSERT_EQ(App_createChecked(nullptr, none, HeadlessHost_callback, 0, nullptr, 0, nullptr, nullptr, &app), 0u);
        ASSERT_NE(app->folderModel, nullptr);
        // The identity page draws on a worker while the application starts;
        // it is over before the allocation-failure runs count allocations.
        if (app->identPage != nullptr) {
            PalSync_wait(&app->identPage->doneEvent);
            Ident_stop(app);
        }
        // The start-up's engine events (the identity page's navigation among
        // them) are copied for the application on an engine worker; they are
        // all handled before the runs count allocations, which are counted
        // in every thread.
        EngineTest_settleAfterClose(app->engine);
    }
    void TearDown() override { App_destroy(app); }

    void setFolder(const char16_t* folder) { ASSERT_EQ(FolderModel_setCurrent(app, folder), 0u); }
    std::string current() const { return TestStr_utf8(FolderModel_current(app)); }

    // The names of the current folder's listing, in the order read, sorted by name.
    std::vector<std::string> listNames(ErrorNumber* error = nullptr, std::uint32_t* atHome = nullptr)
    {
        FolderEntry* entries = nullptr;
        std::uint32_t count = 0;
        ErrorNumber err = FolderModel_listCurrent(app, &entries, &count, atHome);
        if (error != nullptr)
            *error = err;
        FolderView_sort(entries, count, FolderOrder_name);
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i)
            names.push_back(TestStr_utf8(entries[i].name));
        FolderEntries_free(entries, count);
        return names;
    }

    // What the stream layer reads from a URL text.
    std::string readUrl(const char16_t* text)
    {
        Url* url = Url_create(text);
        std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        ErrorNumber err = Vfs_readWholeUrl(app->engine, url, &bytes, &size);
        Url_destroy(url);
        std::string out = err == 0 && bytes != nullptr ? std::string(reinterpret_cast<char*>(bytes), size) : "";
        Heap_free(bytes);
        return out;
    }

    RecordingHost host;
    AppObject* app = nullptr;
    std::string home, docs;
};

TEST_F(FolderModelTest, StartsAtTheStartFolder)
{
    EXPECT_EQ(current(), "file://home/");
    std::uint32_t atHome = 0;
    EXPECT_EQ(listNames(nullptr, &atHome), std::vector<std::string>{"docs"});
    EXPECT_EQ(atHome, 1u);
    // The setting names another start folder; "/" is added.
    PalConfig_setString(app->engine, app->config, u"Paths", u"Start", u"file://home/docs");
    char16_t* folder = nullptr;
    ASSERT_EQ(FolderModel_resetToStart(app, &folder), 0u);
    EXPECT_EQ(TestStr_utf8(folder), "file://home/docs/");
    Heap_free(folder);
}

// Folders and files of known types, nothing else; the odd names as they are.
TEST_F(FolderModelTest, ListsFoldersAndKnownDocuments)
{
    setFolder(u"file://home/docs/");
    ErrorNumber err = 1;
    std::uint32_t atHome = 1;
    std::vector<std::string> names = listNames(&err, &atHome);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(atHome, 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"..x", "sub", "with space#1", "..x.txt", "50%.txt", "a.html",
                                               "b.HTM", "c.pdf", "d.doc", "e.xls", "f.ppt", "g.txt", "h.wmf",
                                               "i.emf", "j.png", "k.jpg", "l.gif", "m.bmp", "n.wbmp", "o.mht",
                                               "odd name.txt", "p.mhtml", "q.jpeg", "why?.txt", "x#1.txt",
                                               "\xc3\xbc" "ber.txt"}));
    // Flags and sizes of the file scheme.
    FolderEntry* entries = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(FolderModel_list(app, &app->folderModel->folder, &entries, &count, nullptr, 1), 0u);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = TestStr_utf8(entries[i].name);
        EXPECT_EQ(entries[i].flags & FolderEntry_directory, 0u) << name;  // files only
        EXPECT_EQ(entries[i].sizeLow, name.size()) << name;
    }
    EXPECT_EQ(count, 23u);
    FolderEntries_free(entries, count);
}

// Every listed file's URL opens that file: "#", "%" and "?" are escaped,
// spaces and UTF-8 are kept, "..x" is an ordinary name.
TEST_F(FolderModelTest, EntryUrlsOpenTheRightFile)
{
    setFolder(u"file://home/docs/");
    FolderEntry* entries = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(FolderModel_list(app, &app->folderModel->folder, &entries, &count, nullptr, 1), 0u);
    ASSERT_GT(count, 0u);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = TestStr_utf8(entries[i].name);
        char16_t* url = FolderModel_entryUrl(app->folderModel, entries, count, i);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(readUrl(url), name) << TestStr_utf8(url);
        Heap_free(url);
    }
    FolderEntries_free(entries, count);
    struct Row {
        const char16_t* in;
        const char* out;
    };
    const Row rows[] = {
        {u"file://home/a#b/c%d?e.txt", "file://home/a%23b/c%25d%3Fe.txt"},
        {u"100%23", "100%2523"},  // an escape already written stays a name
        {u"plain", "plain"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TestStr_utf8(TestStr_take(FolderModel_escape(r.in))), r.out);
}

TEST_F(FolderModelTest, EntersAndLeavesFolders)
{
    setFolder(u"file://home/docs/");
    struct Step {
        const char16_t* name;
        const char* folder;
        std::uint32_t moved;
    };
    const Step steps[] = {
        {u"sub", "file://home/docs/sub/", 1},
        {u"deeper", "file://home/docs/sub/deeper/", 1},
        {u"..", "file://home/docs/sub/", 1},
        {u"..", "file://home/docs/", 1},
        {u"..x", "file://home/docs/..x/", 1},  // a folder named "..x" is entered, not left
        {u"..", "file://home/docs/", 1},
        {u"with space#1", "file://home/docs/with space#1/", 1},
        {u"..", "file://home/docs/", 1},
        {u"c.pdf", "file://home/docs/", 0},    // a file is not entered
        {u"missing", "file://home/docs/", 0},
        {u"..", "file://home/", 1},
        {u"..", "file://home/", 0},            // nothing above a top folder
    };
    for (const Step& s : steps) {
        std::uint32_t moved = 9;
        ASSERT_EQ(FolderModel_open(app, s.name, &moved), 0u);
        EXPECT_EQ(current(), s.folder) << TestStr_utf8(s.name);
        EXPECT_EQ(moved, s.moved) << TestStr_utf8(s.name);
    }
    // A folder with "#" in its name lists its own (empty) contents.
    setFolder(u"file://home/docs/with space#1/");
    ErrorNumber err = 1;
    EXPECT_TRUE(listNames(&err).empty());
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(current(), "file://home/docs/with space#1/");
}

// A folder that cannot be listed falls back to the start folder, except
// inside a ".zip/" folder, whose error comes back.
TEST_F(FolderModelTest, FallsBackToTheStartFolder)
{
    setFolder(u"file://home/gone/");
    ErrorNumber err = 1;
    EXPECT_EQ(listNames(&err), std::vector<std::string>{"docs"});
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(current(), "file://home/");
    setFolder(u"file://home/gone.ZIP/");
    EXPECT_TRUE(listNames(&err).empty());
    EXPECT_NE(err, 0u);
    EXPECT_EQ(current(), "file://home/gone.ZIP/");
    Heap_free(app->folderModel->folder);
    app->folderModel->folder = nullptr;
    FolderEntry* entries = nullptr;
    std::uint32_t count = 0;
    EXPECT_EQ(FolderModel_list(app, &app->folderModel->folder, &entries, &count, nullptr, 0), Err_appNoFolder);
    // Opening without a folder starts from the start folder.
    std::uint32_t moved = 0;
    EXPECT_EQ(FolderModel_open(app, u"docs", &moved), 0u);
    EXPECT_EQ(current(), "file://home/docs/");
}

// A pipe named like a document is listed as a system entry of size 0, and
// listing it does not wait for a writer.
TEST_F(FolderModelTest, APipeIsAListedSystemEntry)
{
    std::filesystem::create_directories(home + "/pipes");
    ASSERT_EQ(::mkfifo((home + "/pipes/stream.txt").c_str(), 0600), 0);
    setFolder(u"file://home/pipes/");
    FolderEntry* entries = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(FolderModel_listCurrent(app, &entries, &count, nullptr), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(TestStr_utf8(entries[0].name), "stream.txt");
    EXPECT_EQ(entries[0].flags & (FolderEntry_system | FolderEntry_directory), std::uint32_t{FolderEntry_system});
    EXPECT_EQ(entries[0].sizeLow, 0u);
    FolderEntries_free(entries, count);
}

TEST_F(FolderModelTest, ListingFailsOnlyForLackOfMemory)
{
    setFolder(u"file://home/docs/");
    long failed = AllocFailure_loop(
        [this] {
            FolderEntry* entries = nullptr;
            std::uint32_t count = 0;
            ErrorNumber err = FolderModel_listCurrent(app, &entries, &count, nullptr);
            FolderEntries_free(entries, count);
            // A failure falls back to the start folder: go back for the next run.
            if (FolderModel_setCurrent(app, u"file://home/docs/") != 0)
                err = Err_outOfMemory;
            return err;
        },
        [](const AllocFailureStep& step) {
            if (step.injected)
                EXPECT_EQ(step.error, Err_outOfMemory) << step.n;
            else
                EXPECT_EQ(step.error, 0u);
        });
    EXPECT_GT(failed, 0);
}

}  // namespace
