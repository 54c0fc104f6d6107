// Byte streams over URL stream handles: random and sequential reading of
// real files through file URLs and memory handles, short windows, unknown and
// false sizes, sticky errors, controls, and decode filters stacked on them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/filters.h"
#include "runtime/inflate.h"
#include "runtime/stream.h"
#include "runtime/ustr.h"
#include "tests/support/url_guard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A real file made by a tool: a TrueType font of the system's font package.
constexpr const char* k_fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A path that cannot be opened yields an empty vector instead of an error, so callers check the
// size or emptiness before they trust a comparison.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the file in place, so a handle already open on the path sees the new
// contents. The memory shortage test depends on this to make a file grow under its stream.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The multiplication alone would repeat every 256 bytes, because i * 131 modulo 256 has that
// period. Adding i >> 8 shifts each block: byte 0 is 0 but byte 256 is 1, so a window delivered
// twice or skipped shows up in a comparison.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    return b;
}

UrlPtr fileUrl(const std::string& path)
{
    Url* url = nullptr;
    // A failed conversion is recorded without stopping the test, so the returned pointer may then
    // hold null.
    EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u) << path;
    return UrlPtr(url);
}

// The read hook: shortens every window to `window` bytes (0: as given),
// fails read number `failAt` (counted from 1; 0: never) with `failWith`,
// and counts the reads it sees.
struct ReadHook {
    // The settings are static because the hook receives no user pointer. They outlive a test,
    // hence the reset in SetUp and at the start of each table case.
    static inline std::size_t window = 0;
    static inline int failAt = 0;
    static inline ErrorNumber failWith = Err_fileRead;
    static inline int reads = 0;

    static ErrorNumber hook(VfsHandle*, std::size_t, std::size_t* length)
    {
        // Counting comes before the comparison, which makes failAt count from 1. The failing read
        // is counted too, so the number matches only once: with failAt 5 the fifth read fails and
        // the sixth goes through without any change to the settings.
        ++reads;
        if (failAt != 0 && reads == failAt)
            return failWith;
        // The window only ever shrinks. A length of 0, the end of the data, passes unchanged, so
        // the hook cannot turn an end into data.
        if (window != 0 && *length > window)
            *length = window;
        return 0;
    }
    static void reset()
    {
        window = 0;
        failAt = 0;
        failWith = Err_fileRead;
        reads = 0;
    }
};

// Reads the stream to its end, taking runs of odd sizes from its windows.
Bytes readOdd(Stream* s)
{
    static constexpr std::size_t k_runs[] = {1, 7, 4095, 3, 4097, 509, 12289, 2};
    Bytes out;
    // Refill returns how many bytes lie between cursor and end. The loop stops both at the end of
    // the data and at a stored error, so a caller that must tell them apart asks Stream_takeError
    // afterwards.
    for (std::size_t turn = 0; Stream_refill(s, 0) > 0; ++turn) {
        std::size_t want = k_runs[turn % std::size(k_runs)];
        // A run never goes past the current window, since only the bytes from cursor to end may be
        // copied directly. With 4095 wanted and 7 left, 7 are taken and the next turn refills.
        std::size_t take = std::min<std::size_t>(want, static_cast<std::size_t>(s->end - s->cursor));
        out.insert(out.end(), s->cursor, s->cursor + take);
        s->cursor += take;
        // Some runs byte by byte, as decoders read.
        for (std::size_t i = 0; turn % 3 == 0 && i < want; ++i) {
            int c = Stream_read(s);
            if (c < 0)
                break;
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

Bytes readN(Stream* s, std::size_t n)
{
    Bytes out;
    // The size is tested before the read, so no byte past n is consumed and the position
    // afterwards is exactly n further. The position checks after each seek rely on that.
    for (int c; out.size() < n && (c = Stream_read(s)) >= 0;)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

std::uint32_t positionOf(Stream* s)
{
    // Starts at a value no test expects, so a control that reports success without writing the
    // position is noticed.
    std::uint32_t at = 0xFFFFFFFF;
    EXPECT_EQ(Stream_control(s, StreamControl_position, &at), 0u);
    return at;
}

class VfsStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/vfs-stream-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        ASSERT_EQ(Pal_init(&ctx_), 0u);
        ASSERT_EQ(Vfs_init(&ctx_), 0u);
        // Clears what an earlier test left in the static settings before the hook can see a read.
        ReadHook::reset();
        Vfs_setReadHook(&ctx_, ReadHook::hook);
    }

    void TearDown() override
    {
        // Comes first because a test stopped by a failed ASSERT may leave its allocation hook
        // installed, and the shutdown below should not run under simulated memory shortage. The
        // two final calls then undo SetUp in reverse order.
        Heap_setFailHook(nullptr);
        Vfs_final(&ctx_);
        Pal_final(&ctx_);
        std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    VfsHandle* openFile(const std::string& path, std::uint32_t flags)
    {
        // The URL is released when this function returns, while the handle lives on. On failure
        // the handle stays null and only a recorded expectation tells of it.
        UrlPtr url = fileUrl(path);
        VfsHandle* h = nullptr;
        EXPECT_EQ(Vfs_open(url.get(), flags, &h, nullptr, &ctx_), 0u) << path;
        return h;
    }

    // A memory handle over a heap copy of data, freed with the handle.
    VfsHandle* openMemory(const Bytes& data)
    {
        // One byte more than the data, so that empty data does not ask for zero bytes. The extra
        // byte is not part of the content: the handle is given data.size().
        void* copy = Heap_alloc(data.size() + 1);
        std::memcpy(copy, data.data(), data.size());
        VfsHandle* h = nullptr;
        EXPECT_EQ(Vfs_openMemory(copy, data.size(), 1, VfsOpen_read, &h, nullptr, &ctx_), 0u);
        return h;
    }

    // A named pipe holding data with no writer left: a handle that cannot
    // seek and announces no size.
    VfsHandle* openPipe(const Bytes& data)
    {
        // The counter gives each pipe its own name, since mkfifo fails on a path that exists.
        std::string path = root_ + "/pipe" + std::to_string(pipes_++);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // On Linux, opening a pipe for reading and writing succeeds without a reader, where a
        // non-blocking open for writing alone would fail. The whole content must fit the kernel's
        // pipe buffer, because nothing reads yet; a short write fails the expectation below.
        int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(writer, 0);
        EXPECT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // The reading end has to be open before the writer closes, since a pipe drops its buffered
        // bytes once its last descriptor is gone. With the writer closed, the reader gets the data
        // and then the end instead of waiting for more.
        VfsHandle* h = openFile(path, VfsOpen_read);
        ::close(writer);
        return h;
    }

    EngineContext ctx_;
    std::string root_;
    int pipes_ = 0;
};

// ---------------------------------------------------------------------------
// Equal bytes in every mode, under odd windows and seeks

enum class Source { file, memory };

struct ModeCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* id;
    Source source;
    // Used for file sources only; memory handles are opened with plain read access.
    std::uint32_t openFlags;
    // Passed on to Stream_openVfs as its random argument.
    int random;
    std::size_t handleWindow;  // windows shortened to this (0: as the scheme gives)
};

// Every row must support seeking, the ones with random 0 included, because the test seeks in all
// of them. The odd windows, such as 7, 509 and 4093, keep window ends away from the multiples of
// 4096 around which the seeks are placed.
const ModeCase k_modes[] = {
    {"fileSequential", Source::file, VfsOpen_read, 0, 0},
    {"fileBuffered", Source::file, VfsOpen_read, 1, 0},
    {"fileHandleSeeks", Source::file, VfsOpen_read | VfsOpen_randomAccess, 1, 0},
    {"memory", Source::memory, VfsOpen_read, 1, 0},
    {"fileSequentialShort7", Source::file, VfsOpen_read, 0, 7},
    {"fileBufferedShort1", Source::file, VfsOpen_read, 1, 1},
    {"fileBufferedShort4093", Source::file, VfsOpen_read, 1, 4093},
    {"fileHandleSeeksShort509", Source::file, VfsOpen_read | VfsOpen_randomAccess, 1, 509},
    {"memoryShort3", Source::memory, VfsOpen_read, 0, 3},
};

class VfsStreamModes : public VfsStreamTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(VfsStreamModes, ReadsAndSeeksGiveTheFileBytes)
{
    const ModeCase& c = GetParam();
    const Bytes data = readFile(k_fontPath);
    // Also guarantees that the fixed offsets below, up to 12289 plus 5000 bytes, lie well inside
    // the file.
    ASSERT_GT(data.size(), 100000u) << "the font package is missing: " << k_fontPath;
    ReadHook::window = c.handleWindow;
    VfsHandle* h = c.source == Source::file ? openFile(k_fontPath, c.openFlags) : openMemory(data);
    ASSERT_NE(h, nullptr);
    Stream* s = nullptr;
    ASSERT_EQ(Stream_openVfs(h, &s, c.random, 1), 0u);
    EXPECT_EQ(Stream_size(s), data.size());
    // Neither of the two valid answers, so a control that writes nothing fails the check.
    std::uint32_t inMemory = 9;
    EXPECT_EQ(Stream_control(s, StreamControl_inMemory, &inMemory), 0u);
    EXPECT_EQ(inMemory, c.source == Source::memory ? 1u : 0u);

    Bytes whole = readOdd(s);
    EXPECT_TRUE(whole == data) << "read " << whole.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(positionOf(s), data.size());
    EXPECT_EQ(Stream_read(s), -1);
    // Reaching the end returns -1 like an error does, but must leave no error stored.
    EXPECT_EQ(Stream_takeError(s), 0u);

    const std::size_t n = data.size();
    // Jumps forwards and backwards, to both sides of 4096, to the last byte and to the end itself.
    // The stream stands at its end when the loop starts, so the first seek goes all the way back.
    const std::size_t seeks[] = {0, 1, 4095, 4096, 4097, n / 2 + 3, n - 1, 12289, n - 4096, 5, n};
    for (std::size_t p : seeks) {
        ASSERT_EQ(Stream_seek(s, static_cast<std::uint32_t>(p)), 0u) << p;
        EXPECT_EQ(positionOf(s), p);
        // 5000 bytes are more than one block of 4096, so a full read crosses at least one multiple
        // of it: from 4095 it runs to 9095, over 4096 and 8192. Near the end the count shrinks, to
        // 1 at n - 1 and to 0 at n.
        std::size_t want = std::min<std::size_t>(5000, n - p);
        Bytes got = readN(s, want);
        EXPECT_TRUE(got == Bytes(data.begin() + static_cast<std::ptrdiff_t>(p),
                                 data.begin() + static_cast<std::ptrdiff_t>(p + want)))
            << "after seek to " << p;
        EXPECT_EQ(positionOf(s), p + want);
    }
    EXPECT_EQ(Stream_read(s), -1);  // the last seek went to the end
    EXPECT_EQ(Stream_takeError(s), 0u);
    Stream_close(s);
}

INSTANTIATE_TEST_SUITE_P(Modes, VfsStreamModes, testing::ValuesIn(k_modes),
                         [](const testing::TestParamInfo<ModeCase>& param) { return std::string(param.param.id); });

// ---------------------------------------------------------------------------
// Content of unknown size, short windows

TEST_F(VfsStreamTest, UnknownSizeIsLoadedWholeAtCreation)
{
    struct Case {
        const char* id;
        std::size_t length;
        std::size_t handleWindow;
        int reads;  // reads at creation, the final empty one included
    };
    // Unshortened, the pipe is read 4096 bytes at a time: 8192 bytes take two reads and the empty
    // one, 8193 take three and the empty one. With windows of 100, 8192 bytes need 82 reads, the
    // last of 92 bytes, plus the empty one, which makes 83.
    const Case cases[] = {
        {"exactly8192", 8192, 0, 3},
        {"oneMore", 8193, 0, 4},
        {"empty", 0, 0, 1},
        {"shortWindows", 8192, 100, 83},  // a short window is not the end
    };
    for (const Case& c : cases) {
        const Bytes data = pattern(c.length);
        ReadHook::reset();
        ReadHook::window = c.handleWindow;
        VfsHandle* h = openPipe(data);
        ASSERT_NE(h, nullptr) << c.id;
        Stream* s = nullptr;
        ASSERT_EQ(Stream_openVfs(h, &s, 1, 1), 0u) << c.id;
        EXPECT_EQ(ReadHook::reads, c.reads) << c.id;
        // Loading has settled the size, although the handle itself announced none.
        EXPECT_EQ(s->size, c.length) << c.id;
        EXPECT_TRUE(readOdd(s) == data) << c.id;
        // Everything is held: seeking back needs no handle.
        ASSERT_EQ(Stream_seek(s, 0), 0u) << c.id;
        EXPECT_TRUE(readN(s, c.length) == data) << c.id;
        // A seek past the end succeeds and stops at the end: for 8192 bytes, asking for 8292
        // leaves the position at 8192.
        ASSERT_EQ(Stream_seek(s, static_cast<std::uint32_t>(c.length + 100)), 0u) << c.id;
        EXPECT_EQ(positionOf(s), c.length) << c.id;
        EXPECT_EQ(Stream_read(s), -1) << c.id;
        // Still the count from creation, which proves that reading twice and seeking never went
        // back to the handle.
        EXPECT_EQ(ReadHook::reads, c.reads) << c.id;
        Stream_close(s);
    }
}

TEST_F(VfsStreamTest, SequentialStreamOverAPipeReadsToTheEndButCannotSeek)
{
    const Bytes data = pattern(20000);
    ReadHook::window = 333;
    Stream* s = nullptr;
    ASSERT_EQ(Stream_openVfs(openPipe(data), &s, 0, 1), 0u);
    // With random 0 nothing is loaded ahead, so the size is unknown and reported as 0 even though
    // data follows.
    EXPECT_EQ(Stream_size(s), 0u);
    EXPECT_TRUE(readOdd(s) == data);
    // The bytes read are no longer held and a pipe cannot go back, so the seek has to fail instead
    // of moving silently.
    EXPECT_EQ(Stream_seek(s, 0), Err_fileSeek);
    Stream_close(s);
}

// A file announcing far more bytes than it turns out to hold: the stream
// allocates for the data, not for the claim, and ends where the data ends.
TEST_F(VfsStreamTest, AnnouncedSizeFarBeyondTheDataIsNotAllocated)
{
    const std::string path = root_ + "/claims-a-gigabyte.bin";
    const Bytes data = pattern(5000);
    writeFile(path, data);
    // Extending keeps the first 5000 bytes and adds a hole. The stream is created while the file
    // claims 1 GiB, and the file is cut back only afterwards, so the stream holds a size that has
    // become false.
    ASSERT_EQ(::truncate(path.c_str(), 1ll << 30), 0);  // sparse: costs no disk
    VfsHandle* h = openFile(path, VfsOpen_read);
    ASSERT_NE(h, nullptr);
    Stream* s = nullptr;
    ASSERT_EQ(Stream_openVfs(h, &s, 1, 1), 0u);
    EXPECT_EQ(s->size, 1ull << 30);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(data.size())), 0);

    // Static so that the lambda can use it without a capture; the hook is a plain function
    // pointer. It is set to 0 separately because the initial value applies only once, even if the
    // test is repeated in one process.
    static std::size_t largest;
    largest = 0;
    Heap_setFailHook([](std::size_t n) {
        largest = std::max(largest, n);
        // Zero lets the allocation proceed, so this hook only measures; the tests that simulate
        // shortage return 1.
        return 0;
    });
    EXPECT_TRUE(readOdd(s) == data);
    // Inside the claimed size but far beyond the real data. The stream has to stop at byte 5000
    // without allocating for the distance.
    ASSERT_EQ(Stream_seek(s, 1u << 29), 0u);
    Heap_setFailHook(nullptr);
    EXPECT_LE(largest, StreamVfs_firstBufferCap);
    EXPECT_EQ(positionOf(s), data.size());
    EXPECT_EQ(Stream_read(s), -1);
    EXPECT_EQ(Stream_takeError(s), 0u);
    EXPECT_EQ(Stream_size(s), data.size());  // the end of the data settles the size
    Stream_close(s);
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(VfsStreamTest, HandleErrorsAreStickyUntilTaken)
{
    const Bytes data = readFile(k_fontPath);
    ASSERT_FALSE(data.empty());
    struct Case {
        const char* id;
        std::uint32_t flags;
        int random;
    };
    const Case cases[] = {
        {"sequential", VfsOpen_read, 0},
        {"buffered", VfsOpen_read, 1},
        {"handleSeeks", VfsOpen_read | VfsOpen_randomAccess, 1},
    };
    for (const Case& c : cases) {
        ReadHook::reset();
        // Windows of 1000 make the failing fifth read fall after exactly 4000 bytes. This also
        // requires that opening a stream of known size reads nothing, since such a read would be
        // counted.
        ReadHook::window = 1000;
        ReadHook::failAt = 5;
        Stream* s = nullptr;
        ASSERT_EQ(Stream_openVfs(openFile(k_fontPath, c.flags), &s, c.random, 1), 0u) << c.id;
        Bytes got = readOdd(s);
        EXPECT_EQ(got.size(), 4000u) << c.id;  // four windows before the failing read
        const int readsAtError = ReadHook::reads;
        EXPECT_EQ(Stream_read(s), -1) << c.id;
        EXPECT_EQ(Stream_refill(s, 0), 0) << c.id;
        EXPECT_EQ(ReadHook::reads, readsAtError) << c.id << ": a stored error reads no more";
        // Taking the error also clears it, which is why the second call returns 0.
        EXPECT_EQ(Stream_takeError(s), Err_fileRead) << c.id;
        EXPECT_EQ(Stream_takeError(s), 0u) << c.id;
        // Taken, the error lets reading go on where it stopped.
        Bytes rest = readOdd(s);
        // Joining both parts must give the whole file: the failed read may neither lose nor repeat
        // a byte.
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(got == data) << c.id;
        Stream_close(s);
    }
}

// The file grows after the stream learnt its size: the buffer grows with the
// data, and a failure to grow is stored as error 1, after which reading goes on.
TEST_F(VfsStreamTest, MemoryShortageWhileBufferingIsStoredAsError1)
{
    const Bytes data = pattern(50000);
    const std::string path = root_ + "/data.bin";
    // A prefix of the full data, so the bytes stay the same when the file is rewritten at its
    // greater length below.
    writeFile(path, Bytes(data.begin(), data.begin() + 5000));
    Stream* s = nullptr;
    ASSERT_EQ(Stream_openVfs(openFile(path, VfsOpen_read), &s, 1, 1), 0u);
    EXPECT_EQ(s->size, 5000u);
    writeFile(path, data);
    // Brings in the first window while allocation still works, so that only the later growth of
    // the buffer can be refused.
    Bytes first = readN(s, 10);
    Heap_setFailHook([](std::size_t) { return 1; });
    Bytes more = readOdd(s);  // the first buffer of 5000 bytes holds one window
    Heap_setFailHook(nullptr);
    // The 10 bytes above and 4086 more make up the first window of 4096. A second window would
    // need 8192 bytes, more than the first buffer's 5000, so the refused growth stops reading
    // here.
    EXPECT_EQ(first.size() + more.size(), 4096u);
    EXPECT_EQ(Stream_takeError(s), Err_outOfMemory);
    first.insert(first.end(), more.begin(), more.end());
    Bytes rest = readOdd(s);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first == data);
    Stream_close(s);
}

TEST_F(VfsStreamTest, CreationFailuresCloseTheHandleOnlyWhenAsked)
{
    ReadHook::failAt = 1;
    // Starts as a bogus pointer, so the null check below proves that a failed open clears the
    // result.
    Stream* s = reinterpret_cast<Stream*>(1);
    // Loading content of unknown size fails at its first read.
    EXPECT_EQ(Stream_openVfs(openPipe(pattern(100)), &s, 1, 1), Err_fileRead);
    EXPECT_EQ(s, nullptr);
    ReadHook::reset();
    VfsHandle* h = openPipe(pattern(100));
    // Set after the reset, which puts the read count back to 0; otherwise the read counted above
    // would keep number 1 from coming up again.
    ReadHook::failAt = 1;
    EXPECT_EQ(Stream_openVfs(h, &s, 1, 0), Err_fileRead);
    // The handle stays open and usable.
    ASSERT_EQ(Stream_openVfs(h, &s, 0, 0), 0u);
    // All 100 bytes are still there, because the hook refused the earlier read before anything was
    // taken from the pipe.
    EXPECT_TRUE(readOdd(s) == pattern(100));
    Stream_close(s);
    // The stream was opened with a last argument of 0, so closing it left the handle open and this
    // close is the test's duty.
    EXPECT_EQ(Vfs_close(h), 0u);

    EXPECT_EQ(Stream_openVfs(nullptr, &s, 0, 1), Err_nullArgument);
    EXPECT_EQ(Stream_openVfs(openMemory(pattern(4)), nullptr, 0, 1), Err_nullArgument);
    // Out of memory for the record.
    h = openMemory(pattern(4));
    // Installed only after openMemory, which allocates from the same heap for its copy.
    Heap_setFailHook([](std::size_t) { return 1; });
    EXPECT_EQ(Stream_openVfs(h, &s, 1, 0), Err_outOfMemory);
    Heap_setFailHook(nullptr);
    EXPECT_EQ(Vfs_close(h), 0u);
}

// ---------------------------------------------------------------------------
// Controls

TEST_F(VfsStreamTest, ControlsOfFileAndMemoryStreams)
{
    // The space and the percent sign need escaping in a URL, so the comparison below also covers a
    // name that does not survive a careless conversion.
    const std::string path = root_ + "/a b%.txt";
    const Bytes data = pattern(300);
    writeFile(path, data);
    for (int random = 0; random < 2; ++random) {
        SCOPED_TRACE(random ? "buffered" : "sequential");
        Stream* s = nullptr;
        ASSERT_EQ(Stream_openVfs(openFile(path, VfsOpen_read), &s, random, 1), 0u);
        std::uint64_t size = 0;
        EXPECT_EQ(Stream_control(s, StreamControl_size, &size), 0u);
        EXPECT_EQ(size, 300u);
        Url* final = nullptr;
        // The control hands out a URL that the caller must destroy, and the strings made from it
        // are freed with Heap_free.
        ASSERT_EQ(Stream_control(s, StreamControl_finalUrl, &final), 0u);
        UrlPtr expected = fileUrl(path);
        char16_t* a = Url_toString(final, 31);
        char16_t* b = Url_toString(expected.get(), 31);
        EXPECT_EQ(UStr_compare(a, b), 0);
        Heap_free(a);
        Heap_free(b);
        Url_destroy(final);
        // The File scheme neither stops transfers nor reports arrivals.
        EXPECT_EQ(Stream_control(s, StreamControl_stopTransfer, nullptr), Err_streamBadControl);
        StreamDataCallback callback{[](void*, std::uint64_t, std::uint64_t) -> ErrorNumber { return 0; },
                                    nullptr};
        EXPECT_EQ(Stream_control(s, StreamControl_setCallback, &callback), 0u);
        // A control number the stream does not know is refused with the same error as one that its
        // scheme does not support.
        EXPECT_EQ(Stream_control(s, 99, nullptr), Err_streamBadControl);
        EXPECT_EQ(positionOf(s), 0u);
        EXPECT_EQ(readN(s, 17).size(), 17u);
        EXPECT_EQ(positionOf(s), 17u);
        Stream_close(s);
    }
    Stream* s = nullptr;
    ASSERT_EQ(Stream_openVfs(openMemory(data), &s, 1, 1), 0u);
    // The refused control must still overwrite this bogus pointer with null, so that a caller
    // never destroys a stray URL.
    Url* final = reinterpret_cast<Url*>(1);
    EXPECT_EQ(Stream_control(s, StreamControl_finalUrl, &final), Err_streamBadControl);
    EXPECT_EQ(final, nullptr);
    Stream_close(s);
}

// ---------------------------------------------------------------------------
// Decode filters stacked on URL streams

Bytes samplesFile(const std::string& name)
{
    return readFile(std::string(NIMBO_RUNTIME_SAMPLES) + "/" + name);
}

// Any name without a branch of its own, "RL" among them, gets the run length decoder, so a new
// filter needs a branch before the last line.
ErrorNumber makeFilter(const std::string& name, Stream* inner, Stream** out)
{
    if (name == "A85")
        return Stream_ascii85(inner, out);
    if (name == "AHx")
        return Stream_asciiHex(inner, out);
    if (name == "Fl")
        return Stream_flate(inner, out);
    if (name == "LZW")
        return Stream_lzw(inner, out, 1);
    if (name == "LZW0")
        return Stream_lzw(inner, out, 0);
    return Stream_runLength(inner, out);
}

// The filter's whole output and its error after the end.
Bytes decodeAll(const std::string& filter, Stream* inner, ErrorNumber* error)
{
    Stream* f = nullptr;
    EXPECT_EQ(makeFilter(filter, inner, &f), 0u);
    Bytes out = readOdd(f);
    *error = Stream_takeError(f);
    // Closes the filter alone. The inner stream stays the caller's, and the test closes it after
    // each decoding.
    Stream_close(f);
    return out;
}

TEST_F(VfsStreamTest, FiltersOverUrlStreamsEqualFiltersOverMemory)
{
    struct Case {
        const char* filter;
        const char* extension;
    };
    const Case cases[] = {{"A85", "a85"}, {"AHx", "ahx"}, {"Fl", "fl"}, {"LZW", "lzw"}, {"LZW0", "lzw0"}, {"RL", "rl"}};
    // Each pair holds the open flags and the random argument: sequential, buffered, and seeking
    // through the handle.
    const std::uint32_t modes[][2] = {{VfsOpen_read, 0}, {VfsOpen_read, 1}, {VfsOpen_read | VfsOpen_randomAccess, 1}};
    for (const char* source : {"text", "binary", "image"}) {
        const Bytes plain = samplesFile(std::string(source) + ".bin");
        ASSERT_FALSE(plain.empty()) << "samples missing in " << NIMBO_RUNTIME_SAMPLES;
        for (const Case& c : cases) {
            const std::string name = std::string(source) + "." + c.extension;
            const Bytes encoded = samplesFile(name);
            Stream* memory = Stream_memory(encoded.data(), encoded.size());
            ErrorNumber directError = 0;
            const Bytes direct = decodeAll(c.filter, memory, &directError);
            Stream_close(memory);
            // The memory run is checked against the plain sample first, so it can serve as the
            // reference for the URL runs. Its error is not required to be 0; the URL runs only
            // have to end with the same one.
            EXPECT_TRUE(direct == plain) << name;
            for (const auto& mode : modes) {
                ReadHook::reset();
                ReadHook::window = 777;
                Stream* url = nullptr;
                ASSERT_EQ(Stream_openVfs(openFile(std::string(NIMBO_RUNTIME_SAMPLES) + "/" + name, mode[0]), &url,
                                         static_cast<int>(mode[1]), 1),
                          0u);
                ErrorNumber error = 0;
                EXPECT_TRUE(decodeAll(c.filter, url, &error) == direct) << name << " flags " << mode[0];
                EXPECT_EQ(error, directError) << name;
                Stream_close(url);
            }
        }
    }
}

// gzip files (one made by gzip -N, with the name and time in its header)
// inflated from a URL stream's windows give the original text.
TEST_F(VfsStreamTest, GzipThroughTheInflaterFromAUrlStream)
{
    const Bytes plain = samplesFile("text.bin");
    for (const char* name : {"text.gz", "text.fields.gz", "text.py.gz"}) {
        ReadHook::reset();
        // Windows this small force the inflater to stop and resume many times on partial input.
        ReadHook::window = 61;
        Stream* s = nullptr;
        ASSERT_EQ(Stream_openVfs(openFile(std::string(NIMBO_RUNTIME_SAMPLES) + "/" + name, VfsOpen_read), &s, 0, 1),
                  0u);
        Inflater* inflater = nullptr;
        ASSERT_EQ(Inflater_createGzip(&inflater), 0u);
        Bytes out;
        std::uint8_t buffer[1000];
        int done = 0;
        ErrorNumber err = 0;
        bool outputFull = false;  // inflate may hold output without new input
        while (err == 0 && !done) {
            std::ptrdiff_t available = Stream_refill(s, 0);
            // Without input the loop goes on only while output may be pending. If the data ends
            // too early, it stops with done still 0, which the check after the loop reports.
            if (available <= 0 && !outputFull)
                break;
            std::size_t inLeft = available > 0 ? static_cast<std::size_t>(available) : 0;
            std::size_t offered = inLeft;
            std::size_t outLeft = sizeof buffer;
            err = Inflater_run(s->cursor, &inLeft, buffer, &outLeft, &done, inflater);
            // Inflater_run lowers inLeft to the count it did not use, so the cursor moves by what
            // was consumed: of 61 offered with 11 left, it moves 50. The output works alike: with
            // outLeft at 400, 600 bytes are appended.
            s->cursor += offered - inLeft;
            out.insert(out.end(), buffer, buffer + (sizeof buffer - outLeft));
            // A full buffer may mean that more output waits. Since 61 bytes of deflate data can
            // expand to many thousands, the inflater may use up its input long before it has
            // delivered everything through 1000 bytes at a time.
            outputFull = outLeft == 0;
        }
        EXPECT_EQ(err, 0u) << name;
        EXPECT_EQ(done, 1) << name;
        EXPECT_TRUE(out == plain) << name;
        EXPECT_EQ(Inflater_free(inflater), 0u);
        Stream_close(s);
    }
}

}  // namespace
