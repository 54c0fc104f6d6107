// Whether a continuous view's screen is final while its document still
// loads. Text that arrives later is laid out after the content already
// there: a line of its own, or the end of the last line. Every line of a
// view is therefore final once a later line starts at or below the view's
// bottom edge, and a viewer (or the layout pass that decides how soon to
// run again) can show the view at once instead of waiting for the whole
// load.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Umo_Document;
struct Umo_Page;

// Whether the content of a continuous-view page, from the top of its view,
// shows a line (a text item) whose top lies at least height (16.16 inches)
// below the view's top; content that reaches twice that far without such a
// line (pictures, empty blocks) fills the view as well. Lays the chunks it
// reaches out. A page without a scroller is filled. The caller holds the
// document's read lock and either owns the page or holds its page-list entry.
[[nodiscard]] ErrorNumber ContinuousPage_fillsView(Umo_Page* page, std::int32_t height, bool* filled);
// The same for the document's continuous-view page (page 0 with size word
// 3), taking its page-list entry and the document's read lock; *filled
// false when the document has no such page.
[[nodiscard]] ErrorNumber ContinuousPage_documentFillsView(Umo_Document* document, std::int32_t height,
                                                           bool* filled);
// The height (16.16 inches) to take for a view of the given width that no
// display has shown yet: as tall for its width as the tallest view the
// engine has registered (a page is shown in one of them, either way up),
// and at least as tall as it is wide.
std::int32_t ContinuousPage_guessViewHeight(EngineContext* ctx, std::int32_t width);
