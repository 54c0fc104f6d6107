// Command-line options of the browser: the document to open and the values
// of the "-libs", "-fonts", "-start" and "-img" options and the "-gx" and
// "-landscape" flags, split from one command-line text.
#pragma once

#include <cstddef>
#include <cstdint>

// Option ids, in table order.
enum : std::uint32_t {
    CmdLine_libs = 1,
    CmdLine_fonts = 2,
    CmdLine_start = 3,
    CmdLine_img = 4,
    CmdLine_gx = 5,
    CmdLine_landscape = 6,
};

enum : std::uint32_t {
    CmdLineFlag_gx = 1,
    CmdLineFlag_landscape = 2,
};

// A token is cut from a copy of at most this many UTF-16 units of the text
// (its terminator included).
constexpr std::size_t CmdLine_tokenUnits = 256;

struct CmdLineOptions {
    char16_t* document;  // URL text of the document argument, or null
    char16_t* libs;
    char16_t* fonts;
    char16_t* start;
    char16_t* img;
    std::uint32_t flags;    // CmdLineFlag_*
    std::uint32_t pending;  // option 1 to 4 waiting for its value, else 0
};

// A new record filled from text (null or empty: an empty record); null only
// when memory runs out (the host then shows "Invalid Command Line").
CmdLineOptions* CmdLine_parse(const char16_t* text);
// Frees the texts and the record; null accepted.
void CmdLine_free(CmdLineOptions* options);
// Number of tokens of text.
std::size_t CmdLine_countTokens(const char16_t* text);
// Copies the next token of text into buffer (CmdLine_tokenUnits units) and
// returns where the text after it begins, or null when text has no token
// (buffer is then empty).
const char16_t* CmdLine_nextToken(const char16_t* text, char16_t* buffer);
// Applies one token to options. 1 when memory runs out, else 0.
int CmdLine_apply(CmdLineOptions* options, const char16_t* token);
