// HTTP requests: the request record made from a URL, its preparation (post
// data, server, target, proxy) and the request text that is sent.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "net/http/http_auth.h"
#include "net/http/http_client.h"
#include "net/http/navigator.h"
#include "net/http/net_http.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/lang.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/socket.h"
#include "runtime/charset.h"
#include "runtime/date.h"
#include "runtime/inflate.h"
#include "runtime/str.h"
#include "runtime/ustr.h"

namespace {

// A growing byte buffer for the request text.
struct TextBuffer {
    // Heap block owned by the buffer until release() hands it out; it stays null until the first
    // non-empty append.
    char* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    // Sticky: once growth fails, later appends do nothing, so writeRequest can chain dozens of
    // appends and test this once at the end.
    bool failed = false;

    ~TextBuffer() { Heap_free(data); }

    void append(const void* bytes, std::size_t n)
    {
        if (failed || n == 0)
            return;
        // The extra byte is room for the terminating NUL. Capacity starts at 512 and doubles,
        // unless one append needs more: with 500 bytes held and 1000 coming, doubling gives 1024,
        // which is below 1501, so 1501 is taken.
        if (length + n + 1 > capacity) {
            std::size_t want = capacity == 0 ? 512 : capacity * 2;
            if (want < length + n + 1)
                want = length + n + 1;
            auto* grown = static_cast<char*>(Heap_realloc(data, want));
            if (grown == nullptr) {
                // A failed realloc leaves the old block valid, and data still points to it, so the
                // destructor can free it.
                failed = true;
                return;
            }
            data = grown;
            capacity = want;
        }
        std::memcpy(data + length, bytes, n);
        length += n;
        // The NUL is not counted in length. It lets the text be read as a C string, which
        // HttpRequest_encodeTarget relies on for its result.
        data[length] = 0;
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    // Passes ownership to the caller, who frees the text with Heap_free. Clearing data keeps the
    // destructor from freeing the same block; the result is null when nothing was appended.
    char* release()
    {
        char* d = data;
        data = nullptr;
        return d;
    }
};

// A string setting of section "Core" as Latin-1 text; null when unset, not
// Latin-1 or memory fails.
char* coreSettingLatin1(EngineContext* ctx, const char16_t* name)
{
    if (ctx == nullptr || ctx->config == nullptr)
        return nullptr;
    char16_t* text = PalConfig_getString(ctx, ctx->config, u"Core", name, nullptr);
    if (text == nullptr)
        return nullptr;
    std::size_t n = UStr_len(text);
    auto* bytes = static_cast<char*>(Heap_alloc(n + 1));
    for (std::size_t i = 0; bytes != nullptr && i < n; i++) {
        // One character above 0xFF gives up the whole setting rather than sending a shortened or
        // altered value. Setting bytes to null also skips the termination below.
        if (text[i] > 0xFF) {
            Heap_free(bytes);
            bytes = nullptr;
            break;
        }
        bytes[i] = static_cast<char>(text[i]);
    }
    if (bytes != nullptr)
        bytes[n] = 0;
    Heap_free(text);
    return bytes;
}

// The pointers are cleared as well as freed because HttpRequest_prepare can run again on the same
// request and HttpRequest_destroy calls this too. With postHeaders null, writeRequest no longer
// chooses POST.
void clearPostData(HttpRequest* request)
{
    Heap_free(request->postBody);
    Heap_free(request->postHeaders);
    request->postBody = nullptr;
    request->postHeaders = nullptr;
    request->postLength = 0;
}

// Post header text is whole lines: every LF follows a CR, every CR precedes
// a LF, no NUL, and the text ends with a line end.
bool postHeadersSafe(const char* text)
{
    std::size_t n = std::strlen(text);
    // The length test comes first so that n - 2 cannot wrap around; an empty text is therefore
    // refused.
    if (n < 2 || text[n - 2] != '\r' || text[n - 1] != '\n')
        return false;
    for (std::size_t i = 0; i < n; i++) {
        // At the last character, text[i + 1] is the terminating NUL, so the look-ahead stays
        // inside the string.
        if (text[i] == '\r' && text[i + 1] != '\n')
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

// Takes user, password, host and port from the current URL and stores the texts as UTF-8.
// request->secure must already be set, since both the default port and the credential lookup
// depend on it.
ErrorNumber setServer(HttpRequest* request)
{
    Heap_free(request->user);
    Heap_free(request->password);
    Heap_free(request->host);
    // Cleared before anything can fail, so an early return leaves no freed pointers for
    // HttpRequest_destroy to free again.
    request->user = request->password = request->host = nullptr;
    char16_t* user = nullptr;
    char16_t* password = nullptr;
    char16_t* host = nullptr;
    std::uint16_t port = 0;
    ErrorNumber err = Url_getAuthority(*request->url, &user, &password, &host, &port);
    // Each step below runs only while err is still 0, so the first error is kept and all paths
    // reach the three frees of the UTF-16 texts.
    if (err == 0 && (host == nullptr || host[0] == 0))
        err = Err_httpNoHost;
    if (err == 0 && (request->host = PalFile_nameToUtf8(host)) == nullptr)
        err = Err_outOfMemory;
    if (err == 0 && user != nullptr && (request->user = PalFile_nameToUtf8(user)) == nullptr)
        err = Err_outOfMemory;
    if (err == 0 && password != nullptr && (request->password = PalFile_nameToUtf8(password)) == nullptr)
        err = Err_outOfMemory;
    Heap_free(user);
    Heap_free(password);
    Heap_free(host);
    if (err != 0)
        return err;
    // The host is copied unescaped into the request line and the Host header, so a line break,
    // space, tab or slash in it would change the structure of the request.
    if (!HttpRequest_headerValueSafe(request->host) || std::strpbrk(request->host, " \t/") != nullptr)
        return Err_httpNoHost;
    // Port 0 means the URL named none: 443 is used for https and 80 for http.
    request->port = port != 0 ? port : (request->secure ? 443u : 80u);
    // Credentials this server (scheme, host and port) accepted before go
    // with the first request.
    HttpAuth_findCached(request);
    return Err_none;
}

// Rebuilds the target from the URL's path and query alone; a fragment is not asked for.
ErrorNumber setPath(HttpRequest* request)
{
    Heap_free(request->target);
    request->target = nullptr;
    char16_t* text = Url_toString(*request->url, UrlPart_path | UrlPart_query);
    if (text == nullptr)
        return Err_outOfMemory;
    request->target = HttpRequest_encodeTarget(text);
    Heap_free(text);
    return request->target != nullptr ? Err_none : Err_outOfMemory;
}

// The format must hold exactly one PRId64 conversion. Passing through std::int64_t lets callers
// give ports, lengths and offsets of different integer types without a mismatch in the variable
// arguments.
void appendNumber(TextBuffer& b, const char* format, std::int64_t value)
{
    char number[32];
    int n = std::snprintf(number, sizeof number, format, value);
    b.append(number, static_cast<std::size_t>(n));
}

// The header lines of the request, then the post body.
ErrorNumber writeRequest(HttpRequest* request, std::size_t wanted, TextBuffer& b)
{
    EngineContext* ctx = request->ctx;
    // HttpRequest_prepare clears both fields before it fills them, so a request whose preparation
    // stopped before the target was made is turned away here.
    if (request->host == nullptr || request->target == nullptr)
        return Err_httpNoHost;
    // HEAD wins over the post data. Otherwise the presence of postHeaders, not the body length,
    // decides on POST, so a post with an empty body is still a POST.
    if (request->head)
        b.append("HEAD ");
    else if (request->postHeaders != nullptr)
        b.append("POST ");
    else
        b.append("GET ");
    if (request->viaProxy && !request->secure) {
        b.append("http://");
        b.append(request->host);
        if (request->port != 80)
            appendNumber(b, ":%" PRId64, request->port);
    }
    b.append(request->target);
    b.append(" HTTP/1.1\r\nHost: ");
    b.append(request->host);
    // The port is left out of Host when it is the scheme's default: port 443 is written for plain
    // http but not for https.
    if ((!request->secure && request->port != 80) || (request->secure && request->port != 443))
        appendNumber(b, ":%" PRId64, request->port);
    b.append("\r\n");
    if (request->userAgent != nullptr) {
        b.append("User-Agent: ");
        b.append(request->userAgent);
        b.append("\r\n");
    }
    char* cookie = nullptr;
    ErrorNumber cookieErr = (Url_getLoadFlags(*request->url) & UrlLoad_noCookies) != 0
                                ? Err_none
                                : CookieJar_header(ctx, *request->url, request->secure, 1, &cookie);
    if (cookieErr != 0)
        return cookieErr;
    if (cookie != nullptr) {
        // A cookie text holding a line break is dropped and the request goes on without it; an
        // error from CookieJar_header, in contrast, ends the request.
        if (HttpRequest_headerValueSafe(cookie)) {
            b.append("Cookie: ");
            b.append(cookie);
            b.append("\r\n");
        }
        Heap_free(cookie);
    }
    std::size_t authorization = 0;
    if (char* credentials = HttpAuth_credentialsLine(request); credentials != nullptr) {
        if (HttpRequest_headerValueSafe(credentials)) {
            b.append("Authorization: ");
            // Offset of the credentials within the buffer, used below to mask them in the trace.
            // The request line always comes first, so 0 can stand for "no Authorization line".
            authorization = b.length;
            b.append(credentials);
            b.append("\r\n");
        }
        std::memset(credentials, 0, std::strlen(credentials));
        Heap_free(credentials);
    }
    // When the reader is already past the start and restarting is allowed, the request continues
    // from the reader's position. This must come before the range test below, which looks at
    // streamPosition.
    if (request->readerPosition > 0 && request->rangeRestartAllowed) {
        request->streamPosition = request->readerPosition;
        if (request->inflater == nullptr)
            request->consumed = request->readerPosition;
    }
    // A range list is asked for even when its first range starts at byte 0.
    if (request->streamPosition > 0 || request->rangeCount > 0) {
        if (request->rangeCount > 0) {
            b.append("Connection: Keep-alive\r\nRange: bytes=");
            for (std::uint32_t i = 0; i < request->rangeCount; i++) {
                // ranges holds pairs of start and length, while HTTP wants first and last byte,
                // both inclusive. The pairs (0, 100) and (500, 50) become "bytes=0-99,500-549".
                std::int64_t start = request->ranges[2 * i];
                std::int64_t length = request->ranges[2 * i + 1];
                appendNumber(b, i == 0 ? "%" PRId64 : ",%" PRId64, start);
                appendNumber(b, "-%" PRId64, start + length - 1);
            }
            b.append("\r\n");
            request->boundedRangeRequest = 0;
            // The answer is expected to begin at the first range, whatever position was set
            // before.
            request->streamPosition = request->ranges[0];
        } else if (request->boundedRangeMode == 1) {
            b.append("Connection: Keep-alive\r\n");
            appendNumber(b, "Range: bytes=%" PRId64, request->streamPosition);
            // Asks for just the wanted bytes, and at least one: position 1000 with wanted 500
            // gives "1000-1499", and with wanted 0 gives "1000-1000".
            appendNumber(b, "-%" PRId64 "\r\n",
                         request->streamPosition + static_cast<std::int64_t>(wanted > 0 ? wanted : 1) - 1);
            request->boundedRangeRequest = 1;
        } else {
            // No end is given, so the server is asked for everything from this position on.
            appendNumber(b, "Range: bytes=%" PRId64 "-\r\n", request->streamPosition);
            request->boundedRangeRequest = 0;
        }
        // Forget the header state of an earlier answer; the ranged request gets an answer with a
        // header of its own.
        request->headerComplete = 0;
        request->headerLength = 0;
    } else {
        // Compression is offered only when no range is asked for, because HTTP counts range
        // offsets in the encoded bytes, not in the unpacked content.
        b.append("Accept-Encoding: gzip\r\n");
    }
    if (request->referrer != nullptr && request->referrer[0] != 0 && HttpRequest_headerValueSafe(request->referrer)) {
        b.append("Referer: ");
        b.append(request->referrer);
        b.append("\r\n");
    }
    // These are already complete lines ending in CR LF: HttpRequest_prepare checks them with
    // postHeadersSafe, so no line end is added here.
    if (request->postHeaders != nullptr)
        b.append(request->postHeaders);
    if (request->postLength != 0)
        appendNumber(b, "Content-Length: %" PRId64 "\r\n", request->postLength);
    char* language = coreSettingLatin1(ctx, u"DefaultLanguage");
    // The setting wins over the system locale. lang may point into either text, so only language
    // is freed, and not before the last use of lang.
    const char* lang = language != nullptr ? language : Pal_localeName();
    if (lang != nullptr && lang[0] != 0 && HttpRequest_headerValueSafe(lang)) {
        b.append("Accept-Language: ");
        b.append(lang);
        // A regional tag also offers its plain language at lower weight: "en-US" is sent as
        // "en-US, en;q=0.5, *;q=0.1", while "en" is sent as "en, *;q=0.1".
        if (const char* dash = std::strchr(lang, '-'); dash != nullptr) {
            b.append(", ");
            b.append(lang, static_cast<std::size_t>(dash - lang));
            b.append(";q=0.5");
        }
        b.append(", *;q=0.1\r\n");
    }
    Heap_free(language);
    if (char* charset = coreSettingLatin1(ctx, u"DefaultCharacterSet"); charset != nullptr) {
        char16_t* wide = UStr_dupNarrow(charset);
        int id = 0;
        // The setting is sent only when the charset table knows the name; otherwise the whole line
        // is left out.
        if (wide != nullptr && Charset_idFromName(wide, &id) == 0 && HttpRequest_headerValueSafe(charset)) {
            b.append("Accept-Charset: ");
            b.append(charset);
            // Six characters take in the NUL after "UTF-8", so the whole name has to match and not
            // just its beginning. Any other charset gets UTF-8 added as a second choice.
            b.append(Str_compareNoCaseN(charset, "UTF-8", 6) == 0 ? ", *;q=0.8\r\n" : ",UTF-8, *;q=0.8\r\n");
        }
        Heap_free(wide);
        Heap_free(charset);
    }
    b.append("Accept: text/html, */*;q=0.9\r\n");
    // -1 means no date was set, as HttpRequest_create leaves it; 0 is a real time and is sent. A
    // time that cannot be converted drops the line without failing the request.
    if (request->ifModifiedSince != -1) {
        DateTime time{};
        char date[HttpDate_bufferSize];
        if (DateUtil_fromTime(request->ifModifiedSince, &time) == 0) {
            HttpDate_format(&time, date);
            b.append("If-Modified-Since: ");
            b.append(date);
            b.append("\r\n");
        }
    }
    if (request->ifNoneMatch != nullptr && HttpRequest_headerValueSafe(request->ifNoneMatch)) {
        b.append("If-None-Match: ");
        b.append(request->ifNoneMatch);
        b.append("\r\n");
    }
    // The empty line ends the header. The trace runs before the body is appended, so it is handed
    // the header alone.
    b.append("\r\n");
    if (request->trace != nullptr && !b.failed) {
        // The trace never shows credentials: the value after the scheme word
        // is replaced by stars.
        if (authorization != 0) {
            char* shown = Str_dupN(b.data, b.length);
            // Without memory for the masked copy the trace call is skipped; the unmasked text is
            // not passed instead.
            if (shown != nullptr) {
                char* value = std::strchr(shown + authorization, ' ');
                // Stars replace characters one for one and stop at the CR, so the following lines
                // stay readable and b.length is still right for the copy.
                for (char* p = value != nullptr ? value + 1 : shown + authorization; *p != '\r' && *p != 0; p++)
                    *p = '*';
                request->trace(request->traceData, 0, shown, b.length);
                Heap_free(shown);
            }
        } else {
            request->trace(request->traceData, 0, b.data, b.length);
        }
    }
    // The body is appended by length, not as a string, so it may contain NUL bytes.
    if (request->postLength != 0)
        b.append(request->postBody, request->postLength);
    return b.failed ? Err_outOfMemory : Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------

char* HttpRequest_encodeTarget(const char16_t* text)
{
    // Works on UTF-8 bytes, so a character outside ASCII becomes one escape per byte: U+00E9 gives
    // "%C3%A9". A null text counts as empty and yields "/".
    char* utf8 = PalFile_nameToUtf8(text != nullptr ? text : u"");
    if (utf8 == nullptr)
        return nullptr;
    static constexpr char k_hex[] = "0123456789ABCDEF";
    TextBuffer b;
    // The request line needs a path that starts with a slash; a URL with only a query, "?q=1",
    // becomes "/?q=1".
    if (utf8[0] != '/')
        b.append("/");
    for (const char* p = utf8; *p != 0; p++) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, and c >> 4 would
        // then index outside k_hex.
        auto c = static_cast<unsigned char>(*p);
        // Escapes control characters, space, DEL and non-ASCII bytes. '%' is left alone, so
        // escapes already in the URL are not encoded twice: "/a b%20c" becomes "/a%20b%20c".
        if (c < 0x21 || c >= 0x7F) {
            char escaped[3] = {'%', k_hex[c >> 4], k_hex[c & 15]};
            b.append(escaped, 3);
        } else {
            b.append(p, 1);
        }
    }
    Heap_free(utf8);
    return b.failed ? nullptr : b.release();
}

// A CR or LF in a value would end its header line and start another. Null gives 0, so callers need
// no separate test; an empty text passes.
int HttpRequest_headerValueSafe(const char* value)
{
    return value != nullptr && std::strpbrk(value, "\r\n") == nullptr;
}

ErrorNumber HttpRequest_create(Url** url, std::uint32_t openFlags, std::uint32_t* infoFlags, EngineContext* ctx,
                               HttpRequest** out)
{
    *out = nullptr;
    // Filled in before anything can fail, so the caller gets the flags even when the open is
    // refused.
    if (infoFlags != nullptr)
        *infoFlags = VfsOpen_network | (openFlags & (VfsOpen_read | VfsOpen_directory));
    if (Pal_getenv("NIMBO_DISABLEHTTP") != nullptr)
        return Err_vfsCannotOpen;
    // Zeroed memory matters: HttpRequest_destroy can then run on a request that failed halfway,
    // with its unset pointers null.
    auto* request = static_cast<HttpRequest*>(Heap_calloc(1, sizeof(HttpRequest)));
    if (request == nullptr)
        return Err_outOfMemory;
    request->ctx = ctx;
    // Keeps the address of the caller's pointer, not the Url itself. HttpRequest_prepare reads
    // *url afresh each time, so the pointer has to outlive the request.
    request->url = url;
    request->contentEnd = -1;
    request->streamPosition = -1;
    request->rangeRestartAllowed = 1;
    request->head = (openFlags & VfsOpen_headersOnly) != 0;
    request->ifModifiedSince = -1;
    request->modified = 1;
    request->status = -1;
    if (ctx != nullptr) {
        const std::int32_t limit =
            ctx->config != nullptr ? PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_loadTimeLimit",
                                                      HttpRequest_defaultLoadTimeLimit)
                                   : HttpRequest_defaultLoadTimeLimit;
        HttpClientState* state = HttpClient_state(ctx);
        // The limit is scaled by 1000 to the clock's unit: 30 puts the deadline 30000 ahead. Zero
        // or a negative limit leaves loadDeadline at 0. The client's own clock is preferred when
        // it has one.
        if (limit > 0)
            request->loadDeadline = (state != nullptr && state->clock != nullptr ? state->clock() : Pal_tickCount64()) +
                                    static_cast<std::uint64_t>(limit) * 1000;
    }
    ErrorNumber err = Err_none;
    if (ctx != nullptr && ctx->navigator != nullptr && url != nullptr && *url != nullptr) {
        char16_t* agent = Navigator_userAgentForUrl(ctx, *url);
        // An empty custom text counts as none: no User-Agent line.
        if (agent != nullptr && agent[0] == 0) {
            Heap_free(agent);
            agent = nullptr;
        }
        if (agent != nullptr) {
            request->userAgent = PalFile_nameToUtf8(agent);
            Heap_free(agent);
            if (request->userAgent == nullptr)
                err = Err_outOfMemory;
            else if (!HttpRequest_headerValueSafe(request->userAgent))
                err = Err_badArgument;
        }
    }
    if (err == 0)
        err = HttpRequest_prepare(request);
    if (err != 0) {
        HttpRequest_destroy(request);
        return err;
    }
    *out = request;
    return Err_none;
}

// Fills the request from the URL it currently points to, and can be called again after that URL
// changes. Post data left from the previous round is dropped first, so it is not sent to the new
// address.
ErrorNumber HttpRequest_prepare(HttpRequest* request)
{
    if (request == nullptr || request->url == nullptr || *request->url == nullptr ||
        HttpClient_state(request->ctx) == nullptr)
        return Err_httpNoRequest;
    Url* url = *request->url;
    // Until it is prepared whole, the request has no server: one that fails
    // here (a redirect to a URL without a host) is never sent anywhere.
    Heap_free(request->host);
    Heap_free(request->target);
    request->host = request->target = nullptr;
    request->viaProxy = 0;
    clearPostData(request);
    const char* type = nullptr;
    const std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    if (Url_getPostData(url, UrlPart_body, &type, &body, &length) && type != nullptr) {
        // The request takes the post data over; the URL keeps none.
        request->postHeaders = url->postType;
        request->postBody = url->postBody;
        request->postLength = body != nullptr ? length : 0;
        url->postType = nullptr;
        url->postBody = nullptr;
        url->postLength = 0;
        // A bare content type (no line end) becomes its header line.
        if (std::strchr(request->postHeaders, '\n') == nullptr && std::strchr(request->postHeaders, '\r') == nullptr) {
            std::size_t n = std::strlen(request->postHeaders);
            // "Content-Type: " is 14 characters, CR LF is 2 and the NUL is 1, which makes the 17
            // on top of the text.
            auto* line = static_cast<char*>(Heap_alloc(n + 17));
            if (line == nullptr)
                return Err_outOfMemory;
            std::snprintf(line, n + 17, "Content-Type: %s\r\n", request->postHeaders);
            Heap_free(request->postHeaders);
            request->postHeaders = line;
        }
        if (!postHeadersSafe(request->postHeaders))
            return Err_badArgument;
    }
    request->referrer = Url_getReferrer(url);
    // The scheme comes before setServer, which reads request->secure. Schemes other than http and
    // https are refused.
    switch (Url_getScheme(url)) {
    case UrlScheme_http:
        request->secure = 0;
        break;
    case UrlScheme_https:
        if (HttpClient_state(request->ctx)->secureSockets == 0)
            return Err_httpNoSecure;
        request->secure = 1;
        break;
    default:
        return Err_vfsCannotOpen;
    }
    ERR_TRY(setServer(request));
    ERR_TRY(setPath(request));
    // Runs last, once scheme, host, port and target are known; viaProxy was reset above, so an
    // earlier proxy choice does not linger.
    return HttpClient_proxySetup(request);
}

void HttpRequest_destroy(HttpRequest* request)
{
    if (request == nullptr)
        return;
    // The flag is set only when the body was read to its end and a position was ever set; -1 is
    // the value from creation. This runs first, while the fields of the request are still intact.
    HttpRequest_releaseConnection(request, request->bodyEnded && request->streamPosition != -1);
    HttpCertInfo_free(request->cert);
    HttpAuth_release(request);
    Heap_free(request->ranges);
    Heap_free(request->user);
    Heap_free(request->password);
    Heap_free(request->host);
    Heap_free(request->target);
    Heap_free(request->userAgent);
    clearPostData(request);
    Heap_free(request->headers);
    Heap_free(request->proxyHost);
    (void)Inflater_free(request->inflater);
    Heap_free(request);
}

// The caller frees the text. length matters when there is a body, which may contain NUL bytes.
// Building the text can also change the request, since writeRequest may move streamPosition and
// reset the header state.
char* HttpRequest_text(HttpRequest* request, std::size_t wanted, std::size_t* length)
{
    TextBuffer b;
    if (writeRequest(request, wanted, b) != 0)
        return nullptr;
    if (length != nullptr)
        *length = b.length;
    return b.release();
}

ErrorNumber HttpClient_buildRequest(HttpRequest* request, std::size_t wanted)
{
    TextBuffer b;
    ERR_TRY(writeRequest(request, wanted, b));
    // Replaces the -1 from creation once the text is built, marking that the body starts at byte
    // 0.
    if (request->streamPosition < 0)
        request->streamPosition = 0;
    ErrorNumber err = PalConnection_send(request->connection, b.data, b.length);
    if (err == 0)
        return Err_none;
    // The connection failed under us (a kept-alive one the server dropped):
    // once more on a fresh connection.
    HttpRequest_releaseConnection(request, 0);
    // A thread asked to stop should not open another connection.
    ERR_TRY(PalThread_stopRequested(request->ctx));
    ERR_TRY(HttpClient_connectTunnel(request, 1));
    // Sends the same bytes again from the start, as the text does not depend on the connection.
    // There is one retry; a second failure goes to the caller.
    return PalConnection_send(request->connection, b.data, b.length);
}
