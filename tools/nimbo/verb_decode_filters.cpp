// nimbo decode FILTER[,FILTER...] INPUT: runs a file, URL or standard input
// through a chain of decode filters and the inflate glue (gzip, zlib, raw
// deflate), first to last, and writes the decoded bytes to standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/vfs.h"
#include "net/vfs_stream.h"
#include "platform/context.h"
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

// gzip, raw deflate or zlib data through the inflate glue, as one stream of
// a chain: it reads its inner stream's windows and gives what they inflate
// to. The end of the data is the end of zlib or raw data, or of the last
// gzip member; input cut short inside the data is an error.
struct InflateStream {
    Stream base;  // first: the record is also its stream
    Stream* inner;
    Inflater* inflater;
    int done;
    bool outputFull;  // inflate may hold output back without new input
    std::uint8_t buffer[16384];
};

int inflateFill(Stream* stream, int)
{
    auto* s = reinterpret_cast<InflateStream*>(stream);
    stream->cursor = stream->end = s->buffer;
    while (stream->error == 0) {
        std::ptrdiff_t available = Stream_refill(s->inner, 0);
        if (available <= 0 && !s->outputFull) {
            stream->error = Stream_takeError(s->inner);
            if (stream->error == 0 && !s->done)
                stream->error = Err_inflateData;  // the input ended inside the compressed data
            return -1;
        }
        std::size_t inLeft = available > 0 ? static_cast<std::size_t>(available) : 0;
        std::size_t offered = inLeft;
        std::size_t outLeft = sizeof s->buffer;
        ErrorNumber e = Inflater_run(s->inner->cursor, &inLeft, s->buffer, &outLeft, &s->done, s->inflater);
        s->inner->cursor += offered - inLeft;
        s->outputFull = outLeft == 0;
        if (e != 0) {
            // Err_inflateTrailing too: bytes after the last gzip member were not read.
            stream->error = e;
            return -1;
        }
        if (outLeft < sizeof s->buffer) {
            stream->end = s->buffer + (sizeof s->buffer - outLeft);
            return *stream->cursor++;
        }
        if (s->done && inLeft == offered && !s->outputFull)
            return -1;  // the end of zlib or raw data: what follows is not read
    }
    return -1;
}

void inflateClose(Stream* stream)
{
    auto* s = reinterpret_cast<InflateStream*>(stream);
    (void)Inflater_free(s->inflater);
    Heap_free(s);
}

ErrorNumber inflateStream(int mode, Stream* inner, Stream** out)
{
    *out = nullptr;
    auto* s = static_cast<InflateStream*>(Heap_calloc(1, sizeof(InflateStream)));
    if (s == nullptr)
        return Err_outOfMemory;
    if (ErrorNumber e = Inflater_create(&s->inflater, mode); e != 0) {
        Heap_free(s);
        return e;
    }
    s->inner = inner;
    s->base.fill = inflateFill;
    s->base.close = inflateClose;
    s->base.cursor = s->base.end = s->buffer;
    *out = &s->base;
    return 0;
}

// The inflate mode a filter name names, or -1.
int inflateMode(const std::string& name)
{
    if (same(name, {"gzip"}))
        return InflaterMode_gzip;
    if (same(name, {"deflate", "raw"}))
        return InflaterMode_raw;
    if (same(name, {"zlib"}))
        return InflaterMode_zlib;
    return -1;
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
                           "RunLengthDecode", "RL", "gzip", "deflate", "raw", "zlib"})
                   ? ErrorNumber{0}
                   : ErrorNumber{Err_badArgument};
    }
    if (int mode = inflateMode(name); mode >= 0)
        return inflateStream(mode, inner, out);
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

int decodeStream(const std::string& filters, Stream* input);

}  // namespace

int Verb_decodeFilters(int argc, char** argv)
{
    if (argc != 2)
        return NimboArg_bad("decode", "takes filters and one input");
    std::string filters = argv[0];
    // Every name is checked before the input is opened.
    for (std::size_t start = 0; start <= filters.size();) {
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
    ErrorNumber err = NimboStreams_start(&ctx);
    if (err != 0) {
        NimboStreams_stop(&ctx);
        return NimboError_report("decode", "starting the stream layer", err);
    }
    Stream* input = nullptr;
    int status = 1;
    err = NimboInput_open(&ctx, argv[1], &input);
    if (err != 0)
        NimboInput_reportOpen("decode", argv[1], err);
    else
        status = decodeStream(filters, input);
    Stream_close(input);
    NimboStreams_stop(&ctx);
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
