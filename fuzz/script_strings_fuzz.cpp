// Fuzz target: the global string functions that read page text as escapes:
// decodeURI, decodeURIComponent and unescape on the input (bytes widened
// to UTF-16 units, a leading option byte choosing some units above 0xFF),
// and the encoders back: a decoded text encodes and decodes to itself.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "script/builtins/js_string_class.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

namespace {

void quietReport(JsContext*, const char*, JsErrorReport*) {}

JsClass globalClass()
{
    JsClass cls{};
    cls.name = u"global";
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = Js_finalizeStub;
    return cls;
}
const JsClass kGlobalClass = globalClass();

JsContext* scriptContext()
{
    static JsContext* cx = [] {
        JsRuntime* rt = Js_createRuntime(Js_defaultHeapLimit);
        FUZZ_CHECK(rt != nullptr);
        JsContext* c = Js_newContext(rt, 8192);
        FUZZ_CHECK(c != nullptr);
        Js_setErrorReporter(c, quietReport);
        JsObject* global = JsObject_create(c, &kGlobalClass, nullptr, nullptr);
        FUZZ_CHECK(global != nullptr && Js_initStandardClasses(c, global));
        return c;
    }();
    return cx;
}

// Calls a global string function on one value; its string result or null.
JsString* run(JsContext* cx, JsNative native, JsValue* slots)
{
    JsValue rval = JsValue_void;
    if (!native(cx, nullptr, 1, slots + 2, &rval) || !JsValue_isString(rval))
        return nullptr;
    slots[3] = rval;
    return JsValue_toString(rval);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    JsContext* cx = scriptContext();
    FuzzInput in{data, size};
    const std::uint8_t wide = in.byte();
    std::u16string text;
    for (std::size_t k = 0; k < in.size; ++k) {
        std::uint8_t b = in.data[k];
        text.push_back(wide != 0 && b >= 0xF8 ? static_cast<char16_t>(0xD7F8 + (b - 0xF8) * 2 + (wide & 1) * 0x800)
                                              : static_cast<char16_t>(b));
    }
    JsString* input = JsString_newCopyN(cx, text.data(), text.size(), 0);
    if (input == nullptr)
        return 0;
    // callee, this, the argument, a kept result, spare slots.
    JsValue slots[6] = {JsValue_null, JsValue_null, JsValue_fromString(input), JsValue_void, JsValue_void,
                        JsValue_void};
    JsTempValueRoot root{};
    root.count = 6;
    root.array = slots;
    JsContext_pushTempRoot(cx, &root);

    const JsNative decoders[] = {JsString_decodeURIComponent, JsString_decodeURI, JsString_unescape};
    for (JsNative decode : decoders) {
        slots[2] = JsValue_fromString(input);
        JsString* decoded = run(cx, decode, slots);
        if (decoded == nullptr || decode != JsString_decodeURIComponent)
            continue;
        // Decoding what was encoded gives the text back.
        JsString* original = decoded;
        slots[4] = JsValue_fromString(original);
        slots[2] = slots[4];
        JsString* encoded = run(cx, JsString_encodeURIComponent, slots);
        if (encoded == nullptr)
            continue;  // lone surrogates cannot be encoded
        slots[2] = JsValue_fromString(encoded);
        JsString* again = run(cx, JsString_decodeURIComponent, slots);
        FUZZ_CHECK(again != nullptr && JsString_equal(again, original));
    }
    slots[2] = JsValue_fromString(input);
    if (JsString* escaped = run(cx, JsString_escape, slots); escaped != nullptr) {
        slots[2] = JsValue_fromString(escaped);
        JsString* back = run(cx, JsString_unescape, slots);
        FUZZ_CHECK(back != nullptr && JsString_equal(back, input));
    }
    JsContext_popTempRoot(cx, &root);
    Js_gc(cx);
    return 0;
}
