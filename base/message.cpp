/*
 * Turns an alert template's strings and label widths into what the alert box shows, without
 * touching a window. AlertExpandText fills one Expansion that Expand passes through its recursion,
 * so nested parts share the output position, the room left and the argument list.
 * LayOutAlertButtons places slots first, then gives each shown button its slot's rectangle, and
 * lays the row out afresh when a label is too tight.
 */
#include "base/message.h"

#include <algorithm>
#include <cstring>

#include "base/str.h"

uint16_t AlertKindIcon(uint16_t kind) {
  switch (kind) {
    case kAlertInformation: return 32516;
    case kAlertExclamation: return 32515;
    case kAlertStop: return 32513;
    case kAlertQuestion: return 32514;
    default: return 0;
  }
}

uint32_t AlertKindBeep(uint16_t kind) {
  switch (kind) {
    case kAlertInformation: return 64;
    case kAlertExclamation: return 48;
    case kAlertStop: return 16;
    case kAlertQuestion: return 32;
    default: return 0;
  }
}

// In the 6 bytes "ab\0cd\0", n = 2 finds the NUL at 2 and gives offset 3; n = 3 would start at
// offset 6, the size, and gives null.
const char* MultiStringNth(const char* strings, size_t size, uint32_t n) {
  if (!strings || size == 0) return nullptr;
  size_t at = 0;
  for (uint32_t i = 1; i < n; ++i) {
    const void* nul = std::memchr(strings + at, '\0', size - at);
    if (!nul) return nullptr;
    at = static_cast<size_t>(static_cast<const char*>(nul) - strings) + 1;
    if (at >= size) return nullptr;
  }
  return strings + at;
}

namespace {

struct Expansion {
  char* out;
  int32_t left;  // places left, the NUL's included
  FmtArgs* args;
  const char* parts;
  size_t parts_size;
};

void Expand(Expansion& e, const char* text, int depth) {
  const char* p = text;
  // With 3 places left a two-byte copy still leaves 1, the place AlertExpandText needs for the
  // NUL.
  while (*p && e.left > 2) {
    // Taking both signs at once keeps the second from starting a "%m", so "%%m" uses no argument.
    if (p[0] == '%' && p[1] == '%') {
      *e.out++ = *p++;
      *e.out++ = *p++;
      e.left -= 2;
      continue;
    }
    if (p[0] == '%' && p[1] == 'm') {
      p += 2;
      const char* part = nullptr;
      if (!e.args->empty()) {
        // The argument is used up even when it yields no part. A nested part draws from the same
        // list before the rest of the outer text does.
        const FmtArg& k = e.args->front();
        *e.args = e.args->subspan(1);
        if (k.kind() == FmtArg::Kind::Word) part = MultiStringNth(e.parts, e.parts_size, k.word());
      }
      if (part && depth < kAlertMaxPartDepth) Expand(e, part, depth + 1);
      continue;
    }
    int n = CharByteLength(p);
    if (n == 2) {
      *e.out++ = *p++;
      *e.out++ = *p++;
      e.left -= 2;
    } else {
      *e.out++ = *p++;
      e.left -= 1;
    }
  }
}

}  // namespace

int32_t AlertExpandText(char* dst, int32_t room, const char* text, FmtArgs* args, const char* parts,
                        size_t parts_size) {
  if (!dst || room < 1) return 0;
  FmtArgs none;
  Expansion e{dst, room, args ? args : &none, parts, parts_size};
  if (text) Expand(e, text, 0);
  *e.out = '\0';
  return static_cast<int32_t>(e.out - dst);
}

AlertLabel ParseAlertLabel(const char* label, int button_index) {
  if (!label) return {button_index, ""};
  // "2&No" gives slot 1 and "&No". The text points into label, which must outlive the result.
  if (label[0] >= '1' && label[0] <= '3') return {label[0] - '1', label + 1};
  // Any other leading digit would name a slot the box does not have: the digit goes, the place stays.
  if (label[0] >= '0' && label[0] <= '9') return {button_index, label + 1};
  return {button_index, label};
}

namespace {

int Width(const plat::RECT& r) { return r.right - r.left; }

void PlaceAt(plat::RECT* r, int left) {
  int w = Width(*r);
  r->left = left;
  r->right = left + w;
}

}  // namespace

AlertLayout LayOutAlertButtons(const AlertLayoutInput& in) {
  const int u = in.base_unit;
  const int gap = 3 * u;
  const int half_gap = 3 * u / 2;
  const int min_width = 9 * u;

  AlertLayout out{};
  out.to_top[0] = out.to_top[1] = -1;
  int shown = 0;
  for (int i = 0; i < 3; ++i) {
    out.button[i] = in.button[i];
    if (in.shown[i]) ++shown;
  }

  // The rectangles of the slots.
  plat::RECT slot_rect[3] = {in.button[0], in.button[1], in.button[2]};
  if (shown == 1) {
    PlaceAt(&slot_rect[0], (in.client_width - Width(slot_rect[0])) / 2);
  } else if (shown == 2) {
    PlaceAt(&slot_rect[0], in.client_width / 3 - Width(slot_rect[0]) / 2);
    PlaceAt(&slot_rect[1], in.client_width * 2 / 3 - Width(slot_rect[1]) / 2);
    // For a client width of 300, u = 4 and 120-pixel buttons, the slots would span 40 to 160 and
    // 140 to 260. That overlaps, so the pair is packed and centred at 27 to 147 and 153 to 273.
    if (slot_rect[1].left - slot_rect[0].right < half_gap) {
      int row = Width(slot_rect[0]) + half_gap + Width(slot_rect[1]);
      PlaceAt(&slot_rect[0], (in.client_width - row) / 2);
      PlaceAt(&slot_rect[1], slot_rect[0].right + half_gap);
    }
  }

  bool too_narrow = false;
  for (int i = 0; i < 3; ++i) {
    if (!in.shown[i]) continue;
    out.button[i] = slot_rect[in.slot[i]];
    if (Width(slot_rect[in.slot[i]]) - in.label_width[i] < gap) too_narrow = true;
  }

  // Slot 1 and then slot 0 to the top, so that the tab order follows the slots.
  int n_top = 0;
  for (int s : {1, 0}) {
    for (int i = 0; i < 3; ++i) {
      if (in.shown[i] && in.slot[i] == s) {
        out.to_top[n_top++] = i;
        break;
      }
    }
  }

  if (too_narrow) {
    int width[3] = {};
    for (int i = 0; i < 3; ++i) width[i] = std::max(in.label_width[i] + gap, min_width);
    // With three buttons this is their widths plus four half gaps. For u = 4 and labels of 60, 20
    // and 40 the widths are 72, 36 and 52 and the row is 184; a client width of 160 then gives
    // margin -12 and widen 24.
    int row = (shown + 1) * half_gap + 3 * gap;
    for (int i = 0; i < shown; ++i) row += std::max(in.label_width[i], 6 * u);
    int margin = (in.client_width - row) / 2;
    if (margin < 0) {
      out.widen = -2 * margin;
      margin = 0;
    }
    int x = margin + half_gap;
    for (int s = 0; s < 3; ++s) {
      for (int i = 0; i < 3; ++i) {
        if (!in.shown[i] || in.slot[i] != s) continue;
        const plat::RECT& r = slot_rect[s];
        out.button[i] = {x, r.top, x + width[i], r.bottom};
        x += width[i] + half_gap;
      }
    }
  }
  return out;
}
