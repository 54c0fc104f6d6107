// Text streams: the text fragments of a fixed-layout page as one byte-coded
// stream of pen moves, spacing changes and runs, stored as the bytes of a
// raw node and drawn by the render item class TextStream_class.
//
// The stream is made of 16-bit units. Opcode and parameter bytes fill units
// two per unit; a UTF-16 run takes whole units at the next free unit, and a
// half unit left free before it is filled by the next byte. Opcodes: 0 a
// run of one UTF-16 character; 1 a run of count (two bytes, low first); 2
// nothing (padding); 3/4 word spacing in 2/3 big-endian signed bytes; 5/6
// letter spacing likewise; 7-15 ignored; 16 a run of count (one byte);
// 17-31 a pen move (bits 0-1 the x bytes, bits 2-3 the y bytes, each
// little-endian signed; x += dx, y -= dy); 32-255 an 8-bit run of this and
// the following bytes of 32 or more. The reader checks every length against
// the stream's end and refuses a stream that runs short with
// Err_renderBadTextStream.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct Umo_Document;
struct Umo_Node;

constexpr std::uint32_t TextStream_inlineBytes = 512;

struct TextStream {
    std::uint8_t* buffer;
    std::uint32_t capacity;  // bytes
    std::int32_t penX, penY;
    std::int32_t wordSpacing, letterSpacing;
    std::uint32_t pos;    // the next byte
    std::uint32_t units;  // units in use
    std::uint8_t first[TextStream_inlineBytes];
};

void TextStream_init(TextStream* builder);
void TextStream_free(TextStream* builder);
// True when bytes more fit after the units in use; else grows the buffer
// (false when out of memory).
bool TextStream_reserve(TextStream* builder, std::uint32_t bytes);
// Text at (x, y) (y downward): printable ASCII as an 8-bit run, anything
// else as a UTF-16 run. A move out of range is dropped (0). 1 out of memory
// (the stream unchanged).
[[nodiscard]] ErrorNumber TextStream_addText(TextStream* builder, std::int32_t x, std::int32_t y,
                                             const char16_t* text, std::uint32_t count);
[[nodiscard]] ErrorNumber TextStream_addRun(TextStream* builder, std::int32_t x, std::int32_t y,
                                            const char16_t* text, std::uint32_t count);
[[nodiscard]] ErrorNumber TextStream_setSpacing(TextStream* builder, std::int32_t wordSpacing,
                                                std::int32_t letterSpacing);
// Fills a half unit left free before a UTF-16 run.
void TextStream_pad(TextStream* builder);
// The stream's bytes (after TextStream_pad) and their number.
const std::uint8_t* TextStream_bytes(const TextStream* builder);
std::uint32_t TextStream_length(const TextStream* builder);
// A raw node under parent holding the stream; nothing for an empty builder.
// With reset the builder is emptied afterwards.
[[nodiscard]] ErrorNumber TextStream_makeNode(Umo_Document* document, Umo_Node* parent, TextStream* builder,
                                              int reset);

struct TextStreamReader {
    std::uint32_t length;
    const std::uint8_t* bytes;
    std::uint32_t pos, units;
    std::int32_t penX, penY;
    const char16_t* run;
    std::uint32_t runLength;
    char16_t* expansion;
    std::uint32_t expansionCapacity;  // characters
    std::int32_t wordSpacing, letterSpacing;
    char16_t first[TextStream_inlineBytes / 2];
};

// A reader over length bytes with the pen at (x, y).
void TextStreamReader_init(TextStreamReader* reader, const std::uint8_t* bytes, std::uint32_t length, std::int32_t x,
                           std::int32_t y);
void TextStreamReader_free(TextStreamReader* reader);
// The next byte (by the unit rule): 0 with the byte, Err_renderBadTextStream
// past the end.
[[nodiscard]] ErrorNumber TextStream_getByte(TextStreamReader* reader, std::uint8_t* byte);
// Applies moves and spacing until the next run, which it leaves in run and
// runLength (0 at the end of the stream), the pen at the run's start.
[[nodiscard]] ErrorNumber TextStream_nextRun(TextStreamReader* reader);

// A text-stream item: the font, colour (0xAARRGGBB) and the stream.
struct TextStreamItem {
    RenderItem header;
    const TextFont* font;
    ItemColour colour;
    const std::uint8_t* bytes;
    std::uint32_t length;
};

extern const RenderItemClass TextStream_class;

ErrorNumber TextStream_render(EngineContext* ctx, RenderItem* item, const Rect* visible,
                              const GfxTransform* transform, const RenderTarget* target,
                              const RenderSettings* settings, std::uint32_t* reducedQuality);
ErrorNumber TextStream_cost(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                            const RenderTarget* target, const RenderSettings* settings, std::uint32_t* cost);
ErrorNumber TextStream_bounds(EngineContext* ctx, RenderItem* item, Rect* rect);
