// HTML tag ids: lookup by name through a hash table built at compile time.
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

constexpr char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Tag names are found through an open-addressed hash table built at compile
// time: the hash mixes the length with the first two and the last
// character, folded to lower case, so one probe nearly always settles it.
constexpr std::size_t k_slots = 512;  // a power of two, several times the names

template <typename Text>
constexpr std::size_t hashName(const Text& text, std::size_t length)
{
    std::uint32_t h = static_cast<std::uint32_t>(length) * 131u;
    h = h * 31u + foldAscii(static_cast<char16_t>(text[0]));
    h = h * 31u + foldAscii(static_cast<char16_t>(text[length > 1 ? 1 : 0]));
    h = h * 31u + foldAscii(static_cast<char16_t>(text[length - 1]));
    h ^= h >> 7;
    return h & (k_slots - 1);
}

constexpr std::array<std::uint8_t, k_slots> k_table = [] {
    std::array<std::uint8_t, k_slots> slots{};
    for (std::size_t id = 1; id < HtmlTag_count; ++id) {
        std::size_t at = hashName(k_names[id], k_names[id].size());
        while (slots[at] != 0)
            at = (at + 1) & (k_slots - 1);
        slots[at] = static_cast<std::uint8_t>(id);
    }
    return slots;
}();
static_assert(HtmlTag_count < 256 && HtmlTag_count < k_slots / 2, "ids fit a byte and the table stays sparse");

bool sameName(std::string_view name, const char16_t* text, std::size_t length)
{
    if (name.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (foldAscii(text[i]) != static_cast<unsigned char>(name[i]))
            return false;
    }
    return true;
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
    for (std::size_t at = hashName(name, length);; at = (at + 1) & (k_slots - 1)) {
        std::uint8_t id = k_table[at];
        if (id == 0)
            return 0;
        if (sameName(k_names[id], name, length))
            return id;
    }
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
