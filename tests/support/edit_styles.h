// Edit records on the fixed test face for the text tests: one style record read into a file slot (the styles
// below) and records made from a text, a width and style entries, freed after the test.
//
// Advances of the face: " " 3, "A" 6, "B" 5, "i" 2, "." 2, any other character 5; ascent 7, descent 2, so a
// single-spaced line is 10 pixels.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core.h"
#include "text/edit.h"

namespace q7test {

constexpr uint16_t kEditSlot = 3;
constexpr int32_t kEditLeft = 10;
constexpr int32_t kEditTop = 20;

enum EditStyle : uint16_t {
  kPlain = 2,  // the style of a new record's entry
  kCentre = 3,
  kRight = 4,
  kJustify = 5,
  kTabs = 6,      // stops at 40 and a decimal stop at 80
  kSuper = 7,
  kSub = 8,
  kHanging = 9,   // left indent 20, first indent -10
  kRightHanging = 10,
  kOverHanging = 11,  // first indent -30 against a left indent of 20
  kFarTab = 12,       // one stop at 200
  kRed = 13,          // text colour pure red
  kUnderlined = 14,
  kBlue = 15,         // text colour pure blue
  kLastEditStyle = kBlue,
};

struct Selection {
  int32_t start, end;
  bool operator==(const Selection&) const = default;
};
inline void PrintTo(const Selection& s, std::ostream* os) { *os << "(" << s.start << ", " << s.end << ")"; }

struct EditEntry {
  int16_t first;
  uint16_t style;
  uint16_t flags = 0;
};

class EditStylesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record whose destination and view are width wide at (kEditLeft, kEditTop), the height following the
  // text, holding text under the entries.
  EditHandle Make(const std::string& text, int32_t width, const std::vector<EditEntry>& entries = {{0, kPlain}},
                  uint16_t spacing = 0x7000);
  // The same with a fixed view (dest and view both the rectangle).
  EditHandle MakeIn(const std::string& text, const plat::RECT& rect, const std::vector<EditEntry>& entries = {{0, kPlain}});
  void Keep(EditHandle h) { made_.push_back(h); }
  static void SetEntries(EditHandle h, const std::vector<EditEntry>& entries);
  // Unpacked copies, so that expectations can bind to the fields.
  struct Line {
    int32_t first, top, x, baseline;
  };
  static std::vector<Line> Lines(EditHandle h);
  static int32_t Layout(EditHandle h);
  static plat::RECT Caret(EditHandle h, int32_t p, int32_t gap = 0);
  static std::string TextOf(EditHandle h);
  static Selection SelectionOf(EditHandle h);

  std::vector<EditHandle> made_;
};

// The same with the display's services in place, the GDI and the screen fresh, and afterwards the services,
// the double-byte mode, the code page, the input state and the run font back as they were.
class EditScreenTest : public EditStylesTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace q7test
