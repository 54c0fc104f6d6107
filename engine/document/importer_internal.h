// The importer registry's records: a list of entries under a lock, read by
// the registry's own functions (and by tests that walk it).
#pragma once

#include "engine/document/importer.h"
#include "platform/pal_thread.h"

struct ImporterEntry {
    Importer importer;  // first: an entry is also its importer
    ImporterEntry* next;
};

struct ImporterRegistry {
    ImporterEntry* first;
    PalLock lock;
};
