// Platform core: error text, environment defaults, owner context, fatal hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"

TEST(PalCore, ErrorTextIsTheSameStaticTextForEveryNumber)
{
    // The expectations that follow compare pointers, not characters, so they hold only while one
    // shared text is handed out. The wording itself is compared once, through a std::u16string.
    const char16_t* text = Pal_errorText(0);
    EXPECT_EQ(text, Pal_errorText(1));
    EXPECT_EQ(text, Pal_errorText(0x5501));
    EXPECT_EQ(std::u16string(text), u"Unknown error (%1,%2,%3)");
}

TEST(PalCore, EnvironmentAnswersRealValuesAndFolderDefaults)
{
    setenv("NIMBO_DIRECTORY", "/tmp/nimbo-dev", 1);
    EXPECT_STREQ(Pal_getenv("NIMBO_DIRECTORY"), "/tmp/nimbo-dev");
    // Names are matched with their case: the lower-case spelling finds neither the variable just
    // set nor a folder default.
    EXPECT_EQ(Pal_getenv("nimbo_directory"), nullptr);

    unsetenv("NIMBO_DIRECTORY");
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_STREQ(Pal_getenv("NIMBO_DIRECTORY"), "/tmp/xdg-data/torvex/device");
    unsetenv("XDG_DATA_HOME");

    setenv("HOME", "/home/someone", 1);
    unsetenv("NIMBO_FSROOT");
    EXPECT_STREQ(Pal_getenv("NIMBO_FSROOT"), "/home/someone");

    unsetenv("NIMBO_DIRECTORY_RO");
    std::string ro = Pal_getenv("NIMBO_DIRECTORY_RO");
    // "/resources" has 10 characters, so this compares the tail and leaves the folder in front of
    // it open.
    EXPECT_EQ(ro.substr(ro.size() - 10), "/resources");

    unsetenv("NIMBO_DISABLEHTTP");
    EXPECT_EQ(Pal_getenv("NIMBO_DISABLEHTTP"), nullptr);
    EXPECT_EQ(Pal_getenv(nullptr), nullptr);
}

TEST(PalCore, OwnerContextAndPlatformRecord)
{
    EngineContext ctx;
    Pal_final(&ctx);  // never initialised: nothing to do
    ASSERT_EQ(Pal_init(&ctx), 0u);
    EXPECT_NE(ctx.platform, nullptr);
    EXPECT_EQ(PalThread_owner(nullptr), &ctx);
    Pal_final(&ctx);
    EXPECT_EQ(ctx.platform, nullptr);
    Pal_final(&ctx);
    EXPECT_EQ(PalThread_owner(nullptr), &ctx);  // stays set after the final
}

TEST(PalCore, TickCountsAdvanceTogether)
{
    std::uint64_t a = Pal_tickCount64();
    std::uint32_t b = Pal_tickCount();
    // The 64-bit count is read first and cut to 32 bits, so the unsigned difference stays right
    // across a wrap: 0xFFFFFFF0 then 0x10 gives 32.
    EXPECT_LE(static_cast<std::uint32_t>(b - static_cast<std::uint32_t>(a)), 1000u);
}

TEST(PalCoreDeath, FatalHookStopsForNonZeroCodes)
{
    Pal_fatalHook(0);
    // The death test runs the call in a child process and matches its error output; the
    // parentheses are escaped because the text is a regular expression.
    EXPECT_DEATH(Pal_fatalHook(44), "abort\\(\\) called");
}
