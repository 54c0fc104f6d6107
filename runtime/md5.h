// MD5 message digest (RFC 1321) on a caller-owned context; allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5 {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bit count: low word, then high word
    std::uint8_t buffer[64];
};

// Loads the initial state and a bit count of 0.
void Md5_init(Md5* context);
// Adds length bytes of data (null allowed when length is 0).
void Md5_update(Md5* context, const void* data, std::size_t length);
// Pads, writes the 16-byte digest and clears the whole context.
void Md5_final(std::uint8_t digest[16], Md5* context);
// Digest of one buffer.
void Md5_digest(std::uint8_t digest[16], const void* data, std::size_t length);
// Compresses one 64-byte block into state (words read little-endian).
void Md5_transform(std::uint32_t state[4], const std::uint8_t block[64]);
