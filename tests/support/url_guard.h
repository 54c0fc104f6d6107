// The scoped URL record of the tests, and URLs made from and printed as
// UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "net/url.h"
#include "platform/heap.h"
#include "tests/support/guards.h"
#include "tests/support/strings.h"

using UrlPtr = TestOwned<Url, Url_destroy>;

// A URL parsed from UTF-8 text with Url_create; null when it does not parse.
inline UrlPtr TestUrl_parse(std::string_view text)
{
    return UrlPtr(Url_create(TestStr_u16(text).c_str()));
}

// The URL's text for the parts of mask as UTF-8; "(null)" for a null URL.
inline std::string TestUrl_text(const Url* url, std::uint32_t mask = UrlPart_whole)
{
    if (url == nullptr)
        return "(null)";
    char16_t* text = Url_toString(url, mask);
    std::string out = TestStr_utf8(text);
    Heap_free(text);
    return out;
}
