// The HTML load driver and tree builder: reads bytes in windows, picks the
// character set (byte-order mark, protocol, detector, one meta restart),
// decodes to UTF-16, tokenizes and builds the document tree under a
// "nimbosection" root section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// Where the bytes come from. read lends a window of at most maximum bytes
// (an empty window, and only an empty one, ends the input); consume gives
// back the bytes used before the next read. charset, optional, names the
// character set the protocol declared (null when none); the text stays
// valid until the next call.
struct HtmlSource {
    ErrorNumber (*read)(void* data, std::size_t maximum, const std::uint8_t** window, std::size_t* length);
    ErrorNumber (*consume)(void* data, std::size_t count);
    const char16_t* (*charset)(void* data);
    void* data;
};

// Text that document.write hands to the parser: (engine, text, length, data).
using HtmlWriteCallback = ErrorNumber (*)(EngineContext* ctx, const char16_t* text, std::size_t length, void* data);

// The least of the script host the parser needs. The script modules fill
// one in once they exist; until then no host is installed and scripts do
// not run (noscript content shows).
struct HtmlScriptHost {
    ErrorNumber (*attachDocument)(EngineContext* ctx, int kind, Umo_Document* document);
    // Runs script text in the document; 1 and 46 end the load, others are noticed.
    ErrorNumber (*runScript)(EngineContext* ctx, const char16_t* text, std::size_t length, Umo_Document* document);
    ErrorNumber (*setWriteCallback)(EngineContext* ctx, Umo_Document* document, HtmlWriteCallback callback,
                                    void* data);
    void (*clearWriteCallback)(EngineContext* ctx, Umo_Document* document);
    // Runs the text of a script file, whose errors name source (the file's
    // address); null: runScript.
    ErrorNumber (*runScriptFrom)(EngineContext* ctx, const char16_t* text, std::size_t length,
                                 Umo_Document* document, const char16_t* source);
};

struct HtmlLoadSettings {
    int defaultCharset;              // character-set id to start with (0 Latin-1)
    int autoDetect;                  // the detector may choose when the protocol names none
    int scriptsEnabled;              // scripts run when a host is installed too
    int imagesDisabled;              // image elements load nothing ("EnableImages" 0)
    int animationsDisabled;          // images show their first frame only ("EnableAnimations" 0)
    const HtmlScriptHost* scriptHost;  // null: no script host
    std::size_t maxUnits;            // most UTF-16 units the input buffer holds; 0 for the default
    // The navigator's compatibility mode ("NavCompatMode"), whose browser
    // version conditional comments test; 3 (the default mode) shows none.
    std::uint32_t compatMode = 3;
    // The body box of the load options: when set, the root section takes
    // these margins (negative: its own) and the width and height (0: its
    // own), all 16.16 inches; a viewer gives the width of its view.
    int bodyBox;
    std::int32_t horizontalMargin;
    std::int32_t verticalMargin;
    std::int32_t width;
    std::int32_t height;
    // "DefaultCharacterSet" named a set that is not known: the document load
    // posts a load result of kind Umo_LoadResult_unknownDefaultCharset.
    int unknownDefaultCharset;
    // A fragment parse: content goes into the target group itself (no root
    // section, no body box, no frames loaded), as markup a script sets.
    int fragment;
};

// The load options a document's load carries (HtmlLoadOptions): after the
// record's dispose and clone slots, words 0 to 3 of a Disposable hold the
// horizontal margin, vertical margin, width and height. Reads them into the
// body box of settings; null options leave it unset.
struct Disposable;
void HtmlLoadSettings_readOptions(const Disposable* options, HtmlLoadSettings* settings);

// The settings of the "Core" section: "DefaultCharacterSet" (unknown or
// missing names give Latin-1), "EnableAutoDetect", "EnableJS". Never fails.
void HtmlLoadSettings_read(EngineContext* ctx, HtmlLoadSettings* settings);

// Parses the whole source into document under target (a root section is
// appended as its last child). The tree built so far stays on failure.
// Errors: 1 out of memory, 46 when the thread was asked to stop, 13058 when
// the converter produced an odd number of bytes, Err_htmlMarkupTooLong, and
// those of the source and of the document.
[[nodiscard]] ErrorNumber HtmlParser_run(EngineContext* ctx, const HtmlLoadSettings* settings, HtmlSource* source,
                                         Umo_Document* document, Umo_Node* target);

// A source over bytes in memory that lends windows of at most window bytes
// (0 for 4096), for tools and tests; charset may be null.
struct HtmlMemorySource {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t position;
    std::size_t window;
    const char16_t* charset;
};
HtmlSource HtmlMemorySource_make(HtmlMemorySource* memory);

