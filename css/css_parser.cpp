// CSS style-sheet parser: sheets, at-rules, rule sets with their selectors,
// declaration blocks and values, with the skipping that CSS 2.1 asks for
// after malformed input.
#include "css/css_parser.h"

#include <cstring>

#include "css/css_dispatch.h"
#include "css/css_tables.h"
#include "engine/document/doc_props.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "runtime/entities.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"

// The linked sheets being parsed, so that an @import of one of them (a
// cycle) and imports nested too deep are refused.
struct CssImportChain {
    const Url* url;
    // The entries live on the stack of the parse calls under way, each pointing to the sheet that
    // imported it, so a link holds only while the outer call is still running.
    const CssImportChain* outer;
    // 0 for the sheet parsed first, one more for each level of import below it.
    int depth;
};

namespace {

// Step by which the selector records of one rule set grow: 10, 20, 30 and so on.
constexpr std::uint32_t kSelectorGrowth = 10;
constexpr std::uint32_t kMaxParts = 15;

// ---------------------------------------------------------------- context

std::size_t decodeEntities(char16_t* text, std::size_t length)
{
    std::size_t newLength = length;
    Entity_decodeInPlace(text, length, &newLength);
    return newLength;
}

// The first error is kept, so a later failure that only follows from it cannot hide the cause.
void setError(CssParser* p, ErrorNumber error)
{
    if (p->error == 0)
        p->error = error;
}

// The parser's own error goes before the tokenizer's; 0 means that both went through without one.
ErrorNumber failure(const CssParser* p)
{
    return p->error != 0 ? p->error : p->tokenizer.error;
}

// Errors are recorded rather than returned by most of the parsing functions, so each loop that
// reads tokens for long tests this to end after a failure on either side.
bool stopped(const CssParser* p)
{
    return p->error != 0 || p->tokenizer.error != 0;
}

// Texts of the parser that may still point into a stream chunk are copied
// before the tokenizer frees it.
void beforeRefill(void* owner)
{
    auto* p = static_cast<CssParser*>(owner);
    // A callback has no result to give, so a failed copy is recorded and the parse ends at the
    // next stopped() test.
    for (std::uint32_t i = 0; i < p->partCount && i < kMaxParts; ++i)
        if (CssText_materialise(&p->parts[i].text) != 0)
            setError(p, Err_outOfMemory);
}

ErrorNumber createContext(CssParser** out)
{
    *out = nullptr;
    auto* p = static_cast<CssParser*>(Heap_alloc(sizeof(CssParser)));
    if (p == nullptr)
        return Err_outOfMemory;
    // The zero fill gives the flags, counts and borrowed pointers their starting values; what must
    // start otherwise is set below. destroyContext relies on this when a parse ends before much
    // was read.
    std::memset(p, 0, sizeof *p);
    p->selectors = static_cast<CssSelectorRecord*>(Heap_alloc(kSelectorGrowth * sizeof(CssSelectorRecord)));
    if (p->selectors == nullptr) {
        Heap_free(p);
        return Err_outOfMemory;
    }
    std::memset(p->selectors, 0, kSelectorGrowth * sizeof(CssSelectorRecord));
    p->selectorCapacity = kSelectorGrowth;
    // Rules count unless a selector or an enclosing @media block turns them off; parseRuleSet puts
    // this back to 1 after each rule set.
    p->ruleEnabled = 1;
    CssText_init(&p->idText);
    CssText_init(&p->keyText);
    for (CssText& t : p->classTexts)
        CssText_init(&t);
    *out = p;
    return Err_none;
}

// Frees the texts of the gathered value and empties the list. It must run before each new value,
// or the terms of the last declaration would stand before those of the next.
void clearParts(CssParser* p)
{
    for (CssValuePart& part : p->parts)
        CssValuePart_free(&part);
    std::memset(p->parts, 0, sizeof p->parts);
    p->partCount = 0;
}

// Frees what the parser owns. The document, sheet, rule, base address and import chain are
// borrowed from the caller and are left alone, so they have to outlive the parser. Null is
// accepted.
void destroyContext(CssParser* p)
{
    if (p == nullptr)
        return;
    clearParts(p);
    CssTokenizer_final(&p->tokenizer);
    CssText_free(&p->idText);
    CssText_free(&p->keyText);
    for (CssText& t : p->classTexts)
        CssText_free(&t);
    Heap_free(p->selectors);
    Heap_free(p);
}

// Sets up the tokenizer over a copy of the text (entities decoded for
// sheets and attributes) and reads the first token keeping whitespace.
ErrorNumber createFromText(CssParser** out, EngineContext* engine, const char16_t* text, std::size_t length,
                           int selectorMode)
{
    CssParser* p = nullptr;
    ERR_TRY(createContext(&p));
    p->engine = engine;
    p->sheetMode = selectorMode != 0 ? 1 : 0;
    ErrorNumber err = CssTokenizer_initText(&p->tokenizer, engine, text, length, selectorMode, decodeEntities);
    if (err != 0) {
        Heap_free(p->selectors);
        Heap_free(p);
        return err;
    }
    // The tokenizer calls back with this parser, which stays at one heap address until
    // destroyContext, so the pointer remains good for the whole parse.
    p->tokenizer.beforeRefill = beforeRefill;
    p->tokenizer.refillOwner = p;
    *out = p;
    return Err_none;
}

// ---------------------------------------------------------------- tokens

std::uint32_t tok(const CssParser* p)
{
    return p->tokenizer.token;
}

// Steps to the next token. With skipWhitespace 0 a whitespace token is delivered like any other,
// which selectors need because a space there is a combinator; with 1 it is passed over.
void next(CssParser* p, int skipWhitespace)
{
    Css_nextToken(&p->tokenizer, skipWhitespace);
}

// Compares without regard to ASCII case. Only the text is folded, so ascii must be given in lower
// case: "HOVER" equals "hover", but a constant written "Hover" would match nothing.
bool textEquals(const CssText& text, const char* ascii)
{
    std::size_t n = std::strlen(ascii);
    if (text.length != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = text.data[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

// The function tokens already include their "(", so each of them has to be balanced by a ")" just
// as a bare parenthesis is.
bool isOpener(std::uint32_t t)
{
    return t == '(' || t == CssTok_function || t == CssTok_rgbFunction;
}

// Bracket depth during a skip. "}" is not counted here: the two skip functions decide for
// themselves whether it closes an inner block or ends the skip.
struct Nesting {
    int parens = 0;
    int brackets = 0;
    int braces = 0;
    bool outside() const { return parens == 0 && brackets == 0 && braces == 0; }
    // Counts an opener or closer; closers without an opener are ignored.
    void count(std::uint32_t t)
    {
        if (isOpener(t))
            ++parens;
        else if (t == ')' && parens > 0)
            --parens;
        else if (t == '[')
            ++brackets;
        else if (t == ']' && brackets > 0)
            --brackets;
        else if (t == '{')
            ++braces;
    }
};

// Stops before a ";" outside all brackets or a "}" closing a block that was
// open before the skip.
void skipToEndOfDeclaration(CssParser* p)
{
    Nesting n;
    while (tok(p) != CssTok_end) {
        std::uint32_t t = tok(p);
        if (t == ';' && n.outside())
            return;
        // A "}" at depth 0 ends the skip even inside an open parenthesis, so a missing ")" costs
        // the rest of its block and not the rest of the sheet. The token is left for the caller.
        if (t == '}') {
            if (n.braces == 0)
                return;
            --n.braces;
        } else {
            n.count(t);
        }
        next(p, 0);
    }
}

// Consumes up to and with a ";" outside all brackets or the "}" that closes
// the statement's block; a stray "}" ends the statement too.
void skipStatement(CssParser* p)
{
    Nesting n;
    while (tok(p) != CssTok_end) {
        std::uint32_t t = tok(p);
        if (t == ';' && n.outside())
            break;
        if (t == '}') {
            // The limit is 1 and not 0 because the statement's own block is counted too. In "@x {
            // a { } b }" the depth goes 1, 2, back to 1 at the first "}", and the second "}" ends
            // the statement.
            if (n.braces <= 1)
                break;
            --n.braces;
        } else {
            n.count(t);
        }
        next(p, 0);
    }
    next(p, 1);
}

// Reads until target or the end and consumes target, keeping whitespace.
void skipPast(CssParser* p, std::uint32_t target)
{
    // Nesting is not looked at: the first target token ends the skip, wherever it stands.
    while (tok(p) != CssTok_end && tok(p) != target)
        next(p, 0);
    if (tok(p) == target)
        next(p, 0);
}

// Passes over whitespace and the "<!--" and "-->" marks between statements. The depth of open
// marks is kept because parseRuleSet recovers differently inside one.
void skipCdoCdcS(CssParser* p)
{
    for (;;) {
        std::uint32_t t = tok(p);
        if (t == CssTok_cdo)
            ++p->cdoDepth;
        else if (t == CssTok_cdc)
            --p->cdoDepth;
        else if (t != CssTok_whitespace)
            return;
        next(p, 0);
    }
}

// ---------------------------------------------------------------- values

bool isNumeric(std::uint32_t t)
{
    // The range test relies on the token numbers of all units lying together between ems and
    // freqKhz; a unit token numbered outside it would not be taken as a number.
    return t == CssTok_number || t == CssTok_percentage || t == CssTok_dimension ||
           (t >= CssTok_ems && t <= CssTok_freqKhz);
}

bool hasText(std::uint32_t t)
{
    return t == CssTok_ident || t == CssTok_string || t == CssTok_dimension || t == CssTok_hash ||
           t == CssTok_uri || t == CssTok_function || t == CssTok_rawUrl;
}

// Tokens that may properly follow a value. parseTerm leaves them unread, so that its callers can
// tell the end of a value from junk.
bool endsValue(std::uint32_t t)
{
    return t == ';' || t == '}' || t == ')' || t == CssTok_importantSym || t == CssTok_end;
}

// Accepts 3 or 6 hex digits with or without a leading "#": "#fff" and "a0b1c2" pass, "#ffff" does
// not.
bool isHexColourText(const CssText& text)
{
    std::uint32_t start = text.length > 0 && text.data[0] == '#' ? 1 : 0;
    std::uint32_t n = text.length - start;
    if (n != 3 && n != 6)
        return false;
    for (std::uint32_t i = start; i < text.length; ++i) {
        char16_t c = text.data[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

// Moves the current token into the next part; a part beyond the fifteenth
// is read and dropped.
void storeTerm(CssParser* p, std::uint32_t separator, std::uint32_t negative)
{
    CssTokenizer* t = &p->tokenizer;
    if (p->partCount >= kMaxParts)
        return;
    // The text may still point into a stream chunk, so it is made the part's own before the
    // tokenizer moves on.
    if (CssText_materialise(&t->text) != 0) {
        setError(p, Err_outOfMemory);
        return;
    }
    CssValuePart& part = p->parts[p->partCount++];
    part.separator = separator;
    part.negative = negative;
    part.token = t->token;
    part.text = t->text;
    // The part has taken over the text. Without this reset the tokenizer and the part would both
    // hold the same buffer, and it would be freed twice.
    CssText_init(&t->text);
    part.integer = t->integer;
    part.fraction = t->fraction;
}

// Entered on the rgb function token. Reads three numbers or percentages, each with an optional
// sign, and stores them as one packed colour term. On malformed input it skips ahead and stores
// nothing.
bool parseRgb(CssParser* p, std::uint32_t separator)
{
    std::uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
        next(p, 1);
        bool negative = false;
        if (tok(p) == '+' || tok(p) == '-') {
            negative = tok(p) == '-';
            next(p, 0);
        }
        std::uint32_t v = 0;
        if (tok(p) == CssTok_number) {
            v = p->tokenizer.integer;
        } else if (tok(p) == CssTok_percentage) {
            // Scaled by 256, so 50% gives 128 and 100% gives 256, which the limit below brings to
            // 255. The 64-bit product keeps a huge percentage from wrapping round.
            v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p->tokenizer.integer) * 256 / 100);
        } else {
            skipToEndOfDeclaration(p);
            return false;
        }
        if (negative)
            v = 0;
        if (v > 255)
            v = 255;
        // Red ends up in the highest byte: rgb(255, 128, 0) becomes 0xFF, then 0xFF80, then
        // 0xFF8000.
        rgb = rgb << 8 | v;
        next(p, 1);
        if (tok(p) != static_cast<std::uint32_t>(i < 2 ? ',' : ')')) {
            skipPast(p, ')');
            return false;
        }
    }
    CssText_free(&p->tokenizer.text);
    // The current token is rewritten to carry the packed colour, so that storeTerm can take it
    // like any token just read. Its text is freed first, as the colour needs none.
    p->tokenizer.token = CssTok_rgbFunction;
    p->tokenizer.integer = rgb;
    p->tokenizer.fraction = 0;
    storeTerm(p, separator, 0);
    next(p, 1);
    return true;
}

void parseValueList(CssParser* p);

// Reads one term and stores it with the separator that stood before it. True means a term was
// taken and the list may go on; false means the value ended or junk was skipped up to the end of
// the declaration.
bool parseTerm(CssParser* p, std::uint32_t separator)
{
    std::uint32_t t = tok(p);
    if (t == CssTok_string || t == CssTok_ident || t == CssTok_uri) {
        storeTerm(p, separator, 0);
        next(p, 1);
        return true;
    }
    if (t == CssTok_rgbFunction) {
        // Neither rgb() nor another function may stand inside a function's arguments. inFunction
        // is a flag and not a depth, so one level is all it can keep track of.
        if (p->inFunction) {
            skipToEndOfDeclaration(p);
            return false;
        }
        return parseRgb(p, separator);
    }
    if (t == CssTok_hash && isHexColourText(p->tokenizer.text)) {
        storeTerm(p, separator, 0);
        next(p, 1);
        return true;
    }
    std::uint32_t negative = 0;
    if (t == '+' || t == '-') {
        negative = t == '-' ? 1 : 0;
        next(p, 0);
        t = tok(p);
        // A sign may only stand before a number, percentage or known unit. A name or string after
        // it, or a number with an unknown unit, ends the declaration, although the unknown unit is
        // accepted when unsigned.
        if (hasText(t) && !isNumeric(t)) {
            skipToEndOfDeclaration(p);
            return false;
        }
        if (t == CssTok_dimension) {
            skipToEndOfDeclaration(p);
            return false;
        }
    }
    if (isNumeric(t)) {
        storeTerm(p, separator, negative);
        next(p, 1);
        return true;
    }
    if (t == CssTok_function) {
        if (p->inFunction) {
            skipToEndOfDeclaration(p);
            return false;
        }
        storeTerm(p, separator, 0);
        next(p, 1);
        // The arguments are stored in the same flat list, right after the function's own part:
        // "f(a, b)" gives the parts f, a and b, the last with a comma as its separator. They share
        // the limit of fifteen parts with the rest of the value.
        p->inFunction = 1;
        parseValueList(p);
        p->inFunction = 0;
        if (tok(p) == ')')
            next(p, 1);
        else
            skipToEndOfDeclaration(p);
        return true;
    }
    if (!endsValue(t))
        skipToEndOfDeclaration(p);
    return false;
}

// Reads terms until parseTerm finds no more. Each separator is remembered for the term after it,
// so "a, b / c" stores a with whitespace, b with a comma and c with a slash.
void parseValueList(CssParser* p)
{
    std::uint32_t separator = CssSeparator_whitespace;
    while (!stopped(p)) {
        if (!parseTerm(p, separator))
            return;
        if (tok(p) == ',') {
            separator = CssSeparator_comma;
            next(p, 1);
        } else if (tok(p) == '/') {
            separator = CssSeparator_slash;
            next(p, 1);
        } else {
            separator = CssSeparator_whitespace;
        }
    }
}

// ---------------------------------------------------------------- declarations

bool takesHexColour(std::uint32_t property)
{
    switch (property) {
    case CssProp_backgroundColor:
    case CssProp_borderTopColor:
    case CssProp_borderRightColor:
    case CssProp_borderBottomColor:
    case CssProp_borderLeftColor:
    case CssProp_borderColor:
    case CssProp_color:
    case CssProp_outlineColor: return true;
    default: return false;
    }
}

// A "-" and an IDENT, or an IDENT: the property number (0 for unknown and
// vendor names), or false when no name is there.
bool readPropertyName(CssParser* p, std::uint32_t* property)
{
    // A leading dash marks a vendor name whether the tokenizer delivers it as a token of its own
    // or as part of the name; either way the property number becomes 0.
    bool dash = false;
    if (tok(p) == '-') {
        dash = true;
        next(p, 0);
    }
    if (tok(p) != CssTok_ident)
        return false;
    const CssText& text = p->tokenizer.text;
    *property = dash || (text.length > 0 && text.data[0] == '-') ? 0 : Css_lookupProperty(text.data, text.length);
    next(p, 1);
    return true;
}

// Reads a name, a value and an optional !important, then hands the gathered parts to
// Css_parsePropertyValue for the current rule. It leaves the ending ";" or "}" unread for the
// caller.
void parseDeclaration(CssParser* p)
{
    std::uint32_t property = 0;
    if (!readPropertyName(p, &property)) {
        skipToEndOfDeclaration(p);
        return;
    }
    std::uint32_t ignored = 0;
    // Further names before the colon are read and ignored; the first one decides the property.
    while (tok(p) == CssTok_ident || tok(p) == '-')
        if (!readPropertyName(p, &ignored))
            break;
    if (tok(p) != ':' && tok(p) != '=') {
        skipToEndOfDeclaration(p);
        return;
    }
    // The mode is on just while the token after the colon is read, since that token is where the
    // tokenizer has to know that a colour is expected. Left on, it would affect the reading of
    // later tokens.
    if (takesHexColour(property))
        p->tokenizer.hexColourMode = 1;
    next(p, 1);
    p->tokenizer.hexColourMode = 0;
    clearParts(p);
    parseValueList(p);
    int important = 0;
    if (tok(p) == CssTok_importantSym) {
        important = 1;
        next(p, 1);
    }
    // Something that belongs to no value is left over, such as a stray ")", so the whole
    // declaration is dropped, including the terms already gathered.
    if (tok(p) != ';' && tok(p) != '}' && tok(p) != CssTok_end) {
        skipToEndOfDeclaration(p);
        clearParts(p);
        return;
    }
    // After an error the list of parts may be incomplete, so it is not applied.
    if (stopped(p))
        return;
    int handled = 0;
    int changed = 0;
    ErrorNumber err = Css_parsePropertyValue(p->engine, p->parts, static_cast<int>(p->partCount), property,
                                             important, p->rule, &handled, &changed);
    clearParts(p);
    // Set when at least one declaration of the block was understood; parseRuleSet adds no rule for
    // a block where it stays 0.
    if (handled)
        p->handled = 1;
    if (err != 0)
        setError(p, err);
}

// Entered on "{": declarations separated by ";" up to the token after the
// last one, which the caller expects to be "}".
void parseDeclarationBlock(CssParser* p)
{
    // The mode must change before the next token is read, because the tokenizer reads names and
    // numbers by it.
    p->tokenizer.selectorMode = 0;
    next(p, 1);
    p->handled = 0;
    while (!stopped(p)) {
        // An empty block needs no case of its own: parseDeclaration finds no name at "}", skips
        // nothing, and the loop ends there.
        parseDeclaration(p);
        if (tok(p) != ';')
            break;
        next(p, 1);
    }
    // The "}" has been read already, so the caller's next step reads the first token after the
    // block in the sheet's own mode again.
    p->tokenizer.selectorMode = p->sheetMode;
}

// A declaration list (style attributes): declarations until the input ends.
void parseDeclarationList(CssParser* p)
{
    if (tok(p) == CssTok_whitespace)
        next(p, 1);
    // There is no enclosing block here, so a stray "}" is passed over like a ";" and the
    // declarations after it still count.
    while (!stopped(p) && tok(p) != CssTok_end) {
        parseDeclaration(p);
        if (tok(p) == ';' || tok(p) == '}')
            next(p, 1);
        else if (tok(p) != CssTok_end)
            skipToEndOfDeclaration(p);
    }
}

// ---------------------------------------------------------------- selectors

struct PseudoRow {
    const char* name;
    std::uint32_t flag;
};
// Names in lower case, as textEquals needs them. "lang" is known here, but parsePseudo still
// refuses it.
constexpr PseudoRow kPseudo[] = {
    {"link", CssPseudo_link},
    {"active", CssPseudo_active},
    {"hover", CssPseudo_hover},
    {"visited", CssPseudo_visited},
    {"focus", CssPseudo_focus},
    {"first-child", CssPseudo_firstChild},
    {"first-line", CssPseudo_firstLine},
    {"first-letter", CssPseudo_firstLetter},
    {"lang", CssPseudo_lang},
    {"before", CssPseudo_before},
    {"after", CssPseudo_after},
};

std::uint32_t pseudoFlag(const CssText& text)
{
    for (const PseudoRow& row : kPseudo)
        if (textEquals(text, row.name))
            return row.flag;
    return 0;
}

// The pointer is good only until nextRecord, which may move the array.
CssSelectorRecord* currentRecord(CssParser* p)
{
    return &p->selectors[p->currentSelector];
}

void clearRecord(CssSelectorRecord* r)
{
    std::memset(r, 0, sizeof *r);
}

void appendEntry(CssSelectorRecord* r, std::uint32_t entry)
{
    // Combinators take entries too, so "a > b" uses three of them.
    if (r->count < CssSelector_maxEntries)
        r->entries[r->count++] = entry;
    else
        r->invalid = 1;  // a selector cut short would match too much
}

// The document's name dictionary holds at most NameDict_maxNames names
// (16-bit ids), and every distinct class and compound key of a sheet takes
// one: a sheet of some 15,000 rules of new names each fills it. Style sheets
// leave the last names to the markup (its classes and ids), and past their
// share only find the names already there.
constexpr std::uint32_t k_namesKeptForMarkup = 4096;

// The name id of text, added when absent; 0 with no error when the sheets'
// share of the dictionary is used up and the name is not in it: no element
// can carry such a name, so a compound that needs it never matches.
ErrorNumber intern(CssParser* p, const char16_t* text, std::uint32_t length, std::uint32_t* id)
{
    std::uint16_t name = 0;
    *id = 0;
    if (p->document == nullptr)
        return Err_outOfMemory;
    const NameDict* names = Umo_Document_getNameDict(p->document);
    // Counts keywords and added names together, because both take ids from the same 16-bit range.
    // Past the limit the name is only looked up, and a result of 0 is a normal answer there.
    if (names != nullptr && names->keywordCount + names->addedCount >= NameDict_maxNames - k_namesKeptForMarkup) {
        ERR_TRY(Umo_Document_findNameN(p->document, text, length, &name));
        *id = name;
        return Err_none;
    }
    ERR_TRY(Umo_Document_addNameN(p->document, text, length, &name));
    *id = name;
    // Here 0 cannot mean "not found", since the name was to be added, so it is reported as a
    // failure.
    return name != 0 ? Err_none : Err_outOfMemory;
}

// An attribute selector, entered on "[". Returns false when it was
// malformed; *unsupported is set unless it is a bare [class] after a class.
bool parseAttribute(CssParser* p, bool classSeen, bool* unsupported)
{
    next(p, 1);
    if (tok(p) != CssTok_ident) {
        skipPast(p, ']');
        return false;
    }
    bool isClass = textEquals(p->tokenizer.text, "class");
    next(p, 1);
    while (tok(p) == '=' || tok(p) == CssTok_includes || tok(p) == CssTok_dashMatch) {
        isClass = false;
        next(p, 1);
        if (tok(p) != CssTok_ident && tok(p) != CssTok_string) {
            skipPast(p, ']');
            return false;
        }
        next(p, 1);
    }
    if (tok(p) != ']') {
        skipPast(p, ']');
        return false;
    }
    next(p, 0);
    // A bare [class] after a class asks for nothing new: an element that matches ".a" has a class
    // attribute anyway. Any other attribute test makes the selector unsupported, because ignoring
    // it would select too many elements.
    if (!(isClass && classSeen))
        *unsupported = true;
    return true;
}

// A pseudo-class or pseudo-element, entered on ":". Returns false when
// nothing that names one followed.
void parsePseudo(CssParser* p, CssSelectorRecord* r, bool* unsupported)
{
    next(p, 0);
    if (tok(p) == CssTok_ident) {
        std::uint32_t flag = pseudoFlag(p->tokenizer.text);
        next(p, 0);
        // A second flag on one compound, :lang without its language and
        // unknown names are not supported.
        std::uint32_t index = r->count;
        // The compound's entry is appended only after its pseudo names are read, so r->count is
        // the index it will get. Each entry has one flag slot, which is why "a:link:hover" is
        // refused.
        if (flag == 0 || flag == CssPseudo_lang || index >= 10 || r->pseudo[index] != 0) {
            *unsupported = true;
            return;
        }
        r->pseudo[index] = flag;
        r->specificity += 10;
        return;
    }
    if (tok(p) == CssTok_function) {
        *unsupported = true;
        next(p, 1);
        if (tok(p) != CssTok_ident) {
            skipPast(p, ')');
            return;
        }
        next(p, 1);
        if (tok(p) != ')') {
            skipPast(p, ')');
            return;
        }
        next(p, 0);
        return;
    }
    *unsupported = true;
}

// One compound selector; false when none starts at the token.
bool parseCompound(CssParser* p, CssSelectorRecord* r)
{
    CssText_free(&p->idText);
    CssText_free(&p->keyText);
    // Only the texts used by the compound before are freed; the others are still empty.
    for (std::uint32_t i = 0; i < p->classCount; ++i)
        CssText_free(&p->classTexts[i]);
    p->classCount = 0;
    std::uint32_t weight = 0;
    std::uint32_t ids = 0;
    bool read = false;
    bool unsupported = false;
    bool classSeen = false;
    bool memory = true;
    if (tok(p) == '*' || tok(p) == CssTok_ident) {
        if (tok(p) == '*') {
            memory = CssText_appendChar(&p->keyText, u'*') == 0;
        } else {
            memory = CssText_appendText(&p->keyText, p->tokenizer.text.data, p->tokenizer.text.length) == 0;
            weight += 1;
        }
        read = true;
        // Whitespace is kept throughout the compound because it ends one: ".a.b" is a single
        // compound, ".a .b" is two.
        next(p, 0);
    }
    for (bool more = true; more && memory && !stopped(p);) {
        switch (tok(p)) {
        case CssTok_hash:
            weight += 100;
            // Only the first id's text is kept. A second one is merely counted, and makes the
            // selector invalid below.
            if (ids++ == 0)
                memory = CssText_appendText(&p->idText, p->tokenizer.text.data, p->tokenizer.text.length) == 0;
            read = true;
            next(p, 0);
            break;
        case '.':
            next(p, 0);
            if (tok(p) == CssTok_ident) {
                weight += 10;
                classSeen = true;
                read = true;
                if (p->classCount < CssSelector_maxClasses) {
                    // Each class keeps its dot, so the name of class ".a" never mixes with that of
                    // tag "a" in the dictionary.
                    CssText* c = &p->classTexts[p->classCount++];
                    memory = CssText_appendChar(c, u'.') == 0 &&
                             CssText_appendText(c, p->tokenizer.text.data, p->tokenizer.text.length) == 0;
                } else {
                    unsupported = true;
                }
                next(p, 0);
            } else {
                unsupported = true;  // "." without a name
                read = true;
            }
            break;
        case '[':
            if (!parseAttribute(p, classSeen, &unsupported))
                unsupported = true;
            read = true;
            break;
        case ':':
            parsePseudo(p, r, &unsupported);
            read = true;
            break;
        default: more = false; break;
        }
    }
    if (!memory) {
        setError(p, Err_outOfMemory);
        return false;
    }
    if (!read)
        return false;
    // An invalid compound still returns true, so that parsing goes on to the block. Css_addRule
    // later drops this selector alone, and the others of the same comma list keep their rules.
    if (unsupported || ids > 1) {
        r->invalid = 1;
    } else {
        // Classes in ascending name-id order, each once, then the id.
        for (std::uint32_t i = 0; i < p->classCount; ++i) {
            // Classes are interned one by one as well as within the key, since the sort below
            // needs their ids and the matcher looks each one up when it splits the key.
            ErrorNumber err = intern(p, p->classTexts[i].data, p->classTexts[i].length, &p->classIds[i]);
            if (err != 0) {
                setError(p, err);
                return false;
            }
            if (p->classIds[i] == 0)
                r->invalid = 1;  // a class no element can carry
        }
        // An insertion sort of indexes, which leaves the texts in place. With ids 310 for ".b" and
        // 300 for ".a", "div.b.a" gives the order 1, 0 and the key "div.a.b", the same as for
        // "div.a.b", so both spellings share one dictionary entry.
        std::uint32_t order[CssSelector_maxClasses];
        for (std::uint32_t i = 0; i < p->classCount; ++i) {
            std::uint32_t j = i;
            for (; j > 0 && p->classIds[order[j - 1]] > p->classIds[i]; --j)
                order[j] = order[j - 1];
            order[j] = i;
        }
        for (std::uint32_t i = 0; i < p->classCount && memory; ++i) {
            // Equal ids are neighbours after the sort, so comparing with the one before finds
            // every repeat: ".a.a" gets the key ".a".
            if (i > 0 && p->classIds[order[i]] == p->classIds[order[i - 1]])
                continue;
            const CssText& c = p->classTexts[order[i]];
            memory = CssText_appendText(&p->keyText, c.data, c.length) == 0;
        }
        if (memory && ids == 1)
            memory = CssText_appendText(&p->keyText, p->idText.data, p->idText.length) == 0;
        // A compound of pseudo names alone, such as ":hover", applies to any element and gets the
        // key "*".
        if (memory && p->keyText.length == 0)
            memory = CssText_appendChar(&p->keyText, u'*') == 0;
        if (!memory) {
            setError(p, Err_outOfMemory);
            return false;
        }
        const char16_t* key = p->keyText.data;
        std::uint32_t length = p->keyText.length;
        // A "*" before a class or id adds nothing, so "*.a" and ".a" become the same key. A lone
        // "*" is kept.
        if (length > 1 && key[0] == '*') {
            ++key;
            --length;
        }
        std::uint32_t id = 0;
        ErrorNumber err = intern(p, key, length, &id);
        if (err != 0) {
            setError(p, err);
            return false;
        }
        if (id == 0)
            r->invalid = 1;
        appendEntry(r, id);
        // An id weighs 100, a class 10 and a tag 1, summed over all compounds: "div.a#x" adds 111.
        // Repeated classes count each time, although the key holds them once.
        r->specificity += weight;
    }
    // This space may be a descendant combinator or just padding before ">", "+", "," or "{";
    // parseSelector tells which by the token that follows.
    if (tok(p) == CssTok_whitespace)
        next(p, 1);
    return true;
}

// Reads compounds and combinators into the current record, left to right. A descendant combinator
// has no entry of its own: "div p" is stored as two entries side by side, "div + p" as three.
bool parseSelector(CssParser* p)
{
    CssSelectorRecord* r = currentRecord(p);
    if (!parseCompound(p, r))
        return false;
    while (!stopped(p)) {
        bool combinator = false;
        if (tok(p) == '+') {
            appendEntry(r, CssCombinator_adjacent);
            combinator = true;
        } else if (tok(p) == '>') {
            appendEntry(r, CssCombinator_child);
            p->ruleEnabled = 0;
            combinator = true;
        }
        if (combinator)
            next(p, 1);
        // Without a combinator before it, a missing compound is simply the end of the selector,
        // usually at "," or "{".
        if (!parseCompound(p, r)) {
            if (combinator)
                r->invalid = 1;  // a combinator with nothing after it
            break;
        }
    }
    // A pseudo-element names a part of the subject only.
    for (std::uint32_t i = 0; i + 1 < r->count; ++i)
        if (r->pseudo[i] & CssPseudo_elements)
            r->invalid = 1;
    return true;
}

// Moves on to a cleared record for the next selector of a comma list. With a capacity of 10,
// leaving index 9 grows the array to 20.
ErrorNumber nextRecord(CssParser* p)
{
    if (p->currentSelector + 1 >= p->selectorCapacity) {
        std::uint64_t capacity = static_cast<std::uint64_t>(p->selectorCapacity) + kSelectorGrowth;
        // Bounds the memory that one endless comma list can take.
        if (capacity > 100000)
            return Err_outOfMemory;
        void* grown = Heap_realloc(p->selectors, static_cast<std::size_t>(capacity) * sizeof(CssSelectorRecord));
        if (grown == nullptr)
            return Err_outOfMemory;
        p->selectors = static_cast<CssSelectorRecord*>(grown);
        p->selectorCapacity = static_cast<std::uint32_t>(capacity);
    }
    ++p->currentSelector;
    // Grown memory comes uninitialised and older records hold the selectors of earlier rule sets,
    // so each record is cleared when it is taken.
    clearRecord(currentRecord(p));
    return Err_none;
}

// A rule set: false when no selector starts at the token.
bool parseRuleSet(CssParser* p)
{
    p->currentSelector = 0;
    clearRecord(currentRecord(p));
    // False is returned with the token still unread, which lets parseStatements go on to test it
    // as an at-rule.
    if (!parseSelector(p))
        return false;
    while (tok(p) == ',' && !stopped(p)) {
        next(p, 1);
        ErrorNumber err = nextRecord(p);
        if (err != 0) {
            setError(p, err);
            return true;
        }
        // An empty place in the list, as in "a, , b", spoils only its own record.
        if (!parseSelector(p))
            currentRecord(p)->invalid = 1;
    }
    if (stopped(p))
        return true;
    if (tok(p) != '{') {
        // Inside an open "<!--" the text is taken as commented out up to the "-->", which is
        // consumed here, so the depth goes down with it.
        if (p->cdoDepth > 0) {
            --p->cdoDepth;
            skipPast(p, CssTok_cdc);
        } else {
            skipStatement(p);
        }
        p->ruleEnabled = 1;
        return true;
    }
    // The declarations are collected once in a scratch rule. Css_addRule then copies them into a
    // separate rule for each selector, because "h1, .a" needs two rules with different priorities.
    Umo_Rule* scratch = nullptr;
    if (Umo_Rule_create(&scratch) != 0) {
        setError(p, Err_outOfMemory);
        return true;
    }
    Umo_Rule* outer = p->rule;
    p->rule = scratch;
    parseDeclarationBlock(p);
    // The end of the sheet closes an open block.
    if (tok(p) == '}' || (tok(p) == CssTok_end && !stopped(p))) {
        next(p, 1);
        // Even a rule set that is switched off is parsed to its end, so that the statements after
        // it are found; only the adding is left out.
        if (p->ruleEnabled && p->handled && !stopped(p)) {
            for (std::uint32_t i = 0; i <= p->currentSelector; ++i) {
                ErrorNumber err = Css_addRule(p->sheet, scratch, &p->selectors[i]);
                if (err != 0) {
                    setError(p, err);
                    break;
                }
            }
        }
        p->handled = 0;
    } else {
        skipStatement(p);
    }
    p->ruleEnabled = 1;
    p->rule = outer;
    Umo_Rule_free(scratch);
    return true;
}

// ---------------------------------------------------------------- at-rules

bool mediumMatches(const CssText& text)
{
    for (const char* medium : {"all", "screen"}) {
        std::size_t n = std::strlen(medium);
        if (text.length == 0 || text.length > n)
            continue;
        bool same = true;
        for (std::uint32_t i = 0; i < text.length && same; ++i) {
            char16_t c = text.data[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char16_t>(c + 32);
            same = c == static_cast<unsigned char>(medium[i]);
        }
        if (same)
            return true;
    }
    return false;
}

struct MediaList {
    std::uint32_t count = 0;
    bool matched = false;
    // A list without any medium applies everywhere, as in a plain @import.
    bool applies() const { return count == 0 || matched; }
};

MediaList parseMediaList(CssParser* p)
{
    MediaList list;
    if (tok(p) == CssTok_whitespace)
        next(p, 1);
    // Stops at the first token that is no name. The caller checks what stands there, "{" or ";",
    // and so rejects lists with anything more in them.
    while (tok(p) == CssTok_ident) {
        ++list.count;
        if (mediumMatches(p->tokenizer.text))
            list.matched = true;
        next(p, 1);
        if (tok(p) != ',')
            break;
        next(p, 1);
    }
    return list;
}

bool sameUrl(const Url* a, const Url* b)
{
    // Scheme, authority, path and query: a fragment names no other sheet.
    return Url_compare(a, b, 1 | 2 | 4 | 8) == 0;
}

ErrorNumber parseLinked(EngineContext* engine, Umo_Document* document, Url* url, Umo_StyleSheet* sheet,
                        const CssImportChain* chain);

// Loads one imported sheet and adds it to the document. Nested too deep and
// cyclic imports are refused with 8.
ErrorNumber importSheet(CssParser* p, const char16_t* address)
{
    if (p->document == nullptr || p->baseUrl == nullptr || p->sheet == nullptr || p->chain == nullptr)
        return Err_badArgument;
    // The depth is tested before any address is resolved or opened.
    if (p->chain->depth >= CssImport_maxDepth)
        return Err_badArgument;
    Url* url = Url_resolveText(p->engine, address, p->baseUrl);
    if (url == nullptr)
        return Err_badArgument;
    // Walks outward through every sheet being parsed, so a longer loop such as A to B to A is
    // caught as well as a sheet importing itself. An embedded sheet has no address and is passed
    // over.
    for (const CssImportChain* c = p->chain; c != nullptr; c = c->outer) {
        if (c->url != nullptr && sameUrl(c->url, url)) {
            Url_destroy(url);
            return Err_badArgument;
        }
    }
    Umo_StyleSheet* imported = nullptr;
    // The imported sheet takes the origin of the importing one, so its rules rank with that
    // sheet's in the cascade.
    ErrorNumber err = Umo_StyleSheet_create(p->engine, Umo_StyleSheet_getOrigin(p->sheet), &imported);
    if (err != 0) {
        Url_destroy(url);
        return err;
    }
    // parseLinked destroys url on every path, so it is not touched after this. The sheet is added
    // only after its own imports were parsed, so those come before it in the document.
    err = parseLinked(p->engine, p->document, url, imported, p->chain);
    if (err == 0)
        err = Umo_Document_addStyleSheet(p->document, imported);
    if (err != 0)
        Umo_StyleSheet_release(imported);
    return err;
}

// An @import statement: false when it was malformed.
bool parseImport(CssParser* p)
{
    // The mode is on for just the one token after @import, where an address may stand without
    // quotes.
    p->tokenizer.importMode = 1;
    next(p, 1);
    p->tokenizer.importMode = 0;
    std::uint32_t t = tok(p);
    if (t != CssTok_string && t != CssTok_uri && t != CssTok_rawUrl) {
        skipPast(p, ';');
        return false;
    }
    // The address needs a copy of its own, because reading the media list replaces the tokenizer's
    // text. It is closed with a 0, as it is passed on without a length.
    CssText address;
    CssText_init(&address);
    std::uint32_t start = 0;
    std::uint32_t end = p->tokenizer.text.length;
    const char16_t* data = p->tokenizer.text.data;
    while (start < end && (data[start] == ' ' || data[start] == '\t' || data[start] == '\n' || data[start] == '\r' ||
                           data[start] == '\f'))
        ++start;
    while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\t' || data[end - 1] == '\n' ||
                           data[end - 1] == '\r' || data[end - 1] == '\f'))
        --end;
    if (end > start && (CssText_appendText(&address, data + start, end - start) != 0 ||
                        CssText_appendChar(&address, 0) != 0)) {
        setError(p, Err_outOfMemory);
        return false;
    }
    next(p, 0);
    MediaList media = parseMediaList(p);
    if (tok(p) != ';') {
        CssText_free(&address);
        skipPast(p, ';');
        return false;
    }
    next(p, 1);
    // An empty address or a medium that does not apply leaves the statement well-formed but loads
    // nothing.
    if (address.length > 0 && media.applies()) {
        ErrorNumber err = importSheet(p, address.data);
        // A sheet that is missing, refused or cyclic does not end the parse of the importing one;
        // only lack of memory and a stop request do.
        if (err == Err_outOfMemory || err == Err_stopped)
            setError(p, err);
    }
    CssText_free(&address);
    return true;
}

// @media: the rule sets of the block count only when the list applies.
void parseMedia(CssParser* p)
{
    next(p, 0);
    MediaList media = parseMediaList(p);
    if (tok(p) != '{') {
        skipStatement(p);
        return;
    }
    next(p, 1);
    while (!stopped(p) && tok(p) != '}' && tok(p) != CssTok_end) {
        // Set again before each rule set, because parseRuleSet puts the flag back to 1 when it
        // finishes. Set once before the loop, it would switch off only the first rule of a block
        // for another medium.
        p->ruleEnabled = media.applies() ? 1 : 0;
        if (!parseRuleSet(p))
            skipStatement(p);  // an at-rule or junk inside the block
        skipCdoCdcS(p);
    }
    p->ruleEnabled = 1;
    if (tok(p) == '}')
        next(p, 1);
}

// A declaration block whose declarations have no effect (@page, @font-face).
void parseIgnoredBlock(CssParser* p, int skipAfter)
{
    // The block is read as ordinary declarations into a rule that is then thrown away, so brackets
    // and strings inside it are respected while nothing reaches the sheet.
    Umo_Rule* scratch = nullptr;
    if (Umo_Rule_create(&scratch) != 0) {
        setError(p, Err_outOfMemory);
        return;
    }
    Umo_Rule* outer = p->rule;
    p->rule = scratch;
    parseDeclarationBlock(p);
    p->rule = outer;
    Umo_Rule_free(scratch);
    if (tok(p) == '}')
        next(p, skipAfter);
    else
        skipPast(p, '}');
}

void parsePage(CssParser* p)
{
    // The page name and the ":" part, as in "@page x:first", are read and ignored.
    next(p, 1);
    if (tok(p) == CssTok_ident)
        next(p, 0);
    if (tok(p) == ':') {
        next(p, 0);
        if (tok(p) == CssTok_ident)
            next(p, 0);
    }
    if (tok(p) == CssTok_whitespace)
        next(p, 1);
    if (tok(p) != '{') {
        skipPast(p, '}');
        return;
    }
    parseIgnoredBlock(p, 0);
}

void parseFontFace(CssParser* p)
{
    next(p, 1);
    if (tok(p) != '{') {
        skipPast(p, '}');
        return;
    }
    parseIgnoredBlock(p, 1);
}

void parseStatements(CssParser* p)
{
    // The character set is read past and not used. It is accepted only as the very first token of
    // the sheet.
    if (tok(p) == CssTok_charsetSym) {
        next(p, 1);
        if (tok(p) == CssTok_string) {
            next(p, 1);
            if (tok(p) == ';')
                next(p, 1);
            else
                skipPast(p, ';');
        } else {
            skipPast(p, ';');
        }
    }
    skipCdoCdcS(p);
    // Imports are taken only at the head of the sheet. The loop ends at the first other statement,
    // or at a malformed import, and an @import after that falls to skipStatement in the loop
    // below.
    while (tok(p) == CssTok_importSym && !stopped(p) && parseImport(p))
        skipCdoCdcS(p);
    while (!stopped(p) && tok(p) != CssTok_end) {
        // A malformed statement is skipped by its own recovery and counts as
        // parsed, so the statements after it are read as they are.
        if (!parseRuleSet(p)) {
            // parseRuleSet consumed nothing, so the token is an at-rule or junk. Each case reads
            // at least one token, which keeps the loop moving.
            switch (tok(p)) {
            case CssTok_pageSym: parsePage(p); break;
            case CssTok_mediaSym: parseMedia(p); break;
            case CssTok_fontFaceSym: parseFontFace(p); break;
            default: skipStatement(p); break;
            }
        }
        skipCdoCdcS(p);
    }
}

ErrorNumber parseStream(EngineContext* engine, Umo_Document* document, Url* url, VfsHandle* stream,
                        Umo_StyleSheet* sheet, const CssImportChain* chain)
{
    // This function destroys url on every path, while the stream stays with the caller, who closes
    // it.
    ErrorNumber err = Umo_StyleSheet_setBaseUrl(sheet, url);
    CssParser* p = nullptr;
    if (err == 0)
        err = createContext(&p);
    if (err != 0) {
        Url_destroy(url);
        return err;
    }
    // Lives on this stack frame for the length of parseStatements. An imported sheet gets its
    // importer's depth plus 1, a sheet without a chain gets 0.
    CssImportChain self{url, chain, chain != nullptr ? chain->depth + 1 : 0};
    p->engine = engine;
    p->document = document;
    p->baseUrl = url;
    p->sheet = sheet;
    p->sheetMode = 1;
    p->chain = &self;
    CssTokenizer_initStream(&p->tokenizer, engine, stream, 1, nullptr);
    p->tokenizer.beforeRefill = beforeRefill;
    p->tokenizer.refillOwner = p;
    parseStatements(p);
    err = failure(p);
    destroyContext(p);
    // Destroyed only after the parser, which borrowed it as base address and through the chain.
    Url_destroy(url);
    return err;
}

ErrorNumber parseLinked(EngineContext* engine, Umo_Document* document, Url* url, Umo_StyleSheet* sheet,
                        const CssImportChain* chain)
{
    if (url == nullptr)
        return Err_nullArgument;
    // Stays null for a document without an address; the referrer is then not set and the https
    // test does not apply.
    Url* documentUrl = nullptr;
    if (document != nullptr && Umo_Document_getUrl(document, &documentUrl) == 0 && documentUrl != nullptr)
        (void)Url_setReferrer(url, documentUrl, engine);
    // A page that is not a local file never reads files, and an https page
    // takes no sheet (linked or imported) over http.
    bool refused = !Vfs_mayOpenFromDocument(documentUrl, url) ||
                   (documentUrl != nullptr && Url_getScheme(documentUrl) == UrlScheme_https &&
                    Url_getScheme(url) != UrlScheme_https);
    Url_destroy(documentUrl);
    if (refused) {
        Url_destroy(url);
        return Err_htmlResourceRefused;
    }
    VfsHandle* stream = nullptr;
    ErrorNumber err = Vfs_openCached(url, VfsOpen_read, &stream, nullptr, engine, 2);
    if (err != 0) {
        Url_destroy(url);
        return err;
    }
    err = parseStream(engine, document, url, stream, sheet, chain);
    (void)Vfs_close(stream);
    return err;
}

}  // namespace

// ---------------------------------------------------------------- entry points

ErrorNumber Css_parseSheet(EngineContext* engine, Umo_Document* document, const Url* baseUrl, const char16_t* text,
                           std::size_t length, Umo_StyleSheet* sheet)
{
    // Selector keys need the document's name dictionary.
    if (sheet == nullptr || !Umo_Document_hasNameDict(document))
        return Err_nullArgument;
    CssParser* p = nullptr;
    ERR_TRY(createFromText(&p, engine, text, length, 1));
    CssImportChain self{nullptr, nullptr, 0};  // an embedded sheet has no address of its own
    // importSheet refuses to work without a chain, so an embedded sheet needs this entry for its
    // imports to load at all.
    p->chain = &self;
    p->document = document;
    p->baseUrl = baseUrl;
    p->sheet = sheet;
    parseStatements(p);
    ErrorNumber err = failure(p);
    destroyContext(p);
    return err;
}

ErrorNumber Css_parseLinkedSheet(EngineContext* engine, Umo_Document* document, Url* url, Umo_StyleSheet* sheet)
{
    if (sheet == nullptr || !Umo_Document_hasNameDict(document)) {
        Url_destroy(url);
        return Err_nullArgument;
    }
    return parseLinked(engine, document, url, sheet, nullptr);
}

ErrorNumber Css_parseUserSheet(EngineContext* engine, Umo_Document* document, Url* url, Umo_StyleSheet* sheet)
{
    if (sheet == nullptr || url == nullptr || !Umo_Document_hasNameDict(document)) {
        // The url is taken over even when the arguments are refused, so the caller must not
        // destroy it in any case.
        Url_destroy(url);
        return Err_nullArgument;
    }
    // The user's own sheet: no referrer, and no refusal by the page's address
    // (a file of the user's styles applies to pages from the network too).
    VfsHandle* stream = nullptr;
    ErrorNumber err = Vfs_openCached(url, VfsOpen_read, &stream, nullptr, engine, 2);
    if (err != 0) {
        Url_destroy(url);
        return err;
    }
    err = parseStream(engine, document, url, stream, sheet, nullptr);
    (void)Vfs_close(stream);
    return err;
}

ErrorNumber Css_parseSheetStream(EngineContext* engine, Umo_Document* document, Url* url, VfsHandle* stream,
                                 Umo_StyleSheet* sheet)
{
    if (sheet == nullptr || stream == nullptr || url == nullptr || !Umo_Document_hasNameDict(document)) {
        Url_destroy(url);
        return Err_nullArgument;
    }
    return parseStream(engine, document, url, stream, sheet, nullptr);
}

ErrorNumber Css_parseStyleAttribute(const char16_t* text, std::size_t length, Umo_Rule* rule)
{
    if (rule == nullptr)
        return Err_nullArgument;
    CssParser* p = nullptr;
    ERR_TRY(createFromText(&p, nullptr, text, length, 0));
    // The declarations go straight into the caller's rule with no scratch rule between, so those
    // applied before an error stay in it.
    p->rule = rule;
    parseDeclarationList(p);
    ErrorNumber err = failure(p);
    destroyContext(p);
    return err;
}

ErrorNumber Css_setPropertyText(Umo_Rule* rule, const char16_t* name, std::size_t nameLength, const char16_t* value,
                                std::size_t valueLength, int* changed)
{
    if (changed != nullptr)
        *changed = 0;
    if (rule == nullptr)
        return Err_nullArgument;
    // The name is looked up before any parser is made, so an unknown property costs no memory and
    // leaves the rule as it is.
    std::uint32_t property = Css_lookupProperty(name, name != nullptr ? nameLength : 0);
    if (property == 0)
        return Err_badArgument;
    CssParser* p = nullptr;
    ERR_TRY(createFromText(&p, nullptr, value, value != nullptr ? valueLength : 0, 0));
    p->rule = rule;
    if (tok(p) == CssTok_whitespace)
        next(p, 1);
    // Only the value list is read. An "!important" ends it and is not passed on: the importance
    // given below is 0.
    parseValueList(p);
    ErrorNumber err = failure(p);
    if (err == 0) {
        int handled = 0;
        int didChange = 0;
        err = Css_parsePropertyValue(nullptr, p->parts, static_cast<int>(p->partCount), property, 0, rule, &handled,
                                     &didChange);
        if (changed != nullptr)
            *changed = didChange;
    }
    destroyContext(p);
    return err;
}

int Css_mediaApplies(const char16_t* text, const char16_t* end)
{
    // The text is the half-open range from text to end; an empty or reversed one counts as not
    // applying.
    if (text == nullptr || end == nullptr || end <= text)
        return 0;
    CssParser* p = nullptr;
    if (createFromText(&p, nullptr, text, static_cast<std::size_t>(end - text), 1) != 0)
        return 0;
    MediaList media = parseMediaList(p);
    destroyContext(p);
    // Unlike MediaList::applies, an empty list gives 0 here. Reading stops at the first token that
    // is no name, so the media before it decide.
    return media.count > 0 && media.matched ? 1 : 0;
}

ErrorNumber Css_addRule(Umo_StyleSheet* sheet, const Umo_Rule* scratch, const CssSelectorRecord* record)
{
    // Invalid records are dropped without an error, as an unusable selector is no failure of the
    // sheet.
    if (record->invalid || record->count == 0 || record->entries[0] == 0)
        return Err_none;
    std::uint32_t last = record->entries[record->count - 1];
    if (last == CssCombinator_child || last == CssCombinator_adjacent)
        return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber err = Umo_Rule_addProperties(rule, scratch);
    // Each entry takes the pseudo flag at its own index. Combinator entries carry none, so their
    // value is 0.
    for (std::uint32_t i = 0; err == 0 && i < record->count && record->entries[i] != 0; ++i)
        err = Umo_Rule_addSelectorPart(rule, record->entries[i], record->pseudo[i], 0);
    if (err == 0) {
        // The summed weight becomes the rule's priority, for example 11 for "div.a".
        Umo_Rule_setPriority(rule, static_cast<std::int32_t>(record->specificity));
        err = Umo_StyleSheet_addRule(sheet, &rule);
    }
    Umo_Rule_free(rule);
    return err;
}
