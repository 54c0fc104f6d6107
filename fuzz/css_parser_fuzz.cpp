// Fuzz target: the CSS style-sheet parser (rules, selectors, at-rules,
// values of every property), the style-attribute parser (and its
// declarations written back and read again) and media lists.
#include <cstdint>
#include <string>

#include "css/css_parser.h"
#include "css/css_serialise.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "fuzz/fuzz_support.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "runtime/ustr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    std::u16string text;
    if (mode & 1) {
        for (std::size_t k = 0; k + 1 < in.size; k += 2)
            text.push_back(static_cast<char16_t>(in.data[k] | in.data[k + 1] << 8));
    } else {
        text.assign(in.data, in.data + in.size);
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return 0;
    NameDict* names = NameDict_create(nullptr);
    if (names != nullptr && Umo_Document_setNameDict(doc, names) == 0) {
        Umo_StyleSheet* sheet = nullptr;
        if (Umo_StyleSheet_create(ctx, UmoOrigin_default, &sheet) == 0) {
            (void)Css_parseSheet(ctx, doc, nullptr, text.data(), text.size(), sheet);
            Umo_StyleSheet_release(sheet);
        }
    }
    Umo_Rule* rule = nullptr;
    if (Umo_Rule_create(&rule) == 0) {
        (void)Css_parseStyleAttribute(text.data(), text.size(), rule);
        // Written back and read again, the declarations bring no property
        // the rule did not have: no value reads back as more declarations.
        char16_t* printed = Css_declarationsText(rule);
        Umo_Rule* again = nullptr;
        if (printed != nullptr && Umo_Rule_create(&again) == 0) {
            (void)Css_parseStyleAttribute(printed, UStr_len(printed), again);
            Umo_Property* current = nullptr;
            for (Umo_Property* p = Umo_Rule_firstProperty(again); p != nullptr;) {
                p = Umo_Property_next(p, &current);
                FUZZ_CHECK(Umo_Rule_findProperty(rule, current->id) != nullptr);
            }
            Umo_Rule_free(again);
        }
        Heap_free(printed);
        Umo_Rule_free(rule);
    }
    (void)Css_mediaApplies(text.data(), text.data() + text.size());
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    return 0;
}
