// The GTK dialogs of the host: the address dialog with its completion list
// and space filter, the login dialog, the list choice and the preferences
// sheet of six pages.
#include "host/gtk/gtk_dialogs.h"

#include <map>
#include <string>
#include <vector>

namespace {

// ---- Text ----

std::string utf8(const std::u16string& text)
{
    // The length is passed explicitly, so the text needs no terminator. GLib answers null for
    // malformed UTF-16, such as half a surrogate pair, and the result is then an empty string.
    gchar* out = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), static_cast<glong>(text.size()),
                                 nullptr, nullptr, nullptr);
    std::string s = out != nullptr ? out : "";
    // The buffer belongs to the caller and has been copied into s by now; g_free accepts null, so
    // the failed case needs no branch.
    g_free(out);
    return s;
}

// The reverse of utf8(): a null pointer counts as empty text, and malformed UTF-8 gives an empty
// string.
std::u16string utf16(const char* text)
{
    glong count = 0;
    gunichar2* wide = g_utf8_to_utf16(text != nullptr ? text : "", -1, nullptr, &count, nullptr);
    // count is in UTF-16 units, not characters, so a character above U+FFFF adds two; it is the
    // length that u16string needs.
    std::u16string s = wide != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(wide), count) : u"";
    g_free(wide);
    return s;
}

// Builds the modal Cancel/OK frame that the four dialogs share. OK is the default response, so
// Enter in an entry set to activate the default answers the dialog. The caller must destroy the
// dialog on every path after this succeeds.
GtkWidget* newDialog(GtkWindow* parent, const char* title)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons(title, parent, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_OK", GTK_RESPONSE_OK, nullptr);
    if (dialog != nullptr)
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return dialog;
}

// Sets the margins of the dialog's content area and answers it. The box belongs to the dialog and
// goes with it.
GtkWidget* content(GtkWidget* dialog)
{
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    gtk_box_set_spacing(GTK_BOX(box), 6);
    return box;
}

// A wrapping label for prompts of unknown length. The xalign of 0 moves the text to the left edge
// of whatever width the label is given, where GTK would centre it.
GtkWidget* leftLabel(const char* text)
{
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    return label;
}

// ---- Address dialog ----

struct Address {
    // Borrowed from the caller. The signal handlers get a pointer to this struct, which lives on
    // the stack of GtkDialogs_address, so the dialog has to be destroyed before that function
    // returns.
    HostAddressForm* form;
    GtkWidget* entry;
    GtkWidget* list;
};

// Characters typed into the field pass the space filter (the key event's
// time is the server's millisecond clock).
gboolean onAddressKey(GtkWidget*, GdkEventKey* event, gpointer data)
{
    // Runs before the entry's own key handling: TRUE swallows the key, FALSE lets the entry have
    // it.
    auto* a = static_cast<Address*>(data);
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    // Only plain characters that fit one UTF-16 unit reach the filter. A key without a character,
    // such as an arrow, converts to 0 and passes through, as do Ctrl and Alt combinations.
    if (c < 32 || c >= 0x10000 || (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0)
        return FALSE;
    // The answers are opposite: a character the filter accepts must return FALSE here, or the
    // entry would never insert it.
    return HostSpaceFilter_accept(&a->form->filter, static_cast<char16_t>(c), event->time) ? FALSE : TRUE;
}

// Handles a click on a completion. The entry's text and selection are copied into the form,
// HostAddressForm_pick works the fragment into them, and the result is copied back to the entry.
void onAddressPick(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer data)
{
    auto* a = static_cast<Address*>(data);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, path))
        return;
    // The model hands out a copy of the string, which is freed below once it has been converted.
    gchar* item = nullptr;
    gtk_tree_model_get(model, &iter, 0, &item, -1);
    gint start = 0, end = 0;
    HostAddressForm* f = a->form;
    f->text = utf16(gtk_entry_get_text(GTK_ENTRY(a->entry)));
    // The user may have typed or moved the caret since the form was last filled, so the selection
    // is taken from the entry at each pick.
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(a->entry), &start, &end)) {
        f->selStart = start;
        f->selEnd = end;
        f->caret = end;
    } else {
        // -1 marks no selection; the code after the pick tests selStart for it to choose between
        // selecting and placing the caret.
        f->selStart = f->selEnd = -1;
        f->caret = gtk_editable_get_position(GTK_EDITABLE(a->entry));
    }
    const std::u16string fragment = utf16(item);
    g_free(item);
    // Any answer but 0 leaves the entry, its selection and the list cursor as they were.
    if (HostAddressForm_pick(f, fragment) != 0)
        return;
    // Setting the text loses the entry's caret and selection, so this comes before they are
    // restored from the form.
    gtk_entry_set_text(GTK_ENTRY(a->entry), utf8(f->text).c_str());
    // Taking the focus can select the entry's whole text, so the selection or caret is set after
    // it, not before.
    gtk_widget_grab_focus(a->entry);
    if (f->selStart >= 0)
        gtk_editable_select_region(GTK_EDITABLE(a->entry), f->selStart, f->selEnd);
    else
        gtk_editable_set_position(GTK_EDITABLE(a->entry), f->caret);
    // Moves the list's cursor back to the top row, ready for the next pick.
    GtkTreePath* first = gtk_tree_path_new_first();
    gtk_tree_view_set_cursor(view, first, nullptr, FALSE);
    gtk_tree_path_free(first);
    // The focus goes back to the entry so that typing can go on; the selection is restored once
    // more because taking the focus may have changed it.
    gtk_widget_grab_focus(a->entry);
    if (f->selStart >= 0)
        gtk_editable_select_region(GTK_EDITABLE(a->entry), f->selStart, f->selEnd);
    else
        gtk_editable_set_position(GTK_EDITABLE(a->entry), f->caret);
}

// ---- Preferences sheet ----

struct Sheet {
    // The form is the sheet's model: the widgets are filled from it and read back into it, while
    // settings is only handed on to HostPrefs_command.
    HostPrefsForm* form;
    AppSettings* settings;
    // Widgets by control id, the same id that keys the form's values, texts, items and disabled
    // set. Push buttons are here too, for their enabled state alone.
    std::map<std::uint32_t, GtkWidget*> controls;
    // The file type boxes have no ids: box i stands for form->fileTypes[i], so both must keep the
    // same order.
    std::vector<GtkWidget*> fileChecks;
};

// Copies the widgets into the form. The widget's class decides where it goes: check and radio
// buttons give 0 or 1 and combo boxes their row index in values, entries their string in texts.
// Push buttons match none of these and are skipped.
void readSheet(Sheet* s)
{
    for (const auto& [id, w] : s->controls) {
        if (GTK_IS_TOGGLE_BUTTON(w))
            s->form->values[id] = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? 1 : 0;
        else if (GTK_IS_COMBO_BOX(w))
            s->form->values[id] = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
        else if (GTK_IS_ENTRY(w))
            s->form->texts[id] = utf16(gtk_entry_get_text(GTK_ENTRY(w)));
    }
    // Stops at the shorter list, so a changed number of file types cannot run past either end.
    for (std::size_t i = 0; i < s->fileChecks.size() && i < s->form->fileTypes.size(); ++i)
        s->form->fileTypes[i].checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s->fileChecks[i])) != 0;
}

// The counterpart of readSheet: shows the form in the widgets. A toggle or combo box without a
// value in the form keeps its state, but an entry without a text is cleared.
void writeSheet(Sheet* s)
{
    for (const auto& [id, w] : s->controls) {
        const auto value = s->form->values.find(id);
        // A radio button cannot be switched off while it is the only active one of its group. With
        // 1041 active and the form holding 1041 = 0 and 1043 = 1, the first call changes nothing
        // and the second moves the mark, so the order of ids does not matter.
        if (GTK_IS_TOGGLE_BUTTON(w) && value != s->form->values.end())
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), value->second != 0);
        else if (GTK_IS_COMBO_BOX(w) && value != s->form->values.end())
            gtk_combo_box_set_active(GTK_COMBO_BOX(w), value->second);
        else if (GTK_IS_ENTRY(w)) {
            const auto text = s->form->texts.find(id);
            // The converted string is a temporary that lasts to the end of this statement, long
            // enough for GTK to copy it.
            gtk_entry_set_text(GTK_ENTRY(w), text != s->form->texts.end() ? utf8(text->second).c_str() : "");
        }
        // Set for every control on each pass, so one whose id has left the disabled set is enabled
        // again.
        gtk_widget_set_sensitive(w, s->form->disabled.count(id) == 0);
    }
    for (std::size_t i = 0; i < s->fileChecks.size() && i < s->form->fileTypes.size(); ++i) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s->fileChecks[i]), s->form->fileTypes[i].checked);
        gtk_widget_set_sensitive(s->fileChecks[i], s->form->fileTypes[i].changeable);
    }
}

// Shared by all push buttons of the sheet. The widgets are read first so that the command sees the
// user's current edits; without that, writing the form back would undo them.
void onSheetButton(GtkButton* button, gpointer data)
{
    auto* s = static_cast<Sheet*>(data);
    // The id was attached to the button by button().
    const auto id = static_cast<std::uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "control")));
    readSheet(s);
    (void)HostPrefs_command(s->form, s->settings, id);
    writeSheet(s);
}

// The text is escaped before it goes into the markup, so a & or < in it shows as itself and does
// not break the bold tag.
GtkWidget* heading(const char* text)
{
    GtkWidget* label = gtk_label_new(nullptr);
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

// Appends a tab and answers its empty box, which the build functions then fill from top to bottom
// with add().
GtkWidget* page(GtkWidget* notebook, const char* title)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box, gtk_label_new(title));
    return box;
}

// Registers w for readSheet and writeSheet and passes it through, so that a control can be made
// and placed in one expression. Each id must be used once: a second widget under the same id would
// replace the first in the map.
GtkWidget* control(Sheet* s, std::uint32_t id, GtkWidget* w)
{
    s->controls[id] = w;
    return w;
}

GtkWidget* check(Sheet* s, std::uint32_t id, const char* text)
{
    return control(s, id, gtk_check_button_new_with_label(text));
}

// A null group starts a new group; the other members pass a button already in it. Only one button
// of a group can be active.
GtkWidget* radio(Sheet* s, std::uint32_t id, GtkWidget* group, const char* text)
{
    return control(s, id, gtk_radio_button_new_with_label_from_widget(
                              group != nullptr ? GTK_RADIO_BUTTON(group) : nullptr, text));
}

// Only these push buttons run onSheetButton. Check and radio buttons are not connected to it, so
// setting them in writeSheet starts no command.
GtkWidget* button(Sheet* s, std::uint32_t id, const char* text)
{
    GtkWidget* b = gtk_button_new_with_label(text);
    g_object_set_data(G_OBJECT(b), "control", GUINT_TO_POINTER(id));
    g_signal_connect(b, "clicked", G_CALLBACK(onSheetButton), s);
    gtk_widget_set_halign(b, GTK_ALIGN_START);
    s->controls[id] = b;
    return b;
}

// The rows are added in the order of the form's items, so the active index that readSheet stores
// is an index into that list. An id without items gives an empty box.
GtkWidget* combo(Sheet* s, std::uint32_t id)
{
    GtkWidget* c = gtk_combo_box_text_new();
    const auto items = s->form->items.find(id);
    if (items != s->form->items.end())
        for (const std::u16string& item : items->second)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c), utf8(item).c_str());
    return control(s, id, c);
}

GtkWidget* row(std::initializer_list<GtkWidget*> widgets)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (GtkWidget* w : widgets)
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    return box;
}

void add(GtkWidget* box, GtkWidget* w)
{
    gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
}

// A read-only entry for a text the user sees but cannot type over. It is registered like any
// other, so a text changed by a command appears at the next writeSheet.
GtkWidget* display(Sheet* s, std::uint32_t id)
{
    GtkWidget* e = gtk_entry_new();
    gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
    gtk_widget_set_hexpand(e, TRUE);
    return control(s, id, e);
}

// The ids do not follow the layout: 1045 stands above 1044, with field 1048 under the first and
// 1047 under the second. The ids tie the controls to the form, so keep them when moving a line.
void buildHome(Sheet* s, GtkWidget* notebook)
{
    GtkWidget* p = page(notebook, "Home");
    add(p, heading("Home Page:"));
    add(p, leftLabel("When Torvex Browser starts show:"));
    GtkWidget* first = radio(s, 1041, nullptr, "Help Pages");
    add(p, first);
    add(p, radio(s, 1042, first, "Blank Screen"));
    add(p, radio(s, 1043, first, "Most Recently Viewed Document"));
    add(p, radio(s, 1045, first, "Current Page"));
    add(p, display(s, 1048));
    add(p, radio(s, 1044, first, "Current Home Page"));
    add(p, display(s, 1047));
    add(p, button(s, 1046, "Edit Address"));
}

void buildPreferences(Sheet* s, GtkWidget* notebook)
{
    GtkWidget* p = page(notebook, "Preferences");
    add(p, heading("Display"));
    add(p, check(s, 1024, "Page turn gesture"));
    add(p, check(s, 1026, "Show Pictures"));
    add(p, row({gtk_label_new("Reflow text size:"), combo(s, 1079)}));
    add(p, heading("History"));
    add(p, row({gtk_label_new("Keep for "), combo(s, 1028), gtk_label_new("days")}));
    add(p, button(s, 1030, "Clear History"));
    add(p, heading("Cursor Key Assignments"));
    // Two separate groups, each started by its own Pan button: 1033 with 1035 for up and down,
    // 1032 with 1034 for left and right. Joined in one group, choosing a key for one direction
    // would clear the other.
    GtkWidget* pan = radio(s, 1033, nullptr, "Pan");
    add(p, row({gtk_label_new("Up/Down:"), pan, radio(s, 1035, pan, "Zoom")}));
    GtkWidget* panSide = radio(s, 1032, nullptr, "Pan");
    add(p, row({gtk_label_new("Left/Right:"), panSide, radio(s, 1034, panSide, "Page")}));
}

void buildInternet(Sheet* s, GtkWidget* notebook)
{
    GtkWidget* p = page(notebook, "Internet");
    add(p, heading("Privacy and Security"));
    add(p, check(s, 1071, "Allow Cookies"));
    add(p, button(s, 1072, "Clear Cookies"));
    add(p, check(s, 1074, "Warn when changing to an insecure page"));
    add(p, heading("Character Set"));
    add(p, row({gtk_label_new("Default:"), combo(s, 1076)}));
    add(p, check(s, 1078, "Auto-select"));
    add(p, check(s, 1077, "Make Torvex Browser my default browser"));
}

void buildCompatibility(Sheet* s, GtkWidget* notebook)
{
    GtkWidget* p = page(notebook, "Compatibility");
    add(p, heading("Compatibility Mode:"));
    add(p, leftLabel("Identify Browser as:"));
    GtkWidget* first = radio(s, 1093, nullptr, "MS Internet Explorer 5.01");
    add(p, first);
    add(p, radio(s, 1094, first, "MS Internet Explorer 6.0"));
    add(p, radio(s, 1095, first, "Mozilla Navigator"));
    add(p, radio(s, 1096, first, "Torvex Browser"));
    add(p, radio(s, 1097, first, "Custom UA string:"));
    // Unlike the fields on the Home page this entry can be typed in; readSheet stores it as text
    // 1098.
    GtkWidget* e = gtk_entry_new();
    add(p, control(s, 1098, e));
}

void buildFiles(Sheet* s, GtkWidget* notebook)
{
    GtkWidget* p = page(notebook, "Files");
    add(p, heading("File Types"));
    add(p, leftLabel("Select which file types should be associated with Torvex Browser:"));
    GtkWidget* list = gtk_flow_box_new();
    // Without this a click could also select the cell around a check box.
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(list), GTK_SELECTION_NONE);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(list), 4);
    // The boxes are made once, in the order of the form's rows; their ticks and enabled state come
    // later from writeSheet.
    for (const HostFileTypeRow& r : s->form->fileTypes) {
        GtkWidget* c = gtk_check_button_new_with_label(utf8(r.extension).c_str());
        s->fileChecks.push_back(c);
        gtk_container_add(GTK_CONTAINER(list), c);
    }
    add(p, list);
    // Both buttons go through HostPrefs_command, and whatever ticks it changes in fileTypes return
    // to the boxes through writeSheet.
    add(p, row({button(s, 1012, "All"), button(s, 1013, "None")}));
}

void buildAbout(Sheet* s, GtkWidget* notebook)
{
    GtkWidget* p = page(notebook, "About");
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    // Read once while the page is built. The view is not registered as a control, so a later
    // writeSheet does not refresh it; with no text 1080 the page stays empty.
    const auto text = s->form->texts.find(1080);
    const std::string about = text != s->form->texts.end() ? utf8(text->second) : "";
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), about.c_str(), -1);
    gtk_box_pack_start(GTK_BOX(p), view, TRUE, TRUE, 0);
}

}  // namespace

int GtkDialogs_address(GtkWindow* parent, HostAddressForm* form)
{
    GtkWidget* dialog = newDialog(parent, "Address");
    if (dialog == nullptr)
        return HostDialog_failed;
    GtkWidget* box = content(dialog);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 360, 300);
    add(box, leftLabel(utf8(form->title).c_str()));
    // Both handlers below receive the address of this struct, so it must stay in place until the
    // dialog is destroyed.
    Address a{form, gtk_entry_new(), nullptr};
    gtk_entry_set_activates_default(GTK_ENTRY(a.entry), TRUE);
    gtk_entry_set_text(GTK_ENTRY(a.entry), utf8(form->text).c_str());
    g_signal_connect(a.entry, "key-press-event", G_CALLBACK(onAddressKey), &a);
    add(box, a.entry);

    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const std::u16string& c : form->candidates) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, utf8(c).c_str(), -1);
    }
    a.list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference to the store; dropping this one lets the store go away with
    // the view.
    g_object_unref(store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(a.list), FALSE);
    // Makes a single click emit row-activated, which is what onAddressPick listens to; otherwise
    // it would take a double click.
    gtk_tree_view_set_activate_on_single_click(GTK_TREE_VIEW(a.list), TRUE);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(a.list), -1, "", gtk_cell_renderer_text_new(), "text",
                                                0, nullptr);
    g_signal_connect(a.list, "row-activated", G_CALLBACK(onAddressPick), &a);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), a.list);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(a.entry);
    // -1 puts the caret after the last character and drops any selection made by taking the focus,
    // so typing adds to the preset address.
    gtk_editable_set_position(GTK_EDITABLE(a.entry), -1);
    // Runs a nested main loop until the dialog is answered; key presses and picks are handled
    // inside this call.
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    // Any response but OK counts as Cancel, including Escape and closing the window.
    int code = HostDialog_cancel;
    if (answer == GTK_RESPONSE_OK) {
        // The entry dies with the dialog, so its text is taken before the destroy below.
        form->text = utf16(gtk_entry_get_text(GTK_ENTRY(a.entry)));
        code = HostDialog_ok;
    }
    gtk_widget_destroy(dialog);
    return code;
}

int GtkDialogs_login(GtkWindow* parent, HostLoginForm* form)
{
    GtkWidget* dialog = newDialog(parent, "Authenticate");
    if (dialog == nullptr)
        return HostDialog_failed;
    GtkWidget* box = content(dialog);
    add(box, leftLabel(utf8(form->prompt).c_str()));
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    // Both entries are made and filled even if one is not shown, so an OK reads the hidden one's
    // preset back like the other.
    GtkWidget* user = gtk_entry_new();
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_activates_default(GTK_ENTRY(user), TRUE);
    gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
    gtk_entry_set_text(GTK_ENTRY(user), utf8(form->user).c_str());
    gtk_entry_set_text(GTK_ENTRY(password), utf8(form->password).c_str());
    // A hidden field leaves no gap: the other one takes the first row.
    int top = 0;
    // The label and its entry share a row, and top moves on only after the entry. With both shown,
    // Name is row 0 and Password row 1; with the password alone, it takes row 0.
    if (form->showUser) {
        gtk_grid_attach(GTK_GRID(grid), leftLabel("Name:"), 0, top, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), user, 1, top++, 1, 1);
    }
    if (form->showPassword) {
        gtk_grid_attach(GTK_GRID(grid), leftLabel("Password:"), 0, top, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), password, 1, top++, 1, 1);
    }
    add(box, grid);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(form->showUser ? user : password);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    int code = HostDialog_cancel;
    if (answer == GTK_RESPONSE_OK) {
        form->user = utf16(gtk_entry_get_text(GTK_ENTRY(user)));
        form->password = utf16(gtk_entry_get_text(GTK_ENTRY(password)));
        code = HostDialog_ok;
    }
    // An entry left out of the grid has no parent, so destroying the dialog would not reach it.
    // This comes after the texts have been read.
    if (!form->showUser)
        gtk_widget_destroy(user);
    if (!form->showPassword)
        gtk_widget_destroy(password);
    gtk_widget_destroy(dialog);
    return code;
}

int GtkDialogs_list(GtkWindow* parent, HostListForm* form)
{
    GtkWidget* dialog = newDialog(parent, "Torvex Browser User Select");
    if (dialog == nullptr)
        return HostDialog_failed;
    GtkWidget* box = content(dialog);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 320, 260);
    add(box, leftLabel(utf8(form->text).c_str()));
    GtkWidget* list = gtk_list_box_new();
    // The list box wraps each label in a row of its own, so a row's index is the index of its item
    // in the form.
    for (const std::u16string& item : form->items) {
        GtkWidget* label = leftLabel(utf8(item).c_str());
        gtk_container_add(GTK_CONTAINER(list), label);
    }
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), list);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    gtk_widget_show_all(dialog);
    // A list with the focus selects its first row: the OK button takes the
    // focus, and a preset out of range leaves no row selected.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
    // A negative preset means no choice. An index past the end finds no row, and selecting a null
    // row clears the selection as well.
    if (form->selected >= 0)
        gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), form->selected));
    else
        gtk_list_box_unselect_all(GTK_LIST_BOX(list));
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    int code = HostDialog_cancel;
    if (answer == GTK_RESPONSE_OK) {
        GtkListBoxRow* chosen = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
        // OK is accepted without a chosen row; the caller then finds -1 in selected.
        form->selected = chosen != nullptr ? gtk_list_box_row_get_index(chosen) : -1;
        code = HostDialog_ok;
    }
    gtk_widget_destroy(dialog);
    return code;
}

int GtkDialogs_preferences(GtkWindow* parent, HostPrefsForm* form, AppSettings* settings)
{
    GtkWidget* dialog = newDialog(parent, "Preferences");
    if (dialog == nullptr)
        return HostDialog_failed;
    GtkWidget* box = content(dialog);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 440, 480);
    GtkWidget* notebook = gtk_notebook_new();
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(notebook), GTK_POS_BOTTOM);
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
    // The push buttons keep a pointer to this object, so it must outlive the dialog, and its maps
    // fill up as the pages are built.
    Sheet s{form, settings, {}, {}};
    buildHome(&s, notebook);
    buildPreferences(&s, notebook);
    buildInternet(&s, notebook);
    buildCompatibility(&s, notebook);
    buildFiles(&s, notebook);
    buildAbout(&s, notebook);
    gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 0);
    // The build functions create the controls without their states; this one pass sets them all,
    // so it has to follow the last page.
    writeSheet(&s);
    gtk_widget_show_all(dialog);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    int code = HostDialog_cancel;
    if (answer == GTK_RESPONSE_OK) {
        // Takes the final state into the form before the widgets are destroyed. This function does
        // not write settings itself; it only gives them to the commands run by the sheet's
        // buttons.
        readSheet(&s);
        code = HostDialog_ok;
    }
    gtk_widget_destroy(dialog);
    return code;
}
