// The browser's desktop registration over temporary XDG folders: the
// desktop file, file types given and given back, the default browser made
// and undone, and failures reported as failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_settings.h"
#include "host/gtk/gtk_dialogs.h"
#include "host/gtk/xdg_integration.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's reports about GLib's and GTK's own threads (see
// tsan-gtk.supp, which the scripts that start the browser's window name).
extern "C" const char* __tsan_default_suppressions()
{
    // The sanitizer's runtime finds this function by its unmangled name. The adjacent literals
    // join into one string, one suppression to a line, so each entry must keep its own \n or it
    // runs into the next.
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\nrace:libgtk-3.so\n"
           "race:libgdk-3.so\nrace:libdbus-1.so\ncalled_from_lib:libgio-2.0.so\n"
           "called_from_lib:libglib-2.0.so\ndeadlock:libglib-2.0.so\ndeadlock:libgio-2.0.so\n";
}
#endif

namespace {

// A missing file reads as an empty string, the same as an empty file. A check that some text is
// absent therefore also passes when the file does not exist.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every XDG folder and HOME in a temporary folder of its own, with an
// application "viewer.desktop" that handles PDF and JPEG files and one
// "other-browser.desktop" for http and https.
class XdgTest : public ::testing::Test {
protected:
    fs::path root;
    // The folders come first, because the two files written at the end need them. config/torvex is
    // not made here, so the tests that read FileClassCage also show that the tested code creates
    // its own folder.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/torvex-xdg-XXXXXX";
        root = mkdtemp(name);
        for (const char* folder : {"home", "config", "data/applications", "sysconfig", "sysdata"})
            fs::create_directories(root / folder);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        // The system-wide folders stay empty, so handlers installed on the machine cannot change
        // what a test sees.
        setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "sysdata").c_str(), 1);
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // disk before the next one runs.
        std::ofstream(root / "data/applications/viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n";
        // image/gif is left out on purpose: the tests need one type without a handler. The comment
        // line and the Added Associations section are there to show that a rewrite keeps what it
        // does not own.
        std::ofstream(root / "config/mimeapps.list")
            << "# kept\n[Default Applications]\napplication/pdf=viewer.desktop;\nimage/jpeg=viewer.desktop;\n"
               "x-scheme-handler/http=other-browser.desktop;\nx-scheme-handler/https=other-browser.desktop;\n"
               "[Added Associations]\ntext/plain=viewer.desktop;\n";
    }
    void TearDown() override { fs::remove_all(root); }
    std::string mimeapps() { return readFile(root / "config/mimeapps.list"); }
};

// Finds a group by the one extension that names it, compared exactly. Another extension of the
// same group is not found, and the result is then null.
const FileTypeEntry* group(const FileTypeList* list, const char* extension)
{
    for (std::size_t i = 0; i < FileTypeList_count(list); ++i)
        if (FileTypeList_get(list, i)->extension == extension)
            return FileTypeList_get(list, i);
    return nullptr;
}

// Same search as group(), but for the position that FileTypeList_setChecked takes. SIZE_MAX means
// no such group.
std::size_t indexOf(const FileTypeList* list, const char* extension)
{
    for (std::size_t i = 0; i < FileTypeList_count(list); ++i)
        if (FileTypeList_get(list, i)->extension == extension)
            return i;
    return SIZE_MAX;
}

}  // namespace

TEST_F(XdgTest, TypesWithoutAHandlerAreGivenAtOnceAndOthersWaitForTheUser)
{
    FileTypeList list;
    // Building the list already has effects: the desktop file and the handler for image/gif
    // checked below exist without any call to FileTypeList_apply.
    ASSERT_EQ(FileTypeList_build(&list, u"Torvex Browser"), 0);
    // Groups in reverse order of the list, each named by its first extension.
    ASSERT_EQ(FileTypeList_count(&list), 12u);
    EXPECT_EQ(FileTypeList_get(&list, 0)->extension, ".doc");
    EXPECT_EQ(FileTypeList_get(&list, 11)->extension, ".txt");
    // With 12 groups the last index is 11, so 12 is the first one out of range and must give null.
    EXPECT_EQ(FileTypeList_get(&list, 12), nullptr);
    // The desktop file names this program with its command.
    const std::string desktop = readFile(root / "data/applications/torvex.desktop");
    EXPECT_NE(desktop.find("MimeType="), std::string::npos);
    EXPECT_NE(desktop.find("x-scheme-handler/https;"), std::string::npos);
    // Together with the next check this pins the quoting: the program's path stands inside quotes,
    // so spaces in it survive, while %u stays outside, since field codes are not allowed within a
    // quoted argument.
    EXPECT_NE(desktop.find("Exec=\""), std::string::npos);
    EXPECT_NE(desktop.find("\" %u"), std::string::npos);

    const FileTypeEntry* pdf = group(&list, ".pdf");
    ASSERT_NE(pdf, nullptr);
    // application/pdf already belongs to viewer.desktop, so the browser does not take it unasked.
    // The description and command expected below are the Name and Exec lines of that desktop file.
    EXPECT_FALSE(pdf->checked);
    EXPECT_TRUE(pdf->changeable);
    EXPECT_EQ(pdf->currentClass, "viewer.desktop");
    EXPECT_EQ(pdf->description, "Viewer");
    EXPECT_EQ(pdf->openCommand, "viewer %f");
    const FileTypeEntry* gif = group(&list, ".gif");
    // Nothing handled image/gif, so the group is taken at once. It cannot be changed, unlike the
    // PDF group, which has an earlier handler to go back to.
    EXPECT_TRUE(gif->checked);
    EXPECT_FALSE(gif->changeable);
    EXPECT_EQ(Xdg_defaultHandler("image/gif"), "torvex.desktop");
    // What the file held besides is kept.
    const std::string after = mimeapps();
    EXPECT_NE(after.find("# kept"), std::string::npos);
    EXPECT_NE(after.find("text/plain=viewer.desktop;"), std::string::npos);
    EXPECT_EQ(Xdg_defaultHandler("application/pdf"), "viewer.desktop");
    FileTypeList_free(&list);
}

TEST_F(XdgTest, ACheckedGroupTakesEveryExtensionAndUncheckingGivesThemBack)
{
    FileTypeList list;
    ASSERT_EQ(FileTypeList_build(&list, nullptr), 0);
    FileTypeList_setChecked(&list, indexOf(&list, ".jpeg"), true);
    FileTypeList_setChecked(&list, indexOf(&list, ".pdf"), true);
    ASSERT_EQ(FileTypeList_apply(&list), 0);
    EXPECT_EQ(Xdg_defaultHandler("image/jpeg"), "torvex.desktop");
    EXPECT_EQ(Xdg_defaultHandler("application/pdf"), "torvex.desktop");
    const std::string cage = readFile(root / "config/torvex/FileClassCage");
    // The earlier handler is kept for each extension and not for each MIME type: .jpeg and .jpg
    // both get a line, although both were image/jpeg=viewer.desktop.
    EXPECT_NE(cage.find(".jpeg=viewer.desktop"), std::string::npos);
    EXPECT_NE(cage.find(".jpg=viewer.desktop"), std::string::npos);
    FileTypeList_free(&list);

    // Opened again, the page shows them checked, with the earlier handler.
    ASSERT_EQ(FileTypeList_build(&list, nullptr), 0);
    const FileTypeEntry* jpeg = group(&list, ".jpeg");
    EXPECT_TRUE(jpeg->checked);
    EXPECT_TRUE(jpeg->changeable);
    // The system's handler is torvex.desktop by now, so this name comes from the kept record and
    // not from mimeapps.list.
    EXPECT_EQ(jpeg->currentClass, "viewer.desktop");
    FileTypeList_setChecked(&list, indexOf(&list, ".jpeg"), false);
    ASSERT_EQ(FileTypeList_apply(&list), 0);
    EXPECT_EQ(Xdg_defaultHandler("image/jpeg"), "viewer.desktop");
    // Only the JPEG group was unchecked. The PDF group was still checked when apply ran, and must
    // not be given back along with it.
    EXPECT_EQ(Xdg_defaultHandler("application/pdf"), "torvex.desktop");
    FileTypeList_free(&list);
}

TEST_F(XdgTest, DefaultBrowserTwiceKeepsTheFirstHandlerAndUndoRestoresIt)
{
    // The result is 1 for success and 0 for failure, the reverse of FileTypeList_build and
    // FileTypeList_apply, where 0 is success. The first argument is 1 to become the default and 0
    // to undo it.
    ASSERT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "torvex.desktop");
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/https"), "torvex.desktop");
    // A second switch must not keep the browser itself as "the one before".
    ASSERT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 1);
    const std::string cage = readFile(root / "config/torvex/FileClassCage");
    EXPECT_NE(cage.find("open=other-browser.desktop"), std::string::npos);
    EXPECT_EQ(cage.find("open=torvex.desktop"), std::string::npos);
    ASSERT_EQ(Host_setDefaultBrowser(0, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "other-browser.desktop");
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/https"), "other-browser.desktop");
    // The undo uses up the kept record. Without this, a later undo could bring back a handler that
    // is long out of date.
    EXPECT_EQ(readFile(root / "config/torvex/FileClassCage").find("[http]"), std::string::npos);
    // Undo with nothing kept changes nothing.
    ASSERT_EQ(Host_setDefaultBrowser(0, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "other-browser.desktop");
}

TEST_F(XdgTest, WithoutAnEarlierBrowserUndoLeavesNoHandler)
{
    // Opening the stream truncates the file, so the handlers written by SetUp are gone and http
    // starts with none.
    std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n";
    ASSERT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "torvex.desktop");
    ASSERT_EQ(Host_setDefaultBrowser(0, u"Torvex Browser"), 1);
    EXPECT_EQ(Xdg_defaultHandler("x-scheme-handler/http"), "");
}

TEST_F(XdgTest, AFolderThatCannotBeWrittenIsReportedAsFailure)
{
    // The settings folder is a file: nothing can be written below it.
    fs::remove_all(root / "config");
    // A plain file in the folder's place makes every path below it fail, even for root, whom
    // permission bits would not stop.
    std::ofstream(root / "config") << "not a folder";
    EXPECT_EQ(Host_setDefaultBrowser(1, u"Torvex Browser"), 0);
    FileTypeList list;
    // Building still succeeds, as the list can be shown without writing settings. The failure has
    // to surface in apply, which returns 1.
    ASSERT_EQ(FileTypeList_build(&list, nullptr), 0);
    FileTypeList_setChecked(&list, 0, true);
    EXPECT_EQ(FileTypeList_apply(&list), 1);
    FileTypeList_free(&list);
}

// ---- The GTK dialogs (under a display) ----

namespace {

// A script's answer to the dialog that shows next: once it is mapped, its
// picture is saved as name.png, its visible entries are handed to fill,
// and the response is given.
struct Script {
    const char* name;
    std::function<void(std::vector<GtkWidget*>& entries, GtkWidget* dialog)> fill;
    int response;
    std::vector<std::string> labels;  // the visible labels' texts
    // Stays -1 until the dialog has been answered, which keeps "never shown" apart from "shown
    // without entries".
    int shownEntries = -1;
};

// Walks the tree depth first, so entries come in the containers' child order and entries[0] is the
// first one. A hidden widget ends the walk there: its children may still carry their own visible
// flag and would otherwise be counted.
void collect(GtkWidget* w, std::vector<GtkWidget*>* entries, std::vector<std::string>* labels)
{
    if (!gtk_widget_get_visible(w))
        return;
    if (GTK_IS_ENTRY(w))
        entries->push_back(w);
    if (GTK_IS_LABEL(w))
        labels->emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr; c = c->next)
            collect(static_cast<GtkWidget*>(c->data), entries, labels);
        // The list is the caller's to free, but the widgets in it still belong to their container.
        g_list_free(children);
    }
}

void savePicture(GtkWidget* dialog, const std::string& name)
{
    // Pending events are handled first so that the latest changes are drawn before the window is
    // copied.
    while (gtk_events_pending())
        gtk_main_iteration();
    GdkWindow* window = gtk_widget_get_window(dialog);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    // Pictures are only an aid for looking at the dialogs. When none can be taken or saved, the
    // test goes on without failing.
    if (picture == nullptr)
        return;
    g_mkdir_with_parents(NIMBO_TEST_OUT, 0755);
    gdk_pixbuf_save(picture, (std::string(NIMBO_TEST_OUT) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
}

// Returns the first notebook found depth first, or null. The loop ends on a find instead of
// returning, so that the child list is still freed at each level.
GtkWidget* findNotebook(GtkWidget* w)
{
    if (GTK_IS_NOTEBOOK(w))
        return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
            found = findNotebook(static_cast<GtkWidget*>(c->data));
        g_list_free(children);
    }
    return found;
}

// Runs as a timeout inside the dialog's own main loop. Until a dialog is mapped it asks to be
// called again, so with a 50 ms timer it looks every 50 ms; once it has answered it removes
// itself, so each script answers one dialog.
gboolean answer(gpointer data)
{
    auto* script = static_cast<Script*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (dialog == nullptr)
        return G_SOURCE_CONTINUE;
    // The picture is taken before fill runs, so it shows the dialog as it first opened, without
    // the script's input.
    savePicture(dialog, script->name);
    std::vector<GtkWidget*> entries;
    collect(dialog, &entries, &script->labels);
    script->shownEntries = static_cast<int>(entries.size());
    // fill may be empty, and calling an empty std::function would throw.
    if (script->fill)
        script->fill(entries, dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), script->response);
    return G_SOURCE_REMOVE;
}

// Tried once and remembered for all the tests. gtk_init_check reports failure where gtk_init would
// end the program, so the tests can be skipped on a machine without a display.
bool haveDisplay()
{
    static const bool have = std::getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr);
    return have;
}

bool hasLabel(const Script& s, const char* text)
{
    for (const std::string& l : s.labels)
        if (l == text)
            return true;
    return false;
}

}  // namespace

TEST(GtkDialogs, LoginShowsOnlyTheAskedFields)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    Script script{"login-password-only",
                  [](std::vector<GtkWidget*>& entries, GtkWidget*) {
                      gtk_entry_set_text(GTK_ENTRY(entries.back()), "secret");
                  },
                  GTK_RESPONSE_OK, {}};
    // The timer must be set before the dialog opens, because the call below does not return until
    // a response is given. The script lives on this stack frame, which outlasts that call.
    g_timeout_add(50, answer, &script);
    HostLoginForm form;
    form.prompt = u"Enter password:";
    form.showUser = false;
    form.user = u"kept";
    EXPECT_EQ(GtkDialogs_login(nullptr, &form), HostDialog_ok);
    EXPECT_EQ(script.shownEntries, 1);
    EXPECT_TRUE(hasLabel(script, "Password:"));
    EXPECT_FALSE(hasLabel(script, "Name:"));
    EXPECT_EQ(form.password, u"secret");

    Script both{"login", [](std::vector<GtkWidget*>& entries, GtkWidget*) {
                    gtk_entry_set_text(GTK_ENTRY(entries[0]), "ann");
                },
                GTK_RESPONSE_CANCEL, {}};
    // showUser keeps its default here, and both fields are expected: two entries against the one
    // above. The cancel response must come back as HostDialog_cancel even though a name was typed.
    g_timeout_add(50, answer, &both);
    HostLoginForm full;
    full.prompt = u"Enter user name and password:";
    EXPECT_EQ(GtkDialogs_login(nullptr, &full), HostDialog_cancel);
    EXPECT_EQ(both.shownEntries, 2);
}

TEST(GtkDialogs, ListChoiceAndAddress)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    Script list{"list", nullptr, GTK_RESPONSE_OK, {}};
    g_timeout_add(50, answer, &list);
    HostListForm choice;
    choice.text = u"Pick a colour";
    choice.items = {u"red", u"green", u"blue"};
    // No fill is given, so OK is pressed on an untouched list: the preset row must come back as it
    // went in. The second round does the same with -1, which must stay "no selection" and not
    // become the first row.
    choice.selected = 1;
    EXPECT_EQ(GtkDialogs_list(nullptr, &choice), HostDialog_ok);
    EXPECT_EQ(choice.selected, 1);
    EXPECT_TRUE(hasLabel(list, "green"));

    Script none{"list-none", nullptr, GTK_RESPONSE_OK, {}};
    g_timeout_add(50, answer, &none);
    choice.selected = -1;
    EXPECT_EQ(GtkDialogs_list(nullptr, &choice), HostDialog_ok);
    EXPECT_EQ(choice.selected, -1);

    Script address{"address", [](std::vector<GtkWidget*>& entries, GtkWidget*) {
                       // Replaces the preset text, so the result checked below shows that the
                       // entry was read back and the form not merely left alone.
                       gtk_entry_set_text(GTK_ENTRY(entries[0]), "example.org");
                   },
                   GTK_RESPONSE_OK, {}};
    g_timeout_add(50, answer, &address);
    HostAddressForm form;
    form.title = u"Enter Address";
    form.text = u"preset";
    form.candidates = {u"http://", u".com"};
    EXPECT_EQ(GtkDialogs_address(nullptr, &form), HostDialog_ok);
    EXPECT_EQ(form.text, u"example.org");
    EXPECT_TRUE(hasLabel(address, "Enter Address"));
}

TEST(GtkDialogs, PreferencesSheetReadsBackItsControls)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    AppSettings* settings = AppSettings_create();
    HostPrefsForm form;
    HostPrefs_show(&form, settings, nullptr);
    // Set after HostPrefs_show, so these values stand whatever that call put into the form.
    form.fileTypes = {{u".doc", true, true}, {u".pdf", true, false}};
    form.values[1026] = 1;
    int pages = 0;
    Script sheet{"preferences",
                 [&pages](std::vector<GtkWidget*>&, GtkWidget* dialog) {
                     GtkWidget* notebook = findNotebook(dialog);
                     pages = gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook));
                     for (int i = 0; i < pages; ++i) {
                         // Each page is brought to the front in turn, and savePicture then lets it
                         // draw, giving preferences-0.png up to preferences-5.png for the six
                         // pages.
                         gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), i);
                         savePicture(dialog, "preferences-" + std::to_string(i));
                     }
                 },
                 GTK_RESPONSE_OK, {}};
    g_timeout_add(50, answer, &sheet);
    EXPECT_EQ(GtkDialogs_preferences(nullptr, &form, settings), HostDialog_ok);
    EXPECT_EQ(form.values[1026], 1);
    EXPECT_EQ(HostPrefsForm_value(&form, 1021), -1);  // no such box on the page
    EXPECT_TRUE(form.fileTypes[1].checked);
    EXPECT_EQ(pages, 6);
    AppSettings_free(settings);
}
