// Freshness and revalidation of cache entries: whether a cached entry is
// used as it is, revalidated with a conditional request or fetched again;
// the facts of an answer (dates, age, lifetime, validators, no-cache) and of
// its source (size, types, certificate) (CacheEntry_checkFresh,
// CacheEntry_setValidators, CacheEntry_openSource, CacheEntry_finishOpen,
// HttpFreshness).
#include <climits>
#include <cstring>

#include "net/http/cache.h"
#include "net/http/http_client.h"
#include "net/http/http_scheme.h"
#include "platform/heap.h"
#include "runtime/date.h"
#include "runtime/str.h"
#include "runtime/ustr.h"

namespace {

// Works out how long a cached answer may be served without asking its source, and reopens the
// source conditionally when that time is over. CacheEntry_checkFresh judges a stored entry from
// the ages and lifetime that readFacts left in it. For a stale one, CacheEntry_setValidators links
// it to a new entry, CacheEntry_openSource sends the validators, and CacheEntry_finishOpen either
// refreshes the older entry or lets the new one replace it. Times are seconds, and -1 marks an
// absent one. The manager's lock covers changes to the link and to the older entry, but not the
// questions put to the source.
constexpr std::int64_t k_largest = INT32_MAX;
// Lifetime of an answer without dates to go by (seconds).
constexpr std::int64_t k_defaultLifetime = 15 * 60;

const char* skipBlanks(const char* p)
{
    // The terminating zero is not a blank, so the loop also ends on an empty or all-blank text.
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// First place of word in text, letters compared without case; null when absent.
const char* findNoCase(const char* text, const char* word)
{
    std::size_t n = std::strlen(word);
    // A plain substring search without token boundaries: "no-cache" is also found when a field
    // list follows it. An empty text gives null.
    for (const char* p = text; *p != 0; p++)
        if (Str_compareNoCaseN(p, word, n) == 0)
            return p;
    return nullptr;
}

// An HTTP date as seconds since 1970; -1 when it is not one.
std::int64_t readDate(const char* text)
{
    text = skipBlanks(text);
    DateTime time{};
    std::int64_t seconds = 0;
    // Parsing and conversion must both succeed. Callers cannot tell an absent date from an
    // unreadable one by the result, so they test the header for null first where that matters.
    if (HttpDate_parse(text, std::strlen(text), &time, nullptr) != 0 || DateUtil_toTime(&time, &seconds) != 0)
        return -1;
    return seconds;
}

// Leading decimal digits (after blanks), capped at the largest 32-bit signed
// value; -1 without digits.
std::int64_t readSeconds(const char* p)
{
    p = skipBlanks(p);
    if (*p < '0' || *p > '9')
        return -1;
    // Reading stops at the first other character, so "60, public" gives 60. A value such as
    // 99999999999 gives 2147483647; the 64-bit type leaves room for one more digit after the cap
    // is passed.
    std::int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > k_largest)
            v = k_largest + 1;  // stays above the cap while more digits follow
    }
    return v > k_largest ? k_largest : v;
}

// Brings the facts taken from a source back to "unknown" and frees the texts the entry owns. It
// runs before each reading and again when one fails, so an entry never keeps half of its facts.
// The URL, status, response time, age and lifetime are not touched.
void dropFacts(CacheEntry* e)
{
    e->declaredSize = 0;
    Heap_free(e->mimeType);
    Heap_free(e->charset);
    Heap_free(e->fileName);
    Heap_free(e->entityTag);
    e->mimeType = e->charset = e->fileName = nullptr;
    e->entityTag = nullptr;
    e->date = e->lastModified = -1;
    e->lastModifiedWord = 0xFFFFFFFFu;
    e->noCache = 0;
    if (e->certSummary != nullptr) {
        for (const char16_t* text : e->certSummary->detail)
            Heap_free(const_cast<char16_t*>(text));
        Heap_free(e->certSummary);
        e->certSummary = nullptr;
    }
    e->certStatus = 0;
}

// A control answer that the source may lack: 769 and 771 leave *missing set.
ErrorNumber ask(VfsHandle* source, std::uint32_t code, VfsAnswer* answer, bool* missing)
{
    *missing = false;
    ErrorNumber err = Vfs_control(source, code, answer);
    if (err == Err_vfsNoOperation || err == Err_vfsBadControl) {
        *missing = true;
        return Err_none;
    }
    return err;
}

ErrorNumber copyText(const char16_t* text, char16_t** out)
{
    // A null text is no error and leaves *out as it was, so the caller must have set it to null
    // before.
    if (text == nullptr)
        return Err_none;
    *out = UStr_dup(text);
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

// The value of a response header as a new text (null when absent or when the
// source has no headers).
ErrorNumber header(VfsHandle* source, const char* name, char** out)
{
    *out = nullptr;
    const char* value = nullptr;
    ErrorNumber err = Vfs_getHeader(source, name, &value);
    if (err == Err_vfsNoOperation)
        return Err_none;
    // An absent header comes through here as success with *out still null.
    if (err != 0 || value == nullptr)
        return err;
    *out = Str_dup(value);
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

// Answers whose freshness may be guessed from their dates (RFC 2616 13.4);
// any other answer is fresh only for as long as it says.
bool mayGuessLifetime(std::uint32_t status)
{
    // Status 0 is what readFacts stores for a source without an HTTP status, so such sources take
    // part in the guess too.
    return status == 0 || status == 200 || status == 203 || status == 300 || status == 301 || status == 410;
}

// HttpFreshness with the entry a not-modified answer revalidates (its
// Last-Modified and status stand where the short answer has none), or null.
ErrorNumber readFacts(EngineContext* ctx, CacheEntry* e, VfsHandle* source, const CacheEntry* base)
{
    dropFacts(e);
    auto fail = [&](ErrorNumber err) {
        dropFacts(e);
        return err;
    };
    // One answer record serves all the questions below, so missing has to be tested before a
    // member is read.
    VfsAnswer answer{};
    bool missing = false;
    if (ErrorNumber err = ask(source, VfsControl_size, &answer, &missing); err != 0)
        return fail(err);
    // A size left at 0 means unknown. CacheEntry_checkFresh never calls such an entry fresh by its
    // age; CacheEntry_endSource later sets the size to the bytes actually held.
    if (!missing && answer.size != nullptr)
        e->declaredSize = *answer.size;
    struct {
        std::uint32_t code;
        char16_t** field;
    } texts[] = {{VfsControl_mimeType, &e->mimeType}, {VfsControl_charset, &e->charset},
                 {VfsControl_fileName, &e->fileName}};
    for (auto& t : texts) {
        ErrorNumber err = ask(source, t.code, &answer, &missing);
        if (err == 0 && !missing)
            err = copyText(answer.text, t.field);
        if (err != 0)
            return fail(err);
    }
    if (ErrorNumber err = ask(source, VfsControl_modified, &answer, &missing); err != 0)
        return fail(err);
    // 0xFFFFFFFF is the source's "no date". It must not be widened into lastModified, where it
    // would pass for a real time.
    if (!missing && answer.word != nullptr && *answer.word != 0xFFFFFFFFu) {
        e->lastModified = *answer.word;
        e->lastModifiedWord = *answer.word;
    }
    if (ErrorNumber err = ask(source, VfsControl_entityTag, &answer, &missing); err != 0)
        return fail(err);
    if (!missing && answer.pointer != nullptr &&
        (e->entityTag = Str_dup(static_cast<const char*>(answer.pointer))) == nullptr)
        return fail(Err_outOfMemory);
    // Asked with the URL as requested, since the final URL replaces it only further down.
    if (Vfs_isNetworkUrl(ctx, e->url) != 0) {
        if (ErrorNumber err = ask(source, VfsControl_secure, &answer, &missing); err != 0)
            return fail(err);
        e->certStatus = !missing && answer.word != nullptr ? *answer.word : 0;
        if (e->certStatus != 0) {
            if (ErrorNumber err = ask(source, VfsControl_certificate, &answer, &missing); err != 0)
                return fail(err);
            if (!missing && answer.pointer != nullptr) {
                const auto* from = static_cast<const HttpCertSummary*>(answer.pointer);
                auto* copy = static_cast<HttpCertSummary*>(Heap_calloc(1, sizeof(HttpCertSummary)));
                if (copy == nullptr)
                    return fail(Err_outOfMemory);
                // Hooked to the entry before its texts are copied: if a copy fails, dropFacts
                // finds the summary and frees what it holds so far. The zeroed allocation makes
                // the remaining texts null.
                e->certSummary = copy;
                copy->notBefore = from->notBefore;
                copy->notAfter = from->notAfter;
                for (int i = 0; i < 4; i++) {
                    char16_t* text = nullptr;
                    if (copyText(from->detail[i], &text) != 0)
                        return fail(Err_outOfMemory);
                    copy->detail[i] = text;
                }
            }
        }
    }
    char* values[5] = {};
    static constexpr const char* k_names[5] = {"Date:", "Expires:", "Age:", "Cache-Control:", "Pragma:"};
    ErrorNumber err = Err_none;
    for (int i = 0; i < 5 && err == 0; i++)
        err = header(source, k_names[i], &values[i]);
    HttpFreshnessHeaders h{};
    if (err == 0)
        HttpFreshness_readHeaders(values[0], values[1], values[2], values[3], values[4], &h);
    // Freed before the error is looked at, so a failure halfway leaks nothing. The parsed record
    // holds numbers and no pointers into these texts.
    for (char* v : values)
        Heap_free(v);
    if (err != 0)
        return fail(err);

    CacheManager* m = e->manager;
    std::int64_t now = m->now();
    // Without a Date header the answer counts as made now, which gives it an apparent age of 0.
    e->date = h.date != -1 ? h.date : now;
    e->noCache = h.noCache;
    std::int64_t maxAge = h.maxAge;
    // An answer to a request with a body depends on more than its URL, so it gets no lifetime and
    // may not be used for revalidation.
    if ((Url_partsPresent(e->url) & UrlPart_body) != 0) {
        e->noCache = 1;
        maxAge = 0;
    }
    // Query and scheme are those of the requested URL: both must be read before a redirect target
    // takes its place below.
    int hasQuery = (Url_partsPresent(e->url) & UrlPart_query) != 0 ? 1 : 0;
    std::uint32_t scheme = Url_getScheme(e->url);
    // A maxAge of 0 overrides any Expires, so answers of other schemes are stale at once. noCache
    // stays as it was, so they can still be revalidated.
    if (scheme != UrlScheme_http && scheme != UrlScheme_https)
        maxAge = 0;
    // The entry takes the final URL of the source (after redirects).
    const Url* finalUrl = nullptr;
    // The clone is made before the old URL is destroyed, so the entry keeps a valid URL when
    // memory fails. CacheManager_findEntry compares this field, so the entry is later found under
    // the final URL.
    if (Vfs_getFinalUrl(source, &finalUrl) == 0 && finalUrl != nullptr && !Url_equals(finalUrl, e->url)) {
        Url* copy = Url_clone(finalUrl);
        if (copy == nullptr)
            return fail(Err_outOfMemory);
        Url_destroy(e->url);
        e->url = copy;
    }
    HttpRequest* request = HttpScheme_request(source);
    e->status = request != nullptr && request->status > 0 ? static_cast<std::uint32_t>(request->status) : 0;

    e->responseTime = now;
    // Example: Date 1000, now 1030, Age 50 and a request sent at 1026. The apparent age is 30, the
    // larger Age of 50 wins, and the delay of 4 makes ageAtResponse 54. A Date ahead of the local
    // clock gives 0, not a negative age.
    std::int64_t apparent = -1;
    if (e->date != -1)
        apparent = now - e->date > 0 ? now - e->date : 0;
    std::int64_t corrected = apparent > h.age ? apparent : h.age;
    std::int64_t delay = e->requestTime != -1 ? now - e->requestTime : -1;
    if (corrected != -1 && delay != -1)
        e->ageAtResponse = corrected + delay;
    else
        e->ageAtResponse = corrected;
    std::int64_t lastModified = e->lastModified;
    std::uint32_t status = e->status;
    if (base != nullptr) {
        if (lastModified == -1)
            lastModified = base->lastModified;
        // 304 and 412 describe the conditional request, not the stored data. Whether a lifetime
        // may be guessed depends on the status the data came with.
        if (status == 304 || status == 412)
            status = base->status;
    }
    HttpFreshness_lifetime(e, maxAge, h.expires, lastModified, hasQuery, mayGuessLifetime(status) ? 1 : 0);
    return Err_none;
}

}  // namespace

// Turns the header texts into numbers, with -1 for an absent header. Absent and unreadable are
// kept apart: an unreadable value is taken in the sense that makes the answer older or
// shorter-lived.
void HttpFreshness_readHeaders(const char* date, const char* expires, const char* age, const char* cacheControl,
                               const char* pragma, HttpFreshnessHeaders* out)
{
    out->date = date != nullptr ? readDate(date) : -1;
    if (expires == nullptr) {
        out->expires = -1;
    } else {
        out->expires = readDate(expires);
        if (out->expires == -1)
            out->expires = 0;  // an unreadable Expires has already passed
    }
    if (age == nullptr) {
        out->age = -1;
    } else {
        out->age = readSeconds(age);
        // An unreadable Age counts as extremely old, so no max-age can outlast it.
        if (out->age == -1)
            out->age = k_largest;
    }
    out->maxAge = -1;
    out->noCache = 0;
    if (cacheControl != nullptr) {
        // Blanks around '=' are accepted, so "max-age = 60" gives 60. A max-age without '=' or
        // without digits after it gives 0, not "absent", and so still takes precedence over
        // Expires.
        if (const char* p = findNoCase(cacheControl, "max-age"); p != nullptr) {
            p = skipBlanks(p + 7);
            std::int64_t v = -1;
            if (*p == '=')
                v = readSeconds(p + 1);
            out->maxAge = v == -1 ? 0 : v;
        }
        // Tested after max-age so that it wins when both are present. no-store is treated just
        // like no-cache here.
        if (findNoCase(cacheControl, "no-cache") != nullptr || findNoCase(cacheControl, "no-store") != nullptr) {
            out->noCache = 1;
            out->maxAge = 0;
        }
    }
    if (pragma != nullptr && findNoCase(pragma, "no-cache") != nullptr) {
        out->noCache = 1;
        out->maxAge = 0;
    }
}

// Sets the lifetime from the first rule that applies: max-age, then Expires, then the cases
// without an explicit lifetime. e->date must be set before the call, since Expires and the guess
// are measured from it.
void HttpFreshness_lifetime(CacheEntry* e, std::int64_t maxAge, std::int64_t expires, std::int64_t lastModified,
                            int hasQuery, int heuristic)
{
    if (maxAge != -1) {
        e->lifetime = maxAge;
    } else if (expires != -1 && e->date != -1) {
        e->lifetime = expires - e->date > 0 ? expires - e->date : 0;
    } else if (hasQuery) {
        // An answer to a query that states no lifetime is also marked no-cache, so its validators
        // are not sent later; it is fetched again.
        e->noCache = 1;
        e->lifetime = 0;
    } else if (!heuristic) {
        e->lifetime = 0;
    } else if (lastModified == -1 || e->date == -1) {
        e->lifetime = k_defaultLifetime;
    } else if (lastModified > e->date) {
        e->lifetime = 0;
    } else {
        // A tenth of the time since the last change: a document changed 864000 seconds (ten days)
        // before its Date lives 86400 seconds. Multiplying first keeps the precision that dividing
        // first would lose.
        e->lifetime = (e->date - lastModified) * 10 / 100;
    }
}

ErrorNumber HttpFreshness(EngineContext* ctx, CacheEntry* entry, VfsHandle* source)
{
    return readFacts(ctx, entry, source, nullptr);
}

// Sets two answers: fresh allows use without asking the source, usable allows the entry's
// validators to be sent. A stale entry can therefore still be usable.
void CacheEntry_checkFresh(CacheManager* m, CacheEntry* e, int* fresh, int* usable, std::uint32_t mode)
{
    // The caller wants the cached data whatever its age, so even a no-cache entry passes.
    if (mode == UrlLoad_cachedAsIs) {
        *fresh = *usable = 1;
        return;
    }
    if (mode == UrlLoad_revalidate) {
        *fresh = 0;
        *usable = e->noCache == 0 ? 1 : 0;
        return;
    }
    *fresh = 0;
    // The age grows by the time spent in the cache: 54 at response time 1030 is 114 at 1090. The
    // comparison is strict, so a lifetime of 114 has just ended then.
    if (e->noCache == 0 && e->declaredSize != 0 && e->ageAtResponse != -1 && e->responseTime != -1) {
        std::int64_t current = e->ageAtResponse + (m->now() - e->responseTime);
        *fresh = e->lifetime > current ? 1 : 0;
    }
    *usable = *fresh != 0 || e->noCache == 0 ? 1 : 0;
}

ErrorNumber CacheEntry_setValidators(CacheManager* m, CacheEntry* older, CacheEntry* e, int usable)
{
    PalLockGuard guard(&m->lock);
    // Linked even when not usable, so that CacheEntry_finishOpen can mark the older entry
    // superseded. No reference is taken here, yet the link's reference is given up later, so the
    // caller must hand one over.
    e->older = older;
    if (!usable)
        return Err_none;
    e->ifModifiedSince = older->lastModified;
    if (older->entityTag != nullptr && (e->ifNoneMatch = Str_dup(older->entityTag)) == nullptr)
        return Err_outOfMemory;
    return Err_none;
}

ErrorNumber CacheEntry_openSource(CacheEntry* e)
{
    EngineContext* ctx = e->manager->ctx;
    // Set in advance so that each early return on an error leaves the entry marked as failed.
    e->sourceResult = CacheSource_failed;
    e->sentValidators = 0;
    if (e->ifModifiedSince != -1 || e->ifNoneMatch != nullptr) {
        // Starts as "modified": a source that opens but does not write the flag is treated as
        // sending new data, not as confirming the old.
        std::uint32_t modified = 1;
        ErrorNumber err = Vfs_openWithData(e->url, VfsOpen_read, &e->source, nullptr, ctx,
                                           static_cast<std::uintptr_t>(static_cast<std::intptr_t>(e->ifModifiedSince)),
                                           reinterpret_cast<std::uintptr_t>(e->ifNoneMatch),
                                           reinterpret_cast<std::uintptr_t>(&modified));
        if (err == 0) {
            e->sentValidators = 1;
            e->sourceResult = modified != 0 ? CacheSource_newData : CacheSource_notModified;
            return Err_none;
        }
        // A source that does not know conditional opening is opened plainly below. sentValidators
        // stays 0, so its answer can never be taken for a confirmation of the older entry.
        if (err != Err_vfsNoOperation)
            return err;
    }
    ERR_TRY(Vfs_open(e->url, VfsOpen_read, &e->source, nullptr, ctx));
    e->sourceResult = CacheSource_newData;
    return Err_none;
}

// Settles which entry the caller goes on with, and *entry may change to the older one. On an error
// *entry still names the new entry, and the caller keeps its reference to it.
ErrorNumber CacheEntry_finishOpen(CacheEntry** entry, ErrorNumber openResult)
{
    CacheEntry* e = *entry;
    CacheManager* m = e->manager;
    if (CacheEntry* older = e->older; older != nullptr) {
        if (openResult != 0)
            return openResult;
        if (e->sentValidators != 0 && e->sourceResult == CacheSource_notModified) {
            // Read into the new entry first and without the lock: if it fails, the older entry is
            // still unchanged.
            ERR_TRY(readFacts(m->ctx, e, e->source, older));
            PalLockGuard guard(&m->lock);
            // The stored answer stays; its dates and validators are the new
            // ones. A short answer without a tag keeps the stored tag.
            if (e->entityTag != nullptr) {
                Heap_free(older->entityTag);
                older->entityTag = e->entityTag;
                // The tag now belongs to the older entry. Clearing it here keeps the release of
                // the new entry from freeing it a second time.
                e->entityTag = nullptr;
            }
            older->requestTime = e->requestTime;
            older->responseTime = e->responseTime;
            older->date = e->date;
            older->ageAtResponse = e->ageAtResponse;
            older->lifetime = e->lifetime;
            // A short answer often has no Last-Modified; the stored date then stays, to serve the
            // next conditional request.
            if (e->lastModified != -1) {
                older->lastModified = e->lastModified;
                older->lastModifiedWord = e->lastModifiedWord;
            }
            e->useOlder = 1;
        } else {
            PalLockGuard guard(&m->lock);
            // From now on CacheManager_findEntry passes over the older entry, and it is not kept
            // once its last reference goes. Streams still reading it are not disturbed.
            older->superseded = 1;
        }
        if (e->useOlder != 0) {
            {
                // The caller's reference must be taken before the new entry is released: its
                // destruction gives up the reference behind its link, which may be the last one.
                PalLockGuard guard(&m->lock);
                CacheEntry_addRef(older);
            }
            CacheEntry_release(e);
            *entry = older;
            return Err_none;
        }
        {
            // The link is cleared before the release, or the end of the new entry would release
            // the older one again. The guard closes first because CacheEntry_release takes the
            // lock itself and destroys entries outside it.
            PalLockGuard guard(&m->lock);
            e->older = nullptr;
        }
        CacheEntry_release(older);
    } else if (openResult != 0) {
        return openResult;
    }
    ERR_TRY(readFacts(m->ctx, e, e->source, nullptr));
    // Comes after readFacts because the choice depends on the declared size, and before the entry
    // is filled, since the file budget is chosen only for an entry without a buffer.
    m->chooseBudget(e);
    return Err_none;
}
