// Pieces several nimbo verbs share: error reports in words, checked number
// arguments, the one UTF-8/UTF-16 conversion of the tool, reading a
// URL-or-path argument (or standard input), writing dump lines and starting
// the whole engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "tools/nimbo/error_text.h"
#include "tools/nimbo/font_start.h"
#include "tools/nimbo/image_end.h"

struct DispmanDisplay;
struct EngineContext;
struct EngineEvent;
struct Rect;
struct Stream;
struct UiLoop;
struct Url;
struct VfsHandle;
struct Umo_Document;
struct Umo_Node;
struct View;

// ---- Errors and bad arguments ----

// Writes "nimbo VERB: WHAT: ERROR-IN-WORDS" to standard error and returns 1,
// the exit status of a failure. what names the path, URL or step that failed.
int NimboError_report(const char* verb, const char* what, ErrorNumber error);

// Writes "nimbo VERB: MESSAGE" and the verb's usage to standard error and
// returns 2, the exit status of a bad argument. printf-style.
[[gnu::format(printf, 2, 3)]] int NimboArg_bad(const char* verb, const char* format, ...);

// Prints the usage line of a verb of the dispatch table to out.
void Nimbo_printUsage(const char* verb, std::FILE* out);

// Parses text as a whole number (decimal, or hex after 0x) from min to max.
// False, after "nimbo VERB: NAME 'TEXT' is not a whole number from MIN to MAX"
// on standard error, when it is not one.
[[nodiscard]] bool NimboArg_integer(const char* verb, const char* name, const char* text, long long min,
                                    long long max, long long* value);

// ---- Text ----

// UTF-16 of a UTF-8 text (malformed bytes become U+FFFD); null gives "".
std::u16string NimboText_toUtf16(const char* text);
std::u16string NimboText_toUtf16(const char* text, std::size_t length);
// UTF-8 of a UTF-16 text (lone surrogates become U+FFFD); null gives "".
std::string NimboText_toUtf8(const char16_t* text);
std::string NimboText_toUtf8(const char16_t* text, std::size_t units);
// Appends units of UTF-16 to out as UTF-8 (a lone surrogate as U+FFFD).
void NimboText_appendUtf8(const char16_t* text, std::size_t units, std::string* out);

// ---- Inputs ----

// True when text names a file of this system: it starts with '/' or '.', or
// has no scheme before its first '/'.
bool NimboArg_isPlainPath(const char* text);

// The URL of a verb's URL-or-path argument; the caller owns *out (null on
// failure). 1 when memory fails, or the path conversion's error.
[[nodiscard]] ErrorNumber NimboArg_toUrl(const char* arg, Url** out);

// Opens a verb's input: "-" is standard input, anything else a URL or path
// read through the stream layer (ctx has Pal_init and Vfs_init done). The
// caller closes *out with Stream_close. The stream layer's error, 1 when
// memory fails.
[[nodiscard]] ErrorNumber NimboInput_open(EngineContext* ctx, const char* arg, Stream** out);

// Reports a failed open of a verb's input: for a plain path the file
// system's own finding (no such file, permission denied, a folder) precedes
// the error in words. Returns 1.
int NimboInput_reportOpen(const char* verb, const char* arg, ErrorNumber error);

// Reports a failed load of a verb's input: an input that could not be
// opened (missing, a folder, outside its root, an unknown scheme or host)
// as NimboInput_reportOpen does, any other failure as "loading ARG: error
// ...". Returns 1.
int NimboInput_reportLoad(const char* verb, const char* arg, ErrorNumber error);

// Reads the whole of a verb's input (a path, a URL or "-") into *bytes,
// through the stream layer of ctx (NimboStreams_start). 0, or 1 after
// "nimbo VERB: cannot open ARG: ..." or "reading ARG" on standard error; a
// folder fails with "it is a folder", an HTTP answer of status 400 or more
// with its status.
int NimboInput_readAll(EngineContext* ctx, const char* verb, const char* arg, std::string* bytes);
// As NimboInput_readAll, handing each window of the input to take as it is
// read instead of keeping the whole.
using NimboWindowFn = void (*)(void* data, const std::uint8_t* bytes, std::size_t count);
int NimboInput_readWindows(EngineContext* ctx, const char* verb, const char* arg, NimboWindowFn take, void* data);

// Opens a verb's input (a path, a URL or "-") as a stream with the open
// flags given, through the stream layer of ctx; standard input is read whole
// into *piped first, which must outlive the stream. 0, or 1 after the report
// NimboInput_reportOpen (or NimboInput_readAll for "-") writes.
int NimboInput_open(EngineContext* ctx, const char* verb, const char* arg, std::uint32_t flags, std::string* piped,
                    VfsHandle** out);

// Reports a failed write of an output file: "nimbo VERB: cannot write PATH:
// FINDING: error ...", the finding the file system gives for the path (no
// such folder, permission denied, it is a folder, a read-only file system),
// when there is one. Returns 1.
int NimboOutput_reportWrite(const char* verb, const char* path, ErrorNumber error);

// The stream layer a verb without an engine reads its inputs through: the
// platform, the settings, the about, file and memory schemes and http and
// https with cookies, as the browser reads them. ctx is a fresh context;
// NimboStreams_stop undoes what start did, also after a failed start.
[[nodiscard]] ErrorNumber NimboStreams_start(EngineContext* ctx);
// Only the platform, the settings and the about, file and memory schemes:
// enough for local paths and standard input, without the network's start
// (sockets, the navigator's settings, the cookie files). Stopped by
// NimboStreams_stop as well.
[[nodiscard]] ErrorNumber NimboStreams_startFiles(EngineContext* ctx);
void NimboStreams_stop(EngineContext* ctx);

// Writes one dump line to standard output with a line end.
void NimboArg_writeLine(void* data, const char* line, std::size_t length);

// ---- Engine ----

// Creates a context and a UI loop on this thread and starts the engine with
// the image decoders built so far, then has the font engine scan the system
// font folders once, as the application does at start (so that Thai and CJK
// text finds its faces in every verb that draws text). On failure prints "nimbo VERB: ..." to standard error,
// frees what it made and returns the error (*ctx and *loop null).
[[nodiscard]] ErrorNumber NimboEngine_start(const char* verb, EngineContext** ctx, UiLoop** loop);

// Stops the engine NimboEngine_start started and frees the context and loop.
void NimboEngine_stop(EngineContext* ctx, UiLoop* loop);

// Opens target (URL or path), lets the importer registry choose the importer
// and loads into document under root. The open's, choice's or load's error.
[[nodiscard]] ErrorNumber NimboDocument_loadInto(EngineContext* ctx, const char* target, Umo_Document* document,
                                                 Umo_Node* root);

// Puts a host page that shows the view holder when the host's layout made
// none: one white content record the size of the screen and one view-holder
// record over it. 0, 1 when memory fails, or the page list's error.
[[nodiscard]] ErrorNumber NimboDocument_ensureHostPage(Umo_Document* host, Umo_Node* holder, std::int32_t width,
                                                       std::int32_t height);

// A page of a document shown at full size in a display over a PNG view: the
// view, the display, the display's host document and the view holder in it.
struct NimboShownPage {
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Node* holder = nullptr;
};

// Makes a width x height view at dpi writing to out, a display over it, and a
// view holder in the display's host showing page (page, subIndex) of
// document, whose rectangle is pageRect, with its top-left corner at the
// view's; the host's screen takes the view's size. On failure *step names
// what failed ("making the view", "making the display", "showing the
// document") and what was made stays in shown for NimboShownPage_free.
[[nodiscard]] ErrorNumber NimboShownPage_create(EngineContext* ctx, Umo_Document* document, std::int32_t page,
                                                std::int32_t subIndex, const Rect& pageRect, std::int32_t width,
                                                std::int32_t height, std::uint32_t dpi, const char* out,
                                                NimboShownPage* shown, const char** step);
// Draws the whole display, waits for the drawing to end and answers the
// view's last write error.
[[nodiscard]] ErrorNumber NimboShownPage_draw(EngineContext* ctx, NimboShownPage* shown);
// Releases the holder, the display and the view.
void NimboShownPage_free(EngineContext* ctx, NimboShownPage* shown);
