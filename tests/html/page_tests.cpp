// Token dumps of real pages (Debian's Apache and Python manuals) against
// committed golden dumps, and small cases against html5lib's tokenizer as an
// oracle with a committed list of the cases where HTML 4 behaviour differs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "page_test_util.h"
#include "token_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// Golden dumps of real pages

class PageDump : public ::testing::TestWithParam<PageCase> {};

// Tokenizes each page twice, cut into windows and whole, so a token that spans a window border has
// to come out the same either way before the dump is held against the golden.
TEST_P(PageDump, MatchesGolden)
{
    std::string page;
    ASSERT_TRUE(readFile(GetParam().path, &page))
        << GetParam().path << " is missing: scripts/install-deps.sh installs apache2-doc and python3.11-doc";
    // Fed in the stream layer's windows of 4096 bytes.
    std::vector<std::size_t> cuts;
    // The cuts are the offsets where a new window starts, with none at the end of the page: 10000
    // bytes give 4096 and 8192, and a page of 4096 bytes or fewer gives none.
    for (std::size_t at = 4096; at < page.size(); at += 4096)
        cuts.push_back(at);
    std::string dump = joinLines(dumpTokens(page, cuts));
    // An EXPECT, so the golden comparison below still runs and reports when the two dumps differ.
    EXPECT_EQ(dump, joinLines(dumpTokens(page))) << "windows and whole input differ";
    expectGoldenDump(GetParam().id, "tokens", dump, "token dump");
}

// Each id is both the golden's file name and, through pageCaseName, the test's name, so it must be
// unique and a renamed id needs its golden renamed too.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageDump,
    ::testing::Values(PageCase{"apache-bind", "/usr/share/doc/apache2-doc/manual/en/bind.html"},
                      PageCase{"apache-caching", "/usr/share/doc/apache2-doc/manual/en/caching.html"},
                      PageCase{"apache-htaccess", "/usr/share/doc/apache2-doc/manual/en/howto/htaccess.html"},
                      PageCase{"apache-index", "/usr/share/doc/apache2-doc/manual/index.html"},
                      PageCase{"python-html-parser", "/usr/share/doc/python3.11/html/library/html.parser.html"},
                      PageCase{"python-tutorial-introduction",
                               "/usr/share/doc/python3.11/html/tutorial/introduction.html"},
                      PageCase{"python-index", "/usr/share/doc/python3.11/html/index.html"}),
    pageCaseName);

// ---------------------------------------------------------------------------
// html5lib as an oracle

// The quoted strings of a token line, unescaped enough to compare.
std::vector<std::string> quotedParts(const std::string& line, std::size_t from, std::vector<bool>* valued,
                                     std::string* tail)
{
    // From the line start "A" "HREF"="x" / the parts are A, HREF and x, valued is false, true,
    // false and the tail is the slash.
    std::vector<std::string> parts;
    std::size_t i = from;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        // The equals sign marks the part before it as a name with a value; the value then becomes
        // a part of its own, with its own false entry.
        if (line[i] == '=') {
            if (valued != nullptr && !valued->empty())
                valued->back() = true;
            ++i;
            continue;
        }
        // Anything else outside quotes ends the scan. The tail is written only here, so the caller
        // passes in an empty string.
        if (line[i] != '"') {
            *tail = line.substr(i);
            break;
        }
        std::string part;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            // The backslash is kept along with the character after it, so an escaped quote doesn't
            // end the part and stays escaped in the result.
            if (line[i] == '\\' && i + 1 < line.size())
                part += line[i++];
            part += line[i];
        }
        ++i;
        parts.push_back(part);
        if (valued != nullptr)
            valued->push_back(false);
    }
    return parts;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
}

// Our dump in the oracle's terms: names in lower case, a bare attribute with
// the value "", text and raw runs merged, cut-off marks dropped.
std::vector<std::string> normalise(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    std::string text;
    bool inText = false;
    // Writes the collected run as one line. The flag, not the text's length, decides, so a run of
    // empty text still gives a line.
    auto endText = [&] {
        if (inText)
            out.push_back("text \"" + text + "\"");
        text.clear();
        inText = false;
    };
    for (const std::string& line : lines) {
        if (line.rfind("text ", 0) == 0 || line.rfind("raw ", 0) == 0) {
            std::string tail;
            std::vector<std::string> parts = quotedParts(line, line.find(' '), nullptr, &tail);
            text += parts.empty() ? "" : parts[0];
            inText = true;
            continue;
        }
        endText();
        // Lines that are neither text nor tags are compared exactly as dumped.
        if (line.rfind("start ", 0) != 0 && line.rfind("end ", 0) != 0) {
            out.push_back(line);
            continue;
        }
        std::string tail;
        std::vector<bool> valued;
        std::vector<std::string> parts = quotedParts(line, line.find(' '), &valued, &tail);
        std::string rebuilt = line.substr(0, line.find(' ')) + " \"" + lower(parts.empty() ? "" : parts[0]) + "\"";
        // Part 0 is the tag name, so attributes start at 1. With A, HREF, x the loop writes
        // "href"="x" and steps over x; a bare CHECKED becomes "checked"="". Values keep their
        // case.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (i > 1 && valued[i - 1])
                continue;  // a value, written with its name
            rebuilt += " \"" + lower(parts[i]) + "\"=\"";
            if (valued[i] && i + 1 < parts.size())
                rebuilt += parts[i + 1];
            rebuilt += "\"";
            if (valued[i])
                ++i;
        }
        if (tail == "/")
            rebuilt += " /";
        out.push_back(rebuilt);
    }
    // Text at the very end of the page has no later line to flush it.
    endText();
    return out;
}

std::string unescapeCase(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escaped character other than n or t stands for itself, so a doubled backslash gives
        // one; a lone backslash at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

TEST(Html5libOracle, AgreesExceptWhereListed)
{
    const std::string cases_path = "testdata/html/html5lib-cases.txt";
    // The script and data paths are relative, so the test has to run from the directory that holds
    // tests and testdata.
    std::string command = std::string(NIMBO_PYTHON3) + " tests/html/html5lib_oracle.py " + cases_path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::vector<std::string>> expected;
    std::vector<std::string> order;
    char buffer[65536];
    std::string current;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // A line "== ID" opens a case, and the lines up to the next such line are its expected
        // tokens.
        if (line.rfind("== ", 0) == 0) {
            current = line.substr(3);
            order.push_back(current);
            expected[current];
        } else {
            expected[current].push_back(line);
        }
    }
    // The exit status is known only once the output is read to its end; stopping here keeps a
    // failed script from showing up as a mass of disagreements.
    ASSERT_EQ(pclose(pipe), 0) << "html5lib could not run: scripts/install-deps.sh installs python3-html5lib";

    std::string cases;
    ASSERT_TRUE(readFile(cases_path, &cases));
    std::istringstream caseLines(cases);
    std::map<std::string, std::string> inputs;
    for (std::string line; std::getline(caseLines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t tab = line.find('\t');
        inputs[line.substr(0, tab)] = unescapeCase(line.substr(tab + 1));
    }
    // The inputs are keyed by id, so an id used twice in the case file makes this count fall short
    // of the oracle's sections.
    ASSERT_EQ(inputs.size(), order.size());
    ASSERT_GT(order.size(), 50u);

    std::string listed_text;
    ASSERT_TRUE(readFile("testdata/html/html5lib-disagreements.txt", &listed_text));
    std::set<std::string> listed;
    std::istringstream listedLines(listed_text);
    for (std::string line; std::getline(listedLines, line);) {
        // Only the id before the colon counts; the rest of the line is for the reader.
        if (!line.empty() && line[0] != '#')
            listed.insert(line.substr(0, line.find(':')));
    }

    std::set<std::string> differing;
    for (const std::string& id : order) {
        std::vector<std::string> ours = normalise(dumpTokens(inputs[id]));
        if (ours == expected[id])
            continue;
        differing.insert(id);
        if (listed.count(id) == 0)
            ADD_FAILURE() << id << ": html5lib gives\n" << joinLines(expected[id]) << "we give\n" << joinLines(ours);
    }
    // The list is held to both ways: an entry that agrees again, or whose id matches no case,
    // fails as well.
    for (const std::string& id : listed)
        EXPECT_TRUE(differing.count(id) == 1) << id << " now agrees: take it off the list";
    // Listing more cases can't hollow out the test: of 60 cases at most 19 may differ.
    EXPECT_GT(order.size() - differing.size(), 40u);
}

}  // namespace
