// Set-up shared by the script verbs: reads a UTF-8 script (a file, a URL or
// - for standard input), starts a
// script runtime and context of their own and hands the text to the verb.
#pragma once

#include <string>

#include "script/engine/runtime.h"

// The state of one verb's run, kept as its context's private data: the
// first (or last) error reported and its line, and the verb's own switch.
struct NimboScriptRun {
    unsigned lastError = 0;
    unsigned lastLine = 0;
    bool quiet = false;
};

// The run of a context made by NimboScript_runFile.
NimboScriptRun* NimboScript_runOf(JsContext* cx);

// Runs body over the script text of the one FILE in argv, with report as the
// context's error reporter and run as its private data. Returns body's
// status, 1 when the file cannot be read or the engine cannot start, 2 for a
// bad argument count.
int NimboScript_runFile(const char* verb, int argc, char** argv, JsErrorReporter report, NimboScriptRun* run,
                        int (*body)(JsContext* cx, const std::u16string& text, const char* path));
