// Test helpers: HTML token dumps of byte strings as vectors of lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "html/html_tokens.h"

struct TokenLines {
    std::vector<std::string> lines;
    static void write(void* data, const char* line, std::size_t length)
    {
        static_cast<TokenLines*>(data)->lines.emplace_back(line, length);
    }
};

// The token lines of bytes fed in pieces cut at the given offsets (ascending),
// then finished. An error is recorded as a last line "error N".
inline std::vector<std::string> dumpTokens(const std::string& bytes, std::vector<std::size_t> cuts = {},
                                           int charset = 1, std::size_t maxUnits = 0)
{
    TokenLines out;
    HtmlTokenDump* dump = nullptr;
    ErrorNumber err = HtmlTokenDump_create(nullptr, charset, TokenLines::write, &out, &dump);
    if (err == 0 && maxUnits != 0)
        HtmlTokenDump_setMaxUnits(dump, maxUnits);
    std::size_t at = 0;
    cuts.push_back(bytes.size());
    for (std::size_t cut : cuts) {
        if (err != 0)
            break;
        err = HtmlTokenDump_feed(dump, reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, cut - at);
        at = cut;
    }
    if (err == 0)
        err = HtmlTokenDump_finish(dump);
    if (err != 0)
        out.lines.push_back("error " + std::to_string(err));
    HtmlTokenDump_destroy(dump);
    return out.lines;
}

inline std::string joinLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& line : lines) {
        s += line;
        s += '\n';
    }
    return s;
}
