// Shell utilities: the pen tracker, paths as URLs, the help page, scaling,
// ticks, colours, texts and the names of character sets and text sizes.
#include "app/app_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/app_host.h"
#include "graphics/bitmap.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/lang.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/ustr.h"

// ---- Pen tracker ----

PenTracker* PenTracker_create()
{
    // The zeroed block is itself the empty tracker: no samples, write slot 0 and no gathered time,
    // so no separate initialisation follows.
    return static_cast<PenTracker*>(Heap_calloc(1, sizeof(PenTracker)));
}

void PenTracker_free(PenTracker* tracker)
{
    Heap_free(tracker);
}

namespace {

// position is the slot the next sample will take, so the newest sample lies one behind it. Adding
// the ring size before the modulo keeps the index from going negative when position is 0. The
// result means something only while count is above 0.
int newestIndex(const PenTracker* t)
{
    return (t->position + PenTracker_samples - 1) % PenTracker_samples;
}

// time holds the interval since the sample before, not a clock reading. Once the ring is full,
// count stays at its limit and each new sample overwrites the oldest.
void storeSample(PenTracker* t, std::int32_t x, std::int32_t y, std::uint32_t time)
{
    t->x[t->position] = x;
    t->y[t->position] = y;
    t->time[t->position] = time;
    t->position = (t->position + 1) % PenTracker_samples;
    if (t->count < PenTracker_samples)
        ++t->count;
}

}  // namespace

// Only a change of position takes a ring slot; reports from an unmoved pen just add to gathered,
// so resting cannot push the movement out of the ring. After two reports of 10 at the same point,
// a move reported with 5 is stored with an interval of 25.
ErrorNumber PenTracker_addSample(PenTracker* tracker, std::int32_t x, std::int32_t y, std::uint32_t elapsed)
{
    if (tracker == nullptr)
        return Err_appNull;
    if (tracker->count > 0) {
        int newest = newestIndex(tracker);
        if (tracker->x[newest] == x && tracker->y[newest] == y) {
            tracker->gathered += elapsed;
            return Err_none;
        }
    }
    storeSample(tracker, x, y, tracker->gathered + elapsed);
    // The gathered time has just gone into the stored interval; keeping it would count it again in
    // the next one.
    tracker->gathered = 0;
    return Err_none;
}

// Walks the ring from the newest sample backwards over at most 100 units of time and divides the
// distance covered by the time used. The direction comes out as a unit vector and the speed as
// distance per unit of time; any of the out-pointers may be null.
ErrorNumber PenTracker_velocity(PenTracker* tracker, double* directionX, double* directionY, double* speed)
{
    // The results are zeroed before anything can return, so a null tracker, too few samples or no
    // elapsed time all leave a pen at rest.
    if (directionX != nullptr)
        *directionX = 0;
    if (directionY != nullptr)
        *directionY = 0;
    if (speed != nullptr)
        *speed = 0;
    if (tracker == nullptr)
        return Err_appNull;
    // Time spent resting at the newest point counts as a sample of its own
    // (the gathered time is kept for the next stored sample).
    if (tracker->gathered != 0 && tracker->count > 0) {
        int newest = newestIndex(tracker);
        // The added sample repeats the newest position, so it brings time but no distance and
        // pulls the average speed down: a pen that stopped before lifting reads as slow.
        storeSample(tracker, tracker->x[newest], tracker->y[newest], tracker->gathered);
    }
    if (tracker->count < 2)
        return Err_none;
    double sumX = 0, sumY = 0;
    std::int64_t total = 0;
    std::int64_t budget = 100;
    int index = newestIndex(tracker);
    // An interval needs the sample before it, so count samples give count - 1 intervals, and the
    // oldest sample serves only as a starting point.
    for (int seen = 1; seen < tracker->count && budget >= 1; ++seen) {
        int before = (index + PenTracker_samples - 1) % PenTracker_samples;
        std::int64_t t = tracker->time[index];
        // An interval of zero length is passed over, since the weighting below divides by t.
        if (t > 0) {
            // The interval that crosses the end of the budget counts in part. With intervals of
            // 30, 50 and 40, newest first, the weights are 30, 50 and 20, so the third gives half
            // its distance. The scaling is in whole numbers: a dx of 7 at 20/40 adds 3.
            std::int64_t w = budget < t ? budget : t;
            std::int64_t dx = static_cast<std::int64_t>(tracker->x[index]) - tracker->x[before];
            std::int64_t dy = static_cast<std::int64_t>(tracker->y[index]) - tracker->y[before];
            sumX += static_cast<double>(dx * w / t);
            sumY += static_cast<double>(dy * w / t);
            budget -= w;
            total += w;
        }
        index = before;
    }
    if (total == 0)
        return Err_none;
    double vx = sumX / static_cast<double>(total);
    double vy = sumY / static_cast<double>(total);
    double s = std::sqrt(vx * vx + vy * vy);
    // The threshold is the machine epsilon of double; below it the vector is not normalised, which
    // avoids dividing by zero. A velocity of (3, 4) gives speed 5 and direction (0.6, 0.8).
    if (s > 2.220446049250313e-16) {
        vx /= s;
        vy /= s;
    }
    if (directionX != nullptr)
        *directionX = vx;
    if (directionY != nullptr)
        *directionY = vy;
    if (speed != nullptr)
        *speed = s;
    return Err_none;
}

// ---- Paths and URLs ----

namespace {

bool startsWithNoCase(const char16_t* text, const char* prefix)
{
    return UStr_compareNarrowNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

// Whether text begins with a URL scheme and "://" ("foo://bar"): an address
// of another scheme, kept as it is so that its load can say the scheme is
// not supported, rather than read as a file name.
bool startsWithScheme(const char16_t* text)
{
    // n ends on the first character that cannot belong to a scheme, where the colon must stand.
    // Requiring two characters keeps a drive letter such as "c:" from passing as a scheme. The
    // tests after it run left to right and stop at the terminator, so nothing past the end of the
    // text is read.
    std::size_t n = 0;
    for (; text[n] != 0; ++n) {
        const char16_t c = text[n];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!(letter || (n > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))))
            break;
    }
    return n >= 2 && text[n] == u':' && text[n + 1] == u'/' && text[n + 2] == u'/';
}

// Appends text to out with backslashes as slashes and "%", "#" and "?"
// escaped; with escape false only the slashes change.
void appendPath(std::u16string& out, const char16_t* text, bool escape)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    for (; *text != 0; ++text) {
        char16_t c = *text == u'\\' ? u'/' : *text;
        // Left bare, these three would be read as an escape, a fragment or a query instead of part
        // of a file name. All are below 0x80, so two hex digits suffice: "#" (0x23) becomes "%23".
        if (escape && (c == u'%' || c == u'#' || c == u'?')) {
            out += u'%';
            out += static_cast<char16_t>(k_hex[c >> 4]);
            out += static_cast<char16_t>(k_hex[c & 15]);
        } else {
            out += c;
        }
    }
}

// Moves a finished text into a heap block that the caller frees with Heap_free; null when the
// allocation fails.
char16_t* heapCopy(const std::u16string& text)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

}  // namespace

// Returns a new text that the caller frees, or null for a null path or when memory runs out. Text
// that is already an address only has its backslashes turned; escaping it would spoil its own "?",
// "#" and "%". Anything else is appended, escaped, to the prefix that rootKind selects.
char16_t* App_localPathToUrl(const char16_t* path, int rootKind)
{
    if (path == nullptr)
        return nullptr;
    std::u16string out;
    if (startsWithNoCase(path, "http:") || startsWithNoCase(path, "https:") || startsWithNoCase(path, "file:") ||
        startsWithScheme(path)) {
        appendPath(out, path, false);
        return heapCopy(out);
    }
    switch (rootKind) {
    case App_rootFileSystem: out = u"file://root/"; break;
    case App_rootResource: out = u"file://resource/"; break;
    case App_rootHome: {
        // A path under the home folder is written against it; any other
        // path against the real file system.
        const char* home = Pal_getenv("NIMBO_FSROOT");
        out = u"file://home/";
        if (home != nullptr && *home != 0) {
            char16_t* wideHome = PalFile_nameToUtf16(home, std::strlen(home));
            if (wideHome == nullptr)
                return nullptr;
            std::size_t n = UStr_len(wideHome);
            if (std::char_traits<char16_t>::compare(path, wideHome, n) == 0 && UStr_len(path) >= n)
                path += n;
            else
                out = u"file://root/";
            Heap_free(wideHome);
        }
        break;
    }
    default: out = u"file://localhost/"; break;
    }
    // The prefixes end in a slash, so one leading separator is dropped to avoid doubling it.
    if (*path == u'/' || *path == u'\\')
        ++path;
    appendPath(out, path, true);
    return heapCopy(out);
}

char16_t* App_storeBasePath(const char16_t* setting)
{
    if (setting == nullptr)
        return nullptr;
    if (*setting == u'/' || *setting == u'\\')
        ++setting;
    return UStr_dup(setting);
}

ErrorNumber App_isSecureUrl(EngineContext* ctx, const Url* url, int* secure)
{
    if (secure == nullptr)
        return Err_appNull;
    *secure = 0;
    if (url == nullptr)
        return Err_appNull;
    // The check works on a clone, so the caller's const url stays untouched whatever the check
    // does with its argument.
    Url* copy = Url_clone(url);
    if (copy == nullptr)
        return Err_outOfMemory;
    *secure = Vfs_isSecureNetworkUrl(ctx, copy) != 0 ? 1 : 0;
    Url_destroy(copy);
    return Err_none;
}

// Reads the help page's path from the configuration and puts the language in place of each "^";
// with "0409", "help/^/app.html" becomes "help/0409/app.html". The caller frees the result. A text
// without "^" is handed back as read, and the host is then not asked for a language.
char16_t* App_helpPageText(AppObject* app, EngineContext* ctx, PalConfig* config, int which, int useDefaultLanguage)
{
    char16_t* text = PalConfig_getString(ctx, config, nullptr, which == 1 ? u"htmlhelp" : u"help",
                                         u"nimbo_dir/help/app.html");
    if (text == nullptr || UStr_findChar(text, u'^') == nullptr)
        return text;
    char16_t* language = nullptr;
    if (useDefaultLanguage != 0) {
        language = UStr_dup(u"0409");
    } else {
        // The host may put a text into the record. It is freed below like the function's own
        // copies, so it must be a heap text given over for good. If it stays null, the platform's
        // locale name is used.
        HostLanguageRecord record{nullptr, u"0409"};
        if (app != nullptr && app->hostCallback != nullptr)
            app->hostCallback(HostCode_helpLanguage, &record);
        language = record.text != nullptr ? record.text : UStr_dupNarrow(Pal_localeName());
    }
    if (language == nullptr) {
        Heap_free(text);
        return nullptr;
    }
    std::u16string out;
    for (const char16_t* c = text; *c != 0; ++c) {
        if (*c == u'^')
            out += language;
        else
            out += *c;
    }
    Heap_free(language);
    Heap_free(text);
    return heapCopy(out);
}

Url* App_helpPageUrl(AppObject* app, EngineContext* ctx, PalConfig* config, int which, int useDefaultLanguage)
{
    // Kind 2 has no help page, so null here does not mean a failure.
    if (which == 2)
        return nullptr;
    char16_t* text = App_helpPageText(app, ctx, config, which, useDefaultLanguage);
    char16_t* urlText = App_localPathToUrl(text, App_rootResource);
    Heap_free(text);
    if (urlText == nullptr)
        return nullptr;
    Url* url = Url_create(urlText);
    Heap_free(urlText);
    return url;
}

ErrorNumber App_saveBitmap(EngineContext* ctx, const char16_t* urlText, const GfxBitmap* bitmap, int format)
{
    if (urlText == nullptr || bitmap == nullptr)
        return Err_appNull;
    // 3 is the one format accepted; it is written as BMP.
    if (format != 3)
        return Err_appBadArgument;
    Url* url = Url_create(urlText);
    if (url == nullptr)
        return Err_outOfMemory;
    char16_t* path = nullptr;
    ErrorNumber err = Vfs_localPath(ctx, url, &path);
    Url_destroy(url);
    // From here each step runs only if the one before succeeded, and the first error is kept, so
    // both texts are released at a single place on success and failure alike.
    char* bytes = err == Err_none ? PalFile_nameToUtf8(path) : nullptr;
    if (err == Err_none && bytes == nullptr)
        err = Err_outOfMemory;
    if (err == Err_none)
        err = GfxBitmap_writeBmp(ctx, bitmap, bytes);
    Heap_free(bytes);
    Heap_free(path);
    return err;
}

// ---- Screen and time ----

void App_scaleToScreen(const AppObject* app, std::int32_t* x, std::int32_t* y)
{
    if (app == nullptr)
        return;
    // Coordinates are given on a grid of 1024 units across the screen in each direction. On a
    // screen 800 wide, 512 becomes 400. The product is formed in 64 bits because it can exceed 32.
    if (x != nullptr)
        *x = static_cast<std::int32_t>(static_cast<std::int64_t>(*x) * app->screenWidth / 1024);
    if (y != nullptr)
        *y = static_cast<std::int32_t>(static_cast<std::int64_t>(*y) * app->screenHeight / 1024);
}

void App_scaleToScreenMean(const AppObject* app, std::int32_t* v)
{
    if (app == nullptr || v == nullptr)
        return;
    // For lengths belonging to neither axis, the mean of both sides is the scale: on 800 by 600 it
    // is 700, so 512 becomes 350.
    std::int64_t mean = (static_cast<std::int64_t>(app->screenWidth) + app->screenHeight) / 2;
    *v = static_cast<std::int32_t>(static_cast<std::int64_t>(*v) * mean / 1024);
}

std::uint32_t App_tickDifference(std::uint32_t earlier, std::uint32_t later)
{
    // Unsigned subtraction stays right when the counter wraps once between the readings: from
    // 0xFFFFFFF0 to 0x10 gives 32.
    return later - earlier;
}

std::uint16_t App_colourTo565(std::uint32_t colour)
{
    // Red sits in the lowest byte of the input but in the top bits of the result, so 0x0000FF
    // becomes 0xF800 and 0xFF0000 becomes 0x001F. The low bits of each channel are dropped without
    // rounding.
    std::uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// ---- Texts ----

std::size_t UStr_countChar(const char16_t* text, char16_t c)
{
    std::size_t count = 0;
    for (; text != nullptr && *text != 0; ++text)
        count += *text == c ? 1 : 0;
    return count;
}

// Parts with a null text are skipped, and no parts at all give an empty text, not null. The caller
// frees the result.
char16_t* App_concatTexts(std::size_t count, const AppTextPart* parts)
{
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].text == nullptr)
            continue;
        if (parts[i].utf16) {
            out += static_cast<const char16_t*>(parts[i].text);
        } else {
            // Narrow parts are widened byte by byte, which suits ASCII and Latin-1 but not
            // multi-byte UTF-8. Reading them as unsigned keeps 0xE9 at U+00E9 instead of
            // sign-extending it.
            for (const auto* c = static_cast<const unsigned char*>(parts[i].text); *c != 0; ++c)
                out += static_cast<char16_t>(*c);
        }
    }
    return heapCopy(out);
}

namespace {

// A name's index is its number, the one held in AppSettings::defaultCharset, so reordering or
// inserting entries would change the meaning of existing numbers.
constexpr const char16_t* k_charsets[] = {u"ISO-8859-1", u"UTF-8", u"UTF-7", u"Shift_JIS", u"EUC-JP",
                                          u"ISO-2022-JP", u"WINDOWS-949", u"GBK", u"Big5"};
// The order must match AppSettings::textSize: 0 Small, 1 Medium, 2 Large.
constexpr const char16_t* k_textSizes[] = {u"Small", u"Medium", u"Large"};

// A null or unknown name gives 0, which callers cannot tell from a match on the first entry.
template <std::size_t N>
int numberOf(const char16_t* const (&names)[N], const char16_t* name)
{
    for (std::size_t i = 0; name != nullptr && i < N; ++i)
        if (UStr_compare(name, names[i]) == 0)
            return static_cast<int>(i);
    return 0;
}

}  // namespace

int App_charsetNumber(const char16_t* name)
{
    return numberOf(k_charsets, name);
}

// A number out of range gets the first name, so the result is never null. It points into the
// static table and must not be freed.
const char16_t* App_charsetName(int number)
{
    return number >= 0 && number < static_cast<int>(std::size(k_charsets)) ? k_charsets[number] : k_charsets[0];
}

int App_textSizeNumber(const char16_t* name)
{
    return numberOf(k_textSizes, name);
}

const char16_t* App_textSizeName(int number)
{
    return number >= 0 && number < static_cast<int>(std::size(k_textSizes)) ? k_textSizes[number] : k_textSizes[0];
}

// Replaces %1 with the error number, %2 with its module and %3 with its meaning; any other "%"
// stays as written. Inserted texts are not searched again, so a "%" inside them is harmless. The
// caller frees the result.
char16_t* App_fillErrorText(const char16_t* text, ErrorNumber error)
{
    if (text == nullptr)
        return nullptr;
    char number[16];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(error));
    char block[32];
    const char* module = Error_module(error);
    if (module == nullptr) {
        // An error without a module name is shown by its block of 256 numbers: 773 gives "block
        // 3".
        std::snprintf(block, sizeof block, "block %u", static_cast<unsigned>(error / 256));
        module = block;
    }
    const char* meaning = nullptr;
    if (!Error_describe(error, nullptr, &meaning))
        meaning = "not a known error number";
    const char* fill[3] = {number, module, meaning};
    std::u16string out;
    for (const char16_t* c = text; *c != 0; ++c) {
        if (c[0] == u'%' && c[1] >= u'1' && c[1] <= u'3') {
            for (const char* f = fill[c[1] - u'1']; *f != 0; ++f)
                out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*f)));
            ++c;
        } else {
            out.push_back(*c);
        }
    }
    return UStr_dup(out.c_str());
}

// Tries the most specific explanation first: the state of a local file, then an unserved scheme,
// then the general description of the error. Null means there is nothing to tell; otherwise the
// caller frees the text.
char16_t* App_loadFailureReason(EngineContext* ctx, const Url* url, ErrorNumber error)
{
    if (error == Err_none)
        return nullptr;
    // A local file that could not be opened: what the file system says of it.
    if (url != nullptr && Url_getScheme(url) == UrlScheme_file &&
        (error == Err_vfsCannotOpen || error == Err_fileRead)) {
        char16_t* path = nullptr;
        if (Vfs_localPath(ctx, url, &path) == Err_none && path != nullptr) {
            std::uint32_t attributes = 0;
            const ErrorNumber found = PalFile_attributes(path, &attributes);
            Heap_free(path);
            if (found == Err_notFound)
                return UStr_dup(u"No such file or folder");
            // A folder also reports its attributes without error, so this bit has to be tested
            // before the general answer for a file that exists.
            if (found == Err_none && (attributes & 2) != 0)
                return UStr_dup(u"It is a folder");
            if (found == Err_none)
                return UStr_dup(u"The file cannot be read");
        }
        Heap_free(path);
    }
    // A scheme no part of the browser serves.
    if (url != nullptr && (error == Err_vfsNoScheme || error == Err_vfsCannotServe) &&
        Url_getScheme(url) != UrlScheme_file && Url_getScheme(url) != UrlScheme_http &&
        Url_getScheme(url) != UrlScheme_https) {
        char16_t* scheme = nullptr;
        if (Url_getPart(url, UrlPart_scheme, &scheme) != 0 && scheme != nullptr && scheme[0] != 0) {
            // The scheme's text carries no colon, so the last part adds it: "foo" gives The scheme
            // "foo:" is not supported. The parts are copied, so scheme can be freed straight
            // after.
            AppTextPart parts[] = {{false, "The scheme \""}, {true, scheme}, {false, ":\" is not supported"}};
            char16_t* text = App_concatTexts(3, parts);
            Heap_free(scheme);
            return text;
        }
        Heap_free(scheme);
        return UStr_dup(u"The address has no scheme the browser supports");
    }
    const char* meaning = nullptr;
    if (!Error_describe(error, nullptr, &meaning) || meaning == nullptr || meaning[0] == 0)
        return nullptr;
    char16_t* text = UStr_dupNarrow(meaning);
    // Descriptions may begin in lower case, but here the text stands alone as a sentence. Only
    // ASCII letters are raised.
    if (text != nullptr && text[0] >= u'a' && text[0] <= u'z')
        text[0] = static_cast<char16_t>(text[0] - u'a' + u'A');
    return text;
}
