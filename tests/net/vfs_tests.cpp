// The stream layer: scheme choice, the window protocol, the File scheme over
// real files and folders, the Mem and About schemes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/http/net_http.h"
#include "net/vfs.h"
#include "net/vfs_internal.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/pal_thread.h"
#include "tests/support/url_guard.h"

namespace {

// Binary mode keeps bytes such as newlines and zeros as given, and an existing file is replaced.
// The stream closes when the function returns, so the bytes are in the file before the caller
// opens it by URL.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Goes straight to the file system, not through the stream layer, so it can check what the layer
// wrote. A path that cannot be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder tree with the three host folders pointed at it.
class VfsTest : public testing::Test {
protected:
    // Runs before each test, so each has its own folder tree and its own context. The variables
    // are set ahead of the two init calls, so the paths are in place whichever later call reads
    // them. A failed ASSERT here makes gtest skip the test body but still run TearDown.
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place; a pointer to a
        // literal could not be changed.
        char pattern[] = "/tmp/vfs-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Only the name is chosen here. The device folder is not created in SetUp, because
        // HostsMapToTheirFolders checks that its first use makes it.
        device_ = root_ + "/device";
        home_ = root_ + "/home";
        resources_ = root_ + "/resources";
        ::mkdir(home_.c_str(), 0700);
        ::mkdir(resources_.c_str(), 0700);
        ::setenv("NIMBO_DIRECTORY", device_.c_str(), 1);  // made on first use
        ::setenv("NIMBO_FSROOT", home_.c_str(), 1);
        ::setenv("NIMBO_DIRECTORY_RO", resources_.c_str(), 1);
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(Vfs_init(&ctx_), 0u);
    }

    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the stream layer first, then the platform
        // layer that was set up before it, and the folders last.
        Vfs_final(&ctx_);
        Pal_final(&ctx_);
        std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The parsed URL is destroyed when this returns while the handle lives on, so tests that use
    // this helper also rely on an open stream not needing the caller's URL object. It passes null
    // for the effective flags; tests that check those call Vfs_open themselves.
    ErrorNumber open(const std::string& url, std::uint32_t flags, VfsHandle** handle)
    {
        UrlPtr u = TestUrl_parse(url);
        return Vfs_open(u.get(), flags, handle, nullptr, &ctx_);
    }

    // Reads a whole stream with windows of at most maximum bytes.
    static std::string drain(VfsHandle* h, std::size_t maximum)
    {
        std::string out;
        // A window of length 0 marks the end of the stream. It is consumed like the others before
        // returning, since a window still out would make the later Vfs_close answer
        // Err_vfsWindowOut.
        for (;;) {
            const std::uint8_t* window = nullptr;
            // Reset each round, so a failed read that leaves it alone ends the loop instead of
            // repeating for ever. The checks are EXPECT and not ASSERT because gtest's fatal
            // checks only work in functions returning void.
            std::size_t length = 0;
            EXPECT_EQ(Vfs_read(h, maximum, &window, &length), 0u);
            out.append(reinterpret_cast<const char*>(window), length);
            EXPECT_EQ(Vfs_consume(h, length), 0u);
            if (length == 0)
                return out;
        }
    }

    EngineContext ctx_;
    std::string root_, device_, home_, resources_;
};

// The C++ standard fixes the mt19937 sequence for a given seed, so a test sees the same bytes on
// each run and a failure can be repeated. The cast keeps the low byte of each 32-bit number.
std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// ---------------------------------------------------------------------------
// Scheme choice

TEST(VfsPick, SchemeTable)
{
    struct PickCase {
        const char* url;
        ErrorNumber err;
        std::uint32_t index;
    };
    const PickCase cases[] = {
        {"http://h/", 0, VfsScheme_http},
        {"https://h", 0, VfsScheme_http},
        {"http:/x", Err_vfsCannotServe, VfsScheme_none},
        {"about:blank", 0, VfsScheme_about},
        {"about:", 0, VfsScheme_about},
        {"cid:part1", 0, VfsScheme_mime},
        {"file://root/x", 0, VfsScheme_file},
        {"file:///x", 0, VfsScheme_file},  // an empty host is the root
        {"file:/x", Err_vfsCannotServe, VfsScheme_none},
        {"file://root", Err_vfsCannotServe, VfsScheme_none},
        {"ftp://h/pub", Err_vfsNoScheme, VfsScheme_none},
        {"mailto:a@b", Err_vfsCannotServe, VfsScheme_none},
        {"relative/path", Err_vfsCannotServe, VfsScheme_none},
    };
    for (const PickCase& c : cases) {
        // Preset so that a failing pick has to write VfsScheme_none itself; an index left
        // untouched would show up in the second check.
        std::uint32_t index = 99;
        EXPECT_EQ(Vfs_pickScheme(TestUrl_parse(c.url).get(), &index), c.err) << c.url;
        EXPECT_EQ(index, c.index) << c.url;
    }
    // Http is registered on an engine's stream layer from above it; until
    // then its slot is empty.
    EngineContext engine;
    ASSERT_EQ(Pal_init(&engine), 0u);
    ASSERT_EQ(Vfs_init(&engine), 0u);
    // An empty slot still yields a record, one with an empty name, so the name can be read without
    // a null check.
    EXPECT_STREQ(Vfs_scheme(&engine, VfsScheme_http)->name, "");
    ASSERT_EQ(NetHttp_registerSchemes(&engine), 0u);
    ASSERT_EQ(NetHttp_registerSchemes(&engine), 0u);  // again: the same records
    // Registering the same records again succeeded just above, but putting a different record into
    // the filled Http slot is refused.
    EXPECT_EQ(Vfs_registerScheme(&engine, VfsScheme_http, Vfs_scheme(&engine, VfsScheme_file)), Err_slotTaken);
    // The File slot belongs to the stream layer itself and refuses with another error than the
    // taken Http slot, so callers can tell the two cases apart.
    EXPECT_EQ(Vfs_registerScheme(&engine, VfsScheme_file, Vfs_scheme(&engine, VfsScheme_http)), Err_badArgument);
    EXPECT_STREQ(Vfs_scheme(&engine, VfsScheme_http)->name, "Http");
    EXPECT_EQ(Vfs_scheme(&engine, VfsScheme_http)->flags, 1u);
    // The records are the engine's: another engine's stream layer, and a
    // context without one, have this layer's own schemes only.
    EngineContext other;
    // Only the stream layer is set up on this context, without Pal_init, so Vfs_final is its whole
    // teardown.
    ASSERT_EQ(Vfs_init(&other), 0u);
    EXPECT_STREQ(Vfs_scheme(&other, VfsScheme_http)->name, "");
    EXPECT_STREQ(Vfs_scheme(nullptr, VfsScheme_http)->name, "");
    EXPECT_STREQ(Vfs_scheme(nullptr, VfsScheme_file)->name, Vfs_scheme(&engine, VfsScheme_file)->name);
    // Looking up with a null context works and finds the layer's own schemes, but registering
    // needs an engine to hold the record.
    EXPECT_EQ(Vfs_registerScheme(nullptr, VfsScheme_http, Vfs_scheme(&engine, VfsScheme_http)), Err_nullArgument);
    Vfs_final(&other);
    // Asked after the other context is gone: the registrations on this engine must still answer.
    // Both http and https count as network URLs through the same slot, and only https as secure.
    EXPECT_EQ(Vfs_isNetworkUrl(&engine, TestUrl_parse("https://h/").get()), 1u);
    EXPECT_EQ(Vfs_isSecureNetworkUrl(&engine, TestUrl_parse("https://h/").get()), 1u);
    EXPECT_EQ(Vfs_isSecureNetworkUrl(&engine, TestUrl_parse("http://h/").get()), 0u);
    EXPECT_EQ(Vfs_isNetworkUrl(&engine, TestUrl_parse("file://root/x").get()), 0u);
    Vfs_final(&engine);
    Pal_final(&engine);
}

TEST(VfsPick, FileUrlsFromOtherDocuments)
{
    struct MayCase {
        const char* document;
        const char* resource;
        int allowed;
    };
    // Only file resources are restricted in these rows. They open with no document at all or from
    // a file document, but not from http, https, about or cid documents. Resources of other
    // schemes are allowed whatever the document is.
    const MayCase cases[] = {
        {nullptr, "file://root/etc/passwd", 1},
        {"file://root/tmp/a.html", "file://root/tmp/b.png", 1},
        {"http://h/", "file://root/etc/passwd", 0},
        {"https://h/", "file://localhost/cookies", 0},
        {"about:blank", "file://root/x", 0},
        {"cid:x", "file://root/x", 0},
        {"http://h/", "http://k/img.png", 1},
        {"file://root/a", "about:blank", 1},
    };
    for (const MayCase& c : cases) {
        // No document is passed on as a null pointer, which is the case of a URL opened directly
        // and not from within a page.
        UrlPtr document = c.document != nullptr ? TestUrl_parse(c.document) : nullptr;
        EXPECT_EQ(Vfs_mayOpenFromDocument(document.get(), TestUrl_parse(c.resource).get()), c.allowed)
            << (c.document != nullptr ? c.document : "(none)") << " -> " << c.resource;
    }
}

// ---------------------------------------------------------------------------
// Window protocol

TEST_F(VfsTest, WindowProtocolErrors)
{
    // The handle from this file is driven through wrong calls in a fixed order, and each expected
    // error depends on whether a window is out at that moment. Moving a line changes the answers
    // after it.
    writeFile(home_ + "/f.txt", "0123456789");
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/f.txt", VfsOpen_read, &h), 0u);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    // 4096 is the largest window that may be asked for, so 4097 is the first size refused. The
    // refusal hands out no window, which is why the consume on the next line answers
    // Err_vfsNoWindow.
    EXPECT_EQ(Vfs_read(h, 4097, &window, &length), Err_vfsWindowTooLarge);
    EXPECT_EQ(Vfs_consume(h, 0), Err_vfsNoWindow);
    // This window stays out until the close at the end of the read half. A second read, a tell and
    // a seek are all refused meanwhile, because they would move the position or the buffer under
    // it.
    ASSERT_EQ(Vfs_read(h, 4, &window, &length), 0u);
    EXPECT_EQ(Vfs_read(h, 4, &window, &length), Err_vfsWindowOut);
    std::uint64_t at = 0;
    EXPECT_EQ(Vfs_tell(h, &at), Err_vfsWindowOut);
    EXPECT_EQ(Vfs_seek(h, 0, 0), Err_vfsWindowOut);
    std::uint8_t* out = nullptr;
    // Wrong mode wins over the window that is out: write, commit and readDir on a read handle all
    // answer Err_vfsWrongMode here.
    EXPECT_EQ(Vfs_write(h, 4, &out, &length), Err_vfsWrongMode);
    EXPECT_EQ(Vfs_commit(h, 0), Err_vfsWrongMode);
    const char16_t* name = nullptr;
    EXPECT_EQ(Vfs_readDir(h, &name), Err_vfsWrongMode);
    EXPECT_EQ(Vfs_setOption(h, 1, 0), Err_vfsBadOption);
    // The null result pointer is refused before the question of whether the scheme has headers at
    // all. With a valid pointer the File scheme answers Err_vfsNoOperation, as it does for
    // callbacks and duplicates.
    EXPECT_EQ(Vfs_getHeader(h, "Date", nullptr), Err_nullArgument);
    const char* value = nullptr;
    EXPECT_EQ(Vfs_getHeader(h, "Date", &value), Err_vfsNoOperation);
    EXPECT_EQ(Vfs_setCallback(h, nullptr, nullptr), Err_vfsNoOperation);
    VfsHandle* copy = nullptr;
    EXPECT_EQ(Vfs_duplicate(h, &copy), Err_vfsNoOperation);
    std::uintptr_t word = 0;
    // Called through the scheme's record, as there is no outer call for it here. The answer
    // follows the handle's state: Err_vfsWindowOut now, and Err_vfsNoOperation on the write handle
    // below, which has no window out.
    EXPECT_EQ(FileScheme_record.reserved(h, &word), Err_vfsWindowOut);
    // Closing with a window out still frees everything and says so.
    EXPECT_EQ(Vfs_close(h), Err_vfsWindowOut);

    // The write half mirrors the read half: read and consume are now the wrong mode, and commit
    // needs a window from Vfs_write first.
    ASSERT_EQ(open("file://home/w.bin", VfsOpen_write, &h), 0u);
    EXPECT_EQ(Vfs_read(h, 16, &window, &length), Err_vfsWrongMode);
    EXPECT_EQ(Vfs_consume(h, 0), Err_vfsWrongMode);
    EXPECT_EQ(Vfs_commit(h, 1), Err_vfsNoWindow);
    EXPECT_EQ(Vfs_write(h, 4097, &out, &length), Err_vfsWindowTooLarge);
    EXPECT_EQ(FileScheme_record.reserved(h, &word), Err_vfsNoOperation);
    // The oversized write request above left no window out, so this close reports no error.
    // Closing a null handle also succeeds, which spares cleanup code a check.
    EXPECT_EQ(Vfs_close(h), 0u);
    EXPECT_EQ(Vfs_close(nullptr), 0u);
}

TEST_F(VfsTest, OpenFailures)
{
    // With Http registered, the http row below gets past the scheme slot and fails for want of a
    // client, not for want of a scheme.
    ASSERT_EQ(NetHttp_registerSchemes(&ctx_), 0u);
    struct OpenCase {
        const char* url;
        std::uint32_t flags;
        ErrorNumber err;
    };
    const OpenCase cases[] = {
        {"file://home/missing.txt", VfsOpen_read, Err_vfsCannotOpen},
        {"file://home/", VfsOpen_read, Err_vfsCannotOpen},  // a folder is not a file
        {"file://elsewhere/x", VfsOpen_read, Err_vfsUnknownHost},
        {"file://Root/x", VfsOpen_read, Err_vfsUnknownHost},  // hosts are case-sensitive
        {"file:///nonexistent-x", VfsOpen_read, Err_vfsCannotOpen},
        {"file:/x", VfsOpen_read, Err_vfsCannotServe},
        {"file://home/x", VfsOpen_read | VfsOpen_write, Err_vfsCannotOpen},
        {"ftp://h/x", VfsOpen_read, Err_vfsNoScheme},
        {"http://127.0.0.1:1/", VfsOpen_read, Err_httpNoRequest},  // no HTTP client on this context
        {"about:nothing", VfsOpen_read, Err_vfsCannotOpen},
        {"about:blank", VfsOpen_write, Err_vfsNoOperation},
    };
    for (const OpenCase& c : cases) {
        // Both results start with values that a failed open must overwrite: the handle with null
        // and the flags with 0. The fake pointer is only compared, never followed.
        VfsHandle* h = reinterpret_cast<VfsHandle*>(1);
        std::uint32_t effective = 5;
        UrlPtr url = TestUrl_parse(c.url);
        EXPECT_EQ(Vfs_open(url.get(), c.flags, &h, &effective, &ctx_), c.err) << c.url;
        EXPECT_EQ(h, nullptr) << c.url;
        EXPECT_EQ(effective, 0u) << c.url;
    }
}

TEST_F(VfsTest, LoaderOpens)
{
    writeFile(home_ + "/page.html", "<p>x");
    UrlPtr url = TestUrl_parse("file://home/page.html");
    VfsHandle* h = nullptr;
    // The extra load mode makes no difference to the content of a plain file: the stream reads as
    // one from Vfs_open does.
    ASSERT_EQ(Vfs_openCached(url.get(), VfsOpen_read, &h, nullptr, &ctx_, UrlLoad_revalidate), 0u);
    EXPECT_EQ(drain(h, 4096), "<p>x");
    EXPECT_EQ(Vfs_close(h), 0u);
    // The File scheme has no open with request data.
    h = reinterpret_cast<VfsHandle*>(1);
    EXPECT_EQ(Vfs_openWithData(url.get(), VfsOpen_read, &h, nullptr, &ctx_, 1, 2, 3), Err_vfsNoOperation);
    EXPECT_EQ(h, nullptr);
    // The caller's URL is never changed by an open.
    EXPECT_EQ(url->hash, TestUrl_parse("file://home/page.html")->hash);
}

// ---------------------------------------------------------------------------
// File scheme: reading

TEST_F(VfsTest, SmallFileIsOneWindowThenEmpty)
{
    writeFile(home_ + "/ten.bin", "0123456789");
    VfsHandle* h = nullptr;
    std::uint32_t effective = 0;
    UrlPtr url = TestUrl_parse("file://home/ten.bin");
    // Opened directly, not through the fixture's helper, because the effective flags are wanted.
    // For a file they come back exactly as asked, unlike the memory streams, which add flags of
    // their own.
    ASSERT_EQ(Vfs_open(url.get(), VfsOpen_read | VfsOpen_document, &h, &effective, &ctx_), 0u);
    EXPECT_EQ(effective, VfsOpen_read | VfsOpen_document);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    // The size asked for may exceed the file: the 10 bytes come as one short window, with no
    // error.
    ASSERT_EQ(Vfs_read(h, 4096, &window, &length), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(window), length), "0123456789");
    ASSERT_EQ(Vfs_consume(h, length), 0u);
    // The end of the stream is a successful read of length 0, not an error. Even this empty window
    // counts as being out, so it has to be consumed before the close can return 0.
    ASSERT_EQ(Vfs_read(h, 4096, &window, &length), 0u);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(Vfs_consume(h, 0), 0u);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, SequentialAndRandomWindowsAgree)
{
    // 60000 is no multiple of 4096: 14 full blocks make 57344 and leave 2656 bytes, so the last
    // refill is a short one.
    const std::string data = randomBytes(60000, 7);
    writeFile(home_ + "/data.bin", data);
    // Sequential reads of several window sizes, with and without read ahead,
    // consuming only part of some windows.
    for (std::uint32_t extra : {0u, static_cast<std::uint32_t>(VfsOpen_readAhead)}) {
        for (std::size_t maximum : {1u, 7u, 100u, 4095u, 4096u}) {
            VfsHandle* h = nullptr;
            ASSERT_EQ(open("file://home/data.bin", VfsOpen_read | extra, &h), 0u);
            std::string got;
            std::size_t round = 0;
            for (;;) {
                const std::uint8_t* window = nullptr;
                std::size_t length = 0;
                ASSERT_EQ(Vfs_read(h, maximum, &window, &length), 0u);
                // Rounds 1, 4, 7 and so on consume only half, so the rest must come again at the
                // start of the next window. With a window of 1 byte half is 0, and the same byte
                // is simply offered again.
                std::size_t use = (round++ % 3 == 1) ? length / 2 : length;
                got.append(reinterpret_cast<const char*>(window), use);
                ASSERT_EQ(Vfs_consume(h, use), 0u);
                // The end is judged by length and not by use, since use can be 0 while data is
                // left, as when half of a 1-byte window is taken.
                if (length == 0)
                    break;
            }
            EXPECT_EQ(got.size(), data.size()) << maximum << " " << extra;
            EXPECT_TRUE(got == data) << maximum << " " << extra;
            EXPECT_EQ(Vfs_close(h), 0u);
        }
    }
    // Random seeks: each window starts with the bytes at the position sought.
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/data.bin", VfsOpen_read | VfsOpen_randomAccess, &h), 0u);
    std::mt19937 gen(11);
    for (int i = 0; i < 300; ++i) {
        // The modulus is size + 1, so the target can be 60000, the end itself. There the expected
        // window is empty.
        std::uint32_t target = gen() % (data.size() + 1);
        ASSERT_EQ(Vfs_seek(h, target, 0), 0u);
        std::uint64_t at = 0;
        ASSERT_EQ(Vfs_tell(h, &at), 0u);
        ASSERT_EQ(at, target);
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        std::size_t maximum = 1 + gen() % 4096;
        ASSERT_EQ(Vfs_read(h, maximum, &window, &length), 0u);
        // The size asked for is what the window must at least hold, unless the file ends first;
        // bytes already buffered may make it longer. For target 59000 and maximum 4096, both this
        // minimum and the limit below are 1000, so the length must be exactly 1000.
        std::size_t expected = std::min(maximum, data.size() - target);
        ASSERT_GE(length, expected);
        ASSERT_LE(length, data.size() - target);
        ASSERT_EQ(std::memcmp(window, data.data() + target, length), 0) << target;
        std::size_t use = gen() % (length + 1);
        ASSERT_EQ(Vfs_consume(h, use), 0u);
        // The position counts consumed bytes, not the bytes shown in the window: after a seek to
        // 500, a window of 300 and a consume of 20, tell gives 520.
        ASSERT_EQ(Vfs_tell(h, &at), 0u);
        ASSERT_EQ(at, target + use);
    }
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, ReadAheadAddsAWindowOfBytes)
{
    writeFile(home_ + "/big.bin", randomBytes(20000, 3));
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/big.bin", VfsOpen_read | VfsOpen_readAhead, &h), 0u);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(h, 100, &window, &length), 0u);
    // Only 100 bytes were asked for, but the refill brought in a whole block of 4096 and the
    // window shows all of it.
    ASSERT_EQ(length, 4096u);
    ASSERT_EQ(Vfs_consume(h, 4096 - 40), 0u);  // 40 bytes stay buffered
    // The 40 bytes left are fewer than the 100 asked for, so the stream must read again. It keeps
    // them and adds a full block behind them: 40 + 4096 = 4136.
    ASSERT_EQ(Vfs_read(h, 100, &window, &length), 0u);
    EXPECT_EQ(length, 4136u);
    ASSERT_EQ(Vfs_consume(h, 0), 0u);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, LongSequentialReadsUseLargeBlocks)
{
    // Windows of 4096 asked over a 1 MiB file: the first refills read what
    // is asked, later ones grow, so the file takes far fewer windows (and
    // reads) than 256, with the same bytes.
    const std::string data = randomBytes(1 << 20, 9);
    writeFile(home_ + "/long.bin", data);
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/long.bin", VfsOpen_read, &h), 0u);
    std::string got;
    int windows = 0;
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(Vfs_read(h, 4096, &window, &length), 0u);
        // The first four windows must be exactly what was asked, so short reads of a large file do
        // not pay for large blocks.
        if (windows < 4) {
            EXPECT_EQ(length, 4096u) << windows;
        }
        got.append(reinterpret_cast<const char*>(window), length);
        ASSERT_EQ(Vfs_consume(h, length), 0u);
        if (length == 0)
            break;
        // Counted after the break, so the empty window at the end is left out.
        ++windows;
    }
    EXPECT_TRUE(got == data);
    // At most 15 windows. The first four carry 16384 bytes, so the other 1032192 must fit into 11,
    // more than 90000 bytes each on average.
    EXPECT_LT(windows, 16);
    // A seek away from the buffer starts small refills again.
    ASSERT_EQ(Vfs_seek(h, 1000, 0), 0u);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(h, 4096, &window, &length), 0u);
    // The refills had grown far beyond this by the end of the file. Exactly 4096 again shows that
    // the seek put the block size back to its start.
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(std::memcmp(window, data.data() + 1000, length), 0);
    ASSERT_EQ(Vfs_consume(h, 0), 0u);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, SeekInsideAndBeyondTheBuffer)
{
    const std::string data = randomBytes(10000, 5);
    writeFile(home_ + "/s.bin", data);
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/s.bin", VfsOpen_read, &h), 0u);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(h, 4096, &window, &length), 0u);
    // The first window starts at file position 0, so this address lets the next check tell a move
    // inside the buffer from a fresh read.
    const std::uint8_t* buffer = window;
    ASSERT_EQ(Vfs_consume(h, 100), 0u);
    ASSERT_EQ(Vfs_seek(h, 90, 0), 0u);  // back 10 bytes: inside the buffer
    ASSERT_EQ(Vfs_read(h, 16, &window, &length), 0u);
    // Position 90 must be shown in place, 90 bytes into the same memory. A seek back over consumed
    // bytes therefore relies on the buffer keeping them.
    EXPECT_EQ(window, buffer + 90);
    EXPECT_EQ(std::memcmp(window, data.data() + 90, 16), 0);
    ASSERT_EQ(Vfs_consume(h, 0), 0u);
    // Only the first 4096 bytes are buffered, so 9000 needs a new read. 1000 bytes are left from
    // there, enough for the 16 asked for.
    ASSERT_EQ(Vfs_seek(h, 9000, 0), 0u);  // beyond: the buffer is dropped
    ASSERT_EQ(Vfs_read(h, 16, &window, &length), 0u);
    ASSERT_GE(length, 16u);
    EXPECT_EQ(std::memcmp(window, data.data() + 9000, 16), 0);
    ASSERT_EQ(Vfs_consume(h, 16), 0u);
    // The seek itself succeeds beyond the 10000 bytes; the end shows only in the read that
    // follows, as a window of length 0.
    ASSERT_EQ(Vfs_seek(h, 20000, 0), 0u);  // past the end: an empty window
    ASSERT_EQ(Vfs_read(h, 16, &window, &length), 0u);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(Vfs_consume(h, 0), 0u);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, ControlQueries)
{
    writeFile(home_ + "/doc.pdf", "%PDF-1.4");
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/doc.pdf", VfsOpen_read, &h), 0u);
    // Which member holds the result depends on the code asked: size and word are pointers to
    // follow, text is a string pointer, and value is a plain number.
    VfsAnswer answer;
    ASSERT_EQ(Vfs_control(h, VfsControl_size, &answer), 0u);
    EXPECT_EQ(*answer.size, 8u);
    ASSERT_EQ(Vfs_control(h, VfsControl_fullSize, &answer), 0u);  // asked again as code 0
    EXPECT_EQ(*answer.size, 8u);
    ASSERT_EQ(Vfs_control(h, VfsControl_mimeType, &answer), 0u);
    EXPECT_EQ(TestStr_utf8(answer.text), "application/pdf");
    ASSERT_EQ(Vfs_control(h, VfsControl_kind, &answer), 0u);
    EXPECT_EQ(answer.value, 18u);
    ASSERT_EQ(Vfs_control(h, VfsControl_charset, &answer), 0u);
    // An unknown charset is success with a null text, so callers must check the pointer as well as
    // the error.
    EXPECT_EQ(answer.text, nullptr);
    EXPECT_EQ(Vfs_control(h, VfsControl_modified, &answer), Err_vfsBadControl);
    // Even after a refused query the answer can be read: word points to a zero.
    EXPECT_EQ(*answer.word, 0u);
    EXPECT_EQ(Vfs_control(h, 9, &answer), Err_vfsBadControl);
    EXPECT_EQ(Vfs_control(h, 10, &answer), 0u);
    EXPECT_EQ(Vfs_control(h, 77, &answer), Err_vfsBadControl);
    const Url* final = nullptr;
    ASSERT_EQ(Vfs_getFinalUrl(h, &final), 0u);
    // The same pointer as the handle's own URL, not a copy. It belongs to the handle, so the test
    // does not free it and it must not be used after the close.
    EXPECT_EQ(final, h->url);
    std::uint32_t flags = 0;
    ASSERT_EQ(Vfs_getOpenFlags(h, &flags), 0u);
    EXPECT_EQ(flags, static_cast<std::uint32_t>(VfsOpen_read));
    EXPECT_EQ(Vfs_close(h), 0u);

    // The same URL fails in OpenFailures when it is opened for reading; a folder needs the
    // directory flag.
    ASSERT_EQ(open("file://home/", VfsOpen_directory, &h), 0u);
    ASSERT_EQ(Vfs_control(h, VfsControl_kind, &answer), 0u);
    EXPECT_EQ(answer.value, static_cast<std::uint32_t>(DocKind_directory));
    EXPECT_EQ(Vfs_close(h), 0u);
}

// ---------------------------------------------------------------------------
// File scheme: writing

TEST_F(VfsTest, WriteWindowsCloseTheRoundingGap)
{
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/out.bin", VfsOpen_write, &h), 0u);
    std::uint8_t* window = nullptr;
    std::size_t room = 0;
    ASSERT_EQ(Vfs_write(h, 3, &window, &room), 0u);
    // Asking for 3 bytes gives the room of the whole empty buffer. The size asked for is a
    // minimum, and only the commit says how many bytes count.
    EXPECT_EQ(room, 4096u);
    std::uint8_t* first = window;
    std::memcpy(window, "abc", 3);
    ASSERT_EQ(Vfs_commit(h, 3), 0u);
    ASSERT_EQ(Vfs_write(h, 2, &window, &room), 0u);
    // The next window starts at offset 4 and not 3, which leaves one unused byte and 4096 - 4 =
    // 4092 bytes of room. That gap must not reach the file, which the tell of 5 and the content
    // "abcde" confirm.
    EXPECT_EQ(window, first + 4);  // rounded up to a multiple of 4
    EXPECT_EQ(room, 4092u);
    std::memcpy(window, "de", 2);
    ASSERT_EQ(Vfs_commit(h, 2), 0u);
    std::uint64_t at = 0;
    // Buffered bytes have to be written out for the position to be right, so the file can be
    // compared while the handle is still open.
    ASSERT_EQ(Vfs_tell(h, &at), 0u);  // flushes
    EXPECT_EQ(at, 5u);
    EXPECT_EQ(readFile(home_ + "/out.bin"), "abcde");
    ASSERT_EQ(Vfs_write(h, 4096, &window, &room), 0u);
    // A refused commit does not give the window back, so the close on the next line finds it still
    // out and says so.
    EXPECT_EQ(Vfs_commit(h, 4097), Err_vfsWindowTooLarge);
    ASSERT_EQ(Vfs_close(h), Err_vfsWindowOut);
}

TEST_F(VfsTest, WriteManyWindowsThenAppend)
{
    const std::string data = randomBytes(50000, 9);
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/many.bin", VfsOpen_write, &h), 0u);
    std::mt19937 gen(2);
    std::size_t done = 0;
    while (done < data.size()) {
        // Sizes run from 1 to 4096, and the last is cut to what is left, so the loop ends at
        // exactly 50000 bytes.
        std::size_t want = std::min<std::size_t>(1 + gen() % 4096, data.size() - done);
        std::uint8_t* window = nullptr;
        std::size_t room = 0;
        ASSERT_EQ(Vfs_write(h, want, &window, &room), 0u);
        // However full the buffer is, the window must have room for what was asked, because the
        // caller copies that much without looking at room.
        ASSERT_GE(room, want);
        std::memcpy(window, data.data() + done, want);
        ASSERT_EQ(Vfs_commit(h, want), 0u);
        done += want;
    }
    // The last bytes may still be in the buffer until this close, so the file is compared only
    // afterwards.
    ASSERT_EQ(Vfs_close(h), 0u);
    EXPECT_TRUE(readFile(home_ + "/many.bin") == data);

    ASSERT_EQ(open("file://home/many.bin", VfsOpen_append, &h), 0u);
    std::uint8_t* window = nullptr;
    std::size_t room = 0;
    ASSERT_EQ(Vfs_write(h, 4, &window, &room), 0u);
    std::memcpy(window, "tail", 4);
    ASSERT_EQ(Vfs_commit(h, 4), 0u);
    ASSERT_EQ(Vfs_close(h), 0u);
    EXPECT_TRUE(readFile(home_ + "/many.bin") == data + "tail");

    // Opening for writing is enough to empty the file; nothing is written before the close.
    ASSERT_EQ(open("file://home/many.bin", VfsOpen_write, &h), 0u);  // truncates
    ASSERT_EQ(Vfs_close(h), 0u);
    EXPECT_EQ(readFile(home_ + "/many.bin"), "");
}

TEST_F(VfsTest, WriteFailureIsReported)
{
    // Writing to a full device fails when the buffer reaches the file.
    VfsHandle* h = nullptr;
    // On Linux every write to this device fails as if the disk were full, while opening it works.
    ASSERT_EQ(open("file://root/dev/full", VfsOpen_write, &h), 0u);
    std::uint8_t* window = nullptr;
    std::size_t room = 0;
    ASSERT_EQ(Vfs_write(h, 10, &window, &room), 0u);
    std::memset(window, 'x', 10);
    ASSERT_EQ(Vfs_commit(h, 10), 0u);
    // The 10 bytes fit in the buffer, so write and commit both succeeded, and the failure first
    // shows here. A caller that ignores the result of Vfs_close would miss lost data.
    EXPECT_EQ(Vfs_close(h), Err_fileWrite);
}

// ---------------------------------------------------------------------------
// File scheme: folders, hosts and paths

TEST_F(VfsTest, DirectoryListing)
{
    ::mkdir((home_ + "/dir").c_str(), 0700);
    ::mkdir((home_ + "/dir/sub").c_str(), 0700);
    writeFile(home_ + "/dir/a.txt", "a");
    writeFile(home_ + "/dir/b c.html", "b");
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/dir", VfsOpen_directory, &h), 0u);
    std::set<std::string> names;
    // The bound keeps a listing that never ends from hanging the test; three names and the closing
    // null need only four rounds.
    for (int i = 0; i < 10; ++i) {
        const char16_t* name = nullptr;
        ASSERT_EQ(Vfs_readDir(h, &name), 0u);
        // The end of a listing is success with a null name, like the empty window at the end of a
        // read.
        if (name == nullptr)
            break;
        names.insert(TestStr_utf8(name));
    }
    // Collected in a set because the file system gives entries in no fixed order. The names are
    // raw, with a real space in "b c.html", and the entries "." and ".." must not appear.
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b c.html", "sub"}));
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(Vfs_read(h, 16, &window, &length), Err_vfsWrongMode);
    EXPECT_EQ(Vfs_close(h), 0u);

    ::mkdir((home_ + "/empty").c_str(), 0700);
    ASSERT_EQ(open("file://home/empty/", VfsOpen_directory, &h), 0u);
    // Preset so that the call has to write the null itself. An empty folder opens without error
    // and ends at once.
    const char16_t* name = u"x";
    ASSERT_EQ(Vfs_readDir(h, &name), 0u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, HostsMapToTheirFolders)
{
    writeFile(home_ + "/with space.txt", "home");
    writeFile(resources_ + "/r.txt", "resource");
    struct stat st;
    // Neither the init calls nor anything else in SetUp may create the device folder; the stat
    // below, after the first use of localhost, must find it.
    EXPECT_NE(::stat(device_.c_str(), &st), 0);  // not made yet
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/with%20space.txt", VfsOpen_read, &h), 0u);
    EXPECT_EQ(drain(h, 4096), "home");
    EXPECT_EQ(Vfs_close(h), 0u);
    ASSERT_EQ(open("file://resource/r.txt", VfsOpen_read, &h), 0u);
    EXPECT_EQ(drain(h, 4096), "resource");
    EXPECT_EQ(Vfs_close(h), 0u);
    // home_ begins with a slash, so it joins the host directly. A space written plainly in the URL
    // works as well as the escaped one above.
    ASSERT_EQ(open("file://root" + home_ + "/with space.txt", VfsOpen_read, &h), 0u);
    EXPECT_EQ(drain(h, 4096), "home");
    EXPECT_EQ(Vfs_close(h), 0u);

    // The device folder is made on first use, with mode 0700.
    ASSERT_EQ(open("file://localhost/note.txt", VfsOpen_write, &h), 0u);
    EXPECT_EQ(Vfs_close(h), 0u);
    ASSERT_EQ(::stat(device_.c_str(), &st), 0);
    // The mask drops the file type bits and leaves only the permissions, which keep the folder to
    // its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(::access((device_ + "/note.txt").c_str(), F_OK), 0);

    char16_t* path = nullptr;
    // Traced by segment: "." and the empty one between the two slashes are dropped, and ".." takes
    // away "c", so a/./b//c/../d becomes a/b/d.
    ASSERT_EQ(FileScheme_mapHost(TestUrl_parse("file://home/a/./b//c/../d").get(), &path, &ctx_), 0u);
    EXPECT_EQ(TestStr_utf8(path), home_ + "/a/b/d");
    // The path is allocated for the caller on success, so each one has to be freed before the
    // pointer is used again.
    Heap_free(path);
    // An empty path below the host gives the folder itself, without a trailing slash.
    ASSERT_EQ(FileScheme_mapHost(TestUrl_parse("file://home/").get(), &path, &ctx_), 0u);
    EXPECT_EQ(TestStr_utf8(path), home_);
    Heap_free(path);
    // A drive path names no host folder: its backslashes become slashes, and the drive letter is
    // the first segment below the root.
    ASSERT_EQ(FileScheme_mapHost(TestUrl_parse("D:\\docs\\a.htm").get(), &path, &ctx_), 0u);
    EXPECT_EQ(TestStr_utf8(path), "/D:/docs/a.htm");
    Heap_free(path);
}

// Percent-encodes every byte of a UTF-8 name except unreserved ASCII.
std::string percentEncoded(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned so that values from 0x80 up stay positive. As a negative char,
    // c >> 4 would index before the hex table.
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low: 0xC3 gives "%C3", and a space, 0x20, gives "%20". A
            // percent sign is escaped too, so "100%.txt" becomes "100%25.txt".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// File names in several scripts and with the characters URLs give a meaning
// to, opened through every host: the escaped bytes are the name's bytes.
TEST_F(VfsTest, FileNamesAreThePercentDecodedBytes)
{
    // Some names catch particular mistakes. "%41 literally.txt" travels as
    // "%2541%20literally.txt", and decoding it twice would look for "A literally.txt". Left
    // unescaped, "#" and "?" would start a fragment or a query and cut the name short.
    const char* names[] = {
        "\xC3\xBC.txt",                                  // u with diaeresis
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",           // Japanese
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt",  // Greek
        "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA.txt",     // Hebrew
        "\xF0\x9F\x98\x80 smile.txt",                    // outside the BMP, and a space
        "with space.txt",
        "100%.txt",
        "a#b.txt",
        "what?.txt",
        "%41 literally.txt",
        "\xFF\xFEnot-utf8.txt",                          // bytes that are not UTF-8
    };
    ::mkdir(device_.c_str(), 0700);
    struct Host {
        std::string prefix;
        std::string folder;
    };
    // The first two rows lead to the same folder in two spellings. Only the file name is escaped;
    // the folder part of the prefix holds plain characters.
    const Host hosts[] = {
        {"file://root" + root_ + "/", root_},
        {"file://" + root_ + "/", root_},  // empty host: root
        {"file://home/", home_},
        {"file://resource/", resources_},
        {"file://localhost/", device_},
    };
    for (const Host& host : hosts) {
        for (const char* name : names) {
            // The contents name the folder and the file, so a URL that reached a file of the same
            // name under another host would be noticed.
            std::string contents = host.folder + "|" + name;
            writeFile(host.folder + "/" + name, contents);
            std::string url = host.prefix + percentEncoded(name);
            SCOPED_TRACE(url);
            VfsHandle* h = nullptr;
            ASSERT_EQ(open(url, VfsOpen_read, &h), 0u);
            EXPECT_EQ(drain(h, 4096), contents);
            EXPECT_EQ(Vfs_close(h), 0u);
            std::uint32_t size = 0;
            // The attribute query has to decode the name by the same rule as the open, or it would
            // not find the file.
            EXPECT_EQ(Vfs_getAttributes(&ctx_, TestUrl_parse(url).get(), 10, &size), 0u);
            // Removed by its raw name, so the next host row for the same folder cannot pass on a
            // leftover file.
            EXPECT_EQ(::unlink((host.folder + "/" + name).c_str()), 0);
        }
    }

    // The same name written out as characters in the URL text opens too.
    writeFile(home_ + "/\xC3\xBC\xE6\x97\xA5.txt", "direct");
    VfsHandle* h = nullptr;
    // The text is UTF-16 here, and the two characters must turn into the UTF-8 bytes that name the
    // file just written. The temporary URL lives to the end of the statement, long enough for the
    // open.
    ASSERT_EQ(Vfs_open(UrlPtr(Url_create(u"file://home/\u00FC\u65E5.txt")).get(), VfsOpen_read, &h, nullptr, &ctx_), 0u);
    EXPECT_EQ(drain(h, 4096), "direct");
    EXPECT_EQ(Vfs_close(h), 0u);

    // A file written through a URL gets the decoded name.
    ASSERT_EQ(open("file://home/%E4%B8%AD%20%25.txt", VfsOpen_write, &h), 0u);
    EXPECT_EQ(Vfs_close(h), 0u);
    EXPECT_EQ(::access((home_ + "/\xE4\xB8\xAD %.txt").c_str(), F_OK), 0);
}

// "file:///path" is the real file system, with the same checks as "root".
TEST_F(VfsTest, AnEmptyHostIsTheRoot)
{
    writeFile(home_ + "/plain.txt", "plain");
    VfsHandle* h = nullptr;
    // home_ starts with a slash, so this gives three in a row, which is an empty host.
    ASSERT_EQ(open("file://" + home_ + "/plain.txt", VfsOpen_read, &h), 0u);
    EXPECT_EQ(drain(h, 4096), "plain");
    EXPECT_EQ(Vfs_close(h), 0u);
    char16_t* path = nullptr;
    ASSERT_EQ(FileScheme_mapHost(TestUrl_parse("file:///etc/./hosts").get(), &path, &ctx_), 0u);
    EXPECT_EQ(TestStr_utf8(path), "/etc/hosts");
    Heap_free(path);
    // POSIX would treat ".." at the root as the root itself and open the file; the scheme refuses
    // the climb instead.
    EXPECT_EQ(open("file:///../../etc/hostname", VfsOpen_read, &h), Err_vfsOutsideRoot);
    EXPECT_EQ(open("file://nohost/etc/hostname", VfsOpen_read, &h), Err_vfsUnknownHost);
}

TEST_F(VfsTest, TraversalIsRefused)
{
    // A secret beside the folders: every attempt below would reach it.
    writeFile(root_ + "/secret.txt", "secret");
    ::mkdir((home_ + "/inner").c_str(), 0700);
    // The spellings cover plain dots, dots escaped fully or in part, escaped slashes and
    // backslashes, and raw backslashes. They are all caught only if the check runs on the decoded
    // path with both kinds of slash as separators. The last row climbs above the real root.
    const char* attempts[] = {
        "file://home/../secret.txt",
        "file://home/%2e%2e/secret.txt",
        "file://home/%2E%2e/secret.txt",
        "file://home/inner/../../secret.txt",
        "file://home/inner/%2e%2e/%2e%2e/secret.txt",
        "file://home/..%2fsecret.txt",
        "file://home/..%5csecret.txt",
        "file://home/inner\\..\\..\\secret.txt",
        "file://home/.%2e/secret.txt",
        "file://resource/../secret.txt",
        "file://localhost/../secret.txt",
        "file://root/../../etc/hostname",
    };
    for (const char* attempt : attempts) {
        VfsHandle* h = reinterpret_cast<VfsHandle*>(1);
        EXPECT_EQ(open(attempt, VfsOpen_read, &h), Err_vfsOutsideRoot) << attempt;
        EXPECT_EQ(h, nullptr) << attempt;
        std::uint32_t bits = 1;
        // Reading attributes and deleting must refuse the same paths as opening, so a new
        // operation that takes a URL needs the same check.
        EXPECT_EQ(Vfs_getAttributes(&ctx_, TestUrl_parse(attempt).get(), 10, &bits), Err_vfsOutsideRoot) << attempt;
        EXPECT_EQ(Vfs_delete(&ctx_, TestUrl_parse(attempt).get()), Err_vfsOutsideRoot) << attempt;
    }
    // Proves that none of the delete attempts above took effect before it was refused.
    EXPECT_EQ(readFile(root_ + "/secret.txt"), "secret");
    // Climbing back inside the folder is fine.
    writeFile(home_ + "/inside.txt", "inside");
    VfsHandle* h = nullptr;
    // A ".." is judged by where it leads and not refused on sight: this one only leaves "inner",
    // while a second one would leave the home folder, as in the refused rows above.
    ASSERT_EQ(open("file://home/inner/../inside.txt", VfsOpen_read, &h), 0u);
    EXPECT_EQ(drain(h, 4096), "inside");
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, AttributesDeleteRename)
{
    writeFile(home_ + "/f.txt", "x");
    std::uint32_t bits = 99;
    ASSERT_EQ(Vfs_getAttributes(&ctx_, TestUrl_parse("file://home/f.txt").get(), 10, &bits), 0u);
    // Only the directory bit is tested, because the other bits depend on the file and the system.
    EXPECT_EQ(bits & PalFile_attrDirectory, 0u);
    ASSERT_EQ(Vfs_getAttributes(&ctx_, TestUrl_parse("file://home/").get(), 10, &bits), 0u);
    EXPECT_EQ(bits & PalFile_attrDirectory, PalFile_attrDirectory);
    // A missing path is not found (not a read-only system directory).
    EXPECT_EQ(Vfs_getAttributes(&ctx_, TestUrl_parse("file://home/none").get(), 10, &bits), Err_notFound);
    // A failed query clears the result, so the bits of the folder asked about before cannot be
    // taken for an answer.
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(Vfs_getAttributes(&ctx_, TestUrl_parse("file://home/f.txt").get(), 0, &bits), Err_vfsBadControl);

    ASSERT_EQ(Vfs_rename(&ctx_, TestUrl_parse("file://home/f.txt").get(), TestUrl_parse("file://home/g.txt").get()), 0u);
    EXPECT_EQ(readFile(home_ + "/g.txt"), "x");
    // The rename above already moved f.txt away, so this source is missing.
    EXPECT_EQ(Vfs_rename(&ctx_, TestUrl_parse("file://home/f.txt").get(), TestUrl_parse("file://home/h.txt").get()),
              Err_fileRename);
    // The target is checked for leaving the folder as well as the source. g.txt must stay where it
    // is, since the next delete still finds it.
    EXPECT_EQ(Vfs_rename(&ctx_, TestUrl_parse("file://home/g.txt").get(), TestUrl_parse("file://home/../h.txt").get()),
              Err_vfsOutsideRoot);
    ASSERT_EQ(Vfs_delete(&ctx_, TestUrl_parse("file://home/g.txt").get()), 0u);
    // Deleting a missing file is an error, so a caller that may delete twice has to expect it.
    EXPECT_EQ(Vfs_delete(&ctx_, TestUrl_parse("file://home/g.txt").get()), Err_fileDelete);
    EXPECT_EQ(Vfs_delete(&ctx_, TestUrl_parse("about:blank").get()), Err_vfsNoOperation);
}

// ---------------------------------------------------------------------------
// Mem and About

TEST_F(VfsTest, AboutBlank)
{
    VfsHandle* h = nullptr;
    std::uint32_t effective = 0;
    UrlPtr url = TestUrl_parse("about:blank");
    ASSERT_EQ(Vfs_open(url.get(), VfsOpen_read, &h, &effective, &ctx_), 0u);
    // Only reading was asked for; the other flags tell the caller that the content already lies in
    // memory.
    EXPECT_EQ(effective, VfsOpen_read | VfsOpen_randomAccess | VfsOpen_inMemory);
    EXPECT_EQ(h->schemeIndex, static_cast<std::uint32_t>(VfsScheme_about));
    VfsAnswer answer;
    ASSERT_EQ(Vfs_control(h, VfsControl_mimeType, &answer), 0u);
    EXPECT_EQ(TestStr_utf8(answer.text), "text/html");
    // The blank page is one zero byte, not an empty stream. The expected string is built by count,
    // because a "\0" literal would give an empty string.
    EXPECT_EQ(drain(h, 16), std::string(1, '\0'));
    // The effective flags above include random access, yet this stream has no seek, so callers
    // must go by the result of the call.
    EXPECT_EQ(Vfs_seek(h, 0, 0), Err_vfsNoOperation);
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, MemoryBlocksAndDuplicates)
{
    const std::size_t n = 100000;
    // Taken from Heap_alloc because ownership passes on: the 1 in the open below makes the stream
    // layer free the block, so the test never does.
    auto* data = static_cast<std::uint8_t*>(Heap_alloc(n));
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    VfsHandle* a = nullptr;
    std::uint32_t effective = 0;
    ASSERT_EQ(Vfs_openMemory(data, n, 1, VfsOpen_read, &a, &effective, &ctx_), 0u);
    EXPECT_EQ(effective, VfsOpen_read | VfsOpen_randomAccess | VfsOpen_inMemory);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(Vfs_read(a, 16, &window, &length), 0u);
    EXPECT_EQ(length, n);  // the whole block, whatever was asked
    // The window is the block itself and no copy, so the block must stay unchanged and alive while
    // a reader is open.
    EXPECT_EQ(window, data);
    EXPECT_EQ(Vfs_read(a, 16, &window, &length), Err_vfsWindowOut);
    // Moves only this reader to 10. The duplicate below runs to its end, and the tell on this
    // handle must still give 10, so each reader keeps a position of its own.
    ASSERT_EQ(Vfs_consume(a, 10), 0u);

    VfsHandle* b = nullptr;
    ASSERT_EQ(Vfs_duplicate(a, &b), 0u);
    ASSERT_EQ(Vfs_read(b, 4096, &window, &length), 0u);
    EXPECT_EQ(window, data);  // a duplicate starts at the beginning
    // 100050 bytes are given back for a window of 100000, and the position stops at 100000 without
    // an error.
    ASSERT_EQ(Vfs_consume(b, n + 50), 0u);  // more than the window: the cursor stops at the end
    ASSERT_EQ(Vfs_read(b, 4096, &window, &length), 0u);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(Vfs_consume(b, 0), 0u);

    std::uint64_t at = 0;
    ASSERT_EQ(Vfs_tell(a, &at), 0u);
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(Vfs_seek(a, 0, 1), Err_fileSeek);
    // 10 bytes before the end, so the next window holds 100000 - 99990 = 10 bytes.
    ASSERT_EQ(Vfs_seek(a, 99990, 0), 0u);
    ASSERT_EQ(Vfs_read(a, 4096, &window, &length), 0u);
    EXPECT_EQ(length, 10u);
    ASSERT_EQ(Vfs_consume(a, 0), 0u);
    ASSERT_EQ(Vfs_seek(a, 500000, 0), 0u);  // beyond the block: its end
    ASSERT_EQ(Vfs_tell(a, &at), 0u);
    EXPECT_EQ(at, n);

    VfsAnswer answer;
    ASSERT_EQ(Vfs_control(a, VfsControl_size, &answer), 0u);
    EXPECT_EQ(*answer.size, n);
    ASSERT_EQ(Vfs_control(a, VfsControl_fullSize, &answer), 0u);
    EXPECT_EQ(*answer.size, n);
    // Five characters and the terminating zero make 6 units. The string comes from the heap
    // because it is handed over to the stream; the test does not free it.
    auto* type = static_cast<char16_t*>(Heap_alloc(6 * sizeof(char16_t)));
    std::memcpy(type, u"x/y-z", 6 * sizeof(char16_t));
    ASSERT_EQ(Vfs_setOption(a, 1, reinterpret_cast<std::uintptr_t>(type)), 0u);
    // The type was set through one reader and is read through the other, so it belongs to the
    // shared block and not to the handle.
    ASSERT_EQ(Vfs_control(b, VfsControl_mimeType, &answer), 0u);  // shared by the readers
    EXPECT_EQ(TestStr_utf8(answer.text), "x/y-z");
    EXPECT_EQ(Vfs_setOption(a, 3, 0), Err_vfsBadOption);
    EXPECT_EQ(Vfs_control(a, VfsControl_kind, &answer), Err_vfsBadControl);

    // The block survives the first close and is freed by the second (the
    // sanitizer build checks both).
    EXPECT_EQ(Vfs_close(a), 0u);
    // The other reader is closed by now, so this read shows that the block is still there. Its
    // window is left out on purpose, and the last close must report that and still free
    // everything.
    ASSERT_EQ(Vfs_read(b, 4096, &window, &length), 0u);
    EXPECT_EQ(Vfs_close(b), Err_vfsWindowOut);
}

TEST_F(VfsTest, MemoryOpenRefusesWriting)
{
    // Must not be touched after the open below: the call owns the block even when it fails, so
    // freeing it here would free it twice.
    auto* data = static_cast<std::uint8_t*>(Heap_alloc(8));
    VfsHandle* h = reinterpret_cast<VfsHandle*>(1);
    // The owned block is freed by the failed open.
    EXPECT_EQ(Vfs_openMemory(data, 8, 1, VfsOpen_write, &h, nullptr, &ctx_), Err_vfsNoOperation);
    EXPECT_EQ(h, nullptr);
    static const char text[] = "abc";
    // The 0 leaves ownership with the caller, which a static array needs since it cannot be freed.
    // The length 3 leaves out the array's terminating zero, so the stream is exactly "abc".
    ASSERT_EQ(Vfs_openMemory(text, 3, 0, VfsOpen_read | VfsOpen_document | 0x4000, &h, nullptr, &ctx_), 0u);
    std::uint8_t* window = nullptr;
    std::size_t room = 0;
    // Memory streams have no write at all, hence Err_vfsNoOperation, where a file opened for
    // reading answers Err_vfsWrongMode.
    EXPECT_EQ(Vfs_write(h, 1, &window, &room), Err_vfsNoOperation);
    EXPECT_EQ(drain(h, 1), "abc");
    EXPECT_EQ(Vfs_close(h), 0u);
}

TEST_F(VfsTest, MemoryReadStopsOnRequest)
{
    // Carries the handle into the thread and the two results out, so that the checks run on the
    // test's own thread.
    struct Run {
        VfsHandle* handle;
        ErrorNumber first;
        ErrorNumber second;
    };
    static const char text[] = "abc";
    Run run{nullptr, 0, 0};
    ASSERT_EQ(Vfs_openMemory(text, 3, 0, VfsOpen_read, &run.handle, nullptr, &ctx_), 0u);
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  &ctx_, &thread, 1,
                  [](void* arg) {
                      auto* r = static_cast<Run*>(arg);
                      // The thread asks itself to stop, so the request is surely pending when the
                      // first read starts and the test depends on no timing.
                      PalThread* self = PalThread_current(nullptr);
                      (void)PalThread_stop(self);
                      const std::uint8_t* window = nullptr;
                      std::size_t length = 0;
                      r->first = Vfs_read(r->handle, 16, &window, &length);
                      (void)PalThread_clearStop(nullptr);
                      // Succeeds on the same handle once the request is cleared. Had the stopped
                      // read left a window out, this one would answer Err_vfsWindowOut.
                      r->second = Vfs_read(r->handle, 16, &window, &length);
                      (void)Vfs_consume(r->handle, length);
                  },
                  &run, "memStop"),
              0u);
    // The join comes before the results are read, so the thread's writes are complete; it also
    // keeps run, a local variable, alive for as long as the thread uses it.
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(run.first, Err_stopped);
    EXPECT_EQ(run.second, 0u);
    EXPECT_EQ(Vfs_close(run.handle), 0u);
}

TEST_F(VfsTest, MimeTypeOfUsesTheDecodedExtension)
{
    writeFile(home_ + "/a b.HTM", "<p>");
    VfsHandle* h = nullptr;
    ASSERT_EQ(open("file://home/a%20b.HTM", VfsOpen_read, &h), 0u);
    const char16_t* mime = nullptr;
    std::uint32_t kind = 0;
    // The kind is not known at open; Vfs_mimeTypeOf works it out on request and stores it in the
    // handle, as the last check shows. The extension is in capitals here, so its case must not
    // matter.
    EXPECT_EQ(h->kind, 0u);
    ASSERT_EQ(Vfs_mimeTypeOf(h, &mime, &kind), 0u);
    EXPECT_EQ(TestStr_utf8(mime), "text/html");
    EXPECT_EQ(kind, 11u);
    EXPECT_EQ(h->kind, 11u);
    EXPECT_EQ(Vfs_close(h), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole-buffer helpers

namespace {
// Windows of at most 7 bytes, or a failing read once armed.
int g_failReads = 0;
// May only shorten a window: a length of 7 or less is left alone. An error returned here becomes
// the result of the read.
ErrorNumber shortWindows(VfsHandle*, std::size_t, std::size_t* length)
{
    if (g_failReads)
        return Err_fileRead;
    if (*length > 7)
        *length = 7;
    return Err_none;
}
}  // namespace

TEST_F(VfsTest, WholeBufferHelpersReadAndWriteThroughWindows)
{
    const std::string data = randomBytes(10000, 5);
    UrlPtr url = TestUrl_parse("file://home/whole.bin");
    VfsHandle* h = nullptr;
    ASSERT_EQ(Vfs_open(url.get(), VfsOpen_write, &h, nullptr, &ctx_), 0u);
    // 10000 bytes do not fit in one window of 4096, so the helper has to go through several.
    ASSERT_EQ(Vfs_writeFully(h, data.size(), data.data()), 0u);
    ASSERT_EQ(Vfs_close(h), 0u);

    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(Vfs_readWholeUrl(&ctx_, url.get(), &bytes, &size), 0u);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), data);
    // The buffer holds one zero byte more than size reports, so text can be used as a C string.
    // The caller frees the buffer.
    EXPECT_EQ(bytes[size], 0);
    Heap_free(bytes);

    // Short windows: every byte still arrives, and a partial read takes only
    // what was asked, leaving the rest for the next read.
    Vfs_setReadHook(&ctx_, shortWindows);
    ASSERT_EQ(Vfs_open(url.get(), VfsOpen_read, &h, nullptr, &ctx_), 0u);
    std::string first(100, '\0'), rest(20000, '\0');
    std::size_t got = 0;
    // With windows of 7 bytes, 14 of them give 98, and only 2 bytes are taken from the 15th. The
    // other 5 must stay for the next read.
    EXPECT_EQ(Vfs_readFully(h, first.size(), first.data(), &got), 0u);
    EXPECT_EQ(got, 100u);
    // Asks for 20000 with only 9900 left. Reaching the end early is no error, so the count alone
    // tells how much of the buffer is filled.
    EXPECT_EQ(Vfs_readFully(h, rest.size(), rest.data(), &got), 0u);
    EXPECT_EQ(got, data.size() - 100);  // the end of the stream
    EXPECT_EQ(first + rest.substr(0, got), data);
    EXPECT_EQ(Vfs_close(h), 0u);
    // A failing read is the helpers' failure, and nothing is handed out.
    g_failReads = 1;
    // Points at something real but foreign, so the check for null proves that the failing call
    // cleared it; otherwise a caller might free it.
    bytes = reinterpret_cast<std::uint8_t*>(&size);
    EXPECT_EQ(Vfs_readWholeUrl(&ctx_, url.get(), &bytes, &size), Err_fileRead);
    EXPECT_EQ(bytes, nullptr);
    // The switch outlives this test because it is global, so it is put back before the hook is
    // taken off.
    g_failReads = 0;
    Vfs_setReadHook(&ctx_, nullptr);

    // What cannot be opened counts as empty.
    UrlPtr missing = TestUrl_parse("file://home/missing.bin");
    // A missing file is success with a null buffer and size 0, while the read that failed above
    // was an error. Callers must therefore check the buffer before using it.
    EXPECT_EQ(Vfs_readWholeUrl(&ctx_, missing.get(), &bytes, &size), 0u);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
}
