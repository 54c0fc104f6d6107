// A document's page state: the page-list lock and the records the page list
// keeps (the page list itself is built on this record).
#pragma once

#include "platform/rwlock.h"

struct Umo_Document;

struct Umo_PageState {
    RwLock listLock;         // first: the page-list lock
    Umo_Document* owner;
    void* nodeArray;         // node array of the pages, freed at the last release
    void* layoutCache;       // layout cache record
    void* viewState;         // view state with the page list
    void* layoutHook;
};
