// The message box: the application's modal dialog for messages and
// questions with OK, Yes, No and Cancel buttons. It is laid out with the
// application's own elements (a framed box with the text and a row of
// buttons) and answered through the host's prompt (host code 7).
#pragma once

#include <cstdint>

#include "app/app_host.h"
#include "platform/error.h"

struct AppObject;
struct UiElement;
struct UiButton;

enum : std::int32_t {
    MessageBoxKind_ok = 0,
    MessageBoxKind_okCancel = 1,
    MessageBoxKind_yesNo = 2,
    MessageBoxKind_yesNoCancel = 3,
};

enum : std::int32_t {
    MessageBoxResult_none = 0,
    MessageBoxResult_ok = 1,
    MessageBoxResult_cancel = 2,
    MessageBoxResult_yes = 3,
    MessageBoxResult_no = 4,
};

// Button indexes of MessageBox_setCallback.
enum : std::int32_t {
    MessageBoxButton_ok = 0,
    MessageBoxButton_yes = 1,
    MessageBoxButton_no = 2,
    MessageBoxButton_cancel = 3,
};

using MessageBoxFn = void (*)(void* data);

struct MessageBoxButtonEntry {
    UiButton* control;
    MessageBoxFn callback;
    void* data;
    std::int32_t result;
};

struct MessageBox {
    AppObject* app;
    UiElement* box;
    std::int32_t result;
    void* data;
    std::int32_t kind;
    char16_t* text;
    const char16_t* title;
    HostPromptRequest prompt;
    MessageBoxButtonEntry buttons[4];
    std::int32_t width, height;  // the body's
    std::int32_t dragging, dragX, dragY;
};

// A hidden box of kind under parent: centred on the screen, else at (x, y).
// Null when anything cannot be made (nothing left).
MessageBox* MessageBox_create(AppObject* app, UiElement* parent, std::int32_t kind, void* data, const char16_t* text,
                              std::int32_t centred, std::int32_t x, std::int32_t y);
void MessageBox_setCallback(MessageBox* box, std::int32_t index, MessageBoxFn function, void* data);
// Asks the host (code 7) and runs the answered button's callback.
void MessageBox_run(AppObject* app, MessageBox* box);
// Mode 0 runs the box; any other mode hides it.
void MessageBox_show(AppObject* app, MessageBox* box, std::int32_t mode);
std::int32_t MessageBox_takeResult(AppObject* app, MessageBox* box);
void MessageBox_destroy(AppObject* app, MessageBox* box);
// The text wrapped for a screen narrower than it: the words of its second
// half moved to a second line (a new text), or null when it has no space.
char16_t* MessageBox_wrapText(const char16_t* text);
