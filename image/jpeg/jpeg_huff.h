// The JPEG bit reader and Huffman decoding tables, shared by the sequential and progressive decoders.
#pragma once

#include "image/jpeg/jpeg_internal.h"

struct JpegDerivedTable {
    std::int32_t maxCode[18];   // [l] largest code of length l, -1 if none; [17] a sentinel
    std::int32_t valOffset[17]; // [l] index of the first symbol of length l minus its code
    JpegHuffTable* table;
    std::uint8_t lookNbits[256]; // length of the code the next 8 bits start with, 0 if longer
    std::uint8_t lookSym[256];
    // Code and value bits resolved together: for a code of length l followed by its s value bits,
    // l + s <= 9, the entry for the next 9 bits holds l + s (bits 0-4), the run (bits 8-11), a flag
    // for size 0 (bit 12) and the sign-extended value (bits 16-31); 0 when the next 9 bits do not
    // hold a whole code and its value.
    std::int32_t fast[512];
};

constexpr int JpegBits_fastBits = 9;

// The working copy of the bit reader inside one decoding call. The buffer keeps its bits
// in the low `bits` bits, most significant first, and is refilled to at least 57 bits.
struct JpegBitState {
    JpegDecompressor* d;
    const std::uint8_t* next;
    std::size_t left;
    std::uint64_t buf;
    int bits;
    int* insufficient;
};

constexpr int JpegBits_fillTarget = 57;

// Builds (or rebuilds in place) the decoding table of Huffman table `number`; errors 50 and 8.
void JpegHuff_makeDerivedTable(JpegDecompressor* d, int isDc, int number, JpegDerivedTable** slot);
// Refills to at least 57 bits; at a marker, pads with zeros when fewer than nbits are held.
void JpegBits_fill(JpegBitState* bs, int nbits);
int JpegBits_nextByteSlow(JpegBitState* bs);
int JpegBits_decodeSlow(JpegBitState* bs, const JpegDerivedTable* t, int minLength);

inline void JpegBits_load(JpegBitState* bs, JpegDecompressor* d, std::uint64_t buf, int bits, int* insufficient)
{
    bs->d = d;
    bs->next = d->src->nextInputByte;
    bs->left = d->src->bytesInBuffer;
    bs->buf = buf;
    bs->bits = bits;
    bs->insufficient = insufficient;
}

inline void JpegBits_store(JpegBitState* bs, std::uint64_t* buf, int* bits)
{
    bs->d->src->nextInputByte = bs->next;
    bs->d->src->bytesInBuffer = bs->left;
    *buf = bs->buf;
    *bits = bs->bits;
}

inline int JpegBits_nextByte(JpegBitState* bs)
{
    if (bs->left == 0)
        return JpegBits_nextByteSlow(bs);
    bs->left--;
    return *bs->next++;
}

inline unsigned JpegBits_peek(const JpegBitState* bs, int n)
{
    return static_cast<unsigned>(bs->buf >> (bs->bits - n)) & ((1u << n) - 1);
}

// Takes n (1..16) bits; the caller made sure they are held.
inline unsigned JpegBits_get(JpegBitState* bs, int n)
{
    unsigned v = JpegBits_peek(bs, n);
    bs->bits -= n;
    return v;
}

inline int JpegBits_decode(JpegBitState* bs, const JpegDerivedTable* t)
{
    if (bs->bits < 8) {
        JpegBits_fill(bs, 0);
        if (bs->bits < 8)
            return JpegBits_decodeSlow(bs, t, 1);
    }
    unsigned look = JpegBits_peek(bs, 8);
    int n = t->lookNbits[look];
    if (n) {
        bs->bits -= n;
        return t->lookSym[look];
    }
    return JpegBits_decodeSlow(bs, t, 9);
}
