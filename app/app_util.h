// Small pieces the application shares: the pen-motion tracker, local paths
// as file URLs, the help page address, screen-relative scaling, tick
// arithmetic, colours, texts, and the names of character sets and text sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct AppObject;
struct GfxBitmap;
struct PalConfig;
struct Url;

// ---------------------------------------------------------------------------
// Pen tracker: the last 16 pen samples and their times, turned into a flick
// direction and speed.

constexpr int PenTracker_samples = 16;

struct PenTracker {
    std::int32_t x[PenTracker_samples];
    std::int32_t y[PenTracker_samples];
    int position;  // where the next sample goes, 0 to 15
    int count;     // samples held, at most 16
    std::uint32_t time[PenTracker_samples];  // ms before each sample since the one before it
    std::uint32_t gathered;                  // ms since the newest stored sample
};

// A zeroed tracker; null when memory runs out. Freed with PenTracker_free
// (null accepted).
PenTracker* PenTracker_create();
void PenTracker_free(PenTracker* tracker);
// Adds a sample taken elapsed ms after the previous one; a sample at the
// newest one's point only adds its time. Err_appNull for a null tracker.
[[nodiscard]] ErrorNumber PenTracker_addSample(PenTracker* tracker, std::int32_t x, std::int32_t y,
                                               std::uint32_t elapsed);
// The direction (a unit vector, or zeros) and speed in pixels per ms of the
// last 100 ms of samples. Err_appNull for a null tracker.
[[nodiscard]] ErrorNumber PenTracker_velocity(PenTracker* tracker, double* directionX, double* directionY,
                                              double* speed);

// ---------------------------------------------------------------------------
// Paths and URLs

// Root kinds of App_localPathToUrl.
enum : int {
    App_rootFileSystem = 0,  // "file://root/"
    App_rootResource = 1,    // "file://resource/"
    App_rootHome = 3,        // "file://home/" under NIMBO_FSROOT, else "file://root/"
    // any other value: "file://localhost/"
};

// A new URL text of path (the caller frees it): "http:", "https:" and "file:" texts,
// and texts of any other scheme followed by "://", are kept with slashes for
// backslashes; other texts get the root's prefix,
// lose one leading slash or backslash, have backslashes turned into slashes
// and "%", "#" and "?" escaped. Null for a null path or out of memory.
char16_t* App_localPathToUrl(const char16_t* path, int rootKind);
// The base of a store from its setting: the text without one leading "/" or
// "\" (a text without one is kept whole). A new text; null when memory runs
// out or for null.
char16_t* App_storeBasePath(const char16_t* setting);
// *secure: whether url is a secure network URL (checked on a copy). 1 when
// the copy cannot be made, Err_appNull for a missing argument.
[[nodiscard]] ErrorNumber App_isSecureUrl(EngineContext* ctx, const Url* url, int* secure);
// The help page's text: setting "htmlhelp" (which 1) or "help", default
// "nimbo_dir/help/app.html", with every "^" replaced by the language code
// ("0409" with useDefaultLanguage, else the host's answer to code 41, else
// the platform's locale name). A new text; null when memory runs out or no
// replacement is to be had.
char16_t* App_helpPageText(AppObject* app, EngineContext* ctx, PalConfig* config, int which, int useDefaultLanguage);
// The help page as a "file://resource/" URL; null for which 2, a missing
// text or out of memory. The caller destroys it.
Url* App_helpPageUrl(AppObject* app, EngineContext* ctx, PalConfig* config, int which, int useDefaultLanguage);
// Writes bitmap as a BMP file at the file URL text (format 3);
// Err_appBadArgument for any other format, Err_appNull for missing arguments.
[[nodiscard]] ErrorNumber App_saveBitmap(EngineContext* ctx, const char16_t* urlText, const GfxBitmap* bitmap,
                                         int format);

// ---------------------------------------------------------------------------
// Screen and time

// x * width / 1024 and y * height / 1024 of the application's screen,
// truncated towards zero; either pointer may be null.
void App_scaleToScreen(const AppObject* app, std::int32_t* x, std::int32_t* y);
// v * ((width + height) / 2) / 1024, truncated towards zero.
void App_scaleToScreenMean(const AppObject* app, std::int32_t* v);
// Milliseconds from earlier to later of the 32-bit tick count, which wraps
// after 49.7 days: the difference modulo 2^32, so a wrap between the two
// changes nothing.
std::uint32_t App_tickDifference(std::uint32_t earlier, std::uint32_t later);
// A colour with red in the low byte, green in the next and blue in the third
// as an RGB565 pixel.
std::uint16_t App_colourTo565(std::uint32_t colour);

// ---------------------------------------------------------------------------
// Texts

// How many units of text are c (0 for null).
std::size_t UStr_countChar(const char16_t* text, char16_t c);
// One part of App_concatTexts: UTF-16 text, or 8-bit text widened unit by unit.
struct AppTextPart {
    bool utf16;
    const void* text;  // null counts as empty
};
// The parts joined into a new text; null when memory runs out.
char16_t* App_concatTexts(std::size_t count, const AppTextPart* parts);
// The platform's error template "Unknown error (%1,%2,%3)" (or any text
// with those marks) filled with error's number, the module that owns it and
// its meaning in words; a new text, null when memory runs out.
char16_t* App_fillErrorText(const char16_t* text, ErrorNumber error);
// Why a load of url ended in error, in words for the reader ("No such file
// or folder", "The scheme \"foo:\" is not supported", else the error's
// meaning); a new text, or null when there is nothing to say (no error, a
// number without words) or memory runs out.
char16_t* App_loadFailureReason(EngineContext* ctx, const Url* url, ErrorNumber error);
// Character-set numbers of the settings ("ISO-8859-1" 0 ... "Big5" 8): the
// number of a name spelt exactly as the table has it, else 0; the name of a
// number (a static text; the 0's name for an unknown number).
int App_charsetNumber(const char16_t* name);
const char16_t* App_charsetName(int number);
// Text sizes "Small" 0, "Medium" 1, "Large" 2: as for the character sets.
int App_textSizeNumber(const char16_t* name);
const char16_t* App_textSizeName(int number);
