// The CCITT fax decoder. The coded data is read whole into memory (it is
// already held there by the image), decoded into byte-per-pixel lines and
// converted straight into the bitmaps. Run-length codes are found by
// halving in tables sorted by their codes left-aligned to 13 bits.
#include "pdf/pdf_ccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "graphics/bitmap.h"
#include "image/image_decoder.h"
#include "pdf/pdf_image_params.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/stream.h"

namespace {

// ---- Code tables ----

struct RunCode {
    // The code's bits sit at the top of a 13 bit field: the white code 1000 is stored as 8 << 9 =
    // 4096. Codes of different lengths can then be compared directly with 13 bits peeked from the
    // data.
    std::uint16_t code;    // left-aligned to 13 bits
    std::uint8_t length;   // bits
    std::int16_t run;      // pixels; -1 for EOL
};

// A code as readable text, turned into a RunCode by buildTable at compile time.
struct CodeText {
    const char* bits;
    std::int16_t run;
};

// Runs 0 to 63 are terminating codes and end a run. Runs from 64 up are make-up codes in steps of
// 64, and more codes must follow them. readRun relies on this split at 64.
constexpr CodeText k_whiteCodes[] = {
    {"00110101", 0},      {"000111", 1},        {"0111", 2},          {"1000", 3},          {"1011", 4},
    {"1100", 5},          {"1110", 6},          {"1111", 7},          {"10011", 8},         {"10100", 9},
    {"00111", 10},        {"01000", 11},        {"001000", 12},       {"000011", 13},       {"110100", 14},
    {"110101", 15},       {"101010", 16},       {"101011", 17},       {"0100111", 18},      {"0001100", 19},
    {"0001000", 20},      {"0010111", 21},      {"0000011", 22},      {"0000100", 23},      {"0101000", 24},
    {"0101011", 25},      {"0010011", 26},      {"0100100", 27},      {"0011000", 28},      {"00000010", 29},
    {"00000011", 30},     {"00011010", 31},     {"00011011", 32},     {"00010010", 33},     {"00010011", 34},
    {"00010100", 35},     {"00010101", 36},     {"00010110", 37},     {"00010111", 38},     {"00101000", 39},
    {"00101001", 40},     {"00101010", 41},     {"00101011", 42},     {"00101100", 43},     {"00101101", 44},
    {"00000100", 45},     {"00000101", 46},     {"00001010", 47},     {"00001011", 48},     {"01010010", 49},
    {"01010011", 50},     {"01010100", 51},     {"01010101", 52},     {"00100100", 53},     {"00100101", 54},
    {"01011000", 55},     {"01011001", 56},     {"01011010", 57},     {"01011011", 58},     {"01001010", 59},
    {"01001011", 60},     {"00110010", 61},     {"00110011", 62},     {"00110100", 63},     {"11011", 64},
    {"10010", 128},       {"010111", 192},      {"0110111", 256},     {"00110110", 320},    {"00110111", 384},
    {"01100100", 448},    {"01100101", 512},    {"01101000", 576},    {"01100111", 640},    {"011001100", 704},
    {"011001101", 768},   {"011010010", 832},   {"011010011", 896},   {"011010100", 960},   {"011010101", 1024},
    {"011010110", 1088},  {"011010111", 1152},  {"011011000", 1216},  {"011011001", 1280},  {"011011010", 1344},
    {"011011011", 1408},  {"010011000", 1472},  {"010011001", 1536},  {"010011010", 1600},  {"011000", 1664},
    {"010011011", 1728},
};

// Covers the same 91 runs as the white table. The longest codes here have 13 bits, which is why
// all tables align to 13.
constexpr CodeText k_blackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// The extended make-up codes of both colours, and EOL.
constexpr CodeText k_sharedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560}, {"000000000001", -1},
};

// 64 terminating codes, 27 make-up codes and the 14 shared entries.
constexpr std::size_t k_tableSize = 105;

// Merges one colour's codes with the shared ones and sorts them by aligned code. It runs at
// compile time, so a wrong number of codes or a clash between them stops the build.
template <std::size_t N>
constexpr std::array<RunCode, k_tableSize> buildTable(const CodeText (&own)[N])
{
    static_assert(N + std::size(k_sharedCodes) == k_tableSize);
    std::array<RunCode, k_tableSize> t{};
    std::size_t n = 0;
    const auto add = [&](const CodeText& c) {
        std::uint16_t code = 0;
        std::uint8_t length = 0;
        // Reads the text as a binary number and counts its digits: 0111 gives code 7 and length 4,
        // stored as 7 << 9 = 3584.
        for (const char* p = c.bits; *p != 0; ++p, ++length)
            code = static_cast<std::uint16_t>(code << 1 | (*p == '1' ? 1 : 0));
        t[n++] = RunCode{static_cast<std::uint16_t>(code << (13 - length)), length, c.run};
    };
    for (const CodeText& c : own)
        add(c);
    for (const CodeText& c : k_sharedCodes)
        add(c);
    // readCode's binary search and the prefixFree check both depend on this order.
    std::sort(t.begin(), t.end(), [](const RunCode& a, const RunCode& b) { return a.code < b.code; });
    return t;
}

constexpr std::array<RunCode, k_tableSize> k_white = buildTable(k_whiteCodes);
constexpr std::array<RunCode, k_tableSize> k_black = buildTable(k_blackCodes);

// A prefix code sorted by left-aligned code: no code may begin another.
constexpr bool prefixFree(const std::array<RunCode, k_tableSize>& t)
{
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        // A code of length n covers the 2^(13 - n) values that begin with it. The black code 10
        // covers 4096 to 6143 and 11 starts at 6144, so they just touch. In a sorted table,
        // comparing neighbours is enough to find any overlap.
        const unsigned span = 1u << (13 - t[i].length);
        if (t[i].code + span > t[i + 1].code)
            return false;
    }
    return true;
}
static_assert(prefixFree(k_white) && prefixFree(k_black));

// ---- Bit reader ----

struct BitReader {
    const std::uint8_t* data;
    std::size_t bits;       // bits of data
    // May move beyond bits, since read does not stop at the end. peek and ended both allow for
    // that.
    std::size_t position;   // in bits

    // The next n (<= 25) bits, most significant first; past the end every
    // bit reads as 1.
    std::uint32_t peek(int n) const
    {
        std::uint32_t v = 0;
        std::size_t p = position;
        int left = n;
        // Whole bytes while aligned and inside the data.
        while (left > 0) {
            if (p >= bits) {
                // Fills all the missing low bits with ones at once, without touching data. Callers
                // can therefore peek a full code near the end without checking the length first.
                v = (v << left) | ((1u << left) - 1);
                break;
            }
            const std::size_t byte = p >> 3;
            const int offset = static_cast<int>(p & 7);
            const int avail = 8 - offset;
            const int take = avail < left ? avail : left;
            // Each pass takes what it needs from the rest of the current byte. At bit 2 with 3
            // bits wanted, 6 are available, so the byte is shifted right by 3 and masked with 7.
            // Wanting 13 bits at bit 3 takes 5 bits here and 8 from the next byte.
            const std::uint32_t chunk = (static_cast<std::uint32_t>(data[byte]) >> (avail - take)) & ((1u << take) - 1);
            v = (v << take) | chunk;
            p += static_cast<std::size_t>(take);
            left -= take;
        }
        return v;
    }
    std::uint32_t read(int n)
    {
        const std::uint32_t v = peek(n);
        position += static_cast<std::size_t>(n);
        return v;
    }
    bool ended() const { return position >= bits; }
};

// ---- Decoding ----

enum : int { Code_eol = -1, Code_bad = -2 };

// One run-length code: its run, Code_eol (consumed, fill zeros included)
// or Code_bad (nothing consumed).
int readCode(BitReader* r, const std::array<RunCode, k_tableSize>& table)
{
    // 13 bits hold the longest code. An EOL is eleven zeros and a 1, so it can show up in three
    // ways: as the table entry when it starts right here, as the value 1 when one fill zero
    // precedes it, and as 0 when there are more.
    const std::uint32_t v = r->peek(13);
    if (v == 1) {
        r->position += 13;
        return Code_eol;
    }
    if (v == 0) {
        // Fill zeros before an EOL: on to the first 1 (past the end all
        // bits are 1, so this ends).
        while (r->read(1) == 0) {
        }
        return Code_eol;
    }
    // Finds the last entry whose code is not above v. White data 1000 011000000 gives v = 4288;
    // the next entry up is 10010, at 4608, so the one before it is 1000 at 4096, a run of 3.
    const auto it = std::upper_bound(table.begin(), table.end(), v,
                                     [](std::uint32_t value, const RunCode& c) { return value < c.code; });
    if (it == table.begin())
        return Code_bad;
    const RunCode& c = *(it - 1);
    // A value that only the nearest lower code precedes is no code at all.
    if ((v >> (13 - c.length)) != (static_cast<std::uint32_t>(c.code) >> (13 - c.length)))
        return Code_bad;
    // Only the code's own bits are consumed; the rest of the 13 peeked belong to the next code.
    r->position += c.length;
    return c.run;
}

// The state of one Fax_decode call, which owns both row buffers of width bytes and swaps them
// after each row.
struct Decoder {
    const FaxParams* params;
    BitReader reader;
    std::int32_t width;
    std::uint8_t* line;       // current row: 1 white, 0 black
    std::uint8_t* reference;  // the row above
};

// A run of one colour: make-up codes up to the first terminating code.
// false marks the row damaged (an EOL is given back to the reader).
bool readRun(Decoder* d, bool black, std::int32_t* run)
{
    // A run of 200 white pixels is coded as 192 (010111) and then 8 (10011): the 8 is below 64 and
    // ends the run. A run of exactly 64 still needs a terminating 0 after its make-up code.
    std::int32_t total = 0;
    for (;;) {
        // Remembered so that an EOL met inside a row can be given back: seekEol then finds that
        // same EOL and resumes at the row after it, instead of losing a further row.
        const std::size_t before = d->reader.position;
        const int c = readCode(&d->reader, black ? k_black : k_white);
        if (c == Code_eol) {
            d->reader.position = before;
            return false;
        }
        if (c == Code_bad)
            return false;
        total += c;
        // Checked after each code, so a long chain of make-up codes stops as soon as it exceeds
        // the row.
        if (total > d->width)
            return false;
        if (c < 64) {
            *run = total;
            return true;
        }
    }
}

// Empty runs write nothing. There is no check against the width here: callers make sure that to
// lies within the row first.
void fill(std::uint8_t* line, std::int32_t from, std::int32_t to, bool black)
{
    if (to > from)
        std::memset(line + from, black ? 0 : 1, static_cast<std::size_t>(to - from));
}

// Colours alternate starting with white, so a row that begins black starts with a white run of 0.
// The runs must end exactly at the width: for 8 pixels, 1000 0011 is 3 white and 5 black.
bool decode1D(Decoder* d)
{
    std::int32_t a0 = 0;
    bool black = false;
    while (a0 < d->width) {
        std::int32_t run = 0;
        if (!readRun(d, black, &run) || a0 + run > d->width)
            return false;
        fill(d->line, a0, a0 + run, black);
        a0 += run;
        black = !black;
    }
    return true;
}

// The first changing element of the reference line right of a0 (strictly,
// or from 0 when a0 is before the row) whose colour is the given one.
std::int32_t findB1(const Decoder* d, std::int32_t a0, bool black)
{
    const std::uint8_t* ref = d->reference;
    // With a reference row of 1 1 0 0 1, an a0 of -1 and black wanted gives 2; an a0 of 2 and
    // white wanted gives 4. With no such change left, the result is the width.
    const std::uint8_t want = black ? 0 : 1;
    for (std::int32_t p = a0 < 0 ? 0 : a0 + 1; p < d->width; ++p) {
        // The pixel before the row counts as white, so a black first pixel is a change at 0. It
        // can be found only while a0 is -1.
        const std::uint8_t before = p == 0 ? 1 : ref[p - 1];
        if (ref[p] != before && ref[p] == want)
            return p;
    }
    return d->width;
}

// Given b1 this finds b2, the next change of either colour. When from is already the width, the
// loop does not run and the width is returned.
std::int32_t nextChange(const Decoder* d, std::int32_t from)
{
    const std::uint8_t* ref = d->reference;
    for (std::int32_t p = from + 1; p < d->width; ++p) {
        if (ref[p] != ref[p - 1])
            return p;
    }
    return d->width;
}

// Two-dimensional mode codes.
enum Mode { Mode_pass, Mode_horizontal, Mode_vertical, Mode_extension, Mode_eol, Mode_bad };

Mode readMode(BitReader* r, int* offset)
{
    // Twelve bits hold the longest entry, the EOL. On Mode_bad nothing is consumed and offset is
    // left as it was.
    const std::uint32_t v = r->peek(12);
    struct Entry {
        std::uint32_t bits;
        int length;
        Mode mode;
        int offset;
    };
    // No code begins another, so the order does not affect which entry matches. The last field is
    // the distance of a1 from b1, positive to the right: bits 010 mean one pixel to its left.
    static constexpr Entry k_modes[] = {
        {0b1, 1, Mode_vertical, 0},        {0b011, 3, Mode_vertical, 1},     {0b010, 3, Mode_vertical, -1},
        {0b001, 3, Mode_horizontal, 0},    {0b0001, 4, Mode_pass, 0},        {0b000011, 6, Mode_vertical, 2},
        {0b000010, 6, Mode_vertical, -2},  {0b0000011, 7, Mode_vertical, 3}, {0b0000010, 7, Mode_vertical, -3},
        {0b0000001, 7, Mode_extension, 0}, {0b000000000001, 12, Mode_eol, 0},
    };
    for (const Entry& e : k_modes) {
        if ((v >> (12 - e.length)) == e.bits) {
            r->position += static_cast<std::size_t>(e.length);
            *offset = e.offset;
            return e.mode;
        }
    }
    return Mode_bad;
}

// The uncompressed mode of an extension code, from a0. false: damaged.
bool uncompressed(Decoder* d, std::int32_t* a0, bool* black)
{
    // readMode has already consumed the seven bits of the extension code. The three bits after it
    // name the extension, and 111 is the one handled here.
    if (d->reader.read(3) != 7)
        return false;
    // At the start of a row a0 is -1, but pixels are written from 0.
    std::int32_t at = *a0 < 0 ? 0 : *a0;
    for (;;) {
        int k = 0;
        // Counts the zeros before the next 1. Fewer than 5 give k + 1 pixels, 5 give five pixels,
        // and 6 or more give k - 6 pixels and leave the mode, so 9 zeros write 3 pixels. Past the
        // end each read is a 1, giving one pixel per pass until the width check ends the loop.
        while (d->reader.read(1) == 0) {
            if (++k > 16)
                return false;
        }
        if (k < 5) {
            if (at + k + 1 > d->width)
                return false;
            fill(d->line, at, at + k, *black);
            fill(d->line, at + k, at + k + 1, !*black);
            at += k + 1;
        } else if (k == 5) {
            if (at + 5 > d->width)
                return false;
            fill(d->line, at, at + 5, *black);
            at += 5;
        } else {
            if (at + k - 6 > d->width)
                return false;
            fill(d->line, at, at + k - 6, *black);
            at += k - 6;
            *black = d->reader.read(1) == 1;
            *a0 = at;
            return true;
        }
    }
}

// Returns 0 for a good row, 1 for a damaged one, 9731 for a bad mode code.
ErrorNumber decode2D(Decoder* d, bool* damaged)
{
    *damaged = false;
    // The row starts from an imaginary white pixel before column 0, which lets findB1 return a
    // change at column 0 itself.
    std::int32_t a0 = -1;
    bool black = false;
    while (a0 < d->width) {
        int offset = 0;
        const std::size_t before = d->reader.position;
        const Mode mode = readMode(&d->reader, &offset);
        const std::int32_t start = a0 < 0 ? 0 : a0;
        switch (mode) {
        case Mode_bad:
            // Unlike a damaged row, an unknown mode code fails the whole decode, even where
            // damaged rows are tolerated.
            return Err_faxBadData;
        case Mode_eol:
            // The EOL is given back so that seekEol can find it and resume at the next row.
            d->reader.position = before;
            *damaged = true;
            return Err_none;
        case Mode_pass: {
            // Pass mode runs on below a whole run of the reference and keeps the colour. If the
            // reference is black from 3 to 5, then b1 is 3 and b2 is 6, so a white run continues
            // to column 6 and is still white there.
            const std::int32_t b2 = nextChange(d, findB1(d, a0, !black));
            fill(d->line, start, b2, black);
            a0 = b2;
            break;
        }
        case Mode_horizontal: {
            std::int32_t run1 = 0, run2 = 0;
            // Two runs, first in the current colour and then in the opposite one, so the colour is
            // the same afterwards and black is not flipped.
            if (!readRun(d, black, &run1) || !readRun(d, !black, &run2) || start + run1 + run2 > d->width) {
                *damaged = true;
                return Err_none;
            }
            fill(d->line, start, start + run1, black);
            fill(d->line, start + run1, start + run1 + run2, !black);
            a0 = start + run1 + run2;
            break;
        }
        case Mode_vertical: {
            // The run ends near the reference's next change to the opposite colour. With b1 at 3
            // and an offset of -1, columns up to 1 keep the current colour and column 2 starts the
            // other.
            const std::int32_t a1 = findB1(d, a0, !black) + offset;
            // An offset can move a1 beyond the row or back before the pixels already written;
            // either marks the row as damaged before fill is called.
            if (a1 > d->width || a1 < start) {
                *damaged = true;
                return Err_none;
            }
            fill(d->line, start, a1, black);
            a0 = a1;
            black = !black;
            break;
        }
        case Mode_extension:
            if (!uncompressed(d, &a0, &black)) {
                *damaged = true;
                return Err_none;
            }
            break;
        }
    }
    return Err_none;
}

// An EOL (after any fill zeros) at the reader's position: consumed when
// there, else the position is left.
bool takeEol(BitReader* r)
{
    const std::size_t before = r->position;
    int zeros = 0;
    // Counts zeros up to the first 1 or the end of the data. More than eleven is fill before the
    // EOL. Fewer means ordinary row data that happens to begin with zeros, so the position is
    // restored and the row is decoded from there.
    while (!r->ended() && r->peek(1) == 0) {
        r->position++;
        zeros++;
    }
    if (zeros >= 11 && !r->ended()) {
        r->position++;
        return true;
    }
    r->position = before;
    return false;
}

// Searches bit by bit for the next EOL and consumes it; false at the end.
bool seekEol(BitReader* r)
{
    // Moves one bit at a time because an EOL need not start on a byte boundary.
    while (!r->ended()) {
        if (r->peek(12) == 1) {
            r->position += 12;
            return true;
        }
        r->position++;
    }
    return false;
}

}  // namespace

// Decodes rows from the top and hands each to rowFn, counting in decoded those it accepted. A
// negative k means all rows are two-dimensional, 0 means none are, and a positive k has a tag bit
// before each row. The line passed to rowFn is reused two rows later, so rowFn must copy what it
// wants to keep.
ErrorNumber Fax_decode(const FaxParams* params, const std::uint8_t* data, std::size_t length, FaxRowFn rowFn,
                       void* rowData, std::int32_t* decoded)
{
    *decoded = 0;
    if (params->rows <= 0)
        return Err_faxNoHeight;
    // The limit on length keeps the bit count, length * 8, from overflowing.
    if (params->columns <= 0 || length > (SIZE_MAX >> 4))
        return Err_faxBadData;
    Decoder d{params, BitReader{data, length * 8, 0}, params->columns, nullptr, nullptr};
    d.line = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(d.width)));
    d.reference = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(d.width)));
    if (d.line == nullptr || d.reference == nullptr) {
        Heap_free(d.line);
        Heap_free(d.reference);
        return Err_outOfMemory;
    }
    // The first row has no row above it, so its reference is an all white one.
    std::memset(d.reference, 1, static_cast<std::size_t>(d.width));
    ErrorNumber err = Err_none;
    const std::int32_t k = params->k;
    (void)takeEol(&d.reader);
    std::int32_t damagedCount = 0;
    bool previousDamaged = false;
    for (std::int32_t row = 0; row < params->rows; ++row) {
        // Data that ended before this row holds no more rows: the rows a
        // short image leaves out stay white rather than being decoded from
        // the ones that reading past the end gives, row after row.
        if (d.reader.ended())
            break;
        // With a positive k, a tag bit of 1 means a one-dimensional row and 0 a two-dimensional
        // one. The first row must be one-dimensional, as it has no decoded row to refer to.
        bool twoD = k < 0;
        if (k > 0)
            twoD = d.reader.read(1) == 0;
        if (twoD && row == 0 && k > 0) {
            err = Err_faxBadData;
            break;
        }
        bool damaged = false;
        if (twoD) {
            err = decode2D(&d, &damaged);
            if (err != Err_none)
                break;
        } else {
            damaged = !decode1D(&d);
        }
        bool eol = false;
        if (damaged) {
            ++damagedCount;
            // Damage is tolerated only where decoding can pick up again: rows must end in EOLs and
            // k must not be negative. A limit of 3 lets two damaged rows through and fails on the
            // third.
            if (params->damagedRowsBeforeError <= 0 || !params->endOfLine || k < 0 ||
                damagedCount >= params->damagedRowsBeforeError) {
                err = Err_faxBadData;
                break;
            }
            // The half decoded row is replaced by a copy of the row above. At the top, or directly
            // after another damaged row, it becomes white instead, so one row is not repeated down
            // a damaged stretch.
            if (row > 0 && !previousDamaged)
                std::memcpy(d.line, d.reference, static_cast<std::size_t>(d.width));
            else
                std::memset(d.line, 1, static_cast<std::size_t>(d.width));
            eol = seekEol(&d.reader);
        } else {
            eol = takeEol(&d.reader);
            // When the parameters promise EOLs, a good row without one after it fails the decode.
            if (params->endOfLine && !eol) {
                err = Err_faxBadData;
                break;
            }
        }
        previousDamaged = damaged;
        bool endOfData = false;
        if (params->endOfBlock && eol) {
            // Where the next row starts if the EOL just read turns out not to begin an
            // end-of-block marker.
            const std::size_t afterFirst = d.reader.position;
            if (k < 0) {
                // Two-dimensional data ends with two EOLs in a row. The first was taken above, so
                // one more settles it.
                endOfData = takeEol(&d.reader);
            } else {
                // For the other modes the marker is six EOLs: the one already taken and five more.
                // With a positive k, each carries a tag bit of 1, which is stepped over before the
                // next EOL. A tag of 0 announces a two-dimensional row, so the search stops there.
                int found = 0;
                while (found < 5) {
                    if (k > 0 && d.reader.peek(1) != 1)
                        break;
                    const std::size_t at = d.reader.position;
                    if (k > 0)
                        d.reader.position++;
                    if (!takeEol(&d.reader)) {
                        d.reader.position = at;
                        break;
                    }
                    ++found;
                }
                endOfData = found == 5;
            }
            // The EOLs and tag bits read while looking are put back, so that the next row reads
            // its own tag bit.
            if (!endOfData)
                d.reader.position = afterFirst;
        }
        // Rounds up to the next byte boundary: bit 13 becomes 16, and 16 stays.
        if (params->encodedByteAlign)
            d.reader.position = (d.reader.position + 7) & ~std::size_t{7};
        // The row goes out before endOfData is acted on, because the marker follows a complete
        // row.
        err = rowFn(rowData, row, d.line);
        if (err != Err_none)
            break;
        ++*decoded;
        // The finished row becomes the reference of the next one, and the old reference is
        // overwritten. Replacement rows for damaged ones become references too.
        std::swap(d.line, d.reference);
        if (endOfData)
            break;
    }
    Heap_free(d.line);
    Heap_free(d.reference);
    return err;
}

namespace {

// ---- The image decoder ----

struct FaxSink {
    EngineContext* ctx;
    ImageObject* image;
    bool imageMask;
    int bytesPerPixel;
    // For an image mask, this and whiteValue are mask bytes from 0 to 255; otherwise they are
    // pixels in the native format.
    std::uint32_t blackValue;
    std::uint32_t whiteValue;
    // The single colour painted through an image mask; unused for other images.
    std::uint32_t fillValue;
    std::int32_t width;
    GfxBitmap* colour;
    GfxBitmap* mask;
    // The image row held by the window's first row. windowRows is how many rows the window offers
    // and windowUsed how many are written; when the two are equal, a new window is needed.
    std::int32_t windowFirst;
    std::int32_t windowRows;
    std::int32_t windowUsed;
};

struct FaxSetup {
    FaxParams params;
    bool imageMask;
    bool blackIs1;
};

ErrorNumber readParams(ImageInfoFn info, void* holder, FaxSetup* s)
{
    // The values for parameters the image does not give, among them a width of 1728 columns. The
    // height starts at 0, so an image that gives none is refused below.
    s->params = FaxParams{0, false, false, true, 0, 1728, 0};
    s->imageMask = false;
    s->blackIs1 = false;
    std::int32_t v = 0;
    bool present = false;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_k, &v, &present));
    if (present)
        s->params.k = v;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_endOfLine, &v, &present));
    if (present)
        s->params.endOfLine = v != 0;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_encodedByteAlign, &v, &present));
    if (present)
        s->params.encodedByteAlign = v != 0;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_endOfBlock, &v, &present));
    if (present)
        s->params.endOfBlock = v != 0;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_blackIs1, &v, &present));
    if (present)
        s->blackIs1 = v != 0;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_damagedRows, &v, &present));
    if (present)
        s->params.damagedRowsBeforeError = v;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_width, &v, &present));
    if (present)
        s->params.columns = v;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_height, &v, &present));
    if (present)
        s->params.rows = v;
    ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_imageMask, &v, &present));
    if (present)
        s->imageMask = v != 0;
    if (s->params.rows <= 0)
        return Err_faxNoHeight;
    // The product is taken in 64 bits: 100000 by 100000 pixels would overflow 32 bits and could
    // slip under the limit.
    if (s->params.columns <= 0 ||
        static_cast<std::int64_t>(s->params.columns) * static_cast<std::int64_t>(s->params.rows) >
            GfxBitmap_maxPixels)
        return Err_faxBadData;
    return Err_none;
}

ErrorNumber faxSniff(int* score, ImageInfoFn info, void* holder, const std::uint8_t*, std::size_t,
                     std::uint32_t flags)
{
    *score = 0;
    // The choice rests on the image's parameters and not on the data. Without the callback, or
    // when no decode is requested, the score stays 0.
    if ((flags & ImageRequest_decode) == 0 || info == nullptr)
        return Err_none;
    bool yes = false;
    ERR_TRY(PdfImageParam_test(info, holder, PdfImageParam_isFax, &yes));
    *score = yes ? 100 : 0;
    return Err_none;
}

// The size comes from the parameters alone, so the stream is not read.
ErrorNumber faxReadHeader(EngineContext*, Stream*, ImageObject* image, ImageInfoFn info, void* holder)
{
    FaxSetup s{};
    ERR_TRY(readParams(info, holder, &s));
    return ImageDecodeSink_setInfo(image, s.params.columns, s.params.rows, 72, 1, 1, nullptr);
}

// Hands the written rows to the image and reports the area they cover. Resetting both counts makes
// writeRow ask for a new window, and makes a second call in a row do nothing.
ErrorNumber commitWindow(FaxSink* s)
{
    if (s->windowUsed == 0)
        return Err_none;
    (void)ImageDecodeSink_commitRows(s->image, s->colour, s->mask);
    const ErrorNumber e = ImageDecodeSink_updated(s->image, 0, s->windowFirst, s->width, s->windowUsed);
    s->windowFirst += s->windowUsed;
    s->windowRows = s->windowUsed = 0;
    return e;
}

ErrorNumber writeRow(void* data, std::int32_t row, const std::uint8_t* line)
{
    auto* s = static_cast<FaxSink*>(data);
    // Checked once per row, so a stop request ends a long decode early: the error goes back
    // through Fax_decode.
    ERR_TRY(PalThread_stopRequested(s->ctx));
    // Also true for the first row, when both counts are 0; commitWindow then has nothing to
    // commit.
    if (s->windowRows == s->windowUsed) {
        ERR_TRY(commitWindow(s));
        std::int32_t count = 0;
        ERR_TRY(ImageDecodeSink_getRows(s->image, &s->colour, s->imageMask ? &s->mask : nullptr, row, &count));
        if (s->colour == nullptr || count <= 0 || (s->imageMask && s->mask == nullptr))
            return Err_imageNoBitmap;
        s->windowFirst = row;
        s->windowRows = count;
    }
    // A row inside the window, not in the image: with windowFirst at 64, image row 70 goes to row
    // 6. The check below compares it with the real bitmap heights as well, whatever count getRows
    // reported.
    const std::int32_t dest = s->windowUsed;
    if (dest >= s->colour->height || (s->mask != nullptr && dest >= s->mask->height))
        return Err_imageNoBitmap;
    std::uint8_t* out = s->colour->pixels + static_cast<std::size_t>(dest) * s->colour->stride;
    const std::int32_t w = s->width;
    // An image mask writes the decoded row to the mask and one solid colour to the bitmap, so the
    // shape comes from the mask alone.
    if (s->imageMask) {
        std::uint8_t* m = s->mask->pixels + static_cast<std::size_t>(dest) * s->mask->stride;
        for (std::int32_t x = 0; x < w; ++x)
            m[x] = static_cast<std::uint8_t>(line[x] != 0 ? s->whiteValue : s->blackValue);
        if (s->bytesPerPixel == 2) {
            auto* p = reinterpret_cast<std::uint16_t*>(out);
            std::fill(p, p + w, static_cast<std::uint16_t>(s->fillValue));
        } else {
            auto* p = reinterpret_cast<std::uint32_t*>(out);
            std::fill(p, p + w, s->fillValue);
        }
    } else if (s->bytesPerPixel == 2) {
        auto* p = reinterpret_cast<std::uint16_t*>(out);
        const auto b = static_cast<std::uint16_t>(s->blackValue), wh = static_cast<std::uint16_t>(s->whiteValue);
        for (std::int32_t x = 0; x < w; ++x)
            p[x] = line[x] != 0 ? wh : b;
    } else {
        auto* p = reinterpret_cast<std::uint32_t*>(out);
        for (std::int32_t x = 0; x < w; ++x)
            p[x] = line[x] != 0 ? s->whiteValue : s->blackValue;
    }
    ++s->windowUsed;
    return Err_none;
}

// The coded data, read whole (bounded like any PDF stream's data).
ErrorNumber readAll(Stream* stream, std::uint8_t** out, std::size_t* length)
{
    // 268435456 bytes. More data than this is refused as bad rather than decoded in part.
    constexpr std::size_t k_max = 256u << 20;
    std::size_t capacity = 0, used = 0;
    std::uint8_t* buffer = nullptr;
    for (;;) {
        // Returns how many bytes are ready at the cursor. Both the end of the data and a failure
        // end the loop; Stream_takeError below tells them apart.
        const std::ptrdiff_t have = Stream_refill(stream, 0);
        if (have <= 0)
            break;
        const auto n = static_cast<std::size_t>(have);
        if (used + n > k_max) {
            Heap_free(buffer);
            return Err_faxBadData;
        }
        if (used + n > capacity) {
            // Capacity doubles from 4096 until the new bytes fit, so a first piece of 5000 bytes
            // allocates 8192.
            std::size_t grown = capacity == 0 ? 4096 : capacity * 2;
            while (grown < used + n)
                grown *= 2;
            auto* bigger = static_cast<std::uint8_t*>(Heap_alloc(grown));
            if (bigger == nullptr) {
                Heap_free(buffer);
                return Err_outOfMemory;
            }
            if (used != 0)
                std::memcpy(bigger, buffer, used);
            Heap_free(buffer);
            buffer = bigger;
            capacity = grown;
        }
        std::memcpy(buffer + used, stream->cursor, n);
        // Marks the bytes as used, so that the next refill moves on to new data.
        stream->cursor += n;
        used += n;
    }
    const ErrorNumber e = Stream_takeError(stream);
    if (e != Err_none) {
        Heap_free(buffer);
        return e;
    }
    *out = buffer;
    *length = used;
    return Err_none;
}

// Reads the parameters, works out the two output values, and then loads the data and lets
// Fax_decode pass each row to writeRow. The output values must be final before the first row
// arrives, since writeRow copies them directly into the bitmaps.
ErrorNumber faxDecode(EngineContext* ctx, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    ImageInfoFn info = block->info;
    void* holder = block->infoData;
    FaxSetup setup{};
    ERR_TRY(readParams(info, holder, &setup));
    ERR_TRY(ImageDecodeSink_setInfo(image, setup.params.columns, setup.params.rows, 72, 1, 1, nullptr));
    const PixelFormat format = PixelFormat_native(block->colourFormat);
    const PixelColourConverter toPixel = PixelFormat_colourConverter(format);
    const int bytesPerPixel = PixelFormat_bytesPerPixel(format);
    // writeRow stores pixels as 16 or 32 bit integers, so other sizes are refused here.
    if (toPixel == nullptr || (bytesPerPixel != 2 && bytesPerPixel != 4))
        return Err_gfxBadFormat;
    FaxSink sink{};
    sink.ctx = ctx;
    sink.image = image;
    sink.imageMask = setup.imageMask;
    sink.bytesPerPixel = bytesPerPixel;
    sink.width = setup.params.columns;
    if (setup.imageMask) {
        // By default black pixels of a mask paint and white ones do not. A Decode array replaces
        // both values below: [0 1] gives the same result and [1 0] swaps them.
        sink.blackValue = 255;
        sink.whiteValue = 0;
        std::uint32_t size = 0;
        ERR_TRY(PdfImageParam_size(info, holder, PdfImageParam_decode, &size));
        // Accepts room for two floats but not three, to match the array they are read into.
        if (size != PdfImageParam_absent && size >= 8 && size < 12) {
            float decode[2] = {0, 1};
            ERR_TRY(info(holder, PdfImageParam_decode, decode, &size));
            const auto scaled = [](float v) {
                // Clamped before the cast, which drops the fraction: 0.5 becomes 127.
                const float s = 255.0f * v;
                return static_cast<std::uint32_t>(s <= 0.0f ? 0.0f : s >= 255.0f ? 255.0f : s);
            };
            sink.blackValue = scaled(decode[1]);
            sink.whiteValue = scaled(decode[0]);
        }
        std::int32_t fill = 0;
        bool present = false;
        ERR_TRY(PdfImageParam_int(info, holder, PdfImageParam_fillColour, &fill, &present));
        sink.fillValue = toPixel((static_cast<std::uint32_t>(fill) & 0xFFFFFFu) | 0xFF000000u);
    } else {
        GfxColour black = GfxColour_make(0, 0, 0), white = GfxColour_make(255, 255, 255);
        std::uint32_t size = 0;
        ERR_TRY(PdfImageParam_size(info, holder, PdfImageParam_decodeColours, &size));
        // Exactly two 32 bit colours, for black and then white. Any other size keeps plain black
        // and white.
        if (size == 8) {
            std::uint32_t ends[2] = {0, 0};
            ERR_TRY(info(holder, PdfImageParam_decodeColours, ends, &size));
            black = (ends[0] & 0xFFFFFFu) | 0xFF000000u;
            white = (ends[1] & 0xFFFFFFu) | 0xFF000000u;
        }
        sink.blackValue = toPixel(black);
        sink.whiteValue = toPixel(white);
    }
    // Done last, so it applies on top of any Decode values, for masks and ordinary images alike.
    // The decoder's own rows keep 1 for white in either case.
    if (setup.blackIs1)
        std::swap(sink.blackValue, sink.whiteValue);
    ERR_TRY(ImageDecodeSink_begin(image, format, block->maskFormat, setup.imageMask ? 1 : 0, 0));
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    // An empty stream gives a length of 0, and Fax_decode then returns no rows and no error.
    ErrorNumber err = readAll(stream, &data, &length);
    std::int32_t rows = 0;
    if (err == Err_none)
        err = Fax_decode(&setup.params, data, length, writeRow, &sink, &rows);
    Heap_free(data);
    // Rows already written stay in the image.
    const ErrorNumber committed = commitWindow(&sink);
    // A decode error takes precedence over one from committing the last window.
    if (err == Err_none)
        err = committed;
    // An ordinary image is finished even after a decode error, with the rows that were written. A
    // stopped decode is not.
    if (!setup.imageMask && err != Err_stopped)
        ImageDecodeSink_finish(image);
    return err;
}

std::int32_t faxFormatId()
{
    return FaxDecoder_formatId;
}

}  // namespace

ImageDecoder* FaxDecoder_create()
{
    // Zeroed memory, so entries not assigned below stay null. The result is null when memory runs
    // out.
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    d->init = [](EngineContext*) -> ErrorNumber { return Err_none; };
    d->final = [] {};
    d->sniff = faxSniff;
    d->readHeader = faxReadHeader;
    d->decode = faxDecode;
    d->formatId = faxFormatId;
    return d;
}
