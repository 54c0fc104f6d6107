// Choices file: the number rule, the line grammar as a table of files, and
// the reader's handling of window boundaries, short and long windows,
// overlong lines, a last line without a line end, and candidates that do
// not open.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/document/choices.h"
#include "document_fixture.h"
#include "net/http/net_http.h"
#include "platform/socket.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"

namespace {

struct NumberCase {
    const char* id;
    const char* text;
    bool isNumber;
    std::int32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.id;
}

class ChoicesNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ChoicesNumber, ParsesOrKeepsText)
{
    const NumberCase& c = GetParam();
    std::int32_t value = 12345;
    EXPECT_EQ(ChoicesFile_parseNumber(c.text, &value), c.isNumber ? 1 : 0);
    EXPECT_EQ(value, c.isNumber ? c.value : 0);
}

const NumberCase k_numbers[] = {
    {"decimal", "42", true, 42},
    {"kilo", "64K", true, 65536},
    {"kiloLower", "3k", true, 3072},
    {"mega", "2M", true, 2097152},
    {"megaLower", "1m", true, 1048576},
    {"hex", "0x1F", true, 31},
    {"hexUpper", "0XfF", true, 255},
    {"octal", "017", true, 15},
    {"negative", "-12", true, -12},
    {"zero", "0", true, 0},
    {"hexWithoutDigits", "0x", true, 0},
    {"leadingSpaceAndPlus", " +\t+5", true, 5},
    {"afterMultiplierIgnored", "4Kb", true, 4096},
    {"allBitsSet", "0xFFFFFFFF", true, -1},
    {"negativeHex", "-0x10", true, -16},
    {"octalEight", "08", false, 0},
    {"fraction", "1.5", false, 0},
    {"empty", "", false, 0},
    {"letters", "yes", false, 0},
    {"hexLetterInDecimal", "1a", false, 0},
    {"signOnly", "-", false, 0},
    {"trailingSpace", "5 ", false, 0},
    {"beyond32Bits", "99999999999", false, 0},
    {"multiplierOverflow", "0xFFFFFFM", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ChoicesNumber, ::testing::ValuesIn(k_numbers),
                         [](const ::testing::TestParamInfo<NumberCase>& i) { return std::string(i.param.id); });

// ---- Files read into the store ----

// Expected setting: a null text means an integer, a null section means
// absent (checked as the default coming back).
struct Expect {
    const char16_t* section;
    const char16_t* key;
    const char16_t* text;
    std::int32_t number;
};

struct FileCase {
    const char* id;
    std::string content;
    std::vector<Expect> expect;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.id;
}

constexpr std::int32_t k_absent = -777;

class ChoicesFileTest : public DocumentFixture, public ::testing::WithParamInterface<FileCase> {
protected:
    void readFile(const std::string& content)
    {
        std::ofstream(folders.path("device") + "/choices.txt", std::ios::binary) << content;
        ASSERT_EQ(ChoicesFile_init(ctx, ctx->config, u"file://resource/"), 0u);
    }
    std::u16string stringOf(const char16_t* section, const char16_t* key)
    {
        char16_t* s = PalConfig_getString(ctx, ctx->config, section, key, u"<absent>");
        std::u16string out = s != nullptr ? s : u"<null>";
        Heap_free(s);
        return out;
    }
    void check(const std::vector<Expect>& expect)
    {
        for (const Expect& e : expect) {
            SCOPED_TRACE(std::string(e.key, e.key + std::char_traits<char16_t>::length(e.key)));
            if (e.section == nullptr)
                continue;
            if (e.text == nullptr)
                EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, e.section, e.key, k_absent), e.number);
            else
                EXPECT_EQ(stringOf(e.section, e.key), std::u16string(e.text));
        }
    }
};

TEST_P(ChoicesFileTest, Grammar)
{
    readFile(GetParam().content);
    check(GetParam().expect);
}

const FileCase k_files[] = {
    {"integerAndString", "[Core]\nEnableImages=0\nName=abc\n",
     {{u"Core", u"EnableImages", nullptr, 0}, {u"Core", u"Name", u"abc", 0}}},
    {"numberForms", "[N]\na=64K\nb=0x1F\nc=017\nd=-12\ne=08\nf=1.5\ngg=\n",
     {{u"N", u"a", nullptr, 65536},
      {u"N", u"b", nullptr, 31},
      {u"N", u"c", nullptr, 15},
      {u"N", u"d", nullptr, -12},
      {u"N", u"e", u"08", 0},
      {u"N", u"f", u"1.5", 0},
      {u"N", u"gg", u"", 0}}},
    {"keyAndValueNotTrimmed", "[S]\nkey = 5\n", {{u"S", u"key ", nullptr, 5}, {u"S", u"key", nullptr, k_absent}}},
    {"shortLines", "[S]\na=b\nc=\n", {{u"S", u"a", u"b", 0}, {u"S", u"c", nullptr, k_absent}}},
    {"crlf", "[S]\r\nx=1\r\ny=two\r\n", {{u"S", u"x", nullptr, 1}, {u"S", u"y", u"two", 0}}},
    {"commentWithBrackets", "[S]\n#[T]\nz=1\n", {{u"S", u"z", nullptr, 1}, {u"T", u"z", nullptr, k_absent}}},
    {"settingBeforeSection", "early=1\n[S]\nlate=2\n",
     {{u"S", u"late", nullptr, 2}, {u"S", u"early", nullptr, k_absent}}},
    {"sectionsSwitch", "[A]\nk=1\n[B]\nk=2\n", {{u"A", u"k", nullptr, 1}, {u"B", u"k", nullptr, 2}}},
    {"bracketAnywhere", "[S]\nx[y]=1\n", {{u"y", u"x", nullptr, k_absent}, {u"S", u"x[y]", nullptr, k_absent}}},
    {"unclosedSectionDropsSettings", "[A]\nk=1\n[Bee\nk=2\n[C]\nm=3\n",
     {{u"A", u"k", nullptr, 1}, {u"C", u"m", nullptr, 3}}},
    {"lineWithoutEquals", "[S]\nnothing here\nv=1\n", {{u"S", u"v", nullptr, 1}}},
    {"lastLineWithoutLineEnd", "[S]\nlast=9", {{u"S", u"last", nullptr, 9}}},
    {"valueKeepsEquals", "[S]\nq=a=b\n", {{u"S", u"q", u"a=b", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ChoicesFileTest, ::testing::ValuesIn(k_files),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.id); });

class ChoicesReader : public DocumentFixture {
protected:
    void TearDown() override
    {
        NetHttp_stop(ctx);
        PalSocket_cleanup(ctx);
        DocumentFixture::TearDown();
    }
    void readFile(const std::string& content)
    {
        std::ofstream(folders.path("device") + "/choices.txt", std::ios::binary) << content;
        ASSERT_EQ(ChoicesFile_load(ctx, ctx->config, u"file://resource/none.txt"), 0u);
    }
};

TEST_F(ChoicesReader, LineAcrossTheWindowBoundary)
{
    std::string content = "[S]\nfirst=1\n";
    while (content.size() < 4000)
        content += "# " + std::string(60, '-') + "\n";
    content += "#" + std::string(4090 - content.size() - 2, '-') + "\n";
    content += "boundary=123456\nafter=7\n";  // starts 6 bytes before the window's end
    readFile(content);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"first", k_absent), 1);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"boundary", k_absent), 123456);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"after", k_absent), 7);
}

TEST_F(ChoicesReader, OverlongLineIsSkipped)
{
    readFile("[S]\nbefore=1\nlong=" + std::string(9000, 'x') + "\nafter=2");
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"before", k_absent), 1);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"after", k_absent), 2);
    char16_t* text = PalConfig_getString(ctx, ctx->config, u"S", u"long", u"<absent>");
    EXPECT_EQ(std::u16string(text), u"<absent>");
    Heap_free(text);
}

TEST_F(ChoicesReader, FullWindowWithoutLineEndEnds)
{
    // Exactly one window of bytes and no line end anywhere: the read ends and
    // the line that fills the rest of the window is read as the last line.
    const std::string value(ChoicesFile_window - 6, 'b');
    readFile("[S]\nk=" + value);
    char16_t* text = PalConfig_getString(ctx, ctx->config, u"S", u"k", u"<absent>");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), std::u16string(value.begin(), value.end()));
    Heap_free(text);
    // A window-long line without '=' sets nothing and leaves the store as it was.
    readFile(std::string(ChoicesFile_window, 'a'));
    text = PalConfig_getString(ctx, ctx->config, u"S", u"k", u"<absent>");
    EXPECT_EQ(std::u16string(text), std::u16string(value.begin(), value.end()));
    Heap_free(text);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"a", k_absent), k_absent);
}

// Only a missing file passes on to the next candidate; a candidate the
// stream layer refuses is an error of its own.
TEST_F(ChoicesReader, CandidatesThatDoNotOpen)
{
    struct Case {
        const char16_t* path;
        ErrorNumber result;
    };
    const Case cases[] = {
        {u"file://resource/absent.txt", 0},
        {u"file://resource/", 0},                            // a folder is no file
        {u"http://127.0.0.1:1/choices.txt", Err_socketConnectWait},  // nothing listens there
        {u"file://resource/../../etc/passwd", Err_vfsOutsideRoot},
        {u"file://elsewhere/choices.txt", Err_vfsUnknownHost},
    };
    // The http candidate goes through the HTTP scheme, as in a started engine.
    ASSERT_EQ(NetHttp_registerSchemes(ctx), 0u);
    ASSERT_EQ(PalSocket_startup(ctx), 0u);
    ASSERT_EQ(NetHttp_start(ctx), 0u);
    for (const Case& c : cases)
        EXPECT_EQ(ChoicesFile_load(ctx, ctx->config, c.path), c.result)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
}

// Windows of any length: the stream layer may hand out fewer bytes than
// asked (only an empty window ends the data) or, over memory, more.
// Cuts every window of the stream layer to `window` bytes.
struct ShortWindows {
    static inline std::size_t window = 0;
    static ErrorNumber cut(VfsHandle*, std::size_t, std::size_t* length)
    {
        if (*length > window)
            *length = window;
        return 0;
    }
};

TEST_F(ChoicesReader, WindowsShorterOrLongerThanAsked)
{
    for (std::size_t window : {std::size_t(1), std::size_t(5), std::size_t(1000), std::size_t(0)}) {
        SCOPED_TRACE(window);
        // Each round files its settings in a section of its own.
        const std::string name = "S" + std::to_string(window);
        const std::u16string section(name.begin(), name.end());
        std::string content = "[" + name + "]\r\nfirst=1\n";
        // Every setting written costs a store write: few settings, many lines.
        for (int i = 0; i < 300; ++i)
            content += i % 100 == 99 ? std::string("k").append(std::to_string(i)) + "=" + std::to_string(i * 7) + "\n"
                                     : "# line " + std::to_string(i) + "\n";
        content += "long=" + std::string(5000, 'x') + "\nafter=2\nlast=9";
        VfsHandle* stream = nullptr;
        if (window == 0) {
            // A memory handle gives all its bytes in one window.
            ASSERT_EQ(Vfs_openMemory(content.data(), content.size(), 0, VfsOpen_read, &stream, nullptr, ctx), 0u);
        } else {
            std::ofstream(folders.path("device") + "/choices.txt", std::ios::binary) << content;
            Url* url = Url_create(u"file://localhost/choices.txt");
            ASSERT_EQ(Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx), 0u);
            Url_destroy(url);
            ShortWindows::window = window;
            Vfs_setReadHook(ctx, ShortWindows::cut);
        }
        EXPECT_EQ(ChoicesFile_readStream(ctx, ctx->config, stream), 0u);
        Vfs_setReadHook(ctx, nullptr);
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, section.c_str(), u"first", k_absent), 1);
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, section.c_str(), u"k299", k_absent), 2093);
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, section.c_str(), u"after", k_absent), 2);
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, section.c_str(), u"last", k_absent), 9);
        EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, section.c_str(), u"long", k_absent), k_absent);
    }
}

TEST_F(ChoicesReader, ReadErrorsEndTheReadAndCloseTheStream)
{
    std::ofstream(folders.path("device") + "/choices.txt", std::ios::binary) << "[S]\na=1\nb=2\n";
    Vfs_setReadHook(ctx, [](VfsHandle*, std::size_t, std::size_t*) -> ErrorNumber { return 782; });
    EXPECT_EQ(ChoicesFile_load(ctx, ctx->config, u"file://resource/none.txt"), Err_fileRead);
    Vfs_setReadHook(ctx, nullptr);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"S", u"a", k_absent), k_absent);
}

TEST_F(ChoicesReader, ResourceFileIsTheSecondCandidate)
{
    std::ofstream(folders.path("resource") + "/choices.txt") << "[R]\nfrom=1\n";
    ASSERT_EQ(ChoicesFile_init(ctx, ctx->config, u"file://resource/"), 0u);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"R", u"from", k_absent), 1);
    // The device folder's file wins when it exists.
    std::ofstream(folders.path("device") + "/choices.txt") << "[R]\nfrom=2\n";
    ASSERT_EQ(ChoicesFile_init(ctx, ctx->config, u"file://resource/"), 0u);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"R", u"from", k_absent), 2);
}

}  // namespace
