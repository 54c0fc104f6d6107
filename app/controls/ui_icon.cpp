// The icon control.
#include "app/controls/ui_icon.h"

#include <new>

#include "app/app.h"
#include "app/pen_input.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/heap.h"

namespace {

// The cast holds only while the control header is the first member of UiIcon, so that both share
// one address. New icon fields must go behind it.
UiIcon* asIcon(UiControl* control)
{
    return reinterpret_cast<UiIcon*>(control);
}

// Both sizes come out as 0 when the element has died or carries no image, so callers need no check
// of their own. A frame made in that case measures 4 by 4.
void pictureSize(const UiIcon* icon, std::int32_t* w, std::int32_t* h)
{
    *w = *h = 0;
    if (icon->image == nullptr)
        return;
    if (const UiImage* image = UiImageElement_image(icon->image); image != nullptr) {
        *w = image->width;
        *h = image->height;
    }
}

// Destroy hook on the picture's element. Clearing the pointer keeps the tick, the size query and
// iconDestroy away from an element that was destroyed elsewhere.
void imageDied(void* arg)
{
    static_cast<UiIcon*>(arg)->image = nullptr;
}

ErrorNumber makeFrame(UiIcon* icon)
{
    UiElement_release(&icon->frame);
    std::int32_t w = 0, h = 0;
    pictureSize(icon, &w, &h);
    SkinImageSet* skin = icon->control.application->skin;
    // A 32 by 32 picture gets a 36 by 36 box, which at (-2, -2) reaches from -2 to 34.
    icon->frame = Skin_createTranslucentElement(skin, icon->control.element, w + 4, h + 4, 0x323232, 64);
    if (icon->frame == nullptr)
        return Err_outOfMemory;
    Skin_drawBox(skin, icon->frame, 0, 0, w + 4, h + 4, 0, 0, 255);
    UiNode_bringToFront(UiElement_node(icon->frame));
    UiElement_setPosition(icon->frame, -2, -2);
    return Err_none;
}

// Changes only the state and the flag. The frame element stays until the next tick sees the idle
// state and releases it.
void toIdle(UiIcon* icon)
{
    icon->state = UiIcon_idle;
    icon->control.flags &= ~UiControlFlag_focused;
}

// A move onto an idle icon arms it, a move off returns an armed or selected one to idle without a
// callback, and a lift on it toggles the selection and reports 1 or 0. No frame is built here: the
// tick derives it from the state.
void iconPen(UiControl* control, std::int32_t phase, std::int32_t, std::int32_t, std::int32_t inside, std::int32_t,
             std::int32_t notFirst)
{
    if (notFirst != 0)
        return;
    UiIcon* icon = asIcon(control);
    if (phase == PenPhase_move) {
        if (inside != 0 && icon->state == UiIcon_idle) {
            icon->state = UiIcon_armed;
            UiControl_bringToFront(control);
        } else if (inside == 0 && icon->state != UiIcon_idle) {
            toIdle(icon);
        }
    } else if (phase == PenPhase_up && inside != 0) {
        // Only the selected state is tested, so a lift also selects an icon that is still idle
        // because no move came first. In both branches the callback runs while the state is still,
        // or already, selected.
        if (icon->state == UiIcon_selected) {
            if (icon->onToggle != nullptr)
                icon->onToggle(control, icon->toggleArg, 0);
            toIdle(icon);
        } else {
            control->flags |= UiControlFlag_focused;
            icon->state = UiIcon_selected;
            if (icon->onToggle != nullptr)
                icon->onToggle(control, icon->toggleArg, 1);
        }
    }
    UiElement_markDirty(control->element);
}

void iconKey(UiControl* control, std::uint32_t keyFlags)
{
    UiIcon* icon = asIcon(control);
    // Both key bits must be set. The callback gets 0, and the icon's own state is left as it is.
    if ((keyFlags & KeyFlag_pressed) != 0 && (keyFlags & KeyFlag_action) != 0 && icon->onToggle != nullptr)
        icon->onToggle(control, icon->toggleArg, 0);
}

ErrorNumber iconFocus(UiControl* control, std::int32_t on)
{
    UiIcon* icon = asIcon(control);
    if (on == 0) {
        icon->state = UiIcon_idle;
        return Err_none;
    }
    // The state must be set before the tick is run by hand, which puts the frame on at once. Its
    // failure can be ignored because the state stays selected and the next tick tries again.
    icon->state = UiIcon_selected;
    UiControl_bringToFront(control);
    (void)UiIcon_tick(icon, 0, 0);
    return Err_none;
}

// Runs as the control's destructor, also for an icon whose creation stopped after UiControl_init;
// its image is then still null.
void iconDestroy(UiControl* control)
{
    UiIcon* icon = asIcon(control);
    if (icon->image != nullptr) {
        // The hook carries a pointer to the icon, which is freed below. Left in place, it would
        // write into freed memory when a borrowed picture dies later.
        UiElement_removeDestroyHook(icon->image, imageDied);
        if (icon->ownsImage != 0) {
            UiElement_release(&icon->image);
        } else {
            // A borrowed picture is taken out of the icon's element so that it does not go down
            // with it.
            UiNode_unlink(UiElement_node(icon->image));
            icon->image = nullptr;
        }
    }
    UiElement_release(&icon->shadow);
    UiElement_release(&icon->frame);
    // The icon was built by placement new in Heap_calloc memory, so the destructor call and the
    // free are separate steps.
    icon->~UiIcon();
    Heap_free(icon);
}

}  // namespace

UiIcon* UiIcon_create(AppObject* app, UiElement* parent, UiElement* image, std::int32_t ownsImage, std::int32_t x,
                      std::int32_t y)
{
    if (image == nullptr)
        return nullptr;
    // Every failure past the null check ends here: an owned picture is released once, a borrowed
    // one is left to the caller.
    auto giveUp = [&]() -> UiIcon* {
        if (ownsImage != 0)
            UiElement_release(&image);
        return nullptr;
    };
    if (UiImage* picture = UiImageElement_image(image); picture != nullptr)
        UiImage_setScale(picture, 0x10000, 0x10000);
    void* block = Heap_calloc(1, sizeof(UiIcon));
    if (block == nullptr)
        return giveUp();
    auto* icon = new (block) UiIcon();
    if (UiControl_init(app, &icon->control, iconDestroy, parent, nullptr, x, y) != Err_none) {
        Heap_free(icon);
        return giveUp();
    }
    UiControl* c = &icon->control;
    // The hook comes before icon->image is set. If it fails, iconDestroy finds a null image and
    // leaves the picture to giveUp; with the field already set, an owned picture would be released
    // twice.
    if (UiElement_addDestroyHook(image, imageDied, icon) != Err_none) {
        UiControl_release(&c);
        return giveUp();
    }
    icon->image = image;
    icon->ownsImage = ownsImage;
    UiElement_appendTo(image, c->element);
    UiNode_setVisible(UiElement_node(image), 1);
    UiElement_setPosition(image, 0, 0);
    c->pen = iconPen;
    c->focus = iconFocus;
    c->key = iconKey;
    UiElement_setTick(c->element, UiIcon_tick, icon);
    pictureSize(icon, &c->width, &c->height);
    return icon;
}

void UiIcon_setOnToggle(UiIcon* icon, UiIconToggleFn callback, void* arg)
{
    if (icon != nullptr) {
        icon->onToggle = callback;
        icon->toggleArg = arg;
    }
}

void UiIcon_getOnToggle(const UiIcon* icon, UiIconToggleFn* callback, void** arg)
{
    if (callback != nullptr)
        *callback = icon != nullptr ? icon->onToggle : nullptr;
    if (arg != nullptr)
        *arg = icon != nullptr ? icon->toggleArg : nullptr;
}

ErrorNumber UiIcon_setShadow(UiIcon* icon, std::int32_t offset)
{
    if (icon == nullptr)
        return Err_appNull;
    // The old shadow goes first, so a failed call leaves the icon without one.
    UiElement_release(&icon->shadow);
    std::int32_t w = 0, h = 0;
    pictureSize(icon, &w, &h);
    icon->shadow =
        Skin_createTranslucentElement(icon->control.application->skin, icon->control.element, w, h, 0, 64);
    if (icon->shadow == nullptr)
        return Err_outOfMemory;
    UiNode_sendToBack(UiElement_node(icon->shadow));
    icon->shadowOffset = offset;
    UiElement_setPosition(icon->shadow, offset, offset);
    return Err_none;
}

std::int32_t UiIcon_tick(void* arg, std::uint32_t, std::uint32_t)
{
    auto* icon = static_cast<UiIcon*>(arg);
    // A frame that could not be made leaves the pointer null, so the next tick tries again.
    if (icon->state == UiIcon_selected && icon->frame == nullptr && makeFrame(icon) != Err_none)
        return 0;
    if (icon->state == UiIcon_idle && icon->frame != nullptr)
        UiElement_release(&icon->frame);
    if (icon->image != nullptr) {
        // Position and scale are restored on each tick, so a change made to the picture elsewhere
        // lasts only until the next one.
        UiElement_setPosition(icon->image, 0, 0);
        if (UiImage* picture = UiImageElement_image(icon->image); picture != nullptr)
            UiImage_setScale(picture, 0x10000, 0x10000);
    }
    if (icon->shadow != nullptr)
        UiElement_setPosition(icon->shadow, icon->shadowOffset, icon->shadowOffset);
    return 0;
}
