// PDF objects as text in PDF syntax, for nimbo pdfdump and the tests:
// references are printed as references, never followed.
#pragma once

#include <string>

struct PdfObject;

// Appends object to out: null, true, 12, 0.5, (text) or <hex>, /Name,
// [a b], <</Key value>>, 12 0 R; a stream as its dictionary followed by
// " stream". A missing object prints as "none".
void PdfObject_print(const PdfObject* object, std::string* out);
