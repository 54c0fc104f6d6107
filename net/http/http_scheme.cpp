// The Http scheme record: http and https URLs as streams of the stream layer,
// read in windows over one HttpRequest per handle, with seeking, header
// facts for control queries and the links of a page as directory entries.
#include <cstring>

#include "net/http/http_client.h"
#include "net/http/http_scheme.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// State of one open handle. The first held bytes of buffer have been fetched but not consumed, so
// the request's own position runs ahead of the caller's by held. Control and header answers point
// into this struct, so they last no longer than the handle.
struct HttpHandle {
    HttpRequest* request;
    std::uint8_t* buffer;
    std::size_t capacity;
    std::size_t held;
    int factsParsed;
    std::uint64_t size;
    char16_t* mimeType;
    char16_t* charset;
    char16_t* fileName;
    std::int64_t lastModified;
    // Low 32 bits of lastModified, stored here because the control answer is a pointer to a word.
    std::uint32_t lastModifiedWord;
    char* entityTag;
    char* headerText;  // the last header query's value
    std::uint32_t certStatus;
    std::uint32_t statusWord;  // the answer's status (control 16)
    HttpCertSummary* certSummary;
    std::size_t linkScan;  // bytes of the buffer already scanned; 0 none
    int linkScanSet;
    VfsDataCallback callback;
    void* callbackData;
    // Running totals for announce: bytes the callback was told to expect, bytes it was told were
    // asked for, and bytes asked for but not yet reported to it.
    std::int64_t announced;
    std::int64_t asked;
    std::int64_t pending;
    char16_t* linkText;
};

HttpHandle* stateOf(VfsHandle* handle)
{
    return static_cast<HttpHandle*>(handle->state);
}

// Frees the request and every block the handle owns; pointers given out by control, header and
// directory queries die here.
void freeState(HttpHandle* h)
{
    Heap_free(h->mimeType);
    Heap_free(h->charset);
    Heap_free(h->fileName);
    Heap_free(h->entityTag);
    Heap_free(h->headerText);
    Heap_free(h->certSummary);
    Heap_free(h->buffer);
    Heap_free(h->linkText);
    HttpRequest_destroy(h->request);
    Heap_free(h);
}

// Shared by both opens. The URL comes from the handle, and handle->state is set only once the
// request exists, so after a failure there is nothing for close to free.
ErrorNumber openWith(VfsHandle* handle, std::uint32_t flags, std::uint32_t* effective, EngineContext* ctx,
                     bool conditional, std::int64_t since, const char* tag, std::uint32_t* modified)
{
    auto* h = static_cast<HttpHandle*>(Heap_calloc(1, sizeof(HttpHandle)));
    if (h == nullptr)
        return Err_outOfMemory;
    h->lastModified = -1;
    std::uint32_t info = 0;
    // The two paths let different flag bits through: 17 keeps bits 0 and 4, while 159 keeps bits 0
    // to 4 and bit 7.
    ErrorNumber err = conditional ? HttpRequest_createConditional(&h->request, &handle->url, flags & 17, &info, ctx,
                                                                  since, tag, modified)
                                  : HttpRequest_create(&handle->url, flags & 159, &info, ctx, &h->request);
    if (err != 0) {
        Heap_free(h);
        return err;
    }
    handle->state = h;
    if (effective != nullptr)
        *effective = info;
    return Err_none;
}

ErrorNumber httpOpen(VfsHandle* handle, const Url*, std::uint32_t flags, std::uint32_t* effective, EngineContext* ctx)
{
    return openWith(handle, flags, effective, ctx, false, -1, nullptr, nullptr);
}

// Slot 19: (If-Modified-Since time, If-None-Match tag, out modified word).
ErrorNumber httpOpenConditional(VfsHandle* handle, const Url*, std::uint32_t flags, std::uint32_t* effective,
                                EngineContext* ctx, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c)
{
    // The time goes through intptr_t so that its sign survives where pointers are 32 bits wide: -1
    // stays -1 instead of becoming 4294967295.
    return openWith(handle, flags, effective, ctx, true, static_cast<std::int64_t>(static_cast<std::intptr_t>(a)),
                    reinterpret_cast<const char*>(b), reinterpret_cast<std::uint32_t*>(c));
}

// Frees everything even when a window is still out, and reports that misuse afterwards. Clearing
// the state first makes a second close skip the freeing.
ErrorNumber httpClose(VfsHandle* handle)
{
    HttpHandle* h = stateOf(handle);
    handle->state = nullptr;
    if (h != nullptr)
        freeState(h);
    return (handle->flags & VfsOpen_windowOut) != 0 ? Err_vfsWindowOut : Err_none;
}

// Tells the data callback about n bytes about to be read.
ErrorNumber announce(HttpHandle* h, std::size_t n)
{
    // Without a callback this keeps adding up, so one installed later hears of the earlier
    // requests in its first call.
    h->pending += static_cast<std::int64_t>(n);
    std::int64_t end = h->request->contentEnd;
    // The whole known remainder is announced once, then 0. With contentEnd 1000 and reads of 256,
    // the callback gets (256, 1000), then (256, 0). With an unknown end of -1, the test below
    // raises expected to the bytes asked for, giving (256, 256) each time.
    std::int64_t expected = end >= 0 && end > h->announced ? end - h->announced : 0;
    if (h->asked + h->pending > h->announced + expected)
        expected = h->asked - h->announced + h->pending;
    if (h->callback == nullptr)
        return Err_none;
    ERR_TRY(h->callback(h->callbackData, static_cast<std::uint64_t>(h->pending), static_cast<std::uint64_t>(expected)));
    h->announced += expected;
    h->asked += h->pending;
    h->pending = 0;
    return Err_none;
}

// Returns up to maximum bytes from the front of the buffer, fetching just what is missing: with
// 100 held and a maximum of 256, it asks for 156. The window points into the buffer, so no other
// read, write, tell or seek is accepted until it is given back.
ErrorNumber httpRead(VfsHandle* handle, std::size_t maximum, const std::uint8_t** window, std::size_t* length)
{
    *window = nullptr;
    *length = 0;
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    HttpHandle* h = stateOf(handle);
    if (h->capacity < maximum) {
        auto* grown = static_cast<std::uint8_t*>(Heap_alloc(maximum > 0 ? maximum : 1));
        if (grown == nullptr)
            return Err_outOfMemory;
        if (h->held > 0)
            std::memcpy(grown, h->buffer, h->held);
        Heap_free(h->buffer);
        h->buffer = grown;
        h->capacity = maximum;
    }
    if (h->held < maximum) {
        // A callback error ends the read here, before anything is fetched.
        ERR_TRY(announce(h, maximum - h->held));
        std::size_t count = maximum - h->held;
        ErrorNumber err = HttpRequest_read(h->request, h->buffer + h->held, &count);
        // Added before the error test, so bytes that arrived ahead of a failure stay held for the
        // next read. HttpRequest_read must therefore set count on failure too.
        h->held += count;
        if (err != 0)
            return err;
    }
    handle->flags |= VfsOpen_windowOut;
    *window = h->buffer;
    *length = h->held < maximum ? h->held : maximum;
    return Err_none;
}

// Gives the window back and slides the remaining bytes to the front. A count of 0 drops nothing,
// so the next read shows the same bytes again.
ErrorNumber httpConsume(VfsHandle* handle, std::size_t count)
{
    if ((handle->flags & VfsOpen_windowOut) == 0)
        return Err_vfsNoWindow;
    HttpHandle* h = stateOf(handle);
    if (count > h->held)
        count = h->held;
    std::memmove(h->buffer, h->buffer + count, h->held - count);
    h->held -= count;
    handle->flags &= ~static_cast<std::uint32_t>(VfsOpen_windowOut);
    return Err_none;
}

ErrorNumber httpWrite(VfsHandle* handle, std::size_t maximum, std::uint8_t** window, std::size_t* room)
{
    *window = nullptr;
    *room = 0;
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    HttpHandle* h = stateOf(handle);
    // Allocated before the old buffer is freed, so running out of memory leaves the held bytes
    // intact.
    auto* block = static_cast<std::uint8_t*>(Heap_alloc(maximum > 0 ? maximum : 1));
    if (block == nullptr)
        return Err_outOfMemory;
    Heap_free(h->buffer);
    h->buffer = block;
    h->capacity = maximum;
    h->held = 0;
    handle->flags |= VfsOpen_windowOut;
    *window = block;
    *room = maximum;
    return Err_none;
}

ErrorNumber httpCommit(VfsHandle* handle, std::size_t)
{
    if ((handle->flags & VfsOpen_windowOut) == 0)
        return Err_vfsNoWindow;
    // The window is returned even though the write is refused, so the handle stays usable.
    handle->flags &= ~static_cast<std::uint32_t>(VfsOpen_windowOut);
    // Request bodies travel only as a URL's post data.
    return Err_vfsWrongMode;
}

// The caller's position is the request's less the bytes still held: after fetching 256 and
// consuming 100, 156 are held and the answer is 100.
ErrorNumber httpTell(VfsHandle* handle, std::uint64_t* position)
{
    *position = 0;
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    HttpHandle* h = stateOf(handle);
    *position = HttpRequest_tell(h->request) - h->held;
    return Err_none;
}

ErrorNumber httpSeek(VfsHandle* handle, std::uint32_t low, std::uint32_t high)
{
    if (handle->flags & VfsOpen_windowOut)
        return Err_vfsWindowOut;
    HttpHandle* h = stateOf(handle);
    std::uint64_t position = (static_cast<std::uint64_t>(high) << 32) | low;
    std::uint64_t here = HttpRequest_tell(h->request) - h->held;
    if (position == here)
        return Err_none;
    // A short forward seek is served from the buffer. At position 100 with 156 bytes held, seeking
    // to 150 drops 50 and keeps 106. Seeking back, or to 256 and beyond, goes to the request.
    if (position > here && position - here < h->held) {
        std::size_t drop = static_cast<std::size_t>(position - here);
        std::memmove(h->buffer, h->buffer + drop, h->held - drop);
        h->held -= drop;
        return Err_none;
    }
    HttpRequest_seek(h->request, position);
    // The held bytes belong to the old position; keeping them would make tell and read wrong after
    // the seek.
    Heap_free(h->buffer);
    h->buffer = nullptr;
    h->capacity = h->held = 0;
    return Err_none;
}

// Parses the response headers into the handle once. The flag is set only on success, so a failed
// parse is tried again by the next query.
ErrorNumber parseFacts(HttpHandle* h)
{
    if (h->factsParsed)
        return Err_none;
    ERR_TRY(HttpResponse_parseHeaders(h->request, &h->size, &h->mimeType, &h->charset, &h->fileName,
                                      &h->lastModified, &h->entityTag));
    h->lastModifiedWord = static_cast<std::uint32_t>(h->lastModified);
    h->factsParsed = 1;
    return Err_none;
}

// Answers point at fields of the handle instead of carrying copies, which is why even the status
// is first stored there.
ErrorNumber httpControl(VfsHandle* handle, std::uint32_t code, VfsAnswer* answer)
{
    HttpHandle* h = stateOf(handle);
    if (code == VfsControl_secure || code == VfsControl_certificate) {
        ERR_TRY(parseFacts(h));
        ERR_TRY(HttpRequest_certificateInfo(h->request, &h->certStatus, &h->certSummary));
        if (code == VfsControl_secure)
            answer->word = &h->certStatus;
        else
            answer->pointer = h->certSummary;
        return Err_none;
    }
    // Unknown codes are turned away before any headers are parsed. It also means the default case
    // of the second switch can only be the file name.
    switch (code) {
    case VfsControl_size:
    case VfsControl_mimeType:
    case VfsControl_charset:
    case VfsControl_modified:
    case VfsControl_entityTag:
    case VfsControl_fileName:
    case VfsControl_status:
        break;
    default:
        return Err_vfsBadControl;
    }
    ERR_TRY(parseFacts(h));
    switch (code) {
    case VfsControl_status:
        h->statusWord = h->request->status > 0 ? static_cast<std::uint32_t>(h->request->status) : 0;
        answer->word = &h->statusWord;
        return Err_none;
    case VfsControl_size:
        answer->size = &h->size;
        return Err_none;
    case VfsControl_mimeType:
        answer->text = h->mimeType;
        return Err_none;
    case VfsControl_charset:
        answer->text = h->charset;
        return Err_none;
    case VfsControl_modified:
        answer->word = &h->lastModifiedWord;
        return Err_none;
    case VfsControl_entityTag:
        // The tag is 8-bit text; the answer carries it as it is.
        answer->pointer = h->entityTag;
        return Err_none;
    default:
        answer->text = h->fileName;
        return Err_none;
    }
}

ErrorNumber httpSetOption(VfsHandle* handle, std::uint32_t code, std::uintptr_t value)
{
    return HttpRequest_setOption(stateOf(handle)->request, code, value);
}

ErrorNumber httpHeader(VfsHandle* handle, const char* name, const char** value)
{
    // The value is the handle's until the next header query.
    HttpHandle* h = stateOf(handle);
    char* text = nullptr;
    ERR_TRY(HttpResponse_getHeader(h->request, name, &text));
    // The old value is freed only after the new lookup succeeds, so a failed query leaves the
    // previous answer valid.
    Heap_free(h->headerText);
    h->headerText = text;
    *value = text;
    return Err_none;
}

ErrorNumber httpDataCallback(VfsHandle* handle, VfsDataCallback function, void* data)
{
    HttpHandle* h = stateOf(handle);
    h->callback = function;
    h->callbackData = data;
    return Err_none;
}

// Searches a byte range that needs no terminating zero; a needle longer than the range gives null.
const char* findBytes(const char* from, const char* end, const char* needle)
{
    std::size_t n = std::strlen(needle);
    for (const char* p = from; p + n <= end; p++)
        if (std::memcmp(p, needle, n) == 0)
            return p;
    return nullptr;
}

// The next link of a page ("<a href="..."> or the upper-case form); links
// starting with "?" are skipped.
ErrorNumber httpReadDir(VfsHandle* handle, const char16_t** name)
{
    *name = nullptr;
    HttpHandle* h = stateOf(handle);
    Heap_free(h->linkText);
    h->linkText = nullptr;
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        if (h->held > 0) {
            // Drops what the previous pass finished with. With no scan mark, all the held bytes
            // go.
            std::size_t drop = h->linkScanSet ? h->linkScan : h->held;
            if (drop > h->held)
                drop = h->held;
            std::memmove(h->buffer, h->buffer + drop, h->held - drop);
            h->held -= drop;
        }
        ErrorNumber err = httpRead(handle, 256, &window, &length);
        // The scan does its own consuming through linkScan, so the window is handed back at once.
        handle->flags &= ~static_cast<std::uint32_t>(VfsOpen_windowOut);
        // The end of the page is a null name with no error.
        if (err != 0 || length == 0) {
            h->linkScanSet = 0;
            return err;
        }
        const char* text = reinterpret_cast<const char*>(window);
        const char* end = text + length;
        const char* tag = findBytes(text, end, "<A HREF=\"");
        if (tag == nullptr)
            tag = findBytes(text, end, "<a href=\"");
        if (tag == nullptr) {
            // Moving on by half a window keeps a tag cut by its end: one starting at 250 of 256
            // sits at 122 next time. Rounding up makes a last single byte count as scanned, where
            // 1 / 2 = 0 would loop forever.
            h->linkScan = (length + 1) / 2;
            h->linkScanSet = 1;
            continue;
        }
        const char* close = findBytes(tag + 9, end, "\">");
        if (close != nullptr && tag[9] != '?') {
            // The tag is 9 bytes long. For <a href="a.html"> at offset 10, the address starts at
            // 19 and close is at 25, so n is 6 and the next scan starts at 27.
            std::size_t n = static_cast<std::size_t>(close - (tag + 9));
            h->linkText = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
            if (h->linkText == nullptr)
                return Err_outOfMemory;
            // Each byte becomes one char16_t; the unsigned cast keeps bytes from 0x80 up from
            // being sign-extended.
            for (std::size_t i = 0; i < n; i++)
                h->linkText[i] = static_cast<unsigned char>(tag[9 + i]);
            h->linkText[n] = 0;
            h->linkScan = static_cast<std::size_t>(close + 2 - text);
            h->linkScanSet = 1;
            *name = h->linkText;
            return Err_none;
        }
        // A link cut by the window's end is moved to the front and tried again with a full window.
        // If it is already at the front, its address is too long for 256 bytes, so the scan steps
        // past the tag, as it does for "?" links.
        if (close == nullptr && tag != text)
            h->linkScan = static_cast<std::size_t>(tag - text);
        else
            h->linkScan = static_cast<std::size_t>(tag + 9 - text);
        h->linkScanSet = 1;
    }
}

constexpr VfsScheme k_httpScheme = {
    .name = "Http",
    .flags = 1,
    .open = httpOpen,
    .close = httpClose,
    .read = httpRead,
    .consume = httpConsume,
    .write = httpWrite,
    .commit = httpCommit,
    .readDir = httpReadDir,
    .tell = httpTell,
    .seek = httpSeek,
    .control = httpControl,
    .setOption = httpSetOption,
    .header = httpHeader,
    .openWithData = httpOpenConditional,
    .dataCallback = httpDataCallback,
};

}  // namespace

const VfsScheme* HttpScheme_record()
{
    return &k_httpScheme;
}

// Gives other code the request behind a handle, still owned by that handle. The scheme index is
// checked first because another scheme's state is not an HttpHandle and must not be cast to one.
HttpRequest* HttpScheme_request(VfsHandle* handle)
{
    if (handle == nullptr || handle->schemeIndex != VfsScheme_http || handle->state == nullptr)
        return nullptr;
    return stateOf(handle)->request;
}
