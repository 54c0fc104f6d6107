// The settings file: a line-based text file, one "[key path]" line per key
// followed by its values ("name"=dword:0000002a, "name"="text",
// "name"=hex:01,02 or hex(type):...). Readers take the file as it is (it is
// only ever replaced whole by rename); writers hold an exclusive flock on a
// lock file beside it, re-read it, and replace it atomically.
#include "platform/config_internal.h"

#include "platform/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/hex.h"

namespace {

// ---------------------------------------------------------------- buffers

template <class T>
struct Buffer {
    // The block grows through Heap_realloc and the destructor frees it. Elements are moved and
    // copied as plain bytes and no element destructor runs, so T must be a type that memcpy can
    // copy.
    T* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    // Stays set: after one failed reservation each later one is refused, so callers can push many
    // times and test the flag once at the end. The contents then stop at the first lost piece and
    // have no gap.
    bool failed = false;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { Heap_free(data); }

    // Makes room for extra more elements and leaves size alone. A push right after a successful
    // reserve(1) cannot fail, which Image relies on when it hands over ownership.
    bool reserve(std::size_t extra)
    {
        if (failed)
            return false;
        // Compared by subtraction because size + extra could wrap around for a huge extra.
        if (extra > Heap_maxRequest / sizeof(T) - size) {
            failed = true;
            return false;
        }
        std::size_t need = size + extra;
        if (need <= capacity)
            return true;
        // A first block of about 256 bytes: a store has many small keys.
        constexpr std::size_t first = 256 / sizeof(T) > 4 ? 256 / sizeof(T) : 4;
        std::size_t grown = capacity < first ? first : capacity;
        // Doubling keeps the total copying of n pushes proportional to n. With char16_t the first
        // block is 128 units, so a need of 300 goes 128, 256, 512. Where doubling would pass
        // Heap_maxRequest the exact need is taken.
        while (grown < need)
            grown = grown > Heap_maxRequest / sizeof(T) / 2 ? need : grown * 2;
        T* p = static_cast<T*>(Heap_realloc(data, grown * sizeof(T)));
        if (p == nullptr) {
            failed = true;
            return false;
        }
        data = p;
        capacity = grown;
        return true;
    }
    void push(T value)
    {
        if (reserve(1))
            data[size++] = value;
    }
    void append(const T* values, std::size_t n)
    {
        if (n != 0 && reserve(n)) {
            std::memcpy(data + size, values, n * sizeof(T));
            size += n;
        }
    }
    // Hands the block over to the caller.
    T* take()
    {
        T* p = data;
        data = nullptr;
        size = capacity = 0;
        return p;
    }
};

using Bytes = Buffer<std::uint8_t>;
using Units = Buffer<char16_t>;

void appendText(Bytes& out, const char* text)
{
    out.append(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

// s must not be null; Store_lookup and the writers test the optional section path before they come
// here.
std::size_t unitLength(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

// Lower-case mapping of the units below 384 (the engine's case-insensitive
// comparison); other units stay.
unsigned foldUnit(unsigned u)
{
    if (u < 0x80)
        return (u >= 'A' && u <= 'Z') ? u + 32 : u;
    if (u >= 384)
        return u;
    // 0xD7 is the multiplication sign, which sits among the capitals and has no lower case.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
        return u + 32;
    // In these ranges the capital is the even unit and its small letter the odd one after it, so
    // setting bit 0 folds both to the same unit: 0x100 and 0x101 both give 0x101.
    if ((u >= 0x100 && u <= 0x12F) || (u >= 0x14A && u <= 0x177) || (u >= 0x132 && u <= 0x137))
        return u | 1;
    if (u == 0x130)
        return 0x69;
    // Here the pairs start at an odd unit: 0x139 becomes 0x13A, and 0x13A stays.
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E))
        return (u & 1) != 0 ? u + 1 : u;
    if (u == 0x178)
        return 0xFF;
    return u;
}

std::atomic<std::uint64_t> g_nameComparisons{0};

// Folding maps one unit to one unit, so names of different length cannot be equal. The call is
// counted before the length test, so these quick refusals show in Store_nameComparisons too.
bool sameNoCase(const char16_t* a, std::size_t an, const char16_t* b, std::size_t bn)
{
    g_nameComparisons.fetch_add(1, std::memory_order_relaxed);
    if (an != bn)
        return false;
    for (std::size_t i = 0; i < an; i++) {
        if (foldUnit(a[i]) != foldUnit(b[i]))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- UTF-8

// Decodes one code point at *s (s < end) and appends it as UTF-16; a
// malformed sequence gives U+FFFD for its first byte.
void decodeUtf8(const char*& s, const char* end, Units& out)
{
    auto b0 = static_cast<unsigned char>(*s);
    std::uint32_t cp = 0xFFFD;
    int length = 1;
    if (b0 < 0x80) {
        cp = b0;
    } else {
        // The number of continuation bytes the lead byte asks for. 0 marks a byte that cannot
        // lead: 0x80 to 0xC1 (continuations, and leads that could only give overlong forms) and
        // 0xF5 upwards.
        int extra = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? (b0 <= 0xEF ? 2 : 0) : b0 >= 0xC2 ? 1 : 0;
        if (extra != 0 && end - s > extra) {
            // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
            // continuations. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            std::uint32_t value = b0 & (0x3F >> extra);
            bool ok = true;
            for (int i = 1; i <= extra && ok; i++) {
                auto b = static_cast<unsigned char>(s[i]);
                ok = (b & 0xC0) == 0x80;
                value = (value << 6) | (b & 0x3F);
            }
            // The smallest code point that needs this many bytes. A lower value is an overlong
            // form and is refused below, together with surrogates and values past 0x10FFFF.
            std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            if (ok && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                cp = value;
                length = extra + 1;
            }
        }
    }
    // At least 1 even for a malformed sequence, so a loop over this function comes to its end.
    s += length;
    if (cp >= 0x10000) {
        // 0x1F600 leaves 0xF600 here: the upper bits 0x3D give 0xD83D, the low ten bits 0x200 give
        // 0xDE00.
        cp -= 0x10000;
        out.push(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push(static_cast<char16_t>(cp));
    }
}

// Checks nothing itself: cp must be at most 0x10FFFF and not a surrogate, which writeUnits sees
// to. 0x20AC takes the three-byte form E2 82 AC.
void encodeUtf8(Bytes& out, std::uint32_t cp)
{
    std::uint8_t b[4];
    std::size_t n;
    if (cp < 0x80) {
        b[0] = static_cast<std::uint8_t>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
        b[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
        b[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
        b[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(b, n);
}

// Writes units as UTF-8; with quoted set, escapes what a quoted text needs
// (backslash, quote, controls, unpaired surrogates).
void writeUnits(Bytes& out, const char16_t* s, std::size_t n, bool quoted)
{
    for (std::size_t i = 0; i < n; i++) {
        std::uint32_t u = s[i];
        // A high half followed by its low half is joined to one code point: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra i++ steps over the low half.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            encodeUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u));
            i++;
            continue;
        }
        bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        if (quoted && (u == '\\' || u == '"')) {
            out.push('\\');
            out.push(static_cast<std::uint8_t>(u));
        } else if (quoted && u == '\n') {
            // parseStore cuts the file into lines before it looks at quotes, so a raw line feed in
            // a value would end its line there.
            appendText(out, "\\n");
        } else if (quoted && u == '\r') {
            appendText(out, "\\r");
        } else if (quoted && u == '\t') {
            appendText(out, "\\t");
        } else if (quoted && (u < 0x20 || u == 0x7F || surrogate)) {
            static const char k_hex[] = "0123456789abcdef";
            char e[7] = {'\\', 'u', k_hex[(u >> 12) & 15], k_hex[(u >> 8) & 15],
                         k_hex[(u >> 4) & 15], k_hex[u & 15], 0};
            appendText(out, e);
        } else {
            // Unquoted text has no escapes: a lone surrogate turns into U+FFFD and a control unit
            // goes out raw. Store_validKeyPath refuses both for this reason, as key paths are
            // written unquoted.
            encodeUtf8(out, surrogate ? 0xFFFD : u);
        }
    }
}

// ---------------------------------------------------------------- parsing

struct Cursor {
    // The half-open range [p, end) of what is left of one line. There is no terminator, so p is
    // tested against end before a byte is read.
    const char* p;
    const char* end;
};

void skipBlanks(Cursor& c)
{
    while (c.p < c.end && (*c.p == ' ' || *c.p == '\t'))
        c.p++;
}

// Moves the cursor only on a full match, so parseValue can try one prefix after another from the
// same place.
bool take(Cursor& c, const char* word)
{
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(c.end - c.p) < n || std::memcmp(c.p, word, n) != 0)
        return false;
    c.p += n;
    return true;
}

// A quoted text after its opening quote, up to the closing one.
bool parseQuoted(Cursor& c, Units& out)
{
    // On success the cursor stands just past the closing quote. False means an unclosed text, a
    // bad escape or lost memory; callers tell the last from the others by out.failed.
    while (c.p < c.end) {
        char ch = *c.p;
        if (ch == '"') {
            c.p++;
            return !out.failed;
        }
        // Testing single bytes for quote and backslash before decoding is sound because in UTF-8
        // bytes below 0x80 stand only for themselves.
        if (ch != '\\') {
            decodeUtf8(c.p, c.end, out);
            continue;
        }
        c.p++;
        if (c.p >= c.end)
            return false;
        char e = *c.p++;
        switch (e) {
        case 'n': out.push(u'\n'); break;
        case 'r': out.push(u'\r'); break;
        case 't': out.push(u'\t'); break;
        case 'u': {
            // All four digits must lie within the line; a shorter escape makes the whole text
            // malformed.
            if (c.end - c.p < 4)
                return false;
            unsigned v = 0;
            for (int i = 0; i < 4; i++) {
                int h = Hex_digitValue(c.p[i]);
                if (h < 0)
                    return false;
                v = v * 16 + static_cast<unsigned>(h);
            }
            c.p += 4;
            out.push(static_cast<char16_t>(v));
            break;
        }
        // This is how the escaped backslash and quote of writeUnits come back.
        default: out.push(static_cast<char16_t>(static_cast<unsigned char>(e))); break;
        }
    }
    return false;
}

// Reads digit pairs parted by commas up to the end of the line, blanks allowed between them: "01,
// 0a" gives the bytes 1 and 10. Nothing at all is a valid value of zero bytes, and a comma at the
// end is accepted.
bool parseHexBytes(Cursor& c, Bytes& out)
{
    skipBlanks(c);
    while (c.p < c.end) {
        // Both c.p[0] and c.p[1] are read next, so a single last digit has to be refused here.
        if (c.end - c.p < 2)
            return false;
        int hi = Hex_digitValue(c.p[0]);
        int lo = Hex_digitValue(c.p[1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push(static_cast<std::uint8_t>(hi * 16 + lo));
        c.p += 2;
        skipBlanks(c);
        if (c.p < c.end) {
            if (*c.p != ',')
                return false;
            c.p++;
            skipBlanks(c);
        }
    }
    return !out.failed;
}

// Value after '=': type and byte image.
bool parseValue(Cursor& c, std::uint8_t* type, Bytes& out)
{
    if (take(c, "dword:")) {
        std::uint32_t v = 0;
        int digits = 0;
        // Takes eight digits at most, so v cannot overflow; a ninth digit stays behind and fails
        // the end-of-line test below. "dword:2a" gives 42.
        for (; c.p < c.end && Hex_digitValue(*c.p) >= 0 && digits < 8; c.p++, digits++)
            v = v * 16 + static_cast<std::uint32_t>(Hex_digitValue(*c.p));
        skipBlanks(c);
        if (digits == 0 || c.p != c.end)
            return false;
        // Low byte first whatever the machine's own order: 42 is stored as 2A 00 00 00.
        std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        out.append(le, 4);
        *type = SettingType_integer;
        return !out.failed;
    }
    if (take(c, "\"")) {
        Units text;
        if (!parseQuoted(c, text)) {
            out.failed = out.failed || text.failed;  // memory, not a malformed line
            return false;
        }
        skipBlanks(c);
        if (c.p != c.end)
            return false;
        // Each unit goes low byte first, and a zero unit closes the image: "Hi" becomes 48 00 69
        // 00 00 00, six bytes.
        for (std::size_t i = 0; i < text.size; i++) {
            out.push(static_cast<std::uint8_t>(text.data[i]));
            out.push(static_cast<std::uint8_t>(text.data[i] >> 8));
        }
        out.push(0);
        out.push(0);
        *type = SettingType_string;
        return !out.failed;
    }
    if (take(c, "hex:")) {
        *type = SettingType_binary;
        return parseHexBytes(c, out);
    }
    if (take(c, "hex(")) {
        if (c.p >= c.end || Hex_digitValue(*c.p) < 0)
            return false;
        // One hex digit names the type. This form carries strings and integers whose bytes do not
        // have the usual shape, such as an integer of two bytes.
        int t = Hex_digitValue(*c.p++);
        if (!take(c, "):") || (t != SettingType_string && t != SettingType_binary && t != SettingType_integer))
            return false;
        *type = static_cast<std::uint8_t>(t);
        return parseHexBytes(c, out);
    }
    return false;
}

// Calls visitor.key(path, n) for each key line and visitor.value(name, n,
// type, bytes, size) for each value line of the current key. Lines that do
// not parse are skipped; so are values before the first key. False when
// memory ran out on the way: a line was then skipped that is not malformed,
// and what the visitor saw is not the whole store.
template <class Visitor>
[[nodiscard]] bool parseStore(const char* text, std::size_t length, Visitor& visitor)
{
    // The pointers handed to the visitor belong to buffers that are freed at the end of each turn
    // of the loop, so a visitor must copy whatever it keeps.
    const char* p = text;
    const char* end = text + length;
    bool inKey = false;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr)
            eol = end;
        Cursor c{p, eol};
        p = eol < end ? eol + 1 : end;
        // Also drops the carriage return of a CRLF line end, which would otherwise hide the
        // closing bracket of a key line and fail the end-of-line tests in parseValue.
        while (c.end > c.p && (c.end[-1] == '\r' || c.end[-1] == ' ' || c.end[-1] == '\t'))
            c.end--;
        skipBlanks(c);
        if (c.p == c.end || *c.p == ';' || *c.p == '#')
            continue;
        if (*c.p == '[') {
            // At least one character must stand between the brackets. A bad key line closes the
            // current key, so the values after it are dropped instead of landing in the key before
            // it.
            if (c.end[-1] != ']' || c.end - c.p < 3) {
                inKey = false;
                continue;
            }
            Units path;
            // The path runs to the last bracket of the line and has no escapes, so it may contain
            // a bracket or backslashes itself: "[a]b]" names the key a]b.
            Cursor inner{c.p + 1, c.end - 1};
            while (inner.p < inner.end)
                decodeUtf8(inner.p, inner.end, path);
            if (path.failed)
                return false;
            inKey = true;
            visitor.key(path.data, path.size);
            continue;
        }
        if (!inKey || *c.p != '"')
            continue;
        c.p++;
        Units name;
        if (!parseQuoted(c, name)) {
            // Without this test a line lost for want of memory would pass for a malformed one, and
            // rewrite would then store the file without it.
            if (name.failed)
                return false;
            continue;
        }
        skipBlanks(c);
        if (!take(c, "="))
            continue;
        skipBlanks(c);
        Bytes bytes;
        std::uint8_t type = 0;
        if (!parseValue(c, &type, bytes)) {
            if (bytes.failed)
                return false;
            continue;
        }
        static const char16_t k_empty[1] = {0};
        // A value may have an empty name; its buffer then has no block, and the visitor still gets
        // a pointer it can compare and copy from.
        visitor.value(name.size != 0 ? name.data : k_empty, name.size, type, bytes.data, bytes.size);
    }
    return true;
}

// ---------------------------------------------------------------- files

struct FileText {
    // Null with size 0 when there is no file. The bytes carry no terminator; size is the only
    // bound.
    char* data = nullptr;
    std::size_t size = 0;
    ~FileText() { Heap_free(data); }
};

// Says once per file (device, inode, size) in the debug log that the store
// cannot use it; the file itself is left alone.
void reportTooLarge(const char* path, const struct stat& st)
{
    static std::atomic<std::uint64_t> s_reported{0};
    std::uint64_t stamp = (static_cast<std::uint64_t>(st.st_dev) * 1000003u + st.st_ino) * 1000003u +
                          static_cast<std::uint64_t>(st.st_size);
    // The exchange stores the new stamp and returns the former one in a single step, so when
    // several threads meet the same file together one of them reports it. Only the latest stamp is
    // kept, and a file whose size changed gets a new one. 0 is the starting value and cannot count
    // as a report.
    if (stamp == 0 || s_reported.exchange(stamp) == stamp)
        return;
    char text[4300];
    int n = std::snprintf(text, sizeof text,
                          "settings: %s is %lld bytes, over the %zu-byte limit: settings read as their defaults "
                          "and changes are not saved; the file is kept as it is\n",
                          path, static_cast<long long>(st.st_size), Store_maxFileSize);
    // snprintf returns the length it wanted, which may exceed the buffer; the minimum keeps the
    // write to what is really there.
    if (n > 0)
        Pal_debugWrite(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

// The last store file read in this process, by its identity: the store is
// only ever replaced whole (a new file renamed over it), so a file with the
// same device, inode, size and change times holds the same bytes, and the
// many reads of a start cost one stat each instead of opening and reading
// the file again. File times are coarse and inode numbers are reused, so a
// file changed in the last two seconds is always read: two versions of it
// could not be told apart. System memory: the copy outlives every engine heap.
struct ReadCache {
    // Guards the other members. The path comparison and the copying of the bytes happen while it
    // is held, because remember frees both blocks.
    std::mutex lock;
    char* path = nullptr;   // std::malloc
    char* bytes = nullptr;  // std::malloc
    std::size_t size = 0;
    struct stat st {};
    // The other members mean something only while this is set.
    bool valid = false;
};

ReadCache& readCache()
{
    static ReadCache* cache = new ReadCache;  // never destroyed: readers may run at exit
    return *cache;
}

std::atomic<PalConfigClockFn> g_cacheClock{nullptr};

// Both times must lie at least two seconds back on the clock in use: a file changed at 100 is too
// fresh at 101 and settled at 102. A time ahead of the clock gives a negative difference and
// counts as fresh.
bool settled(const struct stat& st)
{
    std::int64_t now = 0;
    if (PalConfigClockFn clock = g_cacheClock.load(std::memory_order_acquire); clock != nullptr) {
        now = clock();
    } else {
        timespec real{};
        // Without a clock nothing counts as settled, so reads go to the file.
        if (clock_gettime(CLOCK_REALTIME, &real) != 0)
            return false;
        now = real.tv_sec;
    }
    return now - st.st_ctim.tv_sec >= 2 && now - st.st_mtim.tv_sec >= 2;
}

// The change time is compared besides the modification time because a program can set the latter
// back, while the former moves on whenever that is done.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The cached bytes of path when the file there is still the one cached:
// 1 copied into text, 0 not cached, or an error (out of memory).
int readCached(const char* path, FileText* text, ErrorNumber* err)
{
    // The path is looked up anew each time, so a file renamed into place since the last read shows
    // its own identity and the cache is passed over.
    struct stat st;
    if (stat(path, &st) != 0 || !settled(st))
        return 0;
    ReadCache& cache = readCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.valid || std::strcmp(cache.path, path) != 0 || !sameFile(cache.st, st))
        return 0;
    // The spare byte keeps the request above zero for an empty file. The caller gets its own copy
    // and can parse it after the lock is released.
    text->data = static_cast<char*>(Heap_alloc(cache.size + 1));
    if (text->data == nullptr) {
        *err = Err_outOfMemory;
        return -1;
    }
    if (cache.size != 0)
        std::memcpy(text->data, cache.bytes, cache.size);
    text->size = cache.size;
    return 1;
}

// st must come from the descriptor that was read. A later stat of the path could describe the next
// version, and the old bytes would then be served under its identity.
void remember(const char* path, const struct stat& st, const FileText* text)
{
    ReadCache& cache = readCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    // Cleared before anything is touched, so each early return below leaves the cache unused and
    // not half replaced.
    cache.valid = false;
    if (static_cast<std::uint64_t>(st.st_size) != text->size || !settled(st))
        return;  // read short (not known whole) or too fresh to be told apart from its next version
    std::size_t pathLength = std::strlen(path) + 1;
    std::free(cache.path);
    std::free(cache.bytes);
    cache.path = static_cast<char*>(std::malloc(pathLength));
    cache.bytes = static_cast<char*>(std::malloc(text->size + 1));
    // If just one block was obtained its pointer stays in the cache, and the next call that gets
    // past the checks above frees it.
    if (cache.path == nullptr || cache.bytes == nullptr)
        return;  // the next read goes to the file
    std::memcpy(cache.path, path, pathLength);
    if (text->size != 0)
        std::memcpy(cache.bytes, text->data, text->size);
    cache.size = text->size;
    cache.st = st;
    cache.valid = true;
}

// Reads the whole file; a missing file is empty. Err_storeTooLarge for a
// file beyond Store_maxFileSize, Err_storeUnreadable for a read error.
ErrorNumber readFile(const char* path, FileText* text)
{
    ErrorNumber cachedError = 0;
    if (int cached = readCached(path, text, &cachedError); cached != 0)
        return cached > 0 ? ErrorNumber{0} : cachedError;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    // No file is the normal state before the first write: text keeps its null data and size 0, and
    // parsing that finds no keys.
    if (fd < 0)
        return errno == ENOENT ? ErrorNumber{0} : Err_storeUnreadable;
    struct stat st;
    // A directory can be opened for reading too, hence the test for a regular file. Asking the
    // descriptor makes the answer concern the very file that is read next.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return Err_storeUnreadable;
    }
    // Tested before memory is taken. The error also stops rewrite, so a file beyond the limit is
    // never replaced.
    if (static_cast<std::uint64_t>(st.st_size) > Store_maxFileSize) {
        close(fd);
        reportTooLarge(path, st);
        return Err_storeTooLarge;
    }
    std::size_t want = static_cast<std::size_t>(st.st_size);
    text->data = static_cast<char*>(Heap_alloc(want + 1));
    if (text->data == nullptr) {
        close(fd);
        return Err_outOfMemory;
    }
    std::size_t got = 0;
    while (got < want) {
        ssize_t r = read(fd, text->data + got, want - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;  // the file shrank under us (impossible with rename): use what we have
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    text->size = got;
    remember(path, st, text);
    return 0;
}

struct Paths {
    // All three lie in one folder, as rename can replace a file in one step only within a file
    // system.
    char file[4096];
    char lock[4096];
    char temp[4096];
};

bool makePaths(const char* folder, Paths* paths)
{
    // The length a is not held against the buffer size: "settings" is the shortest of the three
    // names, so it fits when the other two do. The longest folder that passes has 4081 bytes,
    // since 4081 + 14 = 4095 leaves room for the terminator.
    int a = std::snprintf(paths->file, sizeof paths->file, "%s/settings", folder);
    int b = std::snprintf(paths->lock, sizeof paths->lock, "%s/settings.lock", folder);
    int c = std::snprintf(paths->temp, sizeof paths->temp, "%s/settings.new", folder);
    return a > 0 && b > 0 && c > 0 && static_cast<std::size_t>(b) < sizeof paths->lock &&
           static_cast<std::size_t>(c) < sizeof paths->temp;
}

// Creates the folder and its missing parents, private to the user.
bool makeFolder(const char* folder)
{
    char path[4096];
    std::size_t n = std::strlen(folder);
    if (n == 0 || n >= sizeof path)
        return false;
    std::memcpy(path, folder, n + 1);
    // Cuts the path at each slash in turn and makes that prefix: "/a/b" gives "/a" and then
    // "/a/b", the last one because i also reaches the terminator. Starting at 1 keeps a leading
    // slash from giving an empty path.
    for (std::size_t i = 1; i <= n; i++) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        char saved = path[i];
        path[i] = '\0';
        // An existing folder is the usual case, and another process may be making the same one
        // right now.
        if (mkdir(path, 0700) != 0 && errno != EEXIST)
            return false;
        path[i] = saved;
    }
    return true;
}

// Holds the writers' lock for its lifetime.
struct WriterLock {
    // -1 until the lock file is open. The object has to outlive the whole read, change and
    // replace, so rewrite keeps it as a local.
    int fd = -1;
    ~WriterLock()
    {
        if (fd >= 0)
            close(fd);  // releases the flock
    }
};

ErrorNumber lockWriters(const char* folder, const Paths& paths, WriterLock* lock)
{
    if (!makeFolder(folder))
        return Err_storeWrite;
    // A lock on the settings file itself would stay with the old inode once a new file is renamed
    // over it. Each call opens the lock file afresh, so flock keeps threads of this process apart
    // as well as other processes.
    lock->fd = open(paths.lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock->fd < 0)
        return Err_storeWrite;
    // Waits until the present holder is done; an interrupted wait is started again.
    while (flock(lock->fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return Err_storeWrite;
    }
    return 0;
}

// The caller must hold the writers' lock: the temporary name is fixed, and two writers at once
// would write into the same file.
ErrorNumber replaceFile(const char* folder, const Paths& paths, const std::uint8_t* data, std::size_t size)
{
    // Truncating clears what a write that was cut off may have left under this name.
    int fd = open(paths.temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Err_storeWrite;
    // The mode given to open counts only for a file it creates and is cut by the umask, so it is
    // set here for a left-over file too.
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < size) {
        ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that takes nothing is a failure; retrying it could loop for ever.
        ok = w > 0;
        if (ok)
            done += static_cast<std::size_t>(w);
    }
    // The data has to be on disk before the rename. Otherwise a crash could leave the real name
    // pointing at an empty or partial file.
    ok = ok && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed after a failure as
    // well.
    ok = close(fd) == 0 && ok;
    // Up to a successful rename the old store is untouched, so any failure leaves the former
    // settings in force.
    if (!ok || std::rename(paths.temp, paths.file) != 0) {
        unlink(paths.temp);
        return Err_storeWrite;
    }
    // Make the rename itself durable.
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new contents are already in place under the real name.
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return 0;
}

// ---------------------------------------------------------------- the image

std::uint64_t foldHash(const char16_t* s, std::size_t n)
{
    // Units are folded just as in sameNoCase. Names it calls equal must get the same hash, or find
    // would miss them, so the two have to change together.
    std::uint64_t h = 1469598103934665603u;
    for (std::size_t i = 0; i < n; i++)
        h = (h ^ foldUnit(s[i])) * 1099511628211u;
    // The index uses only the low bits, so the high ones are mixed down into them.
    return h ^ (h >> 29);
}

// Open-addressed index over the entries of a list (slot = entry number + 1,
// 0 empty), hashed by folded name, so that a parse of the file with n keys
// and values costs about n look-ups instead of n * n comparisons.
struct FoldIndex {
    // Holds numbers and not pointers, so the list may move its block as it grows.
    std::uint32_t* slots = nullptr;
    std::size_t mask = 0;   // capacity - 1; capacity 0 when slots is null
    std::size_t used = 0;

    FoldIndex() = default;
    FoldIndex(const FoldIndex&) = delete;
    FoldIndex& operator=(const FoldIndex&) = delete;
    ~FoldIndex() { Heap_free(slots); }

    // The entry whose name matches, or -1. nameOf(i, &length) gives entry i's name.
    template <class NameOf>
    long find(const char16_t* name, std::size_t n, NameOf nameOf) const
    {
        if (slots == nullptr)
            return -1;
        // Walks on from the home slot until the name or an empty slot turns up. An empty slot
        // exists because add keeps the table at most half full, and since entries are never
        // removed, no gap can hide a later one.
        for (std::size_t at = foldHash(name, n) & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0)
                return -1;
            std::size_t length = 0;
            const char16_t* other = nameOf(slots[at] - 1, &length);
            if (sameNoCase(other, length, name, n))
                return static_cast<long>(slots[at] - 1);
        }
    }

    // Records entry (not yet present); false when memory fails.
    template <class NameOf>
    bool add(std::uint32_t entry, NameOf nameOf)
    {
        // entry + 1 must fit in a slot and must not become 0, which means empty.
        if (entry >= 0xFFFFFFFEu)
            return false;
        // Grows before more than half the slots are in use: 16 slots take 8 entries, and the ninth
        // gives 2 * 9 = 18 > 16 and a table of 32. The capacity has to stay a power of two for the
        // masking to work.
        if (slots == nullptr || 2 * (used + 1) > mask + 1) {
            std::size_t capacity = slots == nullptr ? 16 : 2 * (mask + 1);
            auto* grown = static_cast<std::uint32_t*>(Heap_calloc(capacity, sizeof(std::uint32_t)));
            if (grown == nullptr)
                return false;
            std::uint32_t* old = slots;
            std::size_t oldCapacity = slots == nullptr ? 0 : mask + 1;
            slots = grown;
            mask = capacity - 1;
            // The home slot depends on the mask, so the old entries are placed again by name.
            for (std::size_t i = 0; i < oldCapacity; i++) {
                if (old[i] != 0)
                    place(old[i], nameOf);
            }
            Heap_free(old);
        }
        // The entry must already stand in its list, since nameOf fetches its name from there.
        place(entry + 1, nameOf);
        used++;
        return true;
    }

private:
    template <class NameOf>
    void place(std::uint32_t slot, NameOf nameOf)
    {
        std::size_t length = 0;
        const char16_t* name = nameOf(slot - 1, &length);
        std::size_t at = foldHash(name, length) & mask;
        while (slots[at] != 0)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
};

struct ImageValue {
    // name and bytes are heap blocks of their own, freed by ~Image. A destructor here would not
    // run, because Buffer treats its elements as plain bytes.
    char16_t* name;
    std::size_t nameLength;
    std::uint8_t type;
    std::uint8_t* bytes;
    std::size_t size;
};

struct ImageKey {
    char16_t* path;
    std::size_t pathLength;
    Buffer<ImageValue> values;
    FoldIndex byName;       // over values

    const char16_t* nameOf(std::size_t i, std::size_t* n) const
    {
        *n = values.data[i].nameLength;
        return values.data[i].name;
    }
};

// The whole store in memory, for a writer.
struct Image {
    // Pointers, so that the address of a key stays good while the list grows; current and the
    // callers of findOrAdd depend on that. The order is that of the file and is kept when writing.
    Buffer<ImageKey*> keys;
    FoldIndex byPath;       // over keys
    ImageKey* current = nullptr;
    // Set when a key or value could not be added; rewrite tests it and then leaves the file alone.
    bool failed = false;

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image()
    {
        for (std::size_t i = 0; i < keys.size; i++) {
            ImageKey* k = keys.data[i];
            for (std::size_t j = 0; j < k->values.size; j++) {
                Heap_free(k->values.data[j].name);
                Heap_free(k->values.data[j].bytes);
            }
            Heap_free(k->path);
            // The key was built inside a heap block with placement new, so its destructor, which
            // frees the value list and the index, is run by hand before the block goes.
            k->~ImageKey();
            Heap_free(k);
        }
    }

    const char16_t* pathOf(std::size_t i, std::size_t* n) const
    {
        *n = keys.data[i]->pathLength;
        return keys.data[i]->path;
    }

    ImageKey* find(const char16_t* path, std::size_t n)
    {
        long i = byPath.find(path, n, [this](std::size_t e, std::size_t* l) { return pathOf(e, l); });
        return i >= 0 ? keys.data[i] : nullptr;
    }

    // A path that occurs twice in the file finds its first key, so the values of both sections
    // merge there under the first spelling.
    ImageKey* findOrAdd(const char16_t* path, std::size_t n)
    {
        ImageKey* k = find(path, n);
        if (k != nullptr)
            return k;
        void* block = Heap_calloc(1, sizeof(ImageKey));
        auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        // Room in the list is made before the key is built. The push below then cannot fail and
        // lose the only pointer to it.
        if (block == nullptr || copy == nullptr || !keys.reserve(1)) {
            Heap_free(block);
            Heap_free(copy);
            failed = true;
            return nullptr;
        }
        std::memcpy(copy, path, n * sizeof(char16_t));
        copy[n] = 0;
        k = new (block) ImageKey{copy, n, {}, {}};
        keys.push(k);
        // If indexing fails the key already belongs to the list, and ~Image frees it.
        if (!byPath.add(static_cast<std::uint32_t>(keys.size - 1),
                        [this](std::size_t e, std::size_t* l) { return pathOf(e, l); })) {
            failed = true;
            return nullptr;
        }
        return k;
    }

    void set(ImageKey* k, const char16_t* name, std::size_t n, std::uint8_t type, const std::uint8_t* bytes,
             std::size_t size)
    {
        // Copied before the old value is touched, so a failed allocation leaves that value as it
        // was. One byte is asked for an empty value, so that null can only mean failure.
        auto* data = static_cast<std::uint8_t*>(Heap_alloc(size != 0 ? size : 1));
        if (data == nullptr) {
            failed = true;
            return;
        }
        if (size != 0)
            std::memcpy(data, bytes, size);
        auto nameOf = [k](std::size_t e, std::size_t* l) { return k->nameOf(e, l); };
        long j = k->byName.find(name, n, nameOf);
        // Replacing changes type and bytes only; the name keeps its first spelling and its place
        // in the file.
        if (j >= 0) {
            ImageValue& v = k->values.data[j];
            Heap_free(v.bytes);
            v.type = type;
            v.bytes = data;
            v.size = size;
            return;
        }
        auto* nameCopy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
        if (nameCopy == nullptr || !k->values.reserve(1)) {
            Heap_free(nameCopy);
            Heap_free(data);
            failed = true;
            return;
        }
        std::memcpy(nameCopy, name, n * sizeof(char16_t));
        nameCopy[n] = 0;
        k->values.push(ImageValue{nameCopy, n, type, data, size});
        if (!k->byName.add(static_cast<std::uint32_t>(k->values.size - 1), nameOf))
            failed = true;
    }

    // Visitor of parseStore.
    void key(const char16_t* path, std::size_t n) { current = findOrAdd(path, n); }
    void value(const char16_t* name, std::size_t n, std::uint8_t type, const std::uint8_t* bytes, std::size_t size)
    {
        if (current != nullptr)
            set(current, name, n, type, bytes, size);
    }
};

// Whole units with a zero unit at the end. The quoted form leaves that unit out and parseValue
// puts it back, so bytes of any other shape must take the hex form to survive.
bool wellFormedString(const ImageValue& v)
{
    return v.size >= 2 && v.size % 2 == 0 && v.bytes[v.size - 1] == 0 && v.bytes[v.size - 2] == 0;
}

// The image holds keys and values only, so comment lines and malformed lines of the old file are
// not carried over into the new one.
void serialise(const Image& image, Bytes& out)
{
    static const char k_hex[] = "0123456789abcdef";
    appendText(out, "; Torvex settings\n");
    for (std::size_t i = 0; i < image.keys.size; i++) {
        const ImageKey* k = image.keys.data[i];
        appendText(out, "\n[");
        writeUnits(out, k->path, k->pathLength, false);
        appendText(out, "]\n");
        for (std::size_t j = 0; j < k->values.size; j++) {
            const ImageValue& v = k->values.data[j];
            out.push('"');
            writeUnits(out, v.name, v.nameLength, true);
            appendText(out, "\"=");
            if (v.type == SettingType_integer && v.size == 4) {
                // The top byte is cast before its shift, as one of 0x80 or more would reach the
                // sign bit of an int. 2A 00 00 00 is written as dword:0000002a.
                std::uint32_t x = v.bytes[0] | (v.bytes[1] << 8) | (v.bytes[2] << 16) |
                                  (static_cast<std::uint32_t>(v.bytes[3]) << 24);
                char text[16];
                std::snprintf(text, sizeof text, "dword:%08x", x);
                appendText(out, text);
            } else if (v.type == SettingType_string && wellFormedString(v)) {
                // Leaves out the closing zero unit: the six bytes of "Hi" give 6 / 2 - 1 = 2
                // units.
                std::size_t units = v.size / 2 - 1;
                Units text;
                for (std::size_t u = 0; u < units; u++)
                    text.push(static_cast<char16_t>(v.bytes[2 * u] | (v.bytes[2 * u + 1] << 8)));
                out.push('"');
                writeUnits(out, text.data, text.size, true);
                out.push('"');
                // rewrite looks only at out, so a text cut short by lack of memory has to be
                // recorded there.
                out.failed = out.failed || text.failed;
            } else {
                char head[16];
                // A string or integer of unusual shape keeps its type in the parentheses, such as
                // hex(4):01,02 for an integer of two bytes. parseValue accepts 1, 3 and 4 there; a
                // new type has to be added to it too, or its values would be dropped at the next
                // rewrite.
                if (v.type == SettingType_binary)
                    std::snprintf(head, sizeof head, "hex:");
                else
                    std::snprintf(head, sizeof head, "hex(%x):", v.type);
                appendText(out, head);
                for (std::size_t b = 0; b < v.size; b++) {
                    if (b != 0)
                        out.push(',');
                    out.push(static_cast<std::uint8_t>(k_hex[v.bytes[b] >> 4]));
                    out.push(static_cast<std::uint8_t>(k_hex[v.bytes[b] & 15]));
                }
            }
            out.push('\n');
        }
    }
}

// Re-reads the store under the writers' lock, lets change() edit the image
// and writes the result back when change() says so.
template <class Change>
ErrorNumber rewrite(const char* folder, Change change)
{
    Paths paths;
    if (!makePaths(folder, &paths))
        return Err_storeWrite;
    WriterLock lock;
    // Taken before the file is read and held until the return. Reading first would let this writer
    // overwrite a change another one made in between.
    ErrorNumber err = lockWriters(folder, paths, &lock);
    if (err != 0)
        return err;
    FileText text;
    err = readFile(paths.file, &text);
    if (err != 0)
        return err;  // never replace a file we could not read
    Image image;
    // A store read only in part is never written back: the rest would be lost.
    if (!parseStore(text.data != nullptr ? text.data : "", text.size, image) || image.failed || image.keys.failed)
        return Err_outOfMemory;
    image.current = nullptr;
    if (!change(image))
        return 0;
    if (image.failed)
        return Err_outOfMemory;
    Bytes out;
    serialise(image, out);
    if (out.failed)
        return Err_outOfMemory;
    // readFile would refuse a larger file from then on, so the old one is kept and the write
    // fails.
    if (out.size > Store_maxFileSize)
        return Err_storeWrite;
    return replaceFile(folder, paths, out.data, out.size);
}

// Finds one value in a file being parsed (reader's visitor).
struct Lookup {
    // product and section are both full key paths, compared separately. The strings are borrowed
    // and must last as long as the parse.
    const char16_t* product;
    std::size_t productLength;
    const char16_t* section;
    std::size_t sectionLength;
    const char16_t* name;
    std::size_t nameLength;
    bool inTarget = false;
    bool productFound = false;
    bool sectionFound = false;
    bool found = false;
    bool failed = false;
    // There is no destructor for the bytes: Store_lookup passes them to its caller or frees them.
    SettingValue result{};

    void key(const char16_t* path, std::size_t n)
    {
        bool isProduct = sameNoCase(path, n, product, productLength);
        bool isSection = section != nullptr && sameNoCase(path, n, section, sectionLength);
        productFound = productFound || isProduct;
        sectionFound = sectionFound || isSection;
        // With a section given, values of the product key itself are not considered, even when the
        // section lacks the name.
        inTarget = section != nullptr ? isSection : isProduct;
    }
    void value(const char16_t* n, std::size_t length, std::uint8_t type, const std::uint8_t* bytes,
                std::size_t size)
    {
        if (!inTarget || !sameNoCase(n, length, name, nameLength))
            return;
        // A later line for the same name replaces an earlier one, as the
        // writer's image would.
        Heap_free(result.bytes);
        result.bytes = static_cast<std::uint8_t*>(Heap_alloc(size != 0 ? size : 1));
        if (result.bytes == nullptr) {
            // The earlier value is already freed, so found is taken back; a later line of the same
            // name can still succeed and set it again.
            failed = true;
            found = false;
            return;
        }
        if (size != 0)
            std::memcpy(result.bytes, bytes, size);
        result.type = type;
        result.size = size;
        found = true;
    }
};

}  // namespace

void PalConfig_setCacheClock(PalConfigClockFn clock)
{
    // The clock is called by whichever thread reads the store, and remember calls it while holding
    // the cache lock, so it must not read settings itself.
    g_cacheClock.store(clock, std::memory_order_release);
}

std::uint64_t Store_nameComparisons()
{
    return g_nameComparisons.load(std::memory_order_relaxed);
}

bool Store_validKeyPath(const char16_t* path)
{
    if (path == nullptr || path[0] == 0)
        return false;
    for (std::size_t i = 0; path[i] != 0; i++) {
        char16_t u = path[i];
        // Paths are written without escapes, so a line feed would split the key line in two.
        if (u < 0x20 || u == 0x7F)
            return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // For a high half at the very end path[i + 1] is the terminator, which fails the test,
            // so nothing beyond it is read.
            if (path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF)
                return false;
            i++;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

ErrorNumber Store_lookup(const char* folder, const char16_t* productPath, const char16_t* sectionPath,
                         const char16_t* name, SettingValue* value, bool* productFound, bool* sectionFound)
{
    *value = SettingValue{};
    *productFound = false;
    *sectionFound = false;
    Paths paths;
    if (!makePaths(folder, &paths))
        return Err_storeUnreadable;
    FileText text;
    ErrorNumber err = readFile(paths.file, &text);
    if (err != 0)
        return err;
    Lookup lookup;
    lookup.product = productPath;
    lookup.productLength = unitLength(productPath);
    lookup.section = sectionPath;
    lookup.sectionLength = sectionPath != nullptr ? unitLength(sectionPath) : 0;
    lookup.name = name;
    lookup.nameLength = unitLength(name);
    // A missing file has null data, and "" gives the parser a valid pointer for zero bytes. On
    // failure the value found so far is discarded, since a later line might have replaced it.
    if (!parseStore(text.data != nullptr ? text.data : "", text.size, lookup)) {
        Heap_free(lookup.result.bytes);
        return Err_outOfMemory;
    }
    *productFound = lookup.productFound;
    *sectionFound = lookup.sectionFound || sectionPath == nullptr;
    if (!lookup.found) {
        Heap_free(lookup.result.bytes);
        // failed counts only when nothing was found in the end, as a later line of the same name
        // may have delivered the value after an allocation failed.
        return lookup.failed ? ErrorNumber{Err_outOfMemory} : ErrorNumber{Err_notFound};
    }
    *value = lookup.result;
    return 0;
}

ErrorNumber Store_ensureKeys(const char* folder, const char16_t* productPath, const char16_t* sectionPath)
{
    return rewrite(folder, [&](Image& image) {
        // Looks before adding, so existing keys cost no write of the file; the folder, the lock
        // file and the lock are needed even then.
        bool missing = image.find(productPath, unitLength(productPath)) == nullptr ||
                       (sectionPath != nullptr && image.find(sectionPath, unitLength(sectionPath)) == nullptr);
        if (!missing)
            return false;
        image.findOrAdd(productPath, unitLength(productPath));
        if (sectionPath != nullptr)
            image.findOrAdd(sectionPath, unitLength(sectionPath));
        return true;
    });
}

ErrorNumber Store_write(const char* folder, const char16_t* productPath, const char16_t* sectionPath,
                        const char16_t* name, std::uint8_t type, const std::uint8_t* bytes, std::size_t size)
{
    return rewrite(folder, [&](Image& image) {
        // The product key is made even when the value goes into a section.
        ImageKey* key = image.findOrAdd(productPath, unitLength(productPath));
        if (sectionPath != nullptr)
            key = image.findOrAdd(sectionPath, unitLength(sectionPath));
        if (key != nullptr)
            image.set(key, name, unitLength(name), type, bytes, size);
        // The old and new values are not compared, so each call replaces the file. A failed
        // allocation above has set image.failed, which rewrite tests before it writes.
        return true;
    });
}

ErrorNumber Store_status(const char* folder)
{
    Paths paths;
    if (!makePaths(folder, &paths))
        return Err_storeUnreadable;
    struct stat st;
    if (stat(paths.file, &st) != 0)
        return errno == ENOENT ? ErrorNumber{0} : Err_storeUnreadable;
    // The same conditions as in readFile, so the status agrees with what a read would meet; they
    // have to change together.
    if (!S_ISREG(st.st_mode))
        return Err_storeUnreadable;
    if (static_cast<std::uint64_t>(st.st_size) > Store_maxFileSize) {
        reportTooLarge(paths.file, st);
        return Err_storeTooLarge;
    }
    // Asks for permission only; the contents are neither read nor parsed.
    return access(paths.file, R_OK) == 0 ? ErrorNumber{0} : Err_storeUnreadable;
}
