// nimbo settings: reads and writes the per-user settings store the way the
// engine does (section "-" is the product key itself).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/config.h"
#include "platform/heap.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Owns the context and the open handle, so each return in Verb_settings after the open also closes
// the store. The destructor body runs before the members are destroyed, so ctx is still alive when
// PalConfig_close is given it.
struct Store {
    EngineContext ctx;
    PalConfig* handle = nullptr;
    ~Store() { PalConfig_close(&ctx, handle); }
};

// A store that cannot be read fails a read (a setter reports its own write error).
int checkStore(PalConfig* handle)
{
    ErrorNumber status = PalConfig_storeStatus(handle);
    return status == 0 ? 0 : NimboError_report("settings", "the settings file", status);
}

}  // namespace

// Checks the whole command line before opening the store, so a bad argument ends the verb with no
// setting read or written.
int Verb_settings(int argc, char** argv)
{
    if (argc < 1)
        return NimboArg_bad("settings", "give an operation: get-int, get-string, set-int or set-string");
    const std::string op = argv[0];
    const bool known = op == "get-int" || op == "get-string" || op == "set-int" || op == "set-string";
    if (!known)
        return NimboArg_bad("settings", "unknown operation '%s'", argv[0]);
    // The largest argc allowed, counting the operation itself. get-int may stop at 3, leaving out
    // DEFAULT, while the setters need exactly 4: "set-int S N" has argc 3, passes the first two
    // tests and is refused by the last.
    const int wanted = op == "get-string" ? 3 : 4;
    if (argc < 3 || argc > wanted || (op.compare(0, 4, "set-") == 0 && argc != 4))
        return NimboArg_bad("settings", "%s takes SECTION NAME%s", argv[0],
                            op == "get-int" ? " [DEFAULT]" : op == "get-string" ? "" : " VALUE");
    // Holds VALUE for set-int or DEFAULT for get-int. Both are limited to the 32-bit range here,
    // so the later casts to std::int32_t lose nothing.
    long long number = 0;
    if (op == "set-int" && !NimboArg_integer("settings", "VALUE", argv[3], INT32_MIN, INT32_MAX, &number))
        return 2;
    if (op == "get-int" && argc == 4 && !NimboArg_integer("settings", "DEFAULT", argv[3], INT32_MIN, INT32_MAX, &number))
        return 2;
    std::u16string section = NimboText_toUtf16(argv[1]);
    std::u16string name = NimboText_toUtf16(argv[2]);
    // Points into section, which must outlive every store call below; "-" becomes null instead.
    const char16_t* sectionArg = std::strcmp(argv[1], "-") == 0 ? nullptr : section.c_str();
    const std::string what = std::string(argv[1]) + "." + argv[2];

    Store store;
    store.handle = PalConfig_open(&store.ctx, u"Torvex Browser");
    if (store.handle == nullptr)
        return NimboError_report("settings", "opening the settings", Err_outOfMemory);
    if (int failed = op.compare(0, 4, "get-") == 0 ? checkStore(store.handle) : 0; failed != 0)
        return failed;
    if (op == "get-int") {
        int type = 0;
        // The type is asked for first because the number from PalConfig_getInt alone can't tell a
        // missing setting from a stored one. With DEFAULT 7, an error here isn't reported and 7 is
        // passed on as the fallback.
        ErrorNumber err = PalConfig_getType(&store.ctx, store.handle, sectionArg, name.c_str(), &type);
        if (err == 0 && type == PalConfigType_string)
            return NimboArg_bad("settings", "%s holds text: read it with get-string", what.c_str());
        // A missing setting is a failure, as for get-string, unless a
        // DEFAULT stands for it.
        if (err != 0 && argc < 4)
            return NimboError_report("settings", what.c_str(), err);
        std::printf("%d\n", PalConfig_getInt(&store.ctx, store.handle, sectionArg, name.c_str(),
                                             static_cast<std::int32_t>(number)));
        return 0;
    }
    if (op == "get-string") {
        int type = 0;
        ErrorNumber err = PalConfig_getType(&store.ctx, store.handle, sectionArg, name.c_str(), &type);
        if (err != 0)
            return NimboError_report("settings", what.c_str(), err);
        if (type == PalConfigType_integer)
            return NimboArg_bad("settings", "%s holds a number: read it with get-int", what.c_str());
        if (type != PalConfigType_string)
            return NimboArg_bad("settings", "%s holds binary data, not text", what.c_str());
        // The type is known to be a string by now, so null is reported as lack of memory. The text
        // belongs to this function, which frees it after printing.
        char16_t* text = PalConfig_getString(&store.ctx, store.handle, sectionArg, name.c_str(), nullptr);
        if (text == nullptr)
            return NimboError_report("settings", what.c_str(), Err_outOfMemory);
        std::printf("%s\n", NimboText_toUtf8(text).c_str());
        Heap_free(text);
        return 0;
    }
    // Neither setter's result is looked at here: the outcome of either is taken from the handle
    // just after, before another write could replace it.
    if (op == "set-int")
        PalConfig_setInt(&store.ctx, store.handle, sectionArg, name.c_str(), static_cast<std::int32_t>(number));
    else
        PalConfig_setString(&store.ctx, store.handle, sectionArg, name.c_str(), NimboText_toUtf16(argv[3]).c_str());
    ErrorNumber err = PalConfig_lastWriteResult(store.handle);
    if (err != 0)
        return NimboError_report("settings", ("writing " + what).c_str(), err);
    return 0;
}
