// Helpers of the CSS tests.
#include "tests/css/css_support.h"

#include <cstdio>

#include "css/css_tables.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "platform/heap.h"

std::string narrow(const char16_t* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[12];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

// A token without a name is a single character whose token number is its character code, so it is
// printed in quotes.
std::string tokenLine(const CssTokenizer* t)
{
    std::string line;
    const char* name = Css_tokenName(t->token);
    if (t->token == CssTok_end) {
        line = "END";
    } else if (name == nullptr) {
        char16_t c = static_cast<char16_t>(t->token);
        line = "'" + narrow(&c, 1) + "'";
    } else {
        line = name;
    }
    if (t->token == CssTok_whitespace)
        return line;
    // Strings and URIs print their quotes even when empty, which keeps an empty string apart from
    // a token that has no text.
    if (t->text.length > 0 || t->token == CssTok_string || t->token == CssTok_uri)
        line += " \"" + narrow(t->text.data, t->text.length) + "\"";
    // The range test relies on the unit tokens lying together in the enum, from CssTok_ems to
    // CssTok_freqKhz.
    bool numeric = t->token == CssTok_number || t->token == CssTok_dimension ||
                   (t->token >= CssTok_ems && t->token <= CssTok_freqKhz);
    if (numeric)
        line += " " + std::to_string(t->integer) + "+" + std::to_string(t->fraction);
    return line;
}

std::string dumpTokens(const std::string& text, bool sheetModes)
{
    std::u16string source = TestStr_u16(text);
    CssTokenizer t;
    if (CssTokenizer_initText(&t, nullptr, source.data(), source.size(), sheetModes, nullptr) != 0)
        return "SETUP FAILED";
    return dumpTokensOf(&t, sheetModes);
}

std::string dumpTokensOf(CssTokenizer* tokenizer, bool sheetModes)
{
    CssTokenizer& t = *tokenizer;
    std::string out;
    int depth = 0;
    // The bound ends the loop even if the tokenizer never reaches its end token.
    for (int guard = 0; guard < 1000000; ++guard) {
        out += tokenLine(&t) + "\n";
        if (t.token == CssTok_end)
            break;
        if (sheetModes && t.token == '{')
            ++depth;
        // A stray "}" at the top level leaves the depth at 0, so selector mode stays on after it.
        if (sheetModes && t.token == '}' && depth > 0)
            --depth;
        // Must be set before the next token is read, as the mode governs that read. In "a{b}" the
        // b is read with mode 0, and whatever follows "}" with mode 1 again.
        t.selectorMode = sheetModes && depth == 0 ? 1 : 0;
        Css_nextToken(&t, 0);
    }
    if (t.error != 0)
        out += "ERROR " + std::to_string(t.error) + "\n";
    CssTokenizer_final(&t);
    return out;
}

Terms::~Terms()
{
    // Goes over all 15 parts, not just the first count, so unused ones must keep their zeroed
    // state.
    for (auto& part : parts)
        CssValuePart_free(&part);
}

namespace {

// Takes the current token into the next part.
void store(CssTokenizer* t, Terms* terms, std::uint32_t separator, std::uint32_t negative)
{
    // Terms beyond the fifteenth are dropped silently; the tokenizer keeps their text.
    if (terms->count >= 15)
        return;
    CssValuePart& part = terms->parts[terms->count++];
    part.separator = separator;
    part.negative = negative;
    part.token = t->token;
    (void)CssText_materialise(&t->text);
    // Moves the text: after the struct copy, the init below makes the tokenizer forget it, so only
    // the part frees it. The part outlives the tokenizer.
    part.text = t->text;
    CssText_init(&t->text);
    part.integer = t->integer;
    part.fraction = t->fraction;
}

// Expects the function token to be current and leaves the closing ")" current on success. The
// output is written only when all three components were read.
bool readRgb(CssTokenizer* t, std::uint32_t* packed)
{
    std::uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
        Css_nextToken(t, 1);
        bool negative = false;
        if (t->token == '-' || t->token == '+') {
            negative = t->token == '-';
            // Whitespace is not skipped here, so a gap between sign and number makes the colour
            // fail.
            Css_nextToken(t, 0);
        }
        std::uint32_t v;
        if (t->token == CssTok_number)
            v = t->integer;
        else if (t->token == CssTok_percentage)
            v = t->integer * 256 / 100;
        else
            return false;
        if (negative)
            v = 0;
        // Also catches 100%, which scales to 256; 50% gives 128.
        if (v > 255)
            v = 255;
        rgb = rgb << 8 | v;
        Css_nextToken(t, 1);
        if (t->token != (i < 2 ? ',' : ')'))
            return false;
    }
    *packed = rgb;
    return true;
}

}  // namespace

void collectTerms(const std::string& value, Terms* terms)
{
    std::u16string source = TestStr_u16(value);
    CssTokenizer t;
    if (CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr) != 0)
        return;
    // Lets callers pass a value with the blank that follows the colon.
    if (t.token == CssTok_whitespace)
        Css_nextToken(&t, 1);
    std::uint32_t separator = CssSeparator_whitespace;
    while (t.token != CssTok_end && t.token != ';' && t.token != CssTok_importantSym) {
        // The separator is remembered for the term after it: in "12px/1.5" the second part carries
        // the slash. With several in a row the last one counts.
        if (t.token == ',' || t.token == '/') {
            separator = t.token == ',' ? CssSeparator_comma : CssSeparator_slash;
            Css_nextToken(&t, 1);
            continue;
        }
        // Closes a function such as rect(, whose opening token and arguments were stored as
        // ordinary terms.
        if (t.token == ')') {
            Css_nextToken(&t, 1);
            continue;
        }
        std::uint32_t negative = 0;
        if (t.token == '-' || t.token == '+') {
            negative = t.token == '-';
            Css_nextToken(&t, 0);
        }
        if (t.token == CssTok_rgbFunction) {
            std::uint32_t packed = 0;
            if (!readRgb(&t, &packed))
                break;
            // The current token is now ")", so it is overwritten to let store() take the packed
            // colour as one function term.
            t.integer = packed;
            t.token = CssTok_rgbFunction;
        }
        store(&t, terms, separator, negative);
        separator = CssSeparator_whitespace;
        Css_nextToken(&t, 1);
    }
    CssTokenizer_final(&t);
}

std::string dumpRule(const Umo_Rule* rule)
{
    std::string out;
    Umo_Property* current = nullptr;
    for (Umo_Property* p = Umo_Rule_firstProperty(rule); p != nullptr;) {
        // Yields the property in current and returns the one after it, so p is already a step
        // ahead in the loop body.
        p = Umo_Property_next(p, &current);
        if (!out.empty())
            out += " ";
        out += std::to_string(current->id) + "=";
        std::uint16_t type = current->type;
        switch (type) {
        case UmoType_integer: out += "int:" + std::to_string(static_cast<std::int32_t>(current->data0)); break;
        case UmoType_length: out += "len:" + std::to_string(static_cast<std::int32_t>(current->data0)); break;
        case UmoType_em: out += "em:" + std::to_string(static_cast<std::int32_t>(current->data0)); break;
        case UmoType_percent: out += "pc:" + std::to_string(static_cast<std::int32_t>(current->data0)); break;
        case UmoType_colour: {
            Colour c = Umo_Property_getColour(current);
            char text[16];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
            out += text;
            break;
        }
        case UmoType_text:
            out += "\"" + narrow(reinterpret_cast<const char16_t*>(current->data0),
                                 static_cast<std::size_t>(current->data1)) + "\"";
            break;
        default: {
            // For keywords the type itself is the keyword's number; the name is a heap copy that
            // is freed here once narrow() has copied it.
            char16_t* name = Css_keywordName(type);
            out += name != nullptr ? narrow(name, std::char_traits<char16_t>::length(name))
                                   : "?" + std::to_string(type);
            Heap_free(name);
            break;
        }
        }
        if (current->flags & UmoFlag_important)
            out += "!";
    }
    return out;
}
