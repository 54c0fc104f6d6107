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
// time. Every name is ASCII and at most 12 units long, so a name folded to
// lower case packs into two words (8 + 4 bytes): the lookup folds and packs
// the name once and settles each probe with two word compares.
constexpr std::size_t k_slots = 512;  // a power of two, several times the names
constexpr std::size_t k_longest = 12;

struct PackedName {
    std::uint64_t low = 0;   // units 0-7, one byte each
    std::uint64_t high = 0;  // units 8-11
};

constexpr std::size_t hashPacked(const PackedName& key, std::size_t length)
{
    std::uint64_t h = key.low * 0x9E3779B97F4A7C15ull ^ (key.high + length) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h >> 55) & (k_slots - 1);  // the top 9 bits
}

constexpr PackedName packLiteral(std::string_view name)
{
    PackedName key;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<std::uint64_t>(static_cast<unsigned char>(foldAscii(static_cast<char16_t>(name[i]))));
        if (i < 8)
            key.low |= c << (8 * i);
        else
            key.high |= c << (8 * (i - 8));
    }
    return key;
}

constexpr std::array<PackedName, HtmlTag_count> k_keys = [] {
    std::array<PackedName, HtmlTag_count> keys{};
    for (std::size_t id = 1; id < HtmlTag_count; ++id)
        keys[id] = packLiteral(k_names[id]);
    return keys;
}();

constexpr std::array<std::uint8_t, k_slots> k_table = [] {
    std::array<std::uint8_t, k_slots> slots{};
    for (std::size_t id = 1; id < HtmlTag_count; ++id) {
        std::size_t at = hashPacked(k_keys[id], k_names[id].size());
        while (slots[at] != 0)
            at = (at + 1) & (k_slots - 1);
        slots[at] = static_cast<std::uint8_t>(id);
    }
    return slots;
}();
static_assert(HtmlTag_count < 256 && HtmlTag_count < k_slots / 2, "ids fit a byte and the table stays sparse");
static_assert([] {
    for (std::size_t id = 1; id < HtmlTag_count; ++id) {
        if (k_names[id].empty() || k_names[id].size() > k_longest)
            return false;
        for (char c : k_names[id]) {
            if (static_cast<unsigned char>(c) > 0x7F || (c >= 'A' && c <= 'Z'))
                return false;
        }
    }
    return true;
}(), "tag names are lower-case ASCII of 1 to 12 units");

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
    if (name == nullptr || length == 0 || length > k_longest)  // no tag name is longer
        return 0;
    // Units are folded and packed without a test each; one outside ASCII
    // (which would be cut to a byte here) turns up in `seen` and fails the name.
    PackedName key;
    unsigned seen = 0;
    std::size_t head = length < 8 ? length : 8;
    for (std::size_t i = 0; i < head; ++i) {
        seen |= name[i];
        key.low |= static_cast<std::uint64_t>(foldAscii(name[i]) & 0xFFu) << (8 * i);
    }
    for (std::size_t i = 8; i < length; ++i) {
        seen |= name[i];
        key.high |= static_cast<std::uint64_t>(foldAscii(name[i]) & 0xFFu) << (8 * (i - 8));
    }
    if (seen > 0x7F)
        return 0;
    for (std::size_t at = hashPacked(key, length);; at = (at + 1) & (k_slots - 1)) {
        std::uint8_t id = k_table[at];
        if (id == 0)
            return 0;
        if (k_keys[id].low == key.low && k_keys[id].high == key.high && k_names[id].size() == length)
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
