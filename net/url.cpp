// URLs: parsing, typed text, resolution with dot-segment removal, comparison,
// hashing, printing by part mask, authority splitting and file paths.
#include "net/url.h"


#include <cstdlib>

#include <cstring>
#include <mutex>

#include "platform/heap.h"
#include "platform/pal_file.h"
#include "runtime/charset.h"
#include "runtime/format.h"
#include "runtime/str.h"
#include "runtime/ustr.h"

namespace {

// Parses text into URL records, and resolves, compares, edits and prints those records. parseInto
// fills a zeroed heap record whose parts are separately owned UTF-16 strings; a null part is
// absent, an empty one is present but empty. Url_resolve merges two parsed records and strips dot
// segments, and Url_toString joins the parts a mask selects. The stored hash covers scheme id,
// authority, path and query, so a change to one of them must be followed by rehash, because
// Url_equals tests the hash first. Engines share one mutex-guarded list of holders of the 'U'
// format conversion.
struct SchemeRow {
    const char* name;
    bool hierarchical;
};

// A scheme id is the row's position plus one, so the order here must match the ids used elsewhere.
// Adding a row also means changing the literal 10 in schemeIdOf, Url_schemeName and
// Url_isHierarchical.
constexpr SchemeRow k_schemes[10] = {
    {"about", false}, {"cid", false},  {"file", true},       {"ftp", true},    {"http", true},
    {"https", true},  {"javascript", false}, {"mailto", false}, {"mms", true}, {"resource", false},
};

// Static storage handed out by orEmpty, so a pointer from there must be copied before it goes into
// a record, whose fields are passed to Heap_free.
const char16_t k_empty[1] = {0};

inline const char16_t* orEmpty(const char16_t* s)
{
    return s != nullptr ? s : k_empty;
}

// The sum wraps modulo 2^32 and ignores order: "ab" and "ba" both give 97 + 98 = 195. Equal sums
// therefore prove nothing, and the texts still have to be compared.
std::uint32_t sumUnits(const char16_t* s)
{
    std::uint32_t sum = 0;
    if (s != nullptr) {
        for (; *s != 0; ++s)
            sum += *s;
    }
    return sum;
}

// The fragment and the text of an unlisted scheme stay out of the hash. Two URLs that differ only
// there share a hash, and Url_equals tells them apart through Url_compare.
void rehash(Url* url)
{
    url->hash = url->schemeId + sumUnits(url->authority) + sumUnits(url->path) + sumUnits(url->query);
}

// Id of a scheme text compared case-insensitively with the table; 11 when none matches.
std::uint32_t schemeIdOf(const char16_t* text, std::size_t n)
{
    for (std::uint32_t id = 1; id <= 10; ++id) {
        const char* name = k_schemes[id - 1].name;
        // The length test comes first because the comparison covers only n units; without it the
        // text "http" would also match the first four letters of a longer name such as "https".
        if (std::strlen(name) == n && UStr_compareNarrowNoCaseN(text, name, n) == 0)
            return id;
    }
    return UrlScheme_other;
}

// Replaces *slot with a copy of [begin, end); false when memory fails.
bool setRange(char16_t** slot, const char16_t* begin, const char16_t* end)
{
    // The copy is made before the old string is released, so a failure leaves the slot as it was.
    // An empty range yields an empty string and not null, which is how "a?" keeps a present but
    // empty query.
    char16_t* copy = UStr_dupN(begin, static_cast<std::size_t>(end - begin));
    if (copy == nullptr)
        return false;
    Heap_free(*slot);
    *slot = copy;
    return true;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// These are the units that would change meaning when a file name is read as URL text: '?' and '#'
// would end the path, and a literal "%41" in a name would later be decoded by filePathName.
bool isDosEscaped(char16_t c)
{
    return c == u'%' || c == u'?' || c == u'#';
}

constexpr char k_hexUpper[] = "0123456789ABCDEF";

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The file name a file URL's path names: percent escapes are the name's
// bytes (UTF-8 on this system) and every other unit stands for its own UTF-8
// bytes, so "%C3%BC" and "\u00FC" name the same file. An escape of 0 and
// bytes that are not UTF-8 stay as the file layer keeps such names. New
// string; null when memory fails.
char16_t* filePathName(const char16_t* path)
{
    std::size_t n = UStr_len(path);
    // The bound holds because a surrogate pair gives 4 bytes for two units and an escape gives 1
    // byte for three units, while a single unit gives at most 3 bytes.
    auto* bytes = static_cast<char*>(Heap_alloc(3 * n + 1));  // no unit gives more than 3 bytes
    if (bytes == nullptr)
        return nullptr;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = path[i];
        if (c == u'%') {
            // Looking ahead stays inside the string: at its end path[i + 1] is the terminating 0,
            // which is no digit, and then path[i + 2] is not read.
            int high = hexValue(path[i + 1]);
            int low = high < 0 ? -1 : hexValue(path[i + 2]);
            // An escape of value 0 fails this test, so "%00" goes on as three ordinary characters
            // and puts no zero byte in the middle of the name.
            if (low >= 0 && (high | low) != 0) {
                bytes[o++] = static_cast<char>(high << 4 | low);
                // Two units are skipped here and the loop's own step skips the third.
                i += 2;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDBFF && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point. For D83D DE00 this is 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600, which the last branch below writes as four bytes.
            c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            // This test has to stand before the general surrogate test below, which would turn the
            // unit into U+FFFD. As an example, 0xDCE9 gives the single byte 0xE9.
            bytes[o++] = static_cast<char>(c - 0xDC00);  // a byte of a name that is not UTF-8
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            bytes[o++] = static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00FC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the same two bytes that the
            // escapes "%C3%BC" produce.
            bytes[o++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[o++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[o++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    char16_t* name = PalFile_nameToUtf16(bytes, o);
    Heap_free(bytes);
    return name;
}

// A backslash ends the authority only for the lenient form that began with two backslashes; after
// "//" it is read as part of the authority.
bool stopsAuthority(char16_t c, bool backslash)
{
    return c == u'/' || c == u'?' || c == u'#' || (backslash && c == u'\\');
}

// Fills a zeroed record from text. False when memory fails.
bool parseInto(Url* url, const char16_t* text, int opaque, int lenient)
{
    // Null text counts as an empty URL: it has an empty path and no other part.
    if (text == nullptr) {
        url->path = UStr_dupN(k_empty, 0);
        return url->path != nullptr;
    }
    std::size_t n = UStr_len(text);
    // A DOS path: a drive letter, ':' and '\' or '/'. The rest is a file
    // name, not URL text: '%', '?' and '#' are escaped so that the path
    // prints as a URL that parses back to the same name.
    if (n >= 4 && isAsciiLetter(text[0]) && text[1] == u':' && (text[2] == u'/' || text[2] == u'\\')) {
        // Each escaped unit grows from one to three, hence two more units per escape, plus the
        // leading '/' and the terminator. "C:\a#b" has n = 6 and one escape, so 10 units are
        // allocated, and "/C:\a%23b" with its terminator fills them exactly.
        std::size_t escaped = 0;
        for (std::size_t i = 0; i < n; ++i)
            escaped += isDosEscaped(text[i]) ? 1 : 0;
        url->schemeId = UrlScheme_file;
        url->authority = UStr_dup(u"root");
        url->path = static_cast<char16_t*>(Heap_alloc((n + 2 * escaped + 2) * sizeof(char16_t)));
        // Whichever of the two was allocated stays in the record, and Url_createWithFlags releases
        // it when it destroys the URL after a failure.
        if (url->authority == nullptr || url->path == nullptr)
            return false;
        std::size_t o = 0;
        url->path[o++] = u'/';
        for (std::size_t i = 0; i < n; ++i) {
            if (isDosEscaped(text[i])) {
                url->path[o++] = u'%';
                // The two digits are the high and low half of the code: '#' is 0x23 and gives '2'
                // and '3'. The units escaped here are below 0x80, so the index stays within the 16
                // digits.
                url->path[o++] = static_cast<char16_t>(k_hexUpper[text[i] >> 4]);
                url->path[o++] = static_cast<char16_t>(k_hexUpper[text[i] & 15]);
            } else {
                url->path[o++] = text[i];
            }
        }
        url->path[o] = 0;
        return true;
    }

    // The scheme ends at the first ':' that comes before any '/', '?', '#' or unit from 256 up.
    // "a/b:c" therefore has no scheme, and p stays at the start so that the whole text is read as
    // the remaining parts.
    const char16_t* p = text;
    const char16_t* s = text;
    while (*s != 0 && *s != u':' && *s != u'/' && *s != u'?' && *s != u'#' && *s < 256)
        ++s;
    if (*s == u':') {
        // For a listed scheme the id alone is stored; the text is kept only for an unlisted one,
        // which could not be printed or compared without it.
        url->schemeId = schemeIdOf(text, static_cast<std::size_t>(s - text));
        if (url->schemeId == UrlScheme_other && !setRange(&url->schemeText, text, s))
            return false;
        p = s + 1;
    }

    // With the opaque flag, everything after the ':' of a non-hierarchical scheme is path,
    // including '?' and '#': "mailto:a?b" has the path "a?b" and no query. Unlisted schemes take
    // this route too, since Url_isHierarchical is 0 for them.
    if (opaque && url->schemeId != UrlScheme_none && !Url_isHierarchical(url->schemeId)) {
        url->path = UStr_dup(p);
        return url->path != nullptr;
    }

    bool backslashes = false;
    // The authority is set even when nothing stands between "//" and the next '/', and is then an
    // empty string. Url_resolve treats that like a missing one, but Url_toString still prints its
    // "//".
    if (p[0] == u'/' && p[1] == u'/') {
        const char16_t* e = p + 2;
        while (*e != 0 && !stopsAuthority(*e, false))
            ++e;
        if (!setRange(&url->authority, p + 2, e))
            return false;
        p = e;
    } else if (lenient && p[0] == u'\\' && p[1] == u'\\') {
        const char16_t* e = p + 2;
        while (*e != 0 && !stopsAuthority(*e, true))
            ++e;
        if (!setRange(&url->authority, p + 2, e))
            return false;
        p = e;
        backslashes = true;
    }

    // The path is stored even when empty, so a parsed URL has a non-null path. Later code that
    // edits a freshly parsed record relies on this when it reads path[0].
    const char16_t* e = p;
    while (*e != 0 && *e != u'?' && *e != u'#')
        ++e;
    if (!setRange(&url->path, p, e))
        return false;
    // Only the path is rewritten, and only after an authority introduced by two backslashes; a
    // query or fragment keeps its backslashes.
    if (backslashes) {
        for (char16_t* c = url->path; *c != 0; ++c) {
            if (*c == u'\\')
                *c = u'/';
        }
    }
    p = e;
    if (*p == u'?') {
        // The query ends at the first '#', while the fragment runs to the end of the text, so a
        // later '?' or '#' belongs to the fragment.
        e = p + 1;
        while (*e != 0 && *e != u'#')
            ++e;
        if (!setRange(&url->query, p + 1, e))
            return false;
        p = e;
    }
    if (*p == u'#' && !setRange(&url->fragment, p + 1, p + 1 + UStr_len(p + 1)))
        return false;
    return true;
}

Url* newUrl()
{
    // Zeroed memory matters twice: parseInto does not set the scheme id when the text has no
    // scheme, and Url_destroy can release a record that was only partly filled.
    return static_cast<Url*>(Heap_calloc(1, sizeof(Url)));
}

bool copyBytes(char** to, const char* from)
{
    // An absent source counts as success with a null result, so false means only that memory
    // failed.
    if (from == nullptr) {
        *to = nullptr;
        return true;
    }
    *to = Str_dup(from);
    return *to != nullptr;
}

// Copies request body and type of from into the empty fields of to.
bool copyPostData(Url* to, const Url* from)
{
    if (!copyBytes(&to->postType, from->postType))
        return false;
    // A body without bytes is not copied, so the copy has a null pointer and length 0 together. On
    // failure the type may already be in place; the caller destroys the whole record.
    if (from->postBody != nullptr && from->postLength != 0) {
        to->postBody = static_cast<std::uint8_t*>(Heap_alloc(from->postLength));
        if (to->postBody == nullptr)
            return false;
        std::memcpy(to->postBody, from->postBody, from->postLength);
        to->postLength = from->postLength;
    }
    return true;
}

// Latin-1 text of UTF-16 text (units from 256 up become '?'); null when memory fails.
char* toLatin1(const char16_t* text, EngineContext* ctx)
{
    char* out = nullptr;
    return Charset_fromUtf16Str(text, &out, Charset_latin1, ctx) == 0 ? out : nullptr;
}

// UTF-8 of UTF-16 text (a lone surrogate becomes U+FFFD); null when memory fails.
char* toUtf8(const char16_t* text)
{
    char* out = nullptr;
    return Charset_fromUtf16Str(text, &out, Charset_utf8, nullptr) == 0 ? out : nullptr;
}

// Spans of an authority "user:password@host:port"; null begin means absent.
struct AuthoritySpans {
    // The pointers lead into the authority text that was split and own nothing. They become
    // invalid as soon as that string is freed, so users must copy or finish with them first.
    const char16_t* user = nullptr;
    std::size_t userLen = 0;
    const char16_t* password = nullptr;
    std::size_t passwordLen = 0;
    const char16_t* host = nullptr;
    std::size_t hostLen = 0;
    const char16_t* port = nullptr;
    std::size_t portLen = 0;
    // 0 means no port was given, which cannot clash with a real one because parsePort accepts
    // nothing below 1.
    std::uint16_t portValue = 0;
};

// A decimal port text from 1 to 65535.
bool parsePort(const char16_t* s, std::size_t n, std::uint16_t* value)
{
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
    // check. Leading zeros count as digits: "00080" gives 80, but "000080" is refused for its
    // length.
    if (n == 0 || n > 5)
        return false;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return false;
        v = v * 10 + (s[i] - u'0');
    }
    if (v < 1 || v > 65535)
        return false;
    *value = static_cast<std::uint16_t>(v);
    return true;
}

// Splits without copying. The '@' is searched from the end, so of "a@b@h" only "h" is the host and
// "a@b" is the user. On a bad port the other spans are already filled, but both callers drop them
// and return the error.
ErrorNumber splitAuthority(const char16_t* authority, AuthoritySpans* out)
{
    *out = AuthoritySpans{};
    if (authority == nullptr)
        return 0;
    std::size_t n = UStr_len(authority);
    const char16_t* end = authority + n;
    const char16_t* hostStart = authority;
    for (const char16_t* at = end; at > authority; --at) {
        if (at[-1] == u'@') {
            const char16_t* u = authority;
            // The first ':' separates user and password, so a password may itself contain ':'.
            // With no ':' before the '@' the password stays null, which differs from the empty
            // password in "u:@h".
            const char16_t* colon = u;
            while (colon < at - 1 && *colon != u':')
                ++colon;
            out->user = u;
            out->userLen = static_cast<std::size_t>(colon - u);
            if (colon < at - 1) {
                out->password = colon + 1;
                out->passwordLen = static_cast<std::size_t>(at - 1 - (colon + 1));
            }
            hostStart = at;
            break;
        }
    }
    // The port follows the last ':' after the host, past a bracketed IPv6 literal.
    const char16_t* scanFrom = hostStart;
    // In "[::1]:80" the search for the port's ':' starts at the ']', so the colons inside the
    // brackets are not taken for it. Without a closing bracket the search starts at the end and
    // finds no port.
    if (*hostStart == u'[') {
        const char16_t* close = hostStart;
        while (close < end && *close != u']')
            ++close;
        scanFrom = close;
    }
    const char16_t* colon = nullptr;
    for (const char16_t* c = scanFrom; c < end; ++c) {
        if (*c == u':')
            colon = c;
    }
    out->host = hostStart;
    // The host stops before the ':' even when no port follows, so "h:" gives the host "h", no port
    // text and no error.
    out->hostLen = static_cast<std::size_t>((colon != nullptr ? colon : end) - hostStart);
    if (colon != nullptr && colon + 1 < end) {
        out->port = colon + 1;
        out->portLen = static_cast<std::size_t>(end - (colon + 1));
        if (!parsePort(out->port, out->portLen, &out->portValue))
            return Err_urlBadPort;
    }
    return 0;
}

bool isEmpty(const char16_t* s)
{
    return s == nullptr || s[0] == 0;
}

// Two listed or absent schemes compare by id. Once an unlisted scheme is involved, names are
// compared without regard to case, and an absent scheme sorts before it.
int compareScheme(const Url* a, const Url* b)
{
    std::uint32_t ia = a->schemeId, ib = b->schemeId;
    if (ia != UrlScheme_other && ib != UrlScheme_other)
        return static_cast<int>(ia) - static_cast<int>(ib);
    if (ia == UrlScheme_none)
        return -1;
    if (ib == UrlScheme_none)
        return 1;
    // The longest listed name, "javascript", needs 10 units and a terminator, so 12 are enough; a
    // longer name in the table would need larger buffers. The text of an unlisted scheme is used
    // in place and never copied here.
    char16_t nameA[12], nameB[12];
    auto textOf = [](const Url* u, char16_t* buffer) -> const char16_t* {
        if (u->schemeId == UrlScheme_other)
            return orEmpty(u->schemeText);
        const char* name = k_schemes[u->schemeId - 1].name;
        std::size_t i = 0;
        for (; name[i] != '\0'; ++i)
            buffer[i] = static_cast<unsigned char>(name[i]);
        buffer[i] = 0;
        return buffer;
    };
    return UStr_compareNoCase(textOf(a, nameA), textOf(b, nameB));
}

// An absent part sorts before a present one, even an empty one, and two absent parts are equal. So
// "a" and "a?" differ in their query.
int comparePart(const char16_t* a, const char16_t* b, bool noCase)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    return noCase ? UStr_compareNoCase(a, b) : UStr_compare(a, b);
}

// Text with '%', '?' and '#' written as %25, %3F and %23, behind a prefix.
char16_t* escapeBehind(const char16_t* prefix, const char16_t* text)
{
    char16_t* escaped = UStr_escapeChars(text, u"%?#");
    if (escaped == nullptr || prefix[0] == 0)
        return escaped;
    char16_t* start = UStr_dup(prefix);
    char16_t* joined = start != nullptr ? UStr_append(start, escaped) : nullptr;
    if (joined == nullptr)
        Heap_free(start);  // still owned here when the append failed
    Heap_free(escaped);
    return joined;
}

// Only the text is folded, so the prefix must be given in lower case. A text shorter than the
// prefix fails at its terminator, before anything past it is read.
bool startsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != *prefix)
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

// The formatter's letters are the process's (it formats without an
// engine): the engines started share 'U', and the last one stopped removes it.
namespace {
// Guards the holder list, its count, and the registering and removing of the conversion, so that
// these change as one step when engines start and stop on several threads.
std::mutex g_letterLock;
const EngineContext** g_letterHolders = nullptr;  // the engines holding 'U' (Heap block)
std::size_t g_letterCount = 0;

// Returns the count itself when the engine is not in the list. Callers must hold the lock, since
// the list may be moved or freed by another engine.
std::size_t holderIndex(const EngineContext* ctx)
{
    std::size_t i = 0;
    while (i < g_letterCount && g_letterHolders[i] != ctx)
        ++i;
    return i;
}
}  // namespace

ErrorNumber Url_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    std::lock_guard<std::mutex> guard(g_letterLock);
    // An engine is entered once however often it calls this, so a single Url_final undoes repeated
    // calls.
    if (holderIndex(ctx) < g_letterCount)
        return 0;
    // Room is made before the conversion is registered, so nothing can fail once the registration
    // has succeeded. If growing fails, the old list is untouched and still in use.
    auto* grown = static_cast<const EngineContext**>(
        Heap_realloc(g_letterHolders, (g_letterCount + 1) * sizeof(const EngineContext*)));
    if (grown == nullptr)
        return Err_outOfMemory;
    g_letterHolders = grown;
    // Only the first engine registers the letter. If that fails, the list was empty before, so the
    // new block holds no entries and can be dropped whole.
    if (g_letterCount == 0 && Format_registerConversion('U', Url_formatConversion) == 0) {
        Heap_free(g_letterHolders);
        g_letterHolders = nullptr;
        return Err_outOfMemory;
    }
    g_letterHolders[g_letterCount++] = ctx;
    return 0;
}

void Url_final(EngineContext* ctx)
{
    if (ctx == nullptr)
        return;
    std::lock_guard<std::mutex> guard(g_letterLock);
    std::size_t i = holderIndex(ctx);
    if (i == g_letterCount)
        return;
    // The last entry fills the gap, so the order of the holders is not kept; nothing depends on
    // it. When the removed entry is the last one, it is copied onto itself.
    g_letterHolders[i] = g_letterHolders[--g_letterCount];
    if (g_letterCount == 0) {
        Format_removeConversion('U', Url_formatConversion);
        Heap_free(g_letterHolders);
        g_letterHolders = nullptr;
    }
}

// Callback for the formatter, which passes no engine, so the conversion to Latin-1 runs with a
// null context. The result is a new string, or null for a null URL or when memory fails.
char* Url_formatConversion(const void* url)
{
    if (url == nullptr)
        return nullptr;
    char16_t* text = Url_toString(static_cast<const Url*>(url), UrlPart_whole);
    if (text == nullptr)
        return nullptr;
    char* latin1 = toLatin1(text, nullptr);
    Heap_free(text);
    return latin1;
}

// Null for an absent scheme as well as an unlisted one, so callers that must tell these apart have
// to look at the id.
const char* Url_schemeName(std::uint32_t schemeId)
{
    return (schemeId >= 1 && schemeId <= 10) ? k_schemes[schemeId - 1].name : nullptr;
}

int Url_isHierarchical(std::uint32_t schemeId)
{
    return (schemeId >= 1 && schemeId <= 10 && k_schemes[schemeId - 1].hierarchical) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Creation

Url* Url_createWithFlags(const char16_t* text, int opaque, int lenient)
{
    Url* url = newUrl();
    if (url == nullptr)
        return nullptr;
    // parseInto may stop halfway with some parts set, and destroying the record releases just
    // those.
    if (!parseInto(url, text, opaque, lenient)) {
        Url_destroy(url);
        return nullptr;
    }
    rehash(url);
    return url;
}

Url* Url_create(const char16_t* text)
{
    // Strict reading: non-hierarchical schemes keep their remaining text in one piece, and two
    // leading backslashes do not introduce an authority.
    return Url_createWithFlags(text, 1, 0);
}

// Parses leniently, then repairs what people leave out: a host mistaken for a scheme, missing
// slashes, a missing scheme and a missing path. The steps build on each other, so their order
// matters: the scheme is guessed from the authority that the earlier steps may have created.
Url* Url_createFromUserText(const char16_t* text)
{
    Url* url = Url_createWithFlags(text, 0, 1);
    if (url == nullptr)
        return nullptr;
    std::uint32_t id = url->schemeId;
    // These schemes have no host to look for, so the parsed record is final; its hash was already
    // set by Url_createWithFlags.
    if (id == UrlScheme_about || id == UrlScheme_mailto || id == UrlScheme_javascript || id == UrlScheme_cid ||
        id == UrlScheme_resource)
        return url;
    bool ok = true;
    // "host:port/path": the scheme text was a host name. A URL that already
    // has an authority keeps it.
    if (id == UrlScheme_other && url->path[0] != u'/' && url->authority == nullptr) {
        // For "myhost:8080/x" the parser found the unlisted scheme "myhost" and the path "8080/x".
        // The digits up to the '/' move to the authority, giving "myhost:8080" and "/x": 6 + 1 + 4
        // units and a terminator.
        const char16_t* slash = url->path;
        while (*slash != 0 && *slash != u'/')
            ++slash;
        std::size_t sn = UStr_len(orEmpty(url->schemeText));
        std::size_t hn = static_cast<std::size_t>(slash - url->path);
        auto* authority = static_cast<char16_t*>(Heap_alloc((sn + 1 + hn + 1) * sizeof(char16_t)));
        char16_t* path = *slash != 0 ? UStr_dup(slash) : UStr_dup(u"/");
        // Both strings must exist before the record is touched, because they are built from the
        // scheme text and path that are freed below.
        if (authority == nullptr || path == nullptr) {
            Heap_free(authority);
            Heap_free(path);
            Url_destroy(url);
            return nullptr;
        }
        std::memcpy(authority, orEmpty(url->schemeText), sn * sizeof(char16_t));
        authority[sn] = u':';
        std::memcpy(authority + sn + 1, url->path, hn * sizeof(char16_t));
        authority[sn + 1 + hn] = 0;
        Heap_free(url->authority);
        Heap_free(url->path);
        Heap_free(url->schemeText);
        url->authority = authority;
        url->path = path;
        url->schemeText = nullptr;
        url->schemeId = UrlScheme_none;
        id = UrlScheme_none;
    }
    // "host/path" without "//".
    if (url->authority == nullptr && url->path[0] != u'/' && (id == UrlScheme_none || Url_isHierarchical(id))) {
        // Here "myhost/x" becomes authority "myhost" and path "/x". The same happens after a
        // hierarchical scheme without slashes, such as "http:myhost/x".
        const char16_t* slash = url->path;
        while (*slash != 0 && *slash != u'/')
            ++slash;
        char16_t* authority = UStr_dupN(url->path, static_cast<std::size_t>(slash - url->path));
        char16_t* path = *slash != 0 ? UStr_dup(slash) : UStr_dup(u"/");
        ok = authority != nullptr && path != nullptr;
        if (ok) {
            Heap_free(url->path);
            url->authority = authority;
            url->path = path;
        } else {
            Heap_free(authority);
            Heap_free(path);
        }
    }
    if (ok && id == UrlScheme_none && url->authority != nullptr) {
        const char16_t* a = url->authority;
        // The guess looks at the first three units of the authority: "ftp.myhost" becomes ftp, and
        // other beginnings become http. Text that starts with a single '/' has no authority and
        // keeps its absent scheme.
        bool ftp = UStr_compareNarrowNoCaseN(a, "ftp", 3) == 0;
        url->schemeId = ftp ? UrlScheme_ftp : UrlScheme_http;
    }
    if (ok && Url_isHierarchical(url->schemeId) && url->path[0] == 0) {
        char16_t* slash = UStr_dup(u"/");
        ok = slash != nullptr;
        if (ok) {
            Heap_free(url->path);
            url->path = slash;
        }
    }
    if (!ok) {
        Url_destroy(url);
        return nullptr;
    }
    // The hash from the first parse no longer fits once scheme, authority or path have been
    // changed above.
    rehash(url);
    return url;
}

Url* Url_clone(const Url* url)
{
    if (url == nullptr)
        return nullptr;
    Url* copy = newUrl();
    if (copy == nullptr)
        return nullptr;
    copy->schemeId = url->schemeId;
    copy->loadFlags = url->loadFlags;
    copy->hash = url->hash;
    // The chain stops at the first copy that fails. Fields not reached are still null from the
    // zeroed allocation, so the partial copy can be destroyed as it is.
    bool ok = (url->schemeText == nullptr || (copy->schemeText = UStr_dup(url->schemeText)) != nullptr) &&
              (url->authority == nullptr || (copy->authority = UStr_dup(url->authority)) != nullptr) &&
              (url->path == nullptr || (copy->path = UStr_dup(url->path)) != nullptr) &&
              (url->query == nullptr || (copy->query = UStr_dup(url->query)) != nullptr) &&
              (url->fragment == nullptr || (copy->fragment = UStr_dup(url->fragment)) != nullptr) &&
              copyBytes(&copy->referrer, url->referrer) && copyPostData(copy, url);
    if (!ok) {
        Url_destroy(copy);
        return nullptr;
    }
    // The binding is shared, not copied: Url_setBinding takes a further reference for the new
    // record. It comes last because it cannot fail.
    Url_setBinding(copy, url->binding);
    return copy;
}

// Returns a new URL in every successful case, never one of its arguments. If one argument is null
// the other is cloned, and two nulls give null.
Url* Url_resolve(const Url* base, const Url* rel)
{
    if (base == nullptr || rel == nullptr)
        return Url_clone(base != nullptr ? base : rel);
    if (rel->schemeId == UrlScheme_none && rel->authority == nullptr && isEmpty(rel->path) &&
        rel->query == nullptr && rel->fragment == nullptr)
        return Url_clone(base);
    // A reference with a different scheme stands on its own and takes only the base's binding, if
    // there is one. One that repeats the base's scheme goes on as relative, so "http:x" against an
    // http base resolves like "x".
    if (rel->schemeId != UrlScheme_none && compareScheme(rel, base) != 0) {
        Url* result = Url_clone(rel);
        if (result != nullptr && base->binding != nullptr)
            Url_setBinding(result, base->binding);
        return result;
    }

    Url* r = newUrl();
    if (r == nullptr)
        return nullptr;
    bool ok = true;
    r->schemeId = base->schemeId;
    r->loadFlags = base->loadFlags;
    if (base->schemeId == UrlScheme_other && base->schemeText != nullptr)
        ok = (r->schemeText = UStr_dup(base->schemeText)) != nullptr;

    if (ok && !Url_isHierarchical(base->schemeId)) {
        ok = (r->path = Url_toString(rel, 30)) != nullptr;
    } else if (ok) {
        const char16_t* relPath = orEmpty(rel->path);
        // An empty authority counts as none, so the base's authority is used for it.
        if (!isEmpty(rel->authority)) {
            ok = (r->authority = UStr_dup(rel->authority)) != nullptr && (r->path = UStr_dup(relPath)) != nullptr &&
                 (rel->query == nullptr || (r->query = UStr_dup(rel->query)) != nullptr);
        } else {
            ok = base->authority == nullptr || (r->authority = UStr_dup(base->authority)) != nullptr;
            const char16_t* queryFrom = rel->query;
            // A path from the root replaces the base path entirely, and the query comes from the
            // reference alone.
            if (ok && relPath[0] == u'/') {
                ok = (r->path = UStr_dup(relPath)) != nullptr;
            } else if (ok && relPath[0] != 0) {
                // Everything up to and including the last '/' of the base path is kept. With base
                // "/a/b/c" and reference "../d", keep is 5 and the joined text is "/a/b/../d",
                // which dot-segment removal turns into "/a/d".
                const char16_t* basePath = isEmpty(base->path) ? u"/" : base->path;
                std::size_t keep = 0;
                for (std::size_t i = 0; basePath[i] != 0; ++i) {
                    if (basePath[i] == u'/')
                        keep = i + 1;
                }
                std::size_t rn = UStr_len(relPath);
                r->path = static_cast<char16_t*>(Heap_alloc((keep + rn + 1) * sizeof(char16_t)));
                ok = r->path != nullptr;
                if (ok) {
                    std::memcpy(r->path, basePath, keep * sizeof(char16_t));
                    std::memcpy(r->path + keep, relPath, (rn + 1) * sizeof(char16_t));
                }
            } else if (ok) {
                // With no path in the reference the base path stays, and so does the base query
                // unless the reference brings its own: "#f" keeps the query, "?q" replaces it.
                ok = (r->path = UStr_dup(orEmpty(base->path))) != nullptr;
                if (queryFrom == nullptr)
                    queryFrom = base->query;
            }
            if (ok && queryFrom != nullptr)
                ok = (r->query = UStr_dup(queryFrom)) != nullptr;
            if (ok)
                Url_removeDotSegments(r->path);
        }
        if (ok && rel->fragment != nullptr)
            ok = (r->fragment = UStr_dup(rel->fragment)) != nullptr;
    }
    // Request body and referrer are taken from the reference, not from the base, because they
    // belong to the request being made.
    ok = ok && copyPostData(r, rel) && copyBytes(&r->referrer, rel->referrer);
    if (!ok) {
        Url_destroy(r);
        return nullptr;
    }
    // The base's binding wins when both have one, as in the case of differing schemes above.
    Url_setBinding(r, base->binding != nullptr ? base->binding : rel->binding);
    rehash(r);
    return r;
}

Url* Url_resolveText(EngineContext* ctx, const char16_t* text, const Url* base)
{
    Url* rel = Url_create(text);
    if (rel == nullptr)
        return nullptr;
    // With a null base this is simply a copy of the parsed text, without referrer or load flags.
    Url* result = Url_resolve(base, rel);
    Url_destroy(rel);
    if (result == nullptr || base == nullptr)
        return result;
    // The base as printed becomes the referrer of the result. If that fails the whole call fails,
    // so a caller never gets a URL that silently lacks it.
    if (Url_setReferrer(result, base, ctx) != 0) {
        Url_destroy(result);
        return nullptr;
    }
    // Set again here because Url_resolve returns a clone of the reference when the schemes differ,
    // and that clone carries the reference's flags.
    result->loadFlags = base->loadFlags;
    return result;
}

ErrorNumber Url_fromPath(const char* path, Url** out, int allowUrls)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (path == nullptr)
        return Err_nullArgument;
    char16_t* wide = PalFile_nameToUtf16(path, std::strlen(path));
    if (wide == nullptr)
        return Err_outOfMemory;
    // Only these three prefixes mark the text as a URL, and only when the caller allows it; all
    // other text is a file name, even if it contains a ':'.
    bool asUrl = allowUrls && (startsWithNoCase(path, "http:") || startsWithNoCase(path, "https:") ||
                               startsWithNoCase(path, "file:"));
    // Text after "file:" still has its '%', '?' and '#' escaped, so it names a file literally and
    // has no query or fragment. An http or https text is parsed exactly as given.
    char16_t* text = wide;
    if (!asUrl)
        text = escapeBehind(u"file://localhost/", wide);
    else if (startsWithNoCase(path, "file:"))
        text = escapeBehind(u"", wide);
    // text is either the same block as wide or a separate result, possibly null. Comparing the
    // pointers frees wide exactly once in each case, and Url_create's caller frees the other.
    if (text != wide)
        Heap_free(wide);
    if (text == nullptr)
        return Err_outOfMemory;
    *out = Url_create(text);
    Heap_free(text);
    return *out != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
}

ErrorNumber Url_fromPathW(const char16_t* path, Url** out, int allowUrls)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (path == nullptr)
        return Err_nullArgument;
    // Goes through UTF-8 so that both entry points share the prefix test and the escaping in
    // Url_fromPath.
    char* bytes = PalFile_nameToUtf8(path);
    if (bytes == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Url_fromPath(bytes, out, allowUrls);
    Heap_free(bytes);
    return err;
}

ErrorNumber Url_fromSystemPath(const char* path, Url** out)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (path == nullptr || path[0] == '\0')
        return Err_badArgument;
    char* absolute = nullptr;
    if (path[0] != '/') {
        char* cwd = PalFile_currentDirectory();
        if (cwd == nullptr)
            return Err_badArgument;
        std::size_t cn = std::strlen(cwd), pn = std::strlen(path);
        absolute = static_cast<char*>(Heap_alloc(cn + 1 + pn + 1));
        if (absolute != nullptr) {
            std::memcpy(absolute, cwd, cn);
            absolute[cn] = '/';
            std::memcpy(absolute + cn + 1, path, pn + 1);
        }
        Heap_free(cwd);
        if (absolute == nullptr)
            return Err_outOfMemory;
        // path now points into absolute, which is why absolute is freed only after the conversion
        // to UTF-16 below.
        path = absolute;
    }
    char16_t* wide = PalFile_nameToUtf16(path, std::strlen(path));
    Heap_free(absolute);
    if (wide == nullptr)
        return Err_outOfMemory;
    // The prefix ends without a slash because the name is absolute by now and supplies the '/'
    // that ends the authority "root".
    char16_t* text = escapeBehind(u"file://root", wide);
    Heap_free(wide);
    if (text == nullptr)
        return Err_outOfMemory;
    *out = Url_create(text);
    Heap_free(text);
    return *out != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
}

void Url_reset(Url* url)
{
    if (url == nullptr)
        return;
    // Frees the parts and gives up the reference to the binding, but leaves the record's own
    // memory to the caller. The final memset makes a second reset harmless and lets the record be
    // filled again.
    Heap_free(url->schemeText);
    Heap_free(url->authority);
    Heap_free(url->path);
    Heap_free(url->query);
    Heap_free(url->fragment);
    Heap_free(url->referrer);
    Heap_free(url->postType);
    Heap_free(url->postBody);
    if (url->binding != nullptr)
        url->binding->release(url->binding);
    std::memset(url, 0, sizeof *url);
}

void Url_destroy(Url* url)
{
    if (url == nullptr)
        return;
    Url_reset(url);
    Heap_free(url);
}

// ---------------------------------------------------------------------------
// Reading

std::uint32_t Url_getScheme(const Url* url)
{
    return url != nullptr ? url->schemeId : 0;
}

// The binding is handed out without a further reference, so a caller that keeps it beyond the
// URL's life must take one itself.
void Url_getBinding(const Url* url, UrlBinding** binding)
{
    if (binding != nullptr)
        *binding = url != nullptr ? url->binding : nullptr;
}

const char* Url_getReferrer(const Url* url)
{
    return url != nullptr ? url->referrer : nullptr;
}

std::uint32_t Url_getLoadFlags(const Url* url)
{
    return url != nullptr ? url->loadFlags : 0;
}

int Url_getPostData(const Url* url, std::uint32_t part, const char** type, const std::uint8_t** body,
                    std::uint32_t* length)
{
    // The outputs are cleared before any check, so they are defined on failure as well. On success
    // they point into the URL and must not be freed; a result of 1 with a null body means that
    // there is none.
    if (type != nullptr)
        *type = nullptr;
    if (body != nullptr)
        *body = nullptr;
    if (length != nullptr)
        *length = 0;
    if (url == nullptr || part != UrlPart_body)
        return 0;
    if (type != nullptr)
        *type = url->postType;
    if (body != nullptr)
        *body = url->postBody;
    if (length != nullptr)
        *length = url->postLength;
    return 1;
}

int Url_getPart(const Url* url, std::uint32_t part, char16_t** text)
{
    if (text == nullptr)
        return 0;
    *text = nullptr;
    if (url == nullptr)
        return 0;
    const char16_t* source = nullptr;
    switch (part) {
    case UrlPart_scheme:
        if (url->schemeId == UrlScheme_other) {
            source = url->schemeText;
        } else if (url->schemeId != UrlScheme_none) {
            *text = UStr_dupNarrow(Url_schemeName(url->schemeId));
            return *text != nullptr ? 1 : 0;
        }
        break;
    case UrlPart_authority:
        source = url->authority;
        break;
    case UrlPart_path:
        source = url->path;
        break;
    case UrlPart_query:
        source = url->query;
        break;
    case UrlPart_fragment:
        source = url->fragment;
        break;
    default:
        return 0;
    }
    // An absent part is a success with null text, so the return value separates it from an unknown
    // part or a memory failure, which give 0.
    if (source == nullptr)
        return 1;
    *text = part == UrlPart_path && url->schemeId == UrlScheme_file ? filePathName(source) : UStr_dup(source);
    return *text != nullptr ? 1 : 0;
}

// An empty part counts as missing here, unlike in Url_toString: for "/a?" the query bit is not
// set, yet the '?' is printed.
std::uint32_t Url_partsPresent(const Url* url)
{
    if (url == nullptr)
        return 0;
    std::uint32_t mask = 0;
    if (url->schemeId != UrlScheme_none)
        mask |= UrlPart_scheme;
    if (!isEmpty(url->authority))
        mask |= UrlPart_authority;
    if (!isEmpty(url->path))
        mask |= UrlPart_path;
    if (!isEmpty(url->query))
        mask |= UrlPart_query;
    if (!isEmpty(url->fragment))
        mask |= UrlPart_fragment;
    if (url->postBody != nullptr && url->postLength != 0)
        mask |= UrlPart_body;
    return mask;
}

ErrorNumber Url_getAuthority(const Url* url, char16_t** user, char16_t** password, char16_t** host,
                             std::uint16_t* port)
{
    // All outputs are cleared first. The cleanup after a failed copy depends on this, since it
    // then frees only strings made in this call.
    char16_t** outs[3] = {user, password, host};
    for (char16_t** o : outs) {
        if (o != nullptr)
            *o = nullptr;
    }
    if (port != nullptr)
        *port = 0;
    if (url == nullptr)
        return Err_nullArgument;
    AuthoritySpans spans;
    ErrorNumber err = splitAuthority(url->authority, &spans);
    if (err != 0)
        return err;
    bool ok = (user == nullptr || spans.user == nullptr || (*user = UStr_dupN(spans.user, spans.userLen)) != nullptr) &&
              (password == nullptr || spans.password == nullptr ||
               (*password = UStr_dupN(spans.password, spans.passwordLen)) != nullptr) &&
              (host == nullptr || spans.host == nullptr || (*host = UStr_dupN(spans.host, spans.hostLen)) != nullptr);
    if (!ok) {
        for (char16_t** o : outs) {
            if (o != nullptr) {
                Heap_free(*o);
                *o = nullptr;
            }
        }
        return Err_outOfMemory;
    }
    // A missing port is reported as 0; the default port of the scheme is not filled in.
    if (port != nullptr)
        *port = spans.portValue;
    return 0;
}

char16_t* Url_toString(const Url* url, std::uint32_t mask)
{
    if (url == nullptr)
        return nullptr;
    // Works in two passes, first adding up the length and then writing. Both must apply the same
    // conditions, or the text would not fit the block. For "ftp:/a?b" the sum is 3 + 1, then 2,
    // then 1 + 1, which is 8 units.
    const char* name = nullptr;
    const char16_t* schemeText = nullptr;
    std::size_t total = 0;
    if (mask & UrlPart_scheme) {
        if (url->schemeId == UrlScheme_other)
            schemeText = orEmpty(url->schemeText);
        else
            name = Url_schemeName(url->schemeId);
        if (url->schemeId != UrlScheme_none)
            total += (name != nullptr ? std::strlen(name) : 0) + (schemeText != nullptr ? UStr_len(schemeText) : 0) + 1;
    }
    // Parts are tested for null and not for emptiness, so an empty query or fragment still prints
    // its '?' or '#' and the text parses back to the same parts.
    bool authority = (mask & UrlPart_authority) && url->authority != nullptr;
    bool path = (mask & UrlPart_path) && url->path != nullptr;
    bool query = (mask & UrlPart_query) && url->query != nullptr;
    bool fragment = (mask & UrlPart_fragment) && url->fragment != nullptr;
    if (authority)
        total += 2 + UStr_len(url->authority);
    if (mask & UrlPart_extraSlashes)
        total += 2;
    if (path)
        total += UStr_len(url->path);
    if (query)
        total += 1 + UStr_len(url->query);
    if (fragment)
        total += 1 + UStr_len(url->fragment);
    // Keeps the multiplication below from overflowing and the request within what the heap
    // accepts.
    if (total >= Heap_maxRequest / sizeof(char16_t))
        return nullptr;
    auto* out = static_cast<char16_t*>(Heap_alloc((total + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    char16_t* o = out;
    auto put = [&o](const char16_t* s) {
        std::size_t n = UStr_len(s);
        std::memcpy(o, s, n * sizeof(char16_t));
        o += n;
    };
    if ((mask & UrlPart_scheme) && url->schemeId != UrlScheme_none) {
        if (name != nullptr) {
            for (const char* c = name; *c != '\0'; ++c)
                *o++ = static_cast<unsigned char>(*c);
        }
        if (schemeText != nullptr)
            put(schemeText);
        *o++ = u':';
    }
    if (authority) {
        put(u"//");
        put(url->authority);
    }
    if (mask & UrlPart_extraSlashes)
        put(u"//");
    if (path)
        put(url->path);
    if (query) {
        *o++ = u'?';
        put(url->query);
    }
    if (fragment) {
        *o++ = u'#';
        put(url->fragment);
    }
    *o = 0;
    return out;
}

char* Url_toUtf8(const Url* url, std::uint32_t mask)
{
    char16_t* text = Url_toString(url, mask);
    if (text == nullptr)
        return nullptr;
    char* utf8 = toUtf8(text);
    Heap_free(text);
    return utf8;
}

int Url_compare(const Url* a, const Url* b, std::uint32_t mask)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    // The first differing part decides, in the order in which parts are printed. Authority and
    // query ignore letter case, while path and fragment do not.
    int d = 0;
    if ((mask & UrlPart_scheme) && (d = compareScheme(a, b)) != 0)
        return d;
    if ((mask & UrlPart_authority) && (d = comparePart(a->authority, b->authority, true)) != 0)
        return d;
    if ((mask & UrlPart_path) && (d = comparePart(a->path, b->path, false)) != 0)
        return d;
    if ((mask & UrlPart_query) && (d = comparePart(a->query, b->query, true)) != 0)
        return d;
    if ((mask & UrlPart_fragment) && (d = comparePart(a->fragment, b->fragment, false)) != 0)
        return d;
    return 0;
}

int Url_equals(const Url* a, const Url* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    // The hash test is a cheap way to reject most unequal pairs. It relies on both hashes being
    // current, and equal hashes still lead to the full comparison.
    return (a->hash == b->hash && Url_compare(a, b, 15) == 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Changing

int Url_setPart(Url* url, std::uint32_t part, const char16_t* text)
{
    if (url == nullptr)
        return 0;
    char16_t** slot = nullptr;
    switch (part) {
    case UrlPart_scheme: {
        if (text == nullptr) {
            Heap_free(url->schemeText);
            url->schemeText = nullptr;
            url->schemeId = UrlScheme_none;
            break;
        }
        // The new text is copied before the old one is freed, so a failure leaves the URL
        // unchanged and the argument may be the URL's own scheme text. A listed scheme stores no
        // text, only its id.
        std::uint32_t id = schemeIdOf(text, UStr_len(text));
        char16_t* copy = nullptr;
        if (id == UrlScheme_other && (copy = UStr_dup(text)) == nullptr)
            return 0;
        Heap_free(url->schemeText);
        url->schemeText = copy;
        url->schemeId = id;
        break;
    }
    case UrlPart_authority:
        slot = &url->authority;
        break;
    case UrlPart_path:
        slot = &url->path;
        break;
    case UrlPart_query:
        slot = &url->query;
        break;
    case UrlPart_fragment:
        slot = &url->fragment;
        break;
    default:
        return 0;
    }
    // Null text removes the part, so even the path can be null after this; readers guard against
    // that with orEmpty, isEmpty or a null test. The text is stored as URL text, without any
    // escaping.
    if (slot != nullptr) {
        char16_t* copy = nullptr;
        if (text != nullptr && (copy = UStr_dup(text)) == nullptr)
            return 0;
        Heap_free(*slot);
        *slot = copy;
    }
    rehash(url);
    return 1;
}

ErrorNumber Url_setAuthority(Url* url, const char16_t* user, const char16_t* password, const char16_t* host,
                             const char16_t* port)
{
    if (url == nullptr)
        return Err_nullArgument;
    AuthoritySpans spans;
    ErrorNumber err = splitAuthority(url->authority, &spans);
    if (err != 0)
        return err;
    struct Piece {
        const char16_t* text;
        std::size_t n;
    };
    // Null keeps the current piece and an empty string removes it. With "u:p@h:80", giving host
    // "x" and port "" yields "u:p@x".
    auto pick = [](const char16_t* given, const char16_t* current, std::size_t currentLen) -> Piece {
        if (given != nullptr)
            return {given, UStr_len(given)};
        return {current, current != nullptr ? currentLen : 0};
    };
    Piece u = pick(user, spans.user, spans.userLen);
    Piece pw = pick(password, spans.password, spans.passwordLen);
    Piece h = pick(host, spans.host, spans.hostLen);
    Piece pt = pick(port, spans.port, spans.portLen);
    std::uint16_t ignored;
    if (pt.n != 0 && !parsePort(pt.text, pt.n, &ignored))
        return Err_urlBadPort;
    // A password is written only behind a user, so removing the user drops the password with it.
    bool hasUser = u.n != 0;
    std::size_t total = (hasUser ? u.n + 1 + (pw.n != 0 ? pw.n + 1 : 0) : 0) + h.n + (pt.n != 0 ? pt.n + 1 : 0);
    auto* text = static_cast<char16_t*>(Heap_alloc((total + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    char16_t* o = text;
    auto put = [&o](Piece p) {
        if (p.n != 0)
            std::memcpy(o, p.text, p.n * sizeof(char16_t));
        o += p.n;
    };
    if (hasUser) {
        put(u);
        if (pw.n != 0) {
            *o++ = u':';
            put(pw);
        }
        *o++ = u'@';
    }
    put(h);
    if (pt.n != 0) {
        *o++ = u':';
        put(pt);
    }
    *o = 0;
    // The old authority is freed only now, because the kept pieces point into it until they have
    // been written to the new text.
    Heap_free(url->authority);
    url->authority = text;
    rehash(url);
    return 0;
}

void Url_setBinding(Url* url, UrlBinding* binding)
{
    if (url == nullptr || url->binding == binding)
        return;
    // The new binding is referenced before the old one is released, so it stays alive even if the
    // old one held the last reference to it.
    if (binding != nullptr)
        binding->addRef(binding);
    UrlBinding* old = url->binding;
    url->binding = binding;
    if (old != nullptr)
        old->release(old);
}

int Url_setPostData(Url* url, std::uint32_t part, char* type, std::uint8_t* body, std::uint32_t length)
{
    if (url == nullptr || part != UrlPart_body)
        return 0;
    // The strings are taken over, not copied, so they must come from the heap and the caller must
    // not free them after a result of 1. A body of length 0 is freed at once, which keeps a null
    // body and length 0 together.
    url->postType = type;
    if (length == 0) {
        Heap_free(body);
        body = nullptr;
    }
    url->postBody = body;
    url->postLength = body != nullptr ? length : 0;
    return 1;
}

ErrorNumber Url_setReferrer(Url* url, const Url* base, EngineContext* ctx)
{
    if (url == nullptr)
        return Err_nullArgument;
    // The old referrer goes first, so after a failure the URL has none. A null base is the way to
    // clear it.
    Heap_free(url->referrer);
    url->referrer = nullptr;
    if (base == nullptr)
        return 0;
    char16_t* text = Url_toString(base, UrlPart_whole);
    if (text == nullptr)
        return Err_outOfMemory;
    url->referrer = toLatin1(text, ctx);
    Heap_free(text);
    return url->referrer != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
}

ErrorNumber Url_copyReferrer(Url* to, const Url* from)
{
    if (to == nullptr || from == nullptr)
        return Err_nullArgument;
    char* copy = nullptr;
    // Copying before freeing keeps the old referrer when memory fails and makes it harmless to
    // pass the same URL twice.
    if (!copyBytes(&copy, from->referrer))
        return Err_outOfMemory;
    Heap_free(to->referrer);
    to->referrer = copy;
    return 0;
}

void Url_setLoadFlags(Url* url, std::uint32_t flags)
{
    if (url != nullptr)
        url->loadFlags = flags;
}

// ---------------------------------------------------------------------------
// Dot segments

namespace {

// Position of needle in s from index from, or npos.
std::size_t findFrom(const char16_t* s, std::size_t n, std::size_t from, const char16_t* needle, std::size_t k)
{
    // Testing i + k <= n avoids the unsigned subtraction n - k, which would wrap for a path
    // shorter than the needle.
    for (std::size_t i = from; i + k <= n; ++i) {
        if (std::memcmp(s + i, needle, k * sizeof(char16_t)) == 0)
            return i;
    }
    return static_cast<std::size_t>(-1);
}

}  // namespace

// Edits in place, since the result is never longer than the input. Single dots must go first, or
// ".." would remove a "." in place of a real segment: "/a/./../b" has to become "/a/../b" and then
// "/b", not "/a/b".
void Url_removeDotSegments(char16_t* path)
{
    if (path == nullptr)
        return;
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t n = UStr_len(path);
    auto cut = [&](std::size_t from, std::size_t to) {  // removes [from, to)
        // The extra unit moves the terminator along, so the path is a valid string after each cut.
        std::memmove(path + from, path + to, (n - to + 1) * sizeof(char16_t));
        n -= to - from;
    };
    // 1. "/./" -> "/".
    for (std::size_t i = 0; (i = findFrom(path, n, i, u"/./", 3)) != npos;)
        cut(i + 1, i + 3);
    // 2. A final "/." loses its '.'.
    if (n >= 2 && path[n - 2] == u'/' && path[n - 1] == u'.')
        cut(n - 1, n);
    // 3. "/seg/../" -> "/"; with nothing to remove, drop everything up to "/..".
    for (std::size_t i; (i = findFrom(path, n, 0, u"/../", 4)) != npos;) {
        // Walks back to the start of the segment before "/..". In "/a/b/../c", i is 4 and j
        // becomes 3, so [2, 7) is removed and "/a/c" remains. The search restarts at 0 because a
        // cut can form an earlier match: "/a/b/../../c" becomes "/a/../c", now matching at 2.
        std::size_t j = i;
        while (j > 0 && path[j - 1] != u'/')
            --j;
        if (j >= 2)  // the '/' at j - 1 stands right of the first code unit
            cut(j - 1, i + 3);
        else
            cut(0, i + 3);
    }
    // 4. A final "/..".
    if (n >= 3 && path[n - 3] == u'/' && path[n - 2] == u'.' && path[n - 1] == u'.') {
        // The slash before the removed segment stays: "/a/b/.." gives j = 3 and ends as "/a/".
        // When no segment is left, as for "/a/.." or "/..", the result is "/".
        std::size_t j = n - 3;
        while (j > 0 && path[j - 1] != u'/')
            --j;
        if (j >= 2) {
            path[j] = 0;
        } else {
            path[0] = u'/';
            path[1] = 0;
        }
    }
}
