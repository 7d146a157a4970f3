// Numbers as text with decimals, grouping, separators and a minimum of integer digits.
#pragma once
#include <cstdint>

// Number-format flag bits.
constexpr uint32_t kFmtDecimalsMask = 0x1F;
constexpr uint32_t kFmtKeepZeros = 0x80;
constexpr uint32_t kFmtDecimalCharMask = 0x300;
constexpr uint32_t kFmtUseDecimals = 0x800;
constexpr uint32_t kFmtThousandsCharMask = 0x3000;
constexpr uint32_t kFmtGroup = 0x8000;
constexpr uint32_t kFmtMinDigitsShift = 16;
constexpr uint32_t kFmtPad = 0x600000;
// The expression language's default: 11 decimals, trailing zeros dropped, locale characters.
constexpr uint32_t kFmtDefault = 0x80B;
// Room for the longest text FormatNumber writes.
constexpr int kFormatNumberBufferSize = 128;

char DecimalSeparatorChar(uint32_t flags);
char ThousandsSeparatorChar(uint32_t flags);
char* FormatNumber(double x, uint32_t flags, char* buffer);
char* FormatReal(double x, uint32_t flags, char* buffer);
