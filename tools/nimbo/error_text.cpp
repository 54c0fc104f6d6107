// Error numbers in words for the nimbo tool: the module of each block and
// the name and meaning of each number from the one error table.
#include "tools/nimbo/error_text.h"

#include <cstdio>

namespace {

// The module of each block of errors.def, as people know it. A block missing
// here is shown by its number (the tool's tests list such blocks).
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
    {15, "Word importer"},
    {16, "page list and layout"},
    {17, "display manager"},
    {19, "renderer"},
    {20, "layout styles"},
    {21, "application"},
    {27, "inflate"},
    {28, "another importer's result"},
    {29, "PowerPoint importer"},
    {31, "form controls"},
    {32, "engine timers"},
    {33, "image service"},
    {35, "BMP decoder"},
    {36, "WBMP decoder"},
    {39, "GIF decoder"},
    {40, "JPEG decoder"},
    {44, "PNG decoder"},
    {49, "sockets"},
    {51, "HTML parser"},
    {54, "Excel importer"},
    {58, "cookie jar"},
    {60, "form-control lists"},
    {64, "streams and decode filters"},
    {65, "MIME messages"},
    {68, "dates"},
    {85, "importer choice"},
    {97, "display manager's page buffer"},
    {102, "another importer's result"},
    {109, "progress"},
};

}  // namespace

const char* NimboError_module(ErrorNumber error)
{
    for (const BlockName& entry : k_blocks) {
        if (entry.block == error / 256)
            return entry.module;
    }
    return nullptr;
}

std::string NimboError_text(ErrorNumber error)
{
    const char* name = nullptr;
    const char* meaning = nullptr;
    const char* module = NimboError_module(error);
    char block[32];
    if (module == nullptr) {
        std::snprintf(block, sizeof block, "block %u", static_cast<unsigned>(error / 256));
        module = block;
    }
    char text[512];
    if (Error_describe(error, &name, &meaning))
        std::snprintf(text, sizeof text, "%u (%s: %s) %s", static_cast<unsigned>(error), module, name, meaning);
    else
        std::snprintf(text, sizeof text, "%u (%s, code %u) not a known error number", static_cast<unsigned>(error),
                      module, static_cast<unsigned>(error % 256));
    return text;
}

