// RC4 stream cipher: key schedule and key-stream XOR.
#include "runtime/rc4.h"

// Generates a byte key stream from a 256-entry permutation and two indices kept in the caller's
// state, and XORs it over data. Rc4_init must run before the first Rc4_crypt. Each later call
// continues where the last one stopped, so data may be passed in pieces.
void Rc4_init(const std::uint8_t* key, std::size_t keyLength, Rc4* state)
{
    static constexpr std::uint8_t k_zero = 0;
    if (key == nullptr || keyLength == 0) {
        key = &k_zero;
        keyLength = 1;
    }
    std::uint8_t* s = state->permutation;
    for (int k = 0; k < 256; k++)
        s[k] = static_cast<std::uint8_t>(k);
    std::uint8_t j = 0;
    std::size_t keyIndex = 0;
    for (int k = 0; k < 256; k++) {
        std::uint8_t t = s[k];
        j = static_cast<std::uint8_t>(j + t + key[keyIndex]);
        s[k] = s[j];
        s[j] = t;
        if (++keyIndex == keyLength)
            keyIndex = 0;
    }
    state->i = 0;
    state->j = 0;
}

void Rc4_crypt(std::uint8_t* data, std::size_t length, Rc4* state)
{
    std::uint8_t* s = state->permutation;
    std::uint8_t i = state->i;
    std::uint8_t j = state->j;
    for (std::size_t k = 0; k < length; k++) {
        i = static_cast<std::uint8_t>(i + 1);
        // After the swap the old s[i] lives in s[j], so s[i] + t sums both swapped entries.
        std::uint8_t t = s[i];
        j = static_cast<std::uint8_t>(j + t);
        s[i] = s[j];
        s[j] = t;
        data[k] ^= s[static_cast<std::uint8_t>(s[i] + t)];
    }
    state->i = i;
    state->j = j;
}
