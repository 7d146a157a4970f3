// Button styles: how a button looks, sounds and reacts in each of its eight states. Twelve standard
// system styles (drawn by the looks of display/buttondraw.h) and nine media-controller strips are built
// in; a piece stores custom styles of its own in its ButtonStyleBlock. A style names, per state, which
// image, label and sound it shows, owned by the state or borrowed from its fallback state; this module
// resolves the fallback, lays out the face and the label, hit-tests, plays the state sounds and converts
// the stored blocks' byte order.
//
// The stored style is 154 little-endian bytes, read and written by offset into the plain ButtonStyle
// below. Custom styles are read as copies: the runtime never changes a stored style.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"

// File number in the high half, style index in the low half; an index below 52 is a system style
// whatever the file half says.
using ButtonStyleId = uint32_t;
constexpr uint16_t kFirstCustomButtonStyle = 52;
constexpr size_t kButtonStyleSize = 154;
constexpr size_t kButtonStateSize = 18;
constexpr int32_t kButtonStates = 8;

enum ButtonStateNumber : int32_t {
  kButtonUp = 0,
  kButtonOver = 1,
  kButtonDown = 2,
  kButtonDisabled = 3,
  kButtonUpChecked = 4,
  kButtonOverChecked = 5,
  kButtonDownChecked = 6,
  kButtonDisabledChecked = 7,
};
enum ButtonComponent : int32_t { kButtonImage = 0, kButtonLabel = 1, kButtonSound = 2 };

// Style flags.
constexpr uint8_t kStyleCustom = 0x01;        // its own picture record, parts placed per state
constexpr uint8_t kStyleStandard = 0x02;      // drawn by a look
constexpr uint8_t kStyleStrip = 0x04;         // a bitmap resource of cells stacked vertically
constexpr uint8_t kStyleLabelMoves = 0x08;    // the label moves by (1, 1) while Down
constexpr uint8_t kStyleToggle = 0x10;        // has the checked states 4 to 7
constexpr uint8_t kStyleLabelRight = 0x20;    // the label right of a box of the style's width
constexpr uint8_t kStyleOpaqueHit = 0x40;     // custom: hit by the picture's pixels; strip: blitted with mode 0
constexpr uint8_t kStyleSeeThrough = 0x80;    // custom: the button object is see-through

// State flags.
constexpr uint8_t kStateImageBorrowed = 0x01;
constexpr uint8_t kStateOwnImage = 0x02;
constexpr uint8_t kStateSoundBorrowed = 0x04;
constexpr uint8_t kStateOwnSound = 0x08;
constexpr uint8_t kStateLabelBorrowed = 0x10;
constexpr uint8_t kStateOwnLabel = 0x20;
constexpr uint8_t kStateViewerText = 0x40;

struct ButtonStateRecord {
  uint8_t flags = 0;
  uint8_t imageIndex = 0;
  uint8_t align = 0;  // 0 centred, 1 left, 2 right
  uint8_t reserved = 0;
  int16_t labelLeft = 0, labelTop = 0, labelRight = 0, labelBottom = 0;  // relative to the button
  int16_t imageX = 0, imageY = 0;
  uint16_t textStyle = 0;  // 0 none
};

struct ButtonStyle {
  uint8_t flags = 0;
  uint8_t reserved = 0;
  int16_t width = 0;   // of the graphic, of one strip cell, of a toggle's box
  int16_t height = 0;
  uint16_t look = 0;   // look number, strip bitmap resource, or picture record in the style's file
  uint16_t soundRecord = 0;  // the ButtonSoundBlock's record in the style's file, 0 none
  ButtonStateRecord states[kButtonStates];
};

void ButtonStyleFromBytes(const uint8_t* bytes /* kButtonStyleSize */, ButtonStyle* out);
void ButtonStyleToBytes(const ButtonStyle& style, uint8_t* out /* kButtonStyleSize */);

// ---- ids ------------------------------------------------------------------------------------------------
inline ButtonStyleId MakeButtonStyleId(uint16_t file, uint16_t index) { return uint32_t{file} << 16 | index; }
inline uint16_t ButtonStyleFile(ButtonStyleId id) { return static_cast<uint16_t>(id >> 16); }
inline uint16_t ButtonStyleIndex(ButtonStyleId id) { return static_cast<uint16_t>(id & 0xFFFF); }
inline int32_t IsSystemButtonStyle(ButtonStyleId id) { return ButtonStyleIndex(id) < kFirstCustomButtonStyle ? 1 : 0; }
// A system style, or a tag of that index in the file's ButtonStyleBlock.
int32_t ButtonStyleExists(ButtonStyleId id);

// ---- the system styles and the file's button data ------------------------------------------------------
// The block of 52 system styles with the media-controller strips 15 to 23 built; 0 when memory is short.
int32_t InitSystemButtonStyles();
void FreeSystemButtonStyles();
// At every file open: the version check (unless cleared is set), and for the running piece's file the
// standard styles 0 to 11 rebuilt with its default text style. Gives 1.
int32_t LoadSystemButtonStyles(uint16_t file, int32_t cleared);
// The stored bytes of a system style (null outside 0 to 51 or before InitSystemButtonStyles).
const uint8_t* SystemButtonStyleBytes(int32_t index);
// The name of a standard style 0 to 11 as the string table gives it, else "".
const char* SystemButtonStyleName(int32_t index);
// 1 for a 2-byte header, the stored version, or 6 when the file stores no header.
int32_t GetButtonDataVersion(uint16_t file);
// Below version 4, alert 122; the file opens anyway.
void CheckButtonDataVersion(uint16_t file);
// Header words (record 1) naming the file's ButtonStyleBlock and ButtonAuxBlock records.
constexpr uint32_t kButtonStyleBlockWord = 31;  // byte 62
constexpr uint32_t kButtonAuxBlockWord = 33;    // byte 66

// ---- records ----------------------------------------------------------------------------------------------
// A copy of the style; 0 (out untouched) when it does not exist or its stored tag is not 154 bytes long.
int32_t GetButtonStyle(ButtonStyleId id, ButtonStyle* out);
// The file's default style (property 59 of its root icon, u32 index low, file high) into out; a stored id
// naming no style is replaced by index 6 on the newer shell (0 before it) with the asked file, and written
// back. The property's length (0: absent, out untouched).
int32_t GetDefaultButtonStyle(uint16_t file, uint16_t* index, uint16_t* styleFile);

// Looks 6, 11 and 12 (native) as 3, 4 and 5 on the newer shell, else 1, 7 and 8; others stay.
int32_t ResolveButtonLook(int32_t look);
// The predicates are inline so that the engine's button objects read a style's copy without linking here.
inline int32_t ButtonStyleIsCustom(const ButtonStyle& s) { return (s.flags & kStyleCustom) ? 1 : 0; }
inline int32_t ButtonStyleIsStandard(const ButtonStyle& s) { return (s.flags & kStyleStandard) ? 1 : 0; }
inline int32_t ButtonStyleIsToggle(const ButtonStyle& s) { return (s.flags & kStyleToggle) ? 1 : 0; }
inline int32_t ButtonStyleFlag80(const ButtonStyle& s) { return (s.flags & kStyleSeeThrough) ? 1 : 0; }
inline int32_t ButtonStyleIsMacPush(const ButtonStyle& s) { return ButtonStyleIsStandard(s) && s.look == 2 ? 1 : 0; }
int32_t ButtonStyleIsWin95Check(const ButtonStyle& s);  // standard, resolved look 4 or 5
// A state outside 0 to 7 is read as state 0; a component outside 0 to 2 has nothing.
inline int32_t StateComponentFlags(const ButtonStyle& s, int32_t state, uint8_t image, uint8_t label, uint8_t sound,
                                   int32_t component) {
  const uint8_t bits[3] = {image, label, sound};
  if (component < 0 || component > 2) return 0;
  return (s.states[state >= 0 && state < kButtonStates ? state : 0].flags & bits[component]) ? 1 : 0;
}
inline int32_t StateHasComponent(const ButtonStyle& s, int32_t state, int32_t component) {
  return StateComponentFlags(s, state, kStateOwnImage, kStateOwnLabel, kStateOwnSound, component);
}
inline int32_t StateBorrowsComponent(const ButtonStyle& s, int32_t state, int32_t component) {
  return StateComponentFlags(s, state, kStateImageBorrowed, kStateLabelBorrowed, kStateSoundBorrowed, component);
}
// The state that supplies the component: the state itself unless it borrows; one level of fallback.
int32_t ResolveStateComponent(const ButtonStyle& s, int32_t state, int32_t component);

struct ButtonStateParts {
  int32_t imageIndex = 0;
  int32_t hasLabel = 0, hasImage = 0, hasSound = 0;
  int32_t viewerText = 0;
  int32_t textStyle = 0;
  plat::RECT label = {0, 0, 0, 0};  // stored, relative to the button
  int32_t align = 0;
  plat::POINT image = {0, 0};
};
// With resolve each part comes from the state ResolveStateComponent names for its component.
ButtonStateParts GetStateParts(const ButtonStyle& s, int32_t state, int32_t resolve);
// Minus the smallest left and top over the states' own image positions and own label rectangles.
plat::POINT ButtonContentOrigin(const ButtonStyle& s);
// The cell a custom picture's image index i takes (width x height, moved down one pixel when i > 0); the
// same rule places it for drawing and for the pixel hit test.
plat::RECT ButtonImageCell(const ButtonStyle& s, int32_t imageIndex);
// The state's image cell (through the fallback when bit 0 of flags is set) and the content origin; 0 when
// the style does not exist.
int32_t GetButtonStateRects(ButtonStyleId id, int32_t state, uint8_t flags, plat::RECT* cell, plat::POINT* origin);

// ---- layout -------------------------------------------------------------------------------------------------
// Draw flags the layout reads (the rest are the drawing's, display/buttondraw.h).
constexpr uint8_t kDrawResolve = 0x01;
constexpr uint8_t kDrawAutoSize = 0x02;
constexpr uint8_t kDrawLabelOnly = 0x04;
constexpr uint8_t kDrawOffscreen = 0x08;
constexpr uint8_t kDrawDefault = 0x10;
constexpr uint8_t kDrawPictureRecord = 0x20;
constexpr uint8_t kDrawAutoSizeNoOrigin = 0x40;

// Measured sizes of the label and of one space in its font (both 0 without a label).
struct ButtonLabelSizes {
  plat::SIZE label = {0, 0};
  plat::SIZE space = {0, 0};
};
// The face and label rectangles of one state: faceOut in button coordinates, labelOut the measured label
// placed in its rectangle by the state's alignment.
void LayoutButtonParts(const ButtonStyle& s, uint8_t drawFlags, int32_t macPush, const plat::RECT& requested,
                       const ButtonStateParts& parts, plat::POINT origin, const ButtonLabelSizes& sizes,
                       plat::RECT* faceOut, plat::RECT* labelOut);
// The rectangle a button of the style takes for the label: for a style of a file the union of every
// state's own face and label, centred on the requested rectangle (automatic sizing unless fixedSize); for
// file 0, or a style that does not exist, the requested rectangle.
void LayoutButton(plat::RECT* out, ButtonStyleId id, const char* label, const plat::RECT& requested, int32_t fixedSize);
// 1 when the point hits the button in that state within rect.
int32_t HitTestButton(ButtonStyleId id, int32_t state, const plat::RECT& rect, plat::POINT point);

// ---- sounds and tracking -----------------------------------------------------------------------------------
// The state's sound (after the fallback) from the style's ButtonSoundBlock: the chunk list of tag s + 1,
// with the file entered, and the header data of tag s + 8. Tags too short for that are no sound.
void PlayButtonStateSound(ButtonStyleId id, int32_t state);
// Where the state sounds go, the Sound icon's player unless a test replaces it: (root icon, chunk list
// block the callee frees, header data, its length).
struct ButtonSoundLinks {
  void (*PlaySound)(uint32_t rootIcon, MemHandle chunkList, const uint8_t* header, int32_t headerLength) = nullptr;
};
ButtonSoundLinks& ButtonSoundLink();

// Tracking modes.
constexpr uint8_t kTrackMoving = 0x01, kTrackPressed = 0x02, kTrackChecked = 0x04, kTrackInside = 0x08,
                  kTrackPlaySound = 0x10;
// Recomputes the state from the mode and the point; 1 when it changed.
int32_t TrackButtonState(ButtonStyleId id, int32_t* state, uint8_t* mode, const plat::RECT& rect, plat::POINT point);

// ---- byte order ------------------------------------------------------------------------------------------------
// Item kind 16 (a ButtonStyleBlock's tags) and kind 17 (a ButtonAuxBlock's); a tag of the wrong size or
// header is left as it is, with alert 117 (11 size, 12 header).
void SwapButtonStyleRecord(uint16_t tag, uint8_t* data, uint16_t length, uint16_t fileWord, uint32_t direction);
void SwapButtonStyleRecord2(uint16_t tag, uint8_t* data, uint16_t length, uint16_t fileWord, uint32_t direction);

// The shell's version as the looks see it (the newer shell draws the native looks as Windows 95's).
struct ButtonStyleLinks {
  int (*IsNewShell)() = nullptr;
};
ButtonStyleLinks& ButtonStyleLink();

// Fills Display()'s button-style entries and registers the converters of item kinds 16 and 17.
void InstallButtonStyleServices();
