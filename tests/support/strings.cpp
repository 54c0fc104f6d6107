// UTF-8 and UTF-16 conversions of the test support.
#include "tests/support/strings.h"

#include "platform/heap.h"

// Converts text between UTF-8 and UTF-16 one code point at a time, putting U+FFFD where a sequence
// is malformed or a surrogate has no partner, so bad input still yields a string. The pointer
// overloads settle null first and then build on the view overload or the string constructors. The
// take functions copy the text before Heap_free releases it, so the caller's pointer is dead
// afterwards.
std::u16string TestStr_u16(std::string_view utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The high bits of the first byte give the sequence length: 0xC3 >> 5 is 6, so two bytes.
        // A continuation byte such as 0x80 matches no pattern and gives 0.
        const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool good = length != 0 && i + length <= utf8.size();
        for (int k = 1; good && k < length; ++k) {
            const auto t = static_cast<unsigned char>(utf8[i + k]);
            good = (t >> 6) == 2;
            c = (c << 6) | (t & 0x3F);
        }
        if (!good) {
            out.push_back(u'\uFFFD');
            // One byte is skipped, not the whole claimed length, so E2 41 still gives U+FFFD and
            // then A.
            ++i;
            continue;
        }
        i += length;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200: the pair D83D
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string TestStr_utf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound is tested before text[i + 1] is read; a matched pair uses up both units
        // through ++i.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string TestStr_utf8(const char16_t* text)
{
    return text != nullptr ? TestStr_utf8(std::u16string_view(text)) : std::string("(null)");
}

std::u16string TestStr_copy(const char16_t* text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string TestStr_take(char16_t* text)
{
    if (text == nullptr)
        return u"(null)";
    std::u16string out(text);
    Heap_free(text);
    return out;
}

std::string TestStr_take(char* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out(text);
    Heap_free(text);
    return out;
}
