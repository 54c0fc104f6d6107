// RC4 stream cipher on a caller-owned state; encryption and decryption are
// the same call. Allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct Rc4 {
    std::uint8_t permutation[256];
    std::uint8_t i;
    std::uint8_t j;
};

// Key schedule from keyLength bytes of key (a length of 0 is treated as the single byte 0).
void Rc4_init(const std::uint8_t* key, std::size_t keyLength, Rc4* state);
// XORs the key stream into length bytes of data in place, continuing from the state.
void Rc4_crypt(std::uint8_t* data, std::size_t length, Rc4* state);
