// Resource bounds: a 10 GiB gzip bomb streamed through `nimbo decode` and
// as an HTTP body through `nimbo cat`, a 1 GiB sparse file through `nimbo
// cat`, 100,000 nested elements through the HTML importer, and JPEG headers
// announcing 65,535 x 65,535 pixels, and a page with a 2,000-row table and
// tables nested 2,000 deep through `nimbo layout`. Each finishes or fails with a clear error in bounded
// memory; the tool runs as a child whose peak resident size is measured.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine_fixture.h"
#include "html/html_dump.h"
#include "html/html_load.h"
#include "image/jpeg/jpeg_decode.h"
#include "image/jpeg/jpeg_image.h"
#include "platform/heap.h"

namespace {

// The most the tool may hold resident while it streams (the sanitizer
// build's own shadow memory and quarantine included).
constexpr long k_toolResidentLimitKiB = 160 * 1024;

struct ChildResult {
    int status = -1;          // exit status, or -1 when it did not exit normally
    long maxResidentKiB = 0;  // peak resident set of the child
    std::uint64_t outputBytes = 0;
};

// Runs `nimbo ARGS` with stdin from inputFd (closed here; -1 for none),
// counting the bytes it writes to standard output, or (count false) with
// its output going to /dev/null, where writing costs nothing; its standard
// error goes to the file errorFile when one is given.
ChildResult runTool(const std::vector<std::string>& args, int inputFd, bool count, const char* errorFile = nullptr)
{
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    pid_t pid = fork();
    if (pid == 0) {
        if (inputFd >= 0)
            dup2(inputFd, 0);
        int sink = count ? out[1] : open("/dev/null", O_WRONLY);
        dup2(sink, 1);
        if (errorFile != nullptr)
            dup2(open(errorFile, O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(NIMBO_TOOL));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(NIMBO_TOOL, argv.data());
        _exit(127);
    }
    if (inputFd >= 0)
        close(inputFd);
    close(out[1]);
    ChildResult result;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        result.outputBytes += static_cast<std::uint64_t>(n);
    }
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.maxResidentKiB = usage.ru_maxrss;
    return result;
}

// ---------------------------------------------------------------------------
// A gzip bomb made on the fly: one block of zeros compressed once (ending
// in a full flush, so it depends on nothing before it) and sent again and
// again, then an empty final block and the trailer. Only the compressed
// bytes ever exist, about 10 MiB for 10 GiB.

constexpr std::uint64_t k_bombChunk = 16u << 20;
// 1 GiB by default, which keeps the suite fast; NIMBO_FULL_BOMB=1 makes
// it the whole 10 GiB (minutes in a debug build).
int bombChunks()
{
    const char* full = std::getenv("NIMBO_FULL_BOMB");
    return full != nullptr && full[0] == '1' ? 640 : 64;
}

std::string deflateZerosChunk()
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> zeros(k_bombChunk, 0);
    std::string out(k_bombChunk / 100, '\0');
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<unsigned char*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

void writeBomb(int fd)
{
    const std::string chunk = deflateZerosChunk();
    const unsigned char header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    std::vector<unsigned char> zeros(1 << 16, 0);
    uLong chunkCrc = 0;
    for (std::uint64_t k = 0; k < k_bombChunk; k += zeros.size())
        chunkCrc = crc32(chunkCrc, zeros.data(), static_cast<uInt>(zeros.size()));
    uLong crc = 0;
    bool ok = write(fd, header, sizeof header) == sizeof header;
    const int chunks = bombChunks();
    for (int k = 0; k < chunks && ok; ++k) {
        crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(k_bombChunk));
        for (std::size_t at = 0; at < chunk.size() && ok;) {
            ssize_t n = write(fd, chunk.data() + at, chunk.size() - at);
            ok = n > 0;
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    const std::uint64_t total = k_bombChunk * static_cast<std::uint64_t>(chunks);
    unsigned char tail[10] = {0x03, 0x00};  // an empty final block
    for (int k = 0; k < 4; ++k) {
        tail[2 + k] = static_cast<unsigned char>(crc >> (8 * k));
        tail[6 + k] = static_cast<unsigned char>(total >> (8 * k));
    }
    if (ok)
        (void)!write(fd, tail, sizeof tail);
    close(fd);
}

TEST(ResourceBounds, GzipBombStreamsThroughNimboDecode)
{
    int in[2];
    // Close-on-exec: the tool must hold no copy of the writing end, or its input never ends.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    std::thread writer(writeBomb, in[1]);
    // Exit status 0 says the whole member was inflated: the trailer's CRC-32
    // and length (modulo 2^32) of the whole were checked.
    ChildResult r = runTool({"decode", "gzip", "/dev/stdin"}, in[0], false);
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.maxResidentKiB, k_toolResidentLimitKiB);
}

// A server on 127.0.0.1 (a thread of this test) that answers one request
// with the header block and the bomb as its gzip-encoded body.
class BombServer {
public:
    explicit BombServer(std::string contentType)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        timeval wait{30, 0};  // the server gives up when the tool never comes
        setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        server_ = std::thread([this, contentType] {
            int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(conn, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                                       "\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n";
            if (write(conn, header.data(), header.size()) == static_cast<ssize_t>(header.size()))
                writeBomb(conn);  // closes conn
            else
                close(conn);
        });
    }
    ~BombServer()
    {
        shutdown(listener_, SHUT_RDWR);
        server_.join();
        close(listener_);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
};

// The same bomb as the gzip-encoded body of an HTTP answer, read through
// `nimbo cat`: the client inflates it as it streams, never holding more than
// a window.
TEST(ResourceBounds, GzipBombAsAnHttpBodyThroughNimboCat)
{
    ::unsetenv("http_proxy");
    ChildResult r;
    {
        BombServer server("application/octet-stream");
        r = runTool({"cat", server.url("/bomb")}, -1, true);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outputBytes, k_bombChunk * static_cast<std::uint64_t>(bombChunks()));
    EXPECT_LT(r.maxResidentKiB, k_toolResidentLimitKiB);
}

// The bomb as a page: the document's text stops at the "Torvex_maxDocumentText"
// setting (1 MiB here), the load ends with the error that names it, and
// the tool stays small.
TEST(ResourceBounds, GzipBombAsAPageStopsAtTheDocumentTextLimit)
{
    ::unsetenv("http_proxy");
    ::signal(SIGPIPE, SIG_IGN);  // the tool goes before the bomb is all sent
    TempFolders folders;
    ASSERT_EQ(runTool({"settings", "set-int", "-", "Torvex_maxDocumentText", "1048576"}, -1, false).status, 0);
    const std::string errors = folders.path("home") + "/errors.txt";
    ChildResult r;
    {
        BombServer server("text/html");
        r = runTool({"dump", server.url("/bomb.html")}, -1, false, errors.c_str());
    }
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(text.find("Err_loadDecodedTooLarge"), std::string::npos) << text;
    EXPECT_LT(r.maxResidentKiB, k_toolResidentLimitKiB);
}

TEST(ResourceBounds, OneGibSparseFileThroughNimboCat)
{
    TempFolders folders;
    const std::string path = folders.path("sparse.bin");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    constexpr std::uint64_t k_size = std::uint64_t(1) << 30;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(k_size)), 0);
    close(fd);
    ChildResult r = runTool({"cat", path}, -1, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outputBytes, k_size);
    EXPECT_LT(r.maxResidentKiB, k_toolResidentLimitKiB);
}

// ---------------------------------------------------------------------------
// Deep markup

class DeepMarkup : public EngineFixture {};

TEST_F(DeepMarkup, HundredThousandNestedElementsLoadAndClose)
{
    std::string markup;
    for (int k = 0; k < 100000; ++k)
        markup += (k % 3 == 0) ? "<div>" : (k % 3 == 1) ? "<span>" : "<b>";
    markup += "deep";
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
    std::size_t lines = 0;
    EXPECT_EQ(HtmlDump_write(
                  doc, root, [](void* data, const char*, std::size_t) { ++*static_cast<std::size_t*>(data); }, &lines),
              0u);
    EXPECT_GT(lines, 2u);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
}

// ---------------------------------------------------------------------------
// Large and deep tables

// A 2,000 x 8 table with spans far past the limits, then tables nested
// 2,000 deep: the page lays out (about 74 tables nested in every build, the
// rest flat past the stack guard) in bounded memory.
TEST(ResourceBounds, LargeAndDeepTablesLayOutThroughNimboLayout)
{
    TempFolders folders;
    const std::string path = folders.path("tables.html");
    {
        std::ofstream out(path, std::ios::binary);
        out << "<html><body><table>";
        out << "<tr><td colspan=2147483647 rowspan=2147483647>spans</td><td>x</td></tr>";
        for (int r = 0; r < 2000; ++r) {
            out << "<tr>";
            for (int c = 0; c < 8; ++c)
                out << "<td>r" << r << "c" << c << "</td>";
            out << "</tr>";
        }
        out << "</table><p>after</p>";
        for (int k = 0; k < 2000; ++k)
            out << "<table><tr><td>";
        out << "deep</body></html>";
    }
    // The tool finds its fonts in the resources folder beside it.
    ::unsetenv("NIMBO_DIRECTORY_RO");
    ChildResult r = runTool({"layout", path}, -1, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.outputBytes, 2000u * 8 * 10);
    // Unlike a stream, the laid-out page stays whole: its 16,000 cells'
    // items and the document tree (and the sanitizer's shadow of them).
    EXPECT_LT(r.maxResidentKiB, 512L * 1024);
}

// A 701-byte PDF whose page content is 236 bytes behind three Flate
// filters that inflate to 2 GiB: `nimbo render` stops running the content
// at the stream data bound and says so, in bounded memory, instead of
// parsing gigabytes of it.
TEST(ResourceBounds, TripleFlateBombPageStopsAtTheStreamBound)
{
    TempFolders folders;
    ::unsetenv("NIMBO_DIRECTORY_RO");  // the tool finds its fonts beside it
    const std::string errors = folders.path("render.err");
    const std::string png = folders.path("bomb.png");
    ChildResult r =
        runTool({"render", std::string(NIMBO_PDF_TESTDATA) + "/flate-bomb.pdf", "-o", png}, -1, false, errors.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.maxResidentKiB, k_toolResidentLimitKiB);
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("larger than 256 MiB"), std::string::npos) << text.str();
}

// ---------------------------------------------------------------------------
// JPEG headers that announce a huge picture

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes with the frame header's height and width set to 65,535.
std::string announceHuge(std::string bytes)
{
    for (std::size_t k = 2; k + 9 < bytes.size(); ++k) {
        const unsigned char m = static_cast<unsigned char>(bytes[k + 1]);
        if (static_cast<unsigned char>(bytes[k]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            for (int b = 5; b <= 8; ++b)
                bytes[k + b] = '\xFF';
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

TEST(ResourceBounds, JpegAnnouncingHugePictureIsRefusedBeforeAllocating)
{
    const std::string base = NIMBO_JPEG_TESTDATA;
    const std::string progressive = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/jpeg/prog.jpg.seed").substr(2);
    for (const std::string& original :
         {readFile(base + "/text-444-q3.jpg"), readFile(base + "/sheet-420-restart.jpg"), progressive}) {
        const std::string huge = announceHuge(original);
        const auto* data = reinterpret_cast<const std::uint8_t*>(huge.data());
        // The header reader refuses the picture too (image too big).
        JpegHeaderInfo header{};
        EXPECT_EQ(JpegDecoder_readHeader(data, huge.size(), &header), JpegError_make(JpegMsg_imageTooBig));
        for (int rowMode : {0, 1}) {
            JpegDecodeOptions options;
            options.progressiveRowMode = rowMode;
            JpegImage image;
            EXPECT_EQ(JpegDecode_memory(data, huge.size(), options, &image), JpegError_make(JpegMsg_imageTooBig));
            EXPECT_EQ(image.pixels, nullptr);
            JpegImage_free(&image);
        }
    }
}

// The image manager's side of a decode: asks for the largest reduction,
// hands out one strip of rows and stops the decode after the first strip
// (should the decoder ever accept such a picture).
struct StoppingSink {
    std::vector<std::uint8_t> strip;
    unsigned width = 0, height = 0, strips = 0;

    static ErrorNumber setInfo(void* c, unsigned w, unsigned h, unsigned, unsigned, unsigned maxShift, unsigned* shift)
    {
        auto* s = static_cast<StoppingSink*>(c);
        *shift = maxShift;
        s->width = (w + (1u << maxShift) - 1) >> maxShift;
        s->height = (h + (1u << maxShift) - 1) >> maxShift;
        return 0;
    }
    static ErrorNumber begin(void*, int) { return 0; }
    static ErrorNumber getRows(void* c, unsigned, std::uint8_t** pixels, std::size_t* stride, unsigned* rows,
                               std::uint8_t** mask, std::size_t* maskStride)
    {
        auto* s = static_cast<StoppingSink*>(c);
        s->strip.assign(std::size_t(s->width) * 2 * JpegDecoder_stripRows, 0);
        *pixels = s->strip.data();
        *stride = std::size_t(s->width) * 2;
        *rows = JpegDecoder_stripRows;
        *mask = nullptr;
        *maskStride = 0;
        return 0;
    }
    static void commitRows(void*, unsigned) {}
    static ErrorNumber updated(void* c, unsigned, unsigned, unsigned, unsigned)
    {
        ++static_cast<StoppingSink*>(c)->strips;
        return Err_stopped;
    }
    static void finish(void*) {}
};

// The engine heap's requests while a guard lives: the largest and their
// sum (what the work asked for, whatever else the process holds).
std::atomic<std::size_t> g_largestRequest{0};
std::atomic<std::size_t> g_requestedBytes{0};

class HeapRequestGuard {
public:
    HeapRequestGuard()
    {
        g_largestRequest = 0;
        g_requestedBytes = 0;
        Heap_setFailHook([](std::size_t n) {
            g_requestedBytes += n;
            std::size_t seen = g_largestRequest.load();
            while (n > seen && !g_largestRequest.compare_exchange_weak(seen, n)) {
            }
            return 0;
        });
    }
    ~HeapRequestGuard() { Heap_setFailHook(nullptr); }
};

TEST(ResourceBounds, JpegImageDecoderRefusesHugePictureBeforeTheSink)
{
    const std::string base = NIMBO_JPEG_TESTDATA;
    const std::string progressive = readFile(std::string(NIMBO_FUZZ_CORPUS) + "/jpeg/prog.jpg.seed").substr(2);
    for (const std::string& original : {readFile(base + "/text-444-q3.jpg"), progressive}) {
        const std::string huge = announceHuge(original);
        for (int background : {0, 1}) {
            StoppingSink state;
            JpegDecodeSink sink{&state,
                                StoppingSink::setInfo,
                                StoppingSink::begin,
                                StoppingSink::getRows,
                                StoppingSink::commitRows,
                                StoppingSink::updated,
                                StoppingSink::finish};
            JpegDecoderInfo info;
            info.background = background;
            ErrorNumber err = 0;
            {
                HeapRequestGuard guard;
                err = JpegDecoder_decode(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size(), info,
                                         &sink);
            }
            // Refused before the sink is asked for anything.
            EXPECT_EQ(err, JpegError_make(JpegMsg_imageTooBig));
            EXPECT_EQ(state.width, 0u);
            EXPECT_EQ(state.strips, 0u);
            // Nothing of the picture's size was asked of the heap.
            EXPECT_LT(g_largestRequest.load(), std::size_t{16} << 20);
            EXPECT_LT(g_requestedBytes.load(), std::size_t{64} << 20);
        }
    }
}

}  // namespace
