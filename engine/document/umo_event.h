// Engine events of the document representation that the document and engine
// core post: document notifications (type 1) on an event queue.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct EventQueue;
struct Umo_Document;

// Document notification codes posted here.
enum : std::uint32_t {
    Umo_Notify_loadStarted = 0,
    Umo_Notify_pagePut = 2,
    Umo_Notify_pagesRemoved = 3,
    Umo_Notify_documentDestroyed = 5,
    Umo_Notify_thumbnailsIdle = 22,
    Umo_Notify_renderHold = 28,
    Umo_Notify_renderRelease = 29,
    Umo_Notify_renderUnhold = 30,
    Umo_Notify_pageShown = 31,
    Umo_Notify_loadFinished = 32,
    Umo_Notify_layoutDone = 33,
    Umo_Notify_updatesDone = 34,
    Umo_Notify_updatesDoneStopped = 35,
    Umo_Notify_embeddedView = 38,
    Umo_Notify_imageDocument = 39,
    Umo_Notify_busyBegan = 40,
    Umo_Notify_busyEnded = 41,
    Umo_Notify_viewChanged = 42,
    Umo_Notify_relayoutTimer = 45,
    Umo_Notify_progress = 66,
    Umo_Notify_downloadLimit = 67,
    Umo_Notify_documentUrlKnown = 69,
    Umo_Notify_boxTooDeep = 70,
    Umo_Notify_rendererReport = 71,
    Umo_Notify_reflowOn = 43,
    Umo_Notify_reflowOff = 44,
};

// What a poster gives.
struct Umo_Notification {
    std::uint32_t code;
    Umo_Document* document;
    void* ignored;
    std::intptr_t value;
};

// The payload of a type-1 event: document is not referenced, documentRef
// holds a memory reference of the same document (or is null).
struct Umo_NotificationPayload {
    std::uint32_t code;
    Umo_Document* document;
    Umo_Document* documentRef;
    std::intptr_t value;
};

// Posts a document notification with a memory reference of its document;
// codes 2 and 3 coalesce with an equal pending one.
// 1 when out of memory (nothing posted, no reference kept).
[[nodiscard]] ErrorNumber Umo_postEvent(EventQueue* queue, const Umo_Notification* notification);
// The same without the reference (documentRef stays null).
[[nodiscard]] ErrorNumber Umo_postEventNoRef(EventQueue* queue, const Umo_Notification* notification);
