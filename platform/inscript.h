// Input scripts for the headless screen: mouse and key input at set times of the program's clock and
// screenshots at named points, so that a run is the same every time and can be checked from outside.
//
// A program whose environment names a script file in Q7W_INPUT_SCRIPT runs it while headless (the SDL screen
// ignores it): the layer switches to its virtual clock the first time the program looks into its queue, and
// each time the program would wait for a message the next step is done once its time has come. The clock
// only moves when the program waits: to the next timer's time when a timer comes before the next step, else
// to the step's time. So the steps meet the program at the same points of its work however busy the
// machine is. Screenshots go to the folder named by Q7W_INPUT_SHOTS, else beside the script.
//
// The format: one step a line, "TIME COMMAND ARGUMENTS", words separated by blanks or tabs. TIME is
// milliseconds after the script's start ("1500"), or after the previous step ("+20"). Blank lines and lines
// whose first word starts with '#' are ignored.
//
//   move X Y         the pointer to (X, Y), client coordinates of the active window (screen coordinates
//                    when no window is active); -32768 .. 32767
//   down BUTTON      a mouse button goes down: left, right or middle
//   up BUTTON        it comes up
//   click X Y        move there, then the left button down and up
//   keydown KEY      a key goes down: a letter or digit, F1..F24, a name (return or enter, tab, escape or
//                    esc, space, back or backspace, delete, insert, home, end, pageup or prior, pagedown or
//                    next, left, right, up, down, shift, control or ctrl, alt or menu, pause, capital), or
//                    a virtual-key number 0x01..0xFE
//   keyup KEY        it comes up
//   key KEY          down and up
//   type TEXT        the rest of the line (printable ASCII, up to 200 characters) typed through the keyboard
//                    layout, with Shift where a character needs it
//   shot NAME        the screen as NAME.png (NAME: 1 to 64 letters, digits, '-' and '_')
//   close            WM_CLOSE to the active window (the program's end, for a program that closes with its
//                    window); WM_QUIT when no window is active
//   repaint          the active window invalidated whole and painted at once, as after another window
//                    covered it
//
// Times never go back and stay below 24 hours; a script holds at most 64 KB, lines of 256 bytes and 4096
// steps. A script with an error runs no step: the program says why on stderr, naming the line.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat {

constexpr size_t kInputScriptMaxBytes = 65536;
constexpr size_t kInputScriptMaxLine = 256;
constexpr size_t kInputScriptMaxSteps = 4096;
constexpr size_t kInputScriptMaxText = 200;
constexpr size_t kInputScriptMaxName = 64;
constexpr DWORD kInputScriptMaxTime = 86400000;

struct InputScriptStep {
  enum Kind : unsigned char { kMove, kDown, kUp, kClick, kKeyDown, kKeyUp, kKey, kType, kShot, kClose, kRepaint };
  DWORD time = 0;  // ms after the script's start
  Kind kind = kMove;
  int x = 0, y = 0;
  UINT code = 0;     // the mouse button (VK_LBUTTON, VK_RBUTTON, VK_MBUTTON) or the virtual key
  std::string text;  // type: the characters; shot: the name
  int line = 0;
};

// Reads a script: true with its steps, or false with "line N: why" (and no steps) at the first error.
bool ParseInputScript(const char* text, size_t size, std::vector<InputScriptStep>* steps, std::string* error);

namespace detail {
// Reads and starts the script the environment names (once; the headless screen calls it).
void StartInputScriptFromEnvironment();
}  // namespace detail

namespace test {
// Runs a script from now on, on the virtual clock, with its screenshots in the folder; false (with the
// reason) when it does not parse. A running script is replaced.
bool RunInputScript(const std::string& text, const std::string& shotFolder, std::string* error);
void StopInputScript();
size_t InputScriptStepsLeft();
}  // namespace test

}  // namespace plat
