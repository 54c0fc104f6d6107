// Name dictionary: case-insensitive lookup, addition, ids and the name limit.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/guards.h"

namespace {

// prefix followed by the decimal number.
std::string tagged(const char* prefix, int n)
{
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Keywords 'a', 'body', 'br' packed as the program compiles them.
const char k_keywords[] = "a\0body\0br\0";

std::u16string nameOf(const NameDict* dict, std::uint16_t id)
{
    char16_t* s = NameDict_nameOf(dict, id);
    if (s == nullptr)
        return u"<null>";
    std::u16string out(s);
    Heap_free(s);
    return out;
}

using DictPtr = TestOwned<NameDict, NameDict_destroy>;

}  // namespace

TEST(NameDict, LooksKeywordsUpCaseInsensitivelyWithLengths)
{
    DictPtr dict(NameDict_create(k_keywords));
    ASSERT_NE(dict, nullptr);
    struct Case {
        const char* id;
        const char16_t* name;
        std::size_t length;
        std::uint16_t expected;
    } cases[] = {
        {"upper", u"BODY", 4, 2},  {"prefix-only", u"b", 1, 0},   {"length-cut", u"brx", 2, 3},
        {"first", u"A", 1, 1},     {"longer", u"bodyx", 5, 0},   {"empty", u"", 0, 0},
        {"between", u"bo", 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameDict_lookupN(dict.get(), c.name, c.length), c.expected) << c.id;
    EXPECT_EQ(NameDict_lookup(dict.get(), u"Br"), 3);
}

// A keyword list out of alphabetical order (the HTML tags keep the engine's
// own elements at fixed ids): every keyword is found, before and after names
// are added, and keeps its id.
TEST(NameDict, FindsKeywordsOfAListOutOfOrder)
{
    static const char k_unsorted[] = "em\0embed\0nimbofh\0nimbosection\0fieldset\0font\0h1\0body\0p\0";
    static const char* const k_names[] = {"em", "embed", "nimbofh", "nimbosection", "fieldset", "font", "h1",
                                          "body", "p"};
    DictPtr dict(NameDict_create(k_unsorted));
    ASSERT_NE(dict, nullptr);
    for (int round = 0; round < 3; ++round) {
        for (std::uint16_t id = 1; id <= 9; ++id) {
            std::u16string name(k_names[id - 1], k_names[id - 1] + std::strlen(k_names[id - 1]));
            EXPECT_EQ(NameDict_lookup(dict.get(), name.c_str()), id) << k_names[id - 1] << " round " << round;
        }
        // Added names change the bisection's steps.
        EXPECT_NE(NameDict_add(dict.get(), round == 0 ? u".note" : round == 1 ? u"#x" : u"zz"), 0);
    }
}

TEST(NameDict, AddsNamesAfterTheKeywordsAndNamesIdsBack)
{
    DictPtr dict(NameDict_create(k_keywords));
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(NameDict_add(dict.get(), u"Custom"), 4);
    EXPECT_EQ(NameDict_add(dict.get(), u"CUSTOM"), 4);
    EXPECT_EQ(NameDict_add(dict.get(), u"body"), 2);
    EXPECT_EQ(NameDict_add(dict.get(), u"\u00c9t\u00e9"), 5);  // Latin-1 letters fold too
    EXPECT_EQ(NameDict_lookup(dict.get(), u"\u00e9T\u00c9"), 5);
    EXPECT_EQ(nameOf(dict.get(), 4), u"Custom");
    EXPECT_EQ(nameOf(dict.get(), 2), u"body");
    EXPECT_EQ(nameOf(dict.get(), 0), u"<null>");
    EXPECT_EQ(nameOf(dict.get(), 6), u"<null>");
    EXPECT_EQ(NameDict_lookup(dict.get(), u"custo"), 0);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"customs"), 0);
}

// An id tells whether it names a given name as the lookup of that name
// would: case-insensitively, whole names only, keywords and added names.
TEST(NameDict, AnIdIsComparedWithANameAsTheLookupWouldFindIt)
{
    DictPtr dict(NameDict_create(k_keywords));
    ASSERT_NE(dict, nullptr);
    ASSERT_EQ(NameDict_add(dict.get(), u"NimboSection"), 4);
    struct Case {
        std::uint16_t id;
        const char* name;
        bool is;
    } cases[] = {{2, "body", true},          {2, "BODY", true},   {2, "bod", false},
                 {2, "bodyx", false},        {1, "a", true},      {3, "body", false},
                 {4, "nimbosection", true},  {4, "nimbo", false}, {0, "", false},
                 {5, "body", false},         {0xFFFF, "a", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(NameDict_idIs(dict.get(), c.id, c.name), c.is) << c.id << " " << c.name;
        if (c.is) {
            std::u16string wide(c.name, c.name + std::strlen(c.name));
            EXPECT_EQ(NameDict_lookup(dict.get(), wide.c_str()), c.id);
        }
    }
    EXPECT_FALSE(NameDict_idIs(nullptr, 2, "body"));
}

TEST(NameDict, GrowsAndKeepsSortedOrderOverManyNames)
{
    DictPtr dict(NameDict_create(nullptr));
    ASSERT_NE(dict, nullptr);
    std::vector<std::u16string> names;
    for (int i = 0; i < 3000; i++) {
        std::string s = tagged("n", (i * 7919) % 3000);
        names.emplace_back(s.begin(), s.end());
    }
    for (std::size_t i = 0; i < names.size(); i++)
        ASSERT_EQ(NameDict_add(dict.get(), names[i].c_str()), i + 1);
    for (std::size_t i = 0; i < names.size(); i++) {
        std::u16string upper = names[i];
        upper[0] = u'N';
        ASSERT_EQ(NameDict_lookup(dict.get(), upper.c_str()), i + 1);
        ASSERT_EQ(nameOf(dict.get(), static_cast<std::uint16_t>(i + 1)), names[i]);
    }
}

TEST(NameDict, JoinedLookupFindsOnlyNamesPresent)
{
    DictPtr dict(NameDict_create("b\0r\0"));
    ASSERT_NE(dict, nullptr);
    const std::uint16_t br[] = {1, 2, 0};
    EXPECT_EQ(NameDict_lookupJoined(dict.get(), br), 0);
    EXPECT_EQ(NameDict_add(dict.get(), u"BR"), 3);
    EXPECT_EQ(NameDict_lookupJoined(dict.get(), br), 3);
    const std::uint16_t none[] = {0};
    EXPECT_EQ(NameDict_lookupJoined(dict.get(), none), 0);
    const std::uint16_t unknown[] = {1, 99, 0};
    EXPECT_EQ(NameDict_lookupJoined(dict.get(), unknown), 0);

    // Joined names beyond the local buffer are built on the heap.
    std::uint16_t a = NameDict_add(dict.get(), u"abcdefghijkl");
    std::uint16_t m = NameDict_add(dict.get(), u"mnopqrstuvwxyz");
    std::uint16_t whole = NameDict_add(dict.get(), u"abcdefghijklmnopqrstuvwxyz");
    const std::uint16_t parts[] = {a, m, 0};
    EXPECT_EQ(NameDict_lookupJoined(dict.get(), parts), whole);
}

TEST(NameDict, RefusesNamesBeyondTheSixteenBitLimit)
{
    DictPtr dict(NameDict_create(k_keywords));
    ASSERT_NE(dict, nullptr);
    std::uint16_t last = 0;
    for (std::uint32_t i = 0; i < NameDict_maxNames - 3; i++) {
        std::string s = tagged("x", i);
        std::u16string name(s.begin(), s.end());
        last = NameDict_add(dict.get(), name.c_str());
        ASSERT_EQ(last, i + 4);
    }
    EXPECT_EQ(last, NameDict_maxNames);
    // Full: a new name is refused instead of wrapping onto an old id...
    EXPECT_EQ(NameDict_add(dict.get(), u"one-too-many"), 0);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"one-too-many"), 0);
    // ...while existing names still resolve, and the dictionary still works.
    EXPECT_EQ(NameDict_add(dict.get(), u"x0"), 4);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"BODY"), 2);
    EXPECT_EQ(nameOf(dict.get(), NameDict_maxNames), u"x32763");
}

// Keywords that fold alike leave lookups to the bisection, which finds one
// of them as it always did; the other keywords and added names are found
// too, in any case.
TEST(NameDict, KeywordsThatFoldAlikeStillLookUp)
{
    DictPtr dict(NameDict_create("Foo\0bar\0foo\0Baz\0"));
    ASSERT_NE(dict, nullptr);
    std::uint16_t foo = NameDict_lookup(dict.get(), u"FOO");
    EXPECT_TRUE(foo == 1 || foo == 3) << foo;
    EXPECT_EQ(NameDict_add(dict.get(), u"fOo"), foo);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"BAR"), 2);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"baz"), 4);
    EXPECT_EQ(NameDict_add(dict.get(), u"qux"), 5);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"QUX"), 5);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"qu"), 0);
}

// Names met while the dictionary grows (its index rebuilt at each doubling)
// are found at once and later, by every case of their name, and a name's
// prefix is not the name.
TEST(NameDict, EveryAddedNameIsFoundWhileTheDictionaryGrows)
{
    DictPtr dict(NameDict_create(k_keywords));
    ASSERT_NE(dict, nullptr);
    std::vector<std::u16string> names;
    for (int i = 0; i < 700; i++) {
        std::string s = tagged(i % 3 == 0 ? ".c" : i % 3 == 1 ? "#Id" : ".c-", i);
        names.emplace_back(s.begin(), s.end());
        std::uint16_t id = NameDict_add(dict.get(), names.back().c_str());
        ASSERT_EQ(id, i + 4);
        std::u16string upper = names.back();
        for (char16_t& c : upper)
            c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        ASSERT_EQ(NameDict_lookup(dict.get(), upper.c_str()), id) << i;
        ASSERT_NE(NameDict_lookupN(dict.get(), names.back().c_str(), names.back().size() - 1), id)
            << "a prefix of " << i;
    }
    for (std::size_t i = 0; i < names.size(); i++)
        ASSERT_EQ(NameDict_add(dict.get(), names[i].c_str()), i + 4);
    EXPECT_EQ(NameDict_lookup(dict.get(), u"Br"), 3);
}

// With any allocation failing, a dictionary made and grown keeps every name
// it accepted: each is found again, and refused names are not there.
TEST(NameDict, FailedAllocationsLoseNoAcceptedName)
{
    std::vector<std::u16string> names;
    for (int i = 0; i < 120; i++) {
        std::string s = tagged("n", i);
        names.emplace_back(s.begin(), s.end());
    }
    AllocFailure_loop(
        [&]() -> ErrorNumber {
            NameDict* dict = NameDict_create(k_keywords);
            if (dict == nullptr)
                return Err_outOfMemory;
            ErrorNumber result = Err_none;
            std::vector<std::uint16_t> ids;
            for (const std::u16string& name : names) {
                ids.push_back(NameDict_add(dict, name.c_str()));
                if (ids.back() == 0)
                    result = Err_outOfMemory;
            }
            for (std::size_t i = 0; i < names.size(); i++)
                EXPECT_EQ(NameDict_lookup(dict, names[i].c_str()), ids[i]) << "name " << i;
            EXPECT_EQ(NameDict_lookup(dict, u"BODY"), 2);
            NameDict_destroy(dict);
            return result;
        },
        [](const AllocFailureStep& step) {
            EXPECT_EQ(step.blocksAfter, step.blocksBefore) << "failing allocation " << step.n;
        });
}
