// Extreme lengths through `nimbo layout`: font sizes of ems of ems, edges of
// thousands of inches, boxes nested forty deep with the largest edges, and
// absolutely positioned boxes of huge sizes. Lengths saturate and positions
// never wrap: the tool exits cleanly (no sanitizer report) and every line
// and box lies within the page, the lines of the flow going down in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folders.h"

namespace {

struct Laid {
    int status = -1;
    long top = 0, bottom = 0;          // the page's rectangle, y up
    std::vector<long> lines;           // the lines' baselines, in order
    std::vector<long> boxTops, boxBottoms;
};

Laid layOut(const std::string& path)
{
    Laid out;
    const std::string command = std::string(NIMBO_TOOL) + " layout " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    std::string line;
    bool page = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "page" && !page) {
            std::string at, rect;
            long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            words >> at >> rect >> x0 >> y0 >> x1 >> y1;
            out.bottom = y0;
            out.top = y1;
            page = true;
        } else if (word == "line") {
            long y = 0;
            words >> y;
            out.lines.push_back(y);
        } else if (word == "box") {
            long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            words >> x0 >> y0 >> x1 >> y1;
            out.boxBottoms.push_back(y0);
            out.boxTops.push_back(y1);
        } else if (line.find("runtime error") != std::string::npos) {
            ADD_FAILURE() << line;
        }
    }
    return out;
}

std::string nested(const char* open, const char* close, int depth, const char* inside)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inside;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

struct Case {
    const char* id;
    std::string page;
    bool flowOrder;  // the lines are in the flow, one below the other
};

}  // namespace

TEST(ExtremeLengths, PositionsStayWithinThePage)
{
    const Case cases[] = {
        // Font sizes of ems of ems: 10^n times the medium size.
        {"emFontSizes",
         "<style>* { font-size: 10em }</style><body>" + nested("<div>", "</div>", 4, "<p>one</p><p>two</p>") +
             "</body>",
         true},
        {"emFontSizesDeep",
         "<style>* { font-size: 10em }</style><body>" + nested("<div>", "</div>", 12, "<p>one</p><p>two</p>") +
             "</body>",
         true},
        // Edges of 30,000 inches, past what 32 bits hold in 16.16.
        {"inchEdges",
         "<style>p { padding: 30000in 0; margin: 30000in }</style><body><p>x</p><p>y</p><p>z</p></body>", true},
        // The largest pixel edges, forty boxes deep.
        {"deepLargestEdges",
         "<style>div { margin: 30000px; padding: 30000px; border: 30000px solid }</style><body>" +
             nested("<div>", "</div>", 40, "deep") + "<p>after</p></body>",
         true},
        // Absolutely positioned boxes of huge sizes, in ems and inches.
        {"absoluteEms",
         "<style>* { font-size: 10em } div { position: absolute; top: 10em; left: 10em; width: 100em; "
         "height: 100em; padding: 10em }</style><body><p>a</p><div>one<div>two<div>three</div></div></div></body>",
         false},
        {"absoluteInches",
         "<body><div style='position:absolute; top:30000in; height:30000in; width:30000in'>"
         "<div style='position:absolute; top:30000in; height:30000in'>x<div style='position:absolute; "
         "bottom:-30000in; top:30000in; height:30000in'>y</div></div></div><p>z</p></body>",
         false},
        // Absolutely positioned boxes eighty deep, each offset by the
        // largest pixel lengths, from the top and from the bottom.
        {"absoluteDeep",
         "<body>" +
             nested("<div style='position:absolute; top:30000px; left:30000px; height:30000px; width:30000px; "
                    "padding:30000px; margin:30000px'>x",
                    "</div>", 80, "") +
             "<p>z</p></body>",
         false},
        {"absoluteDeepFromBottom",
         "<body>" +
             nested("<div style='position:absolute; bottom:-30000px; right:-30000px; height:30000px; "
                    "width:30000px; padding:30000px; margin:30000px'>x",
                    "</div>", 80, "") +
             "<p>z</p></body>",
         false},
    };
    TempFolders folders;
    ::unsetenv("NIMBO_DIRECTORY_RO");  // the tool finds its fonts beside it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path = folders.path((std::string(c.id) + ".html").c_str());
        std::ofstream(path, std::ios::binary) << "<html>" << c.page << "</html>";
        const Laid laid = layOut(path);
        EXPECT_EQ(laid.status, 0);
        // Lines past the float manager's plane are left out: the deepest
        // boxes may show none.
        if (std::string(c.id) != "deepLargestEdges") {
            ASSERT_FALSE(laid.lines.empty());
        }
        EXPECT_LT(laid.bottom, laid.top);
        for (std::size_t i = 0; i < laid.lines.size(); ++i) {
            EXPECT_LE(laid.lines[i], laid.top) << "line " << i << " above the page";
            EXPECT_GE(laid.lines[i], laid.bottom) << "line " << i << " below the page";
            if (c.flowOrder && i > 0) {
                EXPECT_LT(laid.lines[i], laid.lines[i - 1]) << "line " << i << " not below the one before";
            }
        }
        for (std::size_t i = 0; i < laid.boxTops.size(); ++i) {
            EXPECT_LE(laid.boxTops[i], laid.top) << "box " << i;
            EXPECT_GE(laid.boxBottoms[i], laid.bottom) << "box " << i;
            EXPECT_LE(laid.boxBottoms[i], laid.boxTops[i]) << "box " << i;
        }
    }
}
