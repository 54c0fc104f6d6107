// Local time under real zones against two oracles: python3's zoneinfo for
// the offsets at and around every transition from 1970 to 2037, and nodejs
// for the local fields of those instants and for local dates made from
// fields. Zones: UTC, Berlin, New York, Kolkata, Lord Howe (a 30-minute
// shift), Singapore and Lisbon (standard offsets changed since 1970).
#include "builtins_fixture.h"
#include "script/builtins/js_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using builtinstest::BuiltinsFixture;
using builtinstest::runLines;
using builtinstest::ZoneGuard;

// Instants of the table (milliseconds) with the zone's offset in minutes
// east of Greenwich, from zoneinfo: each transition, a second and an hour
// around it, and a sparse grid.
const char kPythonTransitions[] = R"(import sys, zoneinfo, datetime as dt
z = zoneinfo.ZoneInfo(sys.argv[1])
def off(s): return int(dt.datetime.fromtimestamp(s, z).utcoffset().total_seconds())
start, end = 86400, 2145830400
pts = set(range(start, end, 86400 * 97 + 3671))
s, prev = start, off(start)
while s < end:
    n = min(s + 86400, end)
    o = off(n)
    if o != prev:
        lo, hi = s, n
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if off(mid) == prev: lo = mid
            else: hi = mid
        for d in (-3600, -1, 0, 1, 3600): pts.add(hi + d)
        prev = o
    s = n
for p in sorted(pts): print(p * 1000, off(p) // 60)
)";

// Reads "ms ..." lines, then prints the local fields of each instant and the
// time values of local dates made from fields (the 15th of four months of
// every year at 12:34:56.789).
const char kNodeFields[] = R"(const lines = require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\n');
for (const l of lines) {
  const d = new Date(Number(l.split(' ')[0]));
  console.log('f', d.getTime(), d.getTimezoneOffset(), d.getFullYear(), d.getMonth(), d.getDate(), d.getDay(),
              d.getHours(), d.getMinutes(), d.getSeconds());
}
for (let y = 1970; y <= 2037; y++) for (const m of [0, 3, 6, 10])
  console.log('m', y, m, new Date(y, m, 15, 12, 34, 56, 789).getTime());
)";

struct ZoneCase {
    const char* zone;
};

class DateZones : public BuiltinsFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        zone_ = std::make_unique<ZoneGuard>(GetParam());
        BuiltinsFixture::SetUp();
    }
    void TearDown() override
    {
        BuiltinsFixture::TearDown();
        zone_.reset();
    }
    std::unique_ptr<ZoneGuard> zone_;
};

std::string writeFile(const std::string& name, const std::string& text)
{
    std::string path = ::testing::TempDir() + name;
    std::ofstream out(path);
    out << text;
    return path;
}

TEST_P(DateZones, OffsetsAndFieldsAgreeWithZoneinfoAndNode)
{
    const std::string zone = GetParam();
    std::string safe = zone;
    for (char& c : safe)
        if (c == '/')
            c = '_';
    bool ok = false;
    std::string python = writeFile("zone_transitions.py", kPythonTransitions);
    std::vector<std::string> instants = runLines("/usr/bin/python3 " + python + " " + zone, &ok);
    if (!ok || instants.empty())
        GTEST_SKIP() << "python3 with zoneinfo and tzdata is needed";
    std::string list = writeFile("instants_" + safe + ".txt", [&] {
        std::string all;
        for (const std::string& line : instants)
            all += line + "\n";
        return all;
    }());
    std::string node = writeFile("zone_fields.js", kNodeFields);
    std::vector<std::string> fields = runLines("TZ=" + zone + " node " + node + " " + list, &ok);
    if (!ok || fields.empty())
        GTEST_SKIP() << "nodejs is needed";

    EXPECT_GT(instants.size(), 200u);
    // zoneinfo: the offset at each instant.
    int failures = 0;
    for (const std::string& line : instants) {
        std::istringstream in(line);
        double t = 0;
        int east = 0;
        in >> t >> east;
        double offset = (t - JsDate_localTime(cx, t)) / JsDate_msPerMinute;
        if (offset != -east && ++failures < 10)
            ADD_FAILURE() << zone << " at " << t << ": offset " << offset << ", zoneinfo " << -east;
    }

    // node: the fields of each instant, through the natives for some.
    JsObject* date = nullptr;
    int row = 0;
    int made = 0;
    for (const std::string& line : fields) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "f") {
            double t = 0;
            double offset = 0;
            int year = 0, month = 0, day = 0, weekDay = 0, hours = 0, minutes = 0, seconds = 0;
            in >> t >> offset >> year >> month >> day >> weekDay >> hours >> minutes >> seconds;
            double local = JsDate_localTime(cx, t);
            bool same = (t - local) / JsDate_msPerMinute == offset && JsDate_yearFromTime(local) == year &&
                        JsDate_monthFromTime(local) == month && JsDate_dateFromTime(local) == day &&
                        JsDate_weekDay(local) == weekDay && JsDate_hourFromTime(local) == hours &&
                        JsDate_minFromTime(local) == minutes && JsDate_secFromTime(local) == seconds;
            if (!same && ++failures < 10)
                ADD_FAILURE() << zone << " fields of " << t << ": node " << line;
            if (row++ % 16 == 0) {
                JsValue arg = num(t);
                date = JsObject_construct(cx, JsDate_getClass(), nullptr, nullptr, 1, &arg);
                ASSERT_NE(date, nullptr);
                EXPECT_EQ(callNumber(date, "getTimezoneOffset"), offset) << zone << " " << t;
                EXPECT_EQ(callNumber(date, "getHours"), hours) << zone << " " << t;
                EXPECT_EQ(callNumber(date, "getDate"), day) << zone << " " << t;
                EXPECT_EQ(callNumber(date, "getFullYear"), year) << zone << " " << t;
            }
        } else if (kind == "m") {
            int year = 0, month = 0;
            double expected = 0;
            in >> year >> month >> expected;
            double ours = JsDate_timeClip(JsDate_localToUtc(cx, JsDate_makeDate(year, month, 15, 12, 34, 56, 789)));
            if (ours != expected && ++failures < 10)
                ADD_FAILURE() << zone << " local " << year << "-" << month + 1 << "-15: ours " << ours << ", node "
                              << expected;
            ++made;
            if (made % 20 == 0) {
                std::vector<JsValue> args = {num(year), num(month), num(15), num(12), num(34), num(56), num(789)};
                JsObject* d = JsObject_construct(cx, JsDate_getClass(), nullptr, nullptr, 7, args.data());
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(callNumber(d, "getTime"), expected) << zone << " " << year << " " << month;
                // Setting the same local fields again keeps the time value.
                EXPECT_EQ(callNumber(d, "setHours", {num(12), num(34), num(56), num(789)}), expected);
                EXPECT_EQ(callNumber(d, "setFullYear", {num(year), num(month), num(15)}), expected);
            }
        }
    }
    EXPECT_EQ(made, 68 * 4);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, DateZones,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata",
                                           "Australia/Lord_Howe", "Asia/Singapore", "Europe/Lisbon"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             for (char& c : name)
                                 if (c == '/')
                                     c = '_';
                             return name;
                         });

}  // namespace
