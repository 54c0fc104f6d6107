// Fuzz target: the address dialog's completion and the temporary copy's
// file name. The first bytes give the selection and the caret, the rest an
// address and a fragment as UTF-16 units. Completion keeps the selection
// and the caret inside the text; a copy's name taken from any URL is a
// single safe file name.
#include <cstdint>
#include <string>

#include "app/completion.h"
#include "app/doc_requests.h"
#include "fuzz/fuzz_support.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    std::int32_t start = static_cast<std::int8_t>(data[0]);
    std::int32_t end = start < 0 ? -1 : start + (data[1] & 7);
    std::int32_t caret = static_cast<std::int8_t>(data[2]);
    // Two texts split at the first NUL unit.
    std::u16string texts[2];
    int which = 0;
    for (std::size_t i = 3; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) {
            if (++which == 2)
                break;
            continue;
        }
        texts[which].push_back(unit);
    }
    char16_t* text = UStr_dup(texts[0].c_str());
    if (text == nullptr)
        return 0;
    if (App_completeUrl(texts[1].c_str(), &text, &start, &end, &caret) == 0) {
        const auto length = static_cast<std::int32_t>(UStr_len(text));
        FUZZ_CHECK(caret >= -1 && caret <= length);
        FUZZ_CHECK((start == -1 && end == -1) || (start >= 0 && end >= start && end <= length));
    }
    Heap_free(text);
    Url* url = Url_create(texts[0].c_str());
    if (url != nullptr) {
        char16_t* name = App_tempCopyName(url);
        if (name != nullptr) {
            const std::u16string n(name);
            FUZZ_CHECK(!n.empty() && n.size() <= 64 && n[0] != u'.');
            for (char16_t c : n)
                FUZZ_CHECK((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || c == u'+' || c == u'.');
            Heap_free(name);
        }
        Url_destroy(url);
    }
    return 0;
}
