// A piece of Display icons on the engine rig with the real display behind it: pictures built with
// PigBuilder become the icons' picture records, and once open the painter, the palette, the picture
// handlers, the bitmap cache, the text subsystem and the display icons are installed on the rig's
// presentation window (black until painted), so ShowDisplayIcon builds objects and UpdateScreen paints them;
// OpenWithButtons adds what button responses need.
//
//   DisplayPiece piece;
//   uint16_t icon = piece.DisplayIcon("Title", PigBuilder({0, 0, 50, 50}).Rect({0, 0, 50, 50}));
//   ASSERT_EQ(piece.Open(), 0);
//   ShowDisplayIcon(piece.Id(icon), 0);
#pragma once
#include <cstdint>
#include <string>

#include "base/node.h"
#include "platform/core.h"
#include "tests/support/engine_rig.h"
#include "tests/support/pig_builder.h"

namespace q7test {

class DisplayPiece {
 public:
  DisplayPiece();
  ~DisplayPiece();

  EngineRig& Rig() { return rig_; }
  PieceBuilder& Builder() { return rig_.Builder(); }
  uint16_t Root() const { return root_; }
  // A Display icon under the root whose picture is the builder's (none: no picture record).
  uint16_t DisplayIcon(const char* title, const PigBuilder* picture);
  int Open();
  // Open, then the display list, the objects' input, the button styles (the system ones and the file's)
  // and the button objects installed, so that button responses show and take the mouse and the keys.
  int OpenWithButtons();
  NodeId Id(uint16_t index) const { return MakeNodeId(EngineRig::kFile, index); }
  plat::COLORREF Pixel(int x, int y) const;

 private:
  EngineRig rig_;
  uint16_t root_ = 0;
  bool buttons_ = false;
};

// Saves the window as a PNG and compares it pixel for pixel with golden_dir/name (a golden image looked
// at by a person); with Q7_UPDATE_GOLDEN set the saved image becomes the golden one and the test is
// skipped. Call it last.
void CompareWindowWithGolden(plat::HWND window, const std::string& golden_dir, const std::string& name);

}  // namespace q7test
