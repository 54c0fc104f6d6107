// Command-line options: blank-separated tokens with quotes, options by exact
// name, everything else the document (the last one given wins).
#include "app/cmdline.h"

#include <cstring>

#include "app/app_util.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Cuts one command-line text into tokens and applies them in order to a record that owns heap
// copies of the values. CmdLine_parse counts the tokens first, then walks the text again and hands
// each one to CmdLine_apply. The record's pending field carries state between tokens: an option
// that takes a value sets it, and the next token that is no option uses it up. When memory runs
// out, the whole record is freed rather than returned half filled.
struct OptionName {
    const char16_t* name;
    std::uint32_t id;
};

constexpr OptionName k_options[] = {
    {u"libs", CmdLine_libs},   {u"fonts", CmdLine_fonts}, {u"start", CmdLine_start},
    {u"img", CmdLine_img},     {u"gx", CmdLine_gx},       {u"landscape", CmdLine_landscape},
};

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// Null for 0 and for the two flag ids, which sends the token on to become the document.
char16_t** valueSlot(CmdLineOptions* options, std::uint32_t id)
{
    switch (id) {
    case CmdLine_libs: return &options->libs;
    case CmdLine_fonts: return &options->fonts;
    case CmdLine_start: return &options->start;
    case CmdLine_img: return &options->img;
    default: return nullptr;
    }
}

}  // namespace

const char16_t* CmdLine_nextToken(const char16_t* text, char16_t* buffer)
{
    buffer[0] = 0;
    if (text == nullptr)
        return nullptr;
    while (isBlank(*text))
        ++text;
    if (*text == 0)
        return nullptr;
    // The token is cut from a copy of at most 255 units; what lies past the
    // copy is not looked at again.
    std::size_t length = 0;
    while (text[length] != 0 && length < CmdLine_tokenUnits - 1)
        ++length;
    std::memcpy(buffer, text, length * sizeof(char16_t));
    buffer[length] = 0;
    // A quoted token runs to its closing quote before a blank can end it.
    std::size_t from = 0;
    // For "a b" c with the quotes typed, from becomes 4, so the blank at 2 is kept and the token
    // ends at 5. Without a closing quote from stays 0 and the first blank ends the token.
    if (buffer[0] == u'"') {
        for (std::size_t i = 1; i < length; ++i)
            if (buffer[i] == u'"') {
                from = i;
                break;
            }
    }
    std::size_t end = from;
    while (end < length && !isBlank(buffer[end]))
        ++end;
    const char16_t* rest = text + (end < length ? end + 1 : length);
    buffer[end] = 0;
    // A closing quote goes, and then an opening one.
    if (end > 0 && buffer[end - 1] == u'"') {
        buffer[--end] = 0;
        if (end > 0 && buffer[0] == u'"') {
            // Moving end units takes the terminator along, since end no longer counts the closing
            // quote.
            std::memmove(buffer, buffer + 1, end * sizeof(char16_t));
            --end;
        }
    }
    return rest;
}

std::size_t CmdLine_countTokens(const char16_t* text)
{
    char16_t buffer[CmdLine_tokenUnits];
    std::size_t count = 0;
    // Each non-null return lies at least one unit further on, so the loop ends; null text counts
    // as 0.
    while ((text = CmdLine_nextToken(text, buffer)) != nullptr)
        ++count;
    return count;
}

int CmdLine_apply(CmdLineOptions* options, const char16_t* token)
{
    if (options == nullptr || token == nullptr)
        return 0;
    if (token[0] == u'-') {
        std::uint32_t id = 0;
        for (const OptionName& option : k_options)
            if (UStr_compare(token + 1, option.name) == 0)
                id = option.id;
        // The flags leave pending alone: in "-libs -gx path" the path still goes to libs.
        if (id == CmdLine_gx)
            options->flags |= CmdLineFlag_gx;
        else if (id == CmdLine_landscape)
            options->flags |= CmdLineFlag_landscape;
        else
            options->pending = id;  // 0 for a name the table lacks: ignored
        return 0;
    }
    if (char16_t** slot = valueSlot(options, options->pending); slot != nullptr) {
        char16_t* copy = UStr_dup(token);
        if (copy == nullptr)
            return 1;
        // The old value goes only once its copy exists, so a failure leaves the record as it was.
        Heap_free(*slot);
        *slot = copy;
        options->pending = 0;
        return 0;
    }
    char16_t* url = App_localPathToUrl(token, App_rootHome);
    if (url == nullptr)
        return 1;
    Heap_free(options->document);
    options->document = url;
    return 0;
}

CmdLineOptions* CmdLine_parse(const char16_t* text)
{
    auto* options = static_cast<CmdLineOptions*>(Heap_calloc(1, sizeof(CmdLineOptions)));
    if (options == nullptr)
        return nullptr;
    // Counting first keeps the loop from applying the empty buffer that marks the end of the text.
    std::size_t count = CmdLine_countTokens(text);
    char16_t buffer[CmdLine_tokenUnits];
    for (std::size_t i = 0; i < count; ++i) {
        text = CmdLine_nextToken(text, buffer);
        if (CmdLine_apply(options, buffer) != 0) {
            CmdLine_free(options);
            return nullptr;
        }
    }
    return options;
}

void CmdLine_free(CmdLineOptions* options)
{
    if (options == nullptr)
        return;
    Heap_free(options->document);
    Heap_free(options->libs);
    Heap_free(options->fonts);
    Heap_free(options->start);
    Heap_free(options->img);
    Heap_free(options);
}
