// The cookie jar: "Set-Cookie" parsing, the domain/path/secure/expiry rules,
// limits and eviction, host policies and the "Cookie" request header.
#include "net/http/cookie.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <ctime>

#include "net/http/cookie_files.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/pal_thread.h"
#include "runtime/str.h"
#include "runtime/user_query.h"

namespace {

struct CookieEntry {
    CookieRecord record;
    std::uint32_t lastUse;
    std::uint32_t firstBlock; // the record's chain in the data file; BlockFile_none for none
};

struct CookiePolicyEntry {
    char* host; // lower case; "default" for the default policy
    int policy;
};

}  // namespace

struct CookieJar {
    PalLock lock;
    CookieEntry* entries = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    CookiePolicyEntry* policies = nullptr;
    std::uint32_t policyCount = 0;
    std::uint32_t clock = 0; // last lastUse given out, so that order is strict
    // The files in the device folder; blocks is null (cookies then live in
    // memory only) when the data file cannot be opened or made.
    BlockFile* blocks = nullptr;
    char* indexPath = nullptr;
    char* policyPath = nullptr;
    // Changes reach the files in saves: the new chains, then the index, then
    // the chains of removed cookies freed, so that the files on disk always
    // hold one whole state whenever a save stops. A change made within
    // CookieJar_beginChanges / CookieJar_endChanges, or less than the save
    // interval after the last save, waits for the next save.
    std::uint32_t depth = 0;         // changes under way (nested)
    bool indexDirty = false;         // the index differs from the file
    bool blocksHeld = false;         // the data file's bytes are held in memory
    bool blocksChanged = false;      // chains were written into them
    std::uint32_t* pendingFrees = nullptr;  // chains to free after the index is saved
    std::uint32_t pendingCount = 0;
    std::uint32_t pendingCapacity = 0;
    std::uint64_t lastSave = 0;      // clock of the last save; 0 none yet
    bool saved = false;
    std::uint32_t saves = 0;
    std::uint64_t (*saveClock)() = nullptr;  // milliseconds; null: Pal_tickCount64
};

namespace {

std::uint32_t nowSeconds()
{
    std::time_t t = std::time(nullptr);
    return t <= 0 ? 1u : (t >= 0xFFFFFFFF ? 0xFFFFFFFEu : static_cast<std::uint32_t>(t));
}

char* dupLower(const char* s, std::size_t n)
{
    char* d = Str_dupN(s, n);
    if (d != nullptr)
        for (char* p = d; *p != 0; p++)
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return d;
}

bool equalsNoCase(const char* a, std::size_t an, const char* b)
{
    std::size_t bn = std::strlen(b);
    return an == bn && Str_compareNoCaseN(a, b, an) == 0;
}

bool isAddress(const char* host)
{
    if (std::strchr(host, ':') != nullptr) // IPv6 literal
        return true;
    for (const char* p = host; *p != 0; p++)
        if (std::isalpha(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// The month of a date token: its first three letters, case ignored, among
// "jan" to "dec"; -1 for none.
int monthOf(const char* token, std::size_t length)
{
    static constexpr const char* k_months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    if (length < 3)
        return -1;
    for (int i = 0; i < 12; i++)
        if (Str_compareNoCaseN(token, k_months[i], 3) == 0)
            return i;
    return -1;
}

// The separators between the tokens of a cookie date: every byte but
// digits, letters, ':' and the control bytes other than tab.
bool isDateDelimiter(unsigned char c)
{
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads between least and most digits at token[*at] into *value, which the
// token's end or a byte that is not a digit must follow.
bool readDigits(const char* token, std::size_t length, std::size_t* at, std::size_t least, std::size_t most,
                int* value)
{
    std::size_t i = *at;
    int v = 0;
    while (i < length && isDigit(token[i]) && i - *at < most)
        v = v * 10 + (token[i++] - '0');
    if (i - *at < least || (i < length && isDigit(token[i])))
        return false;
    *at = i;
    *value = v;
    return true;
}

// "h:m:s", each of one or two digits, then anything that does not start
// with a digit.
bool readTime(const char* token, std::size_t length, int* hour, int* minute, int* second)
{
    std::size_t at = 0;
    return readDigits(token, length, &at, 1, 2, hour) && at < length && token[at++] == ':' &&
           readDigits(token, length, &at, 1, 2, minute) && at < length && token[at++] == ':' &&
           readDigits(token, length, &at, 1, 2, second);
}

// Seconds since 1970 of a UTC civil time, valid for any year.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool persistent(const CookieRecord& r)
{
    return r.expiry != 0;
}

// "name=value;Domain=d;Path=p" with its NUL, as the data file keeps it; null
// when memory fails.
char* serialise(const CookieRecord& r, std::size_t* length)
{
    const char* value = r.value != nullptr ? r.value : "";
    std::size_t size = std::strlen(r.name) + std::strlen(value) + 2;
    if (r.domain != nullptr)
        size += 8 + std::strlen(r.domain);
    if (r.path != nullptr)
        size += 6 + std::strlen(r.path);
    char* text = static_cast<char*>(Heap_alloc(size));
    if (text == nullptr)
        return nullptr;
    int n = std::snprintf(text, size, "%s=%s", r.name, value);
    if (r.domain != nullptr)
        n += std::snprintf(text + n, size - static_cast<std::size_t>(n), ";Domain=%s", r.domain);
    if (r.path != nullptr)
        n += std::snprintf(text + n, size - static_cast<std::size_t>(n), ";Path=%s", r.path);
    *length = static_cast<std::size_t>(n) + 1;
    return text;
}

// Writes a persistent record's text as a new chain: its first block, or
// BlockFile_none (then the cookie is kept in memory for this run only).
std::uint32_t writeRecord(CookieJar* jar, const CookieRecord& r)
{
    if (jar->blocks == nullptr || !persistent(r))
        return BlockFile_none;
    std::size_t length = 0;
    char* text = serialise(r, &length);
    if (text == nullptr)
        return BlockFile_none;
    // The data file's bytes are held in memory until the next save, which
    // writes them once for every chain written meanwhile.
    if (!jar->blocksHeld)
        jar->blocksHeld = BlockFile_hold(jar->blocks);
    std::uint32_t first = BlockFile_writeChain(jar->blocks, text, length);
    Heap_free(text);
    jar->blocksChanged |= first != BlockFile_none && jar->blocksHeld;
    return first;
}

std::uint32_t indexFlags(const CookieRecord& r)
{
    std::uint32_t flags = persistent(r) ? 0u : std::uint32_t{CookieIndex_transient};
    if (r.secure)
        flags |= CookieIndex_secure;
    if (r.httpOnly)
        flags |= CookieIndex_httpOnly;
    if (r.hostOnly)
        flags |= CookieIndex_hostOnly;
    return flags;
}

// Marks the index as changed: the next save writes it.
void writeIndex(CookieJar* jar)
{
    jar->indexDirty = true;
}

// Rewrites the index file from the persistent entries; "empty" for none.
void saveIndex(CookieJar* jar)
{
    if (jar->blocks == nullptr || jar->indexPath == nullptr)
        return;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < jar->count; i++)
        n += jar->entries[i].firstBlock != BlockFile_none;
    if (n == 0) {
        (void)CookieFiles_replace(jar->indexPath, "empty", 5);
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(n) * 20));
    if (bytes == nullptr)
        return;
    std::uint8_t* p = bytes;
    for (std::uint32_t i = 0; i < jar->count; i++) {
        const CookieEntry& e = jar->entries[i];
        if (e.firstBlock == BlockFile_none)
            continue;
        const std::uint32_t words[5] = {indexFlags(e.record), e.firstBlock, Cookie_serverHash(e.record.domain),
                                        e.record.expiry, e.lastUse};
        for (std::uint32_t w : words) {
            for (int b = 0; b < 4; b++)
                *p++ = static_cast<std::uint8_t>(w >> (8 * b));
        }
    }
    (void)CookieFiles_replace(jar->indexPath, bytes, static_cast<std::size_t>(n) * 20);
    Heap_free(bytes);
}

// Rewrites the policy file: one "BLOCK host" or "CONFIRM host" line for each
// policy other than accept.
void writePolicies(CookieJar* jar)
{
    if (jar->policyPath == nullptr)
        return;
    std::size_t size = 1;
    for (std::uint32_t i = 0; i < jar->policyCount; i++)
        size += std::strlen(jar->policies[i].host) + 10;
    char* text = static_cast<char*>(Heap_alloc(size));
    if (text == nullptr)
        return;
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < jar->policyCount; i++) {
        const CookiePolicyEntry& p = jar->policies[i];
        if (p.policy == CookiePolicy_block || p.policy == CookiePolicy_confirm)
            n += static_cast<std::size_t>(std::snprintf(text + n, size - n, "%s %s\n",
                                                        p.policy == CookiePolicy_block ? "BLOCK" : "CONFIRM", p.host));
    }
    (void)CookieFiles_replace(jar->policyPath, text, n);
    Heap_free(text);
}

// Frees a chain once the index that no longer names it is saved (at once
// when memory for the list fails).
void freeLater(CookieJar* jar, std::uint32_t first)
{
    if (jar->blocks == nullptr || first == BlockFile_none)
        return;
    if (jar->pendingCount == jar->pendingCapacity) {
        std::uint32_t capacity = jar->pendingCapacity == 0 ? 16 : jar->pendingCapacity * 2;
        auto* grown =
            static_cast<std::uint32_t*>(Heap_realloc(jar->pendingFrees, capacity * sizeof(std::uint32_t)));
        if (grown == nullptr) {
            BlockFile_freeChain(jar->blocks, first);
            return;
        }
        jar->pendingFrees = grown;
        jar->pendingCapacity = capacity;
    }
    jar->pendingFrees[jar->pendingCount++] = first;
}

std::uint64_t clockOf(const CookieJar* jar)
{
    return jar->saveClock != nullptr ? jar->saveClock() : Pal_tickCount64();
}

bool hasUnsaved(const CookieJar* jar)
{
    return jar->indexDirty || jar->pendingCount > 0 || jar->blocksChanged;
}

// Writes what changed as one save (the jar's lock held): the data file with
// its new chains, the index, then the data file with the removed chains
// freed. A crash between the steps leaves an index whose chains all read.
void save(CookieJar* jar)
{
    if (!hasUnsaved(jar))
        return;
    (void)BlockFile_flush(jar->blocks);
    if (jar->indexDirty) {
        saveIndex(jar);
        jar->indexDirty = false;
    }
    for (std::uint32_t i = 0; i < jar->pendingCount; i++)
        BlockFile_freeChain(jar->blocks, jar->pendingFrees[i]);
    jar->pendingCount = 0;
    BlockFile_letGo(jar->blocks);
    jar->blocksHeld = false;
    jar->blocksChanged = false;
    jar->lastSave = clockOf(jar);
    jar->saved = true;
    jar->saves++;
}

// Saves when changes are waiting and the save interval (the setting
// "Torvex_cookieSaveInterval", milliseconds) has passed since the last save,
// or at once with force.
void saveWhenDue(EngineContext* ctx, CookieJar* jar, bool force)
{
    if (jar->depth > 0 || !hasUnsaved(jar))
        return;
    const std::int32_t interval =
        PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_cookieSaveInterval", CookieJar_defaultSaveIntervalMs);
    if (force || !jar->saved || interval <= 0 || clockOf(jar) - jar->lastSave >= static_cast<std::uint64_t>(interval))
        save(jar);
}

// One change of the jar (its lock held): what it changes waits for the
// save that its end, or a later one, makes.
struct JarChange {
    EngineContext* ctx;
    CookieJar* jar;
    bool force;
    JarChange(EngineContext* c, CookieJar* j, bool f) : ctx(c), jar(j), force(f) { jar->depth++; }
    ~JarChange()
    {
        jar->depth--;
        saveWhenDue(ctx, jar, force);
    }
    JarChange(const JarChange&) = delete;
    JarChange& operator=(const JarChange&) = delete;
};

// Removes entry i, freeing its record and, after the next save of the
// index, its chain (the caller marks the index changed).
void removeEntry(CookieJar* jar, std::uint32_t i)
{
    freeLater(jar, jar->entries[i].firstBlock);
    CookieRecord_clear(&jar->entries[i].record);
    std::memmove(jar->entries + i, jar->entries + i + 1, (jar->count - i - 1) * sizeof(CookieEntry));
    jar->count--;
}

std::uint32_t nextUse(CookieJar* jar, std::uint32_t now)
{
    jar->clock = now > jar->clock ? now : jar->clock + 1;
    return jar->clock;
}

int policyForHost(const CookieJar* jar, const char* host)
{
    int found = CookiePolicy_accept;
    std::size_t best = 0;
    bool matched = false;
    for (std::uint32_t i = 0; i < jar->policyCount; i++) {
        const CookiePolicyEntry& p = jar->policies[i];
        if (std::strcmp(p.host, "default") == 0) {
            if (!matched)
                found = p.policy;
            continue;
        }
        std::size_t n = std::strlen(p.host);
        if (Cookie_domainMatches(host, p.host) && n > best) {
            best = n;
            found = p.policy;
            matched = true;
        }
    }
    return found;
}

// The URL's host in lower-case UTF-8 (new text) or null.
char* hostOf(const Url* url)
{
    char16_t* host = nullptr;
    std::uint16_t port = 0;
    if (Url_getAuthority(url, nullptr, nullptr, &host, &port) != 0 || host == nullptr || host[0] == 0) {
        Heap_free(host);
        return nullptr;
    }
    char* utf8 = PalFile_nameToUtf8(host);
    Heap_free(host);
    if (utf8 == nullptr)
        return nullptr;
    for (char* p = utf8; *p != 0; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return utf8;
}

// The URL's directory: its path up to and including the last '/' ("/" when
// it has none). New text or null.
char* defaultPath(const Url* url)
{
    char* path = Url_toUtf8(url, UrlPart_path);
    if (path == nullptr)
        return Str_dup("/");
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr || path[0] != '/') {
        Heap_free(path);
        return Str_dup("/");
    }
    slash[1] = 0;
    return path;
}

// The URL's whole path ("/" when it has none or it does not start with
// '/'), as the path of a request that cookies are matched against. New text
// or null.
char* requestPath(const Url* url)
{
    char* path = Url_toUtf8(url, UrlPart_path);
    if (path != nullptr && path[0] == '/')
        return path;
    Heap_free(path);
    return Str_dup("/");
}

bool sameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

void CookieRecord_clear(CookieRecord* record)
{
    if (record == nullptr)
        return;
    Heap_free(record->name);
    Heap_free(record->value);
    Heap_free(record->domain);
    Heap_free(record->path);
    *record = CookieRecord{};
}

std::uint32_t Cookie_parseDate(const char* text, std::size_t length)
{
    // The date is a list of tokens between delimiters, in any order: the
    // first token that reads as a time, a day of the month, a month and a
    // year gives each; the others (the weekday, the zone) are skipped.
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int day = 0, hour = 0, minute = 0, second = 0, year = 0, month = -1;
    std::size_t i = 0;
    while (i < length) {
        while (i < length && isDateDelimiter(static_cast<unsigned char>(text[i])))
            i++;
        const char* token = text + i;
        while (i < length && !isDateDelimiter(static_cast<unsigned char>(text[i])))
            i++;
        const std::size_t n = static_cast<std::size_t>(text + i - token);
        if (n == 0)
            break;
        std::size_t at = 0;
        if (!haveTime && readTime(token, n, &hour, &minute, &second))
            haveTime = true;
        else if (!haveDay && readDigits(token, n, &at, 1, 2, &day))
            haveDay = true;
        else if (!haveMonth && (month = monthOf(token, n)) >= 0)
            haveMonth = true;
        else if (!haveYear && (at = 0, readDigits(token, n, &at, 2, 4, &year)))
            haveYear = true;
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear)
        return 0;
    // Two-digit years: 70 to 99 are 19xx, 0 to 69 20xx.
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    static constexpr int k_monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > k_monthDays[month] || (month == 1 && day == 29 && !leap) || year < 1601 || hour > 23 ||
        minute > 59 || second > 59)
        return 0;
    // Cookie dates are UTC whatever the machine's zone.
    std::int64_t t = daysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
                     hour * 3600 + minute * 60 + second;
    if (t <= 0)
        return 1;
    return t >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(t);
}

ErrorNumber Cookie_parseSetCookie(const char* text, std::size_t length, std::uint32_t now, CookieRecord* out)
{
    *out = CookieRecord{};
    const char* end = text + length;
    if (length >= 12 && Str_compareNoCaseN(text, "Set-Cookie2:", 12) == 0)
        return Err_cookieRefused;
    if (length >= 11 && Str_compareNoCaseN(text, "Set-Cookie:", 11) == 0)
        text += 11;
    // A NUL byte has no place in a header line, and would cut the texts
    // kept from it (a name, a value, a domain) short of what was sent.
    if (std::memchr(text, 0, static_cast<std::size_t>(end - text)) != nullptr)
        return Err_cookieRefused;
    bool haveExpiry = false, haveDomain = false, havePath = false, haveName = false;
    std::uint32_t maxAgeExpiry = 0;
    bool haveMaxAge = false;
    while (text < end) {
        const char* itemEnd = static_cast<const char*>(std::memchr(text, ';', static_cast<std::size_t>(end - text)));
        if (itemEnd == nullptr)
            itemEnd = end;
        const char* item = text;
        text = itemEnd < end ? itemEnd + 1 : end;
        while (item < itemEnd && (*item == ' ' || *item == '\t'))
            item++;
        if (item == itemEnd)
            continue;
        const char* eq = static_cast<const char*>(std::memchr(item, '=', static_cast<std::size_t>(itemEnd - item)));
        const char* nameEnd = eq != nullptr ? eq : itemEnd;
        // Attribute names may be followed by spaces before '='.
        const char* trimmed = nameEnd;
        while (trimmed > item && (trimmed[-1] == ' ' || trimmed[-1] == '\t'))
            trimmed--;
        std::size_t nameLength = static_cast<std::size_t>(trimmed - item);
        const char* value = eq != nullptr ? eq + 1 : nullptr;
        std::size_t valueLength = eq != nullptr ? static_cast<std::size_t>(itemEnd - value) : 0;
        // Attribute values lose surrounding white space.
        const char* v = value;
        std::size_t vn = valueLength;
        while (v != nullptr && vn > 0 && (*v == ' ' || *v == '\t'))
            v++, vn--;
        while (v != nullptr && vn > 0 && (v[vn - 1] == ' ' || v[vn - 1] == '\t' || v[vn - 1] == '\r'))
            vn--;
        if (equalsNoCase(item, nameLength, "expires")) {
            if (v != nullptr && !haveExpiry) {
                std::uint32_t when = Cookie_parseDate(v, vn);
                if (when != 0) {
                    out->expiry = when;
                    haveExpiry = true;
                }
            }
        } else if (equalsNoCase(item, nameLength, "max-age")) {
            if (v != nullptr && vn > 0 && !haveMaxAge) {
                bool negative = v[0] == '-';
                std::size_t digits = std::strspn(v + negative, "0123456789");
                if (digits > 0 && digits + negative == vn) {
                    haveMaxAge = true;
                    std::uint64_t seconds = 0;
                    for (std::size_t k = negative; k < vn && seconds < 0x100000000ull; k++)
                        seconds = seconds * 10 + static_cast<unsigned>(v[k] - '0');
                    if (negative || seconds == 0)
                        maxAgeExpiry = 1; // already expired
                    else {
                        std::uint64_t when = now + seconds;
                        maxAgeExpiry = when >= 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(when);
                    }
                }
            }
        } else if (equalsNoCase(item, nameLength, "domain")) {
            if (v != nullptr && vn > 0 && !haveDomain) {
                while (vn > 0 && *v == '.')
                    v++, vn--;
                if (vn > 0) {
                    if ((out->domain = dupLower(v, vn)) == nullptr)
                        return CookieRecord_clear(out), Err_outOfMemory;
                    haveDomain = true;
                }
            }
        } else if (equalsNoCase(item, nameLength, "path")) {
            if (v != nullptr && vn > 0 && !havePath) {
                if ((out->path = Str_dupN(v, vn)) == nullptr)
                    return CookieRecord_clear(out), Err_outOfMemory;
                havePath = true;
            }
        } else if (equalsNoCase(item, nameLength, "secure")) {
            out->secure = 1;
        } else if (equalsNoCase(item, nameLength, "httponly")) {
            out->httpOnly = 1;
        } else if (equalsNoCase(item, nameLength, "comment")) {
        } else if (equalsNoCase(item, nameLength, "version")) {
            if (v != nullptr && !(vn == 1 && v[0] == '1'))
                return CookieRecord_clear(out), Err_cookieRefused;
        } else if (!haveName) {
            haveName = true;
            if (nameLength == 0 || nameLength > Cookie_maxValue)
                return CookieRecord_clear(out), Err_cookieRefused;
            if (valueLength > Cookie_maxValue)
                return CookieRecord_clear(out), Err_cookieRefused;
            // Trailing white space of the whole line is not part of the value.
            while (valueLength > 0 && (value[valueLength - 1] == '\r' || value[valueLength - 1] == '\n'))
                valueLength--;
            if ((out->name = Str_dupN(item, nameLength)) == nullptr ||
                (value != nullptr && (out->value = Str_dupN(value, valueLength)) == nullptr))
                return CookieRecord_clear(out), Err_outOfMemory;
        }
    }
    if (!haveName)
        return CookieRecord_clear(out), Err_cookieRefused;
    // An expiry date wins over a maximum age in either order.
    if (!haveExpiry && haveMaxAge)
        out->expiry = maxAgeExpiry;
    return Err_none;
}

bool Cookie_isPublicSuffix(const char* domain)
{
    const char* dot = std::strchr(domain, '.');
    if (dot == nullptr)
        return true; // a top-level domain
    if (std::strchr(dot + 1, '.') != nullptr)
        return false;
    // Two labels under a two-letter country domain whose first label is one of
    // the usual second-level names ("co.uk", "com.au") are shared too.
    static constexpr const char* k_secondLevel[] = {"ac", "co", "com", "edu", "gov", "net", "org", "ne", "or", "go"};
    if (std::strlen(dot + 1) != 2)
        return false;
    std::size_t first = static_cast<std::size_t>(dot - domain);
    for (const char* s : k_secondLevel)
        if (std::strlen(s) == first && std::strncmp(domain, s, first) == 0)
            return true;
    return false;
}

bool Cookie_pathMatches(const char* requestPath, const char* cookiePath)
{
    const std::size_t n = std::strlen(cookiePath);
    if (std::strncmp(requestPath, cookiePath, n) != 0)
        return false;
    return requestPath[n] == 0 || (n > 0 && cookiePath[n - 1] == '/') || requestPath[n] == '/';
}

bool Cookie_domainMatches(const char* host, const char* domain)
{
    std::size_t n = std::strlen(host), m = std::strlen(domain);
    if (n == m)
        return Str_compareNoCaseN(host, domain, n) == 0;
    return n > m && host[n - m - 1] == '.' && Str_compareNoCaseN(host + n - m, domain, m) == 0 && !isAddress(host);
}

namespace {

void addPolicy(void* data, int policy, const char* host, std::size_t length)
{
    auto* jar = static_cast<CookieJar*>(data);
    char* h = dupLower(host, length);
    if (h == nullptr)
        return;
    for (std::uint32_t i = 0; i < jar->policyCount; i++)
        if (std::strcmp(jar->policies[i].host, h) == 0) {
            jar->policies[i].policy = policy;
            Heap_free(h);
            return;
        }
    auto* grown = static_cast<CookiePolicyEntry*>(
        Heap_realloc(jar->policies, (jar->policyCount + 1) * sizeof(CookiePolicyEntry)));
    if (grown == nullptr) {
        Heap_free(h);
        return;
    }
    jar->policies = grown;
    jar->policies[jar->policyCount++] = {h, policy};
}

void deleteFile(const char* path)
{
    if (path != nullptr && PalFile_isRegularFile(path))
        (void)std::remove(path);
}

enum LoadResult { Load_kept, Load_dropped, Load_outOfMemory };

// One index entry back into a cookie: its chain must read and parse into a
// named cookie with a domain, and not have expired.
LoadResult loadEntry(CookieJar* jar, const CookieIndexEntry& ie, std::uint32_t now, CookieEntry* out)
{
    if ((ie.flags & CookieIndex_transient) != 0 || ie.expiry == 0 || ie.expiry <= now)
        return Load_dropped;
    char* text = nullptr;
    std::size_t length = 0;
    const int read = BlockFile_readChain(jar->blocks, ie.firstBlock, &text, &length);
    if (read == -2)
        return Load_outOfMemory;
    if (read != 0 || text == nullptr)
        return Load_dropped;
    CookieRecord r;
    ErrorNumber err = Cookie_parseSetCookie(text, std::strlen(text), now, &r);
    Heap_free(text);
    if (err == Err_outOfMemory)
        return Load_outOfMemory;
    if (err != 0 || r.domain == nullptr || r.expiry != 0) {
        CookieRecord_clear(&r);
        return Load_dropped;
    }
    r.expiry = ie.expiry;
    r.secure = (ie.flags & CookieIndex_secure) != 0;
    r.httpOnly = (ie.flags & CookieIndex_httpOnly) != 0;
    r.hostOnly = (ie.flags & CookieIndex_hostOnly) != 0;
    *out = CookieEntry{r, ie.lastUse, ie.firstBlock};
    return Load_kept;
}

// Reads the index and the data file into the jar. A damaged index (a size
// that is no multiple of 20), entries whose chains do not read, and blocks
// no entry owns are dropped: the files are then written anew from what was
// kept, so a damaged file never outlives the start that found it.
void loadFiles(CookieJar* jar, const char* dataPath, std::uint32_t now, EngineContext* ctx)
{
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    CookieIndexEntry* entries = nullptr;
    std::uint32_t count = 0;
    // Memory that fails while reading leaves the files alone: they are not
    // damaged, and the next start reads them again.
    ErrorNumber read = CookieFiles_readWhole(jar->indexPath, 0x10000000u, &bytes, &size);
    bool outOfMemory = read == Err_outOfMemory;
    bool damaged = read != 0 && !outOfMemory;
    if (read == 0) {
        ErrorNumber parsed = CookieIndex_parse(bytes, size, &entries, &count);
        outOfMemory = parsed == Err_outOfMemory;
        damaged = parsed == Err_cookieIndexDamaged;
    }
    Heap_free(bytes);
    if (damaged)
        deleteFile(jar->indexPath);
    if (count > 0) {
        jar->entries = static_cast<CookieEntry*>(Heap_alloc(count * sizeof(CookieEntry)));
        jar->capacity = jar->entries != nullptr ? count : 0;
        outOfMemory |= jar->entries == nullptr;
    }
    for (std::uint32_t i = 0; i < count && jar->entries != nullptr && !outOfMemory; i++) {
        bool taken = false;
        for (std::uint32_t k = 0; k < jar->count && !taken; k++)
            taken = jar->entries[k].firstBlock == entries[i].firstBlock;
        LoadResult result = taken ? Load_dropped : loadEntry(jar, entries[i], now, &jar->entries[jar->count]);
        if (result == Load_kept) {
            if (jar->entries[jar->count].lastUse > jar->clock)
                jar->clock = jar->entries[jar->count].lastUse;
            jar->count++;
        } else if (result == Load_outOfMemory) {
            outOfMemory = true;
        } else {
            damaged = true;
        }
    }
    Heap_free(entries);
    if (outOfMemory) {
        // What was read stays in memory for this run; the files as they are.
        BlockFile_close(jar->blocks);
        jar->blocks = nullptr;
        for (std::uint32_t i = 0; i < jar->count; i++)
            jar->entries[i].firstBlock = BlockFile_none;
        return;
    }
    if (!damaged)
        return;
    // Written anew: the data file holding the kept chains only, then the index.
    BlockFile_close(jar->blocks);
    jar->blocks = nullptr;
    if (CookieFiles_replace(dataPath, "Cook", 4) == 0)
        jar->blocks = BlockFile_open(dataPath, BlockFile_cookiePayload, ctx);
    for (std::uint32_t i = 0; i < jar->count; i++)
        jar->entries[i].firstBlock = writeRecord(jar, jar->entries[i].record);
    writeIndex(jar);
}

}  // namespace

namespace {

// Asks the user on the main queue whether to store (question 0) or send
// (question 1) a cookie. 1 yes, 0 no (the default, also without a main
// queue), or minus the error of the question.
long confirmCookie(EngineContext* ctx, std::intptr_t question, const char* name, const char* value,
                   const char* domain, int replacing)
{
    if (ctx->mainQueue == nullptr)
        return 0;
    std::uint32_t answer = 0;
    UserQuery query{};
    query.kind = UserQuery_cookie;
    query.answer = &answer;
    query.texts[0] = const_cast<char*>(name);
    query.texts[1] = const_cast<char*>(value != nullptr ? value : "");
    query.texts[2] = const_cast<char*>(domain);
    query.values[0] = question;
    query.values[1] = replacing;
    if (ErrorNumber err = UserQuery_ask(ctx->mainQueue, &query); err != 0)
        return -static_cast<long>(err);
    return answer != 0 ? 1 : 0;
}

// Asks about each "name=value" of a Cookie header text (with the domain of
// each in domains, one per line) and keeps the ones the user lets go, in
// place; an empty text at the end becomes none. Names and values never hold
// ';', so the text splits at "; ".
ErrorNumber keepConfirmedCookies(EngineContext* ctx, char*& text, const char* domains)
{
    char* out = text;
    const char* in = text;
    const char* domain = domains;
    char domainCopy[256];
    while (*in != 0) {
        const char* end = std::strstr(in, "; ");
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - in) : std::strlen(in);
        const char* lineEnd = std::strchr(domain, '\n');
        const std::size_t d = lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - domain) : std::strlen(domain);
        std::snprintf(domainCopy, sizeof domainCopy, "%.*s", static_cast<int>(d), domain);
        char* cookie = static_cast<char*>(Heap_alloc(length + 1));
        if (cookie == nullptr)
            return Err_outOfMemory;
        std::memcpy(cookie, in, length);
        cookie[length] = 0;
        char* equals = std::strchr(cookie, '=');
        const char* cookieValue = "";
        if (equals != nullptr) {
            *equals = 0;
            cookieValue = equals + 1;
        }
        const long asked = confirmCookie(ctx, 1, cookie, cookieValue, domainCopy, 0);
        Heap_free(cookie);
        if (asked < 0)
            return static_cast<ErrorNumber>(-asked);
        if (asked > 0) {
            if (out != text) {
                std::memcpy(out, "; ", 2);
                out += 2;
            }
            std::memmove(out, in, length);
            out += length;
        }
        in += length;
        if (*in != 0)
            in += 2;
        domain += d;
        if (*domain != 0)
            domain++;
    }
    *out = 0;
    if (out == text) {
        Heap_free(text);
        text = nullptr;
    }
    return Err_none;
}

}  // namespace

ErrorNumber CookieJar_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_badArgument;
    auto* jar = static_cast<CookieJar*>(Heap_alloc(sizeof(CookieJar)));
    if (jar == nullptr)
        return Err_outOfMemory;
    new (jar) CookieJar{};
    if (ErrorNumber err = PalLock_init(ctx, &jar->lock); err != 0) {
        Heap_free(jar);
        return err;
    }
    ctx->cookieJar = jar;
    PalLockGuard guard(&jar->lock);
    char* dataPath = CookieFiles_path(ctx, u"CookieData", u"cdata.dat");
    jar->indexPath = CookieFiles_path(ctx, u"CookieIndex", u"cindex.dat");
    jar->policyPath = CookieFiles_path(ctx, u"CookiePolicies", u"cpolicy.dat");
    if (dataPath != nullptr && jar->indexPath != nullptr) {
        jar->blocks = BlockFile_open(dataPath, BlockFile_cookiePayload, ctx);
        if (jar->blocks == nullptr && CookieFiles_isForeign(dataPath)) {
            // Another magic or an unreadable file: all three start again.
            deleteFile(dataPath);
            deleteFile(jar->indexPath);
            deleteFile(jar->policyPath);
            jar->blocks = BlockFile_open(dataPath, BlockFile_cookiePayload, ctx);
        }
    }
    if (jar->blocks != nullptr) {
        loadFiles(jar, dataPath, nowSeconds(), ctx);
        if (jar->indexDirty)
            save(jar);  // the files written anew from what was kept
    }
    Heap_free(dataPath);
    if (jar->policyPath != nullptr) {
        std::uint8_t* text = nullptr;
        std::size_t size = 0;
        if (CookieFiles_readWhole(jar->policyPath, 1u << 20, &text, &size) == 0 && text != nullptr)
            CookiePolicies_parse(reinterpret_cast<const char*>(text), size, addPolicy, jar);
        Heap_free(text);
    }
    return Err_none;
}

void CookieJar_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    CookieJar* jar = ctx->cookieJar;
    {
        PalLockGuard guard(&jar->lock);
        save(jar);  // changes still waiting for their save interval
    }
    Heap_free(jar->pendingFrees);
    for (std::uint32_t i = 0; i < jar->count; i++)
        CookieRecord_clear(&jar->entries[i].record);
    Heap_free(jar->entries);
    for (std::uint32_t i = 0; i < jar->policyCount; i++)
        Heap_free(jar->policies[i].host);
    Heap_free(jar->policies);
    BlockFile_close(jar->blocks);
    Heap_free(jar->indexPath);
    Heap_free(jar->policyPath);
    PalLock_destroy(&jar->lock);
    Heap_free(jar);
    ctx->cookieJar = nullptr;
}

ErrorNumber CookieJar_storeResponse(EngineContext* ctx, const Url* url, const char* line, int ask)
{
    if (ctx == nullptr || url == nullptr || line == nullptr)
        return Err_badArgument;
    CookieJar* jar = ctx->cookieJar;
    if (jar == nullptr)
        return Err_none;
    char* host = hostOf(url);
    if (host == nullptr)
        return Err_cookieRefused;
    const std::uint32_t now = nowSeconds();
    CookieRecord record;
    ErrorNumber err = Cookie_parseSetCookie(line, std::strlen(line), now, &record);
    if (err == 0 && !ask && record.httpOnly)
        err = Err_cookieRefused; // scripts may not set or replace HttpOnly cookies
    if (err == 0) {
        if (record.domain != nullptr) {
            if (isAddress(host) || isAddress(record.domain)) {
                // An address sets cookies for itself only.
                if (std::strcmp(record.domain, host) != 0)
                    err = Err_cookieRefused;
            } else if (std::strcmp(record.domain, host) == 0) {
                // Same as no attribute, except that subdomains match too.
            } else if (Cookie_isPublicSuffix(record.domain)) {
                err = Err_cookieRefused;
            } else if (!Cookie_domainMatches(host, record.domain)) {
                // A domain the host is not within (another site, a sibling
                // or a subdomain of the host): the cookie is ignored.
                err = Err_cookieRefused;
            }
        }
        if (err == 0 && record.domain == nullptr) {
            record.hostOnly = 1;
            // A host that starts with a dot ("." or "...", written only with
            // dots) could not be read back from the cookie files, which drop
            // a domain's leading dots: refused now rather than lost at the
            // next start or sent to another host.
            if (host[0] == '.')
                err = Err_cookieRefused;
            else if ((record.domain = Str_dup(host)) == nullptr)
                err = Err_outOfMemory;
        }
        if (err == 0 && record.path == nullptr && (record.path = defaultPath(url)) == nullptr)
            err = Err_outOfMemory;
    }
    Heap_free(host);
    if (err != 0) {
        CookieRecord_clear(&record);
        return err;
    }
    int policy, replacing = 0;
    {
        PalLockGuard guard(&jar->lock);
        policy = policyForHost(jar, record.domain);
        for (std::uint32_t i = 0; i < jar->count && !replacing; i++) {
            const CookieRecord& r = jar->entries[i].record;
            replacing = std::strcmp(r.domain, record.domain) == 0 && std::strcmp(r.name, record.name) == 0 &&
                        sameText(r.path, record.path);
        }
    }
    if (policy == CookiePolicy_block) {
        CookieRecord_clear(&record);
        return Err_none;
    }
    if (policy == CookiePolicy_confirm) {
        // The user is asked without the lock held; the default answer, kept
        // when no listener answers, refuses the cookie.
        if (long asked = confirmCookie(ctx, 0, record.name, record.value, record.domain, replacing);
            asked <= 0) {
            CookieRecord_clear(&record);
            return asked < 0 ? static_cast<ErrorNumber>(-asked) : Err_none;
        }
    }
    PalLockGuard guard(&jar->lock);
    JarChange change(ctx, jar, true);
    const std::int32_t maxCookies = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_maxCookies", 300);
    const std::int32_t maxPerServer = PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_maxCookiesPerServer", 20);
    std::int64_t replace = -1, lruAll = -1, lruDomain = -1;
    std::int32_t domainCount = 0;
    bool indexChanged = false;
    for (std::uint32_t i = 0; i < jar->count;) {
        CookieEntry& e = jar->entries[i];
        if (e.record.expiry != 0 && e.record.expiry <= now) {
            indexChanged |= e.firstBlock != BlockFile_none;
            removeEntry(jar, i);
            continue;
        }
        if (lruAll < 0 || e.lastUse < jar->entries[lruAll].lastUse)
            lruAll = i;
        if (std::strcmp(e.record.domain, record.domain) == 0) {
            domainCount++;
            if (lruDomain < 0 || e.lastUse < jar->entries[lruDomain].lastUse)
                lruDomain = i;
            if (std::strcmp(e.record.name, record.name) == 0 && sameText(e.record.path, record.path) &&
                e.record.hostOnly == record.hostOnly)
                replace = i;
        }
        i++;
    }
    if (replace >= 0 && !ask && jar->entries[replace].record.httpOnly) {
        CookieRecord_clear(&record);
        if (indexChanged)
            writeIndex(jar);
        return Err_cookieRefused;
    }
    if (replace < 0) {
        if (maxPerServer > 0 && domainCount >= maxPerServer)
            replace = lruDomain;
        else if (maxCookies > 0 && static_cast<std::int64_t>(jar->count) >= maxCookies)
            replace = lruAll;
    }
    // A cookie that arrives already expired only deletes its namesake.
    if (record.expiry != 0 && record.expiry <= now) {
        if (replace >= 0 && std::strcmp(jar->entries[replace].record.name, record.name) == 0 &&
            sameText(jar->entries[replace].record.path, record.path)) {
            indexChanged |= jar->entries[replace].firstBlock != BlockFile_none;
            removeEntry(jar, static_cast<std::uint32_t>(replace));
        }
        CookieRecord_clear(&record);
        if (indexChanged)
            writeIndex(jar);
        return Err_none;
    }
    if (replace >= 0) {
        CookieEntry& e = jar->entries[replace];
        std::uint32_t old = e.firstBlock, first = BlockFile_none;
        // The identical cookie keeps its chain in the data file.
        std::size_t n1 = 0, n2 = 0;
        char* was = old != BlockFile_none ? serialise(e.record, &n1) : nullptr;
        char* now1 = was != nullptr && persistent(record) ? serialise(record, &n2) : nullptr;
        const bool same = now1 != nullptr && n1 == n2 && Str_compareNoCaseN(was, now1, n1) == 0 &&
                          indexFlags(e.record) == indexFlags(record);
        Heap_free(was);
        Heap_free(now1);
        if (same)
            first = old, old = BlockFile_none;
        else
            first = writeRecord(jar, record);
        CookieRecord_clear(&e.record);
        e.record = record;
        e.lastUse = nextUse(jar, now);
        e.firstBlock = first;
        if (indexChanged || old != BlockFile_none || first != BlockFile_none)
            writeIndex(jar);
        freeLater(jar, old);
        return Err_none;
    }
    if (jar->count == jar->capacity) {
        std::uint32_t capacity = jar->capacity == 0 ? 16 : jar->capacity * 2;
        auto* grown = static_cast<CookieEntry*>(Heap_realloc(jar->entries, capacity * sizeof(CookieEntry)));
        if (grown == nullptr) {
            CookieRecord_clear(&record);
            if (indexChanged)
                writeIndex(jar);
            return Err_outOfMemory;
        }
        jar->entries = grown;
        jar->capacity = capacity;
    }
    const std::uint32_t first = writeRecord(jar, record);
    jar->entries[jar->count].record = record;
    jar->entries[jar->count].lastUse = nextUse(jar, now);
    jar->entries[jar->count].firstBlock = first;
    jar->count++;
    if (indexChanged || first != BlockFile_none)
        writeIndex(jar);
    return Err_none;
}

ErrorNumber CookieJar_header(EngineContext* ctx, const Url* url, int secure, int ask, char** value)
{
    *value = nullptr;
    if (ctx == nullptr || ctx->cookieJar == nullptr || url == nullptr)
        return Err_none;
    CookieJar* jar = ctx->cookieJar;
    char* host = hostOf(url);
    if (host == nullptr)
        return Err_none;
    char* path = requestPath(url);
    if (path == nullptr) {
        Heap_free(host);
        return Err_outOfMemory;
    }
    const std::uint32_t now = nowSeconds();
    ErrorNumber err = Err_none;
    char* domains = nullptr;  // the domain of each cookie, one per line, when each is asked about
    {
        PalLockGuard guard(&jar->lock);
        JarChange change(ctx, jar, false);
        bool touched = false;
        const int policy = policyForHost(jar, host);
        // Scripts read under the same policy as requests: a site the user
        // confirms cookies for is asked about script reads too.
        const bool confirm = policy == CookiePolicy_confirm;
        if (policy != CookiePolicy_block) {
            std::size_t total = 0, domainTotal = 0;
            for (int pass = 0; pass < 2 && err == 0; pass++) {
                std::size_t at = 0, domainAt = 0;
                for (std::uint32_t i = 0; i < jar->count; i++) {
                    CookieEntry& e = jar->entries[i];
                    const CookieRecord& r = e.record;
                    if ((r.secure && !secure) || (r.httpOnly && !ask) || (r.expiry != 0 && r.expiry <= now))
                        continue;
                    if (r.hostOnly ? std::strcmp(host, r.domain) != 0 : !Cookie_domainMatches(host, r.domain))
                        continue;
                    if (r.path != nullptr && !Cookie_pathMatches(path, r.path))
                        continue;
                    std::size_t n = std::strlen(r.name), v = r.value != nullptr ? std::strlen(r.value) : 0;
                    std::size_t d = std::strlen(r.domain);
                    if (pass == 0) {
                        total += n + 1 + v + 2;
                        domainTotal += d + 1;
                        continue;
                    }
                    if (at > 0) {
                        std::memcpy(*value + at, "; ", 2);
                        at += 2;
                    }
                    std::memcpy(*value + at, r.name, n);
                    (*value)[at + n] = '=';
                    if (v > 0)
                        std::memcpy(*value + at + n + 1, r.value, v);
                    at += n + 1 + v;
                    (*value)[at] = 0;
                    if (domains != nullptr) {
                        std::memcpy(domains + domainAt, r.domain, d);
                        domains[domainAt + d] = '\n';
                        domainAt += d + 1;
                        domains[domainAt] = 0;
                    }
                    if (now > e.lastUse + 86400) {
                        e.lastUse = nextUse(jar, now - 10);
                        touched |= e.firstBlock != BlockFile_none;
                    }
                }
                if (pass == 0) {
                    if (total == 0)
                        break;
                    if ((*value = static_cast<char*>(Heap_alloc(total + 1))) == nullptr ||
                        (confirm && (domains = static_cast<char*>(Heap_alloc(domainTotal + 1))) == nullptr))
                        err = Err_outOfMemory;
                }
            }
        }
        if (touched)
            writeIndex(jar);
    }
    if (err == 0 && domains != nullptr)
        err = keepConfirmedCookies(ctx, *value, domains);
    if (err != 0) {
        Heap_free(*value);
        *value = nullptr;
    }
    Heap_free(domains);
    Heap_free(path);
    Heap_free(host);
    return err;
}

int CookieJar_getPolicy(EngineContext* ctx, const char16_t* host)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return 1;
    char* h = host != nullptr ? PalFile_nameToUtf8(host) : Str_dup("default");
    if (h == nullptr)
        return CookiePolicy_accept;
    for (char* p = h; *p != 0; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    PalLockGuard guard(&ctx->cookieJar->lock);
    int policy = policyForHost(ctx->cookieJar, h);
    Heap_free(h);
    return policy;
}

ErrorNumber CookieJar_setPolicy(EngineContext* ctx, const char16_t* host, int policy)
{
    if (ctx == nullptr)
        return Err_badArgument;
    CookieJar* jar = ctx->cookieJar;
    if (jar == nullptr)
        return Err_cookieBadPolicy;
    char* h = host != nullptr ? PalFile_nameToUtf8(host) : Str_dup("default");
    if (h == nullptr || std::strlen(h) < 4) {
        Heap_free(h);
        return Err_cookieBadPolicy;
    }
    for (char* p = h; *p != 0; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    PalLockGuard guard(&jar->lock);
    for (std::uint32_t i = 0; i < jar->policyCount; i++)
        if (std::strcmp(jar->policies[i].host, h) == 0) {
            jar->policies[i].policy = policy;
            Heap_free(h);
            writePolicies(jar);
            return Err_none;
        }
    auto* grown = static_cast<CookiePolicyEntry*>(
        Heap_realloc(jar->policies, (jar->policyCount + 1) * sizeof(CookiePolicyEntry)));
    if (grown == nullptr) {
        Heap_free(h);
        return Err_cookieBadPolicy;
    }
    jar->policies = grown;
    jar->policies[jar->policyCount++] = {h, policy};
    writePolicies(jar);
    return Err_none;
}

void CookieJar_clear(EngineContext* ctx, const char16_t* host)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    CookieJar* jar = ctx->cookieJar;
    char* h = host != nullptr ? PalFile_nameToUtf8(host) : nullptr;
    if (host != nullptr && h == nullptr)
        return;
    PalLockGuard guard(&jar->lock);
    JarChange change(ctx, jar, true);
    bool changed = false;
    for (std::uint32_t i = 0; i < jar->count;) {
        const char* d = jar->entries[i].record.domain;
        if (h == nullptr || (std::strlen(h) >= std::strlen(d) && Str_compareNoCaseN(h, d, std::strlen(d)) == 0)) {
            changed |= jar->entries[i].firstBlock != BlockFile_none;
            removeEntry(jar, i);
        } else {
            i++;
        }
    }
    if (changed)
        writeIndex(jar);
    Heap_free(h);
}

void CookieJar_forEach(EngineContext* ctx, void (*visit)(void* data, const CookieRecord* cookie), void* data)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    PalLockGuard guard(&ctx->cookieJar->lock);
    for (std::uint32_t i = 0; i < ctx->cookieJar->count; i++)
        visit(data, &ctx->cookieJar->entries[i].record);
}

void CookieJar_beginChanges(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    CookieJar* jar = ctx->cookieJar;
    PalLockGuard guard(&jar->lock);
    jar->depth++;
}

void CookieJar_endChanges(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    CookieJar* jar = ctx->cookieJar;
    PalLockGuard guard(&jar->lock);
    if (jar->depth == 0)
        return;
    jar->depth--;
    saveWhenDue(ctx, jar, false);
}

void CookieJar_flush(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    CookieJar* jar = ctx->cookieJar;
    PalLockGuard guard(&jar->lock);
    if (jar->depth == 0)
        save(jar);
}

std::uint32_t CookieJar_saveCount(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return 0;
    PalLockGuard guard(&ctx->cookieJar->lock);
    return ctx->cookieJar->saves;
}

void CookieJar_setClock(EngineContext* ctx, std::uint64_t (*clock)())
{
    if (ctx == nullptr || ctx->cookieJar == nullptr)
        return;
    PalLockGuard guard(&ctx->cookieJar->lock);
    ctx->cookieJar->saveClock = clock;
}
