// The push button.
#include "app/controls/ui_button.h"

#include <new>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/pen_input.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// The UiControl must stay the first member of UiButton: the cast relies on both having the same
// address.
UiButton* asButton(UiControl* control)
{
    return reinterpret_cast<UiButton*>(control);
}

void setShown(UiElement* element, bool shown)
{
    if (element != nullptr) {
        UiNode_setVisible(UiElement_node(element), shown ? 1 : 0);
        UiElement_markDirty(element);
    }
}

void releaseBubble(UiButton* b)
{
    if (b->bubble != nullptr)
        UiElement_release(&b->bubble);
}

void focusedLook(UiButton* b)
{
    b->control.flags |= UiControlFlag_focused;
    if (b->focusedImage != nullptr) {
        setShown(b->focusedImage, true);
        setShown(b->normalImage, false);
    }
}

// Undoes focusedLook and also takes the bubble away, so a button that loses the pen or the focus
// does not keep its tooltip.
void normalLook(UiButton* b)
{
    b->control.flags &= ~UiControlFlag_focused;
    setShown(b->normalImage, true);
    setShown(b->focusedImage, false);
    releaseBubble(b);
}

void dropImage(UiButton* b, UiElement** image)
{
    if (*image == nullptr)
        return;
    // Owned images are released. Borrowed ones are only taken out of the tree, because their owner
    // still holds them, and the button forgets the pointer.
    if (b->ownsImages != 0) {
        UiElement_release(image);
    } else {
        UiNode_unlink(UiElement_node(*image));
        *image = nullptr;
    }
}

// When controlDied calls this, the element pointer is already null, so nothing here may use it.
// The explicit destructor call pairs with the placement new in UiButton_create.
void buttonDestroy(UiControl* control)
{
    UiButton* b = asButton(control);
    dropImage(b, &b->normalImage);
    dropImage(b, &b->focusedImage);
    Heap_free(b->tooltipText);
    releaseBubble(b);
    b->~UiButton();
    Heap_free(b);
}

// markTime is the start of the hold: set at pen-down on the button and moved on by each call that
// finds the pen elsewhere or lifted. A button the pen slides onto thus counts from the last call
// outside it.
void buttonPen(UiControl* control, std::int32_t phase, std::int32_t, std::int32_t, std::int32_t inside,
               std::int32_t, std::int32_t notFirst)
{
    if (notFirst != 0)
        return;
    UiButton* b = asButton(control);
    const std::uint32_t now = App_now(control->application);
    // The hold must be exceeded: with holdTime 400 and the pen down at 1000, a move at 1400 does
    // nothing and one at 1401 sets the mark. The unsigned difference survives a clock wrap: mark
    // 0xFFFFFF38 and now 100 give 300.
    if (phase == PenPhase_move && inside != 0 && now - b->markTime > b->holdTime)
        UiControl_setPressed(control, 1);
    if (phase == PenPhase_down && inside != 0)
        b->markTime = now;
    if (phase == PenPhase_up)
        UiControl_setPressed(control, 0);
    if ((phase == PenPhase_down || phase == PenPhase_move) && inside != 0) {
        focusedLook(b);
        // The group's bit counts here too, so once one member has been held long enough, sliding
        // onto another shows that one's tooltip at once.
        if (UiControl_isPressed(control) != 0)
            UiButton_showTooltip(b);
    } else {
        normalLook(b);
        b->markTime = now;
    }
    if (inside == 0)
        return;
    if (b->onPress != nullptr) {
        const std::int32_t code = phase == PenPhase_down ? 0 : phase == PenPhase_move ? 1 : 2;
        b->onPress(control, b->pressArg, code, now - b->markTime);
    }
    // Both ends need the pen on the button, so a handler can get 0 without 1 when the pen slides
    // off, or 1 without 0 when it slides on within a group.
    if (b->onClick != nullptr && (phase == PenPhase_down || phase == PenPhase_up))
        b->onClick(control, b->clickArg, phase == PenPhase_up ? 1 : 0);
}

ErrorNumber buttonFocus(UiControl* control, std::int32_t on)
{
    UiButton* b = asButton(control);
    if (on != 0) {
        focusedLook(b);
        UiButton_showTooltip(b);
    } else {
        normalLook(b);
    }
    return Err_none;
}

// Runs after UiControl_setState has stored the new state. Whatever that state is, the button
// returns to its normal image without a bubble; the focused flag stays as it was.
ErrorNumber buttonStateChange(UiControl* control, std::int32_t state, std::int32_t)
{
    UiButton* b = asButton(control);
    AppObject* app = control->application;
    UiScene_notify(app != nullptr ? app->uiRoot : nullptr, control->element, state == 1 ? 1 : 0);
    releaseBubble(b);
    setShown(b->normalImage, true);
    setShown(b->focusedImage, false);
    return Err_none;
}

void buttonKey(UiControl* control, std::uint32_t keyFlags)
{
    UiButton* b = asButton(control);
    // One key event stands for press and release, so the handler gets 0 and then 1. The callback
    // is read again for the second call, so the first must leave the button alive.
    if ((keyFlags & KeyFlag_pressed) != 0 && (keyFlags & KeyFlag_action) != 0 && b->onClick != nullptr) {
        b->onClick(control, b->clickArg, 0);
        b->onClick(control, b->clickArg, 1);
    }
}

void attachImages(UiButton* b)
{
    if (b->normalImage != nullptr)
        UiElement_appendTo(b->normalImage, b->control.element);
    if (b->focusedImage != nullptr)
        UiElement_appendTo(b->focusedImage, b->control.element);
    setShown(b->focusedImage, false);
    setShown(b->normalImage, true);
}

// The state as it is, applied again to new images.
void applyState(UiButton* b)
{
    const std::int32_t state = b->control.state;
    // UiControl_setState returns early when the state is unchanged; -1 makes the stored value
    // differ, so the state slot runs and the visibility is set again.
    b->control.state = -1;
    (void)UiControl_setState(&b->control, state, state);
}

}  // namespace

UiButton* UiButton_create(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y, const char16_t* tooltip,
                          UiShape* shape, UiElement* normal, UiElement* focused, std::int32_t ownsImages)
{
    // One element passed for both looks is kept once, so it is neither attached nor released
    // twice.
    if (focused == normal)
        focused = nullptr;
    auto giveUp = [&]() -> UiButton* {
        if (ownsImages != 0) {
            UiElement_release(&normal);
            UiElement_release(&focused);
        }
        return nullptr;
    };
    void* block = Heap_calloc(1, sizeof(UiButton));
    char16_t* text = tooltip != nullptr ? UStr_dup(tooltip) : nullptr;
    // Either allocation may have failed alone, so both are freed. UiControl_init has not taken the
    // shape yet, so it is freed here too.
    if (block == nullptr || (tooltip != nullptr && text == nullptr)) {
        Heap_free(block);
        Heap_free(text);
        UiShape_free(shape);
        return giveUp();
    }
    auto* b = new (block) UiButton();
    // From this call on the shape is left to UiControl_init, so this branch does not free it. A
    // failed init does not run buttonDestroy, which is why the text and the block are freed by
    // hand.
    if (UiControl_init(app, &b->control, buttonDestroy, parent, shape, x, y) != Err_none) {
        Heap_free(text);
        b->~UiButton();
        Heap_free(b);
        return giveUp();
    }
    b->normalImage = normal;
    b->focusedImage = focused;
    b->ownsImages = ownsImages;
    b->tooltipText = text;
    // Ten points: 10 * 65536 = 0xA0000 in 16.16.
    b->tooltipSize = 0xA0000;
    b->tooltipBackground = UiButtonTooltip_background;
    b->tooltipBorder = UiButtonTooltip_border;
    b->tooltipColour = UiButtonTooltip_colour;
    b->holdTime = 400;
    b->markTime = App_now(app);
    // The slots can be set only now, because UiControl_init clears the whole control header.
    b->control.stateChange = buttonStateChange;
    b->control.focus = buttonFocus;
    b->control.pen = buttonPen;
    b->control.key = buttonKey;
    attachImages(b);
    return b;
}

ErrorNumber UiButton_createFromSlot(AppObject* app, UiButton** button, UiElement* parent, std::int32_t x,
                                    std::int32_t y, std::int32_t slot, const char16_t* tooltip)
{
    if (button == nullptr || app == nullptr)
        return Err_appNull;
    *button = nullptr;
    UiElement* normal = nullptr;
    UiElement* focused = nullptr;
    ErrorNumber err = Skin_createSlotElement(app->skin, &normal, slot, 0, nullptr);
    if (err == Err_none)
        err = Skin_createSlotElement(app->skin, &focused, slot, UiImageFlag_lightened, nullptr);
    if (err != Err_none) {
        UiElement_release(&normal);
        UiElement_release(&focused);
        return err;
    }
    // With ownsImages 1, UiButton_create releases both images when it fails, so nothing is left to
    // release here.
    UiButton* b = UiButton_create(app, parent, x, y, tooltip, nullptr, normal, focused, 1);
    if (b == nullptr)
        return Err_outOfMemory;
    std::int32_t w = 0, h = 0;
    Skin_slotSize(app->skin, slot, &w, &h);
    b->control.width = w;
    b->control.height = h;
    *button = b;
    return Err_none;
}

UiButton* UiButton_createWithShape(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y,
                                   std::int32_t width, std::int32_t height, const char16_t* tooltip,
                                   UiElement* normal, UiElement* focused, std::int32_t ownsImages)
{
    UiShape* shape = UiShape_createRect(0, 0, width, height);
    if (shape == nullptr) {
        if (ownsImages != 0) {
            UiElement_release(&normal);
            if (focused != normal)
                UiElement_release(&focused);
        }
        return nullptr;
    }
    UiButton* b = UiButton_create(app, parent, x, y, tooltip, shape, normal, focused, ownsImages);
    if (b != nullptr) {
        b->control.width = width;
        b->control.height = height;
    }
    return b;
}

ErrorNumber UiButton_setSlot(UiButton* button, std::int32_t slot)
{
    if (button == nullptr)
        return Err_appNull;
    SkinImageSet* skin = button->control.application->skin;
    UiElement* normal = nullptr;
    UiElement* focused = nullptr;
    // Both new images are made before the old ones are touched, so an error leaves the button as
    // it was.
    ErrorNumber err = Skin_createSlotElement(skin, &normal, slot, 0, nullptr);
    if (err == Err_none)
        err = Skin_createSlotElement(skin, &focused, slot, UiImageFlag_lightened, nullptr);
    if (err != Err_none) {
        UiElement_release(&normal);
        UiElement_release(&focused);
        return err;
    }
    // dropImage reads ownsImages, so the old images must go before the flag is set to 1 for the
    // new ones.
    dropImage(button, &button->normalImage);
    dropImage(button, &button->focusedImage);
    button->normalImage = normal;
    button->focusedImage = focused;
    button->ownsImages = 1;
    attachImages(button);
    applyState(button);
    return Err_none;
}

void UiButton_configure(UiButton* button, UiButtonConfig* config)
{
    if (config == nullptr)
        return;
    // The caller hands over the text in the config, so it is freed even when there is no button to
    // take it.
    if (button == nullptr) {
        if ((config->mask & UiButtonConfig_tooltip) != 0) {
            Heap_free(config->tooltipText);
            config->tooltipText = nullptr;
        }
        return;
    }
    UiControl* c = &button->control;
    if ((config->mask & UiButtonConfig_position) != 0) {
        // The swap leaves the old position in config. The element is moved directly, so the
        // control's move slot is not asked.
        std::swap(c->x, config->x);
        std::swap(c->y, config->y);
        UiElement_setPosition(c->element, c->x, c->y);
    }
    if ((config->mask & UiButtonConfig_images) != 0) {
        // The old images are unlinked and handed back through config, and released only if the
        // button owns its images. ownsImages does not change, so an owning button takes over the
        // new images as well.
        UiElement* oldNormal = button->normalImage;
        UiElement* oldFocused = button->focusedImage;
        if (oldNormal != nullptr)
            UiNode_unlink(UiElement_node(oldNormal));
        if (oldFocused != nullptr)
            UiNode_unlink(UiElement_node(oldFocused));
        button->normalImage = config->normalImage;
        button->focusedImage = config->focusedImage != config->normalImage ? config->focusedImage : nullptr;
        attachImages(button);
        applyState(button);
        config->normalImage = oldNormal;
        config->focusedImage = oldFocused;
        if (button->ownsImages != 0) {
            UiElement_release(&config->normalImage);
            UiElement_release(&config->focusedImage);
        }
    }
    if ((config->mask & UiButtonConfig_tooltip) != 0) {
        // The text is taken over, not copied as in UiButton_create, so it must come from the heap
        // that Heap_free serves.
        std::swap(button->tooltipText, config->tooltipText);
        Heap_free(config->tooltipText);
        config->tooltipText = nullptr;
    }
    if ((config->mask & UiButtonConfig_placement) != 0)
        std::swap(button->placement, config->placement);
    if ((config->mask & UiButtonConfig_colours) != 0) {
        // The new colours are worked out first, because the config fields they come from are
        // overwritten with the old ones below.
        const std::uint32_t background = config->useDefaultColours != 0 ? UiButtonTooltip_background
                                                                        : config->tooltipBackground;
        const std::uint32_t border = config->useDefaultColours != 0 ? UiButtonTooltip_border : config->tooltipBorder;
        const std::uint32_t colour = config->useDefaultColours != 0 ? UiButtonTooltip_colour : config->tooltipColour;
        config->tooltipBackground = button->tooltipBackground;
        config->tooltipBorder = button->tooltipBorder;
        config->tooltipColour = button->tooltipColour;
        button->tooltipBackground = background;
        button->tooltipBorder = border;
        button->tooltipColour = colour;
    }
}

void UiButton_setOnClick(UiButton* button, UiButtonClickFn callback, void* arg)
{
    if (button != nullptr) {
        button->onClick = callback;
        button->clickArg = arg;
    }
}

void UiButton_setOnPress(UiButton* button, UiButtonPressFn callback, void* arg)
{
    if (button != nullptr) {
        button->onPress = callback;
        button->pressArg = arg;
    }
}

void UiButton_showTooltip(UiButton* button)
{
    // buttonPen calls this on each move over the button while the mark is set; the bubble test
    // makes the repeats do nothing instead of stacking bubbles.
    if (button == nullptr || button->tooltipText == nullptr || button->normalImage == nullptr ||
        button->bubble != nullptr || button->control.state == UiControlState_hidden)
        return;
    AppObject* app = button->control.application;
    UiTextStyle style{};
    AppScreen_defaultTextStyle(&style, app);
    style.size = button->tooltipSize;
    style.colour = button->tooltipColour;
    UiElement* pane = app->tooltipPane != nullptr ? app->tooltipPane : app->elements[0];
    button->bubble = UiText_createWrappedBubble(&app->screenWidth, app->skin, pane, button->tooltipBackground,
                                                button->tooltipBorder, button->tooltipText, &style);
    if (button->bubble == nullptr)
        return;
    GfxRect bubbleBox{};
    UiElement_bounds(button->bubble, &bubbleBox);
    const std::int32_t bw = bubbleBox.x1 - bubbleBox.x0, bh = bubbleBox.y1 - bubbleBox.y0;
    std::int32_t ax = 0, ay = 0;
    UiElement_absolutePosition(button->control.element, &ax, &ay);
    GfxRect b{};
    UiControl_bounds(&button->control, &b);
    const std::int32_t w = b.x1 - b.x0, h = b.y1 - b.y0;
    // Centred on the button, then kept on the screen. With ax 10, w 40 and bw 100, x is 10 - 30 =
    // -20 and becomes 0. A bubble moved down from above the top edge may cover the button.
    std::int32_t x = ax + (w - bw) / 2;
    std::int32_t y = button->placement == 0 ? ay - bh : ay + h;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    // The right and bottom edges are tested last, so they win. On a screen 240 wide, a bubble of
    // width 100 at x 200 moves to 140.
    if (x + bw > app->screenWidth)
        x = app->screenWidth - bw;
    if (y + bh > app->screenHeight)
        y = app->screenHeight - bh;
    UiElement_setPosition(button->bubble, x, y);
    UiElement_setShapeHit(button->bubble, 1);
}

void UiButton_hideTooltip(UiButton* button)
{
    if (button != nullptr)
        releaseBubble(button);
}

UiButton* UiButton_ofControl(UiControl* control)
{
    // The pen slot serves as the mark of the kind, so a button whose pen slot is replaced is no
    // longer recognised here.
    return control != nullptr && control->pen == buttonPen ? asButton(control) : nullptr;
}
