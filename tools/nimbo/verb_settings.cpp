// nimbo settings: reads and writes the per-user settings store the way the
// engine does (section "-" is the product key itself).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/config.h"
#include "platform/heap.h"
#include "tools/nimbo/verbs.h"

namespace {

// UTF-8 argument to UTF-16; malformed bytes become U+FFFD.
std::u16string fromUtf8(const char* s)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        unsigned c = *p;
        int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : 0;
        std::uint32_t cp = c < 0x80 ? c : 0xFFFD;
        int used = 1;
        if (extra != 0) {
            std::uint32_t v = c & (0x3F >> extra);
            int i = 1;
            for (; i <= extra && (p[i] & 0xC0) == 0x80; i++)
                v = (v << 6) | (p[i] & 0x3F);
            std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            if (i > extra && v >= minimum && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                used = extra + 1;
            }
        }
        p += used;
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string toUtf8(const char16_t* s)
{
    std::string out;
    for (; *s != 0; s++) {
        std::uint32_t cp = *s;
        if (cp >= 0xD800 && cp <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00u);
            s++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: nimbo settings get-int SECTION NAME [DEFAULT]\n"
                 "       nimbo settings get-string SECTION NAME\n"
                 "       nimbo settings set-int SECTION NAME VALUE\n"
                 "       nimbo settings set-string SECTION NAME TEXT\n"
                 "SECTION '-' is the product key itself.\n");
    return 2;
}

}  // namespace

int Verb_settings(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string op = argv[0];
    std::u16string section = fromUtf8(argv[1]);
    std::u16string name = fromUtf8(argv[2]);
    const char16_t* sectionArg = std::strcmp(argv[1], "-") == 0 ? nullptr : section.c_str();
    EngineContext ctx;
    PalConfig* handle = PalConfig_open(&ctx, u"Torvex Browser");
    if (handle == nullptr) {
        std::fprintf(stderr, "nimbo: cannot open the settings\n");
        return 1;
    }
    int result = 0;
    if (op == "get-int" && argc <= 4) {
        long fallback = argc == 4 ? std::strtol(argv[3], nullptr, 0) : 0;
        auto value = PalConfig_getInt(&ctx, handle, sectionArg, name.c_str(), static_cast<std::int32_t>(fallback));
        std::printf("%d\n", value);
    } else if (op == "get-string" && argc == 3) {
        char16_t* text = PalConfig_getString(&ctx, handle, sectionArg, name.c_str(), nullptr);
        if (text == nullptr) {
            result = 1;
        } else {
            std::printf("%s\n", toUtf8(text).c_str());
            Heap_free(text);
        }
    } else if (op == "set-int" && argc == 4) {
        char* end = nullptr;
        long value = std::strtol(argv[3], &end, 0);
        if (end == argv[3] || *end != '\0') {
            result = usage();
        } else {
            PalConfig_setInt(&ctx, handle, sectionArg, name.c_str(), static_cast<std::int32_t>(value));
        }
    } else if (op == "set-string" && argc == 4) {
        PalConfig_setString(&ctx, handle, sectionArg, name.c_str(), fromUtf8(argv[3]).c_str());
    } else {
        result = usage();
    }
    PalConfig_close(&ctx, handle);
    return result;
}
