/*
 * Supplies handlers for a range of system functions and registers them by id in
 * InstallBackDoorFunctions. BackDoor picks one of 27 small sub-functions by number,
 * SystemMessageBox shows a Windows message box built from symbols or a raw style, and the
 * remaining handlers accept a call and do next to nothing. The symbol comparisons depend on a
 * table of interned names, so InternConstantSymbols has to run before a message box described by
 * symbols can be understood.
 */
#include "expr/sfback.h"

#include <algorithm>
#include <cstring>

#include "base/cllibs.h"
#include "base/fspglue.h"
#include "base/fileio_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/exvar.h"
#include "expr/sfcontxt.h"
#include "expr/sfgen.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "modules/services.h"
#include "platform/mem.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr int32_t kConstantGroup = 64;
constexpr int kConstantCount = 42;
// Symbol ids by constant number; 0 marks a name that has not been interned.
uint32_t g_constants[kConstantCount] = {};

constexpr uint16_t kIOStatus = 8316;
constexpr uint32_t kBackDoorIconFlag = 0x2030008;
constexpr int kLibraryPathSize = 261;

bool IsInteger(const Value* v) { return ValueType(v) == kValueInteger; }
bool IsSymbol(const Value* v, int n) {
  // The middle test keeps a constant without an id, which reads as 0, from matching a symbol value
  // whose own id is 0.
  return ValueType(v) == kValueSymbol && ConstantSymbol(n) && ValueRefId(v) == ConstantSymbol(n);
}

Value* SetInteger(Value* result, int32_t n) {
  SetValueInteger(n, result);
  return result;
}

// ---- BackDoor's sub-functions: (result, count and vector of the arguments after the number).

using Sub = Value* (*)(Value* result, int argc, Value* argv);

// The guard used by the sub-functions below: argc may be 0, so the count is tested before the
// first argument is read.
bool IntegerArg(int argc, Value* argv) { return argc > 0 && IsInteger(&argv[0]); }

Value* PaintingMode(Value* result, int argc, Value* argv) {
  if (!IntegerArg(argc, argv)) return result;
  const int32_t asked = ValueInteger(&argv[0]);
  // Only 1 and 2 are passed on, and any other number, such as 5, selects kBufferingDirect. Without
  // an integer argument the mode is left alone.
  return SetInteger(result, Display().SetBufferingMode(asked == 1 || asked == 2 ? asked : kBufferingDirect));
}

Value* CurrentPaintingMode(Value* result, int, Value*) { return SetInteger(result, Display().GetBufferingMode()); }

Value* IconFlag(Value* result, int argc, Value* argv) {
  const uint32_t icon = IntegerArg(argc, argv) ? static_cast<uint32_t>(ValueInteger(&argv[0])) : 0;
  return SetInteger(result, IsUsableIcon(icon) && NodeGetAttr(icon, kBackDoorIconFlag) ? 1 : 0);
}

Value* FlashRedraws(Value* result, int argc, Value* argv) {
  if (IntegerArg(argc, argv)) Display().SetFlashRedraws(ValueInteger(&argv[0]) ? 1 : 0);
  return result;
}

Value* RecordCacheLimit(Value* result, int argc, Value* argv) {
  // Out-of-range limits are pulled in, not refused: 5000 becomes 1000 and -3 becomes 0.
  if (IntegerArg(argc, argv)) SetRecordCacheLimit(std::clamp<int32_t>(ValueInteger(&argv[0]), 0, 1000));
  return result;
}

Value* BitmapCacheCapacity(Value* result, int argc, Value* argv) {
  if (!IntegerArg(argc, argv)) return SetInteger(result, -1);
  return SetInteger(result, Display().BitmapCacheInit(ValueInteger(&argv[0])));
}

// The budget never goes past the machine's physical memory (nor below nothing), whatever a piece adds.
Value* RaiseMemoryBudget(Value* result, int argc, Value* argv) {
  if (argc < 1) return SetInteger(result, 0);
  plat::MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  plat::GlobalMemoryStatus(&status);
  // Capped at the largest 32-bit number, so the clamped budget always fits the cast back to
  // uint32_t.
  const int64_t physical = static_cast<int64_t>(std::min<size_t>(status.dwTotalPhys, 0xFFFFFFFFu));
  // The sum is made in 64 bits so that it cannot wrap: a budget of 100 with an argument of -300
  // gives -200, which is then clamped to 0.
  const int64_t budget = std::clamp<int64_t>(int64_t{MemoryBudget} + ValueAsInteger(&argv[0]), 0, physical);
  MemoryBudget = static_cast<uint32_t>(budget);
  return SetInteger(result, static_cast<int32_t>(MemoryBudget));
}

Value* Empty(Value* result, int, Value*) { return result; }
Value* Zero(Value* result, int, Value*) { return SetInteger(result, 0); }
Value* One(Value* result, int, Value*) { return SetInteger(result, 1); }

Value* StopTheSound(Value* result, int, Value*) {
  Engine().StopSound(1);
  return result;
}

Value* VariableNameHash(Value* result, int argc, Value* argv) {
  if (argc != 1 || !IsInteger(&argv[0])) return result;
  const uint16_t file = Engine().CurrentPieceFile;
  // A nonzero argument builds the hash for the current piece and reports success as 1 or 0; zero
  // drops it and leaves the result as it was.
  if (ValueInteger(&argv[0])) return SetInteger(result, BuildVariableNameHash(file) ? 1 : 0);
  DropVariableNameHash(file);
  return result;
}

Value* KivoEvents(Value* result, int argc, Value* argv) {
  Modules().KivoEventSwitch(result, argc, argv);
  return result;
}

Value* AssetTypes(Value* result, int, Value*) {
  AdoptValueText(result, KivoBranch().assetTypeList());
  return result;
}

// The path of a library on this machine says where the learner keeps things: only a trusted piece sees it.
Value* LibraryPath(Value* result, int argc, Value* argv) {
  if (!IntegerArg(argc, argv) || FileLayerTrustMode() == 1) return result;
  const int32_t n = ValueInteger(&argv[0]);
  // The library number is cast to 16 bits below, where 65536 would wrap round to library 0.
  if (n < 0 || n > 0xFFFF) return result;
  FileSpec* spec = nullptr;
  if (!LibraryEntrySpec(static_cast<uint16_t>(n), &spec) || !spec) return result;
  char path[kLibraryPathSize] = "";
  // The result is set only when the path was obtained and is not empty. The spec is freed in
  // either case.
  if (FileSpecGetAbsolutePath(spec, path, sizeof path) == 0 && path[0]) SetValueText(result, path);
  FileSpecFree(spec);
  return result;
}

Value* DirectoryEntries(Value* result, int argc, Value* argv) {
  if (!IntegerArg(argc, argv)) return SetInteger(result, 0);
  const int32_t slot = ValueInteger(&argv[0]);
  if (slot < 1 || slot > kMaxWorld) return SetInteger(result, 0);
  return SetInteger(result, static_cast<int32_t>(RecordFileRecordCount(static_cast<uint16_t>(slot))));
}

// Indexed by the sub-function number less one, so the order is what scripts depend on: entry 6 is
// number 7, RaiseMemoryBudget. Unused numbers keep a placeholder so that the later ones do not
// shift.
const Sub kBackDoor[27] = {
    PaintingMode, CurrentPaintingMode, IconFlag, FlashRedraws, RecordCacheLimit, BitmapCacheCapacity,
    RaiseMemoryBudget, Empty, Empty, StopTheSound, VariableNameHash, KivoEvents, AssetTypes, Zero, Empty, One,
    Empty, LibraryPath, Empty, One, Zero, DirectoryEntries, Zero, Zero, Empty, Empty, Zero,
};

Value* BackDoor(Value* result, int argc, Value* argv) {
  const int32_t number = argc > 0 ? ValueAsInteger(&argv[0]) : 0;
  if (number < 1 || number > 27) return SetInteger(result, 0);
  // The number is at least 1 here, which means argc is too, so the shortened count cannot go below
  // 0.
  return kBackDoor[number - 1](result, argc - 1, argv + 1);
}

// ---- SystemMessageBox.

plat::HWND Presentation() { return Display().PresentationWindowHandle; }

// A window a piece names may be an owner only when it is one of this program's own.
plat::HWND OwnerWindow(int32_t asked) {
  const plat::HWND presentation = Presentation();
  if (!asked) return presentation;
  const auto window = static_cast<plat::HWND>(asked);
  plat::DWORD mine = 0, theirs = 0;
  // Without a presentation window there is no process to compare with, so the window asked for is
  // not used.
  if (!presentation || !plat::GetWindowThreadProcessId(presentation, &mine)) return presentation;
  // Ownership is decided by comparing process ids; a dead window or one of another process falls
  // back to the presentation window.
  if (!plat::IsWindow(window) || !plat::GetWindowThreadProcessId(window, &theirs) || theirs != mine)
    return presentation;
  return window;
}

// An empty value or the integer 0 counts as not given, so a script can skip an argument and still
// pass a later one.
bool Given(int argc, Value* argv, int k) {
  return argc > k && !IsValueEmpty(&argv[k]) && !(IsInteger(&argv[k]) && ValueInteger(&argv[k]) == 0);
}

// Reads buttons from argument 3, icon from 4, default button from 5 and modality from 6. Unknown
// symbols are ignored, which leaves the information icon and a lone OK button.
uint32_t StyleFromSymbols(int argc, Value* argv, bool* noOwner) {
  uint32_t icon = plat::MB_ICONASTERISK;
  if (Given(argc, argv, 4)) {
    const Value* v = &argv[4];
    if (IsSymbol(v, kSymExclamation) || IsSymbol(v, kSymWarning))
      icon = plat::MB_ICONEXCLAMATION;
    else if (IsSymbol(v, kSymQuestion))
      icon = plat::MB_ICONQUESTION;
    else if (IsSymbol(v, kSymStop) || IsSymbol(v, kSymError) || IsSymbol(v, kSymHand))
      icon = plat::MB_ICONHAND;
  }
  uint32_t style = icon;
  if (Given(argc, argv, 3)) {
    static const struct {
      int symbol;
      uint32_t buttons;
    } kButtons[] = {{kSymAbortRetryIgnore, plat::MB_ABORTRETRYIGNORE}, {kSymOkCancel, plat::MB_OKCANCEL},
                    {kSymRetryCancel, plat::MB_RETRYCANCEL},         {kSymYesNo, plat::MB_YESNO},
                    {kSymYesNoCancel, plat::MB_YESNOCANCEL}};
    for (const auto& b : kButtons)
      if (IsSymbol(&argv[3], b.symbol)) style |= b.buttons;
  }
  if (argc >= 7 && Given(argc, argv, 6)) {
    if (IsSymbol(&argv[6], kSymSystemModal)) style |= plat::MB_SYSTEMMODAL;
    if (IsSymbol(&argv[6], kSymTaskModal)) {
      // Windows applies task modality to the thread's top-level windows only when the box has no
      // owner, so the caller is told to drop it.
      style |= plat::MB_TASKMODAL;
      *noOwner = true;
    }
  }
  if (Given(argc, argv, 5)) {
    // Only 2 and 3 need a flag; with any other number the first button stays the default.
    const int32_t button = ValueAsInteger(&argv[5]);
    if (button == 2) style |= plat::MB_DEFBUTTON2;
    if (button == 3) style |= plat::MB_DEFBUTTON3;
  }
  return style;
}

int32_t SystemMessageBox(int argc, Value* argv) {
  plat::HWND owner = OwnerWindow(argc > 0 ? ValueAsInteger(&argv[0]) : 0);
  bool noOwner = false;
  // An integer in argument 3, 0 included, is the complete style, and arguments 4 to 6 are then not
  // read.
  const uint32_t style = argc >= 4 && IsInteger(&argv[3]) ? static_cast<uint32_t>(ValueInteger(&argv[3]))
                                                          : StyleFromSymbols(argc, argv, &noOwner);
  if (noOwner) owner = 0;
  const char* text = argc > 1 ? LockValueText(&argv[1]) : "";
  const char* caption = argc > 2 ? LockValueText(&argv[2]) : "";
  // Both texts stay locked until the box is closed, because MessageBoxA reads them through the
  // locked pointers.
  const int answer = plat::MessageBoxA(owner, text ? text : "", caption ? caption : "", style);
  if (argc > 2) UnlockValueText(&argv[2]);
  if (argc > 1) UnlockValueText(&argv[1]);
  Shell().SetFocusWindow(Presentation());
  return answer;
}

// ---- The authoring tool's functions: accepted, nothing done, a neutral answer.

void ClearIOStatus() {
  Value zero;
  SetValueInteger(0, &zero);
  SetSysVarValue(GetCallingIcon(), kIOStatus, 0, &zero);
}

int32_t AcceptIO(int, Value*) {
  ClearIOStatus();
  return 0;
}
Value* EmptyValue(Value* result, int, Value*) {
  ClearValue(result);
  return result;
}
MemHandle EmptyText(int, Value*) { return 0; }

// The authoring functions by id; the three that give a list (31337, 31342, 31347) are the table's own.
const uint32_t kAcceptIO[] = {31244, 31258, 31360, 31381};
const uint32_t kGiveZero[] = {31246, 31248, 31249, 31250, 31251, 31252, 31253, 31254, 31255, 31257,
                              31259, 31315, 31324, 31326, 31327, 31332, 31333, 31334, 31335, 31336,
                              31340, 31341, 31343, 31344, 31348, 31352, 31353, 31354, 31355, 31356, 31382};
const uint32_t kGiveEmpty[] = {31245, 31247, 31325, 31338, 31339};
constexpr uint32_t kGetCalc = 31256;

}  // namespace

// A number outside the table gives 0, the same answer as a name that was not interned.
uint32_t ConstantSymbol(int n) { return n >= 0 && n < kConstantCount ? g_constants[n] : 0; }

void InternConstantSymbols() {
  // Clearing first means a repeated call leaves no old id behind for a name that fails to load
  // this time.
  for (uint32_t& id : g_constants) id = 0;
  for (int n = 0; n < kConstantCount; ++n) {
    // Only these two ranges of constant numbers are loaded; the numbers between and around them
    // stay 0 and match nothing in IsSymbol.
    if (!((n >= kSymBefore && n <= kSymResponse) || (n >= kSymProperty && n <= kSymTaskModal))) continue;
    char text[64];
    if (LoadResString(text, sizeof text, kConstantGroup, n) > 0) g_constants[n] = InternSymbol(text, 1);
  }
}

void InstallBackDoorFunctions() {
  // Handlers come in two shapes, one filling a Value and one returning an integer, and both are
  // registered through the same name. The text handler at the end has a registration call of its
  // own.
  SetSysFuncHandler(31126, BackDoor);
  SetSysFuncHandler(31364, SystemMessageBox);
  for (uint32_t id : kAcceptIO) SetSysFuncHandler(id, AcceptIO);
  for (uint32_t id : kGiveZero) SetSysFuncHandler(id, NoOpHandler);
  for (uint32_t id : kGiveEmpty) SetSysFuncHandler(id, EmptyValue);
  SetSysFuncTextHandler(kGetCalc, EmptyText);
}
