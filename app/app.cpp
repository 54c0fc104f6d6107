// The application object and its thread: creation in a fixed order with one
// failure path, "App_run" stepping the application under its lock, the
// wake rules, the host calls and the end.
#include "app/app.h"

#include <new>

#include "app/app_documents.h"
#include "app/app_events.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/history_view.h"
#include "app/host_entry.h"
#include "app/bookmark_store.h"
#include "app/cmdline.h"
#include "app/doc_chrome.h"
#include "app/doc_requests.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/folder_model.h"
#include "app/folder_view.h"
#include "app/identity_page.h"
#include "app/message_box.h"
#include "app/pending_load.h"
#include "app/pen_input.h"
#include "app/prompt_queue.h"
#include "app/script_ui.h"
#include "app/toolbar.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/view_switch.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "engine/render/view_registry.h"
#include "fonts/font_engine.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"
#include "runtime/timer.h"
#include "runtime/ustr.h"

namespace {

std::atomic<const AppHostServices*> g_hostServices{nullptr};

// A word that names the calling thread.
std::uint64_t threadTag()
{
    static thread_local char tag;
    return reinterpret_cast<std::uintptr_t>(&tag);
}

struct BuiltInString {
    std::uint32_t id;
    const char16_t* text;
};

constexpr BuiltInString k_strings[] = {
    {AppString_productName, u"Torvex Browser"},
    {AppString_notDisplayed, u"Document could not be displayed"},
    {AppString_translationFailed, u"Document translation failed.\nFree some memory and try again."},
    {AppString_viewProblem, u"There is a problem in this device with creating a 'view'"},
    {AppString_unknownType, u"Unknown document type"},
    {AppString_fault, u"A fault has occurred inside this application"},
    {AppString_invalidUrl, u"Invalid URL"},
    {AppString_invalidDate, u"Invalid date"},
    {223, u"No current document"},
    {224, u"Cannot update bookmarks"},
    {AppString_memoryFull, u"Close document?  Memory is full."},
    {249, u"Enter user name:"},
    {250, u"Enter password:"},
    {251, u"Enter user name and password:"},
    {252, u"Enter user name and password for proxy:"},
    {253, u"Certificate Error"},
    {254, u"This certificate was issued by a company you have not chosen to trust.\n\nProceed?"},
    {255, u"This certificate has expired or is not yet valid.\n\nProceed?"},
    {256, u"The name on this certificate does not match the name of the site.\n\nProceed?"},
    {257, u"Confirm page change"},
    {258, u"About to move from a secure page to an insecure one.  Proceed?"},
    {AppString_goToAddress, u"Go To Address"},
    {267, u"Maximum number of bookmarks exceeded.\nPlease delete some and try again."},
    {275, u"Unable to connect."},
    {AppString_internalError, u"Internal error: "},
    {285, u"Javascript"},
    {300, u"Insufficient memory to execute the JavaScript on this page."},
    {301, u"You are about to play unsupported version of a flash movie.\n Do you want to continue?"},
    {302, u"Unsupported flash movie version"},
    {AboutString_head, u"<p><b>Torvex Browser</b></p><p>Version "},
    {AboutString_issue, u"<br>Issue "},
    {AboutString_engine, u"<br>Engine "},
    {AboutString_tail, u"</p><hr><p>Copyright Torvex Technologies Ltd</p>"},
    {IdentString_tagLine, u"Web pages and documents"},
    {IdentString_copyright, u"Copyright Torvex Technologies Ltd"},
};

void tickTimerState(EngineContext* ctx, EngineTimerState* state)
{
    App_tickTimer(ctx, state->data);
}

void toolbarTimerState(EngineContext* ctx, EngineTimerState* state)
{
    App_toolbarTimer(ctx, state->data);
}

// The folder settings of "Paths" as "file://resource/" URL texts. The
// read-only program folder holds the fonts in "fonts/" and is itself the
// resource folder.
char16_t* pathSetting(AppObject* app, const char16_t* name, const char16_t* fallback)
{
    char16_t* text = PalConfig_getString(app->engine, app->config, u"Paths", name, fallback);
    char16_t* url = App_localPathToUrl(text, App_rootResource);
    Heap_free(text);
    return url;
}

// The start page by the start mode of UserFlags: a URL text, or null.
char16_t* startPageText(AppObject* app)
{
    switch (app->settings->UserFlags & UserFlag_startMode) {
    case 0x00: return UStr_dup(app->settings->helpPageUrl);
    case 0x30: return app->settings->UserHome != nullptr ? UStr_dup(app->settings->UserHome) : nullptr;
    case 0x40: app->wantedView = AppView_folder; return nullptr;
    case 0x20: return History_latestUrlText(app);
    default: return nullptr;
    }
}

void freeLists(AppLists* lists)
{
    if (lists == nullptr)
        return;
    BackForward_destroy(&lists->backForward);
    AuthPromptQueue_destroy(&lists->authPrompts);
    VersionPromptQueue_destroy(&lists->versionPrompts);
    BookmarkList_destroy(&lists->bookmarks);
    BookmarkList_destroy(&lists->history);
    Heap_free(lists->historyBase);
    Heap_free(lists->bookmarkBase);
    lists->~AppLists();
    Heap_free(lists);
}

// The scene with the screen pane over the current view and the buffer
// window of the screen's size under it.
ErrorNumber makeScene(AppObject* app)
{
    ERR_TRY(UiScene_create(app->engine, &app->uiRoot, app->screen->resolution));
    // The skin; a program folder without it leaves the views that draw
    // with it (the folder view) unable to open, not the application.
    if (SkinImageSet_create(app->engine, &app->skin, app->config, app->uiRoot) != Err_none)
        app->skin = nullptr;
    else
        SkinImageSet_setBitmapSaver(app->skin, App_saveBitmap);  // the bookmarks' thumbnail files
    UiElement* root = UiElement_create(app->engine, nullptr, 0, 0);
    if (root == nullptr)
        return Err_outOfMemory;
    UiScene_addTopLevel(app->uiRoot, root);
    UiNode_dropRef(UiElement_node(root));  // the scene's
    UiElement_attachView(root, app->screen->currentView, 0);
    app->elements[0] = root;
    // Its four children, back to front: a plain element, a hidden dimmer at
    // a quarter of full strength, two plain elements. The last catches the
    // pen wherever it is shown, over the others; the memory and message
    // boxes stand on it.
    app->elements[1] = UiElement_create(app->engine, root, 0, 0);
    app->elements[2] = UiDimmer_create(app->engine, 16384, root);
    app->elements[3] = UiElement_create(app->engine, root, 0, 0);
    app->elements[4] = UiElement_create(app->engine, root, 0, 0);
    for (int i = 1; i <= 4; ++i) {
        if (app->elements[i] == nullptr)
            return Err_outOfMemory;
        UiNode_dropRef(UiElement_node(app->elements[i]));  // the top-level element's
    }
    UiNode_setVisible(UiElement_node(app->elements[2]), 0);
    // The boxes' element is shown only while a box stands on it (the host
    // presents the boxes, so here never): shown, it would take every press
    // from the document view behind it.
    UiNode_setVisible(UiElement_node(app->elements[4]), 0);
    UiShape* everywhere = UiShape_createRect(0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
    if (everywhere == nullptr)
        return Err_outOfMemory;
    if (UiElement_addOwnedBlock(app->elements[4], everywhere, 1) != Err_none)
        return Err_outOfMemory;  // the shape freed with the failure
    app->elements[4]->shapeContains = UiShape_contains;
    UiElement_setShapeHit(app->elements[4], 1);
    UiElement* window = UiBufferWindow_create(app->engine, app->screenWidth, app->screenHeight, root);
    if (window == nullptr)
        return Err_outOfMemory;
    UiNode_dropRef(UiElement_node(window));
    return Err_none;
}

// The memory box's answers: Yes frees memory and retries the view that
// could not open; No drops the retry.
// The box is answered inside the step that showed it (the view switch
// that failed): the retry runs at the next step, once that one is done.
void memoryBoxYes(void* data)
{
    auto* app = static_cast<AppObject*>(data);
    if (app->toolbar != nullptr)
        app->toolbar->memoryRetry = 1;
    else
        App_onMemoryBoxOk(app);
}

void memoryBoxNo(void* data)
{
    App_onMemoryBoxCancel(static_cast<AppObject*>(data));
}

// The memory box stands on the last of the top-level element's children.
ErrorNumber App_createMemoryBox(AppObject* app)
{
    if (app->skin == nullptr || app->elements[4] == nullptr)
        return Err_none;
    app->memoryBox = MessageBox_create(app, app->elements[4], MessageBoxKind_yesNo, nullptr,
                                       App_string(app, AppString_memoryFull), 1, 0, 0);
    if (app->memoryBox == nullptr)
        return Err_outOfMemory;
    MessageBox_setCallback(app->memoryBox, MessageBoxButton_yes, memoryBoxYes, app);
    MessageBox_setCallback(app->memoryBox, MessageBoxButton_no, memoryBoxNo, app);
    return Err_none;
}

// The OK of a message leaves the reader on the document on show; without
// one it switches to the folder view, which offers the files to open.
void messageOk(void* data)
{
    auto* app = static_cast<AppObject*>(data);
    if (!AppDocuments_hasShownDocument(app))
        app->wantedView = AppView_folder;
    App_wake(app);
}

// A message in a new box (the previous one goes), or the memory box
// without a text; the host's prompt takes the answer.
void showMessageBox(AppObject* app, const char16_t* text)
{
    MessageBox_destroy(app, app->messageBox);
    app->messageBox = nullptr;
    if (app->skin == nullptr || app->elements[4] == nullptr)
        return;
    if (text == nullptr) {
        MessageBox_show(app, app->memoryBox, 0);
        return;
    }
    app->messageBox = MessageBox_create(app, app->elements[4], MessageBoxKind_ok, nullptr, text, 1, 0, 0);
    if (app->messageBox == nullptr) {
        MessageBox_show(app, app->memoryBox, 0);
        return;
    }
    MessageBox_setCallback(app->messageBox, MessageBoxButton_ok, messageOk, app);
    MessageBox_run(app, app->messageBox);
}

}  // namespace

// ---- Host services ----

void App_setHostServices(const AppHostServices* services)
{
    g_hostServices.store(services, std::memory_order_release);
}

const AppHostServices* App_hostServices()
{
    return g_hostServices.load(std::memory_order_acquire);
}

// ---- Creation ----

char16_t* App_create(void (*exitCallback)(std::uint32_t failed), CmdLineOptions* commandLine,
                     HostEventCallback hostCallback, std::uint32_t displayFlags, const char16_t* const* fontFolders,
                     int startThread, const EngineOptions* engineOptions, EngineContext* engine, AppObject** app)
{
    ErrorNumber err = App_createChecked(exitCallback, commandLine, hostCallback, displayFlags, fontFolders,
                                        startThread, engineOptions, engine, app);
    if (err == Err_none)
        return nullptr;
    char16_t* text = UStr_dup(Pal_errorText(err));
    return text;
}

ErrorNumber App_createChecked(void (*exitCallback)(std::uint32_t failed), CmdLineOptions* commandLine,
                              HostEventCallback hostCallback, std::uint32_t displayFlags,
                              const char16_t* const* fontFolders, int startThread,
                              const EngineOptions* engineOptions, EngineContext* engine, AppObject** out)
{
    if (out == nullptr) {
        CmdLine_free(commandLine);
        return Err_appNull;
    }
    *out = nullptr;
    const AppHostServices* host = App_hostServices();
    // 1. The display orientation, set back once the engine exists.
    std::uint32_t orientation =
        host != nullptr && host->getOrientation != nullptr ? host->getOrientation(host->data) : 0;
    // 2. The record and its lists.
    void* block = Heap_calloc(1, sizeof(AppObject));
    void* listsBlock = Heap_calloc(1, sizeof(AppLists));
    if (block == nullptr || listsBlock == nullptr) {
        Heap_free(block);
        Heap_free(listsBlock);
        CmdLine_free(commandLine);
        return Err_outOfMemory;
    }
    auto* app = new (block) AppObject();
    app->lists = new (listsBlock) AppLists();
    app->engine = engine;
    app->runAgain = 1;
    app->visible = 1;
    app->retryView = AppView_none;
    app->hostCallback = hostCallback;
    app->noToolbar = engineOptions != nullptr && engineOptions->noToolbar == 1 ? 1 : 0;

    ErrorNumber err = App_createEngine(app, displayFlags, fontFolders, engineOptions);
    // 4. The options block.
    if (err == Err_none)
        err = (app->settings = AppSettings_create()) == nullptr ? Err_outOfMemory : Err_none;
    if (err == Err_none)
        err = App_readSettings(app, app->settings, app->engine, app->config);
    // 5. and 6. The orientation and the views' rotate direction.
    if (err == Err_none) {
        if (host != nullptr && host->setOrientation != nullptr)
            host->setOrientation(host->data, orientation);
        app->startOrientation = orientation;
        app->landscape =
            host != nullptr && host->isLandscape != nullptr && host->isLandscape(host->data, orientation) != 0 ? 1 : 0;
        App_sendViewControl(app, 7, static_cast<std::uintptr_t>(app->settings->RotateDirection));
        app->wantedLandscape = app->landscape;
    }
    // 7. The wake event, the documents' record, the lock.
    if (err == Err_none && (err = PalSync_create(app->engine, &app->wakeEvent, 0, 1)) == Err_none)
        app->wakeMade = true;
    if (err == Err_none)
        err = AppDocuments_create(app);
    if (err == Err_none && (err = PalLock_init(app->engine, &app->lock)) == Err_none)
        app->lockMade = true;
    // 8. The screen over the portrait or landscape view.
    if (err == Err_none)
        err = AppScreen_setUp(app);
    // 9. The product's name.
    if (err == Err_none)
        err = (app->productName = UStr_dup(App_string(app, AppString_productName))) == nullptr ? Err_outOfMemory
                                                                                           : Err_none;
    // 10. The identity page.
    if (err == Err_none)
        err = Ident_start(app);
    // 11. The deferred-call queue.
    if (err == Err_none)
        err = DeferredCalls_create(app->engine, &app->deferredCalls,
                                   [](void* argument) { App_wake(static_cast<AppObject*>(argument)); }, app);
    // 12. The user-interface scene, its top-level element (the screen pane)
    // with its four children, the skin image set and the buffer window that
    // shows the page buffer.
    if (err == Err_none)
        err = makeScene(app);
    if (err == Err_none) {
        app->engineEventsOwner =
            static_cast<AppObject::EngineEventsOwner*>(Heap_calloc(1, sizeof(AppObject::EngineEventsOwner)));
        if (app->engineEventsOwner == nullptr)
            err = Err_outOfMemory;
        else
            app->engineEventsOwner->app = app;
    }
    // 13. The page buffer and the display the documents are shown on.
    if (err == Err_none)
        err = AppScreen_createBufferView(app);
    if (err == Err_none)
        err = AppDocuments_createDisplay(app);
    // 14. The document set, its layout controller and the document view
    // pane are made with the display (AppDocuments_createDisplay).
    // 15. The script dialog callbacks; an engine without a script host has
    // nobody to call them.
    if (err == Err_none)
        (void)Script_registerCallbacks(app);
    // 16. The bookmark and history stores: made over their bases, loaded
    // (a missing or unreadable store leaves its list empty) and sorted.
    if (err == Err_none) {
        AppLists* lists = app->lists;
        lists->bookmarkBase =
            PalConfig_getString(app->engine, app->config, nullptr, u"bookmark", u"/nimbo_dir/bookmarks/bm");
        lists->historyBase =
            PalConfig_getString(app->engine, app->config, nullptr, u"history", u"/nimbo_dir/history/hist");
        if (lists->bookmarkBase == nullptr || lists->historyBase == nullptr)
            err = Err_outOfMemory;
        char16_t* bookmarkBase = err == Err_none ? App_storeBasePath(lists->bookmarkBase) : nullptr;
        char16_t* historyBase = err == Err_none ? App_storeBasePath(lists->historyBase) : nullptr;
        if (err == Err_none && (bookmarkBase == nullptr || historyBase == nullptr))
            err = Err_outOfMemory;
        if (err == Err_none)
            err = BookmarkList_create(app, &lists->bookmarks, bookmarkBase, 4);
        if (err == Err_none)
            err = BookmarkList_create(app, &lists->history, historyBase, 4);
        Heap_free(bookmarkBase);
        Heap_free(historyBase);
        if (err == Err_none) {
            BookmarkList_setSortMode(lists->history, BookmarkSort_date);
            (void)BookmarkList_load(app, lists->bookmarks, 1);
            (void)BookmarkList_load(app, lists->history, 1);
            BookmarkList_sort(lists->bookmarks);
            BookmarkList_sort(lists->history);
            lists->bothEmpty =
                BookmarkList_count(lists->bookmarks) == 0 && BookmarkList_count(lists->history) == 0 ? 1 : 0;
        }
    }
    // 17. The user interface, under the lock.
    if (err == Err_none) {
        App_lock(app);
        err = App_buildUi(app, exitCallback, commandLine);
        commandLine = nullptr;  // taken and freed
        App_unlock(app);
    }
    // 18. The thread.
    if (err == Err_none && startThread != 0) {
        // The step reads settings and opens documents on this thread: it gets
        // the platform's default stack, not the device's 16 KB.
        err = PalThread_create(app->engine, &app->thread, 2, App_run, app, "App_run");
        if (err == Err_none)
            app->threadStarted = 1;
    }
    if (err != Err_none) {
        CmdLine_free(commandLine);
        App_destroy(app);
        return err;
    }
    *out = app;
    return Err_none;
}

ErrorNumber App_createEngine(AppObject* app, std::uint32_t displayFlags, const char16_t* const* fontFolders,
                             const EngineOptions* engineOptions)
{
    if (app == nullptr)
        return Err_appNull;
    const AppHostServices* host = App_hostServices();
    if (app->engine == nullptr) {
        app->engine = Engine_createContext();
        if (app->engine == nullptr)
            return Err_appStartup;
        app->ownsEngine = true;
    }
    EngineContext* ctx = app->engine;
    // An engine that failed to start is finalised before its context goes.
    auto giveUp = [app](ErrorNumber err) {
        Engine_destroy(app->engine);
        app->config = nullptr;
        if (app->ownsEngine)
            Engine_freeContext(app->engine);
        app->engine = nullptr;
        app->ownsEngine = false;
        return err;
    };
    if (ctx->uiLoop == nullptr && host != nullptr)
        ctx->uiLoop = host->uiLoop;
    if (ctx->uiLoop == nullptr || Engine_configure(ctx, engineOptions) != Err_none)
        return giveUp(Err_appStartup);
    app->config = PalConfig_open(ctx, host != nullptr && host->productKey != nullptr ? host->productKey
                                                                                     : u"Torvex Browser");
    ctx->config = app->config;
    ErrorNumber err = app->config == nullptr ? Err_outOfMemory : PalConfig_createListeners(ctx);
    if (err != Err_none)
        return giveUp(err);
    app->keyAcceleration = nullptr;
    if (app->hostCallback != nullptr)
        app->hostCallback(HostCode_engineCreated, app);
    char16_t* fonts = pathSetting(app, u"Fonts", u"fonts/");
    char16_t* resource = pathSetting(app, u"Resource", u"");
    char16_t* libs = pathSetting(app, u"Libs", u"any_old_dir/");
    if (fonts == nullptr || resource == nullptr || libs == nullptr) {
        err = Err_outOfMemory;
    } else {
        const char16_t* libFolders[] = {libs, nullptr};
        err = Engine_initialise(ctx, libFolders, fonts, resource, ImageDecoders_registerBuiltIn);
    }
    Heap_free(fonts);
    Heap_free(resource);
    Heap_free(libs);
    if (err != Err_none) {
        // Engine_initialise closed the settings and finalised the engine
        // when it failed; a text that could not be made leaves both to be
        // undone here.
        return giveUp(ctx->config != nullptr ? Err_outOfMemory : Err_appStartup);
    }
    for (const char16_t* const* folder = fontFolders; folder != nullptr && *folder != nullptr; ++folder) {
        Url* url = Url_create(*folder);
        if (url == nullptr)
            return Err_outOfMemory;
        (void)FontEngine_scanDirectory(ctx, url);  // a folder without fonts is no failure
        Url_destroy(url);
    }
    if (host != nullptr && host->registerDisplays != nullptr)
        return host->registerDisplays(host->data, ctx, displayFlags);
    return Err_none;
}

ErrorNumber App_buildUi(AppObject* app, void (*exitCallback)(std::uint32_t failed), CmdLineOptions* commandLine)
{
    if (app == nullptr) {
        CmdLine_free(commandLine);
        return Err_appNull;
    }
    app->currentView = AppView_document;
    app->wantedView = AppView_document;
    ErrorNumber err = Err_none;
    void* block = Heap_calloc(1, sizeof(AppEventBlock));
    if (block == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none) {
        app->events = new (block) AppEventBlock();
        app->events->exitCallback = exitCallback;
        err = App_createEngineEvents(app, &app->events->engineEvents);
    }
    // The input queue and the pen input.
    if (err == Err_none) {
        AppEventQueue_create(app->engine, &app->events->inputQueue);
        err = app->events->inputQueue == nullptr ? Err_outOfMemory : PenInput_create(app);
    }
    // The back-forward list over the history, empty.
    if (err == Err_none && app->lists->backForward == nullptr)
        err = BackForward_create(&app->lists->backForward, app->lists->history);
    // The document view pane (made with the display) takes the keys.
    if (err == Err_none && app->documents != nullptr && app->documents->pane != nullptr)
        err = DocumentViewPane_setKeyFocus(app->documents->pane, 1);
    // The authentication and version prompt queues, and their intake.
    if (err == Err_none && (app->lists->authPrompts = AuthPromptQueue_create(app->engine)) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none && (app->lists->versionPrompts = VersionPromptQueue_create(app->engine)) == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none)
        err = Engine_addEventListener(app->engine, EventType_deferredCall, App_promptListener, app);
    // The folder state.
    if (err == Err_none)
        err = FolderModel_create(app);
    // The pen catcher over the first child element: a double tap there lets
    // the toolbar's panel close. It hears the pen over what lies inside its
    // element, so the document view moves in (behind the dimmer and the
    // boxes' element, as the first child's content).
    if (err == Err_none && app->elements[1] != nullptr) {
        app->events->penCatcher = PenCatcher_create(app, app->elements[1], nullptr);
        if (app->events->penCatcher == nullptr)
            err = Err_outOfMemory;
        else
            PenCatcher_setCallback(app->events->penCatcher, App_onPopupAnswer, app);
        // The scene owns it, with the pane inside: both go with the scene.
        UiControl_dropNodeRef(app->events->penCatcher);
    }
    // What lies on the screen pane in front of its four children by now,
    // the page buffer's window and the document view pane, moves in, in
    // its order.
    if (err == Err_none && app->events->penCatcher != nullptr) {
        UiNode* catcher = UiElement_node(app->events->penCatcher->element);
        UiNode* n = UiElement_node(app->elements[4])->next;
        while (n != nullptr) {
            UiNode* next = n->next;
            UiNode_appendChild(n, catcher);
            n = next;
        }
    }
    // The toolbar, its panel and the document view's chrome; without a
    // skin the application runs without them.
    if (err == Err_none && app->skin != nullptr) {
        app->toolbar = static_cast<ToolbarRecord*>(Heap_calloc(1, Toolbar_recordSize()));
        err = app->toolbar == nullptr ? Err_outOfMemory : Toolbar_create(app);
        if (err == Err_none)
            err = Toolbar_createPanel(app);
        if (err == Err_none)
            err = DocumentViewChrome_create(app);
    }
    if (err == Err_none) {
        app->lastTickTime = App_now(app);
        err = App_createMemoryBox(app);
    }
    // The start document: the command line's, else the start page.
    if (err == Err_none) {
        char16_t* text = nullptr;
        if (commandLine != nullptr && commandLine->document != nullptr) {
            text = commandLine->document;
            commandLine->document = nullptr;
            // A folder opens in the folder view.
            if (App_openFolderUrl(app, text)) {
                Heap_free(text);
                text = nullptr;
            }
        } else {
            text = startPageText(app);
        }
        if (text != nullptr) {
            Url* url = Url_create(text);
            Heap_free(text);
            if (url == nullptr) {
                err = Err_outOfMemory;
            } else {
                app->documents->firstOpen = 1;
                app->openPending = 1;
                Umo_navigate(app->engine, nullptr, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr);
            }
        }
    }
    if (err == Err_none)
        err = EngineTimer_start(app->engine, app->engine->mainQueue, 100, 1, toolbarTimerState, app,
                                &app->toolbarTimer);
    if (err == Err_none) {
        (void)App_callHost(HostCode_uiBuilt, nullptr, app);
        app->uiBuilt = 1;
    }
    CmdLine_free(commandLine);
    return err == Err_none ? Err_none : Err_appStartup;
}

// ---- The thread and its steps ----

std::uint32_t App_now(const AppObject* app)
{
    return app != nullptr && app->clock != nullptr ? app->clock(app->clockData) : Pal_tickCount();
}

void App_tickPeriods(std::uint32_t last, std::uint32_t now, std::uint32_t* ticks, std::uint32_t* elapsed)
{
    std::uint32_t since = App_tickDifference(last, now);
    if (since <= 2000) {
        *ticks = now / 40 - last / 40;
        *elapsed = since;
    } else {
        *ticks = 1;
        *elapsed = 40;
    }
}

bool App_shouldEnd(const AppObject* app)
{
    const bool panelShown = Toolbar_isPanelShown(app) != 0;
    return app->events != nullptr && app->events->quit != 0 && (app->runAgain == 0 || !panelShown);
}

void App_runFirst(AppObject* app)
{
    App_lock(app);
    AppTickRecord record{};
    (void)App_tick(app, &record);
    (void)AppScreen_repaint(app, 0);
    if (app->screen != nullptr)
        app->screen->forceFullRepaint = 1;
    App_unlock(app);
}

ErrorNumber App_runStep(AppObject* app)
{
    App_lock(app);
    std::uint32_t now = App_now(app);
    AppTickRecord record{};
    record.waitMode = 2;
    App_tickPeriods(app->lastTickTime, now, &record.ticks, &record.elapsed);
    ErrorNumber err = App_tick(app, &record);
    app->lastTickTime = now;
    if (record.ticks == 0)
        app->runAgain = 1;
    if (err == Err_none)
        (void)AppScreen_repaint(app, 1);
    App_unlock(app);
    // The questions of other threads, outside the lock: the host's dialogs
    // may call back into the application.
    if (app->lists != nullptr) {
        (void)AuthPromptQueue_run(app, app->lists->authPrompts);
        (void)VersionPromptQueue_run(app, app->lists->versionPrompts);
    }
    return err;
}

void App_run(void* argument)
{
    auto* app = static_cast<AppObject*>(argument);
    App_runFirst(app);
    ErrorNumber err = Err_none;
    while (!App_shouldEnd(app)) {
        if ((err = App_runStep(app)) != Err_none)
            break;
        if (app->events->quit == 0 && app->runAgain == 0) {
            if (PalSync_waitOrStop(&app->wakeEvent) == Err_stopped)
                app->events->quit = 1;
            if (app->events->waitFlag != 0)
                app->lastTickTime = App_now(app) - 40;
            app->events->waitFlag = 1;
        }
    }
    if (err != Err_none) {
        PalConfig_setString(app->engine, app->config, nullptr, u"ErrorMess", Pal_errorText(err));
        PalConfig_setInt(app->engine, app->config, nullptr, u"ErrorInfo", static_cast<std::int32_t>(app->errorInfo));
        (void)PalConfig_flush(app->config);
    }
    if (app->events->exitCallback != nullptr)
        app->events->exitCallback(err != Err_none ? 1 : 0);
}

ErrorNumber App_tick(AppObject* app, AppTickRecord* record)
{
    if (app == nullptr || record == nullptr || app->events == nullptr)
        return Err_appNull;
    AppEventBlock* events = app->events;
    // 1.
    record->busy = 0;
    record->waitMode = 2;
    // 2. Loads cancelled at the host's request (low memory).
    if (events->cancelLoadsRequest.exchange(0) != 0)
        PendingLoad_cancelAll(&app->documents->pending, 0);
    // 3. Low memory: all but the newest history entries lose their
    // thumbnails (trimShift sets how many keep them).
    if (events->trimRequest.exchange(0) != 0 && app->lists->history != nullptr) {
        const std::uint32_t n = BookmarkList_count(app->lists->history);
        (void)BookmarkList_trim(app, app->lists->history, n, events->trimShift < 32 ? n >> events->trimShift : 0);
    }
    // 4. The first failed allocation of the run.
    if (Heap_takeOutOfMemoryFlag() != 0 && app->memoryNoticeShown == 0) {
        (void)App_callHost(HostCode_memoryFull, nullptr, app);
        app->memoryNoticeShown = 1;
    }
    // 5. The identity page, once done, goes and the interface is drawn over
    // it.
    if (app->identPage != nullptr && Ident_isDone(app)) {
        Ident_stop(app);
        (void)App_callHost(HostCode_identityClosed, nullptr, app);
        if (app->screen != nullptr)
            app->screen->forceFullRepaint = 1;
    }
    // 6. One input event to the toolbar's menu or the current view.
    App_takeInput(app);
    // 7. Pen processing.
    if (app->input != nullptr)
        ERR_TRY(PenInput_process(app));
    AppDocuments_tick(app, record);
    if (app->currentView == AppView_folder) {
        if (events->folderRefresh.exchange(0) != 0)
            App_refreshFolder(app);
        FolderView_tick(app, record);
    }
    if (app->currentView == AppView_document)
        DocumentViewChrome_updateSlider(app);
    // 9. Every shown element's per-frame function (the toolbar's menu, the
    // page navigator, scroll panes, icons); an animation keeps the steps
    // coming.
    if (app->visible != 0 && app->uiRoot != nullptr) {
        UiFrame frame{record->ticks, record->elapsed, 0};
        UiScene_tick(app->uiRoot, &frame);
        if (frame.animating != 0)
            record->busy = 1;
    }
    // 10. The toolbar's step and its panel's slide.
    if (Toolbar_tick(app, record->ticks) != Err_none)
        app->errorInfo = AppErrorInfo_toolbarStep;
    else
        Toolbar_animatePanel(app, record);
    // 11. Size change: the new size to the displays and panes; the front
    // document keeps its width on the screen (its zoom scaled by the new
    // width over the old one).
    bool holdSwitch = false;
    std::int32_t resized = 0;
    if (app->sizeChanged == 1 && app->rotateRequest == 0) {
        app->sizeChanged = 0;
        const std::int32_t oldWidth = app->screenWidth;
        const AppScreenRect rect{app->newSize[0], app->newSize[1], app->newSize[2], app->newSize[1] + app->newSize[3],
                                 app->newSize[2] + app->newSize[4]};
        ErrorNumber err = AppScreen_applyResize(app, &rect);
        if (err == Err_none) {
            App_scaleFrontZoom(app, oldWidth, app->screenWidth);
            // The page buffer's window lies on the screen pane or, with
            // the document view, inside the pen catcher.
            UiElement* parents[2] = {app->elements[0], app->events != nullptr && app->events->penCatcher != nullptr
                                                           ? app->events->penCatcher->element
                                                           : nullptr};
            for (UiElement* parent : parents)
                if (parent != nullptr)
                    for (UiNode* n = UiElement_node(parent)->firstChild; n != nullptr; n = n->next)
                        UiBufferWindow_setSize(static_cast<UiElement*>(n->owner), app->screenWidth,
                                               app->screenHeight);
            app->rotateRequest = 1;
            resized = 1;
        } else {
            (void)App_callHost(HostCode_resized, nullptr, app);
            if (err == Err_appSameSize) {
                holdSwitch = true;
            } else {
                App_showInternalError(app, err);
                return Err_none;
            }
        }
    }
    // 12. View switch.
    if (!holdSwitch && (app->wantedView != app->currentView || app->rotateRequest != 0)) {
        events->rotating = 1;
        ErrorNumber err = App_rotate(app, resized);
        if (app->errorInfo == AppErrorInfo_viewSwitch)
            App_showInternalError(app, err);
        (void)App_callHost(HostCode_afterViewSwitch, nullptr, app);
        events->rotating = 0;
        (void)App_callHost(HostCode_resized, nullptr, app);
        if (err != Err_none)
            return err;
    }
    // 13. An answered message goes.
    if (app->message.shown != 0 && app->message.answered != 0) {
        Heap_free(app->message.text);
        app->message = AppMessage{};
    }
    // 14. Engine events.
    ERR_TRY(App_drainEngineEvents(events->engineEvents));
    // 15. Requests, each cleared before it runs.
    if (app->bookmarkRequest.exchange(0) != 0)
        App_onBookmarkRequest(app);
    if (DeferredCalls_run(app->deferredCalls) != 0)
        record->waitMode = 0;
    if (app->forwardRequest.exchange(0) != 0)
        (void)App_goBackOrForward(app, 1);
    if (app->backRequest.exchange(0) != 0)
        (void)App_goBackOrForward(app, 0);
    if (app->requestNotice.exchange(0) != 0) {
        std::uint32_t word = 0;
        (void)App_callHost(HostCode_documentRequested, &word, app);
    }
    if (events->layoutToggleRequest.load() != 0) {
        App_onDocumentViewRequest(app);
        record->waitMode = 0;
    }
    if (app->lists->toolbarStateRequest.exchange(0) != 0) {
        Toolbar_updateReloadEntry(app);
        std::uint32_t word = PendingLoad_anyPending(&app->documents->pending) ? 1 : 0;
        (void)App_callHost(HostCode_toolbarState, &word, app);
    }
    if (app->lists->viewModeRequest.exchange(0) != 0) {
        // The front slot never uses reflow layout.
        Toolbar_updateLayoutEntry(app);
        std::uint32_t word = 0;
        (void)App_callHost(HostCode_layoutButtons, &word, app);
    }
    // The tooltip of a button a mouse rests on, looked for in the scene as
    // this frame left it (the frames go on while the rest is timed).
    if (app->input != nullptr && PenInput_hoverTick(app) != 0 && record->waitMode == 2)
        record->waitMode = 1;
    // 16. Scheduling.
    if (record->busy == 0 && app->penDown == 0 && record->waitMode != 0) {
        if (app->runAgain > 0) {
            --app->runAgain;
            if (app->runAgain > 1) {
                app->runAgain = 1;
                return Err_none;
            }
        }
    } else {
        app->runAgain = 1;
        (void)App_callHost(HostCode_stepAgain, nullptr, app);
    }
    // 17. A sleep that still wants the 40 ms period.
    if (app->runAgain == 0 && record->waitMode == 1) {
        EngineTimer_cancel(app->engine->mainQueue, &app->tickTimer);
        if (EngineTimer_start(app->engine, app->engine->mainQueue, 40, 0, tickTimerState, app, &app->tickTimer) !=
            Err_none)
            app->runAgain = 1;
    }
    return Err_none;
}

// ---- The end ----

void App_destroy(AppObject* app)
{
    if (app == nullptr)
        return;
    if (app->threadStarted != 0) {
        App_requestQuit(app);
        (void)PalThread_join(app->thread);
        app->thread = nullptr;
        app->threadStarted = 0;
    }
    // The identity page's task draws the product's name: it ends first.
    Ident_stop(app);
    Heap_free(app->productName);
    app->productName = nullptr;
    if (app->engine != nullptr && app->engine->mainQueue != nullptr) {
        EngineTimer_cancel(app->engine->mainQueue, &app->toolbarTimer);
        EngineTimer_cancel(app->engine->mainQueue, &app->tickTimer);
    }
    if (app->config != nullptr)
        (void)PalConfig_flush(app->config);
    // The process usually ends here; what the application holds is
    // released all the same, so that an application can be made again.
    App_endHandOffs(app);
    if (app->engine != nullptr && app->events != nullptr)
        (void)Engine_removeEventListener(app->engine, EventType_deferredCall, App_promptListener, app);
    if (app->events != nullptr) {
        App_destroyEngineEvents(app, &app->events->engineEvents);
        AppEventQueue_destroy(&app->events->inputQueue);
        app->events->penCatcher = nullptr;  // the scene's
        app->events->~AppEventBlock();
        Heap_free(app->events);
        app->events = nullptr;
    }
    FolderView_destroy(app);
    FolderModel_destroy(app);
    // The bookmark or history view, when it is the one on show.
    if (app->lists != nullptr) {
        ListView_destroy(app, &app->lists->bookmarkView);
        ListView_destroy(app, &app->lists->historyView);
    }
    MessageBox_destroy(app, app->messageBox);
    MessageBox_destroy(app, app->memoryBox);
    app->messageBox = app->memoryBox = nullptr;
    DocumentViewChrome_destroy(app);
    Toolbar_destroy(app);
    Heap_free(app->toolbar);
    app->toolbar = nullptr;
    AppDocuments_destroy(app);
    // The display goes first, then the input (its hooks sit on elements),
    // the scene and the screen.
    AppScreen_destroyDisplay(app, 1);
    PenInput_destroy(app);
    UiScene_destroy(app->uiRoot);
    app->uiRoot = nullptr;
    SkinImageSet_destroy(app->skin);
    app->skin = nullptr;
    for (UiElement*& e : app->elements)
        e = nullptr;
    AppScreen_destroy(app);
    DeferredCalls_destroy(&app->deferredCalls);
    AppSettings_free(app->settings);
    if (app->engineEventsOwner != nullptr)
        Url_destroy(app->engineEventsOwner->url);
    Heap_free(app->engineEventsOwner);
    freeLists(app->lists);
    Heap_free(app->message.text);
    Heap_free(app->keyAcceleration);
    if (app->engine != nullptr) {
        Engine_destroy(app->engine);  // closes the settings handle
        if (app->ownsEngine)
            Engine_freeContext(app->engine);
    }
    if (app->wakeMade)
        PalSync_destroy(&app->wakeEvent);
    if (app->lockMade)
        PalLock_destroy(&app->lock);
    app->~AppObject();
    Heap_free(app);
}

void App_destroyAll(AppObject* app)
{
    App_destroy(app);
}

// ---- Lock, wake, requests ----

void App_lock(AppObject* app)
{
    if (app == nullptr || !app->lockMade)
        return;
    PalLock_enter(&app->lock);
    app->lockHolder = threadTag();
    ++app->lockDepth;
}

void App_unlock(AppObject* app)
{
    if (app == nullptr || !app->lockMade)
        return;
    if (--app->lockDepth == 0)
        app->lockHolder = 0;
    PalLock_leave(&app->lock);
}

std::intptr_t App_callHost(std::uint32_t code, void* argument, AppObject* app)
{
    if (app == nullptr || app->hostCallback == nullptr)
        return 0;
    std::uint32_t depth = 0;
    if (app->lockMade && app->lockHolder == threadTag()) {
        depth = app->lockDepth;
        for (std::uint32_t i = 0; i < depth; ++i)
            App_unlock(app);
    }
    std::intptr_t result = app->hostCallback(code, argument);
    for (std::uint32_t i = 0; i < depth; ++i)
        App_lock(app);
    return result;
}

void App_wake(AppObject* app)
{
    if (app != nullptr && app->wakeMade)
        PalSync_signal(&app->wakeEvent);
}

void App_requestQuit(AppObject* app)
{
    if (app == nullptr || app->events == nullptr)
        return;
    app->events->quit = 1;
    App_wake(app);
}

void App_setHidden(AppObject* app, int hidden)
{
    if (app == nullptr)
        return;
    app->visible = hidden != 0 ? 0 : 1;
    if (hidden == 0)
        App_wake(app);
}

EngineContext* App_getEngine(const AppObject* app)
{
    return app != nullptr ? app->engine : nullptr;
}

std::uint32_t App_getView(const AppObject* app)
{
    return app != nullptr ? app->currentView : 0;
}

void App_tickTimer(EngineContext*, void* data)
{
    auto* app = static_cast<AppObject*>(data);
    if (app == nullptr || app->events == nullptr)
        return;
    app->tickTimer = 0;
    app->events->waitFlag = 0;
    App_wake(app);
}

void App_toolbarTimer(EngineContext*, void* data)
{
    auto* app = static_cast<AppObject*>(data);
    Toolbar_timer(app);
    if (app != nullptr && app->hostCallback != nullptr)
        app->hostCallback(HostCode_toolbarTick, nullptr);
}

// ---- Strings and messages ----

const char16_t* App_string(const AppObject*, std::uint32_t id)
{
    const AppHostServices* host = App_hostServices();
    if (host != nullptr && host->loadString != nullptr)
        if (const char16_t* text = host->loadString(host->data, id); text != nullptr)
            return text;
    for (const BuiltInString& s : k_strings)
        if (s.id == id)
            return s.text;
    return u"";
}

void App_showMessage(AppObject* app, const char16_t* text)
{
    if (app == nullptr)
        return;
    // The box takes the answer through the host, with the application's
    // lock let go meanwhile; what is shown is recorded once it is back, so
    // that nobody sees a message whose caller has not finished its step.
    char16_t* copy = text != nullptr ? UStr_dup(text) : nullptr;
    showMessageBox(app, copy);
    Heap_free(app->message.text);
    app->message.text = copy;
    app->message.shown = 1;
    app->message.answered = 0;
    app->message.memoryBox = copy == nullptr ? 1 : 0;
    app->message.error = Err_none;
}

void App_showStringMessage(AppObject* app, std::uint32_t id)
{
    const char16_t* text = App_string(app, id);
    App_showMessage(app, text != nullptr && text[0] != 0 ? text : nullptr);
}

void App_showInternalError(AppObject* app, ErrorNumber error)
{
    if (error == Err_none)
        return;
    if (error == Err_outOfMemory) {
        App_showMessage(app, nullptr);
        return;
    }
    char digits[16];
    int n = 0;
    for (ErrorNumber e = error; e != 0 || n == 0; e /= 10)
        digits[n++] = static_cast<char>('0' + e % 10);
    char number[16];
    for (int i = 0; i < n; ++i)
        number[i] = digits[n - 1 - i];
    number[n] = 0;
    AppTextPart parts[] = {{true, App_string(app, AppString_internalError)}, {false, number}};
    char16_t* text = App_concatTexts(2, parts);
    App_showMessage(app, text);
    Heap_free(text);
}

char16_t* App_currentUrlText(AppObject* app)
{
    Umo_Document* front = AppDocuments_front(app);
    Url* url = nullptr;
    if (front == nullptr || Umo_Document_getUrl(front, &url) != Err_none || url == nullptr)
        return nullptr;
    char16_t* text = Url_toString(url, 31);
    Url_destroy(url);
    return text;
}

char16_t* App_currentTitle(AppObject* app)
{
    Umo_Document* front = AppDocuments_front(app);
    char16_t* title = nullptr;
    if (front == nullptr || Umo_Document_getTitle(front, &title) != Err_none)
        return nullptr;
    return title;
}

void App_sendViewControl(AppObject* app, std::uint32_t code, std::uintptr_t argument)
{
    if (app == nullptr || app->engine == nullptr)
        return;
    std::uint32_t count = ViewRegistry_count(app->engine);
    for (std::uint32_t i = 0; i < count; ++i)
        (void)View_control(ViewRegistry_find(app->engine, i), code, argument);
}
