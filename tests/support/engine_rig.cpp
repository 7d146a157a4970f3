/*
 * Runs the engine without its shell and records what it asks of its surroundings. The constructor
 * saves the service and link tables, then installs callbacks that log into the rig. Icons,
 * variables and calculation texts are collected first; Open writes the piece, opens it, compiles
 * the texts, makes the window and starts the engine. Pump and PumpUntilQuiet then alternate idle
 * steps, window messages and jumps of the virtual clock. The destructor unwinds all this, so that
 * the next rig starts afresh.
 */
#include "tests/support/engine_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/clk.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "base/task.h"
#include "engine/executive.h"
#include "engine/exdata.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/ev_sfunc.h"
#include "expr/cplinks.h"
#include "expr/evlinks.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "tests/support/calc_compile.h"
#include "tests/support/file_channel_fake.h"

namespace q7test {

namespace {

constexpr char kFolder[] = "C:\\rig";
constexpr char kPiecePath[] = "C:\\rig\\piece.a7p";
constexpr char kWindowClass[] = "Q7RigPresentation";

// The callbacks capture nothing and find the rig through this pointer. One rig may be alive at a
// time: a second would take over the first one's callbacks, and its destructor would leave them
// with null.
EngineRig* g_rig = nullptr;
// Indexed by icon type, 0 to 15. An empty slot makes ScriptedExecutor answer 0.
std::vector<EngineRig::Script> g_scripts(16);

// Drops the file number in the high half: 0x00010007 gives "7".
std::string Index(uint32_t icon) { return std::to_string(icon & 0xFFFF); }

void Log(const std::string& line) { g_rig->display.push_back(line); }

// The message is logged before the script is looked up and run, so it is recorded even if the
// script fails the test or no script is set.
uint32_t ScriptedExecutor(IconTypeMessage* m) {
  g_rig->messages.push_back(std::to_string(m->code) + " " + Index(m->icon) + " " + Index(m->secondIcon));
  const uint32_t type = NodeGetType(m->icon);
  return type < g_scripts.size() && g_scripts[type] ? g_scripts[type](*m) : 0;
}

// Each alert uses up one queued answer, oldest first; with the queue empty the answer is 2.
plat::LRESULT RecordAlert(int32_t, plat::HWND, DialogProc, plat::LPARAM param) {
  g_rig->alerts.push_back(reinterpret_cast<const AlertBoxParams*>(param)->text);
  if (g_rig->answers.empty()) return 2;
  const int answer = g_rig->answers.front();
  g_rig->answers.pop_front();
  return answer;
}

}  // namespace

// Must be constructed before any callback is installed, because the link members copy the tables
// as they are at that moment and the destructor puts those copies back. Members are destroyed in
// reverse order, so the scoped services go before the channel and the installation.
struct EngineRig::Impl {
  plat::test::TempInstallation installation;
  FileChannelFake channel;
  ScopedServices<EngineServices> engine{Engine()};
  ScopedServices<DisplayServices> display{Display()};
  ScopedServices<ShellServices> shell{Shell()};
  ScopedServices<ModulesServices> modules{Modules()};
  ExecutiveLinks links = ExecutiveLink();
  CompilerLinks compilerLinks = g_compiler_links;
  ExprLinks exprLinks = g_expr_links;
  int32_t sequence = 1;
};

EngineRig::EngineRig() {
  plat::test::UseVirtualClock(true);
  plat::test::SetClock(1000);
  plat::test::ResetWindowSystem();
  impl_ = std::make_unique<Impl>();
  g_rig = this;
  CompilerUp();
  // Calculations name the piece's icons by title ("@" and the title functions) and read icons' own
  // variables through the node store, as the runtime's start-up links them.
  InstallNodeStoreCompilerLinks();

  DisplayServices& d = Display();
  // Taking a number advances the sequence and peeking does not: the first Next gives 1, after
  // which Peek gives 2 until the following Next returns that same 2.
  d.NextSequenceNumber = []() -> int32_t { return g_rig->impl_->sequence++; };
  d.PeekSequenceNumber = []() -> int32_t { return g_rig->impl_->sequence; };
  d.EraseIconDisplays = [](uint32_t icon, uint32_t level) {
    Log("EraseIconDisplays " + Index(icon) + " " + std::to_string(level));
  };
  d.NoteChildEraseLevel = [](uint32_t parent, uint32_t child) {
    Log("NoteChildEraseLevel " + Index(parent) + " " + Index(child));
  };
  // The key has the form tests put in objects: icon 0x00010007 with sub id 2 is 0x01000702. Sub
  // ids must fit in 8 bits, or they would run into the icon's bits.
  d.IconObjectExists = [](uint32_t icon, int32_t sub) -> int32_t {
    const uint64_t key = uint64_t{icon} << 8 | static_cast<uint32_t>(sub);
    for (uint64_t o : g_rig->objects)
      if (o == key) return 1;
    return 0;
  };
  d.EraseIconObject = [](uint32_t icon, int32_t sub) {
    Log("EraseIconObject " + Index(icon) + " " + std::to_string(sub));
    const uint64_t key = uint64_t{icon} << 8 | static_cast<uint32_t>(sub);
    // Removes every equal key, so IconObjectExists answers 0 from here on.
    std::erase(g_rig->objects, key);
  };
  Shell().RunModalDialog = RecordAlert;
  Shell().OsErrorToMessage = [](int32_t code) -> const char* { return code == 8 ? "Out of memory" : "Error"; };
  ExecutiveLink().channel_connected = []() -> int32_t { return 1; };
}

EngineRig::~EngineRig() {
  EndRunState();
  CloseInputQueue();
  FreeAllVariables();
  ResetModuleStateHandlers();
  ResetIconExecutors();
  ResetEngineTaskFunctions();
  // The scripts outlive the rig and may hold references to a test's locals, so they are dropped
  // here.
  for (Script& s : g_scripts) s = nullptr;
  Kernel() = KernelState{};
  ClearOncePerSessionAlerts();
  ArmRecordsSaveAs(nullptr);
  // The world is closed before the compiler goes down and while the rig's links are still in
  // place.
  if (open_) CloseWorld(kFile);
  CompilerDown();
  ExecutiveLink() = impl_->links;
  g_compiler_links = impl_->compilerLinks;
  g_expr_links = impl_->exprLinks;
  impl_.reset();
  plat::test::ResetWindowSystem();
  plat::test::UseVirtualClock(false);
  // Cleared last, since the callbacks dereference it and the steps above may still call them.
  g_rig = nullptr;
}

// The text is merely queued; Open compiles the queue once, so icons with calculations have to be
// added before it.
uint16_t EngineRig::CalcIcon(uint16_t parent, const char* title, const std::string& text) {
  const uint16_t icon = builder_.Calc(parent, title);
  builder_.At(icon).flags |= 1u << 20;  // has a calculation
  CompiledProperty(icon, 1001, text);
  return icon;
}

void EngineRig::CompiledProperty(uint16_t icon, uint16_t property, const std::string& text) {
  compiled_.push_back({icon, property, text});
}

void EngineRig::Variable(const char* name) {
  Bytes value(16, 0);
  value[1] = 1;  // integer 0
  builder_.Variable(name, value);
}

// The order matters: the texts are compiled against the open world, and both window handles are
// set before the engine starts. A failure before open_ is set leaves the destructor no world to
// close; a later one still gets it closed.
int EngineRig::Open() {
  plat::CreateDirectoryA(kFolder, nullptr);
  if (int e = builder_.Write(kPiecePath, kFile)) return e;
  if (int e = OpenBuiltWorld(kPiecePath, kFile)) return e;
  open_ = true;
  Engine().CurrentPieceFile = kFile;
  std::string why;
  if (int e = CompileCalcTexts(kFile, compiled_, &why)) {
    ADD_FAILURE() << why;
    return e;
  }
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = kWindowClass;
  plat::RegisterClassA(&wc);
  window_ = plat::CreateWindowExA(0, kWindowClass, "", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, kWidth, kHeight, 0, 0, 0,
                                  nullptr);
  if (!window_) return 1;
  Display().PresentationWindowHandle = window_;
  Shell().MainWindowHandle = window_;
  if (!StartEngine()) return 1;
  return CreateRunState(nullptr);
}

int EngineRig::Reopen(bool writable) {
  if (!open_) return 1;
  CloseWorld(kFile);
  // Cleared between the two steps so that, if opening fails, the destructor does not close the
  // world a second time.
  open_ = false;
  if (int e = OpenBuiltWorld(kPiecePath, kFile, writable)) return e;
  open_ = true;
  return 0;
}

int EngineRig::WritePlayable(const char* path, uint16_t slot) {
  if (!open_) return 1;
  // Puts the compiled calculations into the builder first, so the write that follows includes
  // them.
  if (int e = StoreCompiledCalcs(kFile, compiled_, builder_)) return e;
  return builder_.Write(path, slot);
}

// As the message loop does between idle steps: one waiting window message is dispatched.
bool DispatchOneMessage() {
  plat::MSG msg{};
  if (!plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_REMOVE)) return false;
  plat::DispatchMessageA(&msg);
  return true;
}

// A nonzero IdleStep means the engine is idle. A waiting window message is then handled before
// time moves, and otherwise the clock jumps by exactly the armed delay: at 1000 with a delay of
// 500 it goes straight to 1500.
bool EngineRig::Pump(const std::function<bool()>& done, int maxSteps) {
  for (int i = 0; i < maxSteps; ++i) {
    if (done()) return true;
    if (IdleStep(kIdleTaskMaskAll)) {
      if (DispatchOneMessage()) continue;
      const uint32_t delay = ArmedIdleTimerDelay();
      if (!delay) {
        // The step just run may have met the condition after the check at the top of the loop.
        if (done()) return true;
        ADD_FAILURE() << "the engine has nothing left to do (step state " << StepState() << ", icon "
                      << Index(Current()) << ")";
        return false;
      }
      plat::test::AdvanceClock(delay);
    }
  }
  // Covers the last permitted step, whose effect the loop has not looked at.
  if (done()) return true;
  ADD_FAILURE() << "still not done after " << maxSteps << " steps";
  return false;
}

// Every pass counts as a step, including those that dispatch a message or advance the clock; an
// engine already at rest gives 1.
int EngineRig::PumpUntilQuiet(int maxSteps) {
  for (int i = 0; i < maxSteps; ++i) {
    if (IdleStep(kIdleTaskMaskAll)) {
      if (DispatchOneMessage()) continue;
      const uint32_t delay = ArmedIdleTimerDelay();
      if (!delay) return i + 1;
      plat::test::AdvanceClock(delay);
    }
  }
  ADD_FAILURE() << "the engine never came to rest";
  return maxSteps;
}

uint32_t EngineRig::Icon(const char* title) const {
  int unique = 0;
  const uint16_t index = FindNodeByTitle(kFile, title, 0, &unique);
  EXPECT_NE(index, 0) << "no icon titled \"" << title << "\"";
  return MakeNodeId(kFile, index);
}

// Gives 0 both when the flags are clear and when the icon has no flags entry.
uint16_t EngineRig::FlagsA(const char* title) const {
  const uint16_t* f = IconExecFlags(NodeIndex(Icon(title)));
  return f ? f[0] : 0;
}

uint16_t EngineRig::FlagsB(const char* title) const {
  const uint16_t* f = IconExecFlags(NodeIndex(Icon(title)));
  return f ? f[1] : 0;
}

std::string EngineRig::Var(const char* name) const {
  const uint16_t id = VariableIdByName(uint32_t{kFile} << 16, name);
  EXPECT_NE(id, 0) << "no variable " << name;
  Value v;
  GetVariableValue(MakeNodeId(kFile, 1), id, 0, &v);
  // The conversion to text works in place, so it is done on a copy.
  Value copy;
  CopyValue(&copy, &v);
  ConvertValue(&copy, kValueString);
  std::string text = LockValueText(&copy);
  UnlockValueText(&copy);
  FreeValue(&copy);
  return text;
}

// Types of 16 and above are ignored without a failure. All scripted types share one executor,
// which picks the script by the icon's type.
void EngineRig::ScriptExecutor(uint32_t type, Script script) {
  if (type >= g_scripts.size()) return;
  g_scripts[type] = std::move(script);
  SetIconExecutor(type, ScriptedExecutor);
}

}  // namespace q7test
