// List marker text: decimal, alphabetic, roman and CJK ideographic numbers.
#include "engine/layout/list_marker.h"

#include "engine/document/property.h"
#include "engine/layout/layout_context.h"
#include "platform/heap.h"

namespace {

// Three groups "iiiviii", "xxxlxxx", "cccdccc", then "mmm" and four zero
// units, indexed by decimal position: a digit's text is the run at its offset.
constexpr char16_t romanTable[] = u"iiiviiixxxlxxxcccdcccmmm\0\0\0\0";
// Entries 4 and 9 borrow from the following symbol: 4 starts at offset 2 and takes "iv", while 9
// starts at offset 6 and runs into the next group, so units 9 reads "i" then "x". This depends on
// the groups being contiguous and seven units wide.
constexpr std::uint8_t romanOffset[10] = {0, 0, 0, 0, 2, 3, 3, 3, 3, 6};
constexpr std::uint8_t romanLength[10] = {0, 1, 2, 3, 2, 1, 2, 3, 4, 2};

constexpr char16_t cjkDigits[10] = {0x0030, 0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
// Indexed by power of ten within a group of four digits. Entry 0 is only a placeholder, since a
// units digit is written without a place sign.
constexpr char16_t cjkPlaces[4] = {0, 0x5341, 0x767E, 0x5343};
constexpr char16_t cjkGroups[6] = {0, 0x4E07, 0x5104, 0x5146, 0x4EAC, 0x5793};

// Writes through a null-tolerant cursor, never past the cap.
struct Out {
    // Null when only the length is wanted; put then counts exactly as it would when writing, so
    // both uses give the same length.
    char16_t* buffer;
    std::uint32_t length;
    void put(char16_t c)
    {
        if (length >= ListMarker_maxLength)
            return;
        if (buffer != nullptr)
            buffer[length] = c;
        ++length;
    }
};

void decimal(Out& out, std::int64_t n, bool leadingZero)
{
    if (n < 0) {
        out.put(u'-');
        // The 64-bit parameter lets the lowest 32-bit number be negated without overflow. The sign
        // is already out, so with a leading zero -5 becomes "-05".
        n = -n;
    }
    if (leadingZero && n < 10)
        out.put(u'0');
    char16_t digits[20];
    int k = 0;
    // The body runs at least once, so 0 still yields one digit. Digits come out lowest first and
    // are emitted in reverse below.
    do {
        digits[k++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0)
        out.put(digits[--k]);
}

void alphabetic(Out& out, std::int32_t n, bool upper)
{
    if (n < 1)
        return;
    // k is the number of extra repeats: 28 gives k = 1 and letter index 1, hence "bb".
    std::int64_t k = (static_cast<std::int64_t>(n) - 1) / 26;
    auto letter = static_cast<char16_t>((upper ? u'A' : u'a') + (n - 1 - 26 * k));
    for (std::int64_t i = 0; i <= k && out.length < ListMarker_maxLength; ++i)
        out.put(letter);
}

void roman(Out& out, std::int32_t n, bool upper)
{
    if (n < 1)
        return;
    auto put = [&](char16_t c) { out.put(upper ? static_cast<char16_t>(c - (u'a' - u'A')) : c); };
    // Above 3999 every further thousand is one leading "m" (a loop: the
    // count is bounded by the cap, whatever the number).
    std::int32_t rest = n;
    if (rest > 3999) {
        // Three thousands stay in rest for the table: 5200 gives extra = 2 and rest = 3200, so
        // "mm" is followed by "mmmcc".
        std::int32_t extra = rest / 1000 - 3;
        rest -= extra * 1000;
        std::uint32_t room = ListMarker_maxLength - 15;  // the longest text of 3000..3999 is 15 units
        for (std::int32_t i = 0; i < extra && static_cast<std::uint32_t>(i) < room; ++i)
            put(u'm');
    }
    const std::int32_t powers[4] = {1000, 100, 10, 1};
    for (int position = 3; position >= 0; --position) {
        int digit = (rest / powers[3 - position]) % 10;
        const char16_t* run = romanTable + 7 * position + romanOffset[digit];
        for (int i = 0; i < romanLength[digit]; ++i)
            put(run[i]);
    }
}

void cjk(Out& out, std::int32_t n)
{
    if (n < 0)
        return;
    if (n == 0) {
        out.put(cjkDigits[0]);
        return;
    }
    // Base-10000 groups, lowest first; a positive 32-bit number fills at most three.
    std::int32_t groups[6] = {};
    int count = 0;
    for (std::int32_t v = n; v > 0; v /= 10000)
        groups[count++] = v % 10000;
    for (int g = count - 1; g >= 0; --g) {
        std::int32_t value = groups[g];
        // An empty group drops its group sign too, so 100000000 writes only the digit 1 and the
        // sign of group 2.
        if (value == 0)
            continue;
        bool higherZero = g + 1 >= count || groups[g + 1] == 0;
        const std::int32_t powers[4] = {1, 10, 100, 1000};
        for (int place = 3; place >= 0; --place) {
            int digit = (value / powers[place]) % 10;
            if (digit == 0)
                continue;
            if (place == 0) {
                out.put(cjkDigits[digit]);
                continue;
            }
            // A 1 before a place sign is left out, so 10 is the ten sign alone. It is kept for the
            // thousands of a higher group that is topmost or follows an empty group: 10000000
            // starts with the digit 1, but 110000000 has none before its thousand sign.
            if (digit != 1 || (place == 3 && g >= 1 && higherZero))
                out.put(cjkDigits[digit]);
            out.put(cjkPlaces[place]);
        }
        if (g >= 1)
            out.put(cjkGroups[g]);
    }
}

}  // namespace

// Returns 0 for numbers a style cannot express: below 1 for alphabetic and roman, below 0 for
// ideographic.
std::uint32_t ListMarker_format(std::int32_t number, std::uint32_t style, char16_t* buffer)
{
    Out out{buffer, 0};
    switch (style) {
    case UmoKw_cjkIdeographic:
        cjk(out, number);
        break;
    case UmoKw_lowerAlpha:
    case UmoKw_lowerLatin:
        alphabetic(out, number, false);
        break;
    case UmoKw_upperAlpha:
    case UmoKw_upperLatin:
        alphabetic(out, number, true);
        break;
    case UmoKw_lowerRoman:
        roman(out, number, false);
        break;
    case UmoKw_upperRoman:
        roman(out, number, true);
        break;
    case UmoKw_decimalLeadingZero:
        decimal(out, number, true);
        break;
    default:
        decimal(out, number, false);
        break;
    }
    return out.length;
}

char16_t* ListMarker_label(const LayoutContext* context, std::uint32_t style)
{
    bool paged = context->pageSettings != nullptr && context->pageSettings->paged == 1;
    const ListCounter* head = context->counters != nullptr ? *context->counters : nullptr;
    // Measure: each number and its full stop, then the space and the terminator.
    std::size_t length = 1;
    // This walk must skip and stop exactly as the filling walk does, or the text would not fit its
    // allocation.
    for (const ListCounter* c = head; c != nullptr; c = c->next) {
        if (c->count <= 0)
            continue;
        length += ListMarker_format(c->count, style, nullptr) + 1;
        if (!paged)
            break;
    }
    auto* text = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return nullptr;
    // The chain runs from the innermost counter out: fill from the end.
    std::size_t end = length - 1;
    char16_t piece[ListMarker_maxLength];
    for (const ListCounter* c = head; c != nullptr; c = c->next) {
        if (c->count <= 0)
            continue;
        std::uint32_t n = ListMarker_format(c->count, style, piece);
        // For counters 3 then 2, length is 5 and end starts at 4: "3." lands at 2 and 3, then "2."
        // at 0 and 1.
        text[--end] = u'.';
        end -= n;
        for (std::uint32_t i = 0; i < n; ++i)
            text[end + i] = piece[i];
        if (!paged)
            break;
    }
    // With no counter above 0, the label is just this space.
    text[length - 1] = u' ';
    text[length] = 0;
    return text;
}
