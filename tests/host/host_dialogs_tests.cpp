// The host's dialogs and preferences sheet over the in-memory backend, and
// its system work without a window: proxy, sounds, the temporary folder,
// help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_settings.h"
#include "host/headless_backend.h"
#include "host/host.h"
#include "host/host_dialogs.h"
#include "host/host_records.h"
#include "host/host_system.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/support/strings.h"

namespace fs = std::filesystem;

namespace {

// The host record over a headless backend, dialogs run on this thread.
struct DialogFixture {
    // The shared host record keeps a raw pointer to the backend inside this object, so a fixture
    // has to stay in scope for as long as the test shows dialogs.
    HeadlessWindowBackend window;
    DialogFixture()
    {
        HeadlessWindowBackend_init(&window);
        Host_state()->backend = &window.backend;
    }
    // The pointer is cleared because window dies with the fixture while the host record lives on
    // into the next test.
    ~DialogFixture() { Host_state()->backend = nullptr; }
};

// A settings block with a few texts, freed at the end.
struct Settings {
    // This initializer runs before the constructor body, so s is already set when productName is
    // stored through it.
    AppSettings* s = AppSettings_create();
    Settings() { s->productName = UStr_dup(u"Torvex Browser"); }
    ~Settings() { AppSettings_free(s); }
};

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        // mkdtemp overwrites the X characters with the name it picks, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/torvex-host-XXXXXX";
        path = mkdtemp(name);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so tests may leave
    // links in the folder.
    ~TempFolder() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty string. The sound test relies on that while it
// waits for a log the player has not created yet.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// ---- Address dialog ----

TEST(HostAddressDialog, CompletionListComesFromTheHintsOrTheBuiltInList)
{
    Settings set;
    std::vector<std::u16string> built = HostDialog_candidates(set.s);
    ASSERT_EQ(built.size(), 10u);
    EXPECT_EQ(built[1], u"www.*.com");
    EXPECT_EQ(built[8], u"https://");
    EXPECT_EQ(built[9], u"http://");
    // Comma, tab, newline and blanks all separate hints. The run of a newline and two spaces
    // counts as one separator, so no empty entry stands before ".org".
    set.s->DomainHints = UStr_dup(u"a.test,b.test\tc.test\n  .org");
    EXPECT_EQ(HostDialog_candidates(set.s), (std::vector<std::u16string>{u"a.test", u"b.test", u"c.test", u".org"}));
}

TEST(HostAddressDialog, ASecondSpaceWithin20MsIsDropped)
{
    // A letter, a space, a second space 5 ms later, a letter: one space.
    struct Key {
        char16_t c;
        std::uint32_t at;
    };
    const Key keys[] = {{u'a', 1000}, {u' ', 1100}, {u' ', 1105}, {u'b', 1200}, {u' ', 1300}, {u' ', 1320}};
    // One filter has to see the whole sequence, because it judges a space by an earlier one. The
    // space at 1105 comes 5 ms after the one at 1100 and is dropped; the one at 1320 comes exactly
    // 20 ms after the one at 1300 and is kept.
    HostSpaceFilter filter{0};
    std::u16string typed;
    for (const Key& k : keys)
        if (HostSpaceFilter_accept(&filter, k.c, k.at))
            typed.push_back(k.c);
    // 20 ms after the space is not "less than 20 ms": that one stays.
    EXPECT_EQ(typed, u"a b  ");
}

TEST(HostAddressDialog, PickingAListItemMergesItIntoTheAddress)
{
    // The out fields give the state expected after the pick. A selStart and selEnd of -1 mean that
    // nothing is selected.
    struct Case {
        const char* id;
        const char16_t* text;
        std::int32_t selStart, selEnd, caret;
        const char16_t* item;
        const char16_t* out;
        std::int32_t outStart, outEnd, outCaret;
    };
    const Case cases[] = {
        {"star-into-empty", u"", -1, -1, 0, u"www.*.com", u"www.*.com", 4, 5, 5},
        {"star-wraps-host", u"torvex", -1, -1, 6, u"www.*.com", u"www.torvex.com", -1, -1, 14},
        {"star-wraps-selection", u"http://a.b", 7, 8, 8, u"www.*.com", u"http://www.a.com.b", -1, -1, 18},
        {"scheme-in-front", u"example.org", -1, -1, 11, u"http://", u"http://example.org", -1, -1, 18},
        {"scheme-replaced", u"ftp://x", -1, -1, 7, u"http://", u"http://x", -1, -1, 8},
        {"scheme-keeps-lone-star", u"www.*.com", 4, 5, 5, u"https://", u"https://www.*.com", 12, 13, 13},
        {"fragment-at-caret", u"abc", -1, -1, 2, u".com", u"ab.comc", -1, -1, 6},
        {"fragment-replaces-selection", u"www.*.com", 4, 5, 5, u"torvex", u"www.torvex.com", -1, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HostAddressForm form;
        form.text = c.text;
        form.selStart = c.selStart;
        form.selEnd = c.selEnd;
        form.caret = c.caret;
        EXPECT_EQ(HostAddressForm_pick(&form, c.item), 0);
        EXPECT_EQ(form.text, std::u16string(c.out));
        EXPECT_EQ(form.selStart, c.outStart);
        EXPECT_EQ(form.selEnd, c.outEnd);
        EXPECT_EQ(form.caret, c.outCaret);
    }
}

TEST(HostAddressDialog, OkAnswersTheTextAndCancelOrAnEmptyFieldAnswersNull)
{
    DialogFixture f;
    Settings set;
    std::u16string seenTitle, seenPreset;
    // The handler below captures this by reference, so changing it scripts the next dialog: 1 is
    // OK with an address, 0 is Cancel, 2 is OK with the field emptied and -1 is a dialog that
    // fails to open.
    int answer = 1;
    f.window.addressAnswer = [&](HostAddressForm* form) {
        seenTitle = form->title;
        seenPreset = form->text;
        form->text = answer == 2 ? u"" : u"example.org";
        // 2 exists only inside this test; the host sees the normal OK code 1 together with an
        // empty text.
        return answer == 2 ? 1 : answer;
    };
    char16_t* text = UStr_dup(u"preset.test");
    // The call reads the preset through the pointer and then puts the answer in its place. The
    // answer is a heap string that the caller frees.
    EXPECT_EQ(Host_urlDialog(set.s, &text, u"Enter Address"), 1);
    EXPECT_EQ(seenTitle, u"Enter Address");
    EXPECT_EQ(seenPreset, u"preset.test");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"example.org");
    Heap_free(text);

    answer = 0;  // Cancel, with a preset
    text = UStr_dup(u"preset.test");
    EXPECT_EQ(Host_urlDialog(set.s, &text, u"t"), 0);
    // After Cancel the pointer is null and does not go back to the preset, so a caller cannot take
    // the old text for an answer.
    EXPECT_EQ(text, nullptr);

    answer = 2;  // OK on an empty field
    text = UStr_dup(u"preset.test");
    // OK on an empty field still returns 1, so the return value alone does not promise an address;
    // the pointer has to be checked as well.
    EXPECT_EQ(Host_urlDialog(set.s, &text, u"t"), 1);
    EXPECT_EQ(text, nullptr);

    // A dialog that cannot be shown answers as cancelled, with the error box.
    answer = -1;
    text = nullptr;
    // The backend's -1 comes back as 0, the same as Cancel. Only the recorded message box tells
    // the two apart.
    EXPECT_EQ(Host_urlDialog(set.s, &text, u"t"), 0);
    EXPECT_EQ(text, nullptr);
    ASSERT_FALSE(f.window.boxes.empty());
}

// ---- Login and prompts ----

TEST(HostLoginDialog, FlagsHideFieldsAndOkReplacesOnlyTheShownOnes)
{
    DialogFixture f;
    HostLoginForm seen;
    int answer = 1;
    // The handler fills in both fields, even a hidden one. That is how the test can show that text
    // in a hidden field never reaches the request.
    f.window.loginAnswer = [&](HostLoginForm* form) {
        seen = *form;
        form->user = u"typed-user";
        form->password = u"typed-password";
        return answer;
    };
    // Bit 0: no user name field; the password alone is asked and replaced.
    HostLoginRequest request{1, {0, 0, 0}, u"realm", UStr_dup(u"kept"), UStr_dup(u"old"), 0};
    EXPECT_EQ(Host_loginDialog(&request), 1);
    EXPECT_FALSE(seen.showUser);
    EXPECT_TRUE(seen.showPassword);
    EXPECT_EQ(seen.prompt, u"realm");
    EXPECT_EQ(seen.password, u"old");
    EXPECT_EQ(std::u16string(request.user), u"kept");
    EXPECT_EQ(std::u16string(request.password), u"typed-password");
    EXPECT_EQ(request.answered, 1u);
    // Bit 1: no password field; an empty name answers null.
    f.window.loginAnswer = [&](HostLoginForm* form) {
        seen = *form;
        form->user.clear();
        return 1;
    };
    // The same request is used again, so the password expected below is the one typed in the first
    // dialog. It survives because this dialog does not show a password field.
    request.flags = 2;
    EXPECT_EQ(Host_loginDialog(&request), 1);
    EXPECT_TRUE(seen.showUser);
    EXPECT_FALSE(seen.showPassword);
    EXPECT_EQ(request.user, nullptr);
    EXPECT_EQ(std::u16string(request.password), u"typed-password");
    // Cancel clears both.
    f.window.loginAnswer = [](HostLoginForm*) { return 0; };
    // The flags are still 2 here, so Cancel clears the password although its field was hidden.
    EXPECT_EQ(Host_loginDialog(&request), 0);
    EXPECT_EQ(request.user, nullptr);
    EXPECT_EQ(request.password, nullptr);
    EXPECT_EQ(request.answered, 0u);
}

TEST(HostPromptDialog, ListChoiceStartsFromAValidPresetOnly)
{
    DialogFixture f;
    struct Case {
        const char* id;
        std::intptr_t preset;
        int answer;           // the backend's end code
        std::int32_t choose;  // what the user picks (-2: leaves it)
        std::int32_t shown;   // the selection the dialog opened with
        std::intptr_t result;
    };
    // The value "red,green,blue" gives three items, so valid presets run from 0 to 2. Preset 7
    // opens the list with -1, no selection, and OK without a pick then answers -1. Cancel answers
    // 0, whatever the preset was.
    const Case cases[] = {
        {"preset-out-of-range-ok-answers-none", 7, 1, -2, -1, -1},
        {"preset-kept", 1, 1, -2, 1, 1},
        {"user-picks", -1, 1, 2, -1, 2},
        {"cancel", 2, 0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // No case expects -5, so a handler that was never called shows up as a failure.
        std::int32_t shown = -5;
        std::size_t count = 0;
        f.window.listAnswer = [&](HostListForm* form) {
            shown = form->selected;
            count = form->items.size();
            if (c.choose != -2)
                form->selected = c.choose;
            return c.answer;
        };
        HostPromptRequest request{3, u"T", u"Pick one", UStr_dup(u"red,green,blue"), c.preset};
        Host_promptDialog(&request);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(request.result, c.result);
        // The prompt leaves the list text with the request, so it is freed here on every round.
        Heap_free(request.value);
    }
}

TEST(HostPromptDialog, TemplateKindsAnswerAsTheirButtons)
{
    DialogFixture f;
    std::vector<std::uint32_t> kinds;
    // Every box is answered with 1, so a result of 0 below comes from the kind of prompt and not
    // from the button.
    f.window.boxAnswer = [&](const std::u16string&, std::uint32_t kind) {
        kinds.push_back(kind);
        return 1;
    };
    HostPromptRequest five{5, nullptr, u"Go on?", nullptr, 0};
    Host_promptDialog(&five);
    EXPECT_EQ(five.result, 1);
    HostPromptRequest six{6, u"T", u"text", UStr_dup(u"shown value"), 9};
    Host_promptDialog(&six);
    EXPECT_EQ(six.result, 0);
    HostPromptRequest other{4, u"T", u"text", nullptr, 9};
    Host_promptDialog(&other);
    EXPECT_EQ(other.result, 0);
    // Three prompts but two recorded boxes: kind 5 asks with OK and Cancel, kind 6 only informs,
    // and kind 4 opens no box and sets its result from 9 to 0.
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{HostBox_okCancel, HostBox_info}));
    ASSERT_EQ(f.window.boxes.size(), 2u);
    // Kind 6 shows the request's value in the box, not its prompt text.
    EXPECT_EQ(f.window.boxes[1], u"shown value");
    Heap_free(six.value);
}

// ---- Preferences sheet ----

namespace {

// The service record holds plain callbacks with a data pointer, so the lambdas capture nothing and
// get back to this object through data. A copy of the object would still report to the original,
// so tests pass the address of record and keep the object in place.
struct FakeServices {
    int defaultAnswer = 1;
    std::vector<int> switches;
    // The first flag of a row is whether it is checked, the second whether the user may change it:
    // ".doc" starts unchecked and changeable, ".pdf" checked and fixed.
    std::vector<HostFileTypeRow> rows{{u".doc", false, true}, {u".pdf", true, false}};
    std::vector<HostFileTypeRow> applied;
    HostPrefsServices record{};
    FakeServices()
    {
        record.data = this;
        record.setDefaultBrowser = [](void* d, int make, const char16_t*) {
            auto* self = static_cast<FakeServices*>(d);
            self->switches.push_back(make);
            return self->defaultAnswer;
        };
        record.fileTypes = [](void* d) { return static_cast<FakeServices*>(d)->rows; };
        record.applyFileTypes = [](void* d, const std::vector<HostFileTypeRow>& given) {
            static_cast<FakeServices*>(d)->applied = given;
        };
    }
};

}  // namespace

TEST(HostPreferences, AcceptingUnchangedPagesKeepsTheBlock)
{
    // Boxes 1021, 1025 and 1082 are on no page: their flags stay as they
    // were instead of being cleared.
    for (std::uint32_t flags : {0x0u, 0x1u | 0x200u | 0x100000u | 0x8u | 0x400u | 0x800u | 0x8000u | 0x20u,
                                0xFFFFFFFFu & ~(0x20000u | 0x40000u | 0x40u)}) {
        SCOPED_TRACE(flags);
        Settings set;
        set.s->UserFlags = flags;
        set.s->HistoryLife = 14;
        set.s->textSize = 2;
        set.s->defaultCharset = 1;
        set.s->compatMode = 3;
        set.s->UserHome = UStr_dup(u"http://home.test/");
        FakeServices services;
        HostPrefsForm form;
        HostPrefs_show(&form, set.s, &services.record);
        // A control that is on no page reads as -1. This differs from 0, an unchecked box, and
        // lets apply leave the matching flag alone.
        EXPECT_EQ(HostPrefsForm_value(&form, 1021), -1);
        EXPECT_EQ(HostPrefs_apply(&form, set.s, &services.record), 0);
        EXPECT_EQ(set.s->UserFlags, flags);
        EXPECT_EQ(set.s->HistoryLife, 14);
        EXPECT_EQ(set.s->textSize, 2);
        EXPECT_EQ(set.s->defaultCharset, 1);
        EXPECT_EQ(set.s->compatMode, 3u);
        // The service is asked to switch the default browser only when that box changed, so
        // accepting an untouched sheet must not call it, even with 0x8000 already set.
        EXPECT_TRUE(services.switches.empty());
    }
}

TEST(HostPreferences, PagesWriteZoomPicturesHistoryAndCompatibility)
{
    Settings set;
    set.s->UserFlags = 0x400 | 0x1;
    FakeServices services;
    HostPrefsForm form;
    HostPrefs_show(&form, set.s, &services.record);
    EXPECT_EQ(form.values[1033], 1);  // up/down pan
    EXPECT_EQ(form.values[1026], 1);  // pictures shown
    form.values[1035] = 1;            // up/down zoom
    // values is a plain table with no radio button logic, so the test clears the old choice of a
    // group itself whenever it sets a new one.
    form.values[1033] = 0;
    form.values[1034] = 1;  // left/right turn pages
    form.values[1032] = 0;
    form.values[1026] = 0;  // no pictures
    form.values[1028] = 7;
    form.values[1079] = 0;
    form.values[1096] = 0;
    form.values[1093] = 0;
    form.values[1097] = 1;
    form.texts[1098] = u"Agent/1.0";
    EXPECT_EQ(HostPrefs_command(&form, set.s, 1030), 1);  // Clear History
    EXPECT_TRUE(form.disabled.count(1030) != 0);
    EXPECT_EQ(HostPrefs_apply(&form, set.s, &services.record), 0);
    // Hiding pictures drops 0x400, up/down zoom adds 0x8 and left/right page turning adds 0x4. 0x1
    // belongs to none of the boxes changed here and stays. Clear History arrives as a flag in the
    // block once the form is applied.
    EXPECT_EQ(set.s->UserFlags, 0x1u | 0x8u | 0x4u | UserFlag_clearHistory);
    EXPECT_EQ(set.s->HistoryLife, 7);
    EXPECT_EQ(set.s->textSize, 0);
    EXPECT_EQ(set.s->compatMode, 4u);
    EXPECT_EQ(std::u16string(set.s->compatText), u"Agent/1.0");
}

TEST(HostPreferences, HomePageChoices)
{
    struct Case {
        const char* id;
        std::uint32_t radio;
        // This is the expected value of bits 0x30 in UserFlags: 48 for a stored address, 16 for a
        // blank page, 32 for the last viewed page and 0 for the help pages.
        std::uint32_t mode;
        const char16_t* home;
        const char16_t* title;
    };
    const Case cases[] = {
        {"current-page", 1045, 48, u"http://current.test/", u"Current"},
        {"blank", 1042, 16, nullptr, nullptr},
        {"last-viewed", 1043, 32, nullptr, nullptr},
        {"help", 1041, 0, u"file://resource/help/TorvexBrowser0409.htm", u"Torvex Browser"},
        {"home", 1044, 48, u"http://home.test/", u"Home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Settings set;
        set.s->UserFlags = 48;
        set.s->UserHome = UStr_dup(u"http://home.test/");
        set.s->UserHomeTitle = UStr_dup(u"Home");
        set.s->currentUrl = UStr_dup(u"http://current.test/");
        set.s->currentTitle = UStr_dup(u"Current");
        set.s->helpPageUrl = UStr_dup(u"file://resource/help/TorvexBrowser0409.htm");
        HostPrefsForm form;
        // The sheet also works without services; showing and applying both accept null here.
        HostPrefs_show(&form, set.s, nullptr);
        EXPECT_EQ(form.values[1044], 1);
        EXPECT_EQ(form.texts[1047], u"Home");
        // Exactly one of the five radio buttons is left on, as a real group would have it.
        for (std::uint32_t id : {1041u, 1042u, 1043u, 1044u, 1045u})
            form.values[id] = id == c.radio ? 1 : 0;
        EXPECT_EQ(HostPrefs_apply(&form, set.s, nullptr), 0);
        EXPECT_EQ(set.s->UserFlags & 0x30, c.mode);
        // Null is spelled out as a text, because a std::u16string must not be built from a null
        // pointer.
        EXPECT_EQ(set.s->UserHome != nullptr ? std::u16string(set.s->UserHome) : u"<null>",
                  c.home != nullptr ? std::u16string(c.home) : u"<null>");
        EXPECT_EQ(set.s->UserHomeTitle != nullptr ? std::u16string(set.s->UserHomeTitle) : u"<null>",
                  c.title != nullptr ? std::u16string(c.title) : u"<null>");
    }
}

TEST(HostPreferences, EditAddressTakesTheDialogsAddressAsHome)
{
    DialogFixture f;
    Settings set;
    // No home address is set, so the address dialog is expected to start from the current page.
    set.s->currentUrl = UStr_dup(u"http://current.test/");
    std::u16string preset;
    f.window.addressAnswer = [&](HostAddressForm* form) {
        preset = form->text;
        form->text = u"http://new-home.test/";
        return 1;
    };
    HostPrefsForm form;
    HostPrefs_show(&form, set.s, nullptr);
    EXPECT_TRUE(form.disabled.count(1044) != 0);  // no home address yet
    EXPECT_EQ(HostPrefs_command(&form, set.s, 1046), 1);
    EXPECT_EQ(preset, u"http://current.test/");
    EXPECT_EQ(form.values[1044], 1);
    EXPECT_EQ(form.texts[1047], u"http://new-home.test/");
    EXPECT_EQ(HostPrefs_apply(&form, set.s, nullptr), 0);
    EXPECT_EQ(set.s->UserFlags & 0x30, 48u);
    EXPECT_EQ(std::u16string(set.s->UserHome), u"http://new-home.test/");
    // Only an address was typed, so there is no title to store, and the label 1047 shows the
    // address itself.
    EXPECT_EQ(set.s->UserHomeTitle, nullptr);
    // An address edited, then another choice: the choice wins.
    HostPrefsForm again;
    HostPrefs_show(&again, set.s, nullptr);
    EXPECT_EQ(HostPrefs_command(&again, set.s, 1046), 1);
    // The command has just selected 1044 for the edited address, so that button has to be cleared
    // before the help pages are chosen.
    again.values[1044] = 0;
    again.values[1041] = 1;
    EXPECT_EQ(HostPrefs_apply(&again, set.s, nullptr), 0);
    EXPECT_EQ(set.s->UserFlags & 0x30, 0u);  // the help pages
    // This block has no helpPageUrl, so choosing the help pages leaves the home address null. With
    // one set, as in HomePageChoices, that address is stored instead.
    EXPECT_EQ(set.s->UserHome, nullptr);
}

TEST(HostPreferences, ARefusedDefaultBrowserSwitchKeepsTheStateAndSaysSo)
{
    for (int make : {0, 1}) {
        SCOPED_TRACE(make);
        Settings set;
        // The flag starts as the opposite of the wanted state, so that setting box 1077 is a real
        // change and the service gets called.
        set.s->UserFlags = make != 0 ? 0u : 0x8000u;
        FakeServices services;
        services.defaultAnswer = 0;
        HostPrefsForm form;
        HostPrefs_show(&form, set.s, &services.record);
        form.values[1077] = make;
        // A refusal does not make apply fail: it still returns 0, and the user learns of it
        // through the form's messages.
        EXPECT_EQ(HostPrefs_apply(&form, set.s, &services.record), 0);
        EXPECT_EQ(services.switches, std::vector<int>{make});
        EXPECT_EQ(set.s->UserFlags & 0x8000u, make != 0 ? 0u : 0x8000u);
        ASSERT_EQ(form.messages.size(), 1u);
        EXPECT_EQ(form.messages[0], make != 0 ? u"Unable to set application as default browser"
                                              : u"Unable to remove application as default browser");
        // Accepted, the switch goes through.
        services.defaultAnswer = 1;
        // The form still holds the wanted state, so applying it again repeats the request.
        // Clearing the messages first lets the last check speak for the second try alone.
        form.messages.clear();
        EXPECT_EQ(HostPrefs_apply(&form, set.s, &services.record), 0);
        EXPECT_EQ(set.s->UserFlags & 0x8000u, make != 0 ? 0x8000u : 0u);
        EXPECT_TRUE(form.messages.empty());
    }
}

TEST(HostPreferences, FileTypeRowsToggleOnlyWhenChangeable)
{
    Settings set;
    FakeServices services;
    HostPrefsForm form;
    HostPrefs_show(&form, set.s, &services.record);
    ASSERT_EQ(form.fileTypes.size(), 2u);
    HostPrefs_toggleFileType(&form, 0);
    HostPrefs_toggleFileType(&form, 1);  // no other owner: stays checked
    // There are two rows, so index 9 is out of range and is ignored.
    HostPrefs_toggleFileType(&form, 9);
    EXPECT_TRUE(form.fileTypes[0].checked);
    EXPECT_TRUE(form.fileTypes[1].checked);
    // None unchecks the rows that may change and passes over the fixed one, just as the single
    // toggle does.
    EXPECT_EQ(HostPrefs_command(&form, set.s, 1013), 1);  // None
    EXPECT_FALSE(form.fileTypes[0].checked);
    EXPECT_TRUE(form.fileTypes[1].checked);
    EXPECT_EQ(HostPrefs_apply(&form, set.s, &services.record), 0);
    // The service receives the whole list, including the row that did not change.
    ASSERT_EQ(services.applied.size(), 2u);
    EXPECT_FALSE(services.applied[0].checked);
}

TEST(HostPreferences, TheSheetAppliesOnOkOnly)
{
    DialogFixture f;
    Settings set;
    set.s->UserFlags = 0x400;
    int answer = 0;
    std::u16string about;
    // The form is edited the same way on both runs, so the first shows that changes stay in the
    // form unless the sheet ends with OK.
    f.window.sheetAnswer = [&](HostPrefsForm* form, AppSettings*) {
        form->values[1026] = 0;
        form->values[1035] = 1;
        form->values[1033] = 0;
        about = form->texts[1080];
        return answer;
    };
    EXPECT_EQ(Host_preferencesSheet(set.s, nullptr), 0);
    EXPECT_EQ(set.s->UserFlags, 0x400u);
    // The About page shows the application's About text.
    const std::string text = TestStr_utf8(about.c_str());
    EXPECT_NE(text.find("Torvex Browser\r\nVersion "), std::string::npos) << text;
    EXPECT_NE(text.find("Engine Nimbo "), std::string::npos) << text;
    answer = 1;
    EXPECT_EQ(Host_preferencesSheet(set.s, nullptr), 1);
    // Unchecking the pictures box removes 0x400 and the zoom choice adds 0x8, which leaves 0x8
    // alone.
    EXPECT_EQ(set.s->UserFlags, 0x8u);
}

// ---- System work ----

TEST(HostSystem, WaveUrls)
{
    struct Case {
        const char16_t* url;
        std::uint32_t wave;
    };
    // The ending is compared without regard to case, and a query after the path does not count. At
    // least one character has to stand before the ending in the last path segment: "/a.wav" is a
    // sound, "/.wav" is not.
    const Case cases[] = {
        {u"file:///sounds/ding.wav", 1}, {u"file:///sounds/DING.WAV", 1}, {u"http://a.test/x/b.Wav", 1},
        {u"file:///a.wav", 1},           {u"file://x/.wav", 0},         {u"file://x/a.wav?x", 1},
        {u"file:///sounds/ding.mp3", 0}, {u"http://a.test/.wav", 0},     {u"http://a.test/ab.wa", 0},
    };
    for (const Case& c : cases) {
        Url* url = Url_create(c.url);
        ASSERT_NE(url, nullptr);
        char16_t* path = nullptr;
        // Url_getPart hands out a heap string of its own, which is freed separately from the URL.
        ASSERT_EQ(Url_getPart(url, UrlPart_path, &path), 1);
        EXPECT_EQ(Host_isWaveUrl(url), c.wave) << std::string(c.url, c.url + UStr_len(c.url));
        Heap_free(path);
        Url_destroy(url);
    }
    EXPECT_EQ(Host_isWaveUrl(nullptr), 0u);
}

TEST(HostSystem, TheSoundGoesToThePlayerAsOneArgumentAndIsDeletedLater)
{
    TempFolder t;
    const fs::path log = t.path / "player.log";
    const fs::path player = t.path / "player";
    {
        std::ofstream script(player);
        // The script writes each argument on a line of its own, so a name that had been split at
        // its blanks would show up as several lines.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
    }
    fs::permissions(player, fs::perms::owner_all);
    // A name a shell would split and run.
    const fs::path sound = t.path / "a b;touch x.wav";
    std::ofstream(sound) << "RIFF";
    const fs::path other = t.path / "second.wav";
    std::ofstream(other) << "RIFF";
    setenv("TORVEX_SOUND_PLAYER", player.c_str(), 1);
    HostSound s{};
    ASSERT_EQ(HostSound_create(&s), Err_none);
    // The URL carries the blanks as %20 while the file on disk has real ones, so the host has to
    // decode the path before it passes it on.
    const std::string encoded = "file://" + (t.path / "a%20b;touch%20x.wav").string();
    char16_t* text = UStr_dupNarrow(encoded.c_str());
    Url* url = Url_create(text);
    Heap_free(text);
    ASSERT_NE(url, nullptr);
    EngineContext ctx;
    // The last argument 1 marks the file for deletion later; 0, further down, plays it in place
    // and keeps it.
    Host_playSound(&ctx, &s, url, 1);
    Url_destroy(url);
    // The player runs as a separate process, so the log is polled, for about 5 seconds at most
    // (500 times 10 ms).
    for (int i = 0; i < 500 && readFile(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(log), sound.string() + "\n");
    EXPECT_FALSE(fs::exists(t.path / "x.wav"));
    EXPECT_TRUE(fs::exists(sound));  // the player may still read it
    // The next sound deletes the pending one; played in place, it stays.
    text = UStr_dupNarrow(("file://" + other.string()).c_str());
    url = Url_create(text);
    Heap_free(text);
    Host_playSound(&ctx, &s, url, 0);
    Url_destroy(url);
    EXPECT_FALSE(fs::exists(sound));
    const std::string both = sound.string() + "\n" + other.string() + "\n";
    // The log already has its first line, so waiting for it to be non-empty would not do; the loop
    // waits for both lines.
    for (int i = 0; i < 500 && readFile(log) != both; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(log), both);
    // The second sound was played with 0, so nothing is pending now and its file must survive this
    // call.
    HostSound_deletePending(&s);
    EXPECT_TRUE(fs::exists(other));
    // A player that cannot start still leaves the file to be deleted.
    setenv("TORVEX_SOUND_PLAYER", (t.path / "missing-player").c_str(), 1);
    text = UStr_dupNarrow(("file://" + other.string()).c_str());
    url = Url_create(text);
    Heap_free(text);
    Host_playSound(&ctx, &s, url, 1);
    Url_destroy(url);
    HostSound_deletePending(&s);
    EXPECT_FALSE(fs::exists(other));
    HostSound_destroy(&s);
    unsetenv("TORVEX_SOUND_PLAYER");
}

TEST(HostSystem, CleaningTheTemporaryFolderRemovesRegularFilesOnly)
{
    TempFolder t;
    const char* before = std::getenv("NIMBO_DIRECTORY");
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    // before itself is kept only to tell an unset variable from an empty one.
    const std::string saved = before != nullptr ? before : "";
    setenv("NIMBO_DIRECTORY", (t.path / "device").c_str(), 1);
    const fs::path temp = t.path / "device/Temp/Torvex";
    fs::create_directories(temp / "folder");
    fs::create_directories(t.path / "outside");
    std::ofstream(temp / "left.html") << "x";
    std::ofstream(temp / "folder/inner.html") << "x";
    std::ofstream(t.path / "outside/precious.txt") << "x";
    fs::create_symlink(t.path / "outside/precious.txt", temp / "link.txt");
    fs::create_directory_symlink(t.path / "outside", temp / "linked-folder");
    // The result is the number of files removed, here just left.html. The subfolder is not
    // entered, and the two links are neither removed nor followed.
    EXPECT_EQ(Host_cleanTempFolder(), 1u);
    EXPECT_FALSE(fs::exists(temp / "left.html"));
    EXPECT_TRUE(fs::exists(temp / "folder/inner.html"));
    EXPECT_TRUE(fs::is_symlink(temp / "link.txt"));
    EXPECT_TRUE(fs::exists(t.path / "outside/precious.txt"));
    // The folder itself a link: nothing behind it is touched.
    fs::remove_all(t.path / "device/Temp");
    fs::create_directories(t.path / "device/Temp");
    fs::create_directory_symlink(t.path / "outside", temp);
    EXPECT_EQ(Host_cleanTempFolder(), 0u);
    EXPECT_TRUE(fs::exists(t.path / "outside/precious.txt"));
    if (before != nullptr)
        setenv("NIMBO_DIRECTORY", saved.c_str(), 1);
    else
        unsetenv("NIMBO_DIRECTORY");
}

TEST(HostSystem, ProxyFromTheEnvironmentAndCardDelaysInTheConfiguration)
{
    TempFolder t;
    // The configuration is stored under this folder, so the variable has to be set before
    // PalConfig_open to keep the test out of the user's own settings.
    setenv("XDG_CONFIG_HOME", t.path.c_str(), 1);
    EngineContext ctx;
    ctx.config = PalConfig_open(&ctx, u"Torvex Browser");
    ASSERT_NE(ctx.config, nullptr);
    // Both spellings are removed, since a proxy set on the machine running the test would
    // otherwise be picked up.
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    Host_getProxySettings(&ctx, ctx.config);
    // The last argument is the default when nothing is stored. Getting 0 back for 0 and 1 for 1
    // shows that an environment without a proxy wrote no switch.
    EXPECT_EQ(Host_isProxyEnabled(&ctx, ctx.config, 0), 0u);
    EXPECT_EQ(Host_isProxyEnabled(&ctx, ctx.config, 1), 1u);  // nothing stored: the default
    setenv("http_proxy", "http://127.0.0.1:3128/", 1);
    Host_getProxySettings(&ctx, ctx.config);
    // The variable is gone before the checks, so what they read comes from the configuration.
    unsetenv("http_proxy");
    char16_t* proxy = PalConfig_getString(&ctx, ctx.config, nullptr, u"HttpProxy", nullptr);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(std::u16string(proxy), u"http://127.0.0.1:3128/");
    Heap_free(proxy);
    // The default given is 0, so the 1 must be stored: finding a proxy also turned it on.
    EXPECT_EQ(Host_isProxyEnabled(&ctx, ctx.config, 0), 1u);
    Host_setProxyEnabled(&ctx, ctx.config, 0);
    EXPECT_EQ(Host_isProxyEnabled(&ctx, ctx.config, 1), 0u);
    // An environment without a proxy leaves the user's choice alone.
    Host_getProxySettings(&ctx, ctx.config);
    EXPECT_EQ(Host_isProxyEnabled(&ctx, ctx.config, 1), 0u);
    // The delays after storage notices: their defaults, then the settings.
    EXPECT_EQ(Host_getCardDelay(&ctx, ctx.config, 1), 500u);
    EXPECT_EQ(Host_getCardDelay(&ctx, ctx.config, 0), 4000u);
    PalConfig_setInt(&ctx, ctx.config, nullptr, u"MemCardInsertedDelay", 0);
    PalConfig_setInt(&ctx, ctx.config, nullptr, u"MemCardRemovedDelay", 250);
    // A stored 0 counts as a real delay and does not fall back to 500. Without a configuration the
    // delay is 0 as well, not the default.
    EXPECT_EQ(Host_getCardDelay(&ctx, ctx.config, 1), 0u);
    EXPECT_EQ(Host_getCardDelay(&ctx, ctx.config, 0), 250u);
    EXPECT_EQ(Host_getCardDelay(&ctx, nullptr, 0), 0u);
    PalConfig_close(&ctx, ctx.config);
    unsetenv("XDG_CONFIG_HOME");
}

TEST(HostSystem, HelpPagesAreTheBrowsersOwnResources)
{
    TempFolder t;
    setenv("NIMBO_DIRECTORY_RO", t.path.c_str(), 1);
    fs::create_directories(t.path / "help");
    // The file name holds the language number as four hex digits. Only the German page exists
    // here, so 0x040c falls back to the English 0409, whose address is given although this folder
    // has no such file.
    std::ofstream(t.path / "help/TorvexBrowser0407.htm") << "x";
    char16_t* german = Host_helpUrl(0x0407);
    char16_t* french = Host_helpUrl(0x040c);
    EXPECT_EQ(std::u16string(german), u"file://resource/help/TorvexBrowser0407.htm#Main_Contents");
    EXPECT_EQ(std::u16string(french), u"file://resource/help/TorvexBrowser0409.htm#Main_Contents");
    Heap_free(german);
    Heap_free(french);
    unsetenv("NIMBO_DIRECTORY_RO");
    // The shipped English pages exist and have the anchor the address names.
    const std::string shipped = readFile(fs::path(NIMBO_SOURCE_DIR) / "resources/help/TorvexBrowser0409.htm");
    EXPECT_NE(shipped.find("id=\"Main_Contents\""), std::string::npos);
}
