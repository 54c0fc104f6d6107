// Platform files: open modes, reading and writing, positions beyond 4 GB,
// listings, attributes, delete and rename, non-UTF-8 names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "platform/heap.h"
#include "platform/pal_file.h"

namespace {

// The conversion returns a heap block that the caller must release with Heap_free. Copying it into
// a std::u16string first lets a test pass the result around as a temporary without tracking
// ownership.
std::u16string W(const std::string& s)
{
    char16_t* wide = PalFile_nameToUtf16(s.data(), s.size());
    std::u16string out(wide);
    Heap_free(wide);
    return out;
}

std::string U8(const char16_t* s)
{
    char* bytes = PalFile_nameToUtf8(s);
    // A null result becomes the visible text "(null)", because building a std::string from a null
    // pointer is undefined.
    std::string out = bytes != nullptr ? bytes : "(null)";
    Heap_free(bytes);
    return out;
}

// A file that cannot be opened also comes back as an empty string, so a comparison with "" does
// not by itself prove that the file exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the bytes are in place when the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test gets a fresh folder of its own, so fixed names such as "a.txt" or "x" cannot clash
// between tests.
class PalFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // This must be a writable array, not a pointer to a literal, since mkdtemp replaces the X
        // characters in place.
        char pattern[] = "/tmp/palfile-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // An empty name gives the folder itself with a trailing slash, which OpenFailures uses to try
    // reading a folder as a file.
    std::u16string path(const std::string& name) const { return W(dir_ + "/" + name); }

    std::string dir_;
};

TEST_F(PalFileTest, ModesReadWriteAppend)
{
    PalFile* f = nullptr;
    ASSERT_EQ(PalFile_open(nullptr, &f, path("a.txt").c_str(), PalFile_modeWrite), 0u);  // created
    ASSERT_EQ(PalFile_write(f, "hello", 5), 0u);
    EXPECT_EQ(PalFile_close(f), 0u);
    EXPECT_EQ(readFile(dir_ + "/a.txt"), "hello");

    ASSERT_EQ(PalFile_open(nullptr, &f, path("a.txt").c_str(), PalFile_modeAppend), 0u);
    ASSERT_EQ(PalFile_write(f, " world", 6), 0u);
    std::uint64_t size = 0;
    // The size is asked while the file is still open and must already include the append: 5 + 6 =
    // 11.
    ASSERT_EQ(PalFile_size(f, &size), 0u);
    EXPECT_EQ(size, 11u);
    PalFile_close(f);
    EXPECT_EQ(readFile(dir_ + "/a.txt"), "hello world");

    // Backslashes name the same file as slashes.
    std::u16string backslashed = path("a.txt");
    for (char16_t& c : backslashed) {
        if (c == u'/')
            c = u'\\';
    }
    ASSERT_EQ(PalFile_open(nullptr, &f, backslashed.c_str(), PalFile_modeRead), 0u);
    char buffer[64];
    // The count goes in as the buffer's capacity and comes out as the number of bytes read, so it
    // has to be set again before every read.
    std::size_t count = sizeof buffer;
    ASSERT_EQ(PalFile_read(f, buffer, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "hello world");
    count = sizeof buffer;
    // Reading at the end of the file is a success with a count of 0, not an error.
    ASSERT_EQ(PalFile_read(f, buffer, &count), 0u);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(PalFile_seek(f, 6, 0), 0u);
    std::uint64_t at = 0;
    ASSERT_EQ(PalFile_tell(f, &at), 0u);
    EXPECT_EQ(at, 6u);
    // Asks for fewer bytes than the five that remain: from offset 6 of "hello world", three bytes
    // are "wor".
    count = 3;
    ASSERT_EQ(PalFile_read(f, buffer, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "wor");
    EXPECT_EQ(PalFile_write(f, "x", 1), Err_fileWrite);  // opened for reading
    PalFile_close(f);

    ASSERT_EQ(PalFile_open(nullptr, &f, path("a.txt").c_str(), PalFile_modeWrite), 0u);  // truncated
    PalFile_close(f);
    EXPECT_EQ(readFile(dir_ + "/a.txt"), "");
    EXPECT_EQ(PalFile_close(nullptr), 0u);
}

TEST_F(PalFileTest, OpenFailures)
{
    // Starts as a non-null dummy so that the check below proves a failed open stores null through
    // the pointer.
    PalFile* f = reinterpret_cast<PalFile*>(1);
    EXPECT_EQ(PalFile_open(nullptr, &f, path("missing").c_str(), PalFile_modeRead), Err_vfsCannotOpen);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(PalFile_open(nullptr, &f, path("").c_str(), PalFile_modeRead), Err_vfsCannotOpen);  // a folder
    EXPECT_EQ(PalFile_open(nullptr, &f, path("x").c_str(), 3), Err_vfsCannotOpen);
    EXPECT_EQ(PalFile_open(nullptr, &f, path("x").c_str(), 0), Err_vfsCannotOpen);
    // Write mode creates a missing file but not its missing parent folder.
    EXPECT_EQ(PalFile_open(nullptr, &f, path("none/x").c_str(), PalFile_modeWrite), Err_vfsCannotOpen);
    EXPECT_EQ(PalFile_open(nullptr, &f, path("missing").c_str(), PalFile_modeDirectory), Err_vfsCannotOpen);
    writeFile(dir_ + "/plain", "p");
    EXPECT_EQ(PalFile_open(nullptr, &f, path("plain").c_str(), PalFile_modeDirectory), Err_vfsCannotOpen);
}

TEST_F(PalFileTest, PipesWithoutPeersDoNotHang)
{
    std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PalFile* f = nullptr;
    // A blocking open of a pipe for reading would wait here until a writer came, so the test gets
    // past this line only if the open does not block.
    ASSERT_EQ(PalFile_open(nullptr, &f, W(fifo).c_str(), PalFile_modeRead), 0u);
    char buffer[4];
    std::size_t count = sizeof buffer;
    ASSERT_EQ(PalFile_read(f, buffer, &count), 0u);  // no writer: the end at once
    EXPECT_EQ(count, 0u);
    PalFile_close(f);
    // The reading end was closed just above, so nobody holds the pipe; the open has to fail rather
    // than wait for a reader.
    EXPECT_EQ(PalFile_open(nullptr, &f, W(fifo).c_str(), PalFile_modeWrite), Err_vfsCannotOpen);  // no reader
}

TEST_F(PalFileTest, WriteToAFullDeviceFails)
{
    PalFile* f = nullptr;
    ASSERT_EQ(PalFile_open(nullptr, &f, u"/dev/full", PalFile_modeWrite), 0u);
    // /dev/full opens normally and refuses every write for lack of space. The error must come from
    // the write call itself, not be held back until the close.
    EXPECT_EQ(PalFile_write(f, "0123456789", 10), Err_fileWrite);
    PalFile_close(f);
}

TEST_F(PalFileTest, PositionsBeyondFourGigabytes)
{
    PalFile* f = nullptr;
    ASSERT_EQ(PalFile_open(nullptr, &f, path("sparse").c_str(), PalFile_modeWrite), 0u);
    // The offset is passed as low and high 32-bit halves: 1 + 1 * 2^32 = 0x100000001. Nothing is
    // written before it, so the file stays sparse and takes almost no disk space.
    ASSERT_EQ(PalFile_seek(f, 1, 1), 0u);  // 4 GiB + 1
    ASSERT_EQ(PalFile_write(f, "z", 1), 0u);
    std::uint64_t size = 0;
    ASSERT_EQ(PalFile_size(f, &size), 0u);
    // The single byte at offset 0x100000001 makes the size one more than that offset, and the
    // position ends at the same number.
    EXPECT_EQ(size, 0x100000002ull);
    std::uint64_t at = 0;
    ASSERT_EQ(PalFile_tell(f, &at), 0u);
    EXPECT_EQ(at, 0x100000002ull);
    // A high half of 0x80000000 means 2^63, one more than a signed 64-bit file offset can hold.
    EXPECT_EQ(PalFile_seek(f, 0, 0x80000000u), Err_fileSeek);  // beyond what the system takes
    PalFile_close(f);
}

TEST_F(PalFileTest, Listings)
{
    ::mkdir((dir_ + "/d").c_str(), 0700);
    writeFile(dir_ + "/d/one", "1");
    writeFile(dir_ + "/d/two", "2");
    PalFile* listing = nullptr;
    ASSERT_EQ(PalFile_open(nullptr, &listing, path("d").c_str(), PalFile_modeDirectory), 0u);
    std::uint32_t kind = 9;
    ASSERT_EQ(PalFile_entryKind(listing, &kind), 0u);
    EXPECT_EQ(kind, 1u);
    // A set, because the order in which a folder lists its entries is not defined.
    std::set<std::string> names;
    const char16_t* name = nullptr;
    // The end of a listing is a successful call that gives a null name, so both the result and the
    // name have to be tested.
    while (PalFile_nextEntry(listing, &name) == 0 && name != nullptr)
        names.insert(U8(name));
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    ASSERT_EQ(PalFile_nextEntry(listing, &name), 0u);  // stays at the end
    EXPECT_EQ(name, nullptr);
    PalFile_close(listing);

    ::mkdir((dir_ + "/empty").c_str(), 0700);
    ASSERT_EQ(PalFile_open(nullptr, &listing, path("empty/").c_str(), PalFile_modeDirectory), 0u);
    ASSERT_EQ(PalFile_nextEntrySkipDots(listing, &name), 0u);
    EXPECT_EQ(name, nullptr);
    PalFile_close(listing);

    PalFile* file = nullptr;
    ASSERT_EQ(PalFile_open(nullptr, &file, path("d/one").c_str(), PalFile_modeRead), 0u);
    ASSERT_EQ(PalFile_entryKind(file, &kind), 0u);
    EXPECT_EQ(kind, 0u);
    // A handle opened on a plain file reports kind 0 and refuses to be listed.
    EXPECT_EQ(PalFile_nextEntry(file, &name), Err_fileDirectory);
    PalFile_close(file);
}

TEST_F(PalFileTest, Attributes)
{
    writeFile(dir_ + "/f", "x");
    // A value no call is expected to return, so the zero below must have been written by the call.
    std::uint32_t bits = 77;
    ASSERT_EQ(PalFile_attributes(path("f").c_str(), &bits), 0u);
    EXPECT_EQ(bits, 0u);
    ASSERT_EQ(PalFile_attributes(W(dir_).c_str(), &bits), 0u);
    EXPECT_EQ(bits, PalFile_attrDirectory);
    ASSERT_EQ(PalFile_attributes(u"/dev/null", &bits), 0u);
    // Only the system bit is compared, leaving the other attributes of the device open.
    EXPECT_EQ(bits & PalFile_attrSystem, PalFile_attrSystem);
    // A missing path answers "not found", not every bit.
    EXPECT_EQ(PalFile_attributes(path("missing").c_str(), &bits), Err_notFound);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(PalFile_attributes(path("f/below").c_str(), &bits), Err_notFound);
    // Root may write to a file whatever its mode says, so the read-only check means something only
    // for an ordinary user.
    if (::geteuid() != 0) {
        ::chmod((dir_ + "/f").c_str(), 0444);
        ASSERT_EQ(PalFile_attributes(path("f").c_str(), &bits), 0u);
        EXPECT_EQ(bits, PalFile_attrReadOnly);
    }
}

TEST_F(PalFileTest, DeleteRenameAndUnsupported)
{
    writeFile(dir_ + "/a", "A");
    writeFile(dir_ + "/b", "B");
    ASSERT_EQ(PalFile_rename(nullptr, path("a").c_str(), path("b").c_str()), 0u);  // replaces
    EXPECT_EQ(readFile(dir_ + "/b"), "A");
    // The first rename already moved "a" away, so the source is missing here.
    EXPECT_EQ(PalFile_rename(nullptr, path("a").c_str(), path("c").c_str()), Err_fileRename);
    ASSERT_EQ(PalFile_delete(nullptr, path("b").c_str()), 0u);
    EXPECT_EQ(PalFile_delete(nullptr, path("b").c_str()), Err_fileDelete);
    // The folder is empty by now, so the refusal comes from its being a folder and not from
    // anything left inside it.
    EXPECT_EQ(PalFile_delete(nullptr, W(dir_).c_str()), Err_fileDelete);  // not a folder
    EXPECT_EQ(PalFile_copy(nullptr, path("x").c_str(), path("y").c_str()), Err_fileCopy);
    EXPECT_EQ(PalFile_makeDirectory(path("x").c_str(), 0), Err_vfsNoOperation);
    EXPECT_EQ(PalFile_start(nullptr), 0u);
    PalFile_emptyHook(nullptr);
}

TEST_F(PalFileTest, NamesThatAreNotUtf8SurviveTheRoundTrip)
{
    const std::string odd = "caf\xe9-\xff\xfe-\xc3\xa9-\xf0\x9f\x98\x80";
    writeFile(dir_ + "/" + odd, "odd");
    PalFile* listing = nullptr;
    ASSERT_EQ(PalFile_open(nullptr, &listing, W(dir_).c_str(), PalFile_modeDirectory), 0u);
    const char16_t* name = nullptr;
    // The odd file is the only entry in the folder, so the first name after the dots must be it.
    ASSERT_EQ(PalFile_nextEntrySkipDots(listing, &name), 0u);
    ASSERT_NE(name, nullptr);
    std::u16string listed = name;
    PalFile_close(listing);
    // é and the emoji decode as text; the stray bytes are kept as 0xDC00 + byte.
    EXPECT_EQ(listed, (std::u16string{u'c', u'a', u'f', 0xDCE9, u'-', 0xDCFF, 0xDCFE, u'-', 0xE9, u'-', 0xD83D,
                                      0xDE00}));
    PalFile* f = nullptr;
    // Opening by the listed name shows that the mapping reverses exactly: 0xDCE9 has to become
    // byte 0xE9 again, or the file would not be found.
    ASSERT_EQ(PalFile_open(nullptr, &f, (W(dir_) + u"/" + listed).c_str(), PalFile_modeRead), 0u);
    char buffer[8];
    std::size_t count = sizeof buffer;
    ASSERT_EQ(PalFile_read(f, buffer, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "odd");
    PalFile_close(f);
    // Overlong forms and encoded surrogates are not UTF-8 either.
    EXPECT_EQ(W("\xc0\xaf"), (std::u16string{0xDCC0, 0xDCAF}));
    // Decoded loosely, these three bytes would give the surrogate 0xD800; instead each one is kept
    // separately as 0xDC00 plus its value.
    EXPECT_EQ(W("\xed\xa0\x80"), (std::u16string{0xDCED, 0xDCA0, 0xDC80}));
    // Kept bytes are 0x80 or above, so they map to 0xDC80 through 0xDCFF. 0xDC00 lies outside that
    // range and 0xD800 has no partner, so both turn into U+FFFD, the bytes EF BF BD.
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800, 0};  // not from a name: replaced
    EXPECT_EQ(U8(lone), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST_F(PalFileTest, MakeDirectories)
{
    std::string deep = dir_ + "/x/y/z";
    ASSERT_EQ(PalFile_makeDirectories(deep.c_str()), 0u);
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // An existing folder counts as success, so callers can repeat the call without checking first.
    ASSERT_EQ(PalFile_makeDirectories(deep.c_str()), 0u);  // already there
    writeFile(dir_ + "/file", "f");
    // A plain file in the middle of the path cannot serve as a parent folder.
    EXPECT_EQ(PalFile_makeDirectories((dir_ + "/file/sub").c_str()), Err_vfsCannotOpen);
    EXPECT_EQ(PalFile_makeDirectories(""), Err_vfsCannotOpen);
}

}  // namespace
