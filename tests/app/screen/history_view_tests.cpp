// The bookmark and history views over a real skin on the off-screen
// display: the rows drawn (golden), the address texts, a tap that selects
// and a second that opens, deleting with and without the question, sorting
// and an empty list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/bookmark_store.h"
#include "app/controls/scroll_pane.h"
#include "app/controls/ui_icon.h"
#include "app/history_view.h"
#include "platform/pal_time.h"
#include "app/view_switch.h"
#include "app/pen_input.h"
#include "app/ui/ui_skin.h"
#include "net/url.h"
#include "platform/heap.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/golden.h"
#include "tests/support/strings.h"

namespace {

// One call made to the host callback. recordHost fills text just for a question and word just for
// a delete state; for other codes they stay empty and 0, so a test must check code before it reads
// either.
struct HostCall {
    std::uint32_t code;
    std::string text;
    std::uintptr_t word;
};
// The callback is a plain function given only a code and an argument, so its record and its
// prepared answers have to be globals. SetUp resets them, otherwise one test's calls would be seen
// by the next.
std::vector<HostCall> g_calls;
// The result handed back to a question: 1 lets a bookmark be deleted, 0 keeps it.
std::int32_t g_answer = 1;
std::uintptr_t g_dateFormat = 3;  // the host's word for code 38

// Stands in for the host. What argument points to depends on code: a prompt request whose result
// is filled in, a word to read, or a word to write. Codes without a branch are recorded and their
// argument is left untouched.
std::intptr_t recordHost(std::uint32_t code, void* argument)
{
    HostCall call{code, "", 0};
    if (code == HostCode_question) {
        auto* request = static_cast<HostPromptRequest*>(argument);
        call.text = TestStr_utf8(request->text);
        request->result = g_answer;
    } else if (code == HostCode_deleteState) {
        // Here the word comes in from the app, while for the date format the same kind of pointer
        // is an output. The tap test expects 1 once a row is selected.
        call.word = *static_cast<std::uintptr_t*>(argument);
    } else if (code == HostCode_dateFormat) {
        *static_cast<std::uintptr_t*>(argument) = g_dateFormat;
    }
    g_calls.push_back(call);
    return 0;
}

class ListViewTest : public ScreenTest {
protected:
    void SetUp() override
    {
        // Fixes the zone before anything else runs, so local times come out the same on every
        // machine.
        setenv("TZ", "UTC", 1);
        ScreenTest::SetUp();
        addDisplays({{480, 640, true, 0}});
        makeScreen(false);
        ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
        app->skin = skin;
        app->hostCallback = recordHost;
        app->lists = &lists;
        ASSERT_EQ(PenInput_create(app), 0u);
        own(Skin_createSolidElement(skin, root, 480, 640, 0xFFFFFF));
        g_calls.clear();
        g_answer = 1;
        g_dateFormat = 3;
    }
    // Views go before the list they show, and app->lists is cleared before the base class tears
    // down because lists belongs to this fixture. Tests may have opened no view or destroyed
    // theirs already, so these destroy calls also run on slots that hold nothing.
    void TearDown() override
    {
        ListView_destroy(app, &lists.historyView);
        ListView_destroy(app, &lists.bookmarkView);
        BookmarkList_destroy(&list);
        PenInput_destroy(app);
        app->lists = nullptr;
        ScreenTest::TearDown();
    }
    void makeList(const char16_t* base)
    {
        ASSERT_EQ(BookmarkList_createWithContext(ctx, skin, &list, base, 4), 0u);
        // The list reads its time through a pointer to the fixture's date, so a test decides each
        // entry's time instead of the real clock.
        list->clock = [](void* d) { return *static_cast<std::int64_t*>(d); };
        list->clockData = &date;
    }
    // Sets date first, because the list's clock reads it while the entry is added. The clock then
    // stays at that time until date is changed again.
    void add(const char16_t* url, const char16_t* label, std::int64_t when)
    {
        date = when;
        Url* u = Url_create(url);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(BookmarkList_add(nullptr, list, nullptr, u, label, nullptr, 0, 0), 0u);
        Url_destroy(u);
    }
    // Sets currentView along with the slot, since calls such as ListView_selectedEntry get only
    // app and no view. A kind other than bookmarks uses the history slot. The check is an EXPECT
    // because a gtest ASSERT cannot be used in a function that returns a value, so callers test
    // the result for null.
    ListViewRecord* open(std::uint32_t kind)
    {
        app->currentView = kind;
        ListViewRecord** slot = kind == AppView_bookmarks ? &lists.bookmarkView : &lists.historyView;
        EXPECT_EQ(ListView_create(app, slot, list, kind), 0u);
        return *slot;
    }
    // A press and a release at one point, each processed as a frame of its own; with a single
    // process call at the end the press would never be seen.
    void tap(std::int32_t x, std::int32_t y)
    {
        for (bool down : {true, false}) {
            PenInput_setPosition(app, x, y);
            PenInput_setButtons(app, down ? std::uint32_t{PenButton_down} : 0u);
            ASSERT_EQ(PenInput_process(app), 0u);
        }
    }
    // The absolute centre of row n's icon.
    void rowPoint(ListViewRecord* view, int n, std::int32_t* x, std::int32_t* y)
    {
        // The position is the icon's top left corner, so half its size is added: an icon 32 wide
        // at x 100 gives 116. Row n must exist, as the index is not checked.
        UiControl* icon = view->listPane->items[n].control;
        UiElement_absolutePosition(icon->element, x, y);
        *x += icon->width / 2;
        *y += icon->height / 2;
    }
    // Reads the order from the list's entries and not from the pane's items, so the pane has to be
    // checked separately.
    std::vector<std::string> rowLabels(ListViewRecord* view)
    {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < view->list->count; ++i)
            out.push_back(TestStr_utf8(view->list->entries[i]->label));
        return out;
    }

    AppLists lists{};
    BookmarkList* list = nullptr;
    std::int64_t date = 0;
};

// The cases cover each form of address: web addresses lose query and fragment, files on localhost
// or ROOT show just the path, files on another server show server and path, and ftp keeps its host
// after two slashes. An address with nothing to show gives a fixed text.
TEST_F(ListViewTest, AddressTexts)
{
    struct Case {
        const char16_t* url;
        const char* shown;
    };
    const Case cases[] = {
        {u"https://www.example.com/a/b?q=1#top", "https://www.example.com/a/b"},
        {u"http://example.org/", "http://example.org/"},
        {u"file://localhost/nimbo_dir/help/app.html", "/nimbo_dir/help/app.html"},
        {u"file://ROOT/home/u/a.pdf", "/home/u/a.pdf"},
        {u"file://server/share/a.doc", "server/share/a.doc"},
        {u"ftp://ftp.example.net/pub/x", "//ftp.example.net/pub/x"},
        {u"about:", "Invalid URL"},
    };
    for (const Case& c : cases) {
        Url* url = Url_create(c.url);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(TestStr_utf8(TestStr_take(ListView_addressText(app, url))), c.shown) << TestStr_utf8(c.url);
        Url_destroy(url);
    }
}

TEST_F(ListViewTest, TheHistoryViewDrawsItsRows)
{
    makeList(u"nimbo_dir/history/hist");
    // Date order puts the newest first, so the rows are the bank login (16 December 2026, 19:40
    // UTC), the news (the same day, 05:46) and the help page (15 December, 02:00).
    list->sortMode = BookmarkSort_date;
    add(u"http://www.example.org/news/today.html?ref=1", u"Today's news", 1797400000);
    add(u"https://bank.example.com/login", u"Secure bank login", 1797450000);
    add(u"file://localhost/nimbo_dir/help/app.html",
        u"A very long title that cannot fit on one line of the history view and must be shortened", 1797300000);
    ListViewRecord* view = open(AppView_history);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->listPane, nullptr);
    EXPECT_EQ(view->listPane->itemCount, 3);
    EXPECT_EQ(view->deleteButton, nullptr);
    ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
    EXPECT_TRUE(Golden_compare("history-view", toImage(display(0).bitmap), "testdata/app/screen/history-view.png", {}));
}

// Below its rows each view shows only its background tile, which must stay
// a light ground under the text: no pictures tiled over the pane (the
// darkest channel of every pixel there at least 200), and not the same
// ground for both views.
TEST_F(ListViewTest, BelowTheRowsIsALightGroundOfTheViewsOwn)
{
    makeList(u"nimbo_dir/history/hist");
    add(u"http://one.example/", u"One", 300);
    std::uint32_t grounds[2] = {};
    const std::uint32_t kinds[2] = {AppView_history, AppView_bookmarks};
    for (int k = 0; k < 2; ++k) {
        ListViewRecord* view = open(kinds[k]);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
        const TestImage image = toImage(display(0).bitmap);
        int darkest = 255;
        // Rows 200 to 599 start below the single entry and stop 40 short of the display's bottom,
        // where the bookmark view has its button.
        for (int y = 200; y < 600; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c)
                    darkest = std::min<int>(darkest, image.rgb[(y * image.width + x) * 3 + c]);
        // One dark channel is enough to fail: a pixel of 255, 255, 190 makes darkest 190.
        EXPECT_GE(darkest, 200) << "view " << kinds[k];
        // The most common colour there is the ground.
        std::map<std::uint32_t, int> counts;
        // Each pixel is packed into one number, red highest, so white counts under 0xFFFFFF.
        // Taking the most frequent value keeps a few differing pixels from deciding the ground.
        for (int y = 200; y < 600; ++y) {
            const std::uint8_t* p = &image.rgb[(y * image.width) * 3];
            for (int x = 0; x < image.width; ++x, p += 3)
                ++counts[(std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]];
        }
        grounds[k] = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                         return a.second < b.second;
                     })->first;
        // The first view must be gone before the second is opened on the same display, or its
        // pixels could end up in the second measurement.
        ListView_destroy(app, kinds[k] == AppView_history ? &lists.historyView : &lists.bookmarkView);
    }
    EXPECT_NE(grounds[0], grounds[1]);
}

// The bookmark view over its own background tile, with a category's
// picture and the page picture of bookmarks without thumbnails, and the
// Delete bookmark button at the bottom.
TEST_F(ListViewTest, TheBookmarkViewDrawsItsRows)
{
    makeList(u"nimbo_dir/bookmarks/bm");
    list->sortMode = BookmarkSort_date;
    std::int32_t number = 0;
    // The category is not added through add(), so the clock is set by hand.
    date = 1797500000;
    ASSERT_EQ(BookmarkList_addCategory(nullptr, list, nullptr, u"Travel", &number, 0), 0u);
    add(u"https://mail.example.net/inbox", u"Mail", 1797450000);
    add(u"http://www.example.org/recipes/", u"Recipes", 1797400000);
    ListViewRecord* view = open(AppView_bookmarks);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->listPane, nullptr);
    // The category takes a row of its own beside the two bookmarks.
    EXPECT_EQ(view->listPane->itemCount, 3);
    ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
    EXPECT_TRUE(Golden_compare("bookmark-view", toImage(display(0).bitmap), "testdata/app/screen/bookmark-view.png", {}));
}

// A tap selects a row (the delete state goes on), a tap on another row
// moves the selection, and a second tap on the selected row opens it in
// the document view.
TEST_F(ListViewTest, TapsSelectAndOpen)
{
    makeList(u"nimbo_dir/history/hist");
    list->sortMode = BookmarkSort_date;
    add(u"http://one.example/", u"One", 300);
    add(u"http://two.example/", u"Two", 200);
    ListViewRecord* view = open(AppView_history);
    ASSERT_NE(view, nullptr);
    std::int32_t x = 0, y = 0;
    // Row 0 is "One", whose time 300 is newer than the 200 of "Two".
    rowPoint(view, 0, &x, &y);
    tap(x, y);
    EXPECT_EQ(view->selected, 0);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back().code, HostCode_deleteState);
    EXPECT_EQ(g_calls.back().word, 1u);
    BookmarkEntry* e = ListView_selectedEntry(app);
    EXPECT_EQ(TestStr_utf8(BookmarkEntry_label(e)), "One");
    // The entry comes with a reference that the caller has to give back.
    BookmarkEntry_release(&e);
    std::int32_t x2 = 0, y2 = 0;
    rowPoint(view, 1, &x2, &y2);
    tap(x2, y2);
    EXPECT_EQ(view->selected, 1);
    // Still 0: moving the selection to another row does not open it. Only the next tap, on the row
    // now selected, asks for the document view.
    EXPECT_EQ(app->wantedView.load(), 0u);
    tap(x2, y2);
    EXPECT_EQ(app->wantedView.load(), std::uint32_t{AppView_document});
    EXPECT_EQ(app->previousView, std::uint32_t{AppView_history});
}

// Deleting a bookmark asks "Are you sure?" (a no keeps it); deleting a
// history entry asks nothing. The view is rebuilt at its next step.
TEST_F(ListViewTest, DeletingAsksOnlyForBookmarks)
{
    struct Case {
        std::uint32_t kind;
        std::int32_t answer;
        bool asked;
        std::uint32_t left;
    };
    // The history case answers 0 and still ends with one entry, which shows that the answer plays
    // no part there.
    const Case cases[] = {{AppView_bookmarks, 0, true, 2}, {AppView_bookmarks, 1, true, 1}, {AppView_history, 0, false, 1}};
    for (const Case& c : cases) {
        // Tells the cases apart in a failure message: the two bookmark cases differ only in the
        // last digit, the answer.
        SCOPED_TRACE(c.kind * 10 + c.answer);
        makeList(c.kind == AppView_bookmarks ? u"nimbo_dir/bookmarks/bm" : u"nimbo_dir/history/hist");
        add(u"http://a.example/", u"A", 300);
        add(u"http://b.example/", u"B", 200);
        ListViewRecord* view = open(c.kind);
        ASSERT_NE(view, nullptr);
        std::int32_t x = 0, y = 0;
        rowPoint(view, 0, &x, &y);
        tap(x, y);
        // Drops the calls made by the tap, leaving only those of the deletion.
        g_calls.clear();
        g_answer = c.answer;
        ListView_deleteSelected(app);
        bool asked = false;
        for (const HostCall& call : g_calls)
            if (call.code == HostCode_question) {
                asked = true;
                EXPECT_EQ(call.text, "Are you sure?");
            }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(BookmarkList_count(list), c.left);
        AppTickRecord record{};
        // The list's count has already changed, but the pane follows only in this step. After a
        // no, both still hold 2.
        ASSERT_EQ(ListView_tick(app, view, &record), 0u);
        EXPECT_EQ(view->listPane->itemCount, static_cast<std::int32_t>(c.left));
        // lists outlives the loop's round, so a refresh left pending here would reach the next
        // case's view.
        lists.bookmarkViewRefresh = 0;
        ListView_destroy(app, c.kind == AppView_bookmarks ? &lists.bookmarkView : &lists.historyView);
        BookmarkList_destroy(&list);
    }
}

// A view whose list failed to build goes back to the document view at its
// next step with the memory box, and lets the step sleep no longer.
TEST_F(ListViewTest, AViewWithoutItsListGoesBackWithTheMemoryBox)
{
    makeList(u"nimbo_dir/history/hist");
    add(u"http://a.example/", u"A", 300);
    ListViewRecord* view = open(AppView_history);
    ASSERT_NE(view, nullptr);
    ScrollPane* pane = view->listPane;
    view->listPane = nullptr;  // as a failed build leaves it
    AppTickRecord record{};
    // Starts at 1 so that the 0 expected below can only come from the step.
    record.waitMode = 1;
    EXPECT_EQ(ListView_tick(app, view, &record), 0u);
    // Put back so that destroying the view finds its pane again.
    view->listPane = pane;
    EXPECT_EQ(app->wantedView, std::uint32_t{AppView_document});
    EXPECT_EQ(app->message.shown, 1u);
    EXPECT_EQ(app->message.memoryBox, 1u);
    EXPECT_EQ(record.waitMode, 0u);
    ListView_destroy(app, &lists.historyView);
    BookmarkList_destroy(&list);
}

// The dates of the lists in the format the host picks (code 38).
TEST_F(ListViewTest, DatesInTheHostsFormat)
{
    // 2026-12-16 19:40:05 local time.
    PalTm tm{5, 40, 19, 16, 11, 126, 0, 0, -1};
    // Months count from 0 and years from 1900, so 11 and 126 above mean December 2026. In UTC the
    // result is 1797450005.
    std::int64_t seconds = 0;
    ASSERT_TRUE(PalTime_mktimeLocal(&tm, &seconds));
    PalTm back{};
    ASSERT_TRUE(PalTime_localTime(seconds, &back));
    char shortDate[64];
    // %x follows the locale, so the expected text is built at run time and not written out.
    ASSERT_NE(PalTime_strftime(shortDate, sizeof shortDate, "%x 19:40", &back), 0u);
    struct Case {
        std::uintptr_t word;
        std::string text;
    };
    // Words 0 to 3 each pick a format; 4 gives an error text, not a default format.
    const Case cases[] = {{0, shortDate},
                          {1, "16/12/2026  19:40"},
                          {2, "12/16/26  19:40"},
                          {3, "2026-12-16  19:40"},
                          {4, "Invalid date"}};
    for (const Case& c : cases) {
        // Set before the call, because App_dateFormat gets its value from the host callback, which
        // hands out this global.
        g_dateFormat = c.word;
        EXPECT_EQ(TestStr_utf8(TestStr_take(App_formatDate(app, seconds, App_dateFormat(app)))), c.text) << c.word;
    }
}

// The three entries are chosen so that each mode gives a different order: times 300, 200, 100 give
// Apple, Cherry, Banana; labels run alphabetically; hosts a, b, c give Cherry, Banana, Apple. A
// mode that was ignored would therefore show.
TEST_F(ListViewTest, SortingRebuildsInTheNewOrder)
{
    makeList(u"nimbo_dir/history/hist");
    list->sortMode = BookmarkSort_date;
    add(u"http://b.example/", u"Banana", 100);
    add(u"http://c.example/", u"Apple", 300);
    add(u"http://a.example/", u"Cherry", 200);
    ListViewRecord* view = open(AppView_history);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(rowLabels(view), (std::vector<std::string>{"Apple", "Cherry", "Banana"}));
    ASSERT_EQ(ListView_setSortMode(app, view, BookmarkSort_label), 0u);
    EXPECT_EQ(rowLabels(view), (std::vector<std::string>{"Apple", "Banana", "Cherry"}));
    ASSERT_EQ(ListView_setSortMode(app, view, BookmarkSort_url), 0u);
    EXPECT_EQ(rowLabels(view), (std::vector<std::string>{"Cherry", "Banana", "Apple"}));
    EXPECT_EQ(view->listPane->itemCount, 3);
    // The sort buttons in a wide panel stand side by side.
    UiElement* panel = UiElement_create(ctx, root, 0, 500);
    own(panel);
    ASSERT_EQ(ListView_layoutSortButtons(app, panel, 480, 100, view), 0u);
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // The cast relies on the button's structure beginning with its UiControl.
    UiElement_absolutePosition(reinterpret_cast<UiControl*>(view->sortButtons[0])->element, &x0, &y0);
    UiElement_absolutePosition(reinterpret_cast<UiControl*>(view->sortButtons[1])->element, &x1, &y1);
    EXPECT_EQ(y0, y1);
    // Equal heights alone would also hold for buttons on top of each other, so the second must
    // start more than 100 to the right.
    EXPECT_GT(x1, x0 + 100);
}

TEST_F(ListViewTest, AnEmptyBookmarkListShowsTheTitleAndADisabledDelete)
{
    makeList(u"nimbo_dir/bookmarks/bm");
    ListViewRecord* view = open(AppView_bookmarks);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->listPane->itemCount, 0);
    ASSERT_NE(view->deleteButton, nullptr);
    EXPECT_EQ(reinterpret_cast<UiControl*>(view->deleteButton)->state, UiControlState_disabled);
    EXPECT_EQ(ListView_selectedEntry(app), nullptr);
    ListView_deleteSelected(app);  // nothing to delete: nothing asked
    // Other host calls may be recorded, so only the question is ruled out.
    for (const HostCall& call : g_calls)
        EXPECT_NE(call.code, HostCode_question);
}

}  // namespace
