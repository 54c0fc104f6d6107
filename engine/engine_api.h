// The engine's entry points for the application: documents, loads, engine
// event listeners and documents embedded as full-size views.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "runtime/event.h"

struct Url;
struct Umo_Document;
struct Umo_Node;

// A new document with its root (one reference for the caller); both null on
// failure (1 out of memory, or a lock, queue or listener error).
[[nodiscard]] ErrorNumber Engine_createDocument(EngineContext* ctx, Umo_Document** document, Umo_Node** root);
// Drops the caller's open count; null accepted.
void Engine_closeDocument(Umo_Document* document);
// Loads url into document below node (Umo_load); takes url and loadData. A
// null url only disposes loadData.
void Engine_loadDocument(EngineContext* ctx, Umo_Document* document, Umo_Node* node, Url* url,
                         Disposable* loadData);
// What an application does with a navigation request aimed at a frame: url
// (a copy) loads into the document the frame element shows, with a copy of
// the request's extra as load options. *loaded gets that document (not
// referenced) when the request named a frame that shows one, null for
// top-level and other requests, which are left to the caller. A target that
// has closed or died is not an error.
[[nodiscard]] ErrorNumber Engine_loadFrameRequest(EngineContext* ctx, const struct Umo_NavigationRequest* request,
                                                  Umo_Document** loaded);
// Listeners of the engine's main queue.
[[nodiscard]] ErrorNumber Engine_addEventListener(EngineContext* ctx, std::uint32_t type, EventListenerFn function,
                                                  void* data);
ErrorNumber Engine_removeEventListener(EngineContext* ctx, std::uint32_t type, EventListenerFn function, void* data);

// Shows child as a full-size view inside host: a group (tag 0) appended to
// parent holding a sub-document node (*viewNode, referenced) for child. 0, or
// 1 with a load result of kind 7 posted for child.
int Engine_createDocumentView(EngineContext* ctx, Umo_Document* host, Umo_Node* parent, Umo_Node** viewNode,
                              Umo_Document* child, std::int32_t page, std::int32_t subIndex, std::int32_t zoom,
                              std::int32_t x, std::int32_t y);
// Gives group the full-size view style: a rule for the id selector part 2
// (display 173, width and height 100 %) in document's first style sheet, and
// style id 2 on the group. 8 when the document has no style sheet; the
// rule's, the sheet's and the style id's errors (1 out of memory) pass up.
[[nodiscard]] ErrorNumber Engine_styleViewHolder(Umo_Document* document, Umo_Node* group);
// Offsets of a sub-document node's view; both 0 for any other node.
void Engine_getViewOffset(EngineContext* ctx, Umo_Document* document, Umo_Node* node, std::int32_t* x,
                          std::int32_t* y);
// 16.16 zoom of a sub-document node's view; 0x10000 for any other node.
std::int32_t Engine_getViewZoom(EngineContext* ctx, Umo_Document* document, Umo_Node* node);
// View requests for a sub-document node; for any other node they return the
// node's type and queue nothing.
[[nodiscard]] ErrorNumber Engine_requestViewScroll(EngineContext* ctx, Umo_Document* document, Umo_Node* node,
                                                   std::int32_t x, std::int32_t y, std::uint32_t kind);
[[nodiscard]] ErrorNumber Engine_requestViewZoom(EngineContext* ctx, Umo_Document* document, Umo_Node* node,
                                                 std::int32_t zoom, std::uint32_t kind, std::int32_t x,
                                                 std::int32_t y);
[[nodiscard]] ErrorNumber Engine_requestViewPan(EngineContext* ctx, Umo_Document* document, Umo_Node* node,
                                                std::int32_t dx, std::int32_t dy, std::uint32_t mode);
// No thumbnails of files: 0, image untouched.
ErrorNumber Umo_getFileThumbnail(const char16_t* path, void** image);
