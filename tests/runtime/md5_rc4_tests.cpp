// MD5 against RFC 1321's suite and md5sum; RC4 against RFC 6229's vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/md5.h"
#include "runtime/rc4.h"

namespace {

// Turns digests and cipher output into lower-case hex text, so that results can be compared with
// published vectors, the md5sum tool or each other. Md5Hex takes the one-shot path, and the
// piecewise test drives init, update and final on one context and must arrive at the same digest.
// The RC4 tests share one assumption: the state advances with the bytes processed, so a stream
// that must begin at its first byte needs a new Rc4_init.
std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string out;
    // Two digits and the terminating NUL that snprintf writes; %02x keeps the leading zero, so
    // byte 10 gives "0a".
    char buf[3];
    for (std::size_t k = 0; k < n; k++) {
        std::snprintf(buf, sizeof buf, "%02x", p[k]);
        out += buf;
    }
    return out;
}

std::string Md5Hex(const std::string& data)
{
    std::uint8_t digest[16];
    Md5_digest(digest, data.data(), data.size());
    return Hex(digest, 16);
}

TEST(Md5, Rfc1321TestSuite)
{
    // The last two inputs, 62 and 80 bytes, need a second 64-byte block: 62 leaves no room for the
    // padding, and 80 is itself longer than a block.
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite)
        EXPECT_EQ(Md5Hex(text), digest) << text;
}

TEST(Md5, PiecesGiveTheSameDigestAndFinalClearsTheContext)
{
    std::string data(1000, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : data)
        c = static_cast<char>(random());
    std::string whole = Md5Hex(data);
    // Sizes around the 64-byte block make updates fill a block exactly, stop short of it or
    // straddle it. The last piece may be shorter: 15 pieces of 63 cover 945 bytes and leave 55.
    for (std::size_t piece : {1u, 63u, 64u, 65u, 127u}) {
        Md5 context;
        Md5_init(&context);
        for (std::size_t at = 0; at < data.size(); at += piece)
            Md5_update(&context, data.data() + at, std::min(piece, data.size() - at));
        std::uint8_t digest[16];
        Md5_final(digest, &context);
        EXPECT_EQ(Hex(digest, 16), whole) << piece;
        // Looks at the raw bytes of the whole object, so anything Md5_final leaves behind shows
        // up, whichever field holds it.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
        for (std::size_t k = 0; k < sizeof context; k++)
            ASSERT_EQ(bytes[k], 0) << "byte " << k;
    }
    // Padding edges: 55, 56 and 64 bytes.
    EXPECT_EQ(Md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    // Padding adds one marker byte and an 8-byte length: 55 + 9 fills one block exactly, while 56
    // + 9 = 65 spills into a second.
    EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Md5, AgreesWithMd5sumOnAMegabyte)
{
    std::string data(1 << 20, '\0');
    std::mt19937 random(99);
    for (char& c : data)
        c = static_cast<char>(random());
    // A writable array, because mkstemp replaces the six X characters in place.
    char path[] = "/tmp/md5testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    std::string command = std::string("md5sum ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    unlink(path);
    // md5sum prints the 32 digits first and the file name after them, so only the digits are
    // compared.
    EXPECT_EQ(std::string(line, 32), Md5Hex(data));
}

// RC4 XORs its key stream into the data, so encrypting zeros yields the stream itself. The bytes
// before the offset must be generated too: offset 4080 with 16 bytes encrypts 4096 and returns the
// last 16.
std::string Rc4Stream(const std::vector<std::uint8_t>& key, std::size_t offset, std::size_t n)
{
    Rc4 state;
    Rc4_init(key.data(), key.size(), &state);
    std::vector<std::uint8_t> zeros(offset + n, 0);
    Rc4_crypt(zeros.data(), zeros.size(), &state);
    return Hex(zeros.data() + offset, n);
}

TEST(Rc4, Rfc6229KeyStreams)
{
    struct Vector {
        std::vector<std::uint8_t> key;
        std::size_t offset;
        const char* stream;
    };
    const std::vector<std::uint8_t> key40 = {1, 2, 3, 4, 5};
    const std::vector<std::uint8_t> key128 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Vector vectors[] = {
        {key40, 0, "b2396305f03dc027ccc3524a0a1118a8"},     {key40, 16, "6982944f18fc82d589c403a47a0d0919"},
        {key40, 240, "28cb1132c96ce286421dcaadb8b69eae"},   {key40, 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {key40, 4080, "068326a2118416d21f9d04b2cd1ca050"},  {key40, 4096, "ff25b58995996707e51fbdf08b34d875"},
        {key128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},    {key128, 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {key128, 240, "065902e4b620f6cc36c8589f66432f2b"},  {key128, 256, "d39d566bc6bce3010768151549f3873f"},
        {key128, 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"}, {key128, 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(Rc4Stream(v.key, v.offset, 16), v.stream) << v.key.size() << " bytes at " << v.offset;
}

TEST(Rc4, SplitCallsContinueTheStreamAndDecrypt)
{
    const std::uint8_t key[] = {'K', 'e', 'y'};
    std::string text = "Plaintext";
    Rc4 state;
    Rc4_init(key, 3, &state);
    Rc4_crypt(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), &state);
    EXPECT_EQ(Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "bbf316e8d940af0ad3");

    std::uint8_t whole[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::uint8_t split[12];
    // Copied before the encryption below, which overwrites its input.
    std::copy(whole, whole + 12, split);
    Rc4_init(key, 3, &state);
    Rc4_crypt(whole, 12, &state);
    Rc4_init(key, 3, &state);
    Rc4_crypt(split, 5, &state);
    // Carries on from key stream byte 5 without a new init; restarting here would make the last
    // seven bytes differ.
    Rc4_crypt(split + 5, 7, &state);
    EXPECT_EQ(Hex(split, 12), Hex(whole, 12));
    // Decryption is the same XOR, so the stream must restart from its first byte to bring back 1
    // to 12.
    Rc4_init(key, 3, &state);
    Rc4_crypt(split, 12, &state);
    EXPECT_EQ(Hex(split, 12), "0102030405060708090a0b0c");
}

}  // namespace
