// Address completion: see completion.h.
#include "app/completion.h"

#include <algorithm>
#include <string>

#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Edits an address text held on the heap together with its selection and caret, whose positions
// are UTF-16 indexes with -1 for none. App_completeUrl lets complete work on local copies, and
// complete chooses between pattern, scheme and plain fragment by the fragment's form. The caller's
// text and positions change only after the new heap copy exists, and TextEdit_splice follows the
// same order. Positions from the caller may lie outside the text, so they are clamped to 0 and the
// text's size before being used as edit positions.
std::size_t clampTo(std::int32_t at, std::size_t size)
{
    return at < 0 ? 0 : static_cast<std::size_t>(at) > size ? size : static_cast<std::size_t>(at);
}

std::int32_t schemePrefix(const std::u16string& text)
{
    return TextEdit_schemePrefix(text.c_str());
}

// The merge over a text the function may change freely.
void complete(const std::u16string& fragment, std::u16string* text, std::int32_t* selStart, std::int32_t* selEnd,
              std::int32_t* caret)
{
    // An empty selection, with both ends equal, counts as a selection too: a plain fragment is
    // then inserted there and the caret is ignored.
    const bool hasSelection = *selStart >= 0 && *selEnd >= *selStart;
    const auto length = [&] { return static_cast<std::int32_t>(text->size()); };
    const auto fragmentLength = static_cast<std::int32_t>(fragment.size());
    // A pattern wraps the selection, or the host part of the address.
    if (const std::size_t star = fragment.find(u'*'); star != std::u16string::npos) {
        const std::u16string prefix = fragment.substr(0, star), suffix = fragment.substr(star + 1);
        const std::int32_t s = schemePrefix(*text);
        if (length() > s) {
            const std::int32_t prefixAt = hasSelection ? *selStart : s;
            text->insert(clampTo(prefixAt, text->size()), prefix);
            // The prefix is already in the text and has pushed the selection's end along, so its
            // length is added.
            if (hasSelection)
                text->insert(clampTo(*selEnd + static_cast<std::int32_t>(prefix.size()), text->size()), suffix);
            else
                text->append(suffix);
            *selStart = *selEnd = -1;
            *caret = length();
        } else {
            // Only the star selected: what is typed next replaces it.
            text->insert(clampTo(s, text->size()), fragment);
            *selStart = s + static_cast<std::int32_t>(star);
            *selEnd = *selStart + 1;
            *caret = *selEnd;
        }
        return;
    }
    // A scheme replaces the selection or the address's own scheme.
    if (fragment.size() > 3 && fragment.compare(fragment.size() - 3, 3, u"://") == 0) {
        // A selected lone star is the placeholder the pattern branch leaves. It must survive a
        // scheme picked afterwards, so the scheme goes to the front and the selection moves with
        // it.
        const bool loneStar = hasSelection && *selEnd - *selStart == 1 &&
                              clampTo(*selStart, text->size()) < text->size() && (*text)[*selStart] == u'*';
        if (hasSelection && !loneStar) {
            const std::size_t at = clampTo(*selStart, text->size());
            text->replace(at, clampTo(*selEnd, text->size()) - at, fragment);
            *selStart = *selEnd = -1;
            *caret = length();
            return;
        }
        const std::int32_t k = schemePrefix(*text);
        if (k == 0) {
            text->insert(0, fragment);
            *caret = *caret < 0 ? length() : *caret + fragmentLength;
            if (hasSelection) {
                *selStart += fragmentLength;
                *selEnd += fragmentLength;
            }
        } else {
            text->replace(0, static_cast<std::size_t>(k), fragment);
            *caret = *caret < 0 ? length() : std::max(0, *caret - k + fragmentLength);
            if (hasSelection) {
                *selStart += fragmentLength - k;
                *selEnd += fragmentLength - k;
            }
        }
        return;
    }
    // A plain fragment: over the selection, at the caret, or at the end.
    if (hasSelection) {
        const std::size_t at = clampTo(*selStart, text->size());
        text->replace(at, clampTo(*selEnd, text->size()) - at, fragment);
        *caret = static_cast<std::int32_t>(at) + fragmentLength;
        *selStart = *selEnd = -1;
    } else if (*caret >= 0) {
        const std::size_t at = clampTo(*caret, text->size());
        text->insert(at, fragment);
        *caret = static_cast<std::int32_t>(at) + fragmentLength;
    } else {
        text->append(fragment);
        *caret = length();
    }
}

}  // namespace

std::int32_t TextEdit_schemePrefix(const char16_t* text)
{
    if (text == nullptr)
        return 0;
    std::int32_t i = 0;
    while ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z'))
        ++i;
    if (i == 0 || text[i] != u':' || text[i + 1] != u'/' || text[i + 2] != u'/')
        return 0;
    return i + 3;
}

int App_completeUrl(const char16_t* fragment, char16_t** text, std::int32_t* selStart, std::int32_t* selEnd,
                    std::int32_t* caret)
{
    if (fragment == nullptr || fragment[0] == 0 || text == nullptr || selStart == nullptr || selEnd == nullptr ||
        caret == nullptr)
        return 0;
    std::u16string edited = *text != nullptr ? std::u16string(*text) : std::u16string();
    std::int32_t s = *selStart, e = *selEnd, c = *caret;
    complete(fragment, &edited, &s, &e, &c);
    char16_t* copy = UStr_dup(edited.c_str());
    if (copy == nullptr)
        return 1;
    // Freed last, so fragment may even point into the old text.
    Heap_free(*text);
    *text = copy;
    *selStart = s;
    *selEnd = e;
    *caret = c;
    return 0;
}

int TextEdit_splice(char16_t** text, std::int32_t deleteStart, std::int32_t deleteEnd, std::int32_t insertAt,
                    const char16_t* inserted)
{
    if (text == nullptr)
        return 0;
    std::u16string edited = *text != nullptr ? std::u16string(*text) : std::u16string();
    if (deleteStart != -1) {
        const std::size_t from = clampTo(deleteStart, edited.size());
        // An end before the start removes nothing instead of wrapping around to a huge length.
        const std::size_t to = std::max(from, clampTo(deleteEnd, edited.size()));
        edited.erase(from, to - from);
    }
    // Deleting [1, 3) of "abcdef" and inserting "X" at 1 gives "aXdef".
    if (inserted != nullptr)
        edited.insert(clampTo(insertAt, edited.size()), inserted);
    char16_t* copy = UStr_dup(edited.c_str());
    if (copy == nullptr)
        return 1;
    Heap_free(*text);
    *text = copy;
    return 0;
}
