// Date arithmetic, local time and parsing. The test runs with TZ set to
// America/New_York, so local results cross daylight-saving changes.
function p(label, d) { print(label, d.getTime(), d.getFullYear(), d.getMonth(), d.getDate(), d.getDay(), d.getHours(),
                             d.getMinutes(), d.getSeconds(), d.getMilliseconds(), d.getTimezoneOffset()); }
function u(label, d) { print(label, d.getTime(), d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCDay(),
                             d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds(), d.getUTCMilliseconds()); }

print("UTC", Date.UTC(1970, 0), Date.UTC(2000, 1, 29, 12, 30, 15, 250), Date.UTC(99, 11, 31), Date.UTC(-1, 0, 1),
      Date.UTC(275760, 8, 13), Date.UTC(275760, 8, 13, 0, 0, 0, 1), Date.UTC(2001, 13, 1), Date.UTC(2001, -1, 1, 0, 0, 0, -1));
print("UTC NaN", Date.UTC(NaN, 0), Date.UTC(2000, Infinity));
u("epoch", new Date(0));
u("negative", new Date(-1));
u("year 5", new Date(Date.UTC(5, 0, 1)));
u("year -1", new Date(Date.UTC(-1, 5, 15, 7)));
u("leap", new Date(Date.UTC(2000, 1, 29)));
u("not leap", new Date(Date.UTC(1900, 1, 29)));
u("max", new Date(8.64e15));
print("clip", new Date(8.64e15 + 1).getTime(), new Date(-8.64e15 - 1).getTime(), new Date(1.5).getTime(), new Date(-1.5).getTime());

p("winter", new Date(2024, 0, 15, 12, 0, 0));
p("summer", new Date(2024, 6, 15, 12, 0, 0));
p("before spring change", new Date(2024, 2, 10, 1, 59, 59));
p("after spring change", new Date(2024, 2, 10, 3, 0, 0));
p("after fall change", new Date(2024, 10, 3, 3, 0, 0));
p("1970", new Date(1970, 0, 1));
p("1960 summer", new Date(1960, 6, 1));
p("2100 summer", new Date(2100, 6, 1));
p("year 50", new Date(50, 0, 1));
p("two-digit year", new Date(99, 11, 31, 23, 59, 59, 999));
p("overflow", new Date(2024, 12, 32, 25, 61, 61, 1001));
p("from time", new Date(1700000000000));

var d = new Date(2024, 0, 31);
d.setMonth(1); p("setMonth", d);
d.setDate(0); p("setDate 0", d);
d.setFullYear(2023, 11, 31); p("setFullYear", d);
d.setHours(48); p("setHours", d);
d.setMinutes(-1); p("setMinutes", d);
d.setSeconds(3600, 5); p("setSeconds", d);
d.setMilliseconds(-1); p("setMilliseconds", d);
d.setUTCDate(1); p("setUTCDate", d);
d.setUTCHours(0, 0, 0, 0); u("setUTCHours", d);
d.setUTCFullYear(2000); u("setUTCFullYear", d);
d.setUTCMonth(1, 30); u("setUTCMonth", d);
d.setTime(86400000); u("setTime", d);
print("set NaN", d.setDate(NaN), isNaN(d.getDate()), d.setTime(0), isNaN(new Date(NaN).getDay()));

print("valueOf", new Date(12345).valueOf(), +new Date(12345), new Date(12345) - new Date(345));
print("UTC string", new Date(0).toUTCString(), new Date(Date.UTC(-1, 0, 1)).getUTCFullYear());
print("parse", Date.parse("Mon, 25 Dec 1995 13:30:00 GMT"), Date.parse("Thu, 01 Jan 1970 00:00:00 GMT-0100"),
      Date.parse("Dec 25, 1995 13:30:00 UTC"), Date.parse("1995/12/25 13:30 GMT+0200"));
print("parse local", Date.parse("Dec 25, 1995"), Date.parse("July 4, 2024 10:15:30"), Date.parse("2024/07/04"),
      Date.parse("12/25/1995 1:30 PM"));
print("parse bad", isNaN(Date.parse("not a date")), isNaN(Date.parse("")));
print("round trip", Date.parse(new Date(2024, 6, 4, 10, 15, 30).toUTCString()) == new Date(2024, 6, 4, 10, 15, 30).getTime());
print("Date()", typeof Date(), typeof new Date(), new Date() - 0 > 1.6e12);
