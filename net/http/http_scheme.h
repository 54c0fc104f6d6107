// The Http scheme record of the stream layer (http and https URLs).
#pragma once

#include "net/vfs.h"

struct HttpRequest;

// The static record that NetHttp_registerSchemes puts at index 2.
const VfsScheme* HttpScheme_record();
// The request behind an open Http handle (for tools and tests that look at
// the exchange); null for another handle.
HttpRequest* HttpScheme_request(VfsHandle* handle);
