// The MIME part tree and the incremental multipart parser, header lines,
// values and parameters, header analysis, encoded words and body decoding.
#include "net/mime/mime.h"

#include <cstring>
#include <string>

#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "runtime/entities.h"

namespace {


// Turns a MIME message that arrives in windows of bytes into a tree of parts, and reads values out
// of their headers. MimeMultipart_parse works line by line through phases: 0 and 1 gather headers,
// 2 is body, and 4 skips what follows a closing boundary. The empty line after the headers
// triggers analyseHeaders, whose encoding and boundary steer all later body handling. Inner leaf
// bodies are decoded as they arrive, while a single-part root is collected and decoded at the end.
// The caller must present unconsumed bytes again at the start of the next call, and set final on
// the last one.
constexpr const char* k_headerNames[] = {"Unknown",           "Content-Disposition",       "Content-ID",
                                         "Content-Location",  "Content-Transfer-Encoding", "Content-Transfer-Location",
                                         "Content-Type"};
// Position 0 answers for ids outside 1 to 6.
constexpr const char* k_parameterNames[] = {"Unknown", "boundary", "charset", "filename", "name", "start", "type"};
// The position in this table and the two below is stored as the part's major type, subtype or
// encoding, so the order must agree with the MimeMajor, MimeSub and MimeEncoding constants.
constexpr const char* k_majorNames[] = {"Message", "multipart", "text", "tilq", "image", "application"};
constexpr const char* k_subNames[] = {"mixed", "alternative", "related", "octet-stream", "plain", "enriched",
                                      "html",  "png",         "gif",     "jpeg",         "bmp"};
constexpr const char* k_encodingNames[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsNoCase(const char* text, std::size_t length, const char* word)
{
    const std::size_t n = std::strlen(word);
    // The length is tested first, because text need not be NUL-ended within it.
    if (length < n)
        return false;
    for (std::size_t i = 0; i < n; i++)
        if (lowerAscii(text[i]) != lowerAscii(word[i]))
            return false;
    return true;
}

// A token ends at a control character, a space or one of the delimiters.
bool endsToken(unsigned char c)
{
    // The argument must be unsigned: as a negative char, a byte from 128 up would count as a
    // control character. NUL is caught by the first test, so strchr never gets to match its own
    // terminator.
    return c < 32 || c == 127 || c == ' ' || std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the value of a header line starts (after ':' and white space), or
// null when it has none.
const char* valueOf(const char* line)
{
    if (line == nullptr)
        return nullptr;
    const char* p = std::strchr(line, ':');
    if (p == nullptr)
        return nullptr;
    p++;
    // Line breaks are skipped as well, so a value that starts only on a continuation line is
    // found.
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    return *p != 0 ? p : nullptr;
}

// Where the value of a parameter starts: the first place name stands in the
// line, white space, '=' and white space. Null for none.
const char* parameterAt(const char* line, const char* name)
{
    if (line == nullptr || name == nullptr || name[0] == 0)
        return nullptr;
    const char* p = std::strstr(line, name);
    if (p == nullptr)
        return nullptr;
    p += std::strlen(name);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (blank(*p))
        p++;
    if (*p != '=')
        return nullptr;
    p++;
    while (blank(*p))
        p++;
    // Not null even when nothing follows the '='. Callers rely on this to tell a missing parameter
    // from a copy that ran out of memory.
    return p;
}

char* copyText(const char* text, std::size_t n)
{
    char* out = static_cast<char*>(Heap_alloc(n + 1));
    if (out != nullptr) {
        std::memcpy(out, text, n);
        out[n] = 0;
    }
    return out;
}

// Grows a buffer so that it holds need bytes, doubling from start.
bool reserve(char** buffer, std::size_t* capacity, std::size_t need, std::size_t start)
{
    if (need <= *capacity)
        return true;
    std::size_t size = *capacity == 0 ? start : *capacity;
    while (size < need) {
        // Stops the doubling while the product still fits, so size cannot wrap round to a small
        // number. From a capacity of 256, a need of 700 goes over 512 to 1024.
        if (size > (static_cast<std::size_t>(-1) >> 2))
            return false;
        size *= 2;
    }
    // The caller's buffer and capacity stay as they were when this fails, so the old contents are
    // still valid and still have to be freed.
    char* grown = static_cast<char*>(Heap_realloc(*buffer, size));
    if (grown == nullptr)
        return false;
    *buffer = grown;
    *capacity = size;
    return true;
}

// The index of the word of the table that the token names (compared without
// case over the token's length, the last match winning), or none.
int matchWord(const char* token, std::size_t n, const char* const* words, int count, int none)
{
    int found = none;
    if (n == 0)
        return none;
    for (int i = 0; i < count; i++) {
        const char* w = words[i];
        // A token may be shorter than the word but not longer: "base" finds "base64", "base64x"
        // finds nothing. For "b" both "binary" and "base64" fit, and the later one, index 4, is
        // the result.
        if (std::strlen(w) < n)
            continue;
        std::size_t k = 0;
        while (k < n && lowerAscii(token[k]) == lowerAscii(w[k]))
            k++;
        if (k == n)
            found = i;
    }
    return found;
}

// The token after the name and ':' of a header line (white space skipped).
const char* tokenAfter(const char* line, std::size_t skip, std::size_t* n)
{
    // skip must not pass the line's terminator. The lines from Mime_findHeaderLineChecked hold the
    // name and at least one line-break character, which covers the name's length plus one.
    const char* p = line + skip;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    const char* e = p;
    while (*e != 0 && !endsToken(static_cast<unsigned char>(*e)))
        e++;
    *n = static_cast<std::size_t>(e - p);
    return p;
}

bool appendHeader(MimePart* part, const char* line, std::size_t n)
{
    // The extra byte is for the NUL, which headersLength does not count. Header lines keep their
    // line breaks, which the later searches need.
    if (!reserve(&part->headers, &part->headersCapacity, part->headersLength + n + 1, 256))
        return false;
    std::memcpy(part->headers + part->headersLength, line, n);
    part->headersLength += n;
    part->headers[part->headersLength] = 0;
    return true;
}

// Appends one header line, its character references replaced (except in a
// Content-Location line, whose '&' belong to the address).
bool appendHeaderLine(MimePart* part, const char* line, std::size_t n)
{
    if (startsNoCase(line, n, "Content-Location") || std::memchr(line, '&', n) == nullptr)
        return appendHeader(part, line, n);
    // The decoder works on 16-bit text, so each byte is widened to one unit and narrowed again
    // afterwards.
    auto* wide = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    char* narrow = static_cast<char*>(Heap_alloc(n + 1));
    bool ok = wide != nullptr && narrow != nullptr;
    if (ok) {
        for (std::size_t i = 0; i < n; i++)
            wide[i] = static_cast<unsigned char>(line[i]);
        std::size_t length = 0;
        Entity_decodeInPlace(wide, n, &length);
        // The headers are stored as bytes, so a reference to a character above 255, such as
        // U+20AC, becomes '?'.
        for (std::size_t i = 0; i < length; i++)
            narrow[i] = wide[i] < 256 ? static_cast<char>(wide[i]) : '?';
        ok = appendHeader(part, narrow, length);
    }
    Heap_free(wide);
    Heap_free(narrow);
    return ok;
}

// Runs once per part, at the empty line after its headers, and fills in encoding, type and
// boundary. Words it does not know leave the values set by MimePart_new.
ErrorNumber analyseHeaders(MimePart* part)
{
    if (part->headers == nullptr)
        return Err_none;
    char* line = nullptr;
    if (Mime_findHeaderLineChecked(part->headers, "Content-Transfer-Encoding", &line) != 0)
        return Err_outOfMemory;
    if (line != nullptr) {
        std::size_t n = 0;
        // 26 is the length of "Content-Transfer-Encoding" plus its colon; the 13 further down is
        // the same for "Content-Type".
        const char* token = tokenAfter(line, 26, &n);
        int e = matchWord(token, n, k_encodingNames, 5, -1);
        if (e >= 0)
            part->encoding = e;
        Heap_free(line);
    }
    if (Mime_findHeaderLineChecked(part->headers, "Content-Type", &line) != 0)
        return Err_outOfMemory;
    if (line == nullptr)
        return Err_none;
    std::size_t n = 0;
    const char* token = tokenAfter(line, 13, &n);
    int major = matchWord(token, n, k_majorNames, 6, -1);
    if (major >= 0)
        part->majorType = major;
    // "text/html; charset=x" gives the token "text", major type 2, and after the slash "html",
    // subtype 6. The slash has to follow the first token directly.
    if (token[n] == '/') {
        std::size_t m = 0;
        const char* sub = token + n + 1;
        while (sub[m] != 0 && !endsToken(static_cast<unsigned char>(sub[m])))
            m++;
        int s = matchWord(sub, m, k_subNames, 11, -1);
        if (s >= 0)
            part->subtype = s;
    }
    ErrorNumber err = Err_none;
    if (part->majorType == MimeMajor_multipart) {
        char* boundary = Mime_parameterValue(line, "boundary");
        // A null value with the parameter present can only be a failed copy. A parameter that is
        // missing or empty gives Err_mimeNoBoundary instead, since the parts could not be told
        // apart.
        if (boundary == nullptr && parameterAt(line, "boundary") != nullptr) {
            err = Err_outOfMemory;
        } else if (boundary == nullptr || boundary[0] == 0) {
            Heap_free(boundary);
            err = Err_mimeNoBoundary;
        } else {
            // The part now owns the text. From here on a boundary that is not null marks the part
            // as a container, whose own text is not decoded as a body.
            part->boundary = boundary;
            part->boundaryLength = std::strlen(boundary);
        }
    }
    Heap_free(line);
    return err;
}

// Appends a line to the collection buffer of a single-part message.
bool collectLine(MimeParser* parser, const std::uint8_t* line, std::size_t n)
{
    // Counts bytes in collectLength, because a body may contain NULs; the NUL added at the end is
    // outside that count.
    if (!reserve(&parser->collect, &parser->collectCapacity, parser->collectLength + n + 1, 256))
        return false;
    std::memcpy(parser->collect + parser->collectLength, line, n);
    parser->collectLength += n;
    parser->collect[parser->collectLength] = 0;
    return true;
}

// Decodes body bytes of the current leaf part into it (keepBodies).
ErrorNumber decodeInto(MimeParser* parser, const std::uint8_t* bytes, std::size_t n, std::size_t* used,
                       EngineContext* ctx)
{
    *used = n;
    MimePart* part = parser->current;
    // These bytes are reported as used although nothing is stored, so the caller moves on past
    // them. The root is left out because its lines go through collectLine.
    if (!parser->keepBodies || part == nullptr || part->boundary != nullptr || part == parser->root || n == 0)
        return Err_none;
    return MimePart_appendDecoded(part, bytes, n, used, ctx);
}

}  // namespace


ErrorNumber Mime_init(EngineContext*)
{
    return Err_none;
}

void Mime_finalHook(EngineContext*) {}

const char* Mime_headerName(int id)
{
    return id >= 1 && id <= 6 ? k_headerNames[id] : k_headerNames[0];
}

const char* Mime_parameterName(int id)
{
    return id >= 1 && id <= 6 ? k_parameterNames[id] : k_parameterNames[0];
}

MimePart* MimePart_new(std::uint32_t number)
{
    auto* part = static_cast<MimePart*>(Heap_calloc(1, sizeof(MimePart)));
    if (part == nullptr)
        return nullptr;
    part->number = number;
    // Everything else starts at zero from the calloc. The type starts as unknown and the encoding
    // as 7bit, so a part without these headers is copied undecoded.
    part->majorType = MimeMajor_unknown;
    part->subtype = MimeSub_unknown;
    part->encoding = MimeEncoding_7bit;
    return part;
}

// Frees the tree from the bottom up, using the parent links as the way back. Call it with the
// root: the walk ends only at a null parent, so starting from an inner part would free its
// ancestors too.
void MimePart_free(MimePart* part)
{
    // Without recursion: a hostile message may nest deeply.
    while (part != nullptr) {
        if (part->firstChild != nullptr) {
            MimePart* child = part->firstChild;
            // The child is unhooked before the walk enters it, so on the way back the parent's
            // first child is the next one to free, and a parent without children left is freed
            // itself.
            part->firstChild = child->nextSibling;
            child->nextSibling = nullptr;
            child->parent = part;
            part = child;
            continue;
        }
        MimePart* up = part->parent;
        Heap_free(part->headers);
        Heap_free(part->boundary);
        Heap_free(part->body);
        Heap_free(part);
        part = up;
    }
}

// Gives out two objects with separate lifetimes: the parser, freed by MimeParser_free, and the
// tree in *root, which the caller frees with MimePart_free. On failure both are null.
MimeParser* MimeParser_new(MimePart** root, bool keepBodies)
{
    *root = nullptr;
    auto* parser = static_cast<MimeParser*>(Heap_calloc(1, sizeof(MimeParser)));
    if (parser == nullptr)
        return nullptr;
    MimePart* part = MimePart_new(0);
    if (part == nullptr) {
        Heap_free(parser);
        return nullptr;
    }
    parser->keepBodies = keepBodies;
    parser->current = part;
    parser->root = part;
    // The root has number 0, so the parts inside it count from 1 in the order they appear.
    parser->partCounter = 1;
    *root = part;
    return parser;
}

void MimeParser_free(MimeParser* parser)
{
    if (parser == nullptr)
        return;
    Heap_free(parser->collect);
    Heap_free(parser);
}

// Parses the complete lines of one window; offset is the position of data[0] in the whole message,
// from which the parts' offsets and lengths are computed. Bytes beyond *consumed must come again
// at the front of the next window. With final set, an unfinished last line counts as complete and
// all open parts get their lengths.
ErrorNumber MimeMultipart_parse(const std::uint8_t* data, std::size_t length, std::size_t* consumed,
                                std::uint64_t offset, int final, MimeParser* parser, EngineContext* ctx)
{
    *consumed = 0;
    if (parser == nullptr || parser->current == nullptr || (data == nullptr && length > 0))
        return Err_nullArgument;
    std::size_t pos = 0;
    // Zero suits a call that starts in the middle of a body, because the window then begins with
    // bytes of that body.
    std::size_t bodyFrom = 0;  // where the current leaf's body bytes of this call begin
    std::size_t nextYield = 512;
    ErrorNumber err = Err_none;
    // Set when the last call passed the start of a line on as body. The remainder must not be
    // taken for a boundary, even if it begins with two dashes.
    bool continuation = parser->midLine;
    parser->midLine = false;
    // An unfinished line comes back at the start of this call's bytes: what
    // the last call already scanned of it holds no line end, so a long line
    // fed in small windows is scanned once, not once per window.
    std::size_t skip = parser->scanned;
    parser->scanned = 0;
    std::size_t noLineEndUpTo = 0;  // with an unfinished line: [pos, this) holds no line end
    while (pos < length && err == 0) {
        // Gives way to other work about every 512 bytes. The check sits between lines, so one long
        // line can run past that mark.
        if (pos >= nextYield) {
            Pal_yield(ctx);
            nextYield = pos + 512;
        }
        // One line: up to LF, CR LF, or a CR without LF.
        std::size_t end = pos + (skip < length - pos ? skip : length - pos);
        skip = 0;
        while (end < length && data[end] != '\n' && data[end] != '\r')
            end++;
        if (end < length && data[end] == '\r') {
            if (end + 1 < length)
                end += data[end + 1] == '\n' ? 2 : 1;
            else if (final)
                end += 1;
            else {
                // The CR itself is left out of the scanned stretch, so the next call looks at it
                // again together with the byte after it.
                noLineEndUpTo = end;
                break;  // a CR at the end: the LF may follow
            }
        } else if (end < length) {
            end++;
        } else if (!final) {
            noLineEndUpTo = end;
            break;  // the line is not complete yet
        }
        const std::uint8_t* line = data + pos;
        const std::size_t n = end - pos;
        const std::uint64_t lineOffset = offset + pos;
        // A boundary of the current part or of an ancestor (not the rest of
        // a line whose start was used as body).
        MimePart* matched = nullptr;
        if (!continuation && n >= 2 && line[0] == '-' && line[1] == '-') {
            // Goes from the innermost part outwards, so the nearest boundary that fits wins. A
            // match on an outer one closes the inner parts even if their own closing boundary
            // never came.
            for (MimePart* p = parser->current; p != nullptr && matched == nullptr; p = p->parent)
                if (p->boundary != nullptr && n >= 2 + p->boundaryLength &&
                    std::memcmp(line + 2, p->boundary, p->boundaryLength) == 0)
                    matched = p;
        }
        continuation = false;
        if (matched != nullptr) {
            MimePart* cur = parser->current;
            // The lines between bodyFrom and this boundary have not been decoded yet. It must
            // happen before current changes, because decodeInto writes to the current part.
            if (parser->phase == 2 && parser->keepBodies && pos > bodyFrom) {
                std::size_t used = 0;
                err = decodeInto(parser, data + bodyFrom, pos - bodyFrom, &used, ctx);
                if (err != 0)
                    break;
            }
            // The parts left open below the matched one end here.
            for (MimePart* p = cur; p != matched; p = p->parent)
                if (!p->hasLength) {
                    // A part that met its own closing boundary already has a length and keeps it.
                    p->length = lineOffset > p->offset ? lineOffset - p->offset : 0;
                    p->hasLength = true;
                }
            const std::size_t b = 2 + matched->boundaryLength;
            // With the boundary "ab", b is 4, and "--ab--" needs at least 6 bytes to count as
            // closing. n includes the line break, so the two dashes are compared rather than
            // inferred from the length.
            const bool closing = n >= b + 2 && line[b] == '-' && line[b + 1] == '-';
            if (closing) {
                matched->length = lineOffset + n - matched->offset;
                matched->hasLength = true;
                parser->current = matched;
                // Lines are now skipped until another boundary of this part or of one around it
                // turns up.
                parser->phase = 4;
            } else {
                // Limits the nesting, and with it the walks over the ancestors. The loop is left
                // before pos moves, so the boundary line is not counted as consumed.
                if (matched->depth >= Mime_maxDepth) {
                    err = Err_mimeTooDeep;
                    break;
                }
                MimePart* part = MimePart_new(parser->partCounter);
                if (part == nullptr) {
                    err = Err_outOfMemory;
                    break;
                }
                parser->partCounter++;
                // Provisional: the empty line after the headers moves it to the first body byte.
                part->offset = lineOffset + n;
                part->parent = matched;
                part->depth = matched->depth + 1;
                // Appended at the end, so the children keep the order of the message.
                MimePart** last = &matched->firstChild;
                while (*last != nullptr)
                    last = &(*last)->nextSibling;
                *last = part;
                parser->current = part;
                parser->phase = 1;
            }
            pos = end;
            continue;
        }
        switch (parser->phase) {
        case 0:
        case 1:
            // The line still holds its line break, so an empty line is one that starts with it.
            if (line[0] == '\r' || line[0] == '\n') {
                MimePart* part = parser->current;
                part->offset = lineOffset + n;
                parser->phase = 2;
                // Set to the byte after the empty line, so the header bytes of this window do not
                // reach the body decoder.
                bodyFrom = end;
                err = analyseHeaders(part);
            } else if (!appendHeaderLine(parser->current, reinterpret_cast<const char*>(line), n)) {
                err = Err_outOfMemory;
            }
            break;
        case 2:
            // The root's body is collected even without keepBodies, since it is needed whole at
            // the final call.
            if (parser->current == parser->root && !collectLine(parser, line, n))
                err = Err_outOfMemory;
            break;
        default:
            break;
        }
        pos = end;
    }
    if (err != 0) {
        *consumed = pos;
        return err;
    }
    std::size_t keep = pos;  // bytes used
    // Uses up what the window holds of an inner leaf's body instead of waiting for a boundary, so
    // the caller need not keep large bodies in memory.
    if (!final && parser->phase == 2 && parser->keepBodies && parser->current != parser->root &&
        parser->current->boundary == nullptr) {
        // The unfinished line counts as body unless it may be a boundary.
        std::size_t rest = length - pos;
        std::size_t upTo = pos;
        // A boundary starts with two dashes, so the unfinished line goes out only when neither of
        // its first two bytes is one. "abc" is used at once, while "ab" and "-ab" wait for more.
        if (rest >= 3 && data[pos] != '-' && data[pos + 1] != '-')
            upTo = length;
        std::size_t used = 0;
        err = decodeInto(parser, data + bodyFrom, upTo - bodyFrom, &used, ctx);
        if (err != 0)
            return err;
        // The decoder may use less than it was given, for instance when a base64 group is cut by
        // the end of the window.
        keep = bodyFrom + used;
        // A partial group the decoder left waits for more bytes; a line
        // used in part goes on as body in the next call.
        parser->midLine = keep > pos;
    }
    *consumed = keep;
    // (Body bytes a decoder left come back too when keep is before the
    // unfinished line: those may hold line ends, so nothing is skipped.)
    if (keep >= pos && noLineEndUpTo > keep)
        parser->scanned = noLineEndUpTo - keep;
    if (!final)
        return Err_none;
    // The end of the input ends every part still open.
    const std::uint64_t endOffset = offset + length;
    // Climbs from the innermost open part to the root, which gets its length here unless a closing
    // boundary set it.
    for (MimePart* p = parser->current; p != nullptr; p = p->parent)
        if (!p->hasLength) {
            p->length = endOffset > p->offset ? endOffset - p->offset : 0;
            p->hasLength = true;
        }
    if (parser->phase == 2 && parser->current == parser->root) {
        MimePart* root = parser->root;
        // One unknown half of the type is enough. The header text is replaced as a whole, but the
        // encoding read from the old headers stays and is still used for the decoding below.
        if (root->majorType == MimeMajor_unknown || root->subtype == MimeSub_unknown) {
            // A message without a known type is plain text.
            static constexpr char k_plain[] = "Content-type: text/plain\n";
            Heap_free(root->headers);
            root->headers = copyText(k_plain, sizeof k_plain - 1);
            if (root->headers == nullptr)
                return Err_outOfMemory;
            root->headersLength = root->headersCapacity = sizeof k_plain - 1;
            root->majorType = MimeMajor_text;
            root->subtype = MimeSub_plain;
        }
        Heap_free(root->body);
        root->body = nullptr;
        root->bodyLength = root->bodyCapacity = 0;
        // An empty message keeps a null body with length 0.
        if (parser->collectLength > 0) {
            std::uint8_t* body = nullptr;
            std::size_t bodyLength = 0;
            // The whole body is decoded in one go, so groups cut by window borders do not matter
            // here.
            err = Mime_decodeBody(root->encoding, reinterpret_cast<const std::uint8_t*>(parser->collect),
                                  parser->collectLength, &body, &bodyLength);
            if (err == 0) {
                root->body = body;
                root->bodyLength = root->bodyCapacity = bodyLength;
            }
        }
    } else if (parser->phase == 2 && parser->keepBodies && pos > bodyFrom) {
        // An inner leaf whose closing boundary never came still gets its last lines.
        std::size_t used = 0;
        err = decodeInto(parser, data + bodyFrom, pos - bodyFrom, &used, ctx);
    }
    Heap_free(parser->collect);
    // The collected text is of no more use after the final call; clearing the fields keeps
    // MimeParser_free from freeing it again.
    parser->collect = nullptr;
    parser->collectLength = parser->collectCapacity = 0;
    return err;
}

// Null means either no such line or no memory; the checked form tells the two apart. The caller
// frees the result.
char* Mime_findHeaderLine(const char* headers, const char* name)
{
    char* line = nullptr;
    (void)Mime_findHeaderLineChecked(headers, name, &line);
    return line;
}

// Copies the first header whose line starts with name, including its continuation lines and line
// breaks. A header that is not there is no error: *out stays null and the result is Err_none.
ErrorNumber Mime_findHeaderLineChecked(const char* headers, const char* name, char** out)
{
    *out = nullptr;
    if (headers == nullptr || name == nullptr)
        return Err_none;
    const std::size_t nameLength = std::strlen(name);
    const char* p = headers;
    auto lineEnd = [](const char* s) -> const char* {
        // Past the line break of the line at s, or null without one.
        while (*s != 0 && *s != '\n' && *s != '\r')
            s++;
        if (*s == 0)
            return nullptr;
        return s[0] == '\r' && s[1] == '\n' ? s + 2 : s + 1;
    };
    bool atStart = true;  // p is the start of a logical line
    while (*p != 0) {
        const char* end = lineEnd(p);
        // A last line without a line break is never examined, so headers passed in must end with
        // one.
        if (end == nullptr)
            return Err_none;
        if (atStart && startsNoCase(p, static_cast<std::size_t>(end - p), name)) {
            // With its continuation lines.
            const char* last = end;
            // A following line that begins with a blank belongs to this header. The NUL at the end
            // is no blank, so the loop stops there.
            while (isBlank(*last)) {
                const char* next = lineEnd(last);
                if (next == nullptr)
                    break;
                last = next;
            }
            (void)nameLength;
            *out = copyText(p, static_cast<std::size_t>(last - p));
            return *out != nullptr ? Err_none : Err_outOfMemory;
        }
        p = end;
        // A name at the start of a continuation line is part of another header's value. In "A: x",
        // line break, " Content-ID: y" the second line is therefore not a Content-ID header.
        atStart = !isBlank(*p);
    }
    return Err_none;
}

char* Mime_headerValue(const char* line, int headerId)
{
    const char* p = valueOf(line);
    if (p == nullptr)
        return nullptr;
    // A quoted value loses its quotes and may contain blanks. Without a closing quote it runs to
    // the end of the line text.
    if (*p == '"') {
        const char* e = std::strchr(p + 1, '"');
        return copyText(p + 1, e != nullptr ? static_cast<std::size_t>(e - p - 1) : std::strlen(p + 1));
    }
    const char* e = p;
    // Stops at ';' as well, so "text/html; charset=x" yields just "text/html" and leaves the
    // parameters to Mime_parameterValue.
    if (headerId == MimeHeader_contentType) {
        while (*e != 0 && *e != ' ' && *e != '\t' && *e != '\r' && *e != '\n' && *e != ';')
            e++;
    } else {
        for (;;) {
            if (*e == 0 || *e == ' ' || *e == '\t' || *e == '\n')
                break;
            if (*e == '\r') {
                if (e[1] == '\n' && isBlank(e[2])) {
                    // The value runs on over the fold, and the CR, LF and blank stay in the copied
                    // text.
                    e += 3;  // a folded continuation
                    continue;
                }
                break;
            }
            e++;
        }
    }
    return copyText(p, static_cast<std::size_t>(e - p));
}

// Copies the text between quotes, or the bare token: "charset=utf-8; x" gives "utf-8". Null stands
// for a missing parameter or a failed copy; an empty value is an empty text.
char* Mime_parameterValue(const char* line, const char* name)
{
    const char* p = parameterAt(line, name);
    if (p == nullptr)
        return nullptr;
    if (*p == '"') {
        const char* e = std::strchr(p + 1, '"');
        return copyText(p + 1, e != nullptr ? static_cast<std::size_t>(e - p - 1) : std::strlen(p + 1));
    }
    const char* e = p;
    while (*e != 0 && !endsToken(static_cast<unsigned char>(*e)))
        e++;
    return copyText(p, static_cast<std::size_t>(e - p));
}

ErrorNumber Mime_getHeaderChecked(const MimePart* part, int headerId, char** value)
{
    *value = nullptr;
    if (part == nullptr || headerId < 1 || headerId > 6)
        return Err_none;
    char* line = nullptr;
    ErrorNumber err = Mime_findHeaderLineChecked(part->headers, Mime_headerName(headerId), &line);
    // valueOf is asked again only when no copy came back: if the line does have a value, the copy
    // must have run out of memory. An absent or empty header leaves null with Err_none.
    if (line != nullptr && (*value = Mime_headerValue(line, headerId)) == nullptr && valueOf(line) != nullptr)
        err = Err_outOfMemory;
    Heap_free(line);
    return err;
}

ErrorNumber Mime_getParameterChecked(const MimePart* part, int headerId, int parameterId, char** value)
{
    *value = nullptr;
    if (part == nullptr || headerId < 1 || headerId > 6 || parameterId < 1 || parameterId > 6)
        return Err_none;
    char* line = nullptr;
    ErrorNumber err = Mime_findHeaderLineChecked(part->headers, Mime_headerName(headerId), &line);
    // The same test as in Mime_getHeaderChecked, here with parameterAt: null for a parameter that
    // is present means the copy failed.
    if (line != nullptr && (*value = Mime_parameterValue(line, Mime_parameterName(parameterId))) == nullptr &&
        parameterAt(line, Mime_parameterName(parameterId)) != nullptr)
        err = Err_outOfMemory;
    Heap_free(line);
    return err;
}

char* Mime_getHeader(const MimePart* part, int headerId)
{
    char* value = nullptr;
    (void)Mime_getHeaderChecked(part, headerId, &value);
    return value;
}

char* Mime_getParameter(const MimePart* part, int headerId, int parameterId)
{
    char* value = nullptr;
    (void)Mime_getParameterChecked(part, headerId, parameterId, &value);
    return value;
}

ErrorNumber Mime_decodeBody(int encoding, const std::uint8_t* bytes, std::size_t length, std::uint8_t** out,
                            std::size_t* outLength)
{
    *out = nullptr;
    *outLength = 0;
    switch (encoding) {
    case MimeEncoding_7bit:
    case MimeEncoding_8bit:
    case MimeEncoding_binary: {
        // The extra byte holds a NUL that outLength leaves out. It also means that an empty body
        // still yields a block to free.
        auto* copy = static_cast<std::uint8_t*>(Heap_alloc(length + 1));
        if (copy == nullptr)
            return Err_outOfMemory;
        if (length > 0)
            std::memcpy(copy, bytes, length);
        copy[length] = 0;
        *out = copy;
        *outLength = length;
        return Err_none;
    }
    case MimeEncoding_quotedPrintable:
        *out = QuotedPrintable_decode(bytes, length, outLength);
        return *out != nullptr ? Err_none : Err_outOfMemory;
    case MimeEncoding_base64: {
        return Base64_decodeChecked(reinterpret_cast<const char*>(bytes), length, out, outLength);
    }
    default:
        return Err_mimeBadEncoding;
    }
}

// Picks the decoder that can work window by window. Encodings other than quoted-printable and
// base64 are copied as they are, and so is a null part.
MimeStreamDecoder MimePart_decoderFor(const MimePart* part)
{
    if (part != nullptr && part->encoding == MimeEncoding_quotedPrintable)
        return QuotedPrintable_decodeStream;
    if (part != nullptr && part->encoding == MimeEncoding_base64)
        return Base64_decodeStream;
    return Mime_copyStream;
}

std::uint64_t MimePart_decodedSizeEstimate(const MimePart* part)
{
    if (part->encoding != MimeEncoding_base64)
        return part->length + 1;
    // Long parts skip the multiplication and answer with the encoded length, which is more than
    // three quarters of it. Otherwise a length of 400 gives 305.
    if (part->length >= 0x1FFFFFFF)
        return part->length;
    return part->length * 3 / 4 + 5;
}

// Adds the decoded bytes to the part's body and may be called again and again. *consumed can be
// less than length, and the caller has to bring the rest back with the next bytes.
ErrorNumber MimePart_appendDecoded(MimePart* part, const std::uint8_t* bytes, std::size_t length,
                                   std::size_t* consumed, EngineContext*)
{
    *consumed = 0;
    // Keeps more than 5 bytes free beyond the input's length. A first call with 50 bytes allocates
    // 150, and a second with 40 then fits, as 150 is above 50 + 40 + 5.
    if (part->bodyCapacity <= part->bodyLength + length + 5) {
        const std::size_t capacity = part->bodyCapacity + length + 100;
        auto* grown = static_cast<std::uint8_t*>(Heap_realloc(part->body, capacity));
        if (grown == nullptr)
            return Err_outOfMemory;
        part->body = grown;
        part->bodyCapacity = capacity;
    }
    std::size_t produced = 0;
    ErrorNumber err = MimePart_decoderFor(part)(bytes, length, part->body + part->bodyLength,
                                                part->bodyCapacity - part->bodyLength, consumed, &produced);
    // Counted before the error is returned, so output written ahead of a bad byte stays in the
    // body.
    part->bodyLength += produced;
    return err;
}

// Turns encoded words of the form =?charset?encoding?text?= into UTF-16: "=?utf-8?Q?a_b?=" becomes
// "a b". The caller frees *out, which stays null for empty input or an empty result.
ErrorNumber Mime_decodeHeaderText(const char* text, char16_t** out, EngineContext* ctx)
{
    *out = nullptr;
    if (text == nullptr || text[0] == 0)
        return Err_none;
    std::u16string result;
    ErrorNumber last = Err_none;
    const char* p = text;
    auto append = [&](const std::uint8_t* bytes, std::size_t n, int charset) -> ErrorNumber {
        if (n == 0)
            return Err_none;
        char16_t* wide = nullptr;
        ErrorNumber err = Charset_toUtf16(bytes, n, &wide, charset, ctx);
        if (err == 0 && wide != nullptr)
            result += wide;
        Heap_free(wide);
        return err;
    };
    auto tokenChar = [](char c) {
        return c != 0 && c != '?' && c != ' ' && std::strchr("\"(),./:;<=>@[]", c) == nullptr;
    };
    while (*p != 0) {
        // Tested only at the start and right after an encoded word, so the fold between two words
        // does not show up in the text.
        if (p[0] == '\r' && p[1] == '\n' && isBlank(p[2]))
            p += 3;
        bool word = false;
        if (p[0] == '=' && p[1] == '?') {
            const char* cs = p + 2;
            const char* ce = cs;
            while (tokenChar(*ce))
                ce++;
            if (ce > cs && *ce == '?') {
                const char* es = ce + 1;
                const char* ee = es;
                while (tokenChar(*ee))
                    ee++;
                if (ee > es && *ee == '?') {
                    const char* ts = ee + 1;
                    const char* te = ts;
                    while (*te != 0 && *te != ' ' && *te != '?')
                        te++;
                    // Only here is the form complete. If any earlier piece is missing, word stays
                    // false and the characters are treated as plain text.
                    if (te[0] == '?' && te[1] == '=') {
                        word = true;
                        std::u16string name(cs, ce);
                        int charset = Charset_latin1;
                        // A charset name that is not known is read as Latin-1 rather than given
                        // up.
                        if (Charset_idFromName(name.c_str(), &charset) != 0)
                            charset = Charset_latin1;
                        int encoding = -1;
                        if (ee - es == 1 && (*es == 'B' || *es == 'b'))
                            encoding = MimeEncoding_base64;
                        else if (ee - es == 1 && (*es == 'Q' || *es == 'q'))
                            encoding = MimeEncoding_quotedPrintable;
                        const auto* bytes = reinterpret_cast<const std::uint8_t*>(ts);
                        const std::size_t n = static_cast<std::size_t>(te - ts);
                        if (encoding < 0) {
                            // For an encoding letter other than B or Q the text between the marks
                            // is taken undecoded.
                            last = append(bytes, n, charset);
                        } else {
                            // In a "Q" word '_' stands for a space.
                            std::string encoded(reinterpret_cast<const char*>(bytes), n);
                            if (encoding == MimeEncoding_quotedPrintable)
                                for (char& c : encoded)
                                    if (c == '_')
                                        c = ' ';
                            std::uint8_t* decoded = nullptr;
                            std::size_t decodedLength = 0;
                            ErrorNumber err =
                                Mime_decodeBody(encoding, reinterpret_cast<const std::uint8_t*>(encoded.data()),
                                                encoded.size(), &decoded, &decodedLength);
                            if (err == Err_outOfMemory)
                                return Err_outOfMemory;
                            // A word that fails to decode is left out and the loop goes on; only
                            // lack of memory ends the whole call.
                            if (err == 0)
                                last = append(decoded, decodedLength, charset);
                            Heap_free(decoded);
                        }
                        if (last == Err_outOfMemory)
                            return last;
                        p = te + 2;
                    }
                }
            }
        }
        if (!word) {
            // Plain text is taken as Latin-1 in one piece up to the end of the input, which is why
            // the loop stops after it.
            last = append(reinterpret_cast<const std::uint8_t*>(p), std::strlen(p), Charset_latin1);
            if (last == Err_outOfMemory)
                return last;
            break;
        }
    }
    if (result.empty())
        return last;
    // The string is local to this call, so its text and NUL move to a heap block the caller can
    // own.
    auto* copy = static_cast<char16_t*>(Heap_alloc((result.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, result.c_str(), (result.size() + 1) * sizeof(char16_t));
    *out = copy;
    // May report a failed charset conversion although *out holds text, so callers have to free
    // *out whatever the result.
    return last;
}
