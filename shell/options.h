// The runtime's two option words (Shell().RuntimeFlagsA, initially 0, and RuntimeFlagsB, initially 0x400),
// the switches the running piece turns on or off, their report to the plug-in, and the processor check.
#pragma once
#include <cstdint>

// Word A.
constexpr uint32_t kOptionAClosingScreen = 1u << 0;  // with bit 1: the About box as a closing screen
constexpr uint32_t kOptionAClosingScreen2 = 1u << 1;
constexpr uint32_t kOptionAOpeningScreen = 1u << 3;
constexpr uint32_t kOptionAOleOff = 1u << 24;
constexpr uint32_t kOptionANoCommandLinePiece = 1u << 26;
// Word B.
constexpr uint32_t kOptionBInitial = 0x400;
constexpr uint32_t kOptionBMmxChecked = 1u << 3;
constexpr uint32_t kOptionBMmx = 1u << 4;
constexpr uint32_t kOptionBCloseMoveOnly = 1u << 5;
constexpr uint32_t kOptionBToolWindow = 1u << 7;
constexpr uint32_t kOptionBIgnoreCommandLine = 1u << 8;
constexpr uint32_t kOptionBForcePieceFlags = 1u << 11;
constexpr uint32_t kOptionBPieceFlags = 0x1800;  // bits 11 and 12
constexpr uint32_t kOptionBReported = 1u << 13;

// Byte 80 of the header record (the low byte of word 40), bit 5: the piece asks for the closing screen.
constexpr uint32_t kHeaderFlagsWord = 40;
constexpr uint16_t kHeaderClosingScreenBit = 0x20;

// After a packaged piece was opened: A bits 0-1 and B bits 11-12 follow B bit 11 or the current world's
// header flag.
void SetPieceRuntimeFlags();
// Sets B bit 13 and sends word B to the plug-in; the channel's result.
int32_t ReportRuntimeFlags();
// 1 when MMX may be used. The check runs once per process; [MMXTechnology] MMXEnableCheck "0" skips it,
// and the switch is written back as "0" or "1".
int32_t DetectMmx();
