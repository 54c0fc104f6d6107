// The Date class without the zone oracles: calendar arithmetic (against
// python3's proleptic calendar), the clip, the equivalent-year rule, the
// parser's table of texts, the fixed, UTC, locale and source forms, the
// constructor, statics, getters and setters, and hostile formats.
#include "builtins_fixture.h"
#include "script/builtins/js_date.h"
#include "script/builtins/js_time.h"
#include "script/engine/js_char_info.h"
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using builtinstest::BuiltinsFixture;
using builtinstest::runLines;
using builtinstest::sameNumber;
using builtinstest::ZoneGuard;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An engine made under one zone (TZ set before the Date class reads it).
class DateIn : public BuiltinsFixture {
protected:
    // The zone is set in the constructor because googletest constructs the fixture before it calls
    // SetUp, where the Date class is made.
    explicit DateIn(const char* zone) : zone_(std::make_unique<ZoneGuard>(zone)) {}
    void TearDown() override
    {
        BuiltinsFixture::TearDown();
        // TZ is put back after the engine is gone, so the engine lives wholly under one zone.
        zone_.reset();
    }
    // Takes the path of a "new Date(...)" expression. The number of arguments matters: none gives
    // the current time, one a time value or text, and two or more the fields of a local date.
    JsObject* newDate(std::vector<JsValue> args)
    {
        JsObject* d = JsObject_construct(cx, JsDate_getClass(), nullptr, nullptr, static_cast<unsigned>(args.size()),
                                         args.data());
        EXPECT_NE(d, nullptr);
        return d;
    }
    JsObject* at(double t) { return newDate({num(t)}); }
    JsObject* dateConstructor() { return object(get(global, "Date")); }
    // Calls the parser on raw characters, without making a script string. A refused text and a
    // time beyond the clip both give NaN, so a NaN result does not tell which it was.
    double parse(const std::string& text)
    {
        std::u16string wide(text.begin(), text.end());
        double t = 0;
        if (!JsDate_parseChars(cx, wide.data(), wide.size(), &t))
            return kNaN;
        return JsDate_timeClip(t);
    }
    std::unique_ptr<ZoneGuard> zone_;
};

class DateUtc : public DateIn {
protected:
    DateUtc() : DateIn("UTC") {}
};

// Local time is five hours behind UTC in winter and four in summer, so local midnight on 1 January
// is 05:00 UTC in the expected values below.
class DateNewYork : public DateIn {
protected:
    DateNewYork() : DateIn("America/New_York") {}
};

// One hour east without daylight saving, named "CET".
class DateCet : public DateIn {
protected:
    // A POSIX zone text counts hours to be added to local time to reach UTC, so the sign is
    // reversed: "CET-1" lies east of Greenwich.
    DateCet() : DateIn("CET-1") {}
};

// --- arithmetic

TEST_F(DateUtc, FieldsOfKnownInstants)
{
    // Months count from 0 and week days from Sunday as 0. The -1 case needs rounding down, not
    // towards zero: one millisecond before the epoch is 23:59:59.999 on 31 December 1969. The
    // limits of 8.64e15 are 100,000,000 days of 86,400,000 ms either way.
    struct Case {
        double t;
        int year, month, date, weekDay, hours, minutes, seconds, ms;
    } const cases[] = {
        {0, 1970, 0, 1, 4, 0, 0, 0, 0},
        {-1, 1969, 11, 31, 3, 23, 59, 59, 999},
        {8.64e15, 275760, 8, 13, 6, 0, 0, 0, 0},
        {-8.64e15, -271821, 3, 20, 2, 0, 0, 0, 0},
        {951782400000.0, 2000, 1, 29, 2, 0, 0, 0, 0},
        {951868800000.0, 2000, 2, 1, 3, 0, 0, 0, 0},
        {4107542400000.0, 2100, 2, 1, 1, 0, 0, 0, 0},  // 2100 has no 29 February
        {-2203891200000.0, 1900, 2, 1, 4, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsDate_yearFromTime(c.t), c.year) << c.t;
        EXPECT_EQ(JsDate_monthFromTime(c.t), c.month) << c.t;
        EXPECT_EQ(JsDate_dateFromTime(c.t), c.date) << c.t;
        EXPECT_EQ(JsDate_weekDay(c.t), c.weekDay) << c.t;
        EXPECT_EQ(JsDate_hourFromTime(c.t), c.hours) << c.t;
        EXPECT_EQ(JsDate_minFromTime(c.t), c.minutes) << c.t;
        EXPECT_EQ(JsDate_secFromTime(c.t), c.seconds) << c.t;
        EXPECT_EQ(JsDate_msFromTime(c.t), c.ms) << c.t;
    }
    // Fields out of range carry over: month 12 is January of the next year, month -1 December of
    // the year before, and 30 February 2000 is 1 March because that February has 29 days.
    EXPECT_EQ(JsDate_makeDay(1999, 12, 1), JsDate_makeDay(2000, 0, 1));
    EXPECT_EQ(JsDate_makeDay(2000, -1, 1), JsDate_makeDay(1999, 11, 1));
    EXPECT_EQ(JsDate_makeDay(2000, 1, 30), JsDate_makeDay(2000, 2, 1));
    EXPECT_EQ(JsDate_makeDay(2000, 0, 0), JsDate_makeDay(1999, 11, 31));
    EXPECT_EQ(JsDate_daysInYear(2000), 366);
    // Century years are leap years when 400 divides them, so 2000 has 366 days while 1900 and 2100
    // have 365.
    EXPECT_EQ(JsDate_daysInYear(1900), 365);
    EXPECT_EQ(JsDate_daysInYear(2100), 365);
}

// Python's ordinal of a date less that of 1 January 1970 gives the expected day number. Python
// counts months from 1, so the script prints m-1 to match makeDay.
TEST_F(DateUtc, MakeDayAgreesWithPythonsCalendar)
{
    bool ok = false;
    std::vector<std::string> lines = runLines(
        "/usr/bin/python3 -c \"import datetime as d\n"
        "e=d.date(1970,1,1).toordinal()\n"
        "for y in list(range(1,10000,7))+[1600,1700,1900,2000,2100,2400]:\n"
        " for m in (1,2,3,7,12):\n"
        "  for day in (1,28):\n"
        "   print(y,m-1,day,d.date(y,m,day).toordinal()-e)\n"
        "\"",
        &ok);
    if (!ok || lines.empty())
        GTEST_SKIP() << "python3 is needed";
    int failures = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        double year = 0, month = 0, date = 0, expected = 0;
        in >> year >> month >> date >> expected;
        double day = JsDate_makeDay(year, month, date);
        // Adds 3 h 25 min 45.678 s to the day's start, so the fields are also tested away from
        // midnight and have to come from rounding down to the day.
        double t = day * JsDate_msPerDay + 12345678;
        bool same = day == expected && JsDate_yearFromTime(t) == year && JsDate_monthFromTime(t) == month &&
                    JsDate_dateFromTime(t) == date;
        // The counter goes up for each mismatch, but just the first nine are printed; the check
        // after the loop still fails the test for the rest.
        if (!same && ++failures < 10)
            ADD_FAILURE() << line << ": ours " << day;
    }
    EXPECT_EQ(failures, 0);
    // The script prints 1435 years times 5 months times 2 days, 14350 lines. The lower bound keeps
    // cut-off output from passing as agreement.
    EXPECT_GT(lines.size(), 10000u);
}

TEST_F(DateUtc, ClipAndHugeArguments)
{
    EXPECT_TRUE(sameNumber(JsDate_timeClip(-0.0), 0.0));
    EXPECT_EQ(JsDate_timeClip(1.5), 1);
    EXPECT_EQ(JsDate_timeClip(-1.5), -1);
    EXPECT_EQ(JsDate_timeClip(8.64e15), 8.64e15);
    // Doubles hold whole numbers exactly up to 2^53, about 9.007e15, so adding 1 to 8.64e15 is not
    // lost in rounding and does step over the limit.
    EXPECT_TRUE(std::isnan(JsDate_timeClip(8.64e15 + 1)));
    EXPECT_TRUE(std::isnan(JsDate_timeClip(-8.64e15 - 1)));
    EXPECT_TRUE(std::isnan(JsDate_timeClip(std::numeric_limits<double>::infinity())));
    // Years and days far outside every range become NaN, never an undefined
    // conversion (the sanitizer build checks the conversions).
    const double huge[] = {1e300, -1e300, 4294967296.0, -4294967296.0, 1e20, 9.3e18};
    for (double h : huge) {
        EXPECT_TRUE(std::isnan(JsDate_timeClip(JsDate_localToUtc(cx, JsDate_makeDate(h, 0, 1, 0, 0, 0, 0))))) << h;
        // Values such as 4294967296 fit a double easily but not 32 bits. As a day count that one
        // comes to about 3.7e17 ms, well past the clip at 8.64e15.
        EXPECT_TRUE(std::isnan(JsDate_timeClip(JsDate_makeDate(2000, h, 1, 0, 0, 0, 0)))) << h;
        EXPECT_TRUE(std::isnan(JsDate_timeClip(JsDate_makeDate(2000, 0, h, 0, 0, 0, 0)))) << h;
        // The results of these calls are not compared; they run for the conversions inside them.
        // The explode call is made with both values of its flag.
        JsDate_yearFromTime(h);
        JsDate_monthFromTime(h);
        JsDate_dateFromTime(h);
        JsDate_dstAdjust(h);
        JsExplodedTime record{};
        JsDate_explode(h, &record, true);
        JsDate_explode(h, &record, false);
    }
    // The same sizes once more through the script methods, where the arguments pass through the
    // constructor, the setters and Date.UTC.
    EXPECT_TRUE(std::isnan(callNumber(newDate({num(1e300), num(0)}), "getTime")));
    EXPECT_TRUE(std::isnan(callNumber(newDate({num(2000), num(0), num(1e300)}), "getTime")));
    EXPECT_TRUE(std::isnan(callNumber(at(0), "setFullYear", {num(-1e300)})));
    EXPECT_TRUE(std::isnan(callNumber(at(0), "setMilliseconds", {num(1e300)})));
    EXPECT_TRUE(std::isnan(callNumber(dateConstructor(), "UTC", {num(1e300), num(1e300)})));
}

TEST_F(DateNewYork, DaylightSavingOutsideTheClockRangeUsesAnEquivalentYear)
{
    // 1960 (leap, begins on a Friday) is asked as 1988; 1969 as 1975; 2040
    // as 1984; 2038 as 1971.
    struct Case {
        int year;
        int equivalent;
    } const cases[] = {{1960, 1988}, {1969, 1975}, {2040, 1984}, {2038, 1971}};
    for (const Case& c : cases) {
        // An equivalent year has the same length and begins on the same week day. Each date then
        // falls on the same week day in both, so rules such as "last Sunday in October" pick the
        // same date.
        EXPECT_EQ(JsDate_equivalentYear(c.year), c.equivalent) << c.year;
        // January, July and October, counted from 0: winter, summer, and a day close to the autumn
        // change.
        for (int month : {0, 6, 9}) {
            double t = JsDate_makeDate(c.year, month, 20, 15, 0, 0, 0);
            double same = JsDate_makeDate(c.equivalent, month, 20, 15, 0, 0, 0);
            EXPECT_EQ(JsDate_dstAdjust(t), JsDate_dstAdjust(same)) << c.year << " " << month;
        }
    }
    // July has daylight saving in New York; January does not.
    EXPECT_EQ(JsDate_dstAdjust(JsDate_makeDate(1960, 6, 1, 12, 0, 0, 0)), 3600000);
    EXPECT_EQ(JsDate_dstAdjust(JsDate_makeDate(2040, 0, 1, 12, 0, 0, 0)), 0);
    // The zone's standard offset alone, -5 hours in milliseconds; daylight saving is added
    // separately by dstAdjust.
    EXPECT_EQ(JsDate_localTzAdjust(cx), -18000000);
    // The instant 2.1459168e12 (1 January 2038) is not moved: it is asked at
    // the clamp, 31 December 2037, in winter.
    EXPECT_EQ(JsDate_dstAdjust(2.1459168e12), 0);
    EXPECT_TRUE(std::isnan(JsDate_dstAdjust(kNaN)));
}

TEST_F(DateCet, LocalTimeWithAFixedZone)
{
    EXPECT_EQ(JsDate_localTzAdjust(cx), 3600000);
    EXPECT_EQ(JsDate_localTime(cx, 0), 3600000);
    EXPECT_EQ(JsDate_localToUtc(cx, 3600000), 0);
    // Unit and sign differ from JsDate_localTzAdjust: this offset is in seconds and positive to
    // the west, so one hour east is -3600 here and 3600000 there.
    EXPECT_EQ(JsTime_localOffset(), -3600);
    EXPECT_EQ(JsTime_dstOffset(0), 0);
}

// --- the time base

TEST_F(DateUtc, TimeBaseBreakDownAndClock)
{
    // The argument is in seconds, not the milliseconds of the Date functions. In the result, month
    // counts from 0 but dayOfMonth and dayOfYear from 1.
    JsTimeParts p{};
    JsTime_explodeLocalStandard(0, &p);
    EXPECT_EQ(p.year, 1970);
    EXPECT_EQ(p.month, 0);
    EXPECT_EQ(p.dayOfMonth, 1);
    EXPECT_EQ(p.weekday, 4);
    EXPECT_EQ(p.dayOfYear, 1);
    EXPECT_EQ(p.hour + p.minute + p.second, 0);
    JsTime_explodeLocalStandard(951782400, &p);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.dayOfMonth, 29);
    // The last second of 28 February 2100; one second more must give 1 March, as 2100 is not a
    // leap year.
    JsTime_explodeLocalStandard(4107456000 + 86399, &p);  // 28 February 2100
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.dayOfMonth, 28);
    EXPECT_EQ(p.hour, 23);
    JsTime_explodeLocalStandard(4107456000 + 86400, &p);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.dayOfMonth, 1);
    // The time is in microseconds, yet the built-in clock moves in whole seconds, so the remainder
    // is 0. It can be read with no runtime as well.
    EXPECT_EQ(JsTime_now(nullptr) % 1000000, 0);
    EXPECT_EQ(JsTime_now(rt) % 1000000, 0);
    EXPECT_EQ(JsTime_localOffset(), 0);
}

// Needs no engine, as these functions depend on TZ alone. Each zone has its own block, so the
// first guard restores TZ before the second one reads it.
TEST(TimeBase, DaylightSavingOffsetIsClampedAndZeroWithoutDaylightSaving)
{
    {
        ZoneGuard zone("Europe/Berlin");
        // Argument and result are both in microseconds, so one hour of daylight saving is
        // 3600000000.
        EXPECT_EQ(JsTime_dstOffset(INT64_C(1215000000) * 1000000), INT64_C(3600000000));  // July 2008
        EXPECT_EQ(JsTime_dstOffset(INT64_C(1200000000) * 1000000), 0);                    // January 2008
        // A negative time is asked at 1970-01-02 (winter), a time past the
        // clamp at 31 December 2037 (winter), even in July 2050.
        EXPECT_EQ(JsTime_dstOffset(-INT64_C(15000000) * 1000000), 0);
        EXPECT_EQ(JsTime_dstOffset(INT64_C(2540000000) * 1000000), 0);
        EXPECT_EQ(JsTime_localOffset(), -3600);
    }
    {
        ZoneGuard zone("Asia/Kolkata");
        // Steps of 61 days and 1234 seconds move through the seasons and the time of day together.
        // The range runs past the end of 2037, so the clamp is covered too.
        for (std::int64_t s = 0; s < INT64_C(2200000000); s += 86400 * 61 + 1234)
            ASSERT_EQ(JsTime_dstOffset(s * 1000000), 0) << s;
        EXPECT_EQ(JsTime_localOffset(), -19800);
    }
}

// --- parsing

TEST_F(DateUtc, ParserTable)
{
    // Used with makeDay to write expected times as day number times length of day.
    const double day = 86400000;
    // The zone is UTC, so texts without a zone need no correction. An offset is taken off the time
    // read: "GMT+0530" is 330 minutes, hence -19800000, and "GMT+5" counts as five hours. Words
    // match from two letters on, and where several months fit the later one wins: "ma" is May and
    // "ju" is July. With slashes, a first number such as 99, 103 or 2003 is the year; otherwise
    // the month comes first. "Jan 32 2000" carries over to 1 February.
    struct Case {
        const char* text;
        double expected;
    } const cases[] = {
        {"Thu Jan 01 1970 01:00:00 GMT+0100 (CET)", 0},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"1 January 1970 00:00 UTC", 0},
        {"Jan 1, 1970 12:00 AM GMT", 0},
        {"Jan 1, 1970 12:30 PM GMT", 45000000},
        {"Jan 1 1970 EST", 18000000},
        {"Jan 1 1970 GMT-0500", 18000000},
        {"Jan 1 1970 GMT+5", -18000000},
        {"Jan 1 1970 GMT+0530", -19800000},
        {"Jan 1 1970 PDT", 25200000},
        {"Jan 1 1970 EST+0100", kNaN},
        {"Tuesday Jan 1 1970", 0},
        {"Tu Jan 1 1970", 0},
        {"T Jan 1 1970", kNaN},
        {"Mondays Jan 1 1970", kNaN},
        {"Jan 1 1970 13:00 PM", kNaN},
        {"Jan 1 1970 12:00 PM", 43200000},
        {"Jan 1 1970 10:20:30", 37230000},
        {"Jan 1 1970 10:20", 37200000},
        {"2000-01-01", kNaN},
        {"2000/01/01", 946684800000},
        {"1/2/2003", 1041465600000},
        {"2003/1/2", 1041465600000},
        {"103/1/2", JsDate_makeDay(103, 0, 2) * day},
        {"12/31/99", 946598400000},
        {"99/12/31", 946598400000},
        {"", kNaN},
        {" , - ", kNaN},
        {"Thursday, 01-Jan-70 00:00:00 GMT", kNaN},
        {"Jan 1 2000", 946684800000},
        {"1 Jan 2000", 946684800000},
        {"2000 Jan 1", 946684800000},
        {"Jan 5 99", 915494400000},
        {"Jan 5 05", kNaN},
        {"ma 1 2000", JsDate_makeDay(2000, 4, 1) * day},
        {"ju 1 2000", JsDate_makeDay(2000, 6, 1) * day},
        {"Jan 1 1970 ut", 0},
        {"Jan 1 1970 GMT+0100 12:30", 12 * 3600000.0 - 90 * 60000.0},
        {"Jan 1 1970 (comment (nested)) GMT", 0},
        {"Jan 1 1970 (unclosed", 0},
        {"2000-01-01T00:00:00Z", kNaN},
        {"Jan Feb 1 2000", kNaN},
        {"1/2/3/4", kNaN},
        {"Jan 32 2000", JsDate_makeDay(2000, 1, 1) * day},
        {"13/1/2000", JsDate_makeDay(2001, 0, 1) * day},
        {"Jan 1 99999999999999999999", kNaN},
        {"\xe9t Jan 1 1970", kNaN},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameNumber(parse(c.text), c.expected)) << '"' << c.text << "\": " << parse(c.text);
    // Digit runs past 32 bits saturate; the parse stays within the text.
    EXPECT_EQ(parse("Jan 1 1970 99999999999999999999:1 GMT"), 2147483647 * 3600000.0 + 60000);
    // Here the saturated numbers become a date, which no valid time can hold. In the case above,
    // 2147483647 hours is about 7.7e15 ms and still inside the clip.
    EXPECT_TRUE(std::isnan(parse("99999999999999999999/99999999999999999999/99999999999999999999")));
    // Date.parse converts its argument to a string first.
    EXPECT_EQ(callNumber(dateConstructor(), "parse", {str("Jan 1 1970 00:00:01 GMT")}), 1000);
    EXPECT_TRUE(std::isnan(callNumber(dateConstructor(), "parse", {})));
}

TEST_F(DateNewYork, ParserUsesLocalTimeWithoutAZone)
{
    EXPECT_EQ(parse("1/2/2003"), 1041465600000 + 5 * 3600000.0);
    // Noon on 4 July is daylight time, four hours behind UTC, so the expected hour is 16; the
    // January date above has five hours added.
    EXPECT_EQ(parse("7/4/2003 12:00"), JsDate_makeDate(2003, 6, 4, 16, 0, 0, 0));
    // A zone named in the text takes the place of the local one, so this matches the result under
    // UTC.
    EXPECT_EQ(parse("Jan 1 1970 EST"), 18000000);
    // Its own text reads back, daylight saving or not.
    for (double t : {0.0, 1215000000000.0, 1200000000000.0}) {
        // The three times are whole seconds because toString writes no milliseconds; others would
        // not read back equal.
        std::string text = callText(at(t), "toString");
        EXPECT_EQ(parse(text), t) << text;
    }
}

TEST(DateKeywords, MatchesBeginningsIgnoringCase)
{
    // The arguments are the keyword and a start in it, the text and a start in it, the count of
    // characters to compare, and whether to ignore case.
    const char16_t text[] = u"JANuary";
    EXPECT_TRUE(JsDate_keywordMatches("january", 0, text, 0, 7, true));
    EXPECT_TRUE(JsDate_keywordMatches("january", 0, text, 0, 3, true));
    // Fails on the first letter, as "J" is not "j" when case counts; the same three letters match
    // just above.
    EXPECT_FALSE(JsDate_keywordMatches("january", 0, text, 0, 3, false));
    EXPECT_FALSE(JsDate_keywordMatches("jan", 0, text, 0, 4, true));  // the keyword ends first
    // The count decides how far the text goes, not a zero in it, so a zero unit is compared like
    // another character and fails to match.
    const char16_t withZero[] = {u'j', 0, u'n', 0};
    EXPECT_FALSE(JsDate_keywordMatches("jan", 0, withZero, 0, 3, true));
}

// --- formatting

TEST_F(DateCet, FixedFormsWithAZoneName)
{
    // One instant in both clocks: the local forms show 01:00 at the epoch, the UTC and GMT forms
    // 00:00, and the source form the bare time value.
    JsObject* d = at(0);
    EXPECT_EQ(callText(d, "toString"), "Thu Jan 01 1970 01:00:00 GMT+0100 (CET)");
    EXPECT_EQ(callText(d, "toDateString"), "Thu Jan 01 1970");
    EXPECT_EQ(callText(d, "toTimeString"), "01:00:00 GMT+0100 (CET)");
    EXPECT_EQ(callText(d, "toUTCString"), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(callText(d, "toGMTString"), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(callText(d, "toSource"), "(new Date(0))");
}

TEST(DateZoneNumbers, ZonesWestEastAndNamesThatDoNotFit)
{
    struct Case {
        // Names in angle brackets may hold digits and signs. The offset after them has the
        // reversed POSIX sign, so "<+0130>-1:30" is an hour and a half ahead of UTC.
        const char* zone;
        const char* expected;
    } const cases[] = {
        {"UTC", "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)"},
        {"<-0030>+0:30", "Wed Dec 31 1969 23:30:00 GMT-0030"},
        {"Asia/Kolkata", "Thu Jan 01 1970 05:30:00 GMT+0530 (IST)"},
        {"America/Caracas", "Wed Dec 31 1969 20:00:00 GMT-0400"},  // "-04": a "-" does not fit
        {"<+0130>-1:30", "Thu Jan 01 1970 01:30:00 GMT+0130"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        // A fixture made by hand, because a new engine is needed for each zone within one test.
        // TestBody is pure virtual in googletest and has to be defined, and the using lines make
        // SetUp and TearDown callable here.
        struct Engine : BuiltinsFixture {
            void TestBody() override {}
            using BuiltinsFixture::SetUp;
            using BuiltinsFixture::TearDown;
            std::string text(double t)
            {
                JsValue v = JsValue_void;
                // Formats a bare time value, without a Date object. The member hides the base
                // class's text(), hence the qualified call below.
                EXPECT_TRUE(JsDate_format(cx, t, DateFormat_full, &v));
                return BuiltinsFixture::text(v);
            }
        } engine;
        // googletest does not drive this object, so both calls are made here. The guard is
        // declared first and therefore outlives the engine.
        engine.SetUp();
        EXPECT_EQ(engine.text(0), c.expected) << c.zone;
        engine.TearDown();
    }
}

TEST_F(DateUtc, YearsAndInvalidDates)
{
    struct Case {
        // makeDate takes the year as it stands, without adding 1900 to small ones, so 5 means the
        // year 0005. Years are padded to four digits with the minus sign in front, and longer ones
        // are written in full.
        double t;
        const char* full;
        const char* utc;
    } const cases[] = {
        {JsDate_makeDate(5, 0, 1, 0, 0, 0, 0), "Sat Jan 01 0005 00:00:00 GMT+0000 (UTC)",
         "Sat, 01 Jan 0005 00:00:00 GMT"},
        {JsDate_makeDate(-1, 0, 1, 0, 0, 0, 0), "Fri Jan 01 -0001 00:00:00 GMT+0000 (UTC)",
         "Fri, 01 Jan -0001 00:00:00 GMT"},
        {8.64e15, "Sat Sep 13 275760 00:00:00 GMT+0000 (UTC)", "Sat, 13 Sep 275760 00:00:00 GMT"},
        {-8.64e15, "Tue Apr 20 -271821 00:00:00 GMT+0000 (UTC)", "Tue, 20 Apr -271821 00:00:00 GMT"},
    };
    for (const Case& c : cases) {
        JsObject* d = at(c.t);
        EXPECT_EQ(callText(d, "toString"), c.full);
        EXPECT_EQ(callText(d, "toUTCString"), c.utc);
    }
    JsObject* invalid = at(kNaN);
    for (const char* method : {"toString", "toDateString", "toTimeString", "toUTCString", "toGMTString",
                               "toLocaleString", "toLocaleDateString", "toLocaleTimeString", "toLocaleFormat"})
        EXPECT_EQ(callText(invalid, method), "Invalid Date") << method;
    EXPECT_EQ(callText(invalid, "toLocaleFormat", {str("%Y")}), "Invalid Date");
    EXPECT_EQ(callText(invalid, "toSource"), "(new Date(NaN))");
    // The prototype is itself a Date with an invalid time, so its methods work on it and do not
    // report a wrong object.
    JsObject* proto = object(get(dateConstructor(), "prototype"));
    EXPECT_EQ(callText(proto, "toString"), "Invalid Date");
    EXPECT_TRUE(std::isnan(callNumber(proto, "getTime")));
    // Compares the two function values, so both names must lead to the same function object and
    // not merely to the same text.
    EXPECT_EQ(get(proto, "toGMTString"), get(proto, "toUTCString"));
}

TEST_F(DateUtc, LocaleForms)
{
    JsObject* d = at(JsDate_makeDate(2007, 6, 4, 13, 5, 9, 0));
    EXPECT_EQ(callText(d, "toLocaleString"), "Wednesday, July 04, 2007 13:05:09");
    EXPECT_EQ(callText(d, "toLocaleDateString"), "Wednesday, July 04, 2007");
    EXPECT_EQ(callText(d, "toLocaleTimeString"), "13:05:09");
    EXPECT_EQ(callText(d, "toLocaleFormat"), "Wednesday, July 04, 2007 13:05:09");
    // "%%" gives a percent sign and leaves "#c" as plain text, while "%#x" is a conversion, the
    // long date. Looking for "%#" without pairing the percent signs would misread the first.
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%Y-%m-%d %%#c %#x")}), "2007-07-04 %#c Wednesday, July 04, 2007");
    // A two-digit year after a "/" at the end gets the full year.
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%m/%d/%y")}), "07/04/2007");
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%m.%d.%y")}), "07.04.07");
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%y%y")}), "0707");
    // Years beyond 16 bits saturate in the locale forms.
    EXPECT_EQ(callText(at(-8.64e15), "toLocaleFormat", {str("%Y")}), "-32768");
    // The true years are -271821 and 275760; toString writes them in full, but here they stop at
    // the limits of a signed 16-bit number.
    EXPECT_EQ(callText(at(8.64e15), "toLocaleFormat", {str("%Y")}), "32767");
}

TEST_F(DateUtc, LocaleFormatsThatDoNotFitGiveTheFullForm)
{
    JsObject* d = at(0);
    const std::string full = "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)";
    std::string big(100 * 1024, 'x');
    EXPECT_EQ(callText(d, "toLocaleFormat", {str(big)}), full);
    std::string conversions;
    for (int i = 0; i < 20000; ++i)
        conversions += "%#c%Y%";
    // The "%" that ends one copy pairs with the "%" that begins the next, so real conversions and
    // literal "#c" alternate through this long format.
    EXPECT_EQ(callText(d, "toLocaleFormat", {str(conversions)}), full);
    // The buffer has 100 units, one of them for the end, so 99 characters fit and 100 bring back
    // the full form.
    EXPECT_EQ(callText(d, "toLocaleFormat", {str(std::string(99, 'y'))}), std::string(99, 'y'));
    EXPECT_EQ(callText(d, "toLocaleFormat", {str(std::string(100, 'y'))}), full);
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("")}), full);
    // Padding widths far beyond the buffer do not fit either.
    for (const char* wide : {"%99999999Y", "%2147483647Y", "%4294967296d", "%_99999999H", "%0999999999999999999999c"})
        EXPECT_EQ(callText(d, "toLocaleFormat", {str(wide)}), full) << wide;
    // A lone "%" and a "%" at the end are copied, not read past.
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%")}), "%");
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%Y%")}), "1970%");
    EXPECT_EQ(callText(d, "toLocaleFormat", {str("%#")}), "%#");
    // A two-digit year repaired at the end of the 100-byte buffer is cut
    // there.
    std::string edge = std::string(95, 'a') + "/%y";
    // The text is 95 letters, a slash and "70", 98 characters in all. The full year would make
    // 100, but 99 fit, so "1970" loses its last digit.
    EXPECT_EQ(callText(d, "toLocaleFormat", {str(edge)}), std::string(95, 'a') + "/197");
}

// --- the class

std::int64_t g_nowMicros = 0;
// The clock function takes no argument, so the time it gives has to sit in a global that
// ClockGuard fills.
std::int64_t testClock()
{
    return g_nowMicros;
}

// The runtime's clock reads micros for the guard's life.
struct ClockGuard {
    ClockGuard(JsRuntime* runtime, std::int64_t micros) : rt(runtime)
    {
        // The time is stored before the clock is installed, so the first reading already gives it.
        // As a local of the test, the guard puts the old clock back before TearDown destroys the
        // runtime.
        g_nowMicros = micros;
        previous = JsTime_setClock(rt, testClock);
    }
    ~ClockGuard() { JsTime_setClock(rt, previous); }
    JsRuntime* rt;
    JsTimeClock previous;
};

TEST_F(DateNewYork, ConstructorAndStatics)
{
    // 2 July 2008, 12:00:00.999999 UTC. The text shows whole seconds and getTime cuts the
    // microseconds to 999 ms.
    ClockGuard clock(rt, INT64_C(1215000000) * 1000000 + 999999);
    JsObject* ctor = dateConstructor();
    // A plain call gives the text of the current time and makes no object.
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 0, nullptr, &rval));
    EXPECT_EQ(text(rval), "Wed Jul 02 2008 08:00:00 GMT-0400 (EDT)");
    std::vector<JsValue> args = {num(2000), num(1), num(1)};
    // The year, month and day passed here are ignored: without "new" the text is that of the
    // current time, as in the call with no arguments.
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 3, args.data(), &rval));
    EXPECT_EQ(text(rval), "Wed Jul 02 2008 08:00:00 GMT-0400 (EDT)");
    EXPECT_EQ(callNumber(newDate({}), "getTime"), 1215000000999.0);
    EXPECT_EQ(callNumber(ctor, "now"), 1215000000999.0);

    // Local midnight on 1 January 2000, written as 05:00 UTC.
    const double local2000 = JsDate_makeDate(2000, 0, 1, 5, 0, 0, 0);
    // A single number is a time value, not a year. With two or more, years up to 99 have 1900
    // added, so 99 is 1999 while 100 stays the year 100. Milliseconds of -1.5 are cut to -1 before
    // they are added.
    struct Case {
        std::vector<double> args;
        double expected;
    } const cases[] = {
        {{2000, 0}, local2000},
        {{99, 0, 1}, JsDate_makeDate(1999, 0, 1, 5, 0, 0, 0)},
        {{100, 0, 1}, JsDate_localToUtc(cx, JsDate_makeDate(100, 0, 1, 0, 0, 0, 0))},
        {{2000, 0, 0}, JsDate_makeDate(1999, 11, 31, 5, 0, 0, 0)},
        {{2000, 0, 1, 0, 0, 0, -1.5}, local2000 - 1},
        {{2000, kNaN}, kNaN},
        {{2000, 0, 1, 0, 0, 0, 0, kNaN}, local2000},  // an eighth argument is ignored
        {{1.9}, 1},
        {{kNaN}, kNaN},
        {{8.64e15}, 8.64e15},
        {{8.64e15 + 1}, kNaN},
    };
    for (const Case& c : cases) {
        std::vector<JsValue> values;
        for (double a : c.args)
            values.push_back(num(a));
        EXPECT_TRUE(sameNumber(callNumber(newDate(values), "getTime"), c.expected)) << c.args.size();
    }
    EXPECT_TRUE(std::isnan(callNumber(newDate({str("no date")}), "getTime")));
    EXPECT_EQ(callNumber(newDate({str("Jan 1 1970 GMT")}), "getTime"), 0);
    // The 5 ms survive the copy, which a trip through the date's text would lose, as that text
    // stops at seconds.
    EXPECT_EQ(callNumber(newDate({JsValue_fromObject(at(5))}), "getTime"), 5);

    // A day of 0 gives 1 January in Date.UTC, whereas the constructor takes the same arguments
    // back to 31 December 1999.
    EXPECT_EQ(callNumber(ctor, "UTC", {num(2000), num(0), num(0)}), 946684800000);
    // The fraction stays in until the end: 946684800000 - 1.5 is 946684799998.5, which the clip
    // cuts to two below the full second. The constructor loses just one.
    EXPECT_EQ(callNumber(ctor, "UTC", {num(2000), num(0), num(1), num(0), num(0), num(0), num(-1.5)}),
              946684800000 - 2);
    EXPECT_TRUE(std::isnan(callNumber(ctor, "UTC", {num(2000), num(std::numeric_limits<double>::infinity())})));
    EXPECT_EQ(callNumber(ctor, "UTC", {num(99), num(11), num(31)}), 946598400000);
    // With no arguments the year counts as 0, which becomes 1900, and the other fields take their
    // lowest values.
    EXPECT_EQ(callNumber(ctor, "UTC", {}), JsDate_makeDay(1900, 0, 1) * JsDate_msPerDay);
}

TEST_F(DateNewYork, SettersOnValidAndInvalidDates)
{
    JsObject* d = at(kNaN);
    // An invalid date has no day to keep, so new hours leave it invalid, and so does a year
    // without month and day. With all three, or with setYear, the date starts anew at local
    // midnight.
    EXPECT_TRUE(std::isnan(callNumber(d, "setHours", {num(1)})));
    EXPECT_TRUE(std::isnan(callNumber(d, "setFullYear", {num(2000)})));
    EXPECT_EQ(callNumber(d, "setFullYear", {num(2000), num(0), num(1)}), JsDate_makeDate(2000, 0, 1, 5, 0, 0, 0));
    d = at(kNaN);
    EXPECT_EQ(callNumber(d, "setYear", {num(2000)}), JsDate_makeDate(2000, 0, 1, 5, 0, 0, 0));
    EXPECT_EQ(callNumber(d, "setYear", {num(99)}), JsDate_makeDate(1999, 0, 1, 5, 0, 0, 0));
    EXPECT_TRUE(std::isnan(callNumber(d, "setYear", {num(kNaN)})));

    d = at(JsDate_makeDate(2000, 0, 31, 17, 0, 0, 0));  // 31 January, 12:00 local
    // 31 February 2000 runs two days past the 29th and becomes 2 March; the time of day is kept.
    // The third argument is ignored. The calls from here on build on one another, so their order
    // matters.
    EXPECT_EQ(callNumber(d, "setMonth", {num(1), num(31), num(99)}), JsDate_makeDate(2000, 2, 2, 17, 0, 0, 0));
    EXPECT_EQ(callNumber(d, "setDate", {num(10)}), JsDate_makeDate(2000, 2, 10, 17, 0, 0, 0));
    EXPECT_EQ(callNumber(d, "setUTCHours", {num(3), num(4), num(5), num(6), num(7)}),
              JsDate_makeDate(2000, 2, 10, 3, 4, 5, 6));
    // A local setter, yet the UTC minutes come out the same because the zone differs by whole
    // hours. Seconds and milliseconds keep the values set before.
    EXPECT_EQ(callNumber(d, "setMinutes", {num(30)}), JsDate_makeDate(2000, 2, 10, 3, 30, 5, 6));
    EXPECT_EQ(callNumber(d, "setUTCSeconds", {num(1), num(2)}), JsDate_makeDate(2000, 2, 10, 3, 30, 1, 2));
    EXPECT_EQ(callNumber(d, "setUTCMilliseconds", {num(999.9)}), JsDate_makeDate(2000, 2, 10, 3, 30, 1, 999));
    EXPECT_EQ(callNumber(d, "setTime", {num(1.5)}), 1);
    // A missing argument makes the date invalid, and it stays so for the getTime that follows.
    EXPECT_TRUE(std::isnan(callNumber(d, "setMilliseconds", {})));
    EXPECT_TRUE(std::isnan(callNumber(d, "getTime")));

    // Getters of the local and UTC clocks.
    d = at(JsDate_makeDate(2005, 6, 4, 2, 3, 4, 5));  // 3 July 22:03 local (EDT)
    EXPECT_EQ(callNumber(d, "getDate"), 3);
    EXPECT_EQ(callNumber(d, "getUTCDate"), 4);
    EXPECT_EQ(callNumber(d, "getHours"), 22);
    EXPECT_EQ(callNumber(d, "getUTCHours"), 2);
    EXPECT_EQ(callNumber(d, "getDay"), 0);
    EXPECT_EQ(callNumber(d, "getUTCDay"), 1);
    // In minutes and positive to the west: four hours behind UTC in July gives 240.
    EXPECT_EQ(callNumber(d, "getTimezoneOffset"), 240);
    EXPECT_EQ(callNumber(d, "getUTCMilliseconds"), 5);
    EXPECT_EQ(callNumber(d, "getYear"), 105);
    // getYear depends on the language version. By default and at 140 it is the year less 1900,
    // giving 105 and -50; at 120 a year such as 2005 is given whole and 1985 as 85. The context
    // belongs to this test, so the setting ends with it.
    Js_setVersion(cx, 120);
    EXPECT_EQ(callNumber(d, "getYear"), 2005);
    EXPECT_EQ(callNumber(at(JsDate_makeDate(1985, 6, 1, 0, 0, 0, 0)), "getYear"), 85);
    Js_setVersion(cx, 140);
    EXPECT_EQ(callNumber(at(JsDate_makeDate(1850, 6, 1, 0, 0, 0, 0)), "getYear"), -50);
}

TEST_F(DateUtc, ValueOfAndTheWrongThis)
{
    JsObject* d = at(0);
    // With no argument or with "number" the time value comes back; the two calls after these get
    // the local text.
    EXPECT_EQ(callNumber(d, "valueOf"), 0);
    EXPECT_EQ(callNumber(d, "valueOf", {str("number")}), 0);
    EXPECT_EQ(callText(d, "valueOf", {str("string")}), "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)");
    EXPECT_EQ(callText(d, "valueOf", {num(1), num(2)}), "Thu Jan 01 1970 00:00:00 GMT+0000 (UTC)");
    // A method of the prototype called on another object: error 8.
    JsObject* plain = JsObject_create(cx, &builtinstest::kGlobalClass, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    JsObject* proto = object(get(dateConstructor(), "prototype"));
    for (const char* method : {"getTime", "setHours", "toString", "toLocaleFormat", "toUTCString", "toSource"}) {
        reports.clear();
        JsValue rval = JsValue_void;
        // The function comes from the prototype and is called with the plain object as its this,
        // since that object has no such method of its own.
        EXPECT_FALSE(Js_callFunctionValue(cx, plain, get(proto, method), 0, nullptr, &rval)) << method;
        ASSERT_FALSE(reports.empty()) << method;
        EXPECT_EQ(reports.back(), 8u) << method;
    }
    // For an object that is not a Date, and for an invalid date, the year comes back as 0, so 0
    // does not by itself mean the year 0.
    EXPECT_EQ(JsDate_getLocalYear(cx, plain), 0);
    EXPECT_EQ(JsDate_getLocalYear(cx, at(kNaN)), 0);
    EXPECT_EQ(JsDate_getLocalYear(cx, d), 1970);
    // A Date made without the constructor has an invalid time value.
    JsObject* bare = JsObject_create(cx, JsDate_getClass(), nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(callText(bare, "toString"), "Invalid Date");
    ASSERT_NE(JsDate_getTimeSlot(cx, bare, nullptr), nullptr);
    EXPECT_TRUE(std::isnan(*JsDate_getTimeSlot(cx, bare, nullptr)));
}

class DateFailing : public DateUtc {
protected:
    void SetUp() override
    {
        // Has to be set before the base SetUp, which chooses the block pool before it starts the
        // engine.
        oneBlockChunks_ = true;
        DateUtc::SetUp();
    }
};

TEST_F(DateFailing, ParsingAndFormattingUnderFailingAllocations)
{
    // Each failed run reports out of memory and fails its call; none crashes
    // or gives a wrong text.
    auto quietStr = [&](const char* s, JsValue* vp) {
        // Stands in for str(), whose EXPECT would fail the test when the allocation is refused,
        // which is an expected result here.
        JsString* string = Js_newStringFromBytes(cx, s, std::strlen(s));
        *vp = string != nullptr ? JsValue_fromString(string) : JsValue_void;
        return string != nullptr;
    };
    auto op = [&]() -> ErrorNumber {
        // Cleared at the start of each run, so the check for a report after a failed run cannot be
        // met by an earlier one.
        reports.clear();
        // This local hides the fixture's text(), so the calls below are written this->text.
        JsValue text = 0;
        if (!quietStr("Thu, 01 Jan 1970 00:00:10 GMT", &text))
            return 1;
        JsObject* d = JsObject_construct(cx, JsDate_getClass(), nullptr, nullptr, 1, &text);
        if (d == nullptr)
            return 1;
        JsValue rval = JsValue_void;
        if (!call(d, "toString", {}, &rval))
            return 1;
        // Code 2 marks a call that succeeded with a wrong text; code 1 marks a call that failed,
        // which a refused allocation may cause. The check after the run accepts 1 but not 2.
        if (this->text(rval) != "Thu Jan 01 1970 00:00:10 GMT+0000 (UTC)") {
            ADD_FAILURE() << this->text(rval);
            return 2;
        }
        JsValue format = 0;
        if (!quietStr("%m/%d/%y", &format) || !call(d, "toLocaleFormat", {format}, &rval))
            return 1;
        if (this->text(rval) != "01/01/1970") {
            ADD_FAILURE() << this->text(rval);
            return 2;
        }
        if (!call(d, "toSource", {}, &rval))
            return 1;
        if (this->text(rval) != "(new Date(10000))")
            return 2;
        JsObject* ctor = object(get(global, "Date"));
        if (ctor == nullptr || !call(ctor, "parse", {text}, &rval))
            return 1;
        JsValue half = 0;
        JsObject* math = object(get(global, "Math"));
        // The rounded value is not compared; this step adds making a number and calling a Math
        // method to what can fail.
        if (math == nullptr || !JsNumber_newValue(cx, 2.5, &half) || !call(math, "round", {half}, &rval))
            return 1;
        return 0;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        EXPECT_NE(step.error, 2) << "run " << step.n;
        if (step.error != 0) {
            EXPECT_FALSE(reports.empty()) << "run " << step.n;
        }
    });
    // Without a single failed run, no allocation was refused and the loop would have proved
    // nothing.
    EXPECT_GT(failed, 0);
}

}  // namespace
