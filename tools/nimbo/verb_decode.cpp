// nimbo decode and nimbo md5: character-set conversion of a file to UTF-8
// (decode filters are in verb_decode_filters.cpp), and the MD5 digest of a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/md5.h"
#include "tools/nimbo/verbs.h"

namespace {

bool readFile(const char* path, std::string* data)
{
    std::FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data->append(buffer, n);
    bool ok = !std::ferror(f);
    if (f != stdin)
        std::fclose(f);
    return ok;
}

}  // namespace

int Verb_decode(int argc, char** argv)
{
    // A first argument that is not a number names decode filters.
    if (argc == 2 && (argv[0][0] < '0' || argv[0][0] > '9'))
        return Verb_decodeFilters(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: nimbo decode CHARSET-ID FILE\n       nimbo decode FILTER[,FILTER...] FILE\n");
        return 2;
    }
    char* end = nullptr;
    long id = std::strtol(argv[0], &end, 10);
    std::string data;
    if (end == argv[0] || *end != '\0' || !readFile(argv[1], &data)) {
        std::fprintf(stderr, "nimbo decode: bad charset id or unreadable file\n");
        return 1;
    }
    EngineContext ctx;
    if (Charset_init(&ctx) != Err_none || Charset_installTables(&ctx) != Err_none)
        return 1;
    char16_t* text = nullptr;
    ErrorNumber e = Charset_toUtf16(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &text,
                                    static_cast<int>(id), &ctx);
    char* utf8 = nullptr;
    std::size_t units = 0;
    if (e == Err_none) {
        // A NUL in the input ends the text, as for every whole-text conversion.
        units = data.empty() ? 0 : std::char_traits<char16_t>::length(text);
        e = Charset_fromUtf16(text, units, &utf8, Charset_utf8, &ctx);
    }
    if (e == Err_none)
        std::fputs(utf8, stdout);
    else
        std::fprintf(stderr, "nimbo decode: error %u\n", static_cast<unsigned>(e));
    Heap_free(utf8);
    Heap_free(text);
    Charset_final(&ctx);
    return e == Err_none ? 0 : 1;
}

int Verb_md5(int argc, char** argv)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: nimbo md5 FILE\n");
        return 2;
    }
    std::string data;
    if (!readFile(argv[0], &data)) {
        std::fprintf(stderr, "nimbo md5: unreadable file\n");
        return 1;
    }
    std::uint8_t digest[16];
    Md5_digest(digest, data.data(), data.size());
    for (std::uint8_t b : digest)
        std::printf("%02x", b);
    std::printf("  %s\n", argv[0]);
    return 0;
}
