// The thumbnail window of a document: the page positions whose thumbnails
// are kept, centred on the page chosen, with the display manager told which
// thumbnails to make and which to drop.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_Document;

// Centres the window of n positions (the view state's thumbnail maximum; 0:
// every page) on centre: first = max(centre - n / 2, 0), last = first + n -
// 1, moved back to end at the last page when it passes it. Positions of the
// old window outside the new one go to the thumbnail hook with mode 1
// (drop), then new positions with mode 0 (make); the first error stops.
[[nodiscard]] ErrorNumber Umo_Document_setPageWindow(Umo_Document* document, std::int32_t centre);
// Reports page (page number, sub-index) to the thumbnail hook with mode 0
// when it lies inside the window, or there is no window; nothing otherwise.
// The page list's error for an unknown page.
[[nodiscard]] ErrorNumber Umo_Document_requestThumbnail(Umo_Document* document, std::int32_t page,
                                                        std::int32_t subIndex);
