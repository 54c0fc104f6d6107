// Compound files: module set-up and end (the reader is built later).
#include "office/compound_file.h"

ErrorNumber CompoundFile_moduleInit()
{
    return Err_none;
}

void CompoundFile_moduleFinal() {}
