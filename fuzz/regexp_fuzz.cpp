// Fuzz target: the regular-expression compiler and matcher. The first byte
// holds the flags (bits 0-2: i, g, m; bit 3: a flat pattern; bit 4: build
// the result array), then the pattern (UTF-8) up to a NUL byte, then the
// subject. One script runtime and context serve the whole run; the branch
// callback stops a match after a bounded number of backtracks.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/regexp.h"
#include "script/engine/runtime.h"

namespace {

// Drops the script errors that most fuzz patterns may raise; failures still reach the caller
// through null or false results.
void quietReport(JsContext*, const char*, JsErrorReport*) {}

// At most 64 callbacks (about 260,000 backtracks) per execution.
bool boundedBranches(JsContext* cx, void*)
{
    auto* count = static_cast<unsigned*>(Js_getContextPrivate(cx));
    // The count rises before the test, so the 63rd call returns true and the 64th false. Later
    // calls keep returning false until scriptContext resets the count, so the limit spans the
    // whole walk over a subject, not one match.
    return ++*count < 64;
}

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

// Turns loose UTF-8 into UTF-16 units using sequences of at most three bytes, so a decoded value
// has at most 16 bits and fits one unit. E2 82 AC gives 0x20AC.
std::u16string toUtf16(const std::uint8_t* data, std::size_t size)
{
    std::u16string out;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t c = data[i];
        std::size_t n = c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n > 1 && i + n <= size) {
            // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes and 0x0F for
            // three.
            std::uint32_t v = c & (0x3F >> (n - 1));
            bool ok = true;
            for (std::size_t k = 1; k < n; k++) {
                ok = ok && (data[i + k] & 0xC0) == 0x80;
                v = (v << 6) | (data[i + k] & 0x3F);
            }
            if (ok) {
                out += static_cast<char16_t>(v);
                i += n;
                continue;
            }
        }
        // A byte that begins no complete sequence becomes one unit of its own, so the loop
        // advances on any input.
        out += static_cast<char16_t>(c);
        i++;
    }
    return out;
}

JsContext* scriptContext()
{
    // Static because the context keeps this address as its private pointer across inputs.
    static unsigned branches = 0;
    static JsContext* cx = [] {
        JsRuntime* rt = Js_createRuntime(Js_defaultHeapLimit);
        FUZZ_CHECK(rt != nullptr);
        JsContext* c = Js_newContext(rt, 8192);
        FUZZ_CHECK(c != nullptr);
        Js_setErrorReporter(c, quietReport);
        Js_setContextPrivate(c, &branches);
        Js_setBranchCallback(c, boundedBranches);
        JsObject* global = JsObject_create(c, &kGlobalClass, nullptr, nullptr);
        FUZZ_CHECK(global != nullptr && Js_initStandardClasses(c, global));
        c->globalObject = global;
        return c;
    }();
    // Each input gets a full allowance; without this reset, one costly input would cut short the
    // matches of those after it.
    branches = 0;
    return cx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    JsContext* cx = scriptContext();
    unsigned options = data[0];
    std::size_t split = 1;
    // Bytes 01 61 62 00 61 62 stop at split 3: the pattern is "ab" and the subject "ab". With no
    // NUL the subject is empty.
    while (split < size && data[split] != 0)
        ++split;
    std::u16string pattern = toUtf16(data + 1, split - 1);
    std::u16string subject = split < size ? toUtf16(data + split + 1, size - split - 1) : std::u16string();

    JsString* p = JsString_newCopyN(cx, pattern.data(), pattern.size(), 0);
    JsString* s = p != nullptr ? JsString_newCopyN(cx, subject.data(), subject.size(), 0) : nullptr;
    if (s == nullptr)
        return 0;
    JsValue both[2] = {JsValue_fromString(p), JsValue_fromString(s)};
    JsTempValueRoot root{};
    root.count = 2;
    root.array = both;
    // Roots both strings while compiling and matching allocate. The root points at local storage,
    // so it must be popped before returning.
    JsContext_pushTempRoot(cx, &root);
    JsRegExp* re = JsRegExp_compile(cx, nullptr, p, options & 7, (options & 8) != 0);
    if (re != nullptr) {
        FUZZ_CHECK(re->program[re->programLength - 1] == JsReOp_end);
        std::size_t index = 0;
        // A global walk over the subject, as replace and match do.
        for (int k = 0; k < 64 && index <= subject.size(); ++k) {
            JsValue result = JsValue_null;
            std::size_t before = index;
            if (!JsRegExp_execute(cx, re, s, &index, (options & 16) == 0, &result) || result == JsValue_null)
                break;
            FUZZ_CHECK(index <= subject.size());
            const JsRegExpStatics* res = &cx->regExpStatics;
            // The index passed in is moved to the end of the match, and a match may not start
            // before the place the search began.
            FUZZ_CHECK(res->lastMatch.start + res->lastMatch.length == index);
            FUZZ_CHECK(res->lastMatch.start >= (before < subject.size() ? before : subject.size()));
            // An empty match leaves index in place, so step past it. An empty pattern on "ab"
            // matches at 0, 1 and 2, then index 3 ends the walk.
            if (res->lastMatch.length == 0)
                ++index;
        }
        JsRegExp_release(cx, re);
    }
    JsContext_popTempRoot(cx, &root);
    Js_maybeGc(cx);
    return 0;
}
