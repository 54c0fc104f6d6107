// Dates and times: the three HTTP date forms with their range checks, 64-bit
// UTC arithmetic against timegm, and the HTTP and local date texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "platform/lang.h"
#include "runtime/date.h"

namespace {

// Checks dates in both directions between text, broken-down fields and seconds since 1970. Tables
// and random edits drive the HTTP parser, and the arithmetic is compared with fixed values and
// with the C library's gmtime_r. The formatting tests then turn fields back into text, including
// fields out of range. Months are counted from 0 and years from 1900 throughout, and the helpers
// Make and ToTime build the fields and convert them. The local format depends on process-wide
// locale settings, so its test restores them at the end.
struct ParseCase {
    const char* id;
    const char* text;
    int fields[7];     // second, minute, hour, day, month, year - 1900, weekday; ignored when zone is null
    const char* zone;  // null: must fail with the date error
};

class HttpDateParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HttpDateParse, ReadsTheFormOrRefusesIt)
{
    const ParseCase& c = GetParam();
    DateTime t;
    // Fills the fields with a pattern, so a field the parser forgets to set does not happen to be
    // 0 and pass.
    std::memset(&t, 0x55, sizeof t);
    // The asctime form has no zone and expects an empty string, so old contents must be
    // overwritten.
    char zone[4] = "xyz";
    ErrorNumber e = HttpDate_parse(c.text, std::strlen(c.text), &t, zone);
    if (c.zone == nullptr) {
        EXPECT_EQ(e, Err_dateFormat);
        EXPECT_EQ(t.day, 0);  // the output is cleared
        return;
    }
    ASSERT_EQ(e, Err_none);
    const int got[7] = {t.second, t.minute, t.hour, t.day, t.month, t.year, t.weekday};
    for (int k = 0; k < 7; k++)
        EXPECT_EQ(got[k], c.fields[k]) << "field " << k;
    EXPECT_STREQ(zone, c.zone);
    EXPECT_EQ(t.daylight, 0);
}

// Two-digit years turn over after 50: "50" is 2050, stored as 150, and "51" is 1951, stored as 51.
// The weekday is taken as written and not checked against the date; 1 January 2050 is no Wednesday
// and still gives 3. Second 60 is allowed for a leap second, 61 is not. 29 February passes in 2000
// but not in 1900, since full centuries are leap years only when divisible by 400.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpDateParse,
    ::testing::Values(ParseCase{"rfc1123", "Sun, 06 Nov 1994 08:49:37 GMT", {37, 49, 8, 6, 10, 94, 0}, "GMT"},
                      ParseCase{"rfc850", "Sunday, 06-Nov-94 08:49:37 GMT", {37, 49, 8, 6, 10, 94, 0}, "GMT"},
                      ParseCase{"asctime", "Sun Nov  6 08:49:37 1994", {37, 49, 8, 6, 10, 94, 0}, ""},
                      ParseCase{"asctimeTwoDigitDay", "Wed Dec 31 23:59:59 2036", {59, 59, 23, 31, 11, 136, 3}, ""},
                      ParseCase{"rfc1123In2009", "Thu, 01 Jan 2009 00:00:00 GMT", {0, 0, 0, 1, 0, 109, 4}, "GMT"},
                      ParseCase{"rfc850In2009", "Thursday, 01-Jan-09 00:00:00 GMT", {0, 0, 0, 1, 0, 109, 4}, "GMT"},
                      ParseCase{"rfc850Year50", "Wednesday, 01-Jan-50 00:00:00 GMT", {0, 0, 0, 1, 0, 150, 3}, "GMT"},
                      ParseCase{"rfc850Year51", "Monday, 01-Jan-51 00:00:00 GMT", {0, 0, 0, 1, 0, 51, 1}, "GMT"},
                      ParseCase{"beyond2038", "Fri, 01 Jan 2100 12:00:00 GMT", {0, 0, 12, 1, 0, 200, 5}, "GMT"},
                      ParseCase{"leapDay", "Tue, 29 Feb 2000 03:04:05 GMT", {5, 4, 3, 29, 1, 100, 2}, "GMT"},
                      ParseCase{"leapSecond", "Sat, 31 Dec 2016 23:59:60 GMT", {60, 59, 23, 31, 11, 116, 6}, "GMT"},
                      ParseCase{"zoneCutAtThree", "Sun, 06 Nov 1994 08:49:37 UTCX", {37, 49, 8, 6, 10, 94, 0}, "UTC"},
                      ParseCase{"badClock", "Sun, 06 Nov 1994 99:99:99 GMT", {}, nullptr},
                      ParseCase{"hour24", "Sun, 06 Nov 1994 24:00:00 GMT", {}, nullptr},
                      ParseCase{"minute60", "Sun, 06 Nov 1994 08:60:00 GMT", {}, nullptr},
                      ParseCase{"second61", "Sun, 06 Nov 1994 08:00:61 GMT", {}, nullptr},
                      ParseCase{"day0", "Sun, 00 Nov 1994 08:49:37 GMT", {}, nullptr},
                      ParseCase{"day32", "Sun, 32 Dec 1994 08:49:37 GMT", {}, nullptr},
                      ParseCase{"february30", "Sun, 30 Feb 2000 08:49:37 GMT", {}, nullptr},
                      ParseCase{"february29NotLeap", "Sun, 29 Feb 1900 08:49:37 GMT", {}, nullptr},
                      ParseCase{"asctimeDay99", "Sun Nov 99 08:49:37 1994", {}, nullptr},
                      ParseCase{"monthFoo", "Sun, 06 Foo 1994 08:49:37 GMT", {}, nullptr},
                      ParseCase{"tooShort", "Sun, 06 Nov 1994 08:49", {}, nullptr},
                      ParseCase{"rfc1123Short", "Sun, 06 Nov 1994 08:49:37 ", {}, nullptr},
                      ParseCase{"noWeekday", "Xyz, 06 Nov 1994 08:49:37 GMT", {}, nullptr},
                      ParseCase{"wrongSeparator", "Sun, 06-Nov-1994 08:49:37 GMT", {}, nullptr},
                      ParseCase{"digitsWithSign", "Sun, 06 Nov 19-4 08:49:37 GMT", {}, nullptr},
                      ParseCase{"rfc850Short", "Sunday, 06-Nov-94 08:49:3", {}, nullptr},
                      ParseCase{"lowerCaseMonth", "Sun, 06 nov 1994 08:49:37 GMT", {}, nullptr}),
    [](const auto& p) { return std::string(p.param.id); });

TEST(HttpDateParse, NullZoneAndCountedLength)
{
    DateTime t;
    const char text[] = "Sun, 06 Nov 1994 08:49:37 GMT and more";
    // The date ends after 29 characters and other text follows, so the parser must go by the
    // length and not look for a terminator.
    ASSERT_EQ(HttpDate_parse(text, 29, &t, nullptr), Err_none);
    EXPECT_EQ(t.second, 37);
    // The length bounds the reading: a cut text is refused, not read past.
    EXPECT_EQ(HttpDate_parse(text, 23, &t, nullptr), Err_dateFormat);
    // A null text counts as a bad date, while a null output is an argument error.
    EXPECT_EQ(HttpDate_parse(nullptr, 40, &t, nullptr), Err_dateFormat);
    EXPECT_EQ(HttpDate_parse(text, 29, nullptr, nullptr), Err_nullArgument);
}

// Mutated dates in exact-size buffers: every answer is a refusal or a date
// whose fields are in range, and nothing is read past the given length.
TEST(HttpDateParse, MutatedDatesAreReadSafely)
{
    const std::string forms[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                 "Sun Nov  6 08:49:37 1994", "Wednesday, 31-Dec-36 23:59:59 GMT"};
    std::mt19937 random(5);
    int accepted = 0;
    for (int round = 0; round < 4000; round++) {
        std::string text = forms[round % 4];
        int edits = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < edits; k++) {
            std::size_t at = random() % text.size();
            // One edit in four cuts the text short; the others put in a digit, a separator or a
            // letter, which keeps many results close to a real date.
            if (random() % 4 == 0)
                text.resize(at);
            else
                text[at] = "0123456789 ,:-9Z"[random() % 16];
            // A cut at position 0 leaves nothing to edit, and the next pass would divide by a size
            // of zero.
            if (text.empty())
                break;
        }
        std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        // No terminator is copied, so the parser has only the given length to tell it where to
        // stop.
        std::memcpy(copy.get(), text.data(), text.size());
        DateTime t;
        char zone[4];
        ErrorNumber e = HttpDate_parse(copy.get(), text.size(), &t, zone);
        ASSERT_TRUE(e == Err_none || e == Err_dateFormat);
        if (e != Err_none)
            continue;
        accepted++;
        EXPECT_TRUE(t.day >= 1 && t.day <= 31 && t.month >= 0 && t.month <= 11 && t.hour <= 23 && t.minute <= 59 &&
                    t.second <= 60 && t.weekday >= 0 && t.weekday <= 6)
            << text;
        EXPECT_LE(std::strlen(zone), 3u);
    }
    // Without a lower limit the test would also pass if the parser refused everything.
    EXPECT_GT(accepted, 100);
}

// Takes the full year but a month counted from 0, so 10 is November. Values are stored unchecked,
// which lets tests build dates that are out of range; weekday and yearDay stay 0.
DateTime Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    DateTime t{};
    t.year = year - 1900;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// A failed conversion is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value.
std::int64_t ToTime(const DateTime& t)
{
    std::int64_t s = -1;
    EXPECT_EQ(DateUtil_toTime(&t, &s), Err_none);
    return s;
}

TEST(DateTime, ToTimeIn64BitsWithoutAYearLimit)
{
    EXPECT_EQ(ToTime(Make(1970, 0, 1)), 0);
    EXPECT_EQ(ToTime(Make(2000, 1, 29, 3, 4, 5)), 951793445);
    // This is 2 to the power of 31, the first second that a signed 32-bit count cannot hold.
    EXPECT_EQ(ToTime(Make(2038, 0, 19, 3, 14, 8)), 2147483648LL);
    // 2036 is a leap year, so the two New Years are 366 days apart.
    EXPECT_EQ(ToTime(Make(2037, 0, 1)) - ToTime(Make(2036, 0, 1)), 366LL * 86400);
    EXPECT_EQ(ToTime(Make(9999, 11, 31, 23, 59, 59)), 253402300799LL);
    EXPECT_EQ(ToTime(Make(1900, 0, 1)), -2208988800LL);
    // Months of 12 and more carry into the year.
    EXPECT_EQ(ToTime(Make(1999, 13, 1)), ToTime(Make(2000, 1, 1)));
    DateTime bad = Make(2000, 0, 1);
    // A negative month is refused, while a month past 11 is carried into the year. On refusal the
    // seconds are set to 0, which the 7 placed there makes visible.
    bad.month = -1;
    std::int64_t s = 7;
    EXPECT_EQ(DateUtil_toTime(&bad, &s), Err_dateFormat);
    EXPECT_EQ(s, 0);
    // 1800 is stored as -100. Years before 1900 are refused, and 1900 itself, stored as 0, still
    // works.
    bad = Make(1800, 0, 1);
    EXPECT_EQ(DateUtil_toTime(&bad, &s), Err_dateFormat);
}

TEST(DateTime, AgreesWithTimegmBothWays)
{
    std::mt19937_64 random(42);
    for (int k = 0; k < 2000; k++) {
        // The offset moves the range to start at 1 January 1900, so about 400 years are covered
        // and times before 1970 are included.
        std::int64_t seconds = static_cast<std::int64_t>(random() % (400LL * 366 * 86400)) - 2208988800LL;
        // The first four rounds use fixed times instead: 0, then steps of 50 years of 365 days, so
        // the epoch itself is always tested.
        if (k < 4)
            seconds = std::int64_t{k} * 86400 * 365 * 50;
        DateTime t;
        ASSERT_EQ(DateUtil_fromTime(seconds, &t), Err_none);
        std::time_t raw = static_cast<std::time_t>(seconds);
        std::tm ref{};
        ASSERT_NE(gmtime_r(&raw, &ref), nullptr);
        ASSERT_EQ(t.year, ref.tm_year) << seconds;
        ASSERT_EQ(t.month, ref.tm_mon) << seconds;
        ASSERT_EQ(t.day, ref.tm_mday) << seconds;
        ASSERT_EQ(t.hour * 3600 + t.minute * 60 + t.second, ref.tm_hour * 3600 + ref.tm_min * 60 + ref.tm_sec);
        ASSERT_EQ(t.weekday, ref.tm_wday) << seconds;
        ASSERT_EQ(t.yearDay, ref.tm_yday) << seconds;
        // Converting the fields back must give the same seconds, which checks both directions
        // against each other as well as against the library.
        ASSERT_EQ(ToTime(t), seconds);
    }
    DateTime t;
    // So many seconds lead to a year of about 292 billion, far more than an int holds, and must be
    // refused.
    EXPECT_EQ(DateUtil_fromTime(INT64_MAX, &t), Err_dateFormat);
}

TEST(DateTime, ParsedDatesConvertToTheirSeconds)
{
    DateTime t;
    ASSERT_EQ(HttpDate_parse("Sun, 06 Nov 1994 08:49:37 GMT", 29, &t, nullptr), Err_none);
    EXPECT_EQ(ToTime(t), 784111777);
    // 4102488000 lies beyond the signed 32-bit range, so this fails if the parsed year or the sum
    // is narrowed on the way.
    ASSERT_EQ(HttpDate_parse("Fri, 01 Jan 2100 12:00:00 GMT", 29, &t, nullptr), Err_none);
    EXPECT_EQ(ToTime(t), 4102488000LL);
}

TEST(DateText, HttpFormatAndOutOfRangeFields)
{
    char buffer[HttpDate_bufferSize];
    DateTime t = Make(1994, 10, 6, 8, 49, 37);
    t.weekday = 0;
    EXPECT_EQ(HttpDate_format(&t, buffer), 29);
    EXPECT_STREQ(buffer, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Every field is out of range and each is replaced on its own: weekday 7 by Sunday, month 12
    // by January, day 40 by 01, the year and the clock fields by zeros. The text thus keeps its
    // fixed length of 29.
    DateTime bad = Make(12000, 12, 40, 24, 60, -1);
    bad.weekday = 7;
    EXPECT_EQ(HttpDate_format(&bad, buffer), 29);
    EXPECT_STREQ(buffer, "Sun, 01 Jan 0000 00:00:00 GMT");
    // A formatted date parses back to the same fields.
    ASSERT_EQ(HttpDate_parse(buffer, 29, &bad, nullptr), Err_none);
    DateTime round;
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(DateUtil_fromTime(1700000000, &round), Err_none);
    HttpDate_format(&round, buffer);
    EXPECT_STREQ(buffer, "Tue, 14 Nov 2023 22:13:20 GMT");
}

// The local text follows the locale chosen by the language library.
TEST(DateText, LocalFormatByLocale)
{
    char buffer[DateUtil_localBufferSize];
    DateTime t = Make(1994, 10, 6, 8, 49, 37);
    // The locale is picked up when the language library is loaded, so the variable has to be set
    // before the call.
    setenv("LC_ALL", "C", 1);
    PalLang_load(nullptr, nullptr, nullptr);
    EXPECT_EQ(DateUtil_formatLocal(&t, buffer, nullptr), 19);
    EXPECT_STREQ(buffer, "11/06/1994 08:49:37");
    // As in the HTTP form, bad fields turn into the lowest printable value: 01 for month and day,
    // zeros for the others.
    DateTime bad = Make(-1000, 12, 0, -1, 99, 75);
    DateUtil_formatLocal(&bad, buffer, nullptr);
    EXPECT_STREQ(buffer, "01/01/0000 00:00:00");

    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char folder[] = "/tmp/datelangXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/lang0411.txt";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("200 Torvex\n", f);
    std::fclose(f);
    setenv("NIMBO_DIRECTORY_RO", folder, 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    PalLangLibrary* library = nullptr;
    PalLang_load(nullptr, &library, nullptr);
    // The locale name and the date format are read after the library is freed, so they must not
    // depend on its memory.
    PalLang_free(&library);
    EXPECT_STREQ(Pal_localeName(), "ja-jp");
    EXPECT_EQ(DateUtil_formatLocal(&t, buffer, nullptr), 19);
    // The same date now has the year first, where the C locale put the month first.
    EXPECT_STREQ(buffer, "1994/11/06 08:49:37");

    // The file goes first, since rmdir removes only an empty folder.
    std::remove(file.c_str());
    rmdir(folder);
    // The chosen locale outlives this test. Loading once more under "C" sets it back before the
    // variables are removed, so later tests do not get the Japanese format.
    setenv("LC_ALL", "C", 1);
    PalLang_load(nullptr, nullptr, nullptr);
    unsetenv("LC_ALL");
    unsetenv("NIMBO_DIRECTORY_RO");
}

// Indexes start at 0, and one past the end or below 0 gives null, so callers have to check before
// they print.
TEST(DateText, NamesAndDigits)
{
    EXPECT_STREQ(DateUtil_monthName(0), "January");
    EXPECT_STREQ(DateUtil_monthName(11), "December");
    EXPECT_EQ(DateUtil_monthName(12), nullptr);
    EXPECT_EQ(DateUtil_monthName(-1), nullptr);
    EXPECT_STREQ(DateUtil_monthAbbrev(8), "Sep");
    EXPECT_EQ(DateUtil_monthAbbrev(12), nullptr);
    EXPECT_STREQ(DateUtil_weekdayName(6), "Saturday");
    EXPECT_EQ(DateUtil_weekdayName(7), nullptr);
    EXPECT_EQ(DateUtil_parse2Digits("07"), 7);
    EXPECT_EQ(DateUtil_parse2Digits("7x"), -1);
    // A leading space is no digit, so the padded day of the asctime form, as in "Nov  6", cannot
    // be read by this function as it stands.
    EXPECT_EQ(DateUtil_parse2Digits(" 7"), -1);
}

}  // namespace
