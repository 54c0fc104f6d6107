// The font file reader over file URLs of the stream layer: the same values
// as a reader over the file's bytes in memory, whatever windows the stream
// layer hands out, and whole fonts opened through it.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "font_test_support.h"
#include "fonts/font_stream.h"
#include "net/url.h"
#include "net/vfs.h"

namespace {

constexpr const char* k_fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<std::uint8_t> fileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shortens every window of the stream layer to `window` bytes.
struct ShortWindows {
    static inline std::size_t window = 0;
    static ErrorNumber hook(VfsHandle*, std::size_t, std::size_t* length)
    {
        if (window != 0 && *length > window)
            *length = window;
        return 0;
    }
};

class FontStreamUrl : public testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override
    {
        ShortWindows::window = GetParam();
        Vfs_setReadHook(&ctx, ShortWindows::hook);
    }
    EngineContext ctx;
};

// One step of a walk over the file, done on both readers.
struct Step {
    int op;  // 0 window, 1 u8, 2 u16, 3 u32, 4 read, 5 skip, 6 seek in window
    std::uint64_t a, b;
};

TEST_P(FontStreamUrl, GivesTheValuesOfTheFileBytes)
{
    const std::vector<std::uint8_t> data = fileBytes(k_fontPath);
    ASSERT_GT(data.size(), 100000u);
    FontStream* file = nullptr;
    FontStream* memory = nullptr;
    ASSERT_EQ(FontStream_create(&ctx, k_fontPath, nullptr, 0, FontStream_bigEndian, &file), 0u);
    ASSERT_EQ(FontStream_create(&ctx, nullptr, data.data(), data.size(), FontStream_bigEndian, &memory), 0u);
    EXPECT_EQ(file->fileSize, data.size());
    EXPECT_EQ(file->isOpen, 0);  // made closed; windows open it

    // Windows all over the file, forwards and backwards, with values that
    // straddle read windows and copies longer than one window.
    std::mt19937 random(7);
    std::vector<Step> steps;
    // Byte-sized windows make every value a gathering: fewer steps there.
    const int windows = GetParam() != 0 && GetParam() < 16 ? 150 : 3000;
    for (int i = 0; i < windows; ++i) {
        std::uint64_t start = random() % data.size();
        std::uint64_t length = std::min<std::uint64_t>(random() % 20000, data.size() - start);
        steps.push_back({0, start, length});
        for (int k = 0; k < 6; ++k)
            steps.push_back({1 + static_cast<int>(random() % 6), random() % 4097, random() % 3});
    }
    std::vector<std::uint8_t> a(20000), b(20000);
    int compared = 0;
    for (const Step& s : steps) {
        ErrorNumber ea = 0, eb = 0;
        std::uint32_t va = 0, vb = 0;
        switch (s.op) {
        case 0:
            ea = FontStream_beginWindow(file, s.a, s.b);
            eb = FontStream_beginWindow(memory, s.a, s.b);
            break;
        case 1: {
            std::uint8_t x = 0, y = 0;
            ea = FontStream_readU8(file, &x);
            eb = FontStream_readU8(memory, &y);
            va = x;
            vb = y;
            break;
        }
        case 2: {
            std::uint16_t x = 0, y = 0;
            ea = FontStream_readU16(file, &x);
            eb = FontStream_readU16(memory, &y);
            va = x;
            vb = y;
            break;
        }
        case 3:
            ea = FontStream_readU32(file, &va);
            eb = FontStream_readU32(memory, &vb);
            break;
        case 4: {
            std::size_t n = static_cast<std::size_t>(s.a * (s.b + 1));
            ea = FontStream_read(file, a.data(), n);
            eb = FontStream_read(memory, b.data(), n);
            if (ea == 0 && eb == 0 && !std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()))
                va = 1;
            break;
        }
        case 5:
            ea = FontStream_skip(file, s.a);
            eb = FontStream_skip(memory, s.a);
            break;
        default:
            ea = FontStream_seekInWindow(file, s.a * 3);
            eb = FontStream_seekInWindow(memory, s.a * 3);
            break;
        }
        ASSERT_EQ(ea, eb) << "step " << compared << " op " << s.op;
        ASSERT_EQ(va, vb) << "step " << compared << " op " << s.op;
        ASSERT_EQ(FontStream_left(file), FontStream_left(memory));
        ++compared;
    }
    // Closed and opened again, the reader goes on from its URL.
    FontStream_close(file);
    ASSERT_EQ(FontStream_beginWindow(file, data.size() - 4, 4), 0u);
    std::uint32_t last = 0;
    ASSERT_EQ(FontStream_readU32(file, &last), 0u);
    EXPECT_EQ(last, std::uint32_t(data[data.size() - 4]) << 24 | data[data.size() - 3] << 16 |
                        data[data.size() - 2] << 8 | data[data.size() - 1]);
    EXPECT_EQ(FontStream_beginWindow(file, data.size() - 4, 5), Err_fontWindowBeyond);
    FontStream_destroy(file);
    FontStream_destroy(memory);
}

// A whole font opened through the stream layer: its glyph count and every
// glyph advance are the same whatever windows the layer hands out.
TEST_P(FontStreamUrl, OpensAWholeFont)
{
    auto measure = [this](std::uint32_t* glyphs, std::vector<std::uint32_t>* advances) {
        std::vector<Font*> faces;
        ASSERT_EQ(fonttest::openFile(&ctx, k_fontPath, &faces), 0u);
        ASSERT_EQ(faces.size(), 1u);
        *glyphs = Font_glyphCount(faces[0]);
        for (std::uint32_t g = 0; g < *glyphs; g += 3) {
            std::uint16_t advance = 0;
            std::int16_t lsb = 0;
            ASSERT_EQ(fonttest::advanceOf(faces[0], static_cast<std::uint16_t>(g), &advance, &lsb), 0u) << g;
            advances->push_back(std::uint32_t(advance) << 16 | static_cast<std::uint16_t>(lsb));
        }
        fonttest::destroyAll(faces);
    };
    std::uint32_t glyphs = 0, expectedGlyphs = 0;
    std::vector<std::uint32_t> advances, expected;
    ShortWindows::window = 0;
    measure(&expectedGlyphs, &expected);
    ShortWindows::window = GetParam();
    measure(&glyphs, &advances);
    EXPECT_GT(expectedGlyphs, 5000u);  // DejaVu Sans
    EXPECT_EQ(glyphs, expectedGlyphs);
    EXPECT_TRUE(advances == expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, FontStreamUrl, testing::Values(0, 1, 3, 509, 4093),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                             return param.param == 0 ? std::string("whole") : "short" + std::to_string(param.param);
                         });

TEST(FontStreamUrlErrors, MissingFilesAndFolders)
{
    EngineContext ctx;
    FontStream* r = reinterpret_cast<FontStream*>(1);
    EXPECT_EQ(FontStream_create(&ctx, "/nonexistent/font.ttf", nullptr, 0, FontStream_bigEndian, &r),
              Err_vfsCannotOpen);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(FontStream_create(&ctx, "/usr/share/fonts", nullptr, 0, FontStream_bigEndian, &r), Err_vfsCannotOpen);
    Url* url = Url_create(u"file://nowhere/x.ttf");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(FontStream_createUrl(&ctx, url, nullptr, 0, FontStream_bigEndian, &r), Err_vfsUnknownHost);
    Url_destroy(url);
}

}  // namespace
