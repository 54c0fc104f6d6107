// The HTML tokenizer's state machine. It copies no text: names and values
// are spans from the tag start, attribute values are entity-decoded in place
// as soon as they end.
#include "html/html_tokenizer.h"

#include <algorithm>
#include <cstring>

#include "runtime/entities.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

bool isSpace(char16_t c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Appends a span whose name starts at nameOffset; grows the array so that it
// always holds two spans more than the last index. 1 when memory fails.
ErrorNumber newSpan(HtmlParser* p, std::int32_t nameOffset)
{
    std::int32_t index = p->lastSpan + 1;
    if (index > p->spanCapacity) {
        // Doubling keeps a tag with very many attributes linear.
        std::int32_t capacity = std::max(index, p->spanCapacity * 2);
        auto* grown = static_cast<HtmlAttrSpan*>(
            Heap_realloc(p->spans, static_cast<std::size_t>(capacity + 2) * sizeof(HtmlAttrSpan)));
        if (grown == nullptr)
            return Err_outOfMemory;
        p->spans = grown;
        p->spanCapacity = capacity;
    }
    p->spans[index] = {nameOffset, 0, -1, 0};
    p->spans[index + 1].nameOffset = -1;
    p->spans[index + 1].valueOffset = -1;
    p->lastSpan = index;
    return Err_none;
}

void resetSpans(HtmlParser* p)
{
    p->lastSpan = 0;
    p->spans[0] = {1, 0, -1, 0};
    p->spans[1].nameOffset = -1;
    p->spans[1].valueOffset = -1;
}

}  // namespace

ErrorNumber HtmlTokenizer_init(HtmlParser* parser)
{
    parser->tokenizerState = HtmlTok_start;
    parser->spans = static_cast<HtmlAttrSpan*>(Heap_calloc(2, sizeof(HtmlAttrSpan)));
    if (parser->spans == nullptr)
        return Err_outOfMemory;
    parser->spanCapacity = 0;
    resetSpans(parser);
    return Err_none;
}

void HtmlTokenizer_free(HtmlParser* parser)
{
    if (parser == nullptr)
        return;
    Heap_free(parser->spans);
    parser->spans = nullptr;
    parser->spanCapacity = 0;
    parser->lastSpan = 0;
}

ErrorNumber HtmlTokenizer_run(EngineContext* ctx, HtmlInput* in, HtmlParser* p, int* exhausted)
{
    const HtmlParserHooks* hooks = p->hooks;
    std::uint32_t state = p->tokenizerState;
    ErrorNumber err = 0;

    // A callout may insert text or restart the parse: the buffer, its end and
    // the state are read again after every one.
#define TOK_DISPATCH(mode, end)                                            \
    do {                                                                   \
        p->tokenizerState = state;                                         \
        in->tagEnd = (end);                                                \
        err = hooks->handleTag(ctx, p, in, (mode));                        \
        if (err != 0)                                                      \
            return err;                                                    \
        state = p->tokenizerState;                                         \
    } while (0)
#define TOK_NEW_SPAN(offset)                 \
    do {                                     \
        err = newSpan(p, (offset));          \
        if (err != 0) {                      \
            p->tokenizerState = state;       \
            return err;                      \
        }                                    \
    } while (0)

    while (in->read < in->writeEnd) {
        if (p->restartRequested) {
            p->tokenizerState = state;
            return Err_none;
        }
        std::size_t pos = in->read;
        if ((pos & 255) == 0)
            Pal_yield(ctx);

        // Text is the common case: skip to the next '<' in one tight loop.
        if (state == HtmlTok_text) {
            char16_t* buf = in->buffer;
            std::size_t end = in->writeEnd;
            std::size_t stop = std::min(end, (pos | 255) + 1);  // keep the yield cadence
            while (pos < stop) {
                char16_t c = buf[pos];
                if (c == u'<')
                    break;
                if (static_cast<unsigned>(c - 127) < 33u)
                    Html_mapC1(buf + pos);
                ++pos;
            }
            in->read = pos;
            if (pos == stop)
                continue;
            Html_mapC1(buf + pos);
            in->read = pos + 1;
            in->tagStart = pos;
            p->tagSeen = 1;
            state = HtmlTok_lessThan;
            continue;
        }

        char16_t u = Html_mapC1(in->buffer + pos);
        in->read = pos + 1;
        std::int32_t off = static_cast<std::int32_t>(pos - in->tagStart);
        HtmlAttrSpan* span = p->spans + p->lastSpan;

    again:
        switch (state) {
        case HtmlTok_text:
            if (u == u'<') {
                in->tagStart = pos;
                p->tagSeen = 1;
                state = HtmlTok_lessThan;
            }
            break;
        case HtmlTok_start:
            if (u == u'<') {
                in->tagStart = pos;
                state = HtmlTok_lessThan;
            } else if (isSpace(u)) {
                in->textStart = pos + 1;  // leading white space is skipped
            } else {
                state = HtmlTok_text;
            }
            break;
        case HtmlTok_lessThan:
            resetSpans(p);
            if (isLetter(u) || u == u'/' || u == u'?') {
                state = HtmlTok_tagName;
            } else if (u == u'!') {
                state = HtmlTok_bang;
            } else {
                state = HtmlTok_text;  // the '<' is text; read u again as text
                goto again;
            }
            break;
        case HtmlTok_tagName:
            if (isSpace(u) || u == u'/' || u == u'?' || u == u'>') {
                span->nameLength = off - span->nameOffset;
                if (u == u'>') {
                    state = HtmlTok_text;
                    TOK_DISPATCH(HtmlTag_closed, pos + 1);
                } else {
                    state = isSpace(u) ? HtmlTok_inTag : HtmlTok_slash;
                }
            }
            break;
        case HtmlTok_bang:
            p->spans[0].nameOffset = 1;
            p->spans[0].valueOffset = -1;
            if (u == u'-')
                state = HtmlTok_bangDash;
            else if (u == u'[')
                state = HtmlTok_sectionOpen;
            else
                state = HtmlTok_tagName;  // "!doctype" and the like keep the '!'
            break;
        case HtmlTok_bangDash:
            if (u == u'-') {
                state = HtmlTok_bangDashDash;
            } else if (isSpace(u)) {
                if (!HtmlParser_isRawText(p->currentTag) && in->tagStart > in->textStart) {
                    p->tokenizerState = state;
                    err = hooks->flushText(p, in->buffer + in->textStart, in->tagStart - in->textStart);
                    if (err != 0)
                        return err;
                }
                state = HtmlTok_comment;
            } else {
                state = HtmlTok_text;
            }
            break;
        case HtmlTok_bangDashDash:
            if (u == u'[') {
                p->spans[0].nameOffset = 1;
                p->spans[0].valueOffset = -1;
                state = HtmlTok_sectionOpen;
            } else {
                if (!HtmlParser_isRawText(p->currentTag) && in->tagStart > in->textStart) {
                    p->tokenizerState = state;
                    err = hooks->flushText(p, in->buffer + in->textStart, in->tagStart - in->textStart);
                    if (err != 0)
                        return err;
                }
                state = u == u'-' ? HtmlTok_commentDash : HtmlTok_comment;
            }
            break;
        case HtmlTok_comment:
            if (u == u'-')
                state = HtmlTok_commentDash;
            else if (u == u'>' && in->commentRecovery == HtmlInput_noPosition)
                in->commentRecovery = pos + 1;
            break;
        case HtmlTok_commentDash:
            state = u == u'-' ? HtmlTok_commentDashDash : HtmlTok_comment;
            break;
        case HtmlTok_commentDashDash:
            if (u == u'>') {
                in->commentRecovery = HtmlInput_noPosition;
                if (!HtmlParser_isRawText(p->currentTag)) {
                    if (hooks->comment != nullptr) {
                        p->tokenizerState = HtmlTok_text;
                        err = hooks->comment(p, in->buffer + in->tagStart, pos + 1 - in->tagStart);
                        if (err != 0)
                            return err;
                    }
                    in->textStart = pos + 1;
                }
                in->tagStart = pos + 1;
                state = HtmlTok_text;
            } else if (u != u'-' && !isSpace(u)) {
                state = HtmlTok_comment;
            }
            break;
        case HtmlTok_sectionOpen:
            if (!isSpace(u))
                state = HtmlTok_sectionKeyword;
            break;
        case HtmlTok_sectionKeyword:
            if (u == u'[') {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_section;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else if (u == u']') {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_keywordBracket;
            } else if (isSpace(u)) {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_afterKeyword;
            }
            break;
        case HtmlTok_afterKeyword:
            if (u == u'[') {
                state = HtmlTok_section;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else if (!isSpace(u)) {
                // The condition words become attribute spans.
                p->lastSpan = 0;
                p->spans[1].nameOffset = -1;
                p->spans[1].valueOffset = -1;
                span = p->spans;
                state = HtmlTok_inTag;
                goto again;
            }
            break;
        case HtmlTok_keywordBracket:
            if (u == u'>') {
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else if (u == u'-') {
                state = HtmlTok_keywordBracketDash;
            } else {
                state = HtmlTok_comment;
            }
            break;
        case HtmlTok_keywordBracketDash:
            if (u == u'-') {
                state = HtmlTok_keywordBracketDashDash;
            } else {
                span->nameLength = off - 1 - span->nameOffset;
                state = HtmlTok_keywordBracket;
            }
            break;
        case HtmlTok_keywordBracketDashDash:
            if (u == u'>') {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else {
                state = HtmlTok_keywordBracketDash;
            }
            break;
        case HtmlTok_section:
            if (u == u']') {
                p->spans[0].nameOffset = 0;
                p->spans[0].valueOffset = -1;
                in->tagStart = pos;
                state = HtmlTok_sectionBracket;
            }
            break;
        case HtmlTok_sectionBracket:
            state = u == u']' ? HtmlTok_sectionBrackets : HtmlTok_section;
            break;
        case HtmlTok_sectionBrackets:
            if (u == u'>') {
                p->lastSpan = 0;
                p->spans[0].nameLength = off - p->spans[0].nameOffset;  // "]]"
                p->spans[1].nameOffset = -1;
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else {
                state = HtmlTok_section;
            }
            break;
        case HtmlTok_inTag:
            if (u == u'>') {
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else if (u == u'<') {
                state = HtmlTok_lessThan;
                TOK_DISPATCH(HtmlTag_cutOff, pos);
                in->tagStart = pos;
            } else if (u == u'/') {
                state = HtmlTok_slash;
            } else if (u != u'?' && !isSpace(u)) {
                if (!HtmlParser_isRawText(p->currentTag)) {
                    TOK_NEW_SPAN(off);
                    state = HtmlTok_attrName;
                }
            }
            break;
        case HtmlTok_slash:
            if (u == u'>') {
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_selfClosed, pos + 1);
            } else {
                state = HtmlTok_inTag;  // u is dropped
            }
            break;
        case HtmlTok_attrName:
            if (u == u'>') {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else if (u == u'<') {
                span->nameLength = off - span->nameOffset;  // the name is kept
                state = HtmlTok_lessThan;
                if (!HtmlParser_isRawText(p->currentTag))
                    TOK_DISPATCH(HtmlTag_cutOff, pos);
                in->tagStart = pos;
            } else if (u == u'=') {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_afterAttrName;
                goto again;
            } else if (isSpace(u)) {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_afterAttrName;
            } else if (u == u'?' || u == u'\'' || u == u'"') {
                span->nameLength = off - span->nameOffset;
                state = HtmlTok_inTag;
            }
            break;
        case HtmlTok_afterAttrName:
            if (u == u'=') {
                state = HtmlTok_afterEquals;
            } else if (u == u'>' || u == u'/' || u == u'<') {
                // The tag ends (or self-closes, or is cut off) after an
                // attribute without a value: no empty attribute is made.
                state = HtmlTok_inTag;
                goto again;
            } else if (!isSpace(u)) {
                TOK_NEW_SPAN(off);
                span = p->spans + p->lastSpan;
                state = HtmlTok_attrName;
                goto again;
            }
            break;
        case HtmlTok_afterEquals:
            if (u == u'>') {
                span->valueOffset = off;
                span->valueLength = 0;
                state = HtmlTok_text;
                TOK_DISPATCH(HtmlTag_closed, pos + 1);
            } else if (u == u'\'') {
                span->valueOffset = off + 1;
                state = HtmlTok_singleQuoted;
            } else if (u == u'"') {
                span->valueOffset = off + 1;
                state = HtmlTok_doubleQuoted;
            } else if (!isSpace(u)) {
                span->valueOffset = off;
                state = HtmlTok_unquoted;
            }
            break;
        case HtmlTok_unquoted:
        case HtmlTok_doubleQuoted:
        case HtmlTok_singleQuoted: {
            bool ends = state == HtmlTok_unquoted ? (u == u'>' || isSpace(u))
                                                  : u == (state == HtmlTok_doubleQuoted ? u'"' : u'\'');
            if (ends) {
                std::size_t decoded = 0;
                Entity_decodeInPlace(in->buffer + in->tagStart + span->valueOffset,
                                     static_cast<std::size_t>(off - span->valueOffset), &decoded);
                span->valueLength = static_cast<std::int32_t>(decoded);
                if (u == u'>') {
                    state = HtmlTok_text;
                    TOK_DISPATCH(HtmlTag_closed, pos + 1);
                } else {
                    state = HtmlTok_inTag;
                }
            }
            break;
        }
        default:
            state = HtmlTok_text;  // not a state: carry on as text
            break;
        }

        if (p->restartRequested && hooks->restart != nullptr) {
            p->tokenizerState = state;
            err = hooks->restart(ctx, p, in, exhausted);
            if (err != 0)
                return err;
            state = p->tokenizerState;
        }
    }
    p->tokenizerState = state;
    return Err_none;
#undef TOK_DISPATCH
#undef TOK_NEW_SPAN
}

void HtmlInput_compact(HtmlInput* in)
{
    std::size_t from = in->textStart < in->tagStart ? in->textStart : in->tagStart;
    if (from > in->read)
        from = in->read;
    if (from == 0)
        return;
    std::memmove(in->buffer, in->buffer + from, (in->writeEnd - from) * sizeof(char16_t));
    in->read -= from;
    in->writeEnd -= from;
    in->tagStart -= from;
    in->textStart -= from;
    in->tagEnd = in->tagEnd >= from ? in->tagEnd - from : 0;
    if (in->commentRecovery != HtmlInput_noPosition)
        in->commentRecovery = in->commentRecovery >= from ? in->commentRecovery - from : HtmlInput_noPosition;
}

ErrorNumber HtmlInput_makeRoom(HtmlInput* in, std::size_t units, std::size_t maxUnits, bool textMayCut,
                               HtmlInputFlush flush, void* data)
{
    HtmlInput_compact(in);
    if (in->capacity - in->writeEnd >= units)
        return Err_none;
    std::size_t need = in->writeEnd + units;
    if (need > maxUnits) {
        if (!textMayCut || in->read != in->writeEnd || units > maxUnits / 2)
            return Err_htmlMarkupTooLong;
        // Cut before a reference that may run on and between the units of a
        // surrogate pair, never inside them.
        std::size_t cut = in->read;
        for (std::size_t back = 0; back < 40 && cut - back > in->textStart + 1; ++back) {
            if (in->buffer[cut - back - 1] == u'&') {
                cut -= back + 1;
                break;
            }
        }
        if (cut > in->textStart + 1 && in->buffer[cut - 1] >= 0xD800 && in->buffer[cut - 1] <= 0xDBFF)
            --cut;
        ERR_TRY(flush(data, in->buffer + in->textStart, cut - in->textStart));
        in->textStart = in->tagStart = cut;
        HtmlInput_compact(in);
        need = in->writeEnd + units;
    }
    std::size_t capacity = in->capacity;
    while (capacity < need)
        capacity *= 2;
    if (capacity > maxUnits)
        capacity = maxUnits;
    if (capacity != in->capacity) {
        auto* grown = static_cast<char16_t*>(Heap_realloc(in->buffer, capacity * sizeof(char16_t)));
        if (grown == nullptr)
            return Err_outOfMemory;
        in->buffer = grown;
        in->capacity = capacity;
    }
    return Err_none;
}
