// The HTML token dump: a small load driver (decode, buffer, tokenize) and a
// dispatcher that writes tokens instead of building nodes.
#include "html/html_tokens.h"

#include <cstring>

#include "html/content_model.h"
#include "html/html_dump.h"
#include "runtime/entities.h"
#include "html/html_tokenizer.h"
#include "platform/heap.h"
#include "runtime/charset.h"

struct HtmlTokenDump {
    EngineContext* ctx;
    HtmlParser parser;
    CharsetConverter converter;
    std::uint32_t converterState;
    std::uint8_t leftover[16];      // bytes of a character cut by the end of a feed
    std::size_t leftoverLength;
    std::uint32_t rawTag;           // the open raw-text element, 0 when none
    HtmlTokenWriter writer;
    void* writerData;
    char* line;
    std::size_t lineLength;
    std::size_t lineCapacity;
    std::uint64_t tokens;
    bool lineFailed;                // the line buffer could not grow
    std::size_t maxUnits;           // most units the input buffer may hold
};

namespace {

constexpr std::size_t k_initialUnits = 4096;

HtmlTokenDump* dumpOf(HtmlParser* parser) { return static_cast<HtmlTokenDump*>(parser->hookData); }

// ---------------------------------------------------------------------------
// Token lines

void lineAppend(HtmlTokenDump* d, const char* text, std::size_t n)
{
    if (d->lineLength + n + 1 > d->lineCapacity) {
        std::size_t capacity = d->lineCapacity * 2 + n + 64;
        auto* grown = static_cast<char*>(Heap_realloc(d->line, capacity));
        if (grown == nullptr) {
            d->lineFailed = true;
            return;
        }
        d->line = grown;
        d->lineCapacity = capacity;
    }
    std::memcpy(d->line + d->lineLength, text, n);
    d->lineLength += n;
}

void lineAppend(HtmlTokenDump* d, const char* text) { lineAppend(d, text, std::strlen(text)); }

// Appends UTF-16 text as UTF-8, quoted and escaped so that a line holds one token.
void lineAppendQuoted(HtmlTokenDump* d, const char16_t* text, std::size_t n)
{
    HtmlDump_appendQuoted(
        text, n, [](void* data, const char* s, std::size_t k) { lineAppend(static_cast<HtmlTokenDump*>(data), s, k); },
        d);
}

ErrorNumber lineEnd(HtmlTokenDump* d)
{
    ++d->tokens;
    bool failed = d->lineFailed;
    if (!failed && d->writer != nullptr)
        d->writer(d->writerData, d->line, d->lineLength);
    d->lineLength = 0;
    d->lineFailed = false;
    return failed ? Err_outOfMemory : Err_none;
}

// A text token; entities are decoded in place unless the text is raw.
ErrorNumber writeText(HtmlTokenDump* d, char16_t* text, std::size_t n, bool raw)
{
    if (n == 0)
        return Err_none;
    if (!raw)
        Entity_decodeInPlace(text, n, &n);
    if (d->writer == nullptr)
        return lineEnd(d);
    lineAppend(d, raw ? "raw " : "text ");
    lineAppendQuoted(d, text, n);
    return lineEnd(d);
}

// ---------------------------------------------------------------------------
// Hooks

ErrorNumber flushText(HtmlParser* parser, char16_t* text, std::size_t length)
{
    return writeText(dumpOf(parser), text, length, false);
}

ErrorNumber comment(HtmlParser* parser, const char16_t* markup, std::size_t length)
{
    HtmlTokenDump* d = dumpOf(parser);
    if (d->writer == nullptr)
        return lineEnd(d);
    // The body runs from after "<!--" (or "<!-" and a space) to the "--"
    // that closes it; spaces between that "--" and the '>' are left out.
    std::size_t begin = length >= 4 && markup[3] == u'-' ? 4 : 3;
    std::size_t end = length - 1;
    while (end > begin && markup[end - 1] != u'-')
        --end;
    end = end >= begin + 2 ? end - 2 : begin;
    lineAppend(d, "comment ");
    lineAppendQuoted(d, markup + begin, end - begin);
    return lineEnd(d);
}

bool equalsNoCase(const char16_t* text, std::size_t n, const char* ascii)
{
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (ascii[i] == 0 || c != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

ErrorNumber handleTag(EngineContext*, HtmlParser* parser, HtmlInput* in, int mode)
{
    HtmlTokenDump* d = dumpOf(parser);
    char16_t* tagText = in->buffer + in->tagStart;
    const HtmlAttrSpan* spans = parser->spans;
    const char16_t* name = tagText + spans[0].nameOffset;
    std::size_t nameLength = static_cast<std::size_t>(spans[0].nameLength);
    bool end = false;
    if (nameLength > 0 && name[0] == u'/') {
        end = true;
        ++name;
        --nameLength;
    } else if (nameLength > 0 && name[0] == u'!') {
        end = (nameLength >= 7 && equalsNoCase(name, nameLength, "![endif]")) ||
              (nameLength == 10 && equalsNoCase(name, nameLength, "![endif]--"));
    } else if (nameLength == 2 && name[0] == u']' && name[1] == u']') {
        end = true;
    }
    std::uint32_t tag = HtmlTag_lookup(name, nameLength);

    if (d->rawTag != 0) {
        // Inside raw text only the tags that end the element count.
        if (tag == 0 || !HtmlParser_isRawText(tag) || !HtmlContentModel_closes(tag, d->rawTag, true))
            return Err_none;
        ERR_TRY(writeText(d, in->buffer + in->textStart, in->tagStart - in->textStart, true));
    } else if (in->tagStart > in->textStart) {
        ERR_TRY(writeText(d, in->buffer + in->textStart, in->tagStart - in->textStart, false));
    }

    if (d->writer != nullptr) {
        lineAppend(d, end ? "end " : "start ");
        lineAppendQuoted(d, name, nameLength);
        for (std::int32_t i = 1; i <= parser->lastSpan; ++i) {
            const HtmlAttrSpan& s = spans[i];
            lineAppend(d, " ");
            lineAppendQuoted(d, tagText + s.nameOffset, static_cast<std::size_t>(s.nameLength));
            if (s.valueOffset >= 0) {
                lineAppend(d, "=");
                lineAppendQuoted(d, tagText + s.valueOffset, static_cast<std::size_t>(s.valueLength));
            }
        }
        if (mode == HtmlTag_selfClosed)
            lineAppend(d, " /");
        else if (mode == HtmlTag_cutOff)
            lineAppend(d, " (cut)");
    }
    ERR_TRY(lineEnd(d));

    if (end && d->rawTag != 0)
        d->rawTag = 0;
    else if (!end && mode == HtmlTag_closed && tag != 0 && HtmlParser_isRawText(tag))
        d->rawTag = tag;
    else if (!end && mode == HtmlTag_selfClosed && HtmlParser_isRawText(tag))
        d->rawTag = tag;  // "<script ... />" leaves the element open
    parser->currentTag = d->rawTag;
    in->textStart = in->tagEnd;
    in->tagStart = in->tagEnd;
    return Err_none;
}

// Unused by the dump: it never builds elements.
ErrorNumber startTag(EngineContext*, HtmlParser*, const char16_t*, std::size_t, std::uint32_t, const HtmlAttrSpan*,
                     std::int32_t)
{
    return Err_none;
}
ErrorNumber endTag(EngineContext*, HtmlParser*, const char16_t*, std::size_t, std::uint32_t) { return Err_none; }

constexpr HtmlParserHooks k_hooks = {
    .handleTag = handleTag,
    .flushText = flushText,
    .comment = comment,
    .restart = nullptr,
    .startTag = startTag,
    .endTag = endTag,
};

// ---------------------------------------------------------------------------
// Input

ErrorNumber writeCutText(void* data, char16_t* text, std::size_t n)
{
    return writeText(static_cast<HtmlTokenDump*>(data), text, n, false);
}

// Makes room for at least units more units. A pending text run that fills the
// largest buffer is written out in pieces; markup that does fails.
ErrorNumber makeRoom(HtmlTokenDump* d, std::size_t units)
{
    std::uint32_t state = d->parser.tokenizerState;
    bool textMayCut = (state == HtmlTok_text || state == HtmlTok_start) && d->rawTag == 0;
    return HtmlInput_makeRoom(&d->parser.input, units, d->maxUnits, textMayCut, writeCutText, d);
}

ErrorNumber tokenize(HtmlTokenDump* d)
{
    int exhausted = 0;
    return HtmlTokenizer_run(d->ctx, &d->parser.input, &d->parser, &exhausted);
}

// Decodes bytes into the buffer and tokenizes them, a chunk at a time so the
// buffer keeps only what is pending. *used gets the bytes consumed; a
// character cut at the end is left unconsumed.
ErrorNumber decode(HtmlTokenDump* d, const std::uint8_t* bytes, std::size_t length, std::size_t* used)
{
    HtmlInput* in = &d->parser.input;
    *used = 0;
    while (*used < length) {
        std::size_t chunk = length - *used;
        if (chunk > 16384)
            chunk = 16384;
        if (chunk > d->maxUnits / 4)
            chunk = d->maxUnits / 4;  // the buffer always has room for a chunk
        ERR_TRY(makeRoom(d, chunk + 2));  // never more units than bytes, plus a pair
        std::size_t consumed = 0;
        std::size_t produced = 0;
        ErrorNumber result = d->converter(bytes + *used, chunk, in->buffer + in->writeEnd,
                                          (in->capacity - in->writeEnd) * sizeof(char16_t), &consumed, &produced,
                                          &d->converterState, d->ctx);
        if (result == Err_charsetUnknown || result == Err_charsetNoTable) {
            d->converter = Charset_latin1ToUtf16;  // for good, as the loader does
            continue;
        }
        if (result != 0 && result != Err_charsetIncomplete && result != Err_charsetOutputFull)
            return result;
        in->writeEnd += produced / sizeof(char16_t);
        *used += consumed;
        ERR_TRY(tokenize(d));
        if (consumed == 0 && produced == 0) {
            if (result == Err_charsetIncomplete && *used + chunk >= length)
                break;  // the rest waits for more bytes
            return Err_badArgument;  // the converter makes no progress
        }
    }
    return Err_none;
}

}  // namespace

ErrorNumber HtmlTokenDump_create(EngineContext* ctx, int charsetId, HtmlTokenWriter writer, void* data,
                                 HtmlTokenDump** out)
{
    *out = nullptr;
    CharsetConverter converter = Charset_decoderForId(charsetId);
    if (converter == nullptr)
        return Err_badArgument;
    auto* d = static_cast<HtmlTokenDump*>(Heap_calloc(1, sizeof(HtmlTokenDump)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->ctx = ctx;
    d->converter = converter;
    d->writer = writer;
    d->writerData = data;
    d->maxUnits = HtmlInput_maxUnits;
    d->parser.hooks = &k_hooks;
    d->parser.hookData = d;
    HtmlInput* in = &d->parser.input;
    in->commentRecovery = HtmlInput_noPosition;
    in->buffer = static_cast<char16_t*>(Heap_alloc(k_initialUnits * sizeof(char16_t)));
    in->capacity = k_initialUnits;
    if (in->buffer == nullptr || HtmlTokenizer_init(&d->parser) != 0) {
        HtmlTokenDump_destroy(d);
        return Err_outOfMemory;
    }
    *out = d;
    return Err_none;
}

ErrorNumber HtmlTokenDump_feed(HtmlTokenDump* d, const std::uint8_t* bytes, std::size_t length)
{
    // Finish a character cut by the previous feed one byte at a time.
    while (d->leftoverLength > 0 && length > 0) {
        d->leftover[d->leftoverLength++] = *bytes++;
        --length;
        std::size_t used = 0;
        ERR_TRY(decode(d, d->leftover, d->leftoverLength, &used));
        std::memmove(d->leftover, d->leftover + used, d->leftoverLength - used);
        d->leftoverLength -= used;
        if (d->leftoverLength >= sizeof(d->leftover) - 1) {
            // Not a character that more bytes can finish: read it as Latin-1.
            d->converter = Charset_latin1ToUtf16;
        }
    }
    std::size_t used = 0;
    ERR_TRY(decode(d, bytes, length, &used));
    std::size_t rest = length - used;
    if (rest > sizeof(d->leftover) - 1)
        return Err_badArgument;  // the converter stopped without a cut character
    std::memcpy(d->leftover + d->leftoverLength, bytes + used, rest);
    d->leftoverLength += rest;
    return Err_none;
}

ErrorNumber HtmlTokenDump_finish(HtmlTokenDump* d)
{
    HtmlInput* in = &d->parser.input;
    if (d->leftoverLength > 0) {
        // A character cut by the end of the input: as much as decodes.
        std::size_t used = 0;
        ERR_TRY(makeRoom(d, d->leftoverLength + 2));
        std::size_t produced = 0;
        (void)Charset_latin1ToUtf16(d->leftover, d->leftoverLength, in->buffer + in->writeEnd,
                                    (in->capacity - in->writeEnd) * sizeof(char16_t), &used, &produced, nullptr,
                                    d->ctx);
        in->writeEnd += produced / sizeof(char16_t);
        d->leftoverLength = 0;
        ERR_TRY(tokenize(d));
    }
    for (;;) {
        std::uint32_t state = d->parser.tokenizerState;
        if (state <= HtmlTok_bangDashDash) {
            if (in->commentRecovery == HtmlInput_noPosition)
                return Err_none;  // the open comment is dropped
            in->read = in->tagStart = in->textStart = in->commentRecovery;
            in->commentRecovery = HtmlInput_noPosition;
            d->parser.tokenizerState = HtmlTok_text;
            ERR_TRY(tokenize(d));
            continue;
        }
        if (state == HtmlTok_lessThan) {
            // A '<' that ends the input opens no tag: it is text.
            d->parser.tokenizerState = HtmlTok_text;
            continue;
        }
        if (state != HtmlTok_text) {
            // An unfinished tag is dropped; the text before it is kept.
            ErrorNumber err = Err_none;
            if (in->tagStart > in->textStart)
                err = writeText(d, in->buffer + in->textStart, in->tagStart - in->textStart, d->rawTag != 0);
            in->textStart = in->tagStart;
            return err;
        }
        if (d->rawTag != 0) {
            // Close the element and read its content again as markup.
            if (d->writer != nullptr) {
                lineAppend(d, "end ");
                const char* name = HtmlTag_name(d->rawTag);
                lineAppend(d, "\"");
                lineAppend(d, name);
                lineAppend(d, "\" (implied)");
            }
            ERR_TRY(lineEnd(d));
            d->rawTag = 0;
            d->parser.currentTag = 0;
            in->read = in->tagStart = in->textStart;
            ERR_TRY(tokenize(d));
            continue;
        }
        ErrorNumber err = writeText(d, in->buffer + in->textStart, in->writeEnd - in->textStart, false);
        in->textStart = in->tagStart = in->read = in->writeEnd;
        return err;
    }
}

void HtmlTokenDump_setMaxUnits(HtmlTokenDump* dump, std::size_t units)
{
    dump->maxUnits = units < k_initialUnits ? k_initialUnits : (units > HtmlInput_maxUnits ? HtmlInput_maxUnits : units);
}

std::uint64_t HtmlTokenDump_count(const HtmlTokenDump* dump) { return dump->tokens; }

void HtmlTokenDump_destroy(HtmlTokenDump* d)
{
    if (d == nullptr)
        return;
    HtmlTokenizer_free(&d->parser);
    Heap_free(d->parser.input.buffer);
    Heap_free(d->line);
    Heap_free(d);
}
