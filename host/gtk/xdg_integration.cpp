// File types and the default browser through XDG desktop files and
// mimeapps.list (see xdg_integration.h).
#include "host/gtk/xdg_integration.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstring>

namespace {

// The extensions the browser opens, "|" ending a group, each with the MIME
// type the desktop knows it by.
constexpr const char* k_extensions = " .txt | .wmf .emf | .bmp | .gif | .png | .jpeg .jpg | .mhtml .mht | .html .htm | .pdf | .ppt | .xls | .doc ";

struct MimeRow {
    const char* extension;
    const char* mimeType;
};
// Each extension in k_extensions needs a row here. One added there alone would have its default
// looked up, and possibly taken, under the general type that mimeOf falls back to.
constexpr MimeRow k_mimeTypes[] = {
    {".txt", "text/plain"},          {".wmf", "image/wmf"},
    {".emf", "image/emf"},           {".bmp", "image/bmp"},
    {".gif", "image/gif"},           {".png", "image/png"},
    {".jpeg", "image/jpeg"},         {".jpg", "image/jpeg"},
    {".mhtml", "application/x-mimearchive"}, {".mht", "application/x-mimearchive"},
    {".html", "text/html"},          {".htm", "text/html"},
    {".pdf", "application/pdf"},     {".ppt", "application/vnd.ms-powerpoint"},
    {".xls", "application/vnd.ms-excel"}, {".doc", "application/msword"},
};

constexpr char k_defaults[] = "Default Applications";
constexpr char k_cageGroup[] = "FileClassCage";

const char* mimeOf(const std::string& extension)
{
    for (const MimeRow& r : k_mimeTypes)
        if (extension == r.extension)
            return r.mimeType;
    return "application/octet-stream";
}

// ---- Folders and files ----

// The XDG folders, read from the environment at each use (tests and a
// changed environment are seen at once).
std::string envFolder(const char* name, const char* homeRelative)
{
    const char* value = g_getenv(name);
    // A relative value is ignored as if it were unset. With XDG_CONFIG_HOME unset and
    // HOME=/home/u, configHome gives /home/u/.config.
    if (value != nullptr && value[0] == '/')
        return value;
    const char* home = g_getenv("HOME");
    return std::string(home != nullptr ? home : g_get_home_dir()) + homeRelative;
}

// Splits a colon-separated list and keeps its order, because earlier folders win in the lookups.
// Relative and empty pieces are dropped: "/a:b::/c" gives "/a" and "/c".
std::vector<std::string> envFolders(const char* name, const char* fallback)
{
    const char* value = g_getenv(name);
    if (value == nullptr || value[0] == 0)
        value = fallback;
    std::vector<std::string> out;
    gchar** parts = g_strsplit(value, ":", -1);
    for (gchar** p = parts; *p != nullptr; ++p)
        if ((*p)[0] == '/')
            out.emplace_back(*p);
    g_strfreev(parts);
    return out;
}

std::string configHome()
{
    return envFolder("XDG_CONFIG_HOME", "/.config");
}

std::string dataHome()
{
    return envFolder("XDG_DATA_HOME", "/.local/share");
}

std::vector<std::string> configDirs()
{
    return envFolders("XDG_CONFIG_DIRS", "/etc/xdg");
}

std::vector<std::string> dataDirs()
{
    return envFolders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
}

std::string mimeappsPath()
{
    return configHome() + "/mimeapps.list";
}

std::string cagePath()
{
    return configHome() + "/torvex/FileClassCage";
}

std::string desktopPath()
{
    return dataHome() + "/applications/" + Xdg_desktopId;
}

// The key file at path (empty when it does not exist); false when it exists
// and cannot be read, so that a write never replaces what it did not read.
bool loadKeys(GKeyFile* keys, const std::string& path)
{
    GError* error = nullptr;
    // Callers save the same object back, so comments and translations have to be kept: without
    // these flags a rewrite would strip them from the user's file.
    if (g_key_file_load_from_file(keys, path.c_str(),
                                  static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                  &error))
        return true;
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    g_error_free(error);
    return missing;
}

// Writes keys to path (its folder made), whole or not at all.
bool saveKeys(GKeyFile* keys, const std::string& path)
{
    gchar* folder = g_path_get_dirname(path.c_str());
    const bool made = g_mkdir_with_parents(folder, 0700) == 0;
    g_free(folder);
    return made && g_key_file_save_to_file(keys, path.c_str(), nullptr);
}

// Gives an empty string both for a missing key and for a key with an empty value; found tells the
// two apart. switchProtocol needs this: an empty "open" records that there was no other handler, a
// missing one that no switch was recorded.
std::string keyString(GKeyFile* keys, const char* group, const char* key, bool* found = nullptr)
{
    gchar* value = g_key_file_get_string(keys, group, key, nullptr);
    if (found != nullptr)
        *found = value != nullptr;
    std::string s = value != nullptr ? value : "";
    g_free(value);
    return s;
}

// The first desktop id of a "Default Applications" value ("a.desktop;b;").
std::string firstId(const std::string& list)
{
    // Without a semicolon find gives npos and substr takes the whole string, so "a.desktop" gives
    // the same id as "a.desktop;b;". An empty list gives an empty id.
    const std::size_t end = list.find(';');
    return list.substr(0, end);
}

// A file that is missing or unreadable, or has no default for the type, gives an empty id, and
// Xdg_defaultHandler moves on to the next file. Nothing is written back here, so the cases needn't
// be told apart as in loadKeys.
std::string defaultIn(const std::string& path, const std::string& mimeType)
{
    GKeyFile* keys = g_key_file_new();
    std::string id;
    if (g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, nullptr))
        id = firstId(keyString(keys, k_defaults, mimeType.c_str()));
    g_key_file_free(keys);
    return id;
}

// Sets (or, for an empty id, removes) the user's default of mimeType.
bool setDefault(const std::string& mimeType, const std::string& id)
{
    // The whole file is loaded, changed and saved on each call, so its other entries survive and
    // calls in a row build on each other.
    GKeyFile* keys = g_key_file_new();
    bool ok = loadKeys(keys, mimeappsPath());
    if (ok) {
        // Removing a key that isn't there is no failure, hence the dropped result. With the key
        // gone, Xdg_defaultHandler goes on to the later files.
        if (id.empty())
            (void)g_key_file_remove_key(keys, k_defaults, mimeType.c_str(), nullptr);
        else
            g_key_file_set_string(keys, k_defaults, mimeType.c_str(), (id + ";").c_str());
        ok = saveKeys(keys, mimeappsPath());
    }
    g_key_file_free(keys);
    return ok;
}

// A desktop file's name and command, looked for among the user's and the
// system's applications.
void describe(const std::string& id, std::string* name, std::string* command)
{
    name->clear();
    command->clear();
    if (id.empty())
        return;
    // The user's folder goes first because the first file that loads ends the search: a user's
    // copy of a desktop file hides the system's file of the same id.
    std::vector<std::string> folders{dataHome()};
    for (const std::string& d : dataDirs())
        folders.push_back(d);
    for (const std::string& folder : folders) {
        GKeyFile* keys = g_key_file_new();
        const std::string path = folder + "/applications/" + id;
        const bool loaded = g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, nullptr);
        if (loaded) {
            *name = keyString(keys, "Desktop Entry", "Name");
            *command = keyString(keys, "Desktop Entry", "Exec");
        }
        g_key_file_free(keys);
        if (loaded)
            return;
    }
}

// An argument of an Exec line: quoted, with the characters the desktop
// file format reserves escaped.
std::string execQuoted(const std::string& argument)
{
    // Does the Exec level of quoting alone: /opt/a$b%c becomes "/opt/a\$b%%c", quotes included.
    // g_key_file_set_string adds the key file's own backslash escaping on top, so it must not be
    // added here.
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out.push_back('\\');
        // A lone percent sign would start a field code such as %u, so one in a path is doubled.
        if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Writes the browser's desktop file when there is none. False when it
// could not be written.
bool registerDesktopFile(const char16_t* productName)
{
    const std::string path = desktopPath();
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
        return true;
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    std::string types;
    // Extensions can share a type: ".jpeg" adds "image/jpeg;" and ".jpg" then finds it there. The
    // semicolon is part of the searched text so that a type can't match the start of a longer one.
    for (const MimeRow& r : k_mimeTypes)
        if (types.find(std::string(r.mimeType) + ";") == std::string::npos)
            types += std::string(r.mimeType) + ";";
    types += "x-scheme-handler/http;x-scheme-handler/https;";
    // Both branches give heap memory, so one g_free below fits either. The conversion gives null
    // for invalid UTF-16, which the Name line covers.
    gchar* name = productName != nullptr
                      ? g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(productName), -1, nullptr, nullptr, nullptr)
                      : g_strdup("Torvex Browser");
    GKeyFile* keys = g_key_file_new();
    const char* group = "Desktop Entry";
    g_key_file_set_string(keys, group, "Type", "Application");
    g_key_file_set_string(keys, group, "Name", name != nullptr ? name : "Torvex Browser");
    g_key_file_set_string(keys, group, "Comment", "Torvex Browser Document");
    g_key_file_set_string(keys, group, "Icon", "torvexbrowser");
    // %u is appended after the quoting so that it stays a field code, which the launcher replaces
    // by the address to open.
    g_key_file_set_string(keys, group, "Exec", (execQuoted(exe != nullptr ? exe : "torvex") + " %u").c_str());
    g_key_file_set_string(keys, group, "MimeType", types.c_str());
    g_key_file_set_string(keys, group, "Categories", "Network;WebBrowser;Office;Viewer;");
    g_key_file_set_boolean(keys, group, "Terminal", FALSE);
    const bool ok = saveKeys(keys, path);
    g_key_file_free(keys);
    g_free(name);
    g_free(exe);
    return ok;
}

// Settles an entry in one of three ways. With another handler, say viewer.desktop, it is unchecked
// and changeable. With none, the type is taken now and the entry is checked and fixed. With the
// browser as handler it is checked, and changeable only if the cage kept a handler to go back to.
void initEntry(FileTypeEntry* e, GKeyFile* cage)
{
    e->mimeType = mimeOf(e->extension);
    e->currentClass = Xdg_defaultHandler(e->mimeType);
    if (!e->currentClass.empty()) {
        e->changeable = true;
    } else {
        // No handler: the browser takes the type at once.
        (void)setDefault(e->mimeType, Xdg_desktopId);
        e->currentClass = Xdg_desktopId;
        e->checked = true;
        e->changeable = false;
    }
    if (e->currentClass == Xdg_desktopId) {
        bool found = false;
        const std::string before = keyString(cage, k_cageGroup, e->extension.c_str(), &found);
        // From here currentClass can name the kept handler although the browser is the default, so
        // checked, not currentClass, tells whether the browser has the type.
        if (found && !before.empty())
            e->currentClass = before;
        else
            e->changeable = false;
        e->checked = true;
    }
    describe(e->currentClass, &e->description, &e->openCommand);
}

bool isBlank(char c)
{
    return c == ' ' || c == ',' || c == '\t' || c == '\n';
}

}  // namespace

std::string Xdg_defaultHandler(const std::string& mimeType)
{
    std::vector<std::string> files{mimeappsPath()};
    for (const std::string& d : configDirs())
        files.push_back(d + "/mimeapps.list");
    files.push_back(dataHome() + "/applications/mimeapps.list");
    for (const std::string& d : dataDirs())
        files.push_back(d + "/applications/mimeapps.list");
    for (const std::string& f : files) {
        std::string id = defaultIn(f, mimeType);
        if (!id.empty())
            return id;
    }
    return "";
}

int FileTypeList_build(FileTypeList* list, const char16_t* productName)
{
    list->groups.clear();
    (void)registerDesktopFile(productName);
    GKeyFile* cage = g_key_file_new();
    (void)loadKeys(cage, cagePath());
    std::vector<FileTypeEntry> group;
    std::string word;
    // Ends the extension being collected, if there is one. The empty test lets runs of separators,
    // such as the blanks around "|", pass without making entries.
    const auto endWord = [&] {
        if (word.empty())
            return;
        FileTypeEntry e;
        e.extension = word;
        initEntry(&e, cage);
        group.push_back(e);
        word.clear();
    };
    for (const char* c = k_extensions;; ++c) {
        // The closing zero is treated as a separator before the loop breaks, so the last extension
        // and its group are stored although no "|" follows them.
        if (*c == 0 || *c == '|' || isBlank(*c)) {
            endWord();
            if ((*c == '|' || *c == 0) && !group.empty()) {
                // Inserting at the front reverses the groups while the entries inside keep their
                // order: " .txt | .wmf .emf " gives {.wmf, .emf}, then {.txt}.
                list->groups.insert(list->groups.begin(), group);
                group.clear();
            }
            if (*c == 0)
                break;
        } else {
            word.push_back(*c);
        }
    }
    g_key_file_free(cage);
    return 0;
}

std::size_t FileTypeList_count(const FileTypeList* list)
{
    return list->groups.size();
}

const FileTypeEntry* FileTypeList_get(const FileTypeList* list, std::size_t index)
{
    return index < list->groups.size() && !list->groups[index].empty() ? &list->groups[index][0] : nullptr;
}

// Changes the first entry's flag alone, which is the one FileTypeList_apply reads for the whole
// group. An index out of range does nothing.
void FileTypeList_setChecked(FileTypeList* list, std::size_t index, bool checked)
{
    if (index < list->groups.size() && !list->groups[index].empty())
        list->groups[index][0].checked = checked;
}

// Goes over the groups twice: the first pass fills the cage, which is then saved, and the second
// changes the defaults one by one. Each group must have an entry because front() needs one;
// FileTypeList_build stores no empty group.
int FileTypeList_apply(FileTypeList* list)
{
    GKeyFile* cage = g_key_file_new();
    if (!loadKeys(cage, cagePath())) {
        g_key_file_free(cage);
        return 1;
    }
    // The handlers the browser replaces are kept on disk first, so that a
    // failure half-way loses none of them.
    bool cageChanged = false;
    for (const std::vector<FileTypeEntry>& group : list->groups) {
        if (!group.front().checked)
            continue;
        for (const FileTypeEntry& e : group) {
            if (e.currentClass != Xdg_desktopId && !e.currentClass.empty()) {
                g_key_file_set_string(cage, k_cageGroup, e.extension.c_str(), e.currentClass.c_str());
                cageChanged = true;
            }
        }
    }
    bool ok = !cageChanged || saveKeys(cage, cagePath());
    for (const std::vector<FileTypeEntry>& group : list->groups) {
        const bool checked = group.front().checked;
        for (const FileTypeEntry& e : group) {
            // The break leaves the inner loop only, but ok stays false, so the remaining groups
            // write nothing either. Defaults changed before the failure stay changed.
            if (!ok)
                break;
            if (checked) {
                if (e.currentClass != Xdg_desktopId)
                    ok = setDefault(e.mimeType, Xdg_desktopId);
            } else {
                bool found = false;
                const std::string before = keyString(cage, k_cageGroup, e.extension.c_str(), &found);
                // Without a kept handler there is nothing to give back, so the default of an
                // unchecked type is left alone.
                if (found)
                    ok = setDefault(e.mimeType, before);
            }
        }
    }
    g_key_file_free(cage);
    return ok ? 0 : 1;
}

void FileTypeList_free(FileTypeList* list)
{
    list->groups.clear();
}

namespace {

// Makes the browser the handler of protocol, keeping the one it replaces in
// the cage (only when nothing is kept there yet, so that a second switch
// cannot overwrite the first handler by the browser itself), or gives the
// kept handler back and forgets it.
bool switchProtocol(GKeyFile* cage, bool make, const char* protocol)
{
    const std::string mimeType = std::string("x-scheme-handler/") + protocol;
    bool saved = false;
    const std::string open = keyString(cage, protocol, "open", &saved);
    // Having nothing saved means there is no switch to undo, which counts as success. An empty
    // saved handler makes setDefault remove the user's key. The group is dropped in memory only,
    // and Host_setDefaultBrowser saves the cage afterwards.
    if (!make) {
        if (!saved)
            return true;
        if (!setDefault(mimeType, open))
            return false;
        (void)g_key_file_remove_group(cage, protocol, nullptr);
        return true;
    }
    bool savedIcon = false;
    (void)keyString(cage, protocol, "icon", &savedIcon);
    if (saved || savedIcon)
        return true;
    std::string current = Xdg_defaultHandler(mimeType);
    // If the browser is already the default, an empty handler is kept, so that undoing removes the
    // user's entry instead of naming the browser again.
    if (current == Xdg_desktopId)
        current.clear();
    g_key_file_set_string(cage, protocol, "open", current.c_str());
    // The handler is kept on disk before the default changes.
    if (!saveKeys(cage, cagePath()))
        return false;
    return setDefault(mimeType, Xdg_desktopId);
}

}  // namespace

int Host_setDefaultBrowser(int make, const char16_t* productName)
{
    (void)registerDesktopFile(productName);
    GKeyFile* cage = g_key_file_new();
    bool ok = loadKeys(cage, cagePath());
    ok = ok && switchProtocol(cage, make != 0, "http");
    ok = ok && switchProtocol(cage, make != 0, "https");
    // Giving the handlers back depends on this save: it is where the removal of the protocol
    // groups reaches the disk.
    if (ok)
        ok = saveKeys(cage, cagePath());
    g_key_file_free(cage);
    return ok ? 1 : 0;
}

namespace {

// Widens byte by byte, which is right for ASCII only. The extensions passed in come from
// k_extensions and are ASCII.
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Building the list is more than a read: it may write the desktop file and take the types that
// have no handler.
std::vector<HostFileTypeRow> prefsFileTypes(void*)
{
    FileTypeList list;
    (void)FileTypeList_build(&list, nullptr);
    std::vector<HostFileTypeRow> rows;
    for (std::size_t i = 0; i < FileTypeList_count(&list); ++i) {
        const FileTypeEntry* e = FileTypeList_get(&list, i);
        rows.push_back({wide(e->extension), e->checked, e->changeable});
    }
    FileTypeList_free(&list);
    return rows;
}

// Rows are matched to groups by index. This holds because prefsFileTypes and this function both
// build from the fixed k_extensions, so the order is the same each time.
void prefsApplyFileTypes(void*, const std::vector<HostFileTypeRow>& rows)
{
    FileTypeList list;
    (void)FileTypeList_build(&list, nullptr);
    for (std::size_t i = 0; i < rows.size() && i < FileTypeList_count(&list); ++i)
        if (FileTypeList_get(&list, i)->changeable)
            FileTypeList_setChecked(&list, i, rows[i].checked);
    (void)FileTypeList_apply(&list);
    FileTypeList_free(&list);
}

int prefsSetDefaultBrowser(void*, int make, const char16_t* productName)
{
    return Host_setDefaultBrowser(make, productName);
}

constexpr HostPrefsServices k_services = {
    .data = nullptr,
    .setDefaultBrowser = prefsSetDefaultBrowser,
    .fileTypes = prefsFileTypes,
    .applyFileTypes = prefsApplyFileTypes,
    .aboutText = nullptr,
};

}  // namespace

const HostPrefsServices* Xdg_prefsServices()
{
    return &k_services;
}
