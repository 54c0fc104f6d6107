// Display manager internals shared by its files: view-holder records of a
// page chain and their transforms, the render settings of a display and the
// page renderer shape.
#pragma once

#include "engine/dispman/dispman.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/render/render_item.h"

// The view-holder node payload of a kind-3 page record whose node is alive
// and shows a document, else null.
Umo_SubDocumentNode* DispmanHolder_payload(Umo_Page* record);
// The transform of the document shown through a kind-3 record: the payload's
// matrix and offsets, the record's own transform block, the record's
// top-left corner, then the transform of the page that holds the record.
void DispmanHolder_transform(Umo_Page* record, const Umo_SubDocumentNode* holder, const GfxTransform* pageTransform,
                             GfxTransform* out);
// The last view-holder record of a page chain, or null.
Umo_Page* DispmanHolder_last(Umo_Page* page);

// Zeroed settings with the display's quality, cost-limit and cost words.
void Dispman_settingsOf(const DispmanDisplay* display, RenderSettings* settings);

// A page renderer: draws the device rectangle of page into surface.
using DispmanRenderer = ErrorNumber (*)(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page, const Rect* rect,
                                        View* view, GfxSurface* surface, const Rect* origin,
                                        const GfxTransform* transform, const RenderSettings* settings,
                                        DispmanAreaFn callback, void* data, std::uint32_t* report);

bool Dispman_rectEmpty(const Rect& r);

// Dispman_docTransform and Dispman_screenRectToDoc for callers that hold the
// display's render lock (the display lock comes before it, so they do not
// take it).
[[nodiscard]] ErrorNumber Dispman_docTransformUnlocked(DispmanDisplay* display, Umo_Document* document,
                                                       GfxTransform* transform, std::uint32_t* resolution);
[[nodiscard]] ErrorNumber Dispman_screenRectToDocUnlocked(DispmanDisplay* display, Umo_Document* document,
                                                          const Rect* device, Rect* rect);

// The thread function of "DispMan_displayUpdater"; 46 when asked to stop.
ErrorNumber DispMan_displayUpdater(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Movement handlers and thumbnails (dispman_movement.cpp, dispman_thumbs.cpp)

// Renders target now for request (null: as the full pass does) through the
// host page of display; the updater's own target walk.
[[nodiscard]] ErrorNumber Dispman_renderTargetNow(EngineContext* ctx, const DispmanRequest* request,
                                                  Umo_Page* hostPage, DispmanDisplay* display,
                                                  const DispmanTarget& target);
// Runs the pan, zoom, scroll or show-page handler of a class 2-5 request
// on the display updater, which holds the display's render lock and a read
// lock of its host page. Releases the request's document references.
void Dispman_doMovement(EngineContext* ctx, DispmanRequest* request, Umo_Page* hostPage, DispmanDisplay* display);
// The thread function of "DispMan_tnUpdater"; 46 when asked to stop.
ErrorNumber DispMan_tnUpdater(EngineContext* ctx);
