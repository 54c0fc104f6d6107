// The document manager's entry points that the tree calls. The manager task
// is built on these; until then an update request has nothing to wake.
#include "engine/document/document.h"

void Umo_Manager_request(Umo_Document*, void*) {}
