// The headless rig of engine and display tests: a piece built with PieceBuilder and opened without the
// shell, in a 640 x 480 presentation window (also the main window), the channel connected, the records
// file in memory, rand seeded from the virtual clock. Pump runs IdleStep and, when the engine is idle,
// advances the virtual clock by the delay of the timer IdleStep armed.
//
//   EngineRig rig;
//   uint16_t map = rig.Builder().Root(kNodeMap);
//   rig.CalcIcon(map, "Set x", "x := 1");
//   ASSERT_EQ(rig.Open(), 0);
//   ASSERT_TRUE(rig.Pump([&] { return IsKernelAtEnd(); }));
//   EXPECT_EQ(rig.Var("x"), "1");
//
// Display() calls the kernel makes are recorded as texts ("EraseIconDisplays 7 2"); alerts are
// recorded as their texts and answered by script (Continue unless told).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel.h"
#include "tests/support/calc_compile.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"

namespace q7test {

class EngineRig {
 public:
  static constexpr uint16_t kFile = 1;
  static constexpr int32_t kWidth = 640, kHeight = 480;

  EngineRig();
  ~EngineRig();
  EngineRig(const EngineRig&) = delete;
  EngineRig& operator=(const EngineRig&) = delete;

  PieceBuilder& Builder() { return builder_; }
  // A Calc icon whose calculation is compiled from text once the piece is open.
  uint16_t CalcIcon(uint16_t parent, const char* title, const std::string& text);
  // An icon property holding the compiled expression of the text (compiled once the piece is open).
  void CompiledProperty(uint16_t icon, uint16_t property, const std::string& text);
  // An integer variable of the piece (stored initial value 0).
  void Variable(const char* name);

  // Writes the piece, opens it as file 1, compiles the calculations, starts the engine and a run state
  // in a records file held in memory. 0 or the first error.
  int Open();
  // Once open: writes the piece again with the calculations as compiled, so that the runtime plays it on
  // its own (slot: a free record-file slot for the writing). 0 or the error.
  int WritePlayable(const char* path, uint16_t slot);
  // Once open: closes the piece's world (what it wrote back is flushed to the file) and opens the file
  // again as file 1, for writing or read-only as the player opens pieces, the engine and its run state
  // left as they are. 0 or the error.
  int Reopen(bool writable = true);
  // Runs IdleStep until done() holds; false (with a test failure) at the step cap, or when the engine
  // has nothing left to do while done() still does not hold.
  bool Pump(const std::function<bool()>& done, int maxSteps = 100000);
  // Runs IdleStep until the engine is quiescent (it gives 1 with no timer armed); the steps taken.
  int PumpUntilQuiet(int maxSteps = 100000);

  // Queries by title (the first icon with it).
  uint32_t Icon(const char* title) const;
  uint16_t FlagsA(const char* title) const;
  uint16_t FlagsB(const char* title) const;
  std::string Var(const char* name) const;
  uint32_t StepState() const { return Kernel().stepState; }
  uint32_t Current() const { return Kernel().currentIcon; }

  // Scripted executors by icon type: the script sees every message the kernel sends an icon of that type.
  using Script = std::function<uint32_t(IconTypeMessage& message)>;
  void ScriptExecutor(uint32_t type, Script script);
  // Every message sent to scripted executors, as "code icon-index second-index".
  std::vector<std::string> messages;

  // Display() calls the kernel made.
  std::vector<std::string> display;
  // Objects IconObjectExists answers 1 for, as icon << 8 | sub id.
  std::vector<uint64_t> objects;

  // Alerts: their texts, and the buttons to press (the default when none is queued: 2, Continue).
  std::vector<std::string> alerts;
  std::deque<int> answers;

  plat::HWND window() const { return window_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  PieceBuilder builder_;
  std::vector<CalcText> compiled_;
  plat::HWND window_ = 0;
  bool open_ = false;
};

}  // namespace q7test
