// Document properties, URLs, stream information, hidden groups, font ids,
// the object table and image load states.
// Umo_Document_ here: every get/set of a property, URL, name, object and stream information.
#include "engine/document/doc_props.h"

#include <atomic>
#include <cstring>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_ref.h"
#include "engine/document/progress.h"
#include "engine/document/document_internal.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "runtime/ustr.h"

namespace {

// Number of groups one keyed record can hold; selectors run from 0 to 2.
constexpr std::uint32_t k_selectorCount = 3;

// One record per key in an unsorted list hanging off document->keyedGroups. A null group entry has
// not been asked for yet, or could not be made; Umo_Document_getNamedGroups fills it on demand.
struct KeyedGroups {
    std::uint32_t key;
    Umo_Node* group[k_selectorCount];
    KeyedGroups* next;
};

// One record per number in the list at document->numberedGroups, newest first. That order matters:
// the next free number is derived from the head.
struct NumberedGroup {
    std::uint32_t number;
    Umo_Node* group;
    NumberedGroup* next;
};

// Replaces *slot by a copy of characters (null clears). 1 when out of memory.
ErrorNumber storeText(Umo_Document* document, char16_t** slot, const char16_t* characters, std::uint32_t length)
{
    // The copy is made before the lock is taken, which keeps the allocation out of the locked
    // stretch and leaves the old text in place when memory runs out. If the lock is refused, the
    // copy is given back.
    char16_t* copy = nullptr;
    if (characters != nullptr && (copy = UStr_dupN(characters, length)) == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none) {
        Heap_free(copy);
        return err;
    }
    Heap_free(*slot);
    *slot = copy;
    Umo_writeUnlock(document);
    return Err_none;
}

// The slot is passed by address and read only under the read lock, since a writer may free the
// text at other times. The caller owns the copy; an unset text gives null without an error. The
// null document is rejected before slot is touched, so getters may pass a null slot with it.
ErrorNumber copyText(Umo_Document* document, char16_t* const* slot, char16_t** text)
{
    *text = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    ErrorNumber err = Err_none;
    if (*slot != nullptr && (*text = UStr_dup(*slot)) == nullptr)
        err = Err_outOfMemory;
    Umo_readUnlock(document);
    return err;
}

// Runs f between taking and releasing the write lock. When the lock is refused f does not run and
// the error is returned, so a setter built on this either takes full effect or none. f has no way
// to report an error and must not leave by other means than returning, or the lock stays held.
template <typename F>
ErrorNumber underWriteLock(Umo_Document* document, F f)
{
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    f();
    Umo_writeUnlock(document);
    return Err_none;
}

// A detached group (tag 0) with a reference for the table. It sits on the
// discard list, which the document's close destroys; the reference keeps it
// from being collected before.
ErrorNumber makeGroup(Umo_Document* document, Umo_Node** group)
{
    return Umo_Node_create(document, nullptr, Umo_Insert_discard, 0, group);
}

// A clone of url in *copy (null for null). 1 when the clone fails.
ErrorNumber cloneUrl(const Url* url, Url** copy)
{
    *copy = nullptr;
    if (url != nullptr && (*copy = Url_clone(url)) == nullptr)
        return Err_outOfMemory;
    return Err_none;
}

// A security record with copies of four texts and two values; null when out
// of memory.
Umo_SecurityInfo* newSecurityInfo(const char16_t* const* texts, const std::uint32_t* values)
{
    // The zeroed record lets Umo_SecurityInfo_free clean up after a failure halfway: if the third
    // text cannot be copied, the first two are freed and the rest are null.
    auto* info = static_cast<Umo_SecurityInfo*>(Heap_calloc(1, sizeof(Umo_SecurityInfo)));
    if (info == nullptr)
        return nullptr;
    for (int i = 0; i < 4; ++i) {
        if (texts[i] != nullptr && (info->text[i] = UStr_dup(texts[i])) == nullptr) {
            Umo_SecurityInfo_free(info);
            return nullptr;
        }
    }
    info->value[0] = values[0];
    info->value[1] = values[1];
    return info;
}

// Stores the secure flag and a record (owned, may be null), freeing the old.
ErrorNumber storeSecurity(Umo_Document* document, std::uint32_t secure, Umo_SecurityInfo* record)
{
    // Ownership of record passes to this function in either outcome: it is freed when the lock is
    // refused and belongs to the document otherwise. Flag and record change under one lock, so a
    // reader does not see the flag of one with the texts of the other.
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none) {
        Umo_SecurityInfo_free(record);
        return err;
    }
    Umo_SecurityInfo_free(document->securityInfo);
    document->securityInfo = record;
    document->secure = secure;
    Umo_writeUnlock(document);
    return Err_none;
}

// A stream answer; "not supported" counts as no answer (0 with *answered
// false).
ErrorNumber askStream(VfsHandle* stream, std::uint32_t code, VfsAnswer* answer, bool* answered)
{
    // The pointer is cleared before the question because callers reuse one answer for several.
    // Callers test both *answered and the pointer before they read a value.
    answer->pointer = nullptr;
    *answered = false;
    ErrorNumber err = Vfs_control(stream, code, answer);
    if (err == Err_vfsNoOperation || err == Err_vfsBadControl)
        return Err_none;
    *answered = err == Err_none;
    return err;
}

}  // namespace

// ---- URLs ----

namespace {

// Stores a copy of url (null clears) in the document's slot under the write
// lock; a new base URL first re-resolves every group's link URL.
ErrorNumber replaceUrl(Umo_Document* document, Url* Umo_Document::*slot, const Url* url, bool rebaseLinks)
{
    if (document == nullptr)
        return Err_nullArgument;
    Url* copy = nullptr;
    ErrorNumber err = cloneUrl(url, &copy);
    if (err != Err_none)
        return err;
    if ((err = Umo_writeLock(document)) != Err_none) {
        Url_destroy(copy);
        return err;
    }
    // The walk relies on the write lock already held here. Links are resolved against the new base
    // before it is stored in the slot; clearing the base leaves the links as they are.
    if (rebaseLinks && copy != nullptr)
        (void)Umo_Node_walkUnlocked(Umo_Group_rebaseUrlCb, nullptr, copy, 1, document->root);
    Url* old = document->*slot;
    document->*slot = copy;
    Umo_writeUnlock(document);
    Url_destroy(old);
    return Err_none;
}

}  // namespace

ErrorNumber Umo_Document_setUrl(Umo_Document* document, const Url* url)
{
    return replaceUrl(document, &Umo_Document::url, url, false);
}

// The stream keeps ownership of the final URL, since setUrl stores a clone. With a null stream url
// stays null, and the document's URL is cleared.
ErrorNumber Umo_Document_setUrlFromStream(Umo_Document* document, VfsHandle* stream)
{
    const Url* url = nullptr;
    if (stream != nullptr)
        (void)Vfs_getFinalUrl(stream, &url);
    return Umo_Document_setUrl(document, url);
}

// Gives a clone that the caller must destroy. A document without a URL gives null and Err_none,
// unlike Umo_Document_getBaseUrl, which reports an error when it has nothing to give.
ErrorNumber Umo_Document_getUrl(Umo_Document* document, Url** url)
{
    *url = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    ErrorNumber err = cloneUrl(document->url, url);
    Umo_readUnlock(document);
    return err;
}

ErrorNumber Umo_Document_setBaseUrl(Umo_Document* document, const Url* url)
{
    return replaceUrl(document, &Umo_Document::baseUrl, url, true);
}

// The document's own URL stands in while no base is set. Err_outOfMemory is returned both when a
// clone fails and when neither URL exists; Umo_Document_hasBaseUrl tells the two apart.
ErrorNumber Umo_Document_getBaseUrl(Umo_Document* document, Url** url)
{
    *url = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    const Url* base = document->baseUrl != nullptr ? document->baseUrl : document->url;
    if (base != nullptr)
        *url = Url_clone(base);
    Umo_readUnlock(document);
    return *url != nullptr ? Err_none : Err_outOfMemory;
}

bool Umo_Document_hasBaseUrl(Umo_Document* document)
{
    if (document == nullptr)
        return false;
    Umo_readLock(document);
    bool has = document->baseUrl != nullptr || document->url != nullptr;
    Umo_readUnlock(document);
    return has;
}

// For callers that already hold the document's lock, such as the two functions below. The base URL
// has precedence over the document's URL, and without either the given URL is cloned as it stands.
// The result belongs to the caller.
ErrorNumber Umo_Document_resolveUrlNoLock(Umo_Document* document, const Url* url, Url** result)
{
    *result = nullptr;
    if (document == nullptr || url == nullptr)
        return Err_nullArgument;
    const Url* base = document->baseUrl != nullptr ? document->baseUrl : document->url;
    *result = base != nullptr ? Url_resolve(base, url) : Url_clone(url);
    return *result != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber Umo_Document_resolveUrl(Umo_Document* document, const Url* url, Url** result)
{
    *result = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    ErrorNumber err = Umo_Document_resolveUrlNoLock(document, url, result);
    Umo_readUnlock(document);
    return err;
}

// Resolves like Umo_Document_resolveUrl and then marks the result as coming from this document:
// referrer and load flags are taken from the document's own URL, not from its base. A document
// without a URL adds neither.
ErrorNumber Umo_Document_makeUrl(Umo_Document* document, const Url* url, Url** result)
{
    *result = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    // The work goes into a local so that *result stays null on failure; a referrer that cannot be
    // set destroys the resolved URL as well.
    Url* made = nullptr;
    ErrorNumber err = Umo_Document_resolveUrlNoLock(document, url, &made);
    if (err == Err_none && document->url != nullptr) {
        err = Url_setReferrer(made, document->url, document->engine);
        Url_setLoadFlags(made, Url_getLoadFlags(document->url));
    }
    Umo_readUnlock(document);
    if (err != Err_none) {
        Url_destroy(made);
        return err;
    }
    *result = made;
    return Err_none;
}

// ---- Texts and plain properties ----

ErrorNumber Umo_Document_setTitle(Umo_Document* document, const char16_t* characters, std::uint32_t length)
{
    return document != nullptr ? storeText(document, &document->title, characters, length) : Err_nullArgument;
}

ErrorNumber Umo_Document_getTitle(Umo_Document* document, char16_t** text)
{
    return copyText(document, document != nullptr ? &document->title : nullptr, text);
}

ErrorNumber Umo_Document_setDefaultTarget(Umo_Document* document, const char16_t* characters, std::uint32_t length)
{
    return document != nullptr ? storeText(document, &document->defaultTarget, characters, length)
                               : Err_nullArgument;
}

ErrorNumber Umo_Document_getDefaultTarget(Umo_Document* document, char16_t** text)
{
    return copyText(document, document != nullptr ? &document->defaultTarget : nullptr, text);
}

ErrorNumber Umo_Document_setCharset(Umo_Document* document, std::uint32_t id)
{
    return underWriteLock(document, [&] { document->charset = id; });
}

ErrorNumber Umo_Document_getCharset(Umo_Document* document, std::uint32_t* id)
{
    *id = 0;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    *id = document->charset;
    Umo_readUnlock(document);
    return Err_none;
}

// Text and kind belong together and are replaced under one lock. The kind is stored as given and
// is not derived from the text here, in contrast to the stream functions further down.
ErrorNumber Umo_Document_setMimeType(Umo_Document* document, const char16_t* text, std::uint32_t mimeKind)
{
    if (document == nullptr)
        return Err_nullArgument;
    char16_t* copy = nullptr;
    if (text != nullptr && (copy = UStr_dup(text)) == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none) {
        Heap_free(copy);
        return err;
    }
    Heap_free(document->mimeType);
    document->mimeType = copy;
    document->mimeKind = mimeKind;
    Umo_writeUnlock(document);
    return Err_none;
}

// Either out-parameter may be null when the caller does not need it. If the text cannot be copied
// the kind is still filled in, so the error has to be checked separately.
ErrorNumber Umo_Document_getMimeType(Umo_Document* document, char16_t** text, std::uint32_t* mimeKind)
{
    if (text != nullptr)
        *text = nullptr;
    if (mimeKind != nullptr)
        *mimeKind = 0;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Err_none;
    Umo_readLock(document);
    if (text != nullptr && document->mimeType != nullptr && (*text = UStr_dup(document->mimeType)) == nullptr)
        err = Err_outOfMemory;
    if (mimeKind != nullptr)
        *mimeKind = document->mimeKind;
    Umo_readUnlock(document);
    return err;
}

// The 64-bit size is kept as two 32-bit halves. 5000000000 is stored as low 705032704 and high 1,
// and Umo_Document_getContentSize computes 1 * 4294967296 + 705032704 from them.
ErrorNumber Umo_Document_setContentInfo(Umo_Document* document, std::uint64_t size, std::uint32_t date)
{
    return underWriteLock(document, [&] {
        document->contentSizeLow = static_cast<std::uint32_t>(size);
        document->contentSizeHigh = static_cast<std::uint32_t>(size >> 32);
        document->contentDate = date;
    });
}

ErrorNumber Umo_Document_getContentSize(Umo_Document* document, std::uint64_t* size)
{
    *size = 0;
    if (document == nullptr)
        return Err_nullArgument;
    // Both halves are read under one lock, so that they belong to the same size.
    Umo_readLock(document);
    *size = static_cast<std::uint64_t>(document->contentSizeHigh) << 32 | document->contentSizeLow;
    Umo_readUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Document_getContentDate(Umo_Document* document, std::uint32_t* date)
{
    *date = 0;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    *date = document->contentDate;
    Umo_readUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Document_setKind(Umo_Document* document, std::uint32_t kind)
{
    return underWriteLock(document, [&] { document->kind = kind; });
}

std::uint32_t Umo_Document_getKind(Umo_Document* document)
{
    return document != nullptr ? document->kind : 0;
}

ErrorNumber Umo_Document_setQuirksMode(Umo_Document* document, std::uint32_t value)
{
    return underWriteLock(document, [&] { document->quirks = value; });
}

ErrorNumber Umo_Document_getQuirksMode(Umo_Document* document, std::uint32_t* value)
{
    *value = 0;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    *value = document->quirks;
    Umo_readUnlock(document);
    return Err_none;
}

// Only the value 1 turns standards mode off; 0, 2 or a null document count as standards mode.
bool Umo_Document_isStandardsMode(Umo_Document* document)
{
    return document == nullptr || document->quirks != 1;
}

// Bits are added to those already set and are not cleared by this function. A null document is
// accepted without an error here, while the setters around it return Err_nullArgument.
ErrorNumber Umo_Document_setFlags(Umo_Document* document, std::uint32_t bits)
{
    if (document == nullptr)
        return Err_none;
    return underWriteLock(document, [&] { document->docFlags |= bits; });
}

bool Umo_Document_hasFlags(Umo_Document* document, std::uint32_t bits)
{
    if (document == nullptr)
        return false;
    Umo_readLock(document);
    // Asks for the whole set of bits, not for one of them: with flags 6, bits 4 gives true and
    // bits 5 gives false because 6 & 5 is 4. Bits 0 gives true.
    bool all = (document->docFlags & bits) == bits;
    Umo_readUnlock(document);
    return all;
}

ErrorNumber Umo_Document_setImportWord(Umo_Document* document, std::uint32_t value)
{
    return underWriteLock(document, [&] { document->importWord = value; });
}

std::uint32_t Umo_Document_getImportWord(Umo_Document* document)
{
    return document != nullptr ? document->importWord : 0;
}

// This word goes through atomic access instead of the document lock, so setting it cannot fail or
// wait for the lock. Readers have to use Umo_Document_getNewPageWord to match.
void Umo_Document_setNewPageWord(Umo_Document* document, std::uint32_t value)
{
    if (document != nullptr)
        std::atomic_ref<std::uint32_t>(document->newPageWord).store(value);
}

std::uint32_t Umo_Document_getNewPageWord(Umo_Document* document)
{
    return document != nullptr ? std::atomic_ref<std::uint32_t>(document->newPageWord).load() : 0;
}

// ---- What the stream layer reports ----

namespace {

// What a stream tells of its content: size, date and, when asked for, its
// MIME type (copied, with its kind). "Not supported" answers count as none
// (size 0, date -1); other errors are returned.
struct StreamInfo {
    std::uint64_t size = 0;
    std::uint32_t date = 0xFFFFFFFFu;
    char16_t* mime = nullptr;
    std::uint32_t mimeKind = 0;
};

// Asks for the size, then the MIME type, then the date. On an error info owns no text, so a caller
// may simply return; that is why a failing date question frees the MIME copy made before it.
ErrorNumber readStreamInfo(VfsHandle* stream, bool wantMime, StreamInfo* info)
{
    VfsAnswer answer;
    bool answered = false;
    ErrorNumber err = askStream(stream, VfsControl_size, &answer, &answered);
    if (err != Err_none)
        return err;
    if (answered && answer.size != nullptr)
        info->size = *answer.size;
    if (wantMime) {
        if ((err = askStream(stream, VfsControl_mimeType, &answer, &answered)) != Err_none)
            return err;
        if (answered && answer.text != nullptr) {
            if ((info->mime = UStr_dup(answer.text)) == nullptr)
                return Err_outOfMemory;
            info->mimeKind = Vfs_kindFromMimeType(info->mime, UStr_len(info->mime));
        }
    }
    if ((err = askStream(stream, VfsControl_modified, &answer, &answered)) != Err_none) {
        Heap_free(info->mime);
        info->mime = nullptr;
        return err;
    }
    if (answered && answer.word != nullptr)
        info->date = *answer.word;
    return Err_none;
}

// Stores what readStreamInfo read (under the write lock): the MIME type
// only when the document has none, else it is left in info to be freed.
void storeStreamInfo(Umo_Document* document, StreamInfo* info)
{
    document->contentSizeLow = static_cast<std::uint32_t>(info->size);
    document->contentSizeHigh = static_cast<std::uint32_t>(info->size >> 32);
    // Moves the text from info to the document and nulls it in info, so the caller can free
    // info->mime in both cases. An existing type is kept along with its kind. Size and date are
    // overwritten even when the stream gave no answer for them.
    if (info->mime != nullptr && document->mimeType == nullptr) {
        document->mimeType = info->mime;
        document->mimeKind = info->mimeKind;
        info->mime = nullptr;
    }
    document->contentDate = info->date;
}

// The secure flag of stream (its error returned) and, when set, a copy of
// the certificate record in *record (none when the stream cannot give one).
ErrorNumber readSecurity(VfsHandle* stream, std::uint32_t* secure, Umo_SecurityInfo** record)
{
    *record = nullptr;
    VfsAnswer answer;
    answer.pointer = nullptr;
    ErrorNumber err = Vfs_control(stream, VfsControl_secure, &answer);
    if (err != Err_none)
        return err;
    *secure = answer.word != nullptr ? *answer.word : 0;
    // The certificate is asked for only when the flag is set. A stream that refuses it leaves
    // *record null without an error, whereas failing to copy one that was given is reported.
    if (*secure != 0) {
        answer.pointer = nullptr;
        if (Vfs_control(stream, VfsControl_certificate, &answer) == Err_none && answer.pointer != nullptr) {
            auto* certificate = static_cast<const VfsCertificate*>(answer.pointer);
            if ((*record = newSecurityInfo(certificate->text, certificate->value)) == nullptr)
                return Err_outOfMemory;
        }
    }
    return Err_none;
}

}  // namespace

// Fills size, date and, if still missing, the MIME type from stream, and goes on to the security
// data when the document's URL is a network URL. The size and date stay stored even if that last
// step fails.
ErrorNumber Umo_Document_takeStreamInfo(Umo_Document* document, VfsHandle* stream)
{
    if (document == nullptr || stream == nullptr)
        return Err_nullArgument;
    // The lock is dropped before the stream is questioned, so its answers are not awaited under
    // it. Another thread may set a MIME type meanwhile, which is why storeStreamInfo looks at the
    // document's type again.
    Umo_readLock(document);
    bool wantMime = document->mimeType == nullptr;
    Umo_readUnlock(document);
    StreamInfo info;
    ErrorNumber err = readStreamInfo(stream, wantMime, &info);
    if (err != Err_none)
        return err;
    if ((err = Umo_writeLock(document)) != Err_none) {
        Heap_free(info.mime);
        return err;
    }
    storeStreamInfo(document, &info);
    // Tested while the lock is still held because it reads document->url. The security step comes
    // after the unlock, as it takes the write lock itself.
    bool network = Vfs_isNetworkUrl(document->engine, document->url) != 0;
    Umo_writeUnlock(document);
    Heap_free(info.mime);
    return network ? Umo_Document_takeSecurityInfo(document, stream) : Err_none;
}

ErrorNumber Umo_Document_takeSecurityInfo(Umo_Document* document, VfsHandle* stream)
{
    if (document == nullptr || stream == nullptr)
        return Err_nullArgument;
    std::uint32_t secure = 0;
    Umo_SecurityInfo* record = nullptr;
    ErrorNumber err = readSecurity(stream, &secure, &record);
    if (err != Err_none)
        return err;
    return storeSecurity(document, secure, record);
}

// Does in one locked step what the single setters would do in several: URL, importer, MIME type,
// stream information, security data, kind and flags. Everything that can fail, from clones to
// stream questions and the lock itself, is done first, so an error leaves these properties of the
// document unchanged.
ErrorNumber Umo_Document_beginImport(Umo_Document* document, const Umo_ImportStart* start)
{
    if (document == nullptr || start == nullptr)
        return Err_nullArgument;
    // The URL, its copy and whether it is a network URL.
    const Url* source = start->url;
    if (start->urlFromStream && start->stream != nullptr)
        (void)Vfs_getFinalUrl(start->stream, &source);
    // The URL is replaced when the start record names one or asks for the stream's. In the second
    // case the source may be null, and the document's URL is then cleared. Otherwise the present
    // URL stays.
    const bool setUrl = start->urlFromStream || start->url != nullptr;
    Url* url = nullptr;
    ErrorNumber err = cloneUrl(setUrl ? source : nullptr, &url);
    if (err != Err_none)
        return err;
    // Decides whether security data is read. The new URL counts when one is being set; if not, the
    // document's present URL is tested under the read lock, and only when there is a stream to
    // ask.
    bool network = false;
    if (setUrl) {
        network = Vfs_isNetworkUrl(document->engine, url) != 0;
    } else if (start->stream != nullptr) {
        Umo_readLock(document);
        network = Vfs_isNetworkUrl(document->engine, document->url) != 0;
        Umo_readUnlock(document);
    }
    char16_t* mime = nullptr;
    std::uint32_t mimeKind = 0;
    StreamInfo info;
    std::uint32_t secure = 0;
    Umo_SecurityInfo* record = nullptr;
    if (start->mimeType != nullptr) {
        if ((mime = UStr_dup(start->mimeType)) == nullptr)
            err = Err_outOfMemory;
        else
            mimeKind = Vfs_kindFromMimeType(mime, UStr_len(mime));
    }
    if (err == Err_none && start->stream != nullptr) {
        // A MIME type given by the caller wins, so the stream is not asked for one and info.mime
        // stays null.
        err = readStreamInfo(start->stream, mime == nullptr, &info);
        if (err == Err_none && network)
            err = readSecurity(start->stream, &secure, &record);
    }
    if (err == Err_none)
        err = Umo_writeLock(document);
    // One exit for the errors of the gathering steps and of the lock. Locals that were not reached
    // are still null at this point.
    if (err != Err_none) {
        Url_destroy(url);
        Heap_free(mime);
        Heap_free(info.mime);
        Umo_SecurityInfo_free(record);
        return err;
    }
    // Replaced values are parked in locals and freed after the unlock. Swapping the URL here does
    // not touch the base URL or the groups' link URLs.
    Url* oldUrl = nullptr;
    if (setUrl) {
        oldUrl = document->url;
        document->url = url;
    }
    if (start->importer != nullptr)
        document->importer = start->importer;
    char16_t* oldMime = nullptr;
    // The caller's type replaces an existing one, while a type read from the stream only fills a
    // gap.
    if (mime != nullptr) {
        oldMime = document->mimeType;
        document->mimeType = mime;
        document->mimeKind = mimeKind;
    }
    if (start->stream != nullptr)
        storeStreamInfo(document, &info);
    Umo_SecurityInfo* oldRecord = nullptr;
    // For a network stream without the secure flag, record is null and secure is 0, so the data of
    // an earlier load is cleared.
    if (network && start->stream != nullptr) {
        oldRecord = document->securityInfo;
        document->securityInfo = record;
        document->secure = secure;
    }
    // Kind 0 means "leave it as it is", and flags are added to those present.
    if (start->kind != 0)
        document->kind = start->kind;
    document->docFlags |= start->flags;
    Umo_writeUnlock(document);
    Url_destroy(oldUrl);
    Heap_free(oldMime);
    // Still set when the stream named a type but the document already had one.
    Heap_free(info.mime);
    Umo_SecurityInfo_free(oldRecord);
    return Err_none;
}

// The document takes over stream only on success; after an error it still belongs to the caller.
// The pointer is swapped under both the write lock and document->lock, and the previous stream is
// closed after both are released.
ErrorNumber Umo_Document_keepSource(Umo_Document* document, VfsHandle* stream)
{
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    PalLock_enter(&document->lock);
    VfsHandle* old = document->keptSource;
    document->keptSource = stream;
    PalLock_leave(&document->lock);
    Umo_writeUnlock(document);
    (void)Vfs_close(old);
    return Err_none;
}

// ---- The frame that shows the document ----

ErrorNumber Umo_Document_getFrameNode(Umo_Document* document, Umo_Node** node)
{
    *node = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    // The parent comes back opened and is closed at the end, so it outlives the look into its
    // tree. Without a parent the answer is null and no error.
    Umo_Document* parent = nullptr;
    Umo_Document_getParent(document, &parent);
    if (parent == nullptr)
        return Err_none;
    // The two documents are locked one after the other, not together. Because the child's lock is
    // released in between, the frame's type and its child link are checked under the parent's lock
    // before the node is handed out.
    Umo_readLock(document);
    Umo_Node* frame = document->frameNode;
    Umo_readUnlock(document);
    Umo_readLock(parent);
    // The frame node still shows this document, so it is in the parent's
    // tree: a reference is taken unless it is being destroyed (a node of the
    // tree that nothing references has a count of 0).
    if (frame != nullptr && Umo_Node_getType(frame) == Umo_Node_subDocument &&
        reinterpret_cast<Umo_SubDocumentNode*>(frame)->child == document &&
        Umo_Node_addRefUnlessDestroying(parent, frame) == Err_none)
        *node = frame;
    Umo_readUnlock(parent);
    Umo_Document_close(parent);
    return Err_none;
}

// Both out-parameters are nulled before the arguments are checked, so they are defined after each
// kind of return. A reference that names no document gives two nulls and Err_none. The temporary
// reference is released whether or not it could be resolved.
ErrorNumber Umo_Document_getFrameElement(Umo_Document* document, Umo_Document** parent, Umo_Node** node)
{
    if (parent != nullptr)
        *parent = nullptr;
    if (node != nullptr)
        *node = nullptr;
    if (document == nullptr || parent == nullptr || node == nullptr)
        return Err_nullArgument;
    NodeRef ref;
    ErrorNumber err = NodeRef_ofFrameElement(document, &ref);
    if (err != Err_none)
        return err;
    if (ref.document != nullptr)
        err = NodeRef_resolve(&ref, parent, node);
    NodeRef_release(&ref);
    return err;
}

// ---- Security ----

void Umo_SecurityInfo_free(Umo_SecurityInfo* info)
{
    if (info == nullptr)
        return;
    for (char16_t* t : info->text)
        Heap_free(t);
    Heap_free(info);
}

// The record is copied only when secure is not 0; with 0 the old record is dropped and none is
// stored, whatever info holds.
ErrorNumber Umo_Document_setSecurityInfo(Umo_Document* document, std::uint32_t secure, const Umo_SecurityInfo* info)
{
    if (document == nullptr)
        return Err_nullArgument;
    Umo_SecurityInfo* copy = nullptr;
    if (secure != 0 && info != nullptr && (copy = newSecurityInfo(info->text, info->value)) == nullptr)
        return Err_outOfMemory;
    return storeSecurity(document, secure, copy);
}

ErrorNumber Umo_Document_getSecurityInfo(Umo_Document* document, std::uint32_t* secure, char16_t** text3,
                                         char16_t** text4, char16_t** text1, char16_t** text2, std::uint32_t* value1,
                                         std::uint32_t* value2)
{
    // The parameters list texts 3 and 4 before 1 and 2. This array puts them back in the record's
    // order, so that outs[i] belongs to text[i].
    char16_t** outs[4] = {text1, text2, text3, text4};
    for (char16_t** o : outs)
        *o = nullptr;
    *secure = 0;
    *value1 = 0;
    *value2 = 0;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Err_none;
    Umo_readLock(document);
    Umo_SecurityInfo* info = document->securityInfo;
    // A secure document without a record answers like one that is not secure: secure is 0 and the
    // texts are null.
    if (document->secure != 0 && info != nullptr) {
        for (int i = 0; i < 4 && err == Err_none; ++i) {
            if (info->text[i] != nullptr && (*outs[i] = UStr_dup(info->text[i])) == nullptr)
                err = Err_outOfMemory;
        }
        *secure = document->secure;
        *value1 = info->value[0];
        *value2 = info->value[1];
    }
    Umo_readUnlock(document);
    // Copies made before the failing one are freed and nulled, so after an error the caller has
    // nothing to free.
    if (err != Err_none) {
        for (char16_t** o : outs) {
            Heap_free(*o);
            *o = nullptr;
        }
        *secure = *value1 = *value2 = 0;
    }
    return err;
}

// ---- Names ----

ErrorNumber Umo_Document_setNameDict(Umo_Document* document, NameDict* dict)
{
    return underWriteLock(document, [&] { document->names = dict; });
}

bool Umo_Document_hasNameDict(Umo_Document* document)
{
    return document != nullptr && document->names != nullptr;
}

// Does nothing when a dictionary is present, and keywords is then not used. A new dictionary that
// cannot be stored is destroyed here, since the document did not take it.
ErrorNumber Umo_Document_ensureNameDict(Umo_Document* document, const char* keywords)
{
    if (Umo_Document_hasNameDict(document))
        return Err_none;
    NameDict* dict = NameDict_create(keywords);
    if (dict == nullptr)
        return Err_outOfMemory;
    const ErrorNumber err = Umo_Document_setNameDict(document, dict);
    if (err != Err_none)
        NameDict_destroy(dict);
    return err;
}

NameDict* Umo_Document_getNameDict(Umo_Document* document)
{
    return document != nullptr ? document->names : nullptr;
}

// Takes the write lock because adding may change the dictionary. Key 0 stands for "no key": it is
// returned as Err_outOfMemory, and a document without a dictionary ends the same way.
ErrorNumber Umo_Document_addNameN(Umo_Document* document, const char16_t* characters, std::uint32_t length,
                                  std::uint16_t* id)
{
    *id = 0;
    if (document == nullptr || characters == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    if (document->names != nullptr)
        *id = NameDict_addN(document->names, characters, length);
    Umo_writeUnlock(document);
    return *id != 0 ? Err_none : Err_outOfMemory;
}

// Builds a name such as ".s305" from the letter s and the number 305 and adds it like other names.
// The leading dot is part of the text that is looked up later.
ErrorNumber Umo_Document_addClassName(Umo_Document* document, char16_t letter, std::uint32_t number,
                                      std::uint16_t* id)
{
    // The longest name has 12 units: the dot, the letter and the ten digits of 4294967295. No
    // terminator is written, as the length is passed along.
    char16_t name[16];
    std::uint32_t n = 0;
    name[n++] = u'.';
    name[n++] = letter;
    char16_t digits[10];
    int d = 0;
    // Digits come out last first: 305 gives 5, 0, 3, and the loop below writes them backwards as
    // 305. Testing after the body makes number 0 produce one digit instead of none.
    do {
        digits[d++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (d > 0)
        name[n++] = digits[--d];
    return Umo_Document_addNameN(document, name, n, id);
}

ErrorNumber Umo_Document_addName(Umo_Document* document, const char16_t* text, std::uint16_t* id)
{
    *id = 0;
    if (text == nullptr)
        return Err_nullArgument;
    return Umo_Document_addNameN(document, text, static_cast<std::uint32_t>(UStr_len(text)), id);
}

// The counterpart of Umo_Document_addNameN that does not add. A text that is not held, or a
// document without a dictionary, gives id 0 with Err_none, so callers have to test the id and not
// just the error.
ErrorNumber Umo_Document_findNameN(Umo_Document* document, const char16_t* characters, std::uint32_t length,
                                   std::uint16_t* id)
{
    *id = 0;
    if (document == nullptr || characters == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    if (document->names != nullptr)
        *id = NameDict_lookupN(document->names, characters, length);
    Umo_readUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Document_findName(Umo_Document* document, const char16_t* text, std::uint16_t* id)
{
    *id = 0;
    if (text == nullptr)
        return Err_nullArgument;
    return Umo_Document_findNameN(document, text, static_cast<std::uint32_t>(UStr_len(text)), id);
}

ErrorNumber Umo_Document_nameOf(Umo_Document* document, std::uint16_t id, char16_t** text)
{
    *text = nullptr;
    if (document == nullptr || id == 0 || document->names == nullptr)
        return Err_none;
    Umo_readLock(document);
    *text = NameDict_nameOf(document->names, id);
    Umo_readUnlock(document);
    return Err_none;
}

// ---- Hidden groups and fonts ----

ErrorNumber Umo_Document_getNamedGroups(Umo_Document* document, std::uint32_t key, std::uint32_t selector,
                                        Umo_Node** group)
{
    *group = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    // A selector out of range is treated as 0 and not refused, so 3 and 7 give the same group as
    // 0.
    if (selector >= k_selectorCount)
        selector = 0;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // link points at the pointer to the current record. After a search without a hit it is the
    // null link at the end of the list, or the list head itself, and storing the new record there
    // appends it without a special case.
    auto** link = reinterpret_cast<KeyedGroups**>(&document->keyedGroups);
    while (*link != nullptr && (*link)->key != key)
        link = &(*link)->next;
    KeyedGroups* record = *link;
    if (record == nullptr) {
        record = static_cast<KeyedGroups*>(Heap_calloc(1, sizeof(KeyedGroups)));
        if (record == nullptr)
            err = Err_outOfMemory;
        else {
            record->key = key;
            *link = record;
        }
    }
    // If the group cannot be made the record stays in the list with a null entry, and the next
    // request tries again.
    if (err == Err_none && record->group[selector] == nullptr)
        err = makeGroup(document, &record->group[selector]);
    if (err == Err_none) {
        // The table keeps the reference from makeGroup; the caller gets one of its own and has to
        // release it.
        Umo_Node_addRef(document, record->group[selector]);
        *group = record->group[selector];
    }
    Umo_writeUnlock(document);
    return err;
}

// Number 0 asks for a new group, and the number chosen is written back through number. A nonzero
// number finds its group or makes one under that number.
ErrorNumber Umo_Document_getNumberedGroup(Umo_Document* document, std::uint32_t* number, Umo_Node** group)
{
    *group = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    auto** head = reinterpret_cast<NumberedGroup**>(&document->numberedGroups);
    // The next number is one above the head's: with 3 at the head it is 4, and an empty list
    // starts at 1. New records go in at the head for this reason.
    if (*number == 0)
        *number = *head != nullptr ? (*head)->number + 1 : 1;
    NumberedGroup* record = *head;
    while (record != nullptr && record->number != *number)
        record = record->next;
    if (record == nullptr) {
        record = static_cast<NumberedGroup*>(Heap_calloc(1, sizeof(NumberedGroup)));
        if (record == nullptr)
            err = Err_outOfMemory;
        else {
            record->number = *number;
            record->next = *head;
            *head = record;
        }
    }
    if (err == Err_none && record->group == nullptr)
        err = makeGroup(document, &record->group);
    if (err == Err_none) {
        Umo_Node_addRef(document, record->group);
        *group = record->group;
    }
    Umo_writeUnlock(document);
    return err;
}

// Takes no lock and adds no reference: the caller must hold the document's lock and keep it while
// using the node. Number 0 is not a valid number and gives null.
Umo_Node* Umo_Document_findNumberedGroupLocked(Umo_Document* document, std::uint32_t number)
{
    if (document == nullptr || number == 0)
        return nullptr;
    for (auto* r = static_cast<NumberedGroup*>(document->numberedGroups); r != nullptr; r = r->next)
        if (r->number == number)
            return r->group;
    return nullptr;
}

// Frees just the list records. The groups themselves are on the document's discard list and go
// with it. The heads are nulled first, so a second call finds nothing to free.
void Umo_Document_freeHiddenGroups(Umo_Document* document)
{
    if (document == nullptr)
        return;
    auto* keyed = static_cast<KeyedGroups*>(document->keyedGroups);
    document->keyedGroups = nullptr;
    while (keyed != nullptr) {
        KeyedGroups* next = keyed->next;
        Heap_free(keyed);
        keyed = next;
    }
    auto* numbered = static_cast<NumberedGroup*>(document->numberedGroups);
    document->numberedGroups = nullptr;
    while (numbered != nullptr) {
        NumberedGroup* next = numbered->next;
        Heap_free(numbered);
        numbered = next;
    }
}

ErrorNumber Umo_Document_addFontId(Umo_Document* document, std::uint32_t id)
{
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // Capacity goes 8, 16, 32 and so on. When growing fails, the old array and its ids stay valid
    // because the fields are updated only afterwards. An id that is added twice is stored twice.
    if (document->fontCount == document->fontCapacity) {
        std::uint32_t capacity = document->fontCapacity == 0 ? 8 : document->fontCapacity * 2;
        auto* grown = static_cast<std::uint32_t*>(Heap_realloc(document->fontIds, capacity * sizeof(std::uint32_t)));
        if (grown == nullptr) {
            Umo_writeUnlock(document);
            return Err_outOfMemory;
        }
        document->fontIds = grown;
        document->fontCapacity = capacity;
    }
    document->fontIds[document->fontCount++] = id;
    Umo_writeUnlock(document);
    return Err_none;
}

// ---- Object table ----

namespace {

// Heap addresses share their low bits through alignment, so the mixing brings high bits down
// before the mask cuts. mask must be a power of two minus one, which holds because slot counts
// start at 32 and double.
std::uint32_t hashPointer(const void* p, std::uint32_t mask)
{
    auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<std::uint32_t>(v) & mask;
}

// Index slots store the entry number plus one, so that 0 can mean an empty slot: slot value 1 is
// entries[0]. slotValue must therefore not be 0.
const void* keyOf(const Umo_ObjectTable* t, std::uint32_t slotValue, bool byNode)
{
    const Umo_ObjectEntry& e = t->entries[slotValue - 1];
    return byNode ? static_cast<const void*>(e.node) : e.object;
}

// The slot holding key in an index, or the empty slot where it would go.
std::uint32_t findSlot(const Umo_ObjectTable* t, const std::uint32_t* index, const void* key, bool byNode)
{
    // The loop ends only because an empty slot exists, which the half-load rule of growIndexes
    // guarantees. t->slots must not be 0, and index must have that many slots.
    const std::uint32_t mask = t->slots - 1;
    std::uint32_t i = hashPointer(key, mask);
    while (index[i] != 0 && keyOf(t, index[i], byNode) != key)
        i = (i + 1) & mask;
    return i;
}

// Removes slot i of a linearly probed index, moving later members of its
// run back so that every key stays reachable from its home slot.
void eraseSlot(const Umo_ObjectTable* t, std::uint32_t* index, std::uint32_t i, bool byNode)
{
    const std::uint32_t mask = t->slots - 1;
    index[i] = 0;
    for (std::uint32_t j = (i + 1) & mask; index[j] != 0; j = (j + 1) & mask) {
        const std::uint32_t home = hashPointer(keyOf(t, index[j], byNode), mask);
        // Move j to the hole when its home does not lie cyclically in (i, j].
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            index[i] = index[j];
            index[j] = 0;
            i = j;
        }
    }
}

// Rebuilds both indexes with room for at least live + 1 entries at half load.
ErrorNumber growIndexes(Umo_ObjectTable* t)
{
    // The first table gets 32 slots, good for 16 live entries. The 17th needs 2 * 17 = 34, so the
    // count doubles to 64.
    std::uint32_t slots = t->slots == 0 ? 32 : t->slots;
    while (slots < 2 * (t->live + 1))
        slots *= 2;
    if (slots == t->slots)
        return Err_none;
    // Both arrays are allocated before the old ones are freed, so a failure leaves the table
    // usable as it was.
    auto* byNode = static_cast<std::uint32_t*>(Heap_calloc(slots, sizeof(std::uint32_t)));
    auto* byObject = static_cast<std::uint32_t*>(Heap_calloc(slots, sizeof(std::uint32_t)));
    if (byNode == nullptr || byObject == nullptr) {
        Heap_free(byNode);
        Heap_free(byObject);
        return Err_outOfMemory;
    }
    Heap_free(t->byNode);
    Heap_free(t->byObject);
    t->byNode = byNode;
    t->byObject = byObject;
    // Must be set before the loop below, because findSlot takes its mask from t->slots.
    t->slots = slots;
    // Chains are rebuilt too: each object's sharers in entry order.
    for (std::uint32_t k = t->count; k > 0; --k) {
        // Walking the entries from last to first and putting each at the front of its chain leaves
        // the chains in ascending order. Entries with a null node are free, and their next belongs
        // to the free list, so they are skipped.
        Umo_ObjectEntry& e = t->entries[k - 1];
        if (e.node == nullptr)
            continue;
        byNode[findSlot(t, byNode, e.node, true)] = k;
        std::uint32_t o = findSlot(t, byObject, e.object, false);
        e.next = byObject[o];
        byObject[o] = k;
    }
    return Err_none;
}

}  // namespace

// Links node to object in a table with two indexes: byNode leads to the node's entry, byObject to
// the head of a chain of entries that share the object. The caller must hold the write lock, as
// Umo_Document_setObjectState does.
ErrorNumber Umo_Document_registerObject(Umo_Document* document, Umo_Node* node, void* object,
                                        Umo_ObjectRelease release)
{
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    Umo_ObjectTable* table = document->objects;
    if (table == nullptr) {
        table = static_cast<Umo_ObjectTable*>(Heap_calloc(1, sizeof(Umo_ObjectTable)));
        if (table == nullptr)
            return Err_outOfMemory;
        document->objects = table;
    }
    // A node holds one object: a second registration replaces the first.
    if ((node->flags & Umo_NodeFlag_hasObject) != 0)
        Umo_Document_unregisterObjectNoLock(document, node);
    // The entry array grows only when no freed entry can be reused: 16 entries first, then 32.
    // Both growth steps come before an entry is claimed, so their failure leaves no half-made
    // entry behind.
    if (table->freeHead == 0 && table->count == table->capacity) {
        std::uint32_t capacity = table->capacity == 0 ? 16 : table->capacity * 2;
        auto* grown = static_cast<Umo_ObjectEntry*>(
            Heap_realloc(table->entries, static_cast<std::size_t>(capacity) * sizeof(Umo_ObjectEntry)));
        if (grown == nullptr)
            return Err_outOfMemory;
        table->entries = grown;
        table->capacity = capacity;
    }
    if (2 * (table->live + 1) > table->slots) {
        ErrorNumber err = growIndexes(table);
        if (err != Err_none)
            return err;
    }
    // k is the entry number plus one. A freed entry is preferred, and its next leads to the
    // following free one.
    std::uint32_t k = table->freeHead;
    if (k != 0)
        table->freeHead = table->entries[k - 1].next;
    else
        k = ++table->count;
    std::uint32_t o = findSlot(table, table->byObject, object, false);
    // The new entry counts itself, so share is the chain length plus one. With two nodes already
    // on the object, share becomes 3 and both older entries are raised to 3 before the new one is
    // put at the head of the chain.
    std::uint32_t share = 1;
    for (std::uint32_t at = table->byObject[o]; at != 0; at = table->entries[at - 1].next)
        ++share;
    for (std::uint32_t at = table->byObject[o]; at != 0; at = table->entries[at - 1].next)
        table->entries[at - 1].shareCount = share;
    table->entries[k - 1] = Umo_ObjectEntry{node, object, share, release, table->byObject[o]};
    table->byObject[o] = k;
    table->byNode[findSlot(table, table->byNode, node, true)] = k;
    ++table->live;
    node->flags |= Umo_NodeFlag_hasObject;
    return Err_none;
}

// Takes the node's entry out of both indexes, puts it on the free list and calls release when this
// was the object's last node. The caller must hold the write lock. A node without an entry is left
// alone apart from its flag.
void Umo_Document_unregisterObjectNoLock(Umo_Document* document, Umo_Node* node)
{
    Umo_ObjectTable* table = document != nullptr ? document->objects : nullptr;
    if (table == nullptr || node == nullptr || table->slots == 0)
        return;
    // The flag is cleared before the lookup, so it is off by the time the release function sees
    // the node.
    node->flags &= ~Umo_NodeFlag_hasObject;
    const std::uint32_t n = findSlot(table, table->byNode, node, true);
    const std::uint32_t k = table->byNode[n];
    if (k == 0)
        return;
    Umo_ObjectEntry entry = table->entries[k - 1];
    // Out of the object's chain first, so that its sharers see the new count.
    // The chain's head is kept apart: erasing the object's slot moves another
    // object's chain into it.
    const std::uint32_t o = findSlot(table, table->byObject, entry.object, false);
    std::uint32_t sharers = 0;
    // When the entry is the chain's head, the slot has to point to the next sharer, or be erased
    // if there is none. Otherwise the entry is unlinked from its predecessor and the slot stays.
    if (table->byObject[o] == k) {
        sharers = entry.next;
        table->byObject[o] = entry.next;
        if (entry.next == 0)
            eraseSlot(table, table->byObject, o, false);
    } else {
        sharers = table->byObject[o];
        for (std::uint32_t at = table->byObject[o]; at != 0; at = table->entries[at - 1].next) {
            if (table->entries[at - 1].next == k) {
                table->entries[at - 1].next = entry.next;
                break;
            }
        }
    }
    // The remaining sharers each count one less: three nodes at 3 become two at 2. The last one
    // left has 1, the value that triggers the release.
    for (std::uint32_t at = sharers; at != 0; at = table->entries[at - 1].next)
        --table->entries[at - 1].shareCount;
    // The entry may be wiped only after both index updates, because probing compares keys read
    // from the entries.
    eraseSlot(table, table->byNode, n, true);
    table->entries[k - 1] = Umo_ObjectEntry{nullptr, nullptr, 0, nullptr, table->freeHead};
    table->freeHead = k;
    --table->live;
    // The release runs last, on a copy: it may look at the table again.
    if (entry.shareCount == 1 && entry.release != nullptr)
        entry.release(entry.object, node, &entry);
}

void Umo_Document_unregisterObject(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr || node == nullptr)
        return;
    // There is no way to report a refused lock to the caller, so the waiting form is used. The
    // release function, if it is due, runs with this lock held.
    Umo_writeLockWait(document);
    Umo_Document_unregisterObjectNoLock(document, node);
    Umo_writeUnlock(document);
}

// Replaces what the node holds, and a null object just detaches it. The old object goes first,
// with its release called under the write lock; if the new one cannot be registered, the node is
// left without an object.
ErrorNumber Umo_Document_setObjectState(Umo_Document* document, Umo_Node* node, void* object,
                                        Umo_ObjectRelease release)
{
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    Umo_Document_unregisterObjectNoLock(document, node);
    if (object != nullptr)
        err = Umo_Document_registerObject(document, node, object, release);
    Umo_writeUnlock(document);
    return err;
}

ErrorNumber Umo_Document_lookupObject(Umo_Document* document, Umo_Node* node, void** object)
{
    *object = nullptr;
    if (document == nullptr || node == nullptr)
        return Err_none;
    Umo_readLock(document);
    Umo_ObjectTable* table = document->objects;
    // The node's flag answers the common case of no object without probing. The slots test keeps
    // findSlot from being used on a table whose indexes were not built yet. No object gives null
    // and Err_none.
    if ((node->flags & Umo_NodeFlag_hasObject) != 0 && table != nullptr && table->slots != 0) {
        const std::uint32_t k = table->byNode[findSlot(table, table->byNode, node, true)];
        if (k != 0)
            *object = table->entries[k - 1].object;
    }
    Umo_readUnlock(document);
    return Err_none;
}

// Frees the memory of the table without calling release functions or clearing node flags, and
// takes no lock.
void Umo_Document_freeObjectTable(Umo_Document* document)
{
    if (document == nullptr || document->objects == nullptr)
        return;
    Heap_free(document->objects->entries);
    Heap_free(document->objects->byNode);
    Heap_free(document->objects->byObject);
    Heap_free(document->objects);
    document->objects = nullptr;
}

// ---- Image nodes ----

namespace {

// Lowers a kept count by one, never below 0 (a closed document's shell has
// its counts cleared while late nodes may still go).
void lowerCount(std::uint32_t* count)
{
    std::atomic_ref<std::uint32_t> word(*count);
    std::uint32_t value = word.load(std::memory_order_acquire);
    // A failed exchange reloads value, so the test against 0 is repeated with the current count. A
    // plain subtraction could take a count of 0 round to 4294967295.
    while (value != 0 && !word.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
    }
}

}  // namespace

void Umo_Document_imageNodeMade(Umo_Document* document)
{
    if (document != nullptr)
        std::atomic_ref<std::uint32_t>(document->imageNodes).fetch_add(1, std::memory_order_acq_rel);
}

void Umo_Document_imageNodeGone(Umo_Document* document)
{
    if (document != nullptr)
        lowerCount(&document->imageNodes);
}

// Moves an image node to another load state and keeps the progress meter, the manager's task and
// busy counts and the document's loading count in step with the transition. Setting the current
// state again returns early, so nothing is counted twice.
void Umo_Image_setLoadState(Umo_Node* node, std::uint32_t state)
{
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_image)
        return;
    auto* image = reinterpret_cast<Umo_ImageNode*>(node);
    // The state is the low three bits, and the rest of the word is carried over. A word of 12 is
    // state 4 with bit 8 set; moving to state 1 stores 8 | 1 = 9.
    const std::uint32_t whole = std::atomic_ref<std::uint32_t>(image->loadState).load(std::memory_order_acquire);
    std::uint32_t current = whole & 7;
    if (current == state)
        return;
    Umo_Document* document = image->document;
    ProgressMeter* meter = Umo_Document_getProgress(document);
    // What is done depends on the pair of old and new state. From 4 to 1 one image is added as
    // done and the load task ends, while from 2 to 1 only the busy count is left. Pairs not named
    // here change the state without touching these counters.
    switch (state) {
    case 0:
        (void)Progress_addTotal(meter, Progress_images, -1);
        Umo_Manager_loadTaskEnded(document);
        break;
    case 1:
        if (current == 2) {
            (void)Umo_Manager_leaveBusy(document);
        } else if (current == 4) {
            (void)Progress_add(meter, Progress_images, 1);
            Umo_Manager_loadTaskEnded(document);
        }
        break;
    case 2:
        if (current == 0 || current == 4) {
            (void)Umo_Manager_enterBusy(document);
            (void)Progress_add(meter, Progress_images, 1);
            Umo_Manager_loadTaskEnded(document);
        }
        break;
    case 4:
        if (current == 0 || current == 1 || current == 2) {
            (void)Progress_addTotal(meter, Progress_images, 1);
            Umo_Manager_loadTaskStarted(document);
        }
        break;
    default:
        break;
    }
    // The loading count moves before the state: a wait that reads no load
    // running has also seen the update a finished picture asked for.
    if (document != nullptr && state == 4)
        std::atomic_ref<std::uint32_t>(document->imagesLoading).fetch_add(1, std::memory_order_acq_rel);
    else if (document != nullptr && current == 4)
        lowerCount(&document->imagesLoading);
    // Release: a reader that sees the new state also sees what was done
    // before it (the update a finished picture asks for).
    std::atomic_ref<std::uint32_t>(image->loadState).store((whole & ~7u) | (state & 7), std::memory_order_release);
}

// Adds a report of image bytes to the document's meter. The total is raised before the done part,
// so the done part is not ahead of its own total in between. A document without a meter is no
// error.
ErrorNumber Umo_Image_progressCb(Umo_Node* node, std::int32_t done, std::int32_t total)
{
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_image)
        return Err_none;
    ProgressMeter* meter = Umo_Document_getProgress(reinterpret_cast<Umo_ImageNode*>(node)->document);
    if (meter == nullptr)
        return Err_none;
    ErrorNumber err = Progress_addTotal(meter, Progress_imageBytes, total);
    if (err != Err_none)
        return err;
    return Progress_add(meter, Progress_imageBytes, done);
}

// Reads both counters without the document lock, so the two numbers are taken one after the other
// and not as one snapshot. Either out-parameter may be null.
ErrorNumber Umo_Document_countImages(Umo_Document* document, std::uint32_t* images, std::uint32_t* loading)
{
    if (images != nullptr)
        *images = 0;
    if (loading != nullptr)
        *loading = 0;
    if (document == nullptr)
        return Err_nullArgument;
    // Loads first: a load that ends between the two reads is not missed as a
    // picture that never was.
    const std::uint32_t running = std::atomic_ref<std::uint32_t>(document->imagesLoading).load(std::memory_order_acquire);
    const std::uint32_t made = std::atomic_ref<std::uint32_t>(document->imageNodes).load(std::memory_order_acquire);
    if (images != nullptr)
        *images = made;
    if (loading != nullptr)
        *loading = running;
    return Err_none;
}

void* Umo_Document_getActiveForm(Umo_Document* document)
{
    return document != nullptr ? document->activeForm : nullptr;
}

// Stores the bare pointer without a lock and frees nothing, so the record's lifetime is the
// caller's business. Null clears it.
void Umo_Document_setActiveForm(Umo_Document* document, void* record)
{
    if (document != nullptr)
        document->activeForm = record;
}
