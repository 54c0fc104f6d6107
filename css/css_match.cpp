// Selector matching against document trees. A rule's compound keys are split
// back into their tag, class and id names once per matcher, so an element is
// tested with a few comparisons instead of building every key it could have.
#include "css/css_match.h"

#include <cstring>

#include "css/css_parser.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/document/style_matcher.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"

// The names of one compound key: tag 0 is any element.
struct CssKeyParts {
    std::uint8_t state;  // 0 not split yet, 1 split, 2 can match no element
    std::uint8_t classCount;
    std::uint16_t tag;
    std::uint16_t id;
    std::uint16_t classes[CssSelector_maxClasses];
};

namespace {

enum : std::uint8_t { kUnknown = 0, kSplit = 1, kNever = 2 };

constexpr int kMaxParts = 16;
constexpr std::uint32_t kStates =
    CssPseudo_link | CssPseudo_visited | CssPseudo_hover | CssPseudo_active | CssPseudo_focus | CssPseudo_lang;

Umo_GroupNode* group(Umo_Node* node)
{
    return node != nullptr && Umo_Node_isGroup(node) ? reinterpret_cast<Umo_GroupNode*>(node) : nullptr;
}

// Splits "div.a.b#x" into the ids of "div", ".a", ".b" and "#x".
void splitKey(const NameDict* names, std::uint32_t keyId, CssKeyParts* parts, ErrorNumber* error)
{
    std::memset(parts, 0, sizeof *parts);
    char16_t* text = NameDict_nameOf(names, static_cast<std::uint16_t>(keyId));
    if (text == nullptr) {
        *error = Err_outOfMemory;
        return;
    }
    parts->state = kSplit;
    std::size_t length = std::char_traits<char16_t>::length(text);
    if (length == 1 && text[0] == '*') {
        Heap_free(text);
        return;
    }
    std::size_t start = 0;
    while (start < length && parts->state == kSplit) {
        std::size_t end = start + 1;
        while (end < length && text[end] != '.' && text[end] != '#')
            ++end;
        std::uint16_t id = NameDict_lookupN(names, text + start, end - start);
        if (id == 0) {
            parts->state = kNever;  // no element can carry a name the dictionary lacks
        } else if (text[start] == '.') {
            if (parts->classCount < CssSelector_maxClasses)
                parts->classes[parts->classCount++] = id;
        } else if (text[start] == '#') {
            parts->id = id;
        } else {
            parts->tag = id;
        }
        start = end;
    }
    Heap_free(text);
}

const CssKeyParts* keyParts(CssMatcher* m, std::uint32_t keyId)
{
    if (keyId == 0 || keyId >= m->keyCount)
        return nullptr;
    CssKeyParts* parts = &m->keys[keyId];
    if (parts->state == kUnknown)
        splitKey(m->names, keyId, parts, &m->error);
    return parts->state == kSplit ? parts : nullptr;
}

bool hasClass(const std::uint32_t* styleIds, std::uint32_t id)
{
    if (styleIds == nullptr)
        return false;
    for (const std::uint32_t* s = styleIds; *s != 0 && *s <= id; ++s)
        if (*s == id)
            return true;
    return false;
}

// Whether a selector part's key stands for a style id: importers give a rule
// an id part whose key is a style id of their own numbering and the groups
// it styles that id in their style-id lists. A key beyond the dictionary
// names nothing, so it selects every group carrying it; a key the
// dictionary knows keeps the meaning of its name (a tag, a class, an id or a
// compound of them), which the importers that take their style ids from the
// dictionary rely on.
bool isStyleId(CssMatcher* m, std::uint32_t key)
{
    return key != 0 && key != CssCombinator_child && key != CssCombinator_adjacent && key >= m->keyCount;
}

bool isFirstChild(Umo_Node* node)
{
    Umo_GroupNode* parent = group(node->parent);
    if (parent == nullptr)
        return false;
    for (Umo_Node* c = parent->firstChild; c != nullptr; c = c->next)
        if (Umo_Node_isGroup(c))
            return c == node;
    return false;
}

std::uint32_t states(CssMatcher* m, Umo_Node* node)
{
    if (m->state != nullptr)
        return m->state(m->stateData, node) & kStates;
    Umo_GroupNode* g = group(node);
    return g->extras != nullptr && g->extras->linkUrl != nullptr ? std::uint32_t{CssPseudo_link} : 0u;
}

bool compoundMatches(CssMatcher* m, Umo_Node* node, std::uint32_t key, std::uint32_t pseudo)
{
    Umo_GroupNode* g = group(node);
    if (g == nullptr)
        return false;
    const CssKeyParts* parts = keyParts(m, key);
    if (!isStyleId(m, key) || !hasClass(g->styleIds, key)) {
        if (parts == nullptr)
            return false;
        if (parts->tag != 0 && parts->tag != g->tag &&
            !(parts->tag == m->bodyTag && g->tag == m->sectionTag && m->sectionTag != 0))
            return false;
        if (parts->id != 0 && (g->extras == nullptr || g->extras->idKey != parts->id))
            return false;
        for (int i = 0; i < parts->classCount; ++i)
            if (!hasClass(g->styleIds, parts->classes[i]))
                return false;
    }
    if ((pseudo & CssPseudo_firstChild) && !isFirstChild(node))
        return false;
    std::uint32_t wanted = pseudo & kStates;
    return wanted == 0 || (states(m, node) & wanted) == wanted;
}

Umo_Node* previousElement(Umo_Node* node)
{
    Umo_GroupNode* parent = group(node->parent);
    if (parent == nullptr)
        return nullptr;
    Umo_Node* last = nullptr;
    for (Umo_Node* c = parent->firstChild; c != nullptr && c != node; c = c->next)
        if (Umo_Node_isGroup(c))
            last = c;
    return last;
}

// The previous sibling element of the element under way, found once per
// cascade of it: rules of "h3 + *" meet every element, and each search walks
// the siblings before it.
Umo_Node* previousOfCurrent(CssMatcher* m)
{
    if (m->previousKnown == 0) {
        m->previous = previousElement(m->current);
        m->previousKnown = 1;
    }
    return m->previous;
}

struct Selector {
    std::uint32_t kinds[kMaxParts];
    std::uint32_t values[kMaxParts];
    int count;
};

// Whether the html element, the body's parent, matches a compound when node
// is the root section standing for the body: the page's own html element (the
// section's child) when it wrote one, else a compound naming html alone. The
// html element is the root: nothing stands above it.
bool htmlAboveMatches(CssMatcher* m, Umo_Node* node, std::uint32_t key, std::uint32_t pseudo)
{
    Umo_GroupNode* section = group(node);
    if (section == nullptr || m->sectionTag == 0 || m->htmlTag == 0 || section->tag != m->sectionTag)
        return false;
    for (Umo_Node* c = section->firstChild; c != nullptr; c = c->next)
        if (group(c) != nullptr && group(c)->tag == m->htmlTag)
            return compoundMatches(m, c, key, pseudo);
    const CssKeyParts* parts = keyParts(m, key);
    return parts != nullptr && (parts->tag == 0 || parts->tag == m->htmlTag) && parts->id == 0 &&
           parts->classCount == 0 && pseudo == 0;
}

// Whether node matches the compound at index and everything left of it.
bool matchFrom(CssMatcher* m, const Selector& s, int index, Umo_Node* node)
{
    if (!compoundMatches(m, node, s.kinds[index], s.values[index] & ~CssPseudo_elements))
        return false;
    if (index == 0)
        return true;
    std::uint32_t link = s.kinds[index - 1];
    if (link == CssCombinator_adjacent || link == CssCombinator_child) {
        if (index < 2)
            return false;
        Umo_Node* other = link != CssCombinator_adjacent ? node->parent
                          : node == m->current                 ? previousOfCurrent(m)
                                                                : previousElement(node);
        if (group(other) != nullptr && matchFrom(m, s, index - 2, other))
            return true;
        return link == CssCombinator_child && index == 2 &&
               htmlAboveMatches(m, node, s.kinds[0], s.values[0] & ~CssPseudo_elements);
    }
    for (Umo_Node* a = node; group(a) != nullptr; a = a->parent) {
        if (a != node && matchFrom(m, s, index - 1, a))
            return true;
        if (index == 1 && htmlAboveMatches(m, a, s.kinds[0], s.values[0] & ~CssPseudo_elements))
            return true;
    }
    return false;
}

// ---- The ancestor filter ----

// Two bit numbers per name, from the top bits of one multiplicative hash.
std::uint32_t nameHash(std::uint32_t name)
{
    return name * 0x9E3779B1u;
}

void filterAdd(CssMatcher* m, std::uint32_t name)
{
    std::uint32_t h = nameHash(name);
    std::uint32_t a = (h >> 23) & m->filterMask, b = (h >> 14) & m->filterMask;
    m->filterBits[a >> 6] |= std::uint64_t{1} << (a & 63);
    m->filterBits[b >> 6] |= std::uint64_t{1} << (b & 63);
}

void filterAddNames(CssMatcher* m, const Umo_GroupNode* g)
{
    if (g->tag != 0)
        filterAdd(m, g->tag);
    if (g->extras != nullptr && g->extras->idKey != 0)
        filterAdd(m, g->extras->idKey);
    for (const std::uint32_t* s = g->styleIds; s != nullptr && *s != 0; ++s)
        filterAdd(m, *s);
}

// A hash of the names an element itself carries: they choose which rules the
// cascade asks about it, and in which order.
std::uint64_t ownNames(const Umo_GroupNode* g)
{
    std::uint64_t h = 0xCBF29CE484222325u;
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3u; };
    mix(g->tag);
    mix(g->extras != nullptr ? g->extras->idKey : 0);
    for (const std::uint32_t* s = g->styleIds; s != nullptr && *s != 0; ++s)
        mix(*s);
    return h;
}

// The root section's html element is looked for among its first children
// only: past them the filter gives up for the element (every name passes).
constexpr int kSectionChildrenLooked = 8;

// Fills the filter with the names of element's ancestors. The root section
// answers to "body" and has the html element above it: the page's own (its
// child) or, when it wrote none, one that answers to "html" alone.
void filterBuild(CssMatcher* m, Umo_Node* element)
{
    std::memset(m->filterBits, 0, sizeof m->filterBits);
    for (Umo_Node* a = element; group(a) != nullptr; a = a->parent) {
        const Umo_GroupNode* g = group(a);
        if (a != element)
            filterAddNames(m, g);
        if (m->sectionTag == 0 || g->tag != m->sectionTag)
            continue;
        if (m->bodyTag != 0)
            filterAdd(m, m->bodyTag);
        if (m->htmlTag != 0)
            filterAdd(m, m->htmlTag);
        int looked = 0;
        Umo_Node* c = g->firstChild;
        for (; c != nullptr && looked < kSectionChildrenLooked; c = c->next, ++looked) {
            if (group(c) != nullptr && group(c)->tag == m->htmlTag) {
                filterAddNames(m, group(c));
                break;
            }
        }
        if (c != nullptr && looked == kSectionChildrenLooked) {
            std::memset(m->filterBits, 0xFF, sizeof m->filterBits);
            return;
        }
    }
}

// Starts what one cascade of element learns of it, unless under way. One
// cascade of an element asks about its rules in one order: the first rule
// that started it, asked again, starts another cascade.
void elementState(CssMatcher* m, const Umo_Rule* rule, Umo_Node* element)
{
    std::uint64_t own = ownNames(group(element));
    if (m->filterElement != element || m->filterOwnNames != own || m->filterFirstRule == rule) {
        m->filterElement = element;
        m->filterFirstRule = rule;
        m->filterOwnNames = own;
        m->filterMade = 0;
        m->previousKnown = 0;
    }
    m->current = element;
}

void needName(const CssMatcher* m, std::uint64_t* need, std::uint32_t name)
{
    std::uint32_t h = nameHash(name);
    std::uint32_t x = (h >> 23) & m->filterMask, y = (h >> 14) & m->filterMask;
    need[x >> 6] |= std::uint64_t{1} << (x & 63);
    need[y >> 6] |= std::uint64_t{1} << (y & 63);
}

}  // namespace

static_assert(CssAncestorFilter_words <= 8, "CssRuleFacts::needWords has a bit per filter word");

struct CssRuleFacts {
    const Umo_Rule* rule;      // null: a free slot
    std::uint32_t subjectPseudo;  // the subject's pseudo-element flags
    std::uint8_t usable;       // 0: the rule selects nothing (no parts, too many, a name no element has)
    std::uint8_t ancestors;    // 1: need holds the bits of ancestor compounds
    std::uint8_t adjacentSubject;  // 1: "+" stands before the subject
    std::uint8_t needWords;    // bit w set: need[w] is not 0 (the words a test reads)
    std::uint64_t need[CssAncestorFilter_words];
};

namespace {

// The facts of rule. A compound followed by a descendant or child combinator
// is an ancestor of the subject (one followed by "+" is a sibling of the
// compound after it, and its own ancestors are that one's): every name it
// has must be among the ancestors' names.
void learnRule(CssMatcher* m, const Umo_Rule* rule, CssRuleFacts* f)
{
    std::memset(f, 0, sizeof *f);
    f->rule = rule;
    Selector s;
    s.count = 0;
    for (const Umo_SelectorPart* part = rule->firstPart; part != nullptr; part = part->next) {
        if (s.count == kMaxParts)
            return;
        s.kinds[s.count] = part->kind;
        s.values[s.count] = part->value;
        ++s.count;
    }
    if (s.count == 0)
        return;
    f->subjectPseudo = s.values[s.count - 1] & CssPseudo_elements;
    // A compound naming what the dictionary lacks matches no element, so
    // neither does the rule ("table#index" of a page without that id).
    for (int i = 0; i < s.count; ++i) {
        std::uint32_t key = s.kinds[i];
        if (key != CssCombinator_child && key != CssCombinator_adjacent && !isStyleId(m, key) && key != 0 &&
            keyParts(m, key) == nullptr && m->keys[key].state == kNever)
            return;
    }
    f->usable = 1;
    f->adjacentSubject = s.count >= 3 && s.kinds[s.count - 2] == CssCombinator_adjacent ? 1 : 0;
    for (int i = 0; i + 1 < s.count; ++i) {
        std::uint32_t key = s.kinds[i];
        if (key == CssCombinator_child || key == CssCombinator_adjacent || s.kinds[i + 1] == CssCombinator_adjacent)
            continue;
        f->ancestors = 1;
        if (isStyleId(m, key)) {
            needName(m, f->need, key);
            continue;
        }
        const CssKeyParts* parts = keyParts(m, key);
        if (parts == nullptr)
            continue;  // the walk decides
        if (parts->tag != 0)
            needName(m, f->need, parts->tag);
        if (parts->id != 0)
            needName(m, f->need, parts->id);
        for (int c = 0; c < parts->classCount; ++c)
            needName(m, f->need, parts->classes[c]);
    }
    for (int w = 0; w < CssAncestorFilter_words; ++w)
        if (f->need[w] != 0)
            f->needWords = static_cast<std::uint8_t>(f->needWords | (1u << w));
}

std::uint32_t ruleSlot(const Umo_Rule* rule, std::uint32_t capacity)
{
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(rule));
    return static_cast<std::uint32_t>((bits * 0x9E3779B97F4A7C15u) >> 32) & (capacity - 1);
}

// The kept facts of rule, learnt when new; null when the table could not
// grow (the caller learns them for the one call).
const CssRuleFacts* factsOf(CssMatcher* m, const Umo_Rule* rule)
{
    if (m->factsCapacity != 0) {
        for (std::uint32_t i = ruleSlot(rule, m->factsCapacity);; i = (i + 1) & (m->factsCapacity - 1)) {
            if (m->facts[i].rule == rule)
                return &m->facts[i];
            if (m->facts[i].rule == nullptr)
                break;
        }
    }
    if ((m->factsCount + 1) * 2 > m->factsCapacity) {
        std::uint32_t capacity = m->factsCapacity == 0 ? 64 : m->factsCapacity * 2;
        if (capacity > (1u << 24))
            return nullptr;
        auto* table = static_cast<CssRuleFacts*>(Heap_calloc(capacity, sizeof(CssRuleFacts)));
        if (table == nullptr)
            return nullptr;
        for (std::uint32_t j = 0; j < m->factsCapacity; ++j) {
            if (m->facts[j].rule == nullptr)
                continue;
            std::uint32_t i = ruleSlot(m->facts[j].rule, capacity);
            while (table[i].rule != nullptr)
                i = (i + 1) & (capacity - 1);
            table[i] = m->facts[j];
        }
        Heap_free(m->facts);
        m->facts = table;
        m->factsCapacity = capacity;
    }
    std::uint32_t i = ruleSlot(rule, m->factsCapacity);
    while (m->facts[i].rule != nullptr)
        i = (i + 1) & (m->factsCapacity - 1);
    learnRule(m, rule, &m->facts[i]);
    ++m->factsCount;
    return &m->facts[i];
}

}  // namespace

ErrorNumber CssMatcher_init(CssMatcher* matcher, Umo_Document* document)
{
    std::memset(matcher, 0, sizeof *matcher);
    NameDict* names = Umo_Document_getNameDict(document);
    if (names == nullptr)
        return Err_nullArgument;
    // Keys added after this point (none during a pass) are never matched.
    std::uint32_t count = names->keywordCount + names->addedCount + 1;
    matcher->keys = static_cast<CssKeyParts*>(Heap_alloc(count * sizeof(CssKeyParts)));
    if (matcher->keys == nullptr)
        return Err_outOfMemory;
    std::memset(matcher->keys, 0, count * sizeof(CssKeyParts));
    matcher->keyCount = count;
    matcher->names = names;
    matcher->bodyTag = NameDict_lookup(names, u"body");
    matcher->sectionTag = NameDict_lookup(names, u"nimbosection");
    matcher->htmlTag = NameDict_lookup(names, u"html");
    matcher->filterMask = CssAncestorFilter_words * 64 - 1;
    return Err_none;
}

void CssMatcher_final(CssMatcher* matcher)
{
    if (matcher == nullptr)
        return;
    Heap_free(matcher->keys);
    matcher->keys = nullptr;
    Heap_free(matcher->facts);
    matcher->facts = nullptr;
    matcher->factsCapacity = matcher->factsCount = 0;
    matcher->keyCount = 0;
}

namespace {

// Whether rule selects element. fresh: the caller started the element's
// cascade already (elementState is not asked).
bool matchOne(CssMatcher* matcher, const Umo_Rule* rule, Umo_Node* element, std::uint32_t pseudoElement, bool fresh)
{
    CssRuleFacts learnt;
    const CssRuleFacts* f = factsOf(matcher, rule);
    if (f == nullptr) {
        learnRule(matcher, rule, &learnt);
        f = &learnt;
    }
    if (f->usable == 0 || f->subjectPseudo != (pseudoElement & CssPseudo_elements) ||
        (pseudoElement & ~CssPseudo_elements) != 0)
        return false;
    bool filtered = f->ancestors != 0 && matcher->noFilter == 0;
    if (!fresh) {
        matcher->current = nullptr;
        if (f->adjacentSubject != 0 || filtered)
            elementState(matcher, rule, element);
    }
    if (filtered) {
        if (matcher->filterMade == 0) {
            filterBuild(matcher, element);
            matcher->filterMade = 1;
        }
        // Most candidates end here: only the words holding the rule's bits
        // are read.
        for (unsigned words = f->needWords; words != 0; words &= words - 1) {
            int w = __builtin_ctz(words);
            if ((f->need[w] & ~matcher->filterBits[w]) != 0)
                return false;
        }
    }
    // Only the parts read are written: every candidate rule of every element
    // that passes the filter comes here, and clearing the whole record cost
    // more than the copy.
    Selector s;
    s.count = 0;
    for (const Umo_SelectorPart* part = rule->firstPart; part != nullptr && s.count < kMaxParts; part = part->next) {
        s.kinds[s.count] = part->kind;
        s.values[s.count] = part->value;
        ++s.count;
    }
    return matchFrom(matcher, s, s.count - 1, element);
}

}  // namespace

int CssMatcher_matches(CssMatcher* matcher, const Umo_Rule* rule, Umo_Node* element, std::uint32_t pseudoElement)
{
    if (matcher->keys == nullptr || rule == nullptr || group(element) == nullptr)
        return 0;
    return matchOne(matcher, rule, element, pseudoElement, false) ? 1 : 0;
}

void CssMatcher_matchList(CssMatcher* matcher, const Umo_Rule* const* rules, std::uint32_t count, Umo_Node* element,
                          std::uint8_t* selected)
{
    if (matcher->keys == nullptr || group(element) == nullptr) {
        std::memset(selected, 0, count);
        return;
    }
    // A new cascade of the element: nothing learnt of it before holds.
    matcher->filterElement = element;
    matcher->filterMade = 0;
    matcher->previousKnown = 0;
    matcher->current = element;
    for (std::uint32_t i = 0; i < count; ++i)
        selected[i] = rules[i] != nullptr && matchOne(matcher, rules[i], element, 0, true) ? 1 : 0;
    // A later single call starts afresh.
    matcher->filterElement = nullptr;
    matcher->current = nullptr;
}

// ---- The layout cascade's matcher ----

namespace {

ErrorNumber layoutBegin(Umo_Document* document, void** pass)
{
    *pass = nullptr;
    auto* m = static_cast<CssMatcher*>(Heap_calloc(1, sizeof(CssMatcher)));
    if (m == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = CssMatcher_init(m, document);
    if (e != Err_none) {
        Heap_free(m);
        return e;
    }
    *pass = m;
    return Err_none;
}

int layoutMatches(void* pass, const Umo_Rule* rule, Umo_Node* element)
{
    return CssMatcher_matches(static_cast<CssMatcher*>(pass), rule, element, 0);
}

void layoutMatchList(void* pass, const Umo_Rule* const* rules, std::uint32_t count, Umo_Node* element,
                     std::uint8_t* selected)
{
    CssMatcher_matchList(static_cast<CssMatcher*>(pass), rules, count, element, selected);
}

void layoutEnd(void* pass)
{
    auto* m = static_cast<CssMatcher*>(pass);
    if (m == nullptr)
        return;
    CssMatcher_final(m);
    Heap_free(m);
}

// The key of a rule's subject compound: its id name, else its first class
// name, else its tag name, as far as the dictionary knows them. A key beyond
// the dictionary is a style id, carried as it is (complete only when no name
// can ever take its number).
std::uint32_t layoutRuleKey(void* pass, const Umo_Rule* rule, int* complete)
{
    *complete = 1;
    auto* m = static_cast<CssMatcher*>(pass);
    const Umo_SelectorPart* subject = rule != nullptr ? rule->firstPart : nullptr;
    while (subject != nullptr && subject->next != nullptr)
        subject = subject->next;
    if (m == nullptr || subject == nullptr || subject->kind == CssCombinator_child ||
        subject->kind == CssCombinator_adjacent || subject->kind == 0)
        return 0;
    if (subject->kind > 0xFFFF)
        return subject->kind;
    if (subject->kind >= m->keyCount) {
        *complete = 0;
        return subject->kind;
    }
    char16_t* text = NameDict_nameOf(m->names, static_cast<std::uint16_t>(subject->kind));
    if (text == nullptr) {
        *complete = 0;
        return 0;
    }
    std::size_t length = std::char_traits<char16_t>::length(text);
    std::uint32_t id = 0, cls = 0, tag = 0;
    std::size_t start = 0;
    while (start < length) {
        std::size_t end = start + 1;
        while (end < length && text[end] != '.' && text[end] != '#')
            ++end;
        bool universal = end - start == 1 && text[start] == '*';
        std::uint16_t key = universal ? 0 : NameDict_lookupN(m->names, text + start, end - start);
        if (!universal && key == 0)
            *complete = 0;
        else if (text[start] == '#')
            id = id != 0 ? id : key;
        else if (text[start] == '.')
            cls = cls != 0 ? cls : key;
        else
            tag = key;
        start = end;
    }
    Heap_free(text);
    return id != 0 ? id : cls != 0 ? cls : tag;
}

// Whether the rule's test of an element reads more of it or of its
// ancestors than their names: a place among siblings (":first-child"), a
// sibling before ("+" anywhere in the selector), link and interaction
// states (":link", ":hover" and the others, and ":lang").
int layoutSiblingSensitive(const Umo_Rule* rule)
{
    for (const Umo_SelectorPart* part = rule != nullptr ? rule->firstPart : nullptr; part != nullptr;
         part = part->next) {
        if (part->kind == CssCombinator_adjacent)
            return 1;
        if (part->kind != CssCombinator_child && (part->value & (CssPseudo_firstChild | kStates)) != 0)
            return 1;
    }
    return 0;
}

constexpr LayoutStyleMatcher k_layoutMatcher = {layoutBegin,     layoutMatches,  layoutEnd,
                                                layoutRuleKey,   layoutMatchList, layoutSiblingSensitive};

}  // namespace

ErrorNumber Css_registerMatcher(EngineContext* ctx)
{
    __atomic_store_n(&ctx->styleMatcher, &k_layoutMatcher, __ATOMIC_RELEASE);
    return Err_none;
}
