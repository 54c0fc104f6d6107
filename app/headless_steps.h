// torvex --headless --steps: a step file plays pen and key input into the
// running application, one step a line, and the screen is written as a PNG
// after each. The application runs on the caller's thread under a clock the
// steps move (40 ms a frame), so a file always gives the same pictures.
//
// Steps ("#" starts a comment; pixels from the screen's top left):
//   pan DX DY        drags the page so that the view moves DX right, DY down
//   zoom PERCENT [CX CY]  zooms about a screen pixel (the centre by default)
//   tap X Y          a pen press and release at one place
//   doubletap X Y    two taps; the second stays down for a drag that follows
//   down X Y / move X Y / up   the pen itself
//   hover X Y        a mouse moved there with no button pressed
//   key NAME [MS]    a key pressed and released (held MS milliseconds):
//                    up, down, left, right, action, tab, backtab, pagedown, pageup
//                    (a page turned), screendown, screenup (a screen on), home, end,
//                    panup, pandown, panleft, panright, zoomin, zoomout
//   wheel up|down    one notch of the mouse wheel (a single step of the arrow)
//   wait MS          frames pass
//   settle           frames pass until the front document has loaded and
//                    is drawn (a link followed)
//   address TEXT     the address dialog, answered with TEXT as typed
//   open TEXT        a second start's command line TEXT handed over
//   goto TEXT        TEXT entered in the window's own address dialog
// These wait until the request has been taken and its loads have ended.
// Every message is answered OK; each step's line names the folder the
// folder view shows and quotes a message the step showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AppObject;
struct HeadlessHost;
struct UiLoop;

struct HeadlessStep {
    std::string verb;
    std::int32_t a = 0, b = 0, c = 0;
    bool hasCentre = false;
    std::string name;
    int line = 0;
};

// 0, or 2 with the bad line named on standard error (1 when unreadable).
int HeadlessSteps_read(const char* path, std::vector<HeadlessStep>* steps);
// The steps of a file's text (name for the messages): 0, or 2.
int HeadlessSteps_parse(const std::string& text, const char* name, std::vector<HeadlessStep>* steps);
// Plays the steps; writes OUT-00.png before the first and OUT-NN.png after
// each (OUT from out without its extension). 0, or 1 with the failure on
// standard error.
int HeadlessSteps_run(AppObject* app, HeadlessHost* host, UiLoop* loop, const std::vector<HeadlessStep>& steps,
                      const char* out);
// The application's clock under the steps: HeadlessSteps_clock with
// HeadlessSteps_clockData as its data.
std::uint32_t HeadlessSteps_clock(void* data);
std::uint32_t* HeadlessSteps_clockData();
// One application frame: the clock moves 40 ms, one step runs, the UI loop
// turns.
void HeadlessSteps_frame(AppObject* app, UiLoop* loop);
