// The verbs of the nimbo command-line tool: one per capability.
#pragma once

// Each verb gets the arguments after its own name and returns the exit code:
// 0 success, 1 a failure (NimboError_report), 2 a bad argument (NimboArg_bad).
using NimboVerbFn = int (*)(int argc, char** argv);

// One row of the dispatch table in main.cpp.
struct NimboVerb {
    const char* name;
    const char* usage;  // "NAME ARGS  what it does" (two spaces before the
                        // description); one line per form of the verb
    NimboVerbFn run;
};

int Verb_version(int argc, char** argv);
int Verb_gfxdemo(int argc, char** argv);
int Verb_decode(int argc, char** argv);
// nimbo decode with filter names (called by Verb_decode).
int Verb_decodeFilters(int argc, char** argv);
int Verb_md5(int argc, char** argv);
int Verb_cat(int argc, char** argv);
int Verb_cookies(int argc, char** argv);
int Verb_settings(int argc, char** argv);
int Verb_engine(int argc, char** argv);
int Verb_load(int argc, char** argv);
int Verb_tls(int argc, char** argv);
int Verb_text(int argc, char** argv);
int Verb_fonts(int argc, char** argv);
int Verb_jpeg(int argc, char** argv);
int Verb_cfb(int argc, char** argv);
int Verb_doctext(int argc, char** argv);
int Verb_xlscells(int argc, char** argv);
int Verb_image(int argc, char** argv);
int Verb_error(int argc, char** argv);
int Verb_renderlist(int argc, char** argv);
int Verb_htmltokens(int argc, char** argv);
int Verb_jstokens(int argc, char** argv);
int Verb_jsparse(int argc, char** argv);
int Verb_js(int argc, char** argv);
int Verb_jsdis(int argc, char** argv);
int Verb_dump(int argc, char** argv);
int Verb_render(int argc, char** argv);
int Verb_click(int argc, char** argv);
int Verb_form(int argc, char** argv);
int Verb_focus(int argc, char** argv);
int Verb_layout(int argc, char** argv);
int Verb_pdfdump(int argc, char** argv);
