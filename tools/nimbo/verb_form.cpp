// nimbo form: loads a page, lets it be laid out, plays a script of pointer
// and key steps against the form controls laid out on its first page, prints
// what the controls told (notifications, document events, notices) and their
// values, and renders the page as it then is into a PNG file.
//
// A step is a line: "click C [X Y]", "down C X Y", "move C X Y", "up C X Y"
// (X and Y pixels at 96 dpi from the control's top-left corner; a click
// without them is at the centre), "key C CODE" (key down: 1 to 9 the device
// keys, anything else a character code), "press C CODE" (key press), "type C
// TEXT" (a key down per character), "text C TEXT" (the device's text entry:
// a key up carrying a whole text), "focus C" and "blur". C is a control's
// number in document order (from 0) among those on the page, or its name.
// Empty lines and lines from '#' are skipped.
//
// A form the steps submit asks for a navigation: its address is printed;
// --request FILE writes the request as it would be sent (the address on the
// first line, then the header lines, an empty line and the body), and
// --fetch loads it and prints what the server answered.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "engine/load_settle.h"
#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/layout/layout.h"
#include "tools/nimbo/page_scripts.h"
#include "engine/render/render_item.h"
#include "engine/render/view_registry.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_widgets.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/error.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

constexpr const char* k_verb = "form";
constexpr int k_loadSeconds = 120;
constexpr std::uint32_t k_dpi = 96;

struct Step {
    int line;
    std::string op;
    std::string control;
    std::string text;  // the rest of the line for type and text
    // -1 means the script gave no position. The parser accepts no negative numbers, so it can't be
    // mistaken for a given one, and play then takes the control's centre.
    long x = -1, y = -1, code = 0;
};

// Reads the script; false after a message naming the line.
bool readScript(const char* path, std::vector<Step>* steps, int* status)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        *status = NimboInput_reportOpen(k_verb, path, Err_vfsCannotOpen);
        return false;
    }
    char buffer[4096];
    // Counts skipped lines too, so that the number in a message is the line's number in the file.
    int number = 0;
    bool ok = true;
    while (ok && std::fgets(buffer, sizeof buffer, f) != nullptr) {
        ++number;
        std::string line(buffer);
        // The file is opened in binary mode, so a script with CR LF line ends still has its '\r'
        // here. Left in place it would become part of the last word.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // A '#' starts a comment just when it is the first character after the blanks. Further on
        // it belongs to the step, as in "focus #2".
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] == '#')
            continue;
        // Takes the next word from position at and moves at behind it. At the line's end it
        // returns false and leaves at at npos, from where later calls return false as well; the
        // check for extra words relies on that.
        auto word = [&](std::string* out) {
            at = line.find_first_not_of(" \t", at);
            if (at == std::string::npos)
                return false;
            std::size_t end = line.find_first_of(" \t", at);
            *out = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? line.size() : end;
            return true;
        };
        // Base 0 lets the script write codes in hexadecimal or octal: "0x41" is 65 and "010" is 8.
        // Trailing characters, as in "12px", are refused, and so is anything above 0x10FFFF, the
        // highest Unicode code point. The same range holds for pixel positions.
        auto number_ = [&](long* out) {
            std::string w;
            if (!word(&w))
                return false;
            char* end = nullptr;
            long v = std::strtol(w.c_str(), &end, 0);
            if (end == w.c_str() || *end != 0 || v < 0 || v > 0x10FFFF)
                return false;
            *out = v;
            return true;
        };
        Step s;
        s.line = number;
        (void)word(&s.op);
        bool good = true;
        // The empty branch lets blur pass without a control; each other step must name one.
        if (s.op == "blur") {
        } else if (!word(&s.control)) {
            good = false;
        } else if (s.op == "click") {
            // "click 0" ends here with both positions still -1, which means the centre. Once an X
            // is read, a Y must follow.
            if (number_(&s.x))
                good = number_(&s.y);
        } else if (s.op == "down" || s.op == "move" || s.op == "up") {
            good = number_(&s.x) && number_(&s.y);
        } else if (s.op == "key" || s.op == "press") {
            good = number_(&s.code) && s.code > 0;
        } else if (s.op == "type" || s.op == "text") {
            // The rest of the line is kept as it stands, inner and trailing blanks included: "type
            // 0 a  b" gives "a  b" with both blanks.
            at = line.find_first_not_of(" \t", at);
            s.text = at != std::string::npos && at < line.size() ? line.substr(at) : std::string();
            // A text step may carry an empty text, while a type step without characters would send
            // nothing and is refused.
            good = s.op == "text" || !s.text.empty();
        } else if (s.op != "focus") {
            good = false;
        }
        std::string extra;
        // Words left over make a step invalid. The type and text steps are exempt because at still
        // stands at the start of their text, which would be taken for an extra word.
        if (good && s.op != "type" && s.op != "text" && word(&extra))
            good = false;
        // The first bad line ends the reading. Steps gathered before it stay in the vector, but
        // Verb_form returns the status without playing them.
        if (!good) {
            *status = NimboArg_bad(k_verb, "--script %s line %d: '%s' is not a step", path, number, line.c_str());
            ok = false;
            break;
        }
        steps->push_back(s);
    }
    std::fclose(f);
    return ok;
}

// A control with its node, both borrowed from the document without a reference. The place in the
// vector is the number that scripts use and that the output prints after '#', so the order must
// not change once steps are played.
struct Control {
    FormCtl* control;
    Umo_Node* node;
};

// The controls with an item on the first page, in document order.
void collect(Umo_Node* node, const std::vector<Umo_Node*>& onPage, std::vector<Control>* out)
{
    if (node == nullptr || Umo_Node_getType(node) != Umo_Node_group)
        return;
    if (Umo_Node_isFormControl(node)) {
        // A node may have several items on the page. The break after the first match lists its
        // control once, which keeps the numbering stable.
        for (Umo_Node* n : onPage)
            if (n == node) {
                out->push_back({static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object), node});
                break;
            }
    }
    // Visiting a node before its children, and the children from first to last, gives document
    // order.
    for (Umo_Node* c = reinterpret_cast<Umo_GroupNode*>(node)->firstChild; c != nullptr; c = c->next)
        collect(c, onPage, out);
}

// Works in two passes: the page's items tell which controls are laid out there, then a walk of the
// tree from root puts them in document order, which the item chain need not follow.
ErrorNumber controlsOnPage(Umo_Document* document, Umo_Node* root, std::int32_t page, std::int32_t subIndex,
                           std::vector<Control>* out)
{
    Umo_PageEntryHold entry;
    ERR_TRY(Umo_PageList_get(&entry, document, page, subIndex, 0));
    std::vector<Umo_Node*> nodes;
    // An entry can hold a chain of pages. Those with a kind other than 0 are passed over, and in
    // the rest an item is recognised as a control by the address of its class record.
    for (Umo_Page* p = Umo_PageList_pageOf(entry.get()); p != nullptr; p = p->next) {
        if (p->kind != 0)
            continue;
        for (auto* item = static_cast<RenderItem*>(p->items); item != nullptr; item = item->next)
            if (item->cls == &FormControlItem_class && item->node != nullptr)
                nodes.push_back(item->node);
    }
    collect(root, nodes, out);
    return Err_none;
}

// Gives the word for a control's type in the output. The two button element types share one word,
// and types without a case, options among them, come out as "control".
const char* typeName(const FormCtl* c)
{
    switch (c->type) {
    case FormType_text: return "text";
    case FormType_password: return "password";
    case FormType_checkbox: return "checkbox";
    case FormType_radio: return "radio";
    case FormType_submit: return "submit";
    case FormType_reset: return "reset";
    case FormType_file: return "file";
    case FormType_image: return "image";
    case FormType_button: return "button";
    case FormType_buttonPlain: case FormType_buttonSubmit: return "button-element";
    case FormType_select: return "select";
    case FormType_textarea: return "textarea";
    default: return "control";
    }
}

// Data for onReport. It points at Verb_form's own list, so the observer has to be removed before
// that list goes.
struct Watch {
    std::vector<Control>* controls;
};

// Builds the name used in the output, such as "#2 text city scroll bar": number, type, name if
// there is one, and the part concerned.
std::string describe(const std::vector<Control>& controls, const FormCtl* c)
{
    // A part (a scroll bar and its buttons) is named by its control.
    const FormCtl* top = c;
    // Climbs from a part to the nearest object that has an element, or to the topmost one if none
    // has.
    while (top->parent != nullptr && top->element == nullptr)
        top = top->parent;
    std::string where;
    // One level below the control is its scroll bar; anything deeper is taken as a button of that
    // bar.
    if (top != c)
        where = c->parent == top ? " scroll bar" : " scroll bar button";
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].control == top)
            return std::string("#")
                .append(std::to_string(i))
                .append(" ")
                .append(typeName(top))
                .append(top->name != nullptr ? std::string(" ").append(NimboText_toUtf8(top->name)) : std::string())
                .append(where);
    // An option that isn't in the list itself is named by its owner, as in "#1 select size
    // option". The recursion ends because each call starts from a parent.
    if (top->type == FormType_option && top->parent != nullptr) {
        std::string owner = describe(controls, top->parent);
        return owner + " option";
    }
    return std::string(typeName(top)) + where;
}

// Called by the forms code while a step is played, so its indented lines appear below that step's
// line.
void onReport(void* data, const FormReport* r)
{
    auto* w = static_cast<Watch*>(data);
    const std::string who = describe(*w->controls, r->control);
    switch (r->what) {
    case FormReport_notify: {
        static const char* const k_codes[] = {"checked", "unchecked", "scrolled", "option key", "activated"};
        // The bound keeps the index inside the table; codes from 5 on are printed as "notice".
        const char* what = r->code < 5 ? k_codes[r->code] : "notice";
        // The meaning of value depends on the code: a number for 2, the address of a UTF-16 string
        // for 4. It must not be read as a string for any other code, and for 4 it may be 0.
        if (r->code == 2)
            std::printf("  %s: notify %s to %ld\n", who.c_str(), what, static_cast<long>(r->value));
        else if (r->code == 4 && r->value != 0)
            std::printf("  %s: notify %s at %s\n", who.c_str(), what,
                        NimboText_toUtf8(reinterpret_cast<const char16_t*>(r->value)).c_str());
        else
            std::printf("  %s: notify %s\n", who.c_str(), what);
        break;
    }
    case FormReport_event: {
        // A code has a meaning just within its category, so both are compared: 4 is "select" in
        // category 2 and "other" in category 3.
        const char* what = r->category == 3 && r->code == 5   ? "change"
                           : r->category == 2 && r->code == 20 ? "click"
                           : r->category == 2 && r->code == 4  ? "select"
                                                               : "other";
        std::printf("  %s: event %s\n", who.c_str(), what);
        break;
    }
    case FormReport_notice: {
        const char* what = r->code == 0 ? "focus" : r->code == 1 ? "blur" : r->code == 4 ? "select dialog" : "other";
        std::printf("  %s: notice %s (input flags %ld, maximum length %ld)\n", who.c_str(), what,
                    static_cast<long>(r->value), static_cast<long>(r->extra));
        break;
    }
    default: break;
    }
}

// The value and state of a control as one line.
void printControl(std::size_t index, const std::vector<Control>& controls)
{
    FormCtl* c = controls[index].control;
    std::printf("%s:", describe(controls, c).c_str());
    if (FormCtl_isOfClass(c, FormClass_select)) {
        std::uint32_t count = 0;
        (void)FormCtl_getOptionCount(c, &count);
        std::string selected;
        for (std::uint32_t i = 0; i < count; ++i) {
            FormCtl* option = nullptr;
            (void)Select_optionAt(c, i, &option);
            int on = 0;
            (void)FormCtl_isChecked(option, &on);
            // Joins the indices of the chosen options with commas. With the first and third
            // chosen, the line shows [0,2].
            if (on != 0)
                selected.append(selected.empty() ? "" : ",").append(std::to_string(i));
        }
        std::printf(" %u options, selected [%s], current row %u, top row %u\n", count, selected.c_str(),
                    Select_getCurrentRow(c), Select_getTopRow(c));
        return;
    }
    if (FormCtl_isOfClass(c, FormClass_textField)) {
        FormVisual* v = FormCtl_textVisual(c);
        const FormText* t = FormText_of(v);
        // A field with a mask character is printed as one '*' per character, so what was typed
        // into it doesn't reach the output. Six characters show as "******".
        const bool masked = t != nullptr && t->maskChar != 0;
        char16_t* value = nullptr;
        (void)FormCtl_getValue(c, &value);
        std::string text = masked ? std::string(t->length, '*') : NimboText_toUtf8(value);
        // The string from FormCtl_getValue belongs to the caller, and text already holds its own
        // copy.
        Heap_free(value);
        std::string shown;
        // Line breaks are written as a backslash and an n, so a value of several lines stays on
        // one line of output.
        for (char ch : text)
            shown += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        std::printf(" \"%s\", selection %u-%u\n", shown.c_str(), t != nullptr ? t->selStart : 0,
                    t != nullptr ? t->selEnd : 0);
        return;
    }
    if (FormCtl_isOfClass(c, FormClass_toggle)) {
        static const char* const k_states[] = {"", "plain", "focused", "", "checked", "", "", "", "disabled"};
        // The low four bits index the table. The named entries stand at 1, 2, 4 and 8, and
        // combinations such as 3 or 12 print no word. A state of 0x14 is cut to 4 and prints
        // "checked".
        const std::uint32_t s = Toggle_getState(c) & 15;
        std::printf(" %s\n", s < 9 ? k_states[s] : "");
        return;
    }
    // A control of none of the three classes shows its name alone; this ends the line begun at the
    // top.
    std::printf("\n");
}

// Finds the control a step means and returns its index, or -1. A number is tried first, with or
// without '#', so a control named "3" can't be reached by that name. Among controls sharing a
// name, as radio buttons do, the first in document order is taken.
int findControl(const std::vector<Control>& controls, const std::string& ref)
{
    char* end = nullptr;
    const char* text = ref.c_str() + (ref[0] == '#' ? 1 : 0);
    long n = std::strtol(text, &end, 10);
    if (end != text && *end == 0)
        return n >= 0 && static_cast<std::size_t>(n) < controls.size() ? static_cast<int>(n) : -1;
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].control->name != nullptr && NimboText_toUtf8(controls[i].control->name) == ref)
            return static_cast<int>(i);
    return -1;
}

// Converts pixels at 96 dpi to inches with 16 fraction bits: 48 pixels are half an inch, 32768.
// The shift is done in 64 bits because 32768 pixels would already overflow 32; the largest number
// a script can give ends near 760 million and fits the result.
std::int32_t toInches(long pixels)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(pixels) << 16) / k_dpi);
}

// Turns one step into calls of the form input functions. The control may be null for blur, which
// returns before anything reads it.
ErrorNumber play(EngineContext* ctx, const Step& s, FormCtl* c)
{
    if (s.op == "blur")
        return FormInput_focus(ctx, nullptr);
    if (s.op == "focus")
        return FormInput_focus(ctx, c);
    // A copy taken before any event, so the down and the up of a click hit the same point even if
    // the first one moves the control.
    const Rect r = c->rect;
    std::int32_t x = s.x >= 0 ? r.x0 + toInches(s.x) : r.x0 + (r.x1 - r.x0) / 2;
    // Page y goes up while the script's Y goes down from the control's top edge, hence the
    // subtraction from y1. With y1 at 655360 and Y at 48 the point lies at 622592.
    std::int32_t y = s.y >= 0 ? r.y1 - toInches(s.y) : r.y0 + (r.y1 - r.y0) / 2;
    if (s.op == "click") {
        ERR_TRY(FormInput_pointer(c, FormEvent_pointerDown, x, y));
        return FormInput_pointer(c, FormEvent_pointerUp, x, y);
    }
    if (s.op == "down")
        return FormInput_pointer(c, FormEvent_pointerDown, x, y);
    if (s.op == "move")
        return FormInput_pointer(c, FormEvent_pointerMove, x, y);
    if (s.op == "up")
        return FormInput_pointer(c, FormEvent_pointerUp, x, y);
    if (s.op == "key")
        return FormInput_key(c, FormEvent_keyDown, static_cast<std::uint32_t>(s.code), nullptr);
    if (s.op == "press")
        return FormInput_key(c, FormEvent_keyPress, static_cast<std::uint32_t>(s.code), nullptr);
    // Just text and type get this far, since readScript refuses unknown words and the other steps
    // have returned.
    const std::u16string text = NimboText_toUtf16(s.text.c_str());
    if (s.op == "text")
        return FormInput_key(c, FormEvent_keyUp, 0, text.c_str());
    // One key down goes out per UTF-16 unit, so a character above U+FFFF takes two. The first
    // failure ends the step, with the earlier characters already sent.
    for (char16_t ch : text)
        ERR_TRY(FormInput_key(c, FormEvent_keyDown, ch, nullptr));
    return Err_none;
}

// Shows the page through the display manager for as long as it takes to draw it to out. The name
// of a failed step is not passed on; the caller reports the error against the output file.
ErrorNumber renderPage(EngineContext* ctx, Umo_Document* document, std::int32_t page, std::int32_t subIndex,
                       const Rect& pageRect, std::int32_t width, std::int32_t height, const char* out)
{
    NimboShownPage shown;
    const char* step = nullptr;
    ErrorNumber err =
        NimboShownPage_create(ctx, document, page, subIndex, pageRect, width, height, k_dpi, out, &shown, &step);
    if (err == Err_none)
        err = NimboShownPage_draw(ctx, &shown);
    // Runs after a failed create or draw as well, so that what was set up until then is given
    // back.
    NimboShownPage_free(ctx, &shown);
    return err;
}

// The navigation requests the steps made (their URLs with any post data),
// gathered on the main queue's thread.
struct Navigations {
    // Guards urls, which the listener fills while the verb runs.
    std::mutex lock;
    // Owned copies, in the order of the requests. Verb_form destroys them once they have been
    // printed.
    std::vector<Url*> urls;
};

// Records the request without loading anything. The URL is cloned because the verb reads it after
// the event has been handled, and the cloning is done before taking the lock to hold it briefly.
void onNavigation(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* n = static_cast<Navigations*>(data);
    const auto* r = static_cast<const Umo_NavigationRequest*>(event->payload);
    if (Url* copy = Url_clone(r->url)) {
        std::lock_guard<std::mutex> guard(n->lock);
        n->urls.push_back(copy);
    }
}

// Writes url's request to path: the address, the header lines, an empty
// line, the body.
ErrorNumber writeRequest(const Url* url, const char* path)
{
    char* address = Url_toUtf8(url, 31);
    if (address == nullptr)
        return Err_outOfMemory;
    // These defaults stand for a URL without post data: the file then has the address, an empty
    // header part and no body.
    const char* type = nullptr;
    const std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    (void)Url_getPostData(url, 32, &type, &body, &length);
    // Binary mode keeps the body's bytes and the CR LF as they are on each platform.
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        Heap_free(address);
        return Err_vfsCannotOpen;
    }
    // The CR LF after type forms the empty line before the body, given that type ends its own last
    // header line.
    bool ok = std::fprintf(f, "%s\n%s\r\n", address, type != nullptr ? type : "") >= 0;
    if (ok && body != nullptr && length > 0)
        ok = std::fwrite(body, 1, length, f) == length;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered data may fail to reach the disk just then.
    ok = std::fclose(f) == 0 && ok;
    Heap_free(address);
    return ok ? Err_none : Err_vfsCannotOpen;
}

// Reads "800x600" as 800 and 600. Both sides must lie from 1 to the view's limit, which also
// refuses numbers too large for strtol. On failure the outputs are left untouched.
bool parseSize(const char* text, std::int32_t* w, std::int32_t* h)
{
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return false;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != 0 || a < 1 || b < 1 || a > Dispman_maxViewSide || b > Dispman_maxViewSide)
        return false;
    *w = static_cast<std::int32_t>(a);
    *h = static_cast<std::int32_t>(b);
    return true;
}

}  // namespace

int Verb_form(int argc, char** argv)
{
    const char* target = nullptr;
    const char* script = nullptr;
    const char* out = nullptr;
    const char* requestPath = nullptr;
    bool fetch = false;
    // A width of 0 stands for "no --size given"; parseSize lets no 0 through.
    std::int32_t width = 0, height = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--fetch") == 0) {
            fetch = true;
        } else if (std::strcmp(a, "--request") == 0) {
            if (!more)
                return NimboArg_bad(k_verb, "%s needs a value", a);
            requestPath = argv[++i];
        } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--script") == 0 || std::strcmp(a, "--size") == 0) {
            if (!more)
                return NimboArg_bad(k_verb, "%s needs a value", a);
            const char* v = argv[++i];
            // The comparison above has let in just three options, so single characters tell them
            // apart: the 'o' of -o, then the "sc" of --script against --size.
            if (a[1] == 'o')
                out = v;
            else if (a[2] == 's' && a[3] == 'c')
                script = v;
            else if (!parseSize(v, &width, &height))
                return NimboArg_bad(k_verb, "--size '%s' is not WIDTHxHEIGHT in pixels from 1 to %d", v,
                                    Dispman_maxViewSide);
        } else if (a[0] == '-' && a[1] != 0) {
            return NimboArg_bad(k_verb, "unknown option '%s'", a);
        } else if (target == nullptr) {
            target = a;
        } else {
            return NimboArg_bad(k_verb, "takes one URL or path, not also '%s'", a);
        }
    }
    if (target == nullptr)
        return NimboArg_bad(k_verb, "give a URL or path of a page with a form");
    if (script == nullptr)
        return NimboArg_bad(k_verb, "give the steps with --script FILE");
    if (out == nullptr)
        return NimboArg_bad(k_verb, "give the image to write with -o OUT.png");
    std::vector<Step> steps;
    int status = 0;
    // The script is read in full before the engine starts, so a mistake in it costs no page load.
    if (!readScript(script, &steps, &status))
        return status;

    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start(k_verb, &ctx, &loop) != 0)
        return 1;
    // The page's dialogs and script errors are told on standard error.
    NimboPageScripts pageScripts{k_verb, target};
    if (NimboPageScripts_start(ctx, &pageScripts, true) != 0) {
        NimboEngine_stop(ctx, loop);
        return 1;
    }
    // From here the verb returns 1 unless the picture gets written. Later failures set err instead
    // of returning, so that the cleanup at the end is reached.
    status = 1;
    Url* url = nullptr;
    EngineLoadWatch watch;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    ErrorNumber err = NimboArg_toUrl(target, &url);
    if (err == Err_none)
        err = Umo_Document_createForApp(ctx, &document, &root);
    if (err == Err_none)
        err = EngineLoadWatch_listen(ctx, &watch, document);
    if (err == Err_none) {
        // A sized view lays the page out at the view's width, as render does
        // (margins -1: the document's own).
        Disposable* options = nullptr;
        if (width > 0 && (options = Disposable_newEmpty()) != nullptr) {
            // The layout width in the same fixed-point inches: 960 pixels give 655360, ten inches.
            std::int64_t inches = (static_cast<std::int64_t>(width) << 16) / k_dpi;
            options->word[0] = reinterpret_cast<void*>(std::intptr_t{-1});
            options->word[1] = reinterpret_cast<void*>(std::intptr_t{-1});
            options->word[2] = reinterpret_cast<void*>(static_cast<std::intptr_t>(inches));
        }
        // Frames load after their page and lay it out again, as render has
        // them; the steps' own navigations load nothing.
        EngineSettleRules rules;
        rules.seconds = k_loadSeconds;
        EngineSettleStage stage = EngineSettle_done;
        bool picturesLate = false;
        err = Engine_loadAndSettle(ctx, loop, &watch, root, url, options, &rules, &stage, &picturesLate);
        // The load has taken the URL over. Clearing the pointer keeps the Url_destroy at the end
        // from freeing it again.
        url = nullptr;
        EngineLoadWatch_stopFrameLoads(&watch);
    }
    if (err != Err_none)
        NimboInput_reportLoad(k_verb, target, err);

    std::int32_t page = 0, subIndex = 0;
    Rect pageRect{};
    std::vector<Control> controls;
    if (err == Err_none) {
        err = Umo_PageList_keyAt(&page, &subIndex, document, 0);
        if (err == Err_none)
            err = Umo_PageList_getRect(document, page, subIndex, &pageRect);
        if (err == Err_none)
            err = controlsOnPage(document, root, page, subIndex, &controls);
        if (err != Err_none)
            NimboError_report(k_verb, "finding the page's controls", err);
    }
    Watch reports{&controls};
    Navigations navigations;
    bool watchingNavigations = false;
    if (err == Err_none) {
        // Listening starts before the first step so that no navigation is missed. The flag records
        // whether there is a listener to remove.
        err = Engine_addEventListener(ctx, EventType_navigationRequest, onNavigation, &navigations);
        watchingNavigations = err == Err_none;
        if (err != Err_none)
            NimboError_report(k_verb, "watching navigations", err);
    }
    if (err == Err_none) {
        // The observer is in place just while steps are played. A failing step leaves the loop by
        // break, so the removal after it is still reached.
        FormCtl_setObserver(ctx, onReport, &reports);
        for (const Step& s : steps) {
            std::printf("step %d: %s%s%s\n", s.line, s.op.c_str(), s.control.empty() ? "" : " ", s.control.c_str());
            // A blur names no control; index 0 merely takes it past the check below, and on a page
            // without controls c is then null.
            int index = s.op == "blur" ? 0 : findControl(controls, s.control);
            if (index < 0) {
                std::fprintf(stderr, "nimbo form: --script %s line %d: no control '%s' on the page (%zu there)\n",
                             script, s.line, s.control.c_str(), controls.size());
                // With err set, the navigations, the control values and the picture are all
                // skipped, and the exit status stays 1.
                err = Err_badArgument;
                break;
            }
            FormCtl* c = controls.empty() ? nullptr : controls[static_cast<std::size_t>(index)].control;
            if (c == nullptr && s.op != "blur") {
                err = Err_badArgument;
                break;
            }
            err = play(ctx, s, c);
            if (err != Err_none) {
                NimboError_report(k_verb, ("step on line " + std::to_string(s.line)).c_str(), err);
                break;
            }
        }
        FormCtl_setObserver(ctx, nullptr, nullptr);
        // The requests the steps made (repaints, layout passes) are served.
        for (int i = 0; i < 20; ++i)
            (void)UiLoop_runOnce(loop, 5);
    }
    if (watchingNavigations)
        (void)Engine_removeEventListener(ctx, EventType_navigationRequest, onNavigation, &navigations);
    // The listener is gone: the list is the verb's alone from here.
    std::lock_guard<std::mutex> navigationsGuard(navigations.lock);
    for (std::size_t i = 0; err == Err_none && i < navigations.urls.size(); ++i) {
        const Url* u = navigations.urls[i];
        char* address = Url_toUtf8(u, 31);
        const char* type = nullptr;
        const std::uint8_t* body = nullptr;
        std::uint32_t length = 0;
        const bool post = Url_getPostData(u, 32, &type, &body, &length) != 0 && type != nullptr;
        std::printf("navigation %zu: %s %s (%u bytes of body)\n", i, post ? "POST" : "GET",
                    address != nullptr ? address : "?", post ? length : 0u);
        Heap_free(address);
        // One file is written, for the last navigation, since each further one would replace it.
        if (requestPath != nullptr && i + 1 == navigations.urls.size()) {
            err = writeRequest(u, requestPath);
            if (err != Err_none)
                NimboError_report(k_verb, requestPath, err);
        }
        if (err == Err_none && fetch) {
            std::uint8_t* answer = nullptr;
            std::size_t size = 0;
            err = Vfs_readWholeUrl(ctx, u, &answer, &size);
            if (err != Err_none) {
                NimboError_report(k_verb, "fetching the submitted form", err);
            } else {
                std::printf("response %zu (%zu bytes):\n", i, size);
                // Written by its size and not as a string, because an answer may hold zero bytes.
                if (size > 0)
                    std::fwrite(answer, 1, size, stdout);
                std::printf("\n");
            }
            Heap_free(answer);
        }
    }
    // Outside the test of err, so the copies are freed after a failed step too.
    for (Url* u : navigations.urls)
        Url_destroy(u);
    if (err == Err_none) {
        std::printf("controls:\n");
        for (std::size_t i = 0; i < controls.size(); ++i)
            printControl(i, controls);
        // Without --size the picture takes the page's own size at 96 dpi: a width of 557056, 8.5
        // inches, gives 816 pixels. The limits keep both sides from 1 to the largest view.
        if (width == 0) {
            width = static_cast<std::int32_t>(((static_cast<std::int64_t>(pageRect.x1 - pageRect.x0) * k_dpi) >> 16));
            height = static_cast<std::int32_t>(((static_cast<std::int64_t>(pageRect.y1 - pageRect.y0) * k_dpi) >> 16));
            width = std::max(1, std::min(width, static_cast<std::int32_t>(Dispman_maxViewSide)));
            height = std::max(1, std::min(height, static_cast<std::int32_t>(Dispman_maxViewSide)));
        }
        err = renderPage(ctx, document, page, subIndex, pageRect, width, height, out);
        if (err != Err_none)
            NimboOutput_reportWrite(k_verb, out, err);
        else
            status = 0;
    }
    // The cleanup runs from the inside out: the watch, the reference on the root, the document,
    // then the engine they live in.
    EngineLoadWatch_unlisten(&watch);
    Url_destroy(url);
    if (root != nullptr)
        Umo_Node_release(document, root);
    if (document != nullptr)
        Engine_closeDocument(document);
    NimboEngine_stop(ctx, loop);
    return status;
}
