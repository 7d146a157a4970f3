// What the engine's benchmarks set up the same way: a private virtual installation with the node store
// and the expression language up (the file layer trusting, as the local player does), and the engine
// started with a run state behind a headless 640 x 480 presentation window.
#pragma once
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/task.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/runstate.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/services.h"
#include "tests/support/piece_builder.h"
#include "tests/support/calc_compile.h"

namespace bench {

inline void InterpreterUp() {
  static plat::test::TempInstallation installation;
  q7test::CompilerUp();
  FileChannel().TrustMode = []() -> int32_t { return 0; };
}

// 1 when the engine started and made its run state.
inline bool EngineUp() {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "BenchPresentation";
  plat::RegisterClassA(&wc);
  const plat::HWND w = plat::CreateWindowExA(0, "BenchPresentation", "", plat::WS_POPUP, 0, 0, 640, 480, 0, 0, 0, nullptr);
  Display().PresentationWindowHandle = w;
  Shell().MainWindowHandle = w;
  return StartEngine() && CreateRunState(nullptr) == 0;
}

}  // namespace bench
