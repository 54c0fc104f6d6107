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
