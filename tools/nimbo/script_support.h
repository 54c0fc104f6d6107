// Set-up shared by the script verbs: reads a UTF-8 script (a file, a URL or
// - for standard input), starts a
// script runtime and context of their own and hands the text to the verb.
#pragma once

#include <string>

#include "script/engine/runtime.h"

// Runs body over the script text of the one FILE in argv, with report as the
// context's error reporter. Returns body's status, 1 when the file cannot be
// read or the engine cannot start, 2 for a bad argument count.
int NimboScript_runFile(const char* verb, int argc, char** argv, JsErrorReporter report,
                        int (*body)(JsContext* cx, const std::u16string& text, const char* path));
