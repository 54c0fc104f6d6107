// HTTP responses: the header block, the status (redirects, interim answers,
// conditional answers, ranges), the body (plain, chunked, gzip) read into the
// caller's buffer, and the header queries of the Http scheme.
#include <climits>
#include <cstdio>
#include <cstring>

#include "net/http/http_auth.h"
#include "net/http/http_client.h"
#include "net/http/net_http.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/socket.h"
#include "runtime/date.h"
#include "runtime/inflate.h"
#include "runtime/str.h"
#include "runtime/user_query.h"
#include "runtime/ustr.h"

namespace {

// The known header names, in index order.
constexpr const char* k_headerNames[HttpHeader_count] = {
    "date",          "expires",          "age",          "cache-control",     "pragma",
    "location",      "content-disposition", "content-length", "content-range", "content-encoding",
    "content-type",  "transfer-encoding", "last-modified", "etag",             "www-authenticate",
};
// These values are positions in k_headerNames, so the table and the enumerators must change
// together. Two entries are used further down by bare number: 3 for "cache-control" and 14 for
// "www-authenticate".
enum : int {
    H_location = 5,
    H_contentDisposition = 6,
    H_contentLength = 7,
    H_contentRange = 8,
    H_contentEncoding = 9,
    H_contentType = 10,
    H_transferEncoding = 11,
    H_lastModified = 12,
    H_etag = 13,
};

// Marks a header block the peer never finished (closed or failed).
constexpr ErrorNumber k_closed = Err_httpPeerClosed;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters isHex accepts. Setting bit 0x20 folds upper case to lower, so 'F'
// (0x46) becomes 'f' (0x66) and gives 5 + 10 = 15.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The name needs no terminator, since its length is passed in. The lengths are compared first, so
// a name that is merely the beginning of a known one does not match. Unknown names give -1.
int headerIndexOf(const char* name, std::size_t length)
{
    for (int i = 0; i < HttpHeader_count; i++)
        if (std::strlen(k_headerNames[i]) == length && Str_compareNoCaseN(name, k_headerNames[i], length) == 0)
            return i;
    return -1;
}

// Indexes the header lines of the block (the status line excluded). A later
// line with the same name replaces an earlier one.
void buildIndex(HttpRequest* request)
{
    // The index counts as current while the block has the length it had when it was indexed.
    // Length alone cannot tell two blocks apart, so readHeaders and HttpRequest_resetResponse set
    // indexedLength to 0 to force a rebuild.
    if (request->indexedLength == request->headerLength && request->indexedLength != 0)
        return;
    for (const char*& p : request->headerIndex)
        p = nullptr;
    const char* block = request->headers;
    if (block == nullptr)
        return;
    const char* line = std::strchr(block, '\n');
    while (line != nullptr) {
        line++;
        const char* colon = line;
        // The scan for the colon stops at the line end, so a line without a colon is passed over
        // and cannot borrow one from the next line.
        while (*colon != 0 && *colon != ':' && *colon != '\n')
            colon++;
        if (*colon == ':') {
            int index = headerIndexOf(line, static_cast<std::size_t>(colon - line));
            // This points into the header block and is no copy, so it stays usable only until the
            // block is refilled, moved or reset.
            if (index >= 0)
                request->headerIndex[index] = colon + 1;
        }
        line = std::strchr(line, '\n');
    }
    request->indexedLength = request->headerLength;
}

// The value of a known header: start (behind the colon) and length up to the
// line end; null when absent.
const char* headerValue(HttpRequest* request, int index, std::size_t* length)
{
    // Callers may ask at any time after the headers are in; the index is built on the first query
    // and reused by later ones.
    buildIndex(request);
    const char* value = request->headerIndex[index];
    if (value == nullptr)
        return nullptr;
    *length = std::strcspn(value, "\r\n");
    return value;
}

// Header values run up to a given end and are not terminated there, so the bound is checked before
// each byte is looked at.
const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    return p;
}

// Reads a non-negative decimal number; false on overflow or without digits.
bool readNumber(const char* p, const char* end, std::int64_t* value)
{
    // Parsing stops quietly at the first byte that is no digit, so "500-999/1234" gives 500.
    // Callers that care about what follows look for it themselves.
    p = skipBlanks(p, end);
    std::int64_t v = 0;
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        // The test comes before the multiplication, so v never overflows. With v at
        // 922337203685477580 a next digit 7 is still accepted and gives INT64_MAX, while for 8 the
        // bound drops to 922337203685477579 and the number is refused.
        if (v > (INT64_MAX - (*p - '0')) / 10)
            return false;
        v = v * 10 + (*p - '0');
        p++;
    }
    // No digit at all is a failure and not a zero, so an empty value cannot pass for a length or
    // position of 0.
    if (p == start)
        return false;
    *value = v;
    return true;
}

// True for the bytes between the tokens of a "Connection" value: control
// characters (the line's end among them), space, DEL and the separators.
bool isConnectionSeparator(char c)
{
    // Bytes above 127 would be negative where char is signed and would then pass the "<= 32" test.
    // That test also catches the zero byte, which strchr would otherwise find as the terminator of
    // the list.
    const auto u = static_cast<unsigned char>(c);
    return u <= 32 || u == 127 || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr;
}

// 1 when any "Connection" line of the block holds the token (case ignored).
bool connectionHasToken(const char* block, const char* token)
{
    std::size_t tokenLength = std::strlen(token);
    // The search starts at the first LF, so the status line is never taken for a header. All lines
    // are visited, because the header may be repeated.
    for (const char* line = std::strchr(block, '\n'); line != nullptr; line = std::strchr(line + 1, '\n')) {
        const char* name = line + 1;
        if (Str_compareNoCaseN(name, "connection:", 11) != 0)
            continue;
        const char* p = name + 11;
        for (;;) {
            // Tokens are split at control characters and the separators of
            // HTTP; every pass takes at least one byte, so the scan ends.
            while (*p != 0 && *p != '\n' && isConnectionSeparator(*p))
                p++;
            // A line end followed by a blank continues the value on the next line, so the scan
            // steps over the LF and goes on. Any other LF ends this value.
            if (*p == '\n' && (p[1] == ' ' || p[1] == '\t')) {
                p++;
                continue;
            }
            if (*p == 0 || *p == '\n')
                break;
            const char* start = p;
            while (*p != 0 && !isConnectionSeparator(*p))
                p++;
            // The whole token must match: "closed" is not "close". The hyphen is no separator, so
            // "keep-alive" stays one token.
            if (static_cast<std::size_t>(p - start) == tokenLength && Str_compareNoCaseN(start, token, tokenLength) == 0)
                return true;
        }
    }
    return false;
}

// Reads the header block a byte at a time, so that no body byte leaves the
// connection before it is wanted. The whole block must arrive within the
// socket's timeout: a server trickling header bytes would otherwise hold the
// load for ever, each byte counting as progress. 0 complete; k_closed when
// the peer closed or the read failed; 12564 when the server stayed silent or
// the block took too long (no second attempt: a silent server stays silent);
// 46; 1; 806 for a block over the cap.
ErrorNumber readHeaders(HttpRequest* request)
{
    // Bytes are appended at headerLength, so the caller must have set it to 0, through
    // HttpRequest_resetResponse or the interim branch of HttpClient_readResponse.
    const PalSocket* socket = request->connection->socket;
    const std::uint64_t limit = socket != nullptr ? socket->timeoutMs : PalSocket_defaultTimeoutMs;
    const std::uint64_t start = Pal_tickCount64();
    for (;;) {
        // The limit covers the whole block and is tested before each byte, so a steady trickle of
        // bytes does not extend it.
        if (Pal_tickCount64() - start > limit)
            return Err_socketTimeout;
        // Room is needed for the next byte and for the terminator behind it, since the block is
        // kept a valid C string after each byte.
        if (request->headerLength + 2 > request->headerCapacity) {
            std::size_t grown = request->headerCapacity == 0 ? 512 : request->headerCapacity * 2;
            // Capacity doubles from 512 and is clamped to the cap plus one for the terminator. A
            // block of exactly HttpResponse_maxHeaderBlock bytes still fits; the next byte fails
            // the test below.
            if (grown > HttpResponse_maxHeaderBlock + 1)
                grown = HttpResponse_maxHeaderBlock + 1;
            if (request->headerLength + 2 > grown)
                return Err_httpHeaderTooLarge;
            // The result goes into a local first, so that on failure request->headers still holds
            // the old pointer and is not overwritten with null.
            auto* block = static_cast<char*>(Heap_realloc(request->headers, grown));
            if (block == nullptr)
                return Err_outOfMemory;
            request->headers = block;
            request->headerCapacity = grown;
        }
        char byte = 0;
        std::size_t one = 1;
        ErrorNumber err = PalConnection_read(request->connection, &byte, &one);
        // These two are passed on unchanged because the caller answers k_closed by sending the
        // request again, which must not happen after a stop or a timeout.
        if (err == Err_stopped || err == Err_socketTimeout)
            return err;
        if (err != 0 || one == 0)
            return k_closed;
        char* block = request->headers;
        block[request->headerLength++] = byte;
        block[request->headerLength] = 0;
        std::size_t n = request->headerLength;
        // The line end behind a chunked body or a range part.
        if ((n == 2 && block[0] == '\r' && block[1] == '\n') || (n == 1 && block[0] == '\n')) {
            // Dropping a leading line end makes the block begin with the status line, which
            // HttpResponse_parseStatusLine expects at offset 0.
            request->headerLength = 0;
            block[0] = 0;
            continue;
        }
        // A block can only be complete on a line-end byte, so the comparisons below are skipped
        // for all others.
        if (byte != '\n' && byte != '\r')
            continue;
        // The usual "\r\n\r\n" is caught by the three-byte form "\n\r\n"; the other two accept
        // servers that end lines with a bare LF or a bare CR.
        if ((n >= 2 && std::memcmp(block + n - 2, "\n\n", 2) == 0) ||
            (n >= 2 && std::memcmp(block + n - 2, "\r\r", 2) == 0) ||
            (n >= 3 && std::memcmp(block + n - 3, "\n\r\n", 3) == 0)) {
            request->headerComplete = 1;
            // The new block may be as long as the last one indexed, so buildIndex must be made to
            // run again.
            request->indexedLength = 0;
            if (request->trace != nullptr)
                request->trace(request->traceData, 1, block, n);
            return Err_none;
        }
    }
}

// Reads one line (up to LF) of at most capacity - 1 bytes into line. 0 with
// *length; Err_httpBadResponse for a longer line; Err_httpTruncated when the data ends.
ErrorNumber readLine(HttpRequest* request, char* line, std::size_t capacity, std::size_t* length)
{
    std::size_t n = 0;
    for (;;) {
        char byte = 0;
        std::size_t one = 1;
        ErrorNumber err = PalConnection_read(request->connection, &byte, &one);
        if (err != 0)
            return err;
        // The end of the data is an error even when part of a line has been read, since a line
        // counts only with its LF.
        if (one == 0)
            return Err_httpTruncated;
        if (byte == '\n')
            break;
        // One byte is kept for the terminator, so a 1024-byte buffer takes 1023 bytes before the
        // LF, a CR included. The rest of a longer line stays unread, which leaves the connection
        // in the middle of that line.
        if (n + 1 >= capacity)
            return Err_httpBadResponse;
        line[n++] = byte;
    }
    // A single CR before the LF belongs to the line end; a CR elsewhere stays in the line.
    if (n > 0 && line[n - 1] == '\r')
        n--;
    line[n] = 0;
    *length = n;
    return Err_none;
}

// Reads the next chunk-size line (skipping the line end of the chunk before);
// at the last chunk reads the trailer lines too, so the connection is clean.
ErrorNumber readChunkSize(HttpRequest* request, std::uint64_t* size)
{
    char line[1024];
    std::size_t length = 0;
    ERR_TRY(readLine(request, line, sizeof line, &length));
    // readRaw stops exactly at the end of a chunk's data, so the line end behind it is still
    // unread and shows up here as an empty line. The first chunk has none before it, so the skip
    // is conditional, and just one empty line is accepted.
    if (length == 0)
        ERR_TRY(readLine(request, line, sizeof line, &length));
    if (HttpResponse_parseChunkSize(line, length, size) != 0)
        return Err_httpBadResponse;
    // A non-zero size returns with the connection at the first byte of the chunk's data.
    if (*size != 0)
        return Err_none;
    std::size_t trailers = 0;
    do {
        ERR_TRY(readLine(request, line, sizeof line, &length));
        // The 2 stands for the line end that readLine removed. The sum bounds the trailer section,
        // which could otherwise go on without limit; the trailer fields themselves are dropped.
        trailers += length + 2;
        if (trailers > HttpResponse_maxHeaderBlock)
            return Err_httpHeaderTooLarge;
    } while (length != 0);
    return Err_none;
}

// Reads the header block of the next part of a multipart/byteranges answer
// (its boundary line, then header lines up to an empty one) and moves the
// stream to the part's range.
ErrorNumber readPartHeader(HttpRequest* request)
{
    char line[1024];
    std::size_t length = 0;
    std::size_t total = 0;
    // Empty lines before the boundary are skipped, among them the line end that follows the data
    // of the previous part. They count towards the total, so they cannot go on for ever.
    do {
        ERR_TRY(readLine(request, line, sizeof line, &length));
        total += length + 2;
        if (total > HttpResponse_maxHeaderBlock)
            return Err_httpHeaderTooLarge;
    } while (length == 0);
    // A boundary line starts with two dashes. The text after them is not compared with the
    // boundary named in Content-Type.
    if (length < 2 || line[0] != '-' || line[1] != '-')
        return Err_httpBadResponse;
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (;;) {
        ERR_TRY(readLine(request, line, sizeof line, &length));
        total += length + 2;
        if (total > HttpResponse_maxHeaderBlock)
            return Err_httpHeaderTooLarge;
        if (length == 0)
            break;
        // "Content-Range:" has 14 characters, and the length must be greater so that at least one
        // byte of value follows.
        if (length > 14 && Str_compareNoCaseN(line, "Content-Range:", 14) == 0) {
            const char* end = line + length;
            const char* p = skipBlanks(line + 14, end);
            if (static_cast<std::size_t>(end - p) < 6 || Str_compareNoCaseN(p, "bytes ", 6) != 0 ||
                !readNumber(p + 6, end, &first))
                return Err_httpBadResponse;
            // For "bytes 500-999/1234" the first dash stands between the two numbers, so first is
            // 500 and last is 999. A range that ends before it starts is refused.
            const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end - p)));
            if (dash == nullptr || !readNumber(dash + 1, end, &last) || last < first)
                return Err_httpBadResponse;
        }
    }
    // Still -1 means no Content-Range line was seen. Without one the part has neither a position
    // nor an end, so it cannot be read.
    if (first < 0)
        return Err_httpBadResponse;
    // All positions jump to the start of the part, the reader's included, so readBody has nothing
    // to skip between parts. The last byte is inclusive in the header and contentEnd is exclusive:
    // 500-999 gives contentEnd 1000, and readRaw then hands out 500 bytes.
    request->streamPosition = first;
    request->consumed = first;
    request->readerPosition = first;
    request->contentEnd = last + 1;
    request->partOpen = 1;
    return Err_none;
}

// Reads up to maximum raw body bytes (chunk framing removed, compressed bytes
// as sent). *got 0 only at the end of the body. A body that ends before its
// declared length or its last chunk is an error, never a quiet end.
ErrorNumber readRaw(HttpRequest* request, std::uint8_t* into, std::size_t maximum, std::size_t* got, int* rawEnded)
{
    *got = 0;
    // The flag belongs to the caller and stays set, so calls after the end return 0 bytes without
    // touching the connection.
    if (*rawEnded || maximum == 0)
        return Err_none;
    std::uint64_t n = maximum;
    if (request->chunked) {
        if (request->chunkSizeLine) {
            std::uint64_t size = 0;
            ErrorNumber err = readChunkSize(request, &size);
            if (err != 0) {
                // After a bad size line it is unknown where the next answer would start, so the
                // connection must not be used again.
                request->closeAfter = 1;
                return err;
            }
            // Size 0 is the last chunk. readChunkSize has read the trailer lines by then, so
            // nothing of this answer is left on the connection.
            if (size == 0) {
                *rawEnded = 1;
                return Err_none;
            }
            request->chunkRemainder = size;
            request->chunkSizeLine = 0;
        }
        // Reading past the chunk would put the next size line into the body, so a call stops at
        // the chunk's end even when the caller has room for more.
        if (n > request->chunkRemainder)
            n = request->chunkRemainder;
    } else if (request->contentEnd >= 0) {
        // Both values are positions in the resource and not counts from the start of the answer. A
        // 206 answer starting at 500 with 100 bytes has consumed 500 and contentEnd 600, which
        // leaves 100.
        std::int64_t left = request->contentEnd - request->consumed;
        if (left < 0)
            return Err_httpBadResponse;
        if (left == 0) {
            *rawEnded = 1;
            return Err_none;
        }
        if (n > static_cast<std::uint64_t>(left))
            n = static_cast<std::uint64_t>(left);
    }
    // n started as maximum and can only have shrunk, so the cast loses nothing.
    std::size_t count = static_cast<std::size_t>(n);
    ErrorNumber err = PalConnection_read(request->connection, into, &count);
    // consumed counts bytes as sent. For a gzip body it therefore differs from streamPosition,
    // which counts decoded bytes.
    request->consumed += static_cast<std::int64_t>(count);
    if (request->chunked) {
        request->chunkRemainder -= count;
        // The chunk is used up, so the next call must start by reading a size line.
        if (request->chunkRemainder == 0)
            request->chunkSizeLine = 1;
    }
    *got = count;
    if (err != 0) {
        request->closeAfter = 1;
        return err;
    }
    // A short count without an error is taken as the end of the connection. That is the regular
    // end only when neither chunks nor a length say where the body stops.
    if (count < n) {
        // The peer closed: the end of a body without declared length, else
        // a body cut short.
        request->closeAfter = 1;
        if (request->chunked || request->contentEnd >= 0)
            return Err_httpTruncated;
        *rawEnded = 1;
    }
    return Err_none;
}

// Body bytes into buffer (dropping those before the reader position).
ErrorNumber readBody(HttpRequest* request, std::uint8_t* buffer, std::size_t wanted, std::size_t* count)
{
    *count = 0;
    std::uint8_t scratch[4096];
    while (!request->bodyEnded) {
        // streamPosition is the next decoded byte the connection will deliver, readerPosition the
        // next one the caller wants. The difference is what must be read and thrown away first.
        std::int64_t skip = request->readerPosition - request->streamPosition;
        // The stream cannot go back. HttpClient_readResponse starts a new request for a reader
        // position behind the stream, so this guards against a position that slipped through.
        if (skip < 0)
            return Err_httpBadResponse;
        if (skip == 0 && *count >= wanted)
            break;
        // Skipped bytes go through the scratch buffer in pieces. With the reader at 10000 and the
        // stream at 0 the passes take 4096, 4096 and 1808 bytes, and the next pass writes to the
        // caller's buffer.
        std::uint8_t* into = skip > 0 ? scratch : buffer + *count;
        std::size_t room = skip > 0 ? (skip < static_cast<std::int64_t>(sizeof scratch) ? static_cast<std::size_t>(skip)
                                                                                       : sizeof scratch)
                                    : wanted - *count;
        std::size_t produced = 0;
        if (request->inflater == nullptr) {
            // Without an inflater, gzipExhausted simply serves as the flag for the end of the raw
            // body.
            ERR_TRY(readRaw(request, into, room, &produced, &request->gzipExhausted));
            if (produced == 0 && request->multipart) {
                if (request->rangeIndex + 1 < request->rangeCount) {
                    // This part is done: the next one starts with its own headers.
                    request->rangeIndex++;
                    // With partOpen at 0 the next HttpClient_readResponse reads the part's header
                    // before any data. Returning with a short count is fine, because
                    // HttpRequest_read calls again until its buffer is full.
                    request->partOpen = 0;
                    request->gzipExhausted = 0;
                    return Err_none;
                }
                // The closing boundary stays unread: the connection is not reused.
                request->closeAfter = 1;
                // Clearing the flag makes the release at the end of this method pass 0, the same
                // value HttpRequest_resetResponse uses when it gives a connection up.
                request->gzipExhausted = 0;
            }
            if (produced == 0)
                request->bodyEnded = 1;
        } else {
            // New raw bytes are fetched only when fewer than 256 are held. Once the raw body has
            // ended, the inflater works on what is left.
            if (request->gzipHeld < 256 && !request->gzipExhausted) {
                std::size_t got = 0;
                ERR_TRY(readRaw(request, request->gzipInput + request->gzipHeld,
                                sizeof request->gzipInput - request->gzipHeld, &got, &request->gzipExhausted));
                request->gzipHeld += got;
            }
            // On return input and output hold what was left over, not what was used. With 300
            // bytes held and 40 left, 260 were consumed.
            std::size_t input = request->gzipHeld;
            std::size_t output = room;
            int done = 0;
            ErrorNumber err = Inflater_run(request->gzipInput, &input, into, &output, &done, request->inflater);
            std::size_t used = request->gzipHeld - input;
            produced = room - output;
            // The unused bytes move to the front, where the next raw read appends to them. The two
            // areas can overlap, hence memmove.
            std::memmove(request->gzipInput, request->gzipInput + used, input);
            request->gzipHeld = input;
            if (err == 6915)  // bytes after the last whole member: the body ends there
                err = 0, done = 1, request->gzipHeld = 0;
            if (err != 0) {
                request->closeAfter = 1;
                return err;
            }
            // A finished stream ends the body only when no input is held and either the raw body
            // is exhausted or the pass produced nothing. Otherwise another pass runs, which lets
            // readRaw see the end of the raw body, such as the last chunk, so the connection can
            // be reused.
            if (done && request->gzipHeld == 0 && (request->gzipExhausted || produced == 0)) {
                request->bodyEnded = 1;
                if (!request->gzipExhausted)
                    request->closeAfter = 1;  // unread bytes stay on the connection
            } else if (request->gzipExhausted && used == 0 && produced == 0) {
                // The compressed data ends before the end of its stream.
                request->closeAfter = 1;
                return done ? Err_none : Err_httpTruncated;
            }
        }
        // The stream moves on for skipped and delivered bytes alike; the reader moves only for
        // delivered ones, which keeps the two equal once the skipping is done.
        request->streamPosition += static_cast<std::int64_t>(produced);
        if (skip == 0) {
            *count += produced;
            request->readerPosition += static_cast<std::int64_t>(produced);
        }
    }
    if (request->bodyEnded) {
        // The whole answer is off the connection: it can serve the next request.
        HttpRequest_releaseConnection(request, request->gzipExhausted || request->inflater != nullptr);
    }
    return Err_none;
}

// Follows the Location of a 3xx answer. 0 followed (the response reset and
// the request prepared for the new URL); 1 in *none when there is no Location.
ErrorNumber followRedirect(HttpRequest* request, int* none)
{
    *none = 0;
    // The value points into the header block, so the new URL must be built from it before
    // HttpRequest_resetResponse empties that block.
    std::size_t length = 0;
    const char* value = headerValue(request, H_location, &length);
    if (value == nullptr) {
        *none = 1;
        return Err_none;
    }
    EngineContext* ctx = request->ctx;
    std::int32_t limit = 8;
    if (ctx != nullptr && ctx->config != nullptr)
        limit = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_maxHttpRedirections", 8);
    if (limit > HttpRequest_maxRedirectsCap)
        limit = HttpRequest_maxRedirectsCap;
    // The counter is not cleared by HttpRequest_resetResponse, so it covers the whole chain of
    // redirects. With a limit of 8 the ninth one fails.
    if (++request->redirectCount > limit)
        return Err_httpBadResponse;
    const char* end = value + length;
    const char* p = value;
    while (p < end && std::strchr(" \t\v\f\xA0", *p) != nullptr)
        p++;
    const char* q = p;
    // The address ends at the first blank; anything after it on the line is ignored.
    while (q < end && std::strchr(" \t\v\f\xA0", *q) == nullptr)
        q++;
    char16_t* text = static_cast<char16_t*>(Heap_alloc((static_cast<std::size_t>(q - p) + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    // Each byte becomes one UTF-16 unit of the same value. The cast to unsigned char keeps a byte
    // such as 0xE9 at 0x00E9, where a signed char would widen to 0xFFE9.
    for (const char* c = p; c < q; c++)
        text[c - p] = static_cast<unsigned char>(*c);
    text[q - p] = 0;
    Url* relative = Url_create(text);
    Heap_free(text);
    if (relative == nullptr)
        return Err_outOfMemory;
    // The request still owns this URL. It is needed for resolving, for the referrer and for the
    // question to the user, so it is destroyed only once the redirect is accepted.
    Url* current = *request->url;
    Url* target = Url_resolve(current, relative);
    Url_destroy(relative);
    if (target == nullptr)
        return Err_outOfMemory;
    std::uint32_t scheme = Url_getScheme(target);
    // A target must be http or https and name an authority; anything else ends the load before the
    // user is asked.
    if ((scheme != UrlScheme_http && scheme != UrlScheme_https) || (Url_partsPresent(target) & UrlPart_authority) == 0) {
        Url_destroy(target);
        return Err_httpBadResponse;
    }
    (void)Url_copyReferrer(target, current);
    // Leaving https for http is always put to the user as a redirect that
    // leaves a secure page, whatever the redirect policy.
    int downgrade = Url_getScheme(current) == UrlScheme_https && scheme != UrlScheme_https;
    char* from = Url_toUtf8(current, UrlPart_whole);
    char* to = Url_toUtf8(target, UrlPart_whole);
    // The default is not to follow, so if either text could not be made, the redirect is refused
    // without asking.
    int follow = 0;
    if (from != nullptr && to != nullptr) {
        std::int32_t policy = 2;
        if (ctx != nullptr && ctx->config != nullptr)
            policy = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_httpRedirectionPolicy", 2);
        if (downgrade && policy != 1)
            policy = 2;
        follow = UserQuery_confirmRedirectWithPolicy(ctx, policy, from, to, request->status);
    }
    Heap_free(from);
    Heap_free(to);
    if (!follow) {
        Url_destroy(target);
        return Err_httpBadResponse;
    }
    if (downgrade)
        request->downgraded = 1;
    // From here the redirect is settled. The slot that request->url points to receives the new
    // URL, so pointers to the old one kept elsewhere are no longer valid.
    Url_destroy(current);
    *request->url = target;
    // The body of the 3xx answer has not been read, so its connection is given up. The reset must
    // come before the request is prepared for the new URL.
    HttpRequest_resetResponse(request, 1);
    return HttpRequest_prepare(request);
}

// Runs for each header block with a readable status line, before redirects and interim answers are
// sorted out, so a 301 or a 100 is reported as well. A 404 is reported twice, the second time as
// kind 1 without a URL.
void postStatusNotices(HttpRequest* request)
{
    EngineContext* ctx = request->ctx;
    if (request->status == 200 || ctx == nullptr || ctx->mainQueue == nullptr)
        return;
    char* text = Url_toUtf8(*request->url, UrlPart_whole);
    UserNotice notice = {0, static_cast<std::uint32_t>(request->status), text};
    if (text != nullptr)
        (void)UserQuery_notify(ctx->mainQueue, &notice);
    Heap_free(text);
    if (request->status == 404) {
        UserNotice missing = {1, 404, nullptr};
        (void)UserQuery_notify(ctx->mainQueue, &missing);
    }
}

// Called before a redirect is followed, while *request->url is still the URL that answered.
// Cookies set by a 302 are thus stored for the server that sent them and not for the target.
void storeCookies(HttpRequest* request)
{
    if ((Url_getLoadFlags(*request->url) & UrlLoad_noCookies) != 0)
        return;  // a resource of an archive document
    const char* block = request->headers;
    // The answer's cookies are saved together, in one save.
    CookieJar_beginChanges(request->ctx);
    for (const char* line = std::strchr(block, '\n'); line != nullptr; line = std::strchr(line + 1, '\n')) {
        const char* name = line + 1;
        std::size_t length = std::strcspn(name, "\r\n");
        // "Set-Cookie:" has 11 characters, so the line must have at least that many. The copy
        // handed to the jar is the whole line, with the header name.
        if (length > 10 && Str_compareNoCaseN(name, "Set-Cookie:", 11) == 0) {
            char* cookie = Str_dupN(name, length);
            if (cookie != nullptr)
                (void)CookieJar_storeResponse(request->ctx, *request->url, cookie, 1);
            Heap_free(cookie);
        }
    }
    // Pairs with the begin call above. The one early return lies before that call and the loop has
    // no exit of its own, so the two stay balanced.
    CookieJar_endChanges(request->ctx);
}

// Acts on the headers of a final answer: ranges, length, chunking, gzip.
ErrorNumber takeBodyHeaders(HttpRequest* request)
{
    std::size_t length = 0;
    const char* value = nullptr;
    // For 206 the answer says where it starts: "bytes 500-999/1234" sets streamPosition to 500.
    if (request->status == 206) {
        if ((value = headerValue(request, H_contentRange, &length)) != nullptr) {
            const char* end = value + length;
            const char* p = skipBlanks(value, end);
            std::int64_t start = 0;
            if (static_cast<std::size_t>(end - p) < 6 || Str_compareNoCaseN(p, "bytes ", 6) != 0 ||
                !readNumber(p + 6, end, &start))
                return Err_httpBadResponse;
            request->streamPosition = start;
            if (request->boundedRangeMode != 0) {
                // In bounded mode the number behind the slash, 1234 in the example, becomes
                // contentEnd, so it is the size of the whole resource and not the end of this
                // piece. A "*" there is no number and leaves contentEnd as it was.
                const char* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)));
                std::int64_t total = 0;
                if (slash != nullptr && readNumber(slash + 1, end, &total))
                    request->contentEnd = total;
            }
        } else if (request->rangeCount == 0) {
            request->streamPosition = 0;
        } else if (request->rangeCount >= 2) {
            // Several ranges come as parts, each with its own Content-Range.
            request->multipart = 1;
            request->partOpen = 0;
            request->rangeIndex = 0;
        }
    } else {
        // A stream position above 0 without a 206 means the server sends the resource from its
        // start after all. Turning rangeRestartAllowed off keeps HttpClient_readResponse from
        // asking again for a position further on; readBody reads up to it and discards the bytes.
        if (request->streamPosition > 0) {
            request->rangeRestartAllowed = 0;
            request->boundedRangeMode = 0;
        }
        request->streamPosition = 0;
    }
    // consumed starts at the same position as the stream, so that contentEnd minus consumed gives
    // the bytes still to come.
    request->consumed = request->streamPosition;
    // These answers carry no body whatever their headers say. Of the 1xx answers only 101 gets
    // this far, since the others are handled as interim.
    bool noBody = request->head || request->status == 204 || request->status == 304 ||
                  (request->status >= 100 && request->status < 200);
    // The transfer codings in the order the server applied them: "gzip,
    // chunked" is undone chunks first, then gzip. Only chunked as the last
    // coding, gzip and identity are decoded; any other list is refused, so a
    // body is never handed on with its framing or compression left in it.
    int transferGzip = 0;
    if ((value = headerValue(request, H_transferEncoding, &length)) != nullptr && !noBody) {
        int codings = 0;
        ERR_TRY(HttpResponse_parseTransferCodings(value, length, &codings));
        if ((codings & HttpCoding_chunked) != 0) {
            request->chunked = 1;
            request->chunkSizeLine = 1;
        }
        transferGzip = (codings & HttpCoding_gzip) != 0;
    }
    // In bounded mode contentEnd comes from Content-Range instead, and for a multipart answer the
    // length would also cover the boundaries and part headers, so it says nothing about positions
    // in the resource.
    if (request->boundedRangeMode == 0 && !request->multipart &&
        (value = headerValue(request, H_contentLength, &length)) != nullptr) {
        std::int64_t declared = 0;
        if (!readNumber(value, value + length, &declared))
            return Err_httpBadResponse;
        request->remainingContent = declared;
        // The length counts from where the answer starts: position 500 with a length of 500 ends
        // at 1000. This also runs for a HEAD answer, which is how its size reaches
        // HttpResponse_parseHeaders.
        request->contentEnd = request->streamPosition + declared;
    }
    if (request->chunked || transferGzip) {
        // The chunks, or without them the end of the connection, end the
        // body: a Content-Length beside a transfer coding means nothing.
        request->contentEnd = -1;
        if (!request->chunked)
            request->closeAfter = 1;
    }
    int contentGzip = 0;
    if (!noBody && (value = headerValue(request, H_contentEncoding, &length)) != nullptr) {
        const char* p = skipBlanks(value, value + length);
        std::size_t rest = static_cast<std::size_t>(value + length - p);
        // Only the beginning of the value is compared. Any coding other than these two is not
        // refused here; its body is handed on as sent.
        contentGzip = (rest >= 4 && Str_compareNoCaseN(p, "gzip", 4) == 0) ||
                      (rest >= 6 && Str_compareNoCaseN(p, "x-gzip", 6) == 0);
    }
    // One gzip layer is undone; a body compressed twice is refused.
    if (transferGzip && contentGzip)
        return Err_httpUnsupportedCoding;
    if (transferGzip || contentGzip)
        ERR_TRY(Inflater_createGzip(&request->inflater));
    // With bodyEnded set, readBody never enters its loop. gzipExhausted records that nothing is
    // left on the connection, so it can be released for reuse.
    if (noBody) {
        request->bodyEnded = 1;
        request->gzipExhausted = 1;
    }
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------

ErrorNumber HttpResponse_parseTransferCodings(const char* value, std::size_t length, int* codings)
{
    *codings = 0;
    // For "gzip, chunked" both bits are set. For "chunked, gzip" the second item is refused, since
    // another coding follows chunked.
    const char* end = value + length;
    const char* p = value;
    int chunkedSeen = 0;
    while (p < end) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        const char* itemEnd = comma != nullptr ? comma : end;
        const char* a = skipBlanks(p, itemEnd);
        const char* b = itemEnd;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t' || b[-1] == '\r'))
            b--;
        // Parameters (";q=...") are not part of a coding's name.
        const char* semicolon = static_cast<const char*>(std::memchr(a, ';', static_cast<std::size_t>(b - a)));
        if (semicolon != nullptr)
            for (b = semicolon; b > a && (b[-1] == ' ' || b[-1] == '\t');)
                b--;
        const std::size_t n = static_cast<std::size_t>(b - a);
        // The position moves on before the item is judged, so the continue for an empty item
        // cannot loop on the same place.
        p = comma != nullptr ? comma + 1 : end;
        if (n == 0)
            continue;  // empty list items are allowed and mean nothing
        // Tested before the name is looked at, so "chunked, identity" and "chunked, chunked" are
        // refused too. A trailing comma is fine, because empty items have been skipped by then.
        if (chunkedSeen)
            return Err_httpUnsupportedCoding;  // chunked must be the last coding
        if (n == 7 && Str_compareNoCaseN(a, "chunked", 7) == 0) {
            chunkedSeen = 1;
            *codings |= HttpCoding_chunked;
        } else if ((n == 4 && Str_compareNoCaseN(a, "gzip", 4) == 0) ||
                   (n == 6 && Str_compareNoCaseN(a, "x-gzip", 6) == 0)) {
            if ((*codings & HttpCoding_gzip) != 0)
                return Err_httpUnsupportedCoding;  // twice compressed
            *codings |= HttpCoding_gzip;
        } else if (!(n == 8 && Str_compareNoCaseN(a, "identity", 8) == 0)) {
            // "identity" passes without setting a bit; any name not known here ends the parse.
            return Err_httpUnsupportedCoding;
        }
    }
    return Err_none;
}

// Takes the hexadecimal size at the start of the line and ignores an extension behind it:
// "1a;name=x" gives 1 * 16 + 10 = 26. size is written only on success.
ErrorNumber HttpResponse_parseChunkSize(const char* line, std::size_t length, std::uint64_t* size)
{
    std::size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        i++;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < length && isHex(line[i]); i++, digits++) {
        // Checked before the multiplication: a value above UINT64_MAX / 16 would lose its top bits
        // with one more digit. Leading zeros are harmless, since the value is limited and not the
        // count of digits.
        if (value > (UINT64_MAX >> 4))
            return Err_badArgument;
        value = value * 16 + static_cast<std::uint64_t>(hexValue(line[i]));
    }
    // The digits must be followed by the end of the line, a semicolon or a blank, so "1ag" is
    // refused instead of being read as 26.
    if (digits == 0 || (i < length && line[i] != ';' && line[i] != ' ' && line[i] != '\t'))
        return Err_badArgument;
    // Chunks past what 63 bits count are refused too.
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return Err_badArgument;
    *size = value;
    return Err_none;
}

// Returns the status from 100 to 999, or -1 for a line not of the form "HTTP/1.x ddd". The length
// is tested first, so the fixed offsets up to 11 lie inside the block.
int HttpResponse_parseStatusLine(const char* block, std::size_t length)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (block == nullptr || length < 12 || std::memcmp(block, "HTTP/1.", 7) != 0 || !digit(block[7]) ||
        block[8] != ' ' || block[9] < '1' || block[9] > '9' || !digit(block[10]) || !digit(block[11]))
        return -1;
    // The reason text may be missing, but a fourth digit may not follow: "HTTP/1.1 2000" is
    // refused and not read as 200.
    if (length > 12 && block[12] != ' ' && block[12] != '\r' && block[12] != '\n')
        return -1;
    return (block[9] - '0') * 100 + (block[10] - '0') * 10 + (block[11] - '0');
}

// Forgets the answer but keeps what the request needs to be sent again: the reader position, the
// ranges, and the counters for redirects and authentication.
void HttpRequest_resetResponse(HttpRequest* request, int giveUpConnection)
{
    // -1 means that no answer stream exists; HttpClient_readResponse takes it as the sign to build
    // and send a request.
    request->streamPosition = -1;
    request->consumed = 0;
    request->headerComplete = 0;
    request->headerLength = 0;
    // The buffer is kept for the next answer and only emptied.
    if (request->headers != nullptr)
        request->headers[0] = 0;
    // These point into the block, which is about to receive other text.
    for (const char*& p : request->headerIndex)
        p = nullptr;
    request->indexedLength = 0;
    request->chunked = 0;
    request->chunkRemainder = 0;
    request->chunkSizeLine = 0;
    request->bodyEnded = 0;
    request->gzipHeld = 0;
    request->gzipExhausted = 0;
    request->status = -1;
    request->multipart = 0;
    request->partOpen = 0;
    // With ranges or bounded mode contentEnd survives the reset; setting code 14 in
    // HttpRequest_setOption clears it explicitly.
    if (request->rangeCount == 0 && request->boundedRangeMode == 0)
        request->contentEnd = -1;
    (void)Inflater_free(request->inflater);
    // Cleared at once, since the reset can run several times for one request and must not free the
    // same inflater again.
    request->inflater = nullptr;
    if (giveUpConnection)
        HttpRequest_releaseConnection(request, 0);
}

ErrorNumber HttpClient_readResponse(HttpRequest* request, std::uint8_t* buffer, std::size_t wanted, std::size_t* count)
{
    *count = 0;
    // A request whose preparation failed (a redirect to a URL without a
    // host) has no server to go to, directly or through a proxy.
    if (request->host == nullptr || request->target == nullptr)
        return Err_httpNoHost;
    // A reader position behind the stream needs a new request. One ahead of it gets a new request
    // only while rangeRestartAllowed is set; otherwise the bytes between are read and dropped.
    if (request->connection != nullptr && request->streamPosition != -1 &&
        request->readerPosition != request->streamPosition &&
        (request->readerPosition < request->streamPosition || request->rangeRestartAllowed))
        HttpRequest_resetResponse(request, 1);
    // The headers are in but the connection is gone in the middle of the body, so the request
    // starts over. There is no connection left to give up.
    if (request->streamPosition != -1 && request->connection == nullptr && !request->bodyEnded &&
        request->headerComplete)
        HttpRequest_resetResponse(request, 0);
    // In bounded mode 1 the end of one answer is not the end of the reading: the next call sends a
    // new request, on the same connection if it is still held.
    if (request->boundedRangeMode == 1 && request->bodyEnded)
        HttpRequest_resetResponse(request, 0);
    // The budget counts down on each dropped connection and fails below 0, so with 2 the request
    // is sent at most three times: 2 to 1, 1 to 0, then -1 returns the error.
    int budget = 2;
    int forceNew = 0;
    int interim = 0;
    ErrorNumber lastError = 0;
    while (!request->headerComplete || request->streamPosition == -1) {
        if (request->connection == nullptr)
            ERR_TRY(HttpClient_connectTunnel(request, forceNew));
        // After an interim answer the request is already with the server and must not be sent a
        // second time; only its final answer is still to be read.
        if (request->streamPosition == -1 && !interim) {
            request->closeAfter = 0;
            ErrorNumber err = HttpClient_buildRequest(request, wanted);
            if (err != 0) {
                HttpRequest_resetResponse(request, 1);
                return err;
            }
        }
        interim = 0;
        ErrorNumber err = readHeaders(request);
        if (err == k_closed) {
            // A kept-alive connection the server dropped: send again on a new one.
            lastError = err;
            HttpRequest_resetResponse(request, 1);
            if (--budget < 0)
                return lastError;
            // The dropped connection may have been an idle one kept from before, so the next
            // attempt asks for a fresh one.
            forceNew = 1;
            continue;
        }
        if (err != 0) {
            HttpRequest_resetResponse(request, 1);
            return err;
        }
        const char* block = request->headers;
        request->status = HttpResponse_parseStatusLine(block, request->headerLength);
        if (request->status < 0) {
            HttpRequest_resetResponse(request, 1);
            return Err_httpBadResponse;
        }
        // Position 7 is the minor version. HTTP/1.0 closes after the answer unless it says
        // keep-alive; later versions stay open unless they say close.
        if (connectionHasToken(block, "close") || (block[7] == '0' && !connectionHasToken(block, "keep-alive")))
            request->closeAfter = 1;
        postStatusNotices(request);
        storeCookies(request);
        int status = request->status;
        // The caller's copy is still good, or its condition failed. HttpRequest_read turns this
        // into Err_httpNotModified.
        if (status == 304 || status == 412)
            request->modified = 0;
        if (status >= 100 && status < 200 && status != 101) {
            // readHeaders appends to the block, so it must be emptied before the final answer's
            // headers are read.
            request->headerComplete = 0;
            request->headerLength = 0;
            interim = 1;
            continue;
        }
        // Without a Location header such an answer is treated like any other, and its body goes to
        // the caller.
        if (status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            int none = 0;
            if ((err = followRedirect(request, &none)) != 0) {
                HttpRequest_resetResponse(request, 1);
                return err;
            }
            if (!none) {
                // A new URL means a new server conversation, so the attempts start afresh.
                budget = 2;
                forceNew = 0;
                continue;
            }
        }
        if (status == 401) {
            // Sent again with credentials, or the load fails.
            std::size_t challengeLength = 0;
            const char* challenge = headerValue(request, 14, &challengeLength);
            int retry = 0;
            // The challenge points into the header block, so it must be handled before the reset
            // below empties that block.
            err = HttpAuth_handleChallenge(request, challenge, challengeLength, &retry);
            HttpRequest_resetResponse(request, 1);
            if (err != 0)
                return err;
            // Not cleared by the reset, so a server that keeps answering 401 ends the load after
            // HttpRequest_maxAuthAttempts further requests.
            if (++request->authAttempts > HttpRequest_maxAuthAttempts)
                return Err_httpAuthFailed;
            budget = 2;
            forceNew = 0;
            continue;
        }
        // Reached only when the answer was neither a followed redirect nor a 401, so credentials
        // sent with the request were not turned down.
        HttpAuth_commit(request);
        if ((err = takeBodyHeaders(request)) != 0) {
            HttpRequest_resetResponse(request, 1);
            return err;
        }
    }
    // Callers that want just the headers pass 0 and a null buffer; they stop here, before the
    // buffer is touched.
    if (wanted == 0 || request->modified == 0)
        return request->bodyEnded ? (HttpRequest_releaseConnection(request, 1), Err_none) : Err_none;
    if (request->multipart && !request->partOpen && !request->bodyEnded) {
        if (ErrorNumber err = readPartHeader(request); err != 0) {
            request->closeAfter = 1;
            return err;
        }
    }
    return readBody(request, buffer, wanted, count);
}

// *count is the room on entry and the bytes delivered on return. After an error it still holds
// what had been delivered before the failure.
ErrorNumber HttpRequest_read(HttpRequest* request, std::uint8_t* buffer, std::size_t* count)
{
    std::size_t wanted = *count;
    *count = 0;
    if (wanted == 0)
        return Err_none;
    if (request->modified == 0)
        return Err_httpNotModified;
    // The end of the body is reported as success with 0 bytes. After a seek the positions differ,
    // and the request goes on to fetch data.
    if (request->bodyEnded && request->readerPosition == request->streamPosition)
        return Err_none;
    // Not applied to compressed bodies, because contentEnd counts bytes as sent while the reader
    // position counts decoded ones.
    if (request->contentEnd >= 0 && request->inflater == nullptr && request->headerComplete &&
        request->readerPosition > request->contentEnd)
        return Err_httpBadResponse;
    ErrorNumber err = Err_none;
    // One call may return short, for instance at the end of a multipart part, so the loop goes on
    // until the buffer is full or the body ends.
    while (*count < wanted) {
        std::size_t n = 0;
        err = HttpClient_readResponse(request, buffer + *count, wanted - *count, &n);
        *count += n;
        if (err != 0 || request->bodyEnded || request->modified == 0)
            break;
    }
    if (err != 0) {
        HttpRequest_resetResponse(request, 1);
        return err;
    }
    // A requested stop is reported even when the read itself went well.
    return PalThread_stopRequested(request->ctx);
}

// An unknown or absent header is no error: the result is Err_none with *value null. A found value
// is a copy that begins right behind the colon, so it keeps a blank that stands there.
ErrorNumber HttpResponse_getHeader(HttpRequest* request, const char* name, char** value)
{
    *value = nullptr;
    // No answer has been read yet, so the request is sent now and read as far as the headers.
    if (!request->headerComplete && !request->bodyEnded) {
        std::size_t none = 0;
        ERR_TRY(HttpClient_readResponse(request, nullptr, 0, &none));
    }
    std::size_t nameLength = std::strlen(name);
    // Accepts the name with or without its colon, "ETag:" as well as "ETag".
    if (nameLength > 0 && name[nameLength - 1] == ':')
        nameLength--;
    int index = headerIndexOf(name, nameLength);
    if (index < 0)
        return Err_none;
    std::size_t length = 0;
    const char* found = nullptr;
    // Challenges are never cached.
    if (index == 3 && request->headerLength > 25 && std::memcmp(request->headers + 9, "401 Unauthorized", 16) == 0) {
        found = "no-cache";
        length = 8;
    } else if ((found = headerValue(request, index, &length)) == nullptr) {
        return Err_none;
    }
    *value = Str_dupN(found, length);
    return *value != nullptr ? Err_none : Err_outOfMemory;
}

// *size is written only when the length is known, so the caller must preset it. The strings are
// allocated for the caller; after an out-of-memory error those made so far stay in their out
// parameters.
ErrorNumber HttpResponse_parseHeaders(HttpRequest* request, std::uint64_t* size, char16_t** mimeType,
                                      char16_t** charset, char16_t** fileName, std::int64_t* lastModified,
                                      char** entityTag)
{
    *mimeType = *charset = *fileName = nullptr;
    *entityTag = nullptr;
    *lastModified = -1;
    if (!request->headerComplete && !request->bodyEnded) {
        std::size_t none = 0;
        ERR_TRY(HttpClient_readResponse(request, nullptr, 0, &none));
    }
    // For a compressed body the declared length is that of the compressed bytes, so no size is
    // given.
    if (request->contentEnd >= 0 && request->inflater == nullptr)
        *size = static_cast<std::uint64_t>(request->contentEnd);
    std::size_t length = 0;
    const char* value = nullptr;
    if ((value = headerValue(request, H_contentDisposition, &length)) != nullptr) {
        const char* end = value + length;
        // The word is searched for anywhere in the value. The bound p + 8 <= end keeps the
        // comparison inside this header line.
        for (const char* p = value; p + 8 <= end; p++) {
            if (Str_compareNoCaseN(p, "filename", 8) != 0)
                continue;
            const char* q = skipBlanks(p + 8, end);
            if (q >= end || *q != '=')
                break;
            q = skipBlanks(q + 1, end);
            // A quoted name runs to the next quote and may hold blanks: filename="a b.txt" gives a
            // b.txt. An unquoted one ends at a blank or semicolon.
            bool quoted = q < end && *q == '"';
            if (quoted)
                q++;
            const char* stop = q;
            while (stop < end && (quoted ? *stop != '"' : (*stop != ';' && *stop != ' ')))
                stop++;
            if ((*fileName = PalFile_nameToUtf16(q, static_cast<std::size_t>(stop - q))) == nullptr)
                return Err_outOfMemory;
            break;
        }
    }
    if ((value = headerValue(request, H_contentType, &length)) != nullptr) {
        const char* end = value + length;
        const char* p = skipBlanks(value, end);
        const char* stop = p;
        // For "text/html; charset=utf-8" the type ends at the semicolon, and the search for the
        // charset starts there and yields utf-8.
        while (stop < end && *stop != ';' && *stop != ' ')
            stop++;
        if ((*mimeType = PalFile_nameToUtf16(p, static_cast<std::size_t>(stop - p))) == nullptr)
            return Err_outOfMemory;
        const char* semi = static_cast<const char*>(std::memchr(stop, ';', static_cast<std::size_t>(end - stop)));
        // Without a semicolon semi is null and the loop does not run, which leaves *charset null.
        for (const char* c = semi; c != nullptr && c + 8 <= end; c++) {
            if (Str_compareNoCaseN(c, "charset=", 8) != 0)
                continue;
            const char* q = c + 8;
            bool quoted = q < end && *q == '"';
            if (quoted)
                q++;
            const char* e = q;
            while (e < end && (quoted ? *e != '"' : (*e != ' ' && *e != '\t' && *e != ';')))
                e++;
            if ((*charset = PalFile_nameToUtf16(q, static_cast<std::size_t>(e - q))) == nullptr)
                return Err_outOfMemory;
            break;
        }
    } else if ((*mimeType = UStr_dup(u"application/octet-stream")) == nullptr) {
        return Err_outOfMemory;
    }
    if ((value = headerValue(request, H_lastModified, &length)) != nullptr) {
        const char* p = skipBlanks(value, value + length);
        DateTime time{};
        std::int64_t seconds = 0;
        // A date that cannot be parsed or converted is no error; *lastModified simply stays -1.
        if (HttpDate_parse(p, static_cast<std::size_t>(value + length - p), &time, nullptr) == 0 &&
            DateUtil_toTime(&time, &seconds) == 0)
            *lastModified = seconds;
    }
    if ((value = headerValue(request, H_etag, &length)) != nullptr) {
        const char* p = skipBlanks(value, value + length);
        // The tag is copied as sent, quotes included, so it can be given back unchanged as
        // ifNoneMatch.
        if ((*entityTag = Str_dupN(p, static_cast<std::size_t>(value + length - p))) == nullptr)
            return Err_outOfMemory;
    }
    return Err_none;
}

ErrorNumber HttpRequest_setOption(HttpRequest* request, std::uint32_t code, std::uintptr_t value)
{
    switch (code) {
    case 12:
        // Forgets every stored credential.
        HttpAuth_saveCredentials(request->ctx, nullptr, nullptr, nullptr, nullptr);
        return Err_none;
    case 13:
        request->boundedRangeMode = static_cast<std::uint32_t>(value);
        return Err_none;
    case 14: {
        // The positions of a running answer belong to the old ranges, so the answer is dropped
        // before they are freed.
        if (request->rangeCount != 0 || request->ranges != nullptr) {
            HttpRequest_resetResponse(request, 1);
            Heap_free(request->ranges);
            request->ranges = nullptr;
            request->rangeCount = 0;
        }
        // Needed even after the reset, which keeps contentEnd while rangeCount is not 0, and it
        // was not 0 yet when the reset ran.
        request->contentEnd = -1;
        if (value == 0)
            return Err_none;
        // {count, address of count pairs {start, length}}
        const auto* list = reinterpret_cast<const std::uintptr_t*>(value);
        std::uint32_t n = static_cast<std::uint32_t>(list[0]);
        const auto* pairs = reinterpret_cast<const std::int64_t*>(list[1]);
        if (n == 0 || pairs == nullptr)
            return Err_none;
        // The request keeps its own copy, so the caller's array need not outlive this call.
        auto* copy = static_cast<std::int64_t*>(Heap_alloc(sizeof(std::int64_t) * 2 * n));
        if (copy == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, pairs, sizeof(std::int64_t) * 2 * n);
        request->ranges = copy;
        request->rangeCount = n;
        request->rangeIndex = 0;
        request->rangeRead = 0;
        // Reading begins at the start of the first pair; for later parts readPartHeader moves the
        // position. bodyEnded is cleared below so that a finished earlier answer does not stop the
        // next read.
        request->readerPosition = copy[0];
        request->bodyEnded = 0;
        return Err_none;
    }
    // Unknown codes are ignored and reported as success.
    default:
        return Err_none;
    }
}

// Only records the position; the next read decides whether to skip forward or send a new request.
void HttpRequest_seek(HttpRequest* request, std::uint64_t position)
{
    request->readerPosition = static_cast<std::int64_t>(position);
    // Once the body has ended readBody would deliver nothing more, so a move to another position
    // needs a fresh request. Moving to the place already reached keeps the finished state.
    if (request->bodyEnded && request->readerPosition != request->streamPosition)
        HttpRequest_resetResponse(request, 1);
}

std::uint64_t HttpRequest_tell(const HttpRequest* request)
{
    return static_cast<std::uint64_t>(request->readerPosition);
}

// Creates the request and fetches the headers at once, so the caller learns right away whether its
// copy is still current. On failure the request is destroyed and *request is null.
ErrorNumber HttpRequest_createConditional(HttpRequest** request, Url** url, std::uint32_t openFlags,
                                          std::uint32_t* infoFlags, EngineContext* ctx, std::int64_t ifModifiedSince,
                                          const char* ifNoneMatch, std::uint32_t* modified)
{
    ERR_TRY(HttpRequest_create(url, openFlags, infoFlags, ctx, request));
    HttpRequest* r = *request;
    r->ifModifiedSince = ifModifiedSince;
    r->ifNoneMatch = ifNoneMatch;
    std::size_t none = 0;
    ErrorNumber err = HttpClient_readResponse(r, nullptr, 0, &none);
    // The tag is borrowed from the caller for this one exchange, so the pointer is dropped before
    // the call returns; a request sent again later goes without it.
    r->ifNoneMatch = nullptr;
    if (err != 0) {
        HttpRequest_destroy(r);
        *request = nullptr;
        return err;
    }
    if (modified != nullptr)
        *modified = r->modified;
    return Err_none;
}
