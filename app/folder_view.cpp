// The folder view: the entries of the current folder in a pane of buttons,
// the path bar, the up button, the menu buttons, keys and the step.
#include "app/folder_view.h"

#include <algorithm>

#include "app/app.h"
#include "app/folder_model.h"
#include "runtime/ustr.h"

// ---- Sorting ----

namespace {

int compareNames(const FolderEntry& a, const FolderEntry& b)
{
    int c = UStr_compareNoCase(a.name, b.name);
    return c != 0 ? c : UStr_compare(a.name, b.name);
}

// The extension of a name (from its last point), or null.
const char16_t* extensionOf(const char16_t* name)
{
    return UStr_findLastChar(name, u'.');
}

// Negative when a goes before b by the kind rank: up entries, directories,
// then files.
int rank(const FolderEntry& e)
{
    if ((e.flags & FolderEntry_up) != 0)
        return 0;
    return (e.flags & FolderEntry_directory) != 0 ? 1 : 2;
}

}  // namespace

void FolderView_sort(FolderEntry* entries, std::uint32_t count, std::int32_t order)
{
    if (entries == nullptr || count < 2)
        return;
    auto less = [order](const FolderEntry& a, const FolderEntry& b) {
        int c = 0;
        switch (order) {
        case FolderOrder_type: {
            c = rank(a) - rank(b);
            if (c == 0) {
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
            int da = (a.flags & FolderEntry_directory) != 0 ? 0 : 1;
            int db = (b.flags & FolderEntry_directory) != 0 ? 0 : 1;
            c = da - db;
            if (c == 0 && a.date != b.date)
                c = a.date < b.date ? -1 : 1;
            break;
        }
        case FolderOrder_size: {
            std::uint64_t sa = std::uint64_t{a.sizeHigh} << 32 | a.sizeLow;
            std::uint64_t sb = std::uint64_t{b.sizeHigh} << 32 | b.sizeLow;
            if (sa != sb)
                c = sa < sb ? -1 : 1;
            break;
        }
        default: c = rank(a) - rank(b); break;
        }
        if (c == 0)
            c = compareNames(a, b);
        return c < 0;
    };
    std::stable_sort(entries, entries + count, less);
}

void FolderView_destroy(AppObject*)
{
}
