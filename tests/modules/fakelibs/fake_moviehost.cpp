// A stand-in movie host: "xmo_entry" answers the registration (FAKE_VERSION, FAKE_TYPES types whose file-type
// texts are FAKE_TEXTS) and plays a scripted movie. FAKE_UNTERMINATED fills the name and text fields to the
// last byte without a terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gdi.h"

#include "tests/modules/fakelibs/fake_moviehost.h"

#ifndef FAKE_VERSION
// The build can define this and the macros below to make several hosts from the same source, with
// another version, number of types or extension prefix.
#define FAKE_VERSION 3
#endif
#ifndef FAKE_TYPES
#define FAKE_TYPES 3
#endif
#ifndef FAKE_PREFIX
#define FAKE_PREFIX "fk"
#endif

namespace {
FakeMovieHostState g_state;
// With FAKE_XMO_AUTOPLAY set the movie plays by itself: each ask whether it has stopped steps one frame
// towards the end frame of the last play, and it draws a colour of its frame.
bool g_playing = false;
// The environment is read on each call, so the mode can be changed while the library is loaded.
bool AutoPlay() { return std::getenv("FAKE_XMO_AUTOPLAY") != nullptr; }
// Red stays at 0x40 and blue rises by 0x3F a frame: 0x000040, 0x3F0040, 0x7E0040, 0xBD0040, then
// frame 4 starts over. Neighbouring frames thus always differ in colour.
plat::COLORREF FrameColour(uint32_t frame) { return static_cast<plat::COLORREF>(0x000040 + (frame % 4) * 0x3F0000); }

#ifndef FAKE_UNTERMINATED
// Type i's file-type text: types 1 and 3 end in "|", type 2 only in ";".
std::string FileType(uint16_t index) {
  // The index starts at 1, so with the prefix "fk" type 1 gives "Fake fka|*.fka|" and type 2 gives
  // "Fake fkb|*.fkb;".
  const std::string ext = std::string(FAKE_PREFIX) + static_cast<char>('a' + index - 1);
  return "Fake " + ext + "|*." + ext + (index == 2 ? ";" : "|");
}
#endif
}  // namespace

extern "C" __attribute__((visibility("default"))) FakeMovieHostState* fake_moviehost_state() { return &g_state; }

// One entry serves two protocols. A null instance means registration, operations 1 to 3; otherwise
// the operation belongs to an open movie. The result is 0 for success and 1 for failure, except
// that 20 answers whether the movie has stopped.
extern "C" __attribute__((visibility("default"))) int16_t xmo_entry(void* instance, uint32_t op, uintptr_t parameter) {
  auto* record = reinterpret_cast<uint8_t*>(parameter);
  if (!instance) {
    switch (op) {
      case 1: {
        const uint16_t words[2] = {FAKE_VERSION, FAKE_TYPES};
        std::memcpy(record, words, sizeof words);
        return 0;
      }
      case 2: {
        // The caller passes the index in the first two bytes. The name goes to offset 2 and may
        // take 22 bytes, the value to offset 24. Fields are moved with memcpy, so the record needs
        // no alignment.
        uint16_t index = 0;
        std::memcpy(&index, record, 2);
#ifdef FAKE_UNTERMINATED
        std::memset(record + 2, 'N', 22);
        std::memset(record + 24, 0x7F, 4);  // the value's bytes must still come through
#else
        const std::string name = "Type " + std::to_string(index);
        std::memcpy(record + 2, name.c_str(), name.size() + 1);
        const uint32_t value = index * 10u;
        std::memcpy(record + 24, &value, 4);
#endif
        // Operation 3 looks up the type through this entry, so it has to follow the operation 2
        // for the same type.
        g_state.values.push_back(index);
        return 0;
      }
      case 3: {
#ifdef FAKE_UNTERMINATED
        // Fills offsets 4 to 83 completely, so a reader has to stop at the field's length.
        std::memset(record + 4, 'T', 80);
#else
        const std::string text = FileType(static_cast<uint16_t>(g_state.values.back()));
        std::memcpy(record + 4, text.c_str(), text.size() + 1);
#endif
        return 0;
      }
      default:
        return 1;
    }
  }
  g_state.ops.push_back(op);
  // Operations that take pointers or only fill the block record 0, those whose block starts with a
  // word record that word, and the rest record the parameter itself. The list also holds the
  // indexes from registration, so it can be longer than ops.
  g_state.values.push_back(op == 10 || op == 7 || op == 11 || op == 14 || op == 26 ? 0
                           : (op == 4 || op == 15 || op == 16 || op == 22 || op == 23 || op == 24 ||
                              (op >= 27 && op <= 40) || op == 43)
                               ? *reinterpret_cast<uint32_t*>(record)
                               : static_cast<uint32_t>(parameter));
  // Checked after recording, so a failing operation still appears in ops, but none of its effects
  // take place.
  if (op == static_cast<uint32_t>(g_state.failOp)) return 1;
  switch (op) {
    case 4: {
      const auto* words = reinterpret_cast<const uint32_t*>(record);
      g_state.openWindow = words[1];
      g_state.openIcon = words[2];
      ++g_state.opened;
      // The running number of the open is written into the instance, so the first movie holds 1.
      std::memcpy(instance, &g_state.opened, 4);
      return 0;
    }
    case 5:
      return 0;
    case 6:
      ++g_state.closed;
      return 0;
    case 7: {
      // The block is 32 bytes: rectangle at 0, frame count at 16, rate at 20, flags at 28. The
      // 8-byte rate is not on an 8-byte boundary, hence memcpy.
      const int32_t rect[4] = {0, 0, 320, 240};
      std::memcpy(record, rect, sizeof rect);
      std::memcpy(record + 16, &g_state.frames, 4);
      std::memcpy(record + 20, &g_state.rate, 8);
      std::memcpy(record + 28, &g_state.factFlags, 4);
      return 0;
    }
    case 8: {
      const uint16_t height = 16;
      std::memcpy(record + 2, &height, 2);
      return 0;
    }
    case 10: {
      // The block holds two text pointers. The strings are copied, so the caller's buffers need
      // not outlive the call; both pointers must be non-null.
      const auto* names = reinterpret_cast<const char* const*>(record);
      g_state.absolutePath = names[0];
      g_state.normalPath = names[1];
      return 0;
    }
    case 11:
      std::memcpy(record, g_state.properties, sizeof g_state.properties);
      return 0;
    case 14:
      std::memcpy(record, &g_state.frame, 4);
      return 0;
    case 16:
      // The first word is the end frame, the second the direction, where non-zero means forwards.
      std::memcpy(g_state.playTo, record, sizeof g_state.playTo);
      g_playing = true;
      return 0;
    case 17:
      g_state.frame = static_cast<uint32_t>(parameter);
      return 0;
    case 20:
      // Without autoplay the scripted answer is given and the frame stays put.
      if (!AutoPlay()) return g_state.stopped;
      if (!g_playing) return 1;
      // From frame 5 playing forwards to 7, two asks move to 6 and 7 and answer 0, and the third
      // finds the end and answers 1. The end is matched by equality, so the direction must lead to
      // it.
      if (g_state.frame == g_state.playTo[0]) {
        g_playing = false;
        return 1;
      }
      g_state.frame += g_state.playTo[1] ? 1 : -1;
      return 0;
    case 23: {
      // The device context is the first word of the block and the rectangle the four after it. The
      // colour depends on the current frame, so a test can tell from the pixels which frame was
      // drawn.
      uint32_t dc = 0;
      int32_t rect[4] = {};
      std::memcpy(&dc, record, 4);
      std::memcpy(rect, record + 4, sizeof rect);
      const plat::RECT r{rect[0], rect[1], rect[2], rect[3]};
      const plat::HBRUSH brush = plat::CreateSolidBrush(FrameColour(g_state.frame));
      plat::FillRect(dc, &r, brush);
      plat::DeleteObject(brush);
      ++g_state.draws;
      return 0;
    }
    case 26: {
      // Gives 0x5001 after the first open and 0x5002 after the second, so the answers of
      // successive movies can be told apart.
      const uint32_t value = 0x5000u + static_cast<uint32_t>(g_state.opened);
      std::memcpy(record, &value, 4);
      return 0;
    }
    default:
      return 0;
  }
}
