// nimbo cfb FILE-OR-URL|- [STREAM] [--hex] [--md5] [--sequential]: the directory of a
// compound file (Word, Excel and PowerPoint files), or the bytes of one of its
// streams.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "platform/heap.h"
#include "runtime/md5.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Parses the arguments, opens the input as a compound file, then prints one line per directory
// entry or copies one stream to standard output, raw or as a hex dump. Both paths fetch stream
// bytes through one chunked reader that hands pieces to a callback: an MD5 update in the listing,
// a writer or hex formatter in the dump. Paths in the listing are escaped in the form the stream
// argument is parsed from, so the two escape routines must change together. The stream layer, the
// input handle and the file object are opened in that order and closed in reverse.
constexpr const char* k_verb = "cfb";

// A name as the listing shows it: UTF-8, with control characters (such as the
// \x05 that starts property-set stream names), '\' and '/' escaped as \xNN.
std::string shownName(const char16_t* name)
{
    std::string out;
    // Ordinary units collect here and are converted as a run, because converting one UTF-16 unit
    // at a time would split surrogate pairs.
    std::u16string plain;
    for (const char16_t* p = name; *p != 0; ++p) {
        if (*p < 0x20 || *p == '\\' || *p == '/' || *p == 0x7F) {
            out += NimboText_toUtf8(plain.c_str());
            plain.clear();
            // An escaped unit is at most 0x7F, so the text is four characters and a terminator:
            // unit 5 becomes \x05.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(*p));
            out += escaped;
        } else {
            plain += *p;
        }
    }
    return out + NimboText_toUtf8(plain.c_str());
}

// The UTF-16 name of one part of a STREAM argument, \xNN read back.
std::u16string partName(const std::string& part)
{
    std::u16string out;
    std::string plain;
    for (std::size_t i = 0; i < part.size(); ++i) {
        // The bound lets an escape end the name exactly: for \x05 alone, i + 3 is 3 and the size
        // is 4.
        if (part[i] == '\\' && i + 3 < part.size() && part[i + 1] == 'x') {
            const std::string hex = part.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() == 2 && *end == '\0') {
                // Text collected before the escape goes out first, otherwise the decoded unit
                // would land ahead of it.
                out += NimboText_toUtf16(plain.c_str());
                plain.clear();
                out += char16_t(value);
                // With the loop's own step this passes the four characters of the escape: in
                // \x05Sum, i goes from 0 to 3 and the next round starts at S.
                i += 3;
                continue;
            }
        }
        plain += part[i];
    }
    return out + NimboText_toUtf16(plain.c_str());
}

std::string pathOf(const CompoundFile* file, const CompoundFileEntry& entry)
{
    std::string path = shownName(entry.name);
    // Index 0 is the root, which ends the climb and is left out of the path. dumpStream starts its
    // search at storage 0, so the two agree.
    std::uint32_t parent = entry.parentIndex;
    // Parents are storages the walk reached first; a bound keeps a damaged
    // directory from looping here.
    for (std::uint32_t hops = 0; parent != 0 && hops < file->entryCount; ++hops) {
        const CompoundFileEntry* up = CompoundFile_findEntry(file, parent);
        // A parent that can't be found ends the climb, and the path gathered so far is shown.
        if (up == nullptr)
            break;
        path = shownName(up->name) + "/" + path;
        parent = up->parentIndex;
    }
    return path;
}

const char* typeName(std::uint8_t type)
{
    // Whatever is neither root nor storage is labelled a stream.
    return type == CompoundFileObject_root ? "root" : type == CompoundFileObject_storage ? "storage" : "stream";
}

// Reads the whole stream, handing each piece to sink. The reader's error.
template <typename Sink>
ErrorNumber readStream(CompoundFileStream* stream, Sink sink)
{
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        std::uint32_t got = 0;
        // The remainder is worked out afresh from the position each round. With full reads, 150000
        // bytes arrive as 65536, 65536 and 18928, and then want is 0. An empty stream returns at
        // once without calling sink.
        const std::uint32_t left = CompoundFile_size(stream) - CompoundFile_tell(stream);
        const std::uint32_t want = left < buffer.size() ? left : std::uint32_t(buffer.size());
        if (want == 0)
            return Err_none;
        ErrorNumber err = CompoundFile_read(stream, want, &got, buffer.data());
        if (err != 0)
            return err;
        // The sink gets the count actually read, not the count asked for. Its false stops the
        // reading and is reported to the caller as a write error.
        if (!sink(buffer.data(), got))
            return Err_fileWrite;
    }
}

void hexLine(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    // Callers pass at most 16 bytes. The hex columns of a short last line are padded with blanks
    // so that its text column lines up with the lines above.
    std::printf("%08llx ", static_cast<unsigned long long>(offset));
    for (std::size_t i = 0; i < 16; ++i) {
        if (i < count)
            std::printf(" %02x", bytes[i]);
        else
            std::printf("   ");
    }
    std::printf("  |");
    // Bytes outside printable ASCII show as dots, so control bytes can't disturb the terminal or
    // the line.
    for (std::size_t i = 0; i < count; ++i)
        std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
    std::printf("|\n");
}

int listDirectory(CompoundFile* file, bool md5)
{
    std::printf("version %u.%u, %s, %u entries\n", unsigned(file->majorVersion), unsigned(file->minorVersion),
                file->bigEndian ? "big-endian" : "little-endian", unsigned(file->entryCount));
    for (std::uint32_t i = 0; i < file->entryCount; ++i) {
        const CompoundFileEntry& entry = file->entries[i];
        // Storages are listed with size 0 whatever their entry holds; the root keeps its stored
        // size.
        std::string line = std::to_string(entry.index) + "\t" + typeName(entry.objectType) + "\t" +
                           std::to_string(entry.objectType == CompoundFileObject_storage ? 0 : entry.size) + "\t" +
                           pathOf(file, entry);
        // Root and storage lines get no digest column. A stream that can't be read ends the
        // listing with an error, after the earlier lines have been printed.
        if (md5 && entry.objectType == CompoundFileObject_stream) {
            CompoundFileStream* stream = nullptr;
            // Opened by its index: a name may appear twice under a storage.
            ErrorNumber err = CompoundFile_openIndex(file, &stream, entry.index);
            Md5 context;
            Md5_init(&context);
            if (err == 0)
                err = readStream(stream, [&](const std::uint8_t* bytes, std::uint32_t count) {
                    Md5_update(&context, bytes, count);
                    return true;
                });
            (void)CompoundFile_closeStream(&stream);
            if (err != 0)
                return NimboError_report(k_verb, ("reading " + pathOf(file, entry)).c_str(), err);
            std::uint8_t digest[16];
            Md5_final(digest, &context);
            line += "\t";
            for (std::uint8_t b : digest) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                line += hex;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int dumpStream(CompoundFile* file, const char* path, bool hex)
{
    std::string text(path);
    std::uint32_t storage = 0;
    const CompoundFileEntry* entry = nullptr;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = text.find('/', from);
        // Without a further slash the count is npos, which takes the rest. For A/B the first round
        // takes A and sets from to 2, the second takes B. A slash inside a name must be written
        // \x2f, since the split comes before the unescaping.
        const std::u16string name = partName(text.substr(from, slash == std::string::npos ? slash : slash - from));
        entry = CompoundFile_findChild(file, storage, name.c_str());
        // Leaves on a miss or on the last part, so a non-null entry means that the whole path
        // matched.
        if (entry == nullptr || slash == std::string::npos)
            break;
        storage = entry->index;
        from = slash + 1;
    }
    if (entry == nullptr)
        return NimboError_report(k_verb, (std::string("no stream ") + path).c_str(), Err_cfbNoStream);
    CompoundFileStream* stream = nullptr;
    ErrorNumber err = CompoundFile_openIndex(file, &stream, entry->index);
    if (err != 0)
        return NimboError_report(k_verb, (std::string("opening ") + path).c_str(), err);
    std::uint64_t offset = 0;
    // Pieces need not be multiples of 16, so the tail of one waits for the next. Pieces of 20 and
    // 15 bytes print lines at offsets 0 and 16 and leave 3 bytes.
    std::vector<std::uint8_t> pending;
    err = readStream(stream, [&](const std::uint8_t* bytes, std::uint32_t count) {
        if (!hex)
            return std::fwrite(bytes, 1, count, stdout) == count;
        pending.insert(pending.end(), bytes, bytes + count);
        std::size_t at = 0;
        for (; pending.size() - at >= 16; at += 16, offset += 16)
            hexLine(offset, pending.data() + at, 16);
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
        return true;
    });
    // Prints the short last line, at offset 32 in that example. After a failed read the leftover
    // bytes are dropped.
    if (err == 0 && hex && !pending.empty())
        hexLine(offset, pending.data(), pending.size());
    (void)CompoundFile_closeStream(&stream);
    if (err != 0)
        return NimboError_report(k_verb, (std::string("reading ") + path).c_str(), err);
    return 0;
}

}  // namespace

int Verb_cfb(int argc, char** argv)
{
    const char* input = nullptr;
    const char* streamPath = nullptr;
    bool hex = false;
    bool md5 = false;
    bool sequential = false;
    for (int i = 0; i < argc; ++i) {
        // A lone - passes the option test below and is taken as the input name, meaning standard
        // input.
        if (std::strcmp(argv[i], "--hex") == 0)
            hex = true;
        else if (std::strcmp(argv[i], "--md5") == 0)
            md5 = true;
        else if (std::strcmp(argv[i], "--sequential") == 0)
            sequential = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return NimboArg_bad(k_verb, "unknown option '%s'", argv[i]);
        else if (input == nullptr)
            input = argv[i];
        else if (streamPath == nullptr)
            streamPath = argv[i];
        else
            return NimboArg_bad(k_verb, "takes a FILE and one STREAM, not also '%s'", argv[i]);
    }
    if (input == nullptr)
        return NimboArg_bad(k_verb, "give a compound file (.doc, .xls, .ppt)");
    if (hex && streamPath == nullptr)
        return NimboArg_bad(k_verb, "--hex needs a STREAM");
    if (md5 && streamPath != nullptr)
        return NimboArg_bad(k_verb, "--md5 lists the directory: give no STREAM");
    EngineContext ctx;
    if (ErrorNumber err = NimboStreams_start(&ctx); err != 0) {
        NimboStreams_stop(&ctx);
        return NimboError_report(k_verb, "starting the stream layer", err);
    }
    // A seekable open reads each sector when it is needed; a sequential one
    // reads the file once from the front, as over a network. Standard input
    // is read whole first.
    const std::uint32_t flags = sequential ? VfsOpen_read : VfsOpen_read | VfsOpen_randomAccess;
    VfsHandle* loader = nullptr;
    std::string piped;
    if (int status = NimboInput_open(&ctx, k_verb, input, flags, &piped, &loader); status != 0) {
        NimboStreams_stop(&ctx);
        return status;
    }
    ErrorNumber err = 0;
    CompoundFile* file = nullptr;
    err = CompoundFile_open(loader, &file);
    int status = 0;
    if (err != 0)
        status = NimboError_report(k_verb, (std::string("reading ") + input).c_str(), err);
    else if (streamPath == nullptr)
        status = listDirectory(file, md5);
    else
        status = dumpStream(file, streamPath, hex);
    // The file goes before the loader it was opened on, and both are closed on failure too.
    CompoundFile_close(&file);
    (void)Vfs_close(loader);
    NimboStreams_stop(&ctx);
    // Buffered output may fail only when flushed, so a full disk can first show here. An earlier
    // error keeps its own status.
    if (status == 0 && std::fflush(stdout) != 0)
        status = NimboError_report(k_verb, "writing standard output", Err_fileWrite);
    return status;
}
