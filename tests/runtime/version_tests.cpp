// Product identity used by the tool and the about page.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/version.h"

TEST(Version, NamesTheProductAndADottedVersion)
{
    EXPECT_STREQ(Version_productName(), "Torvex Browser");
    EXPECT_STREQ(Version_engineName(), "Nimbo");
    const char* v = Version_text();
    int dots = 0;
    for (const char* p = v; *p != '\0'; p++) {
        if (*p == '.')
            dots++;
        else
            EXPECT_TRUE(*p >= '0' && *p <= '9') << v;
    }
    EXPECT_EQ(dots, 2);
}
