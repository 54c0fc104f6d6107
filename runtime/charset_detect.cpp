// The character-set detector: a composite of three probers (plain text,
// UTF-8, UTF-16 by byte-order mark or markup marker).
#include "runtime/charset_detect.h"

#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

// ---- Plain text: printable ASCII, line controls and a few Latin-1 / Windows signs ----

std::uint32_t oneCandidate(const CharsetProber*) { return 1; }

void plainIds(const CharsetProber*, std::uint32_t* out) { out[0] = CharsetCandidate_plain; }

// Keeps no state of its own: one byte outside the accepted set clears the flag, and the loop stops
// as soon as it is zero, so bytes after that are not looked at.
void plainFeed(CharsetProber*, const std::uint8_t* bytes, std::size_t length, std::uint32_t* alive)
{
    for (std::size_t i = 0; i < length && alive[0] != 0; ++i) {
        std::uint8_t b = bytes[i];
        // Above 126 just six values pass: 145, 146, 160, 163, 169 and 174. The byte 146 therefore
        // leaves this candidate alive, while 195, the first byte of a two-byte UTF-8 letter, ends
        // it.
        if (b < 32 ? (b != 9 && b != 10 && b != 13)
                   : (b >= 127 && b != 145 && b != 146 && b != 160 && b != 163 && b != 169 && b != 174))
            alive[0] = 0;
    }
}

// Serves the UTF-8 prober as well as the bare ones, because its base sits at the start of the
// allocated block and so has the block's address.
void freeProber(CharsetProber* prober) { Heap_free(prober); }

// ---- UTF-8: sequences of up to three bytes; the expected continuations carry over ----

struct Utf8Prober {
    // Must stay the first member: utf8Feed casts the base pointer back to Utf8Prober, and
    // freeProber frees through it.
    CharsetProber base;
    std::uint32_t pending;  // continuation bytes still expected
};

void utf8Ids(const CharsetProber*, std::uint32_t* out) { out[0] = CharsetCandidate_utf8; }

// A sequence may be split between two calls, since the count of continuation bytes still due lives
// in the prober. For C3 A9, the first byte sets pending to 1 and the second brings it back to 0,
// even when they arrive in separate blocks.
void utf8Feed(CharsetProber* prober, const std::uint8_t* bytes, std::size_t length, std::uint32_t* alive)
{
    auto* p = reinterpret_cast<Utf8Prober*>(prober);
    for (std::size_t i = 0; i < length && alive[0] != 0; ++i) {
        std::uint8_t b = bytes[i];
        // Continuation bytes are tested before anything else, so an ASCII byte in the middle of a
        // sequence rules UTF-8 out instead of starting a new character.
        if (p->pending > 0) {
            if ((b & 0xC0) != 0x80)
                alive[0] = 0;
            else
                --p->pending;
        } else if ((b >= 32 && b <= 126) || b == 9 || b == 10 || b == 13 || b == 160) {
            // ground state: accepted as it is
        } else if ((b & 0xE0) == 0xC0) {
            p->pending = 1;
        } else if ((b & 0xF0) == 0xE0) {
            p->pending = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            p->pending = 3;  // characters beyond the first plane (emoji) are UTF-8 too
        } else {
            alive[0] = 0;
        }
    }
}

// ---- UTF-16: a byte-order mark, or "<html" / "<!doctype" after white space ----

std::uint32_t twoCandidates(const CharsetProber*) { return 2; }

void utf16Ids(const CharsetProber*, std::uint32_t* out)
{
    out[0] = CharsetCandidate_utf16le;
    out[1] = CharsetCandidate_utf16be;
}

// Builds the unit from single bytes, so p needs no alignment and the host's byte order has no
// influence. The bytes 3C 00 give 0x003C as little-endian and 0x3C00 as big-endian.
std::uint32_t unitAt(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? (std::uint32_t{p[0]} << 8 | p[1]) : (std::uint32_t{p[1]} << 8 | p[0]);
}

// Whole units, and every surrogate in a high-low pair.
bool validUtf16(const std::uint8_t* p, std::size_t n, bool bigEndian)
{
    if (n % 2 != 0)
        return false;
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t u = unitAt(p + i, bigEndian);
        if (u < 0xD800 || u > 0xDFFF)
            continue;
        // Above 0xDBFF the unit is a low surrogate with no high one before it; the second test
        // catches a high surrogate in the last unit and keeps the read below inside the buffer.
        if (u > 0xDBFF || i + 2 >= n)
            return false;
        std::uint32_t low = unitAt(p + i + 2, bigEndian);
        if (low < 0xDC00 || low > 0xDFFF)
            return false;
        // Steps over the low half, which the loop would otherwise meet alone and reject. For D83D
        // DE00 this adds 2 and the loop another 2, landing after the pair.
        i += 2;
    }
    return true;
}

// The marker must be given in lower case, since just the text's letters A to Z are folded before
// the comparison.
bool markerAt(const std::uint8_t* p, std::size_t n, const char* marker, bool bigEndian)
{
    std::size_t m = 0;
    while (marker[m] != 0)
        ++m;
    // For "<html", m is 5, so 20 bytes or fewer fail and 21 are enough. This also keeps the reads
    // below in range, as they touch just the first 2 * m bytes.
    if (n <= 2 * m * 2)
        return false;  // tried only when more than twice its length in bytes remains
    for (std::size_t k = 0; k < m; ++k) {
        std::uint32_t u = unitAt(p + 2 * k, bigEndian);
        if (u >= 'A' && u <= 'Z')
            u += 32;
        if (u != static_cast<unsigned char>(marker[k]))
            return false;
    }
    return true;
}

// Index 0 is little-endian and index 1 big-endian, matching the order utf16Ids writes. At most one
// of them survives a call: a mark or marker picks the byte order, and the text after the mark, or
// from the marker on, must then be valid in that order.
void utf16Feed(CharsetProber*, const std::uint8_t* bytes, std::size_t length, std::uint32_t* alive)
{
    std::uint32_t& le = alive[0];
    std::uint32_t& be = alive[1];
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        le = 0;
        if (!validUtf16(bytes + 2, length - 2, true))
            be = 0;
        return;
    }
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        be = 0;
        if (!validUtf16(bytes + 2, length - 2, false))
            le = 0;
        return;
    }
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) {
        // The byte order is not known yet, so units are read as little-endian and compared with
        // both forms of the white space: a big-endian space, 00 20, reads as 0x2000.
        std::uint32_t u = unitAt(bytes + i, false);
        if (u != 0x0020 && u != 0x0009 && u != 0x000D && u != 0x000A && u != 0x00A0 && u != 0x2000 &&
            u != 0x0900 && u != 0x0D00 && u != 0x0A00 && u != 0xA000)
            break;
    }
    const std::uint8_t* p = bytes + i;
    std::size_t n = i < length ? length - i : 0;
    struct Marker { const char* text; bool bigEndian; };
    for (Marker m : {Marker{"<html", false}, Marker{"<!doctype", false}, Marker{"<html", true},
                     Marker{"<!doctype", true}}) {
        if (markerAt(p, n, m.text, m.bigEndian)) {
            (m.bigEndian ? le : be) = 0;
            if (!validUtf16(p, n, m.bigEndian))
                (m.bigEndian ? be : le) = 0;
            return;
        }
    }
    le = 0;
    be = 0;
}

// ---- The composite ----

constexpr std::size_t k_members = 3;

// base comes first so that the CharsetProber pointer handed to the composite functions can be cast
// back. The order of members fixes the layout of the ids and alive arrays.
struct CompositeProber {
    CharsetProber base;
    CharsetProber* members[k_members];
};

std::uint32_t compositeCount(const CharsetProber* prober)
{
    auto* c = reinterpret_cast<const CompositeProber*>(prober);
    std::uint32_t n = 0;
    for (CharsetProber* m : c->members)
        n += m->count(m);
    return n;
}

void compositeIds(const CharsetProber* prober, std::uint32_t* out)
{
    auto* c = reinterpret_cast<const CompositeProber*>(prober);
    for (CharsetProber* m : c->members) {
        m->ids(m, out);
        out += m->count(m);
    }
}

// Hands the members consecutive slices of alive, in the same order and sizes compositeIds uses, so
// alive[k] always belongs to ids[k]. With the members made in CharsetDetector_create, plain text
// has slot 0, UTF-8 slot 1 and UTF-16 slots 2 and 3. A member may report at most 4 candidates, the
// size of the before array.
void compositeFeed(CharsetProber* prober, const std::uint8_t* bytes, std::size_t length, std::uint32_t* alive)
{
    auto* c = reinterpret_cast<CompositeProber*>(prober);
    for (CharsetProber* m : c->members) {
        std::uint32_t n = m->count(m);
        // A prober never revives: judge a copy, keep only what it ruled out.
        std::uint32_t before[4];
        for (std::uint32_t k = 0; k < n; ++k)
            before[k] = alive[k];
        m->feed(m, bytes, length, alive);
        for (std::uint32_t k = 0; k < n; ++k)
            alive[k] = before[k] != 0 ? alive[k] : 0;
        alive += n;
    }
}

// Accepts a composite whose members are partly null, which CharsetDetector_create relies on when
// an allocation fails halfway.
void compositeDestroy(CharsetProber* prober)
{
    if (prober == nullptr)
        return;
    auto* c = reinterpret_cast<CompositeProber*>(prober);
    for (CharsetProber* m : c->members) {
        if (m != nullptr)
            m->destroy(m);
    }
    Heap_free(c);
}

// T needs a CharsetProber member named base at its start. The rest of the block stays zeroed,
// which gives the UTF-8 prober its starting pending of 0 and the composite its null members.
template <typename T>
T* newProber(CharsetProber base)
{
    auto* p = static_cast<T*>(Heap_calloc(1, sizeof(T)));
    if (p != nullptr)
        p->base = base;
    return p;
}

}  // namespace

ErrorNumber CharsetDetector_create(EngineContext* ctx, CharsetDetector** out)
{
    *out = nullptr;
    auto* d = static_cast<CharsetDetector*>(Heap_calloc(1, sizeof(CharsetDetector)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->engine = ctx;
    auto* c = newProber<CompositeProber>({compositeCount, compositeIds, compositeFeed, compositeDestroy});
    if (c != nullptr) {
        // Attached before the members are allocated, so that CharsetDetector_destroy can reach and
        // release whatever exists if a later step fails.
        d->prober = &c->base;
        auto* plain = static_cast<CharsetProber*>(Heap_calloc(1, sizeof(CharsetProber)));
        if (plain != nullptr)
            *plain = {oneCandidate, plainIds, plainFeed, freeProber};
        c->members[0] = plain;
        auto* utf8 = newProber<Utf8Prober>({oneCandidate, utf8Ids, utf8Feed, freeProber});
        c->members[1] = utf8 != nullptr ? &utf8->base : nullptr;
        auto* utf16 = static_cast<CharsetProber*>(Heap_calloc(1, sizeof(CharsetProber)));
        if (utf16 != nullptr)
            *utf16 = {twoCandidates, utf16Ids, utf16Feed, freeProber};
        c->members[2] = utf16;
    }
    bool complete = c != nullptr && c->members[0] != nullptr && c->members[1] != nullptr && c->members[2] != nullptr;
    if (complete) {
        // Gives 1 + 1 + 2 = 4, the length of both arrays. The members must all exist by now,
        // because the count calls through them.
        d->count = compositeCount(d->prober);
        d->ids = static_cast<std::uint32_t*>(Heap_calloc(d->count, sizeof(std::uint32_t)));
        d->alive = static_cast<std::uint32_t*>(Heap_calloc(d->count, sizeof(std::uint32_t)));
        complete = d->ids != nullptr && d->alive != nullptr;
    }
    if (!complete) {
        CharsetDetector_destroy(d);
        return Err_outOfMemory;
    }
    compositeIds(d->prober, d->ids);
    // Any non-zero value means still possible; the probers only ever write 0.
    for (std::uint32_t k = 0; k < d->count; ++k)
        d->alive[k] = ~0u;
    *out = d;
    return Err_none;
}

void CharsetDetector_feed(CharsetDetector* d, const std::uint8_t* bytes, std::size_t length)
{
    if (d == nullptr || (bytes == nullptr && length > 0))
        return;
    d->prober->feed(d->prober, bytes, length, d->alive);
}

// Plain text is asked first because pure ASCII leaves UTF-8 alive too: "abc" gives the fallback,
// while C3 A9 rules out plain text and gives Charset_utf8. The fallback is also the answer for a
// null detector or when no candidate is left.
int CharsetDetector_verdict(const CharsetDetector* d, int fallback)
{
    auto alive = [d](std::uint32_t id) {
        for (std::uint32_t k = 0; k < d->count; ++k) {
            if (d->ids[k] == id)
                return d->alive[k] != 0;
        }
        return false;
    };
    if (d == nullptr || alive(CharsetCandidate_plain))
        return fallback;
    if (alive(CharsetCandidate_utf8))
        return Charset_utf8;
    if (alive(CharsetCandidate_utf16le))
        return Charset_utf16le;
    if (alive(CharsetCandidate_utf16be))
        return Charset_utf16be;
    return fallback;
}

void CharsetDetector_destroy(CharsetDetector* d)
{
    if (d == nullptr)
        return;
    // The prober is null here when the composite itself could not be allocated.
    if (d->prober != nullptr)
        d->prober->destroy(d->prober);
    Heap_free(d->ids);
    Heap_free(d->alive);
    Heap_free(d);
}
