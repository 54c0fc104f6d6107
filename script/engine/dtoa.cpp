// Exact number conversion: the big integers (JsBigInt_, per-conversion free
// lists in the module tables), the correctly rounded reader, the digit
// generator and the number-text formatter (JsDtoa_). Built with
// -ffp-contract=off: a fused multiply-add would break the exact shortcuts.
#include "script/engine/dtoa.h"


#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

constexpr int freeListCount = 16;

JsDtoaCache* cache(ModuleTables* tables)
{
    return tables != nullptr ? static_cast<JsDtoaCache*>(tables->slots[ModuleSlot_numberConversion]) : nullptr;
}

std::size_t blockBytes(int k)
{
    return offsetof(JsBigInt, words) + sizeof(std::uint32_t) * (std::size_t{1} << k);
}

void copyInto(JsBigInt* to, const JsBigInt* from)
{
    to->sign = from->sign;
    to->used = from->used;
    std::memcpy(to->words, from->words, sizeof(std::uint32_t) * static_cast<std::size_t>(from->used));
}

void trim(JsBigInt* b)
{
    while (b->used > 1 && b->words[b->used - 1] == 0)
        --b->used;
}

std::uint64_t bitsOf(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double fromBits(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

JsBigInt* JsBigInt_alloc(ModuleTables* tables, int k)
{
    JsDtoaCache* c = cache(tables);
    JsBigInt* b = nullptr;
    if (c != nullptr && k < freeListCount && c->freeLists[k] != nullptr) {
        b = c->freeLists[k];
        c->freeLists[k] = b->link;
    } else {
        if (k > 26)  // 2^26 words: far beyond any reading the digit cap allows
            return nullptr;
        b = static_cast<JsBigInt*>(Js_tablesAlloc(tables, blockBytes(k)));
        if (b == nullptr)
            return nullptr;
        b->sizeClass = k;
        b->capacity = 1 << k;
    }
    b->link = nullptr;
    b->sign = 0;
    b->used = 0;
    return b;
}

void JsBigInt_free(ModuleTables* tables, JsBigInt* b)
{
    if (b == nullptr)
        return;
    JsDtoaCache* c = cache(tables);
    if (c == nullptr || b->sizeClass >= freeListCount) {
        Js_tablesFree(tables, b);
        return;
    }
    b->link = c->freeLists[b->sizeClass];
    c->freeLists[b->sizeClass] = b;
}

JsBigInt* JsBigInt_fromInt(ModuleTables* tables, std::uint32_t value)
{
    JsBigInt* b = JsBigInt_alloc(tables, 1);
    if (b == nullptr)
        return nullptr;
    b->words[0] = value;
    b->used = 1;
    return b;
}

JsBigInt* JsBigInt_mulAdd(ModuleTables* tables, JsBigInt* b, std::uint32_t m, std::uint32_t a)
{
    std::uint64_t carry = a;
    for (int i = 0; i < b->used; ++i) {
        std::uint64_t product = std::uint64_t{b->words[i]} * m + carry;
        b->words[i] = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0) {
        if (b->used >= b->capacity) {
            JsBigInt* bigger = JsBigInt_alloc(tables, b->sizeClass + 1);
            if (bigger == nullptr) {
                JsBigInt_free(tables, b);
                return nullptr;
            }
            copyInto(bigger, b);
            JsBigInt_free(tables, b);
            b = bigger;
        }
        b->words[b->used++] = static_cast<std::uint32_t>(carry);
    }
    return b;
}

JsBigInt* JsBigInt_mul(ModuleTables* tables, const JsBigInt* a, const JsBigInt* b)
{
    if (a->used < b->used) {
        const JsBigInt* t = a;
        a = b;
        b = t;
    }
    int k = a->sizeClass;
    int wc = a->used + b->used;
    if (wc > a->capacity)
        ++k;
    while ((1 << k) < wc)
        ++k;
    JsBigInt* c = JsBigInt_alloc(tables, k);
    if (c == nullptr)
        return nullptr;
    std::memset(c->words, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(wc));
    for (int j = 0; j < b->used; ++j) {
        std::uint64_t y = b->words[j];
        if (y == 0)
            continue;
        std::uint64_t carry = 0;
        for (int i = 0; i < a->used; ++i) {
            std::uint64_t z = a->words[i] * y + c->words[i + j] + carry;
            c->words[i + j] = static_cast<std::uint32_t>(z);
            carry = z >> 32;
        }
        c->words[j + a->used] = static_cast<std::uint32_t>(carry);
    }
    c->used = wc;
    trim(c);
    return c;
}

JsBigInt* JsBigInt_mulPow5(ModuleTables* tables, JsBigInt* b, int k)
{
    static constexpr std::uint32_t small[3] = {5, 25, 125};
    if (int i = k & 3; i != 0) {
        b = JsBigInt_mulAdd(tables, b, small[i - 1], 0);
        if (b == nullptr)
            return nullptr;
    }
    k >>= 2;
    if (k == 0)
        return b;
    JsDtoaCache* c = cache(tables);
    JsBigInt* p5 = c != nullptr ? c->powersOfFive : nullptr;
    JsBigInt* uncached = nullptr;  // powers made without a cache
    if (p5 == nullptr) {
        p5 = JsBigInt_fromInt(tables, 625);
        if (p5 == nullptr) {
            JsBigInt_free(tables, b);
            return nullptr;
        }
        if (c != nullptr)
            c->powersOfFive = p5;
        else
            uncached = p5;
    }
    for (;;) {
        if ((k & 1) != 0) {
            JsBigInt* product = JsBigInt_mul(tables, b, p5);
            JsBigInt_free(tables, b);
            b = product;
            if (b == nullptr)
                break;
        }
        k >>= 1;
        if (k == 0)
            break;
        if (p5->link == nullptr) {
            JsBigInt* square = JsBigInt_mul(tables, p5, p5);
            if (square == nullptr) {
                JsBigInt_free(tables, b);
                b = nullptr;
                break;
            }
            p5->link = square;
        }
        p5 = p5->link;
    }
    while (uncached != nullptr) {
        JsBigInt* next = uncached->link;
        Js_tablesFree(tables, uncached);
        uncached = next;
    }
    return b;
}

JsBigInt* JsBigInt_shiftLeft(ModuleTables* tables, JsBigInt* b, int n)
{
    int wordShift = n >> 5;
    int bitShift = n & 31;
    int need = b->used + wordShift + 1;
    int k = b->sizeClass;
    while ((1 << k) < need)
        ++k;
    JsBigInt* r = JsBigInt_alloc(tables, k);
    if (r == nullptr) {
        JsBigInt_free(tables, b);
        return nullptr;
    }
    std::memset(r->words, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(wordShift));
    if (bitShift == 0) {
        std::memcpy(r->words + wordShift, b->words, sizeof(std::uint32_t) * static_cast<std::size_t>(b->used));
        r->used = b->used + wordShift;
    } else {
        std::uint32_t carry = 0;
        for (int i = 0; i < b->used; ++i) {
            r->words[wordShift + i] = (b->words[i] << bitShift) | carry;
            carry = b->words[i] >> (32 - bitShift);
        }
        r->words[wordShift + b->used] = carry;
        r->used = b->used + wordShift + (carry != 0 ? 1 : 0);
    }
    JsBigInt_free(tables, b);
    return r;
}

int JsBigInt_compare(const JsBigInt* a, const JsBigInt* b)
{
    if (a->used != b->used)
        return a->used < b->used ? -1 : 1;
    for (int i = a->used - 1; i >= 0; --i) {
        if (a->words[i] != b->words[i])
            return a->words[i] < b->words[i] ? -1 : 1;
    }
    return 0;
}

JsBigInt* JsBigInt_subtract(ModuleTables* tables, const JsBigInt* a, const JsBigInt* b)
{
    int order = JsBigInt_compare(a, b);
    if (order == 0) {
        JsBigInt* zero = JsBigInt_alloc(tables, 0);
        if (zero != nullptr) {
            zero->used = 1;
            zero->words[0] = 0;
        }
        return zero;
    }
    int sign = 0;
    if (order < 0) {
        const JsBigInt* t = a;
        a = b;
        b = t;
        sign = 1;
    }
    JsBigInt* c = JsBigInt_alloc(tables, a->sizeClass);
    if (c == nullptr)
        return nullptr;
    c->sign = sign;
    std::int64_t borrow = 0;
    for (int i = 0; i < a->used; ++i) {
        std::int64_t y = std::int64_t{a->words[i]} - (i < b->used ? std::int64_t{b->words[i]} : 0) - borrow;
        borrow = y < 0 ? 1 : 0;
        c->words[i] = static_cast<std::uint32_t>(y);
    }
    c->used = a->used;
    trim(c);
    return c;
}

JsBigInt* JsBigInt_fromDouble(ModuleTables* tables, double d, int* e, int* bits)
{
    std::uint64_t u = bitsOf(d) & 0x7FFFFFFFFFFFFFFFull;
    int biased = static_cast<int>(u >> 52);
    std::uint64_t mantissa = u & 0xFFFFFFFFFFFFFull;
    int exponent = biased != 0 ? biased - 1075 : -1074;
    if (biased != 0)
        mantissa |= std::uint64_t{1} << 52;
    int zeros = 0;
    while ((mantissa & 1) == 0 && mantissa != 0) {
        mantissa >>= 1;
        ++zeros;
    }
    JsBigInt* b = JsBigInt_alloc(tables, 1);
    if (b == nullptr)
        return nullptr;
    b->words[0] = static_cast<std::uint32_t>(mantissa);
    b->words[1] = static_cast<std::uint32_t>(mantissa >> 32);
    b->used = b->words[1] != 0 ? 2 : 1;
    *e = exponent + zeros;
    if (biased != 0) {
        *bits = 53 - zeros;
    } else {
        int length = 0;
        for (std::uint64_t m = mantissa; m != 0; m >>= 1)
            ++length;
        *bits = length;
    }
    return b;
}

std::uint32_t JsBigInt_quotientDigit(JsBigInt* b, const JsBigInt* S)
{
    int n = S->used;
    if (b->used < n)
        return 0;
    std::uint32_t q = b->words[n - 1] / (S->words[n - 1] + 1);
    if (q != 0) {
        std::uint64_t carry = 0;
        std::int64_t borrow = 0;
        for (int i = 0; i < n; ++i) {
            std::uint64_t ys = std::uint64_t{S->words[i]} * q + carry;
            carry = ys >> 32;
            std::int64_t y = std::int64_t{b->words[i]} - static_cast<std::int64_t>(ys & 0xFFFFFFFFu) - borrow;
            borrow = y < 0 ? 1 : 0;
            b->words[i] = static_cast<std::uint32_t>(y);
        }
        for (int i = n; i < b->used; ++i) {  // the carry above the top word of S
            std::int64_t y = std::int64_t{b->words[i]} - static_cast<std::int64_t>(carry) - borrow;
            carry = 0;
            borrow = y < 0 ? 1 : 0;
            b->words[i] = static_cast<std::uint32_t>(y);
        }
        trim(b);
    }
    while (JsBigInt_compare(b, S) >= 0) {
        ++q;
        std::int64_t borrow = 0;
        for (int i = 0; i < b->used; ++i) {
            std::int64_t y = std::int64_t{b->words[i]} - (i < n ? std::int64_t{S->words[i]} : 0) - borrow;
            borrow = y < 0 ? 1 : 0;
            b->words[i] = static_cast<std::uint32_t>(y);
        }
        trim(b);
    }
    return q;
}

std::uint32_t JsBigInt_divPow2(JsBigInt* b, int n)
{
    int word = n >> 5;
    int bit = n & 31;
    if (b->used <= word)
        return 0;
    std::uint64_t high = 0;
    for (int i = b->used - 1; i >= word; --i)
        high = (high << 32) | b->words[i];
    std::uint32_t result = static_cast<std::uint32_t>(high >> bit);
    b->words[word] &= bit == 0 ? 0u : ((1u << bit) - 1);
    b->used = word + 1;
    trim(b);
    return result;
}

std::uint32_t JsBigInt_divSmall(JsBigInt* b, std::uint32_t divisor)
{
    if (b->used == 0)
        return 0;
    std::uint32_t remainder = 0;
    for (int i = b->used - 1; i >= 0; --i) {
        std::uint32_t w = b->words[i];
        std::uint32_t hi = (remainder << 16) | (w >> 16);
        std::uint32_t qh = hi / divisor;
        remainder = hi - qh * divisor;
        std::uint32_t lo = (remainder << 16) | (w & 0xFFFF);
        std::uint32_t ql = lo / divisor;
        remainder = lo - ql * divisor;
        b->words[i] = (qh << 16) | ql;
    }
    if (b->words[b->used - 1] == 0)
        --b->used;
    return remainder;
}

void JsDtoa_releaseCache(ModuleTables* tables)
{
    JsDtoaCache* c = cache(tables);
    if (c == nullptr)
        return;
    for (JsBigInt*& head : c->freeLists) {
        while (head != nullptr) {
            JsBigInt* next = head->link;
            Js_tablesFree(tables, head);
            head = next;
        }
    }
    while (c->powersOfFive != nullptr) {
        JsBigInt* next = c->powersOfFive->link;
        Js_tablesFree(tables, c->powersOfFive);
        c->powersOfFive = next;
    }
}

bool JsDtoa_cacheIsEmpty(ModuleTables* tables)
{
    JsDtoaCache* c = cache(tables);
    if (c == nullptr)
        return true;
    for (JsBigInt* head : c->freeLists) {
        if (head != nullptr)
            return false;
    }
    return c->powersOfFive == nullptr;
}

bool JsDtoa_buildTables(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    void* block = alloc(sizeof(JsDtoaCache));
    if (block == nullptr)
        return false;
    tables->slots[ModuleSlot_numberConversion] = block;
    return true;
}

void JsDtoa_freeTables(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_numberConversion]);
    tables->slots[ModuleSlot_numberConversion] = nullptr;
}

int JsDtoa_leadingZeroBits(std::uint32_t x)
{
    return x == 0 ? 32 : __builtin_clz(x);
}

int JsDtoa_trailingZeroBits(std::uint32_t* x)
{
    if (*x == 0)
        return 32;
    int n = __builtin_ctz(*x);
    *x >>= n;
    return n;
}

double JsDtoa_ulp(double d)
{
    int biased = static_cast<int>((bitsOf(d) >> 52) & 0x7FF);
    if (biased > 52)
        return fromBits(static_cast<std::uint64_t>(biased - 52) << 52);
    return fromBits(std::uint64_t{1} << (biased > 0 ? biased - 1 : 0));
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr double exactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Beyond this many significant digits the value only decides ties: the rest
// is folded into one sticky digit (no midpoint of two doubles has more than
// 767 significant digits).
constexpr int maxDigits = 800;

// 10^n in extended precision (n of any sign), for the first estimate.
long double powerOfTen(int n)
{
    long double result = 1.0L;
    long double square = 10.0L;
    unsigned m = static_cast<unsigned>(n < 0 ? -n : n);
    while (m != 0) {
        if ((m & 1) != 0)
            result *= square;
        square *= square;
        m >>= 1;
    }
    return n < 0 ? 1.0L / result : result;
}

// The exact decimal value's digits: nd digits from first (a "." skipped),
// then the sticky digit 1 when stickyDigit.
JsBigInt* digitsToBig(ModuleTables* tables, const char* first, int nd, bool stickyDigit)
{
    JsBigInt* b = JsBigInt_fromInt(tables, 0);
    for (int i = 0; b != nullptr && i < nd; ++first) {
        if (*first == '.')
            continue;
        b = JsBigInt_mulAdd(tables, b, 10, static_cast<std::uint32_t>(*first - '0'));
        ++i;
    }
    if (b != nullptr && stickyDigit)
        b = JsBigInt_mulAdd(tables, b, 10, 1);
    return b;
}

// Compares D * 10^e with M * 2^p exactly: negative, 0, positive; 2 when
// memory ran out.
int compareExact(ModuleTables* tables, const JsBigInt* D5, int e, std::uint64_t M, int p, int* failed)
{
    // D5 holds D * 5^max(e, 0); the other side gets 5^max(-e, 0).
    JsBigInt* left = JsBigInt_alloc(tables, D5->sizeClass);
    if (left == nullptr) {
        *failed = 1;
        return 0;
    }
    copyInto(left, D5);
    JsBigInt* right = JsBigInt_alloc(tables, 1);
    if (right == nullptr) {
        JsBigInt_free(tables, left);
        *failed = 1;
        return 0;
    }
    right->words[0] = static_cast<std::uint32_t>(M);
    right->words[1] = static_cast<std::uint32_t>(M >> 32);
    right->used = right->words[1] != 0 ? 2 : 1;
    if (e < 0)
        right = JsBigInt_mulPow5(tables, right, -e);
    int low = e < p ? e : p;
    if (right != nullptr && p - low > 0)
        right = JsBigInt_shiftLeft(tables, right, p - low);
    if (left != nullptr && e - low > 0)
        left = JsBigInt_shiftLeft(tables, left, e - low);
    if (left == nullptr || right == nullptr) {
        JsBigInt_free(tables, left);
        JsBigInt_free(tables, right);
        *failed = 1;
        return 0;
    }
    int order = JsBigInt_compare(left, right);
    JsBigInt_free(tables, left);
    JsBigInt_free(tables, right);
    return order;
}

double readDouble(ModuleTables* tables, const char* text, const char** end, int* error)
{
    *error = JsDtoa_ok;
    const char* s = text;
    while ((*s >= 9 && *s <= 13) || *s == ' ')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    const double signedZero = negative ? -0.0 : 0.0;
    bool sawDigit = false;
    while (*s == '0') {
        sawDigit = true;
        ++s;
    }
    // Significant digits: first at `first`, nd of them (trailing zeros left
    // out), nd0 before the point; e the power of ten of the last one.
    const char* first = nullptr;
    long nd = 0;  // long: a text may hold billions of digits
    long zerosHeld = 0;
    long exponent = 0;  // power of ten applied to the digit string read
    for (; *s >= '0' && *s <= '9'; ++s) {
        sawDigit = true;
        if (first == nullptr)
            first = s;
        if (*s == '0') {
            ++zerosHeld;
        } else {
            nd += zerosHeld + 1;
            zerosHeld = 0;
        }
    }
    // Integer zeros held back multiply the value by ten each.
    exponent += zerosHeld;
    long integerHeld = zerosHeld;
    zerosHeld = 0;
    if (*s == '.') {
        const char* point = s;
        ++s;
        bool fractionDigit = false;
        for (; *s >= '0' && *s <= '9'; ++s) {
            fractionDigit = true;
            --exponent;
            if (first == nullptr) {
                if (*s == '0')
                    continue;  // leading zeros only move the exponent
                first = s;
            }
            if (*s == '0') {
                ++zerosHeld;
            } else {
                nd += integerHeld + zerosHeld + 1;
                exponent -= integerHeld;  // the held integer zeros are digits after all
                integerHeld = 0;
                zerosHeld = 0;
            }
        }
        exponent += zerosHeld;
        if (!sawDigit && !fractionDigit) {
            *end = text;
            return signedZero;
        }
        sawDigit = true;
        (void)point;
    }
    if (!sawDigit) {
        *end = text;
        return signedZero;
    }
    if (*s == 'e' || *s == 'E') {
        const char* mark = s;
        ++s;
        bool negativeExponent = false;
        if (*s == '+' || *s == '-') {
            negativeExponent = *s == '-';
            ++s;
        }
        if (*s >= '0' && *s <= '9') {
            while (*s == '0')
                ++s;
            long value = 0;
            int significant = 0;
            for (; *s >= '0' && *s <= '9'; ++s) {
                if (significant < 9)
                    value = value * 10 + (*s - '0');
                ++significant;
            }
            if (significant > 8 || value > 19999)
                value = 19999;
            exponent += negativeExponent ? -value : value;
        } else {
            s = mark;
        }
    }
    *end = s;
    if (nd == 0)
        return signedZero;
    // Fold digits beyond the cap into a sticky digit.
    bool sticky = false;
    if (nd > maxDigits) {
        long dropped = nd - maxDigits;
        const char* p = first;
        for (int i = 0; i < maxDigits; ++p) {
            if (*p != '.')
                ++i;
        }
        for (long i = 0; i < dropped; ++p) {
            if (*p == '.')
                continue;
            sticky = sticky || *p != '0';
            ++i;
        }
        exponent += dropped;
        nd = maxDigits;
        if (sticky)
            --exponent;  // the sticky digit takes one more place
    }
    // Past these bounds the range checks below decide anyway.
    if (exponent > 100000)
        exponent = 100000;
    if (exponent < -100000)
        exponent = -100000;
    int e = static_cast<int>(exponent);
    int ndAll = static_cast<int>(nd) + (sticky ? 1 : 0);
    // Quick range decisions: the value lies in [10^(ndAll+e-1), 10^(ndAll+e)).
    if (ndAll + e - 1 >= 309) {
        *error = JsDtoa_outOfRange;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (ndAll + e <= -324) {
        *error = JsDtoa_outOfRange;
        return signedZero;
    }
    // Leading digits as an integer.
    std::uint64_t lead = 0;
    int taken = 0;
    for (const char* p = first; taken < nd && taken < 19; ++p) {
        if (*p == '.')
            continue;
        lead = lead * 10 + static_cast<std::uint64_t>(*p - '0');
        ++taken;
    }
    if (!sticky && nd <= 15) {
        double y = static_cast<double>(lead);
        if (e == 0)
            return negative ? -y : y;
        if (e > 0 && e <= 22)
            return negative ? -(y * exactPowers[e]) : y * exactPowers[e];
        if (e > 22 && e <= 37 - nd) {
            y = (y * exactPowers[15 - nd]) * exactPowers[e - 15 + nd];
            return negative ? -y : y;
        }
        if (e < 0 && e >= -22)
            return negative ? -(y / exactPowers[-e]) : y / exactPowers[-e];
    }
    // Estimate in extended precision, then step to the correctly rounded
    // double by exact comparisons with the midpoints of its neighbours.
    long double estimate = static_cast<long double>(lead) * powerOfTen(e + (ndAll - taken));
    double candidate = static_cast<double>(estimate);
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        // The estimate is within 64 units of its last place of the exact value
        // (at most 19 exact leading digits, a power of ten from at most 19
        // rounded operations): far enough from the midpoint between two
        // doubles, its rounding is already the correct one. Powers of two
        // (unequal gaps) and the edges of the range take the exact path.
        std::uint64_t cu = bitsOf(candidate);
        int biased = static_cast<int>(cu >> 52);
        if (biased > 1 && biased < 0x7FE && (cu & 0xFFFFFFFFFFFFFull) != 0) {
            long double diff = estimate - static_cast<long double>(candidate);
            long double halfUlp = static_cast<long double>(JsDtoa_ulp(candidate)) / 2;
            long double distance = std::fabs(std::fabs(diff) - halfUlp);
            if (distance > estimate * 0x1p-57L)
                return negative ? -candidate : candidate;
        }
    }
    if (std::isinf(candidate))
        candidate = fromBits(0x7FEFFFFFFFFFFFFFull);
    JsBigInt* D5 = digitsToBig(tables, first, nd, sticky);
    if (D5 != nullptr && e > 0)
        D5 = JsBigInt_mulPow5(tables, D5, e);
    if (D5 == nullptr) {
        *error = JsDtoa_outOfMemory;
        return 0;
    }
    int failed = 0;
    for (int steps = 0; steps < 64; ++steps) {
        std::uint64_t u = bitsOf(candidate);
        int biased = static_cast<int>(u >> 52);
        std::uint64_t m = u & 0xFFFFFFFFFFFFFull;
        int q = -1074;
        if (biased != 0) {
            m |= std::uint64_t{1} << 52;
            q = biased - 1075;
        }
        bool odd = (m & 1) != 0;
        // Upper midpoint (2m + 1) * 2^(q - 1).
        int up = compareExact(tables, D5, e, 2 * m + 1, q - 1, &failed);
        if (failed != 0)
            break;
        if (up > 0 || (up == 0 && odd)) {
            if (u == 0x7FEFFFFFFFFFFFFFull) {
                JsBigInt_free(tables, D5);
                *error = JsDtoa_outOfRange;
                return negative ? -HUGE_VAL : HUGE_VAL;
            }
            candidate = fromBits(u + 1);
            continue;
        }
        if (m == 0)
            break;  // zero: no lower neighbour
        std::uint64_t lowM = 2 * m - 1;
        int lowP = q - 1;
        if (m == (std::uint64_t{1} << 52) && biased > 1) {
            lowM = 4 * m - 1;
            lowP = q - 2;
        }
        int down = compareExact(tables, D5, e, lowM, lowP, &failed);
        if (failed != 0)
            break;
        if (down < 0 || (down == 0 && odd)) {
            candidate = fromBits(u - 1);
            continue;
        }
        break;
    }
    JsBigInt_free(tables, D5);
    if (failed != 0) {
        *error = JsDtoa_outOfMemory;
        return 0;
    }
    if (candidate == 0)
        *error = JsDtoa_outOfRange;
    return negative ? -candidate : candidate;
}

}  // namespace

double JsDtoa_stringToDouble(ModuleTables* tables, const char* text, const char** end, int* error)
{
    const char* stop = text;
    double d = readDouble(tables, text, &stop, error);
    if (*error != JsDtoa_outOfMemory)
        *end = stop;
    else
        d = 0;
    JsDtoa_releaseCache(tables);
    return d;
}

// ---------------------------------------------------------------------------
// Digits

namespace {

bool putText(const char* text, char* buffer, std::size_t size, char** digitEnd)
{
    std::size_t n = std::strlen(text);
    if (size <= n)
        return false;
    std::memcpy(buffer, text, n + 1);
    if (digitEnd != nullptr)
        *digitEnd = buffer + n;
    return true;
}

// Multiplies *b by 10^n (n >= 0), consuming it.
JsBigInt* mulPow10(ModuleTables* tables, JsBigInt* b, int n)
{
    if (n == 0 || b == nullptr)
        return b;
    b = JsBigInt_mulPow5(tables, b, n);
    return b != nullptr ? JsBigInt_shiftLeft(tables, b, n) : nullptr;
}

JsBigInt* fromU64(ModuleTables* tables, std::uint64_t v)
{
    JsBigInt* b = JsBigInt_alloc(tables, 1);
    if (b == nullptr)
        return nullptr;
    b->words[0] = static_cast<std::uint32_t>(v);
    b->words[1] = static_cast<std::uint32_t>(v >> 32);
    b->used = b->words[1] != 0 ? 2 : 1;
    return b;
}

JsBigInt* addBig(ModuleTables* tables, const JsBigInt* a, const JsBigInt* b)
{
    if (a->used < b->used) {
        const JsBigInt* t = a;
        a = b;
        b = t;
    }
    int k = a->sizeClass;
    while ((1 << k) < a->used + 1)
        ++k;
    JsBigInt* c = JsBigInt_alloc(tables, k);
    if (c == nullptr)
        return nullptr;
    std::uint64_t carry = 0;
    for (int i = 0; i < a->used; ++i) {
        std::uint64_t z = std::uint64_t{a->words[i]} + (i < b->used ? b->words[i] : 0) + carry;
        c->words[i] = static_cast<std::uint32_t>(z);
        carry = z >> 32;
    }
    c->used = a->used;
    if (carry != 0)
        c->words[c->used++] = static_cast<std::uint32_t>(carry);
    return c;
}

// Compares a + b with c, word by word, without making the sum.
int compareSum(const JsBigInt* a, const JsBigInt* b, const JsBigInt* c, bool*)
{
    int n = a->used > b->used ? a->used : b->used;
    if (c->used > n)
        n = c->used;
    std::int64_t carry = 0;
    bool nonzero = false;
    for (int i = 0; i < n; ++i) {
        std::int64_t t = carry + (i < a->used ? std::int64_t{a->words[i]} : 0) +
                         (i < b->used ? std::int64_t{b->words[i]} : 0) - (i < c->used ? std::int64_t{c->words[i]} : 0);
        nonzero = nonzero || (t & 0xFFFFFFFF) != 0;
        carry = t >> 32;  // arithmetic: -1, 0 or 1
    }
    if (carry != 0)
        return carry < 0 ? -1 : 1;
    return nonzero ? 1 : 0;
}

// Floor of log10(d) for a finite d > 0, estimated then made exact by the
// caller's comparison (it may be one too low).
int estimateK(double d)
{
    std::uint64_t u = bitsOf(d);
    int biased = static_cast<int>(u >> 52);
    double m;
    int b;
    if (biased == 0) {
        // Subnormal: normalise.
        int e = 0;
        m = std::frexp(d, &e) * 2;
        b = e - 1;
    } else {
        m = fromBits((u & 0xFFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
        b = biased - 1023;
    }
    double k = (m - 1.5) * 0.289529654602168 + 0.1760912590558 + b * 0.301029995663981;
    int ki = static_cast<int>(std::floor(k));
    return ki;
}

// ---------------------------------------------------------------------------
// Shortest digits from 128-bit powers of ten
//
// The double v = f * 2^e reads back from every decimal inside the interval
// between the half-way points to its neighbours (the ends count when f is
// even). In units of 2^(e-2) the interval runs from mm = 4f - 2 (4f - 1 when
// the gap below is the smaller one) to mp = 4f + 2 around mv = 4f. Scaling
// all three by 10^q for q = -k, with k two below the decimal exponent of the
// gap 2^e, puts between 7.5 and 100 integers inside the interval, and the
// scaled values stay below 2^61. Whole multiples of 10^p within the scaled
// interval, for the largest p that has one, are then the shortest digit
// strings; of them the one nearest to the scaled v wins, the even one on a
// tie. The powers are 10^q rounded down to 128 bits, so a scaled value is
// known to lie in [computed, computed + 2^-62]: only a fraction that close
// to an integer (or, for the last rounding, to one half) leaves the answer
// open, and then the exact path decides. Powers 10^0 to 10^54 are exact.

struct JsDtoaPower {
    std::uint64_t high;
    std::uint64_t low;
    std::int32_t exponent;  // 10^q = (high:low) * 2^(exponent - 127)
    bool exact;
};

#include "script/engine/dtoa_powers.inc"

// A scaled value: whole + fraction / 2^64, plus a nonzero remainder below
// when sticky.
struct Scaled {
    std::uint64_t whole;
    std::uint64_t fraction;
    bool sticky;
};

using U128 = unsigned __int128;

// m * T / 2^j for j from 120 to 127; false when the whole part does not fit.
bool scaleBy(std::uint64_t m, const JsDtoaPower& power, int j, Scaled* out)
{
    U128 low = U128{m} * power.low;
    U128 top = U128{m} * power.high + (low >> 64);  // m * T / 2^64, below 2^183 / 2^64
    auto w0 = static_cast<std::uint64_t>(low);
    int s = j - 64;
    U128 whole = top >> s;
    if ((whole >> 64) != 0)
        return false;
    out->whole = static_cast<std::uint64_t>(whole);
    U128 rest = top & ((U128{1} << s) - 1);
    out->fraction = static_cast<std::uint64_t>(rest << (64 - s)) | (w0 >> s);
    out->sticky = (w0 << (64 - s)) != 0;
    return true;
}

constexpr std::uint64_t fractionMax = ~std::uint64_t{0};
constexpr std::uint64_t fractionHalf = std::uint64_t{1} << 63;

// Whether m * 2^(e-2) / 10^k is an integer. Only the rounded powers need
// asking: for k above 27, 5^k exceeds any m; for k below -54 the power of two
// below the value is too deep for any m to cancel.
bool scaledIsIntegral(std::uint64_t m, int e, int k)
{
    if (k < 1 || k > 27)
        return false;
    std::uint64_t five = 1;
    for (int i = 0; i < k; ++i)
        five *= 5;
    return m % five == 0 && e - 2 + __builtin_ctzll(m) >= k;
}

enum ScaledKind { Scaled_open, Scaled_fractional, Scaled_integral };

// Whether the true scaled value is an integer (then x->whole is it) or
// surely not (then x->whole is its floor), or open: the computed value lies
// within 2^-62 below an integer the true one may pass.
ScaledKind classify(Scaled* x, bool exactPower, bool integral)
{
    if (exactPower)
        return x->fraction == 0 && !x->sticky ? Scaled_integral : Scaled_fractional;
    if (integral) {
        if (x->fraction > fractionHalf)
            ++x->whole;  // computed a hair below
        return Scaled_integral;
    }
    // The true value lies less than 2 fraction units above the computed one.
    return x->fraction <= fractionMax - 2 ? Scaled_fractional : Scaled_open;
}

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of c (nonzero) and returns their count.
int writeDigits(std::uint64_t c, char* out)
{
    int n = 1;
    for (std::uint64_t t = c; t >= 10; t /= 10)
        ++n;
    char* p = out + n;
    *p = 0;
    while (c >= 100) {
        unsigned pair = static_cast<unsigned>(c % 100) * 2;
        c /= 100;
        *--p = digitPairs[pair + 1];
        *--p = digitPairs[pair];
    }
    if (c >= 10) {
        unsigned pair = static_cast<unsigned>(c) * 2;
        *--p = digitPairs[pair + 1];
        *--p = digitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + c);
    }
    return n;
}

// Shortest digits of a finite nonzero magnitude u (the bits of a double with
// the sign cleared) into buffer (at least 19 bytes); false when the rounded
// powers cannot decide, leaving the question to the exact path.
bool shortestFast(std::uint64_t u, char* buffer, int* decpt, char** digitEnd)
{
    int biased = static_cast<int>(u >> 52);
    std::uint64_t f = u & 0xFFFFFFFFFFFFFull;
    int e = -1074;
    if (biased != 0) {
        f |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    bool inclusive = (f & 1) == 0;
    bool unequalGaps = f == (std::uint64_t{1} << 52) && biased > 1;
    std::uint64_t mv = f << 2;
    std::uint64_t mp = mv + 2;
    std::uint64_t mm = mv - (unequalGaps ? 1 : 2);
    // floor(e * log10(2)) for |e| below 1100, less two.
    int k = ((e * 78913) >> 18) - 1;
    int q = -k;
    if (q < JsDtoa_powerLow || q > JsDtoa_powerHigh)
        return false;
    const JsDtoaPower& power = JsDtoa_powers[q - JsDtoa_powerLow];
    int j = 129 - e - power.exponent;  // scaled = m * T / 2^j
    if (j < 120 || j > 127)
        return false;
    Scaled lo;
    Scaled hi;
    Scaled mid;
    if (!scaleBy(mm, power, j, &lo) || !scaleBy(mp, power, j, &hi) || !scaleBy(mv, power, j, &mid))
        return false;
    // a and b: the first and last integers inside the scaled interval.
    std::uint64_t a;
    switch (classify(&lo, power.exact, scaledIsIntegral(mm, e, k))) {
    case Scaled_fractional:
        a = lo.whole + 1;
        break;
    case Scaled_integral:
        a = inclusive ? lo.whole : lo.whole + 1;
        break;
    default:
        return false;
    }
    std::uint64_t b;
    switch (classify(&hi, power.exact, scaledIsIntegral(mp, e, k))) {
    case Scaled_fractional:
        b = hi.whole;
        break;
    case Scaled_integral:
        b = inclusive ? hi.whole : hi.whole - 1;
        break;
    default:
        return false;
    }
    if (a > b)
        return false;
    // Drop decimal places while a multiple of ten remains inside.
    std::uint64_t unit = 1;
    int dropped = 0;
    for (;;) {
        std::uint64_t a10 = (a + 9) / 10;
        std::uint64_t b10 = b / 10;
        if (a10 > b10)
            break;
        a = a10;
        b = b10;
        unit *= 10;
        ++dropped;
    }
    // Round the scaled v to a whole number of units: order is the scaled v
    // against c + 1/2 units, -1 below, 0 on it, 1 above.
    ScaledKind kind = classify(&mid, power.exact, scaledIsIntegral(mv, e, k));
    bool nearWhole = kind == Scaled_open;
    if (nearWhole)
        ++mid.whole;  // v is within 2^-62 of it, on either side, but not on it
    std::uint64_t c = mid.whole / unit;
    std::uint64_t remainder = mid.whole % unit;
    int order;
    if (kind == Scaled_integral) {
        order = 2 * remainder > unit ? 1 : 2 * remainder == unit ? 0 : -1;
    } else if (nearWhole) {
        if (2 * remainder == unit)
            return false;
        order = 2 * remainder > unit ? 1 : -1;
    } else if (unit == 1) {
        if (power.exact)
            order = mid.fraction > fractionHalf || (mid.fraction == fractionHalf && mid.sticky) ? 1
                    : mid.fraction == fractionHalf                                           ? 0
                                                                                              : -1;
        else if (mid.fraction > fractionHalf)
            order = 1;
        else if (mid.fraction <= fractionHalf - 2)
            order = -1;
        else
            return false;
    } else {
        // A fraction (known nonzero) lifts a remainder of half a unit above it.
        order = 2 * remainder >= unit ? 1 : -1;
    }
    if (order > 0 || (order == 0 && (c & 1) != 0))
        ++c;
    if (c < a)
        c = a;
    else if (c > b)
        c = b;
    int n = writeDigits(c, buffer);
    *decpt = n + k + dropped;
    if (digitEnd != nullptr)
        *digitEnd = buffer + n;
    return true;
}

bool doubleToDigits(ModuleTables* tables, double d, int mode, bool roundUp, int ndigits, int* decpt, bool* sign,
                    char** digitEnd, char* buffer, std::size_t size, bool fast)
{
    std::uint64_t u = bitsOf(d);
    *sign = (u >> 63) != 0;
    u &= 0x7FFFFFFFFFFFFFFFull;
    d = fromBits(u);
    if ((u >> 52) == 0x7FF) {
        *decpt = 9999;
        return putText((u & 0xFFFFFFFFFFFFFull) == 0 ? "Infinity" : "NaN", buffer, size, digitEnd);
    }
    if (u == 0) {
        *decpt = 1;
        return putText("0", buffer, size, digitEnd);
    }
    if (mode == 0 && d < 1e15 && d == std::floor(d)) {
        // Integers below 10^15 are exact and their digits are the shortest:
        // no big integer is needed.
        if (size <= 18)
            return false;
        auto n = static_cast<std::uint64_t>(d);
        char reversed[20] = {};
        int count = 0;
        for (; n != 0; n /= 10)
            reversed[count++] = static_cast<char>('0' + n % 10);
        *decpt = count;
        int first = 0;
        while (reversed[first] == '0')
            ++first;
        char* p = buffer;
        for (int i = count - 1; i >= first; --i)
            *p++ = reversed[i];
        *p = 0;
        if (digitEnd != nullptr)
            *digitEnd = p;
        return true;
    }
    if (mode == 0 && fast) {
        if (size <= 18)
            return false;
        if (shortestFast(u, buffer, decpt, digitEnd))
            return true;
    }
    int k = estimateK(d);
    if (k >= 0 && k <= 22 && d < exactPowers[k])
        --k;
    std::size_t need = mode == 0 ? 18 : mode == 2 ? static_cast<std::size_t>(ndigits < 1 ? 1 : ndigits)
                                                  : static_cast<std::size_t>(ndigits + k + 1 < 1 ? 1 : ndigits + k + 1);
    if (size <= need)
        return false;
    int biased = static_cast<int>(u >> 52);
    std::uint64_t f = u & 0xFFFFFFFFFFFFFull;
    int q = -1074;
    if (biased != 0) {
        f |= std::uint64_t{1} << 52;
        q = biased - 1075;
    }
    bool unequalGaps = f == (std::uint64_t{1} << 52) && biased > 1;
    bool even = (f & 1) == 0;
    // v = r / s; the half gaps to the neighbours are mMinus / s and mPlus / s.
    JsBigInt* r = fromU64(tables, f);
    JsBigInt* s = JsBigInt_fromInt(tables, 1);
    JsBigInt* mPlus = JsBigInt_fromInt(tables, 1);
    JsBigInt* mMinus = JsBigInt_fromInt(tables, 1);
    bool ok = r != nullptr && s != nullptr && mPlus != nullptr && mMinus != nullptr;
    int shiftR = 1 + (unequalGaps ? 1 : 0);  // doubles r (and once more for unequal gaps)
    if (ok) {
        if (q >= 0) {
            r = JsBigInt_shiftLeft(tables, r, q + shiftR);
            s = JsBigInt_shiftLeft(tables, s, shiftR);
            mPlus = JsBigInt_shiftLeft(tables, mPlus, q + (unequalGaps ? 1 : 0));
            mMinus = JsBigInt_shiftLeft(tables, mMinus, q);
        } else {
            r = JsBigInt_shiftLeft(tables, r, shiftR);
            s = JsBigInt_shiftLeft(tables, s, -q + shiftR);
            if (unequalGaps)
                mPlus = JsBigInt_shiftLeft(tables, mPlus, 1);
        }
        ok = r != nullptr && s != nullptr && mPlus != nullptr && mMinus != nullptr;
    }
    // Scale so that v / 10^(k+1) = r / s lies in [0.1, 1) (after the fix-up).
    if (ok) {
        if (k + 1 >= 0) {
            s = mulPow10(tables, s, k + 1);
        } else {
            r = mulPow10(tables, r, -(k + 1));
            mPlus = mulPow10(tables, mPlus, -(k + 1));
            mMinus = mulPow10(tables, mMinus, -(k + 1));
        }
        ok = r != nullptr && s != nullptr && mPlus != nullptr && mMinus != nullptr;
    }
    // The estimate may be one low or one high. The shortest digits judge it
    // by the upper boundary r + mPlus, the fixed counts by r alone.
    if (ok) {
        JsBigInt* top = mode == 0 ? addBig(tables, r, mPlus) : addBig(tables, r, mMinus);
        if (top != nullptr && mode != 0) {
            JsBigInt_free(tables, top);
            top = fromU64(tables, 0);
            JsBigInt* copy = top != nullptr ? addBig(tables, r, top) : nullptr;
            JsBigInt_free(tables, top);
            top = copy;
        }
        ok = top != nullptr;
        bool inclusive = mode == 0 && even;
        int order = ok ? JsBigInt_compare(top, s) : 0;
        if (ok && (order > 0 || (order == 0 && (inclusive || mode != 0)))) {
            ++k;
            s = JsBigInt_mulAdd(tables, s, 10, 0);
            ok = s != nullptr;
        } else if (ok) {
            top = JsBigInt_mulAdd(tables, top, 10, 0);
            ok = top != nullptr;
            int tenOrder = ok ? JsBigInt_compare(top, s) : 0;
            if (ok && (tenOrder < 0 || (tenOrder == 0 && mode == 0 && !inclusive))) {
                --k;
                r = JsBigInt_mulAdd(tables, r, 10, 0);
                mPlus = mPlus != nullptr ? JsBigInt_mulAdd(tables, mPlus, 10, 0) : nullptr;
                mMinus = mMinus != nullptr ? JsBigInt_mulAdd(tables, mMinus, 10, 0) : nullptr;
                ok = r != nullptr && mPlus != nullptr && mMinus != nullptr;
            }
        }
        JsBigInt_free(tables, top);
    }
    char* out = buffer;
    bool failed = false;
    if (ok && mode == 0) {
        // Shortest digits (free-format generation with exact boundaries).
        for (;;) {
            r = JsBigInt_mulAdd(tables, r, 10, 0);
            mPlus = JsBigInt_mulAdd(tables, mPlus, 10, 0);
            mMinus = JsBigInt_mulAdd(tables, mMinus, 10, 0);
            if (r == nullptr || mPlus == nullptr || mMinus == nullptr) {
                failed = true;
                break;
            }
            std::uint32_t digit = JsBigInt_quotientDigit(r, s);
            if (r->used == 0) {
                r->used = 1;
                r->words[0] = 0;
            }
            int low = JsBigInt_compare(r, mMinus);
            bool tc1 = even ? low <= 0 : low < 0;
            int high = compareSum(r, mPlus, s, &failed);
            if (failed)
                break;
            bool tc2 = even ? high >= 0 : high > 0;
            if (!tc1 && !tc2) {
                *out++ = static_cast<char>('0' + digit);
                if (static_cast<std::size_t>(out - buffer) >= need) {  // cannot happen for doubles
                    failed = true;
                    break;
                }
                continue;
            }
            if (tc1 && tc2) {
                int half = compareSum(r, r, s, &failed);
                if (failed)
                    break;
                if (half > 0 || (half == 0 && (digit & 1) != 0))
                    ++digit;
            } else if (tc2) {
                ++digit;
            }
            *out++ = static_cast<char>('0' + digit);
            break;
        }
        *decpt = k + 1;
    } else if (ok) {
        int count = mode == 2 ? (ndigits < 1 ? 1 : ndigits) : ndigits + k + 1;
        *decpt = k + 1;
        if (count > 0 && static_cast<std::size_t>(count) >= size) {
            failed = true;  // the corrected exponent asks for one digit more
        } else if (count <= 0) {
            // The rounding place lies above the leading digit.
            bool up = false;
            if (count == 0) {
                int half = compareSum(r, r, s, &failed);
                up = half > 0 || (half == 0 && roundUp);
            }
            if (up) {
                *out++ = '1';
                *decpt = k + 2;
            } else {
                *out++ = '0';
                *decpt = 1;
            }
        } else {
            for (int i = 0; i < count; ++i) {
                r = JsBigInt_mulAdd(tables, r, 10, 0);
                if (r == nullptr) {
                    failed = true;
                    break;
                }
                std::uint32_t digit = JsBigInt_quotientDigit(r, s);
                if (r->used == 0) {
                    r->used = 1;
                    r->words[0] = 0;
                }
                *out++ = static_cast<char>('0' + digit);
            }
            if (!failed) {
                int half = compareSum(r, r, s, &failed);
                bool up = half > 0 || (half == 0 && (roundUp || ((out[-1] - '0') & 1) != 0));
                if (up) {
                    char* p = out;
                    while (p > buffer && p[-1] == '9')
                        --p;
                    if (p == buffer) {
                        out = buffer;
                        *out++ = '1';
                        ++*decpt;
                    } else {
                        ++p[-1];
                        out = p;
                    }
                }
                while (out - buffer > 1 && out[-1] == '0')
                    --out;
                if (out - buffer == 1 && buffer[0] == '0')
                    *decpt = 1;
            }
        }
    }
    JsBigInt_free(tables, r);
    JsBigInt_free(tables, s);
    JsBigInt_free(tables, mPlus);
    JsBigInt_free(tables, mMinus);
    if (!ok || failed)
        return false;
    *out = 0;
    if (digitEnd != nullptr)
        *digitEnd = out;
    return true;
}

}  // namespace

bool JsDtoa_doubleToDigits(ModuleTables* tables, double d, int mode, bool roundUp, int ndigits, int* decpt, bool* sign,
                           char** digitEnd, char* buffer, std::size_t size)
{
    return doubleToDigits(tables, d, mode, roundUp, ndigits, decpt, sign, digitEnd, buffer, size, true);
}

bool JsDtoa_doubleToDigitsExact(ModuleTables* tables, double d, int mode, bool roundUp, int ndigits, int* decpt,
                                bool* sign, char** digitEnd, char* buffer, std::size_t size)
{
    return doubleToDigits(tables, d, mode, roundUp, ndigits, decpt, sign, digitEnd, buffer, size, false);
}

bool JsDtoa_shortestDigitsFast(double d, char* buffer, int* decpt, char** digitEnd)
{
    std::uint64_t u = bitsOf(d) & 0x7FFFFFFFFFFFFFFFull;
    if (u == 0 || (u >> 52) == 0x7FF)
        return false;
    return shortestFast(u, buffer, decpt, digitEnd);
}

// ---------------------------------------------------------------------------
// Number text

namespace {

constexpr int styleModes[5] = {0, 0, 3, 2, 2};

const char* formatDouble(ModuleTables* tables, char* buffer, std::size_t size, DtoaStyle style, int precision, double d)
{
    if (size < 8)
        return nullptr;
    if (style == DtoaStyle_fixed && (d >= 1e21 || d <= -1e21))
        style = DtoaStyle_standard;
    int decpt = 0;
    bool sign = false;
    char* digitEnd = nullptr;
    char* digits = buffer + 2;
    if (!JsDtoa_doubleToDigits(tables, d, styleModes[style], style >= DtoaStyle_fixed, precision, &decpt, &sign,
                               &digitEnd, digits, size - 2))
        return nullptr;
    char* limit = buffer + size;
    if (decpt != 9999) {
        bool exponential = false;
        int minimum = 0;
        int nDigits = static_cast<int>(digitEnd - digits);
        switch (style) {
        case DtoaStyle_standard:
            exponential = decpt < -5 || decpt > 21;
            minimum = decpt;
            break;
        case DtoaStyle_standardExponential:
            exponential = true;
            break;
        case DtoaStyle_fixed:
            minimum = precision >= 0 ? decpt + precision : decpt;
            break;
        case DtoaStyle_exponential:
            minimum = precision;
            exponential = true;
            break;
        case DtoaStyle_precision:
            minimum = precision;
            exponential = decpt < -5 || decpt > precision;
            break;
        }
        if (exponential && style == DtoaStyle_standard)
            minimum = 0;
        // Pad with zeros up to the minimum count.
        if (nDigits < minimum) {
            if (digits + minimum >= limit)
                return nullptr;
            while (nDigits < minimum)
                digits[nDigits++] = '0';
            digits[nDigits] = 0;
            digitEnd = digits + nDigits;
        }
        if (exponential) {
            char* text = digits;
            if (nDigits > 1) {
                // Move the first digit one place left and put the point after it.
                digits[-1] = digits[0];
                digits[0] = '.';
                text = digits - 1;
            }
            if (limit - digitEnd < 7)  // "e+308" and the NUL
                return nullptr;
            // "e%+d" by hand: the exponent has at most three digits.
            int exponent = decpt - 1;
            char* p = digitEnd;
            *p++ = 'e';
            *p++ = exponent < 0 ? '-' : '+';
            if (exponent < 0)
                exponent = -exponent;
            if (exponent >= 100)
                *p++ = static_cast<char>('0' + exponent / 100);
            if (exponent >= 10)
                *p++ = static_cast<char>('0' + exponent / 10 % 10);
            *p++ = static_cast<char>('0' + exponent % 10);
            *p = 0;
            digits = text;
        } else if (decpt != nDigits) {
            if (decpt <= 0) {
                // "0." then -decpt zeros then the digits.
                int shift = 1 - decpt;
                if (digitEnd + shift + 1 > limit)
                    return nullptr;
                std::memmove(digits + shift, digits, static_cast<std::size_t>(nDigits) + 1);
                char* text = digits - 1;
                text[0] = '0';
                text[1] = '.';
                for (int i = 0; i < -decpt; ++i)
                    text[2 + i] = '0';
                digits = text;
            } else {
                // The first decpt digits move one place left; the point follows.
                std::memmove(digits - 1, digits, static_cast<std::size_t>(decpt));
                digits[decpt - 1] = '.';
                digits = digits - 1;
            }
        }
    }
    if (sign && !(d == 0) && !(decpt == 9999 && std::isnan(d))) {
        *--digits = '-';
    }
    return digits;
}

char* writeRadix(ModuleTables* tables, int radix, double d)
{
    static constexpr char digitChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    auto* block = static_cast<char*>(Js_tablesAlloc(tables, 1078));
    if (block == nullptr)
        return nullptr;
    char* p = block;
    if (std::isnan(d)) {
        std::strcpy(p, "NaN");
        return block;
    }
    if (d < 0) {
        *p++ = '-';
        d = -d;
    }
    if (std::isinf(d)) {
        std::strcpy(p, "Infinity");
        return block;
    }
    double integral = std::floor(d);
    char* start = p;
    if (integral <= 4294967295.0) {
        auto n = static_cast<std::uint32_t>(integral);
        do {
            *p++ = digitChars[n % static_cast<std::uint32_t>(radix)];
            n /= static_cast<std::uint32_t>(radix);
        } while (n != 0);
    } else {
        int e = 0;
        int bits = 0;
        JsBigInt* b = JsBigInt_fromDouble(tables, integral, &e, &bits);
        if (b != nullptr && e > 0)
            b = JsBigInt_shiftLeft(tables, b, e);
        if (b == nullptr) {
            Js_tablesFree(tables, block);
            return nullptr;
        }
        do {
            std::uint32_t digit = JsBigInt_divSmall(b, static_cast<std::uint32_t>(radix));
            *p++ = digitChars[digit];
        } while (b->used != 0);
        JsBigInt_free(tables, b);
    }
    for (char *a = start, *z = p - 1; a < z; ++a, --z) {
        char t = *a;
        *a = *z;
        *z = t;
    }
    double fraction = d - integral;
    if (fraction != 0) {
        *p++ = '.';
        std::uint64_t u = bitsOf(d);
        int biased = static_cast<int>(u >> 52);
        bool lastEven = (u & 1) == 0;
        int s = biased == 0 ? 1075 : 1076 - biased;
        // The fraction as b / 2^s (exact: d's bits below the point).
        int fe = 0;
        int fbits = 0;
        JsBigInt* b = JsBigInt_fromDouble(tables, fraction, &fe, &fbits);
        JsBigInt* mlo = JsBigInt_fromInt(tables, 1);
        JsBigInt* mhi = JsBigInt_fromInt(tables, 1);
        bool powerOfTwo = (u & 0xFFFFFFFFFFFFFull) == 0 && biased > 1;
        if (powerOfTwo) {
            ++s;
            if (mhi != nullptr)
                mhi->words[0] = 2;
        }
        // b * 2^fe == b' / 2^s  ->  b' = b * 2^(fe + s)
        if (b != nullptr && fe + s > 0)
            b = JsBigInt_shiftLeft(tables, b, fe + s);
        JsBigInt* twoS = JsBigInt_fromInt(tables, 1);
        if (twoS != nullptr)
            twoS = JsBigInt_shiftLeft(tables, twoS, s);
        bool failed = b == nullptr || mlo == nullptr || mhi == nullptr || twoS == nullptr;
        while (!failed) {
            b = JsBigInt_mulAdd(tables, b, static_cast<std::uint32_t>(radix), 0);
            mlo = JsBigInt_mulAdd(tables, mlo, static_cast<std::uint32_t>(radix), 0);
            mhi = JsBigInt_mulAdd(tables, mhi, static_cast<std::uint32_t>(radix), 0);
            if (b == nullptr || mlo == nullptr || mhi == nullptr) {
                failed = true;
                break;
            }
            std::uint32_t digit = JsBigInt_divPow2(b, s);
            int j = JsBigInt_compare(b, mlo);
            int j1;
            JsBigInt* delta = JsBigInt_subtract(tables, twoS, mhi);
            if (delta == nullptr) {
                failed = true;
                break;
            }
            j1 = delta->sign != 0 ? 1 : JsBigInt_compare(b, delta);
            JsBigInt_free(tables, delta);
            if (j1 == 0 && lastEven) {
                if (j > 0)
                    ++digit;
                *p++ = digitChars[digit];
                break;
            }
            if (j < 0 || (j == 0 && lastEven)) {
                if (j1 > 0) {
                    JsBigInt* doubled = addBig(tables, b, b);
                    if (doubled == nullptr) {
                        failed = true;
                        break;
                    }
                    if (JsBigInt_compare(doubled, twoS) > 0)
                        ++digit;
                    JsBigInt_free(tables, doubled);
                }
                *p++ = digitChars[digit];
                break;
            }
            if (j1 > 0) {
                *p++ = digitChars[digit + 1];
                break;
            }
            *p++ = digitChars[digit];
            if (p - block >= 1076) {
                failed = true;
                break;
            }
        }
        JsBigInt_free(tables, b);
        JsBigInt_free(tables, mlo);
        JsBigInt_free(tables, mhi);
        JsBigInt_free(tables, twoS);
        if (failed) {
            Js_tablesFree(tables, block);
            return nullptr;
        }
    }
    *p = 0;
    return block;
}

}  // namespace

const char* JsDtoa_doubleToString(ModuleTables* tables, char* buffer, std::size_t size, DtoaStyle style, int precision,
                                  double d)
{
    const char* text = formatDouble(tables, buffer, size, style, precision, d);
    JsDtoa_releaseCache(tables);
    return text;
}

char* JsDtoa_doubleToRadixString(ModuleTables* tables, int radix, double d)
{
    char* text = radix >= 2 && radix <= 36 ? writeRadix(tables, radix, d) : nullptr;
    JsDtoa_releaseCache(tables);
    return text;
}
