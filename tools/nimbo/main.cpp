// nimbo: the one command-line entry point to the engine for people, tests and
// benchmarks. Usage: nimbo VERB [ARGS...]
#include <cstdio>
#include <cstring>

#include "tools/nimbo/verbs.h"

namespace {

constexpr NimboVerb k_verbs[] = {
    {"version", "version                 print the product and engine version", Verb_version},
    {"gfxdemo", "gfxdemo OUT.png [LEVEL] draw the demo sheet of fills, strokes and masks", Verb_gfxdemo},
    {"decode", "decode CHARSET-ID FILE  convert a file from a character set to UTF-8 on stdout\n"
               "  decode FILTER FILE      write FILE run through decode filters to stdout", Verb_decode},
    {"error", "error NUMBER...         print the name and meaning of error numbers", Verb_error},
    {"md5", "md5 FILE                print the MD5 digest of a file", Verb_md5},
    {"cat", "cat URL-OR-PATH         write the bytes of a URL or file to standard output", Verb_cat},
    {"settings", "settings OP SECTION NAME [VALUE]  read or write a setting (get-int, get-string, set-int, set-string)",
     Verb_settings},
    {"engine", "engine [--quiet]          create, configure, initialise and finalise an engine, printing each step",
     Verb_engine},
    {"load", "load [--any] URL-OR-PATH  load into a document and print the engine events it receives", Verb_load},
    {"tls", "tls HOST [PORT] [--name NAME] [--ca FILE]  handshake and print the certificate findings", Verb_tls},
    {"text", "text \"STRING\" OUT.png    draw the text at a few sizes through the font fallback chain", Verb_text},
    {"renderlist", "renderlist OUT.png      draw the fixed display list through the renderer", Verb_renderlist},
    {"fonts", "fonts [FAMILY...] [--style N] [--text TEXT]  list the faces, or the fonts of a family list\n"
              "                          and the font that draws each character of TEXT",
     Verb_fonts},
    {"jpeg", "jpeg FILE [-o OUT.png] [--scale N]  decode a JPEG file through the decompressor", Verb_jpeg},
    {"htmltokens", "htmltokens [--charset ID] URL-OR-PATH  print the HTML tokens of a page, one a line",
     Verb_htmltokens},
    {"jstokens", "jstokens FILE           print the script tokens of a file: line, column, type, value", Verb_jstokens},
    {"dump", "dump URL-OR-PATH        load a page and print its document tree as indented text", Verb_dump},
    {"render", "render URL-OR-PATH [--page N] [--size WxH] [--zoom PERCENT] [--time] -o OUT.png\n"
               "                          load, lay out and render a page through the display manager",
     Verb_render},
    {"layout", "layout URL-OR-PATH [--width INCHES]  load a page, lay it out and print its pages, boxes, lines\n"
               "                        and text items", Verb_layout},
};

int usage(FILE* out)
{
    std::fprintf(out, "usage: nimbo VERB [ARGS...]\n\nverbs:\n");
    for (const NimboVerb& verb : k_verbs)
        std::fprintf(out, "  %s\n", verb.usage);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(stderr);
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0)
        return usage(stdout);
    for (const NimboVerb& verb : k_verbs) {
        if (std::strcmp(argv[1], verb.name) == 0)
            return verb.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "nimbo: unknown verb '%s'\n", argv[1]);
    return usage(stderr);
}
