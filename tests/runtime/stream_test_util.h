// Helpers of the stream, filter and inflate tests: sample files, reading a
// stream to its end, and a test stream that hands out small windows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/stream.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A sample made by make_samples.sh at build time (ghostscript, gzip, python).
inline Bytes loadSample(const std::string& name)
{
    std::string path = std::string(NIMBO_RUNTIME_SAMPLES) + "/" + name;
    Bytes data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "missing sample " << path << " (made by tests/runtime/make_samples.sh)";
        return data;
    }
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) != 0)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

// Reads the stream to its end through Stream_read, one byte at a time.
inline Bytes readAllBytewise(Stream* s, std::size_t limit = 1u << 26)
{
    Bytes out;
    for (int c; out.size() < limit && (c = Stream_read(s)) >= 0;)
        out.push_back(std::uint8_t(c));
    return out;
}

// Reads the stream to its end by taking whole windows (Stream_refill).
inline Bytes readAllWindows(Stream* s, std::size_t limit = 1u << 26)
{
    Bytes out;
    while (out.size() < limit && Stream_refill(s, 0) > 0) {
        out.insert(out.end(), s->cursor, s->end);
        s->cursor = s->end;
    }
    return out;
}

// A stream over a copy of some bytes that hands them out in windows of at
// most `window` bytes, can end with an error, seeks, answers its position,
// and counts its closes (the record stays alive for the test to inspect).
struct TrickleStream {
    Stream base;
    Bytes data;
    std::size_t window = 1;
    std::size_t next = 0;            // offset just past the current window
    ErrorNumber endError = 0;        // stored when a fill finds the end
    int closes = 0;
    int fills = 0;

    static int fillFn(Stream* s, int)
    {
        auto* t = reinterpret_cast<TrickleStream*>(s);
        t->fills++;
        if (s->error != 0)
            return -1;
        if (t->next >= t->data.size()) {
            s->cursor = s->end = nullptr;
            s->error = t->endError;
            return -1;
        }
        std::size_t n = std::min(t->window, t->data.size() - t->next);
        s->cursor = t->data.data() + t->next;
        s->end = s->cursor + n;
        t->next += n;
        return *s->cursor++;
    }
    static ErrorNumber seekFn(Stream* s, std::uint32_t p)
    {
        auto* t = reinterpret_cast<TrickleStream*>(s);
        if (p > t->data.size())
            return 0x4001;
        t->next = p;
        s->cursor = s->end = nullptr;
        return 0;
    }
    static ErrorNumber controlFn(Stream* s, int code, void* arg)
    {
        auto* t = reinterpret_cast<TrickleStream*>(s);
        if (code != StreamControl_position)
            return 0x4002;
        *static_cast<std::uint32_t*>(arg) = std::uint32_t(t->next - std::size_t(s->end - s->cursor));
        return 0;
    }
    static void closeFn(Stream* s) { reinterpret_cast<TrickleStream*>(s)->closes++; }

    explicit TrickleStream(Bytes bytes, std::size_t windowSize = 1, bool seekable = true)
        : data(std::move(bytes)), window(windowSize)
    {
        base = Stream{};
        base.fill = fillFn;
        base.seek = seekable ? seekFn : nullptr;
        base.close = closeFn;
        base.control = controlFn;
    }
    Stream* stream() { return &base; }
};
static_assert(offsetof(TrickleStream, base) == 0);
