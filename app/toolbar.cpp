// The toolbar, its panel and the pen catcher.
#include "app/toolbar.h"

#include <cstdlib>
#include <new>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/controls/ui_control.h"
#include "app/doc_chrome.h"
#include "app/doc_set.h"
#include "app/folder_view.h"
#include "app/history_view.h"
#include "app/host_entry.h"
#include "app/app_documents.h"
#include "app/page_navigator.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/radial_menu.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/view_switch.h"
#include "platform/heap.h"

// ---- The pen catcher ----

struct PenCatcher {
    // Must stay the first member: the control library passes back a UiControl pointer, and the pen
    // and destroy handlers cast it straight to the whole record.
    UiControl control;
    PenCatcherFn function;
    void* data;
};
static_assert(offsetof(PenCatcher, control) == 0);

namespace {

// Turns raw pen phases into two reports for the callback: 0 when the pen goes down, 1 when it is
// lifted after a double tap. Any other lift reports nothing, and neither does a catcher without a
// callback.
void catcherPen(UiControl* control, std::int32_t phase, std::int32_t, std::int32_t, std::int32_t, std::int32_t doubleTap,
                std::int32_t notFirst)
{
    auto* c = reinterpret_cast<PenCatcher*>(control);
    if (c->function == nullptr || notFirst < 0)
        return;
    if (phase == PenPhase_down)
        c->function(c->data, 0);
    else if (phase == PenPhase_up && doubleTap != 0)
        c->function(c->data, 1);
}

void catcherDestroy(UiControl* control)
{
    Heap_free(reinterpret_cast<PenCatcher*>(control));
}

// Takes over the shape, which is freed here if the record can't be allocated, so a caller doesn't
// free it after a null result. The zeroed record starts without a callback, so the catcher
// swallows its reports until PenCatcher_setCallback is called or its pen handler is replaced.
UiControl* makeCatcher(AppObject* app, UiElement* parent, UiShape* shape, UiElement** element)
{
    if (element != nullptr)
        *element = nullptr;
    auto* c = static_cast<PenCatcher*>(Heap_calloc(1, sizeof(PenCatcher)));
    if (c == nullptr) {
        UiShape_free(shape);
        return nullptr;
    }
    if (UiControl_init(app, &c->control, catcherDestroy, parent, shape, 0, 0) != Err_none) {
        Heap_free(c);
        return nullptr;
    }
    // Installed only after UiControl_init has succeeded. Callers may overwrite it, as buildToolbar
    // does for the corner button.
    c->control.pen = catcherPen;
    if (element != nullptr)
        *element = c->control.element;
    return &c->control;
}

}  // namespace

UiControl* PenCatcher_create(AppObject* app, UiElement* parent, UiElement** element)
{
    return makeCatcher(app, parent, nullptr, element);
}

void PenCatcher_setCallback(UiControl* catcher, PenCatcherFn function, void* data)
{
    if (catcher == nullptr)
        return;
    auto* c = reinterpret_cast<PenCatcher*>(catcher);
    c->function = function;
    c->data = data;
}

// ---- The menu's commands ----

namespace {

AppObject* appOf(void* arg)
{
    return static_cast<AppObject*>(arg);
}

void wantView(AppObject* app, std::uint32_t view)
{
    App_switchView(app, view);
}

void commandDocumentView(void* arg)
{
    AppObject* app = appOf(arg);
    // In the document view this entry asks for a layout toggle instead of a view switch. The
    // request is only a flag, so the application is woken to notice it.
    if (app->currentView == AppView_document && app->events != nullptr) {
        app->events->layoutToggleRequest = 1;
        App_wake(app);
    } else {
        wantView(app, AppView_document);
    }
}

void commandBookmarkView(void* arg)
{
    wantView(appOf(arg), AppView_bookmarks);
}

void commandFolderView(void* arg)
{
    wantView(appOf(arg), AppView_folder);
}

void commandHistoryView(void* arg)
{
    wantView(appOf(arg), AppView_history);
}

void commandReload(void* arg)
{
    App_reload(appOf(arg));
}

void commandStop(void* arg)
{
    App_stopLoading(appOf(arg));
}

void commandPreferences(void* arg)
{
    App_queueApplyPreferences(appOf(arg));
}

void commandEnterUrl(void* arg)
{
    App_goToAddress(appOf(arg), 0, 0);
}

void commandBookmark(void* arg)
{
    App_requestBookmark(appOf(arg));
}

void commandRotate(void* arg)
{
    App_requestRotate(appOf(arg));
}

struct EntryLook {
    std::int32_t slot;
    const char16_t* text;
    RadialMenuActionFn action;
};

// Entry numbers elsewhere are this table's index plus one, so the order matters: entry 5 is Reload
// and entry 8 is the bookmark command. The action also serves as the key by which the menu finds
// an item, so each row needs a different function.
constexpr EntryLook k_entries[9] = {
    {155, u"Document View", commandDocumentView},
    {14, u"Bookmark View", commandBookmarkView},
    {16, u"Folder View", commandFolderView},
    {15, u"History View", commandHistoryView},
    {9, u"Reload current document", commandReload},
    {20, u"Open preferences dialogue", commandPreferences},
    {10, u"Enter URL", commandEnterUrl},
    {11, u"Bookmark this page", commandBookmark},
    {18, u"Rotate Screen", commandRotate},
};
// Takes the place of entry 5 while stopShown is set.
constexpr EntryLook k_stop = {8, u"Stop", commandStop};
// Indexed directly by the ToolbarLayout state in Toolbar_updateLayoutEntry, so the rows must
// follow that order. Two rows look alike; the disabled state differs only by the enabled flag set
// there. The action is the same throughout, which keeps the item findable by commandDocumentView.
constexpr EntryLook k_layoutLooks[4] = {
    {155, u"Document View", commandDocumentView},
    {155, u"Normal Layout", commandDocumentView},
    {156, u"Reflow Layout", commandDocumentView},
    {156, u"Reflow Layout", commandDocumentView},
};

ToolbarRecord* toolbarOf(const AppObject* app)
{
    return app != nullptr ? app->toolbar : nullptr;
}

// Accepts null, so callers can pass icons that a partly built toolbar doesn't have yet.
void setShown(UiElement* element, bool shown)
{
    if (element != nullptr) {
        UiNode_setVisible(UiElement_node(element), shown ? 1 : 0);
        UiElement_markDirty(element);
    }
}

// Translates an entry number from 1 to 9 into the action that identifies its menu item. Numbers
// outside that range give null.
RadialMenuActionFn entryAction(const ToolbarRecord* t, std::int32_t entry)
{
    // While Stop is shown, the item no longer carries commandReload, so looking it up by the
    // table's action would miss it.
    if (entry == 5 && t->stopShown != 0)
        return commandStop;
    return entry >= 1 && entry <= 9 ? k_entries[entry - 1].action : nullptr;
}

// The combined status of the pending loads says a load runs.
bool loadRunning(AppObject* app)
{
    if (app->documents == nullptr)
        return false;
    const std::uint32_t combined = PendingLoad_combined(&app->documents->pending);
    // For example, a combined status of 32 with a first value of 0 has none of the low three bits
    // and counts as no load, while 32 with a first value of 1 counts as running.
    return (combined & 0x7) != 0 || PendingLoad_firstValue(&app->documents->pending) == 1;
}

// Keeps the menu's hub on the panel's top edge while the panel is open or closing. At the start of
// closing, panelY equals the open position, so the hub moves on without a jump. While the panel is
// opening or closed, this branch leaves the menu where it is.
void placeMenu(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->menu == nullptr)
        return;
    const std::int32_t W = app->screenWidth, H = app->screenHeight;
    if (t->cornerButton == nullptr || app->settings == nullptr || (app->settings->UserFlags & 1) == 0) {
        if (t->panelState == ToolbarPanel_open)
            RadialMenu_openAt(app, t->menu, W - t->iconWidth / 2, H - t->iconHeight / 2 - Toolbar_panelHeight);
        else if (t->panelState == ToolbarPanel_closing)
            RadialMenu_openAt(app, t->menu, W - t->iconWidth / 2, (t->panelY >> 16) - t->iconHeight / 2);
    } else {
        // With a corner button and the settings flag set, the hub is put beyond the right and
        // bottom edges of the screen.
        RadialMenu_openAt(app, t->menu, W + t->iconWidth, H + t->iconHeight);
    }
}

// Starts the slide only; Toolbar_animatePanel does the moving. Calls are ignored unless the panel
// is closed, so reopening the menu doesn't restart a panel that is already out. The caller must
// make sure the toolbar record exists.
void startPanel(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t->panel == nullptr || t->panelState != ToolbarPanel_closed)
        return;
    t->panelX = 0;
    // Panel positions are 16.16 fixed point: a height of 320 is stored as 320 * 65536 = 20971520,
    // and shifting right by 16 gives 320 again. The panel starts just below the screen.
    t->panelY = app->screenHeight * 0x10000;
    t->panelState = ToolbarPanel_opening;
    // A hold of 2 keeps the panel out until the next pen press, without a time limit. A hold of 1
    // lasts until the time counted from holdStart runs out, and 0 lets the panel close.
    t->panelHold = 2;
    t->holdStart = 0;
    UiElement_setPosition(t->panel, 0, app->screenHeight);
    setShown(t->layer, true);
    // During a view switch the panel still slides out, but gets no controls here, since those of
    // the current view would soon be wrong.
    if (app->currentView != app->wantedView)
        return;
    switch (app->currentView) {
    case AppView_document:
        DocumentViewChrome_layout(app, t->panel, t->sliderParent, app->screenWidth, Toolbar_panelHeight);
        break;
    case AppView_folder:
        (void)FolderView_createMenuButtons(app, t->panel, app->screenWidth, Toolbar_panelHeight);
        break;
    case AppView_bookmarks:
    case AppView_history:
        if (ListViewRecord* view = ListView_current(app); view != nullptr)
            (void)ListView_layoutSortButtons(app, t->panel, app->screenWidth, Toolbar_panelHeight, view);
        break;
    default: break;
    }
}

void menuOpened(void* arg, std::int32_t, UiControl*)
{
    AppObject* app = appOf(arg);
    ToolbarRecord* t = toolbarOf(app);
    startPanel(app);
    if (t->menuCatcher != nullptr)
        setShown(t->menuCatcher->element, true);
}

void menuClosed(void* arg)
{
    AppObject* app = appOf(arg);
    ToolbarRecord* t = toolbarOf(app);
    if (t->menuCatcher != nullptr)
        setShown(t->menuCatcher->element, false);
    placeMenu(app);
}

void cornerPen(UiControl* control, std::int32_t phase, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
               std::int32_t notFirst)
{
    // Reacts only to the first report of a press, so keeping the pen on the corner doesn't open
    // the menu again.
    if (phase != PenPhase_down || notFirst != 0)
        return;
    // The press has already taken the pen's highlight from an open menu,
    // which folds it: a press on the corner closes the menu it opened.
    const ToolbarRecord* t = toolbarOf(control->application);
    if (t != nullptr && t->menu != nullptr &&
        (t->menu->state == RadialMenu_shrinking || t->menu->state == RadialMenu_movingBack))
        return;
    (void)Toolbar_openMenu(control->application, 1, 0);
}

// A press on the panel turns an open-ended hold into a timed one and restarts the time. With the
// hold at 1, the press no longer meets the test for 2 in Toolbar_animatePanel that would dismiss
// the panel.
void panelPen(void* arg, std::int32_t report)
{
    AppObject* app = appOf(arg);
    ToolbarRecord* t = toolbarOf(app);
    if (report == 0 && t != nullptr && t->panelHold != 0) {
        t->panelHold = 1;
        const std::uint32_t now = App_now(app);
        // Zero in holdStart means that no time is running, so a clock reading of 0 is stored as 1.
        t->holdStart = now != 0 ? now : 1;
    }
}

// Makes a hidden icon centred on the icon holder's origin; showIcons or Toolbar_showPadlock
// reveals it later. A 33 by 20 icon is placed at (-16, -10).
ErrorNumber makeIcon(AppObject* app, ToolbarRecord* t, std::int32_t slot, UiElement** icon)
{
    ERR_TRY(Skin_createSlotElement(app->skin, icon, slot, 0, t->iconHolder));
    // The holder keeps the icon alive, so the record's pointer is only borrowed and becomes
    // invalid when the top element is released.
    UiNode_dropRef(UiElement_node(*icon));
    std::int32_t w = 0, h = 0;
    Skin_slotSize(app->skin, slot, &w, &h);
    UiElement_setPosition(*icon, -(w / 2), -(h / 2));
    setShown(*icon, false);
    return Err_none;
}

// Shows one of the three corner icons, or none when the toolbar is turned off. During a load,
// loadingFrame picks between the two loading icons.
void showIcons(AppObject* app, ToolbarRecord* t)
{
    const bool hidden = app->noToolbar != 0;
    setShown(t->idleIcon, !hidden && t->loading == 0);
    setShown(t->loadingIcon0, !hidden && t->loading != 0 && t->loadingFrame == 0);
    setShown(t->loadingIcon1, !hidden && t->loading != 0 && t->loadingFrame != 0);
}

// Fills a freshly constructed record. An error return leaves whatever was already made in the
// record, and Toolbar_create then clears it through Toolbar_destroy.
ErrorNumber buildToolbar(AppObject* app)
{
    ToolbarRecord* t = app->toolbar;
    const std::int32_t W = app->screenWidth, H = app->screenHeight;
    // The record keeps its own reference to this element, unlike the children below, whose
    // references are dropped once they are attached.
    t->top = UiElement_create(app->engine, app->elements[0], 0, 0);
    if (t->top == nullptr)
        return Err_outOfMemory;
    // The catcher of taps beside the open menu: pressing it takes the
    // pen's highlight from the menu, which folds it.
    UiShape* everywhere = UiShape_createRect(0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
    if (everywhere == nullptr)
        return Err_outOfMemory;
    if ((t->menuCatcher = makeCatcher(app, t->top, everywhere, nullptr)) == nullptr)
        return Err_outOfMemory;
    UiControl_dropNodeRef(t->menuCatcher);
    setShown(t->menuCatcher->element, false);
    // The toolbar layer, shown while the panel is out.
    if ((t->layer = UiElement_create(app->engine, t->top, 0, 0)) == nullptr)
        return Err_outOfMemory;
    UiNode_dropRef(UiElement_node(t->layer));
    setShown(t->layer, false);
    // The corner icons, centred on the middle of the corner's icon square.
    Skin_slotSize(app->skin, ToolbarSlot_idle, &t->iconWidth, &t->iconHeight);
    if ((t->iconHolder = UiElement_create(app->engine, t->top, W - t->iconWidth / 2, H - t->iconHeight / 2)) ==
        nullptr)
        return Err_outOfMemory;
    UiNode_dropRef(UiElement_node(t->iconHolder));
    ERR_TRY(makeIcon(app, t, ToolbarSlot_idle, &t->idleIcon));
    ERR_TRY(makeIcon(app, t, ToolbarSlot_loading0, &t->loadingIcon0));
    ERR_TRY(makeIcon(app, t, ToolbarSlot_loading1, &t->loadingIcon1));
    ERR_TRY(makeIcon(app, t, ToolbarSlot_padlock, &t->padlock));
    // Read before the first showIcons, so a toolbar rebuilt in the middle of a load comes up with
    // the loading icon.
    t->loading = loadRunning(app) ? 1 : 0;
    showIcons(app, t);
    // The menu, its hub on the corner; it opens to the middle of the
    // screen above the panel, where the whole circle is free.
    RadialMenuItemSpec specs[9];
    for (std::int32_t i = 0; i < 9; ++i)
        specs[i] = {k_entries[i].slot, k_entries[i].text, k_entries[i].action, app, 1};
    // Index 7 is entry 8, the bookmark command, which starts out enabled only in the document
    // view.
    specs[7].enabled = app->currentView == AppView_document ? 1 : 0;
    UiElement* hub = UiElement_create(app->engine, nullptr, 0, 0);
    if (hub == nullptr)
        return Err_outOfMemory;
    t->menu = RadialMenu_create(app, t->top, W - t->iconWidth / 2, H - t->iconHeight / 2, W / 2,
                                (H - Toolbar_panelHeight) / 2, hub, specs, 9);
    if (t->menu == nullptr)
        return Err_outOfMemory;
    UiControl_dropNodeRef(&t->menu->control);
    RadialMenu_setCallbacks(t->menu, menuOpened, menuClosed, app);
    Toolbar_showPadlock(app, 0);
    // Without the toolbar there is no corner button, but the menu still exists and can be opened
    // through Toolbar_openMenu. The null button also steers placeMenu into its first branch.
    if (app->noToolbar == 0) {
        UiShape* corner = UiShape_createRect(0, 0, t->iconWidth, t->iconHeight);
        if (corner == nullptr)
            return Err_outOfMemory;
        if ((t->cornerButton = makeCatcher(app, t->top, corner, nullptr)) == nullptr)
            return Err_outOfMemory;
        UiControl_dropNodeRef(t->cornerButton);
        // The shape starts at the origin, so the control is moved to the corner. With a screen
        // width of 480 and a 32 wide icon, it spans 448 to 480, centred on 464, where the icon
        // holder stands.
        UiControl_move(t->cornerButton, W - t->iconWidth, H - t->iconHeight);
        // Replaces the catcher's own handler, since the corner needs the control itself and not a
        // callback's report.
        t->cornerButton->pen = cornerPen;
    }
    placeMenu(app);
    Toolbar_updateLayoutEntry(app);
    return Err_none;
}

}  // namespace

// ---- Build ----

std::uint32_t Toolbar_recordSize()
{
    // Toolbar_create doesn't allocate the record; app->toolbar must already point to storage of
    // this size.
    return sizeof(ToolbarRecord);
}

ErrorNumber Toolbar_create(AppObject* app)
{
    if (app == nullptr || app->toolbar == nullptr || app->elements[0] == nullptr)
        return Err_appNull;
    if (app->skin == nullptr)
        return Err_appSkinSlotEmpty;
    ToolbarRecord* t = app->toolbar;
    // Resets the record in place, so pointers to it stay good. The storage must already hold a
    // constructed record, and any earlier toolbar must have been destroyed first, or its elements
    // would be forgotten unreleased.
    t->~ToolbarRecord();
    new (t) ToolbarRecord();
    ErrorNumber err = buildToolbar(app);
    if (err != Err_none)
        Toolbar_destroy(app);
    return err;
}

// Also works on a half-built toolbar. The record itself stays in place, reset, so app->toolbar
// remains usable for a later Toolbar_create.
void Toolbar_destroy(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    // Taking away the highlight can fold the menu, so it has to happen while the menu and the
    // record's pointers still exist.
    if (app->input != nullptr && t->menu != nullptr)
        (void)PenInput_setHighlight(app, nullptr);
    // The panel hangs below the toolbar layer and the record holds references of its own to parts
    // of it, so it goes before the top element.
    Toolbar_releasePanel(app);
    // The top element owns every other element and control of the toolbar.
    UiElement_release(&t->top);
    t->~ToolbarRecord();
    new (t) ToolbarRecord();
}

// Needs the layer made by Toolbar_create. The panel's rectangle is placed inside the catcher's
// element, so the catcher moves in step with the record's ownership: releasing it takes the panel
// along.
ErrorNumber Toolbar_createPanel(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->layer == nullptr)
        return Err_appNull;
    t->panelWidth = app->screenWidth;
    t->panelHeight = Toolbar_panelHeight;
    UiElement* holder = nullptr;
    if ((t->panelCatcher = PenCatcher_create(app, t->layer, &holder)) == nullptr)
        return Err_outOfMemory;
    PenCatcher_setCallback(t->panelCatcher, panelPen, app);
    const UiRectLook look{UiRect_filled, t->panelWidth, t->panelHeight, 0, 0, 80};
    ErrorNumber err = UiRect_create(app->uiRoot, &t->panel, holder, &look);
    if (err == Err_none) {
        // From here on the panel pointer is borrowed from the catcher's element, which is why
        // Toolbar_releasePanel only sets it to null.
        UiNode_dropRef(UiElement_node(t->panel));
        UiElement_setPosition(t->panel, 0, app->screenHeight);
        // The zoom slider stands on the right, above the panel.
        std::int32_t w = 0;
        Skin_slotSize(app->skin, 164, &w, nullptr);
        std::int32_t fw = 0;
        Skin_slotSize(app->skin, 29, &fw, nullptr);
        // Uses the wider of the two skin slots, so both fit. With a width of 24 on a 480 wide
        // screen, the slider's parent starts at 480 - 24 - 4 = 452, leaving a margin of 4 on the
        // right.
        if (fw > w)
            w = fw;
        if ((t->sliderParent = UiElement_create(app->engine, t->layer, app->screenWidth - w - 4, 0)) == nullptr)
            err = Err_outOfMemory;
    }
    if (err != Err_none)
        Toolbar_releasePanel(app);
    return err;
}

void Toolbar_releasePanel(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    // The document view's controls were laid out on the panel and the slider's parent, so they are
    // destroyed before either goes.
    if (app->documents != nullptr && app->documents->chrome != nullptr)
        DocumentViewChrome_destroyPanelControls(app);
    UiElement_release(&t->sliderParent);
    UiControl_release(&t->panelCatcher);
    t->panel = nullptr;
    t->panelState = ToolbarPanel_closed;
    t->panelHold = 0;
    t->holdStart = 0;
}

// Builds the toolbar and panel anew from the current screen size and skin, carrying over which
// entries were enabled.
void Toolbar_rebuild(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    std::int32_t enabled[9];
    // Saved before Toolbar_destroy, because the flags live in the menu. They are kept by entry
    // number, so entry 5 carries over even if it was Stop before and is Reload in the new menu.
    for (std::int32_t i = 0; i < 9; ++i)
        enabled[i] = Toolbar_isEntryEnabled(app, i + 1);
    Toolbar_destroy(app);
    if (Toolbar_create(app) != Err_none) {
        app->errorInfo = 5;
        return;
    }
    // A missing panel is recorded as an error but doesn't stop the restore below, since the menu
    // works without it.
    if (Toolbar_createPanel(app) != Err_none)
        app->errorInfo = 6;
    for (std::int32_t i = 0; i < 9; ++i)
        Toolbar_setEntryEnabled(app, i + 1, enabled[i]);
}

// ---- Queries and small changes ----

std::int32_t App_isToolbarActive(const AppObject* app)
{
    const ToolbarRecord* t = toolbarOf(app);
    return t != nullptr ? RadialMenu_isActive(t->menu) : 0;
}

std::int32_t Toolbar_sendKey(AppObject* app, std::uint32_t key)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || RadialMenu_isActive(t->menu) == 0)
        return 0;
    (void)RadialMenu_handleKey(t->menu, key);
    // Reports the key as used whenever the menu is active, even if the menu itself made nothing of
    // it.
    return 1;
}

void Toolbar_showPanel(AppObject* app, std::int32_t show)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    if (show == 0) {
        // Only ends the hold. Toolbar_animatePanel starts the closing slide once the panel is
        // fully open, so a panel still on its way out finishes opening first.
        t->panelHold = 0;
        return;
    }
    // A panel that is already held gets a fresh time limit; one that is closed is started; one
    // that is sliding without a hold is left alone.
    if (t->panelHold != 0) {
        t->panelHold = 1;
        const std::uint32_t now = App_now(app);
        t->holdStart = now != 0 ? now : 1;
    } else if (t->panelState == ToolbarPanel_closed) {
        startPanel(app);
    }
}

std::int32_t Toolbar_isPanelShown(const AppObject* app)
{
    const ToolbarRecord* t = toolbarOf(app);
    return t != nullptr && t->panelState != ToolbarPanel_closed ? 1 : 0;
}

void Toolbar_showPadlock(AppObject* app, std::int32_t show)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    // Remembered even when the toolbar is turned off and the padlock stays hidden.
    t->secureShown = show != 0 ? 1 : 0;
    setShown(t->padlock, show != 0 && app->noToolbar == 0);
}

void Toolbar_setEntryEnabled(AppObject* app, std::int32_t entry, std::int32_t enabled)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t != nullptr && t->menu != nullptr)
        RadialMenu_setItemEnabled(app, t->menu, entryAction(t, entry), enabled);
}

std::int32_t Toolbar_isEntryEnabled(AppObject* app, std::int32_t entry)
{
    ToolbarRecord* t = toolbarOf(app);
    return t != nullptr && t->menu != nullptr ? RadialMenu_isItemEnabled(app, t->menu, entryAction(t, entry)) : 0;
}

ErrorNumber Toolbar_openMenu(AppObject* app, std::int32_t on, std::int32_t viaKey)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->menu == nullptr)
        return Err_appNull;
    return RadialMenu_setFocus(t->menu, on, viaKey);
}

void Toolbar_setLoading(AppObject* app, std::int32_t idle)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    // The argument is reversed against the field: 0 turns the loading icons on, nonzero brings
    // back the idle icon.
    t->loading = idle != 0 ? 0 : 1;
    showIcons(app, t);
}

// Matches entry 1 to the view and the front document's layout. In the document view with an open
// document that can reflow, layout mode 1 gives the normal state and any other mode the reflow
// state; without such a document the entry is disabled. The host is called at the end even when
// nothing changed.
void Toolbar_updateLayoutEntry(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->menu == nullptr)
        return;
    std::int32_t state = ToolbarLayout_documentView;
    if (app->currentView == AppView_document) {
        const DocumentSet* set = app->documents != nullptr ? app->documents->set : nullptr;
        if (set != nullptr && DocumentSet_countOpen(set) > 0 && DocumentSet_canReflow(set, 0) != 0)
            state = app->documents->layout != nullptr && DocumentLayout_getMode(app->documents->layout) == 1
                        ? ToolbarLayout_normal
                        : ToolbarLayout_reflow;
        else
            state = ToolbarLayout_reflowDisabled;
    }
    if (state != t->layoutEntryState) {
        const EntryLook& look = k_layoutLooks[state];
        RadialMenuItemUpdate update{look.slot, look.text, look.action, app,
                                    state == ToolbarLayout_reflowDisabled ? 0 : 1};
        // The action is left out of the update because it is the same in every state. The new
        // state is stored only if the menu accepted the change, so a failed update is tried again
        // on the next call.
        if (RadialMenu_updateItem(app, t->menu, commandDocumentView, &update,
                                  RadialMenuUpdate_slot | RadialMenuUpdate_tooltip | RadialMenuUpdate_enabled) != 0)
            t->layoutEntryState = state;
    }
    (void)App_callHost(HostCode_afterViewSwitch, nullptr, app);
}

// Switches entry 5 between Reload and Stop. stopShown must mirror the action the menu item really
// carries, because entryAction uses it to find the item; it therefore changes only after a
// successful update.
void Toolbar_updateReloadEntry(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->menu == nullptr || app->documents == nullptr)
        return;
    PendingLoad** pending = &app->documents->pending;
    const std::uint32_t combined = PendingLoad_combined(pending);
    const std::uint32_t first = PendingLoad_firstValue(pending);
    // This pair of values means that nothing is loading. If Reload is already in place, nothing is
    // touched, not even its enabled flag.
    if (combined == 32 && first != 1) {
        if (t->stopShown != 0) {
            const EntryLook& look = k_entries[4];
            RadialMenuItemUpdate update{look.slot, look.text, look.action, app,
                                        app->currentView == AppView_document ? 1 : 0};
            if (RadialMenu_updateItem(app, t->menu, commandStop, &update,
                                      RadialMenuUpdate_slot | RadialMenuUpdate_tooltip | RadialMenuUpdate_action |
                                          RadialMenuUpdate_enabled) != 0) {
                t->stopShown = 0;
                App_wake(app);
            }
        }
        return;
    }
    // Stop is disabled only when the first value is 1 and the combined status is 0 or has bit 0x8.
    // So 1 with 0 gives a disabled Stop, while 1 with 2 gives an enabled one.
    const std::int32_t enabled = first == 1 && (combined == 0 || (combined & 0x8) != 0) ? 0 : 1;
    if (t->stopShown == 0) {
        RadialMenuItemUpdate update{k_stop.slot, k_stop.text, k_stop.action, app, enabled};
        if (RadialMenu_updateItem(app, t->menu, commandReload, &update,
                                  RadialMenuUpdate_slot | RadialMenuUpdate_tooltip | RadialMenuUpdate_action |
                                      RadialMenuUpdate_enabled) != 0) {
            t->stopShown = 1;
            App_wake(app);
        }
    } else {
        RadialMenu_setItemEnabled(app, t->menu, commandStop, enabled);
    }
}

// ---- Time ----

void Toolbar_timer(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    // Only counts the call; Toolbar_tick does the work later. The atomic counter keeps calls that
    // arrive while a tick is running.
    t->timerCalls.fetch_add(1);
    // Waking is needed only while a hold is being timed or a load animates the icon. Otherwise the
    // counted calls wait for the next tick.
    if (t->holdStart != 0 || t->loadRunning != 0)
        App_wake(app);
}

void Toolbar_timerStep(AppObject* app)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr)
        return;
    const std::uint32_t now = App_now(app);
    if (const std::uint32_t start = t->holdStart; start != 0) {
        // While the pen is down the time keeps starting over, so the limit is measured from about
        // when the pen is lifted.
        if (app->penDown != 0) {
            t->holdStart = now != 0 ? now : 1;
        } else if (App_tickDifference(start, now) > Toolbar_holdTime) {
            t->panelHold = 0;
            t->holdStart = 0;
        }
    }
    if (loadRunning(app)) {
        if (t->stopShown == 0)
            app->lists->toolbarStateRequest = 1;
        // The counter advances only while a load runs, so the icon's frame becomes due on every
        // fifth such step.
        if (++t->timerCount % 5 == 0)
            t->frameDue = 1;
    }
}

ErrorNumber Toolbar_tick(AppObject* app, std::uint32_t)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->top == nullptr)
        return Err_none;
    // Views made after the toolbar are drawn under it.
    if (UiNode* top = UiElement_node(t->top); top->next != nullptr)
        UiNode_bringToFront(top);
    // Takes the whole count and clears it in one operation, so no call is lost between reading and
    // resetting. Several steps may run in one tick, but frameDue is a flag: ten steps at once
    // still change the icon only once.
    for (std::uint32_t calls = t->timerCalls.exchange(0); calls > 0; --calls)
        Toolbar_timerStep(app);
    if (t->memoryRetry != 0) {
        // Cleared before the call, so a retry requested during it survives until the next tick.
        t->memoryRetry = 0;
        App_onMemoryBoxOk(app);
    }
    PendingLoad** pending = app->documents != nullptr ? &app->documents->pending : nullptr;
    // Without documents, 32 and 0 stand in, the same pair that Toolbar_updateReloadEntry treats as
    // nothing loading.
    const std::uint32_t combined = pending != nullptr ? PendingLoad_combined(pending) : 32;
    const std::uint32_t first = pending != nullptr ? PendingLoad_firstValue(pending) : 0;
    // Kept for Toolbar_timer, which can then decide about waking without looking at the loads.
    t->loadRunning = loadRunning(app) ? 1 : 0;
    Umo_Document* front = AppDocuments_front(app);
    if (front != t->lastDocument && (combined & 0x24) == 0 && first != 2) {
        Toolbar_setLoading(app, 0);
        const DocumentSet* set = app->documents->set;
        Toolbar_showPadlock(app, set != nullptr && DocumentSet_countOpen(set) > 0 ? DocumentSet_isSecure(set, 0) : 0);
        t->lastDocument = front;
    }
    if (t->frameDue != 0 && ((combined & 0x3) != 0 || first == 1)) {
        t->loadingFrame ^= 1;
        showIcons(app, t);
    }
    // Cleared even if the icon didn't change, so a frame left over from one load can't flip the
    // icon at the start of the next.
    t->frameDue = 0;
    return Err_none;
}

void Toolbar_animatePanel(AppObject* app, AppTickRecord* record)
{
    ToolbarRecord* t = toolbarOf(app);
    if (t == nullptr || t->panel == nullptr)
        return;
    const std::int32_t H = app->screenHeight;
    if (t->panelState == ToolbarPanel_opening || t->panelState == ToolbarPanel_closing) {
        const std::int32_t target = (t->panelState == ToolbarPanel_opening ? H - t->panelHeight : H) * 0x10000;
        // Several elapsed ticks are worked off in one call, so the slide keeps its pace when calls
        // come late. Without a record, or with zero ticks, one step is made.
        const std::uint32_t ticks = record != nullptr && record->ticks > 0 ? record->ticks : 1;
        for (std::uint32_t i = 0; i < ticks; ++i) {
            // Each step halves the remaining distance, and halving in whole numbers could stop
            // just short of the target. Within one pixel the position therefore snaps: from 48
            // away it goes 24, 12, 6, 3, 1.5, 0.75, and the seventh step lands exactly.
            if (std::abs(t->panelX) < 0x10000 && std::abs(t->panelY - target) < 0x10000) {
                t->panelX = 0;
                t->panelY = target;
            }
            t->panelY += (target - t->panelY) / 2;
            t->panelX -= t->panelX / 2;
        }
        UiElement_setPosition(t->panel, t->panelX >> 16, t->panelY >> 16);
        placeMenu(app);
        if (record != nullptr)
            record->busy = 1;
        // An exact comparison is enough because of the snap above.
        if (t->panelY == target) {
            if (t->panelState == ToolbarPanel_opening) {
                t->panelState = ToolbarPanel_open;
            } else {
                t->panelState = ToolbarPanel_closed;
                setShown(t->layer, false);
                // Tells the document view only if it is current and staying, not when a switch to
                // or from it is under way.
                if (app->currentView == AppView_document && app->wantedView == AppView_document)
                    DocumentViewChrome_closePanel(app);
            }
        }
        return;
    }
    if (t->panelState == ToolbarPanel_open) {
        // The hold is looked at only when the panel is fully open. A pen that is down then ends an
        // open-ended hold, while a timed hold of 1 is ended by Toolbar_timerStep or
        // Toolbar_showPanel.
        if (t->panelHold == 2 && app->penDown != 0)
            t->panelHold = 0;
        if (t->panelHold == 0)
            t->panelState = ToolbarPanel_closing;
    }
}

void App_onPopupAnswer(void* app, std::int32_t report)
{
    // Only a report of 1 ends the panel's hold; other reports leave it as it is.
    if (report == 1)
        Toolbar_showPanel(static_cast<AppObject*>(app), 0);
}
