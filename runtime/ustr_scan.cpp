// The hot UTF-16 scans: UStr_len, UStr_compare and UStr_copy. On x86-64 each
// is bound on first use to the widest vector form the processor has (AVX-512BW,
// AVX2, or SSE2, which every x86-64 has); elsewhere plain loops serve.
//
// The vector forms read whole blocks. UStr_len reads aligned blocks, which
// never cross a page, so it may read past the terminator within the block.
// UStr_compare and UStr_copy read unaligned blocks only where the block lies
// wholly inside the current page of every string read, and go unit by unit
// across page boundaries. Bytes past the terminator are outside the object as
// far as the sanitizers know, so these functions are not instrumented. Writes
// never go past the terminator.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "runtime/ustr.h"
#include "runtime/ustr_internal.h"

namespace {

std::size_t lenScalar(const char16_t* s)
{
    const char16_t* p = s;
    while (*p != 0)
        ++p;
    return static_cast<std::size_t>(p - s);
}

int compareScalar(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        const int d = static_cast<int>(*a) - static_cast<int>(*b);
        if (d != 0 || *a == 0)
            return d;
    }
}

char16_t* copyScalar(char16_t* dst, const char16_t* src)
{
    char16_t* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#define USTR_OVERREAD __attribute__((no_sanitize("address", "thread")))
#define USTR_AVX2 __attribute__((target("avx2,bmi"))) USTR_OVERREAD
#define USTR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2"))) USTR_OVERREAD

namespace {

constexpr std::uintptr_t k_page = 4096;

inline std::uintptr_t addr(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// Bytes from p to the end of its page.
inline std::size_t pageRoom(const void* p)
{
    return k_page - (addr(p) & (k_page - 1));
}

inline bool misaligned(const void* p)
{
    return (addr(p) & 1) != 0;
}

// Copies 2 to 64 bytes with two possibly overlapping moves of a fixed size
// (a variable-size memcpy may become a slow string instruction).
inline void copySmall(void* dst, const void* src, std::size_t n)
{
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    auto pair = [d, s, n](auto word) {
        decltype(word) head, tail;
        std::memcpy(&head, s, sizeof head);
        std::memcpy(&tail, s + n - sizeof tail, sizeof tail);
        std::memcpy(d, &head, sizeof head);
        std::memcpy(d + n - sizeof tail, &tail, sizeof tail);
    };
    struct Block16 {
        std::uint64_t w[2];
    };
    struct Block32 {
        std::uint64_t w[4];
    };
    if (n >= 32)
        pair(Block32{});
    else if (n >= 16)
        pair(Block16{});
    else if (n >= 8)
        pair(std::uint64_t{});
    else if (n >= 4)
        pair(std::uint32_t{});
    else
        pair(std::uint16_t{});
}

// ---------------------------------------------------------------------------
// SSE2

USTR_OVERREAD inline unsigned zeros16(const char* block)
{
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), _mm_setzero_si128())));
}

USTR_OVERREAD std::size_t lenSse2(const char16_t* s)
{
    if (s == nullptr)
        return 0;
    if (misaligned(s))
        return lenScalar(s);
    const char* block = reinterpret_cast<const char*>(addr(s) & ~std::uintptr_t{15});
    unsigned mask = zeros16(block) >> (addr(s) & 15);
    if (mask != 0)
        return __builtin_ctz(mask) / 2;
    for (;;) {
        block += 16;
        mask = zeros16(block);
        if (mask != 0)
            return static_cast<std::size_t>(block - reinterpret_cast<const char*>(s) + __builtin_ctz(mask)) / 2;
    }
}

USTR_OVERREAD int compareSse2(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    if (misaligned(a) || misaligned(b))
        return compareScalar(a, b);
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
        std::size_t run = std::min(pageRoom(a), pageRoom(b)) / 16;
        if (run == 0) {
            for (int i = 0; i < 8; ++i) {
                const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
                if (d != 0 || a[i] == 0)
                    return d;
            }
            a += 8;
            b += 8;
            continue;
        }
        for (; run != 0; --run, a += 8, b += 8) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            const unsigned same = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi16(va, zero), _mm_cmpeq_epi16(va, vb))));
            if (same != 0xFFFF) {
                const unsigned i = __builtin_ctz(~same) / 2;
                return static_cast<int>(a[i]) - static_cast<int>(b[i]);
            }
        }
    }
}

char16_t* copySse2(char16_t* dst, const char16_t* src)
{
    std::memcpy(dst, src, (lenSse2(src) + 1) * sizeof(char16_t));
    return dst;
}

// ---------------------------------------------------------------------------
// AVX2

USTR_AVX2 inline unsigned zeros32(const char* block)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)), _mm256_setzero_si256())));
}

USTR_AVX2 std::size_t lenAvx2(const char16_t* s)
{
    if (s == nullptr)
        return 0;
    if (misaligned(s))
        return lenScalar(s);
    const char* start = reinterpret_cast<const char*>(s);
    const char* block = reinterpret_cast<const char*>(addr(s) & ~std::uintptr_t{31});
    unsigned mask = zeros32(block) >> (addr(s) & 31);
    if (mask != 0)
        return __builtin_ctz(mask) / 2;
    // Three more single blocks, then aligned groups of four (re-reading at
    // most what was already seen).
    for (int i = 1; i <= 3; ++i) {
        mask = zeros32(block + 32 * i);
        if (mask != 0)
            return static_cast<std::size_t>(block + 32 * i - start + __builtin_ctz(mask)) / 2;
    }
    block = reinterpret_cast<const char*>((addr(block) + 128) & ~std::uintptr_t{127});
    const __m256i zero = _mm256_setzero_si256();
    for (;; block += 128) {
        const __m256i* v = reinterpret_cast<const __m256i*>(block);
        // The unsigned minimum of the four is zero exactly where one of them is.
        const __m256i low = _mm256_min_epu16(_mm256_min_epu16(_mm256_load_si256(v), _mm256_load_si256(v + 1)),
                                             _mm256_min_epu16(_mm256_load_si256(v + 2), _mm256_load_si256(v + 3)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(low, zero)) != 0)
            break;
    }
    for (;; block += 32) {
        mask = zeros32(block);
        if (mask != 0)
            return static_cast<std::size_t>(block - start + __builtin_ctz(mask)) / 2;
    }
}

// Zero exactly in the units where a and b differ or a ends (the unsigned
// minimum of a's unit and the all-ones equality mask).
USTR_AVX2 inline __m256i stopsAvx2(const char16_t* a, const char16_t* b)
{
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    return _mm256_min_epu16(va, _mm256_cmpeq_epi16(va, vb));
}

USTR_AVX2 inline unsigned zeroBits(__m256i v)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())));
}

// Difference at the first stop of the 16-unit block at a and b, or no value
// (-1 cannot be a difference of a stop found in a block with none).
USTR_AVX2 inline bool blockAvx2(const char16_t* a, const char16_t* b, int* result)
{
    const unsigned z = zeroBits(stopsAvx2(a, b));
    if (z == 0)
        return false;
    const unsigned i = __builtin_ctz(z) / 2;
    *result = static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return true;
}

// Blocks of 16 units while both strings have them in their current pages:
// two single blocks (short strings end there), then groups of four with one
// test; unit by unit across page ends.
USTR_AVX2 int compareAvx2(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    if (misaligned(a) || misaligned(b))
        return compareScalar(a, b);
    int result;
    for (;;) {
        std::size_t room = std::min(pageRoom(a), pageRoom(b));
        if (room < 64) {
            for (int i = 0; i < 16; ++i) {
                const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
                if (d != 0 || a[i] == 0)
                    return d;
            }
            a += 16;
            b += 16;
            continue;
        }
        if (blockAvx2(a, b, &result) || blockAvx2(a + 16, b + 16, &result))
            return result;
        a += 32;
        b += 32;
        for (room -= 64; room >= 128; room -= 128, a += 64, b += 64) {
            const __m256i s0 = stopsAvx2(a, b), s1 = stopsAvx2(a + 16, b + 16);
            const __m256i s2 = stopsAvx2(a + 32, b + 32), s3 = stopsAvx2(a + 48, b + 48);
            if (zeroBits(_mm256_min_epu16(_mm256_min_epu16(s0, s1), _mm256_min_epu16(s2, s3))) != 0) {
                const std::uint64_t low = zeroBits(s0) | static_cast<std::uint64_t>(zeroBits(s1)) << 32;
                const std::uint64_t high = zeroBits(s2) | static_cast<std::uint64_t>(zeroBits(s3)) << 32;
                const unsigned i = low != 0 ? __builtin_ctzll(low) / 2 : 32 + __builtin_ctzll(high) / 2;
                return static_cast<int>(a[i]) - static_cast<int>(b[i]);
            }
        }
    }
}

// Copies while scanning: groups of four 16-unit blocks, then single blocks;
// the block holding the terminator is finished by an overlapping block that
// ends at the terminator (unit by unit at the very start). Nothing is written
// past the terminator.
USTR_AVX2 char16_t* copyAvx2(char16_t* dst, const char16_t* src)
{
    if (misaligned(src) || misaligned(dst))
        return copyScalar(dst, src);
    const char16_t* s = src;
    char16_t* d = dst;
    bool aligned = false;
    for (;;) {
        const std::size_t room = pageRoom(s);
        if (room >= 32 * 4 && aligned) {
            const __m256i* v = reinterpret_cast<const __m256i*>(s);
            const __m256i v0 = _mm256_loadu_si256(v), v1 = _mm256_loadu_si256(v + 1);
            const __m256i v2 = _mm256_loadu_si256(v + 2), v3 = _mm256_loadu_si256(v + 3);
            __m256i* w = reinterpret_cast<__m256i*>(d);
            if (zeroBits(_mm256_min_epu16(_mm256_min_epu16(v0, v1), _mm256_min_epu16(v2, v3))) == 0) {
                _mm256_storeu_si256(w, v0);
                _mm256_storeu_si256(w + 1, v1);
                _mm256_storeu_si256(w + 2, v2);
                _mm256_storeu_si256(w + 3, v3);
                s += 64;
                d += 64;
                continue;
            }
            // The terminator is in this group: whole blocks before it, then
            // one block ending at it (at least one block was copied before).
            const std::uint64_t low = zeroBits(v0) | static_cast<std::uint64_t>(zeroBits(v1)) << 32;
            const std::uint64_t high = zeroBits(v2) | static_cast<std::uint64_t>(zeroBits(v3)) << 32;
            const std::size_t end = (low != 0 ? __builtin_ctzll(low) / 2 : 32 + __builtin_ctzll(high) / 2) + 1;
            if (end > 16)
                _mm256_storeu_si256(w, v0);
            if (end > 32)
                _mm256_storeu_si256(w + 1, v1);
            if (end > 48)
                _mm256_storeu_si256(w + 2, v2);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + end - 16),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + end - 16)));
            return dst;
        }
        if (room >= 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
            const unsigned z = zeroBits(v);
            if (z != 0) {
                const std::size_t end = __builtin_ctz(z) / 2 + 1;  // units left, terminator included
                if ((s - src) + static_cast<std::ptrdiff_t>(end) >= 16)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + end - 16),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + end - 16)));
                else
                    copySmall(d, s, end * sizeof(char16_t));
                return dst;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
            // After the first block, step so that stores are 32-byte aligned
            // (re-copying a few units already copied).
            const std::size_t step = aligned ? 16 : (32 - (addr(d) & 31)) / 2;
            aligned = true;
            s += step;
            d += step;
            continue;
        }
        for (int i = 0; i < 16; ++i)
            if ((d[i] = s[i]) == 0)
                return dst;
        s += 16;
        d += 16;
    }
}

// ---------------------------------------------------------------------------
// AVX-512BW: one mask bit per unit

USTR_AVX512 inline std::uint32_t zeros64(const char* block)
{
    return static_cast<std::uint32_t>(
        _mm512_cmpeq_epi16_mask(_mm512_load_si512(reinterpret_cast<const void*>(block)), _mm512_setzero_si512()));
}

USTR_AVX512 std::size_t lenAvx512(const char16_t* s)
{
    if (s == nullptr)
        return 0;
    if (misaligned(s))
        return lenScalar(s);
    const __m512i zero = _mm512_setzero_si512();
    const char* start = reinterpret_cast<const char*>(s);
    const char* block = reinterpret_cast<const char*>(addr(s) & ~std::uintptr_t{63});
    std::uint32_t mask = zeros64(block) >> ((addr(s) & 63) / 2);
    if (mask != 0)
        return static_cast<std::size_t>(__builtin_ctz(mask));
    for (int i = 1; i <= 3; ++i) {
        mask = zeros64(block + 64 * i);
        if (mask != 0)
            return static_cast<std::size_t>(block + 64 * i - start) / 2 + __builtin_ctz(mask);
    }
    block = reinterpret_cast<const char*>((addr(block) + 256) & ~std::uintptr_t{255});
    for (;; block += 256) {
        const __m512i* v = reinterpret_cast<const __m512i*>(block);
        const __m512i low = _mm512_min_epu16(_mm512_min_epu16(_mm512_load_si512(v), _mm512_load_si512(v + 1)),
                                             _mm512_min_epu16(_mm512_load_si512(v + 2), _mm512_load_si512(v + 3)));
        if (_mm512_cmpeq_epi16_mask(low, zero) != 0)
            break;
    }
    for (;; block += 64) {
        mask = zeros64(block);
        if (mask != 0)
            return static_cast<std::size_t>(block - start) / 2 + __builtin_ctz(mask);
    }
}

// Bits set for units of the 32-unit blocks at a and b that differ or end a.
USTR_AVX512 inline std::uint32_t stopsAvx512(const char16_t* a, const char16_t* b)
{
    const __m512i va = _mm512_loadu_si512(reinterpret_cast<const void*>(a));
    const __m512i vb = _mm512_loadu_si512(reinterpret_cast<const void*>(b));
    return static_cast<std::uint32_t>(_mm512_cmpneq_epi16_mask(va, vb) |
                                      _mm512_cmpeq_epi16_mask(va, _mm512_setzero_si512()));
}

USTR_AVX512 inline __m512i stopVector512(const char16_t* a, const char16_t* b)
{
    const __m512i va = _mm512_loadu_si512(reinterpret_cast<const void*>(a));
    return _mm512_min_epu16(va, _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(va, _mm512_loadu_si512(reinterpret_cast<const void*>(b)))));
}

USTR_AVX512 inline bool blockAvx512(const char16_t* a, const char16_t* b, int* result)
{
    const std::uint32_t stops = stopsAvx512(a, b);
    if (stops == 0)
        return false;
    const unsigned i = __builtin_ctz(stops);
    *result = static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return true;
}

USTR_AVX512 int compareAvx512(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    if (misaligned(a) || misaligned(b))
        return compareScalar(a, b);
    const __m512i zero = _mm512_setzero_si512();
    int result;
    for (;;) {
        std::size_t room = std::min(pageRoom(a), pageRoom(b));
        if (room < 64) {
            // Up to the nearer page end with masked loads, which do not touch
            // the masked-out units.
            const std::size_t units = room / 2;
            const __mmask32 lanes = static_cast<__mmask32>((std::uint64_t{1} << units) - 1);
            const __m512i va = _mm512_maskz_loadu_epi16(lanes, a);
            const __m512i vb = _mm512_maskz_loadu_epi16(lanes, b);
            const std::uint32_t stops = static_cast<std::uint32_t>(
                lanes & (_mm512_cmpneq_epi16_mask(va, vb) | _mm512_cmpeq_epi16_mask(va, zero)));
            if (stops != 0) {
                const unsigned i = __builtin_ctz(stops);
                return static_cast<int>(a[i]) - static_cast<int>(b[i]);
            }
            a += units;
            b += units;
            continue;
        }
        if (blockAvx512(a, b, &result))
            return result;
        a += 32;
        b += 32;
        room -= 64;
        if (room >= 64) {
            if (blockAvx512(a, b, &result))
                return result;
            a += 32;
            b += 32;
            room -= 64;
        }
        for (; room >= 256; room -= 256, a += 128, b += 128) {
            const __m512i s0 = stopVector512(a, b), s1 = stopVector512(a + 32, b + 32);
            const __m512i s2 = stopVector512(a + 64, b + 64), s3 = stopVector512(a + 96, b + 96);
            if (_mm512_cmpeq_epi16_mask(_mm512_min_epu16(_mm512_min_epu16(s0, s1), _mm512_min_epu16(s2, s3)), zero) != 0) {
                const std::uint64_t low = _mm512_cmpeq_epi16_mask(s0, zero) |
                                          static_cast<std::uint64_t>(_mm512_cmpeq_epi16_mask(s1, zero)) << 32;
                const std::uint64_t high = _mm512_cmpeq_epi16_mask(s2, zero) |
                                           static_cast<std::uint64_t>(_mm512_cmpeq_epi16_mask(s3, zero)) << 32;
                const unsigned i = low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(high);
                return static_cast<int>(a[i]) - static_cast<int>(b[i]);
            }
        }
    }
}

// Copies while scanning, like copyAvx2 with 32-unit blocks. Loads near a page
// end are masked (masked-out units are not touched); stores are never masked
// (slow on some processors): the terminator's block is finished by an
// overlapping block ending at the terminator, or by memcpy at the start.
USTR_AVX512 char16_t* copyAvx512(char16_t* dst, const char16_t* src)
{
    if (misaligned(src) || misaligned(dst))
        return copyScalar(dst, src);
    const char16_t* s = src;
    char16_t* d = dst;
    const __m512i zero = _mm512_setzero_si512();
    bool aligned = false;
    for (;;) {
        const std::size_t room = pageRoom(s);
        if (room >= 64 * 4 && aligned) {
            const __m512i* v = reinterpret_cast<const __m512i*>(s);
            const __m512i v0 = _mm512_loadu_si512(v), v1 = _mm512_loadu_si512(v + 1);
            const __m512i v2 = _mm512_loadu_si512(v + 2), v3 = _mm512_loadu_si512(v + 3);
            __m512i* w = reinterpret_cast<__m512i*>(d);
            if (_mm512_cmpeq_epi16_mask(_mm512_min_epu16(_mm512_min_epu16(v0, v1), _mm512_min_epu16(v2, v3)), zero) == 0) {
                _mm512_storeu_si512(w, v0);
                _mm512_storeu_si512(w + 1, v1);
                _mm512_storeu_si512(w + 2, v2);
                _mm512_storeu_si512(w + 3, v3);
                s += 128;
                d += 128;
                continue;
            }
            // The terminator is in this group: whole blocks before it, then
            // one block ending at it (at least one block was copied before).
            const std::uint64_t low = _mm512_cmpeq_epi16_mask(v0, zero) |
                                      static_cast<std::uint64_t>(_mm512_cmpeq_epi16_mask(v1, zero)) << 32;
            const std::uint64_t high = _mm512_cmpeq_epi16_mask(v2, zero) |
                                       static_cast<std::uint64_t>(_mm512_cmpeq_epi16_mask(v3, zero)) << 32;
            const std::size_t end = (low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(high)) + 1;
            if (end > 32)
                _mm512_storeu_si512(w, v0);
            if (end > 64)
                _mm512_storeu_si512(w + 1, v1);
            if (end > 96)
                _mm512_storeu_si512(w + 2, v2);
            _mm512_storeu_si512(reinterpret_cast<void*>(d + end - 32),
                                _mm512_loadu_si512(reinterpret_cast<const void*>(s + end - 32)));
            return dst;
        }
        const std::size_t units = room >= 64 ? 32 : room / 2;
        const __mmask32 lanes = static_cast<__mmask32>((std::uint64_t{1} << units) - 1);
        const __m512i v = units == 32 ? _mm512_loadu_si512(reinterpret_cast<const void*>(s))
                                       : _mm512_maskz_loadu_epi16(lanes, s);
        const std::uint32_t z = static_cast<std::uint32_t>(lanes & _mm512_cmpeq_epi16_mask(v, zero));
        if (z != 0) {
            const std::size_t end = __builtin_ctz(z) + 1;  // units left, terminator included
            if ((s - src) + static_cast<std::ptrdiff_t>(end) >= 32)
                _mm512_storeu_si512(reinterpret_cast<void*>(d + end - 32),
                                    _mm512_loadu_si512(reinterpret_cast<const void*>(s + end - 32)));
            else
                copySmall(d, s, end * sizeof(char16_t));
            return dst;
        }
        if (units == 32) {
            _mm512_storeu_si512(reinterpret_cast<void*>(d), v);
        } else {
            copySmall(d, s, units * sizeof(char16_t));
        }
        // After the first full block, step so that stores are 64-byte aligned
        // (re-copying a few units already copied).
        std::size_t step = units;
        if (!aligned && units == 32) {
            step = (64 - (addr(d) & 63)) / 2;
            aligned = true;
        }
        s += step;
        d += step;
    }
}

// ---------------------------------------------------------------------------
// Binding on first use

enum class Level { sse2, avx2, avx512 };

Level cpuLevel()
{
    __builtin_cpu_init();
    // 512-bit forms only where they do not slow the core's clock: AMD, and
    // Intel from the generation with VBMI2 on.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        (__builtin_cpu_is("amd") || __builtin_cpu_supports("avx512vbmi2")))
        return Level::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"))
        return Level::avx2;
    return Level::sse2;
}

// Each entry starts at a stub that makes the choice on the first call, so
// the table is valid before any static constructor runs.
std::size_t lenFirst(const char16_t* s);
int compareFirst(const char16_t* a, const char16_t* b);
char16_t* copyFirst(char16_t* dst, const char16_t* src);

std::atomic<std::size_t (*)(const char16_t*)> g_len{lenFirst};
std::atomic<int (*)(const char16_t*, const char16_t*)> g_compare{compareFirst};
std::atomic<char16_t* (*)(char16_t*, const char16_t*)> g_copy{copyFirst};

void bind(Level level)
{
    switch (level) {
    case Level::avx512:
        g_len.store(lenAvx512, std::memory_order_relaxed);
        g_compare.store(compareAvx512, std::memory_order_relaxed);
        g_copy.store(copyAvx512, std::memory_order_relaxed);
        break;
    case Level::avx2:
        g_len.store(lenAvx2, std::memory_order_relaxed);
        g_compare.store(compareAvx2, std::memory_order_relaxed);
        g_copy.store(copyAvx2, std::memory_order_relaxed);
        break;
    default:
        g_len.store(lenSse2, std::memory_order_relaxed);
        g_compare.store(compareSse2, std::memory_order_relaxed);
        g_copy.store(copySse2, std::memory_order_relaxed);
        break;
    }
}

void choose()
{
    bind(cpuLevel());
}

std::size_t lenFirst(const char16_t* s)
{
    choose();
    return g_len.load(std::memory_order_relaxed)(s);
}

int compareFirst(const char16_t* a, const char16_t* b)
{
    choose();
    return g_compare.load(std::memory_order_relaxed)(a, b);
}

char16_t* copyFirst(char16_t* dst, const char16_t* src)
{
    choose();
    return g_copy.load(std::memory_order_relaxed)(dst, src);
}

}  // namespace

int ustr_detail::setScanLevel(int level)
{
    const Level best = cpuLevel();
    const Level want = level < 0 ? best : static_cast<Level>(level);
    if (level > 2 || want > best)
        return 0;
    bind(want);
    return 1;
}

std::size_t UStr_len(const char16_t* s)
{
    return g_len.load(std::memory_order_relaxed)(s);
}

int UStr_compare(const char16_t* a, const char16_t* b)
{
    return g_compare.load(std::memory_order_relaxed)(a, b);
}

char16_t* UStr_copy(char16_t* dst, const char16_t* src)
{
    return g_copy.load(std::memory_order_relaxed)(dst, src);
}

#else  // portable forms

std::size_t UStr_len(const char16_t* s)
{
    return s == nullptr ? 0 : lenScalar(s);
}

int UStr_compare(const char16_t* a, const char16_t* b)
{
    return a == nullptr || b == nullptr ? -1 : compareScalar(a, b);
}

char16_t* UStr_copy(char16_t* dst, const char16_t* src)
{
    return copyScalar(dst, src);
}

int ustr_detail::setScanLevel(int level)
{
    return level <= 0 ? 1 : 0;
}

#endif
