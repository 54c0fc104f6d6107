// The error table: names and meanings by number, and one name per number.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/error.h"

TEST(ErrorTable, DescribesKnownNumbers)
{
    const char* name = nullptr;
    const char* meaning = nullptr;
    ASSERT_TRUE(Error_describe(Err_vfsCannotOpen, &name, &meaning));
    EXPECT_STREQ(name, "Err_vfsCannotOpen");
    EXPECT_EQ(Err_vfsCannotOpen, 780u);
    EXPECT_NE(std::strstr(meaning, "cannot be opened"), nullptr);
    // The lowest and highest entries, and a null request for either text.
    EXPECT_TRUE(Error_describe(Err_outOfMemory, &name, nullptr));
    EXPECT_STREQ(name, "Err_outOfMemory");
    EXPECT_TRUE(Error_describe(Err_downloadLimit, nullptr, &meaning));
    EXPECT_EQ(Err_downloadLimit, 109u * 256);
}

TEST(ErrorTable, RefusesUnknownNumbers)
{
    for (ErrorNumber unknown : {0u, 2u, 0x3100u, 0xFFFFFFFFu}) {
        const char* name = "set";
        const char* meaning = "set";
        EXPECT_FALSE(Error_describe(unknown, &name, &meaning)) << unknown;
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(meaning, nullptr);
    }
}
