// HTML tag ids: lookup by name through an index sorted at compile time.
#include "html/html_tags.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, HtmlTag_count> k_names = {
    "",
#define HTML_TAG(id, ident, name) name,
#include "html/html_tags.def"
#undef HTML_TAG
};

// Ids ordered by name; the names are lower case, so byte order is the order
// of the case-folded names. Ids 42-44 break the order of the list itself.
constexpr std::array<std::uint8_t, HtmlTag_count - 1> k_sorted = [] {
    std::array<std::uint8_t, HtmlTag_count - 1> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<std::uint8_t>(i + 1);
    std::sort(ids.begin(), ids.end(), [](std::uint8_t a, std::uint8_t b) { return k_names[a] < k_names[b]; });
    return ids;
}();

constexpr char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// <0, 0, >0 as name (lower-case ASCII) sorts before, equal to, after text.
int compareName(std::string_view name, const char16_t* text, std::size_t length)
{
    std::size_t n = std::min(name.size(), length);
    for (std::size_t i = 0; i < n; ++i) {
        char16_t t = foldAscii(text[i]);
        char16_t c = static_cast<unsigned char>(name[i]);
        if (c != t)
            return c < t ? -1 : 1;
    }
    return name.size() == length ? 0 : (name.size() < length ? -1 : 1);
}

}  // namespace

const char HtmlTag_packedNames[] =
#define HTML_TAG(id, ident, name) name "\0"
#include "html/html_tags.def"
#undef HTML_TAG
    ;

const char* HtmlTag_name(std::uint32_t tag)
{
    if (tag == 0 || tag >= HtmlTag_count)
        return nullptr;
    return k_names[tag].data();  // each view is a whole string literal
}

std::uint32_t HtmlTag_lookup(const char16_t* name, std::size_t length)
{
    if (name == nullptr || length == 0 || length > 12)  // no tag name is longer
        return 0;
    std::size_t lo = 0;
    std::size_t hi = k_sorted.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        int c = compareName(k_names[k_sorted[mid]], name, length);
        if (c == 0)
            return k_sorted[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

bool HtmlParser_isRawText(std::uint32_t tag)
{
    switch (tag) {
    case HtmlTag_CondOpen:
    case HtmlTag_Cdata:
    case HtmlTag_EndIf:
    case HtmlTag_EndIfComment:
    case HtmlTag_If:
    case HtmlTag_Ignore:
    case HtmlTag_Include:
    case HtmlTag_SectionEnd:
    case HtmlTag_Iframe:
    case HtmlTag_Noembed:
    case HtmlTag_Noframes:
    case HtmlTag_Noscript:
    case HtmlTag_Plaintext:
    case HtmlTag_Script:
    case HtmlTag_Style:
    case HtmlTag_Textarea:
    case HtmlTag_Title:
    case HtmlTag_Xmp:
        return true;
    default:
        return false;
    }
}
