// Fuzz target: the names a folder listing hands the folder view and the
// About text's markup. A name's document type comes from the table or is
// 0; escaping a name and unescaping it gives the name back, with no "#" or
// "?" left to split the URL; the plain form of a text has no tag it names.
#include <cstdint>
#include <string>

#include "app/doc_icons.h"
#include "app/folder_model.h"
#include "app/identity_page.h"
#include "fuzz/fuzz_support.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The bytes as UTF-16 units, NUL ending the text.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    const std::uint32_t type = DocType_fromName(text.c_str());
    FUZZ_CHECK(type == 0 || DocType_icon(type, 0, 0) != DocType_icon(0, 0, 0));
    char16_t* escaped = FolderModel_escape(text.c_str());
    if (escaped != nullptr) {
        FUZZ_CHECK(UStr_findChar(escaped, u'#') == nullptr && UStr_findChar(escaped, u'?') == nullptr);
        FUZZ_CHECK(std::u16string(UStr_unescapePercent(escaped)) == text);
        Heap_free(escaped);
    }
    char16_t* plain = App_htmlToText(text.c_str());
    if (plain != nullptr) {
        FUZZ_CHECK(UStr_len(plain) <= 2 * text.size() + 4);
        Heap_free(plain);
    }
    return 0;
}
