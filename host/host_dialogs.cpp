// The host's dialogs and preferences sheet: the rules each dialog follows,
// run over the backend's forms (see host_dialogs.h). A desktop has no input
// panel to raise around a dialog: the application's own input-panel count
// (codes 8 and 9) is left alone.
#include "host/host_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/app_settings.h"
#include "app/completion.h"
#include "app/identity_page.h"
#include "host/host.h"
#include "host/host_records.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// ---- Text helpers ----

std::u16string textOf(const char16_t* s)
{
    // A null pointer must not reach the string constructor, so it is read as an empty text.
    return s != nullptr ? std::u16string(s) : std::u16string();
}

// A heap copy of text, or null when it is empty or memory ran out.
char16_t* heapCopyOrNull(const std::u16string& text)
{
    if (text.empty())
        return nullptr;
    return UStr_dupN(text.data(), text.size());
}

bool isSeparator(char16_t c)
{
    return c == u' ' || c == u',' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Cuts a text at each separator and drops empty parts, so runs of separators count as one: "a,,b"
// gives "a" and "b". The terminating zero closes the last part before the loop ends.
std::vector<std::u16string> splitAt(const char16_t* text, bool (*separator)(char16_t))
{
    std::vector<std::u16string> out;
    if (text == nullptr)
        return out;
    std::u16string part;
    for (const char16_t* c = text;; ++c) {
        if (*c == 0 || separator(*c)) {
            if (!part.empty())
                out.push_back(part);
            part.clear();
            if (*c == 0)
                break;
        } else {
            part.push_back(*c);
        }
    }
    return out;
}

// Borrowed from the caller of HostPrefs_setServices and not freed here; null until that call,
// which every user of it must allow for.
const HostPrefsServices* g_services = nullptr;

const HostBackend* backend()
{
    return Host_state()->backend;
}

}  // namespace

// The list the dialog offers without hints of the user's: a host name to
// start from, then patterns, fragments and schemes.
const char16_t HostDialog_builtInHints[] =
    u"www.example.com www.*.com www. .com .htm .html .org .net https:// http://";

std::vector<std::u16string> HostDialog_candidates(const AppSettings* settings)
{
    // The built-in list stands in for hints that are null or empty. Hints made up of separators
    // alone are not empty in this sense and give no candidates.
    const char16_t* hints = settings != nullptr && settings->DomainHints != nullptr && settings->DomainHints[0] != 0
                                ? settings->DomainHints
                                : HostDialog_builtInHints;
    return splitAt(hints, isSeparator);
}

bool HostSpaceFilter_accept(HostSpaceFilter* filter, char16_t character, std::uint32_t nowMs)
{
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 5 is
    // 21 ms.
    const std::uint32_t since = nowMs - filter->lastMs;
    // Each character restarts the interval, a refused space included. A space 19 ms after the last
    // character is refused, and one at 20 ms is accepted.
    filter->lastMs = nowMs;
    return !(character == u' ' && since < 20);
}

// Puts a picked candidate into the address through App_completeUrl. It works on copies of the
// text, selection and caret, and writes them back on success alone, so a return of 1 leaves the
// form as it was.
int HostAddressForm_pick(HostAddressForm* form, const std::u16string& item)
{
    std::u16string text = form->text;
    std::int32_t start = form->selStart, end = form->selEnd, caret = form->caret;
    // An empty or reversed selection, such as 5 to 5, is passed as -1 and -1, meaning none, and
    // the form's caret is used. With a real selection the caret is taken from its end.
    if (start < 0 || end <= start) {
        start = end = -1;
    } else {
        caret = end;
    }
    // The completion receives the address of this pointer and may change it, so whatever it holds
    // afterwards is what gets copied and freed.
    char16_t* edited = UStr_dup(text.c_str());
    // At most the first 50 code units of the item are used.
    const std::u16string fragment = item.substr(0, 50);
    if (edited == nullptr || App_completeUrl(fragment.c_str(), &edited, &start, &end, &caret) != 0) {
        Heap_free(edited);
        return 1;
    }
    form->text = edited;
    Heap_free(edited);
    form->selStart = start;
    form->selEnd = end;
    form->caret = caret;
    return 0;
}

std::vector<std::u16string> HostDialog_listItems(const char16_t* value)
{
    // Commas are the sole separator, so spaces stay part of an item. Empty items are dropped,
    // which shifts the indexes: in "a,,b" the item "b" has index 1.
    return splitAt(value, [](char16_t c) { return c == u','; });
}

// ---- The dialogs over the backend ----

void Host_showSystemError(int error)
{
    const HostBackend* b = backend();
    // Without a backend message box there is nowhere to report to, and the error is dropped.
    if (b == nullptr || b->messageBox == nullptr)
        return;
    // Even the longest int fits: the sentence with -2147483648 takes 50 characters and the
    // terminator.
    char narrow[64];
    std::snprintf(narrow, sizeof narrow, "The dialog could not be shown (error %d).", error);
    char16_t* text = UStr_dupNarrow(narrow);
    if (text != nullptr)
        (void)b->messageBox(b->data, text, u"Error", HostBox_info);
    Heap_free(text);
}

// Takes over the heap text in *text and replaces it with a new one or null. A return of 1 means OK
// was chosen, but *text may still be null if the address was left empty, so callers must check
// both.
int Host_urlDialog(const AppSettings* settings, char16_t** text, const char16_t* title)
{
    HostAddressForm form;
    form.title = textOf(title != nullptr ? title : u"Enter Address");
    // The form gets its own copy, so the preset can be freed before the dialog runs.
    form.text = textOf(*text);
    Heap_free(*text);
    *text = nullptr;  // Cancel answers null, whatever the preset was
    form.caret = static_cast<std::int32_t>(form.text.size());
    form.candidates = HostDialog_candidates(settings);
    const HostBackend* b = backend();
    // A missing dialog is treated like one that failed to open, so the user sees an error box; a
    // cancel ends silently.
    const int code = b != nullptr && b->addressDialog != nullptr ? b->addressDialog(b->data, &form)
                                                                  : HostDialog_failed;
    if (code == HostDialog_failed) {
        Host_showSystemError(code);
        return 0;
    }
    if (code != HostDialog_ok)
        return 0;
    *text = heapCopyOrNull(form.text);
    return 1;
}

int Host_textInputDialog(HostTextRequest* request)
{
    // The preset is taken out of the request first, so the request does not point at it once it is
    // freed. It must live until the entry dialog returns, because the dialog is given the pointer
    // itself.
    char16_t* preset = request->text;
    request->text = nullptr;
    const HostBackend* b = backend();
    char16_t* entered = b != nullptr && b->textEntry != nullptr ? b->textEntry(b->data, u"Document Title:", preset)
                                                                 : nullptr;
    Heap_free(preset);
    // Null here means that nothing was entered or no dialog was available; the return value is 0
    // either way.
    request->text = entered;
    return 0;
}

int Host_loginDialog(HostLoginRequest* request)
{
    HostLoginForm form;
    form.prompt = request->prompt != nullptr ? textOf(request->prompt) : std::u16string(u"Enter User Authentication");
    // Flag bit 0 hides the user field and bit 1 the password field: flags of 1 ask for the
    // password alone.
    form.showUser = (request->flags & 1) == 0;
    form.showPassword = (request->flags & 2) == 0;
    form.user = textOf(request->user);
    form.password = textOf(request->password);
    const HostBackend* b = backend();
    const int code =
        b != nullptr && b->loginDialog != nullptr ? b->loginDialog(b->data, &form) : HostDialog_failed;
    if (code == HostDialog_failed)
        Host_showSystemError(code);
    // Cancel and failure end alike: both texts are dropped, even one whose field was hidden, and
    // answered is 0.
    if (code != HostDialog_ok) {
        Heap_free(request->user);
        Heap_free(request->password);
        request->user = nullptr;
        request->password = nullptr;
        request->answered = 0;
        return 0;
    }
    // A hidden field keeps the caller's text. A shown one is replaced, and an empty entry is
    // stored as null.
    if (form.showUser) {
        Heap_free(request->user);
        request->user = heapCopyOrNull(form.user);
    }
    if (form.showPassword) {
        Heap_free(request->password);
        request->password = heapCopyOrNull(form.password);
    }
    request->answered = 1;
    return 1;
}

// Runs one prompt chosen by request->kind and leaves the answer in request->result. For kinds 2
// and 3 the request also carries input: value holds the preset or the comma list, and for kind 3
// result holds the row to select first.
void Host_promptDialog(HostPromptRequest* request)
{
    const HostBackend* b = backend();
    const char16_t* title = request->title != nullptr ? request->title : u"";
    const char16_t* text = request->text != nullptr ? request->text : u"";
    if (b == nullptr) {
        request->result = 0;
        return;
    }
    switch (request->kind) {
    case 0:
        request->result = b->messageBox != nullptr ? b->messageBox(b->data, text, title, HostBox_ok) : 0;
        break;
    case 1:
        request->result = b->messageBox != nullptr ? b->messageBox(b->data, text, title, HostBox_yesNo) : 0;
        break;
    // Text entry: the request's value is consumed as the preset and replaced by the new text,
    // which the request then owns.
    case 2: {
        char16_t* preset = request->value;
        request->value = nullptr;
        char16_t* entered = b->textEntry != nullptr ? b->textEntry(b->data, text, preset) : nullptr;
        Heap_free(preset);
        // Decided before an empty text is turned into null, so a result of 1 with a null value
        // means an empty entry was confirmed, while 0 means there was none.
        request->result = entered != nullptr ? 1 : 0;
        if (entered != nullptr && entered[0] == 0) {
            Heap_free(entered);
            entered = nullptr;
        }
        request->value = entered;
        break;
    }
    case 3: {
        HostListForm form;
        form.title = textOf(title);
        form.text = textOf(request->text);
        form.items = HostDialog_listItems(request->value);
        const std::intptr_t preset = request->result;
        // A preset outside the list selects nothing: with three items, 2 is kept and 3 becomes -1.
        form.selected = preset >= 0 && preset < static_cast<std::intptr_t>(form.items.size())
                            ? static_cast<std::int32_t>(preset)
                            : -1;
        const int code = b->listDialog != nullptr ? b->listDialog(b->data, &form) : HostDialog_failed;
        if (code == HostDialog_failed)
            Host_showSystemError(code);
        // On OK the answer is the form's index, which is -1 if still no row is selected; any other
        // code answers 0.
        request->result = code == HostDialog_ok ? form.selected : 0;
        break;
    }
    case 5:
        request->result = b->messageBox != nullptr ? b->messageBox(b->data, text, title, HostBox_okCancel) : 0;
        break;
    case 6:
        // This kind shows the request's value, not its text, and has no answer to give back.
        if (b->messageBox != nullptr)
            (void)b->messageBox(b->data, request->value != nullptr ? request->value : u"", title, HostBox_info);
        request->result = 0;
        break;
    default: request->result = 0; break;
    }
}

// ---- Preferences sheet ----

namespace {

// The controls each page holds. The Preferences page has no boxes 1021,
// 1025 and 1082: their flags are kept as they are.
constexpr std::uint32_t k_preferencesChecks[][2] = {
    {1021, 0x1}, {1024, 0x2}, {1025, 0x200}, {1034, 0x4}, {1035, 0x8}, {1026, 0x400}, {1082, 0x100000},
};
// HostPrefs_show gives these ids a value. An id left out reads as -1 in HostPrefs_apply, which
// then leaves its flag alone.
constexpr std::uint32_t k_preferencesPresent[] = {1024, 1026, 1032, 1033, 1034, 1035};
// Each row pairs a control id with its bit in UserFlags; showing and applying both go through this
// table.
constexpr std::uint32_t k_internetChecks[][2] = {{1071, 0x800}, {1074, 0x1000}, {1078, 0x4000}};
// Kept out of the table above because this flag may change only after the service reports success.
constexpr std::uint32_t k_defaultBrowser = 0x8000;
// In order, these stand for the start modes 0, 16, 32 and 48 in UserFlags. 1045 is missing because
// it is not a stored mode: applying it saves the current page as home under mode 48.
constexpr std::uint32_t k_startRadios[] = {1041, 1042, 1043, 1044};

// The position in this list and the next is the number stored in the settings, so reordering would
// change the meaning of saved values. The range checks in HostPrefs_show assume three entries.
constexpr const char16_t* k_textSizes[] = {u"Small", u"Medium", u"Large"};
constexpr const char16_t* k_charsets[] = {u"Western (ISO-8859-1)", u"Unicode (UTF-8)", u"Universal Alphabet (UTF-7)"};

void setText(char16_t** field, const char16_t* value)
{
    // The copy is made before the old text is freed, so value may point at the very text that is
    // being replaced.
    char16_t* copy = value != nullptr ? UStr_dup(value) : nullptr;
    Heap_free(*field);
    *field = copy;
}

bool empty(const char16_t* s)
{
    return s == nullptr || s[0] == 0;
}

// Fills the start page controls from the settings. It runs again after a new address is entered,
// so it resets each radio and disabled mark it may have set before.
void showHome(HostPrefsForm* form, const AppSettings* s)
{
    const std::uint32_t mode = s->UserFlags & 0x70;
    for (std::uint32_t id : k_startRadios)
        form->values[id] = 0;
    form->values[1045] = 0;
    // Flags of 0x832 masked with 0x70 give 48 and check 1044; a mode that matches none of the
    // three falls back to 1041.
    form->values[mode == 16 ? 1042 : mode == 32 ? 1043 : mode == 48 ? 1044 : 1041] = 1;
    // The title is shown if there is one, otherwise the address.
    form->texts[1047] = textOf(!empty(s->UserHomeTitle) ? s->UserHomeTitle : s->UserHome);
    form->texts[1048] = textOf(!empty(s->currentTitle) ? s->currentTitle : s->currentUrl);
    form->disabled.erase(1044);
    form->disabled.erase(1047);
    form->disabled.erase(1045);
    form->disabled.erase(1048);
    if (empty(s->UserHome)) {
        form->disabled.insert(1044);
        form->disabled.insert(1047);
        // A start mode of the home page without an address shows no radio.
        form->values[1044] = 0;
    }
    if (empty(s->currentUrl)) {
        form->disabled.insert(1045);
        form->disabled.insert(1048);
    }
}

void applyHome(HostPrefsForm* form, AppSettings* s)
{
    const bool edited = form->homeWasEdited;
    std::uint32_t chosen = 0;
    // Should more than one radio read 1, the last in this order wins; with none, chosen stays 0.
    for (std::uint32_t id : {1041u, 1042u, 1043u, 1044u, 1045u})
        if (HostPrefsForm_value(form, id) == 1)
            chosen = id;
    std::uint32_t mode = 0;
    if (chosen == 1042)
        mode = 16;
    else if (chosen == 1043)
        mode = 32;
    else if (chosen == 1044 || chosen == 1045 || (chosen == 0 && edited))
        mode = 48;
    s->UserFlags = (s->UserFlags & ~0x30u) | mode;
    switch (chosen) {
    // These two modes use no home address, so the stored one and its title are dropped.
    case 1042:
    case 1043:
        setText(&s->UserHome, nullptr);
        setText(&s->UserHomeTitle, nullptr);
        break;
    case 1045:
        // Without a current address the old home page is kept and not overwritten with null.
        if (s->currentUrl != nullptr)
            setText(&s->UserHome, s->currentUrl);
        if (s->currentTitle != nullptr)
            setText(&s->UserHomeTitle, s->currentTitle);
        break;
    case 1041:
        // Mode 0 also records the help page as the home address, under the product's name.
        setText(&s->UserHome, s->helpPageUrl);
        setText(&s->UserHomeTitle, s->productName);
        break;
    default: break;
    }
}

std::vector<std::u16string> listOf(const char16_t* const* items, std::size_t n)
{
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(items[i]);
    return out;
}

}  // namespace

std::int32_t HostPrefsForm_value(const HostPrefsForm* form, std::uint32_t id)
{
    const auto it = form->values.find(id);
    // -1 marks a control the form does not hold, which differs from 0 for one that is unchecked;
    // HostPrefs_apply relies on this.
    return it == form->values.end() ? -1 : it->second;
}

void HostPrefs_setServices(const HostPrefsServices* services)
{
    // The pointer alone is stored, so the services must stay alive for as long as a preferences
    // sheet may use them.
    g_services = services;
}

const HostPrefsServices* HostPrefs_services()
{
    return g_services;
}

void HostPrefs_show(HostPrefsForm* form, const AppSettings* s, const HostPrefsServices* services)
{
    *form = HostPrefsForm{};
    showHome(form, s);

    const std::uint32_t flags = s->UserFlags;
    for (std::uint32_t id : k_preferencesPresent)
        form->values[id] = 0;
    form->values[1024] = (flags & 0x2) != 0;
    form->values[1026] = (flags & 0x400) != 0;
    form->values[1034] = (flags & 0x4) != 0;
    // 1032 and 1033 are the opposite halves of 1034 and 1035. Applying reads 1034 and 1035 alone,
    // so a form must keep each pair in step.
    form->values[1032] = (flags & 0x4) == 0;
    form->values[1035] = (flags & 0x8) != 0;
    form->values[1033] = (flags & 0x8) == 0;
    std::vector<std::u16string> days;
    // The list runs from 0 to 28, so a row's index is also its number of days and values[1028]
    // needs no conversion.
    for (int d = 0; d <= 28; ++d) {
        const std::string n = std::to_string(d);
        days.emplace_back(n.begin(), n.end());
    }
    form->items[1028] = days;
    form->values[1028] = App_clampHistoryLife(s->HistoryLife);
    form->items[1079] = listOf(k_textSizes, std::size(k_textSizes));
    // A stored size outside 0 to 2 is shown as the first entry, and choosing OK then saves that 0
    // in its place.
    form->values[1079] = s->textSize >= 0 && s->textSize < 3 ? s->textSize : 0;

    for (const auto& row : k_internetChecks)
        form->values[row[0]] = (flags & row[1]) != 0;
    form->values[1077] = (flags & k_defaultBrowser) != 0;
    form->items[1076] = listOf(k_charsets, std::size(k_charsets));
    form->values[1076] = s->defaultCharset >= 0 && s->defaultCharset < 3 ? s->defaultCharset : 0;

    // Modes 0 to 4 map to radios 1093 to 1097, so mode 2 checks 1095. A mode outside that range
    // checks none, and applying then leaves it unchanged.
    for (std::uint32_t id = 1093; id <= 1097; ++id)
        form->values[id] = s->compatMode == id - 1093 ? 1 : 0;
    form->texts[1098] = textOf(s->compatText);

    if (services != nullptr && services->fileTypes != nullptr)
        form->fileTypes = services->fileTypes(services->data);
    // The About page: the services' text, else the product's name, which
    // Host_preferencesSheet replaces with the application's About text.
    form->texts[1080] = services != nullptr && services->aboutText != nullptr ? services->aboutText(services->data)
                                                                               : textOf(s->productName);
}

// Handles a button of the sheet and returns 1 if the id is known, else 0. Commands 1046, 1030 and
// 1072 write to the settings at once, without waiting for OK, while 1012 and 1013 change the form
// alone.
int HostPrefs_command(HostPrefsForm* form, AppSettings* s, std::uint32_t id)
{
    switch (id) {
    case 1046: {
        // The dialog starts from the home address, else from the current page's, else empty. The
        // copy is handed over to Host_urlDialog, which frees it.
        char16_t* preset = nullptr;
        if (!empty(s->UserHome))
            preset = UStr_dup(s->UserHome);
        else if (!empty(s->currentUrl))
            preset = UStr_dup(s->currentUrl);
        char16_t* text = preset;
        // An OK with an empty address counts as no change. Otherwise the settings take over the
        // returned text, and the old title goes because it belonged to the old address.
        if (Host_urlDialog(s, &text, u"Enter Address") == 1 && text != nullptr) {
            Heap_free(s->UserHome);
            s->UserHome = text;
            setText(&s->UserHomeTitle, nullptr);
            s->UserFlags = (s->UserFlags & ~0x30u) | 48;
            form->homeWasEdited = true;
            form->homeEdited = textOf(text);
            showHome(form, s);
        } else {
            Heap_free(text);
        }
        return 1;
    }
    case 1030:
        // Pressing the button just leaves a mark in the flags; no history is cleared here. The
        // button is then disabled, while 1072 below stays enabled.
        s->UserFlags |= UserFlag_clearHistory;
        form->disabled.insert(1030);
        return 1;
    case 1072: s->UserFlags |= UserFlag_clearCookies; return 1;
    case 1012:
    case 1013:
        // 1012 checks every row and 1013 unchecks them, except rows that are not changeable.
        for (HostFileTypeRow& row : form->fileTypes)
            if (row.changeable)
                row.checked = id == 1012;
        return 1;
    default: return 0;
    }
}

void HostPrefs_toggleFileType(HostPrefsForm* form, std::size_t index)
{
    // An index past the end or a row that is not changeable is ignored.
    if (index < form->fileTypes.size() && form->fileTypes[index].changeable)
        form->fileTypes[index].checked = !form->fileTypes[index].checked;
}

// Writes the form back to the settings page by page. Returns 0 when it reaches the end, or 1 if
// the compatibility text could not be copied; pages handled before that point stay applied.
int HostPrefs_apply(HostPrefsForm* form, AppSettings* s, const HostPrefsServices* services)
{
    applyHome(form, s);

    // Preferences page: a box the page holds sets or clears its flag; the
    // flag of a box it does not hold stays as it was.
    for (const auto& row : k_preferencesChecks) {
        const std::int32_t v = HostPrefsForm_value(form, row[0]);
        if (v == 1)
            s->UserFlags |= row[1];
        else if (v == 0)
            s->UserFlags &= ~row[1];
    }
    if (const std::int32_t v = HostPrefsForm_value(form, 1079); v >= 0)
        s->textSize = v;
    if (const std::int32_t v = HostPrefsForm_value(form, 1028); v >= 0)
        s->HistoryLife = App_clampHistoryLife(v);

    // Internet page.
    if (const std::int32_t wanted = HostPrefsForm_value(form, 1077); wanted >= 0) {
        // The service is called just when the wish differs from the stored flag. If it is missing
        // or does not answer 1, the flag keeps its old value and a message is queued for the
        // caller to show.
        const bool was = (s->UserFlags & k_defaultBrowser) != 0;
        bool now = wanted == 1;
        if (now != was) {
            const int done = services != nullptr && services->setDefaultBrowser != nullptr
                                 ? services->setDefaultBrowser(services->data, now ? 1 : 0, s->productName)
                                 : 0;
            if (done != 1) {
                form->messages.emplace_back(now ? u"Unable to set application as default browser"
                                                : u"Unable to remove application as default browser");
                now = was;
            }
        }
        s->UserFlags = now ? s->UserFlags | k_defaultBrowser : s->UserFlags & ~k_defaultBrowser;
    }
    for (const auto& row : k_internetChecks) {
        const std::int32_t v = HostPrefsForm_value(form, row[0]);
        if (v == 1)
            s->UserFlags |= row[1];
        else if (v == 0)
            s->UserFlags &= ~row[1];
    }
    if (const std::int32_t v = HostPrefsForm_value(form, 1076); v >= 0)
        s->defaultCharset = v;

    // Compatibility page: with no radio checked nothing changes.
    for (std::uint32_t id = 1093; id <= 1097; ++id) {
        // The first checked radio wins, since the loop ends after handling it.
        if (HostPrefsForm_value(form, id) != 1)
            continue;
        s->compatMode = id - 1093;
        // 1097 alone carries a text; choosing another mode leaves the stored text as it is.
        if (id == 1097) {
            const auto it = form->texts.find(1098);
            char16_t* text = it != form->texts.end() ? heapCopyOrNull(it->second) : nullptr;
            // A null copy is normal for an empty text, but for a non-empty one it means memory ran
            // out. The old text is then kept and the Files page is not reached.
            if (text == nullptr && it != form->texts.end() && !it->second.empty())
                return 1;
            Heap_free(s->compatText);
            s->compatText = text;
        }
        break;
    }

    // Files page.
    if (services != nullptr && services->applyFileTypes != nullptr && !form->fileTypes.empty())
        services->applyFileTypes(services->data, form->fileTypes);
    return 0;
}

// Returns 1 when the form was applied, 0 when it was dismissed and -1 when the sheet could not be
// shown.
int Host_preferencesSheet(AppSettings* settings, AppObject* app)
{
    const HostBackend* b = backend();
    if (b == nullptr || b->preferencesSheet == nullptr) {
        Host_showSystemError(HostDialog_failed);
        return -1;
    }
    HostPrefsForm form;
    HostPrefs_show(&form, settings, g_services);
    // The application's own text replaces the product name unless the services supply one. The
    // form copies it, so the heap text is freed at once.
    if (g_services == nullptr || g_services->aboutText == nullptr) {
        if (char16_t* about = App_buildAboutText(0, app); about != nullptr) {
            form.texts[1080] = about;
            Heap_free(about);
        }
    }
    // The sheet works on the live settings: what HostPrefs_command writes to them meanwhile is not
    // undone on Cancel.
    const int code = b->preferencesSheet(b->data, &form, settings);
    if (code == HostDialog_failed) {
        Host_showSystemError(code);
        return -1;
    }
    if (code != HostDialog_ok)
        return 0;
    (void)HostPrefs_apply(&form, settings, g_services);
    // Messages queued while applying are shown here, after the sheet's call has returned.
    for (const std::u16string& message : form.messages)
        if (b->messageBox != nullptr)
            (void)b->messageBox(b->data, message.c_str(), nullptr, HostBox_ok);
    return 1;
}
