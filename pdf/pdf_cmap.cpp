// CMaps: files by name, the binary and text loaders, ToUnicode tables and
// the string decoder.
#include "pdf/pdf_cmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fonts/font_engine.h"
#include "net/url.h"
#include "net/vfs.h"
#include "pdf/pdf_tokens.h"
#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/inflate.h"
#include "runtime/stream.h"

namespace {

// usecmap chains longer than this are refused (a file that uses itself).
constexpr int k_maxUseDepth = 8;
// Inflated CMap data beyond this is refused.
constexpr std::size_t k_maxInflated = 8u << 20;

// Returns a zeroed CID-indexed table or null when memory runs out; PdfCmap_decode shows a zero
// entry as U+FFFD. The caller owns the table.
std::uint16_t* newTable()
{
    return static_cast<std::uint16_t*>(Heap_calloc(PdfCmap_tableEntries, sizeof(std::uint16_t)));
}

// The record starts zeroed, so its pointers are null and its counts 0. That lets the loaders hand
// a half-filled CMap to PdfCmap_free after an error.
PdfCmap* newCmap(std::int32_t kind)
{
    auto* c = static_cast<PdfCmap*>(Heap_calloc(1, sizeof(PdfCmap)));
    if (c != nullptr)
        c->kind = kind;
    return c;
}

// A CMap or table file name must stay inside its folder.
bool plainName(const char* name)
{
    if (name == nullptr || name[0] == 0 || std::strstr(name, "..") != nullptr)
        return false;
    for (const char* p = name; *p != 0; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    // The limit keeps readFile within its buffer: at most 119 characters plus ".dat" and its
    // terminator make 124 of the 128 bytes.
    return std::strlen(name) < 120;
}

// Reads folder-setting + file from the font folder; no data when the file
// cannot be opened.
ErrorNumber readFrom(EngineContext* ctx, const char16_t* key, const char16_t* fallback, const char* file,
                     std::uint8_t** data, std::size_t* size)
{
    *data = nullptr;
    *size = 0;
    // Without a font folder there is nothing to resolve against, which counts as a missing file
    // and not as an error.
    const Url* base = ctx->fontManager != nullptr ? ctx->fontManager->fontDirectory : nullptr;
    if (base == nullptr)
        return Err_none;
    char16_t* folder = PalConfig_getString(ctx, ctx->config, u"Paths", key, fallback);
    if (folder == nullptr)
        return Err_outOfMemory;
    std::size_t n = 0;
    while (folder[n] != 0)
        ++n;
    // The file name is widened byte by byte behind the folder text; the loop runs to i == m, so it
    // copies the terminator too. The folder setting has to end in its own separator, as "cmaps/"
    // does, because none is added here.
    std::size_t m = std::strlen(file);
    auto* text = static_cast<char16_t*>(Heap_alloc((n + m + 1) * sizeof(char16_t)));
    if (text == nullptr) {
        Heap_free(folder);
        return Err_outOfMemory;
    }
    std::memcpy(text, folder, n * sizeof(char16_t));
    for (std::size_t i = 0; i <= m; ++i)
        text[n + i] = static_cast<unsigned char>(file[i]);
    Heap_free(folder);
    Url* url = Url_resolveText(ctx, text, base);
    Heap_free(text);
    if (url == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Vfs_readWholeUrl(ctx, url, data, size);
    Url_destroy(url);
    // An empty file is treated like a missing one, so callers need to test only *data.
    if (e != Err_none || *size == 0) {
        Heap_free(*data);
        *data = nullptr;
        *size = 0;
    }
    // Running out of memory is the one read error passed on. Others come back as Err_none with
    // null data, which lets readFile go on to its second folder.
    return e == Err_outOfMemory ? e : Err_none;
}

// The file name + ".dat", lower-cased, from the binary folder and else the
// text folder. No data when neither holds it.
ErrorNumber readFile(EngineContext* ctx, const char* name, std::uint8_t** data, std::size_t* size)
{
    // Relies on the name being short: loadByName checks it with plainName first, and
    // PdfCmap_loadCidToUnicode builds a short name of its own.
    char file[128];
    std::size_t n = std::strlen(name);
    for (std::size_t i = 0; i < n; ++i)
        file[i] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    std::memcpy(file + n, ".dat", 5);
    // ERR_TRY leaves at once on an error, so the text folder is tried only when the binary one
    // gave no data.
    ERR_TRY(readFrom(ctx, u"Fonts_Bincmaps", u"bincmaps/", file, data, size));
    if (*data != nullptr)
        return Err_none;
    return readFrom(ctx, u"Fonts_Cmaps", u"cmaps/", file, data, size);
}

// The magic takes exactly 8 bytes. A true result also proves that data + 8 lies within the buffer,
// which loadBinaryCmap and loadBinaryTable depend on.
bool hasMagic(const std::uint8_t* data, std::size_t size, const char* magic)
{
    return size >= 8 && std::memcmp(data, magic, 8) == 0;
}

// Inflates zlib data of unknown size into a new buffer.
ErrorNumber inflateAll(const std::uint8_t* input, std::size_t length, std::uint8_t** out, std::size_t* outLength)
{
    *out = nullptr;
    *outLength = 0;
    Inflater* inflater = nullptr;
    ERR_TRY(Inflater_createZlib(&inflater));
    // The first guess is four times the input plus 1 KB; the buffer then doubles each time it is
    // full.
    std::size_t capacity = length * 4 + 1024, used = 0;
    auto* buffer = static_cast<std::uint8_t*>(Heap_alloc(capacity));
    ErrorNumber e = buffer == nullptr ? ErrorNumber{Err_outOfMemory} : Err_none;
    int done = 0;
    while (e == Err_none && !done) {
        if (used == capacity) {
            if (capacity >= k_maxInflated) {
                e = Err_cmapEnded;
                break;
            }
            capacity *= 2;
            auto* grown = static_cast<std::uint8_t*>(Heap_realloc(buffer, capacity));
            if (grown == nullptr) {
                e = Err_outOfMemory;
                break;
            }
            buffer = grown;
        }
        // Inflater_run takes the available input and output sizes in these two variables and
        // leaves in them what remains. The amounts consumed and made are therefore differences:
        // with 100 bytes in and 30 left, 70 were consumed.
        std::size_t in = length, room = capacity - used;
        e = Inflater_run(input, &in, buffer + used, &room, &done, inflater);
        std::size_t consumed = length - in;
        input += consumed;
        length = in;
        std::size_t made = capacity - used - room;
        used += made;
        // There was room for output here, so a call that neither reads nor writes means the input
        // stopped before the end of the zlib data. Without this test the loop would not end.
        if (e == Err_none && !done && consumed == 0 && made == 0)
            e = Err_cmapEnded;
    }
    Inflater_free(inflater);
    // The buffer passes to the caller only on success; on an error it is freed here and *out stays
    // null.
    if (e != Err_none) {
        Heap_free(buffer);
        return e;
    }
    *out = buffer;
    *outLength = used;
    return Err_none;
}

// ---- Ranges ----

ErrorNumber addRange(PdfCmap* c, const std::uint8_t* low, const std::uint8_t* high, std::uint32_t length,
                     std::uint32_t firstCid)
{
    // Six bytes is the size of PdfCmapRange's low and high and of the window that PdfCmap_lookup
    // compares with them.
    if (length > 6)
        return Err_cmapCodeTooLong;
    if (length == 0)
        return Err_none;
    // Short codes go into direct tables, made on first use, with one entry per code. A later range
    // overwrites the entries of an earlier one, and a range whose high code is below its low code
    // adds nothing.
    if (length == 1 || length == 2) {
        std::uint16_t*& table = length == 1 ? c->oneByte : c->twoByte;
        if (table == nullptr) {
            table = static_cast<std::uint16_t*>(Heap_calloc(length == 1 ? 256 : 65536, sizeof(std::uint16_t)));
            if (table == nullptr)
                return Err_outOfMemory;
        }
        std::uint32_t lo = length == 1 ? low[0] : std::uint32_t{low[0]} << 8 | low[1];
        std::uint32_t hi = length == 1 ? high[0] : std::uint32_t{high[0]} << 8 | high[1];
        // For example, the two-byte range 8140 to 8142 with first CID 633 sets table[0x8140] to
        // 633, table[0x8141] to 634 and table[0x8142] to 635. The 32-bit counter lets the loop end
        // when hi is 0xFFFF.
        for (std::uint32_t code = lo; code <= hi; ++code)
            table[code] = static_cast<std::uint16_t>(firstCid + (code - lo));
        return Err_none;
    }
    // Codes of 3 to 6 bytes are kept as ranges in the order they arrive; the loader has to call
    // sortRanges once all are in, before any lookup.
    if (c->rangeCount == c->rangeCapacity) {
        std::uint32_t capacity = c->rangeCapacity == 0 ? 1024 : c->rangeCapacity * 2;
        auto* grown = static_cast<PdfCmapRange*>(Heap_realloc(c->ranges, capacity * sizeof(PdfCmapRange)));
        if (grown == nullptr)
            return Err_outOfMemory;
        c->ranges = grown;
        c->rangeCapacity = capacity;
    }
    PdfCmapRange& r = c->ranges[c->rangeCount++];
    // The unused tail is 00 in low and FF in high, so a full 6-byte compare ignores the bytes
    // after the code. With low 8E A1 A1 and high 8E A1 FE, the window 8E A1 A5 41 42 43 lies
    // inside whatever its last three bytes are.
    std::memset(r.low, 0x00, 6);
    std::memset(r.high, 0xFF, 6);
    std::memcpy(r.low, low, length);
    std::memcpy(r.high, high, length);
    r.length = static_cast<std::uint16_t>(length);
    r.firstCid = static_cast<std::uint16_t>(firstCid);
    return Err_none;
}

// Codes are stored with the high byte first, so memcmp gives their numeric order. PdfCmap_lookup
// makes the same compare in its binary search, and the two must stay alike.
int compareRanges(const void* a, const void* b)
{
    return std::memcmp(static_cast<const PdfCmapRange*>(a)->low, static_cast<const PdfCmapRange*>(b)->low, 6);
}

void sortRanges(PdfCmap* c)
{
    if (c->rangeCount > 1)
        std::qsort(c->ranges, c->rangeCount, sizeof(PdfCmapRange), compareRanges);
}

// Declared ahead because the loaders recurse: a CMap read by parseText or loadBinaryCmap may name
// another one, which useCmap loads through loadByName.
ErrorNumber loadByName(EngineContext* ctx, const PdfCidSystemInfo* info, const char* name,
                       const std::uint8_t* toUnicode, std::size_t toUnicodeLength, int depth, PdfCmap** out);
ErrorNumber parseText(EngineContext* ctx, const PdfCidSystemInfo* info, Stream* stream, int depth, PdfCmap** out);

// The collection's short name for the table file, or null.
const char* collectionName(const char* ordering)
{
    if (ordering == nullptr)
        return nullptr;
    // Only the start of the ordering counts, so "Japan1" gives "japan"; PdfCmap_loadCidToUnicode
    // puts the digit 1 back itself. An ordering such as "Identity" matches no prefix and gets no
    // table.
    static const char* const prefixes[][2] = {{"CNS", "cns"}, {"GB", "gb"}, {"Japan", "japan"}, {"Korea", "korea"}};
    for (const auto& p : prefixes)
        if (std::strncmp(ordering, p[0], std::strlen(p[0])) == 0)
            return p[1];
    return nullptr;
}

// Loads the CMap that c builds on into c->used, which c then owns. A failure here fails the
// loading of c as well.
ErrorNumber useCmap(EngineContext* ctx, PdfCmap* c, const char* name, int depth)
{
    // PdfCmap_load starts at depth 0 and each usecmap adds 1. A file that uses itself is read at
    // depths 0 to 8 and then ends with Err_cmapNotFound.
    if (depth >= k_maxUseDepth)
        return Err_cmapNotFound;
    std::size_t n = std::strlen(name);
    c->usecmapName = static_cast<char*>(Heap_alloc(n + 1));
    if (c->usecmapName == nullptr)
        return Err_outOfMemory;
    std::memcpy(c->usecmapName, name, n + 1);
    PdfCmap_free(c->used);
    c->used = nullptr;
    // Null info keeps the used CMap from loading a collection table: PdfCmap_decode takes only
    // CIDs from it and turns them into characters with the table of the outer CMap.
    return loadByName(ctx, nullptr, name, nullptr, 0, depth + 1, &c->used);
}

// ---- Binary code-to-CID files ----

struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    // Hands out n bytes in place and steps over them, or returns false and leaves p where it was.
    // The pointer is good only as long as the underlying buffer.
    bool take(std::size_t n, const std::uint8_t** at)
    {
        if (static_cast<std::size_t>(end - p) < n)
            return false;
        *at = p;
        p += n;
        return true;
    }
};

// With more than 4 bytes the leading ones are shifted out and the last 4 remain. That is enough
// for PdfCmap_lookup, which needs differences modulo 65536.
std::uint32_t bigEndian(const std::uint8_t* b, std::uint32_t n)
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        v = v << 8 | b[i];
    return v;
}

// Writes from the last byte backwards and drops whatever does not fit in n bytes: 0x1234 with n =
// 2 gives 12 34.
void putBigEndian(std::uint8_t* b, std::uint32_t n, std::uint64_t v)
{
    for (std::uint32_t i = n; i-- > 0;) {
        b[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// A NUL-terminated name of at most max characters.
ErrorNumber readName(Reader* r, char* out, std::size_t max)
{
    // out needs max + 1 bytes. The length test comes after the NUL test, so a name of exactly max
    // characters is still accepted.
    std::size_t i = 0;
    for (;;) {
        if (r->p == r->end)
            return Err_cmapEnded;
        char c = static_cast<char>(*r->p++);
        if (c == 0)
            break;
        if (i >= max)
            return Err_cmapNameTooLong;
        out[i++] = c;
    }
    out[i] = 0;
    return Err_none;
}

// Reads blocks of a 2-byte count, a flags byte and count records, each a 2-byte CID followed by
// one code or by two for a range. A count of 0 ends the list; data that stops without it is
// Err_cmapEnded.
ErrorNumber readBlocks(PdfCmap* c, Reader* r, bool packed)
{
    // These running values carry over from one block to the next, so they must not be reset per
    // block.
    std::uint32_t nextCode = 0, nextCid = 0;
    for (;;) {
        const std::uint8_t* head = nullptr;
        if (!r->take(2, &head))
            return Err_cmapEnded;
        std::uint32_t count = bigEndian(head, 2);
        if (count == 0)
            return Err_none;
        const std::uint8_t* flags = nullptr;
        if (!r->take(1, &flags))
            return Err_cmapEnded;
        // The low three bits give the code length in bytes and the top bit marks ranges.
        std::uint32_t L = *flags & 7;
        bool range = (*flags & 0x80) != 0;
        if (L < 1 || L > 6)
            return Err_cmapCodeTooLong;
        // In packed files codes of 1 or 2 bytes are stored as differences. Longer codes are stored
        // in full there too and leave the running values alone.
        bool delta = packed && L <= 2;
        std::uint32_t mask = L == 1 ? 0xFF : 0xFFFF;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* rec = nullptr;
            if (!r->take(2 + L * (range ? 2 : 1), &rec))
                return Err_cmapEnded;
            std::uint32_t cid = bigEndian(rec, 2);
            std::uint8_t low[6], high[6];
            if (!delta) {
                std::memcpy(low, rec + 2, L);
                // A single code is its own low and high, so the same bytes are copied twice.
                std::memcpy(high, rec + 2 + (range ? L : 0), L);
            } else {
                // Example for 2-byte codes: a first single record of CID 1, code 0x0020 leaves
                // nextCid 2 and nextCode 0x0021. A following record of zeros then means CID 2 at
                // code 0x0021.
                cid = (cid + nextCid) & 0xFFFF;
                std::uint32_t lo = (bigEndian(rec + 2, L) + nextCode) & mask;
                // The second number of a range is its code distance less 1: with lo 0x0021 a
                // stored 0x000D gives 0x0021 + 0x000D + 1 = 0x002F. The mask wraps results within
                // the code length.
                std::uint32_t hi = range ? (lo + bigEndian(rec + 2 + L, L) + 1) & mask : lo;
                putBigEndian(low, L, lo);
                putBigEndian(high, L, hi);
                nextCid = range ? cid + (hi - lo) : cid + 1;
                nextCode = hi + 1;
            }
            ERR_TRY(addRange(c, low, high, L, cid));
        }
    }
}

// Fills the CMap that loadByName made. An early return leaves it partly filled, and loadByName
// frees it. The two names at the front are plain bytes even in packed files; only the blocks after
// them are compressed.
ErrorNumber loadBinaryCmap(EngineContext* ctx, const PdfCidSystemInfo* info, const std::uint8_t* data,
                           std::size_t size, int depth, PdfCmap* c)
{
    bool packed = hasMagic(data, size, PdfCmap_magicPackedCmap);
    if (!packed && !hasMagic(data, size, PdfCmap_magicCmap))
        return Err_cmapBadMagic;
    Reader r{data + 8, data + size};
    // Room for the 64 characters allowed below and the terminator.
    char use[65];
    ERR_TRY(readName(&r, c->ordering, 31));
    ERR_TRY(readName(&r, use, 64));
    // info is null when this file is loaded through usecmap, and then no Unicode table is needed.
    if (info != nullptr)
        ERR_TRY(PdfCmap_loadCidToUnicode(ctx, c->ordering, &c->cidToUnicode));
    if (use[0] != 0)
        ERR_TRY(useCmap(ctx, c, use, depth));
    if (!packed)
        return readBlocks(c, &r, false);
    std::uint8_t* inflated = nullptr;
    std::size_t length = 0;
    // The rest of the file is one zlib stream. Its blocks are copied into tables and ranges by
    // addRange, so the inflated buffer can go right after readBlocks.
    ERR_TRY(inflateAll(r.p, static_cast<std::size_t>(r.end - r.p), &inflated, &length));
    Reader blocks{inflated, inflated + length};
    ErrorNumber e = readBlocks(c, &blocks, true);
    Heap_free(inflated);
    return e;
}

// ---- Text CMaps ----

struct Tokens {
    PsTokenReader* reader;
    PsToken* token;
    std::int32_t writingMode = 0;  // the last "/WMode N" met on the way
    ~Tokens()
    {
        // The destructor releases token and reader on every way out of the parsers, so their early
        // returns need no cleanup of these two.
        PsToken_free(token);
        PsTokenReader_free(reader);
    }
    bool next()
    {
        // Looks at the old token before it is freed: the value counts only when the integer
        // directly follows the literal WMode. Token text has to be copied before the next call,
        // since that call frees it.
        bool afterWMode = token != nullptr && token->kind == PsToken_literal && PsToken_is(token, "WMode");
        PsToken_free(token);
        token = PsTokenReader_next(reader);
        if (afterWMode && token != nullptr && token->kind == PsToken_integer)
            writingMode = token->value == 1 ? 1 : 0;
        return token != nullptr;
    }
    // The reader's error, else ended.
    ErrorNumber failure(ErrorNumber ended)
    {
        // A null token may mean the end of input or a read error. The reader's own error wins, so
        // that running out of memory is not reported as a truncated file.
        ErrorNumber e = PsTokenReader_error(reader);
        return e != Err_none ? e : ended;
    }
    bool isOp(const char* text) const
    {
        return token != nullptr && token->kind == PsToken_name && PsToken_is(token, text);
    }
    // Skips up to one of the operators; its index, or -1 at the end.
    int skipTo(const char* const* ops, int n)
    {
        // Everything in between is dropped, including the entry counts before the begin operators;
        // sections are ended by their end operator instead.
        while (next())
            for (int i = 0; i < n; ++i)
                if (isOp(ops[i]))
                    return i;
        return -1;
    }
};

ErrorNumber parseText(EngineContext* ctx, const PdfCidSystemInfo* info, Stream* stream, int depth, PdfCmap** out)
{
    *out = nullptr;
    Tokens t{nullptr, nullptr};
    ERR_TRY(PsTokenReader_create(stream, &t.reader));
    const char* begin[] = {"begincmap"};
    if (t.skipTo(begin, 1) < 0)
        return t.failure(Err_cmapEnded);
    PdfCmap* c = newCmap(PdfCmap_codeToCid);
    if (c == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = Err_none;
    // Up to /Ordering: a usecmap after a literal name loads that CMap.
    char lastLiteral[65] = "";
    for (;;) {
        if (!t.next()) {
            e = t.failure(Err_cmapEnded);
            break;
        }
        if (t.token->kind == PsToken_literal && PsToken_is(t.token, "Ordering"))
            break;
        // In "/Base usecmap" the literal comes first, so it has been kept from the step before.
        // Any token that is not a literal clears it, as does a literal of more than 64 characters,
        // and usecmap then does nothing.
        if (t.isOp("usecmap") && lastLiteral[0] != 0) {
            e = useCmap(ctx, c, lastLiteral, depth);
            if (e != Err_none)
                break;
        }
        if (t.token->kind == PsToken_literal && t.token->length < sizeof lastLiteral)
            std::memcpy(lastLiteral, t.token->text, t.token->length + 1);
        else
            lastLiteral[0] = 0;
    }
    if (e == Err_none) {
        // The token after /Ordering must be a string of at most 31 characters, so that the copy
        // below with its terminator takes no more than 32 bytes.
        if (!t.next())
            e = t.failure(Err_cmapEnded);
        else if (t.token->kind != PsToken_string || t.token->length >= 32)
            e = Err_cmapOrdering;
    }
    if (e == Err_none) {
        std::memcpy(c->ordering, t.token->text, t.token->length + 1);
        // An embedded CMap with an empty ordering falls back on that of the font's CIDSystemInfo
        // to find its Unicode table.
        if (info != nullptr)
            e = PdfCmap_loadCidToUnicode(ctx, c->ordering[0] != 0 ? c->ordering : info->ordering,
                                         &c->cidToUnicode);
    }
    const char* sections[] = {"begincidchar", "begincidrange", "endcmap"};
    while (e == Err_none) {
        int s = t.skipTo(sections, 3);
        if (s < 0) {
            e = t.failure(Err_cmapEnded);
            break;
        }
        if (s == 2)
            break;
        const char* end = s == 0 ? "endcidchar" : "endcidrange";
        // Each pass reads one entry: "<code> cid" for s == 0, "<low> <high> cid" for s == 1. The
        // inner breaks leave only this loop; the outer one then stops because e is set.
        for (;;) {
            if (!t.next()) {
                e = t.failure(Err_cmapEnded);
                break;
            }
            if (t.isOp(end))
                break;
            if (s == 0) {
                if (t.token->kind != PsToken_string) {
                    e = Err_cmapCidchar;
                    break;
                }
                std::uint8_t code[6];
                std::uint32_t n = t.token->length;
                // Must come before the copy, because code holds just 6 bytes.
                if (n > 6) {
                    e = Err_cmapCodeTooLong;
                    break;
                }
                std::memcpy(code, t.token->text, n);
                if (!t.next()) {
                    e = t.failure(Err_cmapEnded);
                    break;
                }
                if (t.token->kind != PsToken_integer) {
                    e = Err_cmapCidchar;
                    break;
                }
                // A single code is a range of one: "<20> 1" sets entry 0x20 of the one-byte table
                // to 1.
                e = addRange(c, code, code, n, t.token->value);
            } else {
                std::uint8_t low[6], high[6];
                std::uint32_t n = 0;
                // The low code is the token already read by the loop head; only the high code
                // needs another next(). Both must have the same length, since addRange takes a
                // single length for the two.
                for (int k = 0; k < 2 && e == Err_none; ++k) {
                    if (k == 1 && !t.next()) {
                        e = t.failure(Err_cmapEnded);
                        break;
                    }
                    if (t.token->kind != PsToken_string || (k == 1 && t.token->length != n))
                        e = Err_cmapCidrange;
                    else if (t.token->length > 6)
                        e = Err_cmapCodeTooLong;
                    else
                        std::memcpy(k == 0 ? low : high, t.token->text, n = t.token->length);
                }
                if (e != Err_none)
                    break;
                if (!t.next()) {
                    e = t.failure(Err_cmapEnded);
                    break;
                }
                if (t.token->kind != PsToken_integer) {
                    e = Err_cmapCidrange;
                    break;
                }
                e = addRange(c, low, high, n, t.token->value);
            }
            if (e != Err_none)
                break;
        }
    }
    // Frees everything gathered so far, including a CMap loaded by usecmap; *out is still null.
    if (e != Err_none) {
        PdfCmap_free(c);
        return e;
    }
    // PdfCmap_lookup searches by halves, so the ranges must be in order before the CMap is handed
    // out.
    sortRanges(c);
    c->writingMode = t.writingMode;
    *out = c;
    return Err_none;
}

ErrorNumber loadByName(EngineContext* ctx, const PdfCidSystemInfo* info, const char* name,
                       const std::uint8_t* toUnicode, std::size_t toUnicodeLength, int depth, PdfCmap** out)
{
    *out = nullptr;
    // The identity CMaps need no file: each 2-byte code is its own CID.
    if (std::strcmp(name, "Identity-H") == 0 || std::strcmp(name, "Identity-V") == 0) {
        PdfCmap* c = newCmap(PdfCmap_codeToCid);
        if (c == nullptr)
            return Err_outOfMemory;
        c->identity = 1;
        ErrorNumber e = PdfCmap_loadCidToUnicode(ctx, info != nullptr ? info->ordering : nullptr, &c->cidToUnicode);
        // The collection's table takes precedence; the font's ToUnicode data is used only when
        // there is none. It can stand in for a CID table because code and CID are equal here.
        if (e == Err_none && c->cidToUnicode == nullptr && toUnicode != nullptr) {
            Stream* s = Stream_memory(toUnicode, toUnicodeLength);
            e = s == nullptr ? ErrorNumber{Err_outOfMemory} : PdfCmap_parseToUnicode(s, &c->cidToUnicode);
            Stream_close(s);
            // A ToUnicode CMap that cannot be read leaves the CIDs as they are.
            if (e != Err_outOfMemory)
                e = Err_none;
        }
        if (e != Err_none) {
            PdfCmap_free(c);
            return e;
        }
        *out = c;
        return Err_none;
    }
    // The name may come from a document or from a usecmap, so it is checked before it becomes part
    // of a path.
    if (!plainName(name))
        return Err_cmapNameTooLong;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ERR_TRY(readFile(ctx, name, &data, &size));
    if (data == nullptr) {
        // A missing file is accepted for names such as "UniGB-UCS2-H": their codes are already
        // 2-byte Unicode, and PdfCmap_decode copies them without a CID step.
        if (std::strstr(name, "-UCS2-") == nullptr)
            return Err_cmapNotFound;
        PdfCmap* c = newCmap(PdfCmap_ucs2);
        if (c == nullptr)
            return Err_outOfMemory;
        ErrorNumber e = info != nullptr ? PdfCmap_loadCidToUnicode(ctx, info->ordering, &c->cidToUnicode)
                                        : Err_none;
        if (e != Err_none) {
            PdfCmap_free(c);
            return e;
        }
        *out = c;
        return Err_none;
    }
    ErrorNumber e = Err_none;
    // Binary files start with their magic; anything else is PostScript text.
    if (size >= 7 && std::memcmp(data, "BINCMAP", 7) == 0) {
        PdfCmap* c = newCmap(PdfCmap_codeToCid);
        e = c == nullptr ? ErrorNumber{Err_outOfMemory} : loadBinaryCmap(ctx, info, data, size, depth, c);
        if (e == Err_none) {
            sortRanges(c);
            *out = c;
        } else {
            PdfCmap_free(c);
        }
    } else {
        Stream* s = Stream_memory(data, size);
        e = s == nullptr ? ErrorNumber{Err_outOfMemory} : parseText(ctx, info, s, depth, out);
        Stream_close(s);
    }
    // Neither loader keeps pointers into the file data: names, codes and tables have been copied
    // by now.
    Heap_free(data);
    return e;
}

ErrorNumber loadBinaryTable(const std::uint8_t* data, std::size_t size, std::uint16_t** table)
{
    *table = nullptr;
    bool packed = hasMagic(data, size, PdfCmap_magicPackedTable);
    if (!packed && !hasMagic(data, size, PdfCmap_magicTable))
        return Err_cmapBadMagic;
    if (size < 10)
        return Err_cmapEnded;
    // The 8-byte magic is followed by the entry count and then by one 2-byte value per CID,
    // starting at CID 0. CIDs from n on keep the zero of newTable.
    std::uint32_t n = bigEndian(data + 8, 2);
    std::uint16_t* t = newTable();
    if (t == nullptr)
        return Err_outOfMemory;
    const std::uint8_t* p = data + 10;
    std::size_t left = size - 10;
    std::uint8_t* inflated = nullptr;
    ErrorNumber e = Err_none;
    if (packed) {
        // left is the compressed size going in and the inflated size coming out, so the length
        // test below covers both forms.
        e = inflateAll(p, left, &inflated, &left);
        p = inflated;
    }
    if (e == Err_none && left < std::size_t{n} * 2)
        e = Err_cmapEnded;
    if (e == Err_none) {
        std::uint32_t previous = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t v = bigEndian(p + 2 * i, 2);
            // After the first entry a packed value is the step from the one before, less 1. Stored
            // 0x0020, 0, 0 becomes 0x0020, 0x0021, 0x0022, so runs of consecutive characters turn
            // into zeros.
            if (packed && i > 0)
                v = (v + previous + 1) & 0xFFFF;
            t[i] = static_cast<std::uint16_t>(v);
            previous = v;
        }
    }
    Heap_free(inflated);
    if (e != Err_none) {
        Heap_free(t);
        return e;
    }
    *table = t;
    return Err_none;
}

}  // namespace

// On success the caller owns *out and releases it with PdfCmap_free; on an error *out is null.
ErrorNumber PdfCmap_load(EngineContext* ctx, const PdfCidSystemInfo* info, const char* name,
                         const std::uint8_t* toUnicode, std::size_t toUnicodeLength, PdfCmap** out)
{
    return loadByName(ctx, info, name, toUnicode, toUnicodeLength, 0, out);
}

// The stream is only read here; closing it stays with the caller.
ErrorNumber PdfCmap_parseEmbedded(EngineContext* ctx, const PdfCidSystemInfo* info, Stream* stream, PdfCmap** out)
{
    return parseText(ctx, info, stream, 0, out);
}

ErrorNumber PdfCmap_parseToUnicode(Stream* stream, std::uint16_t** table)
{
    *table = nullptr;
    Tokens t{nullptr, nullptr};
    ERR_TRY(PsTokenReader_create(stream, &t.reader));
    std::uint16_t* u = newTable();
    if (u == nullptr)
        return Err_outOfMemory;
    // Starts as the identity, so a code that no section mentions maps to itself and not to 0.
    for (std::uint32_t i = 0; i < PdfCmap_tableEntries; ++i)
        u[i] = static_cast<std::uint16_t>(i);
    ErrorNumber e = Err_none;
    const char* begin[] = {"begincmap"};
    const char* sections[] = {"beginbfchar", "beginbfrange", "endcmap"};
    if (t.skipTo(begin, 1) < 0)
        e = t.failure(Err_cmapEnded);
    while (e == Err_none) {
        int s = t.skipTo(sections, 3);
        if (s < 0) {
            e = t.failure(Err_cmapEnded);
            break;
        }
        if (s == 2)
            break;
        const char* end = s == 0 ? "endbfchar" : "endbfrange";
        for (;;) {
            if (!t.next()) {
                e = t.failure(Err_cmapEnded);
                break;
            }
            if (t.isOp(end))
                break;
            ErrorNumber wrong = s == 0 ? Err_cmapBfchar : Err_cmapBfrange;
            std::uint32_t codes[2] = {0, 0};
            std::uint32_t lengths[2] = {0, 0};
            // A bfchar entry has one source code, a bfrange entry two. The token read by the loop
            // head is the first of them.
            int parts = s == 0 ? 1 : 2;
            for (int k = 0; k < parts; ++k) {
                if (k > 0 && !t.next()) {
                    e = t.failure(Err_cmapEnded);
                    break;
                }
                if (t.token->kind != PsToken_string) {
                    e = wrong;
                    break;
                }
                lengths[k] = t.token->length;
                codes[k] = bigEndian(reinterpret_cast<const std::uint8_t*>(t.token->text),
                                     lengths[k] > 4 ? 4 : lengths[k]);
            }
            // The breaks above leave only the small loop over the codes; this one passes the error
            // on.
            if (e != Err_none)
                break;
            if (!t.next()) {
                e = t.failure(Err_cmapEnded);
                break;
            }
            bool array = s == 1 && t.isOp("[");
            if (array) {
                // Only the first string of the array counts; the rest is skipped.
                if (!t.next()) {
                    e = t.failure(Err_cmapEnded);
                    break;
                }
            }
            if (t.token->kind != PsToken_string) {
                e = wrong;
                break;
            }
            std::uint32_t dl = t.token->length;
            std::uint32_t dest = bigEndian(reinterpret_cast<const std::uint8_t*>(t.token->text), dl > 4 ? 4 : dl);
            if (array) {
                // Stops at the closing bracket or at the end of input, and only the latter leaves
                // a null token for the test below.
                while (t.next() && !t.isOp("]")) {
                }
                if (t.token == nullptr) {
                    e = t.failure(Err_cmapEnded);
                    break;
                }
            }
            // One or two bytes keep the codes at 0xFFFF or below, which bounds the writes into u.
            // Entries with other code lengths, or with a target longer than one UTF-16 unit, are
            // skipped without an error and keep their earlier value.
            bool codeOk = lengths[0] >= 1 && lengths[0] <= 2 && (s == 0 || lengths[1] == lengths[0]);
            if (!codeOk || dl < 1 || dl > 2)
                continue;
            // For example, "<0041> <0043> <0061>" sets u[0x41] to 0x61, u[0x42] to 0x62 and
            // u[0x43] to 0x63.
            std::uint32_t last = s == 0 ? codes[0] : codes[1];
            for (std::uint32_t c = codes[0]; c <= last; ++c)
                u[c] = static_cast<std::uint16_t>(dest + (c - codes[0]));
        }
    }
    if (e != Err_none) {
        Heap_free(u);
        return e;
    }
    *table = u;
    return Err_none;
}

ErrorNumber PdfCmap_loadCidToUnicode(EngineContext* ctx, const char* ordering, std::uint16_t** table)
{
    *table = nullptr;
    // An unknown or null ordering gives a null table and no error; PdfCmap_decode then uses the
    // CID itself as the character.
    const char* shortName = collectionName(ordering);
    if (shortName == nullptr)
        return Err_none;
    char name[40];
    // "Japan1" leads to "adobe-japan1-ucs2", to which readFile adds ".dat".
    std::snprintf(name, sizeof name, "adobe-%s1-ucs2", shortName);
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ERR_TRY(readFile(ctx, name, &data, &size));
    // A missing table is no error: the text goes on without it.
    if (data == nullptr)
        return Err_none;
    ErrorNumber e = Err_none;
    // Either table magic selects the binary loader; other contents are read as a ToUnicode CMap.
    // Both loaders set *table only on success, so a failed load leaves it null.
    if (hasMagic(data, size, PdfCmap_magicTable) || hasMagic(data, size, PdfCmap_magicPackedTable)) {
        e = loadBinaryTable(data, size, table);
    } else {
        Stream* s = Stream_memory(data, size);
        e = s == nullptr ? ErrorNumber{Err_outOfMemory} : PdfCmap_parseToUnicode(s, table);
        Stream_close(s);
    }
    Heap_free(data);
    // A file that cannot be read gives no table.
    return e == Err_outOfMemory ? e : Err_none;
}

// Finds the code at the start of the 6-byte window w, trying one byte, then two, then the longer
// ranges. CID 0 counts as not found and moves on to the next step. A miss still leaves the length
// of the last table tried, so that PdfCmap_decode can step over the code; length 0 means that no
// table applied.
void PdfCmap_lookup(const PdfCmap* c, const std::uint8_t w[6], std::uint32_t* cid, std::uint32_t* length)
{
    *cid = 0;
    *length = 0;
    if (c->identity) {
        *cid = std::uint32_t{w[0]} << 8 | w[1];
        *length = 2;
        return;
    }
    if (c->oneByte != nullptr) {
        *cid = c->oneByte[w[0]];
        *length = 1;
    }
    if (*cid == 0 && c->twoByte != nullptr) {
        *cid = c->twoByte[std::uint32_t{w[0]} << 8 | w[1]];
        *length = 2;
    }
    if (*cid == 0 && c->rangeCount > 0) {
        // The last range whose low code is not above the window.
        std::uint32_t lo = 0, hi = c->rangeCount;
        // Afterwards lo is the number of ranges whose low code is at or below the window, so the
        // candidate is at lo - 1. With lo at 0 the loop below does not run.
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (std::memcmp(c->ranges[mid].low, w, 6) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::uint32_t i = lo; i-- > 0;) {
            const PdfCmapRange& r = c->ranges[i];
            if (std::memcmp(w, r.high, 6) <= 0) {
                // The CID is counted on from the range's start: first CID 500 at 8E A1 A1 gives
                // 504 for 8E A1 A5.
                std::uint32_t L = r.length;
                *length = L;
                *cid = (r.firstCid + (bigEndian(w, L) - bigEndian(r.low, L))) & 0xFFFF;
                return;
            }
            // Earlier ranges start lower; one of them may still enclose the
            // window when ranges nest, but sorted disjoint ranges end here.
            break;
        }
    }
}

ErrorNumber PdfCmap_decode(const PdfCmap* c, int mode, const std::uint8_t* bytes, std::uint32_t length,
                           char16_t** text, std::uint32_t* count)
{
    *text = nullptr;
    *count = 0;
    // Each code takes at least one byte and yields one unit, so length units plus the terminator
    // are enough.
    auto* out = static_cast<char16_t*>(Heap_alloc((std::size_t{length} + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return Err_outOfMemory;
    std::uint32_t n = 0;
    if (c->kind == PdfCmap_ucs2) {
        // Takes whole pairs only; a last odd byte is dropped. The mode makes no difference for
        // this kind.
        for (std::uint32_t i = 0; i + 1 < length; i += 2)
            out[n++] = static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
    } else {
        std::uint32_t pos = 0;
        while (pos < length) {
            // The zero padding lets PdfCmap_lookup read 6 bytes near the end of the string; a code
            // that reaches into the padding is caught by the test of L against left.
            std::uint8_t w[6] = {0, 0, 0, 0, 0, 0};
            std::uint32_t left = length - pos;
            std::memcpy(w, bytes + pos, left < 6 ? left : 6);
            std::uint32_t cid = 0, L = 0;
            PdfCmap_lookup(c, w, &cid, &L);
            // The used CMap is asked only where this one gives CID 0, and its answer replaces both
            // CID and length.
            if (cid == 0 && c->used != nullptr)
                PdfCmap_lookup(c->used, w, &cid, &L);
            // A zero length would keep pos in place for good, and a code longer than the rest is
            // cut off. In both cases the text decoded so far is returned without an error.
            if (L == 0 || L > left)
                break;
            // Keys are CID + 1, so that 0 stays free for no glyph; CIDs 65534 and 65535 share key
            // 65535.
            std::uint32_t key = cid + 1 < 65535 ? cid + 1 : 65535;
            if (mode == 1) {
                // A 0 from the table, or CID 0 without a table, becomes U+FFFD, so the text holds
                // no zero before its terminator.
                std::uint32_t u = c->cidToUnicode != nullptr ? c->cidToUnicode[key - 1] : cid;
                out[n++] = static_cast<char16_t>(u == 0 ? 0xFFFD : u);
            } else {
                out[n++] = static_cast<char16_t>(key);
            }
            pos += L;
        }
    }
    out[n] = 0;
    *text = out;
    *count = n;
    return Err_none;
}

// The table still belongs to the CMap and goes with it; PdfCmap_copyTable makes one that outlives
// it.
const std::uint16_t* PdfCmap_cidToUnicodeTable(const PdfCmap* c)
{
    return c != nullptr ? c->cidToUnicode : nullptr;
}

// Takes a key as PdfCmap_decode makes it, CID + 1: key 35 reads entry 34. Key 0 and keys beyond
// the table give 0, and a null table stands for the identity.
std::uint16_t PdfCmap_tableLookup(const std::uint16_t* table, std::uint32_t key)
{
    if (key == 0 || key > PdfCmap_tableEntries)
        return 0;
    return table != nullptr ? table[key - 1] : static_cast<std::uint16_t>(key - 1);
}

ErrorNumber PdfCmap_copyTable(std::uint16_t** copy, const std::uint16_t* table)
{
    *copy = nullptr;
    // A null table copies to null without an error, so a null copy alone does not mean that memory
    // ran out.
    if (table == nullptr)
        return Err_none;
    std::uint16_t* t = newTable();
    if (t == nullptr)
        return Err_outOfMemory;
    std::memcpy(t, table, PdfCmap_tableEntries * sizeof(std::uint16_t));
    *copy = t;
    return Err_none;
}

// For tables the caller owns, from PdfCmap_parseToUnicode, PdfCmap_loadCidToUnicode or
// PdfCmap_copyTable, and not for the one lent by PdfCmap_cidToUnicodeTable.
void PdfCmap_freeTable(std::uint16_t* table)
{
    Heap_free(table);
}

// Accepts null, which also ends the recursion along the chain of used CMaps.
void PdfCmap_free(PdfCmap* c)
{
    if (c == nullptr)
        return;
    Heap_free(c->cidToUnicode);
    Heap_free(c->oneByte);
    Heap_free(c->twoByte);
    Heap_free(c->ranges);
    Heap_free(c->usecmapName);
    PdfCmap_free(c->used);
    Heap_free(c);
}

// Opens readFrom to other modules: the file name is taken as given, without the lower-casing and
// ".dat" of readFile, and one folder is searched. A file that cannot be read gives Err_none with
// null data; otherwise the caller frees the data.
ErrorNumber PdfCmap_readResource(EngineContext* ctx, const char16_t* key, const char16_t* fallback, const char* file,
                                 std::uint8_t** data, std::size_t* size)
{
    return readFrom(ctx, key, fallback, file, data, size);
}
