// Alerts, the part that needs no window: the template's strings, the "%m" expansion of the text and
// the layout of the alert box's buttons. Showing an alert is base/messag_w.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/aprintf.h"
#include "platform/core.h"

using AlertId = uint16_t;

constexpr uint16_t kAlertResourceType = 256;
constexpr int32_t kAlertTextRoom = 300;
// Parts that pull in parts: deeper "%m"s expand to nothing (a template cannot make the expansion loop).
constexpr int kAlertMaxPartDepth = 8;

// Alert kinds: the icon and the beep.
constexpr uint16_t kAlertInformation = 0;
constexpr uint16_t kAlertExclamation = 1;
constexpr uint16_t kAlertStop = 2;
constexpr uint16_t kAlertQuestion = 3;
// The system icon id and the beep type of a kind; other kinds have no icon (0) and the default beep (0).
uint16_t AlertKindIcon(uint16_t kind);
uint32_t AlertKindBeep(uint16_t kind);

// The n-th (1-based; n below 2 gives the first) of the NUL-terminated strings that follow one another
// in the size bytes at strings; null when there are fewer strings. The last string may end at the end
// of the bytes instead of a NUL only if the caller guarantees a NUL follows.
const char* MultiStringNth(const char* strings, size_t size, uint32_t n);

// Copies text into dst (room bytes, with the NUL), characters while more than 2 places remain; a
// double-byte character goes whole. Each "%m" takes the next argument k from *args (which is advanced
// past it) and is replaced by part k, expanded the same way; "%%" is copied as it is. A part that the
// template lacks, a k that is not a number, or a missing argument expands to nothing. parts and
// parts_size are the template's strings from its first part on. Gives the bytes written before the NUL.
int32_t AlertExpandText(char* dst, int32_t room, const char* text, FmtArgs* args, const char* parts,
                        size_t parts_size);

// A button label: its slot (from a leading digit 1 to 3, else the button's own place) and the text shown.
struct AlertLabel {
  int slot;
  const char* shown;
};
AlertLabel ParseAlertLabel(const char* label, int button_index);

// The button row of the alert box, as a function of the label widths and the dialog's horizontal base
// unit u (pixels): gap 3u, half gap 3u / 2, minimum button width 9u.
struct AlertLayoutInput {
  plat::RECT button[3];  // the template's button rectangles, client pixels
  int slot[3];           // 0..2
  bool shown[3];
  int label_width[3];    // pixels, 0 for an empty label
  int client_width;
  int base_unit;
};
struct AlertLayout {
  plat::RECT button[3];  // where each button goes (hidden ones keep the template's)
  int widen;             // pixels the box grows by (it moves left by half of it to stay centred)
  int to_top[2];         // buttons (0-based) to bring to the top of the window order, in turn; -1 none
};
AlertLayout LayOutAlertButtons(const AlertLayoutInput& in);
