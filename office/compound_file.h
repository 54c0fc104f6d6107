// Compound files: module set-up and end (the reader is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Set up and tear down the compound-file module; it keeps no engine word.
[[nodiscard]] ErrorNumber CompoundFile_moduleInit();
void CompoundFile_moduleFinal();
