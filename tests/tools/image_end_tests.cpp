// nimbo image's finding that a PNG or JPEG file is cut short, made over the
// input a window at a time: the same answer however the bytes are split.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/nimbo/image_end.h"

namespace {

// Builds small PNG and JPEG byte strings and checks whether each is reported as lacking its end,
// once over the whole string and once through an incremental NimboImageEnd state. splitFinding
// starts from a zeroed state and feeds the windows in file order, so the state alone must carry a
// marker or chunk across a boundary.
std::string png(bool withEnd)
{
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0dIHDR", 8) + std::string(13, '\1') + "crc!";
    // The chunk data holds FF D9, the JPEG end marker, which must not pass for the end of a PNG.
    s += std::string("\0\0\0\x04IDAT", 8) + "\xFF\xD9zz" + "crc!";
    if (withEnd)
        s += std::string("\0\0\0\0IEND", 8) + "\xae\x42\x60\x82";
    return s;
}

bool splitFinding(const std::string& bytes, std::size_t window)
{
    NimboImageEnd e{};
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The last window is cut to the bytes that remain: 8 bytes in windows of 3 go as 3, 3 and 2.
    for (std::size_t at = 0; at < bytes.size(); at += window)
        NimboImageEnd_take(&e, p + at, std::min(window, bytes.size() - at));
    return NimboImageEnd_lacking(&e);
}

TEST(ImageEnd, SameFindingForEveryWindowSize)
{
    const struct {
        const char* name;
        std::string bytes;
        bool lacking;
    } cases[] = {
        {"whole PNG", png(true), false},
        {"PNG without IEND", png(false), true},
        {"PNG cut inside its signature", std::string("\x89PNG\r\n", 6), false},
        {"JPEG with its end marker", std::string("\xFF\xD8\xFF\xDB\1\2\xFF\xD9", 8), false},
        {"JPEG padded after its end marker", std::string("\xFF\xD8\1\xFF\xD9\0\0\0\0\0\0\0\0\0", 14), false},
        {"JPEG cut short", std::string("\xFF\xD8\xFF\xDB\1\2\3\xFF", 8), true},
        {"JPEG start marker alone", std::string("\xFF\xD8", 2), true},
        {"a D9 after the start marker's FF is no end", std::string("\xFF\xD8\xD9\1\2", 5), true},
        {"other bytes", std::string("GIF89a\xFF\xD9", 8), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NimboImage_lacksEnd(c.bytes), c.lacking) << c.name;
        // Window 1 puts a boundary between FF and D9.
        for (std::size_t window = 1; window <= c.bytes.size(); ++window)
            EXPECT_EQ(splitFinding(c.bytes, window), c.lacking) << c.name << ", windows of " << window;
    }
}

}  // namespace
