// Decode filters over an inner stream: ASCII85, ASCIIHex, Flate, LZW and
// RunLength. Each decodes a batch into its own buffer per fill.
#include "runtime/filters.h"

#include <cstring>

#include "platform/heap.h"
#include "platform/hex.h"
#include "runtime/inflate.h"

namespace {

constexpr std::size_t k_batch = 1024;
// The Flate filter decodes in larger batches: each inflate call costs an
// entry, a slow decoding loop over the last 258 bytes of room and a copy of
// its output into zlib's window, which in 1024-byte batches slows inflate
// by a fifth.
constexpr std::size_t k_flateBatch = 65536;

// Every filter passes control requests to its inner stream.
template <class F>
ErrorNumber filterControl(Stream* s, int code, void* argument)
{
    return Stream_control(reinterpret_cast<F*>(s)->inner, code, argument);
}

template <class F>
void filterClose(Stream* s)
{
    Heap_free(s);
}

// Allocates a filter record, zeroed up to its output buffer, with the
// common words set.
template <class F>
F* filterCreate(Stream* inner, StreamFillFn fill)
{
    auto* f = static_cast<F*>(Heap_alloc(sizeof(F)));
    if (f == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(f), 0, offsetof(F, out));
    f->base.fill = fill;
    f->base.close = filterClose<F>;
    f->base.control = filterControl<F>;
    f->inner = inner;
    return f;
}

// Ends a fill: the batch out[0 .. n) becomes the window. Returns its first
// byte, or -1 when nothing was decoded.
int deliver(Stream* s, const std::uint8_t* out, std::size_t n)
{
    if (n == 0) {
        s->cursor = s->end = out;
        return -1;
    }
    s->cursor = out + 1;
    s->end = out + n;
    return out[0];
}

// White space of the text filters: tab, line feed, vertical tab, form feed,
// carriage return, space and the no-break space byte 160.
inline bool isFilterSpace(int c)
{
    return (c >= 9 && c <= 13) || c == 32 || c == 160;
}

// An inner stream that ended with an error passes it on (none after a plain end).
void takeInnerError(Stream* s, Stream* inner)
{
    ErrorNumber e = Stream_takeError(inner);
    if (e != 0 && s->error == 0)
        s->error = e;
}

}  // namespace

// ---- ASCII85 ---------------------------------------------------------------

namespace {

struct Ascii85Filter {
    Stream base;
    Stream* inner;
    int ended;
    std::uint32_t pending;       // bytes of a group that did not fit, top byte first
    int pendingCount;
    std::uint8_t out[k_batch];
};
static_assert(offsetof(Ascii85Filter, base) == 0);

// Writes the top count bytes of value; what does not fit stays pending.
std::uint8_t* ascii85Put(Ascii85Filter* f, std::uint8_t* o, std::uint32_t value, int count)
{
    std::uint8_t* limit = f->out + k_batch;
    while (count > 0 && o < limit) {
        *o++ = std::uint8_t(value >> 24);
        value <<= 8;
        count--;
    }
    f->pending = value;
    f->pendingCount = count;
    return o;
}

int ascii85Fill(Stream* s, int)
{
    auto* f = reinterpret_cast<Ascii85Filter*>(s);
    if (s->error != 0 || (f->ended && f->pendingCount == 0))
        return -1;
    std::uint8_t* o = ascii85Put(f, f->out, f->pending, f->pendingCount);
    std::uint8_t* limit = f->out + k_batch;
    static constexpr std::uint32_t k_weights[5] = {52200625, 614125, 7225, 85, 1};

    while (!f->ended && o < limit) {
        // Collect one group of five digits, or a "z".
        std::uint64_t value = 0;
        int digits = 0;
        for (;;) {
            int c = Stream_read(f->inner);
            if (c == -1 || c == '~') {
                if (c == -1)
                    takeInnerError(s, f->inner);
                f->ended = 1;
                break;
            }
            if (c >= '!' && c <= 'u') {
                value += std::uint64_t(c - '!') * k_weights[digits++];
                if (digits == 5)
                    break;
            } else if (c == 'z' && digits == 0) {
                break;
            } else if (!isFilterSpace(c)) {
                s->error = Err_filterBadCharacter;
                f->ended = 1;
                return deliver(s, f->out, std::size_t(o - f->out));
            }
        }
        if (!f->ended) {
            if (value > 0xFFFFFFFFu) {
                s->error = Err_filterBadCharacter;
                f->ended = 1;
                break;
            }
            o = ascii85Put(f, o, std::uint32_t(value), 4);
        } else if (digits > 1) {
            // A last group of k digits stands for k - 1 bytes; the missing
            // digits count as "u".
            for (int i = digits; i < 5; i++)
                value += 84u * k_weights[i];
            if (value > 0xFFFFFFFFu) {
                s->error = Err_filterBadCharacter;
                break;
            }
            o = ascii85Put(f, o, std::uint32_t(value), digits - 1);
        }
    }
    return deliver(s, f->out, std::size_t(o - f->out));
}

}  // namespace

ErrorNumber Stream_ascii85(Stream* inner, Stream** out)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (inner == nullptr)
        return Err_nullArgument;
    auto* f = filterCreate<Ascii85Filter>(inner, ascii85Fill);
    if (f == nullptr)
        return Err_outOfMemory;
    *out = &f->base;
    return 0;
}

// ---- ASCIIHex --------------------------------------------------------------

namespace {

struct AsciiHexFilter {
    Stream base;
    Stream* inner;
    int ended;
    std::uint8_t out[k_batch];
};
static_assert(offsetof(AsciiHexFilter, base) == 0);

int asciiHexFill(Stream* s, int)
{
    auto* f = reinterpret_cast<AsciiHexFilter*>(s);
    if (s->error != 0 || f->ended)
        return -1;
    std::uint8_t* o = f->out;
    std::uint8_t* limit = f->out + k_batch;
    int high = -1;  // first digit of a pair
    while (o < limit) {
        int c = Stream_read(f->inner);
        if (c == -1 || c == '>') {
            if (c == -1)
                takeInnerError(s, f->inner);
            f->ended = 1;
            break;
        }
        int v = Hex_digitValue(c);
        if (v >= 0) {
            if (high < 0) {
                high = v;
            } else {
                *o++ = std::uint8_t(high << 4 | v);
                high = -1;
            }
        } else if (!isFilterSpace(c)) {
            s->error = Err_filterBadCharacter;
            f->ended = 1;
            return deliver(s, f->out, std::size_t(o - f->out));
        }
    }
    // A lone last digit stands for its value times 16. The buffer always has
    // room here: a pair only starts while room is left.
    if (high >= 0)
        *o++ = std::uint8_t(high << 4);
    return deliver(s, f->out, std::size_t(o - f->out));
}

}  // namespace

ErrorNumber Stream_asciiHex(Stream* inner, Stream** out)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (inner == nullptr)
        return Err_nullArgument;
    auto* f = filterCreate<AsciiHexFilter>(inner, asciiHexFill);
    if (f == nullptr)
        return Err_outOfMemory;
    *out = &f->base;
    return 0;
}

// ---- Flate -----------------------------------------------------------------

namespace {

struct FlateFilter {
    Stream base;
    Stream* inner;
    Inflater* inflater;
    int ended;
    std::uint8_t out[k_flateBatch];
};
static_assert(offsetof(FlateFilter, base) == 0);

int flateFill(Stream* s, int)
{
    auto* f = reinterpret_cast<FlateFilter*>(s);
    if (s->error != 0 || f->ended)
        return -1;
    Stream* inner = f->inner;
    std::size_t produced = 0;
    for (;;) {
        std::size_t offered = std::size_t(inner->end - inner->cursor);
        if (offered == 0) {
            // Deliver what is decoded before waiting for more input.
            if (produced != 0)
                break;
            std::ptrdiff_t r = Stream_refill(inner, 0);
            offered = r > 0 ? std::size_t(r) : 0;
        }
        std::size_t inLeft = offered;
        std::size_t outLeft = k_flateBatch - produced;
        int done = 0;
        ErrorNumber e = Inflater_run(inner->cursor, &inLeft, f->out + produced, &outLeft, &done, f->inflater);
        inner->cursor += offered - inLeft;
        produced = k_flateBatch - outLeft;
        if (inLeft == 0)
            takeInnerError(s, inner);
        if (e != 0 && s->error == 0)
            s->error = e;
        if (done || s->error != 0) {
            f->ended = 1;
            break;
        }
        if (outLeft == 0)
            break;
    }
    return deliver(s, f->out, produced);
}

void flateClose(Stream* s)
{
    auto* f = reinterpret_cast<FlateFilter*>(s);
    (void)Inflater_free(f->inflater);
    Heap_free(f);
}

}  // namespace

ErrorNumber Stream_flate(Stream* inner, Stream** out)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (inner == nullptr)
        return Err_nullArgument;
    auto* f = filterCreate<FlateFilter>(inner, flateFill);
    if (f == nullptr)
        return Err_outOfMemory;
    f->base.close = flateClose;
    ErrorNumber e = Inflater_createZlib(&f->inflater);
    if (e != 0) {
        Heap_free(f);
        return e;
    }
    *out = &f->base;
    return 0;
}

// ---- LZW -------------------------------------------------------------------

namespace {

enum : std::uint32_t {
    Lzw_clear = 256,
    Lzw_endOfData = 257,
    Lzw_firstFree = 258,
    Lzw_tableSize = 4096,
};

struct LzwFilter {
    Stream base;
    Stream* inner;
    int ended;
    std::uint32_t threshold;   // the width grows once the next free code exceeds it
    std::uint32_t earlyChange;
    std::uint32_t nextCode;
    std::uint32_t stackCount;  // bytes waiting on the string stack
    std::uint32_t firstByte;   // first byte of the last decoded string
    std::uint32_t code;        // current code; Lzw_clear before the first one
    std::uint32_t previous;
    std::uint32_t bits;        // bit buffer, filled from the top
    std::uint32_t freeBits;
    std::uint32_t width;
    std::uint32_t table[Lzw_tableSize];  // byte in bits 0-7, prefix code in bits 20-31
    std::uint8_t stack[Lzw_tableSize];
    std::uint8_t out[k_batch];
};
static_assert(offsetof(LzwFilter, base) == 0);

void lzwReset(LzwFilter* f)
{
    f->nextCode = Lzw_firstFree;
    f->width = 9;
    f->threshold = 511 - f->earlyChange;
}

// Reads the next code; -1 at the end of the inner stream (ended flag set).
int lzwReadCode(LzwFilter* f)
{
    while (32 - f->freeBits < f->width) {
        int c = Stream_read(f->inner);
        if (c < 0) {
            f->ended = 1;
            takeInnerError(&f->base, f->inner);
            return -1;
        }
        f->bits |= std::uint32_t(c) << (f->freeBits - 8);
        f->freeBits -= 8;
    }
    std::uint32_t code = f->bits >> (32 - f->width);
    f->bits <<= f->width;
    f->freeBits += f->width;
    return int(code);
}

// Pushes the string of code (its last byte first); returns its first byte.
std::uint32_t lzwPushString(LzwFilter* f, std::uint32_t code)
{
    while (code >= Lzw_firstFree) {
        std::uint32_t entry = f->table[code];
        f->stack[f->stackCount++] = std::uint8_t(entry);
        code = entry >> 20;
    }
    f->stack[f->stackCount++] = std::uint8_t(code);
    return code;
}

int lzwFill(Stream* s, int)
{
    auto* f = reinterpret_cast<LzwFilter*>(s);
    if (s->error != 0 || (f->ended && f->stackCount == 0))
        return -1;
    std::uint8_t* o = f->out;
    std::uint8_t* limit = f->out + k_batch;
    while (o < limit) {
        if (f->stackCount != 0) {
            while (f->stackCount != 0 && o < limit)
                *o++ = f->stack[--f->stackCount];
            continue;
        }
        if (f->ended)
            break;
        f->previous = f->code;
        int c = lzwReadCode(f);
        if (c < 0 || std::uint32_t(c) == Lzw_endOfData) {
            f->ended = 1;
            break;
        }
        std::uint32_t code = std::uint32_t(c);
        if (code == Lzw_clear || f->previous == Lzw_clear) {
            // A new table: the first code after a clear (or at the start)
            // must be a one-byte string and adds no entry.
            if (code == Lzw_clear) {
                lzwReset(f);
                do {
                    c = lzwReadCode(f);
                } while (c == int(Lzw_clear));
                if (c < 0 || std::uint32_t(c) == Lzw_endOfData) {
                    f->ended = 1;
                    break;
                }
                code = std::uint32_t(c);
            }
            if (code >= Lzw_firstFree) {
                s->error = Err_filterBadLzwCode;
                break;
            }
            f->stack[f->stackCount++] = std::uint8_t(code);
            f->firstByte = code;
            f->code = code;
            continue;
        }
        if (f->nextCode == Lzw_tableSize || code > f->nextCode) {
            s->error = Err_filterBadLzwCode;
            break;
        }
        if (code == f->nextCode) {
            // The string of the previous code followed by its own first byte.
            f->stack[f->stackCount++] = std::uint8_t(f->firstByte);
            f->firstByte = lzwPushString(f, f->previous);
        } else {
            f->firstByte = lzwPushString(f, code);
        }
        f->code = code;
        f->table[f->nextCode++] = f->firstByte | f->previous << 20;
        if (f->nextCode > f->threshold) {
            if (f->width < 12)
                f->width++;
            f->threshold = (1u << f->width) - f->earlyChange - 1;
        }
    }
    return deliver(s, f->out, std::size_t(o - f->out));
}

}  // namespace

ErrorNumber Stream_lzw(Stream* inner, Stream** out, int earlyChange)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (inner == nullptr)
        return Err_nullArgument;
    auto* f = filterCreate<LzwFilter>(inner, lzwFill);
    if (f == nullptr)
        return Err_outOfMemory;
    f->earlyChange = earlyChange ? 1 : 0;
    f->code = Lzw_clear;
    f->freeBits = 32;
    lzwReset(f);
    for (std::uint32_t i = 0; i < 256; i++)
        f->table[i] = i;
    *out = &f->base;
    return 0;
}

// ---- RunLength -------------------------------------------------------------

namespace {

struct RunLengthFilter {
    Stream base;
    Stream* inner;
    int repeat;          // the open run repeats one byte (else copies literally)
    std::uint8_t value;  // the byte to repeat
    std::uint32_t left;  // bytes left in the open run
    std::uint8_t out[k_batch];
};
static_assert(offsetof(RunLengthFilter, base) == 0);

int runLengthFill(Stream* s, int)
{
    auto* f = reinterpret_cast<RunLengthFilter*>(s);
    if (s->error != 0)
        return -1;
    Stream* inner = f->inner;
    std::uint8_t* o = f->out;
    std::uint8_t* limit = f->out + k_batch;
    bool ended = false;
    while (o < limit) {
        if (f->left == 0) {
            int length = Stream_read(inner);
            if (length < 0 || length == 128) {
                ended = true;
                break;
            }
            if (length < 128) {
                f->repeat = 0;
                f->left = std::uint32_t(length) + 1;
            } else {
                int c = Stream_read(inner);
                if (c < 0) {
                    ended = true;
                    break;
                }
                f->repeat = 1;
                f->value = std::uint8_t(c);
                f->left = 257 - std::uint32_t(length);
            }
        }
        std::size_t room = std::size_t(limit - o);
        std::size_t k = f->left < room ? f->left : room;
        if (f->repeat) {
            std::memset(o, f->value, k);
        } else {
            std::ptrdiff_t available = Stream_refill(inner, 0);
            if (available <= 0) {
                ended = true;
                break;
            }
            if (std::size_t(available) < k)
                k = std::size_t(available);
            std::memcpy(o, inner->cursor, k);
            inner->cursor += k;
        }
        o += k;
        f->left -= std::uint32_t(k);
    }
    if (ended) {
        // The end is recorded as an error so that later fills stop at once.
        ErrorNumber e = Stream_takeError(inner);
        s->error = e != 0 ? e : Err_filterRunLengthEnd;
    }
    return deliver(s, f->out, std::size_t(o - f->out));
}

}  // namespace

ErrorNumber Stream_runLength(Stream* inner, Stream** out)
{
    if (out == nullptr)
        return Err_nullArgument;
    *out = nullptr;
    if (inner == nullptr)
        return Err_nullArgument;
    auto* f = filterCreate<RunLengthFilter>(inner, runLengthFill);
    if (f == nullptr)
        return Err_outOfMemory;
    *out = &f->base;
    return 0;
}
