// Error numbers in words for the nimbo tool (and its tests): the module that
// owns a number's block, and one line with the number's name and meaning.
#pragma once

#include <string>

#include "platform/error.h"

// The module that owns an error number's block ("files and streams"...),
// or null for a block the tool has no name for.
const char* NimboError_module(ErrorNumber error);

// An error number in words: "780 (files and streams: Err_vfsCannotOpen)
// cannot be opened (...)"; an unknown number says so.
std::string NimboError_text(ErrorNumber error);

// The script engine numbers its errors apart from the engine's table (its
// reports carry only a number). A script error number in words: "147
// (script: JsError_uncaughtException) an uncaught exception"; a number the
// script engine does not use says so. Ranges the engine reports under one
// meaning (the parser's syntax errors, the regular-expression syntax errors)
// give that meaning.
std::string NimboScriptError_text(unsigned number);
// True when the script engine uses the number.
bool NimboScriptError_known(unsigned number);
