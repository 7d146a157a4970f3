// General functions: the beep, jumps to an icon and the restart, simulated keys, the presentation
// window's place and size, waiting for the mouse button, the menu and task bars, resetting variables,
// externally drawn windows, overlapping displays, periodic saving, printing the screen, the keyboard
// queue, the media of an icon, the keyboard focus and the text of a display's text objects.
#pragma once
#include <cstdint>
#include <string>

#include "base/mem32_w.h"
#include "base/node.h"
#include "display/services.h"
#include "expr/sficon.h"

void InstallGeneralFunctions();

// Icon arguments (IsSystemNode: expr/sficon.h).
// An icon a function may look at or walk from: an open file's existing, undeleted node.
inline bool IsUsableIcon(NodeId icon) { return NodeIsValid(icon) != 0; }
// The same, and no system node.
inline bool IsUsableUserIcon(NodeId icon) { return IsUsableIcon(icon) && !IsSystemNode(icon); }

struct Value;
// Argument n as an icon id, converted but not checked (0 when there is no such argument); the callers check
// it as each function asks. IconArgument (expr/sficon.h) gives only live icons.
uint32_t RawIconArgument(int argc, Value* argv, int n = 0);

// The longest parent walk that can be taken in a world: a damaged structure whose parents loop ends there.
uint32_t ParentWalkLimit(NodeId icon);

// The text of an icon's attached calculation with single CRs as line ends (JavaScript text of property
// 34, or the compiled calculation 1001 printed back); 0 when there is none. Serves CalcText.
MemHandle GetCalcText(NodeId icon);

// The texts of a Display or Interaction icon's text objects with their embedded values refreshed (embed: an
// EmbeddedRefreshMode): the n-th (from 1) alone, or with n 0 all of them joined by carriage returns; 0 when
// there is none (or none with text).
MemHandle CollectDisplayTexts(NodeId icon, int32_t n, int embed);

// The text of the picture walk's current text record (152), unpacked for the file with its embedded values
// refreshed for the icon (embed: an EmbeddedRefreshMode), appended to *text, and its anti-aliasing word;
// false when the record is too short or its stored text cannot be unpacked.
bool PictureTextOf(const PictureWalk* walk, uint16_t file, uint32_t icon, int embed, std::string* text,
                   uint16_t* antialias);

// The display-object search's callback for the messages of externally drawn windows: sends the block's
// message to the object with the block and gives its answer.
int32_t ForwardObjectMessage(DisplayObject* object, void* block /* DisplayMessageBlock */);

// The longest tone Beep plays.
constexpr uint32_t kBeepMaxMs = 5000;
// How long WaitMouseUp sleeps at most before it looks at the window's state again.
constexpr uint32_t kMouseUpRecheckMs = 250;
