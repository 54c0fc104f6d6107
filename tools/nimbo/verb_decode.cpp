// nimbo decode and nimbo md5: character-set conversion of a file, a URL or
// standard input to UTF-8 (decode filters are in verb_decode_filters.cpp),
// and the MD5 digest of one; both stream their input window by window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/vfs.h"
#include "platform/context.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "runtime/md5.h"
#include "runtime/stream.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// The platform and stream layer a verb's input needs; undone with it.
struct InputEngine {
    EngineContext ctx;
    bool started = false;
    ErrorNumber start()
    {
        ErrorNumber err = Pal_init(&ctx);
        if (err == 0 && (err = Vfs_init(&ctx)) != 0)
            Pal_final(&ctx);
        started = err == 0;
        return err;
    }
    ~InputEngine()
    {
        if (started) {
            Charset_final(&ctx);
            Vfs_final(&ctx);
            Pal_final(&ctx);
        }
    }
};

bool writeOut(const void* data, std::size_t length)
{
    return length == 0 || std::fwrite(data, 1, length, stdout) == length;
}

// The charset id an argument names: a name (any case) or a number with a
// decoder. -1 when it names none.
int charsetOf(const char* arg)
{
    if (arg[0] >= '0' && arg[0] <= '9') {
        char* end = nullptr;
        long id = std::strtol(arg, &end, 10);
        return *end == '\0' && id >= 0 && id < Charset_idCount && Charset_decoderForId(static_cast<int>(id)) != nullptr
                   ? static_cast<int>(id)
                   : -1;
    }
    int id = 0;
    if (Charset_idFromName(NimboText_toUtf16(arg).c_str(), &id) != 0 || Charset_decoderForId(id) == nullptr)
        return -1;
    return id;
}

// Every character set decode reads, by number, with every name it takes
// for it (any case).
int listCharsets()
{
    std::printf("character sets (by number, or by any of their names in any case):\n");
    for (int id = 0; id < Charset_idCount; id++) {
        if (Charset_decoderForId(id) == nullptr)
            continue;
        std::string names;
        int nameId = 0;
        for (std::size_t i = 0; const char* name = Charset_nameAt(i, &nameId); i++) {
            if (nameId == id)
                names += (names.empty() ? "" : ", ") + std::string(name);
        }
        std::printf("  %2d  %s\n", id, names.empty() ? "(by number only)" : names.c_str());
    }
    return 0;
}

// Decodes the input through the id's converter, writing UTF-8 as it goes. A
// sequence the input ends inside gives U+FFFD.
int decodeCharset(InputEngine* engine, int id, const char* arg)
{
    CharsetConverter decode = Charset_decoderForId(id);
    ErrorNumber err = Charset_init(&engine->ctx);
    if (err == 0)
        err = Charset_installTables(&engine->ctx);
    if (err != 0)
        return NimboError_report("decode", "loading the character set tables", err);
    Stream* input = nullptr;
    if ((err = NimboInput_open(&engine->ctx, arg, &input)) != 0)
        return NimboInput_reportOpen("decode", arg, err);
    std::string pending;  // bytes read but not decoded yet (a cut sequence)
    char16_t out[8192];
    std::uint32_t state = 0;
    int status = 0;
    while (status == 0 && Stream_refill(input, 0) > 0) {
        pending.append(reinterpret_cast<const char*>(input->cursor), static_cast<std::size_t>(input->end - input->cursor));
        input->cursor = input->end;
        std::size_t at = 0;
        while (at < pending.size()) {
            std::size_t consumed = 0, produced = 0;
            err = Charset_normaliseResult(decode(reinterpret_cast<const std::uint8_t*>(pending.data()) + at,
                                                 pending.size() - at, out, sizeof out, &consumed, &produced, &state,
                                                 &engine->ctx));
            at += consumed;
            std::string utf8 = NimboText_toUtf8(out, produced / sizeof(char16_t));
            if (!writeOut(utf8.data(), utf8.size())) {
                status = NimboError_report("decode", "writing standard output", Err_fileWrite);
                break;
            }
            if (err == Err_charsetIncomplete || (consumed == 0 && produced == 0 && err == 0))
                break;  // the rest waits for more input
            if (err != 0 && err != Err_charsetOutputFull) {
                status = NimboError_report("decode", arg, err);
                break;
            }
        }
        pending.erase(0, at);
    }
    if (status == 0 && (err = Stream_takeError(input)) != 0)
        status = NimboError_report("decode", (std::string("reading ") + arg).c_str(), err);
    if (status == 0 && !pending.empty() && !writeOut("\xEF\xBF\xBD", 3))
        status = NimboError_report("decode", "writing standard output", Err_fileWrite);
    Stream_close(input);
    if (std::fflush(stdout) != 0 && status == 0)
        status = NimboError_report("decode", "writing standard output", Err_fileWrite);
    return status;
}

}  // namespace

int Verb_decode(int argc, char** argv)
{
    if (argc == 1 && std::strcmp(argv[0], "--list") == 0)
        return listCharsets();
    if (argc != 2)
        return NimboArg_bad("decode", argc == 0 ? "give a character set or filters and an input"
                                                : "takes a character set or filters and one input");
    int id = charsetOf(argv[0]);
    if (id < 0) {
        // Not a character set: filter names, which that verb checks.
        if (argv[0][0] >= '0' && argv[0][0] <= '9')
            return NimboArg_bad("decode", "CHARSET '%s' is not a character set number (see nimbo decode --list)",
                                argv[0]);
        return Verb_decodeFilters(argc, argv);
    }
    InputEngine engine;
    if (ErrorNumber err = engine.start(); err != 0)
        return NimboError_report("decode", "starting the stream layer", err);
    return decodeCharset(&engine, id, argv[1]);
}

int Verb_md5(int argc, char** argv)
{
    if (argc != 1)
        return NimboArg_bad("md5", "takes one input: a file, a URL or - for standard input");
    InputEngine engine;
    if (ErrorNumber err = engine.start(); err != 0)
        return NimboError_report("md5", "starting the stream layer", err);
    Stream* input = nullptr;
    if (ErrorNumber err = NimboInput_open(&engine.ctx, argv[0], &input); err != 0)
        return NimboInput_reportOpen("md5", argv[0], err);
    Md5 md5;
    Md5_init(&md5);
    while (Stream_refill(input, 0) > 0) {
        Md5_update(&md5, input->cursor, static_cast<std::size_t>(input->end - input->cursor));
        input->cursor = input->end;
    }
    ErrorNumber err = Stream_takeError(input);
    Stream_close(input);
    if (err != 0)
        return NimboError_report("md5", (std::string("reading ") + argv[0]).c_str(), err);
    std::uint8_t digest[16];
    Md5_final(digest, &md5);
    for (std::uint8_t b : digest)
        std::printf("%02x", b);
    std::printf("  %s\n", argv[0]);
    return std::fflush(stdout) == 0 ? 0 : NimboError_report("md5", "writing standard output", Err_fileWrite);
}
