// The character-set detector: rules candidate encodings out byte by byte
// over the first block of an undeclared document and names UTF-8, UTF-16 of
// either byte order, or leaves the choice to the caller's default.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// Candidate ids of the probers (the verdict maps them to character-set ids).
enum : std::uint32_t {
    CharsetCandidate_plain = 0,
    CharsetCandidate_utf8 = 1,
    CharsetCandidate_utf16le = 13,
    CharsetCandidate_utf16be = 14,
};

// One prober: the candidates it judges and how it judges a block. A prober
// never revives a candidate whose flag is 0.
struct CharsetProber {
    std::uint32_t (*count)(const CharsetProber* prober);
    void (*ids)(const CharsetProber* prober, std::uint32_t* out);
    void (*feed)(CharsetProber* prober, const std::uint8_t* bytes, std::size_t length, std::uint32_t* alive);
    void (*destroy)(CharsetProber* prober);
};

struct CharsetDetector {
    EngineContext* engine;
    CharsetProber* prober;   // the composite of the member probers
    std::uint32_t count;
    std::uint32_t* ids;
    std::uint32_t* alive;
};

// A new detector with every candidate alive. 1 when memory fails (nothing is left).
[[nodiscard]] ErrorNumber CharsetDetector_create(EngineContext* ctx, CharsetDetector** out);
// Rules candidates out over bytes (null with length 0 accepted).
void CharsetDetector_feed(CharsetDetector* detector, const std::uint8_t* bytes, std::size_t length);
// The character-set id of the verdict: plain text keeps fallback, else UTF-8
// (1), UTF-16LE (4), UTF-16BE (3), else fallback.
int CharsetDetector_verdict(const CharsetDetector* detector, int fallback);
// Null accepted.
void CharsetDetector_destroy(CharsetDetector* detector);
