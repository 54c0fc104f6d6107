// The folder model: listing, entering and leaving folders through the
// stream layer.
#include "app/folder_model.h"

#include <cstring>

#include "app/app.h"
#include "app/doc_icons.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Bit 27 of a stream's open flags: served by a scheme other than file.
constexpr std::uint32_t k_notFileOpenFlag = 1u << 27;
// Attribute kinds of Vfs_getAttributes.
constexpr std::uint32_t k_attributeSize = 0;
constexpr std::uint32_t k_attributeDate = 4;
constexpr std::uint32_t k_attributeFlags = 10;
// A folder whose last "/" lies before this index is a top folder.
constexpr std::size_t k_topFolderEnd = 13;

// Null both when app is null and before FolderModel_create or after FolderModel_destroy, so one
// check at the caller covers every case.
FolderModelState* stateOf(const AppObject* app)
{
    return app != nullptr ? app->folderModel : nullptr;
}

// A new text of a and b joined, with suffix (may be null) after them.
char16_t* join(const char16_t* a, const char16_t* b, const char16_t* suffix)
{
    std::size_t na = UStr_len(a), nb = UStr_len(b), ns = suffix != nullptr ? UStr_len(suffix) : 0;
    // Sizes count char16_t units plus one for the terminator: lengths 4, 3 and 1 give 9 units, 18
    // bytes. The caller owns the result.
    auto* text = static_cast<char16_t*>(Heap_alloc((na + nb + ns + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, a, na * sizeof(char16_t));
    std::memcpy(text + na, b, nb * sizeof(char16_t));
    if (ns != 0)
        std::memcpy(text + na + nb, suffix, ns * sizeof(char16_t));
    text[na + nb + ns] = 0;
    return text;
}

// A new URL of an unescaped path text; null when memory runs out.
Url* urlOfPath(const char16_t* path)
{
    // A folder text is kept unescaped, so a name holding "#" or "?" has to be escaped here, or the
    // URL would take the rest of the name for a fragment or a query.
    char16_t* escaped = FolderModel_escape(path);
    if (escaped == nullptr)
        return nullptr;
    Url* url = Url_create(escaped);
    Heap_free(escaped);
    return url;
}

// The start folder as a new text ending in "/".
char16_t* startFolder(AppObject* app)
{
    char16_t* text = PalConfig_getString(app->engine, app->config, u"Paths", u"Start", FolderModel_homeFolder);
    if (text == nullptr)
        return nullptr;
    std::size_t n = UStr_len(text);
    // The test for n == 0 comes first because text[n - 1] would read before an empty text; an
    // empty setting therefore becomes "/".
    if (n == 0 || text[n - 1] != u'/') {
        char16_t* withSlash = UStr_append(text, u"/");
        // When the append fails, the old text still belongs to this function and is freed here;
        // when it succeeds, the result takes its place.
        if (withSlash == nullptr)
            Heap_free(text);
        text = withSlash;
    }
    return text;
}

// Whether the folder text itself ends in ".zip/", in any case. The suffix is 5 characters, so
// "a.zip/" (6) is compared from index 1 and matches, while "a.zip/sub/" and a bare ".zip/" do not.
bool endsInZipFolder(const char16_t* folder)
{
    std::size_t n = UStr_len(folder);
    return n > 5 && UStr_compareNarrowNoCase(folder + n - 5, ".zip/") == 0;
}

// Reads the open directory stream into a new array; 1 out of memory or the
// stream's error.
ErrorNumber readEntries(AppObject* app, VfsHandle* directory, const char16_t* folder, int filesOnly,
                        FolderEntry** entries, std::uint32_t* count)
{
    for (;;) {
        const char16_t* name = nullptr;
        ERR_TRY(Vfs_readDir(directory, &name));
        // A null name without an error marks the end of the directory. Entries appended before an
        // error stay in the array, and FolderModel_list frees them.
        if (name == nullptr)
            return Err_none;
        // No separator is added, so folder must already end in "/"; startFolder,
        // FolderModel_setCurrent and FolderModel_open all keep it that way.
        char16_t* path = join(folder, name, nullptr);
        if (path == nullptr)
            return Err_outOfMemory;
        std::uint64_t size = 0;
        FolderEntry entry{};
        ErrorNumber err = FolderModel_statChecked(app, path, &entry.flags, &size, &entry.date);
        Heap_free(path);
        // Only a lack of memory gets here. An entry whose attributes cannot be read comes back
        // with flags 0 and is then judged as a file by its name.
        if (err != Err_none)
            return err;
        // The 64-bit size is split into two words: 0x140000000 is stored as low 0x40000000 and
        // high 1.
        entry.sizeLow = static_cast<std::uint32_t>(size);
        entry.sizeHigh = static_cast<std::uint32_t>(size >> 32);
        // Folders are kept unless filesOnly is set; anything else is kept only when its name gives
        // a known document type.
        bool keep = (entry.flags & FolderEntry_directory) != 0 ? filesOnly == 0 : DocType_fromName(name) != 0;
        if (!keep)
            continue;
        entry.name = const_cast<char16_t*>(name);  // copied by the append
        ERR_TRY(FolderEntries_append(entries, count, &entry));
    }
}

}  // namespace

// ---- State ----

ErrorNumber FolderModel_create(AppObject* app)
{
    if (app == nullptr)
        return Err_appNull;
    auto* state = static_cast<FolderModelState*>(Heap_calloc(1, sizeof(FolderModelState)));
    if (state == nullptr)
        return Err_outOfMemory;
    state->folder = startFolder(app);
    if (state->folder == nullptr) {
        Heap_free(state);
        return Err_outOfMemory;
    }
    state->allowEnum = PalConfig_getInt(app->engine, app->config, nullptr, u"AllowEnum", 0);
    // The model is attached only once its folder text exists, so the other functions never meet a
    // half-built state.
    app->folderModel = state;
    return Err_none;
}

void FolderModel_destroy(AppObject* app)
{
    FolderModelState* state = stateOf(app);
    if (state == nullptr)
        return;
    Heap_free(state->folder);
    Heap_free(state);
    app->folderModel = nullptr;
}

// Frees the old text before making the new one, so *folder must be null or a heap text. On failure
// *folder is left null, which FolderModel_list answers with Err_appNoFolder and FolderModel_open
// tries to fill again.
ErrorNumber FolderModel_resetToStart(AppObject* app, char16_t** folder)
{
    if (app == nullptr || folder == nullptr)
        return Err_appNull;
    Heap_free(*folder);
    *folder = startFolder(app);
    return *folder != nullptr ? Err_none : Err_outOfMemory;
}

// The text still belongs to the model: entering a folder, setting one, or a listing that falls
// back to the start folder frees it, so a caller that needs it longer must copy it.
const char16_t* FolderModel_current(const AppObject* app)
{
    FolderModelState* state = stateOf(app);
    return state != nullptr ? state->folder : nullptr;
}

ErrorNumber FolderModel_setCurrent(AppObject* app, const char16_t* text)
{
    FolderModelState* state = stateOf(app);
    if (state == nullptr || text == nullptr)
        return Err_appNull;
    std::size_t n = UStr_len(text);
    // The copy is made before the old folder is freed, so text may be the current folder itself,
    // and a failure leaves the model unchanged. The "/" is added only when missing.
    char16_t* copy = join(text, u"", n == 0 || text[n - 1] != u'/' ? u"/" : nullptr);
    if (copy == nullptr)
        return Err_outOfMemory;
    Heap_free(state->folder);
    state->folder = copy;
    return Err_none;
}

// ---- Paths and entries ----

char16_t* FolderModel_escape(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    // "%" first, so that the escapes written for the others stay as they are.
    char16_t* percent = UStr_escapeChar(text, u'%');
    char16_t* hash = UStr_escapeChar(percent, u'#');
    Heap_free(percent);
    char16_t* question = UStr_escapeChar(hash, u'?');
    Heap_free(hash);
    return question;
}

// For callers that need no error: a null argument or a URL that could not be made shows as
// FolderEntry_noUrl, while a later lack of memory goes unreported.
std::uint32_t FolderModel_stat(AppObject* app, const char16_t* path, std::uint64_t* size, std::uint32_t* date)
{
    std::uint32_t flags = 0;
    (void)FolderModel_statChecked(app, path, &flags, size, date);
    return flags;
}

// Answers from the scheme's attributes where it has them and otherwise by opening the path. An
// error means a null argument or a lack of memory; a path that does not exist still returns
// Err_none, with flags 0. size and date may be null, which skips their steps.
ErrorNumber FolderModel_statChecked(AppObject* app, const char16_t* path, std::uint32_t* flagsOut,
                                    std::uint64_t* size, std::uint32_t* date)
{
    *flagsOut = FolderEntry_noUrl;
    if (size != nullptr)
        *size = 0;
    if (date != nullptr)
        *date = 0;
    if (app == nullptr || path == nullptr)
        return Err_appNull;
    Url* url = urlOfPath(path);
    if (url == nullptr)
        return Err_outOfMemory;
    // Every step below may fail for its own reasons, which only leave
    // flags, size or date unknown; a lack of memory is told apart.
    ErrorNumber oom = Err_none;
    // Passes each result through unchanged but remembers a lack of memory, so a later step that
    // succeeds cannot hide it from the final return.
    auto note = [&oom](ErrorNumber err) {
        if (err == Err_outOfMemory)
            oom = err;
        return err;
    };
    std::uint32_t flags = 0;
    VfsHandle* directory = nullptr;
    bool haveAttributes = note(Vfs_getAttributes(app->engine, url, k_attributeFlags, &flags)) == Err_none;
    // Without a flags attribute the path is tried as a directory, and a successful open is what
    // marks it as one. The stream stays open because the date below may come from it.
    if (!haveAttributes) {
        flags = 0;
        std::uint32_t openFlags = 0;
        if (note(Vfs_open(url, VfsOpen_directory, &directory, &openFlags, app->engine)) == Err_none) {
            flags |= FolderEntry_directory;
            VfsAnswer answer{};
            if (Vfs_control(directory, VfsControl_kind, &answer) == Err_none && answer.value == 2)
                flags |= FolderEntry_system;
            if ((openFlags & k_notFileOpenFlag) != 0)
                flags |= FolderEntry_notFile;
        }
    }
    // Folders keep size 0. Both tests are needed: directory is set only on the probing path, while
    // the flag also covers a folder known from its attributes.
    if (size != nullptr && directory == nullptr && (flags & FolderEntry_directory) == 0) {
        // The scheme's size attribute, else the size of the open stream.
        std::uint32_t value = 0;
        if (haveAttributes && note(Vfs_getAttributes(app->engine, url, k_attributeSize, &value)) == Err_none) {
            *size = value;
        } else {
            VfsHandle* file = nullptr;
            VfsAnswer answer{};
            // The size is reached through a pointer in the answer, so it is copied out before the
            // stream is closed.
            if (note(Vfs_open(url, VfsOpen_read, &file, nullptr, app->engine)) == Err_none &&
                note(Vfs_control(file, VfsControl_size, &answer)) == Err_none && answer.size != nullptr)
                *size = *answer.size;
            (void)Vfs_close(file);
        }
    }
    if (date != nullptr) {
        VfsAnswer answer{};
        std::uint32_t value = 0;
        // An open directory stream is asked first; if there is none or it gives no date, the date
        // attribute is tried, and failing that the date stays 0.
        if (directory != nullptr && Vfs_control(directory, VfsControl_modified, &answer) == Err_none &&
            answer.word != nullptr)
            *date = *answer.word;
        else if (note(Vfs_getAttributes(app->engine, url, k_attributeDate, &value)) == Err_none)
            *date = value;
    }
    (void)Vfs_close(directory);
    Url_destroy(url);
    *flagsOut = flags;
    return oom;
}

// Lists *folder, replacing that text with the start folder when it cannot be opened or read. On
// success the caller owns the array and releases it with FolderEntries_free; on an error it gets
// null and 0.
ErrorNumber FolderModel_list(AppObject* app, char16_t** folder, FolderEntry** entries, std::uint32_t* count,
                             std::uint32_t* atHome, int filesOnly)
{
    if (entries != nullptr)
        *entries = nullptr;
    if (count != nullptr)
        *count = 0;
    if (atHome != nullptr)
        *atHome = 0;
    if (app == nullptr || folder == nullptr || entries == nullptr || count == nullptr)
        return Err_appNull;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (*folder == nullptr)
            return Err_appNoFolder;
        // Worked out again on each pass, since the fallback may have changed *folder. The
        // comparison is with the home folder, which a configured start folder need not be.
        if (atHome != nullptr)
            *atHome = UStr_compare(*folder, FolderModel_homeFolder) == 0 ? 1 : 0;
        Url* url = urlOfPath(*folder);
        if (url == nullptr)
            return Err_outOfMemory;
        VfsHandle* directory = nullptr;
        ErrorNumber err = Vfs_open(url, VfsOpen_directory, &directory, nullptr, app->engine);
        Url_destroy(url);
        if (err != Err_none) {
            // Inside an archive the error is the user's to see; anywhere
            // else the start folder is shown instead. A lack of memory
            // says nothing about the folder.
            if (err == Err_outOfMemory || endsInZipFolder(*folder) || attempt == 1)
                return err;
            ERR_TRY(FolderModel_resetToStart(app, folder));
            continue;
        }
        err = readEntries(app, directory, *folder, filesOnly, entries, count);
        (void)Vfs_close(directory);
        // A listing that breaks off is dropped whole. The folder goes back to the start, but the
        // error is still returned, so the start folder's entries appear only on the next call.
        if (err != Err_none) {
            FolderEntries_free(*entries, *count);
            *entries = nullptr;
            *count = 0;
            (void)FolderModel_resetToStart(app, folder);
        }
        return err;
    }
    return Err_appNoFolder;
}

ErrorNumber FolderModel_listCurrent(AppObject* app, FolderEntry** entries, std::uint32_t* count,
                                    std::uint32_t* atHome)
{
    FolderModelState* state = stateOf(app);
    if (state == nullptr) {
        if (entries != nullptr)
            *entries = nullptr;
        if (count != nullptr)
            *count = 0;
        return Err_appNull;
    }
    // The model's own folder pointer is passed, so a fallback to the start folder also becomes the
    // current folder.
    return FolderModel_list(app, &state->folder, entries, count, atHome, 0);
}

// The result is an escaped text that the caller frees. The index must refer to a listing of the
// folder that is still current, because the name is joined to the folder as it is now.
char16_t* FolderModel_entryUrl(const FolderModelState* state, const FolderEntry* entries, std::uint32_t count,
                               std::uint32_t index)
{
    if (state == nullptr || state->folder == nullptr || entries == nullptr || index >= count)
        return nullptr;
    char16_t* path = join(state->folder, entries[index].name, nullptr);
    char16_t* url = FolderModel_escape(path);
    Heap_free(path);
    return url;
}

// Err_none does not mean that the folder changed: a file, a system folder that is not allowed, or
// ".." in a top folder leaves it as it was, and only *moved tells.
ErrorNumber FolderModel_open(AppObject* app, const char16_t* name, std::uint32_t* moved)
{
    if (moved != nullptr)
        *moved = 0;
    FolderModelState* state = stateOf(app);
    if (state == nullptr || name == nullptr)
        return Err_appNull;
    if (state->folder == nullptr)
        ERR_TRY(FolderModel_resetToStart(app, &state->folder));
    // Only ".." itself goes up: "..x" is a name like any other.
    if (UStr_compare(name, u"..") != 0) {
        char16_t* path = join(state->folder, name, u"/");
        if (path == nullptr)
            return Err_outOfMemory;
        std::uint32_t flags = 0;
        if (FolderModel_statChecked(app, path, &flags, nullptr, nullptr) != Err_none) {
            Heap_free(path);
            return Err_outOfMemory;
        }
        // A system folder opens only when bit value 32 is set in the AllowEnum setting; with its
        // default of 0 such folders stay closed.
        bool enter = (flags & FolderEntry_noUrl) == 0 && (flags & FolderEntry_directory) != 0 &&
                     ((flags & FolderEntry_system) == 0 || (state->allowEnum & 32) != 0);
        if (!enter) {
            Heap_free(path);
            return Err_none;
        }
        // The joined path, already ending in "/", becomes the model's text, so it is not freed
        // here.
        Heap_free(state->folder);
        state->folder = path;
        if (moved != nullptr)
            *moved = 1;
        return Err_none;
    }
    char16_t* folder = state->folder;
    std::size_t n = UStr_len(folder);
    std::size_t last = n;
    while (last > 0 && folder[last - 1] != u'/')
        --last;
    if (last == 0 || last - 1 < k_topFolderEnd)
        return Err_none;  // a top folder: nothing above it
    std::size_t previous = last - 1;
    while (previous > 0 && folder[previous - 1] != u'/')
        --previous;
    folder[previous] = 0;  // keeps the parent's "/"
    if (moved != nullptr)
        *moved = 1;
    return Err_none;
}

// Makes a file URL the current folder and asks for the folder view. True only when the URL names a
// directory that could be set; otherwise neither the folder nor the wanted view changes.
bool App_openFolderUrl(AppObject* app, const char16_t* text)
{
    if (app == nullptr || app->folderModel == nullptr || text == nullptr)
        return false;
    Url* url = Url_create(text);
    if (url == nullptr || Url_getScheme(url) != UrlScheme_file) {
        Url_destroy(url);
        return false;
    }
    // The folder text is unescaped: the path as the scheme decodes it.
    char16_t* host = nullptr;
    char16_t* path = nullptr;
    bool ok = Url_getPart(url, UrlPart_authority, &host) != 0 && Url_getPart(url, UrlPart_path, &path) != 0;
    Url_destroy(url);
    char16_t* folder = nullptr;
    if (ok) {
        const char16_t* p = path != nullptr ? path : u"/";
        std::size_t n = UStr_len(p);
        char16_t* start = join(u"file://", host != nullptr ? host : u"", nullptr);
        folder = start != nullptr ? join(start, p, n == 0 || p[n - 1] != u'/' ? u"/" : nullptr) : nullptr;
        Heap_free(start);
    }
    Heap_free(host);
    Heap_free(path);
    // Masking with both flags and comparing with one requires the directory bit to be set and
    // noUrl to be clear. FolderModel_setCurrent runs last, and only then, and takes its own copy.
    bool isFolder = folder != nullptr &&
                    (FolderModel_stat(app, folder, nullptr, nullptr) & (FolderEntry_directory | FolderEntry_noUrl)) ==
                        FolderEntry_directory &&
                    FolderModel_setCurrent(app, folder) == Err_none;
    Heap_free(folder);
    if (isFolder)
        app->wantedView = AppView_folder;
    return isFolder;
}

// ---- Entry arrays ----

ErrorNumber FolderEntries_append(FolderEntry** entries, std::uint32_t* count, const FolderEntry* entry)
{
    if (entries == nullptr || count == nullptr || entry == nullptr)
        return Err_appNull;
    // The name is copied before the array is touched, so running out of memory here leaves the
    // array and count as they were.
    char16_t* name = UStr_dup(entry->name != nullptr ? entry->name : u"");
    if (name == nullptr)
        return Err_outOfMemory;
    // Room is added 16 entries at a time, when the count is a multiple of 16: at 0 for 16, at 16
    // for 32. The capacity is not stored, so an array must start as null with count 0 and grow
    // only through this function.
    if (*count % 16 == 0) {
        auto* grown = static_cast<FolderEntry*>(Heap_realloc(*entries, (*count + 16) * sizeof(FolderEntry)));
        if (grown == nullptr) {
            Heap_free(name);
            return Err_outOfMemory;
        }
        *entries = grown;
    }
    (*entries)[*count] = *entry;
    (*entries)[*count].name = name;
    ++*count;
    return Err_none;
}

// Count must be the one kept by FolderEntries_append, as each entry up to it owns its name. The
// caller's pointer is not cleared.
void FolderEntries_free(FolderEntry* entries, std::uint32_t count)
{
    if (entries == nullptr)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        Heap_free(entries[i].name);
    Heap_free(entries);
}
