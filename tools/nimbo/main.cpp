// nimbo: the one command-line entry point to the engine for people, tests and
// benchmarks. Usage: nimbo VERB [ARGS...]; nimbo help [VERB]; nimbo VERB -h.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// One row per verb. The usage text is "VERB ARGS  what it does" (two spaces
// before the description); a verb with several forms puts one a line.
constexpr NimboVerb k_verbs[] = {
    {"version", "version  print the product and engine version", Verb_version},
    {"error", "error NUMBER...  print the module, name and meaning of the engine's error numbers (0: no error)\n"
              "error --script NUMBER...  the same for the script engine's numbers (nimbo js and the script verbs)",
     Verb_error},
    {"cat", "cat [-v] [--timeout SECONDS] URL-OR-PATH...  write the bytes of URLs or files (a folder's names) to "
            "standard output; an HTTP status of 400 or more shows the body and fails\n"
            "cat -v URL...  also write the HTTP header blocks to standard error\n"
            "cat --user NAME:PASSWORD URL...  answer a server's password prompt with NAME and PASSWORD", Verb_cat},
    {"cookies", "cookies  list the cookies kept in the device folder: domain, path, name=value, expiry, flags",
     Verb_cookies},
    {"md5", "md5 FILE-OR-URL|-  print the MD5 digest of a file, a URL or standard input", Verb_md5},
    {"decode", "decode CHARSET FILE-OR-URL|-  convert from a character set (name or number) to UTF-8\n"
               "decode FILTER[,FILTER...] FILE-OR-URL|-  run decode filters (gzip, Fl, LZW, A85...)\n"
               "decode --list  list the character sets", Verb_decode},
    {"settings", "settings get-int SECTION NAME [DEFAULT]  read a number setting ('-' is the product key)\n"
                 "settings get-string SECTION NAME  read a text setting\n"
                 "settings set-int SECTION NAME VALUE  write a number setting\n"
                 "settings set-string SECTION NAME TEXT  write a text setting", Verb_settings},
    {"engine", "engine [--quiet]  start and stop an engine, printing each step and the importers", Verb_engine},
    {"load", "load [--any] URL-OR-PATH  load into a document and print the engine events it receives", Verb_load},
    {"dump", "dump URL-OR-PATH [--no-script]  load a page and print its document tree as indented text; the "
             "page's scripts run (--no-script: not, and noscript content shows), their dialogs and errors told on "
             "standard error as PAGE:LINE: alert: TEXT (confirm answers OK, prompt its default text)", Verb_dump},
    {"layout", "layout URL-OR-PATH [--width INCHES] [--reflow INCHES]  load a page, lay it out (--width: the flow's "
               "width; --reflow: the narrow reflow layout at that width), print its pages, boxes, lines and text; "
               "positions and sizes are thousandths of an inch, x rightward from the page's left edge, y upward "
               "from its top (so the page's content has negative y); a page is \"page KEY.SUB\"",
     Verb_layout},
    {"pdfdump", "pdfdump FILE [OBJ] [--stream] [--all]  open a PDF file and print its header, cross-reference "
                "tables with their trailers, encryption and page count; OBJ prints that object, --stream writes only "
                "its decoded stream data, --all prints every object", Verb_pdfdump},
    {"htmltokens", "htmltokens [--charset CHARSET] URL-OR-PATH  print the HTML tokens of a page, one a line",
     Verb_htmltokens},
    {"tls", "tls HOST [PORT] [--name NAME] [--ca FILE] [--timeout SECONDS]  TLS handshake, print the certificate",
     Verb_tls},
    {"fonts", "fonts  list the faces the font engine finds\n"
              "fonts FAMILY... [--style N] [--text TEXT]  the fonts of a family list and the font of each character",
     Verb_fonts},
    {"text", "text STRING OUT.png  draw the text at a few sizes through the font fallback chain", Verb_text},
    {"gfxdemo", "gfxdemo OUT.png [LEVEL]  draw the demo sheet of fills, strokes and masks (LEVEL 0-3)", Verb_gfxdemo},
    {"renderlist", "renderlist OUT.png  draw the fixed display list through the renderer", Verb_renderlist},
    {"render", "render URL-OR-PATH [--page N] [--size WxH] [--zoom PERCENT] [--full-page | --continuous | --reflow] "
               "[--time] [--no-script] [--script FILE] [--thumbs DIR] [--drawings N] -o OUT.png  load, lay out and render a page "
               "through the display manager as a browser window shows it: the first screen of page N in a view of "
               "--size pixels (1024x768 when not given), the page laid out at the view's width; --full-page draws the whole page at its own "
               "size instead, in parts OUT-part-2.png... below each other when it is taller than one picture may be; "
               "--continuous shows the document as one continuous view, --reflow lays it out narrow to the view's "
               "width; --thumbs writes DIR/page-N.png (making DIR); --script FILE plays one step a line, writing "
               "OUT-00.png before the first and OUT-NN.png after each: \"pan DX DY\" (pixels, right and down), "
               "\"zoom PERCENT [CX CY]\" (around a view pixel, the centre by default), \"scroll X Y\" (the page "
               "point X, Y inches from its top-left corner to the view's), \"page N\", \"frame N DX DY\" (pans "
               "the page inside the N-th frame); \"#\" starts a comment; the page's scripts run and their dialogs and "
               "errors are told on standard error as in dump (--no-script: no script runs); --drawings N is --page N "
               "(a presentation's slide N)", Verb_render},
    {"click", "click URL-OR-PATH X Y [--size WxH] [-o OUT.png]  render the first page and tap pixel X,Y (from the "
              "top-left): the node, character, link and navigation it gives", Verb_click},
    {"form", "form URL-OR-PATH --script FILE [--size WxH] [--request FILE] [--fetch] -o OUT.png  play pointer and "
             "key steps against a page's form controls (the page laid out at --size's width; its frames loaded), "
             "print what they tell and their values, and render the page; a submitted form's request is printed, "
             "written (--request) or sent (--fetch). One step a line, CONTROL the control's number (from 0, in "
             "the order printed) or its name: \"focus CONTROL\", \"blur\", \"click CONTROL [X Y]\", "
             "\"down|move|up CONTROL X Y\" (pixels inside the control), \"key CONTROL CODE\" and \"press "
             "CONTROL CODE\" (a key code), \"type CONTROL TEXT\" (keys typed), \"text CONTROL [TEXT]\" (the "
             "whole text set); \"#\" starts a comment", Verb_form},
    {"focus", "focus URL-OR-PATH --steps \"tab down tap:X:Y type:TEXT ...\" [--spatial] [--size WxH] [--continuous] [-o OUT.png]  "
              "move the focus with keys and taps (into and out of the page's frames), send keys and presses to the "
              "focused node, print the focused node after each step (in a continuous view, its place below the view's "
              "top), and render the focus outline", Verb_focus},
    {"image", "image FILE-OR-URL|- [-o OUT.png] [--scale N] [--alpha]  decode an image through the image manager and "
              "write it (image.png by default): --scale N reduces it N times (1 to 64, 1 by default); a transparent "
              "picture is composed over white, or keeps its transparency as the PNG's alpha with --alpha; a "
              "damaged or cut picture that decoded in part is written with a warning\n"
              "image --frames DIR ANIMATION.gif  write every frame of a GIF as shown, DIR/frame-NNN.png", Verb_image},
    {"jpeg", "jpeg FILE-OR-URL|- [-o OUT.png] [--scale 1|2|4|8] [--window BYTES] [--gray]  decode a JPEG file "
             "through the JPEG decompressor", Verb_jpeg},
    {"jstokens", "jstokens FILE-OR-URL|-  print the script tokens of a file: line, column, type, value", Verb_jstokens},
    {"jsparse", "jsparse FILE-OR-URL|-  print the folded parse tree of each top-level statement of a script",
     Verb_jsparse},
    {"js", "js [--timeout S] [--stress N] [--status] FILE-OR-URL|-...  run script files in turn, each in a fresh "
           "runtime (with print; --timeout stops one after S seconds of processor time); errors as FILE:LINE: "
           "error N (script: NAME) MEANING, see nimbo error --script\n"
           "js --page PAGE SCRIPT  load the page (its own scripts run) and run the script file in its window; "
           "dialogs and errors as in dump, exit 1 when the script fails",
     Verb_js},
    {"cfb", "cfb FILE-OR-URL|- [--md5] [--sequential]  list a compound file's directory (.doc, .xls, .ppt): index, type, size, "
            "path, and with --md5 each stream's digest\n"
            "cfb FILE-OR-URL|- STREAM [--hex] [--sequential]  write the bytes of a stream (a path: Storage/Name, \\xNN for "
            "control characters); --sequential reads the file once from the front, as over a network",
     Verb_cfb},
    {"doctext", "doctext FILE-OR-URL|- [--props]  the main text of a Word document (.doc, Word 6/95 or 97-2003) as "
                "the Word importer reads it, one paragraph a line (a table cell ends with a tab, a row with the "
                "line); --props lists each paragraph's and run's properties with the run's text",
     Verb_doctext},
    {"xlscells", "xlscells FILE-OR-URL|- [SHEET]  the cells of an Excel workbook's worksheet (.xls, Excel 5/95 or "
                 "97-2003) as formatted text, a line per row and a tab between cells; SHEET is a worksheet's name or "
                 "number (from 1), the first visible one by default",
     Verb_xlscells},
    {"jsdis", "jsdis [--quiet] FILE-OR-URL|-  compile a script and print each script and function: bytecode, lines, "
              "notes, try notes", Verb_jsdis},
};

// Counted from after the two-space indent that printForm puts before a line, so the descriptions
// really begin 42 characters in.
constexpr std::size_t k_column = 40;  // descriptions start here when the form fits
// Includes the indent and the column: 2 + 40 leaves 76 characters of description on a line. A word
// longer than that is not broken and may run past the width.
constexpr std::size_t k_width = 118;  // and fold before this width

// One form of a usage text: "VERB ARGS  description" split at the two spaces.
void printForm(std::FILE* out, const char* verb, const char* form, std::size_t length, std::size_t column)
{
    // The form is a slice of a longer usage text and ends at length, not at a NUL, so it is copied
    // before the string searches below.
    std::string line(form, length);
    // A form that does not begin with its verb gets the verb put in front, so a row may leave it
    // out of its later forms and the help still shows a full command.
    if (line.compare(0, std::strlen(verb), verb) != 0)
        line = std::string(verb) + " " + line;
    // The first pair of spaces is the split point. A form therefore has to keep single spaces
    // between its arguments, or part of them would be printed as description.
    std::size_t gap = line.find("  ");
    // Without a pair of spaces gap is npos, and substr then takes the whole line as arguments; the
    // description stays empty.
    std::string args = line.substr(0, gap);
    std::string what = gap == std::string::npos ? std::string() : line.substr(line.find_first_not_of(' ', gap));
    // The description is folded at word boundaries into lines of at most
    // k_width characters, each starting at the column.
    std::vector<std::string> lines;
    // The 2 is the indent, so the default column gives 118 - 40 - 2 = 76. The test comes first
    // because the sizes are unsigned: a column near or past k_width would wrap the subtraction to
    // a huge number. From column 98 on, a fixed 40 is used instead.
    const std::size_t room = k_width > column + 20 ? k_width - column - 2 : 40;
    // Each pass moves one line from the front of the text into lines and removes at least one
    // character, so the loop ends. A text of exactly room characters is not folded.
    while (what.size() > room) {
        // Searching backward from index room finds the last space that leaves a piece of at most
        // room characters; a space right after a full line still counts.
        std::size_t cut = what.rfind(' ', room);
        // No usable space means that the first word alone is wider than the room. A cut at 0 would
        // make an empty line, so the search goes forward and the long word stays in one piece.
        if (cut == std::string::npos || cut == 0)
            cut = what.find(' ', room);
        // One unbroken word is left; it goes out as it is, over the width, by the push after the
        // loop.
        if (cut == std::string::npos)
            break;
        lines.push_back(what.substr(0, cut));
        // The space at the cut is dropped too, so the next line does not start with a blank.
        what.erase(0, cut + 1);
    }
    // Runs even for an empty description, so lines[0] exists for the prints below.
    lines.push_back(what);
    // The 2 keeps at least two blanks between arguments and description. Arguments of 38
    // characters still share the line with the description; with 39 they get a line of their own
    // and the description starts on the next one. The width for %-*s must be an int, hence the
    // casts.
    if (args.size() + 2 <= column)
        std::fprintf(out, "  %-*s%s\n", static_cast<int>(column), args.c_str(), lines[0].c_str());
    else
        std::fprintf(out, "  %s\n  %-*s%s\n", args.c_str(), static_cast<int>(column), "", lines[0].c_str());
    // The first line has been printed beside or below the arguments; the others are padded with an
    // empty string to the same column.
    for (std::size_t i = 1; i < lines.size(); ++i)
        std::fprintf(out, "  %-*s%s\n", static_cast<int>(column), "", lines[i].c_str());
}

// Splits the verb's usage text at its newlines and hands each piece to printForm with its length,
// so the constant table text needs no copy or change. The text for "error", with one newline in
// it, gives two forms.
void printVerb(std::FILE* out, const NimboVerb& verb)
{
    for (const char* form = verb.usage; *form != '\0';) {
        // The last form has no newline after it; strchr then gives null and the length runs to the
        // terminating NUL.
        const char* end = std::strchr(form, '\n');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - form) : std::strlen(form);
        printForm(out, verb.name, form, length, k_column);
        // Steps over the newline when there was one. After the last form nothing is added, so form
        // stops on the NUL and ends the loop instead of passing it.
        form += length + (end != nullptr ? 1 : 0);
    }
}

// A linear search with an exact, case-sensitive match; abbreviations are not accepted. The result
// points into the constant table, so it stays valid for the whole run and needs no freeing. An
// unknown name gives null, which the callers have to test.
const NimboVerb* findVerb(const char* name)
{
    for (const NimboVerb& verb : k_verbs) {
        if (std::strcmp(name, verb.name) == 0)
            return &verb;
    }
    return nullptr;
}

// Used only for the first argument, where the bare word "help" counts as well. Among a verb's own
// arguments main looks just for -h and --help, so a file called help can still be named there.
bool isHelp(const char* arg)
{
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "help") == 0;
}

// The stream also decides the exit status: help that was asked for goes to standard output and
// gives 0, while a call without a verb prints the same text on standard error and gives 2.
int usage(std::FILE* out)
{
    std::fprintf(out, "usage: nimbo VERB [ARGS...]    (nimbo VERB -h for one verb)\n\nverbs:\n");
    for (const NimboVerb& verb : k_verbs)
        printVerb(out, verb);
    std::fprintf(out, "\nA failure exits with 1, a bad argument with 2; errors go to standard error.\n");
    return out == stdout ? 0 : 2;
}

}  // namespace

// Outside the unnamed namespace, so other sources can print a verb's usage by its name. The name
// is looked up in the table again, and an unknown one prints nothing.
void Nimbo_printUsage(const char* name, std::FILE* out)
{
    const NimboVerb* verb = findVerb(name);
    if (verb == nullptr)
        return;
    std::fprintf(out, "usage:\n");
    printVerb(out, *verb);
}

// Picks the verb and hands over the rest of the command line. Help is dealt with first, then an
// unknown verb, then a help switch among the arguments; only after these does the verb run. Its
// result becomes the exit status.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(stderr);
    if (isHelp(argv[1])) {
        // "nimbo help" alone lists every verb; with a further word only that verb is shown, and
        // words after it are ignored. As isHelp takes all three spellings, "nimbo -h md5" does the
        // same as "nimbo help md5".
        if (argc == 2)
            return usage(stdout);
        const NimboVerb* verb = findVerb(argv[2]);
        if (verb == nullptr) {
            std::fprintf(stderr, "nimbo: unknown verb '%s': nimbo help lists the verbs\n", argv[2]);
            // An unknown verb counts as a bad argument, so it gives 2 and not the 1 of a failure.
            return 2;
        }
        Nimbo_printUsage(verb->name, stdout);
        return 0;
    }
    const NimboVerb* verb = findVerb(argv[1]);
    if (verb == nullptr) {
        std::fprintf(stderr, "nimbo: unknown verb '%s': nimbo help lists the verbs\n", argv[1]);
        return 2;
    }
    // "nimbo VERB -h" (or --help) anywhere among the arguments asks for help.
    for (int i = 2; i < argc; i++) {
        // This look comes before the verb sees its arguments, so help is printed even when the
        // others are wrong. It also means that no verb can receive -h or --help as a value of its
        // own.
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            Nimbo_printUsage(verb->name, stdout);
            return 0;
        }
    }
    // Drops the program name and the verb: "nimbo md5 a.bin" calls run with a count of 1 and
    // "a.bin" as argument 0. Without arguments the count is 0 and the pointer rests on the null
    // that ends argv.
    return verb->run(argc - 2, argv + 2);
}
