// Helpers of the character-set tests: iconv as the reference converter,
// sample files, exact-size heap copies (so a sanitizer sees any over-read).
#pragma once

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace charset_test {

// Converts bytes with iconv(3); nothing when iconv rejects the input.
inline std::optional<std::string> Iconv(const char* from, const char* to, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<std::size_t>(-1))
        r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || srcLeft != 0)
        return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

inline std::u16string FromUtf16le(const std::string& bytes)
{
    std::u16string s(bytes.size() / 2, u'\0');
    for (std::size_t k = 0; k < s.size(); k++)
        s[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
    return s;
}

// iconv's UTF-16 of bytes in a charset; nothing when iconv rejects them.
inline std::optional<std::u16string> IconvToUtf16(const char* from, const std::string& in)
{
    auto out = Iconv(from, "UTF-16LE", in);
    if (!out)
        return std::nullopt;
    return FromUtf16le(*out);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Whole-text conversion to UTF-16 through the engine; the result code in *error.
inline std::u16string ToUtf16(const std::string& bytes, int id, EngineContext* ctx, ErrorNumber* error = nullptr)
{
    // An exact-size copy, so that reading one byte too many is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    char16_t* text = nullptr;
    ErrorNumber e = Charset_toUtf16(copy.get(), bytes.size(), &text, id, ctx);
    if (error != nullptr)
        *error = e;
    std::u16string result = text != nullptr ? std::u16string(text) : std::u16string();
    Heap_free(text);
    return result;
}

inline std::string FromUtf16(const std::u16string& text, int id, EngineContext* ctx, ErrorNumber* error = nullptr)
{
    char* bytes = nullptr;
    ErrorNumber e = Charset_fromUtf16(text.data(), text.size(), &bytes, id, ctx);
    if (error != nullptr)
        *error = e;
    std::string result = bytes != nullptr ? std::string(bytes) : std::string();
    Heap_free(bytes);
    return result;
}

// Streams bytes through a converter in chunks of `chunk` bytes with the given
// output room, carrying the unconsumed tail as a caller would.
inline std::u16string Stream(CharsetConverter convert, const std::string& bytes, std::size_t chunk, std::size_t room,
                             EngineContext* ctx)
{
    std::u16string result;
    std::string pending;
    std::uint32_t state = 0;
    std::vector<char16_t> out(room / 2 + 1);
    std::size_t fed = 0;
    int guard = 0;
    while ((fed < bytes.size() || !pending.empty()) && guard++ < 10000000) {
        std::size_t take = std::min(chunk, bytes.size() - fed);
        pending.append(bytes, fed, take);
        fed += take;
        std::size_t consumed = 0;
        std::size_t produced = 0;
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[pending.size() + 1]);
        std::memcpy(copy.get(), pending.data(), pending.size());
        ErrorNumber e = convert(copy.get(), pending.size(), out.data(), room, &consumed, &produced, &state, ctx);
        result.append(out.data(), produced / 2);
        pending.erase(0, consumed);
        if (e == Err_charsetIncomplete && fed == bytes.size())
            break;  // a cut sequence at the very end
        if (e != Err_none && e != Err_charsetIncomplete && e != Err_charsetOutputFull)
            break;
    }
    return result;
}

inline std::string Hex(const std::u16string& s)
{
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// An engine context with the character-set module, optionally with the built-in tables.
struct CharsetContext {
    EngineContext ctx;
    explicit CharsetContext(bool tables)
    {
        if (Charset_init(&ctx) != Err_none)
            std::abort();
        if (tables && Charset_installTables(&ctx) != Err_none)
            std::abort();
    }
    ~CharsetContext() { Charset_final(&ctx); }
};

}  // namespace charset_test
