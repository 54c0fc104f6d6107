// PDF objects printed in PDF syntax: strings of printable bytes in
// parentheses (with escapes), others in hex; names with # escapes; reals
// with up to six decimals; references as number, generation and R.
#include "pdf/pdf_print.h"

#include <cstdio>

#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"

namespace {

// Appends the string in parentheses when its bytes all print, else wholly in hex. The choice is
// made for the string as a whole: a single byte such as 0x01 turns "ab" followed by it into
// <616201>. An empty string never fails the test and comes out as ().
void printString(const PdfString* s, std::string* out)
{
    const std::uint8_t* bytes = PdfString_bytes(s);
    bool printable = true;
    // The loop condition stops at the first unprintable byte. Newline, return and tab count as
    // printable because the literal form has escapes for them.
    for (std::uint32_t i = 0; i < s->length && printable; ++i)
        printable = (bytes[i] >= 0x20 && bytes[i] < 0x7F) || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t';
    if (!printable) {
        static constexpr char k_hex[] = "0123456789ABCDEF";
        out->push_back('<');
        for (std::uint32_t i = 0; i < s->length; ++i) {
            out->push_back(k_hex[bytes[i] >> 4]);
            out->push_back(k_hex[bytes[i] & 15]);
        }
        out->push_back('>');
        return;
    }
    out->push_back('(');
    for (std::uint32_t i = 0; i < s->length; ++i) {
        char c = static_cast<char>(bytes[i]);
        switch (c) {
        // Parentheses and the backslash would otherwise end the literal early or start an escape,
        // so "a(b" becomes (a\(b).
        case '(': case ')': case '\\': out->push_back('\\'); out->push_back(c); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default: out->push_back(c); break;
        }
    }
    out->push_back(')');
}

// Appends a slash and the name up to its terminating zero. A space, a delimiter, # itself and
// bytes outside visible ASCII become # with two hex digits, so "A B" prints as /A#20B.
void printName(const char* name, std::string* out)
{
    out->push_back('/');
    for (const char* p = name; *p != 0; ++p) {
        // Unsigned, so that bytes from 0x80 up compare as large values and format as exactly two
        // hex digits.
        auto c = static_cast<unsigned char>(*p);
        bool plain = c > 0x20 && c < 0x7F && c != '#' && c != '/' && c != '%' && c != '(' && c != ')' && c != '<' &&
                     c != '>' && c != '[' && c != ']' && c != '{' && c != '}';
        if (plain) {
            out->push_back(static_cast<char>(c));
        } else {
            // Room for #, two digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "#%02X", c);
            out->append(escaped);
        }
    }
}

// Prints entries in stored order, calling back into PdfObject_print for the values. A null
// dictionary prints as <<>>.
void printDict(const PdfDict* d, std::string* out)
{
    out->append("<<");
    if (d != nullptr) {
        for (std::uint32_t i = 0; i < d->count; ++i) {
            // The cast is only there to call the accessor; the entries are read, not changed.
            const PdfDictEntry* e = &PdfDict_entries(const_cast<PdfDict*>(d))[i];
            if (i > 0)
                out->push_back(' ');
            printName(e->key, out);
            out->push_back(' ');
            PdfObject_print(&e->value, out);
        }
    }
    out->append(">>");
}

}  // namespace

// Dispatches on the kind and recurses for arrays and dictionaries. References print only their
// numbers, so a cycle made through references cannot cause endless recursion.
void PdfObject_print(const PdfObject* object, std::string* out)
{
    if (object == nullptr) {
        out->append("none");
        return;
    }
    char text[64];
    switch (object->kind) {
    case PdfKind_null:
        out->append("null");
        break;
    case PdfKind_bool:
        out->append(object->value.integer != 0 ? "true" : "false");
        break;
    case PdfKind_int:
        std::snprintf(text, sizeof text, "%d", object->value.integer);
        out->append(text);
        break;
    case PdfKind_real: {
        std::snprintf(text, sizeof text, "%.6f", static_cast<double>(object->value.real));
        std::string t(text);
        // %.6f writes a decimal point, which stops this loop before the digits of the whole part:
        // 100.000000 is cut to "100." and 0.500000 to "0.5".
        while (!t.empty() && t.back() == '0')
            t.pop_back();
        // A bare trailing point gets one zero back, so 2 prints as 2.0 and stays recognisable as a
        // real.
        if (!t.empty() && t.back() == '.')
            t.push_back('0');
        out->append(t);
        break;
    }
    case PdfKind_string:
        printString(object->value.string, out);
        break;
    case PdfKind_name:
        printName(object->value.name, out);
        break;
    case PdfKind_array:
        out->push_back('[');
        if (const PdfArray* a = object->value.array) {
            for (std::uint32_t i = 0; i < a->count; ++i) {
                if (i > 0)
                    out->push_back(' ');
                PdfObject_print(&PdfArray_items(const_cast<PdfArray*>(a))[i], out);
            }
        }
        out->push_back(']');
        break;
    case PdfKind_dictionary:
        printDict(object->value.dict, out);
        break;
    case PdfKind_stream:
        printDict(object->value.stream->dict, out);
        out->append(" stream");
        break;
    // The numbers come from the entry the object points to; an unresolved reference carries them
    // in its own value.
    case PdfKind_indirect:
        std::snprintf(text, sizeof text, "%u %u R", object->value.entry->number, object->value.entry->generation);
        out->append(text);
        break;
    case PdfKind_unresolved:
        std::snprintf(text, sizeof text, "%u %u R", object->value.ref.number, object->value.ref.generation);
        out->append(text);
        break;
    // The object holds a keyword number, not text; a number without a word prints as "?".
    case PdfKind_operator: {
        const char* word = PdfLexer_keywordText(object->value.integer);
        out->append(word != nullptr ? word : "?");
        break;
    }
    default:
        out->append(PdfObject_kindName(object));
        break;
    }
}
