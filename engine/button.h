// Button response objects: the push button of a button response (sub id 1, shown while its interaction
// serves it, greyed or hidden while disabled) and the Continue button of a Wait icon or of an icon the
// kernel pauses at before its exit (sub id 4). Both are icon objects of display-object kind 3 with
// ButtonObjectProc; this module decides a button's state, place and label and what pressing it does, and
// leaves its looks to the button styles of the display (reached through Display()).
//
// A button's record after the display-object header (by offset, as the run state stores it):
//   50 u16 flags (kButton* below), 52 u32 state 0-7, 56 u32 style id, 60 char[410] label,
//   470 u32 cursor custom flag, 474 u16 cursor index, 476 u16 cursor file, 478 u16 mouse-message guard.
#pragma once
#include <cstdint>

#include "platform/core.h"

struct DisplayObject;

constexpr int32_t kButtonSubResponse = 1;
constexpr int32_t kButtonSubContinue = 4;
constexpr int32_t kButtonObjectKind = 3;
constexpr int32_t kAreaOutlineKind = 4;

// Flag bits.
constexpr uint16_t kButtonInForce = 0x0001;
constexpr uint16_t kButtonEnabled = 0x0002;
constexpr uint16_t kButtonHidden = 0x0004;
constexpr uint16_t kButtonDefault = 0x0008;
constexpr uint16_t kButtonShowDisabled = 0x0010;
constexpr uint16_t kButtonChecked = 0x0020;
constexpr uint16_t kButtonUpdatePending = 0x0040;
constexpr uint16_t kButtonToggle = 0x0080;
constexpr uint16_t kButtonHasOver = 0x0100;
constexpr uint16_t kButtonHasCheckedOver = 0x0200;
constexpr uint16_t kButtonSeeThrough = 0x0400;
constexpr uint16_t kButtonMacMargin = 0x0800;
constexpr uint16_t kButtonOfResponse = 0x1000;
constexpr uint16_t kButtonCustomStyle = 0x2000;

constexpr int32_t kButtonLabelSize = 410;
// How long a press from the keyboard shows the Down state, and a hot key's area its highlight.
constexpr int32_t kButtonPressMs = 150;

// Makes the button (icon, sub id) unless it exists; the object's id, 0 when none was made. A Continue
// button is always enabled.
uint32_t CreateButtonObject(uint32_t icon, int32_t subId, int32_t enabled = 1);
void SetButtonEnabled(uint32_t icon, int32_t on);
// 1, or 0 when the response has no button; switching off waits for the next idle step.
int32_t SetButtonInForce(uint32_t icon, int32_t on);
// The execution flags' checked bit copied in and the state recomputed (the Checked variable was set).
void RefreshButtonState(uint32_t icon, int32_t subId);
// The label or place expressions changed: state, rectangle and label read again.
void RelayoutButton(uint32_t icon);
// The idle step's recomputation of buttons whose interaction stopped serving them.
void RefreshDeferredButtons();
inline void RunPendingButtonRefresh() { RefreshDeferredButtons(); }
// The Return key's button; 0 when there is none.
int32_t GetDefaultButton(uint32_t* icon, int32_t* subId);
void ClearDefaultButton();
// 1 when the button exists and is neither disabled nor hidden nor waiting for its update.
int32_t ButtonIsActive(uint32_t icon, int32_t subId);
// As if clicked: Down for a moment, then released and acted on.
void PressButton(uint32_t icon, int32_t subId);
// The rectangle the button should take; 0 when the icon stores none.
int32_t GetButtonResponseRect(uint32_t icon, int32_t subId, plat::RECT* out);
// The Continue button in Up (normal) or Disabled, checked kept.
void SetContinueButtonLook(uint32_t icon, int32_t normal);
// An area response's highlight inverted (area less a pixel each side) or an object response's targets
// told to highlight (message 40); the area may be null (the response's own).
void InvertResponseHighlight(uint32_t icon, const plat::RECT* area);
void FlashResponseArea(uint32_t icon);
// The button responses of an interaction: back to their layers, or to a paint class.
void ResortResponseButtons(uint32_t icon);
void SetResponseButtonsDepth(uint32_t icon, uint16_t paintClass);
void RaiseResponseButtons(uint32_t icon);
// What a click does; the object found again (the click may have erased it), or null.
DisplayObject* OnButtonClicked(DisplayObject* button);

// The label: the response's label expression or its title (escapes taken, "--" ends it), or the file's
// Continue label. Gives the length.
int32_t GetButtonLabel(uint32_t icon, int32_t subId, char* buffer, int32_t size);
// The button's rectangle fitted to its label: with fit set the rectangle stays the face and the label
// widens it where it is wider, else the face is sized to the label; a standard style never shrinks below
// the given rectangle.
void FitButtonToLabel(uint32_t icon, int32_t subId, plat::RECT* r, int32_t fit);
// The Continue button's place when it stores none: below the window's top left corner, moved down the
// diagonal past every response button of the same bounds, one round of the window at most.
void PlaceContinueButton(uint32_t icon, plat::RECT* r);

// The outline, dotted in grey, of a rectangle (with its diagonals when cross is set); the DC's pen, brush
// and raster operation come back as they were.
void DrawDottedFrame(plat::HDC dc, const plat::RECT& r, int32_t cross);

int32_t ButtonObjectProc(DisplayObject* o, uint16_t message, void* parameter);
// Kind 4: an area response's outline; no operation makes one.
int32_t AreaOutlineProc(DisplayObject* o, uint16_t message, void* parameter);

// Fills the response, input and later links' button entries and the button response rectangle service.
void InstallButtonServices();
// Tests: the module's state (default button, pressed and deferred flags) back to program start.
void ResetButtonState();
