// In-place style updates: a change of one element's background-color, color
// or visibility patched into the laid-out items of its document.
#pragma once

struct Umo_Document;
struct Umo_ManagerRequest;

// 1 when the request (a node style change, kind 3) was applied to the items
// in place and their rectangles were asked to be drawn again; 0 when a
// whole pass is needed: another kind or property, a dead node, a sheet
// changed since the last pass, a gradient or image background, a background
// that becomes transparent or an element without a box to take one, or when
// memory runs out.
int LayoutUpdate_inPlace(Umo_Document* document, const Umo_ManagerRequest* request);
