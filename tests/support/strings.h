// UTF-16 text in tests: literals and results converted to and from UTF-8
// std::strings for expectations and messages, and heap strings taken over.
#pragma once

#include <string>
#include <string_view>

// UTF-16 of UTF-8 text (a malformed byte becomes U+FFFD).
std::u16string TestStr_u16(std::string_view utf8);
// UTF-8 of UTF-16 text; "(null)" for null (a lone surrogate becomes U+FFFD).
std::string TestStr_utf8(const char16_t* text);
std::string TestStr_utf8(std::u16string_view text);
// The text as a std::u16string; null gives the empty string.
std::u16string TestStr_copy(const char16_t* text);
// Takes over a string from the engine heap (freed here); null gives
// u"(null)".
std::u16string TestStr_take(char16_t* text);
std::string TestStr_take(char* text);
