// The navigator identity: compatibility modes, user-agent texts, the facts
// scripts read, and the per-site exception table of host-name suffixes.
#include "net/http/navigator.h"

#include <algorithm>
#include <cstring>

#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// Decides which browser identity requests and scripts see. Navigator_init reads the default mode
// and turns the configured host suffixes into a sorted table that stays on ctx->navigator until
// Navigator_final; without that state mode 3 is the answer. The user's own mode is not cached
// there but read from the settings each time it is asked for. Navigator_modeForUrl reverses the
// authority, which turns the suffix test into a prefix test against the table, and the agent and
// fact functions derive their texts from a mode.
struct NavigatorEntry {
    char16_t* text;  // a suffix, lower-cased and reversed
    std::uint32_t mode;
};

// The state behind ctx->navigator. Once built, the entries are sorted by text, and commonPrefix
// holds one element per entry, or is null while the table is empty.
struct Navigator {
    // Kept within 0 to 3, because it indexes k_userAgents directly.
    std::uint32_t defaultMode;
    NavigatorEntry* entries;
    std::uint32_t count;
    std::uint32_t capacity;
    std::uint32_t* commonPrefix;  // units entry i shares with entry i - 1
};

namespace {

// Indexed by mode 0 to 3. Mode 4 has no text here, so a mode must be tested against 4 before it
// serves as an index.
constexpr const char* k_userAgents[4] = {
    "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT) Torvex-Nimbo-Browser/1.0",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT) Torvex-Nimbo-Browser/1.0",
    "Mozilla/5.0 (Windows NT 5.1; U) Torvex-Nimbo-Browser/1.0",
    "Torvex/1.0 (Windows NT 5.1; U)",
};

// Built-in exception lists of modes 2 and 3 (none for 0 and 1).
constexpr const char16_t* k_defaultExceptions[4] = {
    nullptr,
    nullptr,
    u".legacy-portal.example",
    u".torvex.example,start.torvex.example",
};

// Each text carries its own NUL, and the literal's closing NUL after the last one forms the empty
// text that ends the list.
constexpr char16_t k_mimeTypes[] =
    u"text/plain\0application/pdf\0text/html\0multipart/related\0application/powerpoint\0"
    u"application/vnd.ms-excel\0application/msword\0application/zip\0image/gif\0image/jpeg\0"
    u"image/x-wmf\0image/png\0image/x-ms-bmp\0image/x-emf\0video/x-msvideo\0video/quicktime\0"
    u"video/mpeg\0";

std::int32_t getInt(EngineContext* ctx, const char16_t* section, const char16_t* name, std::int32_t fallback)
{
    if (ctx == nullptr || ctx->config == nullptr)
        return fallback;
    return PalConfig_getInt(ctx, ctx->config, section, name, fallback);
}

// The result is a heap text the caller frees, and so the fallback is duplicated rather than
// returned when there are no settings.
char16_t* getString(EngineContext* ctx, const char16_t* section, const char16_t* name, const char16_t* fallback)
{
    if (ctx == nullptr || ctx->config == nullptr)
        return fallback != nullptr ? UStr_dup(fallback) : nullptr;
    return PalConfig_getString(ctx, ctx->config, section, name, fallback);
}

// Stores the suffix lower-cased and reversed: ".Torvex.example" becomes "elpmaxe.xevrot.". The
// table is unsorted until buildTable has added all entries.
ErrorNumber addEntry(Navigator* nav, const char16_t* start, std::size_t length, std::uint32_t mode)
{
    if (nav->count == nav->capacity) {
        auto* grown = static_cast<NavigatorEntry*>(
            Heap_realloc(nav->entries, sizeof(NavigatorEntry) * (nav->capacity + 10)));
        if (grown == nullptr)
            return Err_outOfMemory;
        // Pointer and capacity change only after the realloc worked, so on failure freeTable still
        // finds the old block.
        nav->entries = grown;
        nav->capacity += 10;
    }
    char16_t* text = UStr_dupN(start, length);
    if (text == nullptr)
        return Err_outOfMemory;
    UStr_toLower(text);
    UStr_reverse(text);
    // The count grows only once the text exists, so freeTable never walks over an unfilled entry.
    nav->entries[nav->count++] = {text, mode};
    return Err_none;
}

// Also works on a half-built table, since count covers just the filled entries. It leaves the
// table empty but does not free nav itself.
void freeTable(Navigator* nav)
{
    for (std::uint32_t i = 0; i < nav->count; i++)
        Heap_free(nav->entries[i].text);
    Heap_free(nav->entries);
    Heap_free(nav->commonPrefix);
    nav->entries = nullptr;
    nav->commonPrefix = nullptr;
    nav->count = nav->capacity = 0;
}

ErrorNumber buildTable(EngineContext* ctx, Navigator* nav)
{
    char16_t key[] = u"compatmode.exceptions.0";
    for (std::uint32_t mode = 0; mode < 4; mode++) {
        // Index 22 is the digit that ends the key, so mode 2 reads "compatmode.exceptions.2".
        key[22] = static_cast<char16_t>(u'0' + mode);
        char16_t* list = getString(ctx, u"Navigator", key, k_defaultExceptions[mode]);
        // Modes 0 and 1 have no built-in list, so a null text is a normal answer and means no
        // exceptions for this mode.
        if (list == nullptr)
            continue;
        ErrorNumber err = Err_none;
        for (const char16_t* p = list; *p != 0 && err == 0;) {
            const char16_t* end = p;
            while (*end != 0 && *end != u',')
                end++;
            // Empty items are dropped, so "a,,b" makes two entries. An empty suffix must not enter
            // the table, because the lookup would take it as matching any authority.
            if (end > p)
                err = addEntry(nav, p, static_cast<std::size_t>(end - p), mode);
            p = *end != 0 ? end + 1 : end;
        }
        Heap_free(list);
        if (err != 0)
            return err;
    }
    // Sorting puts suffixes with a common ending next to each other. The early exits in
    // Navigator_modeForUrl depend on this order.
    std::sort(nav->entries, nav->entries + nav->count,
              [](const NavigatorEntry& a, const NavigatorEntry& b) { return UStr_compare(a.text, b.text) < 0; });
    if (nav->count == 0)
        return Err_none;
    nav->commonPrefix = static_cast<std::uint32_t*>(Heap_calloc(nav->count, sizeof(std::uint32_t)));
    if (nav->commonPrefix == nullptr)
        return Err_outOfMemory;
    // Element 0 stays 0 from the calloc. The three built-in suffixes sort as
    // "elpmaxe.latrop-ycagel.", "elpmaxe.xevrot." and "elpmaxe.xevrot.trats", which gives the
    // prefixes 0, 8 and 15.
    for (std::uint32_t i = 1; i < nav->count; i++)
        nav->commonPrefix[i] = static_cast<std::uint32_t>(UStr_commonPrefixLen(nav->entries[i - 1].text,
                                                                               nav->entries[i].text));
    return Err_none;
}

}  // namespace

ErrorNumber Navigator_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    auto* nav = static_cast<Navigator*>(Heap_calloc(1, sizeof(Navigator)));
    if (nav == nullptr)
        return Err_outOfMemory;
    std::int32_t mode = getInt(ctx, u"Navigator", u"compatmode.default", 3);
    // Mode 4 is refused as a default, since it has no fixed text; it and other values out of range
    // become 3.
    nav->defaultMode = mode >= 0 && mode < 4 ? static_cast<std::uint32_t>(mode) : 3;
    // ctx->navigator is set only after the table is complete, so a failed start frees everything
    // here and leaves nothing for Navigator_final.
    if (ErrorNumber err = buildTable(ctx, nav); err != 0) {
        freeTable(nav);
        Heap_free(nav);
        return err;
    }
    ctx->navigator = nav;
    return Err_none;
}

void Navigator_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->navigator == nullptr)
        return;
    freeTable(ctx->navigator);
    Heap_free(ctx->navigator);
    ctx->navigator = nullptr;
}

std::uint32_t Navigator_getCompatMode(EngineContext* ctx, char16_t** userAgent)
{
    std::uint32_t mode = 3;
    if (ctx != nullptr && ctx->navigator != nullptr) {
        std::uint32_t fallback = ctx->navigator->defaultMode;
        std::int32_t value = getInt(ctx, nullptr, u"NavCompatMode", static_cast<std::int32_t>(fallback));
        // Unlike the default, the user's mode may be 4. The test is made on the signed value, so a
        // negative setting also falls back.
        mode = value >= 0 && value <= 4 ? static_cast<std::uint32_t>(value) : fallback;
    }
    if (userAgent != nullptr)
        *userAgent = Navigator_userAgent(ctx);
    return mode;
}

char16_t* Navigator_userAgentForMode(EngineContext* ctx, std::uint32_t mode)
{
    if (mode >= 4)
        return getString(ctx, nullptr, u"UserAgent", nullptr);
    return UStr_dupNarrow(k_userAgents[mode]);
}

char16_t* Navigator_userAgent(EngineContext* ctx)
{
    char16_t* text = getString(ctx, nullptr, u"UserAgent", nullptr);
    if (text != nullptr)
        return text;
    // The text comes from the default mode, not from "NavCompatMode"; Navigator_setMode writes
    // both settings to keep them in step.
    std::uint32_t mode = ctx != nullptr && ctx->navigator != nullptr ? ctx->navigator->defaultMode : 3;
    text = UStr_dupNarrow(k_userAgents[mode]);
    if (text != nullptr && ctx != nullptr && ctx->config != nullptr)
        PalConfig_setString(ctx, ctx->config, nullptr, u"UserAgent", text);
    return text;
}

void Navigator_setMode(EngineContext* ctx, std::uint32_t mode, const char16_t* custom)
{
    if (ctx == nullptr || ctx->config == nullptr)
        return;
    if (mode > 4)
        mode = ctx->navigator != nullptr ? ctx->navigator->defaultMode : 3;
    PalConfig_setInt(ctx, ctx->config, nullptr, u"NavCompatMode", static_cast<std::int32_t>(mode));
    // Mode 4 has to leave before the k_userAgents lookup below, which has only four texts.
    if (mode == 4) {
        PalConfig_setString(ctx, ctx->config, nullptr, u"UserAgent", custom);
        return;
    }
    char16_t* text = UStr_dupNarrow(k_userAgents[mode]);
    if (text != nullptr)
        PalConfig_setString(ctx, ctx->config, nullptr, u"UserAgent", text);
    Heap_free(text);
}

std::uint32_t Navigator_modeForUrl(EngineContext* ctx, const Url* url)
{
    if (ctx == nullptr || ctx->navigator == nullptr)
        return 3;
    Navigator* nav = ctx->navigator;
    std::uint32_t mode = Navigator_getCompatMode(ctx, nullptr);
    // Exceptions apply only while the user's mode equals the default, so a mode chosen on purpose
    // wins over the table.
    if (nav->count == 0 || mode != nav->defaultMode || url == nullptr || url->authority == nullptr ||
        url->authority[0] == 0)
        return mode;
    char16_t* authority = UStr_dup(url->authority);
    if (authority == nullptr)
        return mode;
    UStr_toLower(authority);
    UStr_reverse(authority);
    std::uint32_t answer = mode;
    std::size_t matched = 0;
    for (std::uint32_t i = 0; i < nav->count; i++) {
        std::uint32_t prefix = nav->commonPrefix[i];
        // An entry that agrees with the one before beyond the matched units
        // fails where that one failed; one that departs earlier sorts after
        // the authority, and so do all that follow.
        if (i > 0 && prefix > matched)
            continue;
        if (i > 0 && prefix < matched)
            break;
        const char16_t* entry = nav->entries[i].text;
        while (entry[matched] != 0 && authority[matched] == entry[matched])
            matched++;
        if (entry[matched] == 0) {
            answer = nav->entries[i].mode;
            break;
        }
        // The authority sorts before this entry and therefore before all later ones, so none of
        // them can match.
        if (authority[matched] < entry[matched])
            break;
    }
    Heap_free(authority);
    return answer;
}

char16_t* Navigator_userAgentForUrl(EngineContext* ctx, const Url* url)
{
    return Navigator_userAgentForMode(ctx, Navigator_modeForUrl(ctx, url));
}

// Cuts the agent text at its first slash: "Mozilla" for modes 0 to 2, "Torvex" for mode 3. A
// custom text that is unset or has no slash gives "Mozilla".
char16_t* Navigator_appCodeName(EngineContext* ctx, std::uint32_t mode)
{
    char16_t* agent = Navigator_userAgentForMode(ctx, mode);
    if (agent != nullptr) {
        for (char16_t* p = agent; *p != 0; p++) {
            if (*p == u'/') {
                *p = 0;
                return agent;
            }
        }
        Heap_free(agent);
    }
    return UStr_dup(u"Mozilla");
}

char16_t* Navigator_appName(EngineContext*, std::uint32_t mode)
{
    if (mode == 2)
        return UStr_dup(u"Netscape");
    if (mode == 3)
        return UStr_dup(u"Torvex Nimbo Browser");
    return UStr_dup(u"Microsoft Internet Explorer");
}

char16_t* Navigator_appVersion(EngineContext* ctx, std::uint32_t mode)
{
    char16_t* agent = Navigator_userAgentForMode(ctx, mode);
    char16_t* result = nullptr;
    if (agent != nullptr) {
        char16_t* slash = agent;
        while (*slash != 0 && *slash != u'/')
            slash++;
        if (*slash == u'/') {
            char16_t* close = slash + 1;
            while (*close != 0 && *close != u')')
                close++;
            if (*close == u')')
                result = UStr_dupN(slash + 1, static_cast<std::size_t>(close - slash));
        }
        Heap_free(agent);
    }
    return result != nullptr ? result : UStr_dup(u"Unknown");
}

const char16_t* Navigator_mimeTypes(EngineContext*)
{
    return k_mimeTypes;
}
