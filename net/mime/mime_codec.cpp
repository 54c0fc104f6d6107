// MIME transfer encodings: base64 and quoted-printable over whole buffers
// and as streams, the copying stream, and the base64 encoder.
#include <cstring>

#include "net/mime/mime.h"
#include "platform/heap.h"

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 symbol, -1 for '=' and -2 for any other byte.
int symbolValue(std::uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return c == '=' ? -1 : -2;
}

int upperHex(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

char* Base64_encodeLines(const void* bytes, std::size_t length, std::size_t* outLength, int)
{
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    if (length > (static_cast<std::size_t>(-1) / 4) * 3 - 3)
        return nullptr;
    const std::size_t size = (length + 2) / 3 * 4;
    char* out = static_cast<char*>(Heap_alloc(size + 1));
    if (out == nullptr)
        return nullptr;
    std::size_t k = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
        if (i + 2 < length)
            v |= in[i + 2];
        out[k++] = k_alphabet[(v >> 18) & 63];
        out[k++] = k_alphabet[(v >> 12) & 63];
        out[k++] = i + 1 < length ? k_alphabet[(v >> 6) & 63] : '=';
        out[k++] = i + 2 < length ? k_alphabet[v & 63] : '=';
    }
    out[k] = 0;
    if (outLength != nullptr)
        *outLength = k;
    return out;
}

std::uint8_t* Base64_decode(const char* text, std::size_t length, std::size_t* outLength)
{
    std::uint8_t* out = nullptr;
    (void)Base64_decodeChecked(text, length, &out, outLength);
    return out;
}

ErrorNumber Base64_decodeChecked(const char* text, std::size_t length, std::uint8_t** result, std::size_t* outLength)
{
    *result = nullptr;
    *outLength = 0;
    auto* out = static_cast<std::uint8_t*>(Heap_alloc(length + 2));
    if (out == nullptr)
        return Err_outOfMemory;
    std::size_t n = 0;
    int group[4];
    int have = 0;
    for (std::size_t i = 0; i < length; i++) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c == '\r' || c == '\n')
            continue;
        int v = symbolValue(c);
        // Other bytes are not refused: they count as a symbol of value 0.
        group[have++] = v == -2 ? 0 : v;
        if (have < 4)
            continue;
        have = 0;
        int pads = 0;
        for (int k = 0; k < 4; k++) {
            if (group[k] == -1)
                pads++;
            else if (pads > 0) {  // a symbol after '='
                Heap_free(out);
                return Err_mimeBadEncoding;
            }
        }
        if (pads == 4) {
            Heap_free(out);
            return Err_mimeBadEncoding;
        }
        const std::uint32_t v4 = static_cast<std::uint32_t>(group[0] < 0 ? 0 : group[0]) << 18 |
                                 static_cast<std::uint32_t>(group[1] < 0 ? 0 : group[1]) << 12 |
                                 static_cast<std::uint32_t>(group[2] < 0 ? 0 : group[2]) << 6 |
                                 static_cast<std::uint32_t>(group[3] < 0 ? 0 : group[3]);
        out[n++] = static_cast<std::uint8_t>(v4 >> 16);
        if (pads == 0 || pads == 1)
            out[n++] = static_cast<std::uint8_t>(v4 >> 8);
        if (pads == 0)
            out[n++] = static_cast<std::uint8_t>(v4);
        if (pads > 0) {
            *outLength = n;
            *result = out;
            return Err_none;
        }
    }
    if (have != 0) {
        Heap_free(out);
        return Err_mimeBadEncoding;
    }
    *outLength = n;
    *result = out;
    return Err_none;
}

std::uint8_t* QuotedPrintable_decode(const std::uint8_t* in, std::size_t length, std::size_t* outLength)
{
    *outLength = 0;
    auto* out = static_cast<std::uint8_t*>(Heap_alloc(length + 1));
    if (out == nullptr)
        return nullptr;
    std::size_t n = 0;
    for (std::size_t i = 0; i < length;) {
        const std::uint8_t c = in[i];
        if (c == '=') {
            if (i + 1 < length && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
                // A soft line break: "=" CR LF (or a bare LF) joins the lines.
                i += in[i + 1] == '\r' && i + 2 < length && in[i + 2] == '\n' ? 3 : 2;
                if (i + 1 < length && in[i] == '.' && in[i + 1] == '.')
                    i++;
                continue;
            }
            if (i + 2 < length && upperHex(in[i + 1]) >= 0 && upperHex(in[i + 2]) >= 0) {
                out[n++] = static_cast<std::uint8_t>(upperHex(in[i + 1]) << 4 | upperHex(in[i + 2]));
                i += 3;
                continue;
            }
            if (i + 1 < length)
                out[n++] = in[i + 1];
            i += 2;
            continue;
        }
        if (c == ' ' || c == '\t') {
            std::size_t run = i;
            while (run < length && (in[run] == ' ' || in[run] == '\t'))
                run++;
            std::size_t after = run;
            while (after < length && in[after] == '\r')
                after++;
            if (after < length && in[after] == '\n') {
                // Trailing white space of a line is not part of the text.
                i = after;
                continue;
            }
            std::memcpy(out + n, in + i, run - i);
            n += run - i;
            i = run;
            continue;
        }
        if (c == '\r' || c == '\n' || c > 32)
            out[n++] = c;
        i++;
    }
    out[n] = 0;
    if (length - n > 500) {
        if (auto* fit = static_cast<std::uint8_t*>(Heap_realloc(out, n + 1)); fit != nullptr)
            out = fit;
    }
    *outLength = n;
    return out;
}

ErrorNumber Mime_copyStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                            std::size_t room, std::size_t* consumed, std::size_t* produced)
{
    const std::size_t n = length < room ? length : room;
    if (n > 0)
        std::memcpy(destination, source, n);
    *consumed = n;
    *produced = n;
    return Err_none;
}

ErrorNumber Base64_decodeStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                                std::size_t room, std::size_t* consumed, std::size_t* produced)
{
    std::size_t out = 0;
    std::size_t groupStart = length;  // where the group being gathered began
    int values[4];
    int have = 0;
    bool anySymbol = false;
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; i++) {
        const int v = symbolValue(source[i]);
        if (v == -2)
            continue;
        anySymbol = true;
        if (have == 0)
            groupStart = i;
        values[have++] = v;
        if (have < 4)
            continue;
        have = 0;
        int real = 0;
        while (real < 4 && values[real] >= 0)
            real++;
        const std::size_t bytes = real >= 4 ? 3 : real >= 2 ? static_cast<std::size_t>(real - 1) : 0;
        if (out + bytes > room) {
            have = -1;  // does not fit: this group is not used
            break;
        }
        std::uint32_t v4 = 0;
        for (int k = 0; k < 4; k++)
            v4 = v4 << 6 | static_cast<std::uint32_t>(values[k] < 0 ? 0 : values[k]);
        for (std::size_t k = 0; k < bytes; k++)
            destination[out++] = static_cast<std::uint8_t>(v4 >> (16 - 8 * k));
        used = i + 1;
    }
    if (!anySymbol)
        used = length;
    else if (have == 0)
        used = length;  // only skipped bytes after the last group
    else
        used = groupStart;
    *consumed = used;
    *produced = out;
    return Err_none;
}

ErrorNumber QuotedPrintable_decodeStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                                         std::size_t room, std::size_t* consumed, std::size_t* produced)
{
    enum { Normal, AfterEquals, AfterDigit, Blanks } state = Normal;
    std::size_t out = 0;
    std::size_t mark = 0;  // start of the escape or white-space run being read
    std::size_t used = 0;  // bytes wholly dealt with
    int firstDigit = 0;
    std::size_t i = 0;
    auto put = [&](std::uint8_t c) -> bool {
        if (out >= room)
            return false;
        destination[out++] = c;
        return true;
    };
    bool full = false;
    while (i < length && !full) {
        const std::uint8_t c = source[i];
        switch (state) {
        case Normal:
            if (c == '=') {
                state = AfterEquals;
                mark = i;
            } else if (c == ' ' || c == '\t') {
                state = Blanks;
                mark = i;
            } else if ((c >= 31 && c <= 126) || c == '\n' || c >= 128) {
                if (!put(c)) {
                    full = true;
                    break;
                }
            }
            i++;
            if (state == Normal)
                used = i;
            break;
        case AfterEquals:
            if (upperHex(c) >= 0) {
                firstDigit = upperHex(c);
                state = AfterDigit;
                i++;
            } else if (c == '\r') {
                i++;
            } else if (c == '\n') {
                state = Normal;  // a soft line break
                i++;
                used = i;
            } else {
                state = Normal;  // the '=' is dropped; c is read again
                used = i;
            }
            break;
        case AfterDigit:
            if (upperHex(c) >= 0) {
                if (!put(static_cast<std::uint8_t>(firstDigit << 4 | upperHex(c)))) {
                    full = true;
                    break;
                }
                state = Normal;
                i++;
                used = i;
            } else if (c == '\r') {
                i++;
            } else if (c == '\n') {
                state = Normal;  // the escape is dropped
                i++;
                used = i;
            } else {
                if (out + 2 > room) {
                    full = true;
                    break;
                }
                put('=');
                put(static_cast<std::uint8_t>(firstDigit < 10 ? '0' + firstDigit : 'A' + firstDigit - 10));
                state = Normal;
                used = i;
            }
            break;
        case Blanks:
            if (c == ' ' || c == '\t') {
                i++;
            } else if (c == '\n') {
                state = Normal;  // trailing white space is dropped
                used = i;
            } else if (c == '\r') {
                i++;
            } else {
                // Not at a line end: the run is text after all.
                std::size_t k = mark;
                while (k < i && (source[k] == ' ' || source[k] == '\t')) {
                    if (!put(source[k])) {
                        full = true;
                        break;
                    }
                    k++;
                }
                if (full) {
                    // The run goes again next time, whole.
                    out -= k - mark;
                    break;
                }
                state = Normal;
                used = i;
            }
            break;
        }
    }
    if (!full && state == Normal)
        used = i;
    if (used == 0 && !full)
        used = length;  // nothing could be used: take all so the caller moves on
    *consumed = used;
    *produced = out;
    return Err_none;
}
