// The options block read from and written to the settings store, the
// preferences dialog's changes applied, and the deferred-call queue.
#include "app/app_settings.h"

#include "app/app.h"
#include "app/app_host.h"
#include "app/app_util.h"
#include "app/bookmark_store.h"
#include "app/doc_set.h"
#include "engine/document/document.h"
#include "net/http/cookie.h"
#include "net/http/navigator.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/lang.h"
#include "runtime/charset.h"
#include "runtime/ustr.h"

namespace {

constexpr const char16_t* k_core = u"Core";
constexpr const char16_t* k_umo = u"uMO";
// The help page the program ships (resources/help, in English).
constexpr const char16_t* k_shippedHelpPage = u"file://resource/help/TorvexBrowser0409.htm";

// A flag of UserFlags forced from its own on/off setting.
struct FlagSetting {
    const char16_t* section;
    const char16_t* name;
    std::int32_t defaultValue;
    std::uint32_t bit;
};

// Shared by App_readSettings and App_writeSettings, so a row added here is both read and saved. On
// reading, the separate setting wins over the bit in UserFlags: with EnableImages stored as 0 the
// images bit is cleared even if the UserFlags word has it. defaultValue counts only for a setting
// the store lacks.
constexpr FlagSetting k_flagSettings[] = {
    {k_core, u"EnableImages", 1, UserFlag_images},
    {k_core, u"EnableAnimations", 1, UserFlag_animations},
    {k_core, u"EnableFlash", 1, UserFlag_movies},
    {k_core, u"EnableJS", 1, UserFlag_scripts},
    {k_umo, u"page.on.demand", 0, UserFlag_pageOnDemand},
    {k_core, u"FolderViewShowDrm", 0, UserFlag_showProtected},
};

bool isMissing(EngineContext* ctx, PalConfig* config, const char16_t* section, const char16_t* name)
{
    int type = 0;
    return PalConfig_getType(ctx, config, section, name, &type) != Err_none;
}

// A stored text, null when absent or empty.
char16_t* textOrNull(EngineContext* ctx, PalConfig* config, const char16_t* section, const char16_t* name)
{
    char16_t* text = PalConfig_getString(ctx, config, section, name, nullptr);
    if (text != nullptr && text[0] == 0) {
        Heap_free(text);
        text = nullptr;
    }
    return text;
}

// Takes over text and frees the field's old value first, so text must be a separate allocation and
// never the field's own pointer; null just clears the field.
void replaceText(char16_t** field, char16_t* text)
{
    Heap_free(*field);
    *field = text;
}

}  // namespace

AppSettings* AppSettings_create()
{
    return static_cast<AppSettings*>(Heap_calloc(1, sizeof(AppSettings)));
}

void AppSettings_free(AppSettings* s)
{
    if (s == nullptr)
        return;
    // These are the texts the block owns. A new text field has to be added here, or its string
    // leaks when the settings are freed.
    for (char16_t* text : {s->helpPageUrl, s->productName, s->UserHome, s->UserHomeTitle, s->currentUrl,
                           s->currentTitle, s->compatText, s->HttpProxy, s->NoProxyFor, s->DomainHints})
        Heap_free(text);
    Heap_free(s);
}

// Fills the block in place, with values from the store or defaults, and writes a few missing
// defaults back. An early return for lack of memory leaves the block partly filled but still fit
// for AppSettings_free, as each text field changes only through replaceText.
ErrorNumber App_readSettings(AppObject* app, AppSettings* s, EngineContext* ctx, PalConfig* config)
{
    if (s == nullptr || ctx == nullptr || config == nullptr)
        return Err_appNull;
    // The help page as a device file URL. Without a "help" setting it is
    // the help page the program ships in its read-only folder: the device's
    // default file ("nimbo_dir/help/app.html" in the device folder) is not
    // installed here, and a first start would greet the user with an error.
    char16_t* configured = PalConfig_getString(ctx, config, nullptr, u"help", nullptr);
    char16_t* url = nullptr;
    if (configured == nullptr) {
        url = UStr_dup(k_shippedHelpPage);
    } else {
        Heap_free(configured);
        char16_t* help = App_helpPageText(app, ctx, config, 0, 0);
        if (help == nullptr)
            return Err_outOfMemory;
        // The prefix already ends in a slash, so one leading separator is dropped: the path
        // \help\a.htm contributes help\a.htm, and the loop below turns its backslash into a slash.
        // rest points into help, which is therefore freed only after the join.
        const char16_t* rest = help[0] == u'/' || help[0] == u'\\' ? help + 1 : help;
        AppTextPart parts[] = {{false, "file://localhost/"}, {true, rest}};
        url = App_concatTexts(2, parts);
        Heap_free(help);
    }
    if (url == nullptr)
        return Err_outOfMemory;
    for (char16_t* c = url; *c != 0; ++c)
        if (*c == u'\\')
            *c = u'/';
    replaceText(&s->helpPageUrl, url);
    char16_t* product = UStr_dup(App_string(app, AppString_productName));
    if (product == nullptr)
        return Err_outOfMemory;
    replaceText(&s->productName, product);

    HostUserFlagsRecord hostWords{0, 0};
    if (app != nullptr && app->hostCallback != nullptr)
        app->hostCallback(HostCode_userFlagsDefault, &hostWords);
    // The host default is taken only if the first word is nonzero and larger than the second: 5
    // and 3 select UserFlags_defaultHost, while 3 and 3, or the untouched 0 and 0 of a program
    // without a host callback, select UserFlags_default.
    std::uint32_t flagsDefault =
        hostWords.first != 0 && hostWords.first > hostWords.second ? UserFlags_defaultHost : UserFlags_default;
    std::uint32_t flags =
        static_cast<std::uint32_t>(PalConfig_getInt(ctx, config, nullptr, u"UserFlags", static_cast<std::int32_t>(flagsDefault)));
    for (const FlagSetting& f : k_flagSettings) {
        if (PalConfig_getInt(ctx, config, f.section, f.name, f.defaultValue) != 0)
            flags |= f.bit;
        else
            flags &= ~f.bit;
    }

    s->HistoryLife = PalConfig_getInt(ctx, config, nullptr, u"HistoryLife", 7);
    s->historyLimit = 100;
    s->bookmarkLimit = 100;
    s->HttpProxyEnable = PalConfig_getInt(ctx, config, nullptr, u"HttpProxyEnable", 0);
    replaceText(&s->HttpProxy, PalConfig_getString(ctx, config, nullptr, u"HttpProxy", nullptr));
    replaceText(&s->NoProxyFor, PalConfig_getString(ctx, config, nullptr, u"NoProxyFor", nullptr));
    char16_t* agent = nullptr;
    s->compatMode = Navigator_getCompatMode(ctx, &agent);
    replaceText(&s->compatText, agent);
    replaceText(&s->DomainHints, PalConfig_getString(ctx, config, k_core, u"DomainHints", nullptr));
    s->ExploreList = PalConfig_getInt(ctx, config, nullptr, u"ExploreList", 1) != 0 ? 1 : 0;
    s->RotateDirection = PalConfig_getInt(ctx, config, nullptr, u"RotateDirection", 3);
    // Compared with exactly 1, unlike the table's settings: a stored 2 turns detection off,
    // whereas any nonzero value turns a table flag on.
    if (PalConfig_getInt(ctx, config, k_core, u"EnableAutoDetect", 1) == 1)
        flags |= UserFlag_detectCharset;
    else
        flags &= ~UserFlag_detectCharset;
    s->UserFlags = flags;

    // The default character set by name; a store without one gets the
    // system's.
    if (isMissing(ctx, config, k_core, u"DefaultCharacterSet")) {
        char16_t* name = UStr_dupNarrow(Charset_nameFromId(Pal_systemCharset()));
        if (name == nullptr)
            return Err_outOfMemory;
        s->defaultCharset = App_charsetNumber(name);
        PalConfig_setString(ctx, config, k_core, u"DefaultCharacterSet", name);
        Heap_free(name);
    } else {
        char16_t* name = PalConfig_getString(ctx, config, k_core, u"DefaultCharacterSet", nullptr);
        s->defaultCharset = App_charsetNumber(name);
        Heap_free(name);
    }
    if (isMissing(ctx, config, k_core, u"DefaultLayout")) {
        s->textSize = 0;
        PalConfig_setString(ctx, config, k_core, u"DefaultLayout", App_textSizeName(0));
    } else {
        char16_t* name = PalConfig_getString(ctx, config, k_core, u"DefaultLayout", nullptr);
        s->textSize = App_textSizeNumber(name);
        Heap_free(name);
    }
    App_applyTextSize(s, ctx);

    // Missing and empty are different here: without a UserHome setting the home page becomes the
    // help page, whereas a stored empty text means no home page and gives null. App_writeSettings
    // keeps the distinction by writing an empty text for null, so a cleared home page is not
    // replaced at the next start.
    if (isMissing(ctx, config, nullptr, u"UserHome")) {
        char16_t* home = UStr_dup(s->helpPageUrl);
        if (home == nullptr)
            return Err_outOfMemory;
        replaceText(&s->UserHome, home);
    } else {
        replaceText(&s->UserHome, textOrNull(ctx, config, nullptr, u"UserHome"));
    }
    replaceText(&s->UserHomeTitle, textOrNull(ctx, config, nullptr, u"UserHomeTitle"));
    // 65535 serves as the mark of an absent setting, so a stored 65535 is replaced by 0 too; any
    // other stored value is left alone.
    if (PalConfig_getInt(ctx, config, k_core, u"LowMemoryAnimations", 65535) == 65535)
        PalConfig_setInt(ctx, config, k_core, u"LowMemoryAnimations", 0);
    (void)PalConfig_flush(config);
    return Err_none;
}

ErrorNumber App_writeSettings(AppSettings* s, EngineContext* ctx, PalConfig* config)
{
    if (s == nullptr || ctx == nullptr || config == nullptr)
        return Err_appNull;
    PalConfig_setInt(ctx, config, nullptr, u"UserFlags", static_cast<std::int32_t>(s->UserFlags));
    for (const FlagSetting& f : k_flagSettings)
        PalConfig_setInt(ctx, config, f.section, f.name, (s->UserFlags & f.bit) != 0 ? 1 : 0);
    PalConfig_setInt(ctx, config, nullptr, u"ExploreList", s->ExploreList);
    PalConfig_setInt(ctx, config, nullptr, u"RotateDirection", s->RotateDirection);
    PalConfig_setInt(ctx, config, nullptr, u"HistoryLife", s->HistoryLife);
    PalConfig_setInt(ctx, config, nullptr, u"HttpProxyEnable", s->HttpProxyEnable);
    // A text the block lacks is not written (the store keeps what it has).
    PalConfig_setString(ctx, config, nullptr, u"HttpProxy", s->HttpProxy);
    PalConfig_setString(ctx, config, nullptr, u"Torvex_httpsProxy", s->HttpProxy);
    PalConfig_setString(ctx, config, nullptr, u"NoProxyFor", s->NoProxyFor);
    // The mode has to be set before the agent text is read back, so that compatText holds the
    // agent that goes with that mode.
    Navigator_setMode(ctx, s->compatMode, s->compatText);
    replaceText(&s->compatText, Navigator_userAgent(ctx));
    PalConfig_setInt(ctx, config, k_core, u"EnableAutoDetect", (s->UserFlags & UserFlag_detectCharset) != 0 ? 1 : 0);
    const char16_t* charset = App_charsetName(s->defaultCharset);
    PalConfig_setString(ctx, config, k_core, u"DefaultCharacterSet", charset);
    PalConfig_setString(ctx, config, k_core, u"DefaultCharacterSetUI", charset);
    PalConfig_setString(ctx, config, k_core, u"DefaultLayout", App_textSizeName(s->textSize));
    PalConfig_setString(ctx, config, nullptr, u"UserHome", s->UserHome != nullptr ? s->UserHome : u"");
    PalConfig_setString(ctx, config, nullptr, u"UserHomeTitle", s->UserHomeTitle != nullptr ? s->UserHomeTitle : u"");
    (void)PalConfig_flush(config);
    return PalConfig_lastWriteResult(config);
}

void App_applyTextSize(const AppSettings* settings, EngineContext* ctx)
{
    static constexpr std::int32_t k_sizes[] = {0x60000, 0x80000, 0xA0000};
    if (settings == nullptr)
        return;
    // An index outside 0 to 2 falls back to the first size: 1 gives 0x80000, while -1 and 7 both
    // give 0x60000.
    std::int32_t size = settings->textSize >= 0 && settings->textSize <= 2 ? k_sizes[settings->textSize] : k_sizes[0];
    Umo_setTextSize(ctx, size);
}

// Keeps the value within 0 to 28: -3 gives 0, 14 stays 14 and 40 gives 28.
std::int32_t App_clampHistoryLife(std::int32_t days)
{
    return days < 0 ? 0 : days > 28 ? 28 : days;
}

// Works by comparison: the current state is noted, the host changes the settings block in place
// during App_callHost, and afterwards the parts whose value differs are updated. The one-shot
// request bits are carried out and cleared before App_writeSettings saves the block, so they do
// not come back at the next start. Without a host callback nothing is done.
ErrorNumber App_applyPreferences(AppObject* app)
{
    if (app == nullptr || app->settings == nullptr)
        return Err_appNull;
    if (app->hostCallback == nullptr)
        return Err_none;
    AppSettings* s = app->settings;
    EngineContext* ctx = app->engine;
    // Lent to the host only for the length of the call; both texts are dropped again once the home
    // page has been settled.
    replaceText(&s->currentUrl, App_currentUrlText(app));
    replaceText(&s->currentTitle, s->currentUrl != nullptr ? App_currentTitle(app) : nullptr);
    // Policy 0 corresponds to a set cookies flag and any other value to a cleared one, so the host
    // starts from the jar's real state and not from the stored flag.
    int policyBefore = CookieJar_getPolicy(ctx, nullptr);
    if (policyBefore == 0)
        s->UserFlags |= UserFlag_cookies;
    else
        s->UserFlags &= ~UserFlag_cookies;
    const std::int32_t rotateBefore = s->RotateDirection;
    const std::int32_t textSizeBefore = s->textSize;
    // The host answers whether the proxy is on (a truth value, not the flag).
    std::uint32_t proxyWord = (s->UserFlags & UserFlag_proxy) != 0 ? 1 : 0;
    (void)App_callHost(HostCode_proxyBefore, &proxyWord, app);
    s->UserFlags &= ~UserFlag_proxy;
    if (proxyWord != 0)
        s->UserFlags |= UserFlag_proxy;
    // Taken after the host's answer has corrected the flag, so the later comparison finds only a
    // change made during the preferences call.
    const std::uint32_t proxyBefore = s->UserFlags & UserFlag_proxy;
    (void)App_callHost(HostCode_preferences, s, app);

    // The home page as the dialog left it: a text that is not all ASCII
    // must make a file URL, else the current page takes its place.
    if (s->UserHome != nullptr) {
        // A text from which no URL can be made is left as typed. An accepted one is stored in the
        // form Url_toString gives; for a rejected one the current page is stored instead, and with
        // no current page the field becomes null.
        if (Url* home = Url_createFromUserText(s->UserHome); home != nullptr) {
            if (UStr_isAscii(s->UserHome) != 0 || Url_getScheme(home) == UrlScheme_file) {
                replaceText(&s->UserHome, Url_toString(home, 31));
            } else {
                Url* current = s->currentUrl != nullptr ? Url_create(s->currentUrl) : nullptr;
                replaceText(&s->UserHome, current != nullptr ? Url_toString(current, 31) : nullptr);
                Url_destroy(current);
                App_showStringMessage(app, AppString_invalidUrl);
            }
            Url_destroy(home);
        }
    }
    replaceText(&s->currentUrl, nullptr);
    replaceText(&s->currentTitle, nullptr);
    s->HistoryLife = App_clampHistoryLife(s->HistoryLife);
    if ((s->UserFlags & UserFlag_clearHistory) != 0) {
        if (app->lists != nullptr && app->lists->history != nullptr)
            (void)BookmarkList_trim(app, app->lists->history, 0, 0);
        s->UserFlags &= ~UserFlag_clearHistory;
    } else {
        (void)History_expire(app, 0);
    }
    if ((s->UserFlags & UserFlag_resetHttp) != 0) {
        s->UserFlags &= ~UserFlag_resetHttp;
        // Opening "http://" with stream option 12 resets the HTTP layer.
        if (Url* url = Url_create(u"http://"); url != nullptr) {
            VfsHandle* handle = nullptr;
            if (Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx) == Err_none) {
                (void)Vfs_setOption(handle, 12, 0);
                (void)Vfs_close(handle);
            }
            Url_destroy(url);
        }
    }
    if ((s->UserFlags & UserFlag_clearCookies) != 0) {
        CookieJar_clear(ctx, nullptr);
        s->UserFlags &= ~UserFlag_clearCookies;
    }
    // The reverse of the mapping at the top: flag set gives 0, flag cleared gives 1. If the user
    // switches cookies off, policyBefore 0 meets policy 1 and the jar is updated.
    int policy = (s->UserFlags & UserFlag_cookies) != 0 ? 0 : 1;
    if (policy != policyBefore)
        (void)CookieJar_setPolicy(ctx, nullptr, policy);
    if (s->RotateDirection != rotateBefore)
        App_sendViewControl(app, 7, static_cast<std::uintptr_t>(s->RotateDirection));
    if ((s->UserFlags & UserFlag_proxy) != proxyBefore) {
        // The word is the masked flag bit itself, zero for off and nonzero for on, where the
        // earlier HostCode_proxyBefore call started from 0 or 1.
        std::uint32_t word = s->UserFlags & UserFlag_proxy;
        (void)App_callHost(HostCode_proxyChanged, &word, app);
    }
    if (s->textSize != textSizeBefore) {
        App_applyTextSize(s, ctx);
        // A reflowed document is laid out anew at the new text size.
        DocumentLayout* layout = app->documents != nullptr ? app->documents->layout : nullptr;
        if (layout != nullptr && DocumentLayout_getMode(layout) == 1)
            (void)DocumentLayout_setMode(layout, 1);
    }
    if (app->lists != nullptr && app->lists->history != nullptr)
        (void)BookmarkList_save(app, app->lists->history);
    app->rotateRequest = 1;
    return App_writeSettings(s, ctx, app->config);
}

// ---- Deferred calls ----

ErrorNumber DeferredCalls_create(EngineContext* ctx, DeferredCallQueue** queue, DeferredWakeFn wake,
                                 void* wakeArgument)
{
    if (queue == nullptr)
        return Err_appNull;
    *queue = nullptr;
    auto* q = static_cast<DeferredCallQueue*>(Heap_calloc(1, sizeof(DeferredCallQueue)));
    if (q == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &q->lock);
    if (err != Err_none) {
        Heap_free(q);
        return err;
    }
    q->wake = wake;
    q->wakeArgument = wakeArgument;
    *queue = q;
    return Err_none;
}

// Calls still waiting are freed without being run, and their arguments are not released, so
// whoever posted them keeps that duty. The list is walked without the lock: no other thread may
// post or run calls any more.
void DeferredCalls_destroy(DeferredCallQueue** queue)
{
    if (queue == nullptr || *queue == nullptr)
        return;
    DeferredCallQueue* q = *queue;
    for (DeferredCall* call = q->head; call != nullptr;) {
        DeferredCall* next = call->next;
        Heap_free(call);
        call = next;
    }
    PalLock_destroy(&q->lock);
    Heap_free(q);
    *queue = nullptr;
}

// A null function is ignored and reported as success. Otherwise the queue holds only the
// argument's pointer, so what it points to must stay valid until the call has run.
ErrorNumber DeferredCalls_post(DeferredCallQueue* queue, DeferredCallFn function, void* argument)
{
    if (queue == nullptr)
        return Err_appNull;
    if (function == nullptr)
        return Err_none;
    auto* call = static_cast<DeferredCall*>(Heap_alloc(sizeof(DeferredCall)));
    if (call == nullptr)
        return Err_outOfMemory;
    call->function = function;
    call->argument = argument;
    {
        PalLockGuard guard(&queue->lock);
        // New calls go in at the head and DeferredCalls_run takes from the head, so the newest
        // runs first: after posting A and then B, B runs before A. Callers cannot count on posting
        // order.
        call->next = queue->head;
        queue->head = call;
    }
    // Done after the lock is released, so a wake function may itself use the queue without waiting
    // on a lock its own caller holds.
    if (queue->wake != nullptr)
        queue->wake(queue->wakeArgument);
    return Err_none;
}

int DeferredCalls_run(DeferredCallQueue* queue)
{
    if (queue == nullptr)
        return 0;
    {
        PalLockGuard guard(&queue->lock);
        if (queue->head == nullptr)
            return 0;
    }
    for (bool more = true; more;) {
        DeferredCall* call = nullptr;
        {
            PalLockGuard guard(&queue->lock);
            call = queue->head;
            if (call == nullptr)
                break;
            queue->head = call->next;
            // Noted before the call runs: a call posted by the last one in the queue waits for the
            // next DeferredCalls_run. While older calls are still queued, a newly posted one goes
            // in at the head and runs in this same pass, ahead of them.
            more = call->next != nullptr;
        }
        // The lock is not held here, so the function may post further calls to the same queue.
        call->function(call->argument);
        Heap_free(call);
    }
    return 1;
}
