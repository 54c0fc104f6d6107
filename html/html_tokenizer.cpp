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

// Reads the input buffer from read to writeEnd through a state machine and hands tags, comments
// and the text before comments to the parser's hooks. HtmlTokenizer_init must allocate the spans
// first; HtmlTokenizer_run then skips units that change nothing and passes the others to step,
// which calls the function for the state's family. Spans are offsets from tagStart, so the buffer
// can be moved without spoiling them. The state lives in TokStep during a run and is stored in the
// parser before hooks and at the input's end, so a cut tag goes on in the next run.
bool isSpace(char16_t c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Appends a span whose name starts at nameOffset; grows the array so that it
// always holds two spans more than the last index. 1 when memory fails.
ErrorNumber newSpan(HtmlParser* p, std::int32_t nameOffset)
{
    // spanCapacity is the highest index that fits, not the number of entries: the array holds
    // spanCapacity + 2, the extra ones being index 0 and the end marker. Adding spans one by one
    // from 0 gives capacities 1, 2, 4, 8.
    std::int32_t index = p->lastSpan + 1;
    if (index > p->spanCapacity) {
        // Doubling keeps a tag with very many attributes linear.
        std::int32_t capacity = std::max(index, p->spanCapacity * 2);
        auto* grown = static_cast<HtmlAttrSpan*>(
            Heap_realloc(p->spans, static_cast<std::size_t>(capacity + 2) * sizeof(HtmlAttrSpan)));
        if (grown == nullptr)
            return Err_outOfMemory;
        // The array may have moved, so a span pointer taken before this call must be taken again
        // from p->spans.
        p->spans = grown;
        p->spanCapacity = capacity;
    }
    // A valueOffset of -1 means the attribute has no value; an empty value has a real offset and
    // length 0.
    p->spans[index] = {nameOffset, 0, -1, 0};
    // The entry after the last one carries -1 offsets as the end marker, which is why the array
    // needs room for one more than the index.
    p->spans[index + 1].nameOffset = -1;
    p->spans[index + 1].valueOffset = -1;
    p->lastSpan = index;
    return Err_none;
}

// Drops the attributes and leaves span 0 for the tag's name. The name starts at offset 1, the unit
// after '<', so the '/' of an end tag is part of it: "</b>" gives "/b" with length 2. The array
// keeps its size for the next tag.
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
    // Two entries, the name and the end marker, match a spanCapacity of 0; the first attribute
    // makes the array grow.
    parser->spans = static_cast<HtmlAttrSpan*>(Heap_calloc(2, sizeof(HtmlAttrSpan)));
    if (parser->spans == nullptr)
        return Err_outOfMemory;
    parser->spanCapacity = 0;
    resetSpans(parser);
    return Err_none;
}

// Releases the span array but not the parser itself. HtmlTokenizer_init has to run again before
// the tokenizer can be used after this.
void HtmlTokenizer_free(HtmlParser* parser)
{
    if (parser == nullptr)
        return;
    Heap_free(parser->spans);
    parser->spans = nullptr;
    parser->spanCapacity = 0;
    parser->lastSpan = 0;
}

namespace {

// One character of a tag, comment or section as the state machine reads
// it: what the steps of each family of states read and change.
struct TokStep {
    EngineContext* ctx;
    HtmlInput* in;
    HtmlParser* p;
    // Working copy of the parser's tokenizerState. Code that calls out has to store it first and,
    // where the hook may change the state, load it again afterwards.
    std::uint32_t state;
    char16_t u;           // the character
    std::size_t pos;      // its place in the buffer
    std::int32_t off;     // its offset from the tag's start
    // Taken from the parser's array for each unit; it goes stale when newSpan enlarges the array.
    HtmlAttrSpan* span;   // the span being read
};

// The tag read so far goes to the parser. A callout may insert text or
// restart the parse: the state is read again after it.
ErrorNumber dispatchTag(TokStep& t, std::uint32_t mode, std::size_t end)
{
    // Callers set t.state to the state that follows the tag before they come here, so the hook
    // sees that state and can replace it, for example to go on inside a section.
    t.p->tokenizerState = t.state;
    t.in->tagEnd = end;
    ERR_TRY(t.p->hooks->handleTag(t.ctx, t.p, t.in, mode));
    t.state = t.p->tokenizerState;
    return Err_none;
}

// Callers change t.state after this succeeds, so a failure stores the state from before the new
// span.
ErrorNumber addSpan(TokStep& t)
{
    ErrorNumber err = newSpan(t.p, t.off);
    if (err != Err_none)
        t.p->tokenizerState = t.state;
    return err;
}

// The text before a comment goes to the parser (none inside raw text).
ErrorNumber flushBeforeComment(TokStep& t)
{
    HtmlInput* in = t.in;
    // Inside raw text a comment is ordinary content: it stays in the pending run from textStart
    // and is not split off. The second test skips an empty run.
    if (HtmlParser_isRawText(t.p->currentTag) || in->tagStart <= in->textStart)
        return Err_none;
    t.p->tokenizerState = t.state;
    return t.p->hooks->flushText(t.p, in->buffer + in->textStart, in->tagStart - in->textStart);
}

// Text, the start of the input, '<' and a tag's name. *again: read the
// character again in the new state.
ErrorNumber stepTagOpen(TokStep& t, bool* again)
{
    HtmlInput* in = t.in;
    const char16_t u = t.u;
    switch (t.state) {
    // HtmlTokenizer_run handles plain text itself, so this case mostly serves units read again
    // after a '<' that opened nothing. In "<<b>" the second '<' turns the state back to text, is
    // read again here and becomes the new tagStart, leaving the first '<' as text.
    case HtmlTok_text:
        if (u == u'<') {
            in->tagStart = t.pos;
            t.p->tagSeen = 1;
            t.state = HtmlTok_lessThan;
        }
        break;
    case HtmlTok_start:
        if (u == u'<') {
            in->tagStart = t.pos;
            t.state = HtmlTok_lessThan;
        } else if (isSpace(u)) {
            in->textStart = t.pos + 1;  // leading white space is skipped
        } else {
            t.state = HtmlTok_text;
        }
        break;
    case HtmlTok_lessThan:
        // Must come before any name is read, since the spans still describe the previous tag.
        resetSpans(t.p);
        if (isLetter(u) || u == u'/' || u == u'?') {
            t.state = HtmlTok_tagName;
        } else if (u == u'!') {
            t.state = HtmlTok_bang;
        } else {
            t.state = HtmlTok_text;  // the '<' is text; read u again as text
            *again = true;
        }
        break;
    case HtmlTok_tagName:
        // The '/' of an end tag was already taken in the lessThan state, so a '/' here follows the
        // name: "<br/>" gives the name "br" with length 3 - 1 = 2, then the slash state, and the
        // '>' makes it self-closed.
        if (isSpace(u) || u == u'/' || u == u'?' || u == u'>') {
            t.span->nameLength = t.off - t.span->nameOffset;
            if (u == u'>') {
                t.state = HtmlTok_text;
                return dispatchTag(t, HtmlTag_closed, t.pos + 1);
            }
            t.state = isSpace(u) ? HtmlTok_inTag : HtmlTok_slash;
        }
        break;
    default:
        break;
    }
    return Err_none;
}

// "<!", comments and their dashes.
ErrorNumber stepComment(TokStep& t)
{
    HtmlParser* p = t.p;
    HtmlInput* in = t.in;
    const char16_t u = t.u;
    switch (t.state) {
    case HtmlTok_bang:
        // The name starts at the '!', so names of declarations and sections begin with it.
        p->spans[0].nameOffset = 1;
        p->spans[0].valueOffset = -1;
        if (u == u'-')
            t.state = HtmlTok_bangDash;
        else if (u == u'[')
            t.state = HtmlTok_sectionOpen;
        else
            t.state = HtmlTok_tagName;  // "!doctype" and the like keep the '!'
        break;
    case HtmlTok_bangDash:
        if (u == u'-') {
            t.state = HtmlTok_bangDashDash;
        } else if (isSpace(u)) {
            ERR_TRY(flushBeforeComment(t));
            t.state = HtmlTok_comment;
        } else {
            // "<!-" followed by anything else is no comment. textStart has not moved, so these
            // units remain part of the text.
            t.state = HtmlTok_text;
        }
        break;
    case HtmlTok_bangDashDash:
        // "<!--[" opens a conditional section rather than a comment; its name keeps the dashes, as
        // in "!--[if".
        if (u == u'[') {
            p->spans[0].nameOffset = 1;
            p->spans[0].valueOffset = -1;
            t.state = HtmlTok_sectionOpen;
        } else {
            ERR_TRY(flushBeforeComment(t));
            // A third dash can already belong to the end, so "<!---->" is a complete comment.
            t.state = u == u'-' ? HtmlTok_commentDash : HtmlTok_comment;
        }
        break;
    case HtmlTok_comment:
        if (u == u'-')
            t.state = HtmlTok_commentDash;
        else if (u == u'>' && in->commentRecovery == HtmlInput_noPosition)
            in->commentRecovery = t.pos + 1;
        break;
    case HtmlTok_commentDash:
        t.state = u == u'-' ? HtmlTok_commentDashDash : HtmlTok_comment;
        break;
    case HtmlTok_commentDashDash:
        // Further dashes and white space keep this state, so "--->" and "-- >" end the comment
        // too.
        if (u == u'>') {
            in->commentRecovery = HtmlInput_noPosition;
            if (!HtmlParser_isRawText(p->currentTag)) {
                if (p->hooks->comment != nullptr) {
                    // The state is text after the hook whatever it stores in the parser, unlike
                    // after handleTag, where the stored state is loaded again.
                    p->tokenizerState = HtmlTok_text;
                    // The hook gets the whole markup, from '<' to '>': "<!--a-->" is passed as 8
                    // units.
                    ERR_TRY(p->hooks->comment(p, in->buffer + in->tagStart, t.pos + 1 - in->tagStart));
                }
                // Moves the text run past the comment. Inside raw text this is left out, so the
                // comment remains in the element's text.
                in->textStart = t.pos + 1;
            }
            in->tagStart = t.pos + 1;
            t.state = HtmlTok_text;
        } else if (u != u'-' && !isSpace(u)) {
            t.state = HtmlTok_comment;
        }
        break;
    default:
        break;
    }
    return Err_none;
}

// Marked sections ("<![CDATA[", "<![if ...]>") and their ends.
ErrorNumber stepSection(TokStep& t, bool* again)
{
    HtmlParser* p = t.p;
    HtmlAttrSpan* span = t.span;
    const char16_t u = t.u;
    const std::int32_t off = t.off;
    switch (t.state) {
    case HtmlTok_sectionOpen:
        if (!isSpace(u))
            t.state = HtmlTok_sectionKeyword;
        break;
    case HtmlTok_sectionKeyword:
        if (u == u'[') {
            // The name runs from the '!' up to this bracket: in "<![CDATA[" the second '[' is at
            // offset 8, so the length is 8 - 1 = 7 and the name is "![CDATA".
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_section;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        if (u == u']') {
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_keywordBracket;
        } else if (isSpace(u)) {
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_afterKeyword;
        }
        break;
    case HtmlTok_afterKeyword:
        if (u == u'[') {
            t.state = HtmlTok_section;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        if (!isSpace(u)) {
            // The condition words become attribute spans.
            p->lastSpan = 0;
            p->spans[1].nameOffset = -1;
            p->spans[1].valueOffset = -1;
            t.span = p->spans;
            // The first unit of the condition is read again as the start of an attribute name. A
            // ']' does not end such a name, so "<![if IE]>" gives the name "![if" and one
            // attribute "IE]".
            t.state = HtmlTok_inTag;
            *again = true;
        }
        break;
    case HtmlTok_keywordBracket:
        if (u == u'>') {
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        t.state = u == u'-' ? HtmlTok_keywordBracketDash : HtmlTok_comment;
        break;
    case HtmlTok_keywordBracketDash:
        if (u == u'-') {
            t.state = HtmlTok_keywordBracketDashDash;
        } else {
            span->nameLength = off - 1 - span->nameOffset;
            t.state = HtmlTok_keywordBracket;
        }
        break;
    case HtmlTok_keywordBracketDashDash:
        if (u == u'>') {
            // The end's bracket and dashes are counted in the name: "<![endif]-->" has its '>' at
            // offset 11, giving the 10 units "![endif]--", while "<![endif]>" gives "![endif".
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        t.state = HtmlTok_keywordBracketDash;
        break;
    case HtmlTok_section:
        if (u == u']') {
            // A section's end has no '<' before it, so its name starts at offset 0, on the first
            // ']' that tagStart is set to here.
            p->spans[0].nameOffset = 0;
            p->spans[0].valueOffset = -1;
            t.in->tagStart = t.pos;
            t.state = HtmlTok_sectionBracket;
        }
        break;
    case HtmlTok_sectionBracket:
        t.state = u == u']' ? HtmlTok_sectionBrackets : HtmlTok_section;
        break;
    case HtmlTok_sectionBrackets:
        if (u == u'>') {
            // Drops attribute spans that may be left from earlier markup, so the end "]]" is
            // reported without any.
            p->lastSpan = 0;
            p->spans[0].nameLength = off - p->spans[0].nameOffset;  // "]]"
            p->spans[1].nameOffset = -1;
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        t.state = HtmlTok_section;
        break;
    default:
        break;
    }
    return Err_none;
}

// Inside a tag: attribute names, '=', values (entity-decoded in place as
// they end), '/' and the tag's end.
ErrorNumber stepAttributes(TokStep& t, bool* again)
{
    HtmlParser* p = t.p;
    HtmlInput* in = t.in;
    HtmlAttrSpan* span = t.span;
    const char16_t u = t.u;
    const std::int32_t off = t.off;
    switch (t.state) {
    case HtmlTok_inTag:
        if (u == u'>') {
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        if (u == u'<') {
            // A '<' inside a tag ends it and opens the next. The new state is set before the hook
            // so that the hook can still override it, and tagStart moves after the hook because
            // the old tag's spans are measured from the old start. In "<a <b>" the first tag ends
            // at 3, which becomes the second tag's start.
            t.state = HtmlTok_lessThan;
            ERR_TRY(dispatchTag(t, HtmlTag_cutOff, t.pos));
            in->tagStart = t.pos;
        } else if (u == u'/') {
            t.state = HtmlTok_slash;
        } else if (u != u'?' && !isSpace(u)) {
            // While the current element is raw text, the words after a name are passed over and
            // make no attributes.
            if (!HtmlParser_isRawText(p->currentTag)) {
                ERR_TRY(addSpan(t));
                t.state = HtmlTok_attrName;
            }
        }
        break;
    case HtmlTok_slash:
        if (u == u'>') {
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_selfClosed, t.pos + 1);
        }
        t.state = HtmlTok_inTag;  // u is dropped
        break;
    case HtmlTok_attrName:
        if (u == u'>') {
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        if (u == u'<') {
            span->nameLength = off - span->nameOffset;  // the name is kept
            t.state = HtmlTok_lessThan;
            if (!HtmlParser_isRawText(p->currentTag))
                ERR_TRY(dispatchTag(t, HtmlTag_cutOff, t.pos));
            in->tagStart = t.pos;
        } else if (u == u'=') {
            span->nameLength = off - span->nameOffset;
            // The '=' is read again in the next state, so "a=b" and "a =b" take the same path.
            t.state = HtmlTok_afterAttrName;
            *again = true;
        } else if (isSpace(u)) {
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_afterAttrName;
        } else if (u == u'?' || u == u'\'' || u == u'"') {
            // A stray quote or '?' ends the name and is itself dropped.
            span->nameLength = off - span->nameOffset;
            t.state = HtmlTok_inTag;
        }
        break;
    case HtmlTok_afterAttrName:
        if (u == u'=') {
            t.state = HtmlTok_afterEquals;
        } else if (u == u'>' || u == u'/' || u == u'<') {
            // The tag ends (or self-closes, or is cut off) after an
            // attribute without a value: no empty attribute is made.
            t.state = HtmlTok_inTag;
            *again = true;
        } else if (!isSpace(u)) {
            ERR_TRY(addSpan(t));
            // addSpan may have moved the array, and the unit is read again before
            // HtmlTokenizer_run would refresh the pointer.
            t.span = p->spans + p->lastSpan;
            t.state = HtmlTok_attrName;
            *again = true;
        }
        break;
    case HtmlTok_afterEquals:
        if (u == u'>') {
            // "<a b=>" gives b an empty value, distinct from the -1 of an attribute without '='.
            span->valueOffset = off;
            span->valueLength = 0;
            t.state = HtmlTok_text;
            return dispatchTag(t, HtmlTag_closed, t.pos + 1);
        }
        if (u == u'\'') {
            span->valueOffset = off + 1;
            t.state = HtmlTok_singleQuoted;
        } else if (u == u'"') {
            span->valueOffset = off + 1;
            t.state = HtmlTok_doubleQuoted;
        } else if (!isSpace(u)) {
            // An unquoted value begins with this very unit, whatever it is. A '/' does not end it,
            // so "<a href=x/>" has the value "x/" and is not self-closed.
            span->valueOffset = off;
            t.state = HtmlTok_unquoted;
        }
        break;
    case HtmlTok_unquoted:
    case HtmlTok_doubleQuoted:
    case HtmlTok_singleQuoted: {
        bool ends = t.state == HtmlTok_unquoted ? (u == u'>' || isSpace(u))
                                                : u == (t.state == HtmlTok_doubleQuoted ? u'"' : u'\'');
        if (ends) {
            std::size_t decoded = 0;
            // Decoding shortens the value without shifting what follows it, so later offsets from
            // tagStart stay right. For b='&amp;' the 5 raw units become 1, and valueLength is 1.
            Entity_decodeInPlace(in->buffer + in->tagStart + span->valueOffset,
                                 static_cast<std::size_t>(off - span->valueOffset), &decoded);
            span->valueLength = static_cast<std::int32_t>(decoded);
            // This can only be the end of an unquoted value, since a quoted one ends at its quote
            // and a '>' inside it is content.
            if (u == u'>') {
                t.state = HtmlTok_text;
                return dispatchTag(t, HtmlTag_closed, t.pos + 1);
            }
            t.state = HtmlTok_inTag;
        }
        break;
    }
    default:
        break;
    }
    return Err_none;
}

// One character outside the text's fast path, through the step of its
// state's family, again while a step asks to read it again.
ErrorNumber step(TokStep& t)
{
    // A step may ask for another reading only after moving to a state that will use the unit up,
    // or this loop would not end. The longest chains are short, such as a quote going from
    // afterAttrName to attrName to inTag.
    for (bool again = true; again;) {
        again = false;
        ErrorNumber err = Err_none;
        switch (t.state) {
        case HtmlTok_text:
        case HtmlTok_start:
        case HtmlTok_lessThan:
        case HtmlTok_tagName:
            err = stepTagOpen(t, &again);
            break;
        case HtmlTok_bang:
        case HtmlTok_bangDash:
        case HtmlTok_bangDashDash:
        case HtmlTok_comment:
        case HtmlTok_commentDash:
        case HtmlTok_commentDashDash:
            err = stepComment(t);
            break;
        case HtmlTok_sectionOpen:
        case HtmlTok_sectionKeyword:
        case HtmlTok_afterKeyword:
        case HtmlTok_keywordBracket:
        case HtmlTok_keywordBracketDash:
        case HtmlTok_keywordBracketDashDash:
        case HtmlTok_section:
        case HtmlTok_sectionBracket:
        case HtmlTok_sectionBrackets:
            err = stepSection(t, &again);
            break;
        case HtmlTok_inTag:
        case HtmlTok_slash:
        case HtmlTok_attrName:
        case HtmlTok_afterAttrName:
        case HtmlTok_afterEquals:
        case HtmlTok_unquoted:
        case HtmlTok_doubleQuoted:
        case HtmlTok_singleQuoted:
            err = stepAttributes(t, &again);
            break;
        default:
            t.state = HtmlTok_text;  // not a state: carry on as text
            break;
        }
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

// The first unit from pos (before stop) that the state acts on; the units
// passed over change nothing but their own C1 reading. Names, values and
// comments are read in this loop rather than a step a unit.
std::size_t skipInert(char16_t* buf, std::size_t pos, std::size_t stop, std::uint32_t state)
{
    // Each loop has to stop at all units its state reacts to in the step functions; a new
    // terminator added there must be added here as well, or it would be skipped unseen.
    switch (state) {
    case HtmlTok_doubleQuoted:
    case HtmlTok_singleQuoted: {
        const char16_t quote = state == HtmlTok_doubleQuoted ? u'"' : u'\'';
        for (; pos < stop; ++pos) {
            char16_t c = buf[pos];
            if (c == quote)
                break;
            // One compare for the range 127 to 159: smaller units wrap to huge unsigned values, so
            // 126 fails, 150 gives 23 and passes, and 160 gives 33 and fails.
            if (static_cast<unsigned>(c - 127) < 33u)
                Html_mapC1(buf + pos);
        }
        return pos;
    }
    case HtmlTok_tagName:
        for (; pos < stop; ++pos) {
            char16_t c = buf[pos];
            // Splitting at the space lets control units that are not white space pass as part of
            // the name.
            if (c <= u' ' ? isSpace(c) : (c == u'/' || c == u'?' || c == u'>'))
                break;
            if (static_cast<unsigned>(c - 127) < 33u)
                Html_mapC1(buf + pos);
        }
        return pos;
    case HtmlTok_attrName:
        for (; pos < stop; ++pos) {
            char16_t c = buf[pos];
            if (c <= u' ' ? isSpace(c)
                          : (c == u'>' || c == u'<' || c == u'=' || c == u'?' || c == u'\'' || c == u'"'))
                break;
            if (static_cast<unsigned>(c - 127) < 33u)
                Html_mapC1(buf + pos);
        }
        return pos;
    case HtmlTok_unquoted:
        for (; pos < stop; ++pos) {
            char16_t c = buf[pos];
            if (c == u'>' || (c <= u' ' && isSpace(c)))
                break;
            if (static_cast<unsigned>(c - 127) < 33u)
                Html_mapC1(buf + pos);
        }
        return pos;
    case HtmlTok_comment:
        for (; pos < stop; ++pos) {
            char16_t c = buf[pos];
            if (c == u'-' || c == u'>')
                break;
            if (static_cast<unsigned>(c - 127) < 33u)
                Html_mapC1(buf + pos);
        }
        return pos;
    // States not listed are passed over by nothing: their units go through step one at a time.
    default:
        return pos;
    }
}

}  // namespace

// Reads until the input is used up, a hook fails or a restart is still pending. Whatever is
// unfinished stays in the parser and the input, so the caller can add text and call again.
// exhausted is just passed on to the restart hook.
ErrorNumber HtmlTokenizer_run(EngineContext* ctx, HtmlInput* in, HtmlParser* p, int* exhausted)
{
    const HtmlParserHooks* hooks = p->hooks;
    TokStep t{ctx, in, p, p->tokenizerState, 0, 0, 0, nullptr};
    while (in->read < in->writeEnd) {
        // Reached with the request still set when there is no restart hook or the hook left it
        // set; the remaining input is left unread for the caller.
        if (p->restartRequested) {
            p->tokenizerState = t.state;
            return Err_none;
        }
        std::size_t pos = in->read;
        // Yields at multiples of 256. The skipping loops stop at the next multiple so that none is
        // jumped over: from 300, (300 | 255) + 1 is 512.
        if ((pos & 255) == 0)
            Pal_yield(ctx);

        // Text is the common case: skip to the next '<' in one tight loop.
        if (t.state == HtmlTok_text) {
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
            // Either the input has ended or a yield is due; the loop's head settles which.
            if (pos == stop)
                continue;
            Html_mapC1(buf + pos);
            in->read = pos + 1;
            // The same transition as the text case of stepTagOpen, done here without a step; the
            // two must stay alike.
            in->tagStart = pos;
            p->tagSeen = 1;
            t.state = HtmlTok_lessThan;
            continue;
        }

        // Inside names, values and comments most units change nothing:
        // they are passed over to the next one that does (keeping the
        // yield cadence as text does).
        std::size_t stop = std::min(in->writeEnd, (pos | 255) + 1);
        std::size_t next = skipInert(in->buffer, pos, stop, t.state);
        if (next != pos) {
            in->read = next;
            if (next == stop)
                continue;
            pos = next;
        }

        // The buffer is taken from the input afresh, because a hook called for an earlier unit may
        // have moved it.
        t.u = Html_mapC1(in->buffer + pos);
        in->read = pos + 1;
        t.pos = pos;
        t.off = static_cast<std::int32_t>(pos - in->tagStart);
        // Refreshed for each unit, as an attribute added by the previous one may have moved the
        // array.
        t.span = p->spans + p->lastSpan;
        ERR_TRY(step(t));

        if (p->restartRequested && hooks->restart != nullptr) {
            // The hook may replace the state, so it is stored before the call and loaded after it.
            p->tokenizerState = t.state;
            ERR_TRY(hooks->restart(ctx, p, in, exhausted));
            t.state = p->tokenizerState;
        }
    }
    p->tokenizerState = t.state;
    return Err_none;
}

// Moves the units still needed to the buffer's front: the pending text, the open tag and what is
// unread. With textStart 100, tagStart 120, read 130 and writeEnd 200 it moves 100 units and
// leaves 0, 20, 30 and 100. Absolute pointers and positions held elsewhere become stale; span
// offsets do not.
void HtmlInput_compact(HtmlInput* in)
{
    std::size_t from = in->textStart < in->tagStart ? in->textStart : in->tagStart;
    // Keeps the unread input in place and the subtraction from read from wrapping below zero.
    if (from > in->read)
        from = in->read;
    if (from == 0)
        return;
    std::memmove(in->buffer, in->buffer + from, (in->writeEnd - from) * sizeof(char16_t));
    in->read -= from;
    in->writeEnd -= from;
    in->tagStart -= from;
    in->textStart -= from;
    // A tagEnd from an earlier tag may lie in the part that is dropped.
    in->tagEnd = in->tagEnd >= from ? in->tagEnd - from : 0;
    if (in->commentRecovery != HtmlInput_noPosition)
        in->commentRecovery = in->commentRecovery >= from ? in->commentRecovery - from : HtmlInput_noPosition;
}

// Makes room for units more after writeEnd, in the cheapest way that works: compacting, then
// handing over pending text if the limit would be passed, then enlarging the buffer. The capacity
// must not be 0 on entry, since it grows by doubling.
ErrorNumber HtmlInput_makeRoom(HtmlInput* in, std::size_t units, std::size_t maxUnits, bool textMayCut,
                               HtmlInputFlush flush, void* data)
{
    HtmlInput_compact(in);
    if (in->capacity - in->writeEnd >= units)
        return Err_none;
    std::size_t need = in->writeEnd + units;
    if (need > maxUnits) {
        // Text can be handed over early only when the caller allows it, nothing is unread and the
        // request is at most half the limit; otherwise the input counts as too long.
        if (!textMayCut || in->read != in->writeEnd || units > maxUnits / 2)
            return Err_htmlMarkupTooLong;
        // Cut before a reference that may run on and between the units of a
        // surrogate pair, never inside them.
        std::size_t cut = in->read;
        // Looks back over at most 40 units and puts the cut on the '&' itself. With read at 1000
        // and "&amp" at 996 to 999, the cut is 996 and those 4 units wait for the rest. The bound
        // on textStart leaves at least one unit to hand over.
        for (std::size_t back = 0; back < 40 && cut - back > in->textStart + 1; ++back) {
            if (in->buffer[cut - back - 1] == u'&') {
                cut -= back + 1;
                break;
            }
        }
        // A high surrogate at the end stays behind to be joined with its second unit.
        if (cut > in->textStart + 1 && in->buffer[cut - 1] >= 0xD800 && in->buffer[cut - 1] <= 0xDBFF)
            --cut;
        // The positions move after the flush has succeeded, so a failure leaves the text still
        // pending.
        ERR_TRY(flush(data, in->buffer + in->textStart, cut - in->textStart));
        // Both must move, because compacting keeps everything from the smaller of the two.
        in->textStart = in->tagStart = cut;
        HtmlInput_compact(in);
        need = in->writeEnd + units;
    }
    std::size_t capacity = in->capacity;
    // From 4096 with a need of 9000 this gives 16384, which is then held to maxUnits.
    while (capacity < need)
        capacity *= 2;
    if (capacity > maxUnits)
        capacity = maxUnits;
    if (capacity != in->capacity) {
        auto* grown = static_cast<char16_t*>(Heap_realloc(in->buffer, capacity * sizeof(char16_t)));
        // The input's buffer and capacity are not touched until the new block is known to exist.
        if (grown == nullptr)
            return Err_outOfMemory;
        in->buffer = grown;
        in->capacity = capacity;
    }
    return Err_none;
}
