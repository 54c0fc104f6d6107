// Pieces several nimbo verbs share (see verb_support.h).
#include "tools/nimbo/verb_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/dispman/dispman.h"
#include "engine/document/node.h"
#include "engine/document/load_job.h"
#include "engine/document/importer.h"
#include "engine/document/page_list.h"
#include "engine/document/doc_manager.h"
#include "engine/document/engine_events.h"
#include "engine/document/umo_event.h"
#include "engine/layout/layout.h"
#include "engine/render/view_registry.h"
#include "fonts/font_engine.h"
#include "fonts/font_map.h"
#include "image/image_manager.h"
#include "net/http/cookie.h"
#include "net/http/http_client.h"
#include "net/http/http_scheme.h"
#include "net/http/net_http.h"
#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/socket.h"
#include "platform/ui_loop.h"
#include "runtime/charset.h"
#include "runtime/rect.h"
#include "runtime/stream.h"

namespace {

// ---- Standard input as a stream ----

struct StdinStream {
    Stream base;  // first: the record is also its stream
    // Each fill writes here from the start again, so bytes of an earlier window are gone after the
    // next one.
    std::uint8_t buffer[65536];
};

// Answers the first byte read and leaves the rest as the window, or -1 at the end of input and on
// failure; only stream->error tells those two apart. The second argument is not used.
int stdinFill(Stream* stream, int)
{
    // Valid only while base stays the first member, so that both records have the same address.
    auto* s = reinterpret_cast<StdinStream*>(stream);
    // An error sticks: after a failed read later fills answer -1 without touching the descriptor
    // again.
    if (stream->error != 0)
        return -1;
    ssize_t n;
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // tried again.
    do
        n = ::read(STDIN_FILENO, s->buffer, sizeof s->buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0)
            stream->error = Err_fileRead;
        // An empty window, so that bytes of the previous fill are not taken for new ones.
        stream->cursor = stream->end = s->buffer;
        return -1;
    }
    // The returned byte counts as consumed. A read of 5 bytes returns buffer[0] and leaves the 4
    // bytes from buffer + 1 up to buffer + 5.
    stream->cursor = s->buffer + 1;
    stream->end = s->buffer + n;
    return s->buffer[0];
}

void stdinClose(Stream* stream)
{
    // Record, stream and buffer are one heap block that starts at base, so this frees all three.
    // Descriptor 0 stays open.
    Heap_free(stream);
}

}  // namespace

// ---- Errors and bad arguments ----

int NimboError_report(const char* verb, const char* what, ErrorNumber error)
{
    // The temporary string behind c_str() lives until the whole call ends, so the pointer is good
    // for the print.
    std::fprintf(stderr, "nimbo %s: %s: error %s\n", verb, what, NimboError_text(error).c_str());
    return 1;
}

int NimboArg_bad(const char* verb, const char* format, ...)
{
    std::fprintf(stderr, "nimbo %s: ", verb);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    Nimbo_printUsage(verb, stderr);
    return 2;
}

bool NimboArg_integer(const char* verb, const char* name, const char* text, long long min, long long max,
                      long long* value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success; without this an older error
    // would reject a good number.
    errno = 0;
    // Base 0 lets the prefix of the text choose the base: "16" and "0x10" both give 16.
    long long number = std::strtoll(text, &end, 0);
    // strtoll skips leading blanks; a number here is its whole argument.
    bool ok = text[0] != '\0' && text[0] != ' ' && text[0] != '\t' && end != text && *end == '\0' && errno == 0 &&
              number >= min && number <= max;
    // "5k" fails because end stops at the 'k', an empty text by its first character, and a number
    // too big for long long by errno. *value is written only on success.
    if (!ok) {
        std::fprintf(stderr, "nimbo %s: %s '%s' is not a whole number from %lld to %lld\n", verb, name, text, min,
                     max);
        return false;
    }
    *value = number;
    return true;
}

// ---- Text ----

std::u16string NimboText_toUtf16(const char* text)
{
    // The length is taken only of a text that is there; null goes on with length 0 and comes back
    // as "".
    return NimboText_toUtf16(text, text != nullptr ? std::strlen(text) : 0);
}

std::u16string NimboText_toUtf16(const char* text, std::size_t length)
{
    std::u16string out;
    if (text == nullptr || length == 0)
        return out;
    // A UTF-8 byte gives at most one UTF-16 unit.
    out.resize(length);
    std::size_t consumed = 0, produced = 0;
    // Capacity and produced count bytes, not units, hence the factor here and the division below:
    // 6 bytes produced are 3 units.
    ErrorNumber err = Charset_decodeUtf8(reinterpret_cast<const std::uint8_t*>(text), length, out.data(),
                                         length * sizeof(char16_t), &consumed, &produced);
    out.resize(produced / sizeof(char16_t));
    if (err != 0 && consumed < length)  // a sequence cut by the end
        out += u'\uFFFD';
    return out;
}

std::string NimboText_toUtf8(const char16_t* text)
{
    return NimboText_toUtf8(text, text != nullptr ? std::char_traits<char16_t>::length(text) : 0);
}

std::string NimboText_toUtf8(const char16_t* text, std::size_t units)
{
    std::string out;
    NimboText_appendUtf8(text, units, &out);
    return out;
}

void NimboText_appendUtf8(const char16_t* text, std::size_t units, std::string* out)
{
    if (text == nullptr || units == 0)
        return;
    // What out already holds stays in front; the conversion writes behind it, from data() + had.
    const std::size_t had = out->size();
    // A unit gives at most three bytes (a pair, two units, gives four).
    out->resize(had + units * 3 + 3);
    std::size_t consumed = 0, produced = 0;
    // Starts at 0 on each call, so nothing carries over between calls: a surrogate pair has to
    // arrive whole in one call to become one character.
    std::uint32_t state = 0;
    ErrorNumber err = Charset_utf16ToUtf8(reinterpret_cast<const std::uint8_t*>(text), units * sizeof(char16_t),
                                          out->data() + had, units * 3 + 3, &consumed, &produced, &state, nullptr);
    // Cuts off the unused room. With 10 bytes before and 4 ASCII units, out grows to 25 bytes and
    // ends at 14.
    out->resize(had + produced);
    if (err != 0 && consumed < units * sizeof(char16_t))  // a high surrogate as the last unit
        *out += "\xEF\xBF\xBD";
}

// ---- Inputs ----

bool NimboArg_isPlainPath(const char* text)
{
    // Tested before any colon is looked for, so "./a:b" is a path.
    if (text[0] == '/' || text[0] == '.')
        return true;
    const char* colon = std::strchr(text, ':');
    const char* slash = std::strchr(text, '/');
    return colon == nullptr || (slash != nullptr && slash < colon);
}

ErrorNumber NimboArg_toUrl(const char* arg, Url** out)
{
    *out = nullptr;
    if (NimboArg_isPlainPath(arg))
        return Url_fromSystemPath(arg, out);
    char16_t* text = PalFile_nameToUtf16(arg, std::strlen(arg));
    *out = text != nullptr ? Url_create(text) : nullptr;
    // The UTF-16 copy is needed only for Url_create and is freed here whether or not a URL came of
    // it.
    Heap_free(text);
    // Url_create gives no error code, so a null from it is reported as lack of memory.
    return *out != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
}

ErrorNumber NimboInput_open(EngineContext* ctx, const char* arg, Stream** out)
{
    *out = nullptr;
    if (std::strcmp(arg, "-") == 0) {
        // The zeroed block matters: stdinFill refuses to read unless stream->error starts at 0.
        auto* s = static_cast<StdinStream*>(Heap_calloc(1, sizeof(StdinStream)));
        if (s == nullptr)
            return Err_outOfMemory;
        s->base.fill = stdinFill;
        s->base.close = stdinClose;
        // Cursor equal to end means nothing is buffered, so the first bytes have to come through
        // stdinFill.
        s->base.cursor = s->base.end = s->buffer;
        *out = &s->base;
        return 0;
    }
    Url* url = nullptr;
    ErrorNumber err = NimboArg_toUrl(arg, &url);
    VfsHandle* handle = nullptr;
    if (err == 0)
        err = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
    // The URL serves only the open and is destroyed whether that worked or not; it is still null
    // when NimboArg_toUrl failed.
    Url_destroy(url);
    if (err == 0)
        err = Stream_openVfs(handle, out, 0, 1);
    return err;
}

int NimboInput_reportOpen(const char* verb, const char* arg, ErrorNumber error)
{
    std::string what = std::string("cannot open ") + arg;
    struct stat info;
    // "-" would pass as a plain path but names no file, and a URL is nothing stat could look up;
    // both get only the error in words.
    if (std::strcmp(arg, "-") != 0 && NimboArg_isPlainPath(arg)) {
        // The folder test comes before access because a folder may well be readable and would
        // otherwise go without a finding. A missing a.txt gives "cannot open a.txt: no such file
        // or folder", then the error.
        if (::stat(arg, &info) != 0)
            what += errno == ENOENT || errno == ENOTDIR ? ": no such file or folder"
                    : errno == EACCES                  ? ": permission denied"
                                                       : "";
        else if (S_ISDIR(info.st_mode))
            what += ": it is a folder";
        else if (::access(arg, R_OK) != 0)
            what += ": permission denied";
    }
    return NimboError_report(verb, what.c_str(), error);
}

int NimboInput_reportLoad(const char* verb, const char* arg, ErrorNumber error)
{
    // A load can end with the stream layer's own open errors, as NimboDocument_loadInto passes
    // them on unchanged; these get the file system's finding as well.
    if (error == Err_vfsCannotOpen || error == Err_vfsOutsideRoot || error == Err_vfsUnknownHost ||
        error == Err_vfsNoScheme || error == Err_httpNoHost)
        return NimboInput_reportOpen(verb, arg, error);
    return NimboError_report(verb, (std::string("loading ") + arg).c_str(), error);
}

int NimboInput_open(EngineContext* ctx, const char* verb, const char* arg, std::uint32_t flags, std::string* piped,
                    VfsHandle** out)
{
    *out = nullptr;
    ErrorNumber err = 0;
    if (std::strcmp(arg, "-") == 0) {
        // NimboInput_readAll has already written its report, so a second one here would repeat the
        // failure.
        if (NimboInput_readAll(ctx, verb, arg, piped) != 0)
            return 1;
        err = Vfs_openMemory(piped->data(), piped->size(), 0, flags, out, nullptr, ctx);
    } else {
        Url* url = nullptr;
        err = NimboArg_toUrl(arg, &url);
        if (err == 0)
            err = Vfs_open(url, flags, out, nullptr, ctx);
        Url_destroy(url);
    }
    return err != 0 ? NimboInput_reportOpen(verb, arg, err) : 0;
}

int NimboInput_readWindows(EngineContext* ctx, const char* verb, const char* arg, NimboWindowFn take, void* data)
{
    ErrorNumber err = 0;
    if (std::strcmp(arg, "-") == 0) {
        Stream* input = nullptr;
        if ((err = NimboInput_open(ctx, arg, &input)) != 0)
            return NimboInput_reportOpen(verb, arg, err);
        while (Stream_refill(input, 0) > 0) {
            take(data, input->cursor, static_cast<std::size_t>(input->end - input->cursor));
            // take was given the whole window, so all of it is marked as used before the next
            // refill.
            input->cursor = input->end;
        }
        // The error is fetched before the close, because stdinClose frees the record that holds
        // it.
        err = Stream_takeError(input);
        Stream_close(input);
        return err != 0 ? NimboError_report(verb, "reading standard input", err) : 0;
    }
    // A URL or path, read window by window through its scheme, which tells
    // the status of an HTTP answer once the body is read.
    Url* url = nullptr;
    VfsHandle* handle = nullptr;
    if ((err = NimboArg_toUrl(arg, &url)) == 0)
        err = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
    Url_destroy(url);
    if (err != 0)
        return NimboInput_reportOpen(verb, arg, err);
    // Each round borrows a window, hands it to take and gives it back; an empty window is the end
    // of the input. take must use or copy the bytes before it returns.
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        if ((err = Vfs_read(handle, Vfs_maxWindow, &window, &length)) != 0)
            break;
        if (length != 0)
            take(data, window, length);
        err = Vfs_consume(handle, length);  // every window goes back, the empty one too
        if (length == 0 || err != 0)
            break;
    }
    // The request is reached through the handle, so its status is copied out before Vfs_close.
    // Without an HTTP request the status is -1, which passes the test for 400 below.
    const HttpRequest* request = HttpScheme_request(handle);
    const int status = request != nullptr ? request->status : -1;
    const ErrorNumber closed = Vfs_close(handle);
    // The first failure wins: an error of the close is reported only when the reading itself went
    // well.
    if (err == 0)
        err = closed;
    if (err != 0)
        return NimboError_report(verb, (std::string("reading ") + arg).c_str(), err);
    // A server's error page is not the input asked for.
    if (status >= 400) {
        // take has received the body of the error page by now; the return value is what tells the
        // caller not to use it.
        std::fprintf(stderr, "nimbo %s: cannot open %s: the server answered with status %d\n", verb, arg, status);
        return 1;
    }
    return 0;
}

int NimboInput_readAll(EngineContext* ctx, const char* verb, const char* arg, std::string* bytes)
{
    // Text from an earlier use would otherwise stand before the input. After a failure bytes may
    // hold the part read so far.
    bytes->clear();
    // The lambda captures nothing, so it converts to the plain function pointer NimboWindowFn; the
    // string reaches it through data.
    return NimboInput_readWindows(
        ctx, verb, arg,
        [](void* data, const std::uint8_t* window, std::size_t length) {
            static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(window), length);
        },
        bytes);
}

int NimboOutput_reportWrite(const char* verb, const char* path, ErrorNumber error)
{
    std::string what = std::string("cannot write ") + path;
    // The file system's own finding: ask it again for the same file. A
    // probe that succeeds removes what it made.
    struct stat info;
    // Noted before the probe, since O_CREAT may make the file: only a file that was not there
    // before is unlinked again.
    bool existed = ::stat(path, &info) == 0;
    const char* finding = nullptr;
    if (existed && S_ISDIR(info.st_mode)) {
        finding = "it is a folder";
    } else {
        // Opened without O_TRUNC, so the probe leaves the content of an existing file as it is.
        int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            if (!existed)
                ::unlink(path);
        } else {
            switch (errno) {
            case ENOENT: {
                // The folder may be there and still refuse new files.
                std::string folder = path;
                std::size_t slash = folder.rfind('/');
                // "out.png" gives ".", "/out.png" gives "/" and "a/b/out.png" gives "a/b".
                folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
                struct stat parent;
                finding = ::stat(folder.c_str(), &parent) == 0 ? "the folder takes no new files" : "no such folder";
                break;
            }
            case ENOTDIR: finding = "a part of the path is not a folder"; break;
            case EACCES:
            case EPERM: finding = "permission denied"; break;
            case EROFS: finding = "a read-only file system"; break;
            case EISDIR: finding = "it is a folder"; break;
            case ENOSPC: finding = "no space left on the device"; break;
            default: finding = std::strerror(errno); break;
            }
        }
    }
    // Still null when the probe could open the file; the report then has only the error in words.
    if (finding != nullptr)
        what += std::string(": ") + finding;
    return NimboError_report(verb, what.c_str(), error);
}

ErrorNumber NimboStreams_startFiles(EngineContext* ctx)
{
    // A failure ends the start at that step; what came before stays in ctx for NimboStreams_stop.
    ERR_TRY(Pal_init(ctx));
    if ((ctx->config = PalConfig_open(ctx, u"Torvex Browser")) == nullptr)
        return Err_outOfMemory;
    return Vfs_init(ctx);
}

ErrorNumber NimboStreams_start(EngineContext* ctx)
{
    // The user's settings (proxies, connection buffer size, navigator mode)
    // apply as they do in the browser.
    ERR_TRY(NimboStreams_startFiles(ctx));
    ERR_TRY(PalSocket_startup(ctx));
    ERR_TRY(NetHttp_registerSchemes(ctx));
    ERR_TRY(NetHttp_start(ctx));
    ERR_TRY(Navigator_init(ctx));
    return CookieJar_init(ctx);
}

void NimboStreams_stop(EngineContext* ctx)
{
    // Begins with what NimboStreams_start made last and ends with the platform, which everything
    // else was started on. After NimboStreams_startFiles alone the cookie, navigator and network
    // calls run too, so they have to accept parts that were not started.
    CookieJar_final(ctx);
    Navigator_final(ctx);
    NetHttp_stop(ctx);
    Vfs_final(ctx);
    PalSocket_cleanup(ctx);
    PalConfig_close(ctx, ctx->config);
    // The settings are closed, so ctx must not keep pointing at them.
    ctx->config = nullptr;
    Pal_final(ctx);
}

void NimboArg_writeLine(void*, const char* line, std::size_t length)
{
    // Written by length, so the line needs no terminating zero.
    std::fwrite(line, 1, length, stdout);
    std::fputc('\n', stdout);
}

// ---- Pictures ----


// ---- Engine ----

ErrorNumber NimboEngine_start(const char* verb, EngineContext** ctx, UiLoop** loop)
{
    *ctx = Engine_createContext();
    *loop = nullptr;
    // The loop is tried only with a context in hand, and a failure of either is reported as lack
    // of memory.
    if (*ctx == nullptr || UiLoop_create(*ctx, loop) != 0) {
        NimboError_report(verb, "starting the engine", Err_outOfMemory);
        Engine_freeContext(*ctx);
        *ctx = nullptr;
        return Err_outOfMemory;
    }
    EngineOptions options{0, 0};
    // Every image decoder built so far, as the application registers them.
    EngineStart start{*loop, &options, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
    ErrorNumber err = Engine_start(*ctx, &start);
    // The fonts are scanned only in a started engine. The scan's error replaces err, so the second
    // branch is left for a failure of Engine_start itself, and each has its own message.
    if (err == 0 && (err = NimboFonts_scanSystem(*ctx)) != 0) {
        NimboError_report(verb, "scanning the system font folders", err);
        NimboEngine_stop(*ctx, *loop);
        *ctx = nullptr;
        *loop = nullptr;
    } else if (err != 0) {
        NimboError_report(verb, "starting the engine", err);
        NimboEngine_stop(*ctx, *loop);
        *ctx = nullptr;
        *loop = nullptr;
    }
    return err;
}

void NimboEngine_stop(EngineContext* ctx, UiLoop* loop)
{
    // The engine goes first, while the context and the loop it was started with still exist.
    Engine_destroy(ctx);
    Engine_freeContext(ctx);
    UiLoop_destroy(loop);
}

ErrorNumber NimboDocument_loadInto(EngineContext* ctx, const char* target, Umo_Document* document, Umo_Node* root)
{
    Url* url = nullptr;
    ErrorNumber err = NimboArg_toUrl(target, &url);
    VfsHandle* stream = nullptr;
    if (err == Err_none)
        err = Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx);
    Url_destroy(url);
    if (err != Err_none)
        return err;
    const char16_t* mimeType = nullptr;
    Importer* importer = nullptr;
    err = Importer_choose(ctx, stream, &mimeType, &importer);
    // Until the importer's load is called the stream belongs to this function, so both early
    // returns close it.
    if (err != Err_none) {
        (void)Vfs_close(stream);
        return err;
    }
    // The document keeps its importer, as a load job records it: scripts
    // reach its serialise and parse slots (innerHTML, innerText).
    err = Umo_Document_setImporter(document, importer);
    if (err != Err_none) {
        (void)Vfs_close(stream);
        return err;
    }
    // From here on the stream is the importer's, so it is not closed here even when the load
    // fails.
    return importer->load(ctx, importer, nullptr, stream, document, root);  // closes the stream
}

ErrorNumber NimboDocument_ensureHostPage(Umo_Document* host, Umo_Node* holder, std::int32_t width,
                                         std::int32_t height)
{
    // Pages the layout made are kept, and a second call adds nothing.
    if (Umo_PageList_hasPages(host))
        return Err_none;
    // The top edge lies at 0 and y falls towards the bottom, so a page 600 high reaches from 0
    // down to -600.
    Rect rect{0, -height, width, 0};
    Umo_Page* page = Umo_Page_create(host, 0, 0, &rect);
    Umo_Page* view = Umo_Page_create(host, 0, 0, &rect);
    // One of the two may have been made, so both are given back.
    if (page == nullptr || view == nullptr) {
        (void)Umo_Page_freeList(page);
        (void)Umo_Page_freeList(view);
        return Err_outOfMemory;
    }
    page->background = 0xFFFFFFFFu;
    view->kind = Umo_Page_embeddedView;
    view->items = holder;
    // Order matters: the white record comes first and the holder's record after it, so the view
    // lies over the background.
    page->next = view;
    return Umo_PageList_put(host, 0, 0, 0, page, 0, 0);
}

ErrorNumber NimboShownPage_create(EngineContext* ctx, Umo_Document* document, std::int32_t page,
                                  std::int32_t subIndex, const Rect& pageRect, std::int32_t width,
                                  std::int32_t height, std::uint32_t dpi, const char* out, NimboShownPage* shown,
                                  const char** step)
{
    *step = "making the view";
    // *step is set before each stage, so whichever call returns early leaves the right name
    // behind.
    ERR_TRY(PngView_create(ctx, width, height, dpi, out, &shown->view));
    *step = "making the display";
    ERR_TRY(Dispman_createDisplay(ctx, &shown->display, shown->view, nullptr, 0xFFFFFFFFu, nullptr));
    *step = "showing the document";
    Dispman_getDisplayDocument(shown->display, &shown->host, &shown->hostRoot);
    // The negated offsets move the page's top-left corner to the origin: with x0 = 100 and y1 =
    // -50 the page shifts by -100 and +50.
    ERR_TRY(Umo_Node_createSubDocument(shown->host, shown->hostRoot, Umo_Insert_lastChild, &shown->holder, document,
                                       0x10000, 0, 0, 0x10000, -pageRect.x0, -pageRect.y1, page, subIndex));
    // Pixels become 1/65536 inch: 960 pixels at 96 dpi are 10 inches, 655360. The shift is done in
    // 64 bits because 32768 pixels or more would overflow 32. dpi must not be 0.
    const auto w = static_cast<std::int32_t>((static_cast<std::int64_t>(width) << 16) / dpi);
    const auto h = static_cast<std::int32_t>((static_cast<std::int64_t>(height) << 16) / dpi);
    // The screen size waits for a layout pass of the host; a pass still
    // running is no failure.
    const ErrorNumber sizeErr = Dispman_setScreenSize(ctx, shown->host, w, h);
    if (sizeErr != Err_none && sizeErr != Err_wait)
        return sizeErr;
    return NimboDocument_ensureHostPage(shown->host, shown->holder, w, h);
}

ErrorNumber NimboShownPage_draw(EngineContext* ctx, NimboShownPage* shown)
{
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(shown->display)};
    // The display to repaint is passed as the single entry of area, which the count 1 matches.
    ERR_TRY(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area));
    ERR_TRY(Dispman_waitIdle(ctx, 60000));
    // Asked only after the wait has succeeded, since a write error of a drawing still under way
    // would be missed.
    return PngView_lastError(shown->view);
}

void NimboShownPage_free(EngineContext* ctx, NimboShownPage* shown)
{
    // Also serves a NimboShownPage_create that stopped early, when holder may still be null. The
    // holder goes while the display's host document is there, and the view goes last because the
    // display draws on it.
    if (shown->holder != nullptr)
        Umo_Node_release(shown->host, shown->holder);
    shown->holder = nullptr;
    // host and hostRoot came from this display and are not reset, so they must not be used
    // afterwards.
    Dispman_destroyDisplay(ctx, &shown->display);
    View_destroy(shown->view);
    shown->view = nullptr;
}
