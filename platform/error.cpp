// The name table of the error numbers, made from errors.def.
#include "platform/error.h"

#include <algorithm>
#include <iterator>

namespace {

struct ErrorEntry {
    ErrorNumber number;
    const char* name;
    const char* meaning;
};

constexpr ErrorEntry k_errors[] = {
#define NIMBO_ERROR(block, code, name, meaning) {name, #name, meaning},
#include "platform/errors.def"
#undef NIMBO_ERROR
};

// Codes fit in a byte and the lines are in numeric order without repeats, so
// that a number has one name and the table can be searched by halves.
constexpr bool tableIsSorted()
{
    for (std::size_t i = 1; i < std::size(k_errors); i++)
        if (k_errors[i - 1].number >= k_errors[i].number)
            return false;
    return true;
}
constexpr bool codesFitInBlock()
{
#define NIMBO_ERROR(block, code, name, meaning) \
    if ((code) > 255)                           \
        return false;
#include "platform/errors.def"
#undef NIMBO_ERROR
    return true;
}
static_assert(tableIsSorted(), "errors.def: keep the lines in numeric order, each number once");
static_assert(codesFitInBlock(), "errors.def: a code is below 256");

// The module of each block of errors.def, as people know it. A block missing
// here is shown by its number (the nimbo tool's tests list such blocks).
struct BlockName {
    unsigned block;
    const char* module;
};

constexpr BlockName k_blocks[] = {
    {0, "common"},
    {1, "graphics"},
    {3, "files and streams"},
    {4, "character sets"},
    {5, "URLs"},
    {6, "document"},
    {9, "fonts"},
    {11, "PostScript tokens and Type 1 programs"},
    {12, "CMaps"},
    {13, "CFF font programs"},
    {14, "compound files"},
    {15, "Word importer"},
    {16, "page list and layout"},
    {17, "display manager"},
    {19, "renderer"},
    {20, "layout styles"},
    {21, "application"},
    {27, "inflate"},
    {28, "PDF importer"},
    {29, "PowerPoint importer"},
    {31, "form controls"},
    {32, "engine timers"},
    {33, "image service"},
    {35, "BMP decoder"},
    {36, "WBMP decoder"},
    {38, "CCITT fax decoder"},
    {39, "GIF decoder"},
    {40, "JPEG decoder"},
    {43, "PDF sample decoder"},
    {44, "PNG decoder"},
    {49, "sockets"},
    {51, "HTML parser"},
    {54, "Excel importer"},
    {56, "metafiles"},
    {58, "cookie jar"},
    {60, "form-control lists"},
    {62, "Office drawings"},
    {63, "memory record stream"},
    {64, "streams and decode filters"},
    {65, "MIME messages"},
    {68, "dates"},
    {85, "importer choice"},
    {97, "display manager's page buffer"},
    {102, "another importer's result"},
    {109, "progress"},
};

}  // namespace

bool Error_describe(ErrorNumber error, const char** name, const char** meaning)
{
    const ErrorEntry* end = std::end(k_errors);
    const ErrorEntry* found = std::lower_bound(std::begin(k_errors), end, error,
                                               [](const ErrorEntry& e, ErrorNumber n) { return e.number < n; });
    bool known = found != end && found->number == error;
    if (name != nullptr)
        *name = known ? found->name : nullptr;
    if (meaning != nullptr)
        *meaning = known ? found->meaning : nullptr;
    return known;
}

const char* Error_module(ErrorNumber error)
{
    for (const BlockName& entry : k_blocks)
        if (entry.block == error / 256)
            return entry.module;
    return nullptr;
}
