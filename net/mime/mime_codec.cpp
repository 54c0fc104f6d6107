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

// A hexadecimal digit's value (upper or lower case), -1 for another byte.
int anyHex(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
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
    // The streaming decoder over the whole buffer, so that a part decodes to
    // the same bytes alone and inside a multipart message. The output never
    // outgrows the input it came from, so the room always suffices.
    std::size_t n = 0;
    for (std::size_t at = 0; at < length;) {
        std::size_t used = 0, made = 0;
        (void)QuotedPrintable_decodeStream(in + at, length - at, out + n, length - n, &used, &made);
        n += made;
        if (used == 0)
            break;
        at += used;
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

// The longest line a message may have (RFC 5322): a run of blanks longer
// than this is text whatever follows it.
constexpr std::size_t k_longestLine = 998;

ErrorNumber QuotedPrintable_decodeStream(const std::uint8_t* source, std::size_t length, std::uint8_t* destination,
                                         std::size_t room, std::size_t* consumed, std::size_t* produced)
{
    // One rule for every caller (RFC 2045's, read robustly):
    // - "=" and two hexadecimal digits (either case) is that byte;
    // - "=", spaces or tabs, then CR LF or LF is a soft line break: nothing;
    // - any other "=" is kept as it is, and what follows it is read as text;
    // - spaces and tabs just before a line end are dropped, others kept;
    // - CR LF and LF are kept; a CR without LF and the other control bytes
    //   (DEL too) are dropped; bytes 33-126 and 128-255 are copied.
    // A construct the source ends inside (an escape, a run of blanks, a CR)
    // is left unused, to be handed again with more bytes, even when nothing
    // else was used: the end of the data drops it. A run of blanks longer
    // than any line may be is decided at once, as text.
    std::size_t out = 0;
    std::size_t i = 0;
    bool full = false;
    auto blank = [](std::uint8_t c) { return c == ' ' || c == '\t'; };
    auto fits = [&](std::size_t n) {
        full = out + n > room;
        return !full;
    };
    while (i < length) {
        const std::uint8_t c = source[i];
        if (c == '=') {
            const std::size_t j = i + 1;
            if (j >= length)
                break;
            if (anyHex(source[j]) >= 0) {
                if (j + 1 >= length)
                    break;
                if (anyHex(source[j + 1]) >= 0) {
                    if (!fits(1))
                        break;
                    destination[out++] = static_cast<std::uint8_t>(anyHex(source[j]) << 4 | anyHex(source[j + 1]));
                    i = j + 2;
                } else {
                    if (!fits(2))
                        break;
                    destination[out++] = '=';
                    destination[out++] = source[j];
                    i = j + 1;
                }
                continue;
            }
            std::size_t k = j;
            while (k < length && blank(source[k]))
                k++;
            if ((k >= length && k - j < k_longestLine) || (k < length && source[k] == '\r' && k + 1 >= length))
                break;
            if (k >= length) {
                if (!fits(1))
                    break;
                destination[out++] = '=';
                i = j;
            } else if (source[k] == '\n') {
                i = k + 1;
            } else if (source[k] == '\r' && source[k + 1] == '\n') {
                i = k + 2;
            } else {
                if (!fits(1))
                    break;
                destination[out++] = '=';
                i = j;
            }
            continue;
        }
        if (blank(c)) {
            std::size_t k = i;
            while (k < length && blank(source[k]))
                k++;
            if ((k >= length && k - i < k_longestLine) || (k < length && source[k] == '\r' && k + 1 >= length))
                break;
            if (k < length && (source[k] == '\n' || (source[k] == '\r' && source[k + 1] == '\n'))) {
                i = k;  // trailing blanks of the line
                continue;
            }
            if (!fits(k - i))
                break;
            std::memcpy(destination + out, source + i, k - i);
            out += k - i;
            i = k;
            continue;
        }
        if (c == '\r') {
            if (i + 1 >= length)
                break;
            if (source[i + 1] == '\n') {
                if (!fits(2))
                    break;
                destination[out++] = '\r';
                destination[out++] = '\n';
                i += 2;
            } else {
                i++;  // a CR without LF
            }
            continue;
        }
        if (c == '\n' || (c >= 33 && c <= 126) || c >= 128) {
            if (!fits(1))
                break;
            destination[out++] = c;
        }
        i++;
    }
    *consumed = i;
    *produced = out;
    return Err_none;
}
