// The bookmark and history store: stores of every version load and are
// rewritten, records that could split or overrun are handled, categories
// survive, the save is crash-safe (a child killed at random moments during
// saves always leaves a loadable store), ordering, deletion, expiry and the
// back-forward list; and the parser under allocation failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bookmark_store.h"
#include "engine/engine.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"
#include "tests/support/temp_folders.h"

namespace {

// Builds store files byte by byte in a temporary device folder, loads them into lists and compares
// the entries, the sort mode and the bytes on disk afterwards. The small helpers make text and
// tagged binary stores, and the fixture turns a list or a store back into plain text for the
// comparisons. The tests of one fixture share its engine context, its folder and its `now` value,
// which this clock reads through the data pointer, so a changed `now` dates the entries added
// after it. A list usually goes through add, save and a second list that loads the same base,
// which shows what really reached the disk.
std::int64_t fixedClock(void* data)
{
    return *static_cast<std::int64_t*>(data);
}

// UTF-16LE bytes of UTF-8 text (ASCII and BMP only).
std::string utf16(const std::u16string& s)
{
    std::string out;
    // The low byte goes first whatever the machine's byte order: 'A' (0x0041) becomes 41 00, and
    // the mark 0xFEFF becomes FF FE.
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Widens byte by byte without decoding, so the input must be ASCII; a two-byte UTF-8 character
// would turn into two wrong units.
std::u16string from8(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A text store: BOM, then the lines (each gets its LF).
std::string textStore(const std::vector<std::string>& lines)
{
    // Each line given here ends with LF. A test that needs an unfinished last line appends it
    // afterwards with utf16(), which adds neither a mark nor an LF.
    std::u16string t(1, 0xFEFF);
    for (const std::string& l : lines)
        t += from8(l) + u"\n";
    return utf16(t);
}

// Lowest byte first, so 50 becomes 32 00 00 00.
std::string le32(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// Tagged binary fields of the older store.
std::string tagText(int tag, const std::string& s)
{
    // One tag byte, the UTF-16 text and a two-byte zero as its end: "Old" under tag 0 takes 1 + 6
    // + 2 = 9 bytes.
    return std::string(1, static_cast<char>(tag)) + utf16(from8(s)) + std::string(2, '\0');
}
// The value has a fixed width of four bytes but is still followed by two zero bytes, 7 bytes in
// all.
std::string tag4(int tag, std::uint32_t v)
{
    return std::string(1, static_cast<char>(tag)) + le32(v) + std::string(2, '\0');
}
// Two values under one tag with a single two-byte end after the second, 11 bytes in all.
std::string tag8(int tag, std::uint32_t a, std::uint32_t b)
{
    return std::string(1, static_cast<char>(tag)) + le32(a) + le32(b) + std::string(2, '\0');
}

// A null label and an empty one both give "", so dump() cannot tell them apart.
std::string label8(const BookmarkEntry* e)
{
    return e->label != nullptr ? TestStr_utf8(e->label) : "";
}

std::string url8(const BookmarkEntry* e)
{
    if (e->url == nullptr)
        return "";
    char16_t* t = Url_toString(e->url, UrlPart_whole);
    return TestStr_utf8(TestStr_take(t));
}

// Gives each test its own started engine and folders. TearDown runs before the members are
// destroyed, so the context is gone before the folders and the host whose loop it was started
// with. Lists made from the context are destroyed by the tests themselves, before that.
class BookmarkStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        EngineStart start{host.loop, nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
    }
    void TearDown() override
    {
        // The context is still an argument of the second call, so destroying the engine must come
        // before freeing it.
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
    }
    // Creates an empty list and swaps its clock for the fixture's. The list keeps a pointer to
    // `now`, not its value, so a test can change the time between two adds. Nothing is read from
    // disk until the test calls BookmarkList_load. The version is the one the list is made with;
    // categories can still raise the version that is written.
    BookmarkList* makeList(const char16_t* base = u"nimbo_dir/bookmarks/bm", std::uint32_t version = 4)
    {
        BookmarkList* list = nullptr;
        EXPECT_EQ(BookmarkList_createWithContext(ctx, nullptr, &list, base, version), 0u);
        list->clock = fixedClock;
        list->clockData = &now;
        return list;
    }
    std::string storePath(const std::string& base = "nimbo_dir/bookmarks/bm") const
    {
        // The base "nimbo_dir/bookmarks/bm" names the file "nimbo_dir/bookmarks/bm-store" under
        // the device folder.
        return folders.path("device") + "/" + base + "-store";
    }
    // Puts raw bytes where a list with the same base will look for its store, replacing earlier
    // content. The folder is made first because an ofstream does not create folders.
    void writeStore(const std::string& bytes, const std::string& base = "nimbo_dir/bookmarks/bm")
    {
        std::string path = storePath(base);
        std::string folder = path.substr(0, path.rfind('/'));
        std::string cmd = "mkdir -p '" + folder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // The temporary stream is closed at the end of this statement, so the bytes can be read by
        // the next call.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string readStore(const std::string& base = "nimbo_dir/bookmarks/bm") const
    {
        // Binary mode keeps the bytes exact. A store that does not exist reads as an empty string,
        // not as an error.
        std::ifstream in(storePath(base), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The store's text as UTF-8 without its BOM.
    std::string storeText(const std::string& base = "nimbo_dir/bookmarks/bm") const
    {
        std::string bytes = readStore(base);
        std::string out;
        // Starts after the two bytes of the mark, and the i + 1 test leaves out an odd last byte
        // instead of reading past the end.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            // The casts to unsigned char stop a byte such as 0xFF from being sign-extended and
            // filling the upper bits. Units of 0x80 and above come out as '?', so comparisons
            // through this text are exact for ASCII alone.
            unsigned c = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        return out;
    }
    // "label|url|id|category" of every entry in list order.
    static std::string dump(BookmarkList* list)
    {
        // The order is part of the result, so a comparison also checks the sorting. Each entry
        // ends with ';' and an empty list gives "".
        std::string out;
        for (std::uint32_t i = 0; i < list->count; ++i) {
            const BookmarkEntry* e = list->entries[i];
            out += label8(e) + "|" + url8(e) + "|" + std::to_string(e->id) + "|" + std::to_string(e->category) + ";";
        }
        return out;
    }

    RecordingHost host;
    TempFolders folders{"bookmarks"};  // after the host's, so that its folders are the ones used
    EngineContext* ctx = nullptr;
    std::int64_t now = 1700000000;
};

// ---- Formats ----

TEST_F(BookmarkStoreTest, StoresOfEveryVersionLoadAndAreRewritten)
{
    // One store and what its load must leave behind. A null rewrittenHead skips the check of the
    // rewritten text; for a refused store the bytes must stay untouched instead.
    struct Case {
        const char* id;
        std::string bytes;
        ErrorNumber error;
        const char* entries;       // dump() after the load
        std::uint32_t sortMode;
        const char* rewrittenHead; // the rewritten store's first lines
    };
    // A full record of the tagged form: date 50, id 4, then 10, 20 and 0x10000. The last two
    // values appear under more than one tag with equal numbers, so the rewritten line has just 50,
    // 4, 10, 20 and 65536.
    const std::string v3Record = tagText(0, "Old three") + tagText(1, "http://three.example/") + tag4(2, 50) +
                                 tag4(3, 4) + tag8(4, 10, 20) + tag8(5, 20, 0x10000) + tag4(6, 0x10000);
    // The binary heads hold three numbers: the version, the sort mode and a bound for the ids. In
    // "binary 2" the bound is 9, so id 3 is kept, while id 0 and id 9 are dropped. In "binary 3"
    // the mode 2 becomes "Sort by date", and the record cut off at the end is dropped without
    // failing the load. In "text 4" the records stand as B, A but come out as A, B, because the
    // sort line asks for order by url.
    const Case cases[] = {
        {"text 4", textStore({"4", "Sort by url", "B\thttp://b.example/\t100\t3\t0\t0\t0",
                              "A\thttp://a.example/x?q=1\t200\t7\t-5\t6\t65536"}),
         0, "A|http://a.example/x?q=1|7|0;B|http://b.example/|3|0;", 1, "4\nSort by url\nA\thttp://a.example/x?q=1\t200\t7\t-5\t6\t65536\n"},
        {"text 5 with a category", textStore({"5", "Sort by category", "Work\t/nimbo_dir/bookmarks/category\t1\t2\t0\t0\t0\t1",
                                              "Page\thttp://p.example/\t1\t3\t0\t0\t0\t1"}),
         0, "Work|/nimbo_dir/bookmarks/category|2|1;Page|http://p.example/|3|1;", 3, "5\nSort by category\n"},
        {"seven fields in version 5 are skipped", textStore({"5", "Sort by label", "L\thttp://l.example/\t0\t7\t0\t0\t0",
                                                             "M\thttp://m.example/\t0\t8\t0\t0\t0\t0"}),
         0, "M|http://m.example/|8|0;", 0, "4\nSort by label\n"},
        {"an unknown sort line keeps the mode", textStore({"4", "Sort by colour", "L\thttp://l.example/\t0\t7\t0\t0\t0"}),
         0, "L|http://l.example/|7|0;", 2, "4\nSort by date\n"},
        {"digits then junk make a record bad, junk alone is 0",
         textStore({"4", "Sort by date", "Bad\thttp://x.example/\t12x\t9\t0\t0\t0",
                    "Good\thttp://y.example/\tnope\t10\t0\t0\t0"}),
         0, "Good|http://y.example/|10|0;", 2, nullptr},
        {"version line 3 is refused", textStore({"3", "Sort by date"}), Err_appStoreFormat, "", 2, nullptr},
        {"no byte-order mark", utf16(u"4\nSort by date\n"), Err_appStoreFormat, "", 2, nullptr},
        {"fewer than 4 bytes", std::string("\xFF\xFE", 2), Err_appStoreFormat, "", 2, nullptr},
        {"binary 2", le32(2) + le32(0) + le32(9) + tagText(0, "Old") + tagText(1, "http://old.example/") + tag4(2, 5) +
                         tag4(3, 3) + tagText(1, "http://noid.example/") + tag4(2, 5) + tag4(3, 0) +
                         tagText(1, "http://late.example/") + tag4(2, 5) + tag4(3, 9),
         0, "Old|http://old.example/|3|0;", 0, "4\nSort by label\nOld\thttp://old.example/\t5\t3\t0\t0\t0\n"},
        {"binary 3", le32(3) + le32(2) + le32(5) + v3Record + std::string(1, '\x09') + tagText(1, "http://cut"),
         0, "Old three|http://three.example/|4|0;", 2,
         "4\nSort by date\nOld three\thttp://three.example/\t50\t4\t10\t20\t65536\n"},
        {"binary 7", le32(7) + le32(0) + le32(5), Err_appStoreFormat, "", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        writeStore(c.bytes);
        BookmarkList* list = makeList();
        // Set before the load so that a store which sets no mode can be recognised: the unknown
        // sort line and the refused stores must still show 2 afterwards.
        list->sortMode = BookmarkSort_date;
        EXPECT_EQ(BookmarkList_load(nullptr, list, 0), c.error);
        EXPECT_EQ(dump(list), c.entries);
        EXPECT_EQ(list->sortMode, c.sortMode);
        if (c.error == 0) {
            if (c.rewrittenHead != nullptr) {
                EXPECT_EQ(storeText().substr(0, std::strlen(c.rewrittenHead)), c.rewrittenHead);
            }
            // The rewritten store loads to the same entries.
            BookmarkList* again = makeList();
            // The first load has already replaced the file, so this one reads the writer's output
            // and not the bytes of the case.
            EXPECT_EQ(BookmarkList_load(nullptr, again, 0), 0u);
            EXPECT_EQ(dump(again), c.entries);
            BookmarkList_destroy(&again);
        } else {
            EXPECT_EQ(readStore(), c.bytes) << "a store that did not load is left as it was";
        }
        BookmarkList_destroy(&list);
    }
}

// Loading writes the store again in the list's own version, unless that
// would write the very bytes it holds: then the file is left alone (same
// inode), so a start does not pay for a write and its flushes to disk.
TEST_F(BookmarkStoreTest, ALoadRewritesTheStoreOnlyWhenItsBytesWouldChange)
{
    // Has to match the writer byte for byte: version 4 without categories, records in label order,
    // an LF after each line. A change to the written format makes the first case fail until this
    // text follows it.
    const std::string canonical =
        textStore({"4", "Sort by label", "A\thttp://a.example/\t200\t7\t-5\t6\t65536",
                   "B\thttp://b.example/\t100\t3\t0\t0\t0"});
    struct Case {
        const char* id;
        std::string bytes;
        bool rewritten;
    };
    const Case cases[] = {
        {"as the writer writes it", canonical, false},
        {"records out of order", textStore({"4", "Sort by label", "B\thttp://b.example/\t100\t3\t0\t0\t0",
                                            "A\thttp://a.example/\t200\t7\t-5\t6\t65536"}),
         true},
        {"a skipped bad record", canonical + utf16(u"Bad\thttp://x.example/\t12x\t9\t0\t0\t0\n"), true},
        {"an older binary store", le32(2) + le32(0) + le32(9) + tagText(0, "Old") +
                                      tagText(1, "http://old.example/") + tag4(2, 5) + tag4(3, 3),
         true},
    };
    // Writing a new file and putting it in the old one's place changes the inode number, even when
    // the content is equal. Comparing bytes alone would miss a needless rewrite.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(storePath().c_str(), &st), 0);
        return st.st_ino;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        writeStore(c.bytes);
        ASSERT_EQ(readStore(), c.bytes);
        // Taken after writeStore, which may itself have created the file, so a difference can come
        // from the load alone.
        const ino_t before = inode();
        BookmarkList* list = makeList();
        ASSERT_EQ(BookmarkList_load(nullptr, list, 0), 0u);
        EXPECT_EQ(inode() != before, c.rewritten);
        if (!c.rewritten) {
            EXPECT_EQ(readStore(), c.bytes);
        }
        // Either way the store now holds what the writer writes for the list.
        std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        // Formats the loaded list in memory and compares it with the whole file. The buffer
        // belongs to the caller, who frees it with Heap_free.
        ASSERT_EQ(BookmarkStore_format(list, &bytes, &length), 0u);
        EXPECT_EQ(readStore(), std::string(reinterpret_cast<const char*>(bytes), length));
        Heap_free(bytes);
        BookmarkList_destroy(&list);
    }
}

// Tabs, returns and line feeds inside a label or address would split the
// record on the next load; they are written as spaces.
TEST_F(BookmarkStoreTest, SeparatorsInsideFieldsCannotSplitARecord)
{
    BookmarkList* list = makeList();
    // The tab in this address is escaped as %09 and stays so in the store; only the label brings
    // raw separators.
    Url* url = Url_create(u"http://a.example/p%09q");
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, url, u"one\ttwo\r\nthree", nullptr, 0, 0), 0u);
    Url_destroy(url);
    url = Url_create(u"http://b.example/");
    ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, url, u"after", nullptr, 0, 0), 0u);
    Url_destroy(url);
    ASSERT_EQ(BookmarkList_save(nullptr, list), 0u);
    BookmarkList* again = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, again, 0), 0u);
    // Each separator becomes one space, so the "\r\n" in the label leaves two spaces before
    // "three".
    EXPECT_EQ(dump(again), "after|http://b.example/|2|0;one two  three|http://a.example/p%09q|1|0;");
    BookmarkList_destroy(&again);
    BookmarkList_destroy(&list);
}

// A line longer than the limit is skipped without losing the records after
// it, a last line without LF ends the store, and the writer never writes a
// line the reader would skip: a long label is shortened, not lost.
TEST_F(BookmarkStoreTest, TheLineLimitHoldsOnReadAndWrite)
{
    const std::string longLabel(5000, 'x');
    // Three records, one of which survives: the first is too long, and "Cut" has all its fields
    // but no LF after it.
    writeStore(textStore({"4", "Sort by label", longLabel + "\thttp://long.example/\t0\t1\t0\t0\t0",
                          "Kept\thttp://kept.example/\t0\t2\t0\t0\t0"}) +
               utf16(u"Cut\thttp://cut.example/\t0\t3\t0\t0\t0"));
    BookmarkList* list = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, list, 0), 0u);
    EXPECT_EQ(dump(list), "Kept|http://kept.example/|2|0;");
    BookmarkList_destroy(&list);

    // A long line that runs to the end of the buffer without any LF.
    writeStore(textStore({"4", "Sort by label"}) + utf16(from8(longLabel)));
    list = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, list, 0), 0u);
    // The load succeeds with no entries; a bad line is skipped and does not make the store
    // unreadable.
    EXPECT_EQ(list->count, 0u);

    Url* url = Url_create(u"http://long.example/");
    // The add takes the label at its full length; the shortening shows up after the save and
    // reload below.
    ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, url, from8(longLabel).c_str(), nullptr, 0, 0), 0u);
    Url_destroy(url);
    ASSERT_EQ(BookmarkList_save(nullptr, list), 0u);
    BookmarkList* again = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, again, 0), 0u);
    ASSERT_EQ(again->count, 1u);
    const std::string label = label8(again->entries[0]);
    // The label shares its line with the address and the numbers, so the test gives a range and
    // not an exact length. Above 3000 shows that it was shortened and not dropped; below 4096
    // shows that it was cut from 5000.
    EXPECT_GT(label.size(), 3000u);
    EXPECT_LT(label.size(), 4096u);
    BookmarkList_destroy(&again);
    BookmarkList_destroy(&list);
}

// A list made with version 4 that holds categories writes version 5, so a
// reload keeps every entry's category.
TEST_F(BookmarkStoreTest, CategoriesSurviveARewrite)
{
    // The eighth field is the category. A category is itself an entry, with the fixed address
    // /nimbo_dir/bookmarks/category and its own number in that field: "Work" is category 1 and
    // "Page" lies in it.
    writeStore(textStore({"5", "Sort by category", "Work\t/nimbo_dir/bookmarks/category\t1\t1\t0\t0\t0\t1",
                          "Page\thttp://p.example/\t1\t2\t0\t0\t0\t1"}));
    BookmarkList* list = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, list, 0), 0u);
    EXPECT_EQ(storeText().substr(0, 2), "5\n");
    std::int32_t number = 0;
    // The last argument 1 writes the store at once, which is why the list loaded next sees "Home"
    // without a separate save. The new number is 2 because 1 is taken.
    ASSERT_EQ(BookmarkList_addCategory(nullptr, list, nullptr, u"Home", &number, 1), 0u);
    EXPECT_EQ(number, 2);
    BookmarkList* again = makeList();
    ASSERT_EQ(BookmarkList_load(nullptr, again, 0), 0u);
    EXPECT_EQ(dump(again),
              "Work|/nimbo_dir/bookmarks/category|1|1;Page|http://p.example/|2|1;Home|/nimbo_dir/bookmarks/category|3|2;");
    EXPECT_EQ(TestStr_utf8(BookmarkList_categoryName(again, 2)), "Home");
    // Category 0 has a name although no entry stands for it; a number that is not in use, such as
    // 7, gives null.
    EXPECT_EQ(TestStr_utf8(BookmarkList_categoryName(again, 0)), "Default");
    EXPECT_EQ(BookmarkList_categoryName(again, 7), nullptr);
    // Worked out again on load as one above the highest category found, here 2 + 1.
    EXPECT_EQ(again->nextCategory, 3);
    BookmarkList_destroy(&again);

    // A fresh version-4 list whose first category is appended.
    BookmarkList* fresh = makeList(u"nimbo_dir/bookmarks/other");
    Url* url = Url_create(u"http://q.example/");
    ASSERT_EQ(BookmarkList_add(nullptr, fresh, nullptr, url, u"Q", nullptr, 0, 1), 0u);
    Url_destroy(url);
    // The version follows the content: still 4 with a plain page, and 5 as soon as the list holds
    // a category.
    EXPECT_EQ(storeText("nimbo_dir/bookmarks/other").substr(0, 2), "4\n");
    ASSERT_EQ(BookmarkList_addCategory(nullptr, fresh, nullptr, u"C", &number, 1), 0u);
    EXPECT_EQ(storeText("nimbo_dir/bookmarks/other").substr(0, 2), "5\n");
    BookmarkList_destroy(&fresh);
    BookmarkList_destroy(&list);
}

// ---- Ordering, deletion, expiry ----

TEST_F(BookmarkStoreTest, DeletingACategoryMovesTheHigherOnesDown)
{
    // Starts with six entries: three categories and one page in each.
    BookmarkList* list = makeList();
    std::int32_t n = 0;
    for (const char16_t* name : {u"One", u"Two", u"Three"})
        ASSERT_EQ(BookmarkList_addCategory(nullptr, list, nullptr, name, &n, 0), 0u);
    for (int category = 1; category <= 3; ++category) {
        std::u16string text = u"http://c" + std::u16string(1, static_cast<char16_t>(u'0' + category)) + u".example/";
        Url* url = Url_create(text.c_str());
        ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, url, u"page", nullptr, category, 0), 0u);
        Url_destroy(url);
    }
    BookmarkEntry* two = nullptr;
    // The page in category 2 carries the same number, so the number alone would not single out the
    // category's own entry.
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (BookmarkList_isCategory(list, list->entries[i]) && list->entries[i]->category == 2)
            two = list->entries[i];
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(BookmarkList_deleteEntry(nullptr, list, two->id), 0u);
    // The category and the page inside it are both gone, 6 - 2 = 4. "Three" and its page move from
    // 3 to 2, so the numbers stay without gaps and the next free one is 3.
    EXPECT_EQ(list->count, 4u);
    EXPECT_EQ(TestStr_utf8(BookmarkList_categoryName(list, 2)), "Three");
    EXPECT_EQ(BookmarkList_categoryName(list, 3), nullptr);
    Url* c3 = Url_create(u"http://c3.example/");
    // The returned entry is a reference that the caller must release; the release also sets the
    // pointer to null.
    BookmarkEntry* moved = BookmarkList_entryByUrl(list, c3);
    Url_destroy(c3);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->category, 2);
    BookmarkEntry_release(&moved);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(list->nextCategory, 3);
    EXPECT_EQ(BookmarkList_deleteEntry(nullptr, list, 999), Err_noSuchEntry);
    BookmarkList_destroy(&list);
}

TEST_F(BookmarkStoreTest, SortModesAndExpiry)
{
    BookmarkList* list = makeList(u"nimbo_dir/history/hist");
    struct Row {
        const char16_t* url;
        const char16_t* label;
        std::int64_t date;
    };
    const Row rows[] = {{u"http://b.example/", u"Beta", 300}, {u"http://a.example/", nullptr, 100},
                        {u"http://c.example/", u"Alpha", 200}};
    list->sortMode = BookmarkSort_date;
    for (const Row& r : rows) {
        // The add takes the entry's date from the clock, so this line is what gives the rows 300,
        // 100 and 200.
        now = r.date;
        Url* url = Url_create(r.url);
        ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, url, r.label, nullptr, 0, 0), 0u);
        Url_destroy(url);
    }
    auto order = [&](std::uint32_t mode) {
        list->sortMode = mode;
        BookmarkList_sort(list);
        std::string s;
        for (std::uint32_t i = 0; i < list->count; ++i)
            s += url8(list->entries[i]).substr(7, 1);
        return s;
    };
    // Dates run newest first: 300, 200, 100.
    EXPECT_EQ(order(BookmarkSort_date), "bca");
    EXPECT_EQ(order(BookmarkSort_label), "acb");  // no label first
    EXPECT_EQ(order(BookmarkSort_url), "abc");
    // Expiry keeps the sort mode and drops what is at or before the limit.
    ASSERT_EQ(BookmarkList_expire(nullptr, list, 200, 200), 0u);
    // With the limit 200 the entries dated 100 and 200 go, and the one dated 300 stays.
    EXPECT_EQ(order(BookmarkSort_url), "b");
    EXPECT_EQ(list->sortMode, BookmarkSort_url);
    ASSERT_EQ(BookmarkList_trim(nullptr, list, 0, 0), 0u);
    EXPECT_EQ(list->count, 0u);
    // A second list reads the store, which shows that the trimming reached the disk and not just
    // the list in memory.
    BookmarkList* again = makeList(u"nimbo_dir/history/hist");
    ASSERT_EQ(BookmarkList_load(nullptr, again, 0), 0u);
    EXPECT_EQ(again->count, 0u);
    BookmarkList_destroy(&again);
    BookmarkList_destroy(&list);
}

// ---- Back and forward ----

TEST_F(BookmarkStoreTest, BackForwardList)
{
    BookmarkList* history = makeList(u"nimbo_dir/history/hist");
    BackForwardList* bf = nullptr;
    ASSERT_EQ(BackForward_create(&bf, history), 0u);
    // The adds below hand back a reference to each entry, and the test holds these until it
    // releases them at the end.
    BookmarkEntry* e[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::u16string text = u"http://p" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".example/";
        Url* url = Url_create(text.c_str());
        ASSERT_EQ(BookmarkList_add(nullptr, history, &e[i], url, nullptr, nullptr, 0, 0), 0u);
        Url_destroy(url);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(BackForward_push(bf, e[i]), 0u);
    ASSERT_EQ(BackForward_push(bf, e[2]), 0u);  // already current: nothing
    EXPECT_EQ(BackForward_count(bf), 3u);
    // Back one, then +3 with only one node ahead stays put.
    EXPECT_EQ(BackForward_move(bf, -1), 0);
    EXPECT_EQ(BackForward_move(bf, 3), 1);
    EXPECT_EQ(BackForward_currentIndex(bf), 1);
    // Both neighbours come back as references to release, and asking for them does not move the
    // current index.
    BookmarkEntry* next = BackForward_next(bf);
    BookmarkEntry* previous = BackForward_previous(bf);
    EXPECT_EQ(BookmarkEntry_id(next), e[2]->id);
    EXPECT_EQ(BookmarkEntry_id(previous), e[0]->id);
    BookmarkEntry_release(&next);
    BookmarkEntry_release(&previous);
    // A push in the middle drops the forward part.
    ASSERT_EQ(BackForward_push(bf, e[3]), 0u);
    // The push came at index 1, so e[2] was dropped and e[3] took its place: e[0], e[1], e[3].
    EXPECT_EQ(BackForward_count(bf), 3u);
    BookmarkEntry* at = BackForward_at(bf, 2);
    EXPECT_EQ(BookmarkEntry_id(at), e[3]->id);
    BookmarkEntry_release(&at);
    // Index 3 is one past the end of three nodes and gives null.
    EXPECT_EQ(BackForward_at(bf, 3), nullptr);
    // Removing the current entry passes it to its predecessor (no successor).
    BackForward_removeEntry(bf, e[3]);
    EXPECT_EQ(BackForward_count(bf), 2u);
    EXPECT_EQ(BackForward_currentIndex(bf), 1);
    // The back-forward list was created over the history, so it goes first, then the test's own
    // references, then the history.
    BackForward_destroy(&bf);
    for (BookmarkEntry*& entry : e)
        BookmarkEntry_release(&entry);
    BookmarkList_destroy(&history);
}

// ---- Crash safety ----

// The child's kill point: the save and the step of the file replacement at
// which it kills itself.
struct KillPoint {
    // The save and the step are chosen before the fork; savesDone is counted up by the child after
    // each finished save. With save 2 and step 1 the child dies at step 1 of its third save.
    int save, step, savesDone;
};
// Global because the hook is a plain function that receives nothing but the step.
KillPoint g_killPoint;

// SIGKILL cannot be caught, so no destructor, exit handler or buffer flush runs after it, and the
// file stays as the step left it.
void killAtStep(int step)
{
    if (g_killPoint.savesDone == g_killPoint.save && step == g_killPoint.step)
        ::kill(::getpid(), SIGKILL);
}

// 200 children each save the list in a loop, alternating between two
// contents, and are killed: in odd rounds by the parent after a random
// delay, in even rounds by themselves at a random step of a random save
// (every step of the replacement gets its turn, whatever the machine's
// speed). Both come from one seeded generator. Each time the store must
// hold exactly the old or the new content, whole.
TEST_F(BookmarkStoreTest, AKilledSaveLeavesTheOldOrTheNewStore)
{
    BookmarkList* list = makeList(u"nimbo_dir/history/crash");
    for (int i = 0; i < 400; ++i) {
        std::u16string text = u"http://site.example/page" + from8(std::to_string(i));
        Url* url = Url_create(text.c_str());
        ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, url, u"A page with a title of some length", nullptr, 0, 0),
                  0u);
        Url_destroy(url);
    }
    ASSERT_EQ(BookmarkList_save(nullptr, list), 0u);
    // Saved in the sort mode the list was created with. The child later writes this content in
    // label mode, so both have to give the same bytes for the comparison below to hold.
    const std::string contentA = readStore("nimbo_dir/history/crash");
    list->sortMode = BookmarkSort_url;
    ASSERT_EQ(BookmarkList_save(nullptr, list), 0u);
    const std::string contentB = readStore("nimbo_dir/history/crash");
    ASSERT_NE(contentA, contentB);

    // The fixed seed repeats the same draws on each run, so a failing round can be found again by
    // its number.
    std::mt19937 random(92);
    std::uniform_int_distribution<int> delay(0, 3000);  // microseconds
    std::uniform_int_distribution<int> save(0, 3);
    std::uniform_int_distribution<int> step(0, 3);
    for (int round = 0; round < 200; ++round) {
        const bool byItself = round % 2 == 0;
        // Drawn in both kinds of round and before the fork, so the sequence does not depend on
        // which kind it is, and the child inherits the finished kill point.
        g_killPoint = {save(random), step(random), 0};
        const int wait = delay(random);
        // The child works on its own copy of the list and the counter; the file on disk is what
        // the two processes share.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (byItself)
                PalFile_setReplaceStepHook(killAtStep);
            // Has no normal end. Even values of i write the url order and odd ones the label
            // order, so successive saves keep replacing one content with the other.
            for (std::uint32_t i = 0;; ++i, ++g_killPoint.savesDone) {
                list->sortMode = (i & 1) != 0 ? BookmarkSort_label : BookmarkSort_url;
                // Leaves with _exit so that the child never runs on into the parent's checks or
                // the test program's exit handlers. The parent then sees an exit instead of a
                // signal and fails the round.
                if (BookmarkList_save(nullptr, list) != 0)
                    _exit(3);
            }
        }
        if (!byItself) {
            ::usleep(static_cast<useconds_t>(wait));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        // The store is read after the child has been collected, so no save can still be running.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the saving child ended by itself in round " << round;
        // In a round killed before its first replacement this is still what an earlier round left,
        // which is why both contents are accepted each time.
        const std::string found = readStore("nimbo_dir/history/crash");
        ASSERT_TRUE(found == contentA || found == contentB)
            << "round " << round << ": a store of " << found.size() << " bytes that is neither version";
    }
    // And it loads.
    BookmarkList* again = makeList(u"nimbo_dir/history/crash");
    ASSERT_EQ(BookmarkList_load(nullptr, again, 0), 0u);
    EXPECT_EQ(again->count, 400u);
    BookmarkList_destroy(&again);
    BookmarkList_destroy(&list);
}

// ---- Allocation failures ----

TEST_F(BookmarkStoreTest, ParsingUnderAllocationFailures)
{
    // One text store with a category and one tagged binary store with each tag from 0 to 6, so
    // both ways of reading are run.
    const std::string stores[] = {
        textStore({"5", "Sort by url", "A\thttp://a.example/\t1\t1\t0\t0\t0\t0", "B\thttp://b.example/\t2\t2\t1\t2\t3\t0",
                   "C\t/nimbo_dir/bookmarks/category\t1\t3\t0\t0\t0\t1"}),
        le32(3) + le32(1) + le32(9) + tagText(0, "Old") + tagText(1, "http://old.example/") + tag4(2, 5) + tag4(3, 3) +
            tag8(4, 1, 2) + tag8(5, 2, 3) + tag4(6, 3),
    };
    for (const std::string& bytes : stores) {
        AllocFailure_loop([&]() -> ErrorNumber {
            BookmarkList* list = nullptr;
            ErrorNumber err = BookmarkList_createWithContext(ctx, nullptr, &list, u"x", 4);
            if (err == 0) {
                // Parses from memory and formats the result, without loading or saving a file; the
                // base "x" just fills the argument.
                err = BookmarkStore_parse(list, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                if (err == 0) {
                    std::uint8_t* out = nullptr;
                    std::size_t length = 0;
                    err = BookmarkStore_format(list, &out, &length);
                    Heap_free(out);
                }
            }
            // Reached on success and on failure, since errors are passed along in `err` and not
            // returned early. A list that was only partly filled is released here too.
            BookmarkList_destroy(&list);
            return err;
        });
    }
}

}  // namespace
