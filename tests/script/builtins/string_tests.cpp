// The String class and the global string functions through calls from C++:
// slicing bounds and the version-1.2 swap, character access, both searches
// (the skip-table search checked against the plain one), case mapping, HTML
// wrappers, fromCharCode, String objects' indexes and length, escape masks,
// unescape, the URI encoders and decoders with their malformed inputs.
#include "builtins_fixture.h"
#include "script/builtins/js_string_class.h"

#include <random>

namespace {

using builtinstest::Builtins;

// Drives the string built-ins from C++: a method name and a vector of argument values go through
// the fixture's call helpers, and the answer comes back as text, a number or an error number to
// hold against a written-out result. One helper makes a C string the receiver; the other two call
// functions of the global object, one for the value and one for the failure. Some checks call the
// engine's C++ string functions directly, for return codes and buffers that a script call does not
// show. Errors collect in the fixture's reports, so a test that reads them clears them first.
class Strings : public Builtins {
protected:
    std::string on(const char* s, const char* method, std::vector<JsValue> args)
    {
        return callText(str(s), method, std::move(args));
    }
    JsValue globalCall(const char* name, std::vector<JsValue> args)
    {
        return callValue(global_(), name, std::move(args));
    }
    // For calls that must fail: the result is the error number, which the tests compare with 61 or
    // 159.
    unsigned globalFails(const char* name, std::vector<JsValue> args)
    {
        return failing(global_(), name, std::move(args));
    }
};

TEST_F(Strings, SlicingBoundsAndTheOldSwap)
{
    struct Case {
        const char* method;
        // An empty or short list leaves the remaining arguments out of the call altogether, which
        // is not the same as passing undefined.
        std::vector<double> args;
        const char* expected;
    };
    // Negative positions tell the methods apart on "xyz": substring takes -5 as 0, while slice
    // counts from the end, so {-2, -1} becomes 1 to 2 and gives "y". Only substring swaps reversed
    // bounds: {2, 0} reads 0 to 2, but slice {2, 1} is empty. The second argument of substr is a
    // length, so -1 gives nothing.
    const Case cases[] = {
        {"substring", {2, 0}, "xy"},   {"substring", {1}, "yz"},     {"substring", {-5, 99}, "xyz"},
        {"substring", {}, "xyz"},      {"substr", {-2}, "yz"},       {"substr", {1, -1}, ""},
        {"substr", {1, 1}, "y"},       {"substr", {5}, ""},          {"slice", {-2, -1}, "y"},
        {"slice", {2, 1}, ""},         {"slice", {-99}, "xyz"},      {"slice", {1, 99}, "yz"},
    };
    for (const Case& c : cases) {
        std::vector<JsValue> args;
        for (double d : c.args)
            args.push_back(num(d));
        EXPECT_EQ(on("xyz", c.method, args), c.expected) << c.method << " " << c.args.size();
    }
    // An explicit undefined end counts as 0 and the bounds are swapped.
    EXPECT_EQ(on("xyz", "substring", {num(1), JsValue_void}), "x");
    // Under version 120 the bounds are not swapped: end 0 lies below start 2 and the result is
    // empty, where the table above gets "xy" from the same arguments.
    Js_setVersion(cx, 120);
    EXPECT_EQ(on("xyz", "substring", {num(2), num(0)}), "");
    Js_setVersion(cx, 0);
}

TEST_F(Strings, CharacterAccess)
{
    // The position is cut to an integer, not rounded: 1.9 reads index 1. Index 3 equals the length
    // and gives an empty string, and a missing position counts as 0.
    EXPECT_EQ(on("xyz", "charAt", {num(1.9)}), "y");
    EXPECT_EQ(on("xyz", "charAt", {num(3)}), "");
    EXPECT_EQ(on("xyz", "charAt", {}), "x");
    // NaN compares unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(number(callValue(str("xyz"), "charCodeAt", {num(-1)}))));
    EXPECT_EQ(number(callValue(str("xyz"), "charCodeAt", {num(2)})), 'z');
    EXPECT_EQ(on("xyz", "concat", {num(1), JsValue_null}), "xyz1null");
    EXPECT_EQ(on("xyz", "concat", {}), "xyz");
}

TEST_F(Strings, IndexOfAndLastIndexOf)
{
    struct Case {
        const char* text;
        const char* method;
        const char* pattern;
        // Holds no value or one; empty means that the call gets the pattern alone.
        std::vector<JsValue> position;
        double expected;
    };
    // Positions are clamped to the text: 5 becomes 3 for the empty pattern, and -5 or -1 becomes
    // 0. For lastIndexOf a NaN position searches from the end, and the position limits where a
    // match may start: "yz" occurs at 4 and 1, and a limit of 3 leaves 1.
    const Case cases[] = {
        {"xyz", "indexOf", "", {}, 0},
        {"xyz", "indexOf", "", {num(5)}, 3},
        {"xyz", "indexOf", "z", {num(-5)}, 2},
        {"xyz", "indexOf", "yy", {}, -1},
        {"xyzxyz", "lastIndexOf", "z", {}, 5},
        {"xyzxyz", "lastIndexOf", "z", {num(NAN)}, 5},
        {"xyzxyz", "lastIndexOf", "x", {num(-1)}, 0},
        {"xyzxyz", "lastIndexOf", "yz", {num(3)}, 1},
        {"xyz", "lastIndexOf", "", {}, 3},
    };
    for (const Case& c : cases) {
        std::vector<JsValue> args{str(c.pattern)};
        args.insert(args.end(), c.position.begin(), c.position.end());
        EXPECT_EQ(number(callValue(str(c.text), c.method, args)), c.expected) << c.text << " " << c.pattern;
    }
}

TEST_F(Strings, SkipTableSearchAgreesWithThePlainSearch)
{
    // The fixed seed gives the same texts on each run, so a round number in a failure message can
    // be reproduced.
    std::mt19937 random(7);
    // Texts of 512 units and more take the skip-table search for patterns
    // of 2 to 255 units; units of 256 and more fall back or skip by m.
    const char16_t alphabet[] = u"abc\u0101";
    for (int round = 0; round < 300; ++round) {
        std::u16string text(512 + random() % 300, u'a');
        // Even rounds draw from the first three letters, all below 256; odd rounds can also draw
        // U+0101.
        for (auto& c : text)
            c = alphabet[random() % (round % 2 == 0 ? 3 : 4)];
        // Lengths run from 1 to 6, and each 17th round uses 256. Both 1 and 256 lie just outside
        // the table's range, so the choice between the two searches is tested at either end.
        std::size_t m = 1 + random() % 6;
        if (round % 17 == 0)
            m = 256;
        // The modulus cannot be zero: the text has at least 512 units and the pattern at most 256.
        std::size_t at = random() % (text.size() - m);
        std::u16string pattern = text.substr(at, m);
        // The letter q is not in the alphabet, so these rounds must end in -1, with the mismatch
        // in the last pattern unit.
        if (round % 5 == 0)
            pattern[m - 1] = u'q';
        // The pattern was cut out at a place that may lie before this start, so even an unchanged
        // pattern may have a later match or none.
        std::size_t start = random() % 40;
        std::size_t expected = text.find(pattern, start);
        double got = number(callValue(str16(text), "indexOf", {str16(pattern), num(static_cast<double>(start))}));
        EXPECT_EQ(got, expected == std::u16string::npos ? -1.0 : static_cast<double>(expected))
            << "round " << round;
    }
    // A unit of 256 or more before the last pattern unit refuses the table.
    std::u16string text(600, u'a');
    // The two negative results differ: -2 means that the search was not done, -1 that it ran and
    // found nothing. A large unit in the last place does not stop it.
    EXPECT_EQ(JsString_searchHorspool(text.data(), text.size(), u"\u0101a", 2, 0), -2);
    EXPECT_EQ(JsString_searchHorspool(text.data(), text.size(), u"a\u0101", 2, 0), -1);
}

TEST_F(Strings, CaseComparisonWrappersAndCharCodes)
{
    EXPECT_EQ(text16(callValue(str16(u"Ab\u00e9\u0131"), "toUpperCase", {})), u"AB\u00c9I");
    EXPECT_EQ(text16(callValue(str16(u"AB\u00c9"), "toLowerCase", {})), u"ab\u00e9");
    EXPECT_EQ(on("aB", "toLocaleUpperCase", {}), "AB");
    // The result is the difference of the units, not just a sign: 120 - 122 = -2. A missing
    // argument gives 0 instead of comparing with "undefined".
    EXPECT_EQ(number(callValue(str("x"), "localeCompare", {str("z")})), -2);
    EXPECT_EQ(number(callValue(str("x"), "localeCompare", {})), 0);
    EXPECT_EQ(on("x", "link", {str("a\"b")}), "<a href=\"a\"b\">x</a>");
    EXPECT_EQ(on("x", "fontsize", {}), "<font size=\"undefined\">x</font>");
    EXPECT_EQ(on("x", "bold", {}), "<b>x</b>");
    EXPECT_EQ(on("x", "anchor", {num(1)}), "<a name=\"1\">x</a>");
    EXPECT_EQ(on("x", "sub", {}), "<sub>x</sub>");
    JsObject* ctor = JsValue_toObject(get(global, "String"));
    // Codes are cut to integers and then to 16 bits: 65.9 gives 65, and 65601 - 65536 is 65 as
    // well.
    EXPECT_EQ(callText(obj(ctor), "fromCharCode", {num(65.9), num(65601)}), "AA");
    EXPECT_EQ(callText(obj(ctor), "fromCharCode", {}), "");
    // The generic twin takes the string as its first argument.
    EXPECT_EQ(callText(obj(ctor), "charAt", {str("xyz"), num(2)}), "z");
}

TEST_F(Strings, StringObjectsIndexesLengthAndConversions)
{
    JsObject* o = JsString_newObject(cx, JsValue_toString(str("xy")));
    ASSERT_NE(o, nullptr);
    obj(o);
    EXPECT_EQ(number(get(o, "length")), 2);
    EXPECT_EQ(text(get(o, "1")), "y");
    // The resolved index stays, read-only.
    EXPECT_TRUE(has(o, "1"));
    EXPECT_FALSE(has(o, "2"));
    // Assigning to the read-only index reports success, yet the character read back is still the
    // old one.
    EXPECT_TRUE(set(o, "1", str("q")));
    EXPECT_EQ(text(get(o, "1")), "y");
    EXPECT_EQ(callText(obj(o), "toSource", {}), "(new String(\"xy\"))");
    EXPECT_EQ(callText(obj(o), "valueOf", {}), "xy");
    EXPECT_EQ(callText(obj(o), "quote", {}), "\"xy\"");
    // A string made an object becomes a String object.
    JsObject* wrapped = nullptr;
    ASSERT_TRUE(JsObject_fromValue(cx, str("ab"), &wrapped));
    EXPECT_EQ(JsObject_getClass(wrapped), JsString_getClass());
    // toString of another class's object is error 8.
    JsObject* proto = JsValue_toObject(get(JsValue_toObject(get(global, "String")), "prototype"));
    // The prototype is itself a String object with empty text, so toString accepts it.
    EXPECT_EQ(text(callValue(obj(proto), "toString", {})), "");
    JsValue toString = get(proto, "toString");
    JsObject* numberObject = JsNumber_newObject(cx, 5);
    obj(numberObject);
    reports.clear();
    JsValue rval = JsValue_void;
    EXPECT_FALSE(Js_callFunctionValue(cx, numberObject, toString, 0, nullptr, &rval));
    // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 8u);
}

TEST_F(Strings, EscapeMasksAndUnescape)
{
    // Without a mask the space is escaped but + and / stay. Mask 1 escapes all three, and mask 2
    // does too except that the space becomes +.
    EXPECT_EQ(text(globalCall("escape", {str("a b+c/d")})), "a%20b+c/d");
    EXPECT_EQ(text(globalCall("escape", {str("a b+c/d"), num(2)})), "a+b%2Bc%2Fd");
    EXPECT_EQ(text(globalCall("escape", {str("a b+c/d"), num(1)})), "a%20b%2Bc%2Fd");
    EXPECT_EQ(text(globalCall("escape", {str16(u"\u00e9\u20ac@*_-.")})), "%E9%u20AC@*_-.");
    // Masks that are too large, fractional, negative or NaN are refused rather than cut to an
    // integer.
    for (double mask : {8.0, 1.5, -1.0, static_cast<double>(NAN)})
        EXPECT_EQ(globalFails("escape", {str("x"), num(mask)}), 61u) << mask;
    EXPECT_EQ(text16(globalCall("unescape", {str("%u20AC%E9%e9")})), u"\u20ac\u00e9\u00e9");
    // An escape with too few digits or a wrong one is copied through unchanged; it is not an
    // error.
    for (const char* same : {"%G1", "%", "a%", "%u12", "%u12G4", "%4"})
        EXPECT_EQ(text(globalCall("unescape", {str(same)})), same);
    EXPECT_EQ(text(globalCall("uneval", {num(-0.0)})), "-0");
    EXPECT_EQ(text(globalCall("uneval", {str("a\"")})), "\"a\\\"\"");
}

TEST_F(Strings, UriEncodingAndDecoding)
{
    const char* kept = ";/?:@&=+$,#-_.!~*'()aZ09";
    EXPECT_EQ(text(globalCall("encodeURI", {str(kept)})), kept);
    EXPECT_EQ(text(globalCall("encodeURIComponent", {str(";/ ")})), "%3B%2F%20");
    EXPECT_EQ(text(globalCall("encodeURIComponent", {str16(u"\u00e9")})), "%C3%A9");
    EXPECT_EQ(text(globalCall("encodeURIComponent", {str16(u"\u20ac")})), "%E2%82%AC");
    // The surrogate pair is joined to U+1F600 before encoding, so it gives one four-byte sequence,
    // not two of three bytes.
    EXPECT_EQ(text(globalCall("encodeURIComponent", {str16(u"\xd83d\xde00")})), "%F0%9F%98%80");
    for (const char16_t* bad : {u"\xd800", u"\xdc00", u"a\xd800x", u"\xdc00\xd800"})
        EXPECT_EQ(globalFails("encodeURIComponent", {str16(bad)}), 159u);

    // decodeURI leaves %3B as it stands because it stands for the reserved ";", while %41 becomes
    // A. The component form decodes both.
    EXPECT_EQ(text(globalCall("decodeURI", {str("%3B%41")})), "%3BA");
    EXPECT_EQ(text(globalCall("decodeURIComponent", {str("%3B%41")})), ";A");
    EXPECT_EQ(text16(globalCall("decodeURIComponent", {str("%C3%A9")})), u"\u00e9");
    EXPECT_EQ(text16(globalCall("decodeURIComponent", {str("%F0%9F%98%80")})), u"\xd83d\xde00");
    // An overlong form and U+FFFF decode to U+FFFD without an error, unlike the malformed
    // sequences below.
    EXPECT_EQ(text16(globalCall("decodeURIComponent", {str("%C0%AF")})), u"\ufffd");
    EXPECT_EQ(text16(globalCall("decodeURIComponent", {str("%EF%BF%BF")})), u"\ufffd");
    // The last entry is well formed in its bits but stands for U+110000, one past the highest code
    // point.
    for (const char* bad : {"%80", "%C3", "%C3%41", "%FE", "%", "%4", "%G0", "%C3%", "%F4%90%80%80"})
        EXPECT_EQ(globalFails("decodeURIComponent", {str(bad)}), 159u) << bad;
    // The empty string is the runtime's own.
    for (const char* name : {"encodeURI", "decodeURI", "encodeURIComponent", "decodeURIComponent"})
        EXPECT_EQ(globalCall(name, {str("")}), JsValue_fromString(cx->runtime->emptyString)) << name;
    // Round trip over every unit that is not a surrogate.
    std::u16string all;
    // The step of 7 samples the units below the surrogates, which covers encodings of one, two and
    // three bytes.
    for (char16_t u = 1; u < 0xD800; u += 7)
        all += u;
    JsValue encoded = globalCall("encodeURIComponent", {str16(all)});
    EXPECT_EQ(text16(globalCall("decodeURIComponent", {encoded})), all);
}

TEST_F(Strings, GrowingResultsStopAtTheStringLimit)
{
    // A string just below the limit of 2^30 units (its buffer is not
    // touched): growing it past the limit is refused before anything grows,
    // and the length word keeps clear of the flag bits.
    char16_t small[4] = {u'a', 0, 0, 0};
    JsString near{};
    // Three more units would make the length one more than the limit.
    near.length = JsString_maxLength - 2;
    near.chars = small;
    reports.clear();
    {
        // Refused before any memory is asked for.
        enginetest::FailNth counting(0);
        EXPECT_FALSE(JsString_appendToBuffer(cx, &near, u"xyz", 3));
        EXPECT_EQ(enginetest::g_allocations.load(), 0);
    }
    EXPECT_FALSE(reports.empty());
    // A refused append must leave both the length and the buffer pointer as they were.
    EXPECT_EQ(near.length, JsString_maxLength - 2);
    EXPECT_EQ(near.chars, small);
    // Growing from nothing in blocks of 64 units.
    JsString grown{};
    std::u16string expected;
    // The 300 units need more than four blocks of 64, so the buffer has to grow several times with
    // its contents kept.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(JsString_appendToBuffer(cx, &grown, u"abc", 3));
        expected += u"abc";
    }
    EXPECT_EQ(std::u16string(grown.chars, grown.length), expected);
    EXPECT_EQ(grown.chars[grown.length], 0);
    // The string is a local variable, so the test frees the buffer itself.
    Js_free(cx, grown.chars);
}

TEST_F(Strings, Utf8Helpers)
{
    std::uint8_t bytes[6];
    struct Case {
        std::uint32_t value;
        int count;
    };
    // Mostly values at the edges of the lengths: 0x7FF is the last to fit two bytes and 0x800 the
    // first to need three; 0x3FFFFFF and 0x4000000 part five bytes from six.
    for (Case c : {Case{0x41, 1}, Case{0x7FF, 2}, Case{0x800, 3}, Case{0xFFFD, 3}, Case{0x10FFFF, 4},
                   Case{0x3FFFFFF, 5}, Case{0x4000000, 6}}) {
        int n = JsString_encodeUtf8Char(bytes, c.value);
        EXPECT_EQ(n, c.count) << c.value;
        EXPECT_EQ(JsString_decodeUtf8Char(bytes, n), c.value) << c.value;
    }
    // These three bytes spell the value 0, which fits in one byte, so the decoder answers with
    // U+FFFD.
    const std::uint8_t overlong[] = {0xE0, 0x80, 0x80};
    EXPECT_EQ(JsString_decodeUtf8Char(overlong, 3), 0xFFFDu);
}

}  // namespace
