// The host's modal dialogs for the application (address, document title,
// login, prompts) and its preferences sheet: what each dialog shows and how
// its answer is written back, independent of the windowing system. The
// backend draws a form record and hands it back edited; everything a dialog
// decides (the completion list, the space filter, which fields a login
// shows, which list item starts selected, how each preferences page writes
// the settings block) lives here, so that the in-memory backend runs the
// same rules as GTK.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct AppObject;
struct AppSettings;
struct HostAddressRequest;
struct HostLoginRequest;
struct HostPromptRequest;
struct HostTextRequest;

// ---- Address dialog ----

// The completion list: the settings' "DomainHints" when it has any text,
// else the built-in list, split at blanks, commas, tabs and line feeds.
std::vector<std::u16string> HostDialog_candidates(const AppSettings* settings);
// The built-in completion text.
extern const char16_t HostDialog_builtInHints[];

// The space filter of the address field: a space typed less than 20 ms after
// the character before it is dropped (a pen keyboard's double tap). Every
// character moves the time on.
struct HostSpaceFilter {
    std::uint32_t lastMs;
};
// True when character (typed at nowMs) goes into the field.
bool HostSpaceFilter_accept(HostSpaceFilter* filter, char16_t character, std::uint32_t nowMs);

// The address dialog as the backend shows it: the title, the field's text,
// selection and caret as the user left them, and the list.
struct HostAddressForm {
    std::u16string title;
    std::u16string text;
    std::int32_t selStart = -1, selEnd = -1;  // -1, -1: no selection
    std::int32_t caret = -1;
    std::vector<std::u16string> candidates;
    HostSpaceFilter filter{};
};
// A list item picked: the item's text (at most 50 characters) merged into
// form's text, selection and caret. 0, or 1 when memory ran out (the text is
// then unchanged).
int HostAddressForm_pick(HostAddressForm* form, const std::u16string& item);

// Dialog end codes the backends answer: 1 OK, 0 Cancel, -1 the dialog could
// not be made.
enum : int {
    HostDialog_failed = -1,
    HostDialog_cancel = 0,
    HostDialog_ok = 1,
};

// ---- Login dialog ----

struct HostLoginForm {
    std::u16string prompt;
    bool showUser = true, showPassword = true;
    std::u16string user, password;
};

// ---- List prompt ----

struct HostListForm {
    std::u16string title;
    std::u16string text;
    std::vector<std::u16string> items;
    std::int32_t selected = -1;  // in: the preset (or -1); out: the choice
};
// The items of a list prompt's value, split at commas.
std::vector<std::u16string> HostDialog_listItems(const char16_t* value);

// ---- Preferences sheet ----

// The sheet's pages in order.
enum : std::uint32_t {
    HostPage_home,
    HostPage_preferences,
    HostPage_internet,
    HostPage_compatibility,
    HostPage_files,
    HostPage_about,
    HostPage_count,
};

struct HostFileTypeRow {
    std::u16string extension;  // the group's first extension
    bool checked;
    bool changeable;
};

// The controls of the sheet by their ids: a check box, radio button or combo
// selection in values (a control the page does not contain is absent), edit
// texts in texts, combo items in items, disabled controls in disabled.
struct HostPrefsForm {
    std::map<std::uint32_t, std::int32_t> values;
    std::map<std::uint32_t, std::u16string> texts;
    std::map<std::uint32_t, std::vector<std::u16string>> items;
    std::set<std::uint32_t> disabled;
    std::vector<HostFileTypeRow> fileTypes;
    std::u16string homeEdited;  // the address "Edit Address" took
    bool homeWasEdited = false;
    // Messages the apply step shows (the backend shows them in order).
    std::vector<std::u16string> messages;
};

// Whether the control id is checked (1) or not (0); -1 when the sheet does
// not contain it.
std::int32_t HostPrefsForm_value(const HostPrefsForm* form, std::uint32_t id);

// The services the sheet acts on besides the block: default-browser
// switching and the file-type list. Null members do nothing.
struct HostPrefsServices {
    void* data;
    // 1 when the switch was made (make 1) or undone (make 0).
    int (*setDefaultBrowser)(void* data, int make, const char16_t* productName);
    // The file-type rows (group first extensions) and writing them.
    std::vector<HostFileTypeRow> (*fileTypes)(void* data);
    void (*applyFileTypes)(void* data, const std::vector<HostFileTypeRow>& rows);
    // The About page's text (a copy).
    std::u16string (*aboutText)(void* data);
};

// Fills form from settings (every page).
void HostPrefs_show(HostPrefsForm* form, const AppSettings* settings, const HostPrefsServices* services);
// A button of a page: 1046 "Edit Address" (runs the address dialog through
// Host_urlDialog), 1030 "Clear History", 1072 "Clear Cookies", 1012 "All",
// 1013 "None"; 1 when handled.
int HostPrefs_command(HostPrefsForm* form, AppSettings* settings, std::uint32_t id);
// A tap on file-type row index: toggles it when it is changeable.
void HostPrefs_toggleFileType(HostPrefsForm* form, std::size_t index);
// The user accepted the sheet: every page writes its controls back into
// settings (and switches the default browser, writes the file types).
// 0, or 1 when memory ran out (the block keeps what was written).
int HostPrefs_apply(HostPrefsForm* form, AppSettings* settings, const HostPrefsServices* services);

// The services of this host (XDG registration), set by the backend that has
// them; null: the sheet switches nothing outside the block.
void HostPrefs_setServices(const HostPrefsServices* services);
const HostPrefsServices* HostPrefs_services();

// ---- The dialogs, run on the UI thread over the backend ----

// The address dialog: *text (in: the preset, freed here) receives the
// entered text (heap) on OK when the field is not empty, else null. The
// end code: 1 OK, 0 Cancel or failure.
int Host_urlDialog(const AppSettings* settings, char16_t** text, const char16_t* title);
// The document-title dialog: request->text becomes the entered text (empty
// string when empty) on OK, null on Cancel. Always 0.
int Host_textInputDialog(HostTextRequest* request);
// The login dialog: 1 OK, 0 Cancel.
int Host_loginDialog(HostLoginRequest* request);
// The prompt kinds 0 to 6; the answer goes into request->result (and value).
void Host_promptDialog(HostPromptRequest* request);
// The preferences sheet on settings, its About page from app's texts (the
// built-in ones when null); 1 when accepted, 0 cancelled, -1 when it could
// not be shown.
int Host_preferencesSheet(AppSettings* settings, AppObject* app);
// Shows the system's text for error in a message box titled "Error".
void Host_showSystemError(int error);
