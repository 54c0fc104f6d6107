// The identity page: while the application starts, a worker draws straight
// into the current display a black page with the product name, the version
// line, two lines of text and the two logos; pointer input waits until it
// is done. Also the About text of the preferences sheet and its plain-text
// form.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct FontInstance;
struct GfxSurface;
struct Task;
struct View;

// Resource strings of the page and of the About text.
enum : std::uint32_t {
    IdentString_tagLine = 315,
    IdentString_copyright = 326,
    AboutString_head = 270,
    AboutString_issue = 271,
    AboutString_engine = 272,
    AboutString_tail = 273,
};

struct IdentPageJob {
    PalSyncObject doneEvent;     // signalled when the task has ended
    bool doneMade;
    std::atomic<std::uint32_t> done;
    char16_t* texts[2];          // resource strings 315 and 326 (null when not loaded)
    Task* task;
};

// The product's three texts: version, issue (the build) and the engine's
// name and version shown after resource 272. Static texts.
struct ProductTexts {
    const char16_t* version;
    const char16_t* issue;
    const char16_t* engine;
};
ProductTexts App_productTexts();

// Makes the job on app->identPage and submits "Ident_run" (priority 2) to
// the engine's workers. On failure nothing is left and the error comes back
// (1 when nothing else is known).
[[nodiscard]] ErrorNumber Ident_start(AppObject* app);
// The task: draws the page into the current display and sets done. The
// argument is the application.
void Ident_run(void* argument);
// Cancels a running page, waits for it and frees the job; null accepted.
void Ident_stop(AppObject* app);
// The page is gone or done: pointer input may be taken.
bool Ident_isDone(const AppObject* app);
// The URL text (new, the caller frees it) of the identity logo (which 0) or
// the custom logo (which 1) in the "Img" folder; 16 for another which, 1
// out of memory.
[[nodiscard]] ErrorNumber Ident_logoUrl(AppObject* app, char16_t** url, int which);
// Draws text centred across the display with its baseline at yPercent of
// the display's height from the bottom edge, in white, at the largest size
// height / n (n from start up) that fits the display's width.
[[nodiscard]] ErrorNumber Ident_drawText(const char16_t* text, FontInstance* font, GfxSurface* surface,
                                         std::int32_t start, std::int32_t yPercent, View* display);
// Resources 270, the version, 271, the issue, 272, the engine text, 273
// joined: HTML with asHtml, else its plain text. A new text, or null when
// a part is missing or memory runs out.
char16_t* App_buildAboutText(int asHtml, AppObject* app);
// Text outside tags as written; "<p>" and "<br>" become CR LF, "<hr>"
// CR LF CR LF, other tags nothing; a "<" without ">" and the rest are
// copied. A new text, or null.
char16_t* App_htmlToText(const char16_t* html);
// Begin, end and flush of the current display's update.
void App_flushDisplay(AppObject* app);
