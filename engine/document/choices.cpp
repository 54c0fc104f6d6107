// The choices file: line grammar, number rule and the window-by-window reader.
#include "engine/document/choices.h"

#include <cstring>

#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/hex.h"
#include "runtime/ustr.h"

namespace {

// Turns "key=value" lines grouped under "[section]" lines into writes to the configuration store.
// ChoicesFile_init builds a path, ChoicesFile_load opens the first candidate it can, and
// ChoicesFile_readStream cuts the data into lines, which pass through parseLine, splitLine and
// apply. The current section is one heap text owned by readStream and passed down by address, so
// it carries over from window to window. Keys, values and sections are copied with a terminator,
// because the number rule and the widening take no length.
char* dupBytes(const char* bytes, std::size_t n)
{
    auto* copy = static_cast<char*>(Heap_alloc(n + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}

// A fixed ASCII set, so the result does not depend on the C locale and a negative char needs no
// cast.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An empty range (from == end) gives null, and a zero byte does not stop the search as it would
// with strchr.
const char* findByte(const char* from, const char* end, char c)
{
    auto* hit = static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    return hit;
}

}  // namespace

// ---- Number rule and line grammar ----

int ChoicesFile_parseNumber(const char* text, std::int32_t* number)
{
    *number = 0;
    if (text == nullptr)
        return 0;
    const char* p = text;
    // Plus signs and spaces may mix freely, but only before the minus: "+ 5" is 5, while "- 5" has
    // no digit after its sign and stays text.
    while (*p == '+' || isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    unsigned base = 10;
    bool anyDigit = false;
    // The leading zero already counts as a digit, so "0" alone is a number although the loop below
    // finds nothing more. It also selects octal: "010" gives 8.
    if (*p == '0') {
        anyDigit = true;
        ++p;
        base = 8;
        if (*p == 'x' || *p == 'X') {
            base = 16;
            ++p;
        }
    }
    // 64 bits wide, so a step from at most 0xFFFFFFFF, times 16 plus 15, still fits and the check
    // after each digit sees the true value.
    std::uint64_t value = 0;
    for (int digit; (digit = Hex_digitValue(*p)) >= 0; ++p) {
        // Hexadecimal digits are recognised in every base; one too large for the base makes the
        // whole text a string, as in "08" or "12ab".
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
    // Checked again because the multiplier may pass 32 bits: "4095M" is 4293918720 and fits,
    // "4096M" is exactly 2^32 and is refused.
    if (value > 0xFFFFFFFFu)
        return 0;
    // The negation is done unsigned, where it wraps instead of overflowing. Values above
    // 0x7FFFFFFF come out negative: "0xFFFFFFFF" and "-1" both store -1.
    auto bits = static_cast<std::uint32_t>(value);
    *number = static_cast<std::int32_t>(negative ? 0u - bits : bits);
    return 1;
}

ErrorNumber ChoicesFile_splitLine(const char* line, std::size_t length, char** key, char** value)
{
    *key = nullptr;
    *value = nullptr;
    // Nothing is trimmed: "a = 5" gives the key "a " and the value " 5". The number rule skips the
    // value's space, but the key keeps its own.
    const char* eq = findByte(line, line + length, '=');
    if (eq == nullptr)
        return Err_none;
    *key = dupBytes(line, static_cast<std::size_t>(eq - line));
    *value = dupBytes(eq + 1, static_cast<std::size_t>(line + length - eq - 1));
    // One copy may have succeeded, so both are given up and the caller sees two texts or two
    // nulls, never a mix.
    if (*key == nullptr || *value == nullptr) {
        Heap_free(*key);
        Heap_free(*value);
        *key = nullptr;
        *value = nullptr;
        return Err_outOfMemory;
    }
    return Err_none;
}

ErrorNumber ChoicesFile_apply(EngineContext* ctx, PalConfig* configuration, const char* section, const char* key,
                              const char* value)
{
    char16_t* wSection = UStr_dupNarrow(section);
    char16_t* wKey = UStr_dupNarrow(key);
    char16_t* wValue = UStr_dupNarrow(value);
    // Preset so that a failed widening of any of the three texts falls through to the frees and
    // reports it.
    ErrorNumber err = Err_outOfMemory;
    if (wSection != nullptr && wKey != nullptr && wValue != nullptr) {
        std::int32_t number;
        // A text that passes the number rule is stored as its value, not its spelling: "010"
        // arrives in the store as the integer 8.
        if (ChoicesFile_parseNumber(value, &number) != 0)
            PalConfig_setInt(ctx, configuration, wSection, wKey, number);
        else
            PalConfig_setString(ctx, configuration, wSection, wKey, wValue);
        // A value the store could not write for want of memory fails the
        // load; other write errors leave the setting as it was, and the file
        // is read again at the next start.
        err = PalConfig_lastWriteResult(configuration) == Err_outOfMemory ? Err_outOfMemory : Err_none;
    }
    Heap_free(wSection);
    Heap_free(wKey);
    Heap_free(wValue);
    return err;
}

ErrorNumber ChoicesFile_parseLine(EngineContext* ctx, PalConfig* configuration, const char* line,
                                  std::size_t length, char** section)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    // Measured after the CR is gone. "a=b" is the shortest setting that counts; "a=" is ignored.
    if (length < 3 || line[0] == '#')
        return Err_none;
    const char* end = line + length;
    // The whole line is searched, so a section line may be indented.
    const char* open = findByte(line, end, '[');
    if (open != nullptr) {
        // A section line; without a closing "]" it names no section, so the
        // settings after it are dropped rather than filed in the last one.
        const char* close = findByte(open + 1, end, ']');
        // The old name goes first and the slot is nulled, so whichever way this branch ends the
        // caller never holds a freed text.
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
    // A null key with no error means a line without "="; it is ignored and there is nothing to
    // free.
    if (err != Err_none || key == nullptr)
        return err;
    err = ChoicesFile_apply(ctx, configuration, *section, key, value);
    Heap_free(key);
    Heap_free(value);
    return err;
}

ErrorNumber ChoicesFile_parseBlock(EngineContext* ctx, PalConfig* configuration, const char* data, const char** end,
                                   char** section, std::size_t length)
{
    *end = data;
    const char* limit = data + length;
    const char* line = data;
    // Only lines ended by LF are handled. For "a=1\nb=2\nc" two lines are parsed and *end is data
    // + 8, leaving "c" to the caller.
    for (const char* lf; line < limit && (lf = findByte(line, limit, '\n')) != nullptr; line = lf + 1) {
        ErrorNumber err = ChoicesFile_parseLine(ctx, configuration, line, static_cast<std::size_t>(lf - line), section);
        *end = lf + 1;
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

// ---- Reading ----

ErrorNumber ChoicesFile_readStream(EngineContext* ctx, PalConfig* configuration, VfsHandle* stream)
{
    char* section = nullptr;
    char* line = nullptr;        // a line that a window's end cut, gathered here
    std::size_t gathered = 0;    // bytes of it so far
    bool skipping = false;       // inside a line longer than a window
    ErrorNumber err = Err_none;
    for (;;) {
        const std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        // The window is used only until Vfs_consume below, which is why a cut line is copied out
        // instead of being pointed at.
        err = Vfs_read(stream, ChoicesFile_window, &bytes, &length);
        if (err != Err_none)
            break;
        if (length == 0) {  // only an empty window ends the data
            err = Vfs_consume(stream, 0);
            break;
        }
        const char* window = reinterpret_cast<const char*>(bytes);
        const char* limit = window + length;
        const char* rest = window;
        if (skipping || gathered > 0) {
            // The window goes on with the line the last one cut.
            const char* lf = findByte(window, limit, '\n');
            std::size_t part = static_cast<std::size_t>((lf != nullptr ? lf : limit) - window);
            // The buffer holds one window. With 4000 bytes gathered and 200 more to come the line
            // would need 4200, so it is dropped and skipped up to its LF.
            if (!skipping && gathered + part > ChoicesFile_window) {
                skipping = true;
                gathered = 0;
            }
            if (!skipping) {
                // Not skipping here means gathered > 0, so line was allocated when an earlier
                // window was cut.
                std::memcpy(line + gathered, window, part);
                gathered += part;
            }
            // Without an LF the whole window belonged to the cut line, and rest == limit keeps the
            // block step below from running.
            rest = lf != nullptr ? lf + 1 : limit;
            if (lf != nullptr) {
                if (!skipping)
                    err = ChoicesFile_parseLine(ctx, configuration, line, gathered, &section);
                skipping = false;
                gathered = 0;
            }
        }
        if (err == Err_none && rest < limit) {
            const char* end = rest;
            err = ChoicesFile_parseBlock(ctx, configuration, rest, &end, &section,
                                         static_cast<std::size_t>(limit - rest));
            std::size_t tail = static_cast<std::size_t>(limit - end);
            if (err == Err_none && tail > ChoicesFile_window) {
                skipping = true;  // a window may be longer than asked
            } else if (err == Err_none && tail > 0) {
                // Allocated at the first cut line and reused for later ones; data whose windows
                // all end at a line end never needs it.
                if (line == nullptr && (line = static_cast<char*>(Heap_alloc(ChoicesFile_window))) == nullptr)
                    err = Err_outOfMemory;
                else
                    std::memcpy(line, end, gathered = tail);
            }
        }
        // The window is given back even after a parse error, and that earlier error is the one
        // kept.
        ErrorNumber consumed = Vfs_consume(stream, length);
        if (err == Err_none)
            err = consumed;
        if (err != Err_none)
            break;
    }
    // The end of the data ends a last line without a line end.
    if (err == Err_none && gathered > 0 && !skipping)
        err = ChoicesFile_parseLine(ctx, configuration, line, gathered, &section);
    Heap_free(line);
    Heap_free(section);
    // Reached on every way out of the loop, so the handle is closed after a failed read too.
    ErrorNumber closed = Vfs_close(stream);
    return err != Err_none ? err : closed;
}

ErrorNumber ChoicesFile_load(EngineContext* ctx, PalConfig* configuration, const char16_t* path)
{
    const char16_t* candidates[] = {u"file://localhost/choices.txt", path};
    for (const char16_t* candidate : candidates) {
        if (candidate == nullptr)
            continue;
        Url* url = Url_create(candidate);
        if (url == nullptr)
            return Err_outOfMemory;
        VfsHandle* stream = nullptr;
        ErrorNumber err = Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx);
        Url_destroy(url);
        // Only this error moves on to the next candidate; any other ends the search, even if the
        // second file could be opened.
        if (err == Err_vfsCannotOpen)
            continue;
        if (err != Err_none)
            return err;
        return ChoicesFile_readStream(ctx, configuration, stream);
    }
    return Err_none;
}

ErrorNumber ChoicesFile_init(EngineContext* ctx, PalConfig* configuration, const char16_t* resourceDirectory)
{
    static constexpr char16_t k_name[] = u"choices.txt";
    std::size_t n = 0;
    // A null directory counts as empty, which leaves the bare file name as the path.
    while (resourceDirectory != nullptr && resourceDirectory[n] != 0)
        ++n;
    // std::size counts the terminator, so 20 units of directory need 20 + 12. No separator is
    // added: the directory must bring its own final slash.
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
