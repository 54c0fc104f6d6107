// The message box.
#include "app/message_box.h"

#include <algorithm>
#include <new>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/controls/ui_button.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Builds a modal message box out of skin elements and turns an answer into a result code and a
// callback. MessageBox_create measures the text, wraps it if the screen is too narrow, draws the
// frame, adds the buttons and leaves the box hidden. MessageBox_run puts the same title and text
// to the host and maps its reply to a button entry, while onButton handles a click on a laid-out
// button; both end in answer. The result stays in the box until MessageBox_takeResult reads and
// clears it.
constexpr std::int32_t k_buttonSlot = 67;
constexpr std::int32_t k_pressedSlot = 68;
constexpr std::int32_t k_textSize = 0x70000;
// Indexed by MessageBoxKind_*, so MessageBox_create must refuse other kinds before build runs. The
// counts have to agree with the row that build puts together, since the width is reserved from
// them.
constexpr std::int32_t k_buttonCounts[4] = {1, 2, 2, 3};

struct ButtonLook {
    std::int32_t index;  // MessageBoxButton_*
    const char16_t* text;
    std::int32_t result;
};
constexpr ButtonLook k_ok = {MessageBoxButton_ok, u"OK", MessageBoxResult_ok};
constexpr ButtonLook k_yes = {MessageBoxButton_yes, u"Yes", MessageBoxResult_yes};
constexpr ButtonLook k_no = {MessageBoxButton_no, u"No", MessageBoxResult_no};
constexpr ButtonLook k_cancel = {MessageBoxButton_cancel, u"Cancel", MessageBoxResult_cancel};

// Stores the result before the callback runs, so the callback can already take it. Neither answer
// nor its callers touch the box after the callback returns.
void answer(MessageBox* box, std::int32_t index)
{
    MessageBoxButtonEntry& b = box->buttons[index];
    box->result = b.result;
    if (b.callback != nullptr)
        b.callback(b.data);
}

void onButton(UiControl* control, void* arg, std::int32_t released)
{
    auto* box = static_cast<MessageBox*>(arg);
    if (released == 0)
        return;
    for (std::int32_t i = 0; i < 4; ++i)
        if (box->buttons[i].control != nullptr && &box->buttons[i].control->control == control) {
            answer(box, i);
            return;
        }
}

void textSize(AppObject* app, const UiTextStyle* style, const char16_t* text, std::int32_t* w, std::int32_t* h)
{
    UiText_size(app->screen->resolution, style, text, -1, w, h, nullptr, nullptr);
}

void edge(SkinImageSet* skin, UiElement* e, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
          std::uint32_t colour)
{
    Skin_drawBox(skin, e, x, y, w, h, 1, colour, 255);
}

// Light top and left, dark bottom and right (raised); inverted: sunken.
void bevel(SkinImageSet* skin, UiElement* e, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
           bool sunken)
{
    const std::uint32_t light = sunken ? 0x404040 : 0xFFFFFF, dark = sunken ? 0xFFFFFF : 0x404040;
    edge(skin, e, x, y, w, 1, light);
    edge(skin, e, x, y, 1, h, light);
    edge(skin, e, x, y + h - 1, w, 1, dark);
    edge(skin, e, x + w - 1, y, 1, h, dark);
}

ErrorNumber addButton(AppObject* app, MessageBox* box, UiElement* body, const ButtonLook& look, std::int32_t x,
                      std::int32_t y, const UiTextStyle* style)
{
    UiElement* normal = Skin_createLabelledSlotElement(app->skin, k_buttonSlot, nullptr, 0, look.text, style);
    std::int32_t pw = 0;
    // When the pressed slot has no width, the normal slot serves for both states, so the button
    // still gets two elements.
    Skin_slotSize(app->skin, k_pressedSlot, &pw, nullptr);
    UiElement* pressed =
        Skin_createLabelledSlotElement(app->skin, pw > 0 ? k_pressedSlot : k_buttonSlot, nullptr, 1, look.text, style);
    std::int32_t w = 0, h = 0;
    Skin_slotSize(app->skin, k_buttonSlot, &w, &h);
    if (normal == nullptr || pressed == nullptr) {
        UiElement_release(&normal);
        UiElement_release(&pressed);
        return Err_outOfMemory;
    }
    UiButton* b = UiButton_createWithShape(app, body, x, y, w, h, nullptr, normal, pressed, 1);
    if (b == nullptr)
        return Err_outOfMemory;
    // The entry keeps a bare pointer for onButton to compare; MessageBox_destroy does not release
    // the buttons one by one.
    UiControl_dropNodeRef(&b->control);
    UiButton_setOnClick(b, onButton, box);
    box->buttons[look.index].control = b;
    box->buttons[look.index].result = look.result;
    return Err_none;
}

ErrorNumber build(AppObject* app, MessageBox* box, UiElement* parent, std::int32_t centred, std::int32_t x,
                  std::int32_t y)
{
    UiTextStyle style{};
    AppScreen_defaultTextStyle(&style, app);
    style.size = k_textSize;
    std::int32_t bw = 0, bh = 0;
    Skin_slotSize(app->skin, k_buttonSlot, &bw, &bh);
    const std::int32_t n = k_buttonCounts[box->kind];
    // The body is as wide as the text plus 64 pixels or as the button row, whichever is more,
    // rounded up to a multiple of 4. With two buttons of 80 pixels the row needs 168; a text of
    // 105 gives 169, which becomes 172.
    auto measure = [&](const char16_t* text, std::int32_t* w, std::int32_t* h) {
        std::int32_t tw = 0, th = 0;
        textSize(app, &style, text, &tw, &th);
        *w = (std::max(tw + 64, n * (bw + 4)) + 3) & ~3;
        *h = th + 64 + bh;
    };
    std::int32_t width = 0, height = 0;
    measure(box->text, &width, &height);
    // The wrapped copy replaces the text only if the whole frame, 6 pixels wider and 19 higher
    // than the body, fits the screen. Otherwise the copy is freed and the first text stays with
    // its first size.
    if (app->screenWidth < width) {
        if (char16_t* wrapped = MessageBox_wrapText(box->text); wrapped != nullptr) {
            std::int32_t ww = 0, wh = 0;
            measure(wrapped, &ww, &wh);
            if (ww + 6 <= app->screenWidth && wh + 19 <= app->screenHeight) {
                Heap_free(box->text);
                box->text = wrapped;
                width = ww;
                height = wh;
            } else {
                Heap_free(wrapped);
            }
        }
    }
    box->width = width;
    box->height = height;
    if (centred != 0) {
        x = app->screenWidth / 2 - width / 2 - 3;
        y = app->screenHeight / 2 - height / 2 - 3;
    }
    SkinImageSet* skin = app->skin;
    if ((box->box = Skin_createSolidElement(skin, parent, width + 6, height + 19, 0xC0C0C0)) == nullptr)
        return Err_outOfMemory;
    UiElement_setPosition(box->box, x, y);
    bevel(skin, box->box, 0, 0, width + 6, height + 19, false);
    // This sunken edge lies one pixel outside the body, which is placed at (3, 16) below.
    bevel(skin, box->box, 2, 15, width + 2, height + 2, true);
    UiElement* body = Skin_createSolidElement(skin, box->box, width, height, 0xFFE3E7);
    if (body == nullptr)
        return Err_outOfMemory;
    UiNode_dropRef(UiElement_node(body));
    UiElement_setPosition(body, 3, 16);
    UiTextStyle centredStyle = style;
    centredStyle.alignX = UiAlign_centre;
    centredStyle.alignY = UiAlign_top;
    // The text's first line 24 pixels down leaves room above the buttons.
    UiText_drawInto(skin, &centredStyle, body, box->text, -1, width / 2, 24);
    ButtonLook row[3];
    std::int32_t count = 0;
    if (box->kind == MessageBoxKind_ok || box->kind == MessageBoxKind_okCancel)
        row[count++] = k_ok;
    if (box->kind == MessageBoxKind_yesNo || box->kind == MessageBoxKind_yesNoCancel) {
        row[count++] = k_yes;
        row[count++] = k_no;
    }
    if (box->kind == MessageBoxKind_okCancel || box->kind == MessageBoxKind_yesNoCancel)
        row[count++] = k_cancel;
    // The width measured above reserves one gap more than the row uses, so the left margin cannot
    // be negative. Two buttons of 80 pixels in a body of 172 make a row of 164, so they start at 4
    // and 88.
    const std::int32_t rowWidth = count * bw + (count - 1) * 4;
    for (std::int32_t i = 0; i < count; ++i)
        ERR_TRY(addButton(app, box, body, row[i], (width - rowWidth) / 2 + i * (bw + 4), height - bh - 32,
                          &style));
    // The prompt borrows the title and the text, so it is filled only after wrapping may have
    // replaced box->text.
    box->prompt.kind = box->kind == MessageBoxKind_ok ? 0 : box->kind == MessageBoxKind_okCancel ? 2 : 1;
    box->prompt.title = box->title;
    box->prompt.text = box->text;
    box->prompt.value = nullptr;
    UiNode_setVisible(UiElement_node(box->box), 0);
    return Err_none;
}

}  // namespace

char16_t* MessageBox_wrapText(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    const std::size_t length = UStr_len(text);
    // The space nearest the middle becomes the line break.
    std::size_t best = length;
    // Distances count from length / 2, and only a strictly nearer space replaces the one found, so
    // the first of two equally near ones wins. In "ab cd ef" the length is 8 and the middle 4: the
    // space at 2 is taken first, then the one at 5 replaces it.
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == u' ' &&
            (best == length || (i > length / 2 ? i - length / 2 : length / 2 - i) <
                                   (best > length / 2 ? best - length / 2 : length / 2 - best)))
            best = i;
    if (best == length)
        return nullptr;
    char16_t* copy = UStr_dup(text);
    if (copy != nullptr)
        copy[best] = u'\n';
    return copy;
}

MessageBox* MessageBox_create(AppObject* app, UiElement* parent, std::int32_t kind, void* data, const char16_t* text,
                              std::int32_t centred, std::int32_t x, std::int32_t y)
{
    if (app == nullptr || app->skin == nullptr || app->screen == nullptr || kind < 0 || kind > 3)
        return nullptr;
    void* block = Heap_calloc(1, sizeof(MessageBox));
    if (block == nullptr)
        return nullptr;
    // The object is constructed in place on a heap block, so MessageBox_destroy has to call the
    // destructor by hand before Heap_free.
    auto* box = new (block) MessageBox();
    box->app = app;
    box->kind = kind;
    box->data = data;
    box->title = App_string(app, AppString_productName);
    box->text = UStr_dup(text != nullptr ? text : u"");
    // A failure at either stage goes through MessageBox_destroy, so a partly built box is taken
    // down the same way as a finished one.
    if (box->text == nullptr || build(app, box, parent, centred, x, y) != Err_none) {
        MessageBox_destroy(app, box);
        return nullptr;
    }
    return box;
}

// The index is a MessageBoxButton_* value and not the place in the row: Cancel is 3 even where it
// is the second button.
void MessageBox_setCallback(MessageBox* box, std::int32_t index, MessageBoxFn function, void* data)
{
    if (box == nullptr || index < 0 || index > 3)
        return;
    box->buttons[index].callback = function;
    box->buttons[index].data = data;
}

void MessageBox_run(AppObject* app, MessageBox* box)
{
    if (box == nullptr)
        return;
    // Clears the answer of an earlier run, so a host that leaves the field alone counts as a
    // refusal.
    box->prompt.result = 0;
    (void)App_callHost(HostCode_question, &box->prompt, app);
    const bool yes = box->prompt.result != 0;
    std::int32_t index = -1;
    // The reply is read only as zero or nonzero. For OK/Cancel a zero picks button index 3, whose
    // result code is 2 and whose callback runs; for a plain OK box a zero picks no button, so the
    // result is none and no callback runs.
    switch (box->kind) {
    case MessageBoxKind_ok: index = yes ? MessageBoxButton_ok : -1; break;
    case MessageBoxKind_okCancel: index = yes ? MessageBoxButton_ok : MessageBoxButton_cancel; break;
    default: index = yes ? MessageBoxButton_yes : MessageBoxButton_no; break;
    }
    if (index < 0) {
        box->result = MessageBoxResult_none;
        return;
    }
    box->buttons[index].result = index == MessageBoxButton_ok    ? MessageBoxResult_ok
                                 : index == MessageBoxButton_yes ? MessageBoxResult_yes
                                 : index == MessageBoxButton_no  ? MessageBoxResult_no
                                                                 : MessageBoxResult_cancel;
    answer(box, index);
}

void MessageBox_show(AppObject* app, MessageBox* box, std::int32_t mode)
{
    if (box == nullptr)
        return;
    if (mode == 0) {
        MessageBox_run(app, box);
    } else if (box->box != nullptr) {
        UiNode_setVisible(UiElement_node(box->box), 0);
        UiElement_markDirty(box->box);
    }
}

std::int32_t MessageBox_takeResult(AppObject*, MessageBox* box)
{
    if (box == nullptr)
        return MessageBoxResult_none;
    // Reading clears the result, so a second call without a new answer gives
    // MessageBoxResult_none.
    const std::int32_t result = box->result;
    box->result = MessageBoxResult_none;
    return result;
}

void MessageBox_destroy(AppObject*, MessageBox* box)
{
    if (box == nullptr)
        return;
    UiElement_release(&box->box);
    // prompt.text points to this same memory and goes stale with it.
    Heap_free(box->text);
    box->~MessageBox();
    Heap_free(box);
}
