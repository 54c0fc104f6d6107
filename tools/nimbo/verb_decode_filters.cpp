// nimbo decode FILTER INPUT: runs a file, URL or standard input through
// decode filters (or the inflate glue) and writes the decoded bytes to
// standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/filters.h"
#include "runtime/inflate.h"
#include "runtime/stream.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

bool writeAll(const std::uint8_t* p, std::size_t n)
{
    return n == 0 || std::fwrite(p, 1, n, stdout) == n;
}

bool same(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (strcasecmp(name.c_str(), n) == 0)
            return true;
    }
    return false;
}

// Stacks one decode filter named by name on inner. 0 with *out set, or an
// error number; Err_badArgument for an unknown name.
ErrorNumber makeFilter(const std::string& filterText, Stream* inner, Stream** out)
{
    std::string name = filterText;
    int earlyChange = 1;
    std::size_t colon = filterText.find(':');
    if (colon != std::string::npos) {
        name = filterText.substr(0, colon);
        earlyChange = filterText.substr(colon + 1) == "0" ? 0 : 1;
    }
    if (inner == nullptr) {  // only the name is checked
        *out = nullptr;
        return same(name, {"ASCII85Decode", "A85", "ASCIIHexDecode", "AHx", "FlateDecode", "Fl", "LZWDecode", "LZW",
                           "RunLengthDecode", "RL"})
                   ? ErrorNumber{0}
                   : ErrorNumber{Err_badArgument};
    }
    if (same(name, {"ASCII85Decode", "A85"}))
        return Stream_ascii85(inner, out);
    if (same(name, {"ASCIIHexDecode", "AHx"}))
        return Stream_asciiHex(inner, out);
    if (same(name, {"FlateDecode", "Fl"}))
        return Stream_flate(inner, out);
    if (same(name, {"LZWDecode", "LZW"}))
        return Stream_lzw(inner, out, earlyChange);
    if (same(name, {"RunLengthDecode", "RL"}))
        return Stream_runLength(inner, out);
    *out = nullptr;
    return Err_badArgument;
}

// gzip, raw deflate or zlib data straight through the inflate glue, fed
// with the input stream's windows.
int inflateStream(int mode, Stream* input)
{
    Inflater* inf = nullptr;
    ErrorNumber e = Inflater_create(&inf, mode);
    if (e != 0)
        return NimboError_report("decode", "setting up inflate", e);
    std::uint8_t out[16384];
    int done = 0;
    bool outputFull = false;  // inflate may hold output back without new input
    // gzip data may hold more members after one is done: read to the end.
    while (e == 0) {
        std::ptrdiff_t available = Stream_refill(input, 0);
        if (available <= 0 && !outputFull) {
            e = Stream_takeError(input);
            if (e == 0 && !done)
                e = Err_inflateData;  // the input ended inside the compressed data
            break;
        }
        std::size_t inLeft = available > 0 ? static_cast<std::size_t>(available) : 0;
        std::size_t offered = inLeft;
        std::size_t outLeft = sizeof out;
        e = Inflater_run(input->cursor, &inLeft, out, &outLeft, &done, inf);
        input->cursor += offered - inLeft;
        outputFull = outLeft == 0;
        if (!writeAll(out, sizeof out - outLeft)) {
            (void)Inflater_free(inf);
            return NimboError_report("decode", "writing standard output", Err_fileWrite);
        }
        if (done && inLeft == offered && !outputFull)
            break;  // the end of zlib or raw data: what follows is not read
    }
    (void)Inflater_free(inf);
    if (e != 0)  // Err_inflateTrailing too: bytes after the last gzip member were not read
        return NimboError_report("decode", "inflating the input", e);
    return std::fflush(stdout) == 0 ? 0 : NimboError_report("decode", "writing standard output", Err_fileWrite);
}

int decodeStream(const std::string& filters, Stream* input);

}  // namespace

namespace {

// The inflate mode a filter argument names alone, or -1.
int inflateMode(const std::string& filters)
{
    if (same(filters, {"gzip"}))
        return InflaterMode_gzip;
    if (same(filters, {"deflate", "raw"}))
        return InflaterMode_raw;
    if (same(filters, {"zlib"}))
        return InflaterMode_zlib;
    return -1;
}

}  // namespace

int Verb_decodeFilters(int argc, char** argv)
{
    if (argc != 2)
        return NimboArg_bad("decode", "takes filters and one input");
    std::string filters = argv[0];
    int mode = inflateMode(filters);
    // Every name is checked before the input is opened.
    for (std::size_t start = 0; mode < 0 && start <= filters.size();) {
        std::size_t comma = filters.find(',', start);
        std::string name = filters.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Stream* none = nullptr;
        if (makeFilter(name, nullptr, &none) != 0)
            return NimboArg_bad("decode",
                                "'%s' is neither a character set (see nimbo decode --list) nor a decode filter",
                                name.c_str());
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    EngineContext ctx;
    ErrorNumber err = Pal_init(&ctx);
    if (err == 0 && (err = Vfs_init(&ctx)) != 0)
        Pal_final(&ctx);
    if (err != 0)
        return NimboError_report("decode", "starting the stream layer", err);
    Stream* input = nullptr;
    int status = 1;
    err = NimboInput_open(&ctx, argv[1], &input);
    if (err != 0)
        NimboInput_reportOpen("decode", argv[1], err);
    else if (mode >= 0)
        status = inflateStream(mode, input);
    else
        status = decodeStream(filters, input);
    Stream_close(input);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}

namespace {

// The input run through the comma-separated filters, to standard output.
int decodeStream(const std::string& filters, Stream* input)
{
    std::vector<Stream*> chain;
    chain.push_back(input);
    int status = 0;
    std::size_t start = 0;
    while (start <= filters.size()) {
        std::size_t comma = filters.find(',', start);
        std::string name = filters.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Stream* filter = nullptr;
        ErrorNumber e = makeFilter(name, chain.back(), &filter);
        if (e != 0) {
            status = NimboError_report("decode", ("setting up filter " + name).c_str(), e);
            break;
        }
        chain.push_back(filter);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }

    if (status == 0) {
        Stream* s = chain.back();
        while (Stream_refill(s, 0) > 0) {
            if (!writeAll(s->cursor, std::size_t(s->end - s->cursor))) {
                status = NimboError_report("decode", "writing standard output", Err_fileWrite);
                break;
            }
            s->cursor = s->end;
        }
        ErrorNumber e = Stream_takeError(s);
        // RunLength records its normal end as an error of its own.
        if (status == 0 && e != 0 && e != Err_filterRunLengthEnd)
            status = NimboError_report("decode", ("decoding through " + filters).c_str(), e);
    }
    for (std::size_t i = chain.size(); i-- > 1;)  // the input is its owner's
        Stream_close(chain[i]);
    if (std::fflush(stdout) != 0 && status == 0)
        status = NimboError_report("decode", "writing standard output", Err_fileWrite);
    return status;
}

}  // namespace
