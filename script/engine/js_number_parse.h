// Reading numbers from UTF-16 text: decimal numbers with "Infinity", and
// integers in a radix from 2 to 36 (exact for power-of-two radixes).
#pragma once

struct JsContext;

// Parses a decimal number at the start of a NUL-terminated text after white
// space; "Infinity" with an optional sign is recognised. *end: after the
// number, or text when nothing was used (*d 0). False only when memory runs
// out (reported on cx).
[[nodiscard]] bool JsNumber_stringToDouble(JsContext* cx, const char16_t* text, const char16_t** end, double* d);

// Parses an integer after white space and an optional sign; radix 2 to 36, or
// 0 to choose it from the text ("0x" 16, a leading "0" 8, else 10). With
// radix 16 a "0x" prefix is stepped over. *end: after the last digit, or text
// when there was none (*d 0). False only when memory runs out (reported).
[[nodiscard]] bool JsNumber_stringToInteger(JsContext* cx, const char16_t* text, const char16_t** end, int radix,
                                            double* d);
