// Configuration: typed settings over the per-user store, another process
// reading and writing the same store, and change listeners.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/config_internal.h"
#include "platform/heap.h"
#include "platform/heap_internal.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

extern char** environ;

namespace {

// prefix followed by the decimal number.
std::string tagged(const char* prefix, int n)
{
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/torvex-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        handle = PalConfig_open(&ctx, u"Torvex Browser");
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(PalConfig_createListeners(&ctx), 0u);
    }
    void TearDown() override
    {
        PalConfig_destroyListeners(&ctx);
        PalConfig_close(&ctx, handle);
        Heap_setReserveReader(nullptr);
        HeapCore_setAvailableMemoryReader(nullptr);
        unsetenv("NIMBO_DEBUG_LOG");
        std::string cmd = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string file() const { return folder + "/torvex/settings"; }
    std::string contents() const
    {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeFile(const std::string& text)
    {
        std::string dir = folder + "/torvex";
        mkdir(dir.c_str(), 0700);
        std::ofstream(file()) << text;
    }
    // Runs this test binary again as a helper process with the given role.
    int runChild(const std::string& role)
    {
        std::string self = "/proc/self/exe";
        std::vector<std::string> args = {self, "--gtest_filter=ConfigChild.Run"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        setenv("TORVEX_CONFIG_CHILD", role.c_str(), 1);
        pid_t pid = 0;
        int r = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
        unsetenv("TORVEX_CONFIG_CHILD");
        if (r != 0)
            return -1;
        return pid;
    }
    static int waitChild(int pid)
    {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    EngineContext ctx;
    PalConfig* handle = nullptr;
    std::string folder;
};

}  // namespace

// The helper process: does what TORVEX_CONFIG_CHILD says and exits.
TEST(ConfigChild, Run)
{
    const char* role = std::getenv("TORVEX_CONFIG_CHILD");
    if (role == nullptr)
        GTEST_SKIP() << "runs only as the helper process of the configuration tests";
    EngineContext ctx;
    PalConfig* handle = PalConfig_open(&ctx, u"Torvex Browser");
    ASSERT_NE(handle, nullptr);
    std::string r(role);
    if (r == "write") {
        PalConfig_setInt(&ctx, handle, u"Core", u"FromChild", 4242);
        PalConfig_setString(&ctx, handle, u"Paths", u"Home", u"/home/\u00e9l\u00e8ve \"quoted\"\n");
    } else if (r == "read") {
        std::exit(PalConfig_getInt(&ctx, handle, u"core", u"FROMPARENT", -1) == 99 ? 0 : 3);
    } else if (r == "many") {
        for (int i = 0; i < 60; i++)
            PalConfig_setInt(&ctx, handle, u"Child", TestStr_u16(tagged("v", i)).c_str(), i);
    }
    PalConfig_close(&ctx, handle);
}

TEST_F(ConfigTest, MissingValuesGiveDefaultsAndCreateTheKeys)
{
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"EnableImages", 17), 17);
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Core", u"Home", nullptr)), u"(null)");
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Core", u"Home", u"about:blank")), u"about:blank");
    std::string text = contents();
    EXPECT_NE(text.find("[software\\Torvex Technologies Ltd\\Torvex Browser]"), std::string::npos) << text;
    EXPECT_NE(text.find("[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(PalConfig_getInt(&ctx, nullptr, u"Core", u"X", 5), 5);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", nullptr, 6), 6);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Bad\nSection", u"X", 7), 7);
}

TEST_F(ConfigTest, TypedValuesRoundTripCaseInsensitively)
{
    PalConfig_setInt(&ctx, handle, u"Core", u"EnableImages", -2);
    PalConfig_setInt(&ctx, handle, nullptr, u"MemLeftAside", 1 << 20);
    const char16_t tricky[] = u"a\\b \"c\"\n\t\u00e9\u4e2d\U0001F600\xD800!";
    PalConfig_setString(&ctx, handle, u"Paths", u"Strange", tricky);
    const std::uint8_t blob[] = {0, 1, 2, 0xFF};
    PalConfig_setBinary(&ctx, handle, u"Paths", u"Blob", blob, sizeof blob);

    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"CORE", u"enableimages", 0), -2);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, nullptr, u"memleftaside", 0), 1 << 20);
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"paths", u"STRANGE", nullptr)), std::u16string(tricky));
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(PalConfig_copyBinary(&ctx, handle, u"Paths", u"blob", &bytes, &size), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), std::vector<std::uint8_t>(blob, blob + 4));
    Heap_free(bytes);
    // A value too long for 4 bytes gives the default to the integer getter.
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Paths", u"Strange", 31), 31);
    // Overwriting keeps one value.
    PalConfig_setInt(&ctx, handle, u"core", u"ENABLEIMAGES", 1);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"EnableImages", 0), 1);
    std::string text = contents();
    EXPECT_EQ(text.find("nableimages"), text.rfind("nableimages")) << text;
}

// Setters return nothing; the handle keeps whether the last value reached the
// file, and a value's type can be asked before it is read.
TEST_F(ConfigTest, SettersReportWhetherTheValueWasStoredAndTypesCanBeAsked)
{
    PalConfig_setInt(&ctx, handle, u"Core", u"Zoom", 5);
    EXPECT_EQ(PalConfig_lastWriteResult(handle), 0u);
    PalConfig_setString(&ctx, handle, u"Core", u"Home", u"x");
    const std::uint8_t blob[] = {1, 2};
    PalConfig_setBinary(&ctx, handle, u"Core", u"Blob", blob, sizeof blob);
    struct {
        const char16_t* name;
        ErrorNumber result;
        int type;
    } const cases[] = {{u"ZOOM", 0, PalConfigType_integer},
                       {u"home", 0, PalConfigType_string},
                       {u"Blob", 0, PalConfigType_binary},
                       {u"Missing", Err_notFound, 0}};
    for (const auto& c : cases) {
        int type = -1;
        EXPECT_EQ(PalConfig_getType(&ctx, handle, u"core", c.name, &type), c.result);
        EXPECT_EQ(type, c.type);
    }
    PalConfig_setInt(&ctx, handle, u"Bad\x01Section", u"Zoom", 5);  // a key that cannot be opened
    EXPECT_EQ(PalConfig_lastWriteResult(handle), Err_badArgument);
    EXPECT_EQ(PalConfig_lastWriteResult(nullptr), Err_nullArgument);

    // The store's folder replaced by a file: the write fails and says so.
    ASSERT_EQ(std::system(("rm -rf '" + folder + "/torvex' && touch '" + folder + "/torvex'").c_str()), 0);
    PalConfig_setInt(&ctx, handle, u"Core", u"Zoom", 6);
    EXPECT_EQ(PalConfig_lastWriteResult(handle), Err_storeWrite);
    PalConfig_setString(&ctx, handle, u"Core", u"Home", u"y");
    EXPECT_EQ(PalConfig_lastWriteResult(handle), Err_storeWrite);
}

TEST_F(ConfigTest, StoredStringsWithoutTerminatorAreTerminated)
{
    writeFile("[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]\n"
              "\"Raw\"=hex(1):41,00,42,00\n"
              "\"Odd\"=hex(1):43,00,44\n"
              "this line is garbage\n"
              "\"Broken\"=dword:xyz\n"
              "\"Small\"=hex:07\n");
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Core", u"Raw", nullptr)), u"AB");
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Core", u"Odd", nullptr)), u"CD");
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Broken", 5), 5);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Small", 0), 7);
    // A rewrite keeps what it understood.
    PalConfig_setInt(&ctx, handle, u"Core", u"New", 1);
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Core", u"Raw", nullptr)), u"AB");
}

TEST_F(ConfigTest, ASettingWrittenByOneProcessIsReadByAnother)
{
    int pid = runChild("write");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitChild(pid), 0);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"FromChild", 0), 4242);
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Paths", u"Home", nullptr)),
              u"/home/\u00e9l\u00e8ve \"quoted\"\n");

    PalConfig_setInt(&ctx, handle, u"Core", u"FromParent", 99);
    pid = runChild("read");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitChild(pid), 0);
}

// Reads of a store file that has not changed for a while come from a copy
// kept by the process; a file replaced by a new one of the same size, or
// rewritten in place, is read again. The waits let each version age past
// the two seconds within which a file is always read.
namespace {

// The store's cache clock in the test below: the real clock moved on by
// g_clockAhead seconds, so files age without waiting.
std::atomic<std::int64_t> g_clockAhead{0};

std::int64_t clockAhead()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec + g_clockAhead.load();
}

struct CacheClockScope {
    CacheClockScope() { PalConfig_setCacheClock(clockAhead); }
    ~CacheClockScope()
    {
        PalConfig_setCacheClock(nullptr);
        g_clockAhead = 0;
    }
};

}  // namespace

TEST_F(ConfigTest, ReadsOfASettledStoreSeeEveryReplacement)
{
    CacheClockScope clock;
    // Past the two seconds below which a file is never cached.
    auto settle = [] { g_clockAhead += 3; };
    PalConfig_setInt(&ctx, handle, u"Core", u"Zoom", 120);
    const std::string version120 = contents();
    settle();
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Zoom", 0), 120);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Zoom", 0), 120);
    PalConfig_setInt(&ctx, handle, u"Core", u"Zoom", 130);  // a new file renamed over it
    ASSERT_EQ(contents().size(), version120.size());
    settle();
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Zoom", 0), 130);
    writeFile(version120);  // the same file, rewritten in place
    // Rewritten within one tick of the file system's clock, the file would
    // keep its times, which real time's two seconds cover; here it is given
    // a modification time of its own.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const timespec times[2] = {{0, UTIME_OMIT}, {real.tv_sec - 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    settle();
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Zoom", 0), 120);
}

TEST_F(ConfigTest, TwoProcessesWritingAtOnceLoseNothing)
{
    int pid = runChild("many");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 60; i++)
        PalConfig_setInt(&ctx, handle, u"Parent", TestStr_u16(tagged("v", i)).c_str(), i);
    ASSERT_EQ(waitChild(pid), 0);
    for (int i = 0; i < 60; i++) {
        std::u16string name = TestStr_u16(tagged("v", i));
        EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Parent", name.c_str(), -1), i);
        EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Child", name.c_str(), -1), i);
    }
}

namespace {

struct Heard {
    std::vector<std::u16string> keys;
    int removeAfter = 0;  // non-zero: ask for removal on that call
};

int hear(EngineContext*, void* data, const char16_t* key)
{
    auto* h = static_cast<Heard*>(data);
    h->keys.emplace_back(key);
    return h->removeAfter != 0 && static_cast<int>(h->keys.size()) == h->removeAfter;
}

}  // namespace

TEST_F(ConfigTest, ListenersHearTheirSectionAndNameOnly)
{
    Heard core, product, other;
    ASSERT_EQ(PalConfig_addListener(&ctx, u"Core", u"EnableImages", hear, &core), 0u);
    ASSERT_EQ(PalConfig_addListener(&ctx, nullptr, u"EnableImages", hear, &product), 0u);
    ASSERT_EQ(PalConfig_addListener(&ctx, u"Core", u"Other", hear, &other), 0u);
    PalConfig_setInt(&ctx, handle, u"Core", u"EnableImages", 0);
    PalConfig_setInt(&ctx, handle, u"Image", u"EnableImages", 0);
    PalConfig_setInt(&ctx, handle, nullptr, u"EnableImages", 0);
    PalConfig_setString(&ctx, handle, u"Core", u"EnableImages", nullptr);  // writes nothing, still notifies
    EXPECT_EQ(core.keys, (std::vector<std::u16string>{u"Core.EnableImages", u"Core.EnableImages"}));
    EXPECT_EQ(product.keys, (std::vector<std::u16string>{u".EnableImages"}));
    EXPECT_TRUE(other.keys.empty());
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"EnableImages", 5), 0);

    EXPECT_EQ(PalConfig_removeListener(&ctx, u"Core", u"EnableImages", hear, &core), 0u);
    PalConfig_setInt(&ctx, handle, u"Core", u"EnableImages", 1);
    EXPECT_EQ(core.keys.size(), 2u);
    EXPECT_EQ(PalConfig_removeListener(&ctx, u"Nowhere", u"x", hear, &core), Err_notFound);
}

TEST_F(ConfigTest, AListenerAskingForRemovalGoesAndTheNextStillRuns)
{
    Heard once{{}, 1}, always;
    ASSERT_EQ(PalConfig_addListener(&ctx, u"Core", u"Zoom", hear, &once), 0u);
    ASSERT_EQ(PalConfig_addListener(&ctx, u"Core", u"Zoom", hear, &always), 0u);
    PalConfig_notify(&ctx, u"Core", u"Zoom");
    PalConfig_notify(&ctx, u"Core", u"Zoom");
    EXPECT_EQ(once.keys.size(), 1u);
    EXPECT_EQ(always.keys.size(), 2u);
}

TEST_F(ConfigTest, JoinedKeysFitInOneHundredUnits)
{
    Heard h;
    std::u16string section(50, u's');
    std::u16string name99(48, u'n');   // 50 + 1 + 48 = 99 characters
    std::u16string name100(49, u'n');  // 100 characters
    EXPECT_EQ(PalConfig_addListener(&ctx, section.c_str(), name99.c_str(), hear, &h), 0u);
    EXPECT_EQ(PalConfig_addListener(&ctx, section.c_str(), name100.c_str(), hear, &h), Err_badArgument);
    EXPECT_EQ(PalConfig_removeListener(&ctx, section.c_str(), name100.c_str(), hear, &h), Err_badArgument);
    PalConfig_notify(&ctx, section.c_str(), name99.c_str());
    EXPECT_EQ(h.keys.size(), 1u);
    EngineContext bare;
    EXPECT_EQ(PalConfig_addListener(&bare, u"Core", u"X", hear, &h), 0u);  // no registry: nothing done
}

TEST_F(ConfigTest, HostileFilesGiveDefaultsAndNeverBreakTheStore)
{
    const char* product = "[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]\n";
    struct Case {
        const char* id;
        std::string body;
    } cases[] = {
        {"unterminated-quote", "\"Key\"=\"abc"},
        {"dangling-escape", "\"Key\"=\"abc\\"},
        {"short-unicode-escape", "\"Key\"=\"\\u12\""},
        {"bad-hex", "\"Key\"=hex:0g,11"},
        {"unknown-hex-type", "\"Key\"=hex(9):00,00,00,00"},
        {"dword-too-long", "\"Key\"=dword:123456789"},
        {"invalid-utf8", std::string("\"Key\"=\"\xff\xfe\xc0\x80\xed\xa0\x80\"")},
        {"nul-bytes", std::string("\"Key\"=dword:\0\0\0", 15)},
        {"empty-brackets", "[]\n\"Key\"=dword:00000001"},
        {"no-key", "\"Key\"=dword:00000001"},
        {"trailing-junk", "\"Key\"=dword:00000001 x"},
    };
    for (const Case& c : cases) {
        bool keyless = std::string(c.id) == "empty-brackets" || std::string(c.id) == "no-key";
        writeFile(keyless ? c.body : product + c.body);
        EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Key", -5), -5) << c.id;
        PalConfig_setInt(&ctx, handle, u"Core", u"After", 3);
        EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"After", 0), 3) << c.id;
    }
    // The invalid UTF-8 text became replacement characters, kept by rewrites.
    writeFile(product + std::string("\"Text\"=\"a\xff" "b\""));
    PalConfig_setInt(&ctx, handle, u"Core", u"After", 4);
    EXPECT_EQ(TestStr_take(PalConfig_getString(&ctx, handle, u"Core", u"Text", nullptr)), u"a\ufffdb");

    // Random bytes: no crash, defaults, and the store still takes writes.
    std::srand(7);
    for (int round = 0; round < 50; round++) {
        std::string junk = product;
        int n = std::rand() % 300;
        for (int i = 0; i < n; i++) {
            static const char alphabet[] = "\"[]=\\:,xu0123456789abcdefhword(\n\t \xc3\xa9\xff";
            junk += alphabet[std::rand() % (sizeof alphabet - 1)];
        }
        writeFile(junk);
        (void)PalConfig_getInt(&ctx, handle, u"Core", u"Key", 0);
        Heap_free(PalConfig_getString(&ctx, handle, u"Core", u"Key", nullptr));
        PalConfig_setInt(&ctx, handle, u"Core", u"Zz", round);
        ASSERT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Zz", -1), round);
    }
}

TEST_F(ConfigTest, AWriteThatRunsOutOfMemoryWhileReadingTheStoreLosesNothing)
{
    // Reading the store before a write allocates for each key, name and value;
    // a failure there once skipped the line as if it were malformed, and the
    // write then replaced the file without it.
    const std::string store = "[software\\Torvex Technologies Ltd\\Torvex Browser]\n"
                              "\"MemLeftAside\"=dword:00000400\n"
                              "[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]\n"
                              "\"EnableJS\"=dword:00000001\n"
                              "\"DefaultCharacterSet\"=\"utf-8 \\\"q\\\" caf\xc3\xa9\"\n"
                              "\"Blob\"=hex:01,02,ff\n";
    const char16_t* product = u"software\\Torvex Technologies Ltd\\Torvex Browser";
    const char16_t* section = u"software\\Torvex Technologies Ltd\\Torvex Browser\\Core";
    const std::string storeFolder = folder + "/torvex";
    auto read = [&](const char16_t* key, const char16_t* name) {
        SettingValue value{};
        bool productFound = false, sectionFound = false;
        ErrorNumber err = Store_lookup(storeFolder.c_str(), product, key, name, &value, &productFound, &sectionFound);
        std::string bytes = err == 0 ? std::string(reinterpret_cast<char*>(value.bytes), value.size) : "error";
        Heap_free(value.bytes);
        return bytes;
    };
    writeFile(store);
    const std::string memLeftAside = read(nullptr, u"MemLeftAside");
    const std::string charset = read(section, u"DefaultCharacterSet");
    ASSERT_NE(charset, "error");
    const std::uint8_t added[] = {7};
    long failing = AllocFailure_loop(
        [&] {
            writeFile(store);
            return Store_write(storeFolder.c_str(), product, section, u"Added", SettingType_binary, added, 1);
        },
        [&](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            AllocFailure_expectClean(step);
            if (step.error != 0) {
                EXPECT_EQ(contents(), store);
            } else {
                EXPECT_EQ(read(section, u"Added"), "\x07");
            }
            EXPECT_EQ(read(nullptr, u"MemLeftAside"), memLeftAside);
            EXPECT_EQ(read(section, u"DefaultCharacterSet"), charset);
            EXPECT_EQ(read(section, u"EnableJS"), std::string("\x01\0\0\0", 4));
        });
    EXPECT_GT(failing, 5);

    // A lookup that runs out of memory says so; it never calls the value absent.
    failing = AllocFailure_loop(
        [&] {
            SettingValue value{};
            bool productFound = false, sectionFound = false;
            ErrorNumber err = Store_lookup(storeFolder.c_str(), product, section, u"Blob", &value, &productFound,
                                           &sectionFound);
            Heap_free(value.bytes);
            return err;
        },
        [&](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            EXPECT_EQ(step.error, step.injected ? ErrorNumber{Err_outOfMemory} : ErrorNumber{0});
        });
    EXPECT_GT(failing, 1);
}

// Reading a setting makes its missing section; memory running out while
// it is made is an error of the read, never a plain "not there" (which the
// reader would take as the store's answer), and leaves the file as it was.
// The getters of values keep their defaults all the same.
TEST_F(ConfigTest, AReadThatCannotMakeItsSectionSaysSo)
{
    const std::string store = "[software\\Torvex Technologies Ltd\\Torvex Browser]\n"
                              "\"MemLeftAside\"=dword:00000400\n"
                              "[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]\n"
                              "\"EnableJS\"=dword:00000001\n";
    const std::string made = "[software\\Torvex Technologies Ltd\\Torvex Browser\\Fresh]";
    long outOfMemory = 0;
    AllocFailure_loop(
        [&] {
            writeFile(store);
            int type = -1;
            ErrorNumber err = PalConfig_getType(&ctx, handle, u"Fresh", u"Zoom", &type);
            EXPECT_EQ(type, 0);
            return err;
        },
        [&](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
            EXPECT_EQ(step.blocksAfter, step.blocksBefore);
            const std::string text = contents();
            if (step.error == Err_notFound) {
                // Absent, and the section is there now.
                EXPECT_NE(text.find(made), std::string::npos) << text;
                EXPECT_NE(text.find("\"EnableJS\"=dword:00000001"), std::string::npos) << text;
            } else {
                EXPECT_EQ(step.error, Err_outOfMemory);
                EXPECT_TRUE(step.injected);
                EXPECT_EQ(text, store);
                ++outOfMemory;
            }
        });
    EXPECT_GT(outOfMemory, 0);

    // The value getters give their defaults when the section cannot be made.
    writeFile(store);
    AllocFailure_arm(1, true);
    const std::int32_t number = PalConfig_getInt(&ctx, handle, u"Fresh", u"Zoom", 42);
    char16_t* text = PalConfig_getString(&ctx, handle, u"Fresh", u"Home", u"x");
    AllocFailure_disarm();
    EXPECT_EQ(number, 42);
    EXPECT_EQ(text, nullptr);  // no memory even for the default's copy
    EXPECT_EQ(contents(), store);
}

TEST_F(ConfigTest, AnOversizedFileIsNeitherReadNorReplacedAndIsReported)
{
    std::string log = folder + "/debug.log";
    setenv("NIMBO_DEBUG_LOG", log.c_str(), 1);
    EXPECT_EQ(PalConfig_storeStatus(handle), 0u);  // no file yet
    std::string big = "[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]\n\"Key\"=dword:00000009\n";
    big.append(9u << 20, ';');
    writeFile(big);
    EXPECT_EQ(PalConfig_storeStatus(handle), Err_storeTooLarge);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Key", 1), 1);
    PalConfig_setInt(&ctx, handle, u"Core", u"Key", 2);
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), big.size());
    EXPECT_EQ(contents(), big);

    std::ifstream in(log);
    std::stringstream said;
    said << in.rdbuf();
    EXPECT_NE(said.str().find(file() + " is " + std::to_string(big.size()) + " bytes, over the 8388608-byte limit"),
              std::string::npos)
        << said.str();
    // Said once for the same file, not at every access.
    EXPECT_EQ(said.str().find("settings:"), said.str().rfind("settings:")) << said.str();

    // Back under the limit, the store works again.
    writeFile(big.substr(0, 100));
    EXPECT_EQ(PalConfig_storeStatus(handle), 0u);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Key", 1), 9);
}

std::uint64_t g_available = 0;

// The heap's reserve "MemLeftAside" is the browser's setting: written,
// changed by another writer, removed, and ignored in another key.
TEST_F(ConfigTest, TheHeapKeepsTheReserveTheSettingNames)
{
    g_available = std::uint64_t(1) << 30;
    HeapCore_setAvailableMemoryReader([] { return g_available; });
    PalConfig* second = PalConfig_open(&ctx, u"Torvex Browser");  // installs the reader
    ASSERT_NE(second, nullptr);
    PalConfig_close(&ctx, second);
    EXPECT_EQ(Heap_canGrow(1 << 20), 1);

    PalConfig_setInt(&ctx, handle, nullptr, u"MemLeftAside", (1 << 30) - (1 << 19));
    EXPECT_EQ(Heap_canGrow(1 << 20), 0);
    EXPECT_EQ(Heap_canGrow(1 << 18), 1);

    // A value above 2^31 is a 32-bit count of bytes, not a negative one.
    PalConfig_setInt(&ctx, handle, nullptr, u"MemLeftAside", static_cast<std::int32_t>(0xC0000000u));
    EXPECT_EQ(Heap_canGrow(1), 0);

    // Another process rewrites the file: the next access through this
    // module picks the new value up.
    writeFile("[software\\Torvex Technologies Ltd\\Torvex Browser]\n\"MemLeftAside\"=dword:00000000\n"
              "[software\\Torvex Technologies Ltd\\Torvex Browser\\Core]\n\"MemLeftAside\"=dword:7fffffff\n");
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Core", u"Other", 3), 3);
    EXPECT_EQ(Heap_canGrow(1 << 29), 1);

    // Without the value there is no reserve at all.
    writeFile("[software\\Torvex Technologies Ltd\\Torvex Browser]\n");
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, nullptr, u"Other", 3), 3);
    EXPECT_EQ(Heap_canGrow(1 << 30), 1);

#if !NIMBO_SYSTEM_HEAP
    // Through a real allocation: a block the system must give is refused.
    PalConfig_setInt(&ctx, handle, nullptr, u"MemLeftAside", static_cast<std::int32_t>(0xFFFFFFFFu));
    (void)Heap_takeOutOfMemoryFlag();
    EXPECT_EQ(Heap_alloc(1 << 20), nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
    PalConfig_setInt(&ctx, handle, nullptr, u"MemLeftAside", 0);
    void* p = Heap_alloc(1 << 20);
    EXPECT_NE(p, nullptr);
    Heap_free(p);
#endif
}

// One write reads and writes the file about once, whatever the number of
// keys and values in it: a few name comparisons per line, where a look-up
// of each name by a search of all made about lines * lines / 2.
TEST_F(ConfigTest, AWriteIntoALargeStoreTakesAboutOneParse)
{
    std::string text;
    for (int i = 0; i < 8000; i++) {
        text += "[software\\Torvex Technologies Ltd\\Torvex Browser\\S" + std::to_string(i) + "]\n";
        text += "\"Value" + std::to_string(i) + "\"=dword:00000001\n";
    }
    text += "[software\\Torvex Technologies Ltd\\Torvex Browser\\Many]\n";
    for (int i = 0; i < 8000; i++)
        text += "\"V" + std::to_string(i) + "\"=dword:00000002\n";
    writeFile(text);
    constexpr std::uint64_t lines = 8000 * 2 + 1 + 8000;
    const std::uint64_t before = Store_nameComparisons();
    PalConfig_setInt(&ctx, handle, u"s7999", u"VALUE7999", 7);
    PalConfig_setInt(&ctx, handle, u"many", u"v0", 8);
    EXPECT_LT(Store_nameComparisons() - before, 2 * 8 * lines);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"S7999", u"Value7999", 0), 7);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Many", u"V0", 0), 8);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"Many", u"V7999", 0), 2);
    EXPECT_EQ(PalConfig_getInt(&ctx, handle, u"S0", u"Value0", 0), 1);
    std::string after = contents();
    EXPECT_EQ(after.find("[software\\Torvex Technologies Ltd\\Torvex Browser\\S7999]"),
              after.rfind("[software\\Torvex Technologies Ltd\\Torvex Browser\\S7999]"));
}
