// What the engine's benchmarks set up the same way: a private virtual installation with the node store
// and the expression language up (the file layer trusting, as the local player does), and the engine
// started with a run state behind a headless 640 x 480 presentation window.
#pragma once
#include <string>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/task.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/runstate.h"
#include "engine/services.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evparse.h"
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

// The text compiled as the icon's calculation, with the functions kept for a Calc icon's own when calc;
// 0 when it does not compile.
inline MemHandle CompileCalc(uint32_t icon, std::string text, bool calc = false) {
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  const int was = SetCalcCompile(calc ? 1 : 0);
  const int e = CompileExpression(icon, text.data(), &code, &offset, 1, '.', ',', &start, &length);
  SetCalcCompile(was);
  return e ? 0 : code;
}

// Runs compiled code as the icon's calculation; the interpreter's status.
inline int RunCalc(uint32_t icon, MemHandle code) {
  Engine().ContextIcon = icon;
  Value out;
  ClearValue(&out);
  const auto* p = static_cast<const uint8_t*>(MemLock(code));
  const int status = EvaluateCode(icon, p, static_cast<uint32_t>(MemSize(code)), &out, 1);
  MemUnlock(code);
  FreeValue(&out);
  return status;
}

}  // namespace bench
