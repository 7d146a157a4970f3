// A fixture for painting: a headless presentation window of 640 x 480 at the screen's origin, the display's
// painting and palette entries installed, and painted objects that fill their rectangle in one colour
// wherever their own list asks them to draw (and log the messages they get, like the scripted objects of
// DisplayListFixture, and "<name> draws" when message 0 hands them areas to draw).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/display_objects.h"
#include "tests/support/services_fake.h"

namespace q7test {

class PaintSceneFixture : public DisplayListFixture {
 protected:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  void SetUp() override;
  void TearDown() override;

  // An object of the paint classes in flags (with kObjLive) that fills bounds with colour (an RGB word;
  // drawn as a palette-relative colour) where its own list reaches.
  uint32_t AddPainted(const plat::RECT& bounds, uint16_t flags, plat::COLORREF colour, const char* name);
  // Moves an object: its old and new areas queued on its layer.
  void MoveObject(uint32_t id, const plat::RECT& bounds);
  // The window's pixels as RGB words, row by row.
  std::vector<plat::COLORREF> WindowPixels();
  // Paints garbage into the window, so that a pass that leaves pixels out shows.
  void Scribble();
  // The messages of one kind the objects got, by name ("a0", "b83", ...).
  int CountLogged(const std::string& entry);

  plat::HWND window = 0;
  ScopedServices<DisplayServices> display{Display()};
  ScopedServices<ShellServices> shell{Shell()};
};

}  // namespace q7test
