/*
 * Switches the closing-screen bits for the current piece, reports option word B and tests for MMX,
 * all through the two words in Shell(); the MMX answer is itself kept in word B.
 */
#include "shell/options.h"

#include "base/inet_w.h"
#include "base/node.h"
#include "engine/services.h"
#include "platform/process.h"
#include "shell/inifile_w.h"
#include "shell/services.h"

void SetPieceRuntimeFlags() {
  ShellServices& s = Shell();
  const uint16_t world = Engine().CurrentPieceFile;
  // World 0 has no header to read, so then only B bit 11 counts.
  const bool header = world != 0 && (WorldHeaderWord(world, kHeaderFlagsWord) & kHeaderClosingScreenBit) != 0;
  if ((s.RuntimeFlagsB & kOptionBForcePieceFlags) || header) {
    s.RuntimeFlagsA |= kOptionAClosingScreen | kOptionAClosingScreen2;
    s.RuntimeFlagsB |= kOptionBPieceFlags;
  } else {
    s.RuntimeFlagsA &= ~(kOptionAClosingScreen | kOptionAClosingScreen2);
    s.RuntimeFlagsB &= ~kOptionBPieceFlags;
  }
}

int32_t ReportRuntimeFlags() {
  Shell().RuntimeFlagsB |= kOptionBReported;
  return ChannelSetFastStreaming(Shell().RuntimeFlagsB);
}

int32_t DetectMmx() {
  uint32_t& b = Shell().RuntimeFlagsB;
  if (b & kOptionBMmxChecked) return (b & kOptionBMmx) ? 1 : 0;
  // Set before the early exits below, so a failed or switched-off check is remembered as 0 too.
  b |= kOptionBMmxChecked;
  b &= ~kOptionBMmx;

  char value[8] = {};
  ProfileGetString(value, sizeof value, "MMXTechnology", "MMXEnableCheck", "1");
  const char* enable = value[0] == '0' ? "0" : "1";
  ProfilePutString("MMXTechnology", "MMXEnableCheck", enable);
  if (enable[0] == '0') return 0;

  plat::SYSTEM_INFO info;
  plat::GetSystemInfo(&info);
  if (info.dwProcessorType <= plat::PROCESSOR_INTEL_486) return 0;
  plat::DWORD regs[4];
  // Leaf 0 gives the highest leaf number; leaf 1, whose EDX bit 23 means MMX, needs at least 1.
  if (!plat::ProcessorId(0, regs) || regs[0] < 1) return 0;
  plat::ProcessorId(1, regs);
  if (regs[3] & (1u << 23)) b |= kOptionBMmx;
  return (b & kOptionBMmx) ? 1 : 0;
}
