// The choices file: line grammar, number rule and the window-by-window reader.
#include "engine/document/choices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/ustr.h"

namespace {

char* dupBytes(const char* bytes, std::size_t n)
{
    auto* copy = static_cast<char*>(Heap_alloc(n + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Value of a hexadecimal-digit character, -1 for any other.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* findByte(const char* from, const char* end, char c)
{
    auto* hit = static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    return hit;
}

// ---- A file source (read windows over a descriptor) ----

struct FileSource {
    int fd;
    bool ended;
    std::size_t start;  // first unconsumed byte
    std::size_t end;    // end of the buffered bytes
    char buffer[ChoicesFile_window];
};

ErrorNumber fileRead(void* source, std::size_t n, const char** window, std::size_t* length)
{
    auto* file = static_cast<FileSource*>(source);
    *window = nullptr;
    *length = 0;
    if (n > ChoicesFile_window)
        n = ChoicesFile_window;
    if (file->end - file->start < n && !file->ended) {
        std::memmove(file->buffer, file->buffer + file->start, file->end - file->start);
        file->end -= file->start;
        file->start = 0;
        while (file->end < n) {
            ssize_t got = ::read(file->fd, file->buffer + file->end, sizeof file->buffer - file->end);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return 773;  // read failure of the file layer
            if (got == 0) {
                file->ended = true;
                break;
            }
            file->end += static_cast<std::size_t>(got);
        }
    }
    *window = file->buffer + file->start;
    *length = file->end - file->start < n ? file->end - file->start : n;
    return Err_none;
}

ErrorNumber fileConsume(void* source, std::size_t n)
{
    auto* file = static_cast<FileSource*>(source);
    file->start += n <= file->end - file->start ? n : file->end - file->start;
    return Err_none;
}

void fileClose(void* source)
{
    auto* file = static_cast<FileSource*>(source);
    if (file == nullptr)
        return;
    ::close(file->fd);
    Heap_free(file);
}

}  // namespace

// ---- Number rule and line grammar ----

int ChoicesFile_parseNumber(const char* text, std::int32_t* number)
{
    *number = 0;
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == '+' || isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    unsigned base = 10;
    bool anyDigit = false;
    if (*p == '0') {
        anyDigit = true;
        ++p;
        base = 8;
        if (*p == 'x' || *p == 'X') {
            base = 16;
            ++p;
        }
    }
    std::uint64_t value = 0;
    for (int digit; (digit = hexValue(*p)) >= 0; ++p) {
        if (static_cast<unsigned>(digit) >= base)
            return 0;
        value = value * base + static_cast<unsigned>(digit);
        // Beyond 32 bits the value is kept as text rather than cut.
        if (value > 0xFFFFFFFFu)
            return 0;
        anyDigit = true;
    }
    if (!anyDigit)
        return 0;
    if (*p == 'K' || *p == 'k')
        value *= 1024;
    else if (*p == 'M' || *p == 'm')
        value *= 1048576;
    else if (*p != '\0')
        return 0;
    if (value > 0xFFFFFFFFu)
        return 0;
    auto bits = static_cast<std::uint32_t>(value);
    *number = static_cast<std::int32_t>(negative ? 0u - bits : bits);
    return 1;
}

ErrorNumber ChoicesFile_splitLine(const char* line, std::size_t length, char** key, char** value)
{
    *key = nullptr;
    *value = nullptr;
    const char* eq = findByte(line, line + length, '=');
    if (eq == nullptr)
        return Err_none;
    *key = dupBytes(line, static_cast<std::size_t>(eq - line));
    *value = dupBytes(eq + 1, static_cast<std::size_t>(line + length - eq - 1));
    if (*key == nullptr || *value == nullptr) {
        Heap_free(*key);
        Heap_free(*value);
        *key = nullptr;
        *value = nullptr;
        return Err_outOfMemory;
    }
    return Err_none;
}

void ChoicesFile_apply(EngineContext* ctx, PalConfig* configuration, const char* section, const char* key,
                       const char* value)
{
    char16_t* wSection = UStr_dupNarrow(section);
    char16_t* wKey = UStr_dupNarrow(key);
    char16_t* wValue = UStr_dupNarrow(value);
    if (wSection != nullptr && wKey != nullptr && wValue != nullptr) {
        std::int32_t number;
        if (ChoicesFile_parseNumber(value, &number) != 0)
            PalConfig_setInt(ctx, configuration, wSection, wKey, number);
        else
            PalConfig_setString(ctx, configuration, wSection, wKey, wValue);
    }
    Heap_free(wSection);
    Heap_free(wKey);
    Heap_free(wValue);
}

ErrorNumber ChoicesFile_parseLine(EngineContext* ctx, PalConfig* configuration, const char* line,
                                  std::size_t length, char** section)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (length < 3 || line[0] == '#')
        return Err_none;
    const char* end = line + length;
    const char* open = findByte(line, end, '[');
    if (open != nullptr) {
        // A section line; without a closing "]" it names no section, so the
        // settings after it are dropped rather than filed in the last one.
        const char* close = findByte(open + 1, end, ']');
        Heap_free(*section);
        *section = nullptr;
        if (close == nullptr)
            return Err_none;
        *section = dupBytes(open + 1, static_cast<std::size_t>(close - open - 1));
        return *section != nullptr ? Err_none : Err_outOfMemory;
    }
    if (*section == nullptr)
        return Err_none;
    char* key;
    char* value;
    ErrorNumber err = ChoicesFile_splitLine(line, length, &key, &value);
    if (err != Err_none || key == nullptr)
        return err;
    ChoicesFile_apply(ctx, configuration, *section, key, value);
    Heap_free(key);
    Heap_free(value);
    return Err_none;
}

ErrorNumber ChoicesFile_parseBlock(EngineContext* ctx, PalConfig* configuration, const char* data, const char** end,
                                   char** section, std::size_t length)
{
    *end = data;
    const char* limit = data + length;
    const char* line = data;
    for (const char* lf; line < limit && (lf = findByte(line, limit, '\n')) != nullptr; line = lf + 1) {
        ErrorNumber err = ChoicesFile_parseLine(ctx, configuration, line, static_cast<std::size_t>(lf - line), section);
        *end = lf + 1;
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

// ---- Reading ----

ErrorNumber ChoicesFile_readStream(EngineContext* ctx, PalConfig* configuration, ChoicesSource* source)
{
    char* section = nullptr;
    bool skipping = false;  // inside a line longer than a window
    ErrorNumber err = Err_none;
    for (;;) {
        const char* window;
        std::size_t length;
        err = source->read(source->source, ChoicesFile_window, &window, &length);
        if (err != Err_none || length == 0)
            break;
        const bool last = length < ChoicesFile_window;  // the data ends after this window
        std::size_t used = 0;
        if (skipping) {
            const char* lf = findByte(window, window + length, '\n');
            skipping = lf == nullptr;
            used = lf == nullptr ? length : static_cast<std::size_t>(lf + 1 - window);
        } else {
            const char* end;
            err = ChoicesFile_parseBlock(ctx, configuration, window, &end, &section, length);
            used = static_cast<std::size_t>(end - window);
            if (err == Err_none && last && used < length) {
                // The end of the data ends the last line.
                err = ChoicesFile_parseLine(ctx, configuration, end, length - used, &section);
                used = length;
            } else if (err == Err_none && used == 0) {
                // A full window without a line end: skip the rest of that line.
                used = length;
                skipping = true;
            }
        }
        ErrorNumber consumed = source->consume(source->source, used);
        if (err == Err_none)
            err = consumed;
        // A last window whose skipped line ended inside it still holds lines.
        if (err != Err_none || (last && used == length))
            break;
    }
    Heap_free(section);
    source->close(source->source);
    return err;
}

ErrorNumber ChoicesFile_openUrl(const char16_t* url, ChoicesSource* source)
{
    *source = ChoicesSource{};
    if (url == nullptr)
        return Err_choicesNotFound;
    // XXX: goes through the stream layer once it reads file URLs; until then
    // the four file hosts are mapped here as the stream layer maps them.
    static constexpr struct {
        const char16_t* prefix;
        const char* variable;  // null: the real file system
    } k_hosts[] = {
        {u"file://localhost/", "NIMBO_DIRECTORY"},
        {u"file://resource/", "NIMBO_DIRECTORY_RO"},
        {u"file://home/", "NIMBO_FSROOT"},
        {u"file://root/", nullptr},
    };
    const char* folder = nullptr;
    const char16_t* rest = nullptr;
    for (const auto& host : k_hosts) {
        std::size_t n = 0;
        while (host.prefix[n] != 0 && url[n] == host.prefix[n])
            ++n;
        if (host.prefix[n] == 0) {
            folder = host.variable != nullptr ? Pal_getenv(host.variable) : "";
            rest = url + n;
            break;
        }
    }
    if (rest == nullptr || folder == nullptr)
        return Err_choicesNotFound;
    std::size_t folderLength = std::strlen(folder);
    std::size_t restLength = 0;
    while (rest[restLength] != 0)
        ++restLength;
    auto* path = static_cast<char*>(Heap_alloc(folderLength + 1 + restLength * 3 + 1));
    if (path == nullptr)
        return Err_outOfMemory;
    std::memcpy(path, folder, folderLength);
    std::size_t at = folderLength;
    path[at++] = '/';
    // The rest as UTF-8 with %XX decoded; a ".." segment or a NUL never passes.
    for (std::size_t i = 0; i < restLength; ++i) {
        char32_t c = rest[i];
        if (c == '%' && i + 2 < restLength && rest[i + 1] < 128 && rest[i + 2] < 128 &&
            hexValue(static_cast<char>(rest[i + 1])) >= 0 && hexValue(static_cast<char>(rest[i + 2])) >= 0) {
            c = static_cast<char32_t>(hexValue(static_cast<char>(rest[i + 1])) * 16 +
                                      hexValue(static_cast<char>(rest[i + 2])));
            i += 2;
        }
        if (c == 0) {
            Heap_free(path);
            return Err_choicesNotFound;
        }
        if (c < 0x80) {
            path[at++] = static_cast<char>(c);
        } else if (c < 0x800) {
            path[at++] = static_cast<char>(0xC0 | (c >> 6));
            path[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            path[at++] = static_cast<char>(0xE0 | (c >> 12));
            path[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            path[at++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    path[at] = '\0';
    if (std::strstr(path + folderLength, "/../") != nullptr ||
        (at >= 3 && std::strcmp(path + at - 3, "/..") == 0)) {
        Heap_free(path);
        return Err_choicesNotFound;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    Heap_free(path);
    if (fd < 0)
        return Err_choicesNotFound;
    auto* file = static_cast<FileSource*>(Heap_alloc(sizeof(FileSource)));
    if (file == nullptr) {
        ::close(fd);
        return Err_outOfMemory;
    }
    file->fd = fd;
    file->ended = false;
    file->start = file->end = 0;
    *source = ChoicesSource{fileRead, fileConsume, fileClose, file};
    return Err_none;
}

ErrorNumber ChoicesFile_load(EngineContext* ctx, PalConfig* configuration, const char16_t* path)
{
    const char16_t* candidates[] = {u"file://localhost/choices.txt", path};
    for (const char16_t* candidate : candidates) {
        ChoicesSource source;
        ErrorNumber err = ChoicesFile_openUrl(candidate, &source);
        if (err == Err_choicesNotFound)
            continue;
        if (err != Err_none)
            return err;
        return ChoicesFile_readStream(ctx, configuration, &source);
    }
    return Err_none;
}

ErrorNumber ChoicesFile_init(EngineContext* ctx, PalConfig* configuration, const char16_t* resourceDirectory)
{
    static constexpr char16_t k_name[] = u"choices.txt";
    std::size_t n = 0;
    while (resourceDirectory != nullptr && resourceDirectory[n] != 0)
        ++n;
    auto* path = static_cast<char16_t*>(Heap_alloc((n + std::size(k_name)) * sizeof(char16_t)));
    if (path == nullptr)
        return Err_outOfMemory;
    if (n > 0)
        std::memcpy(path, resourceDirectory, n * sizeof(char16_t));
    std::memcpy(path + n, k_name, sizeof k_name);
    ErrorNumber err = ChoicesFile_load(ctx, configuration, path);
    Heap_free(path);
    return err;
}
