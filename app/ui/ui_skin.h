// The skin: the pictures of the interface, a few strip images cut into up to
// 243 numbered slots by the map file "image-map.txt"; and the image
// elements, scene elements that show one UiImage, made from slots, bitmaps,
// picture URLs or as solid and translucent boxes, and painted into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/ui/ui_image.h"
#include "app/ui/ui_scene.h"

struct EngineContext;
struct PalConfig;

constexpr std::int32_t Skin_slotCount = 243;
// The longest field of a map line, in bytes.
constexpr std::int32_t SkinMap_fieldCapacity = 127;

// ---------------------------------------------------------------------------
// The map file

// One {slot, height} piece of a strip, cut from the top down; height 0 is
// the strip's whole height.
struct SkinMapPair {
    std::int32_t slot;
    std::int32_t height;
};

// One line: the strip's file name (8-bit, NUL-terminated) and its pieces.
// A line with no comma, with a field over 127 bytes or without a piece is
// marked bad and never loaded.
struct SkinMapRecord {
    char name[SkinMap_fieldCapacity + 1];
    SkinMapPair* pairs;
    std::int32_t pairCount, pairCapacity;
    std::int32_t bad;
    std::int32_t complete;  // ended by a line feed (a last line without one is ignored)
    std::int32_t line;      // 1-based, for the debug log
};

// Reads the map's bytes in windows of any size; the complete records are
// the lines that ended with a line feed. At most 1024 lines are kept.
struct SkinMapParser {
    SkinMapRecord* records;
    std::int32_t count, capacity;
    char field[SkinMap_fieldCapacity + 1];
    std::int32_t fieldLength;
    std::int32_t fieldOverflow;  // the field in progress ran past 127 bytes
    std::int32_t inName;         // still in the line's first field
    std::int32_t nameOverflow;
    std::int32_t numbers;        // numbers of the line so far
    std::int32_t pendingSlot;    // first member of a pair waiting for its second
    std::int32_t line;
    std::int32_t lineOpen;  // a line has begun and not ended
    std::int32_t ignoring;  // the line is past the last one kept
};

void SkinMapParser_init(SkinMapParser* parser);
// 1 when out of memory (the parser keeps what it had; free it).
[[nodiscard]] ErrorNumber SkinMapParser_feed(SkinMapParser* parser, const std::uint8_t* bytes, std::size_t length);
// Frees the records and resets the parser.
void SkinMapParser_free(SkinMapParser* parser);
// A field read as a number: leading white space, an optional sign, digits;
// whatever follows is ignored; no digits read as 0. Saturates at the 32-bit range.
std::int32_t SkinMap_number(const char* field, std::int32_t length);

// ---------------------------------------------------------------------------
// The skin

struct SkinSlot {
    GfxBitmap* colour;  // a view into its strip's pixels, or null
    GfxBitmap* mask;
};

struct SkinSources {
    std::int32_t count;
    GfxBitmap** colour;
    GfxBitmap** mask;
};

// Writes a bitmap to a URL (the application's bitmap saver, which the
// application installs as it is): (engine, URL text, bitmap, format) -> error.
using SkinSaveBitmapFn = ErrorNumber (*)(EngineContext* ctx, const char16_t* urlText, const GfxBitmap* bitmap,
                                         int format);

struct SkinImageSet {
    UiScene* scene;  // its resolution is every skin bitmap's and measured text's
    UiToneSet* tones;
    SkinSlot slots[Skin_slotCount];
    SkinSources sources;
    EngineContext* context;
    SkinSaveBitmapFn saveBitmap;
};

// Reads the directory setting "Img" of section "Paths" (default
// "nimbo_dir/img/") of configuration under file://resource/ (an http: or
// https: value stays as it is), its "image-map.txt" and every strip the map
// names. A line that would put a piece outside the slots or past its
// strip's bottom is skipped whole with a debug-log message; a slot named
// twice keeps its first piece. 5376 for missing arguments; 1 when the map
// cannot be opened or read (or the stream's error); a strip's load error;
// 16 for a strip without pixels. On failure nothing is left.
[[nodiscard]] ErrorNumber SkinImageSet_create(EngineContext* ctx, SkinImageSet** skin, PalConfig* configuration,
                                              UiScene* scene);
// Frees the slots, the strips and the tone set; null accepted. Every
// element made from slots must be gone before.
void SkinImageSet_destroy(SkinImageSet* skin);
// The directory URL text the skin reads from for a setting value (a new
// text the caller frees with Heap_free); null when out of memory.
char16_t* Skin_directoryUrl(const char16_t* setting);
// The application installs its bitmap saver here (App_saveBitmap); without
// one UiImageElement_saveAsBmp answers Err_appNoService.
void SkinImageSet_setBitmapSaver(SkinImageSet* skin, SkinSaveBitmapFn save);
std::uint32_t Skin_resolution(const SkinImageSet* skin);
// 0, 0 for an empty slot or one out of range.
void Skin_slotSize(const SkinImageSet* skin, std::int32_t slot, std::int32_t* width, std::int32_t* height);
// Slots 0, 1 and 2 fall back to the first non-empty of them (2 when all
// are empty); others are unchanged.
std::int32_t Skin_stateSlot(const SkinImageSet* skin, std::int32_t slot);

// ---------------------------------------------------------------------------
// Image elements

struct UiImageElement {
    UiElement base;
    UiToneSet* tones;
    UiImage* image;
};
static_assert(offsetof(UiImageElement, base) == 0);

// An element showing an image over the bitmaps; changes of the image mark it
// dirty. Null on failure (bitmaps freed unless borrowed).
UiElement* UiImageElement_create(UiToneSet* tones, UiElement* parent, GfxBitmap* colour, GfxBitmap* mask,
                                 std::int32_t borrowed);
UiImage* UiImageElement_image(const UiElement* element);
// Hit test with (x, y) in the parent's coordinates.
std::int32_t UiImageElement_hitAt(UiElement* element, std::int32_t x, std::int32_t y);
// 5376 without output, 5399 for a slot of 243 or more (or negative), 5400
// for an empty slot, 1 out of memory. The image borrows the slot's bitmaps
// and gets the image flags (UiImageFlag_*).
[[nodiscard]] ErrorNumber Skin_createSlotElement(SkinImageSet* skin, UiElement** element, std::int32_t slot,
                                                 std::uint32_t flags, UiElement* parent);
// A 565 box of the colour 0x00RRGGBB at the display resolution; null also
// for width or height 0.
UiElement* Skin_createSolidElement(SkinImageSet* skin, UiElement* parent, std::int32_t width, std::int32_t height,
                                   std::uint32_t colour);
// As the solid one, with an 8-bit mask of alpha.
UiElement* Skin_createTranslucentElement(SkinImageSet* skin, UiElement* parent, std::int32_t width,
                                         std::int32_t height, std::uint32_t colour, std::uint8_t alpha);
// Takes the bitmaps over at the display resolution.
UiElement* Skin_createBitmapElement(SkinImageSet* skin, GfxBitmap* colour, GfxBitmap* mask, UiElement* parent);
// Loads the picture at the URL text and makes an element of it.
[[nodiscard]] ErrorNumber Skin_createUrlElement(SkinImageSet* skin, EngineContext* ctx, UiElement* parent,
                                                UiElement** element, const char16_t* url);
// A new element without parent sharing the image's pixels until one writes.
UiElement* UiImageElement_clone(const UiElement* element);
// A new element without parent of the image scaled by the rule.
[[nodiscard]] ErrorNumber UiImageElement_scaledCopy(SkinImageSet* skin, const UiElement* element, UiElement** copy,
                                                    const UiSizeRule* rule);
// Draws the slot's picture through its mask into the element's image.
void Skin_paintSlot(SkinImageSet* skin, UiElement* element, std::int32_t slot, std::int32_t x, std::int32_t y);
// Copies the slot's raw pixels and mask into the element's image.
void Skin_pasteSlot(SkinImageSet* skin, UiElement* element, std::int32_t slot, std::int32_t x, std::int32_t y);
// Mode 1: a filled box of colour 0x00RRGGBB at alpha; mode 0: a one-pixel
// outline in colour 0x00BBGGRR; other modes nothing.
void Skin_drawBox(SkinImageSet* skin, UiElement* element, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::int32_t mode, std::uint32_t colour, std::uint8_t alpha);
// The slot (through Skin_stateSlot) tiled over width x height, its first
// tile at (-(|offsetX| mod slot width), -(|offsetY| mod slot height)); a
// box of 0xAF8288 when the slot cannot be made. Null for a zero size.
UiElement* Skin_createTiledElement(SkinImageSet* skin, UiElement* parent, std::int32_t slot, std::int32_t width,
                                   std::int32_t height, std::int32_t offsetX, std::int32_t offsetY);
void UiImageElement_setOnTop(UiElement* element);
// Writes the colour bitmap through the skin's bitmap saver: 5377 for a
// format other than 3, 5376 for missing arguments or bitmap.
[[nodiscard]] ErrorNumber UiImageElement_saveAsBmp(SkinImageSet* skin, EngineContext* ctx, UiElement* element,
                                                   std::int32_t format, const char16_t* url);
