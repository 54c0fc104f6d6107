// The document view's chrome: the controls around the document view pane.
// While the document view's toolbar panel is out: a vertical zoom slider
// on a logarithmic scale with the Fit to page and Fit to width buttons
// under it, the Previous and Next document buttons with thumbnails of the
// neighbouring history entries, and the page navigator between them.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct DocumentViewPane;
struct PageNavigator;
struct Rect;
struct UiButton;
struct UiElement;
struct UiScrollBar;

// The zoom scale: zooms 1/16 (4096) to 10 (655360) spread over 1024 slider
// units, 100 % at 0, larger zooms upward (negative values).
struct ZoomScale {
    double step;  // change of log2 zoom per unit
    std::int32_t low, high;  // -559 and 465
};
void ZoomScale_make(ZoomScale* scale);
std::int32_t ZoomScale_zoomOf(const ZoomScale* scale, std::int32_t value);
std::int32_t ZoomScale_valueOf(const ZoomScale* scale, std::int32_t zoom);

struct DocumentViewChrome {
    DocumentViewPane* pane;  // the application's (borrowed)
    UiElement* sliderNode;
    UiScrollBar* slider;
    std::int32_t sliderDragging;
    std::int32_t sliderZoom;  // the zoom the slider last asked for
    ZoomScale scale;
    UiElement* barParent;
    std::int32_t barWidth, barHeight;
    UiButton* fitPageButton;
    UiButton* fitWidthButton;
    UiButton* nextButton;
    UiButton* previousButton;
    PageNavigator* navigator;
};

// The chrome over the application's document view pane. 1 when out of
// memory or without a pane (nothing made).
[[nodiscard]] ErrorNumber DocumentViewChrome_create(AppObject* app);
void DocumentViewChrome_destroy(AppObject* app);
// The panel controls in barParent (width x height) and the slider in
// sliderParent; what cannot be made is left out.
void DocumentViewChrome_layout(AppObject* app, UiElement* barParent, UiElement* sliderParent, std::int32_t width,
                               std::int32_t height);
// Releases the navigator, the slider and the fit buttons.
void DocumentViewChrome_closePanel(AppObject* app);
// Everything the chrome put in the panel, the document buttons too (the
// panel itself goes).
void DocumentViewChrome_destroyPanelControls(AppObject* app);
void DocumentViewChrome_refreshDocumentButtons(AppObject* app, std::uint32_t flags);
// The slider to the view's zoom unless it is being dragged.
void DocumentViewChrome_updateSlider(AppObject* app);
void DocumentViewChrome_sendKey(AppObject* app, std::uint32_t key);
void DocumentViewChrome_sendChar(AppObject* app, const void* character);
void DocumentViewChrome_fitWidth(AppObject* app);
void DocumentViewChrome_fitPage(AppObject* app);
void DocumentViewChrome_showRect(AppObject* app, const Rect* rect);
void DocumentViewChrome_onProgress(AppObject* app);
// The slider's change callback (arg: the application).
void DocumentViewChrome_onSlider(void* app, std::int32_t phase, std::int32_t value);
