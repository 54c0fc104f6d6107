// The folder view: the entries of the current folder in a pane of buttons,
// the path bar, the up button, the menu buttons, keys and the step.
#include "app/folder_view.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/controls/scroll_pane.h"
#include "app/controls/ui_button.h"
#include "app/controls/ui_control.h"
#include "app/doc_icons.h"
#include "app/folder_model.h"
#include "app/message_box.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "engine/engine_api.h"
#include "fonts/font_engine.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// Shows the current folder as a scrolling pane of buttons below a bar of path buttons, and turns
// clicks, keys and menu choices into moves of the folder model. The record on app->folderView is
// the state all of this shares; creation fills it through FolderView_refresh, which rebuilds
// entries, list pane and path bar. A click is only noted by postOpen and carried out later by
// FolderView_open, which refreshes when the folder changed. Menu buttons change the order or
// layout setting and post a refresh. A failed refresh leaves the list pane null, which
// FolderView_tick takes as the sign to leave the view.
struct FolderViewRecord {
    UiElement* pane;          // the view's background, under the screen pane
    UiElement* pathBar;
    ScrollPane* list;         // the entries' pane
    UiButton* upButton;
    UiButton* menuButtons[4];
    // Set once all four menu buttons exist; later calls of FolderView_createMenuButtons then only
    // move the focus.
    std::uint32_t menuMade;
    std::uint32_t focus;      // 0 none, 1 the up button, 2 the list
    // Index 0 is the current folder and index i the folder i levels up. The array has room for
    // every component, but only the first pathCount buttons were made.
    UiButton** pathButtons;
    std::uint32_t pathCount;
    // Owned and sorted in place before the buttons are built. entryButtons[i] belongs to
    // entries[i], so the order must not change while the buttons exist.
    FolderEntry* entries;
    std::uint32_t entryCount;
    UiButton** entryButtons;  // per entry
    std::uint32_t atHome;
    // Set after a change of folder and cleared by the next FolderView_tick, which then calls the
    // host.
    std::uint32_t refreshPending;
    UiTextStyle labelStyle;
    // The states last given to the large icons button (0) and the list button (1).
    std::uint32_t layoutStates[2];
    std::int32_t width, height;
    std::int32_t largeCell, smallCell;
    // Height of a label line in pixels; stays 0 when the font's metrics cannot be read.
    std::int32_t lineHeight;
    // What a click asked for, done by a deferred call once the click's
    // button has finished with itself: an entry (>= 0) or folders up (< 0).
    std::int32_t pendingOpen;
    // 1 from the post until the deferred call runs; clicks in between are dropped.
    std::uint32_t openPosted;
};

// ---- Sorting ----

namespace {

int compareNames(const FolderEntry& a, const FolderEntry& b)
{
    // The exact comparison only breaks ties, so that "a" and "A" still get a fixed order.
    int c = UStr_compareNoCase(a.name, b.name);
    return c != 0 ? c : UStr_compare(a.name, b.name);
}

// The extension of a name (from its last point), or null.
const char16_t* extensionOf(const char16_t* name)
{
    // The result points into name at the point itself. A name that starts with its only point
    // counts as all extension.
    return UStr_findLastChar(name, u'.');
}

// Negative when a goes before b by the kind rank: up entries, directories,
// then files.
int rank(const FolderEntry& e)
{
    // Tested before the directory flag, so an entry with both flags still ranks as the up entry.
    if ((e.flags & FolderEntry_up) != 0)
        return 0;
    return (e.flags & FolderEntry_directory) != 0 ? 1 : 2;
}

}  // namespace

void FolderView_sort(FolderEntry* entries, std::uint32_t count, std::int32_t order)
{
    if (entries == nullptr || count < 2)
        return;
    // A strict "goes before" test: c is negative, zero or positive like a text comparison, and
    // equal entries give false both ways, which the sort requires.
    auto less = [order](const FolderEntry& a, const FolderEntry& b) {
        int c = 0;
        switch (order) {
        case FolderOrder_type: {
            c = rank(a) - rank(b);
            if (c == 0) {
                // Names without a point go before names with one; two without a point tie here and
                // are then ordered by name.
                const char16_t* ea = extensionOf(a.name);
                const char16_t* eb = extensionOf(b.name);
                if (ea == nullptr || eb == nullptr)
                    c = (ea == nullptr ? 0 : 1) - (eb == nullptr ? 0 : 1);
                else
                    c = UStr_compareNoCase(ea, eb);
            }
            break;
        }
        case FolderOrder_date: {
            // Only the directory flag counts in this order, without a rank of its own for the up
            // entry. Within each group the lower date value comes first.
            int da = (a.flags & FolderEntry_directory) != 0 ? 0 : 1;
            int db = (b.flags & FolderEntry_directory) != 0 ? 0 : 1;
            c = da - db;
            if (c == 0 && a.date != b.date)
                c = a.date < b.date ? -1 : 1;
            break;
        }
        case FolderOrder_size: {
            // The halves are joined to 64 bits because sizeLow alone wraps at 4 GiB: high 1 and
            // low 0 make 4294967296, which must sort after any size with high 0. Directories are
            // not kept apart in this order.
            std::uint64_t sa = std::uint64_t{a.sizeHigh} << 32 | a.sizeLow;
            std::uint64_t sb = std::uint64_t{b.sizeHigh} << 32 | b.sizeLow;
            if (sa != sb)
                c = sa < sb ? -1 : 1;
            break;
        }
        // Serves the order by name and also every value not handled above, so an unknown number in
        // the configuration still gives a usable order.
        default: c = rank(a) - rank(b); break;
        }
        // Each order falls back to the name, so files of one type, date or size are listed
        // alphabetically.
        if (c == 0)
            c = compareNames(a, b);
        return c < 0;
    };
    // Moves the structures with their name pointers; no text is copied and ownership stays with
    // the array.
    std::stable_sort(entries, entries + count, less);
}

// ---- The view ----

namespace {

// Resource strings of the view.
enum : std::uint32_t {
    FolderString_view = 212,
    FolderString_sortByName = 239,
    FolderString_sortByType = 240,
    FolderString_list = 241,
    FolderString_largeIcons = 242,
    FolderString_up = 243,
};

// Skin slots.
enum : std::int32_t {
    FolderSlot_upLarge = 40,
    FolderSlot_folderLarge = 41,
    FolderSlot_folderSmall = 43,
    FolderSlot_upSmall = 185,
};

constexpr std::int32_t k_pathBarHeight = 128;  // scaled by the screen's height
constexpr std::int32_t k_listBackgroundSlot = -1;  // the view's white shows under the list
constexpr std::int32_t k_labelPoints = 0x80000;
constexpr std::int32_t k_pathPoints = 0x90000;

std::int32_t scaledX(const AppObject* app, std::int32_t v)
{
    // v is a copy of the argument, which the call changes in place; the null leaves the other axis
    // out.
    App_scaleToScreen(app, &v, nullptr);
    return v;
}

std::int32_t scaledY(const AppObject* app, std::int32_t v)
{
    App_scaleToScreen(app, nullptr, &v);
    return v;
}

std::int32_t scaledMean(const AppObject* app, std::int32_t v)
{
    App_scaleToScreenMean(app, &v);
    return v;
}

std::uint32_t layoutOf(const AppObject* app)
{
    // Read afresh on each call, and without settings the layout is large icons. After a change of
    // the setting the list must be rebuilt, since the existing buttons were placed and sized for
    // the old layout.
    return app->settings != nullptr && app->settings->ExploreList != 0 ? FolderLayout_list : FolderLayout_largeIcons;
}

// Hands the creator's reference of an element made under a parent to it.
UiElement* owned(UiElement* element)
{
    // Afterwards the parent alone keeps the element alive, so the returned pointer is borrowed and
    // must not be released by the caller.
    if (element != nullptr)
        UiNode_dropRef(UiElement_node(element));
    return element;
}

void releaseButton(UiButton** button)
{
    // An empty place is accepted, which lets the release functions run over arrays that were
    // filled only in part.
    if (*button == nullptr)
        return;
    UiControl* control = &(*button)->control;
    UiControl_release(&control);
    *button = nullptr;
}

// Parts of an entry's place: 0 the cell's origin, 1 the label's anchor, 2
// the label's bottom.
void entryPosition(const AppObject* app, const FolderViewRecord* v, std::uint32_t index, int part, std::int32_t* x,
                   std::int32_t* y)
{
    const std::int32_t i = static_cast<std::int32_t>(index);
    if (layoutOf(app) == FolderLayout_list) {
        // Rows are smallCell + 2 apart: with a small cell of 16, entry 2 starts 36 below entry 0.
        // The label starts 20 to the right of the icon's origin and is anchored at half the cell's
        // height.
        std::int32_t ox = scaledX(app, 96), oy = scaledY(app, 32) + i * (v->smallCell + 2);
        *x = part == 0 ? ox : ox + v->smallCell + 4;
        *y = part == 0 ? oy : part == 1 ? oy + v->smallCell / 2 : oy + v->smallCell;
        return;
    }
    std::int32_t ox = scaledX(app, 32), oy = scaledY(app, 32);
    // The cell of 32 gives a column pitch of 70; addEntry makes its button just as wide, so
    // neighbours touch without overlapping.
    const std::int32_t pitchX = v->largeCell + 38;
    const std::int32_t pitchY = v->largeCell + v->lineHeight + 12;
    // The first cell is taken out of the room, and each full pitch left adds a column. With width
    // 640 and margin 32 the room is 544, so 544 / 70 + 1 = 8 columns, and half of the remaining 54
    // moves the origin to 59, which centres the grid. A view too narrow for one cell gives a
    // negative room and one column, so the division by columns below stays valid.
    std::int32_t room = v->width - 2 * ox - v->largeCell;
    std::int32_t columns = room >= 0 ? room / pitchX + 1 : 1;
    if (room >= 0)
        ox += (room % pitchX) / 2;
    // Entries fill row by row: with 8 columns, entry 9 stands in column 1 of row 1.
    std::int32_t cx = ox + (i % columns) * pitchX, cy = oy + (i / columns) * pitchY;
    *x = part == 0 ? cx : cx + v->largeCell / 2;
    *y = part == 0 ? cy : part == 1 ? cy + v->largeCell : cy + v->largeCell + v->lineHeight;
}

void postOpen(AppObject* app, std::int32_t what);

void entryClicked(UiControl* control, void* arg, std::int32_t released)
{
    if (released == 0)
        return;
    // The callback receives app and not an index, so the entry is found by comparing the address
    // of its control.
    auto* app = static_cast<AppObject*>(arg);
    FolderViewRecord* v = app->folderView;
    for (std::uint32_t i = 0; v != nullptr && i < v->entryCount; ++i)
        if (v->entryButtons[i] != nullptr && &v->entryButtons[i]->control == control)
            postOpen(app, static_cast<std::int32_t>(i));
}

void upClicked(UiControl*, void* arg, std::int32_t released)
{
    // -1 asks for one folder up.
    if (released != 0)
        postOpen(static_cast<AppObject*>(arg), -1);
}

void pathClicked(UiControl* control, void* arg, std::int32_t released)
{
    if (released == 0)
        return;
    auto* app = static_cast<AppObject*>(arg);
    FolderViewRecord* v = app->folderView;
    for (std::uint32_t i = 1; v != nullptr && i < v->pathCount; ++i)
        if (v->pathButtons[i] != nullptr && &v->pathButtons[i]->control == control)
            postOpen(app, -static_cast<std::int32_t>(i));
}

void runPendingOpen(void* argument)
{
    auto* app = static_cast<AppObject*>(argument);
    FolderViewRecord* v = app->folderView;
    // The view can be destroyed, or destroyed and made anew, between the post and this call; a
    // missing record or a cleared flag then means there is nothing to do.
    if (v == nullptr || v->openPosted == 0)
        return;
    // Cleared before the work, so that clicks on the rebuilt buttons can post again even when
    // opening fails.
    v->openPosted = 0;
    ErrorNumber err = FolderView_open(app, v->pendingOpen);
    if (err != Err_none)
        App_showInternalError(app, err);
}

void postOpen(AppObject* app, std::int32_t what)
{
    FolderViewRecord* v = app->folderView;
    // One request at a time: a second click before the deferred call runs is dropped, not queued,
    // so the first one decides what is opened.
    if (v == nullptr || v->openPosted != 0)
        return;
    v->pendingOpen = what;
    v->openPosted = 1;
    // When the post fails the flag must be taken back, or every later click would be ignored.
    if (DeferredCalls_post(app->deferredCalls, runPendingOpen, app) != Err_none)
        v->openPosted = 0;
}

// An element of the slot centred in a cell of size at (x, y) under parent.
ErrorNumber addIcon(AppObject* app, UiElement* parent, std::int32_t slot, std::uint32_t flags, std::int32_t x,
                    std::int32_t y, std::int32_t size)
{
    UiElement* icon = nullptr;
    ERR_TRY(Skin_createSlotElement(app->skin, &icon, slot, flags, parent));
    std::int32_t w = 0, h = 0;
    Skin_slotSize(app->skin, slot, &w, &h);
    // Half the spare room goes before the icon: one 24 wide in a cell of 32 sits 4 from the edge.
    // An icon larger than the cell sticks out evenly on both sides.
    UiElement_setPosition(icon, x + (size - w) / 2, y + (size - h) / 2);
    owned(icon);
    return Err_none;
}

// A label of text cut to maxWidth at the ellipsis place under parent.
ErrorNumber addLabel(AppObject* app, UiElement* parent, const UiTextStyle* style, const char16_t* text,
                     std::int32_t maxWidth, std::int32_t mode, std::int32_t x, std::int32_t y)
{
    // The ellipsis is worked in through &cut, so a copy is needed to keep the entry's name whole;
    // opening the entry uses that name later.
    char16_t* cut = UStr_dup(text);
    if (cut == nullptr)
        return Err_outOfMemory;
    UiText_ellipsize(UiScene_resolution(app->uiRoot), style, &cut, maxWidth, u"...", mode);
    if (cut == nullptr)
        return Err_none;  // not even the ellipsis fits
    UiElement* label = UiLabel_create(app->uiRoot, cut, style, parent);
    Heap_free(cut);
    if (label == nullptr)
        return Err_outOfMemory;
    UiElement_setPosition(label, x, y);
    owned(label);
    return Err_none;
}

// The button of entry i in the list pane.
ErrorNumber addEntry(AppObject* app, FolderViewRecord* v, std::uint32_t i)
{
    const FolderEntry& e = v->entries[i];
    const bool list = layoutOf(app) == FolderLayout_list;
    std::int32_t slot;
    // The up flag is tested first, so an entry that is also a directory gets the up icon, in line
    // with the sort rank.
    if ((e.flags & FolderEntry_up) != 0)
        slot = list ? FolderSlot_upSmall : FolderSlot_upLarge;
    else if ((e.flags & FolderEntry_directory) != 0)
        slot = list ? FolderSlot_folderSmall : FolderSlot_folderLarge;
    else
        slot = DocType_icon(DocType_fromName(e.name), 0, list ? 0 : 1);
    std::int32_t x = 0, y = 0, ax = 0, ay = 0;
    entryPosition(app, v, i, 0, &x, &y);
    entryPosition(app, v, i, 1, &ax, &ay);
    const std::int32_t cell = list ? v->smallCell : v->largeCell;
    // Two trees of the same content: the normal look and the highlighted one. They are made
    // without a parent, so this function has to release them until a button takes them over.
    UiElement* trees[2] = {UiElement_create(app->engine, nullptr, 0, 0), UiElement_create(app->engine, nullptr, 0, 0)};
    ErrorNumber err = trees[0] != nullptr && trees[1] != nullptr ? Err_none : Err_outOfMemory;
    // err carries the first failure through both loops; nothing more is added after it, and the
    // release below serves every case.
    for (int t = 0; t < 2 && err == Err_none; ++t)
        err = addIcon(app, trees[t], slot, t == 0 ? 0 : 2, 0, 0, cell);
    // The protection state of files, which the engine does not report: the
    // marks stay off (state none).
    UiTextStyle style = v->labelStyle;
    std::int32_t labelWidth = 0;
    if (list) {
        style.alignX = UiAlign_left;
        style.alignY = UiAlign_middle;
        labelWidth = v->width - 2 * scaledX(app, 96) - 16;
    } else {
        style.alignX = UiAlign_centre;
        style.alignY = UiAlign_top;
        // 32 + 34 = 66 is the widest label in a column pitch of 70, which keeps at least 4 between
        // neighbouring names.
        labelWidth = v->largeCell + 34;
    }
    for (int t = 0; t < 2 && err == Err_none; ++t) {
        // A copy per tree, so the highlight colour cannot reach the normal label.
        UiTextStyle look = style;
        if (t == 1)
            look.colour = 0x0000C0;  // the highlighted entry's name
        // The anchor is taken relative to the cell's origin because the label lives in the
        // button's tree, not in the pane. For a large cell of 32 that is (16, 32), centred under
        // the icon.
        err = addLabel(app, trees[t], &look, e.name, labelWidth, list ? UiEllipsis_end : UiEllipsis_middle,
                       ax - x, ay - y);
    }
    // No button holds the trees yet, so both are given back here.
    if (err != Err_none) {
        UiElement_release(&trees[0]);
        UiElement_release(&trees[1]);
        return err;
    }
    // A large-icon button is 38 wider than its cell to cover the label; it starts 19 to the left
    // of the cell, which centres the icon in it.
    std::int32_t width = list ? labelWidth + cell + 4 : cell + 38;
    std::int32_t height = list ? cell : cell + v->lineHeight;
    std::int32_t left = list ? 0 : -19;
    UiButton* button = UiButton_createWithShape(app, nullptr, 0, 0, width, height, nullptr, trees[0], trees[1], 1);
    if (button == nullptr)
        return Err_outOfMemory;
    // Moves the content 19 to the right to undo the button's shift to the left, so the icon still
    // lands at the place entryPosition gave.
    if (left != 0) {
        UiElement_setPosition(trees[0], -left, 0);
        UiElement_setPosition(trees[1], -left, 0);
    }
    UiButton_setOnClick(button, entryClicked, app);
    // Stored before the button is added to the pane, so that releaseEntries also finds it when
    // adding fails.
    v->entryButtons[i] = button;
    // The pane takes the button's node reference; the view keeps its own.
    return ScrollPane_addItem(v->list, &button->control, x + left, y);
}

void releaseEntries(FolderViewRecord* v)
{
    // Also clears a half-built list, since places not yet filled are null. entryCount is the
    // length of both arrays and may be reset only after both are gone.
    if (v->entryButtons != nullptr)
        for (std::uint32_t i = 0; i < v->entryCount; ++i)
            releaseButton(&v->entryButtons[i]);
    Heap_free(v->entryButtons);
    v->entryButtons = nullptr;
    FolderEntries_free(v->entries, v->entryCount);
    v->entries = nullptr;
    v->entryCount = 0;
    // The pane goes after the buttons placed in it. A null list is also how FolderView_tick
    // recognises a failed refresh.
    if (v->list != nullptr) {
        UiControl* pane = &v->list->control;
        UiControl_release(&pane);
        v->list = nullptr;
    }
}

void releasePathBar(FolderViewRecord* v)
{
    // Only the buttons made are counted. They are released before the bar element that is their
    // parent.
    for (std::uint32_t i = 0; i < v->pathCount; ++i)
        releaseButton(&v->pathButtons[i]);
    Heap_free(v->pathButtons);
    v->pathButtons = nullptr;
    v->pathCount = 0;
    UiElement_release(&v->pathBar);
}

// Key navigation that leaves the list upwards or to the left goes to the up
// button, unless the folder is the home folder.
std::int32_t listEdge(void* arg, std::int32_t direction)
{
    auto* app = static_cast<AppObject*>(arg);
    FolderViewRecord* v = app->folderView;
    // At home the up button is disabled and must not get the focus. 0 is returned whenever the
    // focus was not moved, 1 when it went to the up button.
    if (v == nullptr || v->atHome != 0 || v->upButton == nullptr || (direction != 0 && direction != 2))
        return 0;
    (void)UiControl_setFocus(&v->upButton->control, 1);
    v->focus = 1;
    return 1;
}

// The list pane at (0, top) filled with the entries' buttons: a scroll pane
// whose content reaches 32 below the last label, at least its own height.
ErrorNumber fillList(AppObject* app, FolderViewRecord* v, std::int32_t top)
{
    const std::int32_t paneHeight = v->height - top;
    // Starting from the pane's own height keeps the content from being shorter than the pane when
    // there are few entries or none.
    std::int32_t contentHeight = paneHeight;
    if (v->entryCount > 0) {
        std::int32_t x = 0, bottom = 0;
        // Places never move upwards as the index grows, so the last entry's label bottom is the
        // lowest of all.
        entryPosition(app, v, v->entryCount - 1, 2, &x, &bottom);
        contentHeight = std::max(contentHeight, bottom + scaledY(app, 32));
    }
    ScrollPaneSetup setup{ScrollPaneFlag_scrollable, 0, top, v->width, paneHeight, 0, 0, 1, 0, 0,
                          v->width, contentHeight, k_listBackgroundSlot};
    v->list = ScrollPane_create(app, v->pane, &setup);
    if (v->list == nullptr)
        return Err_outOfMemory;
    // The parent element holds the node from here on; the control reference kept in v->list is the
    // one releaseEntries gives back.
    UiControl_dropNodeRef(&v->list->control);
    ScrollPane_setEdgeCallback(v->list, listEdge, app);
    // An empty folder is a success with a pane but no button array; loops over the buttons are
    // bounded by entryCount and so never touch the null.
    if (v->entryCount == 0)
        return Err_none;
    // Zeroed, so that releaseEntries can run when addEntry fails partway.
    v->entryButtons = static_cast<UiButton**>(Heap_calloc(v->entryCount, sizeof(UiButton*)));
    if (v->entryButtons == nullptr)
        return Err_outOfMemory;
    for (std::uint32_t i = 0; i < v->entryCount; ++i)
        ERR_TRY(addEntry(app, v, i));
    // A lack of memory here is not reported: the entries are complete and only stay ungrouped. The
    // array is needed just for the call.
    UiControl** group = static_cast<UiControl**>(Heap_calloc(v->entryCount, sizeof(UiControl*)));
    if (group != nullptr) {
        for (std::uint32_t i = 0; i < v->entryCount; ++i)
            group[i] = &v->entryButtons[i]->control;
        if (v->entryCount >= 2)
            (void)UiControl_makeGroup(static_cast<std::int32_t>(v->entryCount), group);
        Heap_free(group);
    }
    return Err_none;
}

// The path bar over (0, 0, width, top): the folder's components, the
// current one rightmost, each a button that goes up to it.
ErrorNumber makePathBar(AppObject* app, FolderViewRecord* v, std::int32_t top)
{
    const char16_t* folder = FolderModel_current(app);
    if (folder == nullptr)
        return Err_appNoFolder;
    std::size_t n = UStr_len(folder);
    // The minimum keeps skip inside a text shorter than 11; the loop then does not run and "/" is
    // the only component.
    const std::size_t skip = std::min<std::size_t>(n, 11);  // "file://home"
    // Components deepest first: each name with its "/", then "/" itself.
    std::vector<std::u16string> components;
    std::size_t end = n;
    while (end > skip) {
        std::size_t start = end - 1;  // the component's "/"
        while (start > skip && folder[start - 1] != u'/')
            --start;
        // A lone "/" further down, as left by a doubled one, is no folder of its own and is
        // dropped; the one at skip is kept as the top.
        if (end - start > 1 || start == skip)
            components.emplace_back(folder + start, end - start);
        end = start;
        if (start == skip)
            break;
    }
    // Makes sure the row ends with a top button when the walk did not end on a lone "/".
    if (components.empty() || components.back() != u"/")
        components.emplace_back(u"/");
    v->pathBar = UiElement_create(app->engine, v->pane, 0, 0);
    if (v->pathBar == nullptr)
        return Err_outOfMemory;
    GfxRect clip{0, 0, v->width, top};
    ERR_TRY(UiElement_setClip(v->pathBar, &clip));
    // components.size() is the upper limit; the loop below may stop early, and pathCount tells how
    // many were made.
    v->pathButtons = static_cast<UiButton**>(Heap_calloc(components.size(), sizeof(UiButton*)));
    if (v->pathButtons == nullptr)
        return Err_outOfMemory;
    UiTextStyle style = v->labelStyle;
    style.size = k_pathPoints;
    style.alignX = UiAlign_left;
    style.alignY = UiAlign_top;
    const std::uint32_t resolution = UiScene_resolution(app->uiRoot);
    std::int32_t upWidth = 0, upHeight = 0;
    Skin_slotSize(app->skin, FolderSlot_upLarge, &upWidth, &upHeight);
    // Keeps the path clear of the up button, whose width is part of the left margin.
    const std::int32_t leftEdge = scaledMean(app, 48) + upWidth;
    const std::int32_t rightEdge = v->width - scaledMean(app, 32);
    std::int32_t total = 0;
    std::vector<std::int32_t> widths;
    for (const std::u16string& c : components) {
        std::int32_t w = 0, h = 0;
        UiText_size(resolution, &style, c.c_str(), -1, &w, &h, nullptr, nullptr);
        widths.push_back(w);
        total += w;
    }
    // A path that fits is centred between the edges: with edges 80 and 600 and a total of 200,
    // right is 80 + (520 + 200) / 2 = 440, so the text spans 240 to 440 with 160 free on both
    // sides. A longer path starts at the right edge, so the current folder stays in view.
    std::int32_t right = total <= rightEdge - leftEdge ? leftEdge + (rightEdge - leftEdge + total) / 2 : rightEdge;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::int32_t room = right - leftEdge;
        if (room <= 0)
            break;
        char16_t* text = UStr_dupN(components[i].data(), components[i].size());
        if (text == nullptr)
            return Err_outOfMemory;
        // The first component wider than the room left is shortened at its start and is the last
        // one made; the folders above it get no button.
        bool cut = widths[i] > room;
        if (cut)
            UiText_ellipsize(resolution, &style, &text, room, u"...", UiEllipsis_start);
        if (text == nullptr)
            break;
        // Measured again because a shortened text is narrower than the width noted before.
        std::int32_t w = 0, h = 0;
        UiText_size(resolution, &style, text, -1, &w, &h, nullptr, nullptr);
        UiTextStyle pressed = style;
        pressed.colour = 0x0000C0;
        // Both labels are made without a parent, so they must be released here if either is
        // missing.
        UiElement* normal = UiLabel_create(app->uiRoot, text, &style, nullptr);
        UiElement* focused = UiLabel_create(app->uiRoot, text, &pressed, nullptr);
        Heap_free(text);
        if (normal == nullptr || focused == nullptr) {
            UiElement_release(&normal);
            UiElement_release(&focused);
            return Err_outOfMemory;
        }
        right -= w;
        // Centred on the same height, 64, as the up button. An empty measure still gives a button
        // one pixel high.
        UiButton* button = UiButton_createWithShape(app, v->pathBar, right, scaledY(app, 64) - h / 2, w,
                                                    h > 0 ? h : 1, nullptr, normal, focused, 1);
        if (button == nullptr)
            return Err_outOfMemory;
        UiControl_dropNodeRef(&button->control);
        UiButton_setOnClick(button, pathClicked, app);
        // Filled in the order of the components, since pathClicked takes the index as the number
        // of folders to go up.
        v->pathButtons[v->pathCount++] = button;
        if (cut)
            break;
    }
    return Err_none;
}

}  // namespace

ErrorNumber FolderView_create(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr || app->elements[0] == nullptr)
        return Err_appNull;
    if (app->skin == nullptr)
        return Err_appNoService;
    // A view that exists is kept as it is, so calling again is harmless and does not refresh it.
    if (app->folderView != nullptr)
        return Err_none;
    void* block = Heap_calloc(1, sizeof(FolderViewRecord));
    if (block == nullptr)
        return Err_outOfMemory;
    // The object is built in heap memory, which is why FolderView_destroy calls the destructor
    // itself and then frees the block.
    auto* v = new (block) FolderViewRecord();
    // Set before the rest is built because FolderView_refresh and FolderView_destroy reach the
    // record only through app.
    app->folderView = v;
    v->largeCell = 32;
    v->smallCell = 16;
    v->labelStyle = *app->screen->defaultStyle;
    v->labelStyle.size = k_labelPoints;
    v->labelStyle.colour = 0x000000;
    std::int32_t ascent = 0, descent = 0;
    // The product is formed in 64 bits so it cannot overflow 32, and adding 0x8000 before the
    // shift rounds to the nearest pixel: 0x18000, which is 1.5, becomes 2.
    if (FontEngine_getMetrics(v->labelStyle.font, k_labelPoints, &ascent, &descent) == Err_none)
        v->lineHeight = static_cast<std::int32_t>(
            (static_cast<std::int64_t>(ascent - descent) * UiScene_resolution(app->uiRoot) + 0x8000) >> 16);
    v->width = app->screenWidth;
    v->height = app->screenHeight;
    v->pane = Skin_createSolidElement(app->skin, app->elements[0], v->width, v->height, 0xFFFFFF);
    ErrorNumber err = v->pane != nullptr ? Err_none : Err_outOfMemory;
    if (err == Err_none) {
        std::int32_t w = 0, h = 0;
        Skin_slotSize(app->skin, FolderSlot_upLarge, &w, &h);
        // 64 is half the path bar's height of 128, so the button is centred in the bar.
        err = UiButton_createFromSlot(app, &v->upButton, v->pane, scaledX(app, 16), scaledY(app, 64) - h / 2,
                                      FolderSlot_upLarge, App_string(app, FolderString_up));
    }
    if (err == Err_none) {
        UiControl_dropNodeRef(&v->upButton->control);
        UiButton_setOnClick(v->upButton, upClicked, app);
        // Must come after the up button is made, since the refresh sets that button's state
        // without testing for null.
        err = FolderView_refresh(app);
    }
    // FolderView_destroy copes with a record built only in part, so each failure above needs no
    // clean-up of its own.
    if (err != Err_none) {
        FolderView_destroy(app);
        return err;
    }
    return Err_none;
}

void FolderView_destroy(AppObject* app)
{
    if (app == nullptr || app->folderView == nullptr)
        return;
    FolderViewRecord* v = app->folderView;
    // Children go before v->pane, the element they were placed under.
    releaseEntries(v);
    releasePathBar(v);
    for (UiButton*& b : v->menuButtons)
        releaseButton(&b);
    releaseButton(&v->upButton);
    UiElement_release(&v->pane);
    // Deferred calls already posted may still run; they look at app->folderView and do nothing
    // once it is null.
    app->folderView = nullptr;
    v->~FolderViewRecord();
    Heap_free(v);
}

ErrorNumber FolderView_refresh(AppObject* app)
{
    if (app == nullptr || app->folderView == nullptr)
        return Err_appNull;
    FolderViewRecord* v = app->folderView;
    // The old list goes before the new one is read. When listing fails, v->list therefore stays
    // null.
    releaseEntries(v);
    ErrorNumber err = FolderModel_listCurrent(app, &v->entries, &v->entryCount, &v->atHome);
    if (err != Err_none)
        return err;
    // The focused entry no longer exists. Focus on the up button is kept, as that button survives
    // a refresh.
    if (v->focus == 2)
        v->focus = 0;
    (void)UiControl_setStateSimple(app, &v->upButton->control,
                                   v->atHome != 0 ? UiControlState_disabled : UiControlState_normal);
    // The order is read from the configuration each time, which is how a choice in menuClicked
    // takes effect. Sorting must come before fillList, since buttons are tied to entries by index.
    FolderView_sort(v->entries, v->entryCount,
                    PalConfig_getInt(app->engine, app->config, nullptr, u"FileOrder", FolderOrder_name));
    const std::int32_t top = scaledY(app, k_pathBarHeight);
    err = fillList(app, v, top);
    if (err == Err_none) {
        // The old path bar stays until the new list has been built.
        releasePathBar(v);
        err = makePathBar(app, v, top);
    }
    if (err == Err_none) {
        // The list and the path bar were made after the up button, so it has to be raised above
        // them again.
        UiControl_bringToFront(&v->upButton->control);
        UiElement_markDirty(v->pane);
        return Err_none;
    }
    // Drops whatever was built, so the null list reports the failure to FolderView_tick. The model
    // then moves to the parent folder, so that the next refresh does not start with the folder
    // that just failed; the first error is the one returned.
    releaseEntries(v);
    std::uint32_t moved = 0;
    (void)FolderModel_open(app, u"..", &moved);
    return err;
}

namespace {

void refreshCall(void* argument)
{
    auto* app = static_cast<AppObject*>(argument);
    // The view may have been closed after the call was posted.
    if (app->folderView != nullptr) {
        ErrorNumber err = FolderView_refresh(app);
        if (err != Err_none)
            App_showInternalError(app, err);
    }
}

}  // namespace

void App_refreshFolder(AppObject* app)
{
    // Requests are not merged as in postOpen: two calls post two refreshes. A failed post is
    // ignored and the list stays as it was.
    if (app != nullptr)
        (void)DeferredCalls_post(app->deferredCalls, refreshCall, app);
}

ErrorNumber FolderView_open(AppObject* app, std::int32_t index)
{
    if (app == nullptr || app->folderView == nullptr)
        return Err_appNull;
    FolderViewRecord* v = app->folderView;
    bool changed = false;
    if (index < 0) {
        // Steps beyond the top folder report moved 0 and change nothing, so going up 3 from one
        // level below home still counts as a change. The list is rebuilt once, after the last
        // step.
        for (std::int32_t i = 0; i < -index; ++i) {
            std::uint32_t moved = 0;
            ERR_TRY(FolderModel_open(app, u"..", &moved));
            changed = changed || moved != 0;
        }
    } else {
        // The entry index comes from a deferred call, so it is checked against the list as it is
        // now.
        if (static_cast<std::uint32_t>(index) >= v->entryCount)
            return Err_appBadArgument;
        // Refers into the array that FolderView_refresh frees; it must not be used after the
        // refresh at the end.
        const FolderEntry& e = v->entries[index];
        if ((e.flags & FolderEntry_up) != 0) {
            std::uint32_t moved = 0;
            ERR_TRY(FolderModel_open(app, u"..", &moved));
            changed = moved != 0;
        } else if ((e.flags & FolderEntry_directory) != 0) {
            std::uint32_t moved = 0;
            // moved stays 0 for a system folder that may not be entered; the view is then left
            // alone without an error.
            ERR_TRY(FolderModel_open(app, e.name, &moved));
            changed = moved != 0;
        } else {
            // A file leaves the folder unchanged and is loaded at the top level instead. A missing
            // URL text and a failed Url_create are both reported as out of memory.
            char16_t* text = FolderModel_entryUrl(app->folderModel, v->entries, v->entryCount,
                                                  static_cast<std::uint32_t>(index));
            Url* url = text != nullptr ? Url_create(text) : nullptr;
            Heap_free(text);
            if (url == nullptr)
                return Err_outOfMemory;
            app->openPending = 1;
            app->wantedView = AppView_document;
            Umo_navigate(app->engine, nullptr, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr);
            return Err_none;
        }
    }
    if (changed) {
        // On failure this returns before refreshPending is set, so the host is not called for a
        // folder that could not be shown.
        ERR_TRY(FolderView_refresh(app));
        v->refreshPending = 1;
    }
    return Err_none;
}

void FolderView_tick(AppObject* app, AppTickRecord* record)
{
    if (app == nullptr || app->folderView == nullptr)
        return;
    FolderViewRecord* v = app->folderView;
    if (v->list == nullptr) {
        // The refresh failed: back to the document view with the
        // application's message, or the memory box when there is none.
        app->wantedView = AppView_document;
        if (app->messageBox != nullptr)
            MessageBox_run(app, app->messageBox);
        else
            App_showMessage(app, nullptr);
        if (record != nullptr)
            record->busy = 1;
        return;
    }
    if (v->refreshPending != 0) {
        // Cleared before the call, so each change of folder reaches the host once.
        v->refreshPending = 0;
        (void)App_callHost(HostCode_afterViewSwitch, nullptr, app);
    }
}

void FolderView_sendKey(AppObject* app, std::uint32_t key)
{
    // Keys without bit 0x4 are ignored entirely.
    if (app == nullptr || app->folderView == nullptr || (key & 0x4) == 0)
        return;
    FolderViewRecord* v = app->folderView;
    const bool act = (key & 0x20) != 0;
    // These bits lead from the up button to the list. The focus changes before the dispatch below,
    // so the same key also reaches the list.
    if (v->focus == 1 && act && (key & (0x100 | 0x200 | 0x40000)) != 0) {
        (void)UiControl_setFocus(&v->upButton->control, 0);
        v->focus = 2;
    } else if (v->focus == 0 && (key & 0xC0780) != 0) {
        if (act && (key & (0x80 | 0x400 | 0x80000)) != 0 && v->atHome == 0 && v->upButton != nullptr) {
            (void)UiControl_setFocus(&v->upButton->control, 1);
            v->focus = 1;
        } else {
            v->focus = 2;
        }
    }
    // One receiver per key: if the list hands the focus to the up button through listEdge during
    // its call, that button does not get the same key again.
    if (v->focus == 1) {
        UiControl_sendKey(&v->upButton->control, key);
    } else if (v->focus == 2 && v->list != nullptr) {
        // The pane moves the focus among the entries and scrolls it into
        // view; leaving them upwards or to the left focuses the up button.
        UiControl_sendKey(&v->list->control, key);
    }
}

namespace {

// The menu buttons: sort by name, sort by type, large icons, list; their
// skin slot, place along the panel's longer side (in 1024ths) and text.
struct MenuButtonRow {
    std::int32_t slot;
    std::int32_t at;
    std::uint32_t text;
};
// The order is fixed: menuClicked reads 0 and 1 as sort orders and 2 and 3 as layouts, and
// setLayoutStates addresses the last two by index.
constexpr MenuButtonRow k_menuButtons[4] = {{35, 100, FolderString_sortByName},
                                            {37, 250, FolderString_sortByType},
                                            {38, 500, FolderString_largeIcons},
                                            {39, 650, FolderString_list}};

// The layout buttons show only the layout not in force: large icons hides
// its own button (state 2), the list its.
void setLayoutStates(AppObject* app, FolderViewRecord* v)
{
    const bool list = layoutOf(app) == FolderLayout_list;
    v->layoutStates[0] = list ? UiControlState_normal : UiControlState_hidden;
    v->layoutStates[1] = list ? UiControlState_hidden : UiControlState_normal;
    for (int i = 0; i < 2; ++i)
        if (v->menuButtons[2 + i] != nullptr)
            (void)UiControl_setStateSimple(app, &v->menuButtons[2 + i]->control,
                                           static_cast<std::int32_t>(v->layoutStates[i]));
}

void menuClicked(UiControl* control, void* arg, std::int32_t released)
{
    if (released == 0)
        return;
    auto* app = static_cast<AppObject*>(arg);
    FolderViewRecord* v = app->folderView;
    if (v == nullptr)
        return;
    int which = -1;
    for (int i = 0; i < 4; ++i)
        if (v->menuButtons[i] != nullptr && &v->menuButtons[i]->control == control)
            which = i;
    if (which < 0)
        return;
    if (which < 2) {
        PalConfig_setInt(app->engine, app->config, nullptr, u"FileOrder",
                         which == 0 ? FolderOrder_name : FolderOrder_type);
    } else if (app->settings != nullptr) {
        // Must be stored before setLayoutStates and the refresh, since both ask layoutOf, which
        // reads this setting.
        app->settings->ExploreList = which == 3 ? 1 : 0;
        (void)App_writeSettings(app->settings, app->engine, app->config);
        setLayoutStates(app, v);
    }
    // Needed for both kinds of choice: the order decides the buttons' sequence, the layout their
    // icons, sizes and places.
    App_refreshFolder(app);
}

}  // namespace

ErrorNumber FolderView_createMenuButtons(AppObject* app, UiElement* parent, std::int32_t width, std::int32_t height)
{
    if (app == nullptr || app->folderView == nullptr || parent == nullptr)
        return Err_appNull;
    if (app->skin == nullptr)
        return Err_appNoService;
    FolderViewRecord* v = app->folderView;
    // The buttons are made once; a later call skips to the focus change, and its parent and size
    // then have no effect.
    if (v->menuMade == 0) {
        UiControl* group[4] = {};
        for (int i = 0; i < 4; ++i) {
            const MenuButtonRow& row = k_menuButtons[i];
            std::int32_t w = 0, h = 0;
            Skin_slotSize(app->skin, row.slot, &w, &h);
            // Along the longer side, centred across it.
            const bool tall = height > width;
            // In a panel 200 wide and 600 high the first button starts at 600 * 100 / 1024 = 58
            // and the second at 146. A square panel counts as wide.
            const std::int32_t x = tall ? (width - w) / 2 : width * row.at / 1024;
            const std::int32_t y = tall ? height * row.at / 1024 : (height - h) / 2;
            ErrorNumber err = UiButton_createFromSlot(app, &v->menuButtons[i], parent, x, y, row.slot,
                                                      App_string(app, row.text));
            // All four or none: the ones already made are released and menuMade stays 0, so
            // another call can start afresh.
            if (err != Err_none) {
                for (UiButton*& b : v->menuButtons)
                    releaseButton(&b);
                return err;
            }
            UiControl_dropNodeRef(&v->menuButtons[i]->control);
            UiButton_setOnClick(v->menuButtons[i], menuClicked, app);
            group[i] = &v->menuButtons[i]->control;
        }
        (void)UiControl_makeGroup(4, group);
        v->menuMade = 1;
        setLayoutStates(app, v);
    }
    // The panel takes the keys' focus from the up button and the list.
    if (v->upButton != nullptr)
        (void)UiControl_setFocus(&v->upButton->control, 0);
    if (v->list != nullptr)
        ScrollPane_clearFocus(v->list);
    v->focus = 0;
    return Err_none;
}

std::uint32_t FolderView_entryCount(const AppObject* app)
{
    return app != nullptr && app->folderView != nullptr ? app->folderView->entryCount : 0;
}

ScrollPane* FolderView_listPane(const AppObject* app)
{
    // Borrowed and good only until the next refresh, which replaces the pane; null without a view
    // or after a failed refresh.
    return app != nullptr && app->folderView != nullptr ? app->folderView->list : nullptr;
}

int FolderView_wantsDocumentEvents()
{
    return 0;
}
