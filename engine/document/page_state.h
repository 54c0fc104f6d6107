// A document's page state: the page-list lock and the records the page list
// keeps (the page list itself is built on this record).
#pragma once

#include "platform/rwlock.h"

struct NodeArray;
struct Umo_Document;

struct Umo_PageState {
    RwLock listLock;         // first: the page-list lock
    Umo_Document* owner;
    void* nodeArray;         // unused (the focus candidates below took its place); freed at the last release
    void* layoutCache;       // layout cache record
    void* viewState;         // view state with the page list
    void* layoutHook;
    // The focus targets of the laid-out pages in document order, as the
    // last step in document order collected them (each holding a node
    // reference); null until then. Replaced under the document's lock
    // (Umo_Document_replaceFocusCandidates); freed with the document.
    NodeArray* focusCandidates;
};
