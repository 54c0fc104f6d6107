// MD5 message digest of RFC 1321.
#include "runtime/md5.h"

#include <cstring>

namespace {

// Hashes a byte stream in 64-byte blocks. Md5_init comes first, Md5_update may be called
// repeatedly with pieces of any length, and Md5_final pads, writes the digest and wipes the
// context. The context carries the four state words, the total bit count and the bytes of an
// unfinished block; how many of those are valid is derived from the count. Each full block goes
// through Md5_transform, which runs 64 steps unrolled by template recursion.
inline std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// Assembles the word from bytes, so neither host byte order nor alignment matters. Each byte is
// widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow int.
inline std::uint32_t load32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Sines table of RFC 1321: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t k_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// One row per round; the four shifts repeat through its 16 steps, chosen by the low two bits of
// the step.
constexpr int k_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One step of round R (0-3) over message word x[G], shifted by S: the round's
// function picks the bits, then the sum is rotated and added to b. Every
// step's word index and shift are constants, so the 64 steps unroll into
// straight-line code with the state in registers.
template <int R>
inline std::uint32_t roundFunction(std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // Where a bit of b is 1 the two d terms cancel and leave c; where it is 0 the result is d.
    if constexpr (R == 0)
        return d ^ (b & (c ^ d));  // (b & c) | (~b & d)
    else if constexpr (R == 1)
        return c ^ (d & (b ^ c));  // (d & b) | (~d & c)
    else if constexpr (R == 2)
        return b ^ c ^ d;
    else
        return c ^ (b | ~d);
}

template <int Step>
inline void md5Steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                     const std::uint32_t x[16])
{
    if constexpr (Step < 64) {
        // Each round visits all 16 words in its own order. Step 17 is in round 1 and takes word (5
        // * 17 + 1) & 15 = 6 with shift k_shift[1][1] = 9.
        constexpr int round = Step >> 4;
        constexpr int word = round == 0   ? Step
                             : round == 1 ? (5 * Step + 1) & 15
                             : round == 2 ? (3 * Step + 5) & 15
                                          : (7 * Step) & 15;
        std::uint32_t next =
            b + rotl(a + roundFunction<round>(b, c, d) + k_t[Step] + x[word], k_shift[round][Step & 3]);
        // The order matters: each variable is copied onward before it is overwritten, and next was
        // computed from the old values.
        a = d;
        d = c;
        c = b;
        b = next;
        md5Steps<Step + 1>(a, b, c, d, x);
    }
}

}  // namespace

void Md5_transform(std::uint32_t state[4], const std::uint8_t block[64])
{
    std::uint32_t x[16];
    for (int k = 0; k < 16; k++)
        x[k] = load32(block + 4 * k);
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    md5Steps<0>(a, b, c, d, x);
    // Adds the state from before the block, modulo 2^32. The roles move by one place per step, so
    // after 64 steps a to d line up with their state words again.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// The buffer needs no clearing: a count of 0 marks it as empty, and its bytes are written before
// they are read.
void Md5_init(Md5* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = 0;
    context->count[1] = 0;
}

void Md5_update(Md5* context, const void* data, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Bytes waiting in the buffer, taken before the count is advanced: 800 bits are 100 bytes, so
    // 36 are held. The low word is enough because 2^32 bits is a whole number of blocks.
    std::size_t used = (context->count[0] >> 3) & 63;
    // Added in 64 bits so that a carry out of the low word reaches the high one.
    std::uint64_t bits = (static_cast<std::uint64_t>(context->count[1]) << 32 | context->count[0]) +
                         (static_cast<std::uint64_t>(length) << 3);
    context->count[0] = static_cast<std::uint32_t>(bits);
    context->count[1] = static_cast<std::uint32_t>(bits >> 32);
    // A partial block must be completed before input can be hashed directly. If the new data does
    // not fill it, the bytes are just stored.
    if (used > 0) {
        std::size_t take = 64 - used;
        if (length < take) {
            if (length > 0)
                std::memcpy(context->buffer + used, p, length);
            return;
        }
        std::memcpy(context->buffer + used, p, take);
        Md5_transform(context->state, context->buffer);
        p += take;
        length -= take;
    }
    // Whole blocks are compressed straight from the caller's memory; only the tail is copied for
    // the next call.
    for (; length >= 64; p += 64, length -= 64)
        Md5_transform(context->state, p);
    if (length > 0)
        std::memcpy(context->buffer, p, length);
}

void Md5_final(std::uint8_t digest[16], Md5* context)
{
    std::uint8_t bits[8];
    // The length is saved before padding, because Md5_update counts the padding bytes too.
    store32(bits, context->count[0]);
    store32(bits + 4, context->count[1]);
    std::size_t used = (context->count[0] >> 3) & 63;
    static constexpr std::uint8_t k_padding[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 10 held it adds 46;
    // with 60 held it adds 60 and runs into another block. At least one byte is added, and at most
    // 64, the size of the array.
    Md5_update(context, k_padding, used < 56 ? 56 - used : 120 - used);
    // Fills the last block exactly, so it is compressed here and the state is final before the
    // digest is stored.
    Md5_update(context, bits, 8);
    for (int k = 0; k < 4; k++)
        store32(digest + 4 * k, context->state[k]);
    // Clear the key material; volatile so the store is not dropped.
    volatile std::uint8_t* wipe = reinterpret_cast<volatile std::uint8_t*>(context);
    // This also erases the state and count, so the context needs Md5_init before it is used again.
    for (std::size_t k = 0; k < sizeof *context; k++)
        wipe[k] = 0;
}

void Md5_digest(std::uint8_t digest[16], const void* data, std::size_t length)
{
    Md5 context;
    Md5_init(&context);
    Md5_update(&context, data, length);
    Md5_final(digest, &context);
}
